/*
 * Runs the whole page view with a plain line geometry and pages of one colour each, so single
 * pixels tell which page is where. One test drags with the mouse, looks at the frame in mid-turn,
 * then lets go and moves the clock until the turn is over. The other builds spreads in both
 * reading directions and checks on which side a lone page is placed.
 */
#include "app/user_widget/read_widget/physical_pixel_two_up_layout.h"
#include "app/user_widget/read_widget/simulation/simulated_page_turn_state.h"
#include "app/user_widget/read_widget/simulation/simulated_page_view.h"
#include "app/user_widget/zoomable_page.h"
#include "platform/animation_clock.h"

#include "tests/app/user_widget/read_widget/simulation/line_curl_geometry.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <cmath>

using Direction = SimulatedPageCurlGeometry::Direction;

namespace {

const QColor kColours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};

QWidget* solidPage(int page)
{
    auto* label = new QLabel;
    // Without this the label would not paint its Window colour and the page would have nothing to
    // recognise it by.
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, kColours[page % 5]);
    label->setPalette(palette);
    label->setObjectName(QStringLiteral("page%1").arg(page));
    return label;
}

} // namespace

TEST(SimulatedPageViewTest, ADragTurnsThePageAndPaintsTheRevealedOneBehind)
{
    ManualAnimationClock clock;
    SimulatedPageView view({.pageCount = 5, .pageBuilder = solidPage, .geometry = std::make_shared<LineCurlGeometry>(),
                            .clock = &clock});
    view.resize(400, 300);
    view.show();
    std::vector<int> changes;
    view.onPageChanged = [&](int page) { changes.push_back(page); };
    QWidget* target = view.zoomablePage();

    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, QPoint(380, 150));
    for (int x = 370; x >= 200; x -= 10) {
        // Built by hand so that the event carries the left button as held while it moves.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 150), target->mapToGlobal(QPointF(x, 150)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }
    ASSERT_TRUE(view.state().isDragging());
    EXPECT_EQ(view.state().direction(), Direction::next);
    // Mid-drag: the current page (red) left of the curl, the next one (green) right of it.
    QImage frame(400, 300, QImage::Format_ARGB32);
    view.render(&frame);
    // The last move left the pointer at x = 200, so samples at 50 and 350 lie well to either side
    // of the curl.
    EXPECT_EQ(frame.pixelColor(50, 150), QColor(Qt::red));
    EXPECT_EQ(frame.pixelColor(350, 150), QColor(Qt::green));

    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    // Gives the released turn 640 ms, processing events after each tick so that it can finish and
    // report its page.
    for (int i = 0; i < 40; ++i) {
        clock.advance(16);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(changes, (std::vector<int>{1}));
    view.render(&frame);
    EXPECT_EQ(frame.pixelColor(200, 150), QColor(Qt::green));
}

TEST(SimulatedPageViewTest, SpreadsPlaceTheirPagesByReadingDirection)
{
    for (bool rtl : {false, true}) {
        // Four pages with a lone first make the spreads {0}, {1, 2} and {3}, so logical pages 0
        // and 2 each hold a single page.
        SimulatedPageView view({.pageCount = 4, .currentPage = 3, .doublePage = true, .rightToLeft = rtl,
                                .firstPageSolo = true, .pageBuilder = solidPage,
                                .geometry = std::make_shared<LineCurlGeometry>()});
        view.resize(400, 300);
        view.show();
        auto* spread = qobject_cast<PhysicalPixelTwoUpLayout*>(view.logicalPageWidget(2));
        // The cast gives null for any other kind of widget, which has to stop the test before the
        // pointer is used.
        ASSERT_NE(spread, nullptr);
        // Page 3 alone: on the left reading left to right, on the right reading right to left.
        EXPECT_EQ(spread->leftPage() != nullptr, !rtl);
        // Checked as well as the left side, so that the other half is known to be empty.
        EXPECT_EQ(spread->rightPage() != nullptr, rtl);
        auto* cover = qobject_cast<PhysicalPixelTwoUpLayout*>(view.logicalPageWidget(0));
        ASSERT_NE(cover, nullptr);
        EXPECT_EQ(cover->rightPage() != nullptr, !rtl) << "the first page faces the spine from the right";
    }
}
