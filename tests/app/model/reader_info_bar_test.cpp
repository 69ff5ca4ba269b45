#include "app/model/reader_info_bar_config.h"
#include "app/model/reader_info_bar_data.h"
#include "app/model/reader_info_bar_display_mode.h"
#include "tests/support/text_literal.h"

#include <gtest/gtest.h>

namespace {

using Item = ReaderInfoBarItem;

} // namespace

TEST(ReaderInfoBarDisplayModeTest, OnlyAnExactFalseHidesABarAndGivesItsSpaceBack)
{
    struct Case {
        const char* mode;
        bool reserves;
        bool visibleWithMenu;
        bool visibleWithoutMenu;
    };
    const Case cases[] = {
        {"true", true, true, true},
        {"false", false, false, false},
        {"followMenu", true, true, false},
        {"False", true, true, true},
        {"", true, true, true},
        {"anything", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(ReaderInfoBarDisplayMode::reservesSpace(lit(c.mode)), c.reserves);
        EXPECT_EQ(ReaderInfoBarDisplayMode::isVisible(lit(c.mode), true), c.visibleWithMenu);
        EXPECT_EQ(ReaderInfoBarDisplayMode::isVisible(lit(c.mode), false), c.visibleWithoutMenu);
    }
}

TEST(ReaderInfoBarConfigTest, SixStoredSlotsDecodeIntoTheTwoBarsWithDefaultsForWhatNamesNoItem)
{
    using Bar = std::array<Item, 3>;
    struct Case {
        const char* name;
        QMap<QString, QString> stored;
        Bar top;
        Bar bottom;
    };
    const Case cases[] = {
        {"nothing stored", {}, {Item::chapterTitle, Item::empty, Item::empty}, {Item::battery, Item::chapterProgress, Item::time}},
        {"every slot set",
         {{lit("novelInfoBarTopLeft"), lit("bookTitle")},
          {lit("novelInfoBarTopCenter"), lit("bookPages")},
          {lit("novelInfoBarTopRight"), lit("time")},
          {lit("novelInfoBarBottomLeft"), lit("chapterPages")},
          {lit("novelInfoBarBottomCenter"), lit("bookRemainingPages")},
          {lit("novelInfoBarBottomRight"), lit("bookPercentage")}},
         {Item::bookTitle, Item::bookPages, Item::time},
         {Item::chapterPages, Item::bookRemainingPages, Item::bookPercentage}},
        {"unknown and miscased names read as the slot's default",
         {{lit("novelInfoBarTopLeft"), lit("Battery")},
          {lit("novelInfoBarTopRight"), lit(" time")},
          {lit("novelInfoBarBottomRight"), lit("clock")},
          {lit("novelInfoBarBottomLeft"), lit("empty")}},
         {Item::chapterTitle, Item::empty, Item::empty},
         {Item::empty, Item::chapterProgress, Item::time}},
        {"other keys are ignored", {{lit("novelInfoBarMiddle"), lit("battery")}},
         {Item::chapterTitle, Item::empty, Item::empty}, {Item::battery, Item::chapterProgress, Item::time}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReaderInfoBarConfig config = ReaderInfoBarConfig::fromStored(c.stored);
        EXPECT_EQ(config.top, c.top);
        EXPECT_EQ(config.bottom, c.bottom);
    }
}

TEST(ReaderInfoBarConfigTest, EveryItemIsStoredUnderItsOwnName)
{
    for (int i = 0; i <= static_cast<int>(Item::time); ++i) {
        const auto item = static_cast<Item>(i);
        EXPECT_EQ(ReaderInfoBarItems::tryParse(ReaderInfoBarItems::storedName(item)), item);
    }
    EXPECT_EQ(ReaderInfoBarItems::storedName(Item::bookProgressRemaining), lit("bookProgressRemaining"));
}

TEST(ReaderInfoBarDataTest, EachItemIsAShortTextThatSaysWhenPagesAreNotCountedYet)
{
    ReaderInfoBarData counted;
    counted.bookTitle = lit("The Lantern Keeper");
    counted.chapterTitle = lit("Chapter 2");
    counted.chapterPageNumber = 3;
    counted.chapterPageCount = 9;
    counted.chapterPagesLeft = 7;
    counted.bookPageNumber = 37;
    counted.bookPageCount = 120;
    counted.bookPercent = 30.456;
    counted.batteryLevel = 64;
    counted.time = QDateTime(QDate(2024, 5, 1), QTime(9, 5));
    ReaderInfoBarData pending = counted;
    pending.bookPageNumber = 0;
    pending.bookPageCount = 0;
    pending.chapterPagesLeft = 0;
    pending.batteryLevel.reset();
    pending.bookPercent = 100.5;
    pending.time = QDateTime(QDate(2024, 5, 1), QTime(21, 40));

    struct Case {
        Item item;
        const char* counted;
        const char* pending;
    };
    const Case cases[] = {
        {Item::empty, "", ""},
        {Item::bookTitle, "The Lantern Keeper", "The Lantern Keeper"},
        {Item::chapterTitle, "Chapter 2", "Chapter 2"},
        {Item::chapterProgress, "3/9 - 30.46%", "3/9 - 100.00%"},
        {Item::bookProgress, "37/120 - 30.46%", "100.00%"},
        {Item::bookProgressRemaining, "37/120 - 7", "100.00%"},
        {Item::bookPercentage, "30.83%", "100.00%"},
        {Item::bookRemainingPages, "84", "\u2014"},
        {Item::chapterRemainingPages, "7", "\u2014"},
        {Item::bookPages, "37/120", "\u2014"},
        {Item::chapterPages, "3/9", "3/9"},
        {Item::battery, "64%", ""},
        {Item::time, "09:05", "21:40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ReaderInfoBarItems::storedName(c.item).toStdString());
        EXPECT_EQ(counted.text(c.item), QString::fromUtf8(c.counted));
        EXPECT_EQ(pending.text(c.item), QString::fromUtf8(c.pending));
    }
    pending.bookPercent = -3;
    EXPECT_EQ(pending.text(Item::bookPercentage), lit("0.00%"));
}
