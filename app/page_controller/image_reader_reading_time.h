#pragma once

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The reading time of the image readers (comics, PDF books): a reading log per book and
// day, and 20 seconds a tick to the book's row, the day's total and the day's log.
class ImageReaderReadingTime {
public:
    static constexpr int tickSeconds = 20;

    // What a reader holds between ticks: its open log and the day it was opened for.
    struct Log {
        std::optional<qint64> id;
        std::optional<QString> date;
    };

    // The day of a moment, year-month-day without leading zeros.
    static QString dateKey(const QDateTime& moment);
    // Opens (or finds) the book's log of the moment's day; no date is held without an id.
    // A stream book's log and seconds go to the stream tables.
    static QCoro::Task<Log> startLog(qint64 bookId, QString bookName, QDateTime moment, bool isStream = false);
    // One tick at the moment for a local book: its row, the day's total and the day's log
    // (closing the held log and opening a new one when the day changed). Answers the log
    // held afterwards.
    static QCoro::Task<Log> tick(qint64 bookId, QString bookName, QDateTime moment, Log held, bool isStream = false);
};
