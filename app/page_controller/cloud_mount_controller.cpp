#include "app/page_controller/cloud_mount_controller.h"

#include "app/service/main_controller.h"
#include "app/page_controller/initial_data_load.h"
#include "platform/controller_registry.h"
#include "platform/background_task.h"


CloudMountController::CloudMountController(QObject* parent)
    : QObject(parent), initialDataReady_(startInitialLoad(this, [this]() { return loadMounts(); }))
{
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
