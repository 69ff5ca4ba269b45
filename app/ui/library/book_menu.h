#pragma once

#include "app/model/book.h"
#include "app/ui/library/book_menu_entry.h"

#include <QPointer>
#include <QWidget>

class BookRoomPageController;
class QMenu;

// The menu of a book cover in the local library, and the selection menu of the
// library page, as entries; `build` turns entries into a toolkit menu.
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
    // `enterSelectMode` starts selection mode with the book selected.
    static QList<BookMenuEntry> entries(QPointer<QWidget> page, QPointer<BookRoomPageController> library,
                                        const Book& book, const Flags& flags,
                                        std::function<void(const Book&)> enterSelectMode);
    // The "Add to" entry with its tags, series and reading-list sub-entries.
    static BookMenuEntry singleBookAddMenu(std::function<void()> readingListAction, std::function<void()> seriesAction,
                                           std::function<void()> tagAction);
    // The selection menu's entries, each enabled only while something is selected.
    static QList<BookMenuEntry> selectionEntries(QPointer<QWidget> page, QPointer<BookRoomPageController> library,
                                                 const Flags& flags);

    // A menu of the entries (sub-entries as sub-menus), parented
    // to `parent`; destructive entries in the error colour.
    static QMenu* build(const QList<BookMenuEntry>& entries, QWidget* parent);
};
