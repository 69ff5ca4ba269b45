#pragma once

#include "app/service/archive/seven_zip_aes_decoder.h"
#include "app/service/archive/seven_zip_chunk_sink.h"
#include "app/service/archive/seven_zip_database.h"
#include "platform/random_access_file.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ArchiveOutputFolder;
class WorkerPort;

// Our own 7z reader: copy, LZMA, LZMA2 and 7zAES folders. The public operations run on a
// worker thread each; an extractor object itself is synchronous and lives on one thread.
class LocalSevenZipExtractor {
public:
    explicit LocalSevenZipExtractor(QString archivePath, std::optional<QString> password = std::nullopt);
    ~LocalSevenZipExtractor();

    LocalSevenZipExtractor(const LocalSevenZipExtractor&) = delete;
    LocalSevenZipExtractor& operator=(const LocalSevenZipExtractor&) = delete;

    // Extracts every entry into outputDirectory, which must be missing or empty; on any
    // failure the folder is removed with everything in it.
    // UnsupportedError when the entries would make more than `maxBytes`, or one of them
    // more than `maxEntryBytes`, before anything is written.
    static QCoro::Task<> extractToDirectory(QString archivePath, QString outputDirectory,
                                            std::optional<QString> password = std::nullopt,
                                            qint64 maxBytes = kMaxOutputBytes, qint64 maxEntryBytes = kMaxOutputBytes);
    // The same, with onProgress(progress, total) at most every 80 ms.
    static QCoro::Task<> extractToDirectoryWithProgress(
        QString archivePath, QString outputDirectory,
        std::function<void(qint64 progress, qint64 total)> onProgress = {},
        std::optional<QString> password = std::nullopt, qint64 maxBytes = kMaxOutputBytes,
        qint64 maxEntryBytes = kMaxOutputBytes);

    static constexpr qint64 kMaxOutputBytes = qint64(64) << 30;
    // True when the archive opens and every encrypted folder decodes and verifies.
    static QCoro::Task<bool> validatePassword(QString archivePath, QString password);
    // True when the archive needs a password.
    static QCoro::Task<bool> hasEncryptedEntries(QString archivePath);

    void openSync();
    void closeSync();

    const QString& archivePath() const { return archivePath_; }
    bool headerEncrypted() const { return headerEncrypted_; }
    // Only after a successful openSync.
    const detail::SevenZipDatabase& database() const;
    const detail::SevenZipAesKeyCache& keyCache() const { return aesKeyCache_; }

    // Decodes one folder, verified, into sink (none: checks only).
    void decodeFolderToSink(qint64 folderIndex, detail::SevenZipChunkSink* sink);
    // Writes every entry below outputDirectory; progress goes to port when given.
    void extractAll(const QString& outputDirectory, WorkerPort* port = nullptr);
    void setLimits(qint64 maxBytes, qint64 maxEntryBytes)
    {
        maxBytes_ = maxBytes;
        maxEntryBytes_ = maxEntryBytes;
    }

private:
    void extractFiles(ArchiveOutputFolder& output, WorkerPort* port);

    QString archivePath_;
    std::optional<QString> password_;
    std::optional<RandomAccessFile> archiveInput_;
    bool headerEncrypted_ = false;
    std::optional<detail::SevenZipDatabase> database_;
    detail::SevenZipAesKeyCache aesKeyCache_;
    qint64 maxBytes_ = kMaxOutputBytes;
    qint64 maxEntryBytes_ = kMaxOutputBytes;
};
