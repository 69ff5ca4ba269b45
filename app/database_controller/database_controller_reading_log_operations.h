#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include "app/database_controller/sql_executor.h"

#include <qcoro/qcorotask.h>

#include <optional>

// The reading log of the statistics: one row per book, library kind ("local" or
// "stream") and day key ("2025-3-7", no leading zeros), and the readers' tick that adds
// 20 seconds to a book, its day and its log.
class DatabaseControllerReadingLogOperations {
public:
    static constexpr int tickSeconds = 20;

    // One book's seconds in a ranking period.
    struct Ranking {
        qint64 bookId = 0;
        qint64 totalDuration = 0;
        bool operator==(const Ranking&) const = default;
    };

    // Deletes the rows of one library book (book type 'local').
    static QCoro::Task<void> deleteReadingLogByBookId(qint64 bookId);
    // In one transaction: the book's row of the day gets the name and end time, with the
    // durations of duplicate rows folded into the earliest one (which keeps its start),
    // or a new row is made. Its id; none when the database cannot be opened.
    static QCoro::Task<std::optional<qint64>> startReadingLog(qint64 bookId, QString bookName, QString startTime,
                                                              QString endTime, QString date, QString bookType);
    // 20 seconds more and the end time now.
    static QCoro::Task<void> updateReadingLog(qint64 logId);
    static QCoro::Task<void> updateReadingLogEndTime(qint64 logId);
    // 20 seconds more on the book's readTime and on the day's ReadTime row, added in SQL
    // so that a text reader writing the same rows meanwhile loses nothing.
    static QCoro::Task<void> addTickToBookAndDay(qint64 bookId, bool isStream, QString date);

    // Rows of date, book_id, book_name, total_duration: per day and book of the type, the
    // most-read first, equal totals by ascending book id; days in the key's text order.
    static QCoro::Task<SqlRows> queryAllReadingLogSummaries(QString bookType);
    // The books of the type read in [start, end), most-read first. A bad day key fails
    // the whole query with a FormatError.
    static QCoro::Task<QList<Ranking>> queryReadingLogRankings(QString bookType, QDateTime start, QDateTime end);
    // The same from rows of book_id, duration and date.
    static QList<Ranking> buildReadingLogRankings(const SqlRows& rows, const QDateTime& start, const QDateTime& end);
    // Drops books without seconds; the most-read first, equal totals by ascending id.
    static void sortRankings(QList<Ranking>& rankings);
    // Rows of book_id, book_name, total_duration of the local books read on the day.
    static QCoro::Task<SqlRows> queryReadingLogSummaryByDate(QString date);

    // The day a key names; a FormatError "Invalid reading log date" unless it is three
    // "-"-separated decimal numbers naming a real date.
    static QDate parseDayKey(const QString& key);
    // The same day at local midnight.
    static QDateTime parseReadingLogDate(const QString& key);
    static QString dayKey(const QDate& day);
    // ISO local date-time with milliseconds and no zone, as the log's time stamps.
    static QString timeStamp(const QDateTime& moment);
};
