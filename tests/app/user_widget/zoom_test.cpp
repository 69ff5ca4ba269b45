/*
 * Checks how a zoomed page strip and a single zoomable page turn pans, flings, wheel turns,
 * pinches and taps into a matrix of scale and translation. The strip tests work through Strip,
 * where a pan moves the matrix first and the part it cannot take along the scroll axis goes to the
 * scroll position. The page tests call the gesture entry points or send mouse events to the child,
 * then read the scale, the matrix and the callbacks. Where a manual clock is passed, animations
 * move only when the test advances it.
 */
#include "app/model/reader_scroll_controller.h"
#include "app/user_widget/scrollable_zoom_canvas.h"
#include "app/user_widget/zoomable_page.h"
#include "platform/animation_clock.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace {

// The pixel delta stays empty, so the code under test has just the angle delta to go by; Qt counts
// 120 units for one notch of a common wheel.
QWheelEvent wheelAt(QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return QWheelEvent(QPointF(100, 40), QPointF(100, 40), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
}

// A zoomed strip of pages: a canvas 400 x 800 over a vertical view that scrolls 0..3000.
struct Strip {
    // The canvas is given pointers to the clock, the controller and the transformation, so it is
    // declared last: members are destroyed in reverse order, and the canvas goes before what it
    // points to.
    ManualAnimationClock clock;
    ReaderScrollPosition position;
    ReaderScrollController controller;
    ZoomTransformation transformation;
    ScrollableZoomCanvas canvas;
    explicit Strip(ReaderAxisDirection direction = ReaderAxisDirection::down)
        : position(direction), canvas(new QWidget, &transformation, &controller, &clock)
    {
        position.setExtents(0, 3000);
        position.jumpTo(1000);
        controller.attach(&position);
        canvas.resize(400, 800);
        canvas.show();
    }
    void zoom(double scale, QPointF translation)
    {
        transformation.setValue({scale, translation});
        canvas.setPanEnabled(scale > ScrollableZoomCanvas::kPanThreshold);
    }
};

} // namespace

// With scale s the translation may run from size * (1 - s) to 0 on each axis. At scale 1 that
// leaves only 0, so (30, -20) becomes (0, 0). At scale 2 on 400 x 800 it is -400..0 and -800..0,
// so (-900, 50) becomes (-400, 0).
TEST(ScrollableZoomCanvasTest, KeepsTheScaledContentOverTheCanvas)
{
    Strip strip;
    strip.transformation.setValue({1.0, QPointF(30, -20)});
    EXPECT_EQ(strip.transformation.value(), (ZoomMatrix{1.0, QPointF(0, 0)}));
    strip.zoom(2.0, QPointF(-900, 50));
    EXPECT_EQ(strip.transformation.value(), (ZoomMatrix{2.0, QPointF(-400, 0)}));
    EXPECT_DOUBLE_EQ(strip.position.pixels(), 1000) << "a stored matrix is kept valid without scrolling";
}

TEST(ScrollableZoomCanvasTest, APanPastTheEdgeScrollsTheViewByTheOverflowOverTheScale)
{
    struct Row {
        ReaderAxisDirection direction;
        QPointF start;
        QPointF pan;
        QPointF translation;
        double scroll;
    };
    // In the second row 100 of the 300 pixels still fit before the edge at -800; the other 200
    // overflow and scroll 200 / 2 = 100, from 1000 to 1100. An up strip scrolls the other way, so
    // an overflow of 100 there ends at 950.
    const std::vector<Row> rows = {
        {ReaderAxisDirection::down, {0, -800}, {0, -100}, {0, -800}, 1050},
        {ReaderAxisDirection::down, {0, -700}, {0, -300}, {0, -800}, 1100},
        {ReaderAxisDirection::up, {0, -800}, {0, -100}, {0, -800}, 950},
        // Across the scroll axis the pan stops at the edge.
        {ReaderAxisDirection::down, {-400, -400}, {-100, 0}, {-400, -400}, 1000},
        {ReaderAxisDirection::right, {-400, -400}, {-100, 0}, {-400, -400}, 1050},
    };
    for (const Row& row : rows) {
        Strip strip(row.direction);
        strip.zoom(2.0, row.start);
        EXPECT_TRUE(strip.canvas.pan(row.pan) || row.scroll == 1000);
        EXPECT_EQ(strip.transformation.value().translation, row.translation) << int(row.direction);
        EXPECT_DOUBLE_EQ(strip.position.pixels(), row.scroll) << int(row.direction);
    }
    // At the end of the extent nothing moves.
    Strip end;
    end.position.jumpTo(3000);
    end.zoom(2.0, QPointF(0, -800));
    EXPECT_FALSE(end.canvas.pan(QPointF(0, -100)));
}

TEST(ScrollableZoomCanvasTest, AFlingGlidesAboutHalfItsSpeedUnlessTooSlowOrNotZoomed)
{
    Strip strip(ReaderAxisDirection::right);
    // At scale 4 the vertical translation may run from -2400 to 0, so starting at -1200 leaves
    // room for the whole glide and no edge shortens it.
    strip.zoom(4.0, QPointF(-600, -1200));
    int ends = 0;
    strip.canvas.onInteractionEnd = [&] { ++ends; };
    strip.canvas.endPan(QPointF(0, 1000));
    ASSERT_TRUE(strip.canvas.isGliding());
    for (int i = 0; i < 400 && strip.canvas.isGliding(); ++i) {
        strip.clock.advance(16);
    }
    EXPECT_FALSE(strip.canvas.isGliding());
    // A release speed of 1000 carries the content 499.4 pixels, from -1200 to about -700.6.
    EXPECT_NEAR(strip.transformation.value().translation.y(), -1200 + 499.4, 1.5);
    EXPECT_EQ(ends, 1);

    // Speed 49 is too slow for a glide, and at scale 1.05 even 1000 starts none, yet both releases
    // still report the end of the interaction, which brings the count from 1 to 3.
    strip.canvas.endPan(QPointF(0, 49));
    EXPECT_FALSE(strip.canvas.isGliding());
    strip.zoom(1.05, QPointF());
    strip.canvas.endPan(QPointF(0, 1000));
    EXPECT_FALSE(strip.canvas.isGliding());
    EXPECT_EQ(ends, 3);

    // A change of scale stops a glide.
    strip.zoom(3.0, QPointF(-400, -800));
    strip.canvas.endPan(QPointF(500, 0));
    ASSERT_TRUE(strip.canvas.isGliding());
    strip.transformation.setValue({3.5, QPointF(-400, -800)});
    EXPECT_FALSE(strip.canvas.isGliding());
}

TEST(ScrollableZoomCanvasTest, WheelPansAZoomedStripAlongItsAxis)
{
    Strip strip(ReaderAxisDirection::right);
    strip.zoom(2.0, QPointF(-200, -400));
    // The strip runs sideways, so a vertical wheel turn moves x: half of the angle delta, -60,
    // takes -200 to -260 and y stays.
    EXPECT_TRUE(strip.canvas.handleWheel(wheelAt({0, -120})));
    EXPECT_EQ(strip.transformation.value().translation, QPointF(-260, -400));
    EXPECT_FALSE(strip.canvas.handleWheel(wheelAt({0, -120}, Qt::ControlModifier)));
    strip.canvas.setPanEnabled(false);
    EXPECT_FALSE(strip.canvas.handleWheel(wheelAt({0, -120})));
}

TEST(ZoomablePageTest, CtrlWheelZoomsAroundThePointerAndSnapsBack)
{
    ManualAnimationClock clock;
    ZoomablePage page(new QWidget, {.clock = &clock});
    page.resize(400, 300);
    page.show();
    std::vector<bool> zoomedReports;
    int scaleReports = 0;
    page.onZoomChanged = [&](bool zoomed) { zoomedReports.push_back(zoomed); };
    page.onScaleChanged = [&](double) { ++scaleReports; };

    // One step that would give 1.1 goes to 1.2; the next follows exp(-dy / 200).
    page.handleZoomSignal(1.1, QPointF(100, 40));
    EXPECT_DOUBLE_EQ(page.scale(), 1.2);
    EXPECT_TRUE(page.isPanning());
    // An angle of 120 counts as dy = -60, so the factor is exp(0.3), about 1.35, and the scale
    // goes from 1.2 to about 1.62. The twenty signals after it multiply by 1.5 each and are held
    // at the upper limit of 5.
    EXPECT_TRUE(page.handleWheel(wheelAt({0, 120}, Qt::ControlModifier)));
    EXPECT_NEAR(page.scale(), 1.2 * std::exp(60.0 / 200.0), 1e-9);
    for (int i = 0; i < 20; ++i) {
        page.handleZoomSignal(1.5, QPointF(100, 40));
    }
    EXPECT_DOUBLE_EQ(page.scale(), 5.0);
    EXPECT_FALSE(page.handleWheel(wheelAt({0, 120}, Qt::NoModifier)));

    // Zooming out below 1.05 animates back to 1 over 200 ms.
    page.handleZoomSignal(0.1, QPointF(100, 40));
    EXPECT_GT(page.scale(), 1.0);
    clock.advance(100);
    EXPECT_GT(page.scale(), 1.0);
    clock.advance(150);
    EXPECT_EQ(page.transformation()->value(), ZoomMatrix{});
    EXPECT_EQ(zoomedReports, (std::vector<bool>{true, false}));
    EXPECT_GT(scaleReports, 5);
}

TEST(ZoomablePageTest, TrackpadPinchZoomsOnlyPastItsThreshold)
{
    ManualAnimationClock clock;
    ZoomablePage page(new QWidget, {.clock = &clock});
    page.resize(400, 300);
    page.show();
    EXPECT_THROW(page.panZoomUpdate(1.5, QPointF()), StateError);

    page.panZoomStart(QPointF(100, 100));
    page.panZoomUpdate(1.0005, QPointF(30, 0));
    EXPECT_FALSE(page.isTrackpadZooming());
    page.panZoomUpdate(8.0, QPointF());
    EXPECT_DOUBLE_EQ(page.scale(), 5.0);
    EXPECT_FALSE(page.isPanning()) << "no panning while the pinch runs";
    // The scale given to an update counts from the start of the pinch, not from the update before:
    // after 8.0 was held at 5.0, 1.15 leads down to 1.15 and not to 5.0 * 1.15.
    page.panZoomUpdate(1.15, QPointF());
    page.panZoomEnd();
    EXPECT_FALSE(page.isTrackpadZooming());
    clock.advance(250);
    EXPECT_DOUBLE_EQ(page.scale(), 1.0) << "a pinch that ends below 1.2 goes back";

    page.panZoomStart(QPointF(100, 100));
    page.panZoomUpdate(1.2, QPointF());
    page.panZoomEnd();
    clock.advance(250);
    EXPECT_DOUBLE_EQ(page.scale(), 1.2);
    EXPECT_TRUE(page.isPanning());
}

TEST(ZoomablePageTest, ASlightZoomSnapsBackOrEasesBackWhenEveryResetIsTweened)
{
    for (bool tween : {false, true}) {
        SCOPED_TRACE(tween);
        ManualAnimationClock clock;
        ZoomablePage page(new QWidget, {.tweenEveryReset = tween, .clock = &clock});
        page.resize(400, 300);
        page.show();
        int pinches = 0;
        std::vector<bool> zoomed;
        page.onTrackpadZoomStart = [&] { ++pinches; };
        page.onZoomChanged = [&](bool z) { zoomed.push_back(z); };
        page.panZoomStart(QPointF(100, 100));
        page.panZoomUpdate(1.02, QPointF());
        page.panZoomUpdate(1.04, QPointF());
        page.panZoomEnd();
        EXPECT_EQ(pinches, 1);
        EXPECT_EQ(zoomed, (std::vector<bool>{true, false})) << "the pinch held the zoom, its end lets go";
        // Halfway through a reset of 200 ms the two modes differ: the tweened one is between 1 and
        // 1.04, the other is already back at 1.
        clock.advance(100);
        if (tween) {
            EXPECT_GT(page.scale(), 1.0);
            EXPECT_LT(page.scale(), 1.04);
        } else {
            EXPECT_DOUBLE_EQ(page.scale(), 1.0);
        }
        clock.advance(150);
        EXPECT_DOUBLE_EQ(page.scale(), 1.0);
    }
}

TEST(ZoomablePageTest, DoubleTapZoomsAtThePointAndBack)
{
    ManualAnimationClock clock;
    ZoomablePage page(new QWidget, {.clock = &clock});
    page.resize(400, 300);
    page.show();
    page.doubleTapDown(QPointF(100, 40));
    page.doubleTap();
    // The tapped point stays where it is on the screen: the translation is point * (1 - 2.5),
    // which gives 100 * -1.5 = -150 and 40 * -1.5 = -60.
    EXPECT_EQ(page.transformation()->value(), (ZoomMatrix{2.5, QPointF(-150, -60)}));
    page.doubleTapDown(QPointF(300, 200));
    page.doubleTap();
    clock.advance(250);
    EXPECT_EQ(page.transformation()->value(), ZoomMatrix{});

    page.allowDoubleTapAt = [](QPoint global) { return std::optional<bool>(global.x() > 50); };
    EXPECT_FALSE(page.doubleTapAllowedAt(QPoint(10, 10)));
    EXPECT_TRUE(page.doubleTapAllowedAt(QPoint(60, 10)));
    page.handleZoomSignal(2.0, QPointF());
    EXPECT_TRUE(page.doubleTapAllowedAt(QPoint(10, 10))) << "while zoomed every position is allowed";
}

TEST(ZoomablePageTest, ReportsTapsUnlessPanningOrStoppingAFling)
{
    ManualAnimationClock clock;
    ReaderScrollPosition position(ReaderAxisDirection::down, &clock);
    position.setExtents(0, 5000);
    ReaderScrollController controller;
    controller.attach(&position);
    auto* child = new QWidget;
    ZoomablePage page(child, {.doubleTapZoomEnabled = false, .tapSuppressionScrollController = &controller,
                              .zoomCanvasScrollController = &controller, .clock = &clock});
    page.resize(400, 300);
    page.show();
    std::vector<QPointF> taps;
    int secondary = 0;
    page.onTapUp = [&](const ZoomablePage::TapUp& tap) { taps.push_back(tap.localPosition); };
    page.onSecondaryTapUp = [&](const ZoomablePage::TapUp&) { ++secondary; };

    QTest::mouseClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(50, 60));
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0], QPointF(50, 60));
    QTest::mouseClick(child, Qt::RightButton, Qt::NoModifier, QPoint(50, 60));
    EXPECT_EQ(secondary, 1);

    // The tap that stops a fling is no tap; the next one is.
    position.animateTo(3000, std::chrono::milliseconds(1000), [](double t) { return t; });
    clock.advance(100);
    QTest::mousePress(child, Qt::LeftButton, Qt::NoModifier, QPoint(50, 60));
    // The scroll stops between press and release. At release nothing moves any more, so a check
    // made only then for a running animation would let the tap through.
    position.stopAnimation();
    QTest::mouseRelease(child, Qt::LeftButton, Qt::NoModifier, QPoint(50, 60));
    EXPECT_EQ(taps.size(), 1u);
    QCoreApplication::processEvents();
    QTest::mouseClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(50, 60));
    EXPECT_EQ(taps.size(), 2u);

    // While panning, taps report nothing.
    page.handleZoomSignal(2.0, QPointF(10, 10));
    QTest::mouseClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(50, 60));
    QTest::mouseClick(child, Qt::RightButton, Qt::NoModifier, QPoint(50, 60));
    EXPECT_EQ(taps.size(), 2u);
    EXPECT_EQ(secondary, 1);
}

TEST(ZoomablePageTest, ASingleTapWaitsForASecondOneOnlyWhereADoubleTapMayZoom)
{
    auto* child = new QWidget;
    ZoomablePage page(child, {});
    page.resize(400, 300);
    page.show();
    int taps = 0;
    page.onTapUp = [&](const ZoomablePage::TapUp&) { ++taps; };
    page.allowDoubleTapAt = [&](QPoint global) {
        return std::optional<bool>(child->mapFromGlobal(global).x() > 200);
    };
    QTest::mouseClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(50, 60));
    EXPECT_EQ(taps, 1) << "refused area: reported at once";
    QTest::mouseClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(300, 60));
    EXPECT_EQ(taps, 1);
    // At x = 300 a second tap could still make this a double tap, so the first is held back.
    // Firing it by hand replaces waiting for the delay.
    page.firePendingTapForTesting();
    EXPECT_EQ(taps, 2);
}
