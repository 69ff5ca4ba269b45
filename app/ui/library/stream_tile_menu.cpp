/*
 * Builds the long-press menu of one stream tile. The tile and the controller's state become a set
 * of flags and a set of callbacks, MountedBookMenu turns these into entries, and entries that lead
 * nowhere are disabled at the end. The callbacks run after the builder has returned, so they hold
 * copies of the tile's values and weak pointers to the page and controller, which they test before
 * acting. Folder deletion and forgetting run as coroutines that repeat those tests after waiting.
 */
#include "app/ui/library/stream_tile_menu.h"

#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/book_server_series_menu.h"
#include "app/ui/library/flat_stream_book_actions.h"
#include "app/ui/library/library_book_actions.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/mounted_book_menu.h"
#include "app/ui/library/stream_action_guard.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/reading_list_actions.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"

#include <QFileInfo>

namespace {

MountedEntry streamTileMenuEntry(const StreamLibraryView::Tile& tile)
{
    return MountedEntry{tile.bookKey, tile.entry.name, tile.entry.path, tile.entry.isFolder};
}

// The folder's question names it and counts the books stored under it: they go from the
// server with it.
QCoro::Task<> streamTileMenuConfirmFolderDelete(QPointer<QWidget> view, StreamActionGuard* guard, QPointer<StreamBookController> stream,
                                                MountedEntry entry)
{
    const int books = co_await stream->countStoredBooksUnder(entry.remotePath);
    // The page or the controller may have gone while the count was awaited, so both are tested
    // again before the question is shown.
    if (!view || !stream) {
        co_return;
    }
    const std::optional<QString> question = S::texts().deleteFolderFromServer(entry.name, QString::number(books));
    // A plain folder is deleted without a stored book row, so an empty one is passed, and the
    // question built above carries the folder's name and count.
    const std::optional<StreamBook> noRow;
    co_await MountedBookMenu::confirmDelete(view, stream->library(), *guard, entry, noRow, question);
}

// Only this device's rows, covers and caches of the folder's books go; the question says
// the files stay on the server.
QCoro::Task<> streamTileMenuConfirmFolderRemoveHere(QPointer<QWidget> view, StreamActionGuard* guard,
                                                    QPointer<StreamBookController> stream, MountedEntry entry)
{
    const int books = co_await stream->countStoredBooksUnder(entry.remotePath);
    if (!view || !stream) {
        co_return;
    }
    const S& s = S::texts();
    const bool confirmed = co_await LibraryBookActions::confirm(view, s.removeOnlyHere(),
                                                                s.removeFolderOnlyHere(entry.name, QString::number(books)));
    // The question can stay open for long, so a confirmed answer still counts only if the page and
    // the controller outlived it.
    if (!confirmed || !view || !stream) {
        co_return;
    }
    // The key holds the remote path, so each folder has its own: "/Manga" gives
    // "stream_folder_forget_/Manga". When begin refuses the key, nothing is removed and end is not
    // called.
    const QString key = QStringLiteral("stream_folder_forget_") + entry.remotePath;
    if (!guard->begin(key, entry.name)) {
        co_return;
    }
    // The failure is noted in a flag rather than handled in the catch, so the guard's key is
    // released after a success and after a caught error alike.
    bool removed = true;
    try {
        co_await stream->removeStreamFolderOnlyHere(entry.remotePath);
    } catch (const std::exception&) {
        removed = false;
    }
    // The guard is a raw pointer that is used only while the page is alive, so it has to live at
    // least as long as the page.
    if (view) {
        guard->end(key);
    }
    // The toast needs no page, so a failure is reported even when the user has already left it. A
    // success stays silent.
    if (!removed) {
        showDefaultToast(s.failure());
    }
}

} // namespace

// Disables entries that can do nothing, and keeps them in their place in the menu. It works on its
// own copy and goes down into submenus first. An entry with no action but one child stays as it
// was, while one with neither is disabled.
QList<BookMenuEntry> StreamTileMenu::withoutDeadEnds(QList<BookMenuEntry> entries)
{
    for (BookMenuEntry& e : entries) {
        e.children = withoutDeadEnds(e.children);
        if (!e.action && e.children.isEmpty()) {
            e.enabled = false;
        }
    }
    return entries;
}

QList<BookMenuEntry> StreamTileMenu::entriesFor(StreamBookController& controller, const StreamLibraryView::Tile& tile,
                                                const Host& host)
{
    using Tile = StreamLibraryView::Tile;
    // The go-back tile stands for no file, so it has no menu.
    if (tile.kind == Tile::Kind::goBack) {
        return {};
    }
    // A book server's series: its information again, or every book of it marked.
    if (tile.kind == Tile::Kind::folder && controller.isKomgaMount() && StreamBookController::isKomgaSeriesPath(tile.entry.path)) {
        return BookServerSeriesMenu::entries(QPointer<StreamBookController>(&controller), tile.entry);
    }
    // The flags are a snapshot taken as the menu is built; a setting changed while it is open
    // shows in the next one. Switches are stored as text, and only exactly "true" turns one on.
    MountedBookMenu::Flags flags;
    flags.flatMode = controller.isFlatMode();
    flags.allowBookSelection = host.allowBookSelection;
    flags.enableBookRating = LibraryPageSettings::text(QStringLiteral("enableBookRating"), QStringLiteral("false")) == QLatin1String("true");
    flags.directRead = controller.shouldDirectReadStreamFile(
        tile.entry, LibraryPageSettings::text(QStringLiteral("singleClickDirectRead"), QStringLiteral("false")) == QLatin1String("true"));
    flags.fileSystemMount = controller.isFileSystemMount();
    flags.insideSubFolder = controller.browsing().canGoBack();
    flags.canDeleteMountedFiles = controller.canDeleteMountedFiles();
    flags.libraryOnly = controller.isLibraryOnlyMode();
    flags.comicFolder = tile.comicFolder;
    const auto& mount = controller.mount();
    // Without a mount this is false, as it is for book servers and for mounts of type "opds".
    flags.readingListsOffered = mount && !mount->isBookServer() && mount->type != QLatin1String("opds");
    flags.rowHasId = tile.row && tile.row->streamBookId;

    MountedBookMenu::Actions actions;
    const QPointer<QWidget> self = host.page;
    StreamActionGuard* const guard = host.guard;
    // This raw pointer comes from the controller, so the callbacks below test `stream` before they
    // use it.
    StreamLibraryService* service = &controller.library();
    QPointer<StreamBookController> stream(&controller);
    const QString key = tile.bookKey;
    actions.markRead = [stream, service, key]() {
        if (stream) {
            launchDetached(MountedBookMenu::markRead(*service, key), QStringLiteral("mark read"));
        }
    };
    actions.markUnread = [stream, service, key]() {
        if (stream) {
            launchDetached(MountedBookMenu::markUnread(*service, key), QStringLiteral("mark unread"));
        }
    };
    const MountedEntry entry = streamTileMenuEntry(tile);
    const std::optional<StreamBook> row = tile.row;
    // An image folder is treated like a book from here on: it is deleted through the book's
    // question with its row, reads metadata on a refetch, and gets no "only here" removal.
    const bool plainFolder = tile.kind == Tile::Kind::folder && !tile.comicFolder;
    actions.remove = [self, guard, stream, service, entry, row, plainFolder]() {
        if (!self || !stream) {
            return;
        }
        if (plainFolder) {
            launchDetached(streamTileMenuConfirmFolderDelete(self, guard, stream, entry), QStringLiteral("delete mounted folder"));
            return;
        }
        launchDetached(MountedBookMenu::confirmDelete(self, *service, *guard, entry, row),
                       QStringLiteral("delete mounted book"));
    };
    if (plainFolder) {
        actions.removeOnlyHere = [self, guard, stream, entry]() {
            if (self && stream) {
                launchDetached(streamTileMenuConfirmFolderRemoveHere(self, guard, stream, entry), QStringLiteral("forget mounted folder"));
            }
        };
    }
    // The edit and rating sheets need a book even when none is stored, so a missing row is
    // replaced by one made from the tile. The name loses only its last suffix: "Dune.part1.epub"
    // becomes "Dune.part1".
    StreamBook shown = row.value_or(StreamBook{});
    if (!row) {
        shown.uniqueId = key;
        shown.name = QFileInfo(tile.entry.name).completeBaseName();
        shown.remotePath = tile.entry.path;
    }
    actions.editInformation = [self, stream, service, key, shown]() {
        if (self && stream) {
            launchShown(MountedBookMenu::editInformation(self, *service, key, shown),
                        QStringLiteral("edit mounted book"));
        }
    };
    actions.rate = [self, stream, service, key, shown]() {
        if (self && stream) {
            launchShown(MountedBookMenu::rate(self, *service, key, shown),
                        QStringLiteral("rate mounted book"));
        }
    };
    const std::optional<QString> shownCover = tile.coverPath;
    actions.editCover = [self, stream, service, key, shownCover]() {
        if (self && stream) {
            launchShown(MountedBookMenu::editCover(self, *service, key, shownCover,
                                                   stream->documentsPath()),
                        QStringLiteral("mounted cover"));
        }
    };
    const CloudFileInfo tileFile = tile.entry;
    const bool folderTile = tile.kind == Tile::Kind::folder;
    actions.refetch = [self, stream, key, tileFile, folderTile, plainFolder]() {
        // The mount is read at the tap and not when the menu was built, since it may have been
        // closed in between.
        if (!self || !stream || !stream->mount()) {
            return;
        }
        // A folder searches its cover again; a book (or an image folder) reads its metadata again.
        if (folderTile && plainFolder) {
            launchShown(stream->folderCovers().refetchFolderCover(key, tileFile, *stream->mount()), QStringLiteral("refetch folder cover"));
        } else {
            launchShown(stream->refetchBookMetadata(key, tileFile, *stream->mount()), QStringLiteral("refetch metadata"));
        }
    };
    actions.setCover = [stream, key]() {
        if (stream && stream->mount()) {
            launchShown(stream->folderCovers().setFolderCoverFromBook(key, *stream->mount()), QStringLiteral("set folder cover"));
        }
    };
    actions.select = [stream, key]() {
        if (stream) {
            stream->flat().startSelection(key);
        }
    };
    if (tile.kind == Tile::Kind::book && mount) {
        const QList<BookMenuEntry> listEntries =
            ReadingListActions::forStreamFile(self, tile.entry, *mount, service);
        if (!listEntries.isEmpty()) {
            // Only the first entry's action is taken over. With no entries the action stays unset
            // here.
            actions.addToReadingList = listEntries.first().action;
        }
    }
    // A flat library's stored book goes into its series, tags or reading lists by its id.
    if (tile.kind == Tile::Kind::book && row && row->streamBookId && controller.isFlatMode()) {
        // The library id comes from the stored row, and the id list holds just this book. A book
        // without a row or an id never gets here, so its series and tag actions stay unset.
        const qint64 libraryId = row->mountId;
        const QList<qint64> ids{*row->streamBookId};
        actions.addToSeries = [self, stream, libraryId, ids]() {
            if (self && stream) {
                // The values are passed as parameters and not captured: a coroutine copies its
                // parameters into its frame, while the captures of this temporary lambda would be
                // gone once it suspends and the statement ends.
                launchShown([](QPointer<QWidget> view, QPointer<StreamBookController> on, qint64 library,
                               QList<qint64> books) -> QCoro::Task<> {
                    co_await FlatStreamBookActions::addToSeries(view, on, library, books);
                }(self, stream, libraryId, ids), QStringLiteral("add to series"));
            }
        };
        const QPointer<TagBookPageController> tags = host.tags;
        actions.addToTags = [self, stream, tags, libraryId, ids]() {
            if (self && stream) {
                launchShown([](QPointer<QWidget> view, QPointer<StreamBookController> on, QPointer<TagBookPageController> tagList,
                               qint64 library, QList<qint64> books) -> QCoro::Task<> {
                    co_await FlatStreamBookActions::addToTags(view, on, tagList, library, books);
                }(self, stream, tags, libraryId, ids), QStringLiteral("add tag"));
            }
        };
        // This replaces the action taken from forStreamFile above, so the block has to come after
        // it.
        actions.addToReadingList = [self, libraryId, ids]() {
            if (self) {
                launchShown([](QPointer<QWidget> view, qint64 library, QList<qint64> books) -> QCoro::Task<> {
                    co_await FlatStreamBookActions::addToReadingList(view, library, books);
                }(self, libraryId, ids), QStringLiteral("add to reading list"));
            }
        };
    }
    if (tile.kind == Tile::Kind::book) {
        const CloudFileInfo file = tile.entry;
        const StreamLibraryView::OpenBook open = host.openBook;
        actions.viewDetails = [self, open, file, row]() {
            // The false asks for the details page even where a tap on the tile would open the book
            // at once.
            if (self && open) {
                open(file, row, false);
            }
        };
    }
    // The tile's kind decides the list, so an image folder gets the folder entries, with its
    // comicFolder flag set. Actions left unset above are settled by the last pass, which disables
    // their entries if they have no children.
    return withoutDeadEnds(tile.kind == Tile::Kind::folder ? MountedBookMenu::folderEntries(flags, actions)
                                                           : MountedBookMenu::bookEntries(flags, actions));
}

QList<LongPressMenuItem> StreamTileMenu::itemsFor(StreamBookController& controller, const StreamLibraryView::Tile& tile,
                                                  const Host& host)
{
    // The entries are the same as those of entriesFor, so both forms of the menu follow the same
    // rules; the error colour role is looked up in the page's theme.
    return BookMenu::longPressItems(
        entriesFor(controller, tile, host),
        DesktopTheme::roleOr(DesktopTheme::of(host.page.data()), QStringLiteral("error"), QStringLiteral("error")));
}
