#include "app/page_controller/cloud_mount_controller.h"

#include "app/main_controller.h"
#include "app/ui/navigation_icons.h"
#include "platform/controller_registry.h"
#include "platform/background_task.h"

#include <QTimer>

CloudMountController::CloudMountController(QObject* parent) : QObject(parent)
{
    // Started on the next turn so that a subclass's loader runs, not this one.
    Completer<void> ready;
    initialDataReady_ = ready.future();
    QTimer::singleShot(0, this, [this, ready]() mutable {
        auto load = share(loadMounts());
        load.then([load, ready]() mutable {
            if (load.hasError()) {
                ready.completeError(load.error());
            } else {
                ready.complete();
            }
        });
    });
}

QCoro::Task<> CloudMountController::loadMounts()
{
    co_return;
}

void CloudMountController::setMounts(QList<CloudMount> mounts)
{
    mounts_ = std::move(mounts);
    emit changed();
}

bool CloudMountController::selectStreamMount(std::optional<CloudMount> mount)
{
    selectedStreamMount_ = std::move(mount);
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        if (selectedStreamMount_) {
            launchDetached(main->putGlobalData(selectedStreamMountKey, selectedStreamMount_->selectionKey()),
                           QStringLiteral("selected stream mount"));
        } else {
            main->removeData(selectedStreamMountKey);
        }
    }
    emit changed();
    return true;
}

QIcon CloudMountController::getTypeIcon(const QString& type)
{
    return navigationIcon(type == QLatin1String("local_folder") ? NavigationIcon::folder : NavigationIcon::cloud);
}
