/*
 * Checks how wheel and mouse input turns into scrolling and page-turn taps. The wheel test
 * attaches a ReaderScrollPosition to a controller, hands made-up events straight to the listener,
 * and compares both the claim it returns and the position afterwards. The tap test clicks a child
 * widget and counts what the region around it reports through its hooks, with the owner's
 * shouldHandlePointer deciding whether it takes part.
 */
#include "app/user_widget/read_widget/horizontal_scroll_wheel_listener.h"
#include "app/model/reader_scroll_controller.h"
#include "app/user_widget/read_widget/smooth_page_turn_tap_region.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

namespace {

struct Wheel {
    QPoint angle;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QPoint pixels;
    // The pixel delta comes before the angle delta in this constructor, the reverse of the field
    // order above.
    QWheelEvent event() const
    {
        return QWheelEvent(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    }
};

Wheel wheel(QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPoint pixels = {})
{
    return {angle, modifiers, pixels};
}

} // namespace

TEST(HorizontalScrollWheelListenerTest, VerticalWheelScrollsTheHorizontalViewItsVisualWay)
{
    struct Row {
        const char* name;
        ReaderAxisDirection direction;
        Wheel event;
        bool enabled;
        double start;
        std::optional<double> after; // none: not claimed
    };
    // An angle of 120 moves the view by 60 px: 100 becomes 160 left to right and 40 right to left.
    // Pixel deltas win over the angle, so 7 px gives 107 and not 115. From 980 the step would
    // reach 1040 and stops at 1000, but at 1000 there is nothing left to move and the event is not
    // claimed.
    const std::vector<Row> rows = {
        {"wheel down, left to right", ReaderAxisDirection::right, wheel({0, -120}), true, 100, 160},
        {"wheel down, right to left", ReaderAxisDirection::left, wheel({0, -120}), true, 100, 40},
        {"wheel up", ReaderAxisDirection::right, wheel({0, 120}), true, 100, 40},
        {"ctrl zooms elsewhere", ReaderAxisDirection::right, wheel({0, -120}, Qt::ControlModifier), true, 100, std::nullopt},
        {"shift", ReaderAxisDirection::right, wheel({0, -120}, Qt::ShiftModifier), true, 100, std::nullopt},
        {"sideways wheel", ReaderAxisDirection::right, wheel({-120, -60}), true, 100, std::nullopt},
        {"zoomed", ReaderAxisDirection::right, wheel({0, -120}), false, 100, std::nullopt},
        {"at the end", ReaderAxisDirection::right, wheel({0, -120}), true, 1000, std::nullopt},
        {"near the end clamps", ReaderAxisDirection::right, wheel({0, -120}), true, 980, 1000},
        {"trackpad pixels", ReaderAxisDirection::right, wheel({0, -30}, Qt::NoModifier, {0, -7}), true, 100, 107},
    };
    for (const Row& row : rows) {
        // Declared before the controller and the listener, which are destroyed first and so never
        // outlive the position they point to.
        ReaderScrollPosition position(row.direction);
        position.setExtents(0, 1000);
        position.jumpTo(row.start);
        ReaderScrollController controller;
        controller.attach(&position);
        HorizontalScrollWheelListener listener(&controller, nullptr);
        listener.setEnabled(row.enabled);
        EXPECT_EQ(listener.handleWheel(row.event.event()), row.after.has_value()) << row.name;
        // An event that is not claimed must also leave the position where it was.
        EXPECT_DOUBLE_EQ(position.pixels(), row.after.value_or(row.start)) << row.name;
    }

    // Without extents, or with user offsets refused, nothing is claimed.
    ReaderScrollPosition unknown(ReaderAxisDirection::right);
    ReaderScrollController controller;
    controller.attach(&unknown);
    HorizontalScrollWheelListener listener(&controller, nullptr);
    EXPECT_FALSE(listener.handleWheel(wheel({0, -120}).event()));
    // With extents set there is room to scroll, so the refusal below comes from the user-offset
    // flag alone.
    unknown.setExtents(0, 100);
    unknown.setAllowsUserOffset(false);
    EXPECT_FALSE(listener.handleWheel(wheel({0, -120}).event()));
}

TEST(SmoothPageTurnTapRegionTest, TakesPartOnlyWhereItsOwnerSays)
{
    auto* child = new QWidget;
    SmoothPageTurnTapRegion region(child);
    region.resize(300, 200);
    region.show();
    bool handle = false;
    int downs = 0;
    std::vector<QPoint> taps;
    // Captures the flag by reference, so the test can switch the region on later without setting
    // the hook again.
    region.shouldHandlePointer = [&](QPoint) { return handle; };
    region.onPointerDown = [&] { ++downs; };
    region.onTapUp = [&](const SmoothPageTurnTapRegion::TapUp& tap) { taps.push_back(tap.localPosition); };

    // The click goes to the child, and the region has to notice it there. While the hook says no,
    // neither the press nor the tap is reported.
    QTest::mouseClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(20, 50));
    EXPECT_EQ(downs, 0);
    EXPECT_TRUE(taps.empty());

    handle = true;
    QTest::mouseClick(child, Qt::LeftButton, Qt::NoModifier, QPoint(20, 50));
    EXPECT_EQ(downs, 1);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0], QPoint(20, 50));

    // A drag is no tap, though its pointer-down still completes the turn.
    QTest::mousePress(child, Qt::LeftButton, Qt::NoModifier, QPoint(20, 50));
    // 40 px is far enough to stop the press from being a tap, so the down count rises to 2 while
    // the taps stay at 1.
    QTest::mouseMove(child, QPoint(60, 50));
    QTest::mouseRelease(child, Qt::LeftButton, Qt::NoModifier, QPoint(60, 50));
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(taps.size(), 1u);
    // Other buttons are not taps.
    QTest::mouseClick(child, Qt::RightButton, Qt::NoModifier, QPoint(20, 50));
    // A right click doesn't even count as a pointer-down.
    EXPECT_EQ(downs, 2);
}
