/*
 * Brings a timestamp to milliseconds, judging its unit by its printed length, rejects values past
 * the limit, and prints the local date and time with zero-padded fields.
 */
#include "app/service/convert_time_stamp_to_date.h"

#include "platform/tarvo_error.h"

#include <QDateTime>

QString convertTimeStampToDate(qint64 timestamp)
{
    constexpr qint64 limit = 8'640'000'000'000'000;
    qint64 milliseconds = timestamp;
    // 1700000000 has ten characters and becomes 1700000000000 ms, while 1700000000000 is taken as
    // it is; -999999999 also counts ten and is read as seconds.
    if (QString::number(timestamp).size() == 10) {
        milliseconds = timestamp * 1000; // ten digits cannot overflow
    }
    if (milliseconds < -limit || milliseconds > limit) {
        throw RangeError(QStringLiteral("Timestamp out of range: ") + QString::number(timestamp));
    }
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime);
    // The year always in four digits, as the format promises, also before year 1000.
    const QDate date = local.date();
    const QTime time = local.time();
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}
