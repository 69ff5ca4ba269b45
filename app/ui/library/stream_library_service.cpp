/*
 * Keeps the stream library's book rows and the hashes of custom covers in memory, and stores the
 * cover pictures as files below the documents folder. Rows are created on demand with a numeric id
 * and later changed by merging maps of named fields. Methods that alter what is displayed call
 * onChanged_ after the change is in place. Only changing a cover really waits, for a worker
 * thread; the other coroutines finish without suspending.
 */
#include "app/ui/library/stream_library_service.h"

#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

// Hands out a copy, so changing the result does not change the stored row.
std::optional<StreamBook> StreamLibraryService::row(const QString& key) const
{
    const auto it = rows_.constFind(key);
    return it == rows_.cend() ? std::nullopt : std::optional<StreamBook>(*it);
}

// A refused key gives nothing, and a row that has an id comes back unchanged. Otherwise the new id
// lies above both nextId_ and every id in use: with nextId_ 3 and a highest id of 7 the row gets 8
// and nextId_ becomes 9. A row that lacked only the id keeps its other fields.
QCoro::Task<std::optional<StreamBook>> StreamLibraryService::ensureStreamBookInDatabase(QString key)
{
    std::optional<StreamBook> found;
    if (refused_.contains(key)) {
        co_return found;
    }
    found = row(key);
    if (!found || !found->streamBookId) {
        StreamBook made = found.value_or(StreamBook{});
        made.uniqueId = key;
        qint64 id = nextId_;
        for (const StreamBook& other : rows_) {
            id = std::max(id, other.streamBookId.value_or(0) + 1);
        }
        made.streamBookId = id;
        nextId_ = id + 1;
        rows_.insert(key, made);
        found = made;
    }
    co_return found;
}

namespace {

// Changes only the fields named in the map; a name present with a null value empties its field.
// The members in the list must share one type for it to compile, so the rating, a number, is
// handled apart.
void merge(StreamBook& book, const QVariantMap& fields)
{
    for (auto [column, field] : {std::pair{"readStatus", &StreamBook::readStatus},
                                 std::pair{"finishedDate", &StreamBook::finishedDate},
                                 std::pair{"lastTime", &StreamBook::lastTime},
                                 std::pair{"name", &StreamBook::name},
                                 std::pair{"author", &StreamBook::author},
                                 std::pair{"describe", &StreamBook::describe},
                                 std::pair{"review", &StreamBook::review}}) {
        const QString key = QString::fromLatin1(column);
        if (fields.contains(key)) {
            book.*field = fields.value(key).toString();
        }
    }
    if (fields.contains(QStringLiteral("rating"))) {
        book.rating = fields.value(QStringLiteral("rating")).toDouble();
    }
}

} // namespace

// Rows are keyed by unique id, so finding one by number means walking them all. An unknown number
// changes nothing, and onChanged_ is not called here.
QCoro::Task<> StreamLibraryService::updateStreamBook(qint64 streamBookId, QVariantMap fields)
{
    for (StreamBook& book : rows_) {
        if (book.streamBookId == streamBookId) {
            merge(book, fields);
        }
    }
    co_return;
}

void StreamLibraryService::refreshCachedBookField(QString key, QVariantMap fields)
{
    const auto it = rows_.find(key);
    if (it != rows_.end()) {
        merge(*it, fields);
    }
    // Called even when no row has the key.
    if (onChanged_) {
        onChanged_();
    }
}

QCoro::Task<> StreamLibraryService::syncKomgaReadPercent(StreamBook, int, bool)
{
    co_return;
}

QCoro::Task<> StreamLibraryService::deleteKomgaReadProgress(StreamBook)
{
    co_return;
}

// The row goes whatever the callback answers, and the callback is asked even when there was no
// row. The result is true if either of them removed something.
QCoro::Task<bool> StreamLibraryService::deleteMountedBookFile(std::optional<StreamBook>, MountedEntry entry)
{
    bool removed = rows_.remove(entry.uniqueId) > 0;
    if (onDeleted_ && onDeleted_(entry)) {
        removed = true;
    }
    co_return removed;
}

// The key becomes a file name, so only 32 digits or letters from a to f are accepted; a slash, a
// dot, a capital letter or another length gives no path.
std::optional<QString> StreamLibraryService::mountedCoverPath(const QString& documentsPath, const QString& uniqueId)
{
    if (uniqueId.size() != 32 ||
        !std::all_of(uniqueId.begin(), uniqueId.end(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); })) {
        return std::nullopt;
    }
    return documentsPath + QStringLiteral("/stream_covers/") + uniqueId + QStringLiteral(".jpg");
}

// Empty when the book has no custom cover.
QString StreamLibraryService::customCoverHash(const QString& uniqueId) const
{
    return customCovers_.value(uniqueId);
}

namespace detail {

// Decodes the picked picture and writes it as the cover file; the error text on failure.
QString storeMountedCoverFile(QByteArray bytes, QString path)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the picture while decoding; without it a photo taken
    // sideways would be saved sideways.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        return QStringLiteral("Cannot decode cover image");
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return QStringLiteral("Cannot create the cover folder");
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // write leaves an earlier cover as it was.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "JPEG", 90) || !file.commit()) {
        return QStringLiteral("Cannot write the cover: ") + file.errorString();
    }
    return {};
}

} // namespace detail

// The parameters are taken by value because they are used again after the wait. The hash is that
// of the picked bytes, not of the JPEG written, and is recorded only after the file is stored, so
// a failure throws with the old hash still in place.
QCoro::Task<> StreamLibraryService::changeMountedBookCover(StreamBook book, QString documentsPath, QByteArray imageBytes)
{
    const std::optional<QString> path = mountedCoverPath(documentsPath, book.uniqueId);
    if (!path) {
        throw FormatError(QStringLiteral("The book has no usable key for a cover"));
    }
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(imageBytes, QCryptographicHash::Md5).toHex());
    QFuture<QString> storing = QtConcurrent::run(detail::storeMountedCoverFile, imageBytes, *path);
    const QString failure = co_await storing;
    if (!failure.isEmpty()) {
        throw FormatError(failure);
    }
    customCovers_.insert(book.uniqueId, hash);
    if (onChanged_) {
        onChanged_();
    }
}

// A missing file is no error, and a key without a path still has its hash dropped. If the file
// cannot be removed, the exception comes before that, so file and hash both stay.
QCoro::Task<> StreamLibraryService::clearMountedBookCover(StreamBook book, QString documentsPath)
{
    const std::optional<QString> path = mountedCoverPath(documentsPath, book.uniqueId);
    if (path && QFile::exists(*path) && !QFile::remove(*path)) {
        throw FileSystemError(QStringLiteral("Cannot remove the cover"), *path);
    }
    customCovers_.remove(book.uniqueId);
    if (onChanged_) {
        onChanged_();
    }
    co_return;
}
