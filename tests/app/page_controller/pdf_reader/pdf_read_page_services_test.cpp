/*
 * Runs the PDF reading page and its thumbnail grid as live widgets and checks how they work with
 * the services around them: the contents sheet, the image cache, the series hand-over, the hot
 * corners and the auto turn. Loading and rendering are asynchronous, so the tests wait for the
 * reading view and the expected page index before they send input. Page indices start at 0.
 * Settings and registry entries that a page depends on are put in place before it is built, and
 * state held outside the page is reset or stopped where a test leaves it changed.
 */
#include "app/database_controller/database_controller.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/ui/reader/pdf_toc_grid.h"
#include "app/user_page/pdf_read_page.h"
#include "app/user_page/reader_hot_corners.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/pdf_page_renderer.h"
#include "platform/controller_registry.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/continuous_reading_test_support.h"

#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

// Gives -1 while no renderer exists. That matches no page index, so a wait for page 0 cannot
// succeed before the page is built.
int shownPage(PdfReadPage& page)
{
    PdfPageRenderer* renderer = page.pageRenderer();
    return renderer ? renderer->config().virtualPage : -1;
}

} // namespace

TEST_F(PdfReaderTest, TheThumbnailContentsJumpToATappedPage)
{
    const Book book = addBook(QStringLiteral("sixty_pages.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 30), engine_);
    page.resize(700, 900);
    page.show();
    // The page index is awaited along with the view because the contents are expected to open
    // around the current page, here 30.
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && shownPage(page) == 30; }));
    page.showToc();
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    auto* grid = DefaultModalBottomSheet::openOver(&page)->findChild<PdfTocGrid*>(QStringLiteral("pdfTocGrid"));
    ASSERT_NE(grid, nullptr);
    // No outline: all pages, opened with the current one in view and rendered.
    ASSERT_TRUE(processEventsUntil([&] { return grid->viewport()->height() > 0 && grid->shownCount() > 0; }));
    const QRectF current = grid->thumbnailRect(30);
    // Thumbnail rectangles are in the coordinates of the whole scrolled content, so the visible
    // band runs from the scroll value to that value plus the viewport height.
    const double top = grid->verticalScrollBar()->value();
    EXPECT_GE(current.top(), top);
    EXPECT_LE(current.bottom(), top + grid->viewport()->height());

    const QRectF target = grid->thumbnailRect(33);
    // The click needs viewport coordinates, so the scroll offset is taken off: a centre at y 1500
    // with the bar at 1200 is clicked at y 300. Nothing is scrolled before the click, so the
    // target has to be near page 30 and already in view.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, (target.center() - QPointF(0, top)).toPoint());
    ASSERT_TRUE(processEventsUntil([&] { return shownPage(page) == 33; }));
    // The jump remembers the page it left, so the reader can go back to 30.
    EXPECT_EQ(page.controller().jumpBackPage(), 30);
    // The tap also closes the sheet. Closing may take several turns of the event loop, so it is
    // awaited.
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) == nullptr; }));
}

TEST_F(PdfReaderTest, ThumbnailsStayWithinTheirByteBudgetAndLateRendersAreDropped)
{
    const Book book = addBook(QStringLiteral("sixty_pages.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    ASSERT_FALSE(reader.errorMessage().has_value());

    // Room for three thumbnails of 300 x 450.
    const qsizetype budget = 3 * 300 * 450 * 4;
    // At four bytes a pixel one thumbnail takes 540,000 bytes and the budget 1,620,000. The test
    // keeps its own share of the cache so that it can look at it while the grid fills it.
    auto cache = std::make_shared<DecodedImageCache>(budget);
    PdfTocGrid::Options options;
    options.showAllPages = true;
    options.thumbnailWidth = 130;
    options.controller = &reader;
    options.cache = cache;
    PdfTocGrid grid(options);
    grid.resize(320, 400);
    grid.show();
    QScrollBar* bar = grid.verticalScrollBar();
    // No renders in flight can also be true before the first layout has asked for any, so a
    // thumbnail has to be shown as well.
    ASSERT_TRUE(processEventsUntil([&] { return grid.shownCount() > 0 && grid.rendersInFlight() == 0; }));
    // A count of progress, not of renders: it starts with what the cache holds and grows by one a
    // scroll step. Starting from 3 it takes at least 8 steps to get past 10.
    int rendered = cache->count();
    while (bar->value() < bar->maximum()) {
        // The scroll bar clamps the value to its maximum, so the last step may be shorter than a
        // page and the loop still ends.
        bar->setValue(bar->value() + bar->pageStep());
        ASSERT_TRUE(processEventsUntil([&] { return grid.rendersInFlight() == 0; }));
        // Checked after every step, once the renders have settled, so going over the budget midway
        // is noticed even if a later step would bring it down again.
        EXPECT_LE(cache->bytes(), budget);
        rendered += 1;
    }
    EXPECT_GT(rendered, 10) << "the scroll ran through the book";
    EXPECT_LE(cache->count(), 3);
    EXPECT_GT(grid.shownCount(), 0) << "what is in view is drawn even when the cache let it go";

    // Closing with renders under way takes none of their results.
    PdfReadPageController& other = controller();
    runTask(other.initData(documents(), book, 0));
    // A new, empty cache: whatever turns up in it can only have come from the grid that is closed
    // below.
    auto fresh = std::make_shared<DecodedImageCache>(budget);
    options.controller = &other;
    options.cache = fresh;
    // Held by pointer so that the grid can be destroyed in the middle of the test.
    auto closing = std::make_unique<PdfTocGrid>(options);
    closing->resize(320, 400);
    closing->show();
    // The grid has to be destroyed with work still pending; after the last render there would be
    // no late result to drop.
    ASSERT_TRUE(processEventsUntil([&] { return closing->rendersInFlight() > 0; }));
    closing.reset();
    // Queued behind the grid's renders.
    EXPECT_TRUE(runTask(other.getPageImage(59, PdfTocGrid::kRenderWidth)).has_value());
    // Lets completions that are still queued be delivered, so that a late store would show in the
    // count.
    drainEvents();
    EXPECT_EQ(fresh->count(), 0);
}

TEST_F(PdfReaderTest, TurningPastTheLastPageOpensTheNextBookOfTheSeries)
{
    // The service and the recorded id are static and outlive a test, so both are cleared before
    // the opener is set.
    ContinuousReadingService::reset();
    nextOpened().reset();
    // The opener is replaced by one that records the book id, so the hand-over can be checked
    // without a second reader being opened.
    ContinuousReadingService::setLocalOpener(recordNextOpen);
    auto db = runTask(DatabaseController::instance().database());
    // The insert returns the new series id, which is written to both books below as text.
    const qint64 series = runTask(db->insert(QStringLiteral("Series"), SqlValues{{QStringLiteral("series_name"), QStringLiteral("S")},
                                                                                 {QStringLiteral("cover_id"), 0},
                                                                                 {QStringLiteral("sort_method"), QStringLiteral("sort")},
                                                                                 {QStringLiteral("sort_ascending"), QStringLiteral("true")}}));
    const Book first = addBook(QStringLiteral("mixed_pages.pdf"));
    const Book second = addBook(QStringLiteral("outline_text.pdf"));
    int order = 0;
    // The names are numbered in loop order, so the first book becomes Vol 1 and the second Vol 2,
    // the one expected to follow.
    for (const Book& book : {first, second}) {
        runTask(db->update(QStringLiteral("Books"),
                           SqlValues{{QStringLiteral("seriesId"), QString::number(series)},
                                     {QStringLiteral("name"), QStringLiteral("Vol %1").arg(++order)}},
                           QStringLiteral("book_id = ?"), {book.bookId}));
    }
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    PdfReadPage page(pdfPageRequest(first, documents(), 2), engine_);
    page.resize(400, 600);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && shownPage(page) == 2; }));
    // The service learns of the series separately from the page load. Without this wait the turns
    // could come before it knows that a next book exists.
    ASSERT_TRUE(processEventsUntil([] { return ContinuousReadingService::current().has_value(); }));
    EXPECT_FALSE(page.continuousReadingBoundary().has_value());
    QTest::keyClick(&page, Qt::Key_Right);
    ASSERT_TRUE(processEventsUntil([&] { return shownPage(page) == 3; }));
    // Reaching the last page, index 3, only marks the end boundary. It takes one more turn forward
    // to open the next book.
    EXPECT_EQ(page.continuousReadingBoundary(), ContinuousReadingBoundary::end);
    EXPECT_FALSE(nextOpened());
    QTest::keyClick(&page, Qt::Key_Right);
    ASSERT_TRUE(processEventsUntil([] { return nextOpened().has_value(); }));
    EXPECT_EQ(*nextOpened(), second.bookId);
    // Clears the static state again so that this series does not carry over into a later test.
    ContinuousReadingService::reset();
}

TEST_F(PdfReaderTest, HotCornersRunTheirActionsOnlyWhileNothingCoversThePage)
{
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    // The corners get their actions while the switch that enables them is still unset, so the
    // first check shows that an action alone does not make a corner visible.
    setting(QStringLiteral("readerHotCornerTopRightAction"), QStringLiteral("next"));
    setting(QStringLiteral("readerHotCornerBottomLeftAction"), QStringLiteral("firstPageSolo"));
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 4), engine_);
    page.resize(400, 600);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && shownPage(page) == 4; }));
    // The button is fetched once and followed through all the later states; only its visibility
    // changes.
    QToolButton* next = page.hotCorners()->target(ReaderHotCorner::topRight);
    EXPECT_FALSE(next->isVisible()) << "hot corners are off until enabled";

    setting(QStringLiteral("readerHotCornersEnabled"), QStringLiteral("true"));
    // The call toggles the menu, so the pair opens and closes it. The page ends up uncovered and
    // has taken in the setting that was just changed.
    page.controller().showMenu();
    page.controller().showMenu();
    ASSERT_TRUE(next->isVisible());
    EXPECT_FALSE(page.hotCorners()->target(ReaderHotCorner::bottomLeft)->isVisible()) << "no spreads: nothing to show alone";
    QTest::mouseClick(next, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return shownPage(page) == 5; }));

    // A single call this time, which leaves the menu open over the page.
    page.controller().showMenu();
    ASSERT_TRUE(page.controller().showReadMenu());
    EXPECT_FALSE(next->isVisible()) << "an open menu covers the corners";
}

TEST_F(PdfReaderTest, TheAutoPageTurnTurnsTheAttachedPageOnItsClock)
{
    // Registered before the page is built: the page attaches itself to this controller, and the
    // test only checks that it did.
    auto* autoTurn = ControllerRegistry::instance().put(std::make_unique<AutoPageTurnController>());
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    // Held by pointer because the page has to be destroyed while the controller is still running.
    auto page = std::make_unique<PdfReadPage>(pdfPageRequest(book, documents(), 0), engine_);
    page->resize(400, 600);
    page->show();
    ASSERT_TRUE(processEventsUntil([&] { return page->view() == PdfReadPage::View::reading && shownPage(*page) == 0; }));
    ASSERT_TRUE(autoTurn->isAttached(page.get()));
    runTask(autoTurn->start());
    // The timer's handler is called directly, so each turn happens at once and the test does not
    // depend on the real interval.
    autoTurn->pageTimerFired();
    ASSERT_TRUE(processEventsUntil([&] { return shownPage(*page) == 1; }));
    autoTurn->pageTimerFired();
    ASSERT_TRUE(processEventsUntil([&] { return shownPage(*page) == 2; }));
    // While it runs the menu request brings the auto turn's own menu.
    page->controller().showMenu();
    EXPECT_TRUE(page->controller().showAutoPageTurnMenu());
    EXPECT_FALSE(page->controller().showReadMenu());
    page->controller().showMenu();
    // Kept only to ask about the address after the page is gone; the test does not dereference it.
    const PdfReadPage* gone = page.get();
    page.reset();
    // Destroying the page has to detach it, or the controller would be left with a pointer to a
    // dead widget at its next tick.
    EXPECT_FALSE(autoTurn->isAttached(gone));
    // The controller is not taken out of the registry here, so its run is ended explicitly.
    autoTurn->stop();
}
