#include "app/page_controller/cloud_mount_controller.h"

#include "platform/tarvo_error.h"

namespace {
[[noreturn]] void addingNotYet()
{
    throw StateError(QStringLiteral("This mount operation is not available yet"));
}
} // namespace

QCoro::Task<std::optional<CloudMount>> CloudMountController::findDuplicateMount(QString, QString, std::optional<qint64>)
{
    addingNotYet();
    co_return {};
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addMount(QString, QString, QString, QString, QString, QString, QString, QString, bool, std::optional<QList<CloudMountLibrary>>)
{
    addingNotYet();
    co_return {};
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addLocalFolderMount(QString, QString, QString, bool, QList<CloudMountLibrary>, bool, int, int, bool)
{
    addingNotYet();
    co_return {};
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addOAuthMount(QString, CloudOAuthResult)
{
    addingNotYet();
    co_return {};
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addBaiduMount(BaiduOAuthResult)
{
    addingNotYet();
    co_return {};
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::reauthorizeBaiduMount(qint64, BaiduOAuthResult)
{
    addingNotYet();
    co_return {};
}

QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectBaiduMountRoot(CloudMount)
{
    addingNotYet();
    co_return {};
}

QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectKomgaMountRoot(CloudMount)
{
    addingNotYet();
    co_return {};
}

QCoro::Task<QList<CloudMountLibrary>> CloudMountController::existingLibrariesForServer(CloudMount, QList<CloudMountLibrary>)
{
    addingNotYet();
    co_return {};
}

