#pragma once

#include "app/service/cloud/cloud_interface.h"
#include "app/service/stream_book_data_store.h"
#include "platform/cancel_token.h"
#include "platform/serial_chain.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The disk cache of remote books, "stream_cache/" of the documents folder: downloaded
// books, a revision per book that clears its data when the remote file changes, and the
// book's reading data (saved indexes, RAR header ranges, PDF blocks), kept within the
// mount's limit by evicting the oldest entries.
//
// Layout, id being the book's unique id (32 lower-case hex digits, checked: no name in
// here comes from a server): "id.ext" the book, "id_temp.ext" its download in progress,
// "id_revision.json" the revision text, "id_reading/" the reading data ("SLOT.json",
// "data/SHA256.bin"), "id.epub" a TXT book converted, "id_images.json" and "id/" kept by
// the image-folder and 7z comic readers.
//
// Every file is written under a temporary name, flushed and renamed, so a crash leaves
// the old file or the new one, never a torn one; a half download keeps its "_temp" name,
// which the next download of the book and the next eviction remove. Eviction keeps the
// books held open, running downloads and the book read aloud.
class StreamCacheService : public StreamBookDataStore {
public:
    // The stream book being read aloud, and stopping that reading (the speech session
    // lives above this layer, so its owner hands these in).
    struct ReadAloud {
        std::function<std::optional<QString>()> bookId;
        std::function<QCoro::Task<>()> stop;
    };
    using Progress = CloudInterface::Progress;

    StreamCacheService(std::shared_ptr<CloudInterface> cloud, QString cacheDirPath, int maxSizeMb,
                       ReadAloud readAloud = {});

    const QString& cacheDirPath() const { return cacheDirPath_; }
    int maxSizeMb() const { return maxSizeMb_; }
    void setMaxSizeMb(int megabytes) { maxSizeMb_ = megabytes; }

    static bool isValidCacheId(const QString& id);

    // The book file, downloaded when not cached yet; a TXT book in legacy mode becomes
    // "id.epub". Raises the transfer's failure, leaving no book file behind.
    QCoro::Task<QString> downloadAndCache(QString remotePath, QString cacheId, QString ext, CancelToken cancel = {},
                                          Progress onProgress = {}, bool legacyTxt = false);
    // The cached book, none when absent. For "txt": the TXT file unless legacyTxt is true,
    // then the converted EPUB unless it is false.
    std::optional<QString> getCachedFilePath(const QString& cacheId, const QString& ext,
                                             std::optional<bool> legacyTxt = std::nullopt) const;
    // Clears the book's cache when the stored revision differs, then stores this one.
    QCoro::Task<> prepareBookRevision(QString cacheId, QString revision);
    // The data of a saved index of this version and revision; none when absent or stale.
    // A file that is not an index at all is deleted.
    QCoro::Task<std::optional<QJsonObject>> readBookIndex(QString cacheId, QString expectedRevision,
                                                         QString slot = QStringLiteral("parsed"));
    QCoro::Task<> writeBookIndex(QString cacheId, QString revision, QJsonObject data,
                                 QString slot = QStringLiteral("parsed"));
    QCoro::Task<std::optional<QByteArray>> readBookData(QString uniqueId, QString key) override;
    QCoro::Task<> writeBookDataBatch(QString uniqueId, QMap<QString, QByteArray> entries) override;
    // Every entry of the book; a reading aloud of it stops first.
    QCoro::Task<> deleteCachedFile(QString cacheId);
    // The book's reading folder.
    QCoro::Task<> deleteBookDerivedCache(QString cacheId);

    // While the handle lives, eviction leaves every entry of the book alone.
    std::shared_ptr<void> holdOpenBook(const QString& cacheId);

    static constexpr int indexVersion = 1;
    // A saved index larger than this is not read.
    static constexpr qint64 maxIndexBytes = 128LL << 20;

private:
    struct State {
        SerialChain chain;
        QHash<QString, int> open;
        QHash<QString, int> downloading;
    };

    QString bookFile(const QString& cacheId, const QString& ext) const;
    QString readingFolder(const QString& cacheId) const;
    QString blobFile(const QString& cacheId, const QString& key) const;
    QCoro::Task<> enforceMaxCacheSize(QString keepId);
    // Queued: writes the files (path to content), then evicts.
    static QCoro::Task<> writeFilesJob(StreamCacheService* self, QString keepId, QMap<QString, QByteArray> files);

    std::shared_ptr<CloudInterface> cloud_;
    QString cacheDirPath_;
    int maxSizeMb_ = 0;
    ReadAloud readAloud_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
