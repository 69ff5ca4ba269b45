#pragma once

#include "app/model/stream_book.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// One listed remote entry of a mount: a file or a folder.
struct MountedEntry {
    QString uniqueId;
    QString name;
    QString remotePath;
    bool isFolder = false;
};

// What the library page's remote-book actions need of a stream library: the StreamBooks
// rows (through the stream table operations) and the rows the listing holds in memory
// (its metadata cache). A book gets its row when an action first needs one, made from
// the cached row or from the placeholder its owner builds for a listed file.
class StreamLibraryService {
public:
    virtual ~StreamLibraryService() = default;

    // The book's stored row, made when missing; none when the key names no cached row
    // and no listed file.
    virtual QCoro::Task<std::optional<StreamBook>> ensureStreamBookInDatabase(QString key);
    virtual QCoro::Task<> updateStreamBook(qint64 streamBookId, QVariantMap fields);
    // Merges the fields into the cached row of the key and tells the owner.
    virtual void refreshCachedBookField(QString key, QVariantMap fields);
    // A book server hears of the progress; other mounts do nothing.
    virtual QCoro::Task<> syncKomgaReadPercent(StreamBook book, int percent, bool completed);
    virtual QCoro::Task<> deleteKomgaReadProgress(StreamBook book);
    // Deletes the remote file or folder; false when it is still there.
    virtual QCoro::Task<bool> deleteMountedBookFile(std::optional<StreamBook> book, MountedEntry entry);

    // A mounted book's own cover picked by the user: stored as "stream_covers/<unique id>.jpg"
    // of the documents folder, its hash kept with the book. Clearing removes it and its hash
    // (the mount fetches the cover of the book's file again). Raise on a bad image ("This
    // image cannot be used as a cover", nothing replaced), a book without a stored row
    // ("Mounted book has no database record") or a file error.
    virtual QCoro::Task<> changeMountedBookCover(StreamBook book, QString documentsPath, QByteArray imageBytes);
    virtual QCoro::Task<> clearMountedBookCover(StreamBook book, QString documentsPath);
    // Empty while the book shows the cover of its file.
    virtual QString customCoverHash(const QString& uniqueId) const;
    // None for a unique id that cannot name a file (not 32 lower-case hex digits).
    static std::optional<QString> mountedCoverPath(const QString& documentsPath, const QString& uniqueId);

    // The cached rows: what the listing knows of its books, stored or not.
    void putRow(const StreamBook& book) { rows_.insert(book.uniqueId, book); }
    void putRow(StreamBook&& book)
    {
        QString key = book.uniqueId;
        rows_.emplace(std::move(key), std::move(book));
    }
    QList<StreamBook> rows() const { return rows_.values(); }
    void removeRow(const QString& key) { rows_.remove(key); }
    void clearRows() { rows_.clear(); }
    // Builds the row of a listed file that has none yet (its mount, name, path, size).
    void setPlaceholderSource(std::function<std::optional<StreamBook>(const QString&)> source)
    {
        placeholders_ = std::move(source);
    }
    // A cached row changed (its key).
    void setOnChanged(std::function<void(const QString& key)> onChanged) { onChanged_ = std::move(onChanged); }
    // A custom cover was installed (its JPEG bytes) or cleared (none): the owner forgets
    // what it looked up and brings the fetched cover back.
    using CoverChanged = std::function<void(const QString& key, std::optional<QByteArray> installed)>;
    void setOnCoverChanged(CoverChanged onCoverChanged) { onCoverChanged_ = std::move(onCoverChanged); }
    // The owner's listing forgets a deleted entry; true when it held it.
    void setOnDeleted(std::function<bool(const MountedEntry&)> onDeleted) { onDeleted_ = std::move(onDeleted); }
    // Where the reading position of a book-server book goes: the owner's connected server.
    using ProgressSync = std::function<QCoro::Task<>(StreamBook book, int percent, bool completed)>;
    using ProgressReset = std::function<QCoro::Task<>(StreamBook book)>;
    void setBookServerProgress(ProgressSync sync, ProgressReset reset)
    {
        progressSync_ = std::move(sync);
        progressReset_ = std::move(reset);
    }
    std::optional<StreamBook> row(const QString& key) const;
    // Who deletes a mounted file on its server: the owner's connected mount.
    using MountedFileDeleter = std::function<QCoro::Task<bool>(std::optional<StreamBook> book, MountedEntry entry)>;
    void setMountedFileDeleter(MountedFileDeleter deleter) { deleter_ = std::move(deleter); }

private:
    // Writes the cover hash into the stored row and the cached one.
    QCoro::Task<> storeCoverHash(StreamBook book, QString hash);
    void notifyChanged(const QString& key);

    QHash<QString, StreamBook> rows_;
    // Expires with the service: a write that finishes after the library is gone touches
    // nothing of it.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    std::function<std::optional<StreamBook>(const QString&)> placeholders_;
    std::function<void(const QString& key)> onChanged_;
    CoverChanged onCoverChanged_;
    std::function<bool(const MountedEntry&)> onDeleted_;
    ProgressSync progressSync_;
    ProgressReset progressReset_;
    MountedFileDeleter deleter_;
};
