/*
 * Checks the reading page on its own: how reading time is logged, how keys turn single pages and
 * spreads, what closing it triggers, and how the page renderer goes from preview to full image.
 * The pages run against the test database and a real event loop, so a test triggers something,
 * waits for the state to arrive and then reads the result back from the widget or from the tables.
 * Where nothing is supposed to happen there is no state to wait for, and the pending events are
 * drained before the check.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/reader_pages.h"
#include "app/user_page/pdf_read_page.h"
#include "app/user_widget/read_widget/pdf_page_renderer.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "platform/controller_registry.h"
#include "tests/support/async_test.h"
#include "tests/support/auto_sync_recorder.h"

#include <QKeyEvent>
#include <QTest>

namespace {

// Seconds logged for one day, taken from the first row of the query. A day with nothing logged has
// no row and counts as 0, so the total can be asked for before the first tick.
qint64 dayTotal(const QString& date)
{
    const SqlRows rows = runTask(DatabaseControllerLocalLibraryOperations::queryReadTime(date));
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("time")).toLongLong();
}

} // namespace

TEST_F(PdfReaderTest, ReadingTimeCountsWhileTheBookIsShownWithADailyLog)
{
    // Ten seconds before midnight. The clocks given to the pages capture this variable by
    // reference, so changing it moves their time, and it has to be declared before them to outlive
    // them.
    QDateTime moment(QDate(2026, 1, 5), QTime(23, 59, 50));
    const QString date = PdfReadPage::dateKey(moment);
    // Month and day are not padded with zeros. The tables are searched by this text, so 2026-01-05
    // would find nothing.
    EXPECT_EQ(date, QStringLiteral("2026-1-5"));

    // The failure screen: no time.
    const Book broken = addBook(QStringLiteral("not_a_pdf.pdf"));
    {
        PdfReadPage failed(pdfPageRequest(broken, documents()), engine_);
        // With the same clock set, a tick wrongly counted on the failure screen would land on the
        // very day that is checked.
        failed.setClock([&moment] { return moment; });
        ASSERT_TRUE(processEventsUntil([&] { return failed.view() == PdfReadPage::View::failed; }));
        runTask(failed.tickReadingTime());
        EXPECT_EQ(dayTotal(date), 0);
    }

    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents()), engine_);
    page.setClock([&moment] { return moment; });
    // The loading screen: no time either; once the book shows, each tick adds 20 s.
    ASSERT_EQ(page.view(), PdfReadPage::View::loading);
    runTask(page.tickReadingTime());
    EXPECT_EQ(dayTotal(date), 0);
    // The log id is awaited as well as the view, since the log is started separately and its id is
    // compared below.
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && page.readingLogId(); }));
    runTask(page.tickReadingTime());
    runTask(page.tickReadingTime());
    // Two ticks of 20 s. The amount comes from the number of ticks, not from the clock, which has
    // not moved between them. The book's own total grows by the same amount.
    EXPECT_EQ(dayTotal(date), 40);
    EXPECT_EQ(bookRow(book.bookId).value(QStringLiteral("readTime")).toLongLong(), 40);
    const std::optional<qint64> firstLog = page.readingLogId();

    // Past midnight the next tick belongs to the new day and its own log.
    moment = moment.addSecs(20);
    // The clock now reads 00:00:10 on the 6th. The whole 20 s goes to the new day; it is not split
    // into 10 s on each side of midnight.
    runTask(page.tickReadingTime());
    EXPECT_EQ(dayTotal(QStringLiteral("2026-1-6")), 20);
    ASSERT_TRUE(page.readingLogId().has_value());
    EXPECT_NE(page.readingLogId(), firstLog);
    auto db = runTask(DatabaseController::instance().database());
    // The page's first log is of the real day: the clock is set after it was started.
    const SqlRows logs = runTask(db->query(QStringLiteral("ReadingLog"), QStringLiteral("book_id = ? AND date IN ('2026-1-5', '2026-1-6')"),
                                           sqlArgs(book.bookId)));
    // One log holds the 40 s of the 5th, the other the 20 s of the 6th, which makes the 60 s
    // checked below.
    ASSERT_EQ(logs.size(), 2);
    qint64 total = 0;
    for (const auto& log : logs) {
        total += log.value(QStringLiteral("duration")).toLongLong();
    }
    EXPECT_EQ(total, 60);
}

TEST_F(PdfReaderTest, PdfBooksOpenInTheirReadingPageAndTurnByKeyboard)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    // Built through the factory, which returns a plain widget; the cast below shows which reading
    // page it chose for a PDF. The unique pointer owns the page, and the cast pointer only borrows
    // it.
    std::unique_ptr<QWidget> built(ReaderPages::build(pdfPageRequest(book, documents(), 1)));
    auto* page = qobject_cast<PdfReadPage*>(built.get());
    ASSERT_NE(page, nullptr) << "no placeholder for PDF books";
    page->resize(400, 600);
    page->show();
    ASSERT_TRUE(processEventsUntil([&] { return page->view() == PdfReadPage::View::reading && page->pageRenderer(); }));
    EXPECT_EQ(page->pageRenderer()->config().virtualPage, 1);
    QTest::keyClick(page, Qt::Key_Right);
    ASSERT_TRUE(processEventsUntil([&] { return page->pageRenderer() && page->pageRenderer()->config().virtualPage == 2; }));
    // One key press more than there are pages to go back: 2 to 1, 1 to 0, and the third has to
    // leave the reader at 0 and not at a negative index.
    QTest::keyClick(page, Qt::Key_Left);
    QTest::keyClick(page, Qt::Key_Left);
    QTest::keyClick(page, Qt::Key_Left);
    ASSERT_TRUE(processEventsUntil([&] { return page->pageRenderer() && page->pageRenderer()->config().virtualPage == 0; }));
    EXPECT_EQ(page->controller().currentPage(), 0);
    // The turn is complete before the render is, so the image is awaited separately.
    ASSERT_TRUE(processEventsUntil([&] { return !page->pageRenderer()->fullImage().isNull(); }));
}

TEST_F(PdfReaderTest, ClosingTheReaderAsksTheSyncForItsRunAfterReading)
{
    // Registered under the base type, which is how it is looked up, so the returned base pointer
    // is cast back to reach the recorded reasons. The registry owns the recorder, and it has to be
    // there when the page closes.
    auto* sync = static_cast<AutoSyncRecorder*>(
        ControllerRegistry::instance().put<SyncServiceController>(std::make_unique<AutoSyncRecorder>()));
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    {
        std::unique_ptr<QWidget> built(ReaderPages::build(pdfPageRequest(book, documents(), 0)));
        auto* page = qobject_cast<PdfReadPage*>(built.get());
        ASSERT_NE(page, nullptr);
        page->resize(400, 600);
        page->show();
        // The page must really have started reading, log included, for its closing to count as the
        // end of a reading.
        ASSERT_TRUE(processEventsUntil([&] { return page->view() == PdfReadPage::View::reading && page->readingLogId(); }));
        EXPECT_TRUE(sync->reasons.isEmpty()) << "no run while the book is read";
    }
    // The page is destroyed at the end of the block above, and the request only arrives through
    // the event loop after that.
    ASSERT_TRUE(processEventsUntil([&] { return !sync->reasons.isEmpty(); }));
    // Comparing the whole list also proves that closing asked for one run and not several.
    EXPECT_EQ(sync->reasons, QStringList{QStringLiteral("book_exit")});
}

TEST_F(PdfReaderTest, AWideWindowShowsSpreadsAndTurnsByThem)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    // Opened at page 1, which is the second page of its spread: the reader has to show the pair 0
    // and 1, not 1 and 2.
    PdfReadPage page(pdfPageRequest(book, documents(), 1), engine_);
    page.resize(1000, 600);
    page.show();
    // Collects the page indices in the order of the renderers, left to right, so the comparisons
    // check the order as well as the pages.
    const auto shown = [&page] {
        std::vector<int> pages;
        for (PdfPageRenderer* renderer : page.pageRenderers()) {
            pages.push_back(renderer->config().virtualPage);
        }
        return pages;
    };
    ASSERT_TRUE(processEventsUntil([&] { return shown() == std::vector<int>({0, 1}); }));
    // Each page of the spread renders for its half of the window.
    EXPECT_EQ(page.pageRenderers()[1]->x(), page.pageRenderers()[0]->width());
    // Half of the 1000 wide window is 500, turned into device pixels: 500 at a ratio of 1, 1000 at
    // a ratio of 2.
    EXPECT_DOUBLE_EQ(page.pageRenderers()[0]->calcFullWidth(), 500 * page.devicePixelRatioF());
    QTest::keyClick(&page, Qt::Key_Right);
    ASSERT_TRUE(processEventsUntil([&] { return shown() == std::vector<int>({2, 3}); }));
    QTest::keyClick(&page, Qt::Key_Right);
    // The book has four pages, so 2 and 3 are its last spread. No change is expected that could be
    // waited for, so the events are drained first.
    drainEvents();
    EXPECT_EQ(shown(), std::vector<int>({2, 3})) << "no spread past the end";
}

TEST_F(PdfReaderTest, ThePageRendererShowsCachedRendersInItsFirstFrame)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    ASSERT_FALSE(reader.errorMessage().has_value());

    PdfPageRenderer::Config config;
    config.virtualPage = 3;
    config.viewportWidth = 500;
    {
        // A renderer that is never shown works out the width for this configuration. The image has
        // to be cached at exactly the width the second renderer will ask for, or that one would
        // not find it.
        PdfPageRenderer probe(&reader, config);
        const double width = probe.calcFullWidth();
        ASSERT_TRUE(runTask(reader.getReadingPageImage(3, width)).has_value());
    }
    PdfPageRenderer cached(&reader, config);
    cached.resize(500, 750);
    cached.show();
    // No event loop runs between showing the widget and this check, so the image must have been
    // taken from the cache directly and not through a render request.
    EXPECT_FALSE(cached.fullImage().isNull()) << "before any event is processed";
    EXPECT_FALSE(cached.isLoadingPage());
    drainEvents();
    // Checked again after the events have run, as a request could also have been made late.
    EXPECT_EQ(cached.renderRequests(), 0);
}

TEST_F(PdfReaderTest, ThePageRendererShowsAPreviewThenTheFullWidthAndRendersAgainOnResize)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    ASSERT_FALSE(reader.errorMessage().has_value());
    // A render left in the cache would be shown at once, and the preview step would be skipped.
    reader.renderService().clearCache();

    PdfPageRenderer::Config config;
    config.virtualPage = 3;
    PdfPageRenderer view(&reader, config);
    EXPECT_TRUE(view.isLoadingPage());
    view.resize(600, 900);
    view.show();
    ASSERT_TRUE(processEventsUntil([&] { return !view.fullImage().isNull(); }));
    EXPECT_EQ(view.renderRequests(), 2) << "the quick render, then the full one";
    EXPECT_FALSE(view.previewImage().isNull());
    // The quick render has a fixed width of 400 whatever the widget's size; only the full one
    // follows the calculated width, cut to whole pixels.
    EXPECT_EQ(view.previewImage().width(), 400);
    EXPECT_EQ(view.fullImage().width(), static_cast<int>(view.calcFullWidth()));

    // The copy shares its data with the original and keeps its cache key, so a different key later
    // means a new image without comparing pixels.
    const QImage before = view.fullImage();
    view.resize(300, 450);
    EXPECT_EQ(view.fullImage().cacheKey(), before.cacheKey()) << "the old image stays until the new one comes";
    ASSERT_TRUE(processEventsUntil([&] { return view.fullImage().cacheKey() != before.cacheKey(); }));
    EXPECT_EQ(view.fullImage().width(), static_cast<int>(view.calcFullWidth()));
    // The two renders from the first show plus one for the new size.
    EXPECT_EQ(view.renderRequests(), 3) << "no second quick render once a full image shows";

    // At a device pixel ratio of 1, 900 x 3 gives 2700, while 900 x 4 would give 3600 and is
    // expected as 3000: the width grows with the zoom up to a limit.
    const struct {
        int zoom;
        double width;
    } buckets[] = {{3, 2700}, {4, 3000}};
    PdfPageRenderer::Config wide = config;
    wide.viewportWidth = 900;
    for (const auto& bucket : buckets) {
        wide.zoomScale = bucket.zoom;
        PdfPageRenderer zoomed(&reader, wide);
        EXPECT_DOUBLE_EQ(zoomed.calcFullWidth(), bucket.width * zoomed.devicePixelRatioF() / zoomed.devicePixelRatioF());
    }
}
