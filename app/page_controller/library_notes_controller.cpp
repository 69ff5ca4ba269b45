/*
 * Loads the books that have notes, then the notes of a selected book, and filters both lists in
 * memory when they are asked for. Each load takes a new generation number before its query and
 * applies the reply only while that number is still the latest and the controller is alive and
 * open. Changes are announced through changed(), and the visible lists are computed afresh on each
 * call.
 */
#include "app/page_controller/library_notes_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/service/mounted_book_cover_service.h"
#include "platform/tarvo_error.h"

#include <QPointer>

#include <algorithm>

LibraryNotesController::LibraryNotesController(bool privateScope, std::optional<qint64> mountId, QObject* parent)
    : QObject(parent), privateScope_(privateScope), mountId_(mountId)
{
}

QCoro::Task<> LibraryNotesController::load()
{
    QPointer<LibraryNotesController> self(this);
    // If load() is called twice, giving generations 4 and 5, the reply for 4 is dropped even when
    // it arrives last.
    const quint64 generation = ++booksGeneration_;
    booksLoading_ = true;
    booksError_.reset();
    emit changed();
    // Tests self first, as the other members cannot be read once the controller is destroyed.
    auto current = [self, generation]() { return self && !self->closed_ && self->booksGeneration_ == generation; };
    try {
        const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryLibraryNoteBooks(privateScope_, mountId_);
        if (!current()) {
            co_return;
        }
        QList<LibraryNoteBook> books;
        for (const SqlRow& row : rows) {
            books.append(LibraryNoteBook::fromMap(row));
        }
        self->books_ = books;
        std::optional<LibraryNoteBook> kept;
        // The selection survives a reload when its id is still listed, and takes the fresh row so
        // that a changed name or author shows.
        if (self->selectedBook_) {
            for (const LibraryNoteBook& book : books) {
                if (book.id == self->selectedBook_->id) {
                    kept = book;
                    break;
                }
            }
        }
        if (kept) {
            self->selectedBook_ = kept;
        } else {
            // The selected book is gone, or none was selected: the notes side is reset, which also
            // drops a notes query still running.
            self->showBooks();
        }
    } catch (const std::exception& error) {
        if (!current()) {
            co_return;
        }
        // The books of the last successful load stay in place beside the error.
        self->booksError_ = errorText(error);
    }
    // Checked once more, because showBooks() emits changed() and a listener may have closed the
    // controller or begun another load.
    if (current()) {
        self->booksLoading_ = false;
        emit self->changed();
    }
}

void LibraryNotesController::showBooks()
{
    if (closed_) {
        return;
    }
    // Makes a selectBook() still waiting for its rows stale, so its notes cannot appear after the
    // return to the books.
    ++notesGeneration_;
    selectedBook_.reset();
    notes_.clear();
    noteQuery_.clear();
    notesLoading_ = false;
    notesError_.reset();
    emit changed();
}

QCoro::Task<> LibraryNotesController::selectBook(LibraryNoteBook book)
{
    if (closed_) {
        co_return;
    }
    QPointer<LibraryNotesController> self(this);
    // Selecting the same book again reloads its notes but keeps the search text; another book
    // starts with an empty search.
    if (!selectedBook_ || selectedBook_->id != book.id) {
        noteQuery_.clear();
    }
    selectedBook_ = book;
    const quint64 generation = ++notesGeneration_;
    // Emptied before the query, so the previous book's notes are never shown under the new
    // selection.
    notes_.clear();
    notesLoading_ = true;
    notesError_.reset();
    emit changed();
    auto current = [self, generation]() { return self && !self->closed_ && self->notesGeneration_ == generation; };
    try {
        const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::queryLibraryNotes(book.id, privateScope_, mountId_);
        if (!current()) {
            co_return;
        }
        QList<BookDetailNote> notes;
        for (const SqlRow& row : rows) {
            notes.append(BookDetailNote::fromMap(row));
        }
        self->notes_ = notes;
    } catch (const std::exception& error) {
        if (!current()) {
            co_return;
        }
        self->notesError_ = errorText(error);
    }
    if (current()) {
        self->notesLoading_ = false;
        emit self->changed();
    }
}

void LibraryNotesController::searchBooks(const QString& text)
{
    if (!closed_) {
        bookQuery_ = text;
        emit changed();
    }
}

void LibraryNotesController::searchNotes(const QString& text)
{
    if (!closed_) {
        noteQuery_ = text;
        emit changed();
    }
}

QList<LibraryNoteBook> LibraryNotesController::visibleBooks() const
{
    // A blank search becomes an empty string, which every text contains, so the full list is
    // shown.
    const QString query = bookQuery_.trimmed().toLower();
    QList<LibraryNoteBook> shown;
    for (const LibraryNoteBook& book : books_) {
        if (book.name.toLower().contains(query) || book.author.toLower().contains(query)) {
            shown.append(book);
        }
    }
    return shown;
}

QList<BookDetailNote> LibraryNotesController::visibleNotes() const
{
    const QString query = noteQuery_.trimmed().toLower();
    QList<BookDetailNote> shown;
    for (const BookDetailNote& note : notes_) {
        // One matching field is enough, and the search text is matched as a whole, not word by
        // word.
        if (note.description.toLower().contains(query) || note.note.toLower().contains(query) ||
            note.title.toLower().contains(query)) {
            shown.append(note);
        }
    }
    return shown;
}

std::optional<QString> LibraryNotesController::coverPath(const LibraryNoteBook& book, const QString& documentsPath) const
{
    // The local path is built without checking that the file exists.
    if (!mountId_) {
        return documentsPath + QStringLiteral("/image/") + QString::number(book.id) + QStringLiteral(".jpg");
    }
    return MountedBookCoverService::findCachedCover(documentsPath, book.uniqueId.value_or(QString()));
}
