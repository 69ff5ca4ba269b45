#pragma once

#include "app/page_controller/cloud_mount_controller.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "app/user_widget/baidu_folder_picker.h"

#include <functional>

// Runs a mount sheet's save steps under the controller's loading guard. Not a coroutine:
// g++ 12 destroys a coroutine's parameters twice when a lambda in it captures them.
template <typename Request>
QCoro::Task<> runMountSave(QPointer<CloudMountController> controller, Request request,
                           QCoro::Task<> (*steps)(QPointer<CloudMountController>, Request))
{
    if (!controller) {
        return []() -> QCoro::Task<> { co_return; }();
    }
    const QString title = request.title;
    const std::function<QCoro::Task<>()> run = [controller, request, steps]() -> QCoro::Task<> {
        return steps(controller, request);
    };
    return controller->runWithMountLoading(title, run);
}

// A folder picker's loader that connects `mount` through one of the controller's connect
// operations (connectMount, connectKomgaMountRoot, connectBaiduMountRoot). Made outside
// the coroutine that uses it, for the same reason as runMountSave.
inline BaiduFolderPicker::Loader mountPickerLoader(
    QPointer<CloudMountController> controller, CloudMount mount,
    QCoro::Task<std::shared_ptr<CloudInterface>> (CloudMountController::*connect)(CloudMount))
{
    return [controller, mount, connect]() -> QCoro::Task<std::shared_ptr<CloudInterface>> {
        if (!controller) {
            return []() -> QCoro::Task<std::shared_ptr<CloudInterface>> { co_return std::shared_ptr<CloudInterface>(); }();
        }
        return (controller.data()->*connect)(mount);
    };
}
