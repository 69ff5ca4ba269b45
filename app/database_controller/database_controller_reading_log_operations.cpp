/*
 * Keeps the reading log, with rows per book, book type and day, and sums it into day summaries and
 * book rankings. A session begins with startReadingLog, which folds the day into one row and
 * answers its id; the two update methods then need that id. addTickToBookAndDay keeps separate
 * totals on the book and in ReadTime. Days are text keys: rankings parse them and compare real
 * dates, while summaries use the text as stored. Without an open database the operations do
 * nothing or answer an empty result.
 */
#include "app/database_controller/database_controller_reading_log_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/tarvo_error.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

using Ops = DatabaseControllerReadingLogOperations;

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// The shared handle, or none when the database cannot be opened.
QCoro::Task<std::shared_ptr<SqliteDatabase>> openDatabase()
{
    std::shared_ptr<SqliteDatabase> db;
    // Any failure to get the handle ends here as a null pointer, which the operations check first.
    // Errors from statements run later are not caught and reach the caller.
    try {
        db = co_await DatabaseController::instance().database();
    } catch (...) {
        db = nullptr;
    }
    if (db && !db->isOpen()) {
        db = nullptr;
    }
    co_return db;
}

bool decimal(const QString& part, int& value)
{
    // Nine digits at most keep the number within an int, as 999999999 is below 2147483647, so
    // toInt cannot overflow. Signs and spaces are refused, but leading zeros pass: "03" gives 3.
    if (part.isEmpty() || part.size() > 9) {
        return false;
    }
    for (const QChar c : part) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    value = part.toInt();
    return true;
}

struct StartArguments {
    qint64 bookId = 0;
    QString bookName;
    QString startTime;
    QString endTime;
    QString date;
    QString bookType;
};

// Makes sure the book has a single row for the day and answers its id. The earliest row is kept
// with its start time and takes the sum of all durations: rows of 40, 60 and 20 become one of 120.
// The arguments come by value because they are used again after each suspension. It reads before
// it writes, so it needs the transaction.
QCoro::Task<qint64> foldDay(SqliteTransaction& transaction, StartArguments a)
{
    const SqlRows rows = co_await transaction.rawQuery(
        lit("SELECT log_id, duration FROM ReadingLog WHERE book_id = ? AND book_type = ? AND date = ? "
            "ORDER BY start_time ASC, log_id ASC"),
        sqlArgs(a.bookId, a.bookType, a.date));
    if (rows.isEmpty()) {
        // A new row starts with duration 0; the time is added later by updateReadingLog.
        const qint64 id = co_await transaction.rawInsert(
            lit("INSERT OR REPLACE INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) "
                "VALUES (?, ?, ?, ?, ?, 0, ?)"),
            sqlArgs(a.bookId, a.bookName, a.bookType, a.startTime, a.endTime, a.date));
        co_return id;
    }
    const qint64 kept = rows.first().value(lit("log_id")).toLongLong();
    qint64 duration = 0;
    for (const SqlRow& row : rows) {
        duration += row.value(lit("duration")).toLongLong();
    }
    co_await transaction.rawUpdate(lit("UPDATE ReadingLog SET book_name = ?, end_time = ?, duration = ? WHERE log_id = ?"),
                                   sqlArgs(a.bookName, a.endTime, duration, kept));
    if (rows.size() > 1) {
        QStringList marks;
        QVariantList ids;
        // Starts at 1 because row 0 is the one kept. Its new total is already written, so the rows
        // deleted here are counted.
        for (qsizetype i = 1; i < rows.size(); ++i) {
            marks.append(lit("?"));
            ids.append(rows[i].value(lit("log_id")));
        }
        co_await transaction.rawUpdate(lit("DELETE FROM ReadingLog WHERE log_id IN (") + marks.join(lit(", ")) + lit(")"),
                                       ids);
    }
    co_return kept;
}

} // namespace

// Month and day are not padded: 5 March 2024 gives "2024-3-5". Queries compare this text exactly,
// so a padded key would count as another day.
QString Ops::dayKey(const QDate& day)
{
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

QString Ops::timeStamp(const QDateTime& moment)
{
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Takes exactly three numbers joined by dashes that form a real date; "2024-2-30" passes the digit
// checks but fails isValid. Padded and unpadded keys give the same date.
QDate Ops::parseDayKey(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('-'));
    int year = 0;
    int month = 0;
    int day = 0;
    if (parts.size() != 3 || !decimal(parts[0], year) || !decimal(parts[1], month) || !decimal(parts[2], day)) {
        throw FormatError(lit("Invalid reading log date"), key);
    }
    const QDate date(year, month, day);
    if (!date.isValid()) {
        throw FormatError(lit("Invalid reading log date"), key);
    }
    return date;
}

QDateTime Ops::parseReadingLogDate(const QString& key)
{
    // startOfDay gives the first moment that exists on the day, which matters where a clock change
    // skips midnight.
    return parseDayKey(key).startOfDay();
}

QCoro::Task<void> Ops::deleteReadingLogByBookId(qint64 bookId)
{
    auto db = co_await openDatabase();
    if (!db) {
        co_return;
    }
    // Book ids are only distinct within a type, so the type is part of the filter and stream rows
    // with the same number stay.
    co_await db->execute(lit("DELETE FROM ReadingLog WHERE book_id = ? AND book_type = 'local'"), sqlArgs(bookId));
}

QCoro::Task<std::optional<qint64>> Ops::startReadingLog(qint64 bookId, QString bookName, QString startTime,
                                                        QString endTime, QString date, QString bookType)
{
    auto db = co_await openDatabase();
    if (!db) {
        co_return std::nullopt;
    }
    const StartArguments arguments{bookId, bookName, startTime, endTime, date, bookType};
    // A named body: g++ 12 mishandles a temporary that holds values across the suspension.
    std::function<QCoro::Task<qint64>(SqliteTransaction&)> body = [arguments](SqliteTransaction& transaction) {
        return foldDay(transaction, arguments);
    };
    const qint64 id = co_await db->transaction<qint64>(std::move(body));
    co_return id;
}

QCoro::Task<void> Ops::updateReadingLog(qint64 logId)
{
    auto db = co_await openDatabase();
    if (!db) {
        co_return;
    }
    const QString now = timeStamp(QDateTime::currentDateTime());
    // The addition happens inside the statement, so no earlier read can go stale. An unknown log
    // id changes nothing.
    co_await db->execute(lit("UPDATE ReadingLog SET duration = duration + ?, end_time = ? WHERE log_id = ?"),
                         sqlArgs(tickSeconds, now, logId));
}

QCoro::Task<void> Ops::updateReadingLogEndTime(qint64 logId)
{
    auto db = co_await openDatabase();
    if (!db) {
        co_return;
    }
    const QString now = timeStamp(QDateTime::currentDateTime());
    co_await db->execute(lit("UPDATE ReadingLog SET end_time = ? WHERE log_id = ?"), sqlArgs(now, logId));
}

// Adds 20 to the book and to the day. The book must exist already, while a missing day is inserted
// with 20 and an existing one goes from, say, 100 to 120.
QCoro::Task<void> Ops::addTickToBookAndDay(qint64 bookId, bool isStream, QString date)
{
    auto db = co_await openDatabase();
    if (!db) {
        co_return;
    }
    QList<SqlStatement> statements;
    statements.append(SqlStatement{SqlStatement::Kind::update,
                       isStream ? lit("UPDATE StreamBooks SET readTime = readTime + 20 WHERE stream_book_id = ?")
                                : lit("UPDATE Books SET readTime = readTime + 20 WHERE book_id = ?"),
                       sqlArgs(bookId)});
    statements.append(SqlStatement{SqlStatement::Kind::update,
                       lit("INSERT INTO ReadTime (date, time) VALUES (?, 20) "
                           "ON CONFLICT(date) DO UPDATE SET time = time + 20"),
                       sqlArgs(date)});
    co_await db->run(std::move(statements));
}

QCoro::Task<SqlRows> Ops::queryAllReadingLogSummaries(QString bookType)
{
    auto db = co_await openDatabase();
    if (!db) {
        co_return SqlRows{};
    }
    const SqlRows rows = co_await db->rawQuery(
        lit("SELECT date, book_id, book_name, SUM(duration) as total_duration FROM ReadingLog WHERE book_type = ? "
            "GROUP BY date, book_id ORDER BY date ASC, total_duration DESC, book_id ASC"),
        sqlArgs(bookType));
    co_return rows;
}

// Sums the durations per book over the days from start up to, but not including, end. Only the
// dates count: 1 March to 1 April covers March, whatever the times of day. One malformed key
// throws FormatError, even if its day would lie outside the range.
QCoro::Task<QList<Ops::Ranking>> Ops::queryReadingLogRankings(QString bookType, QDateTime start, QDateTime end)
{
    auto db = co_await openDatabase();
    if (!db) {
        co_return QList<Ranking>{};
    }
    // The day keys are read and checked once each, and SQLite sums the rows of the days
    // in range: the UI thread never sees the log's rows one by one.
    // One index seek per day key, each to the next greater one, where DISTINCT would step
    // through every row of the log.
    const SqlRows keys = co_await db->rawQuery(
        lit("WITH RECURSIVE d(date) AS (SELECT MIN(date) FROM ReadingLog WHERE book_type = ?1 UNION ALL "
            "SELECT (SELECT MIN(l.date) FROM ReadingLog l WHERE l.book_type = ?1 AND l.date > d.date) FROM d "
            "WHERE d.date IS NOT NULL) SELECT date FROM d WHERE date IS NOT NULL"),
        sqlArgs(bookType));
    const QDate first = start.toLocalTime().date();
    const QDate last = end.toLocalTime().date();
    QJsonArray inRange;
    for (const SqlRow& row : keys) {
        const QString key = row.value(lit("date")).toString();
        const QDate day = parseDayKey(key);
        if (day >= first && day < last) {
            inRange.append(key);
        }
    }
    if (inRange.isEmpty()) {
        co_return QList<Ranking>{};
    }
    // The days travel as one JSON text in one bound parameter, so the number of days never meets
    // SQLite's limit on parameters.
    const QString days = QString::fromUtf8(QJsonDocument(inRange).toJson(QJsonDocument::Compact));
    // Summed by day and book first, in the day index's own order, so that only those
    // sums are sorted by book, not every row of the period. Sums of thousands of books
    // come as one table, not a map a row.
    const SqlTable sums = co_await db->rawTable(
        lit("SELECT book_id, SUM(day_duration) AS duration FROM (SELECT date, book_id, SUM(duration) AS day_duration "
            "FROM ReadingLog WHERE book_type = ? AND date IN (SELECT value FROM json_each(?)) GROUP BY date, book_id) "
            "GROUP BY book_id"),
        sqlArgs(bookType, days));
    QList<Ranking> rankings;
    rankings.reserve(sums.rowCount());
    for (qsizetype row = 0; row < sums.rowCount(); ++row) {
        rankings.append(Ranking{sums.value(row, 0).toLongLong(), sums.value(row, 1).toLongLong()});
    }
    sortRankings(rankings);
    co_return rankings;
}

// Drops books without a positive total and sorts by time, longest first. Equal totals go by the
// lower book id, so the order is fully determined although std::sort is not stable.
void Ops::sortRankings(QList<Ranking>& rankings)
{
    rankings.removeIf([](const Ranking& r) { return r.totalDuration <= 0; });
    std::sort(rankings.begin(), rankings.end(), [](const Ranking& a, const Ranking& b) {
        return a.totalDuration != b.totalDuration ? a.totalDuration > b.totalDuration : a.bookId < b.bookId;
    });
}

// Computes the same ranking from rows already in memory, with the same range rule. Rows of 40 and
// 60 for book 7 and one of 100 for book 3 tie at 100, so book 3 comes first.
QList<Ops::Ranking> Ops::buildReadingLogRankings(const SqlRows& rows, const QDateTime& start, const QDateTime& end)
{
    // Days compare as days: a local midnight that a clock change skips is still its day.
    const QDate first = start.toLocalTime().date();
    const QDate last = end.toLocalTime().date();
    const QString dateKey = lit("date");
    const QString idKey = lit("book_id");
    const QString durationKey = lit("duration");
    QHash<QString, QDate> days;
    QHash<qint64, qsizetype> index;
    QList<Ranking> rankings;
    for (const SqlRow& row : rows) {
        const QString key = row.value(dateKey).toString();
        auto known = days.constFind(key);
        if (known == days.cend()) {
            known = days.insert(key, parseDayKey(key));
        }
        if (*known < first || *known >= last) {
            continue;
        }
        const qint64 bookId = row.value(idKey).toLongLong();
        const qint64 duration = row.value(durationKey).toLongLong();
        const auto at = index.constFind(bookId);
        if (at == index.cend()) {
            // Stores the position the book is about to take in the list. These positions hold only
            // while the list grows at its end, so sorting has to wait until the loop is done.
            index.insert(bookId, rankings.size());
            rankings.append(Ranking{bookId, duration});
        } else {
            rankings[*at].totalDuration += duration;
        }
    }
    sortRankings(rankings);
    return rankings;
}

// Counts local books only, and the date must be spelled as it is stored, as dayKey writes it.
QCoro::Task<SqlRows> Ops::queryReadingLogSummaryByDate(QString date)
{
    auto db = co_await openDatabase();
    if (!db) {
        co_return SqlRows{};
    }
    const SqlRows rows = co_await db->rawQuery(
        lit("SELECT book_id, book_name, SUM(duration) as total_duration FROM ReadingLog WHERE date = ? AND book_type = ? "
            "GROUP BY book_id ORDER BY total_duration DESC"),
        sqlArgs(date, lit("local")));
    co_return rows;
}
