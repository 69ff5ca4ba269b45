#include "app/database_controller/database_controller_reading_log_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"

#include <QDateTime>

#include <algorithm>

namespace {

QString nowText()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

} // namespace

QCoro::Task<void> DatabaseControllerReadingLogOperations::deleteReadingLogByBookId(qint64 bookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(QStringLiteral("ReadingLog"), QStringLiteral("book_id = ? AND book_type = 'local'"),
                            sqlArgs(bookId));
}

QCoro::Task<std::optional<qint64>> DatabaseControllerReadingLogOperations::startReadingLog(
    qint64 bookId, QString bookName, QString startTime, QString endTime, QString date, QString bookType)
{
    std::shared_ptr<SqliteDatabase> db;
    try {
        db = co_await DatabaseController::instance().database();
    } catch (...) {
        co_return std::nullopt;
    }
    const QString where = QStringLiteral("book_id = ? AND book_type = ? AND date = ?");
    const SqlRows rows = co_await db->query(QStringLiteral("ReadingLog"), where, sqlArgs(bookId, bookType, date),
                                            QStringLiteral("log_id ASC"));
    if (rows.isEmpty()) {
        SqlValues values;
        values.append({QString::fromLatin1("book_id"), bookId});
        values.append({QString::fromLatin1("book_name"), bookName});
        values.append({QString::fromLatin1("book_type"), bookType});
        values.append({QString::fromLatin1("start_time"), startTime});
        values.append({QString::fromLatin1("end_time"), endTime});
        values.append({QString::fromLatin1("duration"), 0});
        values.append({QString::fromLatin1("date"), date});
        const qint64 id = co_await db->insert(QStringLiteral("ReadingLog"), values);
        co_return id;
    }
    const qint64 first = rows.first().value(QStringLiteral("log_id")).toLongLong();
    qint64 duration = 0;
    for (const QVariantMap& row : rows) {
        duration += row.value(QStringLiteral("duration")).toLongLong();
    }
    if (rows.size() > 1) {
        co_await db->deleteRows(QStringLiteral("ReadingLog"), where + QStringLiteral(" AND log_id <> ?"),
                                sqlArgs(bookId, bookType, date, first));
    }
    SqlValues values;
    values.append({QString::fromLatin1("book_name"), bookName});
    values.append({QString::fromLatin1("end_time"), endTime});
    values.append({QString::fromLatin1("duration"), duration});
    co_await db->update(QStringLiteral("ReadingLog"), values, QStringLiteral("log_id = ?"), sqlArgs(first));
    co_return first;
}

QCoro::Task<void> DatabaseControllerReadingLogOperations::updateReadingLog(qint64 logId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->execute(QStringLiteral("UPDATE ReadingLog SET duration = duration + 20, end_time = ? WHERE log_id = ?"),
                         sqlArgs(nowText(), logId));
}

QCoro::Task<void> DatabaseControllerReadingLogOperations::updateReadingLogEndTime(qint64 logId)
{
    auto db = co_await DatabaseController::instance().database();
    SqlValues values;
    values.append({QString::fromLatin1("end_time"), nowText()});
    co_await db->update(QStringLiteral("ReadingLog"), values, QStringLiteral("log_id = ?"), sqlArgs(logId));
}

QCoro::Task<qint64> DatabaseControllerReadingLogOperations::readSecondsOn(QString date)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->rawQuery(
        QStringLiteral("SELECT COALESCE(SUM(duration), 0) AS seconds FROM ReadingLog WHERE date = ?"), sqlArgs(date));
    const qint64 seconds = rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("seconds")).toLongLong();
    co_return std::max<qint64>(0, seconds);
}
