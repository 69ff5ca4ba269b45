#include "app/my_app.h"

#include "app/main_controller.h"
#include "app/service/receive_share_service.h"
#include "app/startup_guard.h"
#include "app/ui/app_background_canvas.h"
#include "app/ui/desktop_window_frame.h"
#include "app/ui/launch_splash_coordinator.h"
#include "app/ui/launch_splash_overlay.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

MyApp::MyApp(StartupGuard& guard, QWidget* parent) : QWidget(parent), guard_(&guard)
{
    setObjectName(QStringLiteral("myApp"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* page = new QWidget;
    if (auto* controller = ControllerRegistry::instance().tryFind<MainController>()) {
        setPalette(controller->getThemeColorScheme(Brightness::light).toPalette());
        controller->setContext(this);
        LaunchSplashCoordinator& splash = controller->launchSplash();
        // Until the main page lands it starts the splash and reports its (empty)
        // initialisation itself.
        splash.start(delay(std::chrono::seconds(controller->splashDelaySeconds())), false);
        splash.initializationFinished();
        page = new LaunchSplashOverlay(splash, page, controller->splashBackgroundImagePath(),
                                       controller->splashBackgroundImageFit());
    }
    // From outside in: the one root canvas (the page colour and the app background picture,
    // drawn once), the window frame, the launch splash over the page.
    canvas_ = new AppBackgroundCanvas(new DesktopWindowFrame(page), this);
    layout->addWidget(canvas_);
}

void MyApp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A zero timer runs once the frame being built now has been painted.
    QTimer::singleShot(0, this, [this]() {
        if (guard_ && guard_->isRunning()) {
            guard_->complete();
            launchDetached(ReceiveShareService::init(), QStringLiteral("shared files"));
        }
    });
}
