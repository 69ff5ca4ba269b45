/*
 * Drives a PDF reader controller over fixture books and checks what it reports and what reaches
 * the database. The tests share one path: addBook() makes the row and file, controller() supplies
 * a reader, initData() opens the book at an entry page, and the assertions read the reader or the
 * stored row. Page indexes count from 0, while goToPageNumber() counts from 1. runTask() finishes
 * a task the test holds; work that the reader starts by itself is awaited with
 * processEventsUntil().
 */
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/pdf/pdf_render_service.h"
#include "platform/tarvo_error.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "tests/support/async_test.h"

namespace {

// A column the row lacks gives an empty string rather than an error, so a misspelt name shows up
// as a failed comparison.
QString column(const QVariantMap& row, const char* name)
{
    return row.value(QString::fromLatin1(name)).toString();
}

} // namespace

TEST_F(PdfReaderTest, ProgressIsStoredOnTheBookRowForEveryPage)
{
    const Book book = addBook(QStringLiteral("sixty_pages.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    ASSERT_EQ(reader.totalPages(), 60);
    // The percentage is the index over the last index, cut down and not rounded: 57 / 59 is 96.6
    // and gives 96. The status turns to "read" before the last page, somewhere above 96 and at 98
    // at the latest. Pages 80 and -3 lie outside the book and are stored as 59 and 0.
    const struct {
        int page;
        int percent;
        const char* status;
    } cases[] = {{30, 50, "reading"}, {57, 96, "reading"}, {58, 98, "read"}, {59, 100, "read"}, {80, 100, "read"}, {-3, 0, "reading"}};
    // One reader runs through the cases in order, so the last one also shows a finished book going
    // back to "reading".
    for (const auto& c : cases) {
        runTask(reader.updatePage(c.page, book.bookId));
        const QVariantMap row = bookRow(book.bookId);
        const int stored = std::clamp(c.page, 0, 59);
        EXPECT_EQ(column(row, "lastRead"), QString::number(stored)) << c.page;
        EXPECT_EQ(row.value(QStringLiteral("readPercent")).toInt(), c.percent) << c.page;
        EXPECT_EQ(column(row, "readStatus"), QString::fromLatin1(c.status)) << c.page;
        EXPECT_EQ(reader.currentPage(), stored);
        EXPECT_DOUBLE_EQ(reader.progressSlider(), stored / 59.0);
    }
}

TEST_F(PdfReaderTest, TheFinishedDateIsWrittenOnceAndAReadBookStaysRead)
{
    Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    QDateTime now(QDate(2026, 3, 1), QTime(9, 30));
    PdfReadPageController& reader = controller();
    // Holds `now` by reference, so moving the variable later moves the reader's clock too. With a
    // copy, a date written twice would look the same as a date kept.
    reader.clock = [&now] { return now; };
    runTask(reader.initData(documents(), book, 0));
    runTask(reader.updatePage(3, book.bookId));
    const QString first = column(bookRow(book.bookId), "finishedDate");
    EXPECT_EQ(first, QStringLiteral("2026-03-01T09:30:00"));
    // Later turns at the end keep the first date although the opened book had none.
    now = now.addDays(2);
    // Leaves the end and comes back with the clock two days on; a second write would store
    // 2026-03-03T09:30:00.
    runTask(reader.updatePage(2, book.bookId));
    runTask(reader.updatePage(3, book.bookId));
    EXPECT_EQ(column(bookRow(book.bookId), "finishedDate"), first);
    // Read only since this opening: back at the start it is being read again.
    runTask(reader.updatePage(0, book.bookId));
    EXPECT_EQ(column(bookRow(book.bookId), "readStatus"), QStringLiteral("reading"));

    // Opened as read: it stays read at the start, and its date is not touched.
    book.readStatus = QStringLiteral("read");
    // Changes only the Book object. The row still says "reading" with the 2026 date, so the checks
    // below tell apart what the second reader writes (the status) and what it leaves alone (the
    // date).
    book.finishedDate = QStringLiteral("2025-01-01T00:00:00");
    PdfReadPageController& again = controller();
    runTask(again.initData(documents(), book, 3));
    runTask(again.updatePage(0, book.bookId));
    EXPECT_EQ(column(bookRow(book.bookId), "readStatus"), QStringLiteral("read"));
    EXPECT_EQ(column(bookRow(book.bookId), "finishedDate"), first);
}

TEST_F(PdfReaderTest, PageNumbersJumpWithAWayBack)
{
    const Book book = addBook(QStringLiteral("sixty_pages.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 10));
    // A count of 20 stands for "no way back". A jump sets it to 0, each page update after that
    // adds one, and jumpBack() returns it to 20.
    EXPECT_EQ(reader.jumpCount(), 20) << "no way back before the first jump";
    // Valid numbers for this book are 1 to 60, so 0 and 61 are the nearest values outside on
    // either side.
    EXPECT_THROW(reader.goToPageNumber(0), RangeError);
    EXPECT_THROW(reader.goToPageNumber(61), RangeError);

    // Number 11 is index 10, the page the book was opened on, so there is nothing to come back to.
    reader.goToPageNumber(11);
    EXPECT_EQ(reader.jumpCount(), 20) << "the current page number records nothing";
    reader.goToPageNumber(40);
    EXPECT_EQ(reader.currentPage(), 39);
    EXPECT_EQ(reader.jumpCount(), 0);
    EXPECT_EQ(reader.jumpBackPage(), 10);
    // Goes from index 39 to 41 yet counts as one: updates are counted, not the pages between them.
    runTask(reader.updatePage(41, book.bookId));
    EXPECT_EQ(reader.jumpCount(), 1);
    reader.jumpBack();
    EXPECT_EQ(reader.currentPage(), 10);
    EXPECT_EQ(reader.jumpCount(), 20);
}

TEST_F(PdfReaderTest, ChaptersFollowTheOutline)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    // The outline may arrive after initData() has finished, and the chapter targets below depend
    // on it.
    ASSERT_TRUE(processEventsUntil([&] { return !reader.outline().isEmpty(); }));
    ASSERT_EQ(reader.totalPages(), 15);
    // Every outline entry starts a chapter: pages 0, 1, 4, 5, 7, 10, 11 and 14.
    const struct {
        int page;
        std::optional<int> previous;
        std::optional<int> next;
    } cases[] = {{0, std::nullopt, 1}, {2, 0, 4}, {6, 4, 7}, {8, 5, 10}, {14, 11, std::nullopt}};
    for (const auto& c : cases) {
        reader.jumpToPage(c.page, false);
        EXPECT_EQ(reader.chapterTargetPage(false), c.previous) << c.page;
        EXPECT_EQ(reader.chapterTargetPage(true), c.next) << c.page;
    }
    // Page 8 is in the chapter starting at 7, so one chapter back is 5, and the page left behind
    // becomes the way back.
    reader.jumpToPage(8, false);
    reader.goToChapter(false);
    EXPECT_EQ(reader.currentPage(), 5);
    EXPECT_EQ(reader.jumpBackPage(), 8);

    EXPECT_EQ(reader.progressBarRange(), ReaderProgressRange::full);
    setting(QStringLiteral("readerProgressBarType"), QStringLiteral("chapter"));
    // The chapter step left the reader on page 5, so it must return to 8 first. That chapter runs
    // from 7 to 9, both included, because the next one starts at 10.
    reader.jumpToPage(8, false);
    EXPECT_EQ(reader.progressBarRange(), ReaderProgressRange::pages(15, 7, 9));
}

TEST_F(PdfReaderTest, WithoutAnOutlineTheBookIsOneChapter)
{
    const Book book = addBook(QStringLiteral("sixty_pages.pdf"));
    // Even with the chapter setting on, a book without an outline keeps the full range and has no
    // chapter targets.
    setting(QStringLiteral("readerProgressBarType"), QStringLiteral("chapter"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 30));
    EXPECT_FALSE(reader.chapterTargetPage(false).has_value());
    EXPECT_FALSE(reader.chapterTargetPage(true).has_value());
    EXPECT_EQ(reader.progressBarRange(), ReaderProgressRange::full);
}

TEST_F(PdfReaderTest, AJumpIntoASpreadKeepsItsExactPage)
{
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("doublePage"));
    const Book book = addBook(QStringLiteral("sixty_pages.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    ASSERT_TRUE(reader.isLandscape());
    // Number 6 is index 5, the second page of its spread. It stays pending until the view reports
    // back.
    reader.goToPageNumber(6);
    EXPECT_EQ(reader.pendingTargetPage(), 5);
    // The view settles on spread [4, 5] and reports it.
    reader.onPageChanged(2);
    // onPageChanged() gives the test no task to run, so the stored row is polled instead.
    ASSERT_TRUE(processEventsUntil([&] { return column(bookRow(book.bookId), "lastRead") == QStringLiteral("5"); }));
    EXPECT_EQ(reader.currentPage(), 5);
    // A plain jump records the spread's first page.
    reader.jumpToPage(5, false);
    reader.onPageChanged(2);
    ASSERT_TRUE(processEventsUntil([&] { return column(bookRow(book.bookId), "lastRead") == QStringLiteral("4"); }));
}

TEST_F(PdfReaderTest, BookmarksAreSortedFollowThePageAndSurviveAReopen)
{
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    {
        PdfReadPageController& reader = controller();
        runTask(reader.initData(documents(), book, 0));
        // The third argument is the zero-based page as text and the last its percentage: 8 of 14
        // is 57.14. The later page is added first, so the order checked below cannot come from
        // insertion.
        runTask(reader.addBookmark(book.bookId, QStringLiteral("Bookmark 9"), QStringLiteral("8"), 57.14));
        runTask(reader.addBookmark(book.bookId, QStringLiteral("Bookmark 3"), QStringLiteral("2"), 14.29));
        ASSERT_TRUE(processEventsUntil([&] { return reader.bookmarks().size() == 2; }));
        EXPECT_EQ(column(reader.bookmarks()[0], "bookmark_cfi"), QStringLiteral("2"));
        runTask(reader.updatePage(8, book.bookId));
        EXPECT_EQ(reader.currentBookmarkPage(), 8);
        runTask(reader.updatePage(9, book.bookId));
        EXPECT_FALSE(reader.currentBookmarkPage().has_value());
        reader.onClose();
    }
    // A second controller starts with no bookmarks of its own, so the two it shows must have been
    // loaded from storage.
    PdfReadPageController& reopened = controller();
    runTask(reopened.initData(documents(), book, 2));
    ASSERT_TRUE(processEventsUntil([&] { return reopened.bookmarks().size() == 2; }));
    EXPECT_EQ(column(reopened.bookmarks()[1], "title"), QStringLiteral("Bookmark 9"));
    // The page text comes first and the book id second, the reverse of addBookmark().
    runTask(reopened.removeBookmark(QStringLiteral("2"), book.bookId));
    ASSERT_TRUE(processEventsUntil([&] { return reopened.bookmarks().size() == 1; }));
}

TEST_F(PdfReaderTest, MenusToggleAndSwitch)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    PdfReadPageController& reader = controller();
    runTask(reader.initData(documents(), book, 0));
    reader.showMenu();
    EXPECT_TRUE(reader.showReadMenu());
    reader.openAutoPageTurnMenu();
    EXPECT_FALSE(reader.showReadMenu());
    EXPECT_TRUE(reader.showAutoPageTurnMenu());
    reader.switchAutoPageTurnMenuToReadMenu();
    EXPECT_TRUE(reader.showReadMenu());
    // With either menu open, showMenu() closes it; with both closed, it opens the one that fits
    // the state of the automatic turn.
    reader.showMenu();
    EXPECT_FALSE(reader.showReadMenu() || reader.showAutoPageTurnMenu());
    bool running = true;
    reader.autoPageTurnRunning = [&running] { return running; };
    reader.showMenu();
    EXPECT_TRUE(reader.showAutoPageTurnMenu()) << "a running automatic turn opens its own menu";
}
