/*
 * Builds the menus for one book and for a selection as lists of BookMenuEntry, and turns such
 * lists into the rows of the two menu widgets. Flags::current takes a snapshot of the settings and
 * the privacy state, and the builders decide from it alone which conditional entries to add. The
 * actions run long after the list was built, so they hold the page and controllers by QPointer and
 * the book by value; those that run a task start it through launch.
 */
#include "app/ui/library/book_menu.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/ui/library/library_book_actions.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/service/shown_task.h"
#include "app/user_widget/marked_as_label.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"


namespace {

// Settings are stored as text, and only the exact word "true" is on: a missing key, "True" or "1"
// all read as off.
bool settingOn(const QString& key)
{
    return MainController::cachedPrefs().getString(key).value_or(QStringLiteral("false")) == QLatin1String("true");
}


// Every menu action is one the reader asked for: its failure shows.
void launch(QCoro::Task<> task, const char* label)
{
    launchShown(std::move(task), QString::fromLatin1(label));
}

// Reloads the book list only when the sheet reports a rating, so leaving it without one costs no
// reload. The library is tested after the sheet, since it may be deleted while the sheet is open.
QCoro::Task<> rateAndReload(QPointer<QWidget> context, QPointer<BookRoomPageController> library, Book book)
{
    const bool rated = co_await LibraryPageSheets::instance().rateBook(context, book);
    if (rated && library) {
        co_await library->getBookList();
    }
}

// Works like rateAndReload, with the edit sheet's report of a save deciding about the reload.
QCoro::Task<> editAndReload(QPointer<QWidget> context, QPointer<BookRoomPageController> library, Book book)
{
    const bool saved = co_await LibraryPageSheets::instance().editBookInfo(context, book);
    if (saved && library) {
        co_await library->getBookList();
    }
}

} // namespace

BookMenu::Flags BookMenu::Flags::current(bool allowBookSelection)
{
    Flags flags;
    flags.singleClickDirectRead = settingOn(QStringLiteral("singleClickDirectRead"));
    flags.enableBookRating = settingOn(QStringLiteral("enableBookRating"));
    flags.syncState = settingOn(QStringLiteral("syncState"));
    // Without a registered main controller both privacy flags stay false, and the menus then carry
    // no privacy entry.
    if (const auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        flags.privacyEnabled = main->privacyEnabled();
        flags.privacyMode = main->privacyModeActive();
    }
    flags.allowBookSelection = allowBookSelection;
    return flags;
}

// The arguments come as reading list, series, tags, but the sub-entries are shown as tags, series,
// reading list. All three have the same type, so the compiler does not notice two that are
// swapped.
BookMenuEntry BookMenu::singleBookAddMenu(std::function<void()> readingListAction, std::function<void()> seriesAction,
                                          std::function<void()> tagAction)
{
    const S& s = S::texts();
    // The parent gets an empty action, since choosing it only opens the sub-entries.
    BookMenuEntry add = BookMenuEntry::make(QStringLiteral("addTo"), s.menuAddTo(), QStringLiteral("＋"), {});
    add.children = {
        BookMenuEntry::make(QStringLiteral("addToTags"), s.seriesTagSection(), QStringLiteral("🏷"), std::move(tagAction)),
        BookMenuEntry::make(QStringLiteral("addToSeries"), s.seriesLabel(), QStringLiteral("📚"), std::move(seriesAction)),
        BookMenuEntry::make(QStringLiteral("addToReadingList"), s.readingLists(), QStringLiteral("☰"), std::move(readingListAction)),
    };
    return add;
}

QList<BookMenuEntry> BookMenu::entries(QPointer<QWidget> page, QPointer<BookRoomPageController> library,
                                       const Book& b, const Flags& flags,
                                       std::function<void(const Book&)> enterSelectMode,
                                       QPointer<SyncServiceController> sync, QPointer<TagBookPageController> tags)
{
    const S& s = S::texts();
    // Read once here and copied into the actions; it is empty when there is no library.
    const QString documents = library ? library->appPath() : QString();
    // A remote book gets neither viewDetails nor shareFile. It gets no deleteLocalFile either, as
    // that one asks for the status "both".
    const bool remote = b.syncStatus == QLatin1String("remote");
    QList<BookMenuEntry> list;
    if (flags.singleClickDirectRead && !remote) {
        list.append(BookMenuEntry::make(QStringLiteral("viewDetails"), s.viewDetails(), QStringLiteral("ⓘ"), [page, documents, b]() {
            launch(BookOpenService::showBookInfo(page, documents, b), "book details");
        }));
    }
    list.append(singleBookAddMenu(
        [page, b]() { launch(LibraryBookActions::pickReadingListFor(page, b), "reading list"); },
        [page, library, b]() {
            // A list of one id, with the book's own privacy state passed along; the selection menu
            // calls the same function without ids.
            launch(LibraryBookActions::addBookToSeries(page, library, QList<qint64>{b.bookId}, b.isPrivate), "add to series");
        },
        [page, library, tags, b]() {
            launch(LibraryBookActions::addBookToTag(page, library, tags, QList<qint64>{b.bookId}), "add tag");
        }));
    if (flags.enableBookRating) {
        list.append(BookMenuEntry::make(QStringLiteral("bookRating"), s.bookRating(), QStringLiteral("☆"), [page, library, b]() {
            launch(rateAndReload(page, library, b), "book rating");
        }));
    }
    if (flags.allowBookSelection) {
        // The entry depends on the flag alone. If no callback was given, it is still listed and
        // choosing it does nothing.
        list.append(BookMenuEntry::make(QStringLiteral("select"), s.select(), QStringLiteral("☑"), [enterSelectMode, b]() {
            if (enterSelectMode) {
                enterSelectMode(b);
            }
        }));
    }
    list.append(BookMenuEntry::make(QStringLiteral("editInformation"), s.editInformation(), QStringLiteral("✎"), [page, library, b]() {
        launch(editAndReload(page, library, b), "edit book");
    }));
    // Both marks are offered whatever the book's present status is.
    list.append(BookMenuEntry::make(QStringLiteral("markRead"), markedAsLabel(s, s.read()), QStringLiteral("✓"),
                      [library, b]() { launch(LibraryBookActions::markRead(library, b), "mark read"); }));
    list.append(BookMenuEntry::make(QStringLiteral("markUnread"), markedAsLabel(s, s.unread()), QStringLiteral("✗"),
                      [library, b]() { launch(LibraryBookActions::markUnread(library, b), "mark unread"); }));
    list.append(BookMenuEntry::make(QStringLiteral("editCover"), s.editCover(), QStringLiteral("🖼"), [page, library, documents, b]() {
        launch(LibraryPageSheets::instance().changeCover(page, library, b, documents), "edit cover");
    }));
    if (!remote) {
        list.append(BookMenuEntry::make(QStringLiteral("shareFile"), s.shareFile(), QStringLiteral("⇪"), [page, documents, b]() {
            launch(LibraryBookActions::shareBookFile(page, b, documents), "share book");
        }));
    }
    // Needs the sync setting and the status "both" together: a "both" book with the setting off
    // has no such entry. The closing `true` marks the entry as destructive, which colours it in
    // the long-press menu.
    if (flags.syncState && b.syncStatus == QLatin1String("both")) {
        list.append(BookMenuEntry::make(QStringLiteral("deleteLocalFile"), s.deleteLocalFile(), QStringLiteral("🗑"),
                          [page, sync, b]() {
                              launch(LibraryBookActions::confirmDeleteLocalFile(page, sync, b), "delete local file");
                          },
                          true));
    }
    if (flags.privacyEnabled) {
        // Label and glyph follow the privacy mode, not b.isPrivate: with the mode on every book's
        // entry reads as a removal, with it off as setting the book private.
        list.append(BookMenuEntry::make(QStringLiteral("private"), flags.privacyMode ? s.removePrivate() : s.setAsPrivate(),
                          flags.privacyMode ? QStringLiteral("🔓") : QStringLiteral("🔒"),
                          [library, b]() { launch(LibraryBookActions::togglePrivate(library, b), "book privacy"); }));
    }
    list.append(BookMenuEntry::make(QStringLiteral("delete"), s.delete_(), QStringLiteral("🗑"),
                      [page, library, b]() { launch(LibraryBookActions::confirmDelete(page, library, b), "delete book"); },
                      true));
    return list;
}

QList<BookMenuEntry> BookMenu::selectionEntries(QPointer<QWidget> page, QPointer<BookRoomPageController> library,
                                                const Flags& flags, QPointer<TagBookPageController> tags)
{
    const S& s = S::texts();
    // Worked out once, while the list is built. The entries do not follow later changes of the
    // selection, so the menu has to be built again after one.
    const bool any = library && !library->selectedBooks.isEmpty();
    // Series and tags act on the selection with its repeats removed.
    auto dedupe = [library]() {
        if (library) {
            library->selectedBooks = LibraryBookActions::distinctBooks(library->selectedBooks);
        }
    };
    QList<BookMenuEntry> list = {
        BookMenuEntry::make(QStringLiteral("selectionReadingList"), s.addToReadingList(), QStringLiteral("☰"),
              [page, library]() {
                  launch(LibraryBookActions::addSelectedBooksToReadingList(page, library), "reading list");
              }),
        BookMenuEntry::make(QStringLiteral("selectionSeries"), s.joinSeries(), QStringLiteral("⧉"),
              [page, library, dedupe]() {
                  dedupe();
                  launch(LibraryBookActions::addBookToSeries(page, library), "add to series");
              }),
        BookMenuEntry::make(QStringLiteral("selectionTag"), s.joinTag(), QStringLiteral("🏷"),
              [page, library, tags, dedupe]() {
                  dedupe();
                  launch(LibraryBookActions::addBookToTag(page, library, tags), "add tag");
              }),
        BookMenuEntry::make(QStringLiteral("selectionDelete"), s.delete_(), QStringLiteral("🗑"),
              [page, library]() { launch(LibraryBookActions::confirmDeleteSelected(page, library), "delete books"); },
              true),
    };
    if (flags.privacyEnabled) {
        list.append(BookMenuEntry::make(QStringLiteral("selectionPrivate"), flags.privacyMode ? s.removePrivate() : s.setAsPrivate(),
                          flags.privacyMode ? QStringLiteral("🔓") : QStringLiteral("🔒"),
                          [library]() { launch(LibraryBookActions::setSelectedPrivate(library), "books privacy"); }));
    }
    // Comes after the last append so that the privacy entry is covered too. With nothing selected
    // the entries stay in the list, but disabled.
    for (BookMenuEntry& e : list) {
        e.enabled = any;
    }
    return list;
}

// Calls itself for the sub-entries, so nesting of any depth is kept; the recursion ends at entries
// without children. Only destructive entries get a label colour, the others keep the item's
// default.
QList<LongPressMenuItem> BookMenu::longPressItems(const QList<BookMenuEntry>& entries, QColor destructive)
{
    QList<LongPressMenuItem> items;
    for (const BookMenuEntry& e : entries) {
        LongPressMenuItem item;
        item.key = e.key;
        item.label = e.label;
        item.icon = e.icon;
        item.onTap = e.action;
        item.enabled = e.enabled;
        if (e.destructive) {
            item.labelColor = destructive;
        }
        item.children = longPressItems(e.children, destructive);
        items.append(item);
    }
    return items;
}

QList<MoreMenuItem> BookMenu::moreItems(const QList<BookMenuEntry>& entries)
{
    QList<MoreMenuItem> items;
    for (const BookMenuEntry& e : entries) {
        // The sub-entries are not moved up in place of their parent: addTo, markRead, delete
        // becomes markRead, delete. The destructive mark is not passed on either.
        if (e.children.isEmpty()) {
            items.append(MoreMenuItem{e.key, e.label, e.icon, {}, e.action, e.enabled});
        }
    }
    return items;
}
