/*
 * Drives NativeReadPageController with a real database, real book files and real layout, and
 * checks the session, the page controls and the stored rows. The usual path is addLocalBook for a
 * row and its file, then open or start, which builds the inputs, initialises the controller and
 * waits for a first viewport; the test then awaits each operation and closes the reader. The
 * session is gone after close, so a location needed later is copied out beforehand. Persistence is
 * checked by opening the same id again, since the second reader has just the rows and preferences
 * to go by. One TestClock on the fixture supplies the time to every reader a test starts.
 */
#include "app/page_controller/native_read_page_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/model/book_detail_note.h"
#include "app/page_controller/library_note_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "platform/controller_registry.h"
#include "reader_core/src/location/txt_location.h"
#include "reader_core/src/publication/publication_loader.h"
#include "platform/diagnostics.h"
#include "platform/page_navigator.h"
#include "platform/preferences_store.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/toc_progress/reader_toc_progress.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/app/user_page/quiet_speech_session_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "tests/support/text_literal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Reading time that moves only when the test says so.
struct TestClock {
    QDateTime wall = QDateTime(QDate(2026, 3, 14), QTime(9, 0));
    std::chrono::microseconds elapsed{0};

    // Moves both clocks by the same amount: elapsed measures how long was read, wall decides the
    // day it counts for. From 09:00, advance(30s) gives 30,000,000 microseconds elapsed and a wall
    // time of 09:00:30.
    void advance(std::chrono::seconds seconds)
    {
        elapsed += seconds;
        wall = wall.addSecs(seconds.count());
    }
};

// Reading aloud that is busy with one book: it lends its publication and its place.
class SpeakingSession : public ReaderSpeechSessionController {
public:
    QString key;
    std::shared_ptr<ReaderPublication> publication;
    QString utterance;
    std::optional<ReaderSpeechAttachment> attached;
    // Address of the last borrower. It is compared as an identity and not dereferenced.
    const void* lentTo = nullptr;

    // Active from construction, so a reader opened after registration finds speech already
    // running.
    bool isActive() const override { return true; }
    QString bookKey() const override { return key; }
    std::shared_ptr<ReaderPublication> takePublicationFor(QString bookKey, const void* owner) override
    {
        // A request for another book gets nothing and leaves lentTo as it was, so lentTo proves
        // that a loan really took place.
        if (bookKey != key) {
            return nullptr;
        }
        lentTo = owner;
        return publication;
    }
    std::optional<QString> locationForBook(QString bookKey) const override
    {
        return bookKey == key ? std::optional<QString>(utterance) : std::nullopt;
    }
    QCoro::Task<> attachReader(ReaderSpeechAttachment attachment) override
    {
        // Kept so that the test can play the voice's part and call follow and title itself.
        attached = std::move(attachment);
        // Makes the function a coroutine, as its Task return type needs; it finishes without
        // waiting for anything.
        co_return;
    }
};

} // namespace

// The page is told of each failure as it happens; a later session notification rightly
// replaces it with the session's own (healthy) state, so tests catch it when it is shown.
class ShownError {
public:
    explicit ShownError(NativeReadPageController& controller)
        : connection_(QObject::connect(&controller, &NativeReadPageController::changed, [this, &controller]() {
              // Null states are skipped, so a healthy notification that follows a failure does not
              // wipe what was caught.
              if (controller.error()) {
                  last = controller.error();
              }
          }))
    {
    }
    // The slot captures this, and the controller may go on emitting after the watcher is gone.
    ~ShownError() { QObject::disconnect(connection_); }
    // Latest error seen since construction; still null if the controller reported none.
    std::exception_ptr last;

private:
    QMetaObject::Connection connection_;
};

// Extends the library fixture with a controlled clock, captured diagnostics and helpers that open
// a reader on a real file. Readers hold callbacks into the fixture's clock, so they must be
// destroyed before it, which locals of a test body are.
class NativeReadPageControllerTest : public LibraryTest {
protected:
    struct Reader {
        // Declared before controller so that it is destroyed after it: members go in reverse
        // order, and the controller keeps a raw pointer to these controls.
        std::unique_ptr<ReadPageController> controls = std::make_unique<ReadPageController>();
        std::unique_ptr<NativeReadPageController> controller;
        // Valid between the first viewport and close; outside that span controller->session() is
        // null and must be tested through the controller instead.
        NativeReaderSession& session() const { return *controller->session(); }
    };

    void SetUp() override
    {
        LibraryTest::SetUp();
        setDiagnosticsSink([this](const QString& line) { logged << line; });
    }
    void TearDown() override
    {
        // The sink captures this, so it is removed before the fixture goes away.
        setDiagnosticsSink(nullptr);
        LibraryTest::TearDown();
    }

    // A Books row whose file is a copy of the fixture, where the library keeps books.
    qint64 addLocalBook(const QString& fixture = lit("reader_session/pandoc-book.epub"), QVariantMap columns = {})
    {
        // These three inserts replace whatever the caller passed for the same columns; other
        // columns go through to addBook unchanged.
        columns.insert(lit("name"), lit("The Lantern Keeper"));
        columns.insert(lit("readStatus"), lit("unread"));
        columns.insert(lit("md5"), lit("abc123"));
        const qint64 id = addBook(columns);
        // The row has to exist first because the file is named after its id. QFile::copy does not
        // overwrite, which is fine here as SetUp emptied the book folder.
        QFile::copy(fixturePath(fixture), bookPath(id));
        return id;
    }
    // The extension is fixed to epub; the text book tests put their own path into
    // Inputs::bookPath.
    QString bookPath(qint64 id) const { return documents() + lit("/book/%1.epub").arg(id); }

    Book book(qint64 id)
    {
        // first() needs a row, so the id must be one that is still in Books.
        return Book::fromMap(rows(lit("SELECT * FROM Books WHERE book_id = ?"), {id}).first());
    }

    NativeReadPageController::Inputs inputs(qint64 id, Reader& reader)
    {
        NativeReadPageController::Inputs in;
        in.book = book(id);
        in.bookPath = bookPath(id);
        in.documentsPath = documents();
        // Taken from the row at the time of the call. Inputs built before a reader closes do not
        // know the place that reader saves.
        in.savedLocation = in.book.lastRead;
        in.controls = reader.controls.get();
        return in;
    }

    NativeReadPageServices services()
    {
        NativeReadPageServices s;
        s.wallClock = [this]() { return clock.wall; };
        s.monotonicClock = [this]() { return clock.elapsed; };
        // now and wallClock read the same time, so stamps and day boundaries agree with each
        // other.
        s.now = [this]() { return clock.wall; };
        return s;
    }

    std::unique_ptr<Reader> start(NativeReadPageController::Inputs in, Reader* into = nullptr, bool open = true)
    {
        auto reader = std::make_unique<Reader>();
        // Replaces the controls the caller put into the inputs. This lets open() and the tests
        // pass a throwaway Reader, whose controls may die before the returned reader does.
        in.controls = reader->controls.get();
        reader->controller = std::make_unique<NativeReadPageController>(in, services());
        runTask(reader->controller->initialize());
        // The first viewport creates the session. Tests that need their own size, or the time
        // before it, pass false for open and send it themselves.
        if (open) {
            runAwait(reader->controller->viewport(QSizeF(450, 650), QMarginsF(), Brightness::light));
        }
        return reader;
    }
    std::unique_ptr<Reader> open(qint64 id, std::optional<QString> target = std::nullopt)
    {
        // Serves just to satisfy inputs(); start() swaps in the controls of the reader it returns.
        Reader placeholder;
        NativeReadPageController::Inputs in = inputs(id, placeholder);
        in.targetLocation = target;
        return start(in);
    }

    void rethrowError(const NativeReadPageController& controller)
    {
        // The controller keeps a failure instead of throwing it. Rethrowing ends the test with the
        // real message, before a missing session is dereferenced.
        if (controller.error()) {
            std::rethrow_exception(controller.error());
        }
    }

    QVariantMap bookRow(qint64 id) { return rows(lit("SELECT * FROM Books WHERE book_id = ?"), {id}).first(); }

    // Shared by all readers of one test, so a second reader carries on from the time the first one
    // reached.
    TestClock clock;
    // Each diagnostics line written while the test runs, in order.
    QStringList logged;
};

TEST_F(NativeReadPageControllerTest, OpensMovesClosesAndReopensAtTheSamePlace)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    rethrowError(*reader->controller);
    ASSERT_TRUE(reader->session().location());
    EXPECT_TRUE(reader->controls->ready);
    EXPECT_EQ(reader->controls->pageInChapter, 1);
    EXPECT_FALSE(reader->controls->toc.isEmpty());

    // Moves away from the opening page, so a reopen that ignored the saved place would land
    // somewhere else.
    for (int i = 0; i < 4; ++i) {
        runAwait(reader->controller->turn(true));
    }
    rethrowError(*reader->controller);
    // A copy, because the session it comes from is gone after close.
    const ReaderLocation there = *reader->session().location();
    EXPECT_EQ(reader->controls->chapterTitle, there.chapterTitle);
    // pageIndex counts from zero and the controls from one: index 0 is shown as page 1.
    EXPECT_EQ(reader->controls->pageInChapter, there.pageIndex + 1);
    EXPECT_DOUBLE_EQ(reader->controls->percent, there.bookFraction * 100);
    runAwait(reader->controller->close());
    EXPECT_TRUE(reader->controller->isClosed());
    // The row is read after close has been awaited, when the last progress has been written.
    EXPECT_EQ(reader->controller->session(), nullptr);

    const QVariantMap row = bookRow(id);
    EXPECT_EQ(row.value(lit("lastRead")).toString(), there.location);
    EXPECT_EQ(row.value(lit("readStatus")).toString(), lit("reading"));
    // The stored percent is cut to a whole number: a fraction of 0.129 is stored as 12, while the
    // controls keep 12.9.
    EXPECT_EQ(row.value(lit("readPercent")).toLongLong(), qint64(there.bookFraction * 100));

    auto again = open(id);
    rethrowError(*again->controller);
    ASSERT_TRUE(again->session().location());
    EXPECT_EQ(again->session().location()->location, there.location);
    runAwait(again->controller->close());
}

TEST_F(NativeReadPageControllerTest, BookmarksAndHighlightsSurviveAReopen)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    // Leaves the opening page, so the place checked after the reopen differs from the default one.
    runAwait(reader->controller->turn(true));
    runAwait(reader->controller->toggleBookmark());
    rethrowError(*reader->controller);
    ASSERT_EQ(reader->controls->bookmarks.size(), 1);
    ASSERT_TRUE(reader->controls->currentBookmark);

    // A highlight over the page's first text.
    const ReaderLayoutPage* page = reader->session().page();
    // The span covered by the page's fragments; it is empty for a page without text, hence the
    // assertion before it is dereferenced.
    std::optional<SourceRange> shown = fragmentRange(page->fragments);
    ASSERT_TRUE(shown);
    const ReaderSelection selection = reader->session().select(*shown);
    runAwait(reader->controller->select(selection));
    EXPECT_TRUE(reader->controls->showAnnotationMenu);
    EXPECT_EQ(reader->controls->annotationColor, lit("yellow"));
    // A passage without a stored annotation has no type yet; the colour is just the menu's
    // default. The row is written when editAnnotation runs.
    EXPECT_FALSE(reader->controls->annotationType);
    reader->controls->annotationType = lit("highlight");
    reader->controls->annotationColor = lit("#00FF00");
    reader->controls->annotationNote = lit("remember this");
    // Takes its values from the control fields set above, so they must be filled before the call.
    runAwait(reader->controls->editAnnotation(reader->session()));
    ASSERT_EQ(reader->controls->annotations.size(), 1);
    const QString location = reader->session().location()->location;
    runAwait(reader->controller->close());

    auto again = open(id);
    rethrowError(*again->controller);
    // The bookmark belongs to the page, so the reopened reader must stand at the same location for
    // currentBookmark to be found again.
    EXPECT_EQ(again->session().location()->location, location);
    ASSERT_EQ(again->controls->bookmarks.size(), 1);
    ASSERT_EQ(again->controls->annotations.size(), 1);
    ASSERT_TRUE(again->controls->currentBookmark);
    ASSERT_FALSE(again->controller->highlights().empty());
    const ReaderHighlight& highlight = again->controller->highlights().front();
    EXPECT_TRUE(highlight.hasNote);
    EXPECT_FALSE(highlight.underline);
    EXPECT_EQ(highlight.color.green(), 255);
    // The stored #00FF00 is opaque; the highlight paints it at 0.3 alpha. The tolerance covers
    // rounding of the alpha channel.
    EXPECT_NEAR(highlight.color.alphaF(), 0.3, 0.01);
    // Every stored mark could be resolved against the book.
    EXPECT_TRUE(again->controller->markErrors().empty());

    // Selecting the same passage again fills the menu with the stored note.
    runAwait(again->controller->select(again->session().select(*fragmentRange(again->session().page()->fragments))));
    EXPECT_EQ(again->controls->annotationNote, lit("remember this"));
    EXPECT_EQ(again->controls->annotationType, lit("highlight"));

    // Toggling on the bookmarked page removes it; deleting the annotation removes its mark.
    runAwait(again->controller->toggleBookmark());
    EXPECT_TRUE(again->controls->bookmarks.isEmpty());
    EXPECT_FALSE(again->controls->currentBookmark);
    runAwait(again->controller->deleteMark(again->controls->annotations.first(), true));
    EXPECT_TRUE(again->controls->annotations.isEmpty());
    EXPECT_TRUE(again->controller->highlights().empty());
    runAwait(again->controller->close());
}

TEST_F(NativeReadPageControllerTest, AnnotationEditsInsertUpdateAndDeleteTheOneRowAtTheSelection)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    ReadPageController& controls = *reader->controls;
    // The edit finds its row by this location. Setting it by hand stands in for a selection on the
    // page, and keeping it unchanged makes all edits below meet on one row.
    controls.selectionLocation = reader->session().location()->rangeLocation;
    controls.selectedText = lit("words");
    // Queries anew on each call, so it shows the table as it is at that moment.
    auto stored = [&]() { return rows(lit("SELECT type, color, note FROM Annotations WHERE book_id = ?"), {id}); };

    controls.annotationType = lit("underline");
    // Not awaited, so that the second edit is issued while the first may still be pending.
    SharedFuture<void> first = controls.editAnnotation(reader->session());
    controls.annotationColor = lit("red");  // a second fast edit applies after the first
    SharedFuture<void> second = controls.editAnnotation(reader->session());
    // Edits run in order, so once the second has finished the first has too, and its result can be
    // checked without waiting. One row coloured red means the first inserted it and the second
    // updated it.
    runAwait(second);
    EXPECT_FALSE(first.hasError());
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first().value(lit("color")).toString(), lit("red"));

    // An edit without a type means delete.
    controls.annotationType.reset();
    runAwait(controls.editAnnotation(reader->session()));
    EXPECT_TRUE(stored().isEmpty());
    runAwait(controls.editAnnotation(reader->session()));  // nothing there: nothing changes
    EXPECT_TRUE(stored().isEmpty());
    runAwait(reader->controller->close());
}

TEST_F(NativeReadPageControllerTest, ReadingTimeLandsInTheBookReadTimeAndReadingLogOncePerDay)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    clock.advance(std::chrono::seconds(30));
    // Waiting for lifecycle(false) also waits for the record, so these 30 seconds are stored
    // before the clock moves on.
    runAwait(reader->controller->lifecycle(false));  // leaving the foreground records
    clock.advance(std::chrono::seconds(600));        // in the background: not reading
    runAwait(reader->controller->lifecycle(true));
    clock.advance(std::chrono::seconds(15));
    runAwait(reader->controller->lifecycle(false));
    // Back to the book at ten to midnight: reading across it gives the next day its own rows.
    clock.advance(std::chrono::seconds(clock.wall.secsTo(QDateTime(QDate(2026, 3, 14), QTime(23, 59, 50)))));
    runAwait(reader->controller->lifecycle(true));
    // Twenty seconds from 23:59:50: ten belong to 14 March and ten to 15 March.
    clock.advance(std::chrono::seconds(20));
    runAwait(reader->controller->close());

    // 30 + 15 + 20 seconds. The 600 in the background and the jump towards midnight do not count.
    EXPECT_EQ(bookRow(id).value(lit("readTime")).toLongLong(), 65);
    const SqlRows days = rows(lit("SELECT date, time FROM ReadTime ORDER BY date"));
    ASSERT_EQ(days.size(), 2);
    // Day keys have no leading zeros, unlike the ISO start_time below. Ordering them as text works
    // here because the two differ in the last digit alone.
    EXPECT_EQ(days[0].value(lit("date")).toString(), lit("2026-3-14"));
    // 30 + 15 before the break and 10 before midnight, added up in one row for the day.
    EXPECT_EQ(days[0].value(lit("time")).toLongLong(), 55);
    EXPECT_EQ(days[1].value(lit("date")).toString(), lit("2026-3-15"));
    EXPECT_EQ(days[1].value(lit("time")).toLongLong(), 10);
    const SqlRows logs = rows(lit("SELECT * FROM ReadingLog ORDER BY date"));
    ASSERT_EQ(logs.size(), 2);
    EXPECT_EQ(logs[0].value(lit("book_id")).toLongLong(), id);
    EXPECT_EQ(logs[0].value(lit("book_type")).toString(), lit("local"));
    EXPECT_EQ(logs[0].value(lit("book_name")).toString(), lit("The Lantern Keeper"));
    EXPECT_EQ(logs[0].value(lit("duration")).toLongLong(), 55);
    // Three stretches share the first day's row, and it keeps the start of the earliest.
    EXPECT_EQ(logs[0].value(lit("start_time")).toString(), lit("2026-03-14T09:00:00"));
    EXPECT_EQ(logs[1].value(lit("duration")).toLongLong(), 10);
}

TEST_F(NativeReadPageControllerTest, AFailingReadingTimeWriteIsLoggedAndClosingCarriesOn)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    clock.advance(std::chrono::seconds(40));
    // With 40 seconds waiting to be recorded, the row they belong to disappears, so the next
    // record must fail.
    sql(lit("DELETE FROM Books WHERE book_id = ?"), {id});
    // In the background the failed record becomes the reader's error...
    ShownError shown(*reader->controller);
    runAwait(reader->controller->lifecycle(false));
    ASSERT_TRUE(shown.last);
    EXPECT_TRUE(errorText(shown.last).contains(lit("Reading book record is unavailable")));
    // ...and at closing it is logged while the reader still closes.
    runAwait(reader->controller->close());
    EXPECT_EQ(reader->controller->session(), nullptr);
    // The day's total and the log stay empty too: a record that cannot reach its book leaves no
    // part of itself behind.
    EXPECT_TRUE(rows(lit("SELECT * FROM ReadTime")).isEmpty());
    EXPECT_TRUE(rows(lit("SELECT * FROM ReadingLog")).isEmpty());
    EXPECT_TRUE(logged.join(u'\n').contains(lit("Reading book record is unavailable"))) << logged.join(u'\n').toStdString();
    // The time stays in the clock for a later record.
    EXPECT_FALSE(reader->controller->readingTime().snapshot().empty());
}

TEST_F(NativeReadPageControllerTest, ABookStandingAtItsEndIsMarkedRead)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    // A fraction of 1.0 is accepted and lands on the last page, not past it.
    runAwait(reader->controller->goToFraction(1.0));
    rethrowError(*reader->controller);
    ASSERT_TRUE(reader->session().atBookEnd());
    // Waits for the progress write while the session stays open, so the row can be checked before
    // any close.
    runAwait(reader->session().flush());
    const QVariantMap row = bookRow(id);
    EXPECT_EQ(row.value(lit("readPercent")).toLongLong(), 100) << "the last page is the whole book";
    EXPECT_EQ(row.value(lit("readStatus")).toString(), lit("read"));
    // The date comes from the injected clock, which has not moved from its start in this test.
    EXPECT_EQ(row.value(lit("finishedDate")).toString(), lit("2026-03-14T09:00:00"));

    // Going back keeps the book read and its date.
    runAwait(reader->controller->goToFraction(0.2));
    runAwait(reader->controller->close());
    EXPECT_EQ(bookRow(id).value(lit("readStatus")).toString(), lit("read"));
    EXPECT_EQ(bookRow(id).value(lit("finishedDate")).toString(), lit("2026-03-14T09:00:00"));
}

TEST_F(NativeReadPageControllerTest, OneStaleAnnotationIsAMarkErrorAndTheOtherMarksStay)
{
    const qint64 id = addLocalBook();
    {
        // The block ends the first reader before the broken rows go in, leaving one valid
        // annotation in the table.
        auto reader = open(id);
        reader->controls->selectionLocation = reader->session().location()->rangeLocation;
        reader->controls->annotationType = lit("highlight");
        runAwait(reader->controls->editAnnotation(reader->session()));
        runAwait(reader->controller->close());
    }
    // Two ways to fail. The first is a well-formed CFI whose step 40 means the twentieth spine
    // item (40 / 2), far beyond this book, whose contents end in section 4; the second cannot be
    // parsed at all.
    const QStringList broken{lit("epubcfi(/6/40!/4/2/1:0)"), lit("not a location")};
    for (const QString& cfi : broken) {
        // Written straight to the table, since the annotation menu stores locations taken from the
        // session.
        sql(lit("INSERT INTO Annotations (book_id, cfi, type, color) VALUES (?, ?, 'highlight', 'yellow')"), {id, cfi});
    }
    auto reader = open(id);
    rethrowError(*reader->controller);
    // The valid annotation from the first reader; neither broken row costs it its highlight.
    EXPECT_EQ(reader->controller->highlights().size(), 1u);
    for (const QString& cfi : broken) {
        // Errors are kept by the location text of the row, so each broken mark can be told apart.
        EXPECT_TRUE(reader->controller->markErrors().contains(cfi)) << cfi.toStdString() << " highlights "
                                                                    << reader->controller->highlights().size();
    }
    // Mark errors are separate from the page's error: reading goes on and error() stays null.
    runAwait(reader->controller->turn(true));
    EXPECT_FALSE(reader->controller->error());
    runAwait(reader->controller->close());
}

TEST_F(NativeReadPageControllerTest, AStreamEpubWithAPageIndexOpensByItsPercentUnlessATargetIsGiven)
{
    const qint64 id = addLocalBook();  // only its file is used
    sql(lit("INSERT INTO StreamBooks (unique_id, mount_id, name, remote_path, joinTime) "
            "VALUES ('remote-1', 1, 'Remote Lantern', '/books/lantern.epub', '2026-1-1')"));
    Reader placeholder;
    NativeReadPageController::Inputs in = inputs(id, placeholder);
    StreamBook stream = StreamBook::fromMap(rows(lit("SELECT * FROM StreamBooks")).first());
    // From here the id means a StreamBooks row, although the file path still belongs to the local
    // book.
    in.book.bookId = *stream.streamBookId;
    stream.readPercent = 150;  // clamped to the end
    in.streamBook = stream;
    // A bare number is a page index and no EPUB location, so the reader goes by readPercent. 150
    // is clamped to 100 and opens the book at its end.
    in.savedLocation = lit("37");
    auto byPercent = start(in);
    rethrowError(*byPercent->controller);
    EXPECT_TRUE(byPercent->session().atBookEnd());
    // A stream book is known to speech by its unique_id; a local one uses "book:" and its row id.
    EXPECT_EQ(byPercent->controller->speechBookKey(), lit("stream:remote-1"));
    runAwait(byPercent->controller->close());

    // The controls outlive the session, so the contents are still readable after close. start()
    // took a copy of the inputs, so the same ones serve again with a target added.
    in.targetLocation = byPercent->controls->toc.at(1).value(lit("href")).toString();
    auto byTarget = start(in);
    rethrowError(*byTarget->controller);
    // The target wins: with the percent still in force the book would have opened at its end.
    EXPECT_EQ(byTarget->session().sectionIndex(), 2);
    runAwait(byTarget->controller->close());
}

TEST_F(NativeReadPageControllerTest, BookStartEntryOpensAtTheStartUnlessATargetIsGiven)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    // Gives the row a saved place other than the start, so that the preference has something to
    // override.
    runAwait(reader->controller->goToFraction(0.6));
    runAwait(reader->controller->close());
    const QString saved = bookRow(id).value(lit("lastRead")).toString();
    // Read when a book is opened; here it makes a plain open ignore lastRead.
    runTask(MainController::cachedPrefs().setString(lit("bookEntryPosition"), lit("bookStart")));

    auto fromStart = open(id);
    EXPECT_TRUE(fromStart->session().atBookStart());
    runAwait(fromStart->controller->close());
    // The saved place returns as an explicit target, which ranks above the preference.
    auto atTarget = open(id, saved);
    EXPECT_EQ(atTarget->session().location()->location, saved);
    runAwait(atTarget->controller->close());
}

TEST_F(NativeReadPageControllerTest, TheWorkChainSkipsAfterCloseAndKeepsGoingPastFailures)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    // The co_return after the throw turns the lambda into a coroutine, so the exception travels in
    // the task and does not escape from the call itself.
    auto failing = []() -> QCoro::Task<> { throw FormatError(QStringLiteral("boom")); co_return; };

    // With true the failure goes to the returned future and the controller's own error stays
    // empty.
    SharedFuture<void> propagated = controller.run(failing, true);
    int ran = 0;
    // Queued before the failure is collected, to show that a failed step does not stop the ones
    // behind it.
    SharedFuture<void> next = controller.run([&ran]() -> QCoro::Task<> { ++ran; co_return; });
    EXPECT_THROW(runAwait(propagated), FormatError);
    runAwait(next);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(controller.error());  // left to the caller

    ShownError shown(controller);
    // Without the flag the future completes normally and the failure is announced through changed
    // instead.
    runAwait(controller.run(failing));  // never fails its caller
    EXPECT_TRUE(shown.last);

    SharedFuture<void> closing = controller.close();
    // Closing again while a close is under way still hands back a usable future.
    EXPECT_TRUE(controller.close().isValid());
    // Work queued once closing has begun is dropped, yet its future must complete, or awaiting it
    // below would hang. ran staying at 1 shows that the body did not run.
    SharedFuture<void> skipped = controller.run([&ran]() -> QCoro::Task<> { ++ran; co_return; });
    runAwait(closing);
    runAwait(skipped);
    EXPECT_EQ(ran, 1);
}

TEST_F(NativeReadPageControllerTest, ClosingBeforeTheFirstViewportFinishesLeavesNoSession)
{
    const qint64 id = addLocalBook();
    Reader placeholder;
    // Initialised but without a viewport, so there is no session yet.
    auto reader = start(inputs(id, placeholder), nullptr, false);
    SharedFuture<void> opening = reader->controller->viewport(QSizeF(450, 650), QMarginsF(), Brightness::light);
    // Issued while the first layout is still pending. Both futures have to complete, and the
    // opening must not leave a session behind the close.
    SharedFuture<void> closing = reader->controller->close();
    runAwait(opening);
    runAwait(closing);
    EXPECT_EQ(reader->controller->session(), nullptr);
}

TEST_F(NativeReadPageControllerTest, JumpsOfferGoingBackForTenMovesAndGoingBackEndsIt)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    const QString startLocation = reader->session().location()->location;
    // A target on the page already shown moves nothing, so it leaves no way back to offer.
    runAwait(controller.goTo(startLocation));  // the page already shown: no jump
    EXPECT_FALSE(controller.canJumpBack());

    runAwait(controller.goToFraction(0.1));
    EXPECT_TRUE(controller.canJumpBack());
    // The place to return to is where the jump began, not where it landed.
    EXPECT_EQ(reader->controls->jumpBackLocation, startLocation);
    // Nine turns after the jump keep the offer; the tenth, below, withdraws it.
    for (int i = 0; i < 9; ++i) {
        runAwait(controller.turn(true));
    }
    EXPECT_TRUE(controller.canJumpBack());
    runAwait(controller.turn(true));
    EXPECT_FALSE(controller.canJumpBack()) << reader->controls->movesSinceJump;

    // A new jump brings the offer back, and using it ends it without counting moves.
    runAwait(controller.goToFraction(0.8));
    runAwait(controller.goBack());
    EXPECT_FALSE(controller.canJumpBack());
    runAwait(controller.close());
}

TEST_F(NativeReadPageControllerTest, ChapterStepsFollowTheContentsFromTheRememberedEntry)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    // A new reader stands at the first entry, so there is a next chapter but no previous one.
    EXPECT_FALSE(controller.canGoToChapter(false));
    EXPECT_TRUE(controller.canGoToChapter(true));
    std::vector<int> sections;
    while (controller.canGoToChapter(true)) {
        runAwait(controller.goToChapter(true));
        rethrowError(controller);
        sections.push_back(reader->session().sectionIndex());
        // Ends the test if canGoToChapter stays true for ever; the vector grows by one per step.
        ASSERT_LT(sections.size(), 20u);
    }
    ASSERT_FALSE(sections.empty());
    // is_sorted accepts equal neighbours, as two contents entries may lie in the same section.
    EXPECT_TRUE(std::is_sorted(sections.begin(), sections.end()));
    EXPECT_EQ(sections.back(), 4);
    const QString last = reader->session().location()->location;
    runAwait(controller.goToChapter(false));
    // A negative result means that the first location comes earlier in the book.
    EXPECT_LT(ReadPageController::compareCfi(reader->session().location()->location, last), 0);
    runAwait(controller.close());
}

TEST_F(NativeReadPageControllerTest, LayoutSettingsFollowTheViewportAndTheStyles)
{
    struct Case {
        const char* name;
        QSizeF size;
        QMarginsF safe;
        BookStyleMap styles;
        int columns;
        double left;
        double right;
    };
    // Expected columns and side paddings. The narrower pages get 3 % of their width: 1000 gives 30
    // and 450 gives 13.5. At 1600 the two columns are centred with 64 on each side, and safe
    // insets are added on top: 64 + 10 = 74 left, 64 + 20 = 84 right. Scrolled text takes one
    // column of 1600 - 2 × 440 = 720.
    const std::vector<Case> cases{
        {"wide: two columns, centred", QSizeF(1600, 900), QMarginsF(), {}, 2, 64, 64},
        {"wide with safe insets", QSizeF(1600, 900), QMarginsF(10, 0, 20, 0), {}, 2, 74, 84},
        {"landscape room", QSizeF(1000, 800), QMarginsF(), {}, 2, 30, 30},
        {"single column in landscape", QSizeF(1000, 800), QMarginsF(),
         {{lit("nativeSingleColumnLandscape"), lit("true")}}, 1, 30, 30},
        {"scrolled", QSizeF(1600, 900), QMarginsF(), {{lit("flowMode"), lit("scrolled")}}, 1, 440, 440},
        {"portrait", QSizeF(450, 650), QMarginsF(), {}, 1, 13.5, 13.5},
    };
    const qint64 id = addLocalBook();
    for (const Case& test : cases) {
        Reader placeholder;
        NativeReadPageController::Inputs in = inputs(id, placeholder);
        // The styles go in as the book's stored JSON, so they take the same way through parsing
        // and merging as a saved style.
        in.book.bookStyle = test.styles.toJson();
        // No default viewport: the first layout must already have the size under test.
        auto reader = start(in, nullptr, false);
        runAwait(reader->controller->viewport(test.size, test.safe, Brightness::light));
        rethrowError(*reader->controller);
        const ReaderLayoutSettings& s = reader->session().settings();
        EXPECT_EQ(s.columns, test.columns) << test.name;
        EXPECT_DOUBLE_EQ(s.padding.left(), test.left) << test.name;
        EXPECT_DOUBLE_EQ(s.padding.right(), test.right) << test.name;
        EXPECT_DOUBLE_EQ(s.padding.top(), 48) << test.name;
        // rgba() gives alpha, red, green, blue from the top byte down, so the leading FF means
        // opaque.
        EXPECT_EQ(s.backgroundColor.rgba(), 0xFFDFC4A1) << test.name;
        EXPECT_FALSE(s.isDark) << test.name;
        runAwait(reader->controller->close());
    }
}

TEST_F(NativeReadPageControllerTest, PaginationKeysIgnoreColoursAndStoredPaginationIsReadWithCare)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    const ReaderLayoutSettings base = reader->session().settings();
    const QString key = controller.paginationKeyFor(base);
    EXPECT_TRUE(key.startsWith(lit("nativePagination_v21_[\"abc123\",")));
    // Whole numbers are written with a decimal, 16 as 16.0, so one size has one spelling in the
    // key.
    EXPECT_TRUE(key.contains(lit(",16.0,"))) << key.toStdString();
    // The prefix "nativePagination_v21_" has 21 characters; what follows is a JSON array. Adding
    // or removing a layout value changes its length and must change this count as well.
    EXPECT_EQ(QJsonDocument::fromJson(key.mid(21).toUtf8()).array().size(), 36);

    // These settings do not move a page break, so pagination stored before such a change must
    // still be found.
    const std::vector<std::pair<const char*, std::function<void(ReaderLayoutSettings&)>>> same{
        {"text colour", [](ReaderLayoutSettings& s) { s.textColor = Qt::red; }},
        {"underline", [](ReaderLayoutSettings& s) { s.globalUnderline = lit("wavy"); }},
        {"bottom align", [](ReaderLayoutSettings& s) { s.bottomAlign = true; }}};
    for (const auto& [name, edit] : same) {
        EXPECT_EQ(controller.paginationKeyFor(base.copyWith(edit)), key) << name;
    }
    // These change how much text fits on a page. If the key stayed the same, page spans of another
    // layout would be used.
    const std::vector<std::pair<const char*, std::function<void(ReaderLayoutSettings&)>>> different{
        {"font size", [](ReaderLayoutSettings& s) { s.fontSize = 18; }},
        {"safe inset", [](ReaderLayoutSettings& s) { s.safeArea.setTop(24); }},
        {"columns", [](ReaderLayoutSettings& s) { s.columns = 2; }}};
    for (const auto& [name, edit] : different) {
        EXPECT_NE(controller.paginationKeyFor(base.copyWith(edit)), key) << name;
    }

    PreferencesStore& prefs = MainController::cachedPrefs();
    const QString stored = *controller.paginationKey();
    // Entries are dropped singly when the key is no number ("x") or the value no list ("a"), which
    // leaves {0: [0, 12]} of the first case. A list with an element that is not an integer, such
    // as "a" or 1.5, voids the whole map, as does a wrong top-level type or broken JSON.
    const std::vector<std::pair<const char*, std::optional<ReaderPageSpanMap>>> cases{
        {R"({"0":[0,12],"x":[1],"2":"a"})", ReaderPageSpanMap{{0, {0, 12}}}},
        {R"({"0":[0,"a"]})", std::nullopt},
        {R"({"0":[0,1.5]})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {R"({"0":)", std::nullopt}};
    for (const auto& [text, expected] : cases) {
        // Put directly under the key the controller uses, so loadPagination meets the raw text.
        runTask(prefs.setString(stored, QString::fromLatin1(text)));
        EXPECT_EQ(runTask(controller.loadPagination()), expected) << text;
    }
    // Replaces the broken text from the last case, which shows that bad stored data does not block
    // a later save.
    runTask(controller.savePagination({{3, {1, 2, 3}}}));
    EXPECT_EQ(prefs.getString(stored), lit(R"({"3":[1,2,3]})"));
    runAwait(controller.close());
}

TEST_F(NativeReadPageControllerTest, StoredDirectionRoundTripsUnderItsOwnKey)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    const ReaderLayoutSettings settings = reader->session().settings();
    const ReaderDirectionEvidence evidence{2, lit("/4/2"), true, lit("confirmed")};
    runTask(controller.saveDirection(settings, evidence));
    EXPECT_EQ(runTask(controller.loadDirection(settings)), evidence);
    // The first array element is itself a JSON array kept as a string, hence the quote between the
    // two brackets.
    EXPECT_TRUE(controller.directionKeyFor(settings).startsWith(lit("nativeDirection_v1_[\"[")));
    runTask(MainController::cachedPrefs().setString(controller.directionKeyFor(settings), lit("{broken")));
    // Broken JSON counts as nothing stored and is not raised as an error.
    EXPECT_EQ(runTask(controller.loadDirection(settings)), std::nullopt);
    runAwait(controller.close());
}

TEST_F(NativeReadPageControllerTest, AUserFontNameIsABareFileOfTheFontFolderOrNoFont)
{
    const qint64 id = addLocalBook();
    QDir().mkpath(documents() + lit("/font"));
    // The first case needs a real font to load, so this test depends on DejaVu being installed at
    // that path.
    QFile::copy(lit("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), documents() + lit("/font/mine.ttf"));
    struct Case {
        const char* font;
        std::optional<QString> family;
        bool fails;
    };
    // Three outcomes: a bare file name present in the font folder loads under a prefixed family;
    // "null" and any name with a path in it mean no font and no error; a bare name without a file
    // is an error. The backslash case shows that Windows separators count as a path as well.
    const std::vector<Case> cases{
        {"mine.ttf", lit("tarvo_user_mine.ttf"), false},
        {"null", std::nullopt, false},
        {"../book/1.epub", std::nullopt, false},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::nullopt, false},
        {"sub\\mine.ttf", std::nullopt, false},
        {"..", std::nullopt, false},
        {"missing.ttf", std::nullopt, true},
    };
    for (const Case& test : cases) {
        Reader placeholder;
        NativeReadPageController::Inputs in = inputs(id, placeholder);
        in.book.bookStyle = BookStyleMap{{lit("font"), QString::fromUtf8(test.font)}}.toJson();
        auto reader = start(in);
        EXPECT_EQ(reader->controller->error() != nullptr, test.fails) << test.font;
        EXPECT_EQ(reader->controller->fontFamily(), test.family) << test.font;
        // A font that fails to load may leave the reader without a session, so the settings are
        // checked only when there is one.
        if (reader->controller->session()) {
            EXPECT_EQ(reader->session().settings().fontFamily, test.family) << test.font;
        }
        runAwait(reader->controller->close());
    }
}

TEST_F(NativeReadPageControllerTest, OnlyTheLatestOfSeveralStyleRefreshesApplies)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    // Holds the work chain, so that all three refreshes are queued before one of them can run.
    Completer<void> gate;
    SharedFuture<void> held = controller.run([gate]() -> QCoro::Task<> { co_await gate.future(); });
    std::vector<SharedFuture<void>> refreshes;
    for (const char* size : {"18", "20", "22"}) {
        setting(lit("fontSize"), QString::fromLatin1(size));
        // With true a failed refresh would reach its future and so fail the test when awaited
        // below.
        refreshes.push_back(controller.refreshStyle(true));
    }
    gate.complete();
    // The futures of refreshes that were overtaken must complete as well, not just the last.
    for (SharedFuture<void>& refresh : refreshes) {
        runAwait(refresh);
    }
    EXPECT_DOUBLE_EQ(reader->session().settings().fontSize, 22);
    // The key has to move together with the settings, or pages of size 22 would be stored under
    // another size.
    EXPECT_EQ(*controller.paginationKey(), controller.paginationKeyFor(reader->session().settings()));
    runAwait(controller.close());
}

TEST_F(NativeReadPageControllerTest, ARemoteBookKeepsItsProgressMarksAndTimeInTheStreamTables)
{
    const qint64 id = addLocalBook();  // only its file is used
    sql(lit("INSERT INTO StreamBooks (unique_id, mount_id, name, remote_path, joinTime) "
            "VALUES ('remote-7', 1, 'Remote Lantern', '/books/lantern.epub', '2026-1-1')"));
    const qint64 streamId = rows(lit("SELECT stream_book_id FROM StreamBooks")).first().value(lit("stream_book_id")).toLongLong();
    Reader placeholder;
    NativeReadPageController::Inputs in = inputs(id, placeholder);
    StreamBook stream = StreamBook::fromMap(rows(lit("SELECT * FROM StreamBooks")).first());
    in.streamBook = stream;
    // The controller gets the stream row's id in place of the local one. Both tables number their
    // own rows, so the two ids can be equal, and a write to the wrong table would then hit the
    // local book.
    in.book.bookId = streamId;
    in.book.name = stream.name;
    // The text "null" is accepted as having no saved place, and the reader opens without an error.
    in.savedLocation = lit("null");
    auto reader = start(in);
    rethrowError(*reader->controller);
    runAwait(reader->controller->turn(true));
    runAwait(reader->controller->toggleBookmark());
    reader->controls->selectionLocation = reader->session().location()->rangeLocation;
    reader->controls->annotationType = lit("underline");
    runAwait(reader->controls->editAnnotation(reader->session()));
    clock.advance(std::chrono::seconds(12));
    // Copied before close for comparison with the stored lastRead.
    const QString location = reader->session().location()->location;
    runAwait(reader->controller->close());

    const QVariantMap row = rows(lit("SELECT * FROM StreamBooks")).first();
    EXPECT_EQ(row.value(lit("lastRead")).toString(), location);
    EXPECT_EQ(row.value(lit("readStatus")).toString(), lit("reading"));
    EXPECT_EQ(row.value(lit("readTime")).toLongLong(), 12);
    EXPECT_EQ(rows(lit("SELECT * FROM StreamBookmarks WHERE stream_book_id = ?"), {streamId}).size(), 1);
    EXPECT_EQ(rows(lit("SELECT * FROM StreamAnnotations WHERE stream_book_id = ?"), {streamId}).size(), 1);
    // The marks went to the stream tables and to those alone.
    EXPECT_TRUE(rows(lit("SELECT * FROM Bookmarks")).isEmpty());
    const SqlRows logs = rows(lit("SELECT * FROM ReadingLog"));
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].value(lit("book_type")).toString(), lit("stream"));
    EXPECT_EQ(logs[0].value(lit("book_name")).toString(), lit("Remote Lantern"));
    // The local book that lent its file has gained no reading time.
    EXPECT_EQ(bookRow(id).value(lit("readTime")).toLongLong(), 0);

    // The inputs are unchanged and carry no marks, so what the controls show now was loaded from
    // the stream tables by the book's id.
    auto again = start(in);
    EXPECT_EQ(again->controls->bookmarks.size(), 1);
    EXPECT_EQ(again->controls->annotations.size(), 1);
    runAwait(again->controller->close());
}

TEST_F(NativeReadPageControllerTest, EnabledTextRulesReachTheLayoutAndItsPaginationKey)
{
    const qint64 id = addLocalBook();
    const QString rules = lit(R"([{"id":"a","name":"A","pattern":"lantern","replacement":"lamp"},)"
                              R"({"id":"b","name":"B","pattern":"road","replacement":"path"}])");
    runTask(MainController::cachedPrefs().setString(lit("nativeTextRules"), rules));
    // Rules are defined in one place and switched on by id in another; of the two defined here
    // just "b" is enabled.
    setting(lit("nativeEnabledTextRules"), lit(R"(["b"])"));
    auto reader = open(id);
    rethrowError(*reader->controller);
    const ReaderLayoutSettings& settings = reader->session().settings();
    ASSERT_EQ(settings.textRules.size(), 1);
    EXPECT_EQ(settings.textRules.first().id, lit("b"));
    const QString key = reader->controller->paginationKeyFor(settings);
    // A rule rewrites text before layout and so shifts the page breaks, which is why the rules
    // must be part of the key.
    EXPECT_NE(key, reader->controller->paginationKeyFor(settings.copyWith([](ReaderLayoutSettings& s) { s.textRules.clear(); })));
    runAwait(reader->controller->close());
}

TEST_F(NativeReadPageControllerTest, AnEqualViewportDoesNothingAndBrightnessAloneSwitchesTheTheme)
{
    const qint64 id = addLocalBook();
    setting(lit("readThemeAutoSwitch"), lit("true"));
    setting(lit("readThemeDay"), lit("white"));
    setting(lit("readThemeNight"), lit("grey"));
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    EXPECT_FALSE(reader->session().settings().isDark);
    int changes = 0;
    // Connected after opening, so the notifications of the first layout are not counted.
    QObject::connect(&controller, &NativeReadPageController::changed, [&changes]() { ++changes; });
    // The same size, margins and brightness that open() sent.
    runAwait(controller.viewport(QSizeF(450, 650), QMarginsF(), Brightness::light));
    EXPECT_EQ(changes, 0);

    // Size and margins are unchanged; the darker brightness by itself must bring in the night
    // theme.
    runAwait(controller.viewport(QSizeF(450, 650), QMarginsF(), Brightness::dark));
    rethrowError(controller);
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(reader->session().settings().isDark);
    EXPECT_EQ(reader->session().settings().backgroundColor.rgba(), 0xFF444448);
    EXPECT_EQ(reader->controls->themeUniqueId, lit("grey"));
    // The page around the text is painted from the controls, so they must carry the same colour as
    // the session.
    EXPECT_EQ(reader->controls->backgroundColor.rgba(), 0xFF444448);
    runAwait(controller.close());
}

TEST_F(NativeReadPageControllerTest, ABookOpenedInTheBackgroundStartsItsClockOnlyWhenResumed)
{
    const qint64 id = addLocalBook();
    Reader placeholder;
    auto reader = start(inputs(id, placeholder), nullptr, false);
    NativeReadPageController& controller = *reader->controller;
    // Sent before there is a session. The controller has to remember it until the book opens.
    runAwait(controller.lifecycle(false));
    runAwait(controller.viewport(QSizeF(450, 650), QMarginsF(), Brightness::light));
    ASSERT_TRUE(controller.session());
    // The book is open, but opening alone must not start the clock while in the background.
    EXPECT_FALSE(controller.readingTime().isActive());
    clock.advance(std::chrono::seconds(50));  // not read: the app is in the background
    runAwait(controller.lifecycle(true));
    EXPECT_TRUE(controller.readingTime().isActive());
    clock.advance(std::chrono::seconds(8));
    runAwait(controller.close());
    // Of the 58 seconds since opening, just the 8 after resuming count.
    EXPECT_EQ(bookRow(id).value(lit("readTime")).toLongLong(), 8);
}

TEST_F(NativeReadPageControllerTest, ContentsGetTheirPercentagesOnceTheProgressIsPrepared)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    // Progress is worked out after the open has finished, so events are processed until it is
    // ready.
    processEventsUntil([&] { return reader->controller->tocProgress()->isPrepared(); });
    // One more pass lets the notice of it reach the controls, whose contents are what the test
    // reads.
    QCoreApplication::processEvents();
    ASSERT_FALSE(reader->controls->toc.isEmpty());
    const QVariantMap first = reader->controls->toc.first();
    EXPECT_TRUE(first.value(lit("percent")).isValid()) << first.value(lit("label")).toString().toStdString();
    const QVariantMap last = reader->controls->toc.last();
    // Percentages are text and are compared as numbers; as text "9.00" would sort above "10.00".
    EXPECT_GT(last.value(lit("percent")).toString().toDouble(), first.value(lit("percent")).toString().toDouble());
    // Two decimals are kept: for "12.50" the part after the point is "50", length 2.
    EXPECT_EQ(last.value(lit("percent")).toString().section(u'.', 1).size(), 2);
    runAwait(reader->controller->close());
}

TEST_F(NativeReadPageControllerTest, TurningClosesTheMenusUnlessTheSettingKeepsThemOpen)
{
    const qint64 id = addLocalBook();
    for (const auto& [value, stillOpen] : std::vector<std::pair<const char*, bool>>{{"true", false}, {"false", true}}) {
        // Written before the reader opens; the second element of each pair is whether the menu
        // survives the turn.
        runTask(main().putGlobalData(lit("autoCloseReadMenu"), QString::fromLatin1(value)));
        auto reader = open(id);
        reader->controls->showMenu();
        runAwait(reader->controller->turn(true));
        EXPECT_EQ(reader->controls->showReadMenu, stillOpen) << value;
        // The page turns either way; the setting affects the menu and nothing else here.
        EXPECT_EQ(reader->controls->pageInChapter, reader->session().location()->pageIndex + 1) << value;
        runAwait(reader->controller->close());
    }
}

TEST_F(NativeReadPageControllerTest, PageJumpsWaitForTheWholeBookCount)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    // The check sits inside the polling: at each look before the count is ready, the controller
    // must offer no total, or a jump could aim at a page number that is still going to change.
    processEventsUntil([&] {
        if (reader->session().pagination().phase() == ReaderPaginationPhase::ready) {
            return true;
        }
        EXPECT_EQ(controller.pageJumpTotalPages(), 0);
        return false;
    });
    const int total = controller.pageJumpTotalPages();
    // With more than three pages, page 3 is neither the first nor the last, so landing there is
    // not a result of clamping.
    ASSERT_GT(total, 3);
    runAwait(controller.goToPage(3));
    rethrowError(controller);
    // Page numbers count from one on both sides: goToPage(3) is shown as page 3.
    EXPECT_EQ(reader->controls->bookPage, 3);
    EXPECT_EQ(reader->controls->bookPages, total);
    // A jump by page number offers the way back just as a jump by fraction does.
    EXPECT_TRUE(controller.canJumpBack());
    runAwait(controller.close());
}

TEST_F(NativeReadPageControllerTest, AMalformedStoredStyleFailsInitialisation)
{
    const qint64 id = addLocalBook();
    // Text that is no JSON, a top-level array, a number where style values are strings, and a
    // broken series style with no book style before it.
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases{
        {lit("{not json"), std::nullopt}, {lit("[1,2]"), std::nullopt}, {lit(R"({"fontSize":16})"), std::nullopt},
        {std::nullopt, lit("{oops")}};
    for (const auto& [bookStyle, seriesStyle] : cases) {
        Reader placeholder;
        NativeReadPageController::Inputs in = inputs(id, placeholder);
        in.book.bookStyle = bookStyle;
        in.seriesStyle = seriesStyle;
        // Declared before the controller that points at it, so it is destroyed after it.
        ReadPageController controls;
        in.controls = &controls;
        NativeReadPageController controller(in, services());
        // Called directly and not through start(), which would go on to send a viewport. The
        // message prints whichever of the two styles the case used.
        EXPECT_THROW(runTask(controller.initialize()), FormatError) << bookStyle.value_or(seriesStyle.value_or(QString())).toStdString();
    }
}

TEST_F(NativeReadPageControllerTest, TheSearchHitIsHighlightedUntilItIsCleared)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    int refreshes = 0;
    // Counts notifications, so that a repeated call can be shown to cause none.
    QObject::connect(&controller, &NativeReadPageController::changed, [&refreshes]() { ++refreshes; });
    // Highlights are rebuilt after the setter returns, so this waits for the expected number and
    // then lets outstanding events run before the test counts refreshes.
    auto settle = [&](size_t count) {
        processEventsUntil([&] { return controller.highlights().size() == count; });
        QCoreApplication::processEvents();
    };
    const QString hit = reader->session().location()->rangeLocation;
    controller.setSearchHighlight(hit);
    settle(1);
    ASSERT_EQ(controller.highlights().size(), 1u);
    // Stronger than the 0.3 of a stored highlight, so a search hit stands out over one.
    EXPECT_NEAR(controller.highlights().front().color.alphaF(), 0.45, 0.01);
    EXPECT_EQ(controller.highlights().front().color.rgb(), QColor(255, 255, 0).rgb());
    const int afterFirst = refreshes;
    controller.setSearchHighlight(hit);  // the same hit: no new refresh
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, afterFirst);
    // No location means no hit to show; the highlight list is empty again as the book has no
    // stored marks.
    controller.setSearchHighlight(std::nullopt);
    settle(0);
    EXPECT_TRUE(controller.highlights().empty());
    runAwait(controller.close());
}

TEST_F(NativeReadPageControllerTest, ClosingDeactivatesOnlyTheStyleThisReaderActivated)
{
    const qint64 id = addLocalBook();
    auto first = open(id);
    // Opening the reader activated the book's style in the main controller.
    EXPECT_EQ(main().activeBookId(), id);
    runAwait(first->controller->close());
    EXPECT_FALSE(main().activeBookId());

    auto second = open(id);
    // Its value does not matter: the address is the owner token that tells one activation from
    // another.
    int other = 0;  // another page opened the book since
    main().activateReaderStyle(id, false, nullptr, &other, nullptr);
    runAwait(second->controller->close());
    // The book id is the same for both activations, so comparing ids alone would have cleared the
    // newer one. The owner decides.
    EXPECT_EQ(main().activeBookId(), id);
}

TEST_F(NativeReadPageControllerTest, ReadingAloudLendsItsBookAndPlaceAndTheReaderFollowsIt)
{
    const qint64 id = addLocalBook();
    // Ownership moves to the registry on the next line; the raw pointer stays for the test's own
    // checks. Registration has to come before open(), as the reader looks for a speech session
    // while opening.
    auto* speech = new SpeakingSession;
    ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::unique_ptr<ReaderSpeechSessionController>(speech));
    // Must have the form the reader uses for a local book, or the session refuses the loan.
    speech->key = lit("book:%1").arg(id);
    speech->publication = runTask(PublicationLoader::open(bookPath(id)));
    const QString chapterTwo = speech->publication->sections().at(2).startLocation();
    speech->utterance = chapterTwo;

    auto reader = open(id);
    rethrowError(*reader->controller);
    // The very same object and not a second opening of the file, so voice and page work on one
    // publication.
    EXPECT_EQ(reader->controller->session()->publication(), speech->publication);
    // Borrowing and attaching use the same owner token as the style, so the session can tell which
    // reader it is dealing with.
    EXPECT_EQ(speech->lentTo, reader->controller->styleOwner());
    EXPECT_EQ(reader->session().sectionIndex(), 2);
    ASSERT_TRUE(speech->attached);
    EXPECT_EQ(speech->attached->owner, reader->controller->styleOwner());
    // title is a call that answers for the current position, not a text fixed when the reader
    // attached.
    EXPECT_EQ(speech->attached->title(), reader->session().location()->chapterTitle);

    const QString chapterThree = speech->publication->sections().at(3).startLocation();
    // Does what the session does when the voice moves on: the page must turn to it and mark the
    // spoken range.
    runTask(speech->attached->follow(chapterThree));
    EXPECT_EQ(reader->session().sectionIndex(), 3);
    EXPECT_TRUE(reader->controller->speechRange());
    runAwait(reader->controller->close(false));  // speech reads on: the book stays open
    EXPECT_FALSE(speech->publication->sections().isEmpty());
    // close(false) left the publication open, so the test closes what it opened.
    runTask(speech->publication->close());
}

TEST_F(NativeReadPageControllerTest, AFailedStyleRefreshKeepsTheLayoutAndKeyInEffect)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    NativeReadPageController& controller = *reader->controller;
    const QString key = *controller.paginationKey();
    setting(lit("fontSize"), lit("24"));
    // Not a number, so the refresh fails, although the new font size beside it is valid.
    setting(lit("nativeTxtTitleScale"), lit("big"));
    EXPECT_THROW(runAwait(controller.refreshStyle(true)), FormatError);
    EXPECT_FALSE(controller.error());  // left to the caller
    // All or nothing: the good font size must not slip in with the bad value, and the key still
    // describes the layout on screen.
    EXPECT_EQ(*controller.paginationKey(), key);
    EXPECT_DOUBLE_EQ(reader->session().settings().fontSize, 16);

    ShownError shown(controller);
    runAwait(controller.refreshStyle());  // without propagating, it becomes the error
    EXPECT_TRUE(shown.last);
    setting(lit("nativeTxtTitleScale"), lit("150"));
    runAwait(controller.refreshStyle());
    // The 24 set earlier was still waiting in the settings and takes effect once the bad value is
    // replaced.
    EXPECT_DOUBLE_EQ(reader->session().settings().fontSize, 24);
    EXPECT_NE(*controller.paginationKey(), key);
    runAwait(controller.close());
}

// Dragging the window edge sends a size per mouse move. Sizes that come while a layout runs
// wait as one, so the book is laid out again for the newest size, not once per size.
TEST_F(NativeReadPageControllerTest, AResizeStormLaysTheBookOutForTheNewestSizeOnly)
{
    struct Case {
        const char* name;
        std::vector<QSizeF> sizes;
    };
    std::vector<QSizeF> drag;
    // Step 1 gives 460 × 655 and step 30 gives 750 × 800, so no two sizes are equal.
    for (int step = 1; step <= 30; ++step) {
        drag.emplace_back(450 + 10 * step, 650 + 5 * step);
    }
    std::vector<QSizeF> back = drag;
    // The newest size equals the one already laid out. The sizes in between must not win just
    // because they were different.
    back.emplace_back(450, 650);  // and back to where it started
    const std::vector<Case> cases{{"a drag through thirty sizes", drag}, {"a drag that ends where it began", back}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto reader = open(addLocalBook());
        NativeReadPageController& controller = *reader->controller;
        int relayouts = 0;
        // Compared as an identity: a layout at another address is a new layout.
        const ReaderLayout* shown = reader->session().layout().get();
        QObject::connect(controller.session(), &NativeReaderSession::changed, [&] {
            const ReaderLayout* now = reader->session().layout().get();
            // changed also fires for other reasons, so a notification counts only if the layout
            // was replaced.
            if (now && now != shown) {
                ++relayouts;
                shown = now;
            }
        });
        SharedFuture<void> last;
        for (const QSizeF& size : test.sizes) {
            // Not awaited, so the sizes arrive faster than they can be laid out. Only the newest
            // future is kept and waited for.
            last = controller.viewport(size, QMarginsF(), Brightness::light);
        }
        runAwait(last);
        rethrowError(controller);
        // At most the layout already started and one for the newest size; the rest were merged.
        EXPECT_LE(relayouts, 2);
        EXPECT_EQ(reader->session().settings().viewport, test.sizes.back());
        runAwait(controller.close());
    }
}

TEST_F(NativeReadPageControllerTest, ANoteOpensItsBookAtTheNotesPlace)
{
    const qint64 id = addLocalBook();
    auto reader = open(id);
    runAwait(reader->controller->goToFraction(0.6));
    const QString place = reader->session().location()->location;
    runAwait(reader->controller->close());
    // Wipes the saved place, so a reader that ends up at the note can have got there by the target
    // alone.
    sql(lit("UPDATE Books SET lastRead = '' WHERE book_id = ?"), {id});
    sql(lit("INSERT INTO Annotations (book_id, cfi, type, color, description, percent) VALUES (?, ?, 'highlight', 'yellow', 'x', 60)"),
        {id, place});
    const BookDetailNote note =
        BookDetailNote::fromMap(rows(lit("SELECT * FROM Annotations WHERE book_id = ?"), {id}).first());

    PageNavigator navigator;
    // The route needs a navigator with a root page to open readers on; the builder then records
    // the request and returns an empty widget.
    navigator.push(new QWidget, lit("/"));
    ReaderBookRoute::setNavigator(&navigator);
    QList<ReaderPageRequest> requests;
    ReaderPages::setBuilder(ReaderPageRequest::Kind::text, [&requests](const ReaderPageRequest& request) {
        requests.append(request);
        return new QWidget;
    });
    QWidget page;
    runTask(LibraryNoteOpenService::open(&page, documents(), id, false, std::nullopt, note));
    ASSERT_EQ(requests.size(), 1);
    ASSERT_EQ(requests[0].targetLocation, place);
    // The reader given that request lands where the note is, not at the start.
    Reader placeholder;
    NativeReadPageController::Inputs in = inputs(id, placeholder);
    in.targetLocation = requests[0].targetLocation;
    auto atNote = start(in);
    rethrowError(*atNote->controller);
    EXPECT_EQ(atNote->session().location()->location, place);
    runAwait(atNote->controller->close());

    // Once the note is gone, or its book went private, nothing opens.
    sql(lit("UPDATE Books SET isPrivate = 1 WHERE book_id = ?"), {id});
    EXPECT_EQ(failureOf(LibraryNoteOpenService::open(&page, documents(), id, false, std::nullopt, note)), lit("Bad state: Book Not Exist"));
    sql(lit("UPDATE Books SET isPrivate = 0 WHERE book_id = ?"), {id});
    sql(lit("DELETE FROM Annotations"));
    EXPECT_EQ(failureOf(LibraryNoteOpenService::open(&page, documents(), id, false, std::nullopt, note)), lit("Bad state: Book Not Exist"));
    // Still the one request from the successful open.
    EXPECT_EQ(requests.size(), 1);
    // The hooks refer to locals of this test and are removed before those go out of scope.
    ReaderPages::setBuilder(ReaderPageRequest::Kind::text, nullptr);
    ReaderBookRoute::setNavigator(nullptr);
}

// "Go to passage" on a note while its book is read aloud: the reader opens at the note and
// the voice starts again at the note's sentence, so the next spoken sentence keeps the page.
TEST_F(NativeReadPageControllerTest, ANoteOpenedWhileItsBookIsReadAloudTakesTheVoiceToThePassage)
{
    const qint64 id = addLocalBook();
    // Owned by the registry from the next line on; the raw pointer is used to steer and inspect
    // the voice.
    auto* speech = new QuietSession;
    ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::unique_ptr<ReaderSpeechSessionController>(speech));
    // Events may hand the player new work, and its completion may post further events, so they are
    // drained on both sides of the wait. There is no player before speech has begun.
    const auto settle = [speech]() {
        drainEvents();
        if (speech->player()) {
            runTask(speech->player()->settle());
        }
        drainEvents();
    };

    // Reading aloud began in the first chapter, and its reader was left while the voice went on.
    auto first = open(id);
    rethrowError(*first->controller);
    const QList<PublicationSection> sections = first->session().publication()->sections();
    // Index 3 is used for the passage, so at least four sections are needed.
    ASSERT_GE(sections.size(), 4);
    const QString chapterOne = sections.at(1).startLocation();
    const QString passage = sections.at(3).startLocation();
    runTask(first->controller->prepareSpeech());
    runTask(speech->play(chapterOne));
    settle();
    ASSERT_TRUE(speech->current());
    ASSERT_EQ(speech->current()->sectionIndex, 1);
    // The exit is announced before the close, and the voice must agree to go on without a reader.
    ASSERT_TRUE(runTask(speech->beginReaderExit(first->controller->styleOwner(), true)));
    // false leaves the publication open, since the voice is still reading from it.
    runAwait(first->controller->close(false));
    runTask(speech->finishReaderExit());
    // The first reader is gone completely, so whatever turns the page from here on belongs to the
    // second one.
    first.reset();
    // The number of utterances so far. A higher count later proves that the voice really spoke
    // again and did not merely change its position.
    const qsizetype spokenBefore = speech->driver->ids.size();

    auto atNote = open(id, passage);
    rethrowError(*atNote->controller);
    settle();
    EXPECT_EQ(atNote->session().sectionIndex(), 3) << "the reader opens at the note's passage";
    ASSERT_TRUE(speech->current());
    EXPECT_EQ(speech->current()->sectionIndex, 3) << "the voice moved to the passage";
    EXPECT_GT(speech->driver->ids.size(), spokenBefore) << "and speaks again from there";
    EXPECT_TRUE(speech->isPlaying());

    // The sentences after it keep the reader at the passage, not back in chapter one.
    for (int sentence = 0; sentence < 2; ++sentence) {
        // Ends the current sentence as the speech engine would, which makes the session go on to
        // the next.
        speech->driver->finish();
        settle();
    }
    EXPECT_EQ(speech->current()->sectionIndex, 3);
    EXPECT_EQ(atNote->session().sectionIndex(), 3);

    // Opened without a passage, the reader still turns to the sentence being read.
    ASSERT_TRUE(runTask(speech->beginReaderExit(atNote->controller->styleOwner(), true)));
    runAwait(atNote->controller->close(false));
    runTask(speech->finishReaderExit());
    atNote.reset();
    // Read before opening, so the expectation does not depend on what the new reader does to the
    // voice.
    const int spokenSection = speech->current()->sectionIndex;
    auto again = open(id);
    rethrowError(*again->controller);
    settle();
    EXPECT_EQ(again->session().sectionIndex(), spokenSection);
    // The voice stops first, so the plain close() that follows has no one left reading from the
    // book.
    runTask(speech->stop(false));
    runAwait(again->controller->close());
}

// A Chinese TXT without chapter lines, opened as the library opens it (its recognition
// rules, its word count, the page's own settings): every line is read, and the page
// badge says the same count before a reopen and after it.
TEST_F(NativeReadPageControllerTest, AWholeChineseTextBookReadsToItsEndAndKeepsItsCountOverAReopen)
{
    // The English lines make a book of several sections, the Chinese ones a single section.
    const auto book = [](const QString& line) {
        QString text;
        for (int i = 1; i <= 2000; ++i) {
            text += line.arg(i) + QLatin1Char('\n');
            // A blank line after every fourth gives paragraphs, 500 blank lines in all, and makes
            // the text end in two newlines.
            if (i % 4 == 0) {
                text += QLatin1Char('\n');
            }
        }
        return text.toUtf8();
    };
    // openTxt captures these by reference, so each case assigns them before it opens a reader.
    QByteArray bytes;
    qint64 id = 0;
    QString path;
    const auto openTxt = [&](QSizeF viewport) {
        auto reader = std::make_unique<Reader>();
        NativeReadPageController::Inputs in = inputs(id, *reader);
        // inputs() fills in the .epub path; the text file has its own.
        in.bookPath = path;
        reader->controller = std::make_unique<NativeReadPageController>(in, services());
        runTask(reader->controller->initialize());
        runAwait(reader->controller->viewport(viewport, QMarginsF(), Brightness::light));
        return reader;
    };
    // Until the badge shows the count, which comes with the session's next notice.
    const auto waitForCount = [](Reader& reader) {
        return processEventsUntil([&reader] { return reader.controls->bookPages > 0; });
    };
    // The Chinese text in a narrow and a wide window, then the longer English text in the narrow
    // one.
    const struct {
        QString line;
        QSizeF viewport;
    } cases[] = {{lit("第%1行：白日依山尽，黄河入海流。"), QSizeF(450, 650)},
                 {lit("第%1行：白日依山尽，黄河入海流。"), QSizeF(1200, 760)},
                 {lit("Line %1: the white sun sets behind the hills, the Yellow River runs into the sea."), QSizeF(450, 650)}};
    for (const auto& c : cases) {
        const QSizeF viewport = c.viewport;
        SCOPED_TRACE(c.line.left(4).toStdString() + " " + std::to_string(viewport.width()));
        bytes = book(c.line);
        id = addBook({{lit("name"), lit("cjk2000")}, {lit("type"), lit("txt")}, {lit("md5"), lit("cjk")}});
        path = documents() + lit("/book/%1.txt").arg(id);
        {
            // The block closes the file, which flushes it to disk before the reader opens it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        int badgePage = 0;
        int badgePages = 0;
        {
            auto reader = openTxt(viewport);
            rethrowError(*reader->controller);
            if (reader->session().layout()->partial()) {
                // Early pages are a part of the chapter; their number must not be shown as the
                // chapter's total.
                EXPECT_EQ(reader->controls->chapterPages, 0) << "no count from the early pages";
            }
            int turns = 0;
            // The limit ends the loop if a turn stops making progress; the checks below then
            // report how far it came.
            while (!reader->controls->atBookEnd && turns < 5000) {
                runAwait(reader->controller->turn(true));
                rethrowError(*reader->controller);
                ++turns;
            }
            const TxtLocation range = TxtLocation::parse(reader->session().location()->rangeLocation);
            ASSERT_TRUE(range.endByteOffset().has_value());
            // Byte offsets count UTF-8 bytes, not characters. The text ends in two newlines, so
            // the last visible range may stop a few bytes before the end of the file.
            EXPECT_GE(*range.endByteOffset(), bytes.size() - 3) << turns << " turns";
            ASSERT_TRUE(waitForCount(*reader));
            EXPECT_EQ(reader->controls->bookPage, reader->controls->bookPages);
            // Each turn showed one more page after the first: 24 turns mean 25 pages. A skipped or
            // repeated page would break the equality.
            EXPECT_EQ(reader->controls->bookPages, turns + 1);
            // A page away from both ends, so the reopen has to restore both the place and the
            // total.
            runAwait(reader->controller->goToPage(11));
            badgePage = reader->controls->bookPage;
            badgePages = reader->controls->bookPages;
            runAwait(reader->controller->close());
        }
        auto again = openTxt(viewport);
        rethrowError(*again->controller);
        ASSERT_TRUE(waitForCount(*again));
        // Page and total must match what the first reader showed, although this one starts from
        // stored data.
        EXPECT_EQ(again->controls->bookPage, badgePage);
        EXPECT_EQ(again->controls->bookPages, badgePages);
        runAwait(again->controller->close());
    }
}

TEST_F(NativeReadPageControllerTest, BeforeATextBooksFirstChapterTheHeaderNamesTheBookNotItsNumberedFile)
{
    // The library keeps the file as "<id>.txt"; a book whose first lines match no title rule
    // took that number as its running head ("3") until its first chapter.
    const qint64 id = addBook({{lit("name"), lit("Handbook of Ports")}, {lit("type"), lit("txt")}, {lit("md5"), lit("ports")}});
    QString text = lit("Handbook of Ports\n\n    A guide for harbour masters.\n\n");
    // Forty lines without a chapter title put a stretch of text before the first chapter, and the
    // reader opens in it.
    for (int i = 0; i < 40; ++i) {
        text += lit("Preface line %1 about tides and berths.\n").arg(i);
    }
    // The book does have a chapter, so the heading checked below is the one for text ahead of it.
    text += lit("\nChapter 1. Arrivals\n\nShips come in.\n");
    const QString path = documents() + lit("/book/%1.txt").arg(id);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    Reader placeholder;
    NativeReadPageController::Inputs in = inputs(id, placeholder);
    // The title must come from the row's name; this path yields nothing but the number.
    in.bookPath = path;
    auto reader = start(in);
    rethrowError(*reader->controller);
    ASSERT_TRUE(reader->session().location());
    // Session and controls are both checked because the header is drawn from the controls, which
    // copy the session's title.
    EXPECT_EQ(reader->session().location()->chapterTitle, lit("Handbook of Ports"));
    EXPECT_EQ(reader->controls->chapterTitle, lit("Handbook of Ports"));
    EXPECT_NE(reader->controls->chapterTitle, QString::number(id));
    runAwait(reader->controller->close());
}
