#pragma once

#include "app/service/cloud/cloud_interface.h"

#include <QString>

// A file already on this disk (a cached copy of a remote book) behind the cloud interface,
// so the remote readers read it unchanged. Every operation works on that one file and
// ignores the path it is given. A cancelled read gives empty bytes, which the reader then
// notices as its own cancellation; getFileInfo is refused (unsupported), so a reader never
// "corrects" the size of a local copy.
class LocalFileCloudAdapter : public CloudInterface {
public:
    explicit LocalFileCloudAdapter(QString localPath) : localPath_(std::move(localPath)) {}

    const QString& localPath() const { return localPath_; }

    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<QStringList> getFileNameList(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    QCoro::Task<bool> checkFileExist(QString path, CancelToken token = {}) override;
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    // Bytes start..end of the file, fewer when it ends first; read on a pool thread.
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;
    // One book file read in place; its deletion does nothing.
    CloudCapabilities capabilities() const override
    {
        CloudCapabilities can;
        can.writes = false;
        can.rename = false;
        return can;
    }

protected:
    QString connectorName() const override { return QStringLiteral("LocalFileCloudAdapter"); }

private:
    QString localPath_;
};
