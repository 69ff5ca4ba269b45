/*
 * Holds what a notes browser shows and offers it through read-only accessors, with one signal for
 * every kind of change. Books and notes each have their own loading flag, error and generation
 * counter, so one side can load or fail without disturbing the other. A listener reads the state
 * again after changed(), as the signal carries no details.
 */
#pragma once

#include "app/model/book_detail_note.h"
#include "app/model/library_note_book.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The notes browser's state: the scope's books with notes, the selected book and its
// notes, and the two searches. The newest request of each side wins; once closed it
// changes nothing.
class LibraryNotesController : public QObject {
    Q_OBJECT
public:
    LibraryNotesController(bool privateScope, std::optional<qint64> mountId, QObject* parent = nullptr);

    QCoro::Task<> load();
    void showBooks();
    QCoro::Task<> selectBook(LibraryNoteBook book);
    void searchBooks(const QString& text);
    void searchNotes(const QString& text);
    // Sets the flag without a signal; replies that arrive later are dropped.
    void close() { closed_ = true; }

    QList<LibraryNoteBook> visibleBooks() const;
    QList<BookDetailNote> visibleNotes() const;
    // Local: "<documents>/image/<id>.jpg"; stream: the cached custom cover, if any.
    std::optional<QString> coverPath(const LibraryNoteBook& book, const QString& documentsPath) const;

    std::optional<qint64> mountId() const { return mountId_; }
    bool privateScope() const { return privateScope_; }
    const QList<LibraryNoteBook>& books() const { return books_; }
    const QList<BookDetailNote>& notes() const { return notes_; }
    const std::optional<LibraryNoteBook>& selectedBook() const { return selectedBook_; }
    const QString& bookQuery() const { return bookQuery_; }
    const QString& noteQuery() const { return noteQuery_; }
    bool booksLoading() const { return booksLoading_; }
    bool notesLoading() const { return notesLoading_; }
    const std::optional<QString>& booksError() const { return booksError_; }
    const std::optional<QString>& notesError() const { return notesError_; }

signals:
    void changed();

private:
    bool privateScope_;
    // Empty for the local library; passed to the queries and also decides where covers are looked
    // for.
    std::optional<qint64> mountId_;
    QList<LibraryNoteBook> books_;
    QList<BookDetailNote> notes_;
    // A copy rather than a pointer into books_, so replacing that list on a reload leaves it
    // valid.
    std::optional<LibraryNoteBook> selectedBook_;
    QString bookQuery_;
    QString noteQuery_;
    bool booksLoading_ = false;
    bool notesLoading_ = false;
    std::optional<QString> booksError_;
    std::optional<QString> notesError_;
    // Raised by each load(), and compared after the query to recognise an outdated reply.
    quint64 booksGeneration_ = 0;
    // Raised by selectBook() and also by showBooks(), which cancels a pending selection.
    quint64 notesGeneration_ = 0;
    bool closed_ = false;
};

