/*
 * Checks how stored tap zone settings are decoded and how a tap is mapped to one of nine actions.
 * Stored text that breaks a rule yields the full defaults, while a wrong action list passed to the
 * lookup throws.
 */
#include "app/user_page/reader_tap_zone_config.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

TEST(ReaderTapZoneConfig, StoredTextsDecodeOrFallBack)
{
    const QStringList custom = {"next", "menu", "none", "previous", "menu", "next", "none", "none", "next"};
    struct ActionsCase {
        QString stored;
        QStringList expected;
    };
    // One bad entry discards the whole list: "Next" differs from "next" by its case alone, and 3
    // is not a string, yet in both the eight good entries are dropped too.
    for (const auto& entry : std::vector<ActionsCase>{
             {"", ReaderTapZoneConfig::defaultActions()},
             {"[]", ReaderTapZoneConfig::defaultActions()},
             {"[\"next\",\"menu\",\"none\",\"previous\",\"menu\",\"next\",\"none\",\"none\",\"next\"]", custom},
             {"[\"Next\",\"menu\",\"none\",\"previous\",\"menu\",\"next\",\"none\",\"none\",\"next\"]",
              ReaderTapZoneConfig::defaultActions()},
             {"[3,\"menu\",\"none\",\"previous\",\"menu\",\"next\",\"none\",\"none\",\"next\"]",
              ReaderTapZoneConfig::defaultActions()},
             {"not json", ReaderTapZoneConfig::defaultActions()},
         }) {
        EXPECT_EQ(ReaderTapZoneConfig::decodeActions(entry.stored), entry.expected) << entry.stored.toStdString();
    }

    struct WeightsCase {
        QString stored;
        ReaderTapZoneConfig::Weights expected;
    };
    const auto fallback = ReaderTapZoneConfig::defaultWeights;
    // The three weights must be integers adding up to 300, none below 45. 44 + 46 + 210 has the
    // right sum but one weight too small, 100 + 100 + 101 makes 301, and 100.0 is refused for its
    // notation.
    for (const auto& entry : std::vector<WeightsCase>{
             {"[45,45,210]", {45, 45, 210}},
             {"[44,46,210]", fallback},
             {"[100,100,101]", fallback},
             {"[100.0,100,100]", fallback},
             {"[150,150]", fallback},
             {"{\"a\":1}", fallback},
             {"[", fallback},
         }) {
        EXPECT_EQ(ReaderTapZoneConfig::decodeWeights(entry.stored), entry.expected) << entry.stored.toStdString();
    }
}

TEST(ReaderTapZoneConfig, ZonesFollowTheWeightsAndBoundariesBelongToTheRight)
{
    const QStringList actions = {"a0", "a1", "a2", "b0", "b1", "b2", "c0", "c1", "c2"};
    const ReaderTapZoneConfig::Weights columns = {60, 90, 150};
    const ReaderTapZoneConfig::Weights rows = {100, 100, 100};
    const QSizeF size(300, 300);
    // The weights add up to the size, 300, so they read as pixels: columns begin at 0, 60 and 150,
    // rows at 0, 100 and 200. The point (150, 100) lies on two boundaries and belongs to the zone
    // right and below, b2. Points outside are held to the nearest zone, so (-5, 999) gives c0.
    EXPECT_EQ(ReaderTapZoneConfig::actionAt({59.9, 10}, size, actions, columns, rows), "a0");
    EXPECT_EQ(ReaderTapZoneConfig::actionAt({60, 10}, size, actions, columns, rows), "a1");
    EXPECT_EQ(ReaderTapZoneConfig::actionAt({150, 100}, size, actions, columns, rows), "b2");
    EXPECT_EQ(ReaderTapZoneConfig::actionAt({-5, 999}, size, actions, columns, rows), "c0");
    EXPECT_THROW(ReaderTapZoneConfig::actionAt({0, 0}, size, QStringList{"menu"}, columns, rows), ArgumentError);
}
