#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/sql_table.h"

#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <optional>

// The statistics page's figures that SQLite works out itself, so that a reload never
// hands the whole library or reading log to the UI thread row by row.
class DatabaseControllerStatisticsOperations {
public:
    // The books the statistics count: the local library as it lists them (not deleted,
    // privacy applied) or every book of one stream mount.
    struct Scope {
        std::optional<qint64> streamMountId;
        bool privacyEnabled = false;
        bool privacyMode = false;
        // "stream" or "local", the reading log's book_type.
        QString bookType() const;
    };

    struct BookTotals {
        qint64 books = 0;
        qint64 read = 0;
    };

    static QCoro::Task<BookTotals> queryBookTotals(Scope scope);
    // The opened books of the scope (lastTime other than "000000"), the most read time
    // first; equal times in the order the library lists them (book id, for a mount its
    // remote path).
    static QCoro::Task<SqlTable> queryOpenedBooks(Scope scope);
    // Per day key the two books of the scope read most that day (at least a second),
    // equal totals by ascending id: rows of date, book_id, book_name (the day's newest
    // log row's), total_duration and themeColor, keys in text order.
    static QCoro::Task<SqlRows> queryTopBooksOfEachDay(Scope scope);
};
