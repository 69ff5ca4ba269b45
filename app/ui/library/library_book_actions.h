#pragma once

#include "app/model/book.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class BookRoomPageController;
class SyncServiceController;
class TagBookPageController;

// What the library page does to one book from its menu, and to the selected books
// from the selection menu. Every action reads what it needs when it runs; the page
// and the controller are held weakly, so an action outliving its page ends quietly.
class LibraryBookActions {
public:
    using Page = QPointer<QWidget>;
    using Library = QPointer<BookRoomPageController>;
    using Sync = QPointer<SyncServiceController>;
    // The categories' tag list, which the tag sheet follows.
    using Tags = QPointer<TagBookPageController>;

    // "read" with a finished date when there is none yet; "unread" clears the date.
    static QCoro::Task<> markRead(Library library, Book book);
    static QCoro::Task<> markUnread(Library library, Book book);
    // Without `bookIds` these act on the selected books and end selection mode when
    // they succeed.
    static QCoro::Task<> addBookToSeries(Page page, Library library, std::optional<QList<qint64>> bookIds = std::nullopt,
                                         std::optional<bool> isPrivate = std::nullopt);
    static QCoro::Task<> addBookToTag(Page page, Library library, Tags tags,
                                      std::optional<QList<qint64>> bookIds = std::nullopt);
    // Copies the book (a comic packed as ZIP) into the share folder under a name safe
    // for any file system and hands it to the desktop.
    static QCoro::Task<> shareBookFile(Page page, Book book, QString documentsPath);
    // The confirmation dialogs; the deletion runs without being awaited.
    static QCoro::Task<> confirmDelete(Page page, Library library, Book book);
    // `sync` deletes the local copy; without it the answer changes nothing.
    static QCoro::Task<> confirmDeleteLocalFile(Page page, Sync sync, Book book);
    // Private outside privacy mode, no longer private inside it.
    static QCoro::Task<> togglePrivate(Library library, Book book);

    // The reading-list picker for one local book, in the scope of its private mark.
    static QCoro::Task<> pickReadingListFor(Page page, Book book);
    // Shows the standard dialog and waits for its answer: true on "Confirm".
    static QCoro::Task<bool> confirm(Page page, QString title, QString text);

    // Selection actions: each acts on the selected books, a book selected twice once.
    static QCoro::Task<> addSelectedBooksToReadingList(Page page, Library library);
    static QCoro::Task<> confirmDeleteSelected(Page page, Library library);
    static QCoro::Task<> setSelectedPrivate(Library library);

    // The share folder ("share" in the temporary folder).
    static QString shareFolder();
    // The name with \ / : * ? " < > | each replaced by "_".
    static QString shareName(const QString& name);
    // The books without repeats, in first-occurrence order.
    static QList<Book> distinctBooks(const QList<Book>& books);

private:
    static QList<qint64> selectedIds(const BookRoomPageController& library);
    static void leaveSelectMode(BookRoomPageController& library, bool clearSelection);
};
