#include "app/ui/library/library_cover_grid.h"

#include <gtest/gtest.h>

TEST(LibraryCoverGridTest, ColumnCount)
{
    struct Case {
        double padding;
        double coverWidth;
        double width;
        int expected;
    };
    const Case cases[] = {
        {56, 130, 1000, 7},   // 944 / 135 = 6.99
        {24, 200, 300, 1},    // 1.34
        {24, 130, 20, 1},     // less than one cover
        {500, 130, 300, 1},   // padding wider than the view
        {0, 130, 337.5, 3},   // 2.5 rounds away from zero
        {0, 130, 337.4, 2},
        {0, 80, 1e12, 100000}, // bounded, never overflows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " padding " << c.padding);
        EXPECT_EQ(LibraryCoverGrid::calculateCrossAxisCount(c.padding, c.coverWidth, c.width), c.expected);
    }
}

TEST(LibraryCoverGridTest, CellsShareTheWidthAndKeepTheRatio)
{
    const LibraryCoverGrid grid(20, 1000, QMarginsF(28, 7, 28, 7), 130);
    EXPECT_EQ(grid.crossAxisCount(), 7);
    EXPECT_NEAR(grid.itemWidth(), (1000.0 - 56 - 30) / 7, 1e-9);
    EXPECT_NEAR(grid.itemHeight(), 182.8, 0.01);
    EXPECT_EQ(grid.rowCount(), 3);
    EXPECT_NEAR(grid.height(), 7 + 3 * grid.itemHeight() + 2 * 5 + 7, 1e-9);

    const QRectF ninth = grid.cellRect(8); // second row, second column
    EXPECT_NEAR(ninth.left(), 28 + grid.itemWidth() + 5, 1e-9);
    EXPECT_NEAR(ninth.top(), 7 + grid.itemHeight() + 5, 1e-9);
    EXPECT_EQ(grid.indexAt(ninth.center()), 8);
    EXPECT_EQ(grid.indexAt(ninth.topLeft() - QPointF(2, 0)), -1); // the spacing
    EXPECT_EQ(grid.indexAt(QPointF(5, 50)), -1);                   // the padding
    EXPECT_EQ(grid.indexAt(grid.cellRect(6).center() + QPointF(0, 2 * (grid.itemHeight() + 5))), -1); // past the last
}

TEST(LibraryCoverGridTest, BandCoversOnlyItsRows)
{
    const LibraryCoverGrid grid(10000, 1000, QMarginsF(28, 7, 28, 7), 130);
    const double row = grid.itemHeight() + 5;
    struct Case {
        double top;
        double bottom;
        int first;
        int end;
    };
    const Case cases[] = {
        {0, 1, 0, 0}, // the top padding
        {0, 8, 0, 7},
        {7 + row * 100 + 1, 7 + row * 102 - 1, 700, 714},
        {-500, -1, 0, 0},
        {grid.height() - 17, grid.height() + 500, 9996, 10000},
        {grid.height() - 1, grid.height() + 500, 10000, 10000}, // the bottom padding
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "band " << c.top << " to " << c.bottom);
        const auto [first, end] = grid.cellsInBand(c.top, c.bottom);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(end, c.end);
    }
}

TEST(LibraryCoverGridTest, CoverWidthSetting)
{
    EXPECT_EQ(LibraryCoverGrid::coverWidthFromSetting("150"), 150);
    EXPECT_EQ(LibraryCoverGrid::coverWidthFromSetting(" 92.5 "), 92.5);
    for (const char* bad : {"", "wide", "0", "-3", "inf", "nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(LibraryCoverGrid::coverWidthFromSetting(bad), LibraryCoverGrid::defaultCoverWidth);
    }
}

TEST(LibraryCoverGridTest, IndexNearForDrags)
{
    // 7 columns of 130.57 x 182.8 from (28, 7); 10 cells, so the last row holds 3.
    const LibraryCoverGrid grid(10, 1000, QMarginsF(28, 7, 28, 7), 130);
    const double column = grid.itemWidth() + 5;
    const double row = grid.itemHeight() + 5;
    struct Case {
        const char* name;
        QPointF point;
        int strict;
        int loose;
    };
    const Case cases[] = {
        {"first cell", {30, 10}, 0, 0},
        {"gap counts to the left", {28 + grid.itemWidth() + 2, 10}, 0, 0},
        {"gap counts above", {30, 7 + grid.itemHeight() + 2}, 0, 0},
        {"second row", {28 + column * 2 + 1, 7 + row + 1}, 9, 9},
        {"empty cell of the last row", {28 + column * 4, 7 + row + 1}, -1, 9},
        {"left of the grid", {0, 7 + row + 1}, -1, 7},
        {"right of the grid", {990, 10}, -1, 6},
        {"above the grid", {30, -50}, -1, 0},
        {"far below", {30, 1e6}, -1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grid.indexNear(c.point, true), c.strict);
        EXPECT_EQ(grid.indexNear(c.point, false), c.loose);
    }
    EXPECT_EQ(LibraryCoverGrid(0, 1000, {}, 130).indexNear({1, 1}, false), -1);
}
