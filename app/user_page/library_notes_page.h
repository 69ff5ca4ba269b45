#pragma once

#include "app/model/book_detail_note.h"
#include "app/model/cloud_mount.h"
#include "app/model/library_note_book.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CapsuleSearchBox;
class LibraryNotesController;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

// The notes of a list of notes as cards, full text; a tap hands the note over.
class BookNotesList : public QWidget {
    Q_OBJECT
public:
    BookNotesList(QList<BookDetailNote> notes, std::function<void(const BookDetailNote&)> onTap,
                  std::optional<QMargins> insets = std::nullopt, QWidget* parent = nullptr);
};

// One note in full, with the button that goes to its passage.
class BookNoteDetails : public QWidget {
    Q_OBJECT
public:
    explicit BookNoteDetails(BookDetailNote note, QWidget* parent = nullptr);
    const BookDetailNote& note() const { return note_; }

signals:
    void jump();

private:
    BookDetailNote note_;
};

// The notes browser of one library: the books with notes on the left, the selected book's
// notes on the right, each side searchable. A note opens in a sheet whose button opens
// the book at the note. Private books show only in privacy mode, and only they.
class LibraryNotesPage : public QWidget {
    Q_OBJECT
public:
    LibraryNotesPage(QString documentsPath, std::optional<CloudMount> mount, bool privacyMode, QWidget* parent = nullptr);
    ~LibraryNotesPage() override;

    LibraryNotesController& controller() const { return *controller_; }
    QCoro::Task<> reload();
    QCoro::Task<> selectBook(LibraryNoteBook book);
    // Opens the note's sheet; its button opens the book.
    QCoro::Task<> showNote(BookDetailNote note);
    // The width of the book column for a page of this width.
    static int bookColumnWidth(int width);
    // Tests stand in for the sheet: answers whether the note's button was pressed.
    void setNoteSheet(std::function<QCoro::Task<bool>(QPointer<QWidget>, BookDetailNote)> sheet) { noteSheet_ = std::move(sheet); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    QWidget* buildBooksBody();
    QWidget* buildNotesBody();
    QWidget* bookItem(const LibraryNoteBook& book);
    QWidget* errorView(const QString& failure, std::function<void()> retry);

    QString documentsPath_;
    std::optional<CloudMount> mount_;
    bool privacyMode_;
    LibraryNotesController* controller_;
    QWidget* bookColumn_;
    QWidget* notePane_;
    CapsuleSearchBox* bookSearch_;
    CapsuleSearchBox* noteSearch_;
    QScrollArea* booksArea_;
    QVBoxLayout* noteLayout_;
    QWidget* noteHeading_ = nullptr;
    QWidget* noteBody_ = nullptr;
    bool loadedOnce_ = false;
    std::function<QCoro::Task<bool>(QPointer<QWidget>, BookDetailNote)> noteSheet_;
};
