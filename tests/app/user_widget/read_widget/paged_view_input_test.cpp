/*
 * Exercises the two decisions behind a page turn: which way a swipe turns when the finger lifts,
 * and on which page a dragged pager comes to rest. The swipe tests feed a detector downs and
 * moves, then read the turn from pointerUp(), which also takes the window width, the reading
 * direction and a flag that blocks turning. The settling test calls a static function with pixel
 * offsets, so it needs no widget.
 */
#include "app/user_widget/read_widget/no_animation_swipe_detector.h"
#include "app/user_widget/read_widget/pager_view.h"

#include <gtest/gtest.h>

using Turn = NoAnimationSwipeDetector::Turn;

TEST(NoAnimationSwipe, ReleasesPastTheThresholdTurnInTheReadingDirection)
{
    struct Case {
        const char* name;
        QList<QPointF> moves;
        double width;
        bool rtl;
        bool disabled;
        Turn turn;
    };
    // The pairs bracket the threshold: at width 500 it is 60 px, so -50 stays and -70 turns. At
    // 100 a floor of 36 px holds, and at 2000 a ceiling of 80 px lets -81 turn.
    const Case cases[] = {
        {"a tenth of a 500 window is below its 60 px threshold", {{-50, 0}}, 500, false, false, Turn::none},
        {"70 px to the left turns forward", {{-70, 0}}, 500, false, false, Turn::next},
        {"to the right turns back", {{70, 0}}, 500, false, false, Turn::previous},
        {"right to left mirrors", {{-70, 0}}, 500, true, false, Turn::previous},
        {"mostly vertical in the first 8 px never turns", {{-3, 8}, {-100, 0}}, 500, false, false, Turn::none},
        {"a zoomed page does not turn", {{-100, 0}}, 500, false, true, Turn::none},
        {"a narrow window still needs 36 px", {{-30, 0}}, 100, false, false, Turn::none},
        {"a wide window needs no more than 80 px", {{-81, 0}}, 2000, false, false, Turn::next},
    };
    for (const Case& c : cases) {
        NoAnimationSwipeDetector detector;
        detector.pointerDown(1);
        for (const QPointF& move : c.moves) {
            detector.pointerMove(1, move);
        }
        EXPECT_EQ(detector.pointerUp(1, c.width, c.rtl, c.disabled), c.turn) << c.name;
    }
}

TEST(NoAnimationSwipe, ASecondFingerStopsTheSwipe)
{
    // A move of 200 px is far past the 60 px threshold of a 500 window, so only the second finger
    // can account for Turn::none.
    NoAnimationSwipeDetector detector;
    detector.pointerDown(1);
    detector.pointerDown(2);
    detector.pointerMove(1, {-200, 0});
    EXPECT_EQ(detector.pointerUp(2, 500, false, false), Turn::none);
    EXPECT_EQ(detector.pointerUp(1, 500, false, false), Turn::none) << "the move came while two were down";

    NoAnimationSwipeDetector lifted;
    lifted.pointerDown(1);
    lifted.pointerMove(1, {-200, 0});
    lifted.pointerDown(2);
    EXPECT_EQ(lifted.pointerUp(1, 500, false, false), Turn::none) << "another finger is still down";
}

TEST(PagerSettle, ADragSettlesOnTheNearestPageOrFollowsAFling)
{
    struct Case {
        int start;
        double page; // released at this fractional page
        double velocity;
        int target;
    };
    // With five pages the targets run from 0 to 4. A release at 3.9 from page 2 gives 3, not 4,
    // because one drag moves at most one page. A fling back at 2.1 returns to 2, the page just
    // behind the release point, and flings past either end stay on 0 or 4.
    const Case cases[] = {
        {2, 2.3, 0, 2},   {2, 2.6, 0, 3},   {2, 2.2, 900, 3},  {2, 1.9, -900, 1},
        {2, 2.1, -900, 2}, {2, 3.9, 0, 3},  {0, -0.2, -900, 0}, {4, 4.4, 900, 4},
    };
    for (const Case& c : cases) {
        // Pages are 100 px wide here, so page 2.3 is passed as offset 230.
        EXPECT_EQ(PagerView::settleTarget(c.start, c.page * 100.0, 100.0, c.velocity, 5), c.target)
            << c.start << " " << c.page << " " << c.velocity;
    }
}
