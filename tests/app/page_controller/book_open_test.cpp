#include "tests/app/page_controller/library_test_support.h"

#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "platform/controller_registry.h"
#include "platform/file_system_error.h"
#include "platform/page_navigator.h"
#include "platform/shared_future.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>

namespace {

// Downloads when the test says so, reporting progress on the way.
class SteppedSync : public SyncServiceController {
public:
    // The callback and token of the latest download call are kept, so the test can report progress
    // and see whether a cancel has reached the transfer.
    std::function<void(qint64, qint64)> progress;
    CancelToken token;
    Completer<void> finish;
    bool started = false;
    // Suspends until the test completes finish, then reports true even after a cancel. It does not
    // touch the book's row, so a test that wants the download to count has to change syncStatus
    // itself.
    QCoro::Task<bool> downloadBook(Book, CancelToken transferCancelToken, DownloadProgress onProgress) override
    {
        started = true;
        token = transferCancelToken;
        progress = onProgress;
        co_await finish.future();
        co_return true;
    }
};

// Pretends that a book other than the opened one is being read aloud, until stop() is called.
class OtherBookReadAloud : public ReaderSpeechSessionController {
public:
    bool active = true;
    QString bookKey() const override { return QStringLiteral("book:999"); }
    bool isActive() const override { return active; }
    QCoro::Task<> stop(bool) override
    {
        active = false;
        co_return;
    }
};

} // namespace

// Holds the replaced services and their records. Navigator, builders, clock and delay starter are
// installed through static setters, so whatever SetUp installs has to be taken out again in
// TearDown.
class BookOpenTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        navigator = std::make_unique<PageNavigator>();
        // A root page lies at the bottom, so an opened reader shows up as one more level of depth.
        navigator->push(new QWidget, u"/"_qs);
        ReaderBookRoute::setNavigator(navigator.get());
        context = std::make_unique<QWidget>();
        // Instead of starting a timer, the callback is stored until fireDelays() runs it. The
        // returned function cancels by emptying the slot, and it finds the slot by index because
        // the vector may move its elements when it grows.
        BookOpenService::setDelayStarter([this](std::chrono::milliseconds wait, std::function<void()> fire) {
            EXPECT_EQ(wait, std::chrono::milliseconds(300));
            pendingDelays.push_back(std::move(fire));
            return std::function<void()>([this, index = pendingDelays.size() - 1]() { pendingDelays[index] = nullptr; });
        });
        // With the clock fixed, an opened book must get the last-opened text "2024-12-1-9:5:0".
        BookOpenService::setClock([]() { return QDateTime(QDate(2024, 12, 1), QTime(9, 5, 0)); });
        for (auto kind : {ReaderPageRequest::Kind::text, ReaderPageRequest::Kind::comic, ReaderPageRequest::Kind::pdf}) {
            ReaderPages::setBuilder(kind, [this](const ReaderPageRequest& request) {
                requests.append(request);
                return new QWidget;
            });
        }
        QObject::connect(&main(), &MainController::changed, [this]() {
            if (main().isLoading()) {
                // Written on each change that finds the overlay up, as "title|file name"; a
                // missing file name leaves the part after the bar empty.
                overlays << main().loadingTitle() + u"|"_qs + main().loadingFileName().value_or(QString());
            }
        });
    }
    void TearDown() override
    {
        // The installed lambdas capture this fixture, so they must be gone before it is destroyed.
        // The route likewise lets go of the navigator before the navigator is deleted.
        for (auto kind : {ReaderPageRequest::Kind::text, ReaderPageRequest::Kind::comic, ReaderPageRequest::Kind::pdf}) {
            ReaderPages::setBuilder(kind, nullptr);
        }
        BookOpenService::setDelayStarter(nullptr);
        BookOpenService::setClock(nullptr);
        ReaderBookRoute::setNavigator(nullptr);
        navigator.reset();
        LibraryTest::TearDown();
    }
    // Reads the row afresh at each call, so a test sees what the open has written. The row must
    // exist, because front() is taken without a check.
    Book book(qint64 id) { return Book::fromMap(rows(u"SELECT * FROM Books WHERE book_id = ?"_qs, {id}).front()); }
    QCoro::Task<> open(qint64 id, BookOpenOptions options = {})
    {
        return BookOpenService::openBook(context.get(), documents(), book(id), std::move(options));
    }
    // Runs the event loop until the condition holds; the deadline only catches a hang.
    static void waitUntil(const std::function<bool()>& condition)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!condition() && elapsed.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(condition());
    }
    void fireDelays()
    {
        for (auto& fire : pendingDelays) {
            // The callback is taken out of its slot before it runs, so a second call cannot fire
            // it again. Cancelled slots are null and are skipped.
            if (auto f = std::exchange(fire, nullptr)) {
                f();
            }
        }
    }

    std::unique_ptr<PageNavigator> navigator;
    std::unique_ptr<QWidget> context;
    std::vector<std::function<void()>> pendingDelays;
    QList<ReaderPageRequest> requests;
    QStringList overlays;
};

TEST_F(BookOpenTest, EachTypeOpensTheReaderItCallsFor)
{
    struct Case {
        QString type;
        QString lastRead;
        std::optional<ReaderPageRequest::Kind> kind; // none: unsupported
        QString file;
        int entryPage;
    };
    // Text types match in any case shown here and the path uses the lower-case extension: "EPUB"
    // opens "<id>.epub". The pdf and comic readers want the exact spellings "pdf" and "Comic", so
    // "PDF" and "comic" are refused. For them lastRead is a page number, with "null" meaning page
    // 0.
    const QList<Case> cases = {
        {u"EPUB"_qs, u"epubcfi(/6/4)"_qs, ReaderPageRequest::Kind::text, u"%1.epub"_qs, 0},
        {u"markdown"_qs, u"null"_qs, ReaderPageRequest::Kind::text, u"%1.markdown"_qs, 0},
        {u"azw3"_qs, u"null"_qs, ReaderPageRequest::Kind::text, u"%1.azw3"_qs, 0},
        {u"pdf"_qs, u"12"_qs, ReaderPageRequest::Kind::pdf, QString(), 12},
        {u"Comic"_qs, u"null"_qs, ReaderPageRequest::Kind::comic, QString(), 0},
        {u"PDF"_qs, u"null"_qs, std::nullopt, QString(), 0},
        {u"comic"_qs, u"null"_qs, std::nullopt, QString(), 0},
        {u"docx"_qs, u"null"_qs, std::nullopt, QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        requests.clear();
        // Opened readers stay on the stack between cases, so the depth is taken anew for each one.
        const int depth = navigator->depth();
        const qint64 id = addBook({{u"type"_qs, c.type}, {u"lastRead"_qs, c.lastRead}, {u"bookStyle"_qs, u"{\"a\":1}"_qs}});
        if (!c.kind) {
            // A try block is used instead of EXPECT_THROW because the message is checked as well.
            try {
                runTask(open(id));
                ADD_FAILURE() << "opened";
            } catch (const UnsupportedError& error) {
                EXPECT_EQ(error.message(), u"Unsupported novel format: "_qs + c.type);
            }
            EXPECT_TRUE(requests.isEmpty());
            EXPECT_EQ(navigator->depth(), depth);
        } else {
            runTask(open(id));
            ASSERT_EQ(requests.size(), 1);
            EXPECT_EQ(requests[0].kind, *c.kind);
            EXPECT_EQ(requests[0].book.bookId, id);
            if (c.kind == ReaderPageRequest::Kind::text) {
                EXPECT_EQ(requests[0].filePath, documents() + u"/book/"_qs + c.file.arg(id));
                EXPECT_EQ(requests[0].location, c.lastRead);
            } else {
                EXPECT_EQ(requests[0].entryPage, c.entryPage);
                EXPECT_EQ(requests[0].bookStyle, u"{\"a\":1}"_qs);
            }
            EXPECT_EQ(navigator->depth(), depth + 1);
            EXPECT_EQ(navigator->topRouteName(), u"/reader"_qs);
            EXPECT_EQ(book(id).lastTime, u"2024-12-1-9:5:0"_qs);
        }
        // The key marks the running action. It has to be cleared after a refusal too, or the next
        // open would be dropped.
        EXPECT_FALSE(BookOpenService::currentActionKey().has_value());
    }
}

TEST_F(BookOpenTest, APageThatIsNoNumberFailsAndEndsTheAction)
{
    // The text starts with digits, but it must not be read as page 12: the whole text has to be a
    // number.
    const qint64 id = addBook({{u"type"_qs, u"Comic"_qs}, {u"lastRead"_qs, u"12abc"_qs}});
    EXPECT_THROW(runTask(open(id)), FormatError);
    EXPECT_FALSE(BookOpenService::currentActionKey().has_value());
    EXPECT_TRUE(requests.isEmpty());
}

TEST_F(BookOpenTest, TheOverlayWaitsThreeHundredMillisecondsAndASecondTapIsDropped)
{
    const qint64 quick = addBook({{u"name"_qs, u"Quick"_qs}});
    // The delay callback is not fired during this open, which stands for a book that opens in
    // under 300 ms.
    runTask(open(quick));
    EXPECT_TRUE(overlays.isEmpty());
    EXPECT_FALSE(main().isLoading());

    const qint64 slow = addBook({{u"name"_qs, u"Slow"_qs}});
    Completer<void> transition;
    BookOpenOptions options;
    bool waiting = false;
    // The hook suspends the open just before the reader page, which keeps the action running for
    // as long as the test needs.
    options.beforeReaderOpen = [&transition, &waiting]() -> QCoro::Task<> {
        waiting = true;
        co_await transition.future();
    };
    QCoro::Task<> running = open(slow, options);
    // A QCoro task starts running when it is called, so the key is already set here, before the
    // event loop turns.
    EXPECT_EQ(BookOpenService::currentActionKey(), QStringLiteral("book_open_%1").arg(slow));
    waitUntil([&waiting]() { return waiting; });
    // The slot left by the quick open is walked too. That the list holds one overlay, for "Slow",
    // shows that the finished open no longer puts one up.
    fireDelays();
    EXPECT_EQ(overlays, QStringList({u"Loading...|Slow"_qs}));

    // The second open returns at once without an error, because the slow one still holds the
    // action.
    runTask(open(quick));
    EXPECT_EQ(requests.size(), 1);

    transition.complete();
    runTask(std::move(running));
    EXPECT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.back().book.bookId, slow);
    EXPECT_FALSE(main().isLoading());
    EXPECT_FALSE(BookOpenService::currentActionKey().has_value());
}

TEST_F(BookOpenTest, ARemoteBookDownloadsFirstWithProgressAndCancel)
{
    // The registry owns the controller and the test borrows the pointer. It has to be registered
    // before the open asks for one.
    auto* sync = static_cast<SteppedSync*>(ControllerRegistry::instance().put<SyncServiceController>(std::make_unique<SteppedSync>()));
    const qint64 id = addBook({{u"name"_qs, u"Far"_qs}, {u"syncStatus"_qs, u"remote"_qs}});

    QCoro::Task<> cancelled = open(id);
    waitUntil([sync]() { return sync->started; });
    // The download overlay is up although fireDelays() was not called, so it does not wait for the
    // 300 ms delay.
    EXPECT_TRUE(main().isLoading());
    EXPECT_EQ(main().loadingTitle(), u"Book Downloading"_qs);
    EXPECT_EQ(main().loadingCancelText(), u"Cancel"_qs);
    EXPECT_FALSE(main().loadingProgress().has_value());
    // 50 of 200 bytes is 0.25. 500 of 200 would be 2.5 and is held to 1.0, and a total of 0 gives
    // no fraction at all, which avoids a division by zero.
    sync->progress(50, 200);
    EXPECT_DOUBLE_EQ(main().loadingProgress().value_or(-1), 0.25);
    sync->progress(500, 200);
    EXPECT_DOUBLE_EQ(main().loadingProgress().value_or(-1), 1.0);
    sync->progress(5, 0);
    EXPECT_FALSE(main().loadingProgress().has_value());
    // Cancelling marks the token but does not end the pending download; the open returns once
    // finish is completed.
    main().loadingOnCancel()();
    EXPECT_TRUE(sync->token.isCancelled());
    sync->finish.complete();
    runTask(std::move(cancelled));
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_FALSE(main().isLoading());
    EXPECT_FALSE(BookOpenService::currentActionKey().has_value());

    // A download that completes moves the row and the book opens.
    sync->finish = Completer<void>();
    // Without this reset the wait below would be met by the first download, before the second has
    // begun.
    sync->started = false;
    QCoro::Task<> downloaded = open(id);
    waitUntil([sync]() { return sync->started; });
    // Done while the download is suspended, as if the transfer had moved the row. The reader must
    // then receive "both", which shows that the open reads the row again after the download.
    sql(u"UPDATE Books SET syncStatus = 'both' WHERE book_id = ?"_qs, {id});
    sync->finish.complete();
    runTask(std::move(downloaded));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].book.syncStatus, u"both"_qs);
    EXPECT_FALSE(main().isLoading());

    // A download that did not complete leaves the book where it was, quietly.
    sync->finish = Completer<void>();
    // Completed in advance, so the download returns without waiting while the row still says
    // remote.
    sync->finish.complete();
    sql(u"UPDATE Books SET syncStatus = 'remote' WHERE book_id = ?"_qs, {id});
    runTask(open(id));
    EXPECT_EQ(requests.size(), 1);
}

TEST_F(BookOpenTest, ABookWhoseFileIsMissingAtStartUpKeepsItsRowAndSaysSoWhenOpened)
{
    struct Case {
        QString type;
        QString status;
        QString stored; // what lies in the book folder ("%1" is the id; a trailing "/" a folder)
        bool missing;
        QString statusAfter;
    };
    // A comic counts as present when its folder exists, so a lone "<id>.cbz" is still missing. A
    // missing "both" book falls back to "remote" and is not reported as missing, whereas a "local"
    // one keeps its status and is.
    const QList<Case> cases = {
        {u"epub"_qs, u"local"_qs, u"%1.epub"_qs, false, u"local"_qs},
        {u"EPUB"_qs, u"local"_qs, QString(), true, u"local"_qs},
        {u"Comic"_qs, u"local"_qs, u"%1/"_qs, false, u"local"_qs},
        {u"Comic"_qs, u"local"_qs, u"%1.cbz"_qs, true, u"local"_qs},
        {u"pdf"_qs, u"both"_qs, QString(), false, u"remote"_qs}, // the backend has it: it downloads again
        {u"txt"_qs, u"remote"_qs, QString(), false, u"remote"_qs},
    };
    const QString folder = documents() + u"/book/"_qs;
    // The lambda returns nothing because ASSERT_TRUE needs a void function to leave.
    auto place = [&](const QString& name) {
        if (name.endsWith(u'/')) {
            ASSERT_TRUE(QDir().mkpath(folder + name));
            return;
        }
        QDir().mkpath(folder);
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    QList<qint64> ids;
    for (const Case& c : cases) {
        const qint64 id = addBook({{u"type"_qs, c.type}, {u"syncStatus"_qs, c.status}, {u"lastRead"_qs, u"7"_qs},
                                   {u"readPercent"_qs, 40}});
        if (!c.stored.isEmpty()) {
            place(c.stored.arg(id));
        }
        ids << id;
    }
    // Run once after all the rows exist, as at start-up with a mixed library.
    runTask(library().repairMissingBookFiles());

    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE((c.type + u' ' + c.status + u' ' + c.stored).toStdString());
        const Book stored = book(ids[i]);
        EXPECT_EQ(stored.syncStatus, c.statusAfter);
        EXPECT_EQ(stored.lastRead, u"7"_qs) << "the reading data stays";
        EXPECT_EQ(stored.readPercent, 40);
        EXPECT_EQ(library().bookFileMissing(ids[i]), c.missing);
        if (!c.missing) {
            continue;
        }
        requests.clear();
        try {
            runTask(open(ids[i]));
            ADD_FAILURE() << "opened";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.message(), u"Book Not Exist"_qs);
            // Only the folder and id are compared, since the rest of the path depends on the type.
            EXPECT_TRUE(error.path().startsWith(folder + QString::number(ids[i]))) << error.path().toStdString();
        }
        EXPECT_TRUE(requests.isEmpty());
        // A failed open must not count as an opening, so the last-opened text stays.
        EXPECT_EQ(book(ids[i]).lastTime, stored.lastTime);
        EXPECT_FALSE(BookOpenService::currentActionKey().has_value());
    }

    // The file put back: the next listing shows the book whole and it opens.
    place(QString::number(ids[1]) + u".epub"_qs);
    // Listing the books looks at the files again, which clears the mark for the restored book. The
    // comic still has no folder and stays marked.
    runTask(library().getBookList());
    EXPECT_FALSE(library().bookFileMissing(ids[1]));
    EXPECT_TRUE(library().bookFileMissing(ids[3]));
    requests.clear();
    runTask(open(ids[1]));
    EXPECT_EQ(requests.size(), 1);
    EXPECT_EQ(rows(u"SELECT book_id FROM Books"_qs).size(), cases.size());
}

TEST_F(BookOpenTest, RemoteBooksAreNeverReadDirectly)
{
    // Each entry is status, setting and expected result: direct reading needs the setting on and a
    // status other than "remote".
    const std::vector<std::tuple<QString, bool, bool>> cases = {
        {u"local"_qs, true, true}, {u"both"_qs, true, true}, {u"remote"_qs, true, false}, {u"local"_qs, false, false}};
    for (const auto& [status, setting, expected] : cases) {
        Book b;
        b.syncStatus = status;
        EXPECT_EQ(BookOpenService::shouldDirectRead(b, setting), expected) << status.toStdString();
    }
}

TEST_F(BookOpenTest, TheSeriesPresetOfTheReaderKindGoesToTheReader)
{
    const qint64 series = addSeries(u"s"_qs);
    // The preset is of the novel kind and the series refers to it through its novel column, so the
    // comic of the same series must get no style.
    sql(u"INSERT INTO StylePresets (preset_id, name, reader_type, style_data) VALUES (5, 'p', 'novel', '{\"fontSize\":\"20\"}')"_qs);
    sql(u"UPDATE Series SET novel_style_preset_id = 5 WHERE series_id = ?"_qs, {series});
    const qint64 novel = addBook({{u"seriesId"_qs, QString::number(series)}});
    const qint64 comic = addBook({{u"seriesId"_qs, QString::number(series)}, {u"type"_qs, u"Comic"_qs}});
    const qint64 loose = addBook();
    runTask(open(novel));
    runTask(open(comic));
    runTask(open(loose));
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].seriesStyle, u"{\"fontSize\":\"20\"}"_qs);
    EXPECT_FALSE(requests[1].seriesStyle.has_value());
    EXPECT_FALSE(requests[2].seriesStyle.has_value());
}

TEST_F(BookOpenTest, ReadingAloudAnotherBookStopsBeforeTheReaderOpens)
{
    auto* speech = static_cast<OtherBookReadAloud*>(
        ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::make_unique<OtherBookReadAloud>()));
    runTask(open(addBook()));
    // The stop must come from the open itself, as the test does not call stop().
    EXPECT_FALSE(speech->active);
    EXPECT_EQ(requests.size(), 1);
}

TEST_F(BookOpenTest, AGoneViewEndsTheOpenQuietly)
{
    const qint64 id = addBook();
    Book b = book(id);
    // The task has started but not finished when its widget is destroyed on the next line. The
    // open must notice this and end without an exception.
    QCoro::Task<> running = BookOpenService::openBook(context.get(), documents(), b);
    context.reset();
    runTask(std::move(running));
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_FALSE(BookOpenService::currentActionKey().has_value());

    // A book whose row went meanwhile opens from the record the caller passed.
    context = std::make_unique<QWidget>();
    // With the row gone there is nothing to read again, so the copy in b is what reaches the
    // reader.
    sql(u"DELETE FROM Books WHERE book_id = ?"_qs, {id});
    runTask(BookOpenService::openBook(context.get(), documents(), b));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].book.bookId, id);
}

TEST_F(BookOpenTest, DetailsShowTheCurrentRowAndNeverBlockLaterActions)
{
    QList<BookInfoRequest> shown;
    BookInfoSheets::setPresenter([&shown](const BookInfoRequest& request) { shown.append(request); });
    const qint64 series = addSeries(u"s"_qs);
    QList<Book> books;
    for (int i = 0; i < 3; ++i) {
        books << book(addBook({{u"name"_qs, QStringLiteral("v%1").arg(i)}, {u"seriesId"_qs, QString::number(series)}}));
    }
    // The copy in the list keeps the name "v2", so "renamed" can only come from reading the row
    // again.
    sql(u"UPDATE Books SET name = 'renamed' WHERE book_id = ?"_qs, {books[2].bookId});

    runTask(BookOpenService::showBookInfo(context.get(), documents(), books[2]));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].book.name, u"renamed"_qs);
    EXPECT_FALSE(BookOpenService::currentActionKey().has_value());

    // The index 1 chooses the middle of the three books.
    runTask(BookOpenService::showSeriesBookInfo(context.get(), documents(), books, true, series, 1, false));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].book.bookId, books[1].bookId);
    EXPECT_EQ(shown[1].seriesId, series);
    EXPECT_TRUE(shown[1].fromTag);
    // bookAt() reads the row when asked, so it gives the new name although the passed list holds
    // the old one.
    EXPECT_EQ(runTask(shown[1].bookAt(2)).name, u"renamed"_qs);
    EXPECT_EQ(runTask(shown[1].bookAt(1)).bookId, books[1].bookId);
    // Three books have the indexes 0 to 2, so 3 is the first one out of range.
    EXPECT_THROW(runTask(BookOpenService::showSeriesBookInfo(context.get(), documents(), books, false, series, 3, false)),
                 RangeError);

    // While an open runs, a details request is dropped.
    Completer<void> transition;
    bool waiting = false;
    BookOpenOptions options;
    options.beforeReaderOpen = [&transition, &waiting]() -> QCoro::Task<> {
        waiting = true;
        co_await transition.future();
    };
    QCoro::Task<> running = open(books[0].bookId, options);
    waitUntil([&waiting]() { return waiting; });
    runTask(BookOpenService::showBookInfo(context.get(), documents(), books[1]));
    EXPECT_EQ(shown.size(), 2);
    transition.complete();
    runTask(std::move(running));
    // The presenter refers to the local list, so it has to be removed before the test returns.
    BookInfoSheets::setPresenter(nullptr);
}
