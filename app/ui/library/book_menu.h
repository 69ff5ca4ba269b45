#pragma once

#include "app/model/book.h"
#include "app/ui/library/book_menu_entry.h"
#include "app/user_widget/long_press_menu_item.h"
#include "app/user_widget/more_menu_widget.h"

#include <QPointer>
#include <QWidget>

class BookRoomPageController;
class SyncServiceController;
class TagBookPageController;

// The menu of a book cover in the local library, and the selection menu of the
// library page, as entries, shown as long-press and more menus.
class BookMenu {
public:
    // What the entries depend on, read when the cell is built.
    struct Flags {
        bool singleClickDirectRead = false;
        bool enableBookRating = false;
        bool syncState = false;
        bool privacyEnabled = false;
        bool privacyMode = false;
        bool allowBookSelection = false;

        // From the settings and the main controller now.
        static Flags current(bool allowBookSelection);
    };

    // The entries for book `book`, in their order, those whose condition fails left out.
    // `enterSelectMode` starts selection mode with the book selected; `sync` deletes the
    // book's local copy of a file the backend holds; `tags` is the tag list the tag sheet follows.
    static QList<BookMenuEntry> entries(QPointer<QWidget> page, QPointer<BookRoomPageController> library,
                                        const Book& book, const Flags& flags,
                                        std::function<void(const Book&)> enterSelectMode,
                                        QPointer<SyncServiceController> sync = {}, QPointer<TagBookPageController> tags = {});
    // The "Add to" entry with its tags, series and reading-list sub-entries.
    static BookMenuEntry singleBookAddMenu(std::function<void()> readingListAction, std::function<void()> seriesAction,
                                           std::function<void()> tagAction);
    // The selection menu's entries, each enabled only while something is selected.
    static QList<BookMenuEntry> selectionEntries(QPointer<QWidget> page, QPointer<BookRoomPageController> library,
                                                 const Flags& flags, QPointer<TagBookPageController> tags = {});

    // The entries as long-press menu rows; destructive ones in `destructive`.
    static QList<LongPressMenuItem> longPressItems(const QList<BookMenuEntry>& entries, QColor destructive);
    // The entries as more-menu actions; sub-entries have no place there and are left out.
    static QList<MoreMenuItem> moreItems(const QList<BookMenuEntry>& entries);
};
