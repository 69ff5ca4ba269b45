/*
 * Drives a real ComicTocGrid over PNG pages written to a temporary folder, and an ImageTocPanel
 * whose content comes from a stub builder. The grid tests show the grid, scroll or click its
 * viewport, then read back its items and scroll position. Grid positions are in content
 * coordinates, so the scroll bar's value comes off before a click or comparison in the viewport.
 * The long-comic test shares one cache with the grid and lets loading settle after each scroll
 * before reading the cache's size.
 */
#include "app/ui/reader/comic_toc_grid.h"

#include "app/ui/reader/image_toc_panel.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

namespace {

// A comic of `count` page images written at test time.
QStringList writeComic(const QString& folder, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        QImage page(240, 340, QImage::Format_RGB32);
        // The hue steps by 37 degrees and wraps at 360: page 9 gets 333, page 10 gets 10. As 37
        // and 360 share no factor, a hue comes back only after 360 pages.
        page.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
        const QString path = folder + QStringLiteral("/%1.png").arg(i, 3, 10, QChar(u'0'));
        EXPECT_TRUE(page.save(path, "PNG"));
        paths << path;
    }
    return paths;
}

class ComicTocGridTest : public MainPageTest {
protected:
    // Thumbnails of the lines in view, in content coordinates.
    static int thumbnailsInView(const ComicTocGrid& grid)
    {
        const double top = grid.verticalScrollBar()->value();
        const double bottom = top + grid.viewport()->height();
        int count = 0;
        for (int i = 0; i < grid.items().size(); ++i) {
            // Strict on both sides: with a view from 0 to 600, a line that starts at 600 or ends
            // at 0 adds nothing.
            if (grid.itemTop(i) < bottom && grid.itemTop(i) + grid.itemHeight(i) > top) {
                count += static_cast<int>(grid.items()[i].images.size());
            }
        }
        return count;
    }
    static bool settle(ComicTocGrid& grid)
    {
        // Each poll paints at once through repaint() and then checks. No loads in flight is not
        // enough by itself, since that also holds before the first one starts; the shown count
        // must match the lines in view too.
        return processEventsUntil([&] {
            grid.viewport()->repaint();
            return grid.loadsInFlight() == 0 && grid.shownCount() == thumbnailsInView(grid);
        });
    }
    QTemporaryDir comic_;
};

TEST_F(ComicTocGridTest, ThumbnailsStayUnderTheirByteBudgetAcrossALongComic)
{
    const QStringList pages = writeComic(comic_.path(), 500);
    constexpr qsizetype budget = 2 * 1024 * 1024;
    auto cache = std::make_shared<DecodedImageCache>(budget);
    ComicTocGrid grid({.showAllPages = true, .imagePaths = pages, .currentIndex = 0, .cache = cache}, page.get());
    grid.resize(400, 600);
    grid.show();
    ASSERT_TRUE(settle(grid));
    const int pixelWidth = grid.thumbnailPixelWidth(0);
    // An entry is looked up by path and pixel width together, so the test needs the width the grid
    // used.
    const std::optional<QImage> first = cache->find({pages[0], pixelWidth});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), pixelWidth); // decoded at its cell's pixels, never at full size

    qsizetype peak = 0;
    QScrollBar* bar = grid.verticalScrollBar();
    // Fifteen stops spread over the whole comic: each decodes a screenful on the image
    // workers, together far more than the budget holds.
    for (int stop = 1; stop <= 15; ++stop) {
        // Stop 15 is at 15/16 of the range; the very end is visited after the loop, where the last
        // page must be found in the cache.
        const int y = bar->maximum() * stop / 16;
        bar->setValue(y);
        ASSERT_TRUE(settle(grid)) << "at " << y;
        peak = std::max(peak, cache->bytes());
        EXPECT_LE(grid.shownCount(), thumbnailsInView(grid));
    }
    bar->setValue(bar->maximum());
    ASSERT_TRUE(settle(grid));
    EXPECT_LE(peak, budget);
    EXPECT_GT(peak, budget / 2); // the cache was used, not bypassed
    EXPECT_TRUE(cache->find({pages.back(), pixelWidth}));
    EXPECT_FALSE(cache->find({pages[0], pixelWidth})); // long gone
}

TEST_F(ComicTocGridTest, OpensOnTheCurrentPageAndTapsReportItsIndex)
{
    const QStringList pages = writeComic(comic_.path(), 60);
    QList<int> tapped;
    ComicTocGrid grid({.showAllPages = true,
                       .imagePaths = pages,
                       .currentIndex = 40,
                       .onTap = [&](int index) { tapped << index; }},
                      page.get());
    grid.resize(400, 600);
    grid.show();
    const QRectF current = grid.thumbnailRect(40);
    const double top = current.top() - grid.verticalScrollBar()->value();
    EXPECT_NEAR(top - 4, 0.3 * (grid.viewport()->height() - grid.itemHeight(40 / 3)), 2);

    const QRectF other = grid.thumbnailRect(41).translated(0, -grid.verticalScrollBar()->value());
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, other.center().toPoint());
    EXPECT_EQ(tapped, QList<int>{41});
}

TEST_F(ComicTocGridTest, TappingAFolderLineOpensAndClosesIt)
{
    const QStringList pages = writeComic(comic_.path(), 3);
    ImageTocNode root;
    root.children = {ImageTocNode{"One", "one", 0, {ImageTocNode{{}, pages[0], 0, {}}}},
                     ImageTocNode{"Two", "two", 1, {ImageTocNode{{}, pages[1], 1, {}}, ImageTocNode{{}, pages[2], 2, {}}}}};
    ComicTocGrid grid({.root = root, .imagePaths = pages, .currentIndex = 0, .currentPath = pages[0]}, page.get());
    grid.resize(400, 600);
    grid.show();
    ASSERT_EQ(grid.items().size(), 3); // One (open, holds the current page), its row, Two
    // Reads the line's top and the scroll position at each click, because opening or closing a
    // folder moves the lines below it.
    const auto clickLine = [&](int line) {
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                          QPoint(50, static_cast<int>(grid.itemTop(line) + 10 - grid.verticalScrollBar()->value())));
    };
    clickLine(2);
    ASSERT_EQ(grid.items().size(), 4);
    EXPECT_EQ(grid.items()[3].images.size(), 2);
    clickLine(2);
    EXPECT_EQ(grid.items().size(), 3);
}

TEST_F(ComicTocGridTest, ThePanelOpensOnTheStoredModeAndStoresAChange)
{
    QList<std::pair<bool, double>> built;
    const auto builder = [&](bool all, double width) {
        built.append({all, width});
        return new QWidget;
    };
    auto panel = std::make_unique<ImageTocPanel>(builder, new QWidget);
    EXPECT_FALSE(panel->showAllPages());
    EXPECT_TRUE(panel->structureChoice()->isChecked());
    EXPECT_EQ(panel->tabs()->tabText(0), QStringLiteral("Catalogue"));
    EXPECT_EQ(panel->tabs()->tabText(1), QStringLiteral("Bookmark"));
    ASSERT_EQ(built.size(), 1);
    EXPECT_EQ(built[0], std::make_pair(false, 130.0));

    runTask(ImageTocPanel::changeMode(panel.get(), true));
    EXPECT_TRUE(panel->allPagesChoice()->isChecked());
    EXPECT_EQ(built.back(), std::make_pair(true, 130.0));
    EXPECT_EQ(MainController::cachedPrefs().getString(QStringLiteral("imageTocShowAllPages")), QStringLiteral("true"));

    // A change that lands after the sheet closed is still kept for the next panel.
    runTask(ImageTocPanel::changeMode(nullptr, false));
    runTask(ImageTocPanel::changeMode(nullptr, true));
    // Stored as text, the width must reach the builder as the number 90.0 in place of the 130.0
    // seen above.
    runTask(controller->putGlobalData(QStringLiteral("coverWidth"), QStringLiteral("90")));
    ImageTocPanel later(builder, nullptr);
    EXPECT_TRUE(later.showAllPages());
    EXPECT_EQ(built.back(), std::make_pair(true, 90.0));
}

} // namespace
