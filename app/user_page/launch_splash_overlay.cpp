/*
 * Stacks the splash on top of the application widget, sizes both by hand as there is no layout,
 * and on each change from the coordinator re-enables the application and drops the splash once the
 * coordinator has finished.
 */
#include "app/user_page/launch_splash_overlay.h"

#include "app/service/launch_splash_coordinator.h"
#include "app/user_page/splash_page.h"

LaunchSplashOverlay::LaunchSplashOverlay(LaunchSplashCoordinator& coordinator, QWidget* child,
                                         QString backgroundImagePath, BackgroundImageFit backgroundImageFit,
                                         QWidget* parent)
    : QWidget(parent), coordinator_(&coordinator), child_(child)
{
    setObjectName(QStringLiteral("launchSplashOverlay"));
    if (child) {
        child->setParent(this);
    }
    if (!coordinator.isFinished()) {
        splash_ = new SplashPage(std::move(backgroundImagePath), backgroundImageFit, this);
        splash_->raise();
    }
    connect(&coordinator, &LaunchSplashCoordinator::changed, this, &LaunchSplashOverlay::rebuild);
    // The first call sets the disabled state at once; the signal reports only later changes.
    rebuild();
}

void LaunchSplashOverlay::rebuild()
{
    const bool showing = coordinator_ && !coordinator_->isFinished();
    if (child_) {
        // Disabled widgets take neither pointer nor keyboard and are reported
        // unavailable; under the opaque splash they look no different.
        child_->setEnabled(!showing);
    }
    if (!showing && splash_) {
        // Deleting the widget also nulls the QPointer, so further changes skip this and splash()
        // returns nullptr.
        delete splash_;
    }
}

void LaunchSplashOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (child_) {
        child_->setGeometry(rect());
    }
    if (splash_) {
        splash_->setGeometry(rect());
    }
}
