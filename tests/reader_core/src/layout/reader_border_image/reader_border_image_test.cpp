/*
 * Checks how ReaderBorderImage cuts an image into a 3 x 3 grid of cells and lays these around a
 * box. Most tests build the border from CSS name and value pairs, ask for its cells for a box and
 * border widths, and compare source and target rectangles with figures worked out by hand. Tiling
 * along one axis is also tested alone through the static `tiles`. The last test paints onto a
 * canvas and reads back pixels, which works because each quadrant of the test image has its own
 * colour.
 */
#include "reader_core/src/layout/reader_border_image/reader_border_image.h"

#include "tests/reader_core/src/css/css_test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <initializer_list>
#include <utility>

namespace {

// A drawn image of `drawn` pixels whose encoded file was `source` pixels, in four
// colour quadrants so that painted slices can be told apart.
ReaderGraphicPtr quadrants(int drawn, int source)
{
    QImage image(drawn, drawn, QImage::Format_ARGB32);
    const int h = drawn / 2;
    for (int y = 0; y < drawn; ++y) {
        for (int x = 0; x < drawn; ++x) {
            // Red is top left, green top right, blue bottom left and yellow bottom right.
            image.setPixel(x, y, y < h ? (x < h ? 0xffff0000 : 0xff00ff00) : (x < h ? 0xff0000ff : 0xffffff00));
        }
    }
    // The drawn pixels and the size of the encoded file are passed separately, so an image decoded
    // at half size can be imitated with 45 drawn and 90 source pixels.
    return ReaderGraphic::raster(image, QStringLiteral("q.png"), QSize(source, source));
}

ReaderBorderImage image(std::initializer_list<std::pair<const char*, const char*>> values, int drawn = 90, int source = 90)
{
    return ReaderBorderImage(quadrants(drawn, source), computedStyle(values), 16, CssEnvironment{});
}

const QMarginsF kTen(10, 10, 10, 10);

} // namespace

TEST(ReaderBorderImage, SlicesDefaultToTheWholeImageSoOnlyCornersPaint)
{
    // An unset slice takes the full image from each side. Every corner thus shows all 90 x 90
    // pixels, and nothing is left between the slices for the edges and the middle, which are row 1
    // and column 1.
    const auto cells = image({}).cells(QRectF(0, 0, 100, 80), kTen);
    ASSERT_EQ(cells.size(), 4u);
    for (const auto& cell : cells) {
        EXPECT_NE(cell.row, 1);
        EXPECT_NE(cell.column, 1);
        EXPECT_EQ(cell.target.size(), QSizeF(10, 10));
        EXPECT_EQ(cell.source.size(), QSizeF(90, 90));
    }
}

TEST(ReaderBorderImage, SliceNumbersCountSourcePixelsAndFillAddsTheMiddle)
{
    struct Case {
        int drawn;
        double slice;
    };
    // A slice number counts pixels of the encoded file and has to be scaled to the drawn image: 30
    // of 90 becomes 30 * 45 / 90 = 15 when only 45 pixels were drawn.
    for (const Case c : {Case{90, 30}, Case{45, 15}}) {
        SCOPED_TRACE(c.drawn);
        const auto cells = image({{"border-image-slice", "30 fill"}}, c.drawn, 90).cells(QRectF(0, 0, 100, 80), kTen);
        ASSERT_EQ(cells.size(), 9u);
        EXPECT_EQ(cells[0].source, QRectF(0, 0, c.slice, c.slice));
        EXPECT_EQ(cells[0].target, QRectF(0, 0, 10, 10));
        // Cells come row by row, so index 4 is the middle and index 8 the bottom right corner. The
        // middle target is what the borders leave: 100 - 20 = 80 wide and 80 - 20 = 60 high.
        EXPECT_EQ(cells[4].source, QRectF(c.slice, c.slice, c.drawn - 2 * c.slice, c.drawn - 2 * c.slice));
        EXPECT_EQ(cells[4].target, QRectF(10, 10, 80, 60));
        EXPECT_EQ(cells[8].target, QRectF(90, 70, 10, 10));
    }
}

TEST(ReaderBorderImage, ImageWidthsAndOutsets)
{
    struct Case {
        const char* width;
        const char* outset;
        QMarginsF borders;
        QRectF box;
        double expectedTop;   // the top row's height
        QRectF expectedArea;
    };
    // A plain number multiplies the border width: 2 * 3 = 6. `auto` takes the slice's own size,
    // 30. Two widths of 40px need 80 in a box 60 wide, so all are scaled by 60 / 80 and the top
    // becomes 30, although the height had room. An outset of 1 moves each side out by one border
    // width of 4: from 10 to 6, and from 100 to 108. A percentage is not valid as an outset, so
    // the area stays the box.
    const Case cases[] = {
        {"2", "0", QMarginsF(3, 3, 3, 3), QRectF(0, 0, 100, 100), 6, QRectF(0, 0, 100, 100)},
        {"auto", "0", QMarginsF(3, 3, 3, 3), QRectF(0, 0, 100, 100), 30, QRectF(0, 0, 100, 100)},
        {"40px", "0", QMarginsF(3, 3, 3, 3), QRectF(0, 0, 60, 200), 30, QRectF(0, 0, 60, 200)},
        {"1", "1", QMarginsF(4, 4, 4, 4), QRectF(10, 10, 100, 100), 4, QRectF(6, 6, 108, 108)},
        {"1", "10%", QMarginsF(4, 4, 4, 4), QRectF(10, 10, 100, 100), 4, QRectF(10, 10, 100, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " / " + c.outset);
        const auto border = image({{"border-image-slice", "30 fill"}, {"border-image-width", c.width},
                                   {"border-image-outset", c.outset}});
        EXPECT_EQ(border.paintBounds(c.box, c.borders), c.expectedArea);
        const auto cells = border.cells(c.box, c.borders);
        ASSERT_FALSE(cells.empty());
        EXPECT_DOUBLE_EQ(cells[0].target.height(), c.expectedTop);
        EXPECT_EQ(cells[0].target.topLeft(), c.expectedArea.topLeft());
    }
}

TEST(ReaderBorderImage, RepeatModesPlaceTiles)
{
    using Tiles = std::vector<ReaderBorderImage::Tile>;
    struct Case {
        const char* mode;
        double extent;
        Tiles expected;
    };
    const double third = 100.0 / 3;
    // All rows use a tile of 30. `round` fits 100 / 30 to 3 tiles and stretches them to 33.3 each.
    // `space` keeps 3 whole tiles and shares the remaining 10 between two gaps of 5; with only one
    // tile, in 50, it is centred at 10. `repeat` centres a tile at 35 and goes on both ways until
    // the extent is covered, so the first starts at -25 and the last runs past 100.
    const Case cases[] = {
        {"stretch", 100, {{0, 100}}},
        {"round", 100, {{0, third}, {third, third}, {2 * third, third}}},
        {"space", 100, {{0, 30}, {35, 30}, {70, 30}}},
        {"space", 50, {{10, 30}}},
        {"repeat", 100, {{-25, 30}, {5, 30}, {35, 30}, {65, 30}, {95, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.extent));
        const Tiles tiles = ReaderBorderImage::tiles(QString::fromLatin1(c.mode), c.extent, 30);
        ASSERT_EQ(tiles.size(), c.expected.size());
        for (size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_NEAR(tiles[i].position, c.expected[i].position, 1e-9);
            EXPECT_NEAR(tiles[i].size, c.expected[i].size, 1e-9);
        }
    }
    // A hostile tile size over a huge extent stays one tile.
    EXPECT_EQ(ReaderBorderImage::tiles(u"repeat", 1e9, 1e-6).size(), 1u);
}

TEST(ReaderBorderImage, EdgesRepeatByTheirAxisWordAndEmptyCellsAreSkipped)
{
    const auto cells = image({{"border-image-slice", "30"}, {"border-image-repeat", "round space"},
                              {"border-image-width", "0 10px 10px 10px"}})
                           .cells(QRectF(0, 0, 100, 100), kTen);
    // The zero top width leaves the whole top row out.
    for (const auto& cell : cells) {
        EXPECT_NE(cell.row, 0);
    }
    // Without `fill` the middle is missing too, which leaves left, right, bottom left, bottom and
    // bottom right, in this order. The indexes 0 and 3 used below rely on it.
    ASSERT_EQ(cells.size(), 5u);
    // Bottom edge: rounds across, stretches down.
    const auto& bottom = cells[3];
    EXPECT_EQ(bottom.row, 2);
    EXPECT_EQ(bottom.column, 1);
    // The slice of 30 x 30 shrinks to the border's height of 10 and so is 10 wide. The edge
    // between the corners is 100 - 20 = 80 long, which takes 8 tiles.
    EXPECT_EQ(bottom.across.size(), 8u);
    EXPECT_EQ(bottom.down.size(), 1u);
    // Left edge: spaced down (tile 30 × 10/30 = 10 high over 90).
    const auto& left = cells[0];
    EXPECT_EQ(left.row, 1);
    EXPECT_EQ(left.down.size(), 9u);
}

TEST(ReaderBorderImage, PaintsSlicesWhereTheyBelongAndNothingForEmptyInput)
{
    QImage canvas(100, 100, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        // The inner block ends the painter before the canvas is read.
        QPainter painter(&canvas);
        // Slices of 50% cut the image exactly into its four quadrants, so each corner of the box
        // shows a single colour and no source remains for the edges.
        image({{"border-image-slice", "50%"}, {"border-image-repeat", "repeat"}}).paint(painter, QRectF(0, 0, 100, 100), kTen);
        // Empty boxes and graphics paint nothing and leave the painter alone.
        ReaderBorderImage(ReaderGraphic::raster(QImage(), QString(), QSize()), computedStyle({}), 16, {})
            .paint(painter, QRectF(0, 0, 100, 100), kTen);
        image({}).paint(painter, QRectF(0, 0, 0, 100), kTen);
        // Whatever transform or clip `paint` sets for its cells must be gone afterwards, since the
        // caller goes on drawing with the same painter.
        EXPECT_EQ(painter.transform(), QTransform());
        EXPECT_FALSE(painter.hasClipping());
    }
    EXPECT_EQ(canvas.pixel(5, 5), 0xffff0000u);
    EXPECT_EQ(canvas.pixel(94, 5), 0xff00ff00u);
    EXPECT_EQ(canvas.pixel(5, 94), 0xff0000ffu);
    EXPECT_EQ(canvas.pixel(94, 94), 0xffffff00u);
    EXPECT_EQ(canvas.pixel(50, 50), 0xffffffffu);  // no fill
}
