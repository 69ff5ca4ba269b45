/*
 * Credits reading time to a book, its day and that day's log, one tick at a time. No state is kept
 * here: the caller holds the returned Log and passes it to the next tick. The date inside it
 * decides whether a tick extends the log or closes it and opens another.
 */
#include "app/page_controller/image_reader_reading_time.h"

#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/page_controller/timer_controller.h"

using LogOps = DatabaseControllerReadingLogOperations;

QString ImageReaderReadingTime::dateKey(const QDateTime& moment)
{
    return LogOps::dayKey(moment.date());
}

QCoro::Task<ImageReaderReadingTime::Log> ImageReaderReadingTime::startLog(qint64 bookId, QString bookName, QDateTime moment,
                                                                       bool isStream)
{
    const QString date = dateKey(moment);
    const QString stamp = LogOps::timeStamp(moment);
    Log log;
    log.id = co_await LogOps::startReadingLog(bookId, bookName, stamp, stamp, date, isStream ? QStringLiteral("stream") : QStringLiteral("local"));
    // Without an id the date stays empty too, so the next tick() sees a different day and tries to
    // open a log again.
    if (log.id) {
        log.date = date;
    }
    co_return log;
}

QCoro::Task<ImageReaderReadingTime::Log> ImageReaderReadingTime::tick(qint64 bookId, QString bookName, QDateTime moment, Log held,
                                                                   bool isStream)
{
    const QString date = dateKey(moment);
    // Added in SQL: a text reader writing the same rows between a read and a write here
    // would otherwise lose its seconds.
    co_await LogOps::addTickToBookAndDay(bookId, isStream, date);
    Log log = held;
    // A Log that was never opened has no date and also lands here, with nothing to close. A tick
    // at 00:00:05 that holds yesterday's log closes it, and the whole tick counts for the new day.
    if (log.date != date) {
        if (log.id) {
            co_await LogOps::updateReadingLogEndTime(*log.id);
        }
        log = co_await startLog(bookId, bookName, moment, isStream);
    }
    if (log.id) {
        co_await LogOps::updateReadingLog(*log.id);
    }
    TimerController::readingRecorded(date);
    co_return log;
}
