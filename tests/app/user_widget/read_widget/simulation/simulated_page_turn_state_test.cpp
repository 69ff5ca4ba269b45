/*
 * Drives the page-turn state without any widget: pointer events carry their own time stamps, while
 * settling runs on a clock moved by hand. View wires the state's callbacks to two logs, one of
 * page changes and one of turn starts and ends, and the tests read those logs next to the state's
 * own answers. A drag leaves its pointer down, so a test lifts it and then settles to see how the
 * turn comes out. The page-to-spread mapping is checked on its own first.
 */
#include "app/user_widget/read_widget/simulation/simulated_page_turn_state.h"
#include "platform/animation_clock.h"

#include "tests/app/user_widget/read_widget/simulation/line_curl_geometry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>

using Direction = SimulatedPageCurlGeometry::Direction;

namespace {

struct View {
    // Declared before the state, which keeps a pointer to it, so the clock is built first and
    // destroyed last.
    ManualAnimationClock clock;
    SimulatedPageTurnState state;
    std::vector<int> changes;
    std::vector<char> reports; // 's' start, 'e' end
    // Time stamp for pointer events only; it runs apart from the clock and carries on from one
    // drag to the next.
    double ms = 0;

    explicit View(SimulatedPageMapping mapping, int page = 0, bool rtl = false)
        : state(mapping, page, rtl, std::make_shared<LineCurlGeometry>(), &clock)
    {
        state.setViewSize({1000, 600});
        // The callbacks capture this, so a View has to stay where it was built.
        state.onPageChanged = [this](int page) { changes.push_back(page); };
        state.onTurnStart = [this] { reports.push_back('s'); };
        state.onTurnEnd = [this] { reports.push_back('e'); };
    }
    // A drag from `from` by `by` in `steps` moves of 16 ms each.
    void drag(QPointF from, QPointF by, int steps = 10, int id = 1)
    {
        state.pointerDown(id, from, ms);
        for (int i = 1; i <= steps; ++i) {
            ms += 16;
            // Each position is worked out from the start, so the last move lands on from + by.
            // Three steps of -60 px give -20, -40 and -60 within 48 ms.
            state.pointerMove(id, from + by * (double(i) / steps), ms);
        }
    }
    void settle()
    {
        // Forty ticks of 16 ms make 640 ms; events are processed after each tick so that queued
        // work runs before the next one.
        for (int i = 0; i < 40; ++i) {
            clock.advance(16);
            QCoreApplication::processEvents();
        }
    }
};

} // namespace

TEST(SimulatedPageMappingTest, PairsPagesIntoSpreads)
{
    using Pages = std::vector<std::vector<int>>;
    // The values are the page count, whether pages pair up, and whether the first stands alone.
    // Four pages with a lone first leave page 3 alone at the end too.
    const std::vector<std::pair<SimulatedPageMapping, Pages>> rows = {
        {{5, true, true}, {{0}, {1, 2}, {3, 4}}},
        {{4, true, true}, {{0}, {1, 2}, {3}}},
        {{5, true, false}, {{0, 1}, {2, 3}, {4}}},
        {{3, false, false}, {{0}, {1}, {2}}},
        {{1, true, true}, {{0}}},
        {{0, true, true}, {}},
    };
    for (const auto& [mapping, pages] : rows) {
        // Stops here on a wrong count, as the loop below relies on both sides having the same
        // number of spreads.
        ASSERT_EQ(mapping.logicalCount(), int(pages.size())) << mapping.pageCount;
        for (int l = 0; l < int(pages.size()); ++l) {
            EXPECT_EQ(mapping.actualPages(l), pages[size_t(l)]) << mapping.pageCount << " logical " << l;
            for (int a : pages[size_t(l)]) {
                EXPECT_EQ(mapping.logicalPageOf(a), l);
            }
        }
        // One past the last spread gives an empty list; with no pages at all that is already index
        // 0.
        EXPECT_TRUE(mapping.actualPages(int(pages.size())).empty());
    }
}

TEST(SimulatedPageTurnStateTest, ADragTurnsOnlyPastItsThresholdOrWithAFling)
{
    struct Row {
        const char* name;
        QPointF by;
        int steps;
        std::vector<int> changes;
    };
    // The two short drags differ mainly in speed: 100 px over 640 ms is about 0.16 px per ms, 60
    // px over 48 ms is 1.25.
    const std::vector<Row> rows = {
        {"seven pixels start nothing", {-7, 0}, 7, {}},
        {"far enough turns", {-151, 0}, 10, {1}},
        {"short and slow returns", {-100, 0}, 40, {}},
        {"short and fast flicks", {-60, 0}, 3, {1}},
        {"vertical first is ignored", {-280, 300}, 10, {}},
    };
    for (const Row& row : rows) {
        View view({5, false, false});
        view.drag({900, 300}, row.by, row.steps);
        view.state.pointerUp(1);
        view.settle();
        EXPECT_EQ(view.changes, row.changes) << row.name;
        EXPECT_FALSE(view.state.isTurning()) << row.name;
        // An even count means that a turn which started has also ended; a row that starts none
        // leaves zero.
        EXPECT_EQ(view.reports.size() % 2, 0u) << row.name;
    }
    // A first move more vertical than horizontal keeps the pointer ignored.
    View view({5, false, false});
    view.state.pointerDown(1, {900, 300}, 0);
    // Two pixels across against ten up settles it: the 400 px sweep that follows no longer counts.
    view.state.pointerMove(1, {898, 290}, 16);
    view.state.pointerMove(1, {500, 290}, 32);
    EXPECT_FALSE(view.state.isDragging());
}

TEST(SimulatedPageTurnStateTest, NeverTurnsPastTheBooksEdges)
{
    View first({5, true, true});
    first.drag({100, 300}, {300, 0});
    EXPECT_FALSE(first.state.isDragging());
    EXPECT_FALSE(first.state.animateToPrevPage());

    // Page 4 lies in the spread {3, 4}, the last of three, hence logical page 2.
    View last({5, true, true}, 4);
    EXPECT_EQ(last.state.currentLogicalPage(), 2);
    last.drag({900, 300}, {-300, 0});
    EXPECT_FALSE(last.state.isDragging());
    EXPECT_FALSE(last.state.animateToNextPage());
    EXPECT_TRUE(last.reports.empty());
}

TEST(SimulatedPageTurnStateTest, ASecondRequestCompletesTheRunningTurnFirst)
{
    View view({5, true, true});
    ASSERT_TRUE(view.state.animateToNextPage());
    QCoreApplication::processEvents();
    view.clock.advance(100);
    // Comes 100 ms into the first turn, which is completed at once and reports page 1 before the
    // second turn starts.
    ASSERT_TRUE(view.state.animateToNextPage());
    EXPECT_EQ(view.changes, (std::vector<int>{1}));
    view.settle();
    EXPECT_EQ(view.changes, (std::vector<int>{1, 3}));
    EXPECT_EQ(view.reports, (std::vector<char>{'s', 'e', 's', 'e'}));
    view.state.jumpToPage(0);
    EXPECT_EQ(view.state.currentLogicalPage(), 0);
    // Takes a page, not a spread: page 4 opens the spread that holds 3 and 4.
    view.state.jumpToPage(4);
    EXPECT_EQ(view.state.mapping().actualPages(view.state.currentLogicalPage()), (std::vector<int>{3, 4}));
}

TEST(SimulatedPageTurnStateTest, ZoomAndASecondFingerStopTurns)
{
    View view({5, false, false});
    view.state.setZoomed(true);
    EXPECT_FALSE(view.state.animateToNextPage());
    view.drag({900, 300}, {-300, 0});
    EXPECT_FALSE(view.state.isDragging());
    // Lifts the finger of the refused drag, as the next drag uses the same id.
    view.state.pointerUp(1);
    view.state.setZoomed(false);

    view.drag({900, 300}, {-300, 0});
    ASSERT_TRUE(view.state.isDragging());
    view.state.pointerDown(2, {500, 300}, view.ms);
    EXPECT_FALSE(view.state.isDragging());
    EXPECT_EQ(view.reports, (std::vector<char>{'s', 'e'}));
    EXPECT_TRUE(view.changes.empty());
    view.state.pointerUp(2);
    view.state.pointerUp(1);

    // A pinch drops the curl at once; the turn ends when the finger lifts, with no page change.
    view.drag({900, 300}, {-300, 0});
    ASSERT_TRUE(view.state.isDragging());
    view.state.startTrackpadZoom();
    EXPECT_FALSE(view.state.isDragging());
    EXPECT_FALSE(view.state.split());
    // Start and end of the cancelled turn plus the start of this one; its end is still to come.
    EXPECT_EQ(view.reports.size(), 3u);
    view.state.pointerUp(1);
    view.settle();
    EXPECT_EQ(view.reports, (std::vector<char>{'s', 'e', 's', 'e'}));
    EXPECT_TRUE(view.changes.empty());
}

TEST(SimulatedPageTurnStateTest, TheOwnersPageWaitsForTheTurn)
{
    {
        View view({5, false, false});
        view.drag({900, 300}, {-300, 0});
        view.state.pointerUp(1);
        view.state.setOwnerPage(3, false, false); // during a settle that turns: dropped
        view.settle();
        EXPECT_EQ(view.state.currentLogicalPage(), 1);
    }
    {
        View view({5, false, false});
        view.drag({900, 300}, {-100, 0}, 40);
        view.state.pointerUp(1);
        // 100 px in 640 ms is too short and slow to turn, so the page is on its way back here.
        view.state.setOwnerPage(3, false, false); // during a return: adopted
        view.settle();
        EXPECT_EQ(view.state.currentLogicalPage(), 3);
        // A page set by the owner is not reported back to it.
        EXPECT_TRUE(view.changes.empty());
    }
    {
        std::vector<char> reports;
        {
            View view({5, false, false});
            // Writes to the outer list, which outlives the view and can be read after it is gone.
            view.state.onTurnEnd = [&] { reports.push_back('e'); };
            view.drag({900, 300}, {-300, 0});
        }
        EXPECT_EQ(reports, (std::vector<char>{'e'})) << "going away during a turn ends it";
    }
}

TEST(SimulatedPageTurnStateTest, APageGestureFindsThePageUnderIt)
{
    View rtl({6, true, false}, 2, true);
    EXPECT_EQ(rtl.state.pageAt({800, 300}), 2);
    EXPECT_EQ(rtl.state.pageAt({200, 300}), 3);
    View ltr({6, true, false}, 2, false);
    EXPECT_EQ(ltr.state.pageAt({800, 300}), 3);
    // A point right on the spine, at half of the 1000 px width, counts as the left page.
    EXPECT_EQ(ltr.state.pageAt({500, 300}), 2);
    View empty({0, false, false});
    EXPECT_EQ(empty.state.pageAt({10, 10}), std::nullopt);
}
