/*
 * Plays scripted pointer sequences into the gesture arena and compares the callbacks it makes, in
 * order, with an expected list. run() ties the callbacks to a text log, turns each Step into a
 * pointer event or a tick, and returns the log, so one table row describes a whole gesture. Time
 * comes only from the steps: a long press or a waiting tap is reported when tick() is called with
 * a late enough time. The velocity tracker is tested by itself at the end.
 */
#include "app/user_widget/read_widget/reader_gesture_arena.h"

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include <vector>

namespace {

using Phase = ReaderPointerEvent::Phase;

// One input step: a pointer event, or 't' for the owner's tick at `time`.
struct Step {
    char op;  // d, m, u, c, t
    int id;
    double x;
    double y;
    qint64 time;
    ReaderPointerKind kind = ReaderPointerKind::touch;
    // This default also applies to touch steps and to releases, so only rows with another button
    // name one.
    Qt::MouseButtons buttons = Qt::LeftButton;
};

QString point(QPointF p)
{
    return QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
}

QStringList run(const ReaderGestureArena::Options& options, const std::vector<Step>& steps)
{
    // The callbacks hold this log by reference; it is declared before the arena and so outlives
    // it.
    QStringList log;
    ReaderGestureArena::Callbacks callbacks;
    callbacks.onTap = [&](QPointF p) { log << "tap" + point(p); };
    callbacks.onSecondaryTap = [&](QPointF p) { log << "secondary" + point(p); };
    callbacks.onDoubleTap = [&](QPointF p) { log << "double" + point(p); };
    callbacks.onLongPressStart = [&](QPointF p) { log << "press" + point(p); };
    callbacks.onLongPressMove = [&](QPointF p) { log << "pressMove" + point(p); };
    callbacks.onLongPressEnd = [&](QPointF p) { log << "pressEnd" + point(p); };
    callbacks.onDragStart = [&](QPointF p) { log << "drag" + point(p); };
    callbacks.onDragUpdate = [&](QPointF p) { log << "dragMove" + point(p); };
    callbacks.onDragEnd = [&](QPointF v, bool cancelled) {
        // The velocity is rounded to whole numbers, so tiny errors in the fit do not change the
        // text.
        log << QStringLiteral("dragEnd(%1,%2)").arg(qRound(v.x())).arg(cancelled ? "cancelled" : "done");
    };
    callbacks.onScaleStart = [&](QPointF p) { log << "scale" + point(p); };
    callbacks.onScaleUpdate = [&](double s, QPointF) { log << QStringLiteral("scaleBy(%1)").arg(s); };
    callbacks.onScaleEnd = [&] { log << "scaleEnd"; };
    ReaderGestureArena arena(options, callbacks);
    for (const Step& step : steps) {
        // A tick uses only the time; the id and the position in such a step are fillers.
        if (step.op == 't') {
            arena.tick(step.time);
            continue;
        }
        // Any letter other than d, m, u and t ends up as a cancel, so a mistyped step would cancel
        // the gesture without a warning.
        const Phase phase = step.op == 'd' ? Phase::down
                            : step.op == 'm' ? Phase::move
                            : step.op == 'u' ? Phase::up
                                             : Phase::cancel;
        arena.handle({phase, step.id, step.kind, QPointF(step.x, step.y), step.time, step.buttons});
    }
    return log;
}

struct Case {
    const char* name;
    ReaderGestureArena::Options options;
    std::vector<Step> steps;
    QStringList expected;
};

ReaderGestureArena::Options withDoubleTap()
{
    ReaderGestureArena::Options options;
    // With this on, a single tap is held back until no second tap can follow.
    options.doubleTap = true;
    return options;
}

ReaderGestureArena::Options withScale()
{
    ReaderGestureArena::Options options;
    options.scale = true;
    return options;
}

// The page-drag rule: touch only, eager once 8 px mostly sideways.
ReaderGestureArena::Options pageDrag()
{
    ReaderGestureArena::Options options;
    // The answer has three values: false refuses the drag for good, true starts it at once, and
    // nullopt leaves the decision to the arena's ordinary slop.
    options.acceptDrag = [](ReaderPointerKind kind, QPointF sum) -> std::optional<bool> {
        if (kind == ReaderPointerKind::mouse) {
            return false;
        }
        // A sum of (8, 3) is about 8.5 long and more sideways than vertical, so it is accepted.
        // (0, 10) is long enough but vertical, so it falls through to nullopt.
        if (std::hypot(sum.x(), sum.y()) >= 8 && std::abs(sum.x()) >= std::abs(sum.y())) {
            return true;
        }
        return std::nullopt;
    };
    return options;
}

constexpr auto mouse = ReaderPointerKind::mouse;

// The rows fix the slop from both sides: (10, 10) to (20, 20) is about 14.1 px and still allows a
// long press, while a move of 19 px starts a drag. Both gestures report the pointer's current
// position and not where it went down, hence press(20,20) and drag(30,10).
TEST(ReaderGestureArenaTest, SequencesSettleOnOneGesture)
{
    // Ticks one millisecond apart pin the deadlines. A press at 0 is no long press at 499 but is
    // one at 500. A tap released at 50 is still held at 349 and reported at 350, which is 300
    // after the release.
    const std::vector<Case> cases = {
        {"a short still press is a tap", {}, {{'d', 1, 10, 10, 0}, {'m', 1, 12, 11, 50}, {'u', 1, 12, 11, 100}},
         {"tap(12,11)"}},
        {"a press past the deadline is a long press, not a tap",
         {},
         {{'d', 1, 10, 10, 0}, {'t', 0, 0, 0, 499}, {'t', 0, 0, 0, 500}, {'m', 1, 30, 10, 600}, {'u', 1, 30, 10, 700}},
         {"press(10,10)", "pressMove(30,10)", "pressEnd(30,10)"}},
        {"moving past the slop before the deadline drags instead",
         {},
         {{'d', 1, 10, 10, 0}, {'m', 1, 30, 10, 50}, {'t', 0, 0, 0, 600}, {'u', 1, 30, 10, 700}},
         {"drag(30,10)", "dragEnd(0,done)"}},
        {"within the slop the press still becomes a long press",
         {},
         {{'d', 1, 10, 10, 0}, {'m', 1, 20, 20, 50}, {'t', 0, 0, 0, 500}},
         {"press(20,20)"}},
        {"a right click is a secondary tap",
         {},
         {{'d', 1, 5, 5, 0, mouse, Qt::RightButton}, {'u', 1, 5, 5, 40, mouse, Qt::RightButton}},
         {"secondary(5,5)"}},
        {"two quick taps nearby are one double tap",
         withDoubleTap(),
         {{'d', 1, 10, 10, 0}, {'u', 1, 10, 10, 50}, {'d', 1, 14, 12, 200}, {'u', 1, 14, 12, 250}, {'t', 0, 0, 0, 900}},
         {"double(14,12)"}},
        {"a lone tap waits out the double-tap time",
         withDoubleTap(),
         {{'d', 1, 10, 10, 0}, {'u', 1, 10, 10, 50}, {'t', 0, 0, 0, 349}, {'t', 0, 0, 0, 350}},
         {"tap(10,10)"}},
        {"a far second tap makes two taps",
         withDoubleTap(),
         {{'d', 1, 10, 10, 0}, {'u', 1, 10, 10, 50}, {'d', 1, 300, 10, 150}, {'u', 1, 300, 10, 200}, {'t', 0, 0, 0, 500}},
         {"tap(10,10)", "tap(300,10)"}},
        {"a second finger turns a drag into a scale",
         withScale(),
         {{'d', 1, 100, 100, 0},
          {'m', 1, 130, 100, 20},
          {'d', 2, 230, 100, 30},
          {'m', 2, 330, 100, 40},
          {'u', 2, 330, 100, 50},
          {'u', 1, 130, 100, 60}},
         {"drag(130,100)", "dragEnd(0,cancelled)", "scale(180,100)", "scaleBy(2)", "scaleEnd"}},
        {"two fingers without scale are no tap", {}, {{'d', 1, 10, 10, 0}, {'d', 2, 50, 10, 10}, {'u', 2, 50, 10, 20},
                                                      {'u', 1, 10, 10, 30}, {'t', 0, 0, 0, 900}}, {}},
        {"the page rule accepts 8 px sideways at once",
         pageDrag(),
         {{'d', 1, 0, 0, 0}, {'m', 1, 8, 3, 10}, {'m', 1, 20, 3, 20}},
         {"drag(8,3)", "dragMove(20,3)"}},
        {"the page rule leaves a vertical move to the slop",
         pageDrag(),
         {{'d', 1, 0, 0, 0}, {'m', 1, 0, 10, 10}, {'m', 1, 0, 19, 20}},
         {"drag(0,19)"}},
        {"the page rule never drags a mouse, and the click is no tap",
         pageDrag(),
         {{'d', 1, 0, 0, 0, mouse}, {'m', 1, 40, 0, 10, mouse}, {'u', 1, 40, 0, 20, mouse}},
         {}},
        {"a cancel ends a drag as cancelled with its velocity",
         {},
         {{'d', 1, 0, 0, 0}, {'m', 1, 20, 0, 10}, {'m', 1, 40, 0, 20}, {'c', 1, 40, 0, 20}},
         {"drag(20,0)", "dragMove(40,0)", "dragEnd(2000,cancelled)"}},
        {"a cancel drops a pending tap and a long press", {}, {{'d', 1, 0, 0, 0}, {'c', 1, 0, 0, 10}, {'t', 0, 0, 0, 600}},
         {}},
    };
    // In the scale row the fingers stand at x = 130 and 230, so the centre is 180 and the distance
    // 100; moving one to 330 makes it 200, a scale of 2. In the cancel row 40 px in 20 ms gives
    // 2000 px per second.
    for (const Case& c : cases) {
        // Comparing joined strings prints both sequences in full on a failure. An empty expected
        // list means that no callback at all may fire.
        EXPECT_EQ(run(c.options, c.steps).join(' ').toStdString(), c.expected.join(' ').toStdString()) << c.name;
    }
}

TEST(ReaderGestureArenaTest, DeadlinesFollowThePressAndThePendingTap)
{
    // All callbacks are left empty, so the arena also has to cope with a gesture nobody listens
    // to.
    ReaderGestureArena arena(withDoubleTap(), {});
    EXPECT_FALSE(arena.nextDeadline());
    arena.handle({Phase::down, 1, ReaderPointerKind::touch, {}, 1000});
    // The long press is due 500 after the press: 1000 + 500.
    EXPECT_EQ(arena.nextDeadline(), 1500);
    arena.handle({Phase::up, 1, ReaderPointerKind::touch, {}, 1100});
    // The release drops the long-press deadline and starts the wait for a second tap: 1100 + 300.
    EXPECT_EQ(arena.nextDeadline(), 1400);
    arena.tick(1400);
    // Once the held tap is settled nothing is due, so an owner has no reason to keep ticking.
    EXPECT_FALSE(arena.nextDeadline());
}

TEST(ReaderVelocityTrackerTest, FitsRecentSamplesAndForgetsStops)
{
    struct VelocityCase {
        const char* name;
        std::vector<std::pair<qint64, QPointF>> samples;
        qint64 now;
        QPointF expected;
    };
    // Times are in milliseconds and velocities in px per second: 10 px in 10 ms is 1000. In the
    // pause row the 50 ms gap between 10 and 60 cuts off the earlier jump, leaving 10 px in 10 ms.
    // The flick would be 100 px in 1 ms, or 100000, and is held at maxVelocity.
    const std::vector<VelocityCase> cases = {
        {"steady motion", {{0, {0, 0}}, {10, {10, -5}}, {20, {20, -10}}, {30, {30, -15}}}, 30, {1000, -500}},
        {"samples older than the horizon do not count",
         {{0, {500, 0}}, {200, {0, 0}}, {210, {10, 0}}, {220, {20, 0}}},
         220,
         {1000, 0}},
        {"a pause inside the samples starts the fit after it",
         {{0, {0, 0}}, {10, {100, 0}}, {60, {100, 0}}, {70, {110, 0}}},
         70,
         {1000, 0}},
        {"a pointer resting before release has no velocity", {{0, {0, 0}}, {10, {10, 0}}}, 60, {0, 0}},
        {"one sample has no velocity", {{0, {0, 0}}}, 0, {0, 0}},
        {"a flick is capped", {{0, {0, 0}}, {1, {100, 0}}}, 1, {ReaderVelocityTracker::maxVelocity, 0}},
    };
    for (const VelocityCase& c : cases) {
        ReaderVelocityTracker tracker;
        for (const auto& [time, position] : c.samples) {
            tracker.addPosition(time, position);
        }
        // The release time is passed separately from the samples, so a finger that rested after
        // its last move can be told from one still moving: a last sample at 10 and a release at 60
        // give zero.
        const QPointF v = tracker.velocity(c.now);
        EXPECT_NEAR(v.x(), c.expected.x(), 1e-6) << c.name;
        EXPECT_NEAR(v.y(), c.expected.y(), 1e-6) << c.name;
    }
}

TEST(ReaderVelocityTrackerTest, KeepsOnlyItsRingOfSamples)
{
    ReaderVelocityTracker tracker;
    for (int i = 0; i < 1000; ++i) {
        // The motion is a steady 2 px per millisecond, so whichever recent samples remain the fit
        // must give 2000. Old samples mixed with new ones in the wrong order could upset it.
        tracker.addPosition(i, QPointF(i * 2.0, 0));
    }
    EXPECT_NEAR(tracker.velocity(999).x(), 2000, 1e-6);
}

} // namespace
