#pragma once

#include "app/service/cloud/cloud_interface.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// The answer of the folder picker: the root reference kept by the mount (here the
// folder's canonical absolute path, which is also the mount's identity) and its name.
struct LocalFolderSelection {
    QString rootUri;
    QString name;
    static LocalFolderSelection fromMap(const QVariantMap& map); // "rootUri" (required), "name"
};

// A folder on this disk, mounted read-only like a remote store. Every virtual path is
// resolved inside the root: "..", "\" and links that lead outside are refused with
// "Path escapes the mounted folder", the first two before the disk is touched.
class LocalFolderService : public CloudInterface {
public:
    // The folder dialog, installed by the desktop shell (services show no widgets): the
    // chosen folder's path, none when the user cancels.
    using FolderPicker = std::function<std::optional<QString>()>;
    static void setFolderPicker(FolderPicker picker);
    static QCoro::Task<std::optional<LocalFolderSelection>> pickFolder();

    static constexpr int searchLimit = 200;
    static constexpr int searchDepth = 20;

    QCoro::Task<bool> connect(QString rootUri, QString account, QString password, CancelToken token = {}) override;
    // Why the last connect gave false, in plain words (no account or password).
    const QString& lastConnectError() const { return lastConnectError_; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    QCoro::Task<bool> checkFileExist(QString path, CancelToken token = {}) override;
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;
    QCoro::Task<QList<CloudFileInfo>> searchFiles(QString query, CancelToken token = {}) override;
    // Read-only but for deletion.
    CloudCapabilities capabilities() const override
    {
        CloudCapabilities can;
        can.search = true;
        can.writes = false;
        can.rename = false;
        return can;
    }

    // The file-system path of a virtual path; ArgumentError when it leads outside.
    QString resolvePath(const QString& virtualPath);
    // "/"-rooted, "\" read as "/", "." and ".." folded.
    static QString normalizeVirtualPath(const QString& path);

protected:
    QString connectorName() const override { return QStringLiteral("Local folder mount"); }

private:
    const QString& resolvedRoot();
    QList<CloudFileInfo> listSync(const QString& folderPath);

    QString rootUri_;
    QString resolvedFor_;
    QString resolvedRoot_;
    QString lastConnectError_;
};
