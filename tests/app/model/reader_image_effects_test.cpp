#include "app/model/reader_image_effects.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using E = ReaderImageEffect;
using P = ReaderImageParameter;

TEST(ReaderImageEffectsTest, IdentityDependsOnTheEnabledEffectsAndTheirValues)
{
    const std::vector<std::pair<const char*, bool>> rows = {
        {"{}", true},
        {R"({"enable_tone":true})", true},
        {R"({"enable_monochrome":true})", false},
        {R"({"enable_shadow":true})", false},
        {R"({"enable_sharpen":true})", false},
        {R"({"enable_shadow":true,"shadowStrength":0})", true},
        {R"({"brightness":0.3})", true},
        {R"({"enable_adjustment":true,"brightness":0.3})", false},
        {R"({"enable_adjustment":"true","brightness":0.3})", true},
        {R"({"enable_gamma":true,"gamma":1})", true},
        {R"({"enable_tone":true,"tintStrength":0.25})", false},
        {R"({"enable_shadow":true,"shadowStrength":0,"shadowRadius":0.9})", false},
        {R"({"somethingElse":5,"enable_unknown":true})", true},
    };
    for (const auto& [json, identity] : rows) {
        EXPECT_EQ(ReaderImageEffects::decode(QString::fromUtf8(json)).isIdentity(), identity) << json;
    }
}

TEST(ReaderImageEffectsTest, StoredNumbersAreClampedAndBadOnesReadAsDefaults)
{
    const ReaderImageEffects effects = ReaderImageEffects::decode(
        QStringLiteral(R"({"gamma":9,"contrast":"high","hue":-500,"saturation":null,"brightness":0.25})"));
    EXPECT_DOUBLE_EQ(effects.value(P::gamma), 3.0);
    EXPECT_DOUBLE_EQ(effects.value(P::contrast), 1.0);
    EXPECT_DOUBLE_EQ(effects.value(P::hue), -180.0);
    EXPECT_DOUBLE_EQ(effects.value(P::saturation), 1.0);
    EXPECT_DOUBLE_EQ(effects.value(P::sharpenStrength), 0.5);
    EXPECT_DOUBLE_EQ(effects.effective(P::brightness, -1), -1);
    EXPECT_DOUBLE_EQ(effects.withEnabled(E::adjustment, true).effective(P::brightness, -1), 0.25);
    // A number that is not finite reads as the default.
    EXPECT_DOUBLE_EQ(ReaderImageEffects().withValue(P::gamma, NAN).value(P::gamma), 1.0);

    for (const char* bad : {"", "[]", "3", "{", "\"x\""}) {
        EXPECT_THROW(ReaderImageEffects::decode(QString::fromUtf8(bad)), FormatError) << bad;
    }
}

TEST(ReaderImageEffectsTest, EditsMakeNewValuesWithTheStoredForm)
{
    const ReaderImageEffects none;
    const ReaderImageEffects toned =
        none.withEnabled(E::tone, true).withTintColor(ReaderImageEffects::kDefaultTintColor).withValue(P::tintStrength, 0.25);
    EXPECT_TRUE(none.map().isEmpty());
    const QJsonObject stored = QJsonDocument::fromJson(toned.encode().toUtf8()).object();
    EXPECT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.value("enable_tone").toBool(), true);
    EXPECT_EQ(stored.value("tintColor").toInteger(), 0xFFFFE2B4LL);
    EXPECT_DOUBLE_EQ(stored.value("tintStrength").toDouble(), 0.25);
    EXPECT_EQ(ReaderImageEffects::decode(toned.encode()), toned);

    EXPECT_EQ(none.withTintColor(0x10203040).tintColor(), 0xFF203040u);
    EXPECT_EQ(none.tintColor(), ReaderImageEffects::kDefaultTintColor);
    EXPECT_DOUBLE_EQ(none.withValue(P::gamma, 0.01).value(P::gamma), 0.2);
    EXPECT_EQ(ReaderImageEffects().encode(), QStringLiteral("{}"));
}

TEST(ReaderImageEffectsTest, TablesFollowTheEnumerations)
{
    for (int i = 0; i < kReaderImageParameterCount; ++i) {
        const ReaderImageParameterInfo& p = ReaderImageEffects::parameters()[size_t(i)];
        EXPECT_EQ(int(p.parameter), i);
        EXPECT_LE(p.min, p.defaultValue);
        EXPECT_GE(p.max, p.defaultValue);
        const double n = ReaderImageEffects::neutral(p.parameter);
        EXPECT_TRUE(p.min <= n && n <= p.max) << p.name;
    }
    for (int i = 0; i < kReaderImageEffectCount; ++i) {
        EXPECT_EQ(int(ReaderImageEffects::effects()[size_t(i)].effect), i);
    }
    EXPECT_EQ(ReaderImageEffects::enableKey(E::shadow), QStringLiteral("enable_shadow"));
}
