/*
 * Serves one local file through the cloud interface. Reads run on the thread pool with localPath_,
 * and range reads end in readLocalRange. Connecting, the existence check and deletion report
 * success without touching the disk, listings are empty, and the remaining operations throw
 * UnsupportedError.
 */
#include "app/service/stream_reading/local_file_cloud_adapter.h"

#include "app/service/archive/pool_task.h"
#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"

namespace {

UnsupportedError localFileRefusal(const char* operation)
{
    return UnsupportedError(QStringLiteral("LocalFileCloudAdapter does not support ") + QLatin1String(operation));
}

// Pool thread. The token is looked at again after opening and after reading, so a read
// cancelled meanwhile gives nothing and leaves no file open.
QByteArray readLocalRange(const QString& path, qint64 start, qint64 end, const CancelToken& token)
{
    if (token.isCancelled()) {
        return {};
    }
    RandomAccessFile file = RandomAccessFile::open(path);
    // The file object is local, so each early return closes it. A range whose end lies before its
    // start is empty, not an error.
    if (token.isCancelled() || end < start) {
        return {};
    }
    // The end is inclusive, hence the + 1: a range of 0 to 99 asks for 100 bytes.
    QByteArray bytes = file.read(start, end - start + 1);
    if (token.isCancelled()) {
        return {};
    }
    return bytes;
}

} // namespace

QCoro::Task<bool> LocalFileCloudAdapter::connect(QString, QString, QString)
{
    co_return true;
}

QCoro::Task<QList<CloudFileInfo>> LocalFileCloudAdapter::listFiles(QString)
{
    co_return QList<CloudFileInfo>();
}

QCoro::Task<QStringList> LocalFileCloudAdapter::getFileNameList(QString)
{
    co_return QStringList();
}

// The co_return after the throw is never reached, but it makes the function a coroutine. The error
// is therefore kept in the task and raised where the caller awaits it, not at the call itself. The
// other refusing methods work the same way.
QCoro::Task<CloudFileInfo> LocalFileCloudAdapter::getFileInfo(QString)
{
    throw localFileRefusal("file information");
    co_return CloudFileInfo();
}

QCoro::Task<bool> LocalFileCloudAdapter::checkFileExist(QString)
{
    co_return true;
}

QCoro::Task<> LocalFileCloudAdapter::createFolder(QString)
{
    throw localFileRefusal("folders");
    co_return;
}

QCoro::Task<> LocalFileCloudAdapter::uploadFile(QString, QString, CancelToken, Progress)
{
    throw localFileRefusal("upload");
    co_return;
}

QCoro::Task<> LocalFileCloudAdapter::downloadFile(QString, QString, CancelToken, Progress)
{
    throw localFileRefusal("download");
    co_return;
}

QCoro::Task<QByteArray> LocalFileCloudAdapter::downloadFileToBytes(QString)
{
    // The path goes in as an argument instead of a captured this, so the pool thread doesn't touch
    // the adapter.
    co_return co_await runOnPool(
        [](QString path) {
            RandomAccessFile file = RandomAccessFile::open(path);
            return file.read(0, file.length());
        },
        localPath_);
}

QCoro::Task<QByteArray> LocalFileCloudAdapter::readFileRange(QString remotePath, qint64 start, qint64 end)
{
    // The new token is one that nobody else holds, so this read isn't cancelled.
    co_return co_await readFileRange(std::move(remotePath), start, end, CancelToken());
}

QCoro::Task<QByteArray> LocalFileCloudAdapter::readFileRange(QString, qint64 start, qint64 end, CancelToken token)
{
    co_return co_await runOnPool(readLocalRange, localPath_, start, end, std::move(token));
}

QCoro::Task<> LocalFileCloudAdapter::deleteFile(QString)
{
    co_return;
}

QCoro::Task<> LocalFileCloudAdapter::renameFile(QString, QString)
{
    throw localFileRefusal("rename");
    co_return;
}
