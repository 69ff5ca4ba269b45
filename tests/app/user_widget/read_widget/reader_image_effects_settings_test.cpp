/*
 * Builds the image effects panel from a given set of effects, works its child widgets by object
 * name and checks the settings it reports. Each report carries a persist flag, and Panel records
 * both in order, so a test can tell a preview during a drag from a change to be stored. The colour
 * picker is replaced by a callback that answers at once with a fixed colour, so no dialog is
 * needed.
 */
#include "app/user_widget/read_widget/reader_image_effects_settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

using E = ReaderImageEffect;
using P = ReaderImageParameter;

namespace {

// Both callbacks capture this, so a Panel must stay where it was built. The fields changes and
// pick come before panel, so they exist before it can call back and are destroyed after it.
struct Panel {
    std::vector<std::pair<ReaderImageEffects, bool>> changes;
    QColor pick = QColor(10, 20, 30, 40);
    ReaderImageEffectsSettings panel;
    explicit Panel(ReaderImageEffects effects)
        : panel(std::move(effects), [this](const ReaderImageEffects& e, bool persist) { changes.emplace_back(e, persist); },
                [this](const QString&, QColor, std::function<void(QColor)> picked) { picked(pick); })
    {
    }
    template <typename T>
    T* find(const QString& name) const
    {
        return panel.findChild<T*>(name);
    }
};

} // namespace

TEST(ReaderImageEffectsSettingsTest, ShowsTheRowsOfTheEffectsThatAreOn)
{
    // Brightness has a value here but no enable_adjustment, so its group is off: the switch is
    // there and the slider is not.
    Panel off(ReaderImageEffects::decode(QStringLiteral(R"({"brightness":0.3})")));
    EXPECT_NE(off.find<QCheckBox>(QStringLiteral("imageEffect_adjustment")), nullptr);
    EXPECT_EQ(off.find<QSlider>(QStringLiteral("imageEffectParameter_brightness")), nullptr);
    EXPECT_EQ(off.find<QPushButton>(QStringLiteral("imageEffectTintColor")), nullptr);

    Panel on(ReaderImageEffects::decode(QStringLiteral(R"({"brightness":0.3,"enable_adjustment":true,"enable_tone":true,"hue":-180})")));
    ASSERT_NE(on.find<QSlider>(QStringLiteral("imageEffectParameter_brightness")), nullptr);
    EXPECT_EQ(on.find<QLabel>(QStringLiteral("imageEffectValue_brightness"))->text(), QStringLiteral("0.30"));
    EXPECT_EQ(on.find<QLabel>(QStringLiteral("imageEffectValue_hue"))->text(), QStringLiteral("-180°"));
    EXPECT_TRUE(on.find<QPushButton>(QStringLiteral("imageEffectTintColor"))->text().endsWith(QStringLiteral("#FFE2B4")));
    // 12.5 shows as 13, so the half goes up and not to the even 12.
    EXPECT_EQ(ReaderImageEffectsSettings::valueText(P::hue, 12.5), QStringLiteral("13°"));
}

TEST(ReaderImageEffectsSettingsTest, SlidersStoreOnlyWhenTheDragEnds)
{
    Panel panel(ReaderImageEffects().withEnabled(E::gamma, true));
    QSlider* slider = panel.find<QSlider>(QStringLiteral("imageEffectParameter_gamma"));
    ASSERT_NE(slider, nullptr);
    slider->setValue(140);
    ASSERT_EQ(panel.changes.size(), 1u);
    EXPECT_FALSE(panel.changes[0].second);
    EXPECT_DOUBLE_EQ(panel.changes[0].first.value(P::gamma), 3.0);
    // setValue moves the slider without a mouse drag, so Qt does not send sliderReleased by itself
    // and the test emits it.
    emit slider->sliderReleased();
    ASSERT_EQ(panel.changes.size(), 2u);
    EXPECT_TRUE(panel.changes[1].second);
    EXPECT_DOUBLE_EQ(panel.changes[1].first.value(P::gamma), 3.0);
}

TEST(ReaderImageEffectsSettingsTest, SwitchesTintAndResetStoreAtOnce)
{
    Panel panel(ReaderImageEffects().withEnabled(E::tone, true));
    panel.find<QPushButton>(QStringLiteral("imageEffectTintColor"))->click();
    ASSERT_EQ(panel.changes.size(), 1u);
    EXPECT_TRUE(panel.changes[0].second);
    // The picked 10, 20, 30 become 0A, 14, 1E, while the picked alpha of 40 is dropped.
    EXPECT_EQ(panel.changes[0].first.tintColor(), 0xFF0A141Eu) << "alpha forced to FF";
    EXPECT_DOUBLE_EQ(panel.changes[0].first.value(P::tintStrength), 0.25);

    panel.find<QCheckBox>(QStringLiteral("imageEffect_shadow"))->click();
    EXPECT_TRUE(panel.changes.back().first.enabled(E::shadow));
    EXPECT_TRUE(panel.changes.back().second);
    panel.find<QPushButton>(QStringLiteral("imageEffectsReset"))->click();
    EXPECT_EQ(panel.changes.back().first.encode(), QStringLiteral("{}"));
    EXPECT_TRUE(panel.changes.back().second);
}
