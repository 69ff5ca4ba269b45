#pragma once

#include "app/service/stream_reading/stream_archive_reader.h"
#include "platform/cancel_token.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class CloudInterface;

// A ZIP archive (ZIP, CBZ, EPUB) on remote storage, read by byte ranges: one tail read finds
// the end record (ZIP64 included), the central directory comes from that tail or one exact
// read, and entries are read in grouped ranges (at most 64 KiB apart, 2 MiB per request,
// eight requests at once). Inflating and decrypting run on pool threads.
//
// Everything the archive says is checked before it is fetched: a directory above 64 MiB
// or 500,000 entries fails with "Archive directory too large", an entry declaring more
// than 512 MiB with "Archive entry too large", an entry's data must lie in the file and
// before the next local header, and it inflates to no more than its declared size. So a
// hostile archive costs at most the bytes its honest sizes would.
//
// Cancellation (the token) raises CancelledError from every call; no catch here
// swallows it.
class StreamZipReader : public StreamArchiveReader {
public:
    static constexpr qint64 tailLength = 65558;
    static constexpr qint64 maxDirectoryBytes = 64LL << 20;
    static constexpr qsizetype maxEntries = 500000;
    static constexpr qint64 maxEntryBytes = 512LL << 20;
    static constexpr qint64 groupGap = 65536;
    static constexpr qint64 maxGroupBytes = 2LL << 20;
    static constexpr int parallelRequests = 8;
    // Directories this large are parsed on a pool thread.
    static constexpr qint64 poolParseBytes = 262144;

    StreamZipReader(std::shared_ptr<CloudInterface> cloud, QString remotePath, qint64 fileSize,
                    CancelToken cancel = CancelToken(), std::optional<QString> password = std::nullopt);

    // Empty when the file has no findable end record or its directory lies outside it
    // (listed again on the next call); transport errors, a short reply to the directory's
    // own read and a directory too large raise.
    QCoro::Task<QList<ZipEntry>> getEntries() override;
    // With rethrowDecodeErrors, an encrypted entry no password opens raises
    // ZipArchiveException "password error" instead of giving none. An entry above the size
    // limit raises "Archive entry too large".
    QCoro::Task<std::optional<QByteArray>> readEntry(ZipEntry entry, bool rethrowDecodeErrors = false) override;
    QCoro::Task<std::optional<QByteArray>> readEntryUnder(ZipEntry entry, CancelToken token) override;
    // Empty bytes for an empty entry (no read), none for one that failed.
    QCoro::Task<QList<std::optional<QByteArray>>> readEntries(QList<ZipEntry> entries) override;
    void setPassword(std::optional<QString> password) override;

    qint64 fileSize() const { return fileSize_; }
    const std::optional<QString>& resolvedPassword() const { return resolvedPassword_; }
    // Set by a listing, or by the saved page index so a reopened book needs none.
    std::optional<QList<ZipEntry>> cachedEntries;

    struct ReadRange {
        int index = 0;
        qint64 first = 0;
        qint64 last = 0;
    };
    struct ReadGroup {
        qint64 first = 0;
        qint64 last = 0;
        QList<ReadRange> members;
    };
    // Sorted by first byte; nearby ranges share a group within the bounds above.
    static QList<ReadGroup> groupRanges(QList<ReadRange> ranges);

private:
    struct DirectoryLocation {
        qint64 offset = 0;
        qint64 size = 0;
        quint64 entries = 0; // as the end record counts them
    };
    // Keeps why an entry cannot be read (the first such) for the page's failure.
    void noteDamagedEntry(const ZipEntry& entry);

    QCoro::Task<std::optional<QList<ZipEntry>>> readDirectory();
    QCoro::Task<std::optional<DirectoryLocation>> readZip64End(QByteArray tail, qint64 tailStart, qsizetype endAt);
    QCoro::Task<QByteArray> readExactRange(qint64 first, qint64 last);
    QCoro::Task<QByteArray> readExactRange(qint64 first, qint64 last, CancelToken token);
    QCoro::Task<std::optional<QByteArray>> readEntryWith(ZipEntry entry, bool rethrowDecodeErrors, CancelToken token);
    QCoro::Task<QList<std::optional<QByteArray>>> readRangesGrouped(QList<ReadRange> ranges);
    QCoro::Task<> readGroup(ReadGroup group, std::shared_ptr<QList<std::optional<QByteArray>>> results);
    QCoro::Task<> readBatch(QList<int> plan, QList<ZipEntry> entries,
                            std::shared_ptr<QList<std::optional<QByteArray>>> results);
    QCoro::Task<> readOne(ZipEntry entry, int index, std::shared_ptr<QList<std::optional<QByteArray>>> results);
    // Where the entry's data starts, from its local header; none when it lies outside
    // the file or the entry's room.
    std::optional<qint64> dataStart(const ZipEntry& entry, const QByteArray& header) const;
    void checkCancelled() const;

    std::shared_ptr<CloudInterface> cloud_;
    QString remotePath_;
    qint64 fileSize_ = 0;
    CancelToken cancel_;
    std::optional<QString> password_;
    std::optional<QString> resolvedPassword_;
};
