/*
 * Carries out the app's cloud file operations on an FTP server. connect() stores the address and
 * credentials and proves them by listing the mount root; the other operations then work from that
 * stored state. Each of them logs in through openSession() for a session of its own, closed when
 * it goes out of scope, except range reads, which go through `forward_` and the connections it
 * keeps. Paths are first normalised as mount paths and turned into server paths only when a
 * command is built. After a failure the token is usually checked first, so that a cancellation is
 * reported as one and not as a network error.
 */
#include "app/service/cloud/ftp_service.h"

#include "app/service/cloud/connect_failure_text.h"

#include "app/errors/download_not_found.h"
#include "app/errors/ftp_exception.h"
#include "app/errors/socket_error.h"
#include "app/errors/timeout_error.h"
#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/ftp_client.h"
#include "app/service/cloud/ftp_forward_reads.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

// The folder of a normalised mount path ("/a/b" -> "/a", "/a" -> "/").
QString ftpParentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Adds a slash only where the folder lacks one: "/" and "a" give "/a", "/a" and "b" give "/a/b".
QString ftpJoin(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

// One logged-in client; closed with this object, also when its operation fails.
struct FtpService::Session {
    std::shared_ptr<FtpClient> client;

    Session() = default;
    // Declared because the destructor would otherwise suppress the moves. A moved-from session
    // holds a null client, so its destructor leaves the connection alone and only the last holder
    // closes it.
    Session(Session&&) = default;
    Session& operator=(Session&&) = default;
    ~Session()
    {
        if (client) {
            client->close();
        }
    }
};

// `size` stays empty when the listing gave none, whereas `info.size` is then 0; callers that
// compare sizes need to tell an unknown size from an empty file.
struct FtpService::Stat {
    CloudFileInfo info;
    std::optional<qint64> size;
};

// The callback reads the address and credentials when it is called, not when it is built, so a new
// transfer logs in with whatever connect() stored last.
FtpService::FtpService(std::chrono::milliseconds timeout)
    : timeout_(timeout), forward_(std::make_unique<FtpForwardReads>([this]() { return openClient(); }))
{
}

void FtpService::closeKeptTransfers()
{
    forward_->closeAll();
}

// Unlike openSession() this takes no token and returns a bare client: nothing here closes it once
// the login has succeeded, so that falls to the holder.
QCoro::Task<std::shared_ptr<FtpClient>> FtpService::openClient()
{
    if (!address_) {
        throw StateError(QStringLiteral("FTP mount is not connected"));
    }
    auto client = std::make_shared<FtpClient>(timeout_);
    try {
        co_await client->connect(*address_, account_, password_);
    } catch (...) {
        client->close();
        throw;
    }
    co_return client;
}

// Defined here because destroying `forward_` needs the complete FtpForwardReads, which this file
// includes.
FtpService::~FtpService() = default;

QString FtpService::remote(const QString& mountPath) const
{
    return address_->remotePath(mountPath);
}

// A folder's path ends in a slash: entry "b" in "/a" becomes "/a/b/" as a folder and "/a/b" as a
// file. An unknown size becomes 0.
CloudFileInfo FtpService::infoOf(const QString& folder, const FtpEntry& entry)
{
    CloudFileInfo info;
    info.name = entry.name;
    info.path = ftpJoin(folder, entry.name) + (entry.isDirectory ? QStringLiteral("/") : QString());
    info.isFolder = entry.isDirectory;
    info.size = entry.size.value_or(0);
    info.modifiedTime = entry.modified;
    return info;
}

QCoro::Task<FtpService::Session> FtpService::openSession(CancelToken token)
{
    checkCloudTransferCancelled(token);
    if (!address_) {
        throw StateError(QStringLiteral("FTP mount is not connected"));
    }
    Session session;
    session.client = std::make_shared<FtpClient>(timeout_);
    // A cancellation closes the session's sockets, so a step waiting on the network ends
    // at once; the close runs on this thread, whichever thread cancels.
    token.onCancel([weak = std::weak_ptr<FtpClient>(session.client)]() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak]() {
                if (const std::shared_ptr<FtpClient> client = weak.lock()) {
                    client->close();
                }
            },
            Qt::QueuedConnection);
    });
    try {
        co_await session.client->connect(*address_, account_, password_);
    } catch (...) {
        checkCloudTransferCancelled(token);
        throw;
    }
    // Catches a cancellation that came while the login was succeeding; the session's destructor
    // then closes the client.
    checkCloudTransferCancelled(token);
    co_return session;
}

// Returns false, with the reason in `lastConnectError_`, for the error types caught below; other
// exceptions reach the caller. The old address and the transfers kept for it are dropped first, so
// a failed attempt does not leave the earlier mount in use.
QCoro::Task<bool> FtpService::connect(QString url, QString account, QString password, CancelToken token)
{
    address_.reset();
    lastConnectError_.clear();
    forward_->closeAll();
    try {
        address_ = FtpMountAddress::parse(url);
        account_ = account;
        password_ = password;
        // `address_` has to be set before this, since openSession() refuses to work without it.
        // Listing the root tests the login, the root folder and a data transfer in one go.
        co_await listFiles(QStringLiteral("/"), token);
        co_return true;
    } catch (const FormatError& error) {
        lastConnectError_ = connectFailureText(error);
        debugLog(QStringLiteral("ftp"), QStringLiteral("Connection test failed: ") + redactSecrets(error.toString()));
    } catch (const FtpException& error) {
        lastConnectError_ = connectFailureText(error);
        debugLog(QStringLiteral("ftp"), QStringLiteral("Connection test failed: ") + error.toString());
    } catch (const SocketError& error) {
        lastConnectError_ = connectFailureText(error);
        debugLog(QStringLiteral("ftp"), QStringLiteral("Connection test failed: ") + error.toString());
    } catch (const TimeoutError& error) {
        lastConnectError_ = connectFailureText(error);
        debugLog(QStringLiteral("ftp"), QStringLiteral("Connection test failed: ") + error.toString());
    }
    address_.reset();
    co_return false;
}

QCoro::Task<QList<CloudFileInfo>> FtpService::listFiles(QString folderPath, CancelToken token)
{
    // Opened before remote() is called, so a missing mount ends in the StateError and `address_`
    // is not dereferenced while empty.
    Session session = co_await openSession(token);
    const QString folder = FtpMountAddress::virtualPath(folderPath);
    QList<FtpEntry> entries;
    try {
        entries = co_await session.client->list(remote(folder));
    } catch (...) {
        checkCloudTransferCancelled(token); // a closed socket is the token's doing
        throw;
    }
    QList<CloudFileInfo> infos;
    infos.reserve(entries.size());
    for (const FtpEntry& entry : entries) {
        infos.append(infoOf(folder, entry));
    }
    co_return infos;
}

// Finds an entry by listing its parent folder and comparing names exactly, so each call costs a
// whole listing. An empty result means that the listing lacks the name; a failed command throws
// instead.
QCoro::Task<std::optional<FtpService::Stat>> FtpService::stat(FtpClient& client, QString mountPath)
{
    const QString path = FtpMountAddress::virtualPath(mountPath);
    if (path == QLatin1String("/")) {
        // The mount root has no parent inside the mount to list, so changing into it shows that it
        // exists and is a folder.
        co_await client.command(QStringLiteral("CWD ") + address_->rootPath, 250);
        Stat root;
        root.info.name = address_->path.isEmpty() ? QStringLiteral("/") : address_->path.constLast();
        root.info.path = QStringLiteral("/");
        root.info.isFolder = true;
        co_return root;
    }
    const QString folder = ftpParentOf(path);
    // For "/a/b" the folder listed is "/a" and the name looked for is "b".
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QList<FtpEntry> entries = co_await client.list(remote(folder));
    for (const FtpEntry& entry : entries) {
        if (entry.name == name) {
            co_return Stat{infoOf(folder, entry), entry.size};
        }
    }
    co_return std::nullopt;
}

QCoro::Task<CloudFileInfo> FtpService::getFileInfo(QString path, CancelToken token)
{
    Session session = co_await openSession(token);
    std::optional<Stat> found;
    try {
        found = co_await stat(*session.client, path);
    } catch (...) {
        checkCloudTransferCancelled(token);
        throw;
    }
    if (!found) {
        throw DownloadNotFound();
    }
    CloudFileInfo info = found->info;
    co_return info;
}

QCoro::Task<> FtpService::createFolder(QString folderPath, CancelToken token)
{
    const QString path = FtpMountAddress::virtualPath(folderPath);
    Session session = co_await openSession(token);
    QString prefix;
    // MKD is sent for one level at a time, parents first: "/a/b" checks "/a", then "/a/b". Levels
    // that exist as folders are passed over, so repeating the call does no harm, and the mount
    // root has no segments and creates nothing.
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + segment;
        const std::optional<Stat> found = co_await stat(*session.client, prefix);
        if (!found) {
            co_await session.client->command(QStringLiteral("MKD ") + remote(prefix), 257, 250);
        } else if (!found->info.isFolder) {
            throw FileSystemError(QStringLiteral("FTP path is not a directory"), prefix);
        }
    }
}

QCoro::Task<> FtpService::uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    const QString target = remote(FtpMountAddress::virtualPath(remotePath));
    Session session = co_await openSession(token);
    try {
        co_await session.client->upload(target, localPath, std::move(onProgress));
    } catch (...) {
        checkCloudTransferCancelled(token);
        throw;
    }
    // A cancellation that arrives as the upload ends is still reported, although the file may by
    // then be complete on the server.
    checkCloudTransferCancelled(token);
}

// RNFR only names the source, and its 350 reply asks for the RNTO that must come next on the same
// control connection. Both therefore go through one client with nothing sent between them.
QCoro::Task<> FtpService::rename(FtpClient& client, QString from, QString to)
{
    co_await client.command(QStringLiteral("RNFR ") + remote(from), 350);
    co_await client.command(QStringLiteral("RNTO ") + remote(to), 250);
}

QCoro::Task<> FtpService::renameFile(QString oldPath, QString newPath, CancelToken token)
{
    const QString from = FtpMountAddress::virtualPath(oldPath);
    const QString to = FtpMountAddress::virtualPath(newPath);
    Session session = co_await openSession(token);
    co_await rename(*session.client, from, to);
}

// Puts an uploaded temporary file in place of the final one. The upload is checked against the
// local file before anything is renamed, so a missing or short upload leaves the existing file as
// it was.
QCoro::Task<> FtpService::publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath, CancelToken token)
{
    const QString temporary = FtpMountAddress::virtualPath(temporaryPath);
    const QString final = FtpMountAddress::virtualPath(finalPath);
    // Both names must differ and share a folder: "/a/x.tmp" may become "/a/x" but not "/b/x".
    if (temporary == final || final == QLatin1String("/") || ftpParentOf(temporary) != ftpParentOf(final)) {
        throw ArgumentError(QStringLiteral("Invalid FTP snapshot destination"));
    }
    Session session = co_await openSession(token);
    FtpClient& client = *session.client;
    const std::optional<Stat> uploaded = co_await stat(client, temporary);
    if (!uploaded || uploaded->info.isFolder) {
        throw StateError(QStringLiteral("FTP snapshot upload is missing"));
    }
    std::optional<qint64> uploadedSize = uploaded->size;
    // A listing may carry no size, so the server is asked directly; if that gives none either, the
    // upload counts as incomplete.
    if (!uploadedSize) {
        uploadedSize = co_await client.size(remote(temporary));
    }
    if (!uploadedSize || *uploadedSize != QFileInfo(localPath).size()) {
        throw StateError(QStringLiteral("FTP snapshot upload is incomplete"));
    }
    const std::optional<Stat> existing = co_await stat(client, final);
    if (existing && existing->info.isFolder) {
        throw StateError(QStringLiteral("FTP snapshot destination is a directory"));
    }
    const QString backup = temporary + QStringLiteral(".previous");
    // Looked up only when there is a file to replace, as only then is the backup name used. A
    // backup already there stops the operation instead of being overwritten.
    if (existing && (co_await stat(client, backup))) {
        throw StateError(QStringLiteral("FTP snapshot backup already exists"));
    }
    // The last explicit check before the server's files change; after it a cancellation still
    // closes the session's sockets, which can make a later command fail.
    checkCloudTransferCancelled(token);
    if (!existing) {
        co_await rename(client, temporary, final);
        co_return;
    }
    // `client` is captured by reference, which holds because `session` lives in this coroutine's
    // frame until the replacement has been awaited.
    const CloudRename renamer = [this, &client](QString from, QString to) { return rename(client, from, to); };
    co_await replaceThroughBackup(renamer, temporary, final, backup, QStringLiteral("FTP"));
    try {
        co_await client.command(QStringLiteral("DELE ") + remote(backup), 250);
    } catch (const std::exception& error) {
        // The new file is in place; a leftover backup is only clutter.
        reportBackgroundError(QStringLiteral("FTP snapshot backup cleanup"), errorText(error));
    }
}

QCoro::Task<> FtpService::downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    const QString path = FtpMountAddress::virtualPath(remotePath);
    // The bytes go to a partial file, and `localPath` gets them only through moveIntoPlace() at
    // the very end, after the size check and the last cancellation check.
    PartialDownload download(localPath, QStringLiteral(".tarvo-ftp-"));
    {
        // The inner scope ends the session and the file object before the partial file is moved.
        Session session = co_await openSession(token);
        try {
            const std::optional<Stat> found = co_await stat(*session.client, path);
            if (!found) {
                throw DownloadNotFound();
            }
            if (found->info.isFolder) {
                throw FileSystemError(QStringLiteral("FTP path is a directory"), path, {}, CloudErrorKind::isFolder);
            }
            QFile file(download.filePath());
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                throw FileSystemError(QStringLiteral("Cannot write the downloaded file"), download.filePath(),
                                      file.errorString());
            }
            // Progress is given -1 as the total when the listing has no size.
            const qint64 expected = found->size.value_or(-1);
            qint64 received = 0;
            const FtpClient::Chunk toFile = [&file, &received, &token, &onProgress, expected](const QByteArray& chunk) {
                    checkCloudTransferCancelled(token);
                    if (file.write(chunk) != chunk.size()) {
                        throw FileSystemError(QStringLiteral("Cannot write the downloaded file"), file.fileName(),
                                              file.errorString());
                    }
                    received += chunk.size();
                    if (onProgress) {
                        onProgress(received, expected);
                    }
                };
            co_await session.client->receive(QStringLiteral("RETR ") + remote(path), toFile);
            // Writes are buffered, so a full disk may show only here; without this check a
            // truncated file could be moved into place.
            if (!file.flush()) {
                throw FileSystemError(QStringLiteral("Cannot write the downloaded file"), file.fileName(), file.errorString());
            }
            file.close();
            // A data connection that ends early can look like the end of the file: 900 bytes
            // received of 1000 listed is refused. Without a listed size there is nothing to
            // compare.
            if (found->size && received != *found->size) {
                throw FileSystemError(QStringLiteral("Incomplete FTP download"), QString());
            }
        } catch (...) {
            checkCloudTransferCancelled(token);
            throw;
        }
    }
    checkCloudTransferCancelled(token);
    download.moveIntoPlace();
}

QCoro::Task<QByteArray> FtpService::downloadFileToBytes(QString path, CancelToken token)
{
    const QString target = remote(FtpMountAddress::virtualPath(path));
    Session session = co_await openSession(token);
    QByteArray bytes;
    std::optional<qint64> size;
    try {
        // Asked for before the transfer, to compare with the byte count afterwards; when the
        // server gives no size, the bytes are returned unchecked.
        size = co_await session.client->size(target);
        const FtpClient::Chunk toBytes = [&bytes](const QByteArray& chunk) { bytes += chunk; };
        co_await session.client->receive(QStringLiteral("RETR ") + target, toBytes);
    } catch (...) {
        checkCloudTransferCancelled(token);
        throw;
    }
    if (size && bytes.size() != *size) {
        throw FileSystemError(QStringLiteral("Incomplete FTP download"), QString());
    }
    co_return bytes;
}

// Both ends are inclusive: start 0 and end 99 ask for 100 bytes, and fewer come back at the end of
// the file. No session is opened here, since `forward_` may serve the read from a connection it
// already has.
QCoro::Task<QByteArray> FtpService::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    checkCloudTransferCancelled(token);
    if (start < 0) {
        throw RangeError(QStringLiteral("start: Value not in range: %1").arg(start));
    }
    // An end before the start, such as 10 to 9, is an empty range and needs no connection. A
    // negative start has already been refused, even for an empty range.
    if (end < start) {
        co_return QByteArray();
    }
    if (!address_) {
        throw StateError(QStringLiteral("FTP mount is not connected"));
    }
    const QString target = remote(FtpMountAddress::virtualPath(remotePath));
    QByteArray bytes = co_await forward_->read(target, start, end, token);
    co_return bytes;
}

QCoro::Task<> FtpService::deleteFile(QString path, CancelToken token)
{
    const QString target = FtpMountAddress::virtualPath(path);
    if (target == QLatin1String("/")) {
        throw ArgumentError(QStringLiteral("Cannot delete FTP mount root"));
    }
    Session session = co_await openSession(token);
    FtpClient& client = *session.client;
    const std::optional<Stat> found = co_await stat(client, target);
    if (!found) {
        throw DownloadNotFound();
    }
    // Depth first without recursion: a folder is listed when first met and removed when
    // met again, after everything listed in it.
    struct Pending {
        CloudFileInfo info;
        bool listed = false;
    };
    // For a folder "d" holding "f1" and "f2" the stack goes from d to d, f2, f1; f1 and f2 are
    // deleted, then d is met again, now empty, as RMD generally requires.
    QList<Pending> stack{{found->info, false}};
    while (!stack.isEmpty()) {
        Pending& top = stack.last();
        // Normalising drops the trailing slash that infoOf() puts on folders. The path is a copy,
        // so it outlives `top`, which refers into the stack and is invalid once entries are
        // appended or removed.
        const QString entryPath = FtpMountAddress::virtualPath(top.info.path);
        if (top.info.isFolder && !top.listed) {
            // Marked before the children are pushed, while `top` is still valid; otherwise the
            // folder would be listed again on each return to it.
            top.listed = true;
            const QList<FtpEntry> entries = co_await client.list(remote(entryPath));
            // Reversed onto the stack, so that they go in listing order.
            for (qsizetype i = entries.size() - 1; i >= 0; --i) {
                stack.append({infoOf(entryPath, entries[i]), false});
            }
            continue;
        }
        const bool folder = top.info.isFolder;
        stack.removeLast();
        const QString verb = folder ? QStringLiteral("RMD ") : QStringLiteral("DELE ");
        // A refused command ends the walk with its exception, and whatever was deleted up to then
        // stays deleted.
        co_await client.command(verb + remote(entryPath), 250);
    }
}
