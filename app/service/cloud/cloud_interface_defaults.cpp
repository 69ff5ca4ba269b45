#include "app/service/cloud_interface.h"

#include "app/service/cloud/cloud_transfer.h"
#include "platform/tarvo_error.h"

QCoro::Task<QStringList> CloudInterface::getFileNameList(QString folderPath)
{
    const QList<CloudFileInfo> entries = co_await listFiles(folderPath);
    QStringList names;
    names.reserve(entries.size());
    for (const CloudFileInfo& entry : entries) {
        names.append(entry.name);
    }
    co_return names;
}

QCoro::Task<bool> CloudInterface::checkFileExist(QString path)
{
    bool found = true;
    try {
        co_await getFileInfo(path);
    } catch (const TarvoError& error) {
        if (error.kind() != CloudErrorKind::notFound) {
            throw;
        }
        found = false;
    }
    co_return found;
}

QCoro::Task<bool> CloudInterface::confirmFileDeleted(QString path)
{
    const bool exists = co_await checkFileExist(path);
    co_return !exists;
}

QCoro::Task<> CloudInterface::publishUploadedFile(QString temporaryPath, QString finalPath, QString, CancelToken token)
{
    checkCloudTransferCancelled(token);
    co_await renameFile(temporaryPath, finalPath);
}

QCoro::Task<> CloudInterface::publishUploadedFileIf(QString temporaryPath, QString finalPath, QString localPath,
                                                    CancelToken token, CloudWriteCondition)
{
    co_await publishUploadedFile(temporaryPath, finalPath, localPath, token);
}

QCoro::Task<QByteArray> CloudInterface::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    checkCloudTransferCancelled(token);
    QByteArray bytes = co_await readFileRange(remotePath, start, end);
    co_return bytes;
}

QCoro::Task<QList<CloudFileInfo>> CloudInterface::searchFiles(QString)
{
    throw UnsupportedError(connectorName() + QStringLiteral(" does not support search"));
    co_return QList<CloudFileInfo>();
}

QCoro::Task<std::optional<QByteArray>> CloudInterface::fetchThumbnailBytes(QString, CancelToken)
{
    co_return std::nullopt;
}
