#include "app/my_app.h"

#include "app/main_controller.h"
#include "app/startup_guard.h"
#include "platform/controller_registry.h"

#include <QTimer>

MyApp::MyApp(StartupGuard& guard, QWidget* parent) : QWidget(parent), guard_(&guard)
{
    setObjectName(QStringLiteral("myApp"));
    if (auto* controller = ControllerRegistry::instance().tryFind<MainController>()) {
        setPalette(controller->getThemeColorScheme(Brightness::light).toPalette());
        setAutoFillBackground(true);
        controller->setContext(this);
    }
}

void MyApp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A zero timer runs once the frame being built now has been painted.
    QTimer::singleShot(0, this, [this]() {
        if (guard_ && guard_->isRunning()) {
            guard_->complete();
        }
    });
}
