/*
 * Runs StartupHost with real widgets from the launch splash to either the app or the failure page,
 * then runs prepareApp on its own and checks how event types map to error layers. The host borrows
 * a guard and takes two callbacks, one that starts the preparation and one that builds the app's
 * widget; the tests turn the event loop and watch currentPage(). The preparation test works on
 * process-wide objects, the controller registry and the cached preferences, and has to empty them
 * at its end.
 */
#include "app/service/main_controller.h"
#include "app/service/startup_guard.h"
#include "app/startup_host.h"
#include "app/startup_preparation.h"
#include "app/tarvo_application.h"
#include "app/service/desktop_window_position_service.h"
#include "app/user_page/startup_failure_page.h"
#include "platform/async_timers.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {

// The first step succeeds and the second throws after one loop turn, so the failure belongs to
// "app-settings" and not to the step before it.
QCoro::Task<> failingPreparation(StartupGuard* guard)
{
    auto first = guard->step(QStringLiteral("preferences"), []() { return nextEventLoopTurn(); });
    co_await std::move(first);
    // This lambda is itself a coroutine. It captures nothing, so nothing it needs can vanish while
    // it is suspended.
    auto second = guard->step(QStringLiteral("app-settings"), []() -> QCoro::Task<> {
        co_await nextEventLoopTurn();
        throw FormatError(QStringLiteral("broken settings"));
    });
    co_await std::move(second);
}

// Swallows the failure reports these tests provoke. The sink is shared by the whole process, so it
// is reset when the test ends.
struct SilentConsole {
    SilentConsole() { setDiagnosticsSink([](const QString&) {}); }
    ~SilentConsole() { setDiagnosticsSink(nullptr); }
};

} // namespace

TEST(StartupHost, FailingStepEndsOnTheFailurePageWithItsReport)
{
    SilentConsole console;
    // The watchdog gets twice the step limit, so a hanging step runs into its own limit first and
    // is named as the cause.
    StartupGuard guard(hangDeadline, 2 * hangDeadline);
    bool appBuilt = false;
    StartupHost host(
        guard, [&guard]() { return failingPreparation(&guard); },
        [&appBuilt](QWidget* parent) {
            appBuilt = true;
            return new QWidget(parent);
        });
    // The splash is there as soon as the host is built, as the preparation needs turns of the
    // event loop to get any further.
    EXPECT_EQ(host.currentPage()->objectName(), QStringLiteral("launchSplash"));
    ASSERT_TRUE(processEventsUntil([&]() { return qobject_cast<StartupFailurePage*>(host.currentPage()) != nullptr; }));
    EXPECT_FALSE(appBuilt);

    auto* page = qobject_cast<StartupFailurePage*>(host.currentPage());
    EXPECT_TRUE(page->report().startsWith(QStringLiteral("Tarvo\n")));
    // The leading line break checks that the stage begins a line of its own below the report's
    // header.
    EXPECT_TRUE(page->report().contains(QStringLiteral("\nStage: app-settings\nFormatException: broken settings\n\n")));
    EXPECT_EQ(page->findChild<QPlainTextEdit*>(QStringLiteral("diagnostics"))->toPlainText(), page->report());
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("copyDiagnostics"))->text(), QStringLiteral("Copy"));

    QString copied;
    // The replaced writer keeps the system clipboard out of the test and lets the next one fail on
    // demand.
    page->setClipboardWriter([&copied](const QString& text) { copied = text; });
    page->copyReport();
    EXPECT_EQ(copied, page->report());
    page->setClipboardWriter([](const QString&) { throw StateError(QStringLiteral("clipboard busy")); });
    // The writer's exception must end inside copyReport() and turn into the bar's text; if it
    // escaped, it would end the test here.
    page->copyReport();
    auto* bar = page->findChild<QLabel*>(QStringLiteral("copyFailedBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("Error: Bad state: clipboard busy"));
}

TEST(StartupHost, FailureAfterTheAppIsShownReplacesItAndRemovalDisposesTheGuard)
{
    SilentConsole console;
    StartupGuard guard(hangDeadline, 2 * hangDeadline);
    QWidget* app = nullptr;
    {
        // The host lives in an inner scope so that it goes before the guard, which can then be
        // asked whether it was disposed.
        StartupHost host(
            guard, []() { return nextEventLoopTurn(); },
            [&app](QWidget* parent) {
                app = new QWidget(parent);
                return app;
            });
        ASSERT_TRUE(processEventsUntil([&]() { return host.isReady(); }));
        EXPECT_EQ(host.currentPage(), app);
        EXPECT_EQ(guard.currentStage(), QStringLiteral("app-first-frame"));

        // A completed guard ignores fail(), so this also shows that a ready host has not yet
        // completed its guard: it still waits in "app-first-frame".
        guard.fail(QStringLiteral("local-library"), std::make_exception_ptr(StateError(QStringLiteral("late"))), {});
        ASSERT_TRUE(processEventsUntil([&]() { return qobject_cast<StartupFailurePage*>(host.currentPage()) != nullptr; }));
    }
    EXPECT_TRUE(guard.isDisposed());
}

TEST(StartupPreparation, NineStepsPrepareTheControllerAndItsFolders)
{
    StartupGuard guard(hangDeadline, 2 * hangDeadline);
    QWidget window;
    auto running = prepareApp(&guard, &window);
    runTask(std::move(running));
    EXPECT_FALSE(guard.isFailed());
    // The last stage entered, which stays current after its step has ended.
    EXPECT_EQ(guard.currentStage(), QStringLiteral("secure-storage"));
    EXPECT_TRUE(guard.activeSteps().isEmpty());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tarvo Reader"));
    auto* controller = ControllerRegistry::instance().tryFind<MainController>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(MainController::cachedPrefs().getString(QStringLiteral("reduceVisualEffects")), QStringLiteral("true"));
    EXPECT_TRUE(controller->directoriesReady().isDone());
    // The window keeps its state in the app's one preferences store.
    window.resize(1234, 777);
    // The window is never shown, so the service is told of the new size directly.
    DesktopWindowPositionService::instance().onWindowResized();
    // Saving is asynchronous; reading the state before this wait could find the old one or none.
    runTask(DesktopWindowPositionService::instance().waitForSaves());
    const auto state = MainController::cachedPrefs().getStringList(DesktopWindowPositionService::stateKey);
    ASSERT_TRUE(state.has_value());
    // Entries 2 and 3 of the stored list are width and height, written as text with a decimal:
    // 1234 becomes "1234.0".
    EXPECT_EQ(state->mid(2, 2), (QStringList{"1234.0", "777.0"}));
    // Both are shared by the whole process; left in place, they would reach into later tests.
    ControllerRegistry::instance().clear();
    MainController::setCachedPrefs(nullptr);
}

TEST(TarvoApplication, FrameErrorsAreToldApartFromOthers)
{
    using Layer = FrameworkErrorReport::Layer;
    // The first three layers are those that make StartupGuard fail on a framework error. Errors
    // from input or timer events map to "other", which leaves a running startup alone.
    EXPECT_EQ(TarvoApplication::layerOf(QEvent::Paint), Layer::rendering);
    EXPECT_EQ(TarvoApplication::layerOf(QEvent::Polish), Layer::building);
    EXPECT_EQ(TarvoApplication::layerOf(QEvent::LayoutRequest), Layer::scheduling);
    EXPECT_EQ(TarvoApplication::layerOf(QEvent::MouseButtonPress), Layer::other);
    EXPECT_EQ(TarvoApplication::layerOf(QEvent::Timer), Layer::other);
}
