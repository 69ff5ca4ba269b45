// Tour row of the text reader's search submenu, stepped to a hit that lies where the panel
// stands by default: the panel stands at the top instead, clear of the hit.
#include "tests/app/tour/page_tour_test_support.h"

#include "app/page_controller/native_read_page_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/user_page/native_read_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/read_widget/reader_search_page.h"
#include "app/user_widget/reader_search_menu.h"
#include "platform/page_navigator.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

using namespace tour;

// Adds one row whose opener returns the search menu, or records a failure and returns null when
// the reader or its search sheet is not there.
void addReaderSearchTourRoutes(const std::function<void(TourRoute)>& add)
{
    add({"reader-epub/search", "reader-epub",
         [](TourApp& app) -> QWidget* {
             auto* page = qobject_cast<NativeReadPage*>(app.navigator->topPage());
             if (!page) {
                 ADD_FAILURE() << "no text reader on top";
                 return nullptr;
             }
             page->showSearch(QStringLiteral("lantern"));
             DefaultModalBottomSheet* sheet = nullptr;
             // The condition also stores the sheet it finds, so the pointer is still null if the
             // wait runs out.
             processEventsUntil([&] { return (sheet = DefaultModalBottomSheet::openOver(page)) != nullptr; });
             auto* search = sheet ? qobject_cast<ReaderSearchPage*>(sheet->content()) : nullptr;
             if (!search) {
                 ADD_FAILURE() << "no search sheet";
                 return nullptr;
             }
             // Both conditions are needed: a search that has not begun yet may also look idle, but
             // it has no results.
             processEventsUntil([&] { return !search->isSearching() && !search->results().isEmpty(); });
             sheet->close();
             // The menu is asked for only after the closing sheet has stopped blocking touches on
             // the page.
             processEventsUntil([&] { return !page->controls().touchBlocked; });
             page->menuRequest();
             ReaderSearchMenu* menu = page->searchMenu();
             const int count = static_cast<int>(page->controls().searchResults.size());
             // Each click moves one hit on. The number of hits bounds the loop, so with 5 hits it
             // stops after 5 clicks even if the panel never moves to the top.
             for (int i = 0; i < count && !menu->atTop(); ++i) {
                 click(menu->nextAction());
                 // An empty task goes through the controller after the click, and its end is
                 // awaited before the panel's place is read again.
                 const SharedFuture<void> moved = page->controller().run([]() -> QCoro::Task<> { co_return; });
                 processEventsUntil([&] { return moved.isDone(); });
             }
             // Records a failure but does not return, so the row still gets its menu.
             EXPECT_TRUE(menu->atTop()) << "no hit of the search lies where the panel stands";
             drainEvents();
             return menu;
         },
         TourLeave::closeButton, QStringLiteral("reader-search-cancel"), QStringLiteral("pc-reader-submenu-panel")});
}
