/*
 * Brings a window into its starting state in one coroutine: it leaves full screen, maximize and
 * minimize, sets the fixed properties, waits for readiness, lets the position service take over,
 * then shows the window. Widget, manager and service are held through guarded pointers because
 * they may be destroyed while the coroutine is suspended.
 */
#include "app/ui/desktop_window.h"

#include "app/service/reader_desktop_fullscreen_service.h"
#include "app/ui/desktop_window_frame.h"
#include "app/service/desktop_window_manager.h"
#include "app/service/desktop_window_position_service.h"
#include "platform/tarvo_error.h"

#include <QPointer>
#include <QWidget>

QCoro::Task<> initializeDesktopWindow(QWidget* window, std::shared_ptr<PreferencesStore> preferences)
{
    return initializeDesktopWindow(window, std::move(preferences), DesktopWindowPositionService::instance());
}

QCoro::Task<> initializeDesktopWindow(QWidget* window, std::shared_ptr<PreferencesStore> preferences,
                                      DesktopWindowPositionService& positionService)
{
    QPointer<QWidget> target(window);
    QPointer<DesktopWindowPositionService> service(&positionService);
    // Stops a null window here, before the manager lookup below would use it.
    if (!target) {
        throw StateError(QStringLiteral("The window is gone"));
    }
    QPointer<DesktopWindowManager> manager(&DesktopWindowManager::of(target));
    ReaderDesktopFullscreenService::instance().initialize(*manager);

    manager->setTitleBarHidden(true);
    if (manager->isFullScreen()) {
        manager->setFullScreen(false);
    }
    if (manager->isMaximized()) {
        manager->unmaximize();
    }
    if (manager->isMinimized()) {
        manager->restore();
    }
    manager->setMinimumSize(QSize(1200, 720));
    manager->setTitle(DesktopWindowFrame::windowTitle);
    co_await manager->waitUntilReadyToShow();

    // Both pointers are dereferenced next, and either object may have gone during the wait.
    if (!manager || !service) {
        throw StateError(QStringLiteral("The window is gone"));
    }
    co_await service->initialize(*manager, std::move(preferences));

    if (!manager) {
        throw StateError(QStringLiteral("The window is gone"));
    }
    // Checked a second time, since the window may have been minimized during the two waits.
    if (manager->isMinimized()) {
        manager->restore();
    }
    manager->show();
    manager->focus();
}
