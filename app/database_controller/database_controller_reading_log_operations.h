#pragma once

#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <optional>

// The reading log of the statistics: one row per reading session.
class DatabaseControllerReadingLogOperations {
public:
    // Deletes the rows of one library book (book type 'local').
    static QCoro::Task<void> deleteReadingLogByBookId(qint64 bookId);
    // The row of the book, type and date (duplicates folded into the first) gets the name
    // and end time, or a new row is made. Its id; none when the database cannot be opened.
    static QCoro::Task<std::optional<qint64>> startReadingLog(qint64 bookId, QString bookName, QString startTime,
                                                              QString endTime, QString date, QString bookType);
    // 20 seconds more and the end time now.
    static QCoro::Task<void> updateReadingLog(qint64 logId);
    static QCoro::Task<void> updateReadingLogEndTime(qint64 logId);
    // The seconds read on a date (the readers' "2026-12-5" form), all books together.
    static QCoro::Task<qint64> readSecondsOn(QString date);
};
