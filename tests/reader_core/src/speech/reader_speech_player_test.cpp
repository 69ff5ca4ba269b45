/*
 * Drives a speech player over a fixture book with a driver that makes no sound, so an utterance
 * ends only when a test says so. The player calls the driver, which logs each command; the answers
 * go back through end(), which puts an event on the stream the player listens to. Events and
 * phases arrive later, so a test calls drainEvents(), and settle() where the player goes on by
 * itself, before it looks at the result. Commands are coroutines run to their end by runTask.
 */
#include "reader_core/src/speech/reader_speech_player.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "tests/support/text_literal.h"

#include <gtest/gtest.h>

namespace {

// Records what the player asks; the test says how each utterance ends.
class ScriptedDriver : public ReaderSpeechDriver {
public:
    struct Spoken {
        QString text;
        QString id;
    };
    QList<Spoken> spoken;
    QStringList preloaded;
    QStringList calls;
    // Empty by default, so stopForTransition() returns at once. When set, callers wait on this one
    // completer, and a single complete() lets them all go on.
    std::optional<Completer<void>> holdTransition;

    QCoro::Task<> speak(QString text, QString id) override
    {
        calls << lit("speak");
        spoken << Spoken{text, id};
        co_return;
    }
    QCoro::Task<> preload(QString text) override
    {
        preloaded << text;
        co_return;
    }
    QCoro::Task<> pause() override
    {
        calls << lit("pause");
        co_return;
    }
    QCoro::Task<> stop() override
    {
        calls << lit("stop");
        co_return;
    }
    QCoro::Task<> stopForTransition() override
    {
        calls << lit("transition");
        if (holdTransition) {
            SharedFuture<void> held = holdTransition->future();
            co_await held;
        }
    }
    // The id is not compared with the utterances spoken, so a test can send an event for an old
    // one. The last field stays null even for a failed event.
    void end(const QString& id, ReaderSpeechEventType type) { events_.add(ReaderSpeechEvent{id, type, nullptr}); }
};

class ReaderSpeechPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        publication = runTask(PublicationLoader::open(fixturePath(lit("speech/speech.epub"))));
        // The player takes over the cursor but gets only the address of the driver, which the
        // fixture keeps.
        player = std::make_unique<ReaderSpeechPlayer>(std::make_unique<ReaderSpeechCursor>(publication), &driver,
                                                      [this](ReaderUtterance utterance) -> QCoro::Task<> {
                                                          announced << utterance.text;
                                                          co_return;
                                                      });
        phasesSeen = player->states().listen([this](const ReaderSpeechPhase& phase) { phases << phase; });
    }
    void TearDown() override
    {
        // The player goes first, because its cursor works on the publication that is closed next.
        runTask(player->close());
        runTask(publication->close());
    }
    // Ends the utterance being spoken the way the engine would, then lets the player go on.
    void complete()
    {
        // Needs an utterance already spoken, since last() must not be called on an empty list. The
        // event is delivered by drainEvents(); settle() then waits for the work it sets off, such
        // as speaking the next sentence.
        driver.end(driver.spoken.last().id, ReaderSpeechEventType::completed);
        drainEvents();
        runTask(player->settle());
    }
    QString lastSpoken() const { return driver.spoken.isEmpty() ? QString() : driver.spoken.last().text; }

    std::shared_ptr<ReaderPublication> publication;
    // Declared before the player, which has its address: members are destroyed in reverse order,
    // so the driver outlives the player.
    ScriptedDriver driver;
    std::unique_ptr<ReaderSpeechPlayer> player;
    QStringList announced;
    QList<ReaderSpeechPhase> phases;
    // Declared last and so destroyed first, before the list its callback appends to.
    BroadcastStream<ReaderSpeechPhase>::Subscription phasesSeen;
};

} // namespace

TEST_F(ReaderSpeechPlayerTest, ReadsOnAfterEachCompletionAndPreloadsTheNextSentence)
{
    runTask(player->play());
    EXPECT_EQ(lastSpoken(), lit("Chapter One"));
    EXPECT_EQ(driver.preloaded, QStringList{lit("The fox ran home.")});
    EXPECT_EQ(player->phase(), ReaderSpeechPhase::speaking);
    complete();
    EXPECT_EQ(lastSpoken(), lit("The fox ran home."));
    EXPECT_EQ(announced, (QStringList{lit("Chapter One"), lit("The fox ran home.")})) << "announced before speaking";

    // An event of an earlier utterance, or a repeated one, changes nothing.
    driver.end(driver.spoken.first().id, ReaderSpeechEventType::completed);
    drainEvents();
    runTask(player->settle());
    // The id of "Chapter One" is no longer the current one. Had its second completion counted, a
    // third utterance would have been spoken here.
    EXPECT_EQ(driver.spoken.size(), 2);

    // To the end of the book: the last completion ends "completed".
    for (int i = 0; i < 20 && player->phase() != ReaderSpeechPhase::completed; ++i) {
        // The limit of 20 rounds makes a player that never reaches the end fail the checks below
        // rather than loop for ever.
        complete();
    }
    EXPECT_EQ(lastSpoken(), lit("The end came."));
    EXPECT_EQ(player->phase(), ReaderSpeechPhase::completed);
}

TEST_F(ReaderSpeechPlayerTest, PauseThenPlaySpeaksTheSameSentenceAgainUnderANewIdAndLateEventsAreIgnored)
{
    runTask(player->play());
    // Moves to the second sentence before pausing, so that resuming there can be told from
    // starting the book again, which would speak "Chapter One".
    complete();
    const ScriptedDriver::Spoken before = driver.spoken.last();
    runTask(player->pause());
    EXPECT_EQ(player->phase(), ReaderSpeechPhase::paused);
    driver.end(before.id, ReaderSpeechEventType::completed); // the engine's late word on it
    drainEvents();
    runTask(player->settle());
    EXPECT_EQ(player->phase(), ReaderSpeechPhase::paused);

    runTask(player->play());
    EXPECT_EQ(driver.spoken.last().text, before.text);
    // With the same id, a late event of the paused utterance could not be told from one of the new
    // utterance.
    EXPECT_NE(driver.spoken.last().id, before.id);

    // A cancel of the utterance being spoken stops; a failure carries the driver's error.
    driver.end(driver.spoken.last().id, ReaderSpeechEventType::cancelled);
    drainEvents();
    // Draining is enough here: the phase changes as the event is handled, with no next sentence to
    // wait for.
    EXPECT_EQ(player->phase(), ReaderSpeechPhase::stopped);
    runTask(player->play());
    driver.end(driver.spoken.last().id, ReaderSpeechEventType::failed);
    drainEvents();
    EXPECT_EQ(player->phase(), ReaderSpeechPhase::failed);
    ASSERT_TRUE(player->error());
    EXPECT_EQ(errorText(player->error()), lit("Bad state: Speech driver failed"));
}

TEST_F(ReaderSpeechPlayerTest, ANewerCommandOvertakesAWaitingOne)
{
    driver.holdTransition.emplace();
    // A QCoro task starts running when it is called, so the first play is already under way when
    // the second begins.
    QCoro::Task<> firstPlay = player->play();
    QCoro::Task<> secondPlay = player->play();
    // Must come before the tasks are run to their end; otherwise runTask would wait on a
    // transition that nothing completes.
    driver.holdTransition->complete();
    runTask(std::move(firstPlay));
    runTask(std::move(secondPlay));
    // The first play was overtaken while it waited: only the second spoke.
    EXPECT_EQ(driver.spoken.size(), 1);
    // Both plays asked for the transition, so the first one gave up after its wait and not before
    // it.
    EXPECT_EQ(driver.calls.count(lit("transition")), 2);
}

TEST_F(ReaderSpeechPlayerTest, SkipsAndSeeksAtTheEdgesOfTheBook)
{
    runTask(player->play());
    // Back from the book's first sentence: that sentence again, never the end of the book.
    runTask(player->skip(-1));
    EXPECT_EQ(lastSpoken(), lit("Chapter One"));
    EXPECT_EQ(player->phase(), ReaderSpeechPhase::speaking);

    // A seek while paused moves, announces and stays paused without speaking.
    runTask(player->pause());
    const int spokenBefore = int(driver.spoken.size());
    // The first argument is a fraction of the book and the second a location; 1.0 lands on the
    // last sentence, not past it.
    runTask(player->seek(1.0, std::nullopt));
    EXPECT_EQ(player->phase(), ReaderSpeechPhase::paused);
    EXPECT_EQ(int(driver.spoken.size()), spokenBefore);
    EXPECT_EQ(announced.last(), lit("The end came."));

    runTask(player->skip(1));
    EXPECT_EQ(player->phase(), ReaderSpeechPhase::completed) << "forward past the last sentence";

    // Bad arguments fail at once and leave the queue alone.
    const QStringList callsBefore = driver.calls;
    EXPECT_TRUE(failureOf(player->skip(0)).contains(lit("direction")));
    // Exactly one of fraction and location must be given: neither fails here, both fail on the
    // next line.
    EXPECT_TRUE(failureOf(player->seek(std::nullopt, std::nullopt)).contains(lit("Specify either a location or a fraction")));
    EXPECT_TRUE(failureOf(player->seek(0.5, lit("x"))).contains(lit("Specify either a location or a fraction")));
    // The driver got no call, so the arguments are checked before anything being spoken is
    // touched.
    EXPECT_EQ(driver.calls, callsBefore);

    // TearDown closes the player again, so a second close() has to work too.
    runTask(player->close());
    drainEvents(); // phases set before the close still arrive
    // Cleared only after draining, or phases from before the close would be taken for new ones.
    phases.clear();
    EXPECT_EQ(failureOf(player->play()), lit("Bad state: Speech player is closed"));
    drainEvents();
    EXPECT_TRUE(phases.isEmpty()) << "no phase after close";
}
