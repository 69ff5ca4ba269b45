/*
 * Loads the notes of one book from the stream or the local library and keeps them as a sorted
 * list. Each completed `load()` replaces the whole list and emits `changed()`; a result that
 * arrives after closing or destruction is dropped.
 */
#include "app/page_controller/book_notes_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"

#include <QPointer>

#include <algorithm>

BookNotesController::BookNotesController(std::optional<qint64> bookId, bool stream, QObject* parent)
    : QObject(parent), bookId_(bookId), stream_(stream)
{
}

QCoro::Task<> BookNotesController::load()
{
    // Without a book id the list stays as it is and no signal is sent.
    if (!bookId_) {
        co_return;
    }
    QPointer<BookNotesController> self(this);
    const qint64 id = *bookId_;
    // Two awaits in one conditional expression lose their result under GCC 12.
    SqlRows rows;
    if (stream_) {
        rows = co_await DatabaseControllerStreamLibraryOperations::queryStreamAnnotations(id);
    } else {
        rows = co_await DatabaseControllerLocalLibraryOperations::queryAllAnnotations(id);
    }
    if (!self || closed_) {
        co_return;
    }
    QList<BookDetailNote> notes;
    notes.reserve(rows.size());
    for (const SqlRow& row : rows) {
        notes.append(BookDetailNote::fromMap(row));
    }
    // Newest first, as the notes browser lists them.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const BookDetailNote& a, const BookDetailNote& b) { return a.annotationId > b.annotationId; });
    // Sorted by falling id: 3, 9, 5 becomes 9, 5, 3. An empty result also replaces the earlier
    // notes.
    notes_ = std::move(notes);
    emit changed();
}
