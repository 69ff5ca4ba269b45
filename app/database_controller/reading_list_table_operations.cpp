#include "app/database_controller/reading_list_table_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"

namespace {

struct Tables {
    QString lists;
    QString members;
    QString memberColumn;
};

Tables tablesOf(const ReadingListTableOperations::Scope& scope)
{
    if (scope.mountId) {
        return {QStringLiteral("StreamReadingLists"), QStringLiteral("StreamReadingListBooks"), QStringLiteral("stream_book_id")};
    }
    return {QStringLiteral("ReadingLists"), QStringLiteral("ReadingListBooks"), QStringLiteral("book_id")};
}

// The column that picks the scope's lists and its value.
std::pair<QString, QVariant> scopeColumn(const ReadingListTableOperations::Scope& scope)
{
    if (scope.mountId) {
        return {QStringLiteral("library_id"), *scope.mountId};
    }
    return {QStringLiteral("is_private"), scope.isPrivate ? 1 : 0};
}

QString now()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

} // namespace

QCoro::Task<SqlRows> ReadingListTableOperations::queryLists(Scope scope)
{
    const Tables t = tablesOf(scope);
    const std::pair<QString, QVariant> where = scopeColumn(scope);
    auto db = co_await DatabaseController::instance().database();
    // Table and column names are fixed above; only values are bound.
    co_return co_await db->rawQuery(QStringLiteral("SELECT l.list_id, l.name, COUNT(m.list_id) AS book_count FROM %1 l "
                                                   "LEFT JOIN %2 m ON m.list_id = l.list_id WHERE l.%3 = ? "
                                                   "GROUP BY l.list_id ORDER BY l.name COLLATE NOCASE, l.list_id")
                                        .arg(t.lists, t.members, where.first),
                                    sqlArgs(where.second));
}

QCoro::Task<std::optional<qint64>> ReadingListTableOperations::createList(Scope scope, QString name)
{
    name = name.trimmed();
    if (name.isEmpty()) {
        co_return std::nullopt;
    }
    const Tables t = tablesOf(scope);
    const std::pair<QString, QVariant> where = scopeColumn(scope);
    const SqlValues values{{QStringLiteral("name"), name}, {where.first, where.second}, {QStringLiteral("created_at"), now()}};
    auto db = co_await DatabaseController::instance().database();
    // The unique (scope, name) key refuses a second list of one name.
    try {
        const qint64 id = co_await db->insert(t.lists, values, ConflictAlgorithm::abort);
        co_return id;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<int> ReadingListTableOperations::addBooks(Scope scope, qint64 listId, QList<qint64> bookIds)
{
    const Tables t = tablesOf(scope);
    auto db = co_await DatabaseController::instance().database();
    int added = 0;
    const QString stamp = now();
    for (qint64 bookId : bookIds) {
        const int changed = co_await db->rawUpdate(
            QStringLiteral("INSERT OR IGNORE INTO %1 (list_id, %2, added_at) VALUES (?, ?, ?)").arg(t.members, t.memberColumn),
            sqlArgs(listId, bookId, stamp));
        added += changed;
    }
    co_return added;
}

QCoro::Task<SqlRows> ReadingListTableOperations::queryListBooks(Scope scope, qint64 listId)
{
    const Tables t = tablesOf(scope);
    const QString books = scope.mountId ? QStringLiteral("StreamBooks") : QStringLiteral("Books");
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(QStringLiteral("SELECT b.* FROM %1 m JOIN %2 b ON b.%3 = m.%3 WHERE m.list_id = ? "
                                                   "ORDER BY m.added_at, m.rowid")
                                        .arg(t.members, books, t.memberColumn),
                                    sqlArgs(listId));
}
