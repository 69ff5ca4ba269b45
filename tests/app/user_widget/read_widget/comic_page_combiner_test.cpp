/*
 * Checks that two comic pages are joined into one spread picture with their margins cut off, and
 * that missing input gives an empty result instead of a picture. The pages are drawn in memory
 * with known margins, so each pixel of the spread can be predicted.
 */
#include "app/user_widget/read_widget/comic_page_combiner.h"

#include <gtest/gtest.h>

namespace {

// A page with a white margin of a tenth on the left and right around its colour.
QImage framedPage(QColor colour)
{
    QImage page(100, 100, QImage::Format_ARGB32);
    page.fill(Qt::white);
    for (int y = 0; y < 100; ++y) {
        // Columns 10 to 89 are coloured, which leaves 10 white ones on each side.
        for (int x = 10; x < 90; ++x) {
            page.setPixel(x, y, colour.rgba());
        }
    }
    return page;
}

} // namespace

TEST(ComicPageCombiner, ATrimmedSpreadMeetsAtTheSpineWithoutAGap)
{
    ComicPageCombiner::SpreadLayout layout;
    layout.fit = BoxFit::contain;
    // The first and third values cut the sides: 0.1 of 100 is 10 pixels each, exactly the white
    // margin.
    layout.leftTrim = {0.1, 0.0, 0.1, 0.0};
    layout.rightTrim = {0.1, 0.0, 0.1, 0.0};
    layout.halfSize = QSizeF(100, 100);
    const QImage spread = ComicPageCombiner::combine(framedPage(Qt::red), framedPage(Qt::blue), layout)
                              .convertToFormat(QImage::Format_ARGB32);
    // Each trimmed page is 80 x 100, leaning on the spine: together 160 x 100 at scale 1.
    ASSERT_EQ(spread.size(), QSize(160, 100));
    // Steps of 9 test 12 rows, including the first (0) and the last (99), across every column.
    for (int y = 0; y < 100; y += 9) {
        for (int x = 0; x < 160; ++x) {
            ASSERT_EQ(QColor(spread.pixel(x, y)), x < 80 ? QColor(Qt::red) : QColor(Qt::blue)) << x << "," << y;
        }
    }
}

TEST(ComicPageCombiner, MissingPicturesGiveNothing)
{
    EXPECT_TRUE(ComicPageCombiner::combine(QImage(), framedPage(Qt::red)).isNull());
    EXPECT_FALSE(ComicPageCombiner::encodePng(QImage()).has_value());
    // Without a half size there is no room to lay the pages out in, so even two good pictures give
    // nothing.
    ComicPageCombiner::SpreadLayout unlaid;
    EXPECT_TRUE(ComicPageCombiner::combine(framedPage(Qt::red), framedPage(Qt::blue), unlaid).isNull());
    const std::optional<QByteArray> png = ComicPageCombiner::encodePng(framedPage(Qt::red));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(QImage::fromData(*png).size(), QSize(100, 100));
}
