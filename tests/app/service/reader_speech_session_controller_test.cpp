/*
 * Runs a reader speech session over an EPUB and a library database, with a driver that makes no
 * sound. A test attaches a reader with its book, publication and follow callback, starts playback,
 * and ends sentences itself through finishSentence(). Reader exits, takeovers and stops are then
 * checked against the session's state and the reloaded book row. The session sits in the
 * controller registry and its clock is set through a static function, so TearDown stops the one
 * and resets the other.
 */
#include "app/page_controller/reader_speech_session_controller.h"

#include "platform/animation_clock.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/text_literal.h"

#include <gtest/gtest.h>

namespace {

// Speaks nothing: the test ends each utterance; stops can be held.
class SilentDriver : public ReaderSpeechDriver {
public:
    // Ids of the utterances asked for so far. finish() completes the last of them, so speak() must
    // have run at least once before it.
    QStringList ids;
    int stops = 0;
    // While this is set, stop() counts the call and then waits until the test completes it, which
    // leaves time for a second stop to overlap the first.
    std::optional<Completer<void>> holdStop;

    QCoro::Task<> speak(QString, QString id) override
    {
        ids << id;
        // Returning here does not mean the sentence was spoken; its end is reported by the
        // completed event that finish() adds.
        co_return;
    }
    QCoro::Task<> preload(QString) override { co_return; }
    QCoro::Task<> pause() override { co_return; }
    QCoro::Task<> stop() override
    {
        ++stops;
        if (holdStop) {
            SharedFuture<void> held = holdStop->future();
            co_await held;
        }
    }
    QCoro::Task<> stopForTransition() override { co_return; }
    void finish() { events_.add(ReaderSpeechEvent{ids.last(), ReaderSpeechEventType::completed, nullptr}); }
};

// Puts SilentDriver in place of the production driver and counts how many were made, so a test can
// tell whether a session created more than one.
class Session : public ReaderSpeechSessionController {
public:
    // Not owned: the unique_ptr returned by createDriver() holds the driver, so this pointer is
    // good only while its receiver keeps the object.
    SilentDriver* driver = nullptr;
    int drivers = 0;

protected:
    std::unique_ptr<ReaderSpeechDriver> createDriver(std::function<QString()>) override
    {
        ++drivers;
        auto made = std::make_unique<SilentDriver>();
        driver = made.get();
        return made;
    }
};

struct BookRow {
    QString lastRead;
    int readPercent = 0;
    QString readStatus;
    QString finishedDate;
};

// The session over the reading-aloud EPUB as a Books row of a real library database.
class ReaderSpeechSessionTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        // Registered, as the app's is: the reader's own saves reach it.
        registered = static_cast<Session*>(
            ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::make_unique<Session>()));
        // A fixed time moved on by clockDays, so a test can read the same book on a later day. The
        // lambda captures the fixture, so it has to be removed before the fixture goes away.
        ReaderSpeechSessionController::setClockForTesting(
            [this] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)).addDays(clockDays); });
        auto db = runTask(DatabaseController::instance().database());
        bookId = runTask(db->insert(QStringLiteral("Books"),
                                    SqlValues{{QStringLiteral("name"), QStringLiteral("Speech Test")},
                                              {QStringLiteral("author"), QStringLiteral("Test Writer")},
                                              {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                                              {QStringLiteral("type"), QStringLiteral("epub")},
                                              {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")},
                                              {QStringLiteral("readStatus"), QStringLiteral("unread")}}));
        publication = runTask(PublicationLoader::open(fixturePath(lit("speech/speech.epub"))));
    }
    // The session is stopped before the publication is closed, because it may still be reading
    // from it. A test whose session has already closed the publication resets the pointer, and the
    // check below then skips a second close.
    void TearDown() override
    {
        runTask(session().stop(false));
        if (publication) {
            runTask(publication->close());
        }
        ReaderSpeechSessionController::setClockForTesting(nullptr);
        ComicLibraryTest::TearDown();
    }

    // Reloads the book for each attachment, so the session starts from the row as last saved. The
    // follow callback records every location the reader is asked to turn to.
    ReaderSpeechAttachment attachment(const void* owner)
    {
        ReaderSpeechAttachment made;
        made.owner = owner;
        made.book = reload(bookId);
        made.publication = publication;
        made.documentsPath = documents();
        made.follow = [this](QString location) -> QCoro::Task<> {
            followed << location;
            co_return;
        };
        return made;
    }
    // Reloads the book rather than asking the session, so the expectations see what was saved.
    BookRow row() const
    {
        const Book book = reload(bookId);
        return {book.lastRead, int(book.readPercent), book.readStatus, book.finishedDate};
    }
    // Ends the current utterance and waits for what follows from it. The first drain delivers the
    // event, settle() waits for the player, and the second drain runs work that was queued
    // meanwhile.
    void finishSentence()
    {
        session().driver->finish();
        drainEvents();
        // The last sentence can end the session, and then there is no player left to wait for.
        if (session().player()) {
            runTask(session().player()->settle());
        }
        drainEvents();
    }

    Session* registered = nullptr;
    Session& session() { return *registered; }
    qint64 bookId = 0;
    int clockDays = 0;
    std::shared_ptr<ReaderPublication> publication;
    QStringList followed;
    // Only the address is used, as the identity of the attached reader.
    const char reader = 0;
};

} // namespace

TEST(ReaderSpeechSessionKeys, NameLibraryAndRemoteBooks)
{
    StreamBook remote;
    remote.uniqueId = lit("a1b2");
    EXPECT_EQ(ReaderSpeechSessionController::keyFor(12, std::nullopt), lit("book:12"));
    // A remote book takes precedence over the library id: 12 does not appear in the key.
    EXPECT_EQ(ReaderSpeechSessionController::keyFor(12, remote), lit("stream:a1b2"));
    EXPECT_EQ(ReaderSpeechSessionController().bookKey(), QString());
    EXPECT_EQ(ReaderSpeechSessionController::finishedDateText(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6))),
              lit("2026-01-02T03:04:05.006"));
}

TEST_F(ReaderSpeechSessionTest, WithoutAReaderEverySentenceIsSavedAndTheEndMarksTheBookReadOnce)
{
    runTask(session().attachReader(attachment(&reader)));
    EXPECT_EQ(session().bookKey(), lit("book:%1").arg(bookId));
    runTask(session().play(std::nullopt));
    EXPECT_EQ(followed.size(), 1) << "the reader turned to the first sentence";
    // True means that speech goes on without the reader. finishReaderExit() then completes the
    // exit, after which the mini player may show.
    EXPECT_TRUE(runTask(session().beginReaderExit(&reader, true)));
    runTask(session().finishReaderExit());
    EXPECT_TRUE(session().showMiniPlayer());
    EXPECT_EQ(row().lastRead, session().current()->location) << "the exit saved once";

    QStringList saved{row().lastRead};
    int lastPercent = 0;
    // The limit of 40 sentences makes a session that never completes fail the checks below instead
    // of looping forever.
    for (int i = 0; i < 40 && session().isActive() && session().phase() != ReaderSpeechPhase::completed; ++i) {
        finishSentence();
        const BookRow now = row();
        // Once the last sentence has ended the row may already hold the finished state, so the
        // running checks apply only while a sentence is being spoken.
        if (session().phase() == ReaderSpeechPhase::speaking) {
            EXPECT_EQ(now.lastRead, session().current()->location);
            EXPECT_GE(now.readPercent, lastPercent);
            lastPercent = now.readPercent;
            EXPECT_EQ(now.readStatus, lit("reading"));
        }
        saved << now.lastRead;
    }
    // The end of the book stops the session by itself.
    ASSERT_TRUE(processEventsUntil([&] { return !session().isActive(); }));
    EXPECT_EQ(followed.size(), 1) << "the reader left: nobody follows";
    // What remains are distinct locations, so a position saved twice cannot help to reach the ten.
    saved.removeDuplicates();
    EXPECT_GE(saved.size(), 10) << "a save per sentence";
    const BookRow end = row();
    EXPECT_EQ(end.readPercent, 100);
    EXPECT_EQ(end.readStatus, lit("read"));
    EXPECT_EQ(end.finishedDate, lit("2026-03-04T05:06:07.089"));
    EXPECT_FALSE(session().showMiniPlayer());
    EXPECT_EQ(session().bookKey(), QString());
    publication.reset(); // the session owned and closed it

    // Read again from the start later: still read, and the finished date stays.
    publication = runTask(PublicationLoader::open(fixturePath(lit("speech/speech.epub"))));
    // Finishing now would give 2026-03-09, so the unchanged date below shows that the first one
    // was kept.
    clockDays = 5;
    runTask(session().attachReader(attachment(&reader)));
    runTask(session().play(std::nullopt));
    EXPECT_TRUE(runTask(session().beginReaderExit(&reader, true)));
    runTask(session().finishReaderExit());
    finishSentence();
    const BookRow again = row();
    // The percentage follows the new reading back towards the start, while the status does not
    // fall back to reading.
    EXPECT_LT(again.readPercent, 50);
    EXPECT_EQ(again.readStatus, lit("read"));
    EXPECT_EQ(again.finishedDate, lit("2026-03-04T05:06:07.089"));
    runTask(session().stop(false));
    publication.reset();
}

TEST_F(ReaderSpeechSessionTest, LeavingWhilePausedKeepsTheReadersNewerSave)
{
    runTask(session().attachReader(attachment(&reader)));
    runTask(session().play(std::nullopt));
    finishSentence();
    runTask(session().playPause());
    EXPECT_TRUE(session().isPaused());
    // The reader paged on and saved its own place after speech last moved.
    const Book book = reload(bookId);
    // Written after speech was paused, so it is newer than the last spoken position. Neither the
    // exit nor the final stop may put the spoken position back over it.
    runTask(ReaderSpeechSessionController::savePosition(book, QString(), lit("reader-place"), lit("reading"),
                                                        std::nullopt, 0.5));
    EXPECT_TRUE(runTask(session().beginReaderExit(&reader, true)));
    runTask(session().finishReaderExit());
    EXPECT_EQ(row().lastRead, lit("reader-place"));
    runTask(session().stop(false));
    EXPECT_EQ(row().lastRead, lit("reader-place")) << "nothing newer was announced";
    publication.reset();
}

TEST_F(ReaderSpeechSessionTest, LeavingWithoutGoingOnStopsAndAnotherReaderCanTakeTheBookBack)
{
    const char other = 0;
    runTask(session().attachReader(attachment(&reader)));
    // A reader that is not the owner gets false and leaves the session attached, which is why the
    // next call can still end it.
    EXPECT_FALSE(runTask(session().beginReaderExit(&other, true))) << "not the attached reader";
    EXPECT_FALSE(runTask(session().beginReaderExit(&reader, true))) << "never started: stops";
    EXPECT_EQ(session().bookKey(), QString());

    runTask(session().attachReader(attachment(&reader)));
    runTask(session().play(std::nullopt));
    finishSentence();
    const QString key = session().bookKey();
    EXPECT_TRUE(runTask(session().beginReaderExit(&reader, true)));
    runTask(session().finishReaderExit());
    // A key for another book yields nothing and leaves the session as it was, so the matching
    // request after it still succeeds.
    EXPECT_EQ(session().takePublicationFor(lit("book:999"), &other), nullptr);
    // The same publication object is handed over, not a second one, and the caller becomes the
    // owner before it has attached.
    EXPECT_EQ(session().takePublicationFor(key, &other), publication);
    EXPECT_EQ(session().owner(), &other);
    EXPECT_EQ(session().locationForBook(key), session().current()->location);
    EXPECT_FALSE(session().showMiniPlayer());
    runTask(session().attachReader(attachment(&other)));
    EXPECT_EQ(followed.last(), session().current()->location) << "the new reader turns to the sentence";
    // With false as the second argument the session ends even though a sentence is still current.
    EXPECT_FALSE(runTask(session().beginReaderExit(&other, false)));
    EXPECT_FALSE(session().isActive());
}

// The first stop is held inside the driver while the second is requested. Both must finish from
// that single driver stop.
TEST_F(ReaderSpeechSessionTest, ConcurrentStopsShareOneRun)
{
    runTask(session().attachReader(attachment(&reader)));
    runTask(session().play(std::nullopt));
    SilentDriver* driver = session().driver;
    driver->holdStop.emplace();
    // Starting playback may already have stopped the driver, so the check counts from here rather
    // than from zero.
    const int stopsBefore = driver->stops;
    QCoro::Task<> first = session().stop(true);
    QCoro::Task<> second = session().stop(false);
    drainEvents();
    EXPECT_EQ(driver->stops, stopsBefore + 1);
    // Has to come before the two tasks are awaited, since the first cannot finish while the driver
    // is held.
    driver->holdStop->complete();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_FALSE(session().isActive());
    EXPECT_EQ(session().player(), nullptr);
    EXPECT_EQ(session().drivers, 1);
}

TEST_F(ReaderSpeechSessionTest, ThePauseTimerRunningOutPausesReading)
{
    ManualAnimationClock clock;
    AnimationClock::setDefaultClock(&clock);
    {
        // Created after the default clock is replaced and destroyed before it is put back, so the
        // whole life of this session falls under the manual clock.
        Session timed;
        runTask(timed.attachReader(attachment(&reader)));
        runTask(timed.play(std::nullopt));
        timed.pauseTimer().setMinutes(15);
        // Fifteen minutes are 900,000 ms. At 899,999 the session still plays, and the one
        // millisecond added below makes it pause.
        clock.advance(15 * 60'000.0 - 1);
        drainEvents();
        EXPECT_TRUE(timed.isPlaying());
        clock.advance(1);
        drainEvents();
        // The timer only sets the pause going; the player has to settle before the paused state
        // can be relied on.
        runTask(timed.player()->settle());
        EXPECT_TRUE(timed.isPaused());
        runTask(timed.stop(false));
    }
    AnimationClock::setDefaultClock(nullptr);
}
