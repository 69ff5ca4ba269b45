#include "app/page_controller/cloud_mount_controller.h"

#include "platform/tarvo_error.h"

namespace {
[[noreturn]] void deletingNotYet()
{
    throw StateError(QStringLiteral("This mount operation is not available yet"));
}
} // namespace

QCoro::Task<> CloudMountController::deleteMount(qint64)
{
    deletingNotYet();
    co_return;
}

QCoro::Task<> CloudMountController::clearStreamDataForMount(qint64)
{
    deletingNotYet();
    co_return;
}

