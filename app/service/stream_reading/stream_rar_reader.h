#pragma once

#include "app/service/stream_reading/stream_archive_reader.h"
#include "platform/cancel_token.h"
#include "platform/shared_future.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CloudInterface;
class RarArchiveReader;
class StreamCacheService;

namespace detail {
struct StreamRarRangeSource;
}

// A RAR or CBR archive on remote storage, decoded by RarArchiveReader on its worker, whose
// byte requests this reader answers: from the header ranges it remembered, from a spool
// file when the server sent the whole file at once, or by one exact range read. A RAR 5
// archive with a quick-open record is listed from it (the signature, then the record with
// the end of the archive: see readRarQuickOpenHeaders). Otherwise, past the first 4 header
// reads of a walk, each header read takes a window that holds several small entries
// (64 KiB, doubling to 4 MiB while the walk stays inside them), with the next three windows
// already in flight; far-apart headers cost one small window each, and windows never
// overlap. The last settled windows (at most 4 MiB) stay after the listing, so the pages
// they hold are not fetched again. The ranges read while opening (at most 8 MiB) are saved in the stream
// cache under the book's revision + ":rar-headers", so reopening the book skips most
// header requests; a saved set that does not fit the file is discarded with the book's
// reading folder.
//
// Entries are ZipEntry records: flags 1 when encrypted, the RAR index in
// localHeaderOffset. Links, paths above the root (unsupported), and nested archives or
// PDF/MOBI/AZW files (nestedArchive) fail the listing with RarArchiveException.
class StreamRarReader : public StreamArchiveReader {
public:
    static constexpr qint64 maxHeaderBytes = 8LL << 20;

    struct HeaderCache {
        std::shared_ptr<StreamCacheService> service;
        QString uniqueId;
        QString revision;
        // An index the caller read already.
        std::optional<QJsonObject> initialIndex;
        bool isConfigured() const { return service && !uniqueId.isEmpty() && !revision.isEmpty(); }
    };

    StreamRarReader(std::shared_ptr<CloudInterface> cloud, QString remotePath, qint64 fileSize,
                    CancelToken cancel = CancelToken(), std::optional<QString> password = std::nullopt,
                    std::optional<QByteArray> initialResponse = std::nullopt, HeaderCache cache = {},
                    std::function<void(int percent)> onIndexProgress = {});
    ~StreamRarReader() override;
    StreamRarReader(const StreamRarReader&) = delete;
    StreamRarReader& operator=(const StreamRarReader&) = delete;

    // Empty, with passwordRequired set, when the archive needs a password not given.
    QCoro::Task<QList<ZipEntry>> getEntries() override;
    QCoro::Task<std::optional<QByteArray>> readEntry(ZipEntry entry, bool rethrowDecodeErrors = false) override;
    // A cancelled token stops the read between its ranges and aborts the one in flight; the
    // read fails with CancelledError and the reader reads on.
    QCoro::Task<std::optional<QByteArray>> readEntryUnder(ZipEntry entry, CancelToken token) override;
    // Any failure fails the whole call.
    QCoro::Task<QList<std::optional<QByteArray>>> readEntries(QList<ZipEntry> entries) override;
    // A new password sends the reader back to unlisted.
    void setPassword(std::optional<QString> password) override;

    bool passwordRequired() const { return passwordRequired_; }
    // Final: the worker stops, pending calls fail cancelled, the spool goes.
    void dispose();
    bool isDisposed() const;
    // The header bytes remembered (for the cache) and whether a spool file exists.
    qint64 rememberedHeaderBytes() const;
    bool isSpooled() const;

    static QString headerRevision(const QString& revision) { return revision + QStringLiteral(":rar-headers"); }

private:
    QCoro::Task<QList<ZipEntry>> open();
    QCoro::Task<> loadHeaderCache();
    QCoro::Task<> saveHeaderCache();
    QCoro::Task<std::optional<QByteArray>> readUnder(ZipEntry entry, std::optional<CancelToken> read);
    void checkCancelled() const;

    std::shared_ptr<detail::StreamRarRangeSource> source_;
    std::unique_ptr<RarArchiveReader> reader_;
    QString remotePath_;
    CancelToken cancel_;
    std::optional<QString> password_;
    HeaderCache cache_;
    bool headerCacheLoaded_ = false;
    bool passwordRequired_ = false;
    std::optional<QList<ZipEntry>> entries_;
    std::optional<SharedFuture<QList<ZipEntry>>> opening_;
};
