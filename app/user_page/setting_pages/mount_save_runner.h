#pragma once

#include "app/page_controller/cloud_mount_controller.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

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
