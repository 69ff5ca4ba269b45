/*
 * Checks that a note still exists, then opens its book at the note's location, through the stream
 * service when a mount is given and from the local row otherwise. Each check runs before any
 * reader opens, and a failed one throws StateError with a translated text. A window that
 * disappears during a query ends the call quietly instead.
 */
#include "app/page_controller/library_note_open_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/model/book.h"
#include "app/page_controller/book_open_service.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "platform/tarvo_error.h"

#include <algorithm>

QCoro::Task<> LibraryNoteOpenService::open(QPointer<QWidget> context, QString documentsPath, qint64 bookId, bool isPrivate,
                                           std::optional<CloudMount> mount, BookDetailNote note)
{
    std::optional<qint64> mountId;
    if (mount) {
        bool ok = false;
        // The mount carries its id as text while the query takes a number; text that is not a
        // whole number is treated as not connected.
        const qint64 id = mount->id.toLongLong(&ok);
        if (!ok) {
            throw StateError(S::texts().cloudNotConnected());
        }
        mountId = id;
    }
    const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryLibraryNotes(bookId, isPrivate, mountId);
    // The caller's note may be older than the database, so its id is looked up among the current
    // rows.
    const bool stillThere = std::any_of(rows.begin(), rows.end(), [&note](const SqlRow& row) {
        return row.value(QStringLiteral("annotation_id")).toLongLong() == note.annotationId;
    });
    if (!stillThere) {
        throw StateError(S::texts().bookNotExist());
    }
    if (!context) {
        co_return;
    }
    if (mount) {
        // A remote book opens at the note through its mount, under the loading overlay.
        StreamBookOpenCall call;
        call.targetLocation = note.cfi;
        co_await StreamBookOpenService::openStored(context, bookId, call);
        co_return;
    }
    const SqlRows books = co_await DatabaseControllerLocalLibraryOperations::queryData(bookId);
    // The id must match exactly one row; none means the book was removed after the note was
    // listed.
    if (books.size() != 1) {
        throw StateError(S::texts().bookNotExist());
    }
    const Book book = Book::fromMap(books.first());
    // Checked again, because the second query was another wait in which the window could close.
    if (!context) {
        co_return;
    }
    BookOpenService::OpenOptions options;
    options.targetLocation = note.cfi;
    co_await BookOpenService::openBook(context, documentsPath, book, options);
}
