#pragma once

#include "app/model/stream_book.h"
#include "platform/cancel_token.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CloudInterface;
class QImage;

// The cover files of stream books: "stream_covers/<key>.<ext>" under the documents folder,
// one per book key. A user's own ("custom") cover is always "<key>.jpg" and its row keeps
// the SHA-256 of exactly those bytes, which is how sync moves it between devices under
// the remote name "stream_<key>_<hash>.jpg". Files are written to a temporary name,
// flushed and renamed, so a crash never leaves half a cover. A process-wide version per
// path lets cover views know a file changed under the same path.
class MountedBookCoverService {
public:
    // In lookup order.
    static const QStringList& coverExtensions();

    // A unique id is an MD5 in lower-case hex; anything else (a synced row can hold any
    // text) never becomes part of a path.
    static bool isCoverKey(const QString& uniqueId);
    // Lower-case hex SHA-256.
    static QString hash(const QByteArray& bytes);
    // The picture as the JPEG the covers are stored in; none when it does not encode.
    static std::optional<QByteArray> jpegOf(const QImage& image);
    static bool isCustom(const StreamBook& row);
    // "stream_" + key + "_" + hash + ".jpg".
    static QString remoteName(const StreamBook& row);
    // Remote names of the custom covers of `previous` that no custom cover of `current` uses.
    static QSet<QString> obsoleteRemoteNames(const QList<StreamBook>& previous, const QList<StreamBook>& current);

    // Raised whenever this service replaces or deletes the file; 0 for a path never touched.
    static int cacheVersion(const QString& path);
    static void invalidateImage(const QString& path);
    // What a view keys its image by: the path with its version.
    static QString cacheKey(const QString& path);

    // The first existing "stream_covers/<id>.<ext>" (jpg, jpeg, png, gif, webp, avif, bmp).
    static std::optional<QString> findCachedCover(const QString& documentsPath, const QString& uniqueId);
    // Every cover file of the book, fetched or custom.
    static QCoro::Task<> deleteCachedCover(QString documentsPath, QString uniqueId);
    // The JPEG bytes become the book's only cover ("<key>.jpg"), through "<key>.jpg.tmp".
    static QCoro::Task<> install(QString documentsPath, QString uniqueId, QByteArray jpegBytes);

    using BookProgress = std::function<void(const QString& bookName)>;
    // Uploads the custom covers of the rows the backend lacks (same remote name and size
    // count as present). Raises StateError "Mounted cover changed during sync: KEY" when a
    // local cover no longer has its row's hash.
    static QCoro::Task<> upload(QString documentsPath, CancelToken token, std::shared_ptr<CloudInterface> cloud,
                                QString remoteFolder, BookProgress onProgress, QList<StreamBook> rows);
    // Brings the local custom covers in line with `rows`: changed ones are downloaded and
    // verified ("Invalid mounted cover: KEY") and installed only once every download of the
    // run checked out; custom covers of `previous` that `rows` no longer has are deleted.
    static QCoro::Task<> download(QString documentsPath, CancelToken token, std::shared_ptr<CloudInterface> cloud,
                                  QString remoteFolder, QList<StreamBook> rows, BookProgress onProgress,
                                  QList<StreamBook> previous);
};
