#pragma once

#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/tarvo_error.h"
#include "tests/support/test_paths.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>

#include <functional>
#include <optional>

inline QByteArray readFixture(const QString& relative)
{
    QFile file(fixturePath(relative));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A file held in memory behind the cloud interface, counting what the readers ask of it:
// every range request and the bytes sent, so tests bound work by counting.
class MemoryRangeCloud : public CloudInterface {
public:
    explicit MemoryRangeCloud(QByteArray file) : file(std::move(file)) {}

    QByteArray file;
    // Answers every range with the whole file, as servers that ignore ranges do.
    bool ignoreRanges = false;
    // A larger size the file is said to have than `file` holds; the missing bytes read
    // as zeros, so a huge archive is a few bytes of test data.
    qint64 virtualSize = -1;
    // Request numbers (from 1) that fail as a dropped connection.
    QList<int> failingRequests;
    // What getFileInfo says of the size; none answers "no such file".
    std::optional<qint64> reportedSize;
    // Called before each range answer (a test cancels its token there).
    std::function<void()> beforeAnswer;

    int rangeRequests = 0;
    int infoRequests = 0;
    qint64 bytesSent = 0;
    QList<QPair<qint64, qint64>> ranges;

    qint64 size() const { return virtualSize >= 0 ? virtualSize : file.size(); }

    QCoro::Task<QByteArray> readFileRange(QString, qint64 start, qint64 end, CancelToken token = {}) override
    {
        checkCloudTransferCancelled(token);
        ++rangeRequests;
        ranges.append({start, end});
        if (beforeAnswer) {
            beforeAnswer();
        }
        if (failingRequests.contains(rangeRequests)) {
            throw CloudHttpError(CloudHttpError::Transport::ConnectionError, QStringLiteral("Connection closed"));
        }
        QByteArray reply;
        if (ignoreRanges) {
            reply = bytesOf(0, size());
        } else {
            const qint64 first = std::max<qint64>(0, start);
            const qint64 last = std::min(end, size() - 1);
            reply = last >= first ? bytesOf(first, last - first + 1) : QByteArray();
        }
        bytesSent += reply.size();
        co_return reply;
    }
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override
    {
        ++infoRequests;
        if (!reportedSize) {
            throw DownloadNotFound();
        }
        CloudFileInfo info;
        info.path = path;
        info.size = *reportedSize;
        co_return info;
    }

    QCoro::Task<bool> connect(QString, QString, QString, CancelToken token = {}) override { co_return true; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString, CancelToken token = {}) override { co_return {}; }
    QCoro::Task<bool> checkFileExist(QString, CancelToken token = {}) override { co_return true; }
    QCoro::Task<> createFolder(QString, CancelToken token = {}) override { co_return; }
    QCoro::Task<> uploadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<> downloadFile(QString, QString localPath, CancelToken, Progress) override
    {
        QFile out(localPath);
        out.open(QIODevice::WriteOnly);
        out.write(file);
        co_return;
    }
    QCoro::Task<QByteArray> downloadFileToBytes(QString, CancelToken token = {}) override { co_return file; }
    QCoro::Task<> deleteFile(QString, CancelToken token = {}) override { co_return; }
    QCoro::Task<> renameFile(QString, QString, CancelToken token = {}) override { co_return; }

private:
    QByteArray bytesOf(qint64 first, qint64 count) const
    {
        if (virtualSize < 0) {
            return file.mid(first, count);
        }
        // The held bytes sit at the end of the virtual file.
        const qint64 heldStart = virtualSize - file.size();
        QByteArray out(count, '\0');
        for (qint64 i = std::max(first, heldStart); i < first + count; ++i) {
            out[i - first] = file[i - heldStart];
        }
        return out;
    }
};

// Counts the requests and bytes of another store (a real WebDAV server).
class CountingCloud : public MemoryRangeCloud {
public:
    explicit CountingCloud(std::shared_ptr<CloudInterface> inner) : MemoryRangeCloud({}), inner_(std::move(inner)) {}
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token = {}) override
    {
        ++rangeRequests;
        ranges.append({start, end});
        QByteArray reply = co_await inner_->readFileRange(path, start, end);
        bytesSent += reply.size();
        co_return reply;
    }
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override
    {
        ++infoRequests;
        CloudFileInfo info = co_await inner_->getFileInfo(path);
        co_return info;
    }
    QCoro::Task<> downloadFile(QString remote, QString local, CancelToken token, Progress progress) override
    {
        co_await inner_->downloadFile(remote, local, token, progress);
    }

private:
    std::shared_ptr<CloudInterface> inner_;
};
