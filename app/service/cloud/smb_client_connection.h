#pragma once

#include "app/service/cloud/smb_connection.h"
#include "app/service/cloud/smb_mount_address.h"

#include <QByteArray>

#include <memory>
#include <sys/stat.h>

namespace detail {
struct SmbPool;

// Collects the entries of one folder listing as the server names them: "." and ".." go,
// a name holding "/" or "\" or not UTF-8 fails the listing ("Invalid SMB file name"), and
// more than 100,000 entries or a name past 4 KiB fail it ("SMB listing too large").
class SmbListingReader {
public:
    static constexpr int maxEntries = 100'000;
    static constexpr qsizetype maxNameBytes = 4096;

    // False with `failure` set when the listing must stop.
    bool add(const char* name, const struct stat& status, QString& failure);
    QList<SmbDirEntry> take() { return std::move(entries_); }

private:
    QList<SmbDirEntry> entries_;
};

SmbStat smbStatOf(const struct stat& status);
} // namespace detail

// The SMB connection over Samba's libsmbclient, loaded with dlopen on first use. Up to
// six sessions, each its own context, opened as requests come to overlap, run requests in
// parallel on the SMB threads (never on the event loop): a listing does not hold up a
// page read. A request that meets a lost connection reconnects its session and is sent
// once more. Kerberos is off, no smb.conf is read, SMB2 to SMB3 only, the anonymous
// fallback is refused, and the credentials reach libsmbclient through its per-context
// callback from memory, never through a file. Every request is bounded by a 15 s time-out.
class SmbClientConnection : public SmbConnection {
public:
    // The soname of libsmbclient in Debian's package; tests name one that is missing.
    static constexpr const char* defaultLibrary = "libsmbclient.so.0";

    // One session connected and the share's folder opened; SmbError when not, and
    // UnsupportedError "SMB needs libsmbclient.so.0 (Debian package libsmbclient): ..."
    // when the library cannot be loaded.
    static QCoro::Task<std::shared_ptr<SmbConnection>> connect(SmbMountAddress address, QString user, QString password,
                                                              QString domain, QByteArray library = defaultLibrary);
    ~SmbClientConnection() override;

    QCoro::Task<SmbStat> stat(QString sharePath) override;
    QCoro::Task<QList<SmbDirEntry>> list(QString sharePath) override;
    QCoro::Task<QByteArray> readAll(QString sharePath) override;
    QCoro::Task<QByteArray> read(QString sharePath, qint64 start, qint64 length) override;
    QCoro::Task<> download(QString sharePath, QString localPath, CancelToken token, Progress onProgress) override;
    QCoro::Task<> upload(QString sharePath, QString localPath, CancelToken token, Progress onProgress) override;
    QCoro::Task<> makeFolder(QString sharePath) override;
    QCoro::Task<> remove(QString sharePath, bool folder) override;
    QCoro::Task<> rename(QString from, QString to) override;
    QCoro::Task<> close() override;

private:
    SmbClientConnection(SmbMountAddress address, std::shared_ptr<detail::SmbPool> pool);
    QByteArray urlOf(const QString& sharePath) const;

    SmbMountAddress address_;
    std::shared_ptr<detail::SmbPool> pool_;
};
