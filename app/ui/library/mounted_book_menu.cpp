/*
 * Turns the flags of a mounted book, folder or series into menu entries, and runs the longer
 * actions behind them as coroutines. The entry builders only assemble lists and touch no service.
 * Actions that write a book share one path: make sure it has a database row, write by that row's
 * id, then refresh the cached copy under the same key. The information and rating sheets reach
 * that path through saveFields when the user saves, while the cover changer needs the row before
 * its sheet opens. The service is held by reference or plain pointer across the waits, so it must
 * outlive every action started here.
 */
#include "app/ui/library/mounted_book_menu.h"

#include "app/generated/l10n.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/ui/library/library_book_actions.h"
#include "app/ui/library/library_pages.h"
#include "app/ui/library/stream_action_guard.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/marked_as_label.h"
#include "platform/tarvo_error.h"

#include <QDateTime>

// A flat listing whose row has an id gets one combined entry for reading list, series and tags,
// and readingListsOffered is not consulted there. Other cases get the reading list entry alone, or
// nothing when lists are not offered.
QList<BookMenuEntry> MountedBookMenu::addEntries(const Flags& flags, const Actions& actions)
{
    if (flags.flatMode && flags.rowHasId) {
        return {BookMenu::singleBookAddMenu(actions.addToReadingList, actions.addToSeries, actions.addToTags)};
    }
    if (!flags.readingListsOffered) {
        return {};
    }
    return {BookMenuEntry::make(QStringLiteral("addToReadingList"), S::texts().addToReadingList(),
                                QStringLiteral("☰"), actions.addToReadingList)};
}

// The order of the appends is the order in the returned list. With the default flags it holds
// addToReadingList, refetchInfo, editCover, markRead and markUnread.
QList<BookMenuEntry> MountedBookMenu::bookEntries(const Flags& flags, const Actions& a)
{
    const S& s = S::texts();
    QList<BookMenuEntry> list = addEntries(flags, a);
    if (flags.enableBookRating) {
        list.append(BookMenuEntry::make(QStringLiteral("bookRating"), s.bookRating(), QStringLiteral("☆"), a.rate));
    }
    if (!flags.libraryOnly && flags.flatMode && flags.allowBookSelection) {
        list.append(BookMenuEntry::make(QStringLiteral("select"), s.select(), QStringLiteral("☑"), a.select));
    }
    // Where a tap opens the book at once, the details need an entry of their own.
    if (flags.directRead) {
        list.append(BookMenuEntry::make(QStringLiteral("viewDetails"), s.viewDetails(), QStringLiteral("ⓘ"), a.viewDetails));
    }
    if (flags.fileSystemMount) {
        list.append(BookMenuEntry::make(QStringLiteral("editInformation"), s.editInformation(), QStringLiteral("✎"), a.editInformation));
    }
    // A library-only view loses the refetch unless the book lies on a file system mount.
    if (!flags.libraryOnly || flags.fileSystemMount) {
        list.append(BookMenuEntry::make(QStringLiteral("refetchInfo"), s.refetchInfo(), QStringLiteral("⟳"), a.refetch));
    }
    list.append(BookMenuEntry::make(QStringLiteral("editCover"), s.editCover(), QStringLiteral("🖼"), a.editCover));
    if (!flags.libraryOnly) {
        list.append(BookMenuEntry::make(QStringLiteral("markRead"), markedAsLabel(s, s.read()), QStringLiteral("✓"), a.markRead));
        list.append(BookMenuEntry::make(QStringLiteral("markUnread"), markedAsLabel(s, s.unread()), QStringLiteral("✗"), a.markUnread));
        // Nested on purpose of the condition above: setCover needs a parent folder to go back to
        // and a view that is not library-only.
        if (flags.insideSubFolder) {
            list.append(BookMenuEntry::make(QStringLiteral("setCover"), s.setCover(), QStringLiteral("▣"), a.setCover));
        }
    }
    if (flags.canDeleteMountedFiles) {
        list.append(BookMenuEntry::make(QStringLiteral("delete"), s.delete_(), QStringLiteral("🗑"), a.remove, true));
    }
    return list;
}

// Serves two kinds of folder. One that is a comic gets most of what a book gets, but no selection
// or read marks; a plain one gets refetchInfo and removeOnlyHere with the default flags.
QList<BookMenuEntry> MountedBookMenu::folderEntries(const Flags& flags, const Actions& a)
{
    const S& s = S::texts();
    QList<BookMenuEntry> list;
    // This return comes before the delete entry as well, so a plain folder in a library-only view
    // offers nothing, even when canDeleteMountedFiles is set.
    if (flags.libraryOnly && !flags.comicFolder) {
        return list;
    }
    if (flags.comicFolder) {
        list.append(addEntries(flags, a));
        if (flags.enableBookRating) {
            list.append(BookMenuEntry::make(QStringLiteral("bookRating"), s.bookRating(), QStringLiteral("☆"), a.rate));
        }
        // Stricter than for a book, where directRead alone is enough.
        if (!flags.libraryOnly && flags.directRead) {
            list.append(BookMenuEntry::make(QStringLiteral("viewDetails"), s.viewDetails(), QStringLiteral("ⓘ"), a.viewDetails));
        }
        if (flags.fileSystemMount) {
            list.append(BookMenuEntry::make(QStringLiteral("editInformation"), s.editInformation(), QStringLiteral("✎"),
                              a.editInformation));
        }
    }
    if (!flags.libraryOnly || flags.fileSystemMount) {
        list.append(BookMenuEntry::make(QStringLiteral("refetchInfo"), s.refetchInfo(), QStringLiteral("⟳"), a.refetch));
    }
    if (flags.comicFolder) {
        list.append(BookMenuEntry::make(QStringLiteral("editCover"), s.editCover(), QStringLiteral("🖼"), a.editCover));
    } else {
        list.append(BookMenuEntry::make(QStringLiteral("removeOnlyHere"), s.removeOnlyHere(), QStringLiteral("⊖"),
                                        a.removeOnlyHere));
    }
    // A folder is deleted on the server with everything in it; the question counts its books.
    if (flags.canDeleteMountedFiles) {
        list.append(BookMenuEntry::make(QStringLiteral("delete"), s.delete_(), QStringLiteral("🗑"), a.remove, true));
    }
    return list;
}

QList<BookMenuEntry> MountedBookMenu::seriesEntries(const Actions& a)
{
    return {BookMenuEntry::make(QStringLiteral("refetchInfo"), S::texts().refetchInfo(), QStringLiteral("⟳"), a.refetch)};
}

// The key is taken by value because the coroutine still uses it after its first wait, when the
// caller's string may be gone.
QCoro::Task<> MountedBookMenu::markRead(StreamLibraryService& service, QString key)
{
    const std::optional<StreamBook> book = co_await service.ensureStreamBookInDatabase(key);
    // The update below addresses the row by its id, so a row without one counts as a failure too.
    if (!book || !book->streamBookId) {
        showDefaultToast(S::texts().saveFail());
        co_return;
    }
    QVariantMap fields;
    fields.insert(QStringLiteral("readStatus"), QStringLiteral("read"));
    // A book that already has a finish date keeps it: marking it read again changes the status and
    // leaves the date out of the fields.
    if (book->finishedDate.isEmpty()) {
        fields.insert(QStringLiteral("finishedDate"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    }
    co_await service.updateStreamBook(*book->streamBookId, fields);
    co_await service.syncKomgaReadPercent(*book, 100, true);
    // The cache gets the same map as the database, so a finish date that was kept is not touched
    // here either.
    service.refreshCachedBookField(key, fields);
}

QCoro::Task<> MountedBookMenu::markUnread(StreamLibraryService& service, QString key)
{
    const std::optional<StreamBook> book = co_await service.ensureStreamBookInDatabase(key);
    if (!book || !book->streamBookId) {
        showDefaultToast(S::texts().saveFail());
        co_return;
    }
    QVariantMap fields;
    fields.insert(QStringLiteral("readStatus"), QStringLiteral("unread"));
    // Put in on each call, unlike in markRead, so that the date is overwritten along with the
    // status.
    fields.insert(QStringLiteral("finishedDate"), QString());
    co_await service.updateStreamBook(*book->streamBookId, fields);
    // The local row is already written at this point. Without the catch, a failing server call
    // would skip the cache refresh below and the tile's data would lag behind the database.
    try {
        co_await service.deleteKomgaReadProgress(*book);
    } catch (...) {
        // The server keeps its progress; the local mark stands.
    }
    service.refreshCachedBookField(key, fields);
}

// The page is needed only for the question. It is checked again after the answer, since it may
// close meanwhile; once the deletion has begun, it goes on without the page. The service and the
// guard must live until the end.
QCoro::Task<> MountedBookMenu::confirmDelete(QPointer<QWidget> page, StreamLibraryService& service,
                                             StreamActionGuard& guard, MountedEntry entry, std::optional<StreamBook> book,
                                             std::optional<QString> question)
{
    if (!page) {
        co_return;
    }
    const S& s = S::texts();
    const bool confirmed = co_await LibraryBookActions::confirm(page, s.delete_(), question.value_or(s.sureDelete()));
    if (!confirmed || !page) {
        co_return;
    }
    const QString key = QStringLiteral("stream_file_delete_") + entry.remotePath;
    // The guard is keyed by remote path, so entries with the same name in different folders don't
    // block each other. When begin refuses, nothing was started and end must not be called.
    if (!guard.begin(key, entry.name)) {
        co_return;
    }
    bool deleted = false;
    // An exception counts the same as a false result. Catching it here also makes sure guard.end
    // is reached; otherwise the path would stay marked as busy.
    try {
        deleted = co_await service.deleteMountedBookFile(book, entry);
    } catch (...) {
        deleted = false;
    }
    guard.end(key);
    if (!deleted) {
        showDefaultToast(s.failure());
    }
}

namespace {

// Raises when nothing was stored, so that the editor stays open for another try.
QCoro::Task<> mountedRatingStore(StreamLibraryService* store, QString key, double rating, QString review)
{
    const QVariantMap fields{{QStringLiteral("rating"), rating}, {QStringLiteral("review"), review}};
    const bool stored = co_await MountedBookMenu::saveFields(*store, key, fields);
    if (!stored) {
        // saveFields has shown its message before it returns false, so this only carries the
        // failure on to the editor.
        throw StateError(QStringLiteral("rating not stored"));
    }
}

} // namespace

// Reports failure through the result rather than by throwing, for exceptions derived from
// std::exception; others pass through. Callers need no message of their own.
QCoro::Task<bool> MountedBookMenu::saveFields(StreamLibraryService& service, QString key, QVariantMap fields)
{
    try {
        const std::optional<StreamBook> book = co_await service.ensureStreamBookInDatabase(key);
        if (!book || !book->streamBookId) {
            showDefaultToast(S::texts().saveFail());
            co_return false;
        }
        co_await service.updateStreamBook(*book->streamBookId, fields);
    } catch (const std::exception&) {
        showDefaultToast(S::texts().saveFail());
        co_return false;
    }
    // Reached only after the row was written, so the cache doesn't show values that the database
    // refused.
    service.refreshCachedBookField(key, fields);
    co_return true;
}

// The form is filled from the book as shown, and no row is made until the user saves. Cancelling
// therefore leaves the database alone.
QCoro::Task<> MountedBookMenu::editInformation(QPointer<QWidget> page, StreamLibraryService& service, QString key,
                                               StreamBook shown)
{
    if (!page) {
        co_return;
    }
    // The lambdas below run after this point, some when the user saves, so they take a pointer to
    // the service and copies of the key and book rather than references to parameters.
    StreamLibraryService* store = &service;
    const std::function<QWidget*(std::function<void()>)> make = [store, key, shown](std::function<void()> done) {
        BookInfoEditRequest request;
        request.name = shown.name;
        request.author = shown.author;
        request.description = shown.describe;
        request.save = [store, key](QString name, QString author, QString description) {
            // A hand edit locks the row: fetched metadata no longer writes over it.
            const QVariantMap fields{{QStringLiteral("name"), name},
                                     {QStringLiteral("author"), author},
                                     {QStringLiteral("describe"), description},
                                     {QStringLiteral("metadata_status"), QStringLiteral("ready")},
                                     {QStringLiteral("metadata_locked"), 1}};
            return saveFields(*store, key, fields);
        };
        // The callback that showUntil hands in becomes the editor's saved callback; this is how
        // the sheet learns of a save.
        request.saved = std::move(done);
        return LibraryPages::bookInfoEditor(request);
    };
    co_await LibrarySheetFrame::showUntil(page, S::texts().editInformation(), 0.7, make);
}

// Works like editInformation, but the sheet is told of the save by the editor's saved signal
// instead of a callback. A failed save reaches the editor as an exception from mountedRatingStore.
QCoro::Task<> MountedBookMenu::rate(QPointer<QWidget> page, StreamLibraryService& service, QString key, StreamBook shown)
{
    if (!page) {
        co_return;
    }
    StreamLibraryService* store = &service;
    const std::function<BookRatingEditor*()> make = [store, key, shown]() {
        BookRatingEditor::SaveAction save = [store, key](double rating, QString review) {
            return mountedRatingStore(store, key, rating, review);
        };
        return new BookRatingEditor(shown.rating, shown.review, save);
    };
    co_await LibrarySheetFrame::showUntil(page, S::texts().bookRating(), 0.5, make, &BookRatingEditor::saved);
}

// The cover request carries the whole row, so the row is made first and the sheet opens after that
// wait. The page is checked only then, and if it has closed meanwhile no message is shown either.
QCoro::Task<> MountedBookMenu::editCover(QPointer<QWidget> page, StreamLibraryService& service, QString key,
                                         std::optional<QString> shownCover, QString documentsPath)
{
    StreamLibraryService* store = &service;
    const std::optional<StreamBook> book = co_await store->ensureStreamBookInDatabase(key);
    if (!page) {
        co_return;
    }
    if (!book) {
        showDefaultToast(S::texts().saveFail());
        co_return;
    }
    // Copied out of the optional so that the lambda can hold the row by value.
    const StreamBook row = *book;
    const std::function<QWidget*()> make = [row, shownCover, documentsPath, store]() -> QWidget* {
        BookCoverChangeRequest request;
        request.documentsPath = documentsPath;
        request.streamBook = row;
        request.shownCover = shownCover;
        request.streamLibrary = store;
        return LibraryPages::coverChanger(request);
    };
    co_await LibrarySheetFrame::show(page, S::texts().editCover(), 0.75, make);
}
