#include "app/my_app.h"

#include "app/main_controller.h"
#include "app/service/receive_share_service.h"
#include "app/startup_guard.h"
#include "app/ui/app_background_canvas.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QTimer>
#include <QVBoxLayout>

MyApp::MyApp(StartupGuard& guard, QWidget* parent) : QWidget(parent), guard_(&guard)
{
    setObjectName(QStringLiteral("myApp"));
    if (auto* controller = ControllerRegistry::instance().tryFind<MainController>()) {
        setPalette(controller->getThemeColorScheme(Brightness::light).toPalette());
        controller->setContext(this);
    }
    // The one root canvas: it fills with the page colour and draws the app background
    // picture once, behind the frame and every page.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    canvas_ = new AppBackgroundCanvas(new QWidget, this);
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
