/*
 * Works out the reading statistics in SQL for one scope, either the local library or a single
 * stream mount. Small helpers turn the scope into a table name, an id column and a WHERE part with
 * its bound values, and the queries join these pieces into one statement. Table and column names
 * come from fixed literals, because SQL cannot bind identifiers. The ranking per day also keeps
 * its rows and reuses them while the database's change stamp stays the same.
 */
#include "app/database_controller/database_controller_statistics_operations.h"

#include "app/database_controller/database_change_stamp.h"
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"

using StatisticsOps = DatabaseControllerStatisticsOperations;

namespace {

QString statisticsSql(const char* text)
{
    return QString::fromLatin1(text);
}

// The WHERE part naming the scope's books in table alias b, and its arguments.
struct ScopeFilter {
    // Each "?" in the text takes the argument at the same position, so both fields must change
    // together.
    QString sql;
    QVariantList arguments;
};

ScopeFilter scopeFilter(const StatisticsOps::Scope& scope)
{
    if (scope.streamMountId) {
        return {statisticsSql("b.mount_id = ?"), sqlArgs(*scope.streamMountId)};
    }
    // With privacy off the first "?" is 0 and every 'default' row passes. With it on, mode 1 keeps
    // rows with isPrivate = 1 and mode 0 those with isPrivate = 0. The outer brackets keep the OR
    // apart from conditions joined with AND.
    return {statisticsSql("b.state = 'default' AND (? = 0 OR (b.isPrivate = 1) = ?)"),
            sqlArgs(int(scope.privacyEnabled), int(scope.privacyMode))};
}

QString scopeTable(const StatisticsOps::Scope& scope)
{
    return scope.streamMountId ? statisticsSql("StreamBooks") : statisticsSql("Books");
}

QString scopeIdColumn(const StatisticsOps::Scope& scope)
{
    return scope.streamMountId ? statisticsSql("stream_book_id") : statisticsSql("book_id");
}

} // namespace

QString StatisticsOps::Scope::bookType() const
{
    // Presence decides, not the value: a mount id of 0 is still a stream scope.
    return streamMountId ? statisticsSql("stream") : statisticsSql("local");
}

// The scope is passed by value because the coroutine reads it again after it has been suspended.
QCoro::Task<StatisticsOps::BookTotals> StatisticsOps::queryBookTotals(Scope scope)
{
    auto db = co_await DatabaseController::instance().database();
    const ScopeFilter filter = scopeFilter(scope);
    // An aggregate without GROUP BY gives one row even for an empty scope; SUM is then NULL and
    // COALESCE makes it 0. The comparison yields 1 or 0, so its sum counts the finished books.
    const SqlRows rows = co_await db->rawQuery(statisticsSql("SELECT COUNT(*) AS books, "
                                                             "COALESCE(SUM(b.readStatus = 'read'), 0) AS finished FROM ")
                                                   + scopeTable(scope) + statisticsSql(" b WHERE ") + filter.sql,
                                               filter.arguments);
    BookTotals totals;
    if (!rows.isEmpty()) {
        totals.books = rows.first().value(statisticsSql("books")).toLongLong();
        totals.read = rows.first().value(statisticsSql("finished")).toLongLong();
    }
    co_return totals;
}

QCoro::Task<SqlTable> StatisticsOps::queryOpenedBooks(Scope scope)
{
    auto db = co_await DatabaseController::instance().database();
    const ScopeFilter filter = scopeFilter(scope);
    // Ties keep the order a plain listing has: the table's for the library, the mount
    // index's (remote path) for a mount.
    const QString ties = scope.streamMountId ? statisticsSql("b.remote_path ASC, b.stream_book_id ASC")
                                             : statisticsSql("b.book_id ASC");
    SqlTable table = co_await db->rawTable(statisticsSql("SELECT b.* FROM ") + scopeTable(scope)
                                               + statisticsSql(" b WHERE b.lastTime != '000000' AND ") + filter.sql
                                               + statisticsSql(" ORDER BY b.readTime DESC, ") + ties,
                                           filter.arguments);
    co_return table;
}

// The scope filter runs before the ranking, so a hidden book never takes up a place. With day
// totals of 600 for book 9, 600 for book 4 and 300 for book 2, book 4 gets place 1, book 9 place
// 2, and book 2 is dropped.
QCoro::Task<SqlRows> StatisticsOps::queryTopBooksOfEachDay(Scope scope)
{
    auto db = co_await DatabaseController::instance().database();
    const ScopeFilter filter = scopeFilter(scope);
    // The day sums come from the log's day index alone; the name is looked up for the
    // few rows kept.
    const QString sql =
        statisticsSql("SELECT s.date, s.book_id, s.total_duration, s.themeColor, "
                      "(SELECT l.book_name FROM ReadingLog l WHERE l.book_type = ? AND l.date = s.date "
                      "AND l.book_id = s.book_id ORDER BY l.log_id DESC LIMIT 1) AS book_name FROM ("
                      "SELECT a.date, a.book_id, a.total_duration, b.themeColor, ROW_NUMBER() OVER ("
                      "PARTITION BY a.date ORDER BY a.total_duration DESC, a.book_id ASC) AS place FROM ("
                      "SELECT date, book_id, SUM(duration) AS total_duration FROM ReadingLog "
                      "WHERE book_type = ? GROUP BY date, book_id) a JOIN ")
        + scopeTable(scope) + statisticsSql(" b ON b.") + scopeIdColumn(scope)
        + statisticsSql(" = a.book_id WHERE a.total_duration >= 1 AND ") + filter.sql
        + statisticsSql(") s WHERE s.place <= 2 ORDER BY s.date ASC, s.place ASC");
    // Bound in the order of the "?" in the text: the name lookup's book type, the day sums' book
    // type, then the filter's values.
    QVariantList arguments = sqlArgs(scope.bookType(), scope.bookType());
    arguments.append(filter.arguments);
    // Kept until the library changes: they do not depend on the period shown, so turning
    // to another month or year does not work them out again.
    static KeptUntilChange<SqlRows> kept;
    // Everything in the scope that changes the result belongs in the key. The local library with
    // privacy on and its mode off gives "local:1:0:local".
    const QString key = QStringLiteral("%1:%2:%3:%4")
                            .arg(scope.streamMountId ? QString::number(*scope.streamMountId) : QStringLiteral("local"))
                            .arg(scope.privacyEnabled)
                            .arg(scope.privacyMode)
                            .arg(scope.bookType());
    // Read before the query: a write landing in between then leaves newer rows under an older
    // stamp, not outdated rows under the current one.
    const QVariantList stamp = co_await DatabaseChangeStamp::read(*db);
    if (std::optional<SqlRows> found = kept.find(db, key, stamp)) {
        SqlRows rows = std::move(*found);
        co_return rows;
    }
    const SqlRows rows = co_await db->rawQuery(sql, arguments);
    kept.keep(db, key, stamp, rows);
    co_return rows;
}
