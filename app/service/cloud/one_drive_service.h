#pragma once

#include "app/service/cloud/cloud_drive_endpoints.h"
#include "app/service/cloud/oauth_drive_service.h"

#include <QJsonObject>

// A OneDrive account (mount type and sync provider "onedrive") over Microsoft Graph v1.0
// "/me/drive": listings page by "@odata.nextLink" (only https links on the Graph host,
// each once), files above 10 MiB go up in an upload session of 10 MiB parts whose
// offsets the server must confirm.
class OneDriveService : public OAuthDriveService {
public:
    static constexpr qint64 simpleUploadLimit = qint64(10) << 20;

    OneDriveService(QString rootPath, std::shared_ptr<CloudDriveSession> session, CloudDriveEndpoints endpoints = {},
                    CloudHttpClientOptions options = {});

    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath) override;
    // None on 404.
    QCoro::Task<CloudFileInfo> getFileInfo(QString path) override;
    QCoro::Task<> createFolder(QString folderPath) override;
    QCoro::Task<> deleteFile(QString path) override;

    // The Graph address of a path's item, with an optional suffix ("/children").
    QString itemUrl(const QString& path, const QString& suffix = {}) const;
    // One listing entry from a drive item and the caller's path of it.
    static CloudFileInfo entryOf(const QJsonObject& item, const QString& path);

protected:
    QString connectorName() const override { return QStringLiteral("OneDrive"); }
    QCoro::Task<QUrl> downloadUrl(QString path, CancelToken token) override;
    QCoro::Task<> uploadFileIf(QString remotePath, QString localPath, CancelToken token, Progress onProgress,
                               CloudWriteCondition condition) override;

private:
    QCoro::Task<> uploadSession(QString remotePath, QString localPath, qint64 size, CancelToken token,
                                Progress onProgress, CloudWriteCondition condition);

    QString driveBase_;
    QUrl graphRoot_;
};
