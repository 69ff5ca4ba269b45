#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/reading_list.h"
#include "app/model/reading_list_scope.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// The reading lists of one scope on the library database. Every value is bound; only the
// scope's own table and column names go into the statements. Each write tells
// `ReadingListOperations` once it is done; no failure is caught here.
class ReadingListTableOperations {
public:
    // The scope's lists by id, counting only members that still belong to the scope.
    static QCoro::Task<QList<ReadingList>> queryReadingLists(ReadingListScope scope);
    // The member book rows (all book columns and "added_at"), oldest addition first.
    static QCoro::Task<SqlTable> queryReadingListBooks(ReadingListScope scope, qint64 listId);
    // The new list's id. A blank name is a FormatError; a taken one the database's UNIQUE error.
    static QCoro::Task<qint64> createReadingList(ReadingListScope scope, QString name);
    static QCoro::Task<> renameReadingList(ReadingListScope scope, qint64 listId, QString name);
    // The list and its member rows; the books stay.
    static QCoro::Task<> deleteReadingList(ReadingListScope scope, qint64 listId);
    // All or none: one book outside the scope rolls the batch back. Members keep their
    // first addition time.
    static QCoro::Task<> addBooksToReadingList(ReadingListScope scope, qint64 listId, QList<qint64> bookIds);
    static QCoro::Task<> removeReadingListBook(ReadingListScope scope, qint64 listId, qint64 bookId);

    // StateError when the stream library is gone or belongs to a Komga, Kavita or OPDS mount.
    static QCoro::Task<> validateScope(SqlExecutor& db, ReadingListScope scope);
    // StateError when the list is not one of the scope's.
    static QCoro::Task<> validateList(SqlExecutor& db, ReadingListScope scope, qint64 listId);

    // Local date and time, milliseconds always and microseconds when not zero.
    static QString timeText();
};
