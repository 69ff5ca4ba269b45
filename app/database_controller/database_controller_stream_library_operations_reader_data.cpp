// What the readers keep of a remote book (bookmarks, annotations, page sizes) and the
// remembered cover of each remote folder. One statement each.
#include "app/database_controller/database_controller_stream_library_operations.h"

#include "app/database_controller/database_controller.h"

using Ops = DatabaseControllerStreamLibraryOperations;

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// Keeps a missing text apart from an empty one: no value becomes an empty QVariant, meant for the
// nullable columns, while an empty string is stored as text.
QVariant textOrNull(const std::optional<QString>& text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

// The key is the position together with the book, so saving a bookmark at the same cfi replaces
// the whole earlier row, title and percent included.
QCoro::Task<void> Ops::insertStreamBookmark(QString cfi, qint64 streamBookId, QString describe, QString title, double percent)
{
    auto db = co_await DatabaseController::instance().database();
    // The describe and title columns are NOT NULL, so null strings are turned into empty text
    // first.
    const SqlValues values{{lit("bookmark_cfi"), cfi},
                           {lit("stream_book_id"), streamBookId},
                           {lit("percent"), percent},
                           {lit("describe"), describe.isNull() ? QStringLiteral("") : describe},
                           {lit("title"), title.isNull() ? QStringLiteral("") : title}};
    co_await db->insert(lit("StreamBookmarks"), values, ConflictAlgorithm::replace);
}

QCoro::Task<SqlRows> Ops::queryStreamBookmarks(qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->query(lit("StreamBookmarks"), lit("stream_book_id = ?"), sqlArgs(streamBookId));
}

// Both parts of the primary key are given, so at most one bookmark goes.
QCoro::Task<void> Ops::deleteStreamBookmark(qint64 streamBookId, QString cfi)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(lit("StreamBookmarks"), lit("stream_book_id = ? AND bookmark_cfi = ?"), sqlArgs(streamBookId, cfi));
}

// Returns the new annotation_id. Position is not unique in this table, so a second annotation at
// the same cfi adds a row, unlike a bookmark. createTime is not passed and gets the column
// default, the current UTC time.
QCoro::Task<qint64> Ops::insertStreamAnnotation(qint64 streamBookId, QString cfi, QString type, QString color,
                                                QString description, double percent, QString note, QString title)
{
    // A column default applies only when the column is left out of the insert; an explicit NULL
    // would break NOT NULL, hence the empty text.
    const auto text = [](const QString& value) { return value.isNull() ? QStringLiteral("") : value; };
    const SqlValues values{{lit("stream_book_id"), streamBookId}, {lit("cfi"), text(cfi)},
                           {lit("type"), text(type)},             {lit("color"), text(color)},
                           {lit("description"), text(description)}, {lit("note"), text(note)},
                           {lit("title"), text(title)},           {lit("percent"), percent}};
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->insert(lit("StreamAnnotations"), values);
}

// Changes the look and the text only. Position, title, percent and creation time keep their stored
// values.
QCoro::Task<void> Ops::updateStreamAnnotation(qint64 annotationId, QString type, QString color, QString description,
                                              QString note)
{
    const SqlValues values{{lit("type"), type}, {lit("color"), color}, {lit("description"), description}, {lit("note"), note}};
    auto db = co_await DatabaseController::instance().database();
    co_await db->update(lit("StreamAnnotations"), values, lit("annotation_id = ?"), sqlArgs(annotationId));
}

QCoro::Task<void> Ops::deleteStreamAnnotation(qint64 annotationId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(lit("StreamAnnotations"), lit("annotation_id = ?"), sqlArgs(annotationId));
}

// Can return several rows, because nothing in the schema limits a position to one annotation.
QCoro::Task<SqlRows> Ops::queryStreamAnnotationByCfi(qint64 streamBookId, QString cfi)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->query(lit("StreamAnnotations"), lit("stream_book_id = ? AND cfi = ?"), sqlArgs(streamBookId, cfi));
}

// The order is that of insertion, not of position in the book.
QCoro::Task<SqlRows> Ops::queryStreamAnnotations(qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->query(lit("StreamAnnotations"), lit("stream_book_id = ?"), sqlArgs(streamBookId),
                                 lit("annotation_id ASC"));
}

// An absent row gives no value, while a stored empty text gives an empty string, so callers can
// tell "never saved" from "saved empty". The book id is the primary key, so the first row is the
// only one.
QCoro::Task<std::optional<QString>> Ops::loadStreamDimensions(qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->query(lit("StreamDimensionCache"), lit("stream_book_id = ?"), sqlArgs(streamBookId));
    std::optional<QString> dimensions;
    if (!rows.isEmpty()) {
        dimensions = rows.first().value(lit("dimensions")).toString();
    }
    co_return dimensions;
}

// Keeps one row per book: a later save replaces the earlier one. The row also disappears with its
// book through the foreign key's cascade.
QCoro::Task<void> Ops::saveStreamDimensions(qint64 streamBookId, QString dimensions)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{lit("stream_book_id"), streamBookId}, {lit("dimensions"), dimensions}};
    co_await db->insert(lit("StreamDimensionCache"), values, ConflictAlgorithm::replace);
}

// The folder id alone is the key. Replace writes a whole new row, so nothing of an earlier entry
// survives: calling this without a coverExt clears the extension that was stored before.
QCoro::Task<void> Ops::upsertStreamFolderCover(QString folderUniqueId, qint64 mountId, std::optional<QString> bookUniqueId,
                                               std::optional<QString> coverExt, bool isManual, bool isStandalone)
{
    // SQLite has no boolean type, so both flags are stored as 1 or 0.
    const SqlValues values{{lit("folder_unique_id"), folderUniqueId}, {lit("mount_id"), mountId},
                           {lit("book_unique_id"), textOrNull(bookUniqueId)}, {lit("cover_ext"), textOrNull(coverExt)},
                           {lit("is_standalone"), isStandalone ? 1 : 0},    {lit("is_manual"), isManual ? 1 : 0}};
    auto db = co_await DatabaseController::instance().database();
    co_await db->insert(lit("StreamFolderCovers"), values, ConflictAlgorithm::replace);
}

QCoro::Task<SqlRows> Ops::queryStreamFolderCoversByMount(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->query(lit("StreamFolderCovers"), lit("mount_id = ?"), sqlArgs(mountId));
}

// Needs no mount id, since the folder id is unique across all mounts.
QCoro::Task<void> Ops::deleteStreamFolderCover(QString folderUniqueId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(lit("StreamFolderCovers"), lit("folder_unique_id = ?"), sqlArgs(folderUniqueId));
}

// StreamFolderCovers has no foreign key to CloudMounts, so deleting a mount does not remove these
// rows by itself.
QCoro::Task<void> Ops::deleteStreamFolderCoversByMount(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(lit("StreamFolderCovers"), lit("mount_id = ?"), sqlArgs(mountId));
}
