/*
 * Tests the window title bar as a widget and the text forms in which window bounds and modes are
 * stored. The Bar helper shows a title bar whose four callbacks only count, so a click, double
 * click or drag is judged by which counter moved. Colours are read from rendered pixels and
 * compared with fixed values or with roles of the scheme the helper keeps. The position service is
 * tested through static functions alone and needs no window.
 */
#include "app/service/desktop_window_position_service.h"
#include "app/ui/desktop_window_title_bar.h"
#include "app/model/material_color_scheme.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace {

// Renders the button on its own and reads one pixel on its vertical axis, 5 above the middle: for
// a 20 x 40 button that is (10, 15). The name must belong to an existing button, since the lookup
// is not checked.
QColor circleColour(QWidget& bar, const char* button)
{
    auto* widget = bar.findChild<QAbstractButton*>(QString::fromLatin1(button));
    const QImage shot = widget->grab().toImage();
    return shot.pixelColor(widget->width() / 2, widget->height() / 2 - 5); // clear of the glyph
}

// The callbacks capture this object, so it has to stay where it was built; the tests use it only
// as a local variable.
struct Bar {
    int minimized = 0, toggled = 0, closed = 0, dragged = 0;
    ColorScheme scheme = MaterialColorScheme::fromSeed(QColor(0xFF2196F3), Brightness::light);
    DesktopWindowTitleBar bar{DesktopWindowPlatform::macOS, QStringLiteral("Tarvo Reader"),
                              {QStringLiteral("Reduce"), QStringLiteral("Enlarge"), QStringLiteral("Reset"), QStringLiteral("Close")},
                              {[this]() { ++minimized; }, [this]() { ++toggled; }, [this]() { ++closed; }, [this]() { ++dragged; }}};
    Bar()
    {
        bar.setColorScheme(scheme);
        bar.resize(800, DesktopWindowTitleBar::barHeight);
        // Showing the bar and draining events settles the layout, which the position checks rely
        // on.
        bar.show();
        drainEvents();
    }
};

} // namespace

TEST(DesktopWindowTitleBar, ButtonsRunTheirActionsAndCarryTheirTooltips)
{
    Bar b;
    EXPECT_EQ(b.bar.height(), 40);
    auto* close = b.bar.findChild<QAbstractButton*>(QStringLiteral("windowCloseButton"));
    auto* minimize = b.bar.findChild<QAbstractButton*>(QStringLiteral("windowMinimizeButton"));
    auto* maximize = b.bar.findChild<QAbstractButton*>(QStringLiteral("windowMaximizeButton"));
    ASSERT_TRUE(close && minimize && maximize);
    // Close, minimize, maximize from the left, 8 px in, each a 20 x 40 hit area.
    EXPECT_EQ(close->mapTo(&b.bar, QPoint()), QPoint(8, 0));
    EXPECT_EQ(minimize->mapTo(&b.bar, QPoint()), QPoint(28, 0));
    EXPECT_EQ(maximize->mapTo(&b.bar, QPoint()), QPoint(48, 0));
    EXPECT_EQ(close->size(), QSize(20, 40));
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));
    EXPECT_EQ(minimize->toolTip(), QStringLiteral("Reduce"));
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Enlarge"));
    // Only the tooltip changes with the state. The call itself runs no action, as the count of one
    // toggle after the click below shows.
    b.bar.setMaximized(true);
    EXPECT_EQ(maximize->toolTip(), QStringLiteral("Reset"));

    QTest::mouseClick(close, Qt::LeftButton);
    QTest::mouseClick(minimize, Qt::LeftButton);
    QTest::mouseClick(maximize, Qt::LeftButton);
    EXPECT_EQ(b.closed, 1);
    EXPECT_EQ(b.minimized, 1);
    EXPECT_EQ(b.toggled, 1);

    // The rest of the bar moves the window; a double click toggles maximize.
    QTest::mouseDClick(&b.bar, Qt::LeftButton, {}, QPoint(400, 20));
    EXPECT_EQ(b.toggled, 2);
    QTest::mousePress(&b.bar, Qt::LeftButton, {}, QPoint(400, 20));
    // A move of 30 to the right and 2 down with the left button held. The drag count of 1
    // afterwards shows that the earlier double click did not start a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(430, 22), b.bar.mapToGlobal(QPointF(430, 22)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&b.bar, &move);
    QTest::mouseRelease(&b.bar, Qt::LeftButton, {}, QPoint(430, 22));
    EXPECT_EQ(b.dragged, 1);
}

TEST(DesktopWindowTitleBar, FocusedButtonsAreColouredUnfocusedOnesOutlined)
{
    Bar b;
    EXPECT_EQ(circleColour(b.bar, "windowCloseButton"), QColor(0xFF5F57));
    EXPECT_EQ(circleColour(b.bar, "windowMinimizeButton"), QColor(0xFFBD2E));
    EXPECT_EQ(circleColour(b.bar, "windowMaximizeButton"), QColor(0x28C840));
    b.bar.setFocused(false);
    const QColor outline = b.scheme.role(QStringLiteral("outline"));
    for (const char* name : {"windowCloseButton", "windowMinimizeButton", "windowMaximizeButton"}) {
        EXPECT_EQ(circleColour(b.bar, name), outline) << name;
    }
    // The bar in surface-container-low with the title in on-surface-variant.
    const QImage shot = b.bar.grab().toImage();
    // The sample lies well to the right of the buttons, which end at x = 68.
    EXPECT_EQ(shot.pixelColor(700, 5), b.scheme.role(QStringLiteral("surfaceContainerLow")));
    EXPECT_EQ(b.bar.findChild<QLabel*>(QStringLiteral("desktopWindowTitle"))->text(), QStringLiteral("Tarvo Reader"));
}

TEST(DesktopWindowPositionService, BoundsAndModesHaveTheirStoredTextForms)
{
    // Whole numbers keep one decimal, so 1200 is written "1200.0", and 0.1 appears in its short
    // form without binary digits trailing behind.
    const std::pair<double, const char*> numbers[] = {{1200, "1200.0"}, {-8, "-8.0"}, {0, "0.0"}, {12.5, "12.5"}, {0.1, "0.1"}};
    for (const auto& [value, text] : numbers) {
        EXPECT_EQ(DesktopWindowPositionService::numberText(value), QString::fromLatin1(text));
    }
    using detail::DesktopWindowMode;
    // Each name is checked in both directions, so what is written can be read back as the same
    // mode.
    for (auto [mode, name] : {std::pair{DesktopWindowMode::normal, "normal"}, std::pair{DesktopWindowMode::maximized, "maximized"},
                              std::pair{DesktopWindowMode::fullScreen, "fullScreen"}}) {
        EXPECT_EQ(detail::desktopWindowModeName(mode), QString::fromLatin1(name));
        EXPECT_EQ(detail::desktopWindowModeNamed(QString::fromLatin1(name)), mode);
    }
    // The lookup is case-sensitive, and an unknown name gives no value instead of a default mode.
    EXPECT_EQ(detail::desktopWindowModeNamed(QStringLiteral("Maximized")), std::nullopt);
}
