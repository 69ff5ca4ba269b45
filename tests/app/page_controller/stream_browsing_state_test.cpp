// Where a user stands in a mount's folders: the way in and back, and the offset each
// folder is shown at again.
#include "app/page_controller/stream_library/stream_browsing_state.h"
#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace {

// A script is replayed move by move against one StreamBrowsingState. leftAt reaches the state in
// two ways: enter and failedEnter pass it on as it is, so an empty one means no offset was known,
// while goBack() takes a plain number and an empty one becomes 0. path is read for the two
// entering kinds only.
struct Step {
    enum Kind { enter, back, failedEnter } kind;
    QString path;           // entered
    std::optional<double> leftAt; // the offset the current folder was left at
};

// Checked once, after the last step of a script. An empty pending means no offset is waiting,
// which is not the same as 0.0, an offset that asks for the top.
struct Expected {
    QString current;
    bool canGoBack;
    std::optional<double> pending;
};

} // namespace

TEST(StreamBrowsingStateTest, GoingBackLandsWhereTheFolderWasLeft)
{
    // The first row traced: the root is left at 120 and /A/ at 340, so one step back lands in /A/
    // with 340 waiting. The 10 given to the back step belongs to /A/B/ and must not come out.
    const struct {
        const char* name;
        QList<Step> steps;
        Expected expected;
    } cases[] = {
        {"two folders in, one back: the parent at its offset",
         {{Step::enter, "/A/", 120.0}, {Step::enter, "/A/B/", 340.0}, {Step::back, {}, 10.0}},
         {"/A/", true, 340.0}},
        {"back to the root at the offset it was left at",
         {{Step::enter, "/A/", 120.0}, {Step::back, {}, 0.0}},
         {"/", false, 120.0}},
        {"a folder entered without an offset comes back at the top",
         {{Step::enter, "/A/", std::nullopt}, {Step::back, {}, 5.0}},
         {"/", false, 0.0}},
        {"a folder that could not be listed hands back to its parent",
         {{Step::enter, "/A/", 50.0}, {Step::failedEnter, "/A/gone/", 70.0}},
         {"/A/", true, std::nullopt}},
        {"a failed first step goes back to the root",
         {{Step::failedEnter, "/gone/", 0.0}},
         {"/", false, std::nullopt}},
        {"back at the root stays there",
         {{Step::back, {}, 30.0}},
         {"/", false, std::nullopt}},
        {"a second visit replaces the offset kept for a folder",
         {{Step::enter, "/A/", 100.0}, {Step::back, {}, 0.0}, {Step::enter, "/A/", 200.0}, {Step::back, {}, 0.0}},
         {"/", false, 200.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamBrowsingState state;
        state.reset(QStringLiteral("/"));
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::enter:
                state.enter(step.path, step.leftAt);
                break;
            case Step::back:
                state.goBack(step.leftAt.value_or(0));
                break;
            case Step::failedEnter:
                // A failed listing shows up after the path has already moved, hence enter() first
                // and undoEnter() after it. The root is passed even when the user stood in /A/,
                // and the result is still /A/, so the argument is not simply where the user lands.
                state.enter(step.path, step.leftAt);
                state.undoEnter(QStringLiteral("/"));
                break;
            }
        }
        EXPECT_EQ(state.currentPath(), c.expected.current);
        EXPECT_EQ(state.canGoBack(), c.expected.canGoBack);
        EXPECT_EQ(state.takePendingScrollOffset(), c.expected.pending);
        EXPECT_EQ(state.takePendingScrollOffset(), std::nullopt) << "the offset is taken once";
    }
}

TEST(StreamBrowsingStateTest, ANewStartForgetsTheWayBackAndTheOffsets)
{
    StreamBrowsingState state;
    state.reset(QStringLiteral("/"));
    state.enter(QStringLiteral("/A/"), 80.0);
    // Set so that the isNavigating() check after the reset has something to find cleared.
    state.setNavigating(true);
    state.reset(QStringLiteral("/libraries/7"));
    EXPECT_EQ(state.currentPath(), "/libraries/7");
    EXPECT_FALSE(state.canGoBack());
    EXPECT_FALSE(state.isNavigating());
    // The new start is left without an offset, so going back must give 0 and not the 80 recorded
    // before the reset.
    state.enter(QStringLiteral("/A/"), std::nullopt);
    state.goBack(0);
    EXPECT_EQ(state.takePendingScrollOffset(), 0.0) << "no offset of the old mount's root";
}
