/*
 * Makes, checks, upgrades and compares library files for the sync. A snapshot is copied from the
 * live database and then stripped of local-folder rows and passwords on a connection of its own,
 * so the live library keeps them. Functions that open a file hold any error until the connection
 * is closed and then throw it again, except the damage check, which returns the error as text, and
 * the upgrade, which closes after a successful open. The stripping runs in one transaction and
 * tolerates files of older schemas by testing for tables and columns first.
 */
#include "app/page_controller/sync/sync_database_files.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_migrations.h"
#include "app/database_controller/database_factory.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/errors/reader_error_text.h"
#include "platform/diagnostics.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>

namespace {

// A count of 3 gives " IN (?,?,?)"; the leading space lets it follow a column name directly.
// Callers handle an empty list themselves before they get here.
QString syncIdList(qsizetype count)
{
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        marks.append(QStringLiteral("?"));
    }
    return QStringLiteral(" IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
}

// One value for each placeholder of syncIdList, so both must be built from the same list.
QVariantList syncIdValues(const QList<qint64>& ids)
{
    QVariantList values;
    values.reserve(ids.size());
    for (qint64 id : ids) {
        values.append(id);
    }
    return values;
}

QList<qint64> syncIdsOf(const SqlRows& rows, const QString& column)
{
    QList<qint64> ids;
    for (const SqlRow& row : rows) {
        ids.append(row.value(column).toLongLong());
    }
    return ids;
}

// Asks the schema table, where a view would not match the type; the name is bound as a value.
QCoro::Task<bool> syncHasTable(SqlExecutor& db, QString table)
{
    const SqlRows rows = co_await db.rawQuery(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?"), sqlArgs(table));
    co_return !rows.isEmpty();
}

QCoro::Task<bool> syncHasColumn(SqlExecutor& db, QString table, QString column)
{
    // The table is tested first, so the columns of an absent table are not asked for.
    if (!co_await syncHasTable(db, table)) {
        co_return false;
    }
    const QStringList columns = co_await db.tableColumns(table);
    co_return columns.contains(column);
}

// Deletes from `table` where `column` is one of `ids`; a table an old file lacks is skipped.
QCoro::Task<> syncDeleteIn(SqlExecutor& db, QString table, QString column, QList<qint64> ids, QString extra = {})
{
    if (ids.isEmpty()) {
        co_return;
    }
    // A wait inside || or && is miscompiled by g++ 12: each one stands alone.
    const bool present = co_await syncHasTable(db, table);
    if (!present) {
        co_return;
    }
    // The extra condition stands before the id test and must end in "AND ". It can hold no
    // placeholder, because the ids are the only values bound. Quoting aside, two log entries give:
    // DELETE FROM ReadingLog WHERE book_type = 'stream' AND book_id IN (?,?).
    co_await db.execute(QStringLiteral("DELETE FROM ") + quoteSqlIdentifier(table) + QStringLiteral(" WHERE ") + extra
                            + quoteSqlIdentifier(column) + syncIdList(ids.size()),
                        syncIdValues(ids));
}

// Collects ids from the top down, mounts, then libraries, then stream books, and deletes from the
// bottom up. Deleting a parent earlier would take away the rows through which its dependents are
// found.
QCoro::Task<> removeLocalFolderRows(SqlExecutor& db)
{
    // The column test lets a file from before this setting pass through unchanged.
    if (co_await syncHasColumn(db, QStringLiteral("StreamSortSettings"), QStringLiteral("local_only"))) {
        co_await db.execute(QStringLiteral("DELETE FROM StreamSortSettings WHERE local_only = 1"));
    }
    // Passwords of imported comics and of stream books stay on the device.
    for (const QString& table : {QStringLiteral("Books"), QStringLiteral("StreamBooks")}) {
        if (co_await syncHasColumn(db, table, QStringLiteral("filePassword"))) {
            // Applies to every book, not just those of local folders, and stands before the early
            // returns below, so a library without mounts loses its passwords too.
            co_await db.execute(QStringLiteral("UPDATE ") + table
                                + QStringLiteral(" SET filePassword = '' WHERE filePassword IS NOT NULL AND filePassword <> ''"));
        }
    }
    if (!co_await syncHasTable(db, QStringLiteral("CloudMounts"))) {
        co_return;
    }
    const QList<qint64> mountIds = syncIdsOf(
        co_await db.rawQuery(QStringLiteral("SELECT mount_id FROM CloudMounts WHERE type = 'local_folder'")),
        QStringLiteral("mount_id"));
    // Without local folders the remaining steps have nothing to remove, and an empty id list would
    // make an invalid purpose of the IN clauses.
    if (mountIds.isEmpty()) {
        co_return;
    }
    QList<qint64> libraryIds;
    if (co_await syncHasTable(db, QStringLiteral("CloudMountLibraries"))) {
        libraryIds = syncIdsOf(co_await db.rawQuery(QStringLiteral("SELECT library_id FROM CloudMountLibraries WHERE mount_id")
                                                        + syncIdList(mountIds.size()),
                                                    syncIdValues(mountIds)),
                               QStringLiteral("library_id"));
    }
    if (libraryIds.isEmpty()) {
        libraryIds = mountIds; // the rows of a mount without libraries carry its own id
    }
    QList<qint64> bookIds;
    if (co_await syncHasTable(db, QStringLiteral("StreamBooks"))) {
        // The mount_id of a stream book is matched against library ids: if mount 4 has libraries 7
        // and 8, its books are those with mount_id 7 or 8.
        bookIds = syncIdsOf(co_await db.rawQuery(QStringLiteral("SELECT stream_book_id FROM StreamBooks WHERE mount_id")
                                                     + syncIdList(libraryIds.size()),
                                                 syncIdValues(libraryIds)),
                            QStringLiteral("stream_book_id"));
    }
    if (!bookIds.isEmpty()) {
        // The log is shared between kinds of books, so the type condition keeps entries of other
        // books that happen to have the same id.
        co_await syncDeleteIn(db, QStringLiteral("ReadingLog"), QStringLiteral("book_id"), bookIds,
                              QStringLiteral("book_type = 'stream' AND "));
        for (const QString& table : {QStringLiteral("StreamBookTags"), QStringLiteral("StreamBookSeries"),
                                    QStringLiteral("StreamDimensionCache"), QStringLiteral("StreamAnnotations"),
                                    QStringLiteral("StreamBookmarks"), QStringLiteral("StreamBooks")}) {
            // StreamBooks comes last in the list, after the tables whose rows refer to it by
            // stream_book_id.
            co_await syncDeleteIn(db, table, QStringLiteral("stream_book_id"), bookIds);
        }
    }
    co_await syncDeleteIn(db, QStringLiteral("StreamFolderCovers"), QStringLiteral("mount_id"), libraryIds);
    const bool subSeries = co_await syncHasTable(db, QStringLiteral("StreamSubSeries"));
    const bool series = co_await syncHasTable(db, QStringLiteral("StreamSeries"));
    // The statement names both tables, so it can run only when both exist.
    if (subSeries && series) {
        // Has to run before StreamSeries is emptied below, since the inner query finds the
        // sub-series through those rows.
        co_await db.execute(QStringLiteral("DELETE FROM StreamSubSeries WHERE series_id IN (SELECT series_id FROM StreamSeries "
                                           "WHERE library_id")
                                + syncIdList(libraryIds.size()) + QLatin1Char(')'),
                            syncIdValues(libraryIds));
    }
    for (const QString& table : {QStringLiteral("StreamSeries"), QStringLiteral("StreamReadingLists"),
                                QStringLiteral("StreamTags"), QStringLiteral("StreamTagGroups")}) {
        co_await syncDeleteIn(db, table, QStringLiteral("library_id"), libraryIds);
    }
    // The libraries and mounts go last, once everything found through their ids has been removed.
    co_await syncDeleteIn(db, QStringLiteral("CloudMountLibraries"), QStringLiteral("mount_id"), mountIds);
    co_await syncDeleteIn(db, QStringLiteral("CloudMounts"), QStringLiteral("mount_id"), mountIds);
}

QCoro::Task<> removeLocalFolderRowsInTransaction(std::shared_ptr<SqliteDatabase> db)
{
    // One transaction covers all the deletes, so a failure part way does not leave a half-stripped
    // file. The shared pointer is taken by value and keeps the database alive while the task is
    // suspended.
    co_await db->transaction<void>([](SqliteTransaction& txn) { return removeLocalFolderRows(txn); });
}

QCoro::Task<QList<qint64>> syncBookIds(SqliteDatabase& db)
{
    co_return syncIdsOf(co_await db.rawQuery(QStringLiteral("SELECT book_id FROM Books")), QStringLiteral("book_id"));
}

QCoro::Task<SqlRows> syncBooksIn(SqliteDatabase& db, QList<qint64> ids)
{
    // No ids means no rows, and no query with an empty IN list.
    if (ids.isEmpty()) {
        co_return SqlRows();
    }
    co_return co_await db.rawQuery(QStringLiteral("SELECT * FROM Books WHERE book_id") + syncIdList(ids.size()), syncIdValues(ids));
}

// Reads just the ids first and fetches full rows for the differing books alone. Ids {1,2,3}
// against {2,3,4} give the row of book 1 and the row of book 4; a book in both files is left out
// even if its other columns differ.
QCoro::Task<SyncDatabaseFiles::Comparison> compareOpen(SqliteDatabase& first, SqliteDatabase& second)
{
    const QList<qint64> firstIds = co_await syncBookIds(first);
    const QList<qint64> secondIds = co_await syncBookIds(second);
    // The sets make each lookup quick, while the loops walk the lists and so keep the order in
    // which the ids were read.
    const QSet<qint64> firstSet(firstIds.begin(), firstIds.end());
    const QSet<qint64> secondSet(secondIds.begin(), secondIds.end());
    QList<qint64> onlyFirst;
    QList<qint64> onlySecond;
    for (qint64 id : firstIds) {
        if (!secondSet.contains(id)) {
            onlyFirst.append(id);
        }
    }
    for (qint64 id : secondIds) {
        if (!firstSet.contains(id)) {
            onlySecond.append(id);
        }
    }
    SyncDatabaseFiles::Comparison result;
    result.onlyInFirst = co_await syncBooksIn(first, onlyFirst);
    result.onlyInSecond = co_await syncBooksIn(second, onlySecond);
    co_return result;
}

// The rows `sql` reads from the file, on a connection of its own that is closed whatever
// the read did.
QCoro::Task<SqlRows> syncReadRows(QString path, QString sql)
{
    std::shared_ptr<SqliteDatabase> db = co_await SqliteDatabase::open(path);
    std::exception_ptr failure;
    SqlRows rows;
    try {
        rows = co_await db->rawQuery(sql);
    } catch (...) {
        // Held back because a catch block cannot co_await the close.
        failure = std::current_exception();
    }
    co_await db->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return rows;
}

qint64 syncFirstInteger(const SqlRows& rows, const QString& column)
{
    // An empty result and a NULL both read as 0.
    return rows.isEmpty() ? 0 : rows.front().value(column).toLongLong();
}

} // namespace

void SyncDatabaseFiles::deleteFile(const QString& path)
{
    if (QFile::exists(path)) {
        QFile::remove(path);
    }
}

QCoro::Task<> SyncDatabaseFiles::writeSnapshot(QString snapshotPath)
{
    // VACUUM INTO does not write over a file that already holds data.
    deleteFile(snapshotPath);
    const std::shared_ptr<SqliteDatabase> live = co_await DatabaseController::instance().database();
    co_await live->execute(QStringLiteral("VACUUM INTO ?"), sqlArgs(snapshotPath));
    // Works on the copy, so the live library keeps its local folders and passwords.
    co_await removeLocalFolderData(snapshotPath);
}

QCoro::Task<> SyncDatabaseFiles::removeLocalFolderData(QString path)
{
    std::shared_ptr<SqliteDatabase> db = co_await SqliteDatabase::open(path);
    std::exception_ptr failure;
    try {
        co_await removeLocalFolderRowsInTransaction(db);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await db->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QString SyncDatabaseFiles::fileMd5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An empty string means the file could not be read; a readable file of zero bytes still
        // has a hash of 32 hex digits.
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file)) {
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

// An empty result means no damage was found. Errors from opening and reading become the returned
// text, so callers get a reason to show and need no handler for those.
QCoro::Task<QString> SyncDatabaseFiles::damageOf(QString path)
{
    // Random bytes fail at the open or at the first read, a broken page at the check.
    QString damage;
    std::shared_ptr<SqliteDatabase> db;
    try {
        db = co_await SqliteDatabase::open(path);
        // The argument 1 stops the check at the first problem; a file without one answers with a
        // single row, "ok".
        const SqlRows rows = co_await db->rawQuery(QStringLiteral("PRAGMA quick_check(1)"));
        // A check that returns no row gives an empty string here, which is not "ok" and so counts
        // as damage.
        const QString first = rows.isEmpty() ? QString() : rows.front().value(QStringLiteral("quick_check")).toString();
        if (first != QLatin1String("ok")) {
            // The check's own list names pages and cells: the log keeps it, the user reads
            // SQLite's sentence for it.
            debugLog(QStringLiteral("sync"), QStringLiteral("quick_check of ") + path + QStringLiteral(": ") + first);
            damage = QStringLiteral("database disk image is malformed");
        }
    } catch (const std::exception& error) {
        damage = withoutErrorKind(QString::fromUtf8(error.what()));
    }
    // Null when the open itself threw. A failure to close is dropped, so it cannot replace the
    // verdict already reached.
    if (db) {
        try {
            co_await db->close();
        } catch (const std::exception&) {
            // A file that never opened whole has nothing to close.
        }
    }
    co_return damage;
}

QCoro::Task<qint64> SyncDatabaseFiles::bookCount(QString path)
{
    // A file without a Books table makes the query throw, so it is not mistaken for an empty
    // library.
    const SqlRows rows = co_await syncReadRows(path, QStringLiteral("SELECT COUNT(*) AS n FROM Books"));
    co_return syncFirstInteger(rows, QStringLiteral("n"));
}

QCoro::Task<int> SyncDatabaseFiles::readSchemaVersion(QString path)
{
    const SqlRows rows = co_await syncReadRows(path, QStringLiteral("PRAGMA user_version"));
    // SQLite reports 0 for a file whose version was never set.
    co_return static_cast<int>(syncFirstInteger(rows, QStringLiteral("user_version")));
}

QCoro::Task<> SyncDatabaseFiles::upgradeToCurrentSchema(QString path)
{
    using detail::DatabaseControllerMigrations;
    DatabaseOpenOptions options;
    options.version = schemaVersion;
    // A file whose version was never set holds tables all the same: it runs the whole ladder.
    options.onCreate = [](SqlExecutor& db) { return DatabaseControllerMigrations::upgradeSchema(db, 0); };
    // The stored version is where the upgrade starts: a file at version 5 runs the steps from 5
    // on, up to the version set above.
    options.onUpgrade = [](SqlExecutor& db, int stored) { return DatabaseControllerMigrations::upgradeSchema(db, stored); };
    // Opening with these options is what performs the upgrade, so there is nothing left to do but
    // close.
    std::shared_ptr<SqliteDatabase> db = co_await appDatabaseFactory().openDatabase(path, std::move(options));
    co_await db->close();
}

QCoro::Task<SyncDatabaseFiles::Comparison> SyncDatabaseFiles::compareBooks(QString firstPath, QString secondPath)
{
    std::shared_ptr<SqliteDatabase> first = co_await SqliteDatabase::open(firstPath);
    std::shared_ptr<SqliteDatabase> second;
    std::exception_ptr failure;
    Comparison result;
    try {
        // Opened inside the try, so that a second file that fails to open still lets the first be
        // closed.
        second = co_await SqliteDatabase::open(secondPath);
        result = co_await compareOpen(*first, *second);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await first->close();
    // Stays null when the second open failed.
    if (second) {
        co_await second->close();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<SqlRows> SyncDatabaseFiles::streamBookRows(QString path)
{
    // Selects every column, so the rows carry whatever columns the file's own schema has.
    SqlRows rows = co_await syncReadRows(path, QStringLiteral("SELECT * FROM \"StreamBooks\""));
    co_return rows;
}
