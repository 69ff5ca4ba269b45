#pragma once

#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/smb_connection.h"
#include "app/service/cloud/smb_mount_address.h"
#include "platform/shared_future.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// An SMB share as a store ("smb" mounts and the SMB sync target). Unlike FTP it keeps one
// connection, opened by the first operation that needs it, shared by every operation that
// overlaps it, and closed 30 s after the last one ended. Paths are mount paths ("/" is
// the address's folder); listed folders end with "/". The account may be "DOMAIN\user".
// The password is kept in memory only and reaches libsmbclient through its callback.
class SmbService : public CloudInterface {
public:
    using Connection = std::shared_ptr<SmbConnection>;
    using ConnectionFactory =
        std::function<QCoro::Task<Connection>(SmbMountAddress address, QString user, QString password, QString domain)>;

    // The soname of libsmbclient in Debian's package; tests name one that is missing.
    static constexpr const char* defaultLibrary = "libsmbclient.so.0";

    // Connections through libsmbclient, loaded from `library` on the first connect.
    explicit SmbService(QByteArray library = defaultLibrary);
    // Connections from `factory` (tests count and fail them), kept `idleTimeout` after use.
    SmbService(ConnectionFactory factory, std::chrono::milliseconds idleTimeout);
    ~SmbService() override;

    // Closes the old connection, parses the address and proves its folder lists; false for
    // a bad address, a root that is no folder or any SMB failure (unreachable, refused,
    // missing share). UnsupportedError when libsmbclient cannot be loaded.
    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    // Why the last connect gave false, in plain words (no account or password).
    const QString& lastConnectError() const { return lastConnectError_; }
    // The SMB library's calls block on its threads and cannot be aborted: a cancelled
    // token ends the operation between two of them, each a single request.
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override;
    // A failed or cancelled upload removes what it left at the remote path.
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    // Renames the upload over the final file, keeping the old one as "<temporary>.previous"
    // until the rename worked and putting it back when it did not.
    QCoro::Task<> publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath,
                                      CancelToken token) override;
    // Into ".tarvo-smb-XXXXXX/file" beside the target, renamed over it once complete.
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    // Short reads are completed by reads of the rest.
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    // A folder goes with everything in it, deepest entries first.
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;

    // Ends the shared connection (waiting for one being opened); the next operation opens
    // a new one. Touches nothing of this object after its first suspension, so it may be
    // left to run while the service goes away.
    QCoro::Task<> close();
    // Whether a connection is open or being opened.
    bool hasConnection() const { return connection_.isValid(); }

protected:
    QString connectorName() const override { return QStringLiteral("SMB"); }

private:
    struct Lease;
    QCoro::Task<Lease> acquire(CancelToken token);
    void release();
    QString remote(const QString& mountPath) const;
    CloudFileInfo infoOf(const QString& mountPath, const SmbStat& stat) const;

    ConnectionFactory factory_;
    std::chrono::milliseconds idleTimeout_;
    std::optional<SmbMountAddress> address_;
    QString user_;
    QString password_;
    QString domain_;
    SharedFuture<Connection> connection_;
    std::unique_ptr<QTimer> idleTimer_;
    int activeOperations_ = 0;
    QString lastConnectError_;
};
