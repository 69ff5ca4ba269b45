#pragma once

#include "platform/cancel_token.h"
#include "platform/tarvo_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// What the SMB layer reports of one entry.
struct SmbStat {
    enum class Type { file, directory, link };
    Type type = Type::file;
    qint64 size = 0;
    QDateTime modified; // the last write, UTC
};

struct SmbDirEntry {
    QString name;
    SmbStat stat;
};

// Every failure of the SMB layer, with its kind: notFound (ENOENT, ENOTDIR), isFolder
// (EISDIR), transient (a lost connection, which the layer retries once itself), other.
// The text names the share and path, never a credential.
class SmbError : public TarvoError {
public:
    SmbError(CloudErrorKind kind, QString message) : TarvoError(std::move(message), kind) {}
    QString toString() const override { return QStringLiteral("SmbError: ") + message(); }
};

// One open connection to a share: the SMB connector's only handle on the network. Paths
// are share paths (relative to the share, "/"-separated, no leading "/"; empty is the
// share itself). Requests may overlap; they run in parallel over the connection's
// sessions.
class SmbConnection {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    virtual ~SmbConnection() = default;

    virtual QCoro::Task<SmbStat> stat(QString sharePath) = 0;
    // The entries of a folder, without "." and "..".
    virtual QCoro::Task<QList<SmbDirEntry>> list(QString sharePath) = 0;
    virtual QCoro::Task<QByteArray> readAll(QString sharePath) = 0;
    // Up to `length` bytes from `start`: fewer when the file ends first or the server
    // sends a short read.
    virtual QCoro::Task<QByteArray> read(QString sharePath, qint64 start, qint64 length) = 0;
    // The file into the local path, 1 MiB a request, progress after each. The caller owns
    // the local path and removes it on failure.
    virtual QCoro::Task<> download(QString sharePath, QString localPath, CancelToken token, Progress onProgress) = 0;
    // The local file over the share path (created when missing, truncated once open), in
    // 64 KiB blocks, flushed at the end. A failure can leave a partial remote file.
    virtual QCoro::Task<> upload(QString sharePath, QString localPath, CancelToken token, Progress onProgress) = 0;
    virtual QCoro::Task<> makeFolder(QString sharePath) = 0;
    // A file, or an empty folder when `folder` is set.
    virtual QCoro::Task<> remove(QString sharePath, bool folder) = 0;
    virtual QCoro::Task<> rename(QString from, QString to) = 0;
    // Ends every session; requests after it fail with "Pool is closed".
    virtual QCoro::Task<> close() = 0;
};
