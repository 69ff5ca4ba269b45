/*
 * Checks how a page turn is remembered, replaced, completed early and forgotten, and how volume
 * keys map to page turns. A turn starts with animateToPage() and runs as a task while the test
 * moves a manual clock; hasActiveTurn() and finish() are asked about the same scroll controller in
 * between. Each task is run to its end before the view it uses goes away.
 */
#include "app/page_controller/smooth_page_turn_controller.h"
#include "app/service/volume_key_service.h"
#include "app/model/reader_scroll_controller.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A paged view of five 100-pixel pages on a clock the test moves.
struct PagedView {
    // The clock is declared before the position that takes its address, so it is built first and
    // destroyed last.
    ManualAnimationClock clock;
    ReaderScrollPosition position{ReaderAxisDirection::right, &clock};
    ReaderScrollController controller;
    PagedView()
    {
        position.setViewportDimension(100);
        // The extents are scroll offsets, not the content's length: five pages of 100 pixels with
        // a viewport of 100 end at offset 400. Page n lies at n times 100.
        position.setExtents(0, 400);
        controller.attach(&position);
    }
};

} // namespace

TEST(SmoothPageTurnControllerTest, RemembersTheRunningTurnUntilItEnds)
{
    PagedView view;
    SmoothPageTurnController turns;
    QCoro::Task<void> turn = turns.animateToPage(&view.controller, 2, 300ms);
    EXPECT_TRUE(turns.hasActiveTurn(&view.controller));
    // Half of the 300 ms, so the position is strictly between the start and page 2 at 200. The
    // next step brings the clock to 350 ms, past the end.
    view.clock.advance(150);
    EXPECT_GT(view.position.pixels(), 0);
    EXPECT_LT(view.position.pixels(), 200);
    view.clock.advance(200);
    runTask(std::move(turn));
    EXPECT_DOUBLE_EQ(view.position.pixels(), 200);
    EXPECT_FALSE(turns.hasActiveTurn(&view.controller));
    // Nothing remembered: finish has nothing to complete.
    EXPECT_FALSE(turns.finish(&view.controller, false));
}

TEST(SmoothPageTurnControllerTest, ANewTurnReplacesTheOldOneWhichDoesNotClearIt)
{
    PagedView view;
    SmoothPageTurnController turns;
    QCoro::Task<void> first = turns.animateToPage(&view.controller, 1, 300ms);
    view.clock.advance(50);
    QCoro::Task<void> second = turns.animateToPage(&view.controller, 3, 300ms);
    runTask(std::move(first)); // stopped by the second one's start
    // The first turn's task has ended by now, but what is remembered belongs to the second one and
    // must survive that clean-up.
    EXPECT_TRUE(turns.hasActiveTurn(&view.controller));
    EXPECT_TRUE(turns.finish(&view.controller, false));
    // finish() puts the position on page 3 at once, although the clock has moved only 50 ms in all
    // and that was before this turn began.
    EXPECT_DOUBLE_EQ(view.position.pixels(), 300);
    runTask(std::move(second));
    EXPECT_FALSE(turns.hasActiveTurn(&view.controller));
}

TEST(SmoothPageTurnControllerTest, FinishCompletesOnlyItsOwnLiveTurn)
{
    PagedView view;
    PagedView other;
    SmoothPageTurnController turns;
    {
        QCoro::Task<void> turn = turns.animateToPage(&view.controller, 2, 300ms);
        view.clock.advance(100);
        // Another view's finish answers false and forgets the turn anyway.
        EXPECT_FALSE(turns.finish(&other.controller, false));
        EXPECT_FALSE(turns.hasActiveTurn(&view.controller));
        EXPECT_FALSE(turns.finish(&view.controller, false));
        view.clock.advance(300);
        runTask(std::move(turn));
    }
    {
        // A pointer-down stopped the animation: the position no longer scrolls, yet the
        // turn is completed to its page.
        view.position.jumpTo(200);
        QCoro::Task<void> turn = turns.animateToPage(&view.controller, 3, 300ms);
        view.clock.advance(100);
        view.position.stopAnimation();
        EXPECT_FALSE(view.position.isScrolling());
        EXPECT_TRUE(turns.finish(&view.controller, true));
        EXPECT_DOUBLE_EQ(view.position.pixels(), 300);
        runTask(std::move(turn));
    }
    {
        QCoro::Task<void> turn = turns.animateToPage(&view.controller, 1, 300ms);
        // Without a position the turn can be neither active nor completed, so both calls answer
        // false, as they do for a null controller.
        view.controller.detach(&view.position);
        EXPECT_FALSE(turns.hasActiveTurn(&view.controller));
        EXPECT_FALSE(turns.hasActiveTurn(nullptr));
        EXPECT_FALSE(turns.finish(&view.controller, true));
        view.clock.advance(400);
        runTask(std::move(turn));
    }
}

TEST(SmoothPageTurnControllerTest, AnAnimationErrorReachesTheCallerAndForgetsTheTurn)
{
    // Nothing is attached, so there is no position to animate. The error comes out when the task
    // is run, and no turn is left behind for finish().
    ReaderScrollController detached;
    SmoothPageTurnController turns;
    EXPECT_THROW(runTask(turns.animateToPage(&detached, 1, 300ms)), StateError);
    EXPECT_FALSE(turns.finish(&detached, true));
}

TEST(VolumeKeyServiceTest, MapsTheTwoKeysToPageTurns)
{
    // True means the next page and false the previous one. The match is exact, so other letter
    // cases, an empty name and other keys give no value.
    const std::vector<std::pair<QString, std::optional<bool>>> rows = {
        {QStringLiteral("volume_down"), true}, {QStringLiteral("volume_up"), false},
        {QStringLiteral("Volume_Up"), std::nullopt}, {QStringLiteral("VOLUME_DOWN"), std::nullopt},
        {QString(), std::nullopt}, {QStringLiteral("volume_mute"), std::nullopt},
    };
    for (const auto& [name, next] : rows) {
        EXPECT_EQ(VolumeKeyService::isNextPageEvent(name), next) << name.toStdString();
    }
}
