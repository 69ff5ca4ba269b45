#include "app/page_controller/reader_mark_store.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> connection()
{
    co_return co_await DatabaseController::instance().database();
}

} // namespace

QCoro::Task<SqlRows> ReaderMarkStore::bookmarks(bool isStream, qint64 bookId)
{
    if (!isStream) {
        co_return co_await Ops::queryBookmark(bookId);
    }
    auto db = co_await connection();
    co_return co_await db->query(lit("StreamBookmarks"), lit("stream_book_id = ?"), sqlArgs(bookId));
}

QCoro::Task<void> ReaderMarkStore::addBookmark(bool isStream, qint64 bookId, QString title, QString cfi,
                                               QString describe, double percent)
{
    if (!isStream) {
        co_await Ops::insertBookmark(cfi, bookId, describe, title, percent);
        co_return;
    }
    const SqlValues values{{lit("bookmark_cfi"), cfi},
                           {lit("stream_book_id"), bookId},
                           {lit("percent"), percent},
                           {lit("describe"), describe},
                           {lit("title"), title}};
    auto db = co_await connection();
    co_await db->insert(lit("StreamBookmarks"), values, ConflictAlgorithm::replace);
}

QCoro::Task<void> ReaderMarkStore::removeBookmark(bool isStream, qint64 bookId, QString cfi)
{
    if (!isStream) {
        co_await Ops::deleteBookmark(bookId, cfi);
        co_return;
    }
    auto db = co_await connection();
    co_await db->deleteRows(lit("StreamBookmarks"), lit("stream_book_id = ? AND bookmark_cfi = ?"), sqlArgs(bookId, cfi));
}

QCoro::Task<SqlRows> ReaderMarkStore::annotations(bool isStream, qint64 bookId)
{
    if (!isStream) {
        co_return co_await Ops::queryAllAnnotations(bookId);
    }
    auto db = co_await connection();
    co_return co_await db->query(lit("StreamAnnotations"), lit("stream_book_id = ?"), sqlArgs(bookId));
}

QCoro::Task<SqlRows> ReaderMarkStore::annotationsAt(bool isStream, qint64 bookId, QString cfi)
{
    if (!isStream) {
        co_return co_await Ops::queryAnnotationByCfi(bookId, cfi);
    }
    auto db = co_await connection();
    co_return co_await db->query(lit("StreamAnnotations"), lit("stream_book_id = ? AND cfi = ?"), sqlArgs(bookId, cfi));
}

QCoro::Task<qint64> ReaderMarkStore::insertAnnotation(bool isStream, qint64 bookId, QString cfi, QString type,
                                                      QString color, QString description, double percent, QString note,
                                                      QString title)
{
    if (!isStream) {
        co_return co_await Ops::insertAnnotation(bookId, cfi, type, color, description, percent, note, title);
    }
    const SqlValues values{{lit("stream_book_id"), bookId}, {lit("cfi"), cfi},
                           {lit("type"), type},             {lit("color"), color},
                           {lit("description"), description}, {lit("note"), note},
                           {lit("title"), title},           {lit("percent"), percent}};
    auto db = co_await connection();
    co_return co_await db->insert(lit("StreamAnnotations"), values, ConflictAlgorithm::replace);
}

QCoro::Task<void> ReaderMarkStore::updateAnnotation(bool isStream, qint64 annotationId, QString type, QString color,
                                                    QString description, QString note)
{
    if (!isStream) {
        co_await Ops::updateAnnotation(annotationId, type, color, description, note);
        co_return;
    }
    const SqlValues values{{lit("type"), type}, {lit("color"), color}, {lit("description"), description}, {lit("note"), note}};
    auto db = co_await connection();
    co_await db->update(lit("StreamAnnotations"), values, lit("annotation_id = ?"), sqlArgs(annotationId));
}

QCoro::Task<void> ReaderMarkStore::deleteAnnotation(bool isStream, qint64 annotationId)
{
    if (!isStream) {
        co_await Ops::deleteAnnotations(annotationId);
        co_return;
    }
    auto db = co_await connection();
    co_await db->deleteRows(lit("StreamAnnotations"), lit("annotation_id = ?"), sqlArgs(annotationId));
}
