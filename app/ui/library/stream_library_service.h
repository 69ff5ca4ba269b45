#pragma once

#include "app/model/stream_book.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// One listed remote entry of a mount: a file or a folder.
struct MountedEntry {
    QString uniqueId;
    QString name;
    QString remotePath;
    bool isFolder = false;
};

// What the library page's remote-book actions need of a stream library. Stream
// libraries are not here yet; until they are, this in-memory one stands in: it keeps
// the rows it is given and makes a row for a key it has not seen.
class StreamLibraryService {
public:
    virtual ~StreamLibraryService() = default;

    // The book's row, made when missing; none when it cannot be made.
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
    // of the documents folder, its hash kept with the book. Clearing removes it (the mount
    // fetches the cover of the book's file again). Raise on a bad image or a file error.
    virtual QCoro::Task<> changeMountedBookCover(StreamBook book, QString documentsPath, QByteArray imageBytes);
    virtual QCoro::Task<> clearMountedBookCover(StreamBook book, QString documentsPath);
    // Empty while the book shows the cover of its file.
    virtual QString customCoverHash(const QString& uniqueId) const;
    // None for a unique id that cannot name a file (not 32 lower-case hex digits).
    static std::optional<QString> mountedCoverPath(const QString& documentsPath, const QString& uniqueId);

    void putRow(const StreamBook& book) { rows_.insert(book.uniqueId, book); }
    QList<StreamBook> rows() const { return rows_.values(); }
    void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }
    // The owner's listing forgets a deleted entry; true when it held it.
    void setOnDeleted(std::function<bool(const MountedEntry&)> onDeleted) { onDeleted_ = std::move(onDeleted); }
    std::optional<StreamBook> row(const QString& key) const;
    // Keys whose row cannot be made (tests of the failure path).
    void refuseRowFor(const QString& key) { refused_.insert(key, true); }

private:
    QHash<QString, StreamBook> rows_;
    QHash<QString, bool> refused_;
    QHash<QString, QString> customCovers_;
    qint64 nextId_ = 1;
    std::function<void()> onChanged_;
    std::function<bool(const MountedEntry&)> onDeleted_;
};
