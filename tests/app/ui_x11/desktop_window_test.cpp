/*
 * Drives a real application window on an X server through opening from stored bounds, moving,
 * maximizing, full screen and closing. AppWindow joins the window, its frame, the position service
 * and a preferences store, and its initialize() must run before a test acts on the window. A test
 * then changes the window through its manager or the mouse, pumps events until the window has
 * followed, and compares the stored strings with the list stateOf() builds. The waits are needed
 * because the window manager answers asynchronously and ordinary saves are debounced. Restoring is
 * tested by filling the store beforehand or by opening a second AppWindow on the same path.
 */
#include "app/service/reader_desktop_fullscreen_service.h"
#include "app/ui/desktop_window.h"
#include "app/ui/desktop_window_frame.h"
#include "app/service/desktop_window_manager.h"
#include "app/service/desktop_window_position_service.h"
#include "app/ui/desktop_window_title_bar.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace std::chrono_literals;

// These tests need a real X server with a window manager: scripts/services/xvfb.sh.
#define REQUIRE_X11()                                                                                    \
    do {                                                                                                 \
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {                                   \
            GTEST_SKIP() << "TARVO_TEST_DISPLAY is not set: start scripts/services/xvfb.sh for these tests"; \
        }                                                                                                \
    } while (false)

namespace {

// Collects diagnostic lines for a test to search. The sink keeps this object's address, and the
// destructor clears the sink whichever object set it, so keep one Console alive at a time and do
// not move it. Declare it before the AppWindow, so that it still listens while the window is torn
// down.
struct Console {
    QStringList lines;
    Console()
    {
        setDiagnosticsSink([this](const QString& line) { lines << line; });
    }
    ~Console() { setDiagnosticsSink(nullptr); }
    bool mentions(const QString& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
    }
};

// One application window as main() builds it, with the frame around a page.
struct AppWindow {
    // Declared first and so destroyed last: the service and the store handle go while the window
    // still exists.
    QWidget window;
    // Owned by the window, since addWidget() makes the frame a child of the widget that holds the
    // layout. Nothing deletes it through this pointer.
    DesktopWindowFrame* frame;
    DesktopWindowPositionService service;
    std::shared_ptr<PreferencesStore> prefs;

    explicit AppWindow(std::shared_ptr<PreferencesStore> store) : prefs(std::move(store))
    {
        window.resize(1200, 800);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        frame = new DesktopWindowFrame(new QLabel(QStringLiteral("page")));
        layout->addWidget(frame);
    }
    // hide() sends no close event, so leaving a test does not start the close sequence with its
    // final save.
    ~AppWindow() { window.hide(); }

    DesktopWindowManager& manager() { return DesktopWindowManager::of(&window); }
    // The window manager places and maps the window before its first expose: once it
    // is exposed, the placement has arrived.
    void initialize()
    {
        // A failed ASSERT here returns from initialize() alone, and the calling test carries on
        // with its next line.
        runTask(initializeDesktopWindow(&window, prefs, service));
        // The order of the condition matters: windowHandle() is null until the native window
        // exists, and isVisible() being true guarantees that it does.
        ASSERT_TRUE(processEventsUntil(
            [&]() { return window.isVisible() && window.windowHandle()->isExposed(); }));
        // Lets saves begun while opening finish, so that they are not mistaken for those a test
        // causes later.
        runTask(service.waitForSaves());
    }
    // Gives an empty list when nothing has been saved yet, so callers can compare or count without
    // checking for a missing key.
    QStringList stored() const { return prefs->getStringList(DesktopWindowPositionService::stateKey).value_or(QStringList()); }
    // Waits for the debounced save to store the given state.
    bool storesSoon(const QStringList& state) const
    {
        // Returns false if the state has not appeared by the deadline. The whole list must match,
        // so an intermediate save with other bounds does not end the wait.
        return processEventsUntil([&]() { return stored() == state; });
    }
};

// The presses and the left-button drags a window receives.
struct PointerEvents : QObject {
    int presses = 0;
    int drags = 0;
    // Counts and returns false, so each event still reaches its target and the title bar behaves
    // as it does without the filter. The type is tested before the cast because only mouse events
    // may be read as QMouseEvent.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            ++presses;
        } else if (event->type() == QEvent::MouseMove
                   && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)) {
            ++drags;
        }
        return false;
    }
};

// Builds the five strings the service stores: left, top, width, height and mode. QRect(180, 120,
// 1260, 760) with "normal" gives 180.0, 120.0, 1260.0, 760.0, normal. The ".0" is needed because
// the comparison is between texts, not numbers.
QStringList stateOf(const QRect& r, const char* mode)
{
    const auto n = [](int v) { return QString::number(v) + QStringLiteral(".0"); };
    return {n(r.left()), n(r.top()), n(r.width()), n(r.height()), QString::fromLatin1(mode)};
}

// Runs the asynchronous open to its end, so a test gets a ready store. Opening the same path again
// is how the restart tests read back what an earlier window left.
std::shared_ptr<PreferencesStore> openStore(const QString& path)
{
    return runTask(PreferencesStore::open(path));
}

} // namespace

TEST(DesktopWindow, FramelessWindowWithItsTitleMinimumSizeAndTitleBar)
{
    REQUIRE_X11();
    QTemporaryDir dir;
    AppWindow app(openStore(dir.filePath(QStringLiteral("prefs.ini"))));
    app.initialize();
    EXPECT_TRUE(app.window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(app.window.windowTitle(), QStringLiteral("Tarvo Reader"));
    EXPECT_EQ(app.window.minimumSize(), QSize(1200, 720));
    EXPECT_TRUE(app.manager().isPreventClose());
    // The 40 pixel bar sits at the window's top left corner and the page starts right below it, at
    // y = 40. Full screen moves the page up to y = 0.
    EXPECT_EQ(app.frame->titleBar()->mapTo(&app.window, QPoint()), QPoint(0, 0));
    EXPECT_EQ(app.frame->titleBar()->height(), 40);
    EXPECT_EQ(app.frame->child()->mapTo(&app.window, QPoint()), QPoint(0, 40));
    // Too small a state is brought up to the minimum size by the window.
    app.manager().setBounds(QRect(100, 100, 600, 400));
    // Waits for the position rather than the size, because the requested 600 by 400 is never
    // reached.
    ASSERT_TRUE(processEventsUntil([&]() { return app.window.pos() == QPoint(100, 100); }));
    EXPECT_GE(app.window.width(), 1200);
}

// Maximizing must change only the stored mode, never the four numbers, or unmaximizing after a
// restart would have no normal size to return to. The inner block ends the first window and its
// store before the second opens the same path.
TEST(DesktopWindow, StateRoundTripKeepsNormalBoundsUnderMaximize)
{
    REQUIRE_X11();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    const QRect normal(180, 120, 1260, 760);
    {
        AppWindow app(openStore(path));
        app.initialize();
        // The normal bounds must be stored before maximizing, since the later checks expect these
        // same numbers beside the mode "maximized".
        app.manager().setBounds(normal);
        ASSERT_TRUE(processEventsUntil([&]() { return app.window.geometry() == normal; }));
        EXPECT_TRUE(app.storesSoon(stateOf(normal, "normal"))) << app.stored().join(QLatin1Char(',')).toStdString();

        app.manager().maximize();
        ASSERT_TRUE(processEventsUntil([&]() { return app.window.isMaximized(); }));
        EXPECT_TRUE(app.frame->isMaximized());
        EXPECT_EQ(app.frame->titleBar()->findChild<QAbstractButton*>(QStringLiteral("windowMaximizeButton"))->toolTip(),
                  QStringLiteral("Reset"));
        // The window manager may report the state more than once; the last save wins.
        EXPECT_TRUE(app.storesSoon(stateOf(normal, "maximized"))) << app.stored().join(QLatin1Char(',')).toStdString();

        // Closing runs the last save and then really closes.
        app.window.close();
        ASSERT_TRUE(processEventsUntil([&]() { return !app.window.isVisible(); }));
        EXPECT_TRUE(app.service.isClosing());
        // Compared without waiting: the window disappears only after the final save, so the stored
        // state is already complete here.
        EXPECT_EQ(app.stored(), stateOf(normal, "maximized"));
        // Writes the store out, so that the second store opened on this path reads the final
        // state.
        ASSERT_TRUE(app.prefs->flush());
    }
    AppWindow again(openStore(path));
    again.initialize();
    ASSERT_TRUE(processEventsUntil([&]() { return again.window.isMaximized(); }));
    EXPECT_EQ(again.service.mode(), DesktopWindowPositionService::Mode::maximized);
    EXPECT_EQ(again.service.normalBounds(), normal);
    // The second window has never been shown at its normal bounds, so reaching them now proves
    // that they came from the stored numbers.
    again.manager().unmaximize();
    ASSERT_TRUE(processEventsUntil([&]() { return again.window.geometry() == normal; }));
    EXPECT_TRUE(again.storesSoon(stateOf(normal, "normal")));
}

// Goes in, out and in again, because the title bar must follow both changes and the window must be
// in full screen when it closes. The second window then has to open that way from the store alone.
TEST(DesktopWindow, FullScreenHidesTheTitleBarAndIsRestored)
{
    REQUIRE_X11();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    {
        AppWindow app(openStore(path));
        app.initialize();
        app.manager().setFullScreen(true);
        ASSERT_TRUE(processEventsUntil([&]() { return app.window.isFullScreen(); }));
        EXPECT_TRUE(ReaderDesktopFullscreenService::instance().isFullscreen());
        EXPECT_FALSE(app.frame->titleBar()->isVisible());
        // The full screen state can arrive before the new size, so the geometry gets a wait of its
        // own before the layout is checked.
        ASSERT_TRUE(processEventsUntil([&]() { return app.window.geometry() == app.window.screen()->geometry(); }));
        EXPECT_EQ(app.frame->child()->mapTo(&app.window, QPoint()), QPoint(0, 0));
        // value(4) is the mode and yields an empty string for a shorter list, so polling before
        // the first save is harmless.
        EXPECT_TRUE(processEventsUntil([&]() { return app.stored().value(4) == QStringLiteral("fullScreen"); }));
        app.manager().setFullScreen(false);
        ASSERT_TRUE(processEventsUntil([&]() { return !app.window.isFullScreen(); }));
        EXPECT_TRUE(app.frame->titleBar()->isVisible());
        app.manager().setFullScreen(true);
        ASSERT_TRUE(processEventsUntil([&]() {
            return app.window.isFullScreen() && app.window.geometry() == app.window.screen()->geometry();
        }));
        app.window.close();
        ASSERT_TRUE(processEventsUntil([&]() { return !app.window.isVisible(); }));
    }
    AppWindow again(openStore(path));
    again.initialize();
    ASSERT_TRUE(processEventsUntil([&]() { return again.window.isFullScreen(); }));
    EXPECT_FALSE(again.frame->titleBar()->isVisible());
    again.manager().setFullScreen(false);
    ASSERT_TRUE(processEventsUntil([&]() { return !again.window.isFullScreen(); }));
}

// Of the four older numbers only the first two count: the window opens at 210, 90, while the 1 by
// 1 size is ignored and the window keeps its 1200 by 800.
TEST(DesktopWindow, LegacyPositionPlacesTheWindowAndTheFirstSaveWritesTheState)
{
    REQUIRE_X11();
    QTemporaryDir dir;
    auto prefs = openStore(dir.filePath(QStringLiteral("prefs.ini")));
    runTask(prefs->setStringList(DesktopWindowPositionService::legacyPositionKey,
                                 {QStringLiteral("210.0"), QStringLiteral("90.0"), QStringLiteral("1.0"), QStringLiteral("1.0")}));
    AppWindow app(prefs);
    app.initialize();
    EXPECT_EQ(app.window.pos(), QPoint(210, 90));
    EXPECT_EQ(app.window.size(), QSize(1200, 800)); // the size is the platform's
    // Moves the window ten pixels to the right, which makes the service save. The new state then
    // goes under its own key beside the old one.
    app.manager().setBounds(QRect(220, 90, 1200, 800));
    EXPECT_TRUE(app.storesSoon(stateOf(QRect(220, 90, 1200, 800), "normal")));
    EXPECT_EQ(prefs->getStringList(DesktopWindowPositionService::legacyPositionKey)->size(), 4); // never removed
}

// Each row spoils one thing: too few or too many entries, text for a number, a number that is not
// finite, an unknown mode, and a short legacy position. All must be reported and then ignored as a
// whole, even where the other entries are usable.
TEST(DesktopWindow, AMalformedSavedStateOpensAtTheDefaultBounds)
{
    REQUIRE_X11();
    const std::pair<QString, QStringList> cases[] = {
        {DesktopWindowPositionService::stateKey, {"10.0", "10.0", "1300.0", "800.0"}},
        {DesktopWindowPositionService::stateKey, {"10.0", "10.0", "1300.0", "800.0", "normal", "x"}},
        {DesktopWindowPositionService::stateKey, {"ten", "10.0", "1300.0", "800.0", "normal"}},
        {DesktopWindowPositionService::stateKey, {"10.0", "10.0", "nan", "800.0", "normal"}},
        {DesktopWindowPositionService::stateKey, {"10.0", "10.0", "1300.0", "800.0", "tiny"}},
        {DesktopWindowPositionService::legacyPositionKey, {"10.0", "10.0"}},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE((key + QLatin1Char('=') + value.join(QLatin1Char(','))).toStdString());
        // Made anew for each row, like the store and the window, so a message from one case cannot
        // satisfy the next.
        Console console;
        QTemporaryDir dir;
        auto prefs = openStore(dir.filePath(QStringLiteral("prefs.ini")));
        runTask(prefs->setStringList(key, value));
        AppWindow app(prefs);
        app.initialize(); // does not throw: the start goes on
        EXPECT_EQ(app.window.size(), QSize(1200, 800));
        EXPECT_EQ(app.service.mode(), DesktopWindowPositionService::Mode::normal);
        EXPECT_FALSE(app.window.isMaximized());
        EXPECT_TRUE(console.mentions(QStringLiteral("desktop window state")));
        // The exact message is required for a wrong entry count and for the legacy key. Rows with
        // five entries but a bad value need only contain "Invalid".
        EXPECT_TRUE(console.mentions(key == DesktopWindowPositionService::stateKey && value.size() != 5
                                         ? QStringLiteral("Invalid desktop window state")
                                         : key == DesktopWindowPositionService::legacyPositionKey
                                         ? QStringLiteral("Invalid desktop window position")
                                         : QStringLiteral("Invalid")));
        app.window.close();
        ASSERT_TRUE(processEventsUntil([&]() { return !app.window.isVisible(); }));
        EXPECT_EQ(app.stored().size(), 5); // the close replaced it with a good one
    }
}

// A failing store must not trap the user: closing waits for the last save but goes through when
// that save fails.
TEST(DesktopWindow, AWindowWhoseStateCannotBeSavedStillCloses)
{
    REQUIRE_X11();
    Console console;
    QTemporaryDir dir;
    // A folder where the file should be: the store takes nothing.
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    ASSERT_TRUE(QDir().mkpath(path));
    AppWindow app(openStore(path));
    app.initialize();
    app.manager().setBounds(QRect(150, 150, 1250, 760));
    // Once the window is there, no more moves come: the one debounced save fails.
    ASSERT_TRUE(processEventsUntil([&]() { return app.window.geometry() == QRect(150, 150, 1250, 760); }));
    EXPECT_TRUE(processEventsUntil([&]() { return console.mentions(QStringLiteral("Failed to save desktop window state")); }));
    EXPECT_TRUE(app.window.isVisible()); // a failed save leaves the window as it is
    // Drops the failure of the debounced save, so the count at the end covers the close sequence
    // alone.
    console.lines.clear();

    // Two requests in quick succession: one close sequence, and the window closes.
    app.window.close();
    app.window.close();
    ASSERT_TRUE(processEventsUntil([&]() { return !app.window.isVisible(); }));
    // Two close requests must give exactly one failed save. A second message would mean that the
    // second request had started a sequence of its own.
    EXPECT_EQ(console.lines.filter(QStringLiteral("Failed to save desktop window state")).size(), 1);
}

// The stored corner 5200, -3100 is meant to lie off every screen, so the position is replaced
// while the stored size, 1300 by 800, is kept.
TEST(DesktopWindow, AWindowSavedOnAScreenThatIsGoneIsCentredOnThePrimaryScreen)
{
    REQUIRE_X11();
    QTemporaryDir dir;
    auto prefs = openStore(dir.filePath(QStringLiteral("prefs.ini")));
    runTask(prefs->setStringList(DesktopWindowPositionService::stateKey,
                                 {QStringLiteral("5200.0"), QStringLiteral("-3100.0"), QStringLiteral("1300.0"),
                                  QStringLiteral("800.0"), QStringLiteral("normal")}));
    AppWindow app(prefs);
    app.initialize();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(app.window.size(), QSize(1300, 800));
    // Allows two pixels in total, because halving odd widths and heights rounds the centre.
    EXPECT_LE((app.window.geometry().center() - area.center()).manhattanLength(), 2);

    // A window only partly on the screen stays where it was put.
    QTemporaryDir other;
    auto partly = openStore(other.filePath(QStringLiteral("prefs.ini")));
    runTask(partly->setStringList(DesktopWindowPositionService::stateKey,
                                  {QStringLiteral("1000.0"), QStringLiteral("500.0"), QStringLiteral("1300.0"),
                                   QStringLiteral("800.0"), QStringLiteral("normal")}));
    // Here the stored rectangle runs from 1000, 500 to about 2300, 1300. Overlapping the screen is
    // enough for the position to be kept.
    AppWindow edge(partly);
    edge.initialize();
    EXPECT_EQ(edge.window.pos(), QPoint(1000, 500));
}

// The move is made by the window manager, not by Qt, so real pointer input has to come from
// xdotool. The test skips itself where that tool is missing.
TEST(DesktopWindow, DraggingTheTitleBarMovesTheWindowAndSavesWhenTheMoveEnds)
{
    REQUIRE_X11();
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty()) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    QTemporaryDir dir;
    AppWindow app(openStore(dir.filePath(QStringLiteral("prefs.ini"))));
    app.initialize();
    app.manager().setBounds(QRect(100, 100, 1200, 760));
    // The first state must be stored before it is copied and the debounce lengthened. Otherwise a
    // late save of it could pass for the save at the end of the move.
    ASSERT_TRUE(app.storesSoon(stateOf(QRect(100, 100, 1200, 760), "normal")));
    const QStringList before = app.stored();
    // From here only the end of the move can save.
    app.service.setSaveDebounceForTesting(std::chrono::hours(1));
    PointerEvents bar;
    // Installed on the native window rather than a widget, because pointer events arrive there
    // first, whichever child lies under the pointer.
    app.window.windowHandle()->installEventFilter(&bar);

    // Runs xdotool and blocks until it exits. True means it finished within the deadline with exit
    // code 0. Qt's event loop does not run meanwhile, so its effects are seen only once events are
    // processed again.
    auto x = [&](const QStringList& arguments, QString* output = nullptr) {
        QProcess process;
        process.start(xdotool, arguments);
        const bool ran = process.waitForFinished(int(hangDeadline.count())) && process.exitCode() == 0;
        if (output) {
            *output = QString::fromUtf8(process.readAllStandardOutput());
        }
        return ran;
    };
    auto moveTo = [&](const QPoint& point) {
        return x({"mousemove", QString::number(point.x()), QString::number(point.y())});
    };
    // Where the X server has the window now; the toolkit hears of a move by the window
    // manager only when it ends.
    auto serverPosition = [&]() {
        // Failed or unreadable output gives 0, 0, which is short of the 160, 130 the drag waits
        // for, so polling simply continues.
        QString text;
        x({"getwindowgeometry", QString::number(app.window.winId())}, &text);
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(text);
        return match.hasMatch() ? QPoint(match.captured(1).toInt(), match.captured(2).toInt()) : QPoint();
    };
    // A button left down by a failed run would swallow the next test's press.
    const auto release = qScopeGuard([&]() { x({"mouseup", "1"}); });

    // Press on the bar, and move past the drag distance: the bar hands the move to the
    // window manager.
    const QPoint start = app.window.mapToGlobal(QPoint(600, 20));
    ASSERT_TRUE(moveTo(start));
    ASSERT_TRUE(x({"mousedown", "1"}));
    ASSERT_TRUE(processEventsUntil([&]() { return bar.presses == 1; }));
    // Press and first motion are each confirmed before the next step, so the bar sees them as
    // separate events and can recognise a drag.
    ASSERT_TRUE(moveTo(start + QPoint(10, 5)));
    ASSERT_TRUE(processEventsUntil([&]() { return bar.drags >= 1; }));
    // Until the window manager has taken the pointer, motions still reach the window;
    // the pointer goes on moving at the end point until the window is there.
    const QPoint end = start + QPoint(80, 40);
    int wiggle = 0;
    QPoint reached;
    ASSERT_TRUE(processEventsUntil([&]() {
        // The pointer alternates between x = 780 and 781, since a motion to the same point would
        // produce no event.
        moveTo(end + QPoint(wiggle++ % 2, 0));
        reached = serverPosition();
        // The pointer travels 80, 40 from the press. If the window follows only from the 10, 5
        // step, it gets to about 170, 135, so 160, 130 leaves some slack.
        return reached.x() >= 160 && reached.y() >= 130;
    })) << reached.x() << "," << reached.y();
    ASSERT_TRUE(x({"mouseup", "1"}));
    // The window follows from the point where the drag started (a few pixels in).
    ASSERT_TRUE(processEventsUntil([&]() { return app.window.x() >= 160 && app.window.y() >= 130; }));
    // With the debounce at an hour, a changed state can come only from the save made when the move
    // ends.
    ASSERT_TRUE(processEventsUntil([&]() { return app.stored() != before; }));
    EXPECT_EQ(app.stored(), stateOf(app.window.geometry(), "normal"));
}

// The button must take the same path as window.close(): the click comes before the debounce has
// run, so the bounds 240, 160, 1220, 740 can be stored in time only by the final save.
TEST(DesktopWindow, TheCloseButtonClosesThroughTheFinalSave)
{
    REQUIRE_X11();
    Console console;
    QTemporaryDir dir;
    AppWindow app(openStore(dir.filePath(QStringLiteral("prefs.ini"))));
    app.initialize();
    app.manager().setBounds(QRect(240, 160, 1220, 740));
    ASSERT_TRUE(processEventsUntil([&]() { return app.window.pos() == QPoint(240, 160); }));
    auto* close = app.frame->titleBar()->findChild<QAbstractButton*>(QStringLiteral("windowCloseButton"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton); // before the debounced save has run
    ASSERT_TRUE(processEventsUntil([&]() { return !app.window.isVisible(); }));
    EXPECT_EQ(app.stored(), stateOf(QRect(240, 160, 1220, 740), "normal"));
    // A silent console shows that the close went through without a reported failure.
    EXPECT_TRUE(console.lines.isEmpty());
}
