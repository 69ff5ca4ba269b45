/*
 * Keeps the cached rows of mounted books in step with their database rows and passes remote
 * actions on to callbacks set by the owner. Stored rows are looked up by unique id but updated by
 * their numeric id, so an update first needs a row that has one. The cover methods and
 * ensureStreamBookInDatabase hold a weak copy of alive_ across each co_await, because the service
 * may be destroyed while they are suspended. The cover methods settle the file and the stored hash
 * first, then the cached row, and call onCoverChanged_ last.
 */
#include "app/service/stream_library_service.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/mounted_book_cover_service.h"

#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <QCryptographicHash>
#include <QDateTime>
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

using Ops = DatabaseControllerStreamLibraryOperations;

namespace {

// The book with the columns merged in, as a re-read row would have them.
StreamBook merged(const StreamBook& book, const QVariantMap& fields)
{
    QVariantMap row = book.toMap();
    // The id is put in by hand so that the merged book keeps it and later updates by id still
    // reach its row. A book not yet stored stays without one.
    if (book.streamBookId) {
        row.insert(QStringLiteral("stream_book_id"), *book.streamBookId);
    }
    // Inserting replaces a column of the same name, so the given fields win and columns they don't
    // name keep the book's value.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        row.insert(it.key(), it.value());
    }
    return StreamBook::fromMap(row);
}

// The key is taken by value because the coroutine frame must own it across the suspension. No
// match gives nullopt; with several matches the first row counts.
QCoro::Task<std::optional<StreamBook>> storedRow(QString key)
{
    const SqlRows rows = co_await Ops::queryStreamBookByUniqueId(key);
    std::optional<StreamBook> found;
    if (!rows.isEmpty()) {
        found = StreamBook::fromMap(rows.front());
    }
    co_return found;
}

} // namespace

// Returns a copy, so the caller may keep it while rows_ changes or rehashes.
std::optional<StreamBook> StreamLibraryService::row(const QString& key) const
{
    const auto it = rows_.constFind(key);
    return it == rows_.cend() ? std::nullopt : std::optional<StreamBook>(*it);
}

void StreamLibraryService::notifyChanged(const QString& key)
{
    if (onChanged_) {
        onChanged_(key);
    }
}

// Looks for the stored row first, then for something to build one from: the cached row, then the
// owner's placeholder. The result is nullopt when none of them knows the key.
QCoro::Task<std::optional<StreamBook>> StreamLibraryService::ensureStreamBookInDatabase(QString key)
{
    // The weak pointer lives in the coroutine frame, so it can be tested after a co_await without
    // touching this.
    const std::weak_ptr<char> alive = alive_;
    std::optional<StreamBook> found = co_await storedRow(key);
    if (alive.expired()) {
        co_return found;
    }
    if (!found) {
        std::optional<StreamBook> made = row(key);
        if (!made && placeholders_) {
            made = placeholders_(key);
        }
        if (!made) {
            co_return found;
        }
        // The row is read back by this key below, so the made book must carry it whatever its
        // source filled in.
        made->uniqueId = key;
        if (made->joinTime.isEmpty()) {
            made->joinTime = StreamBook::joinStamp(QDateTime::currentDateTime());
        }
        co_await Ops::insertStreamBook(made->toMap());
        // The database assigns the numeric id on insertion, so the row is read again instead of
        // returning the book just made.
        found = co_await storedRow(key);
        if (!found || alive.expired()) {
            co_return found;
        }
    }
    // Reached for found and new rows alike: the cached row is replaced by the stored one and from
    // then on has its id.
    rows_.insert(key, *found);
    co_return found;
}

QCoro::Task<> StreamLibraryService::updateStreamBook(qint64 streamBookId, QVariantMap fields)
{
    co_await Ops::updateStreamBook(streamBookId, fields);
}

// A key that isn't cached is not added, yet the owner is notified all the same, since its stored
// row may have changed.
void StreamLibraryService::refreshCachedBookField(QString key, QVariantMap fields)
{
    const auto it = rows_.find(key);
    if (it != rows_.end()) {
        *it = merged(*it, fields);
    }
    notifyChanged(key);
}

QCoro::Task<> StreamLibraryService::syncKomgaReadPercent(StreamBook book, int percent, bool completed)
{
    if (progressSync_) {
        co_await progressSync_(std::move(book), percent, completed);
    }
}

QCoro::Task<> StreamLibraryService::deleteKomgaReadProgress(StreamBook book)
{
    if (progressReset_) {
        co_await progressReset_(std::move(book));
    }
}

// With a deleter set, the whole job and its result are the deleter's, and the rows are left alone
// here. Without one, the entry is dropped from the cache, the database and the owner's listing,
// and the result is true when at least one of them held it.
QCoro::Task<bool> StreamLibraryService::deleteMountedBookFile(std::optional<StreamBook> book, MountedEntry entry)
{
    if (deleter_) {
        const bool deleted = co_await deleter_(std::move(book), std::move(entry));
        co_return deleted;
    }
    bool removed = rows_.remove(entry.uniqueId) > 0;
    // The row goes with its reading state, notes and links; the reading lists hear of it.
    const std::optional<StreamBook> stored = co_await storedRow(entry.uniqueId);
    if (stored && stored->streamBookId) {
        co_await Ops::deleteStreamBook(*stored->streamBookId);
        removed = true;
    }
    // The callback is asked even if removed is already true, because the listing has to forget the
    // entry in any case.
    if (onDeleted_ && onDeleted_(entry)) {
        removed = true;
    }
    co_return removed;
}

std::optional<QString> StreamLibraryService::mountedCoverPath(const QString& documentsPath, const QString& uniqueId)
{
    // The id becomes a file name, so its form is checked first: a slash, a dot or an upper-case
    // letter fails, as does any other length.
    if (uniqueId.size() != 32 ||
        !std::all_of(uniqueId.begin(), uniqueId.end(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); })) {
        return std::nullopt;
    }
    return documentsPath + QStringLiteral("/stream_covers/") + uniqueId + QStringLiteral(".jpg");
}

QString StreamLibraryService::customCoverHash(const QString& uniqueId) const
{
    const auto it = rows_.constFind(uniqueId);
    return it == rows_.cend() ? QString() : it->customCoverHash;
}

QCoro::Task<> StreamLibraryService::storeCoverHash(StreamBook book, QString hash)
{
    const std::weak_ptr<char> alive = alive_;
    const QVariantMap fields{{QStringLiteral("custom_cover_hash"), hash}};
    const std::optional<StreamBook> stored = co_await storedRow(book.uniqueId);
    if (stored && stored->streamBookId) {
        co_await Ops::updateStreamBook(*stored->streamBookId, fields);
    }
    if (alive.expired()) {
        co_return;
    }
    // The listing's own row is preferred to the caller's copy, which may be older. The stored row
    // was read before the update, so the hash is merged in whichever source is used.
    const StreamBook cached = row(book.uniqueId).value_or(stored.value_or(book));
    rows_.insert(book.uniqueId, merged(cached, fields));
    notifyChanged(book.uniqueId);
}

namespace detail {

// Decodes the picked picture within the image pipeline's limits and encodes it as the
// cover's JPEG, 600 px wide at most; the bytes, or the error text and no bytes.
std::pair<QByteArray, QString> encodeMountedCover(QByteArray bytes)
{
    // Runs on a pool thread. Failures, exceptions included, come back as text in the second half
    // of the pair, which the awaiting coroutine turns into a FormatError.
    const QString refused = QStringLiteral("This image cannot be used as a cover");
    QImage image;
    try {
        // The size is read before decoding so that the decoder can be given the reduced target
        // from the start.
        const QSize size = ReaderImageDecoder::encodedSize(bytes);
        if (size.isEmpty()) {
            return {QByteArray(), refused};
        }
        // Scales in proportion to a width of 600: 1200 x 1800 becomes 600 x 900. A very flat
        // picture such as 6000 x 5 would get height 0, so at least 1 is kept; the 64-bit product
        // can't overflow.
        const QSize target =
            size.width() > 600 ? QSize(600, int(std::max<qint64>(1, qint64(size.height()) * 600 / size.width()))) : size;
        image = ReaderImageDecoder::decode(bytes, target);
        // Enforces the width limit even if the decoder returns more than the target asked for.
        if (!image.isNull() && image.width() > 600) {
            image = image.scaledToWidth(600, Qt::SmoothTransformation);
        }
    } catch (const std::exception&) {
        return {QByteArray(), refused};
    }
    if (image.isNull()) {
        return {QByteArray(), refused};
    }
    const std::optional<QByteArray> jpeg = MountedBookCoverService::jpegOf(image);
    if (!jpeg) {
        return {QByteArray(), QStringLiteral("Cannot encode the cover")};
    }
    return {*jpeg, QString()};
}

} // namespace detail

QCoro::Task<> StreamLibraryService::changeMountedBookCover(StreamBook book, QString documentsPath, QByteArray imageBytes)
{
    const std::weak_ptr<char> alive = alive_;
    // Tested before any work, so an unusable key costs no decoding and changes nothing.
    if (!mountedCoverPath(documentsPath, book.uniqueId)) {
        throw FormatError(QStringLiteral("The book has no usable key for a cover"));
    }
    QFuture<std::pair<QByteArray, QString>> encoding = QtConcurrent::run(detail::encodeMountedCover, imageBytes);
    const std::pair<QByteArray, QString> encoded = co_await encoding;
    if (!encoded.second.isEmpty()) {
        throw FormatError(encoded.second);
    }
    // Nothing has been written up to here, so a bad image or a missing row leaves the old cover
    // and its hash as they were.
    const std::optional<StreamBook> stored = co_await storedRow(book.uniqueId);
    if (!stored || !stored->streamBookId) {
        throw StateError(QStringLiteral("Mounted book has no database record"));
    }
    // The row names the new hash before the file exists, so a failed row write leaves no
    // cover that no row holds (sync would upload nothing or delete it); a failed install
    // puts the row back.
    const QVariantMap previous{{QStringLiteral("custom_cover_hash"), stored->customCoverHash}};
    QVariantMap next;
    next.insert(QStringLiteral("custom_cover_hash"), MountedBookCoverService::hash(encoded.first));
    co_await Ops::updateStreamBook(*stored->streamBookId, next);
    // A co_await is not allowed inside a catch handler, so the exception is kept and the row is
    // put back after the handler has ended.
    std::exception_ptr failure;
    try {
        co_await MountedBookCoverService::install(documentsPath, book.uniqueId, encoded.first);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await Ops::updateStreamBook(*stored->streamBookId, previous);
        std::rethrow_exception(failure);
    }
    // The row and the file are complete at this point; only the cache and the callback belong to
    // the service and are skipped when it is gone.
    if (alive.expired()) {
        co_return;
    }
    co_await storeCoverHash(book, MountedBookCoverService::hash(encoded.first));
    // Tested again because storeCoverHash suspends on the database as well.
    if (!alive.expired() && onCoverChanged_) {
        onCoverChanged_(book.uniqueId, encoded.first);
    }
}

QCoro::Task<> StreamLibraryService::clearMountedBookCover(StreamBook book, QString documentsPath)
{
    const std::weak_ptr<char> alive = alive_;
    const std::optional<StreamBook> stored = co_await storedRow(book.uniqueId);
    if (!stored || !stored->streamBookId) {
        throw StateError(QStringLiteral("Mounted book has no database record"));
    }
    // The file goes first: if its deletion throws, the row still holds the hash.
    co_await MountedBookCoverService::deleteCachedCover(documentsPath, book.uniqueId);
    // Without the hash the next sync deletes the remote copy instead of bringing it back.
    const QVariantMap fields{{QStringLiteral("custom_cover_hash"), QString()}, {QStringLiteral("themeColor"), QStringLiteral("null")}};
    co_await Ops::updateStreamBook(*stored->streamBookId, fields);
    if (alive.expired()) {
        co_return;
    }
    // Unlike storeCoverHash, this leaves a book that isn't cached out of rows_.
    refreshCachedBookField(book.uniqueId, fields);
    if (onCoverChanged_) {
        onCoverChanged_(book.uniqueId, std::nullopt);
    }
}
