/*
 * Checks the curve and the animation controller on a manual clock, where a run moves only when a
 * test advances the time. Starting a run gives a future whose outcome tells whether it completed
 * or was cancelled, and the controller counts as a user of the clock only while it runs. The tests
 * follow a run through its end, a stop, a new run that replaces it and calls made from its own
 * listeners.
 */
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(CubicBezierCurve, MatchesKnownPointsOfStandardCurves)
{
    const CubicBezierCurve linear(0.0, 0.0, 1.0, 1.0);
    const CubicBezierCurve easeInOut(0.42, 0.0, 0.58, 1.0);
    const CubicBezierCurve easeOut(0.0, 0.0, 0.58, 1.0);
    for (double t : {0.0, 0.1, 0.25, 0.5, 0.9, 1.0}) {
        EXPECT_NEAR(linear(t), t, 1e-9);
        // A symmetric curve mirrors itself around the middle.
        EXPECT_NEAR(easeInOut(t) + easeInOut(1.0 - t), 1.0, 1e-7);
    }
    EXPECT_NEAR(easeInOut(0.5), 0.5, 1e-7);
    EXPECT_GT(easeOut(0.25), 0.25);
    // Input outside 0..1 is held at the ends of the curve.
    EXPECT_EQ(easeOut(-1.0), 0.0);
    EXPECT_EQ(easeOut(2.0), 1.0);
}

TEST(AnimationController, RunsOnAManualClockAndReportsCompletion)
{
    ManualAnimationClock clock;
    AnimationController controller(200ms, &clock);
    QList<double> values;
    QObject::connect(&controller, &AnimationController::valueChanged, [&](double v) { values << v; });
    auto run = controller.forward();
    EXPECT_EQ(clock.users(), 1);
    clock.advance(50);
    clock.advance(50);
    EXPECT_DOUBLE_EQ(controller.value(), 0.5);
    // The steps make 250 ms for a run of 200 ms, so the last value is held at 1.0; the first step
    // gave 50 / 200 = 0.25.
    clock.advance(150);
    EXPECT_EQ(runAwait(run), AnimationOutcome::completed);
    EXPECT_EQ(values, (QList<double>{0.25, 0.5, 1.0}));
    EXPECT_EQ(clock.users(), 0);
    EXPECT_FALSE(controller.isAnimating());
}

TEST(AnimationController, TellsAStopAsCompletedFromACancel)
{
    ManualAnimationClock clock;
    AnimationController controller(100ms, &clock);
    auto cancelled = controller.forward();
    clock.advance(30);
    auto superseding = controller.reverse();
    EXPECT_EQ(runAwait(cancelled), AnimationOutcome::cancelled);
    clock.advance(10);
    controller.stop(false);
    EXPECT_EQ(runAwait(superseding), AnimationOutcome::completed);
    // Reverse from 0.3 covers 30% of the distance, so it takes 30 ms: 10 ms moved it by a third.
    EXPECT_NEAR(controller.value(), 0.2, 1e-9);

    const CubicBezierCurve easeIn(0.42, 0.0, 1.0, 1.0);
    // A duration given to animateTo covers whatever distance is left, unlike the shortened reverse
    // above: the 0.8 from 0.2 to 1.0 takes the full 100 ms, so 50 ms is the middle of the curve.
    auto curved = controller.animateTo(1.0, 100ms, easeIn);
    clock.advance(50);
    EXPECT_NEAR(controller.value(), 0.2 + 0.8 * easeIn(0.5), 1e-9);
    controller.stop();
    EXPECT_EQ(runAwait(curved), AnimationOutcome::cancelled);
}

TEST(AnimationController, ListenersMayStopOrRestartOnTheLastTick)
{
    ManualAnimationClock clock;
    AnimationController controller(100ms, &clock);
    QMetaObject::Connection stopper = QObject::connect(&controller, &AnimationController::valueChanged, [&](double v) {
        if (v >= 1.0) {
            controller.stop(false);
        }
    });
    auto stopped = controller.forward();
    clock.advance(100);
    EXPECT_EQ(runAwait(stopped), AnimationOutcome::completed);
    EXPECT_EQ(clock.users(), 0);
    QObject::disconnect(stopper);

    // A run started from the last tick of the previous one keeps running.
    std::optional<SharedFuture<AnimationOutcome>> next;
    QObject::connect(&controller, &AnimationController::valueChanged, [&](double v) {
        if (v <= 0.0 && !next) {
            // This runs inside the last tick of the reverse run, before that run has reported its
            // end. The new run replaces it, so back ends as cancelled although the value reached
            // 0.
            next = controller.forward();
        }
    });
    auto back = controller.reverse();
    clock.advance(100);
    EXPECT_EQ(runAwait(back), AnimationOutcome::cancelled);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(controller.isAnimating());
    clock.advance(100);
    EXPECT_EQ(runAwait(*next), AnimationOutcome::completed);
}
