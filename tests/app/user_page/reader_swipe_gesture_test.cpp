/*
 * Drives the vertical swipe gesture of a reader page with a hand-moved clock, so the rebound needs
 * no real time. A drag feeds the gesture two moves, the gesture shifts the page and decides on an
 * action, and releasing it lets the rebound run while the rig steps the clock. The rig records the
 * actions that ran, which tells a completed swipe from one that sprang back.
 */
#include "app/user_page/reader_swipe_gesture.h"

#include "platform/animation_clock.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace {

// A page of the given height inside a parent, with a gesture that records what it ran.
struct Rig {
    ManualAnimationClock clock;
    QWidget parent;
    // A child of parent, which deletes it; the pointer stays valid as long as the rig does.
    QWidget* page = new QWidget(&parent);
    std::vector<ReaderSwipeAction> ran;
    bool enabled = true;
    ReaderSwipeGesture* gesture = nullptr;

    explicit Rig(int height)
    {
        // Installed before the gesture is created, so that its animation runs on the manual clock.
        // The destructor takes it out again, because the clock dies with the rig.
        AnimationClock::setDefaultClock(&clock);
        parent.resize(400, height);
        page->setGeometry(0, 0, 400, height);
        ReaderSwipeGesture::Config config;
        // Reads the member at each call, so a test can switch the gesture off in the middle of a
        // drag.
        config.isEnabled = [this] { return enabled; };
        config.upAction = ReaderSwipeAction::leave;
        config.downAction = ReaderSwipeAction::bookmark;
        config.onAction = [this](ReaderSwipeAction action) -> QCoro::Task<> {
            ran.push_back(action);
            co_return;
        };
        // The page counts as bookmarked, hence the label "Remove bookmark" for the downward
        // action.
        config.isBookmarked = [] { return true; };
        gesture = new ReaderSwipeGesture(page, config);
    }
    ~Rig() { AnimationClock::setDefaultClock(nullptr); }

    void settle()
    {
        // Steps 40 * 16 = 640 ms of animation time, with a drain after each step so that queued
        // work and the action's coroutine can run in between.
        for (int i = 0; i < 40; ++i) {
            clock.advance(16);
            drainEvents();
        }
    }
    // A drag straight down by dy (negative: up) in steps, starting at time 0.
    void drag(double dy, double dx = 0, qint64 decideAt = 10)
    {
        gesture->start(0, true);
        // Moves are increments, not positions: drag(90) sends 45 and 45, and the page ends at 90.
        // The sideways part goes into the first move alone, the one at decideAt.
        gesture->move(QPointF(dx, dy / 2), decideAt);
        gesture->move(QPointF(0, dy / 2), decideAt + 10);
    }
};

} // namespace

TEST(ReaderSwipeGesture, ThresholdsAndLargestDisplacementFollowTheHeight)
{
    struct Case {
        double height;
        double threshold;
        double largest;
    };
    // The largest displacement is 0.45 of the height, 225 for 500. The threshold does not scale
    // that way: 72 is 24% of 300, while 128 is 12.8% of 1000.
    for (const Case& entry : std::vector<Case>{{1000, 128, 450}, {500, 90, 225}, {300, 72, 135}}) {
        EXPECT_DOUBLE_EQ(ReaderSwipeGesture::thresholdFor(entry.height), entry.threshold) << entry.height;
        EXPECT_DOUBLE_EQ(ReaderSwipeGesture::largestDisplacement(entry.height), entry.largest) << entry.height;
    }
}

TEST(ReaderSwipeGesture, ReleasingAtTheThresholdRunsTheActionAfterTheRebound)
{
    Rig rig(500);
    rig.drag(90);
    EXPECT_EQ(rig.gesture->decided(), ReaderSwipeAction::bookmark);
    EXPECT_EQ(rig.gesture->actionLabel(), QStringLiteral("Remove bookmark"));
    EXPECT_EQ(rig.page->y(), 90) << "the page follows the finger";
    rig.gesture->end();
    EXPECT_TRUE(rig.gesture->isExecuting());
    rig.settle();
    EXPECT_EQ(rig.ran, (std::vector<ReaderSwipeAction>{ReaderSwipeAction::bookmark}));
    EXPECT_EQ(rig.page->y(), 0);
    EXPECT_FALSE(rig.gesture->isExecuting());

    // For a height of 500 the threshold is 90, so 89 upwards falls short and the list keeps its
    // single entry from the first drag.
    rig.drag(-89);
    rig.gesture->end();
    rig.settle();
    EXPECT_EQ(rig.ran.size(), 1u) << "1 px short of the threshold springs back";
    rig.drag(-400);
    EXPECT_EQ(rig.page->y(), -225) << "held to 0.45 of the height";
    rig.gesture->end();
    rig.settle();
    EXPECT_EQ(rig.ran.back(), ReaderSwipeAction::leave);
}

TEST(ReaderSwipeGesture, MovesThatAreNotClearlyVerticalOrComeLateNeverMoveThePage)
{
    struct Case {
        const char* what;
        double dy;
        double dx;
        qint64 decideAt;
        ReaderSwipeAction up;
    };
    for (const Case& entry : std::vector<Case>{
             {"horizontal first", 200, 300, 10, ReaderSwipeAction::leave},
             {"exactly diagonal", 10, 10, 10, ReaderSwipeAction::leave},
             {"decided too late", 200, 0, 500, ReaderSwipeAction::leave},
             {"up bound to none", -200, 0, 10, ReaderSwipeAction::none},
         }) {
        // A new rig for each case, so no displacement or recorded action carries over from the one
        // before.
        Rig rig(500);
        rig.gesture->setActions(entry.up, ReaderSwipeAction::bookmark);
        rig.drag(entry.dy, entry.dx, entry.decideAt);
        EXPECT_FALSE(rig.gesture->isTracking()) << entry.what;
        EXPECT_EQ(rig.page->y(), 0) << entry.what;
        rig.gesture->end();
        rig.settle();
        EXPECT_TRUE(rig.ran.empty()) << entry.what;
    }

    Rig rig(500);
    rig.drag(60);
    rig.enabled = false;
    // The switch is noticed at the next move, which ends the tracking. The page then returns to 0
    // without end() being called.
    rig.gesture->move(QPointF(0, 60), 40);
    EXPECT_FALSE(rig.gesture->isTracking()) << "switched off mid-drag";
    rig.settle();
    EXPECT_EQ(rig.page->y(), 0);
}
