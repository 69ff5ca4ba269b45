#pragma once

#include "app/service/cloud/cloud_drive_endpoints.h"
#include "app/service/cloud/oauth_drive_service.h"

#include <QJsonObject>

// A Dropbox account (mount type and sync provider "dropbox") over the API v2 file calls:
// listings page by cursor (each cursor once), files above 8 MiB go up in an upload
// session. Upload arguments travel in "Dropbox-API-Arg", written in ASCII only.
class DropboxService : public OAuthDriveService {
public:
    static constexpr qint64 simpleUploadLimit = qint64(8) << 20;

    DropboxService(QString rootPath, std::shared_ptr<CloudDriveSession> session, CloudDriveEndpoints endpoints = {},
                   CloudHttpClientOptions options = {});

    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath) override;
    // None when Dropbox answers 409 with a "path/not_found/" summary.
    QCoro::Task<CloudFileInfo> getFileInfo(QString path) override;
    QCoro::Task<> createFolder(QString folderPath) override;
    QCoro::Task<> deleteFile(QString path) override;

    // The API's path of a path: the drive root is the empty text.
    QString dropboxPath(const QString& path) const;
    // JSON text with every UTF-16 unit of 128 or more written "\uXXXX" (lowercase).
    static QByteArray headerJson(const QByteArray& jsonText);
    static CloudFileInfo entryOf(const QJsonObject& metadata, const QString& path);

protected:
    QString connectorName() const override { return QStringLiteral("Dropbox"); }
    QCoro::Task<QUrl> downloadUrl(QString path, CancelToken token) override;
    QCoro::Task<> uploadFileIf(QString remotePath, QString localPath, CancelToken token, Progress onProgress,
                               CloudWriteCondition condition) override;

private:
    QCoro::Task<QJsonObject> call(QString endpoint, QByteArray arguments, CancelToken token = {},
                                  qint64 maxBodyBytes = qint64(1) << 20);
    QCoro::Task<QJsonObject> upload(QString endpoint, QByteArray arguments, QByteArray bytes, CancelToken token,
                                    std::function<void(qint64, qint64)> onSendProgress);
    QCoro::Task<> uploadSession(QByteArray commit, QString localPath, qint64 size, CancelToken token,
                                Progress onProgress);

    QString apiBase_;
    QString contentBase_;
};
