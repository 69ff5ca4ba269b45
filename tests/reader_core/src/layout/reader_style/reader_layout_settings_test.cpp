/*
 * Pins down the arithmetic of the layout settings: column widths, page areas, underline offset and
 * style environment, and which changes keep the pagination. The tests start from `pageOf` and edit
 * copies of it, so an expected number follows from its padding and gap.
 */
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"


#include <gtest/gtest.h>

namespace {

// The top and bottom padding differ, so the content height depends on both: 800 - 20 - 30 = 750.
ReaderLayoutSettings pageOf(double width, int columns)
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(width, 800);
    settings.padding = QMarginsF(50, 20, 50, 30);
    settings.columns = columns;
    settings.columnGap = 32;
    return settings;
}

} // namespace

TEST(ReaderLayoutSettings, ColumnSizesAndAreas)
{
    const ReaderLayoutSettings one = pageOf(1000, 1);
    EXPECT_DOUBLE_EQ(one.contentWidth(), 900);
    EXPECT_DOUBLE_EQ(one.contentHeight(), 750);
    EXPECT_EQ(one.pageArea(0, 1), QRectF(0, 0, 1000, 800));

    const ReaderLayoutSettings two = pageOf(1000, 2);
    // The gap comes off before the halving: (1000 - 100 - 32) / 2 = 434.
    EXPECT_DOUBLE_EQ(two.contentWidth(), 434);
    // Page areas split the whole viewport, padding and gap included, so two columns get 500 each.
    EXPECT_EQ(two.pageArea(0, 2), QRectF(0, 0, 500, 800));
    EXPECT_EQ(two.pageArea(1, 2), QRectF(500, 0, 500, 800));
}

TEST(ReaderLayoutSettings, UnderlineOffsetAndEnvironment)
{
    ReaderLayoutSettings settings = pageOf(600, 1);
    settings.globalUnderlineOffset = 9;
    EXPECT_EQ(settings.underlinePaintOffset(), 0) << "no underline";
    settings.globalUnderline = QStringLiteral("wavy");
    EXPECT_EQ(settings.underlinePaintOffset(), 4);

    settings.fontSize = 20;
    settings.isDark = true;
    const CssEnvironment dark = settings.environment();
    EXPECT_EQ(dark, (CssEnvironment{600, 800, 20, true}));
    EXPECT_FALSE(settings.copyWith([](ReaderLayoutSettings& s) { s.isDark = false; }).environment().dark);
}

TEST(ReaderLayoutSettings, PaginationKeyIgnoresLooksOnly)
{
    const ReaderLayoutSettings base = pageOf(1000, 1);
    ReaderTextRule colour;
    colour.id = QStringLiteral("c");
    colour.name = QStringLiteral("c");
    colour.pattern = QStringLiteral("x");
    colour.textColor = 0xFFFF0000u;

    // Applies an edit to a copy of `base` and compares the copy with the unedited settings.
    const auto same = [&](auto edit) { return base.copyWith(edit).hasSamePaginationAs(base); };
    EXPECT_TRUE(same([](ReaderLayoutSettings& s) {
        s.textColor = Qt::red;
        s.customTextColor = true;
        s.backgroundColor = Qt::black;
        s.globalUnderline = QStringLiteral("solid");
        s.globalUnderlineOffset = 3;
        s.bottomAlign = true;
    }));
    EXPECT_TRUE(same([&](ReaderLayoutSettings& s) { s.textRules = {colour}; }));
    EXPECT_FALSE(same([&](ReaderLayoutSettings& s) {
        ReaderTextRule bold = colour;
        // A bold rule changes glyph widths and with them the line breaks, which a colour rule does
        // not.
        bold.bold = true;
        s.textRules = {bold};
    }));
    EXPECT_FALSE(same([&](ReaderLayoutSettings& s) {
        ReaderTextRule replace = colour;
        replace.replacement = QString();
        s.textRules = {replace};
    }));
    EXPECT_FALSE(same([](ReaderLayoutSettings& s) { s.fontWeight = 500; }));
    EXPECT_FALSE(same([](ReaderLayoutSettings& s) { s.padding.setTop(21); }));
    // Dark mode is more than a colour here: it goes into the CssEnvironment, so it can change
    // which style rules apply.
    EXPECT_FALSE(same([](ReaderLayoutSettings& s) { s.isDark = true; }));
    EXPECT_FALSE(same([](ReaderLayoutSettings& s) { s.safeArea = QMarginsF(0, 10, 0, 0); }));
    EXPECT_FALSE(same([](ReaderLayoutSettings& s) { s.readDirection = QStringLiteral("rtl"); }));
}
