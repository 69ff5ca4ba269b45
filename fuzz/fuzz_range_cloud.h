/*
 * Serves one in-memory buffer through the cloud interface, whatever path is named, so a remote
 * reader can run without a network. Range reads are clipped to the buffer and added up in
 * requested; a whole download is not counted. The size told by getFileInfo comes from reportedSize
 * alone and may disagree with the buffer. Calls that would change files succeed and do nothing.
 */
#pragma once

// A file held in memory behind the cloud interface for the fuzz targets of the remote
// readers, counting the bytes they ask of it.
#include "app/errors/download_not_found.h"
#include "app/service/cloud/cloud_interface.h"

#include <optional>

class FuzzRangeCloud : public CloudInterface {
public:
    explicit FuzzRangeCloud(QByteArray file) : file_(std::move(file)) {}
    qint64 requested = 0;

    QCoro::Task<QByteArray> readFileRange(QString, qint64 start, qint64 end, CancelToken token = {}) override
    {
        // Both ends are inclusive, and a start at or past the end gives empty bytes, not an error.
        // With 10 bytes held, 8 to 20 is cut to last = 9: two bytes come back and requested grows
        // by 2, not 13.
        if (start < 0 || end < start || start >= file_.size()) {
            co_return QByteArray();
        }
        const qint64 last = std::min<qint64>(end, file_.size() - 1);
        requested += last - start + 1;
        co_return file_.mid(start, last - start + 1);
    }
    // What getFileInfo says of the size; none answers "no such file".
    std::optional<qint64> reportedSize;

    QCoro::Task<CloudFileInfo> getFileInfo(QString, CancelToken token = {}) override
    {
        if (!reportedSize) {
            throw DownloadNotFound();
        }
        CloudFileInfo info;
        info.size = *reportedSize;
        co_return info;
    }
    QCoro::Task<bool> connect(QString, QString, QString, CancelToken token = {}) override { co_return true; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString, CancelToken token = {}) override { co_return {}; }
    QCoro::Task<bool> checkFileExist(QString, CancelToken token = {}) override { co_return true; }
    QCoro::Task<> createFolder(QString, CancelToken token = {}) override { co_return; }
    QCoro::Task<> uploadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<> downloadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<QByteArray> downloadFileToBytes(QString, CancelToken token = {}) override
    {
        const QByteArray copy = file_;
        co_return copy;
    }
    QCoro::Task<> deleteFile(QString, CancelToken token = {}) override { co_return; }
    QCoro::Task<> renameFile(QString, QString, CancelToken token = {}) override { co_return; }

private:
    QByteArray file_;
};
