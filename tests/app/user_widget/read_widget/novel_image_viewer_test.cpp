#include "app/user_widget/read_widget/novel_image_viewer.h"

#include "app/user_widget/zoom_transformation.h"
#include "app/user_widget/zoomable_page.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

// A drag across the fitted picture steps to its neighbour; a zoomed picture pans instead,
// and a short or mostly vertical drag steps nowhere.
TEST(NovelImageViewerTest, AHorizontalDragAtTheFittedSizeStepsToTheNeighbouringPicture)
{
    struct Case {
        const char* name;
        QPoint travel;
        double scale;
        int step;  // 0: none
    };
    const Case cases[] = {
        {"to the left", {-120, 10}, 1.0, 1},
        {"to the right", {120, -10}, 1.0, -1},
        {"too short", {-30, 0}, 1.0, 0},
        {"mostly vertical", {-60, 80}, 1.0, 0},
        {"zoomed in", {-120, 0}, 2.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(400, 300);
        auto* content = new QWidget;
        auto* viewer = new NovelImageViewer(content, true, &window);
        viewer->resize(window.size());
        window.show();
        drainEvents();
        std::vector<int> steps;
        viewer->onStep = [&](int step) { steps.push_back(step); };
        viewer->zoomablePage()->transformation()->setValue(ZoomMatrix{c.scale, {}});
        const QPoint from(200, 150);
        QTest::mousePress(content, Qt::LeftButton, {}, from);
        QTest::mouseMove(content, from + c.travel / 2);
        QTest::mouseRelease(content, Qt::LeftButton, {}, from + c.travel);
        drainEvents();
        EXPECT_EQ(steps, c.step ? std::vector<int>{c.step} : std::vector<int>{});
    }
}

} // namespace
