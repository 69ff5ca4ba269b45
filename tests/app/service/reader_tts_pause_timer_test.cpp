/*
 * Checks the countdown of ReaderTtsPauseTimer on a manual clock counting milliseconds, so no test
 * waits. Watched ties a clock to a timer and counts its change signals and expiries, which the
 * tests compare after moving the clock.
 */
#include "app/service/reader_tts_pause_timer.h"

#include "platform/animation_clock.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

namespace {

constexpr double minute = 60'000.0;

struct Watched {
    // Declared before the timer, which is given its address, so it is built first and destroyed
    // last.
    ManualAnimationClock clock;
    ReaderTtsPauseTimer timer{&clock};
    int changes = 0;
    int expiries = 0;
    Watched()
    {
        QObject::connect(&timer, &ReaderTtsPauseTimer::changed, [this] { ++changes; });
        timer.setOnExpired([this] { ++expiries; });
    }
};

} // namespace

TEST(ReaderTtsPauseTimerTest, CountsDownInWholeMinutesRoundedUpAndNotifiesOnceASecond)
{
    Watched w;
    EXPECT_EQ(w.timer.remainingMinutes(), 0) << "off";
    w.timer.setMinutes(15);
    EXPECT_EQ(w.timer.minutes(), 15);
    ASSERT_TRUE(w.timer.endTime().has_value());
    EXPECT_DOUBLE_EQ(*w.timer.endTime(), 15 * minute);
    EXPECT_EQ(w.changes, 1);

    // Ticks within one second say nothing new; each second passed says it once.
    for (int i = 0; i < 3; ++i) {
        w.clock.advance(300);
    }
    EXPECT_EQ(w.changes, 1);
    // Completes the first second: three steps of 300 ms made 900.
    w.clock.advance(100);
    EXPECT_EQ(w.changes, 2);
    w.clock.advance(2000);
    EXPECT_EQ(w.changes, 3) << "a late tick counts once";

    struct Case {
        double elapsed;
        int remaining;
    };
    // After 59,999 ms, 14 minutes and 1 ms are left, which reads as 15; one millisecond later it
    // reads 14.
    for (const Case& c : {Case{minute - 1, 15}, Case{minute, 14}, Case{14 * minute + 1, 1}, Case{15 * minute - 1, 1}}) {
        // The cases give time since the start, so they must ascend and the clock moves by the
        // difference.
        w.clock.advance(c.elapsed - w.clock.nowMs());
        EXPECT_EQ(w.timer.remainingMinutes(), c.remaining) << c.elapsed;
    }
    EXPECT_EQ(w.expiries, 0);
    w.clock.advance(1);
    EXPECT_EQ(w.expiries, 1);
    EXPECT_FALSE(w.timer.isRunning());
    EXPECT_EQ(w.timer.minutes(), 0);
    EXPECT_EQ(w.timer.remainingMinutes(), 0);
    w.clock.advance(minute);
    EXPECT_EQ(w.expiries, 1) << "it runs out once";
}

TEST(ReaderTtsPauseTimerTest, NoMinutesSwitchItOffAndANewChoiceStartsAFreshCountdown)
{
    for (const int off : {0, -5}) {
        Watched w;
        w.timer.setMinutes(30);
        w.clock.advance(10 * minute);
        w.timer.setMinutes(45);
        EXPECT_EQ(w.timer.remainingMinutes(), 45) << "a fresh countdown";
        const int before = w.changes;
        w.timer.setMinutes(off);
        EXPECT_EQ(w.changes, before + 1);
        EXPECT_FALSE(w.timer.isRunning());
        EXPECT_EQ(w.timer.minutes(), 0);
        // Passes the ends of both earlier countdowns, so neither may still fire.
        w.clock.advance(60 * minute);
        EXPECT_EQ(w.expiries, 0) << off;
        w.timer.cancel();
        EXPECT_EQ(w.changes, before + 1) << "cancelling an idle timer says nothing";
    }
}
