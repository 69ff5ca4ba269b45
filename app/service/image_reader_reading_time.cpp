/*
 * Adds a slice of reading time of tickSeconds to the book's total and to the day's total, and
 * keeps the reading log of that day current. The caller holds the Log that startLog or tick
 * returns and hands it to the next tick. The sums are read, then written after suspensions, so
 * ticks must run one after another.
 */
#include "app/service/image_reader_reading_time.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/page_controller/timer_controller.h"

using LocalOps = DatabaseControllerLocalLibraryOperations;
using LogOps = DatabaseControllerReadingLogOperations;

QString ImageReaderReadingTime::dateKey(const QDateTime& moment)
{
    // No zero padding: 7 March 2024 gives "2024-3-7". Such keys can be compared for equality but
    // do not sort by date as text.
    const QDate day = moment.date();
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

QCoro::Task<ImageReaderReadingTime::Log> ImageReaderReadingTime::startLog(qint64 bookId, QString bookName, QDateTime moment)
{
    const QString date = dateKey(moment);
    const QString stamp = moment.toString(Qt::ISODateWithMs);
    Log log;
    log.id = co_await LogOps::startReadingLog(bookId, bookName, stamp, stamp, date, QStringLiteral("local"));
    if (log.id) {
        log.date = date;
    }
    co_return log;
}

QCoro::Task<ImageReaderReadingTime::Log> ImageReaderReadingTime::tick(qint64 bookId, QString bookName, QDateTime moment, Log held)
{
    const QString date = dateKey(moment);
    const SqlRows today = co_await LocalOps::queryReadTime(date);
    const SqlRows rows = co_await LocalOps::queryData(bookId);
    if (!rows.isEmpty()) {
        QVariantMap row;
        row.insert(QString::fromLatin1("readTime"), rows.first().value(QStringLiteral("readTime")).toLongLong() + tickSeconds);
        co_await LocalOps::updateData(bookId, row);
    }
    const qint64 daySeconds = today.isEmpty() ? tickSeconds : today.first().value(QStringLiteral("time")).toLongLong() + tickSeconds;
    co_await LocalOps::insertReadTime(date, daySeconds);
    Log log = held;
    // Past midnight the old log is ended and a new one begun. A log that failed to start has no
    // date, so the next tick tries again.
    if (log.date != date) {
        if (log.id) {
            co_await LogOps::updateReadingLogEndTime(*log.id);
        }
        log = co_await startLog(bookId, bookName, moment);
    }
    if (log.id) {
        co_await LogOps::updateReadingLog(*log.id);
    }
    TimerController::readingRecorded();
    co_return log;
}
