#include "app/database_controller/reading_list_table_operations.h"

#include "app/database_controller/database_change_stamp.h"
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/database_controller/reading_list_member_counts.h"
#include "app/database_controller/reading_list_operations.h"
#include "platform/tarvo_error.h"

#include <QDateTime>

namespace {

// The condition that keeps a book `b` to the scope, with the scope value as its parameter.
QString readingListBookScopeWhere(const ReadingListScope& scope)
{
    return scope.isStream() ? QStringLiteral("b.mount_id = ?") : QStringLiteral("b.isPrivate = ? AND b.state = 'default'");
}

QString trimmedReadingListName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        throw FormatError(QStringLiteral("Empty reading list name"));
    }
    return trimmed;
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> readingListDatabase()
{
    std::shared_ptr<SqliteDatabase> db = co_await DatabaseController::instance().database();
    if (!db) {
        throw StateError(QStringLiteral("Library database is not open"));
    }
    co_return db;
}

// The last lists read, kept while the library has not changed: counting every member
// is most of a reload, and most reloads (a list chosen, the page shown again) follow no
// change at all. Any write, a sync import, a cascade or a book turned private, moves the
// stamp and so rereads them.
KeptUntilChange<QList<ReadingList>>& keptReadingLists()
{
    static KeptUntilChange<QList<ReadingList>> kept;
    return kept;
}

QCoro::Task<> deleteReadingListIn(SqliteTransaction& txn, ReadingListScope scope, qint64 listId)
{
    co_await ReadingListTableOperations::validateList(txn, scope, listId);
    co_await txn.rawUpdate(QStringLiteral("DELETE FROM %1 WHERE list_id = ?").arg(scope.memberTable()), sqlArgs(listId));
    co_await txn.rawUpdate(QStringLiteral("DELETE FROM %1 WHERE list_id = ? AND %2 = ?").arg(scope.listTable(), scope.scopeColumn()),
                           sqlArgs(listId, scope.scopeValue()));
}

QCoro::Task<> addReadingListBooksIn(SqliteTransaction& txn, ReadingListScope scope, qint64 listId, QList<qint64> bookIds)
{
    co_await ReadingListTableOperations::validateList(txn, scope, listId);
    QList<qint64> seen;
    for (qint64 id : bookIds) {
        if (!seen.contains(id)) {
            seen.append(id);
        }
    }
    // One batch is one addition: its books share the time and then go by id.
    const QString added = ReadingListTableOperations::timeText();
    for (qint64 id : seen) {
        const SqlRows found = co_await txn.rawQuery(
            QStringLiteral("SELECT b.%1 FROM %2 b WHERE b.%1 = ? AND %3").arg(scope.bookColumn(), scope.bookTable(), readingListBookScopeWhere(scope)),
            sqlArgs(id, scope.scopeValue()));
        if (found.isEmpty()) {
            throw StateError(QStringLiteral("Book no longer belongs to this library"));
        }
        co_await txn.rawUpdate(QStringLiteral("INSERT OR IGNORE INTO %1 (list_id, %2, added_at) VALUES (?, ?, ?)")
                                   .arg(scope.memberTable(), scope.bookColumn()),
                               sqlArgs(listId, id, added));
    }
}

} // namespace

QString ReadingListTableOperations::timeText()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QCoro::Task<> ReadingListTableOperations::validateScope(SqlExecutor& db, ReadingListScope scope)
{
    if (!scope.isStream()) {
        co_return;
    }
    const SqlRows rows = co_await db.rawQuery(QStringLiteral("SELECT m.type FROM CloudMountLibraries l JOIN CloudMounts m "
                                                             "ON m.mount_id = l.mount_id WHERE l.library_id = ?"),
                                              sqlArgs(*scope.libraryId));
    const QString type = rows.size() == 1 ? rows.first().value(QStringLiteral("type")).toString() : QString();
    if (rows.size() != 1 || type == QLatin1String("komga") || type == QLatin1String("kavita") || type == QLatin1String("opds")) {
        throw StateError(QStringLiteral("Reading lists are unavailable for this library"));
    }
}

QCoro::Task<> ReadingListTableOperations::validateList(SqlExecutor& db, ReadingListScope scope, qint64 listId)
{
    co_await validateScope(db, scope);
    const SqlRows rows = co_await db.rawQuery(
        QStringLiteral("SELECT list_id FROM %1 WHERE list_id = ? AND %2 = ?").arg(scope.listTable(), scope.scopeColumn()),
        sqlArgs(listId, scope.scopeValue()));
    if (rows.isEmpty()) {
        throw StateError(QStringLiteral("Reading list no longer belongs to this library"));
    }
}

QCoro::Task<QList<ReadingList>> ReadingListTableOperations::queryReadingLists(ReadingListScope scope)
{
    auto db = co_await readingListDatabase();
    co_await validateScope(*db, scope);
    const QVariantList stamp = co_await DatabaseChangeStamp::read(*db);
    if (std::optional<QList<ReadingList>> kept = keptReadingLists().find(db, scope.key(), stamp)) {
        QList<ReadingList> lists = std::move(*kept);
        co_return lists;
    }
    // A list's count is its members less those whose book is out of the scope (members
    // always have their book: the keys cascade). Joining every member to its book row
    // instead took half a second at 200 lists of 2,000; the few outside are found by the
    // book index. The members themselves are counted by `ReadingListMemberCounts`, again
    // only for the lists that changed. Only the first five covers are read, in book order
    // as before.
    const QString inScope = readingListBookScopeWhere(scope);
    SqlStatement listsQuery;
    listsQuery.kind = SqlStatement::Kind::query;
    listsQuery.sql =
        QStringLiteral("SELECT g.*, pb.themeColor AS theme_color, pb.%5 AS primary_cover_key FROM ("
                       "SELECT l.*, COALESCE(kc.n, 0) - COALESCE(x.n, 0) AS book_count, "
                       "(SELECT m.%4 FROM %2 m JOIN %3 b ON b.%4 = m.%4 AND %6 WHERE m.list_id = l.list_id "
                       "ORDER BY m.%4 LIMIT 1) AS primary_book_id, "
                       "(SELECT GROUP_CONCAT(k) FROM (SELECT b.%5 AS k FROM %2 m JOIN %3 b ON b.%4 = m.%4 AND %6 "
                       "WHERE m.list_id = l.list_id ORDER BY m.%4 LIMIT %8)) AS cover_keys "
                       "FROM %1 l LEFT JOIN %9 kc ON kc.list_id = l.list_id "
                       "LEFT JOIN (SELECT m.list_id, COUNT(*) AS n FROM %2 m WHERE m.%4 IN "
                       "(SELECT b.%4 FROM %3 b WHERE NOT COALESCE(%6, 0)) GROUP BY m.list_id) x ON x.list_id = l.list_id "
                       "WHERE l.%7 = ?) g LEFT JOIN %3 pb ON pb.%4 = g.primary_book_id ORDER BY g.list_id")
            .arg(scope.listTable(), scope.memberTable(), scope.bookTable(), scope.bookColumn(), scope.bookKeyColumn(),
                 inScope, scope.scopeColumn(), QString::number(ReadingList::maxCoverKeys),
                 ReadingListMemberCounts::countTable(scope));
    const QVariant value = scope.scopeValue();
    listsQuery.arguments = sqlArgs(value, value, value, value);
    QList<SqlStatement> statements = ReadingListMemberCounts::refresh(scope, stamp.value(1));
    statements.append(listsQuery);
    const QList<SqlResult> results = co_await db->run(statements);
    // The stamp the counts were brought up to, which already holds their own writes.
    const QVariantList counted = DatabaseChangeStamp::fromRows(results[results.size() - 2].rows);
    const SqlRows& rows = results.last().rows;
    QList<ReadingList> lists;
    lists.reserve(rows.size());
    for (const SqlRow& row : rows) {
        lists.append(ReadingList::fromMap(row));
    }
    keptReadingLists().keep(db, scope.key(), counted, lists);
    co_return lists;
}

QCoro::Task<SqlTable> ReadingListTableOperations::queryReadingListBooks(ReadingListScope scope, qint64 listId)
{
    auto db = co_await readingListDatabase();
    co_await validateList(*db, scope, listId);
    // A table, not a map a row: a list of thousands of books is built in a fraction of
    // the time, and its repeated texts are shared.
    co_return co_await db->rawTable(QStringLiteral("SELECT b.*, m.added_at FROM %1 m JOIN %2 b ON b.%3 = m.%3 "
                                                   "WHERE m.list_id = ? AND %4 ORDER BY m.added_at, b.%3")
                                        .arg(scope.memberTable(), scope.bookTable(), scope.bookColumn(), readingListBookScopeWhere(scope)),
                                    sqlArgs(listId, scope.scopeValue()));
}

QCoro::Task<qint64> ReadingListTableOperations::createReadingList(ReadingListScope scope, QString name)
{
    const QString trimmed = trimmedReadingListName(name);
    auto db = co_await readingListDatabase();
    co_await validateScope(*db, scope);
    const SqlValues values{{QStringLiteral("name"), trimmed},
                           {scope.scopeColumn(), scope.scopeValue()},
                           {QStringLiteral("created_at"), timeText()}};
    const qint64 id = co_await db->insert(scope.listTable(), values, ConflictAlgorithm::abort);
    ReadingListOperations::notifyChanged();
    co_return id;
}

QCoro::Task<> ReadingListTableOperations::renameReadingList(ReadingListScope scope, qint64 listId, QString name)
{
    const QString trimmed = trimmedReadingListName(name);
    auto db = co_await readingListDatabase();
    co_await validateList(*db, scope, listId);
    co_await db->rawUpdate(QStringLiteral("UPDATE %1 SET name = ? WHERE list_id = ? AND %2 = ?").arg(scope.listTable(), scope.scopeColumn()),
                           sqlArgs(trimmed, listId, scope.scopeValue()));
    ReadingListOperations::notifyChanged();
}

QCoro::Task<> ReadingListTableOperations::deleteReadingList(ReadingListScope scope, qint64 listId)
{
    auto db = co_await readingListDatabase();
    // A named body, not a temporary of the co_await: g++ 12 destroys those twice.
    const std::function<QCoro::Task<void>(SqliteTransaction&)> body = [scope, listId](SqliteTransaction& txn) {
        return deleteReadingListIn(txn, scope, listId);
    };
    co_await db->transaction<void>(body);
    ReadingListOperations::notifyChanged();
}

QCoro::Task<> ReadingListTableOperations::addBooksToReadingList(ReadingListScope scope, qint64 listId, QList<qint64> bookIds)
{
    auto db = co_await readingListDatabase();
    const std::function<QCoro::Task<void>(SqliteTransaction&)> body = [scope, listId, bookIds](SqliteTransaction& txn) {
        return addReadingListBooksIn(txn, scope, listId, bookIds);
    };
    co_await db->transaction<void>(body);
    ReadingListOperations::notifyChanged();
}

QCoro::Task<> ReadingListTableOperations::removeReadingListBook(ReadingListScope scope, qint64 listId, qint64 bookId)
{
    auto db = co_await readingListDatabase();
    co_await validateList(*db, scope, listId);
    co_await db->rawUpdate(QStringLiteral("DELETE FROM %1 WHERE list_id = ? AND %2 = ?").arg(scope.memberTable(), scope.bookColumn()),
                           sqlArgs(listId, bookId));
    ReadingListOperations::notifyChanged();
}
