// Stream books leaving the tables. Their bookmarks, annotations, page sizes, tag and
// series links and reading-list entries go through the schema's cascades and trigger;
// reading logs carry no foreign key and are deleted here. The reading lists hear of a
// deletion only after its commit.
#include "app/database_controller/database_controller_stream_library_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sql_id_chunks.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/database_controller/stored_ids.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/database_controller/reading_list_operations.h"

using Ops = DatabaseControllerStreamLibraryOperations;

namespace {

// Reads the text as Latin-1, so pass plain ASCII such as SQL and column names. Being a function
// rather than a literal macro, it also accepts a variable, which the loops over table names below
// rely on.
QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// Builds one placeholder per id, so `count` must equal the number of ids bound at that point of
// the statement. The column name goes into the SQL as it stands and must be fixed text.
QString inIds(const QString& column, qsizetype count)
{
    return column + lit(" IN (") + sqlPlaceholders(count) + QLatin1Char(')');
}

// Works in chunks of its own because deleteWhere hands over the ids of a whole mount at once.
// Duplicate ids are dropped first, and an empty list runs no statement.
QCoro::Task<void> deleteReadingLogs(SqlExecutor& txn, const QList<qint64>& ids)
{
    for (const QList<qint64>& chunk : sqlChunks(uniqueIntList(ids), Ops::idChunk)) {
        // A log row is identified by type and id together, so the type test keeps logs of other
        // kinds of book with the same number. "stream" is bound first because its placeholder
        // comes first, and the list is built anew for each chunk.
        QVariantList arguments{lit("stream")};
        arguments.append(sqlVariants(chunk));
        co_await txn.rawUpdate(lit("DELETE FROM ReadingLog WHERE book_type = ? AND ") + inIds(lit("book_id"), chunk.size()),
                               arguments);
    }
}

// One chunk of books with their reading logs; adds the series they were in to `series`.
QCoro::Task<void> deleteChunk(SqlExecutor& txn, const QList<qint64>& chunk, QList<qint64>& series)
{
    // The links have to be read before the books go, because the cascade removes them and the
    // affected series could no longer be found.
    const SqlRows links = co_await txn.rawQuery(
        lit("SELECT DISTINCT series_id FROM StreamBookSeries WHERE ") + inIds(lit("stream_book_id"), chunk.size()),
        sqlVariants(chunk));
    for (const SqlRow& link : links) {
        // DISTINCT covers one chunk only, so a series spread over two chunks lands here twice.
        // repairStreamSeriesCovers drops the repeats.
        series.append(link.value(lit("series_id")).toLongLong());
    }
    co_await deleteReadingLogs(txn, chunk);
    co_await txn.rawUpdate(lit("DELETE FROM StreamBooks WHERE ") + inIds(lit("stream_book_id"), chunk.size()),
                           sqlVariants(chunk));
}

// All chunks share the caller's transaction, so a large deletion still succeeds or fails as a
// whole.
QCoro::Task<void> deleteByIds(SqliteTransaction& txn, const QList<qint64>& ids)
{
    QList<qint64> series;
    for (const QList<qint64>& chunk : sqlChunks(ids, Ops::idChunk)) {
        co_await deleteChunk(txn, chunk, series);
    }
    // Runs once after the last chunk. Repairing between chunks could choose a cover that a later
    // chunk then deletes.
    co_await Ops::repairStreamSeriesCovers(txn, series);
}

// A row of the mount as the not-seen deletion weighs it.
struct HeldRow {
    qint64 id = 0;
    QString uniqueId;
    qint64 fileSize = 0;
    // 0 stands for an unknown time; the metadata save stores 0 when the fetched row has none.
    qint64 modifiedAt = 0;
    QString md5;

    // The text "null" counts as no md5, just like an empty value. Otherwise two rows that both
    // hold "null" would pass for the same file.
    bool hasMd5() const { return !md5.isEmpty() && md5 != QLatin1String("null"); }
    // The same file under another path: the same md5 when both rows have one, else the
    // same size and a known, equal modification time.
    bool sameFileAs(const HeldRow& other) const
    {
        // Two known md5s settle the matter alone: if they differ, equal size and time do not make
        // a match. With an md5 on one side only, size 500 and time 1000 on both rows match, while
        // size 500 and time 0 on both do not.
        if (hasMd5() && other.hasMd5()) {
            return md5 == other.md5;
        }
        return fileSize == other.fileSize && modifiedAt != 0 && modifiedAt == other.modifiedAt;
    }
};

// What the reader and the user made of a book, as opposed to what its file and the
// fetched metadata say.
const QString takenOverColumns = QStringLiteral(
    "UPDATE StreamBooks SET (open_mode, readPercent, lastRead, lastTime, readTime, readStatus, finishedDate, joinTime, "
    "bookStyle, bookTextRules, rating, review) = (SELECT open_mode, readPercent, lastRead, lastTime, readTime, readStatus, "
    "finishedDate, joinTime, bookStyle, bookTextRules, rating, review FROM StreamBooks WHERE stream_book_id = ?1) "
    "WHERE stream_book_id = ?2");
// The user's own name, author and description, when the old row held them.
const QString takenOverEdits = QStringLiteral(
    "UPDATE StreamBooks SET (name, author, describe, metadata_locked, metadata_status) = (SELECT name, author, describe, "
    "1, 'ready' FROM StreamBooks WHERE stream_book_id = ?1 AND metadata_locked = 1) WHERE stream_book_id = ?2 AND "
    "EXISTS (SELECT 1 FROM StreamBooks WHERE stream_book_id = ?1 AND metadata_locked = 1)");

// The new row of a moved file takes over the old row's reading state and everything that
// hangs off it, before the old row is deleted.
QCoro::Task<void> takeOver(SqlExecutor& txn, qint64 from, qint64 to)
{
    // ?1 is the old row and ?2 the new one in each statement. Both rows must still exist here,
    // since the first two statements copy from the old row and the cascade would take whatever had
    // not been moved yet.
    SqlBatch batch;
    const QVariantList ids{from, to};
    batch.rawUpdate(takenOverColumns, ids);
    // The EXISTS test in this statement matters: without it, an old row that is not locked would
    // give an empty subselect, and SQLite would set the new row's name, author and description to
    // NULL.
    batch.rawUpdate(takenOverEdits, ids);
    // OR IGNORE skips a row that would collide with one the new book has already, such as a tag
    // both carry. The skipped row stays with the old book and leaves with it.
    for (const char* table : {"StreamBookmarks", "StreamAnnotations", "StreamDimensionCache", "StreamBookTags",
                              "StreamReadingListBooks"}) {
        batch.rawUpdate(lit("UPDATE OR IGNORE ") + lit(table) + lit(" SET stream_book_id = ?2 WHERE stream_book_id = ?1"), ids);
    }
    // The old series link wins over one the new row got from its metadata.
    batch.rawUpdate(lit("DELETE FROM StreamBookSeries WHERE stream_book_id = ?2 AND EXISTS (SELECT 1 FROM "
                        "StreamBookSeries WHERE stream_book_id = ?1)"),
                    ids);
    // Cannot collide with a link of the new row: if the old row has a link, the statement before
    // has cleared the new row's, and if it has none, nothing matches here.
    batch.rawUpdate(lit("UPDATE StreamBookSeries SET stream_book_id = ?2 WHERE stream_book_id = ?1"), ids);
    // Moving the covers along keeps the chosen cover. Left on the old id, it would be replaced by
    // the first book in sort order when the covers are repaired after the deletion.
    batch.rawUpdate(lit("UPDATE StreamSeries SET cover_id = ?2 WHERE cover_id = ?1"), ids);
    batch.rawUpdate(lit("UPDATE StreamSubSeries SET cover_id = ?2 WHERE cover_id = ?1"), ids);
    batch.rawUpdate(lit("UPDATE ReadingLog SET book_id = ?2 WHERE book_type = 'stream' AND book_id = ?1"), ids);
    co_await txn.run(batch.statements());
}

// Compares the stored rows with two sets of unique ids: `previous`, held before, and `seen`, found
// now. With previous {a, b}, seen {b, c} and rows a, b, c, d, row a is gone, b stays, c has
// arrived and may inherit from a, and d, being in neither set, is left alone.
QCoro::Task<SqlRows> deleteNotSeen(SqliteTransaction& txn, qint64 mountId, const QSet<QString>& seen,
                                   const QSet<QString>& previous)
{
    // The fixed order makes the pairing below repeatable when several files look alike: the lowest
    // old id gets the lowest matching new id.
    const SqlRows rows = co_await txn.rawQuery(
        lit("SELECT stream_book_id, unique_id, fileSize, modified_at, md5 FROM StreamBooks WHERE mount_id = ? "
            "ORDER BY stream_book_id"),
        sqlArgs(mountId));
    QList<HeldRow> gone;
    QList<HeldRow> arrived;
    for (const SqlRow& row : rows) {
        const HeldRow held{row.value(lit("stream_book_id")).toLongLong(), row.value(lit("unique_id")).toString(),
                           row.value(lit("fileSize")).toLongLong(), row.value(lit("modified_at")).toLongLong(),
                           row.value(lit("md5")).toString()};
        const bool wasHeld = previous.contains(held.uniqueId);
        if (wasHeld && !seen.contains(held.uniqueId)) {
            gone.append(held);
        } else if (!wasHeld && seen.contains(held.uniqueId)) {
            arrived.append(held);
        }
    }
    SqlRows removed;
    QList<qint64> ids;
    for (const HeldRow& old : gone) {
        for (qsizetype i = 0; i < arrived.size(); ++i) {
            if (old.sameFileAs(arrived[i])) {
                co_await takeOver(txn, old.id, arrived[i].id);
                // A new row inherits from one old row at most. If two identical files moved, the
                // second old row goes on to the next match instead of overwriting what the first
                // handed over.
                arrived.removeAt(i);
                break;
            }
        }
        ids.append(old.id);
        // A moved book is reported as removed too, because its old id and unique id cease to exist
        // even though its reading state lives on in the new row.
        removed.append(SqlRow{{lit("stream_book_id"), old.id}, {lit("unique_id"), old.uniqueId}});
    }
    co_await deleteByIds(txn, ids);
    co_return removed;
}

// Same steps as a chunk, for a single id: series read first, then logs, book and covers. An
// unknown id deletes no book and gives the cover repair an empty list.
QCoro::Task<void> deleteOne(SqliteTransaction& txn, qint64 id)
{
    const SqlRows links =
        co_await txn.rawQuery(lit("SELECT series_id FROM StreamBookSeries WHERE stream_book_id = ?"), sqlArgs(id));
    QList<qint64> series;
    for (const SqlRow& link : links) {
        series.append(link.value(lit("series_id")).toLongLong());
    }
    const QList<qint64> ids{id};
    co_await deleteReadingLogs(txn, ids);
    co_await txn.rawUpdate(lit("DELETE FROM StreamBooks WHERE stream_book_id = ?"), sqlArgs(id));
    co_await Ops::repairStreamSeriesCovers(txn, series);
}

// The books matching `where`, without a cover repair.
QCoro::Task<void> deleteWhere(SqliteTransaction& txn, const QString& where, const QVariantList& arguments)
{
    // The ids are collected first because the logs can be found by book id alone, and after the
    // deletion `where` would match nothing.
    const SqlRows rows = co_await txn.rawQuery(lit("SELECT stream_book_id FROM StreamBooks WHERE ") + where, arguments);
    QList<qint64> ids;
    for (const SqlRow& row : rows) {
        ids.append(row.value(lit("stream_book_id")).toLongLong());
    }
    co_await deleteReadingLogs(txn, ids);
    // Repeats the condition instead of listing the ids, so the statement needs no chunks. Within
    // the transaction it meets the same rows as the select above. `where` becomes part of the SQL,
    // so values belong in `arguments`.
    co_await txn.rawUpdate(lit("DELETE FROM StreamBooks WHERE ") + where, arguments);
}

// Takes away the series, tags and tag groups of a library together with the book links to them;
// the books themselves stay.
QCoro::Task<void> deleteOrganization(SqliteTransaction& txn, qint64 libraryId)
{
    const SqlRows series = co_await txn.rawQuery(lit("SELECT series_id FROM StreamSeries WHERE library_id = ?"), sqlArgs(libraryId));
    const SqlRows tags = co_await txn.rawQuery(lit("SELECT tag_id FROM StreamTags WHERE library_id = ?"), sqlArgs(libraryId));
    QVariantList seriesIds;
    for (const SqlRow& row : series) {
        seriesIds.append(row.value(lit("series_id")));
    }
    QVariantList tagIds;
    for (const SqlRow& row : tags) {
        tagIds.append(row.value(lit("tag_id")));
    }
    // The links carry no library id, so they are found through the series and tag ids gathered
    // above, which must happen before those tables are emptied.
    if (!seriesIds.isEmpty()) {
        co_await txn.rawUpdate(lit("DELETE FROM StreamBookSeries WHERE ") + inIds(lit("series_id"), seriesIds.size()), seriesIds);
    }
    if (!tagIds.isEmpty()) {
        co_await txn.rawUpdate(lit("DELETE FROM StreamBookTags WHERE ") + inIds(lit("tag_id"), tagIds.size()), tagIds);
    }
    for (const char* table : {"StreamSeries", "StreamTags", "StreamTagGroups"}) {
        co_await txn.rawUpdate(lit("DELETE FROM ") + lit(table) + lit(" WHERE library_id = ?"), sqlArgs(libraryId));
    }
}

} // namespace

// Keeps a cover whose book is still linked to the series, else takes the linked book with the
// lowest sort order, else 0. If cover 7 was deleted and book 4 has order 1 and book 9 order 2, the
// cover becomes 4. Call it after the links have changed, in the same transaction.
QCoro::Task<void> Ops::repairStreamSeriesCovers(SqlExecutor& txn, QList<qint64> seriesIds)
{
    const QList<qint64> distinct = uniqueIntList(seriesIds);
    if (distinct.isEmpty()) {
        co_return;
    }
    for (const QList<qint64>& chunk : sqlChunks(distinct, idChunk)) {
        co_await txn.rawUpdate(
            lit("UPDATE StreamSeries SET cover_id = CASE "
                "WHEN EXISTS (SELECT 1 FROM StreamBookSeries bs WHERE bs.series_id = StreamSeries.series_id AND "
                "bs.stream_book_id = StreamSeries.cover_id) THEN cover_id "
                "ELSE COALESCE((SELECT bs.stream_book_id FROM StreamBookSeries bs WHERE bs.series_id = StreamSeries.series_id "
                "ORDER BY bs.sort_order ASC LIMIT 1), 0) END WHERE ") +
                inIds(lit("series_id"), chunk.size()),
            sqlVariants(chunk));
    }
    // Sub-series have covers of their own that may point at the same removed books, so they are
    // repaired for the same series.
    co_await SubSeriesOperations::repairSubSeriesCovers(txn, distinct, true);
}

QCoro::Task<void> Ops::deleteStreamBook(qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->transaction<void>([streamBookId](SqliteTransaction& txn) { return deleteOne(txn, streamBookId); });
    ReadingListOperations::notifyChanged();
}

QCoro::Task<void> Ops::deleteStreamBooksByIds(QList<qint64> streamBookIds)
{
    if (streamBookIds.isEmpty()) {
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    // Capturing by reference is sound because the parameter lives in this coroutine's frame until
    // the awaited transaction has ended. The empty list was turned away above, so no transaction
    // is opened for nothing.
    co_await db->transaction<void>([&streamBookIds](SqliteTransaction& txn) { return deleteByIds(txn, streamBookIds); });
    ReadingListOperations::notifyChanged();
}

// Returns the id and unique id of each deleted row, so the caller can clear what it keeps under
// them. The list is empty when nothing was gone.
QCoro::Task<SqlRows> Ops::deleteStreamBooksNotSeen(qint64 mountId, QSet<QString> seenUniqueIds,
                                                   QSet<QString> previousUniqueIds)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlRows removed = co_await db->transaction<SqlRows>(
        [&](SqliteTransaction& txn) { return deleteNotSeen(txn, mountId, seenUniqueIds, previousUniqueIds); });
    ReadingListOperations::notifyChanged();
    co_return removed;
}

QCoro::Task<void> Ops::deleteStreamBooksByPathPrefix(qint64 mountId, QString prefix)
{
    auto db = co_await DatabaseController::instance().database();
    // A prefix compare, not LIKE: a folder's name may hold "%" or "_".
    const QVariantList arguments = sqlArgs(mountId, prefix, prefix);
    // The prefix is bound twice, once for its length and once for the compare. "/a/b/" matches
    // "/a/b/c.zip" but not "/a/bc.zip", while "/a/b" matches both, so a caller that means a folder
    // has to pass the closing slash.
    const QString where = lit("mount_id = ? AND substr(remote_path, 1, length(?)) = ?");
    co_await db->transaction<void>([&](SqliteTransaction& txn) { return deleteWhere(txn, where, arguments); });
    ReadingListOperations::notifyChanged();
}

QCoro::Task<void> Ops::deleteStreamBooksByMount(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    const QVariantList arguments = sqlArgs(mountId);
    const QString where = lit("mount_id = ?");
    co_await db->transaction<void>([&](SqliteTransaction& txn) { return deleteWhere(txn, where, arguments); });
    ReadingListOperations::notifyChanged();
}

// Runs inside the caller's transaction, so the commit, and telling the reading lists after it, are
// up to the caller.
QCoro::Task<void> Ops::deleteStreamDataOfMount(SqliteTransaction& txn, qint64 streamMountId)
{
    co_await txn.deleteRows(lit("StreamFolderCovers"), lit("mount_id = ?"), sqlArgs(streamMountId));
    co_await deleteWhere(txn, lit("mount_id = ?"), sqlArgs(streamMountId));
    // The mount id serves as library id here: stream tags and series are stored with their mount's
    // id in library_id.
    co_await deleteOrganization(txn, streamMountId);
}

// The books keep their rows and reading state and lose only their grouping, so the reading lists
// are not notified.
QCoro::Task<void> Ops::deleteStreamOrganizationByLibrary(qint64 libraryId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->transaction<void>([libraryId](SqliteTransaction& txn) { return deleteOrganization(txn, libraryId); });
}
