/*
 * Offers cloud file operations on a mounted SMB share over one shared connection that opens on
 * demand and closes after a spell without use. An operation normalises its mount path, takes a
 * lease through acquire, and sends share paths over the leased connection. Leases are counted:
 * taking one stops the idle timer, and giving back the last one starts it. connect must succeed
 * first, since it sets the address and credentials that a later reopening uses again. Transfers
 * test their cancel token around the network calls, so that a cancelled transfer ends with the
 * token's error instead of the SMB error it provoked.
 */
#include "app/service/cloud/smb_service.h"

#include "app/service/cloud/connect_failure_text.h"

#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/smb_client_connection.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {

QString smbParentOf(const QString& path)
{
    // "/a/b" gives "/a". "/a" has its only slash at 0 and gives "/", as does a path without a
    // slash.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString smbJoin(const QString& folder, const QString& name)
{
    // An empty folder is the share itself, and share paths carry no leading "/", so the name then
    // stands alone.
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QCoro::Task<SmbService::Connection> smbOpen(SmbService::ConnectionFactory factory, SmbMountAddress address, QString user,
                                            QString password, QString domain)
{
    // The factory and its arguments are held by value in this coroutine, so they stay alive while
    // the opening is suspended, even if the service's own fields change meanwhile.
    SmbService::Connection connection = co_await factory(address, user, password, domain);
    co_return connection;
}

QCoro::Task<> smbClosePending(SharedFuture<SmbService::Connection> pending)
{
    // Waits for an opening still under way, so a connection that is not ready yet is closed as
    // well. A failed opening throws here, before there is anything to close.
    const SmbService::Connection connection = co_await pending;
    co_await connection->close();
}

QCoro::Task<> smbCloseQuietly(SharedFuture<SmbService::Connection> pending)
{
    try {
        co_await smbClosePending(pending);
    } catch (const std::exception& error) {
        // Idle housekeeping: nobody waits for it, and the next operation opens anew.
        reportBackgroundError(QStringLiteral("SMB connection cleanup"), errorText(error));
    }
}

// The SMB layer's not-found, as none.
QCoro::Task<std::optional<SmbStat>> smbStatOrNone(SmbConnection& connection, QString sharePath)
{
    try {
        const SmbStat stat = co_await connection.stat(sharePath);
        co_return stat;
    } catch (const SmbError& error) {
        // Only a missing entry counts as an answer. A lost connection or any other failure must go
        // on to the caller, or it would be taken for a free name. The connection is passed by
        // reference, so the caller has to keep its lease until this finishes.
        if (error.kind() != CloudErrorKind::notFound) {
            throw;
        }
    }
    co_return std::nullopt;
}

} // namespace

// One operation's hold on the shared connection; the idle timer starts when the last
// hold ends.
struct SmbService::Lease {
    Connection connection;
    SmbService* service = nullptr;

    Lease() = default;
    Lease(Connection c, SmbService* s) : connection(std::move(c)), service(s) {}
    // Takes the service pointer out of the source, so that one acquire is matched by one release
    // however often the lease is moved. Assignment is deleted because it would have to give back
    // the hold it overwrites.
    Lease(Lease&& other) noexcept : connection(std::move(other.connection)), service(std::exchange(other.service, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease()
    {
        if (service) {
            service->release();
        }
    }
    SmbConnection* operator->() const { return connection.get(); }
};

SmbService::SmbService(QByteArray library)
    : SmbService(
          [library](SmbMountAddress address, QString user, QString password, QString domain) {
              return SmbClientConnection::connect(std::move(address), std::move(user), std::move(password),
                                                  std::move(domain), library);
          },
          std::chrono::seconds(30))
{
}

SmbService::SmbService(ConnectionFactory factory, std::chrono::milliseconds idleTimeout)
    : factory_(std::move(factory)), idleTimeout_(idleTimeout), idleTimer_(std::make_unique<QTimer>())
{
    idleTimer_->setSingleShot(true);
    QObject::connect(idleTimer_.get(), &QTimer::timeout, idleTimer_.get(), [this]() {
        // The field is emptied before the close begins: an operation that arrives during the close
        // opens a new connection and is not handed the one going away.
        SharedFuture<Connection> pending = connection_;
        connection_ = {};
        if (pending.isValid()) {
            launchDetached(smbCloseQuietly(pending), QStringLiteral("SMB connection cleanup"));
        }
    });
}

SmbService::~SmbService()
{
    // The detached task holds its own copy of the future and does not use the service, so it can
    // finish after this object is gone.
    if (connection_.isValid()) {
        launchDetached(smbCloseQuietly(connection_), QStringLiteral("SMB connection cleanup"));
    }
}

QCoro::Task<> SmbService::close()
{
    // Without this stop, a timer started for the old connection could go off later and close a
    // newer one early.
    idleTimer_->stop();
    SharedFuture<Connection> pending = connection_;
    connection_ = {};
    if (pending.isValid()) {
        co_await smbClosePending(pending); // `this` is not touched from here on
    }
}

QCoro::Task<SmbService::Lease> SmbService::acquire(CancelToken token)
{
    checkCloudTransferCancelled(token);
    if (!address_) {
        throw StateError(QStringLiteral("SMB mount is not connected"));
    }
    // Stopped and counted before the first wait, so the idle timer cannot close the connection
    // while this operation is still waiting for it.
    idleTimer_->stop();
    ++activeOperations_;
    if (!connection_.isValid()) {
        // Stored at once: every operation that starts meanwhile waits for this opening.
        connection_ = share(smbOpen(factory_, *address_, user_, password_, domain_));
    }
    SharedFuture<Connection> pending = connection_;
    // Made before the wait, still without a connection, so that every way out below, by exception
    // too, gives back the count taken above.
    Lease lease(nullptr, this);
    try {
        lease.connection = co_await pending;
    } catch (const SmbError&) {
        // Several operations can fail on the same opening. The first to resume clears the field
        // and the next operation may already have stored a new opening there, so the field is
        // cleared only if what it holds now has failed.
        if (connection_.hasError()) {
            connection_ = {}; // the next operation tries again
        }
        checkCloudTransferCancelled(token);
        throw;
    } catch (...) {
        if (connection_.hasError()) {
            connection_ = {};
        }
        throw;
    }
    checkCloudTransferCancelled(token);
    co_return lease;
}

void SmbService::release()
{
    // After a failed opening the field is already empty when the lease ends, so no timer is
    // started for a connection that does not exist.
    if (--activeOperations_ == 0 && connection_.isValid()) {
        idleTimer_->start(idleTimeout_);
    }
}

QString SmbService::remote(const QString& mountPath) const
{
    return address_->remotePath(mountPath);
}

CloudFileInfo SmbService::infoOf(const QString& mountPath, const SmbStat& stat) const
{
    const QString path = SmbMountAddress::virtualPath(mountPath);
    CloudFileInfo info;
    // The mount root has no last segment to be named after, so it takes the share's name and its
    // path stays "/". Elsewhere a folder's path ends in a slash: the folder "/docs/a" gets the
    // name "a" and the path "/docs/a/", a file there keeps "/docs/a".
    const bool root = path == QLatin1String("/");
    info.name = root ? address_->share : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    info.isFolder = stat.type == SmbStat::Type::directory;
    info.path = path + (info.isFolder && !root ? QStringLiteral("/") : QString());
    info.size = stat.size;
    info.modifiedTime = stat.modified;
    return info;
}

QCoro::Task<bool> SmbService::connect(QString url, QString account, QString password)
{
    // Ends the connection to the former mount before the address and credentials change, or
    // acquire would go on using it for the new one.
    co_await close();
    address_.reset();
    bool refused = false;
    lastConnectError_.clear();
    try {
        address_ = SmbMountAddress::parse(url);
        // Splits at the first backslash: "OFFICE\scan" gives the domain "OFFICE" and the user
        // "scan". Without a backslash the whole text is the user and the domain is empty.
        const qsizetype slash = account.indexOf(QLatin1Char('\\'));
        domain_ = slash < 0 ? QString() : account.left(slash);
        user_ = slash < 0 ? account : account.mid(slash + 1);
        password_ = password;
        Lease lease = co_await acquire({});
        const QString root = address_->rootPath();
        const SmbStat rootStat = co_await lease->stat(root);
        if (rootStat.type != SmbStat::Type::directory) {
            throw FormatError(QStringLiteral("SMB mount root must be a directory"));
        }
        // The entries are dropped. The call is there to prove that the folder can be listed, which
        // a successful stat alone does not show.
        co_await lease->list(root);
    } catch (const FormatError& error) {
        lastConnectError_ = connectFailureText(error);
        debugLog(QStringLiteral("smb"), QStringLiteral("Connection test failed: ") + error.toString());
        refused = true;
    } catch (const SmbError& error) {
        lastConnectError_ = connectFailureText(error);
        debugLog(QStringLiteral("smb"), QStringLiteral("Connection test failed: ") + error.toString());
        refused = true;
    }
    // The flag carries the failure out of the handlers, because C++ does not allow co_await inside
    // a catch block. The lease has ended with the try block by now, and close also stops the idle
    // timer it may have started.
    if (refused) {
        co_await close();
        address_.reset();
        co_return false;
    }
    co_return true;
}

QCoro::Task<QList<CloudFileInfo>> SmbService::listFiles(QString folderPath)
{
    const QString folder = SmbMountAddress::virtualPath(folderPath);
    Lease lease = co_await acquire({});
    const QList<SmbDirEntry> entries = co_await lease->list(remote(folder));
    QList<CloudFileInfo> infos;
    infos.reserve(entries.size());
    for (const SmbDirEntry& entry : entries) {
        // For the mount root this builds "//name", which infoOf normalises to "/name".
        infos.append(infoOf(folder + QLatin1Char('/') + entry.name, entry.stat));
    }
    co_return infos;
}

QCoro::Task<CloudFileInfo> SmbService::getFileInfo(QString path)
{
    const QString normal = SmbMountAddress::virtualPath(path);
    Lease lease = co_await acquire({});
    const SmbStat stat = co_await lease->stat(remote(normal));
    co_return infoOf(normal, stat);
}

QCoro::Task<> SmbService::createFolder(QString folderPath)
{
    const QString path = SmbMountAddress::virtualPath(folderPath);
    Lease lease = co_await acquire({});
    // Starts at the mount root, which is not created here, and goes down one level at a time: for
    // "/a/b" it checks or makes "a", then "b" inside it. Folders that exist are accepted, so a
    // repeated call succeeds, and the path "/" does nothing.
    QString current = address_->rootPath();
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current = smbJoin(current, segment);
        const std::optional<SmbStat> stat = co_await smbStatOrNone(*lease.connection, current);
        if (!stat) {
            co_await lease->makeFolder(current);
        } else if (stat->type != SmbStat::Type::directory) {
            throw FileSystemError(QStringLiteral("SMB path is not a directory"), current);
        }
    }
}

QCoro::Task<> SmbService::uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    const QString target = remote(SmbMountAddress::virtualPath(remotePath));
    Lease lease = co_await acquire(token);
    // Keeps the first error while the cleanup runs, since co_await cannot stand in a catch block.
    // Cancellation comes through here as well, so its partial file is also removed.
    std::exception_ptr failure;
    try {
        co_await lease->upload(target, localPath, token, std::move(onProgress));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // What a broken upload left would read as a complete but short file.
        try {
            co_await lease->remove(target, false);
        } catch (const SmbError& error) {
            // A missing file means there was nothing to clean up. Other SMB errors are reported
            // and not thrown, so that the caller still gets the reason the upload failed.
            if (error.kind() != CloudErrorKind::notFound) {
                reportBackgroundError(QStringLiteral("SMB partial upload cleanup"), errorText(error));
            }
        }
        try {
            std::rethrow_exception(failure);
        } catch (const SmbError&) {
            checkCloudTransferCancelled(token);
            throw;
        }
    }
    checkCloudTransferCancelled(token);
}

QCoro::Task<> SmbService::publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath, CancelToken token)
{
    const QString temporary = SmbMountAddress::virtualPath(temporaryPath);
    const QString final = SmbMountAddress::virtualPath(finalPath);
    // Compared after normalising, so "/a//b" and "/a/b" count as the same path. Both names must
    // share a folder, which keeps the renames below within one directory.
    if (temporary == final || final == QLatin1String("/") || smbParentOf(temporary) != smbParentOf(final)) {
        throw ArgumentError(QStringLiteral("Invalid SMB snapshot destination"));
    }
    Lease lease = co_await acquire({});
    checkCloudTransferCancelled(token);
    const SmbStat uploaded = co_await lease->stat(remote(temporary));
    // The temporary file must match the local one in size before the destination is touched. Only
    // the length is compared, not the content.
    if (uploaded.type == SmbStat::Type::directory || uploaded.size != QFileInfo(localPath).size()) {
        throw StateError(QStringLiteral("SMB snapshot upload is incomplete"));
    }
    const std::optional<SmbStat> existing = co_await smbStatOrNone(*lease.connection, remote(final));
    if (existing && existing->type == SmbStat::Type::directory) {
        throw StateError(QStringLiteral("SMB snapshot destination is a directory"));
    }
    const QString backup = temporary + QStringLiteral(".previous");
    // A backup left by an earlier crash is the only copy of some snapshot: never overwritten.
    const bool backupTaken = existing && (co_await smbStatOrNone(*lease.connection, remote(backup))).has_value();
    if (backupTaken) {
        throw StateError(QStringLiteral("SMB snapshot backup already exists"));
    }
    // The last look at the token: from here on the steps run to their end, so a cancellation does
    // not stop the exchange halfway.
    checkCloudTransferCancelled(token);
    if (!existing) {
        co_await lease->rename(remote(temporary), remote(final));
        co_return;
    }
    const SmbService::Connection connection = lease.connection;
    // Takes mount paths and maps them itself, so the three names passed below must not go through
    // remote first.
    const CloudRename renamer = [this, connection](QString from, QString to) {
        return connection->rename(remote(from), remote(to));
    };
    co_await replaceThroughBackup(renamer, temporary, final, backup, QStringLiteral("SMB"));
    try {
        co_await lease->remove(remote(backup), false);
    } catch (const std::exception& error) {
        // The new file is already in place, so a backup that cannot be removed is reported and the
        // publishing still counts as done. The backup that stays makes a later publish with the
        // same temporary name stop at the check above.
        reportBackgroundError(QStringLiteral("SMB snapshot backup cleanup"), errorText(error));
    }
}

QCoro::Task<> SmbService::downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    const QString source = remote(SmbMountAddress::virtualPath(remotePath));
    PartialDownload download(localPath, QStringLiteral(".tarvo-smb-"));
    {
        // The inner scope gives the connection back before the local file is moved into place.
        Lease lease = co_await acquire(token);
        try {
            co_await lease->download(source, download.filePath(), token, std::move(onProgress));
        } catch (const SmbError&) {
            checkCloudTransferCancelled(token); // "Read canceled" is the token's own error
            throw;
        }
    }
    // Tested once more before the move, so a token cancelled during the last request does not
    // bring the file to its final path.
    checkCloudTransferCancelled(token);
    download.moveIntoPlace();
}

QCoro::Task<QByteArray> SmbService::downloadFileToBytes(QString path)
{
    const QString source = remote(SmbMountAddress::virtualPath(path));
    Lease lease = co_await acquire({});
    QByteArray bytes = co_await lease->readAll(source);
    co_return bytes;
}

QCoro::Task<QByteArray> SmbService::readFileRange(QString remotePath, qint64 start, qint64 end)
{
    QByteArray bytes = co_await readFileRange(remotePath, start, end, CancelToken());
    co_return bytes;
}

QCoro::Task<QByteArray> SmbService::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    checkCloudTransferCancelled(token);
    if (start < 0) {
        throw RangeError(QStringLiteral("start: Value not in range: %1").arg(start));
    }
    // The end is inclusive, so start 5 with end 4 is the empty range and needs no connection. A
    // negative start has been refused before this.
    if (end < start) {
        co_return QByteArray();
    }
    const QString source = remote(SmbMountAddress::virtualPath(remotePath));
    // Bytes 10 to 19 make 19 - 10 + 1 = 10. If the first read brings 6, the loop asks for 4 more
    // from offset 16. An empty answer ends it, so a range past the end of the file comes back
    // shorter.
    const qint64 wanted = end - start + 1;
    Lease lease = co_await acquire(token);
    QByteArray bytes;
    try {
        bytes = co_await lease->read(source, start, wanted);
        checkCloudTransferCancelled(token);
        // A short read is not the end of the file: ask for the rest until nothing comes.
        while (!bytes.isEmpty() && bytes.size() < wanted) {
            const QByteArray more = co_await lease->read(source, start + bytes.size(), wanted - bytes.size());
            checkCloudTransferCancelled(token);
            if (more.isEmpty()) {
                break;
            }
            bytes += more;
        }
    } catch (const SmbError&) {
        checkCloudTransferCancelled(token);
        throw;
    }
    co_return bytes;
}

QCoro::Task<> SmbService::deleteFile(QString path)
{
    const QString target = SmbMountAddress::virtualPath(path);
    if (target == QLatin1String("/")) {
        throw ArgumentError(QStringLiteral("Cannot delete the SMB mount root"));
    }
    Lease lease = co_await acquire({});
    const SmbStat top = co_await lease->stat(remote(target));
    // Depth first without recursion: a folder is listed when first met and removed when
    // met again, after everything listed in it.
    struct Pending {
        QString sharePath;
        bool folder = false;
        bool listed = false;
    };
    // Only a directory is descended into. A link is removed as an entry of its own and what it
    // points to is not listed.
    QList<Pending> stack{{remote(target), top.type == SmbStat::Type::directory, false}};
    while (!stack.isEmpty()) {
        if (stack.last().folder && !stack.last().listed) {
            stack.last().listed = true;
            // Copied, because the appends below can move the list's storage and change which entry
            // is last.
            const QString folder = stack.last().sharePath;
            const QList<SmbDirEntry> entries = co_await lease->list(folder);
            // Pushed in reverse so the first entry listed is handled first. A folder "a" holding
            // "b" and "c" gives the stack a, c, b, and the removals run b, c, a, so "a" is empty
            // when its turn comes. An error stops the loop, and what was removed by then stays
            // removed.
            for (qsizetype i = entries.size() - 1; i >= 0; --i) {
                stack.append({smbJoin(folder, entries[i].name), entries[i].stat.type == SmbStat::Type::directory, false});
            }
            continue;
        }
        const Pending done = stack.takeLast();
        co_await lease->remove(done.sharePath, done.folder);
    }
}

QCoro::Task<> SmbService::renameFile(QString oldPath, QString newPath)
{
    const QString from = remote(SmbMountAddress::virtualPath(oldPath));
    const QString to = remote(SmbMountAddress::virtualPath(newPath));
    Lease lease = co_await acquire({});
    co_await lease->rename(from, to);
}
