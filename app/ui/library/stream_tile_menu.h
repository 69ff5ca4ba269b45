#pragma once

#include "app/ui/library/book_menu_entry.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_widget/long_press_menu_item.h"

#include <QList>
#include <QPointer>

class StreamActionGuard;
class StreamBookController;
class TagBookPageController;
class QWidget;

// The long-press menu of a remote book's or folder's tile, the same wherever the open
// library's tiles are shown: the grid, the home's rows and a category's cells. Its actions
// act on the tile's stored row, under the showing page's one-action guard.
namespace StreamTileMenu {

// The page that shows the tile; the guard is the page's and goes with it.
struct Host {
    QPointer<QWidget> page;
    StreamActionGuard* guard = nullptr;
    StreamLibraryView::OpenBook openBook;
    bool allowBookSelection = false;
    // The categories' tag list, which a flat library book's tag sheet follows; none: the
    // tag action does nothing.
    QPointer<TagBookPageController> tags;
};

// Read from the settings and the controller now; none for the go-back tile.
QList<BookMenuEntry> entriesFor(StreamBookController& stream, const StreamLibraryView::Tile& tile, const Host& host);
QList<LongPressMenuItem> itemsFor(StreamBookController& stream, const StreamLibraryView::Tile& tile, const Host& host);
// Entries whose action has not arrived yet are shown, but cannot be chosen.
QList<BookMenuEntry> withoutDeadEnds(QList<BookMenuEntry> entries);

} // namespace StreamTileMenu
