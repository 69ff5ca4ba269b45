#include "app/page_controller/cloud_mount_controller.h"

#include "platform/tarvo_error.h"

namespace {
[[noreturn]] void librariesNotYet()
{
    throw StateError(QStringLiteral("This mount operation is not available yet"));
}
} // namespace

QCoro::Task<> CloudMountController::replaceLibrariesForMount(qint64, QList<CloudMountLibrary>)
{
    librariesNotYet();
    co_return;
}

QList<CloudMountLibrary> CloudMountController::defaultLibrariesForMount(const CloudMount&, bool)
{
    librariesNotYet();
}

QString CloudMountController::defaultLibraryAliasForType(const QString& type)
{
    return type;
}

QString CloudMountController::libraryNameFromPath(const QString& path)
{
    return path;
}
