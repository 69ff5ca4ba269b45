/*
 * Opens PDF books in a PdfReadPage and drives it through page turns, tap zones, the contents
 * sheet, the style sheet, the progress preview and the page menu. Most tests add a book, store the
 * settings they need, build and show the page, then wait with processEventsUntil because loading
 * and rendering finish through the event loop. They act through the page's methods, its controller
 * or synthetic input, and read back controller state, the renderers on screen or the images
 * produced. Page indexes count from 0, while titles and contents entries count from 1.
 */
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/reader_pages.h"
#include "app/ui/reader/pdf_toc_grid.h"
#include "app/user_page/pdf_read_page.h"
#include "app/user_page/read_pages/edit_pdf_style_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "app/user_widget/read_widget/pdf_cached_page_surface.h"
#include "app/user_widget/read_widget/pdf_page_renderer.h"
#include "app/user_widget/read_widget/pdf_progress_preview_image.h"
#include "app/user_widget/read_widget/pdf_scroll_view.h"
#include "app/user_widget/read_widget/simulation/simulated_page_view.h"
#include "app/user_widget/settings/settings_items.h"
#include "platform/background_task.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/keep_screenshot.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QScrollBar>
#include <QToolButton>

namespace {

// An empty list counts as not finished, so a wait that starts before the page has built its
// renderers goes on waiting instead of passing at once. A single renderer without its full image
// fails the check.
bool finished(const std::vector<PdfPageRenderer*>& renderers)
{
    if (renderers.empty()) {
        return false;
    }
    for (PdfPageRenderer* renderer : renderers) {
        if (renderer->fullImage().isNull()) {
            return false;
        }
    }
    return true;
}

// Keeps the order in which the page lists its renderers, so comparing the result with {2, 3}
// checks the order of a spread as well as its members.
std::vector<int> pagesOf(const std::vector<PdfPageRenderer*>& renderers)
{
    std::vector<int> pages;
    for (PdfPageRenderer* renderer : renderers) {
        pages.push_back(renderer->config().virtualPage);
    }
    return pages;
}

} // namespace

// Runs each combination of mode, turn style and window size with a fresh page opened at page 2.
// Scroll modes are judged by the scroll position, paged modes by which pages have renderers before
// and after one turn.
TEST_F(PdfReaderTest, TheBookReadsInEveryMode)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    const struct {
        const char* name;
        const char* mode;
        const char* style;
        QSize window;
        // Pages expected on screen at the start and after one turn. Both lists are empty for the
        // scroll modes, whose branch moves on to the next case before they are read; calling
        // front() on an empty vector would be undefined.
        std::vector<int> first;
        std::vector<int> second;
    } cases[] = {
        {"single_smooth", "singlePage", "smooth", {500, 700}, {2}, {3}},
        {"single_none", "singlePage", "none", {500, 700}, {2}, {3}},
        {"single_curl", "singlePage", "simulated", {500, 700}, {2}, {3}},
        {"auto_spread", "auto", "smooth", {1000, 700}, {2, 3}, {4, 5}},
        {"double_none", "doublePage", "none", {1000, 700}, {2, 3}, {4, 5}},
        {"vertical", "verticalScroll", "smooth", {500, 700}, {}, {}},
        {"horizontal", "horizontalScroll", "smooth", {900, 600}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are stored before the page is built, so it opens in the mode under test
        // instead of switching to it later.
        setting(QStringLiteral("pdfReadPageMode"), QString::fromLatin1(c.mode));
        setting(QStringLiteral("pdfPageTurnStyle"), QString::fromLatin1(c.style));
        PdfReadPage page(pdfPageRequest(book, documents(), 2), engine_);
        page.resize(c.window);
        page.show();
        // The reading view alone does not promise rendered pages, so the full images are awaited
        // too; the screenshots depend on them.
        ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && finished(page.pageRenderers()); }));
        const QString mode = QString::fromLatin1(c.mode);
        // Scroll modes are recognised by the ending of their names, so a new mode ending in
        // "Scroll" would take this branch as well.
        if (mode.endsWith(QLatin1String("Scroll"))) {
            ASSERT_NE(page.scrollView(), nullptr);
            EXPECT_EQ(page.controller().currentPage(), 2);
            keepScreenshot(page, QString::fromLatin1(c.name));
            // One screen on by the page's own turn; the strip reports the new page.
            const double before = page.scrollView()->position()->pixels();
            runTask(page.pdfNextPage());
            // isScrolling can be false before the motion has begun, so the position must also have
            // passed its old value before the turn counts as done.
            ASSERT_TRUE(processEventsUntil([&] { return !page.scrollView()->position()->isScrolling() && page.scrollView()->position()->pixels() > before; }));
            const double viewport = page.scrollView()->position()->viewportDimension();
            // A turn moves by one viewport length along the scroll axis, with a pixel allowed for
            // rounding: from 1400 with a viewport of 700, the end may lie between 2099 and 2101.
            EXPECT_NEAR(page.scrollView()->position()->pixels() - before, viewport, 1.0);
            EXPECT_GT(page.controller().currentPage(), 2);
            ASSERT_TRUE(processEventsUntil([&] { return finished(page.pageRenderers()); }));
            keepScreenshot(page, QString::fromLatin1(c.name) + QStringLiteral("_next"));
            continue;
        }
        // Opening at page 2 shows {2} in single page mode. In auto mode a 1000 x 700 window shows
        // the pair {2, 3}, just as doublePage does.
        EXPECT_EQ(pagesOf(page.pageRenderers()), c.first);
        // The simulated style is carried by the curl view, while smooth and none both use the
        // pager.
        if (QString::fromLatin1(c.style) == QLatin1String("simulated")) {
            EXPECT_NE(page.curlView(), nullptr);
        } else {
            EXPECT_NE(page.pager(), nullptr);
        }
        keepScreenshot(page, QString::fromLatin1(c.name));
        QTest::keyClick(&page, Qt::Key_Right);
        ASSERT_TRUE(processEventsUntil([&] { return pagesOf(page.pageRenderers()) == c.second && finished(page.pageRenderers()); }));
        // The reading position is saved apart from the rendering, so it gets its own wait. A
        // spread is stored as its first page: after the turn from {2, 3} to {4, 5}, lastRead is
        // "4".
        ASSERT_TRUE(processEventsUntil([&] {
            return bookRow(book.bookId).value(QStringLiteral("lastRead")).toString() == QString::number(c.second.front());
        }));
        keepScreenshot(page, QString::fromLatin1(c.name) + QStringLiteral("_next"));
    }
}

// Taps go straight to handleTapZone at a fixed height of 400, so only x varies. The position
// carries over between the steps: 5, 6, 5, 6, and 7 once the direction is reversed. Removing a
// step shifts the pages expected after it.
TEST_F(PdfReaderTest, TapZonesTurnOrOpenTheMenu)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    PdfReadPage page(pdfPageRequest(book, documents(), 5), engine_);
    page.resize(600, 800);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && page.pager(); }));
    // handleTapZone takes a global position, hence the mapping from the page's own coordinates.
    const auto tapAt = [&page](double x) { page.handleTapZone(page.mapToGlobal(QPoint(static_cast<int>(x), 400))); };
    tapAt(599);
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().currentPage() == 6; }));
    tapAt(10);
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().currentPage() == 5; }));
    tapAt(200); // exactly a third: the menu
    // The controller's flag is already set when the tap returns, but the menu widget becomes
    // visible through the event loop and has to be awaited.
    EXPECT_TRUE(page.controller().showReadMenu());
    ASSERT_TRUE(processEventsUntil([&] { return page.menu()->isVisible(); }));
    keepScreenshot(page, QStringLiteral("menu"));
    // A turn closes the read menu.
    tapAt(590);
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().currentPage() == 6; }));
    EXPECT_FALSE(page.controller().showReadMenu());

    // Right to left swaps the sides: a tap at x = 10 went back from 6 to 5 before and now goes on
    // from 6 to 7.
    runTask(page.controller().setReadDirection(QStringLiteral("rtl")));
    ASSERT_TRUE(processEventsUntil([&] { return page.pager() != nullptr; }));
    tapAt(10);
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().currentPage() == 7; })) << "the left side leads on right to left";

    setting(QStringLiteral("readerTapZoneMode"), QStringLiteral("custom"));
    // With all nine entries set to none, neither the side tap at 10 nor the centre tap at 300 may
    // act. The page is already open, so the new tap settings must take effect without reopening
    // it.
    setting(QStringLiteral("readerTapZoneActions"), QStringLiteral(R"(["none","none","none","none","none","none","none","none","none"])"));
    tapAt(10);
    tapAt(300);
    // Nothing should happen, so there is no condition to wait for. Draining the pending events
    // gives an unwanted turn the chance to show itself before the checks.
    drainEvents();
    EXPECT_EQ(page.controller().currentPage(), 7);
    EXPECT_FALSE(page.controller().showReadMenu()) << "a none zone swallows the tap";
}

// Jumps twice through the contents sheet, first by a thumbnail to page 7 and then by an entry to
// page 4, with a bookmark set and removed in between. The bookmark values depend on the first jump
// having landed on page 7.
TEST_F(PdfReaderTest, OutlineEntriesAndBookmarksOfTheContentsSheetJump)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    page.resize(700, 900);
    page.show();
    // The outline is awaited as well as the view, because the sheet's entries are expanded by key
    // further down.
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && !page.controller().outline().isEmpty(); }));

    page.showToc();
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    auto* grid = DefaultModalBottomSheet::openOver(&page)->findChild<PdfTocGrid*>(QStringLiteral("pdfTocGrid"));
    ASSERT_NE(grid, nullptr);
    // Expanding "Letters in Winter" and its third part shows page 8 (from 1) as a thumbnail.
    for (const QString& key : {QStringLiteral("Letters in Winter_5"), QStringLiteral("Letters in Winter, part 3_8")}) {
        grid->toggleEntry(key);
    }
    // The index counts from 0, so 7 is the thumbnail of page 8. The check for an empty rectangle
    // stops the test before a click could land on something else.
    const QRectF cell = grid->thumbnailRect(7);
    ASSERT_FALSE(cell.isEmpty());
    grid->verticalScrollBar()->setValue(static_cast<int>(cell.top()) - 10);
    keepScreenshot(*page.window(), QStringLiteral("contents"));
    // The cell is in content coordinates and the click in viewport coordinates, so the scroll
    // offset is subtracted. It is read back from the bar because setValue clamps to the bar's
    // range: a centre at 900 with the bar at 700 is clicked at 200.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      (cell.center() - QPointF(0, grid->verticalScrollBar()->value())).toPoint());
    EXPECT_EQ(page.controller().currentPage(), 7);
    // The jump remembers the page it left, here 0, as the one to jump back to.
    EXPECT_EQ(page.controller().jumpBackPage(), 0);
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) == nullptr; }));
    ASSERT_TRUE(processEventsUntil([&] { return pagesOf(page.pageRenderers()) == std::vector<int>{7}; }));

    // The bookmark of the current page: toggled on, shown, and off again.
    runTask(page.toggleBookmark());
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().bookmarks().size() == 1; }));
    const QVariantMap mark = page.controller().bookmarks().front();
    // The mark stores its page counted from 0, while its title counts from 1. The percentage is
    // measured against the last index: in this book of 15 pages, 7 / 14 gives 50.
    EXPECT_EQ(mark.value(QStringLiteral("bookmark_cfi")).toString(), QStringLiteral("7"));
    EXPECT_DOUBLE_EQ(mark.value(QStringLiteral("percent")).toDouble(), 50.0);
    EXPECT_TRUE(mark.value(QStringLiteral("title")).toString().endsWith(QStringLiteral(" 8")));
    ASSERT_TRUE(processEventsUntil([&] { return page.bookmarkIndicator()->isVisible(); }));
    runTask(page.toggleBookmark());
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().bookmarks().isEmpty(); }));
    EXPECT_FALSE(page.controller().currentBookmarkPage().has_value());

    // An entry names its page, and one click on it (off its chevron) goes there.
    page.showToc();
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    // The first sheet has closed, so its grid pointer must not be used again; the new sheet has a
    // grid of its own.
    grid = DefaultModalBottomSheet::openOver(&page)->findChild<PdfTocGrid*>(QStringLiteral("pdfTocGrid"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(DefaultModalBottomSheet::openOver(&page)->findChild<QLabel*>(QStringLiteral("pdfTocNoContents")), nullptr);
    // Stays -1 if no header carries the title, and the assertion after the loop then stops the
    // test before the value is used as an index.
    int letters = -1;
    for (int i = 0; i < grid->items().size(); ++i) {
        const PdfTocFlatList::Item& item = grid->items()[i];
        if (item.type == PdfTocFlatList::Item::Type::header && item.title == QStringLiteral("Letters in Winter")) {
            letters = i;
        }
    }
    ASSERT_GE(letters, 0);
    // The entry shows page 5 counted from 1, which is why the click on it must lead to index 4.
    EXPECT_EQ(grid->items()[letters].trailing, QStringLiteral("5"));
    grid->verticalScrollBar()->setValue(static_cast<int>(grid->itemTop(letters)));
    const double top = grid->itemTop(letters) - grid->verticalScrollBar()->value();
    // Half the width keeps the click off the chevron, and 20 pixels below the row's top places it
    // within the row.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(grid->viewport()->width() / 2, static_cast<int>(top) + 20));
    EXPECT_EQ(page.controller().currentPage(), 4);
    EXPECT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) == nullptr; }));
}

// Measures spliced images against the single pages they are made of, then checks what a long press
// offers with one page on screen and with a spread.
TEST_F(PdfReaderTest, SplicingAndThePageMenuGiveWholePageImages)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("singlePage"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    page.resize(400, 600);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading; }));
    // The values are the arguments splicePage accepts for this page; false joins it with the next
    // one.
    EXPECT_EQ(page.spliceChoices(), std::vector<bool>{false}) << "the first page splices only with the next";

    const std::optional<QByteArray> spliced = runTask(page.splicePage(false));
    ASSERT_TRUE(spliced.has_value());
    const QImage image = QImage::fromData(*spliced, "PNG");
    // Pages 0 (400 x 600 pt) and 1 (900 x 600 pt) at the same render width, side by side.
    const QImage first = QImage::fromData(*runTask(page.loadOriginalPageBytes(0)), "PNG");
    const QImage second = QImage::fromData(*runTask(page.loadOriginalPageBytes(1)), "PNG");
    EXPECT_EQ(image.width(), first.width() + second.width());
    EXPECT_EQ(image.height(), std::max(first.height(), second.height()));
    // At an equal width w the first page is 1.5w high and the second about 0.67w. Two pixels below
    // the top, over the middle of the second page, is therefore margin and not page content.
    EXPECT_EQ(image.pixelColor(first.width() + second.width() / 2, 2), QColor(Qt::white)) << "the shorter page is centred on white";

    std::optional<PdfReadPage::PageMenuRequest> asked;
    page.onPageMenu = [&asked](PdfReadPage::PageMenuRequest request) { asked = std::move(request); };
    // The book has pages 0 to 3, so a press reported for page 7 must not reach the callback.
    page.handlePageLongPress(7);
    EXPECT_FALSE(asked.has_value()) << "a page outside the book is ignored";
    page.handlePageLongPress(1);
    ASSERT_TRUE(asked.has_value());
    // With a single page on screen currentPage holds no function, so a handler has to test it
    // before calling. selectedPage delivers the pressed page.
    EXPECT_FALSE(static_cast<bool>(asked->currentPage));
    EXPECT_TRUE(runTask(asked->selectedPage()).has_value());

    runTask(page.controller().setReadMode(QStringLiteral("doublePage")));
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().isLandscape() && page.pager(); }));
    // The arguments are the spread, the x position and the width. Spread 1 holds pages 2 and 3: in
    // a width of 400, x = 50 lies in the left half and gives 2, while x = 350 gives 3.
    EXPECT_EQ(page.spreadVirtualIndexAtPosition(1, 50, 400), 2);
    EXPECT_EQ(page.spreadVirtualIndexAtPosition(1, 350, 400), 3);
    // The argument here is a page and not a spread: page 3 is shown together with page 2.
    EXPECT_EQ(page.displayedVirtualPages(3), (std::vector<int>{2, 3}));
    // Cleared so that the request from the earlier press cannot satisfy the next assertion.
    asked.reset();
    page.handlePageLongPress(3);
    ASSERT_TRUE(asked.has_value());
    ASSERT_TRUE(static_cast<bool>(asked->currentPage)) << "a spread of two whole pages offers both as one image";
    // Each page at half the window's width, the tall page setting the height.
    const QImage both = QImage::fromData(*runTask(asked->currentPage()), "PNG");
    EXPECT_EQ(both.width(), 2 * static_cast<int>(200 * page.devicePixelRatioF()));
    // The taller page is five times as high as it is wide. At a pixel ratio of 1 each page is 200
    // wide, so the joined image measures 400 x 1000.
    EXPECT_EQ(both.height(), 5 * both.width() / 2);
}

// The sheet is given the open page's own controller, so a choice made in it reaches the reader
// without reopening the book. Each change is checked in the reader, and the mode also in the
// stored settings.
TEST_F(PdfReaderTest, TheStyleSheetChangesTheOpenReader)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 3), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && page.pager(); }));
    EditPdfStylePage sheet(&page.controller(), {book.bookId, false, nullptr});
    auto* mode = sheet.findChild<SelectionSettingsItem*>(QStringLiteral("pdfReadPageMode"));
    ASSERT_NE(mode, nullptr);
    // Emitting the signal stands for choosing the entry, so the popup menu need not be opened.
    emit mode->menu()->picked(QVariant(QStringLiteral("verticalScroll")));
    ASSERT_TRUE(processEventsUntil([&] { return page.scrollView() != nullptr; }));
    EXPECT_EQ(page.controller().currentPage(), 3) << "the reader stays on its page";
    EXPECT_EQ(runTask(main_->getData(QStringLiteral("pdfReadPageMode"), QString())), QStringLiteral("verticalScroll"));

    // The absence of the smart split item proves something only once the split item exists, so
    // that one is awaited first.
    ASSERT_TRUE(processEventsUntil([&] { return sheet.findChild<SwitchSettingsItem*>(QStringLiteral("pdfSplitPage")) != nullptr; }));
    EXPECT_EQ(sheet.findChild<SwitchSettingsItem*>(QStringLiteral("pdfSmartSplit")), nullptr) << "smart split shows only while splitting";
    auto* number = sheet.findChild<SwitchSettingsItem*>(QStringLiteral("pdfShowPageNumber"));
    ASSERT_NE(number, nullptr);
    number->toggle()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !page.controller().settings().showPageNumber; }));
    EXPECT_FALSE(page.pageNumberLabel()->isVisible());

    // The width steps by 50 within 320..3840.
    runTask(page.controller().setScrollOptimizationWidth(3800));
    ASSERT_TRUE(processEventsUntil([&] { return sheet.findChild<QToolButton*>(QStringLiteral("pdfScrollWidthPlus")) != nullptr; }));
    drainEvents();
    // From 3800 a step of 50 would give 3850, which is cut to the limit of 3840, and there the
    // button is disabled. It is looked up for each use, so the test does not rely on the sheet
    // keeping the same widget after an update.
    sheet.findChild<QToolButton*>(QStringLiteral("pdfScrollWidthPlus"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().settings().scrollOptimizationWidth == 3840; }));
    drainEvents();
    EXPECT_FALSE(sheet.findChild<QToolButton*>(QStringLiteral("pdfScrollWidthPlus"))->isEnabled());
}

// Checks that neighbouring pages are cached before they are needed, that a pending turn is not
// doubled, and that turns at either end leave the page where it is.
TEST_F(PdfReaderTest, TurnsRenderAheadAndStopAtTheEnds)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    PdfReadPage page(pdfPageRequest(book, documents(), 5), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && finished(page.pageRenderers()); }));
    PdfReadPageController& reader = page.controller();
    // The cache is asked with a page, a flag and a width, so the test takes the width from the
    // page's own calculation; a guessed width could miss images that are there.
    const int width = page.calcRenderWidth(false);
    // The pages on either side are rendered at the width their renderers will ask for.
    ASSERT_TRUE(processEventsUntil([&] {
        return reader.getCachedReadingPageImage(4, false, width) && reader.getCachedReadingPageImage(6, false, width);
    }));

    // Without animation a turn waits for its target; a second request meanwhile is dropped.
    reader.renderService().clearCache();
    // launchDetached returns while the turn is still pending. runTask would carry it through to
    // the end and leave no moment for the second request.
    launchDetached(page.pdfNextPage(), QStringLiteral("test turn"));
    EXPECT_TRUE(page.turnTargetPrecacheRunning());
    launchDetached(page.pdfNextPage(), QStringLiteral("test turn"));
    ASSERT_TRUE(processEventsUntil([&] { return !page.turnTargetPrecacheRunning() && reader.currentPage() == 6; }));
    // If the second request had been queued and not dropped, it would move the reader on to 7
    // here.
    drainEvents();
    EXPECT_EQ(reader.currentPage(), 6);

    reader.jumpToPage(14, false);
    ASSERT_TRUE(processEventsUntil([&] { return pagesOf(page.pageRenderers()) == std::vector<int>{14}; }));
    // Page 14 is the last of 15, so a forward turn has no target pages and must leave the reader
    // there.
    EXPECT_EQ(page.continuousReadingBoundary(), ContinuousReadingBoundary::end);
    EXPECT_TRUE(page.turnTargetVirtualPages(true).empty());
    runTask(page.pdfNextPage());
    drainEvents();
    EXPECT_EQ(reader.currentPage(), 14);
    reader.jumpToPage(0, false);
    EXPECT_EQ(page.continuousReadingBoundary(), ContinuousReadingBoundary::start);
    runTask(page.pdfPrevPage());
    EXPECT_EQ(reader.currentPage(), 0);
    reader.jumpToPage(7, false);
    // A page between the ends has no boundary, which is an empty optional and not a third value.
    EXPECT_FALSE(page.continuousReadingBoundary().has_value());
}

// Uses a book of four pages, first in plain pairs and then with the cover alone, to check how
// pages are grouped and which half of a spread they occupy.
TEST_F(PdfReaderTest, SpreadsReportTheirBoundaries)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("doublePage"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    page.resize(800, 600);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && page.pager(); }));
    PdfReadPageController& reader = page.controller();
    EXPECT_EQ(page.continuousReadingBoundary(), ContinuousReadingBoundary::start);
    // Plain pairs are [0, 1] and [2, 3], so a forward turn from the first spread shows both pages
    // of the second.
    EXPECT_EQ(page.turnTargetVirtualPages(true), (std::vector<int>{2, 3}));
    reader.jumpToPage(3, false);
    EXPECT_EQ(page.continuousReadingBoundary(), ContinuousReadingBoundary::end);

    // The cover alone: [0], [1, 2], [3]; the cover sits on the right, a lone last page on the left.
    runTask(reader.setFirstPageSolo(true));
    // Four pages make two plain spreads but three with the cover alone, so a count of 3 shows that
    // the new grouping is in place.
    ASSERT_TRUE(processEventsUntil([&] { return page.pager() && page.pager()->itemCount() == 3; }));
    reader.jumpToPage(1, false);
    EXPECT_FALSE(page.continuousReadingBoundary().has_value());
    // The half without a page gives no index, so a press there cannot be taken for the
    // neighbouring page. With a width of 800 the halves meet at 400.
    EXPECT_EQ(page.spreadVirtualIndexAtPosition(0, 100, 800), std::nullopt);
    EXPECT_EQ(page.spreadVirtualIndexAtPosition(0, 700, 800), 0);
    EXPECT_EQ(page.spreadVirtualIndexAtPosition(2, 100, 800), 3);
    EXPECT_EQ(page.spreadVirtualIndexAtPosition(2, 700, 800), std::nullopt);
    runTask(reader.setReadDirection(QStringLiteral("rtl")));
    // Reversing the direction moves the lone cover to the left half, where the same position gave
    // nothing before.
    EXPECT_EQ(page.spreadVirtualIndexAtPosition(0, 100, 800), 0);
    EXPECT_EQ(page.spreadVirtualIndexAtPosition(1, 100, 800), 2) << "right to left puts the later page on the left";
    // Pages are listed as they stand on screen from left to right, so the pair [1, 2] becomes {2,
    // 1}. The argument is page 1, unlike the spread index in the calls above.
    EXPECT_EQ(page.displayedVirtualPages(1), (std::vector<int>{2, 1}));
}

// Covers the number of preview tiles by width, the mapping from slider progress to a page, and the
// jump when the drag ends.
TEST_F(PdfReaderTest, TheProgressPreviewFollowsTheSliderAndTheDragEndJumps)
{
    const struct {
        double width;
        int tiles;
    } widths[] = {{100, 3}, {576, 3}, {700, 5}, {900, 7}, {1100, 9}, {1300, 9}};
    // The counts are odd, which leaves as many tiles before the middle one as after it. They start
    // at 3 for narrow widths, and the two widest rows share 9.
    for (const auto& w : widths) {
        EXPECT_EQ(PdfReadPage::previewPageCountForWidth(w.width), w.tiles) << w.width;
    }

    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    page.resize(724, 900);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && page.pager(); }));
    // Progress is scaled to the last index: 0.5 * 14 = 7. A value past 1 is held to the last page,
    // so 2.0 gives 14.
    EXPECT_EQ(page.virtualPageForProgress(0.5), 7);
    EXPECT_EQ(page.virtualPageForProgress(2.0), 14);
    page.controller().showMenu();
    page.showProgressPreview(0.5);
    ASSERT_NE(page.progressPreviewStrip(), nullptr);
    // The preview does not count as settled straight after the call, so the tiles are collected
    // only after the wait.
    EXPECT_FALSE(page.progressPreviewSettled());
    ASSERT_TRUE(processEventsUntil([&] { return page.progressPreviewSettled(); }));
    // Five tiles around page 8, each showing its page once rendered.
    const QList<PdfProgressPreviewImage*> tiles = page.progressPreviewStrip()->findChildren<PdfProgressPreviewImage*>();
    ASSERT_EQ(tiles.size(), 5);
    // The tiles are looked up on each poll, so one that has been replaced in the meantime is not
    // read through an old pointer.
    ASSERT_TRUE(processEventsUntil([&] {
        const QList<PdfProgressPreviewImage*> now = page.progressPreviewStrip()->findChildren<PdfProgressPreviewImage*>();
        return std::all_of(now.begin(), now.end(), [](PdfProgressPreviewImage* tile) { return !tile->image().isNull(); });
    }));
    keepScreenshot(page, QStringLiteral("progress_preview"));
    // Ending the drag hides the preview and moves the reader in one call, and keeps page 0 as the
    // page to jump back to.
    page.jumpPdfProgress(0.5);
    EXPECT_FALSE(page.progressPreviewVisible());
    EXPECT_EQ(page.controller().currentPage(), 7);
    EXPECT_EQ(page.controller().jumpBackPage(), 0);
}

// Works on a controller and a surface without a PdfReadPage. The surface holds a still image and a
// live renderer and shows the renderer only when it has no still.
TEST_F(PdfReaderTest, ACurlSurfaceKeepsItsStillWhenTheCacheLetsGo)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    const std::optional<QImage> still = runTask(reader.getReadingPageImage(0, 400));
    ASSERT_TRUE(still.has_value());
    auto* renderer = new QWidget;
    // A plain QWidget can stand in for the live renderer, since the test looks only at whether it
    // is shown.
    PdfCachedPageSurface surface(&reader, 0, *still, renderer);
    surface.resize(300, 450);
    surface.show();
    reader.renderService().clearCache();
    // Asking for the page and width rendered above proves that the cache really is empty, so the
    // surface's image cannot be coming from there.
    EXPECT_FALSE(reader.getCachedReadingPageImage(0, false, 400).has_value());
    EXPECT_FALSE(surface.image().isNull());
    EXPECT_FALSE(renderer->isVisible());
    // The still fills a box of the page's shape: 400 x 600 pt in a 300 x 450 surface.
    const QImage shown = surface.grab().toImage();
    // grab returns physical pixels, so the logical size is multiplied by the pixel ratio: at a
    // ratio of 2 the image is 600 x 900.
    EXPECT_EQ(shown.size(), QSize(300, 450) * surface.devicePixelRatioF());
    surface.setImage(QImage());
    // isVisibleTo looks at the renderer's state relative to the surface, so the result does not
    // depend on the surface itself being on screen.
    EXPECT_TRUE(renderer->isVisibleTo(&surface)) << "without a still the live renderer shows";
}

// Starts on the second page of a pair on purpose. Widening shows {4, 5}, and narrowing must return
// to 5; a reader that took over the spread's first page would come back to 4.
TEST_F(PdfReaderTest, AnAutoReaderFollowsTheWindowShapeOnTheSamePage)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 5), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && finished(page.pageRenderers()); }));
    EXPECT_EQ(pagesOf(page.pageRenderers()), std::vector<int>{5});
    page.resize(1000, 700);
    ASSERT_TRUE(processEventsUntil([&] { return pagesOf(page.pageRenderers()) == std::vector<int>({4, 5}); }));
    // The view has to fill the page after the resize, not just regroup its pages.
    EXPECT_EQ(page.pageView()->size(), page.size());
    page.resize(500, 700);
    ASSERT_TRUE(processEventsUntil([&] { return pagesOf(page.pageRenderers()) == std::vector<int>{5}; }))
        << "back to the page read before";
}

// Calls the swipe actions directly one after another on the same page, then makes one real drag to
// check that a gesture reaches its action.
TEST_F(PdfReaderTest, SwipeActionsRunWhatTheyName)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    PdfReadPage page(pdfPageRequest(book, documents(), 4), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && page.pager(); }));
    PdfReadPageController& reader = page.controller();
    runTask(page.swipeAction(ReaderSwipeAction::next));
    EXPECT_EQ(reader.currentPage(), 5);
    runTask(page.swipeAction(ReaderSwipeAction::previous));
    EXPECT_EQ(reader.currentPage(), 4);
    runTask(page.swipeAction(ReaderSwipeAction::bookmark));
    ASSERT_TRUE(processEventsUntil([&] { return reader.bookmarks().size() == 1; }));
    // A narrow window shows one page at a time, so the action must leave the setting as it was.
    runTask(page.swipeAction(ReaderSwipeAction::firstPageSolo));
    EXPECT_FALSE(reader.settings().firstPageSolo) << "no cover to show alone without spreads";
    runTask(page.swipeAction(ReaderSwipeAction::menu));
    EXPECT_TRUE(reader.showReadMenu());
    bool left = false;
    // The callback only records the call, so the page stays open and the remaining steps can go on
    // using it.
    page.onLeave = [&left] { left = true; };
    runTask(page.swipeAction(ReaderSwipeAction::leave));
    EXPECT_TRUE(left);
    runTask(page.swipeAction(ReaderSwipeAction::toc));
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    DefaultModalBottomSheet::openOver(&page)->close();
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) == nullptr; }));

    // A mouse drag upward on the page is a swipe up, which leaves by default.
    reader.showMenu();
    ASSERT_FALSE(reader.showReadMenu());
    left = false;
    // QTest sends events to exactly the widget it is given. The child under the point is therefore
    // found first, and the point is mapped into that child's coordinates.
    QWidget* target = page.childAt(250, 450);
    ASSERT_NE(target, nullptr);
    const QPoint from = target->mapFrom(&page, QPoint(250, 450));
    QTest::mousePress(target, Qt::LeftButton, {}, from);
    QTest::mouseMove(target, from - QPoint(0, 100));
    QTest::mouseRelease(target, Qt::LeftButton, {}, from - QPoint(0, 200));
    ASSERT_TRUE(processEventsUntil([&] { return left; }));
}

// Uses a right click on a renderer in a vertical strip, with the long press menu setting turned
// off, and follows the request through to the image it delivers.
TEST_F(PdfReaderTest, ASecondaryClickInAStripOpensThePageMenu)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("verticalScroll"));
    setting(QStringLiteral("pdfComicLongPressMenu"), QStringLiteral("false"));
    PdfReadPage page(pdfPageRequest(book, documents(), 3), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && finished(page.pageRenderers()); }));
    std::optional<PdfReadPage::PageMenuRequest> asked;
    page.onPageMenu = [&asked](PdfReadPage::PageMenuRequest request) { asked = std::move(request); };
    // The renderer is taken from the page, so the click hits whichever page is on screen without
    // working out its scroll offset.
    PdfPageRenderer* shown = page.pageRenderer();
    ASSERT_NE(shown, nullptr);
    const QPoint centre = shown->rect().center();
    QTest::mousePress(shown, Qt::RightButton, {}, centre);
    QTest::mouseRelease(shown, Qt::RightButton, {}, centre);
    ASSERT_TRUE(processEventsUntil([&] { return asked.has_value(); }));
    const QImage image = QImage::fromData(*runTask(asked->selectedPage()), "PNG");
    // The strip's page spans the window, so at a pixel ratio of 2 the image is 1000 pixels wide.
    EXPECT_EQ(image.width(), static_cast<int>(500 * page.devicePixelRatioF())) << "the window's width in physical pixels";
}

// The sheet still opens for a book without an outline, and a visible label then explains the
// missing entries. The test with an outline checks the opposite, that the label does not exist.
TEST_F(PdfReaderTest, TheContentsOfABookWithoutAnOutlineSayThatItHasNone)
{
    const Book book = addBook(QStringLiteral("sixty_pages.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    page.resize(700, 900);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading; }));
    page.showToc();
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    auto* note = DefaultModalBottomSheet::openOver(&page)->findChild<QLabel*>(QStringLiteral("pdfTocNoContents"));
    ASSERT_NE(note, nullptr) << "the pages shown in place of contents say why";
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("This book has no contents"));
}
