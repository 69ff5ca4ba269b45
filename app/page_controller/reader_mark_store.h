/*
 * Gives readers one set of calls for the marks of local and remote books, so that code above it
 * passes a flag instead of choosing a table itself.
 */
#pragma once

#include "app/database_controller/sql_executor.h"

#include <qcoro/qcorotask.h>

// Bookmarks and annotations of one book, local (`Bookmarks`, `Annotations`) or remote
// (`StreamBookmarks`, `StreamAnnotations`, keyed by the stream book id).
class ReaderMarkStore {
public:
    // The class holds no state and has static methods only, so there is nothing to construct.
    ReaderMarkStore() = delete;

    static QCoro::Task<SqlRows> bookmarks(bool isStream, qint64 bookId);
    static QCoro::Task<void> addBookmark(bool isStream, qint64 bookId, QString title, QString cfi, QString describe,
                                         double percent);
    static QCoro::Task<void> removeBookmark(bool isStream, qint64 bookId, QString cfi);

    static QCoro::Task<SqlRows> annotations(bool isStream, qint64 bookId);
    static QCoro::Task<SqlRows> annotationsAt(bool isStream, qint64 bookId, QString cfi);
    static QCoro::Task<qint64> insertAnnotation(bool isStream, qint64 bookId, QString cfi, QString type, QString color,
                                                QString description, double percent, QString note, QString title);
    // `annotationId` is a row id from the table that `isStream` selects; used with the other flag
    // value it would address an unrelated row.
    static QCoro::Task<void> updateAnnotation(bool isStream, qint64 annotationId, QString type, QString color,
                                              QString description, QString note);
    static QCoro::Task<void> deleteAnnotation(bool isStream, qint64 annotationId);
};
