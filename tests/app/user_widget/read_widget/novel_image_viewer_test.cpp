#include "app/user_widget/read_widget/novel_image_viewer.h"

#include "app/user_widget/zoom_transformation.h"
#include "app/user_widget/zoomable_page.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>

#include <string>
#include <vector>

namespace {

// A viewer over a plain content widget in a shown window, with every hook call written
// down as a line: "start", "update <dx>", "end" with the way the pointer still moved
// ("resting", "leftwards", "rightwards"), "cancel".
struct ViewerRig {
    QWidget window;
    QWidget* content = new QWidget;
    NovelImageViewer* viewer;
    std::vector<std::string> calls;
    int taps = 0;

    explicit ViewerRig(bool hooks = true) : viewer(new NovelImageViewer(content, true, &window))
    {
        window.resize(400, 300);
        viewer->resize(window.size());
        window.show();
        drainEvents();
        viewer->onTap = [this] { ++taps; };
        if (hooks) {
            viewer->onDragStart = [this](QPointF) { calls.push_back("start"); };
            viewer->onDragUpdate = [this](const NovelImageViewer::DragUpdate& u) {
                EXPECT_EQ(u.delta, QPointF(u.primaryDelta, 0));
                calls.push_back("update " + std::to_string(int(u.primaryDelta)));
            };
            viewer->onDragEnd = [this](const NovelImageViewer::DragEnd& e) {
                EXPECT_EQ(e.velocity, QPointF(e.primaryVelocity, 0));
                const double v = e.primaryVelocity;
                calls.push_back(v == 0 ? "end resting" : v > 0 ? "end rightwards" : "end leftwards");
            };
            viewer->onDragCancel = [this] { calls.push_back("cancel"); };
        }
    }

    // Presses at the centre, moves by each step `delayMs` apart on the test's event clock,
    // and releases `releaseDelayMs` after the last move.
    void drag(const std::vector<QPoint>& steps, int delayMs, int releaseDelayMs)
    {
        QPoint at(200, 150);
        QTest::mousePress(content, Qt::LeftButton, {}, at);
        for (const QPoint& step : steps) {
            at += step;
            QTest::mouseMove(content, at, delayMs);
        }
        QTest::mouseRelease(content, Qt::LeftButton, {}, at, releaseDelayMs);
        drainEvents();
    }
};

using Calls = std::vector<std::string>;

// At the fitted size a horizontal drag goes to the pager: it starts once the pointer has
// gone 2 pixels sideways and more sideways than down, each move passes its horizontal
// travel, and the release passes the pointer's speed (resting first: none).
TEST(NovelImageViewerTest, AHorizontalDragAtTheFittedSizeGoesThroughTheDragHooks)
{
    struct Case {
        const char* name;
        std::vector<QPoint> steps;
        int delayMs;
        int releaseDelayMs;
        double scale;
        Calls calls;
    };
    const Case cases[] = {
        {"slowly to the left, resting before the release", {{-1, 0}, {-3, 1}, {-40, 5}}, 100, 100, 1.0,
         {"start", "update -4", "update -40", "end resting"}},
        {"a fling to the right", {{30, 0}, {30, 0}, {30, 0}}, 10, 1, 1.0,
         {"start", "update 30", "update 30", "update 30", "end rightwards"}},
        {"a fling to the left", {{-30, 0}, {-30, 0}}, 10, 1, 1.0, {"start", "update -30", "update -30", "end leftwards"}},
        {"3 to the left and 10 down", {{-3, 10}}, 100, 100, 1.0, {}},
        {"downwards first, then sideways", {{-3, 10}, {-20, 0}}, 100, 100, 1.0, {"start", "update -23", "end resting"}},
        {"zoomed in", {{-60, 0}, {-60, 0}}, 100, 100, 2.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerRig rig;
        rig.viewer->zoomablePage()->transformation()->setValue(ZoomMatrix{c.scale, {}});
        rig.drag(c.steps, c.delayMs, c.releaseDelayMs);
        EXPECT_EQ(rig.calls, c.calls);
        EXPECT_FALSE(rig.viewer->isPaging());
    }
}

TEST(NovelImageViewerTest, AZoomedDragPansTheContentAndAFittedOneLeavesItAlone)
{
    ViewerRig rig;
    rig.viewer->zoomablePage()->transformation()->setValue(ZoomMatrix{2.0, {-200, -150}});
    rig.drag({{-30, 0}, {-30, 0}}, 100, 100);
    EXPECT_TRUE(rig.calls.empty());
    EXPECT_EQ(rig.viewer->zoomablePage()->transformation()->value().translation.x(), -260);
}

// A pinch that begins during a swipe takes it over: the pager's drag is cancelled, never
// ended, and nothing more reaches the pager for that press.
TEST(NovelImageViewerTest, APinchDuringASwipeCancelsThePagerDrag)
{
    ViewerRig rig;
    QPoint at(200, 150);
    QTest::mousePress(rig.content, Qt::LeftButton, {}, at);
    QTest::mouseMove(rig.content, at + QPoint(-20, 0), 100);
    ASSERT_TRUE(rig.viewer->isPaging());
    const QPointF global = rig.content->mapToGlobal(QPointF(at));
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(at),
                              QPointF(at), global, 0.1, QPointF());
    QApplication::sendEvent(rig.content, &pinch);
    EXPECT_FALSE(rig.viewer->isPaging());
    QTest::mouseMove(rig.content, at + QPoint(-60, 0), 100);
    QTest::mouseRelease(rig.content, Qt::LeftButton, {}, at + QPoint(-60, 0), 100);
    drainEvents();
    EXPECT_EQ(rig.calls, (Calls{"start", "update -20", "cancel"}));
}

// A drag that went to the pager is no tap, however short; a tap still closes. Without the
// hooks (a lone picture) a drag reaches nothing.
TEST(NovelImageViewerTest, OnlyATapThatHandedNoDragToThePagerIsReported)
{
    for (const bool hooks : {true, false}) {
        SCOPED_TRACE(hooks ? "with hooks" : "without hooks");
        ViewerRig rig(hooks);
        rig.drag({{-6, 0}}, 100, 100);
        rig.viewer->zoomablePage()->firePendingTapForTesting();
        EXPECT_EQ(rig.taps, hooks ? 0 : 1);
        const Calls paged{"start", "update -6", "end resting"};
        EXPECT_EQ(rig.calls, hooks ? paged : Calls());
        QTest::mouseClick(rig.content, Qt::LeftButton, {}, QPoint(100, 100));
        rig.viewer->zoomablePage()->firePendingTapForTesting();
        EXPECT_EQ(rig.taps, hooks ? 1 : 2);
    }
}

} // namespace
