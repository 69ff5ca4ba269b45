#pragma once

#include <QtGlobal>

#include <qcoro/qcorotask.h>

// The reading log of the statistics: one row per reading session.
class DatabaseControllerReadingLogOperations {
public:
    // Deletes the rows of one library book (book type 'local').
    static QCoro::Task<void> deleteReadingLogByBookId(qint64 bookId);
};
