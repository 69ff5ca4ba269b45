#pragma once

#include "app/model/book_detail_note.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

// The notes of one book for its details page: the local library's or a remote book's.
class BookNotesController : public QObject {
    Q_OBJECT
public:
    // No book id: a remote book without a row, which has no notes.
    BookNotesController(std::optional<qint64> bookId, bool stream, QObject* parent = nullptr);

    const QList<BookDetailNote>& notes() const { return notes_; }
    bool isStream() const { return stream_; }
    void close() { closed_ = true; }

    // Reads the notes, newest first; a failure passes to the caller and keeps the list.
    QCoro::Task<> load();

signals:
    void changed();

private:
    std::optional<qint64> bookId_;
    bool stream_;
    bool closed_ = false;
    QList<BookDetailNote> notes_;
};
