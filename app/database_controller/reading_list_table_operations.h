#pragma once

#include "app/database_controller/sql_executor.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The reading lists of one scope: the local library (by private mark) or one stream
// library (by its mount id). Local lists hold `Books` ids, stream lists `StreamBooks` ids.
class ReadingListTableOperations {
public:
    struct Scope {
        std::optional<qint64> mountId;
        bool isPrivate = false;
    };

    // Each row: "list_id", "name", "book_count"; by name.
    static QCoro::Task<SqlRows> queryLists(Scope scope);
    // None when the name is empty or the scope has a list of that name already.
    static QCoro::Task<std::optional<qint64>> createList(Scope scope, QString name);
    // Books already on the list stay as they are; answers how many were new.
    static QCoro::Task<int> addBooks(Scope scope, qint64 listId, QList<qint64> bookIds);
    // The book rows of a list in the order they were added. Local rows are `Books` rows,
    // stream rows `StreamBooks` rows.
    static QCoro::Task<SqlRows> queryListBooks(Scope scope, qint64 listId);
};
