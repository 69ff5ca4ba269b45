/*
 * Reads and writes the StreamBooks rows of remote books: single updates, the bulk write after a
 * scan, lookups and search. Most methods fetch the shared database and run one bound statement,
 * while the overloads taking an executor run on the one the caller passes. A scan's rows are
 * grouped into many-row upserts inside one transaction, and the stored metadata status decides
 * which columns a rescan may overwrite. Folders are not read from a table here; the search derives
 * them from the books' remote paths.
 */
#include "app/database_controller/database_controller_stream_library_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sql_id_chunks.h"
#include "app/database_controller/sqlite_transaction.h"

using Ops = DatabaseControllerStreamLibraryOperations;

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// The LEFT JOINs keep a book without a series, with nulls in the "flat_" columns; those aliases
// keep the series fields apart from the columns of b.*. The text ends in a space and has no WHERE,
// so that callers can append a further JOIN or their own condition.
const QString flatSeriesBooks = QStringLiteral(
    "SELECT b.*, s.series_id AS flat_series_id, s.series_name AS flat_series_name, s.cover_id AS flat_series_cover_id "
    "FROM StreamBooks b LEFT JOIN StreamBookSeries bs ON bs.stream_book_id = b.stream_book_id "
    "LEFT JOIN StreamSeries s ON s.series_id = bs.series_id ");

// The rescan of a known row: its place, size, sighting and time always; its name and type
// only while its metadata is not ready; "failed" back to "pending". A new file's row is the
// map as given. SQLite evaluates every CASE against the stored row, so the status tested is
// the one before this write; a column the map lacks reads as its default in "excluded"
// (so a missing modification time writes 0).
const QString placeholderConflict = QStringLiteral(
    " ON CONFLICT(unique_id) DO UPDATE SET mount_id = COALESCE(excluded.mount_id, mount_id), "
    "name = CASE WHEN metadata_status = 'ready' THEN name ELSE COALESCE(excluded.name, name) END, "
    "remote_path = COALESCE(excluded.remote_path, remote_path), "
    "type = CASE WHEN metadata_status = 'ready' THEN type ELSE COALESCE(excluded.type, type) END, "
    "fileSize = COALESCE(excluded.fileSize, fileSize), last_seen_at = COALESCE(excluded.last_seen_at, last_seen_at), "
    "modified_at = COALESCE(excluded.modified_at, 0), "
    "metadata_status = CASE WHEN metadata_status = 'failed' THEN 'pending' ELSE metadata_status END");

// Rows with the same columns go into one statement of many rows: a scan of tens of
// thousands of files is then a few hundred statements rather than a hundred thousand.
QCoro::Task<void> writePlaceholders(SqliteTransaction& txn, const QList<QVariantMap>& rows)
{
    for (const QList<QVariantMap>& chunk : sqlChunks(rows, Ops::idChunk)) {
        // One batch for each chunk, holding one statement per run of rows with equal columns.
        SqlBatch batch;
        QStringList columns;
        QStringList tuples;
        QVariantList arguments;
        // Writes the collected rows as one INSERT and empties the lists. It reads "columns" by
        // reference, so it must run before that list is replaced. With nothing collected, as
        // before the first row, it adds no statement.
        const auto flush = [&]() {
            if (!tuples.isEmpty()) {
                QStringList quoted;
                for (const QString& column : columns) {
                    quoted.append(quoteSqlIdentifier(column));
                }
                batch.rawUpdate(lit("INSERT INTO StreamBooks (") + quoted.join(QStringLiteral(", ")) + lit(") VALUES ") +
                                    tuples.join(QStringLiteral(", ")) + placeholderConflict,
                                arguments);
            }
            tuples.clear();
            arguments.clear();
        };
        for (QVariantMap row : chunk) {
            // The row id is left out so that SQLite assigns it to a new book and a known book
            // keeps its own.
            row.remove(lit("stream_book_id"));
            // SQLite binds at most 32,766 parameters to one statement.
            if (row.keys() != columns || arguments.size() + row.size() > 30000) {
                // The sum includes the row about to be added. With 80 columns, 375 rows make
                // exactly 30,000 values and still fit; row 376 starts a new statement.
                flush();
                columns = row.keys();
            }
            tuples.append(QLatin1Char('(') + sqlPlaceholders(row.size()) + QLatin1Char(')'));
            // QVariantMap iterates in key order, the same order as keys(), so each value lines up
            // with its column name.
            for (auto it = row.cbegin(); it != row.cend(); ++it) {
                arguments.append(it.value());
            }
        }
        // The last run has no following row to trigger its write.
        flush();
        co_await txn.commitBatch(std::move(batch));
    }
}

// Rows come back chunk by chunk and in no set order within a chunk, and a key without a row is
// simply absent. Callers must match results by unique_id, not by position.
QCoro::Task<SqlRows> queryByUniqueIds(SqlExecutor& db, const QStringList& uniqueIds)
{
    SqlRows out;
    for (const QStringList& chunk : sqlChunks(uniqueIds, Ops::idChunk)) {
        const SqlRows rows = co_await db.rawQuery(
            QStringLiteral("SELECT * FROM StreamBooks WHERE unique_id IN (") + sqlPlaceholders(chunk.size()) + QLatin1Char(')'),
            sqlVariants(chunk));
        out.append(rows);
    }
    co_return out;
}

} // namespace

QCoro::Task<std::optional<qint64>> Ops::insertStreamBook(QVariantMap row)
{
    auto db = co_await DatabaseController::instance().database();
    // A row that breaks a uniqueness rule is skipped instead of raising an error. An id of 0 or
    // less is reported as none.
    const qint64 id = co_await db->insert(lit("StreamBooks"), sqlValuesFromMap(row), ConflictAlgorithm::ignore);
    std::optional<qint64> inserted;
    if (id > 0) {
        inserted = id;
    }
    co_return inserted;
}

QCoro::Task<void> Ops::updateStreamBook(qint64 streamBookId, QVariantMap values)
{
    // Without columns there would be nothing to put after SET, so the call ends before the
    // database is opened.
    if (values.isEmpty()) {
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    co_await db->update(lit("StreamBooks"), sqlValuesFromMap(values), lit("stream_book_id = ?"), sqlArgs(streamBookId));
}

QCoro::Task<void> Ops::updateStreamBookOpenMode(qint64 streamBookId, QString openMode)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{lit("open_mode"), openMode}};
    co_await db->update(lit("StreamBooks"), values, lit("stream_book_id = ?"), sqlArgs(streamBookId));
}

QCoro::Task<void> Ops::updateStreamBookOpenModes(QHash<qint64, QString> openModes)
{
    if (openModes.isEmpty()) {
        co_return;
    }
    SqlBatch batch;
    // The hash has no fixed order, which does no harm since each statement touches a different
    // row. lastRead gets the text 'null', while bookStyle becomes a real SQL NULL.
    for (auto it = openModes.cbegin(); it != openModes.cend(); ++it) {
        // The position and the style of one reader mean nothing in another.
        batch.rawUpdate(QStringLiteral("UPDATE StreamBooks SET open_mode = ?, lastRead = 'null', readPercent = 0, "
                                       "bookStyle = NULL WHERE stream_book_id = ?"),
                        QVariantList{it.value(), it.key()});
    }
    auto db = co_await DatabaseController::instance().database();
    co_await db->commitBatch(std::move(batch));
}

QCoro::Task<void> Ops::updateStreamBookUniqueId(qint64 streamBookId, QString uniqueId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await updateStreamBookUniqueId(*db, streamBookId, std::move(uniqueId));
}

// Runs on the caller's executor, so the new key is committed or rolled back together with the
// caller's other writes.
QCoro::Task<void> Ops::updateStreamBookUniqueId(SqlExecutor& on, qint64 streamBookId, QString uniqueId)
{
    const SqlValues values{{lit("unique_id"), uniqueId}};
    co_await on.update(lit("StreamBooks"), values, lit("stream_book_id = ?"), sqlArgs(streamBookId));
}

// Statements run one after another here instead of as a batch, so only the caller's transaction
// makes them all-or-nothing.
QCoro::Task<void> Ops::updateStreamBookOpenModes(SqlExecutor& on, QHash<qint64, QString> openModes)
{
    for (auto it = openModes.cbegin(); it != openModes.cend(); ++it) {
        co_await on.rawUpdate(QStringLiteral("UPDATE StreamBooks SET open_mode = ?, lastRead = 'null', readPercent = 0, "
                                             "bookStyle = NULL WHERE stream_book_id = ?"),
                              sqlArgs(it.value(), it.key()));
    }
}

// Applies to a "ready" row too. Once it is "pending", the next rescan may again overwrite its name
// and type.
QCoro::Task<void> Ops::markStreamBookMetadataPending(QString uniqueId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->rawUpdate(lit("UPDATE StreamBooks SET metadata_status = 'pending', metadata_locked = 0 WHERE unique_id = ?"),
                           sqlArgs(uniqueId));
}

// The status is tested inside the UPDATE itself, so a fetch that completes just before is not
// overwritten. A failed row becomes "pending" again at the next rescan.
QCoro::Task<void> Ops::markStreamBookMetadataFailed(QString uniqueId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->rawUpdate(lit("UPDATE StreamBooks SET metadata_status = 'failed' WHERE unique_id = ? AND metadata_status != ?"),
                           sqlArgs(uniqueId, lit("ready")));
}

QCoro::Task<void> Ops::upsertStreamBookPlaceholders(QList<QVariantMap> rows)
{
    if (rows.isEmpty()) {
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    // The lambda and writePlaceholders hold only references to the rows. That works because the
    // list lives in this coroutine's frame, which waits here until the transaction is over.
    co_await db->transaction<void>([&rows](SqliteTransaction& txn) { return writePlaceholders(txn, rows); });
}

QCoro::Task<SqlRows> Ops::queryStreamBook(qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(lit("SELECT * FROM StreamBooks WHERE stream_book_id = ?"), sqlArgs(streamBookId));
}

QCoro::Task<SqlRows> Ops::queryStreamBookByUniqueId(QString uniqueId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(lit("SELECT * FROM StreamBooks WHERE unique_id = ?"), sqlArgs(uniqueId));
}

QCoro::Task<SqlRows> Ops::queryStreamBooksByUniqueIds(QStringList uniqueIds)
{
    if (uniqueIds.isEmpty()) {
        co_return SqlRows();
    }
    auto db = co_await DatabaseController::instance().database();
    co_return co_await queryByUniqueIds(*db, uniqueIds);
}

QCoro::Task<QList<QVariantMap>> Ops::queryAllStreamBooks(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(lit("SELECT * FROM StreamBooks WHERE mount_id = ?"), sqlArgs(mountId));
}

// The prefix is bound twice, for its length and for the comparison. "/a/b/" has 5 characters:
// "/a/b/c.epub" starts with them, while "/a/bc/d.epub" yields "/a/bc" and is left out. Without the
// final "/" the folder "/a/bc/" would match as well.
QCoro::Task<SqlRows> Ops::queryStreamBooksByPathPrefix(qint64 mountId, QString prefix)
{
    auto db = co_await DatabaseController::instance().database();
    // Not LIKE: a folder's name may hold "%" or "_", and LIKE ignores the case of letters.
    co_return co_await db->rawQuery(
        lit("SELECT * FROM StreamBooks WHERE mount_id = ? AND substr(remote_path, 1, length(?)) = ?"),
        sqlArgs(mountId, prefix, prefix));
}

QCoro::Task<SqlRows> Ops::queryRecentStreamBooks(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    // A lastTime of '000000' marks a book not opened yet, the same test the statistics use.
    co_return co_await db->rawQuery(
        lit("SELECT * FROM StreamBooks WHERE mount_id = ? AND lastTime != '000000' ORDER BY lastTime DESC LIMIT 10"),
        sqlArgs(mountId));
}

QCoro::Task<SqlRows> Ops::queryFlatStreamBooks(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(
        lit("SELECT b.*, bs.series_id AS series_id, bs.sort_order AS seriesLevel FROM StreamBooks b "
            "LEFT JOIN StreamBookSeries bs ON bs.stream_book_id = b.stream_book_id WHERE b.mount_id = ? "
            "ORDER BY b.modified_at DESC, b.name COLLATE NOCASE ASC"),
        sqlArgs(mountId));
}

QCoro::Task<SqlRows> Ops::queryStreamBooksByTag(qint64 tagId)
{
    auto db = co_await DatabaseController::instance().database();
    // The inner JOIN on the tag link narrows the list to tagged books. No mount is bound, so the
    // tag id alone sets the scope, and the book id settles equal names.
    co_return co_await db->rawQuery(flatSeriesBooks + lit("JOIN StreamBookTags t ON t.stream_book_id = b.stream_book_id "
                                                          "WHERE t.tag_id = ? ORDER BY b.name COLLATE NOCASE ASC, "
                                                          "b.stream_book_id ASC"),
                                    sqlArgs(tagId));
}

QCoro::Task<SqlRows> Ops::queryStreamBooksByAuthor(qint64 mountId, QString author)
{
    auto db = co_await DatabaseController::instance().database();
    // Both sides are trimmed, so a stored " Ann " is found by "Ann". The rest of the name must
    // match in full.
    co_return co_await db->rawQuery(flatSeriesBooks + lit("WHERE b.mount_id = ? AND TRIM(b.author) = ? "
                                                          "ORDER BY b.joinTime ASC, b.stream_book_id ASC"),
                                    sqlArgs(mountId, author.trimmed()));
}

QCoro::Task<SqlRows> Ops::searchStreamBooks(qint64 mountId, QString text)
{
    auto db = co_await DatabaseController::instance().database();
    const QString like = DatabaseControllerLocalLibraryOperations::escapeLikeText(text);
    // C++ reduces the doubled backslash to one, which SQLite then takes as the escape sign for the
    // prepared text. Its built-in LIKE ignores case for ASCII letters only, unlike the folder
    // search, which lower-cases in Qt.
    co_return co_await db->rawQuery(lit("SELECT * FROM StreamBooks WHERE mount_id = ? AND "
                                        "(name LIKE '%' || ? || '%' ESCAPE '\\' OR author LIKE '%' || ? || '%' ESCAPE '\\') "
                                        "ORDER BY stream_book_id"),
                                    sqlArgs(mountId, like, like));
}

// Normalises the path, cuts off a file name and then collects every folder down to the last one.
// "a\b//c.epub" becomes "/a/b/c.epub", then "/a/b/", and gives "/a/" and "/a/b/".
QStringList Ops::streamFolderPaths(const QString& remotePath)
{
    QString path = remotePath.trimmed();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.isEmpty() || path == QLatin1String("/")) {
        return {};
    }
    // One pass is not enough for longer runs: "////" becomes "//" first and "/" only in the second
    // pass.
    while (path.contains(QLatin1String("//"))) {
        path.replace(QLatin1String("//"), QLatin1String("/"));
    }
    if (!path.startsWith(QLatin1Char('/'))) {
        path.prepend(QLatin1Char('/'));
    }
    if (!path.endsWith(QLatin1Char('/'))) {
        // A file: the folder that holds it.
        const qsizetype last = path.lastIndexOf(QLatin1Char('/'));
        // A file directly under the root, such as "/c.epub", has its last "/" at 0 and no folder
        // to report.
        if (last <= 0) {
            return {};
        }
        path.truncate(last + 1);
    }
    QStringList folders;
    // Starting at 1 skips the root. In "/a/b/" the search stops at 2 and 4, giving the first 3 and
    // then the first 5 characters; -1 ends the loop.
    for (qsizetype end = path.indexOf(QLatin1Char('/'), 1); end > 0; end = path.indexOf(QLatin1Char('/'), end + 1)) {
        folders.append(path.left(end + 1));
    }
    return folders;
}

// Reads every path of the mount and matches in memory. Sorting by book id makes "first seen" the
// same on each run. An empty text matches every folder.
QCoro::Task<QStringList> Ops::searchStreamFolders(qint64 mountId, QString text)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows =
        co_await db->rawQuery(lit("SELECT remote_path FROM StreamBooks WHERE mount_id = ? ORDER BY stream_book_id"),
                              sqlArgs(mountId));
    const QString needle = text.toLower();
    QStringList found;
    QSet<QString> seen;
    for (const QVariantMap& row : rows) {
        for (const QString& folder : streamFolderPaths(row.value(lit("remote_path")).toString())) {
            if (seen.contains(folder)) {
                continue;
            }
            // Recorded before the name is tested, so a folder shared by many books is checked
            // once, whether it matches or not.
            seen.insert(folder);
            // Only the folder's own name counts.
            const QString own = folder.section(QLatin1Char('/'), -2, -2);
            // "/a/b/" splits at "/" into "", "a", "b" and "", so the second part from the end is
            // "b". A match on "a" therefore reports "/a/" but not "/a/b/".
            if (own.toLower().contains(needle)) {
                found.append(folder);
            }
        }
    }
    co_return found;
}
