#pragma once

#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/ftp_mount_address.h"

#include <chrono>
#include <memory>
#include <optional>

class FtpClient;
class FtpForwardReads;
struct FtpEntry;

// An FTP server as a store ("ftp" mounts and the FTP sync target) over our own FtpClient.
// Every operation is one session: connect, log in, work, close, so overlapping calls run
// over separate connections. Range reads are the exception: their transfers read forward
// for the reads of the same file that follow (FtpForwardReads). Paths are mount paths ("/" is the address's folder); listed folders end
// with "/". Nothing is retried here. FTP sends the password in the clear, as the protocol
// does; it is kept in memory only and never logged.
class FtpService : public CloudInterface {
public:
    explicit FtpService(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~FtpService() override;
    // Reads of one file go in turn along one transfer (FtpForwardReads): side by side they
    // gain nothing.
    CloudCapabilities capabilities() const override
    {
        CloudCapabilities can;
        can.sideBySideRangeReads = false;
        return can;
    }

    // Parses the address and lists its folder in one session; false (with a log line that
    // names no credential) for a bad address, an unreachable server, a refused login or a
    // folder that does not list.
    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    // Why the last connect gave false, in plain words (no account or password).
    const QString& lastConnectError() const { return lastConnectError_; }
    // A cancelled token closes the session's sockets, so a wait on the server ends at once.
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    // Renames the upload over the final file, keeping the old one as "<temporary>.previous"
    // until the rename worked and putting it back when it did not.
    QCoro::Task<> publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath,
                                      CancelToken token) override;
    // Into ".tarvo-ftp-XXXXXX/file" beside the target, renamed over it once complete.
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    // A folder goes with everything in it, deepest entries first.
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;

    // The record of an entry listed in the mount folder `folder` (normalised).
    static CloudFileInfo infoOf(const QString& folder, const FtpEntry& entry);
    // The range reads' transfers (for tests), and their end (kept ones are stopped).
    const FtpForwardReads& forwardReads() const { return *forward_; }
    void closeKeptTransfers();

protected:
    QString connectorName() const override { return QStringLiteral("FTP"); }

private:
    struct Session;
    struct Stat;
    QCoro::Task<Session> openSession(CancelToken token);
    QCoro::Task<std::optional<Stat>> stat(FtpClient& client, QString mountPath);
    QCoro::Task<> rename(FtpClient& client, QString from, QString to);
    QString remote(const QString& mountPath) const;
    QCoro::Task<std::shared_ptr<FtpClient>> openClient();

    std::chrono::milliseconds timeout_;
    std::optional<FtpMountAddress> address_;
    QString account_;
    QString password_;
    QString lastConnectError_;
    std::unique_ptr<FtpForwardReads> forward_;
};
