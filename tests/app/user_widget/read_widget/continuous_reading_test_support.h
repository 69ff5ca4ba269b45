#pragma once

#include "app/page_controller/continuous_reading_service.h"

#include <QList>
#include <QString>

// Stores a list of three local books, ids `firstId`.. and names `name` with 1, 2, 3, with
// the middle one open.
inline void setThreeBookContext(qint64 firstId, const QString& name)
{
    QList<Book> books;
    for (int i = 0; i < 3; ++i) {
        Book book;
        book.bookId = firstId + i;
        book.name = name.arg(i + 1);
        books << book;
    }
    ContinuousReadingService::setContext(
        ContinuousReadingService::localBooks(QStringLiteral("/docs"), books, 1, QStringLiteral("local_series_1_null")));
}
