#include "app/database_controller/database_controller_reading_log_operations.h"

#include "app/database_controller/database_controller.h"

QCoro::Task<void> DatabaseControllerReadingLogOperations::deleteReadingLogByBookId(qint64 bookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(QStringLiteral("ReadingLog"), QStringLiteral("book_id = ? AND book_type = 'local'"),
                            sqlArgs(bookId));
}
