#pragma once

#include "app/service/cloud/ftp_mount_address.h"
#include "app/service/cloud_interface.h"

#include <chrono>
#include <memory>
#include <optional>

class FtpClient;
struct FtpEntry;

// An FTP server as a store ("ftp" mounts and the FTP sync target) over our own FtpClient.
// Every operation is one session: connect, log in, work, close. Nothing is kept open
// between operations, so overlapping calls run over separate connections and nothing
// needs closing. Paths are mount paths ("/" is the address's folder); listed folders end
// with "/". Nothing is retried here. FTP sends the password in the clear, as the protocol
// does; it is kept in memory only and never logged.
class FtpService : public CloudInterface {
public:
    explicit FtpService(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~FtpService() override;

    using CloudInterface::readFileRange;

    // Parses the address and lists its folder in one session; false (with a log line that
    // names no credential) for a bad address, an unreachable server, a refused login or a
    // folder that does not list.
    QCoro::Task<bool> connect(QString url, QString account, QString password) override;
    // Why the last connect gave false, in plain words (no account or password).
    const QString& lastConnectError() const { return lastConnectError_; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath) override;
    QCoro::Task<CloudFileInfo> getFileInfo(QString path) override;
    QCoro::Task<> createFolder(QString folderPath) override;
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    // Renames the upload over the final file, keeping the old one as "<temporary>.previous"
    // until the rename worked and putting it back when it did not.
    QCoro::Task<> publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath,
                                      CancelToken token) override;
    // Into ".tarvo-ftp-XXXXXX/file" beside the target, renamed over it once complete.
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token) override;
    // A folder goes with everything in it, deepest entries first.
    QCoro::Task<> deleteFile(QString path) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath) override;

    // The record of an entry listed in the mount folder `folder` (normalised).
    static CloudFileInfo infoOf(const QString& folder, const FtpEntry& entry);

protected:
    QString connectorName() const override { return QStringLiteral("FTP"); }

private:
    struct Session;
    struct Stat;
    QCoro::Task<Session> openSession(CancelToken token);
    QCoro::Task<std::optional<Stat>> stat(FtpClient& client, QString mountPath);
    QCoro::Task<> rename(FtpClient& client, QString from, QString to);
    QString remote(const QString& mountPath) const;

    std::chrono::milliseconds timeout_;
    std::optional<FtpMountAddress> address_;
    QString account_;
    QString password_;
    QString lastConnectError_;
};
