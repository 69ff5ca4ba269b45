#pragma once

#include "app/service/archive/zip_extraction_report.h"

#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/zip/zip_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QMetaType>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class WorkerPort;
class ZipEntrySink;

// An extraction that would write more than its limits' maxArchiveBytes.
class ZipBudgetExceeded : public UnsupportedError {
public:
    ZipBudgetExceeded() : UnsupportedError(QStringLiteral("ZIP archive expands beyond the extraction limit")) {}
};

// Bounds on what one archive may make us allocate or write. Sizes come from the archive and
// are checked before anything is read for them.
struct ZipExtractionLimits {
    // Largest central directory read into memory.
    qint64 maxCentralDirectoryBytes = 256LL << 20;
    // Largest entry written to disk; the free space of the destination bounds it too.
    qint64 maxEntryBytes = INT64_MAX;
    // Largest entry decoded into memory.
    qint64 maxMemoryEntryBytes = 512LL << 20;
    // Everything one extraction may write.
    qint64 maxArchiveBytes = 64LL << 30;
    // An entry over ratioFloorBytes that inflates to more than maxEntryRatio times its
    // compressed size is refused (0: no such bound).
    qint64 maxEntryRatio = 0;
    qint64 ratioFloorBytes = 0;

    // What a comic's pages may take, `remaining` being what is left of the import's one
    // budget: no page a decoder can show (64 megapixels, at most 8 bytes each) is larger,
    // and no picture file compresses a hundredfold beyond a few megabytes.
    static ZipExtractionLimits comicPages(qint64 remaining);
};

Q_DECLARE_METATYPE(ZipExtractionLimits)

// Our own reader of local ZIP files (ZIP, CBZ, the container of an EPUB): it finds the central
// directory itself, decodes names as UTF-8 or GBK, and reads stored, deflated, ZipCrypto and
// WinZip AES entries. An instance is confined to one thread: construct, openSync, read,
// close. The static operations each run on their own worker thread.
class LocalZipExtractor {
public:
    using ProgressCallback = std::function<void(int done, int total)>;

    explicit LocalZipExtractor(QString path, std::optional<QString> password = std::nullopt,
                               ZipExtractionLimits limits = {});
    ~LocalZipExtractor();
    LocalZipExtractor(const LocalZipExtractor&) = delete;
    LocalZipExtractor& operator=(const LocalZipExtractor&) = delete;

    // Fails with the file system's error when the file cannot be opened, and with a
    // FormatError when it has no usable central directory (no ZIP, or a truncated one).
    void openSync();
    // Central-directory order.
    const QList<ZipEntry>& entries() const { return entries_; }
    // The decoded bytes; none for an unencrypted entry that cannot be read or has an
    // unsupported method. Errors of encrypted entries propagate.
    std::optional<QByteArray> readEntrySync(const ZipEntry& entry);
    // Writes every file entry in local-header order. Entries leading outside the destination
    // (also through a link), damaged, overlapping, unsupported and unwritable ones are left
    // out and listed in the report.
    ZipExtractionReport extractAllSync(const QString& destination);
    // The same, calling `onWritten` after each file written (1-based count, file entries).
    ZipExtractionReport extractAllSyncWithProgress(const QString& destination, const ProgressCallback& onWritten);
    // Never fails.
    void close();

    const std::optional<QString>& preferredPassword() const { return preferredPassword_; }

    static QCoro::Task<ZipExtractionReport> extractToDirectory(QString zipPath, QString destination,
                                                               std::optional<QString> password = std::nullopt,
                                                               ZipExtractionLimits limits = {});
    static QCoro::Task<ZipExtractionReport> extractToDirectoryWithProgress(
        QString zipPath, QString destination, ProgressCallback onProgress = {},
        std::optional<QString> password = std::nullopt, ZipExtractionLimits limits = {});
    // True when the first encrypted file entry (else the first file entry) decodes.
    static QCoro::Task<bool> validatePassword(QString zipPath, QString password);
    static QCoro::Task<bool> hasEncryptedEntries(QString zipPath);

private:
    enum class Outcome { decoded, unsupported, damaged, refused };
    struct EntryResult {
        Outcome outcome = Outcome::decoded;
        QString reason;
    };

    void parseZipCentralDirectorySync();
    EntryResult decodeEntry(const ZipEntry& entry, ZipEntrySink& sink, qint64 sizeLimit);
    void decodeEncryptedEntry(const ZipEntry& entry, const QByteArray& header, const QByteArray& nameAndExtra,
                              qint64 dataOffset, ZipEntrySink& sink);
    ZipExtractionReport extract(const QString& destination, const ProgressCallback& onWritten);

    static void extractWorker(WorkerPort& port, const QVariant& first);
    static void extractWithProgressWorker(WorkerPort& port, const QVariant& first);
    static void validatePasswordWorker(WorkerPort& port, const QVariant& first);
    static void encryptionWorker(WorkerPort& port, const QVariant& first);
    static QString workerName(int operation);
    static std::function<void(const QVariantMap&)> progressForwarder(ProgressCallback onProgress);
    static ZipExtractionReport reportFromProgressResult(const QVariantMap& map);

    QString path_;
    std::optional<QString> password_;
    std::optional<QString> preferredPassword_;
    ZipExtractionLimits limits_;
    std::optional<RandomAccessFile> raf_;
    qint64 fileSize_ = 0;
    QList<ZipEntry> entries_;
};
