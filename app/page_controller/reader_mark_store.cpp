/*
 * Sends each bookmark or annotation request to one of two database operation classes, chosen by
 * `isStream` at the top of each method. Nothing is kept between calls, and an exception from the
 * database layer reaches the caller through the co_await. The flag must match the id passed with
 * it: local and remote records sit in separate tables, so the same number can name a row in both.
 */
#include "app/page_controller/reader_mark_store.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"

using Ops = DatabaseControllerLocalLibraryOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

QCoro::Task<SqlRows> ReaderMarkStore::bookmarks(bool isStream, qint64 bookId)
{
    if (!isStream) {
        co_return co_await Ops::queryBookmark(bookId);
    }
    co_return co_await StreamOps::queryStreamBookmarks(bookId);
}

QCoro::Task<void> ReaderMarkStore::addBookmark(bool isStream, qint64 bookId, QString title, QString cfi,
                                               QString describe, double percent)
{
    // The insert calls take the description before the title, the reverse of this method's
    // parameters. Both are QString, so a mix-up compiles and would only show as swapped texts in
    // the list.
    if (!isStream) {
        co_await Ops::insertBookmark(cfi, bookId, describe, title, percent);
        co_return;
    }
    co_await StreamOps::insertStreamBookmark(cfi, bookId, describe, title, percent);
}

QCoro::Task<void> ReaderMarkStore::removeBookmark(bool isStream, qint64 bookId, QString cfi)
{
    // The mark is found by book and location together, so a caller needs no row id.
    if (!isStream) {
        co_await Ops::deleteBookmark(bookId, cfi);
        co_return;
    }
    co_await StreamOps::deleteStreamBookmark(bookId, cfi);
}

QCoro::Task<SqlRows> ReaderMarkStore::annotations(bool isStream, qint64 bookId)
{
    if (!isStream) {
        co_return co_await Ops::queryAllAnnotations(bookId);
    }
    co_return co_await StreamOps::queryStreamAnnotations(bookId);
}

QCoro::Task<SqlRows> ReaderMarkStore::annotationsAt(bool isStream, qint64 bookId, QString cfi)
{
    // Hands back rows rather than one record: the caller handles both an empty result and several
    // annotations at one location.
    if (!isStream) {
        co_return co_await Ops::queryAnnotationByCfi(bookId, cfi);
    }
    co_return co_await StreamOps::queryStreamAnnotationByCfi(bookId, cfi);
}

QCoro::Task<qint64> ReaderMarkStore::insertAnnotation(bool isStream, qint64 bookId, QString cfi, QString type,
                                                      QString color, QString description, double percent, QString note,
                                                      QString title)
{
    if (!isStream) {
        co_return co_await Ops::insertAnnotation(bookId, cfi, type, color, description, percent, note, title);
    }
    co_return co_await StreamOps::insertStreamAnnotation(bookId, cfi, type, color, description, percent, note, title);
}

QCoro::Task<void> ReaderMarkStore::updateAnnotation(bool isStream, qint64 annotationId, QString type, QString color,
                                                    QString description, QString note)
{
    // The row is found by the annotation's own id, so no book id is needed. Location, percent and
    // title are not passed on, so an edit cannot move an annotation through this call.
    if (!isStream) {
        co_await Ops::updateAnnotation(annotationId, type, color, description, note);
        co_return;
    }
    co_await StreamOps::updateStreamAnnotation(annotationId, type, color, description, note);
}

QCoro::Task<void> ReaderMarkStore::deleteAnnotation(bool isStream, qint64 annotationId)
{
    if (!isStream) {
        co_await Ops::deleteAnnotations(annotationId);
        co_return;
    }
    co_await StreamOps::deleteStreamAnnotation(annotationId);
}
