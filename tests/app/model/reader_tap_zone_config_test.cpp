#include "app/model/reader_tap_zone_config.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

TEST(ReaderTapZoneConfig, StoredTextsDecodeOrFallBack)
{
    const QStringList custom = {"next", "menu", "none", "previous", "menu", "next", "none", "none", "next"};
    struct ActionsCase {
        QString stored;
        QStringList expected;
    };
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
    EXPECT_EQ(ReaderTapZoneConfig::actionAt({59.9, 10}, size, actions, columns, rows), "a0");
    EXPECT_EQ(ReaderTapZoneConfig::actionAt({60, 10}, size, actions, columns, rows), "a1");
    EXPECT_EQ(ReaderTapZoneConfig::actionAt({150, 100}, size, actions, columns, rows), "b2");
    EXPECT_EQ(ReaderTapZoneConfig::actionAt({-5, 999}, size, actions, columns, rows), "c0");
    EXPECT_THROW(ReaderTapZoneConfig::actionAt({0, 0}, size, QStringList{"menu"}, columns, rows), ArgumentError);
}

TEST(ReaderTapZoneConfig, EncodedActionsDecodeToTheSameGridAndBadGridsAreRefused)
{
    const QStringList custom = {"next", "menu", "none", "previous", "menu", "next", "none", "none", "next"};
    const QString stored = ReaderTapZoneConfig::encodeActions(custom);
    EXPECT_EQ(stored, "[\"next\",\"menu\",\"none\",\"previous\",\"menu\",\"next\",\"none\",\"none\",\"next\"]");
    EXPECT_EQ(ReaderTapZoneConfig::decodeActions(stored), custom);
    QStringList eight = custom.mid(0, 8);
    QStringList oneBad = custom;
    oneBad[4] = "back";
    for (const QStringList& bad : {eight, oneBad}) {
        try {
            ReaderTapZoneConfig::encodeActions(bad);
            ADD_FAILURE() << "accepted " << bad.join(',').toStdString();
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.message(), "Invalid reader tap zone actions");
        }
    }
}

TEST(ReaderTapZoneConfig, ActionAtAndPageTurnAreasByTable)
{
    const QStringList grid = {"a0", "a1", "a2", "b0", "b1", "b2", "c0", "c1", "c2"};
    const ReaderTapZoneConfig::Weights even = ReaderTapZoneConfig::defaultWeights;
    struct AtCase {
        QPointF at;
        QSizeF size;
        ReaderTapZoneConfig::Weights columns;
        QString expected;
    };
    for (const auto& entry : std::vector<AtCase>{
             {{99.9, 10}, {300, 300}, even, "a0"},
             {{100, 10}, {300, 300}, even, "a1"},
             {{200, 10}, {300, 300}, even, "a2"},
             {{-5, 10}, {300, 300}, even, "a0"},
             {{400, 10}, {300, 300}, even, "a2"},
             {{90, 10}, {300, 300}, {45, 45, 210}, "a2"},
             {{5, 5}, {0, 0}, even, "c2"}, // an empty area counts as 1 x 1
         }) {
        EXPECT_EQ(ReaderTapZoneConfig::actionAt(entry.at, entry.size, grid, entry.columns, even), entry.expected)
            << entry.at.x() << "," << entry.at.y();
    }

    const QStringList defaults = ReaderTapZoneConfig::defaultActions();
    struct AreaCase {
        double x;
        QString mode;
        bool tapToTurn;
        bool expected;
    };
    for (const auto& entry : std::vector<AreaCase>{
             {99, "default", true, true},   {201, "default", true, true}, {100, "default", true, false},
             {150, "default", true, false}, {200, "default", true, false}, {99, "default", false, false},
             {200, "custom", false, true},  {100, "custom", true, false},
         }) {
        EXPECT_EQ(ReaderTapZoneConfig::isPageTurnArea({entry.x, 10}, {300, 300}, defaults, even, entry.mode, even,
                                                      entry.tapToTurn),
                  entry.expected)
            << entry.x << " " << entry.mode.toStdString() << " " << entry.tapToTurn;
    }
}
