#include "app/page_controller/cloud_mount_controller.h"

#include "platform/tarvo_error.h"

namespace {
[[noreturn]] void editingNotYet()
{
    throw StateError(QStringLiteral("This mount operation is not available yet"));
}
} // namespace

QCoro::Task<qint64> CloudMountController::updateMount(qint64, QString, QString, QString, QString, QString, QString, QString, bool, std::optional<QList<CloudMountLibrary>>, bool)
{
    editingNotYet();
    co_return {};
}

QCoro::Task<> CloudMountController::updateMountScanSettings(qint64, bool, int)
{
    editingNotYet();
    co_return;
}

QCoro::Task<> CloudMountController::updateMountLibraryMode(qint64, bool)
{
    editingNotYet();
    co_return;
}

QCoro::Task<> CloudMountController::updateMountStreamSettings(qint64, bool, int)
{
    editingNotYet();
    co_return;
}

QCoro::Task<> CloudMountController::updateMountScanMetadataEnabled(qint64, bool)
{
    editingNotYet();
    co_return;
}

QCoro::Task<> CloudMountController::updateCloudMountLibraryScanMetadataEnabled(qint64, bool)
{
    editingNotYet();
    co_return;
}

QCoro::Task<qint64> CloudMountController::updateLocalFolderMountSettings(qint64, QString, QString, bool, std::optional<QList<CloudMountLibrary>>, bool, bool, QString, int, int, bool)
{
    editingNotYet();
    co_return {};
}

QCoro::Task<> CloudMountController::updateKomgaMountSettings(qint64, QString, bool, std::optional<QList<CloudMountLibrary>>, int, bool)
{
    editingNotYet();
    co_return;
}

QCoro::Task<> CloudMountController::updateBaiduMountSettings(qint64, QString, bool, std::optional<QList<CloudMountLibrary>>, QString, bool, bool, int, int, bool)
{
    editingNotYet();
    co_return;
}

bool CloudMountController::mountKeyChanges(qint64, const QString&, const QString&) const
{
    return false;
}
