/*
 * Fallback behaviour for connectors that override only the pure virtual operations: each default
 * here is built on those primitives, or refuses or answers with nothing. Calls go through virtual
 * dispatch, so a connector that overrides one step also changes the defaults resting on it, as
 * deletion checks rest on existence checks and conditional publishing on plain publishing. No
 * state is kept between calls.
 */
#include "app/service/cloud/cloud_interface.h"

#include "app/service/cloud/cloud_transfer.h"
#include "platform/tarvo_error.h"

QCoro::Task<QStringList> CloudInterface::getFileNameList(QString folderPath, CancelToken token)
{
    const QList<CloudFileInfo> entries = co_await listFiles(folderPath, token);
    QStringList names;
    names.reserve(entries.size());
    for (const CloudFileInfo& entry : entries) {
        names.append(entry.name);
    }
    co_return names;
}

QCoro::Task<QList<CloudFileInfo>> CloudInterface::listFilesInBatches(QString folderPath, ListingBatch onBatch,
                                                                     CancelToken token)
{
    QList<CloudFileInfo> entries = co_await listFiles(std::move(folderPath), token);
    // An empty folder triggers no callback, which keeps the promise that a batch is never empty.
    if (onBatch && !entries.isEmpty()) {
        onBatch(entries);
    }
    co_return entries;
}

QCoro::Task<bool> CloudInterface::checkFileExist(QString path, CancelToken token)
{
    bool found = true;
    try {
        co_await getFileInfo(path, token);
    } catch (const TarvoError& error) {
        // Only notFound means absence. Swallowing a throttled or cancelled call here would make
        // confirmFileDeleted report a file as gone when nobody knows.
        if (error.kind() != CloudErrorKind::notFound) {
            throw;
        }
        found = false;
    }
    co_return found;
}

QCoro::Task<bool> CloudInterface::confirmFileDeleted(QString path, CancelToken token)
{
    const bool exists = co_await checkFileExist(path, token);
    co_return !exists;
}

QCoro::Task<> CloudInterface::publishUploadedFile(QString temporaryPath, QString finalPath, QString, CancelToken token)
{
    checkCloudTransferCancelled(token);
    co_await renameFile(temporaryPath, finalPath, token);
}

QCoro::Task<> CloudInterface::publishUploadedFileIf(QString temporaryPath, QString finalPath, QString localPath,
                                                    CancelToken token, CloudWriteCondition)
{
    // The condition is dropped here, so the final file is replaced whatever its revision.
    co_await publishUploadedFile(temporaryPath, finalPath, localPath, token);
}

QCoro::Task<QByteArray> CloudInterface::readFileRangeInPieces(QString remotePath, qint64 start, qint64 end, RangePiece onPiece,
                                                              CancelToken token)
{
    QByteArray bytes = co_await readFileRange(std::move(remotePath), start, end, std::move(token));
    if (onPiece && !bytes.isEmpty()) {
        // The place counts from `start`, not from the file's beginning: a read of 100..199 is
        // handed over at 0.
        onPiece(0, bytes);
    }
    co_return bytes;
}

QCoro::Task<std::vector<QByteArray>> CloudInterface::readFileRanges(QString remotePath,
                                                                    std::vector<std::pair<qint64, qint64>> ranges,
                                                                    CancelToken token)
{
    std::vector<QByteArray> out;
    out.reserve(ranges.size());
    for (const auto& [first, last] : ranges) {
        QByteArray bytes = co_await readFileRange(remotePath, first, last, token);
        // Both ends are inclusive, so 0..99 must give 99 - 0 + 1 = 100 bytes. A short read, or a
        // whole file from a server that ignores ranges, fails the entire call and drops the ranges
        // already read.
        if (bytes.size() != last - first + 1) {
            throw StateError(QStringLiteral("Answer of other bytes than asked from ") + connectorName());
        }
        out.push_back(std::move(bytes));
    }
    co_return out;
}

QCoro::Task<QList<CloudFileInfo>> CloudInterface::searchFiles(QString, CancelToken)
{
    throw UnsupportedError(connectorName() + QStringLiteral(" does not support search"));
    // Never reached, but it makes this function a coroutine, so the error arrives through the
    // awaited task.
    co_return QList<CloudFileInfo>();
}

QCoro::Task<std::optional<QByteArray>> CloudInterface::fetchThumbnailBytes(QString, CancelToken)
{
    co_return std::nullopt;
}
