#include "app/service/reader_speech_session_controller.h"

#include "platform/animation_clock.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

namespace {

QString lit(const char* text)
{
    return QString::fromUtf8(text);
}

class HeldPlayer : public ReaderSpeechPlayer {
public:
    int stops = 0;
    std::optional<Completer<void>> hold;
    using ReaderSpeechPlayer::setPhase;
    QCoro::Task<> stop() override
    {
        ++stops;
        if (hold) {
            co_await hold->future();
        }
        setPhase(ReaderSpeechPhase::stopped);
    }
};

// The session with a player whose stop can be held.
class Session : public ReaderSpeechSessionController {
public:
    int players = 0;
    HeldPlayer* held() const { return static_cast<HeldPlayer*>(player()); }

protected:
    std::unique_ptr<ReaderSpeechPlayer> createPlayer(const ReaderSpeechAttachment&) override
    {
        ++players;
        return std::make_unique<HeldPlayer>();
    }
};

QCoro::Task<> stopThenMark(ReaderSpeechSessionController* session, bool autoSync, bool* done)
{
    co_await session->stop(autoSync);
    *done = true;
}

ReaderSpeechAttachment reader(const void* owner, qint64 bookId)
{
    ReaderSpeechAttachment attachment;
    attachment.owner = owner;
    attachment.book.bookId = bookId;
    return attachment;
}

} // namespace

TEST(ReaderSpeechSessionControllerTest, AttachingMakesTheReaderTheOwnerAndAnotherBookStopsTheOldSessionFirst)
{
    Session session;
    EXPECT_EQ(session.player(), nullptr);
    const char first = 0;
    const char second = 0;
    runTask(session.attachReader(reader(&first, 7)));
    EXPECT_EQ(session.owner(), &first);
    EXPECT_EQ(session.bookKey(), lit("book:7"));
    HeldPlayer* player = session.held();
    ASSERT_NE(player, nullptr);

    // Another reader of the same book keeps the player.
    runTask(session.attachReader(reader(&second, 7)));
    EXPECT_EQ(session.owner(), &second);
    EXPECT_EQ(session.held(), player);
    EXPECT_EQ(player->stops, 0);

    QList<ReaderSpeechPhase> phases;
    auto listening = session.states().listen([&](const ReaderSpeechPhase& phase) { phases << phase; });
    player->setPhase(ReaderSpeechPhase::speaking);
    drainEvents();
    EXPECT_EQ(phases, QList<ReaderSpeechPhase>{ReaderSpeechPhase::speaking});

    runTask(session.attachReader(reader(&first, 8)));
    EXPECT_EQ(session.bookKey(), lit("book:8"));
    EXPECT_EQ(session.players, 2) << "a new book gets a player of its own";
    drainEvents();
    EXPECT_EQ(phases.last(), ReaderSpeechPhase::stopped) << "the old book's player stopped first";
}

TEST(ReaderSpeechSessionControllerTest, ConcurrentStopsShareOneRun)
{
    Session session;
    const char owner = 0;
    runTask(session.attachReader(reader(&owner, 7)));
    session.held()->hold.emplace();
    bool firstDone = false;
    bool secondDone = false;
    launchDetached(stopThenMark(&session, true, &firstDone), lit("first stop"));
    launchDetached(stopThenMark(&session, false, &secondDone), lit("second stop"));
    drainEvents();
    EXPECT_EQ(session.held()->stops, 1);
    EXPECT_FALSE(firstDone || secondDone);
    session.held()->hold->complete();
    EXPECT_TRUE(processEventsUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(session.held()->phase(), ReaderSpeechPhase::stopped);
    session.held()->hold.reset();
    runTask(session.stop());
    EXPECT_EQ(session.held()->stops, 2) << "a later stop runs again";
}

TEST(ReaderSpeechSessionControllerTest, WithoutAnEnginePlayingAndSkippingFailWithAClearError)
{
    ReaderSpeechSessionController session;
    runTask(session.play(lit("somewhere")));
    runTask(session.skip(1));
    EXPECT_FALSE(session.isActive()) << "no player: nothing to do";

    const char owner = 0;
    runTask(session.attachReader(reader(&owner, 7)));
    for (const bool skipping : {false, true}) {
        try {
            runTask(skipping ? session.skip(1) : session.play(std::nullopt));
            ADD_FAILURE() << "no engine, no speech";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), lit("No speech engine is installed"));
        }
    }
    EXPECT_FALSE(session.isActive());
}

TEST(ReaderSpeechSessionControllerTest, ThePauseTimerRunningOutPausesThePlayer)
{
    ManualAnimationClock clock;
    AnimationClock::setDefaultClock(&clock);
    Session session;
    const char owner = 0;
    runTask(session.attachReader(reader(&owner, 7)));
    session.held()->setPhase(ReaderSpeechPhase::speaking);
    session.pauseTimer().setMinutes(15);
    clock.advance(15 * 60'000.0 - 1);
    drainEvents();
    EXPECT_EQ(session.held()->phase(), ReaderSpeechPhase::speaking);
    clock.advance(1);
    drainEvents();
    EXPECT_EQ(session.held()->phase(), ReaderSpeechPhase::paused);
    EXPECT_FALSE(session.pauseTimer().isRunning());
    AnimationClock::setDefaultClock(nullptr);
}
