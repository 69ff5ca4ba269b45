/*
 * Drives the reading-list section of the home page through a real BookRoomPage and a registered
 * ReadingListsController. Tests write books, lists and the layout setting first, then call
 * showHome, which builds the page and waits until the controller holds as many lists as the table.
 * The checks then read the local view's pieces and the cards inside the row. The fixture's source_
 * is what the controller is given as its source, so changing it in the middle of a test switches
 * the scope.
 */
#include "app/database_controller/reading_list_table_operations.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/service/reader_book_route.h"
#include "app/database_controller/reading_list_operations.h"
#include "app/ui/library/desktop_horizontal_list.h"
#include "app/ui/library/local_library_view.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/user_page/reading_list_page.h"
#include "app/ui/library/reading_list_card.h"
#include "app/ui/library/reading_list_picker.h"
#include "app/user_page/book_room_page.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"

#include <QApplication>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

namespace {

// The navigator reading-list pages are pushed on, for one test.
struct TestNavigator {
    TestNavigator() { ReaderBookRoute::setNavigator(&navigator); }
    // Takes the navigator back before it is destroyed, so the route isn't left pointing at a dead
    // object for the next test.
    ~TestNavigator() { ReaderBookRoute::setNavigator(nullptr); }
    PageNavigator navigator;
};

class HomeReadingListsTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        lists_ = ControllerRegistry::instance().put(std::make_unique<ReadingListsController>());
        // The controller gets a function, not a fixed value, so each call sees the current
        // source_.
        lists_->setSource([this]() { return source_; });
    }

    qint64 addList(const QString& name, QList<qint64> books = {})
    {
        // The scope follows source_ at the moment of the call, so set the privacy mode before
        // adding a list meant for it.
        const ReadingListScope where = ReadingListScope::local(source_.privacyMode);
        const qint64 id = runTask(ReadingListTableOperations::createReadingList(where, name));
        if (!books.isEmpty()) {
            runTask(ReadingListTableOperations::addBooksToReadingList(where, id, books));
        }
        return id;
    }

    std::unique_ptr<BookRoomPage> showHome()
    {
        library();
        auto page = std::make_unique<BookRoomPage>(std::nullopt);
        page->resize(1000, 700);
        page->show();
        // The lists load after the first arrangement asked for them.
        EXPECT_TRUE(processEventsUntil([this]() { return loaded(); }));
        // One more pass delivers what was queued when the load ended, before the caller reads the
        // view.
        QApplication::processEvents();
        return page;
    }

    // Not loading is also true before a load has begun, so the number of lists is compared with
    // the table as well: two rows against none held means not loaded yet. Names and contents
    // aren't compared.
    bool loaded() const
    {
        return !lists_->loading() &&
               runTask(ReadingListTableOperations::queryReadingLists(ReadingListScope::local(source_.privacyMode))).size() ==
                   lists_->lists().size();
    }

    static QStringList pieceKeys(const LocalLibraryView& view)
    {
        QStringList keys;
        for (const LocalLibraryView::Piece& piece : view.pieces()) {
            keys << piece.key;
        }
        return keys;
    }

    // An absent section, or one whose widget is gone, gives an empty list, so callers check the
    // size before indexing.
    static QList<ReadingListCard*> cards(const LocalLibraryView& view)
    {
        const LocalLibraryView::Piece* row = view.piece("home-readingLists");
        return row && row->widget ? row->widget->findChildren<ReadingListCard*>() : QList<ReadingListCard*>();
    }

    static void tap(ReadingListCard& card)
    {
        QTest::mouseClick(&card, Qt::LeftButton, {}, card.rect().center());
    }

    ReadingListsController::Source source_;
    ReadingListsController* lists_ = nullptr;
};

} // namespace

TEST_F(HomeReadingListsTest, SectionStandsWhereTheLayoutPutsIt)
{
    const qint64 first = addBook({{"name", QStringLiteral("Dune")}});
    addBook({{"name", QStringLiteral("Emma")}});
    struct Case {
        const char* name;
        int lists;
        const char* layout;
        // The keys of the section and of the books header, in the order expected; empty
        // when the section is absent.
        QStringList order;
    };
    // The layout is the raw JSON stored in the setting; "[]" stands for no saved arrangement and
    // gives the default order.
    const Case cases[] = {
        {"no lists", 0, "[]", {}},
        {"first by default", 2, "[]", {"home-reading-lists-title", "home-readingLists", "home-books-header"}},
        {"moved after the books", 2, R"([{"id":"books"},{"id":"readingLists"}])",
         {"home-books-header", "home-reading-lists-title", "home-readingLists"}},
        {"hidden", 2, R"([{"id":"readingLists","visible":false}])", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so lists from the case before are removed; otherwise the
        // third case would show four cards, not two.
        sql("DELETE FROM ReadingLists");
        if (c.lists > 0) {
            // Zeta is created before Alpha so that creation order differs from alphabetical order,
            // and just one of them gets a book so that the counts differ.
            addList("Zeta");
            addList("Alpha", {first});
        }
        setting("homeLibraryLayoutV1", c.layout);
        auto page = showHome();
        const QStringList keys = pieceKeys(*page->localView());
        if (c.order.isEmpty()) {
            EXPECT_FALSE(keys.contains("home-reading-lists-title"));
            EXPECT_FALSE(keys.contains("home-readingLists"));
            EXPECT_TRUE(keys.contains("home-books"));
            continue;
        }
        // indexOf gives -1 for a missing key. Positions -1, 4, 5 are sorted but fail the check on
        // the first, and 4, -1, 5 fail the sorting, so passing means that all keys are there and
        // in order.
        QList<qsizetype> at;
        for (const QString& key : c.order) {
            at.append(keys.indexOf(key));
        }
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.first() >= 0) << keys.join(", ").toStdString();
        const QList<ReadingListCard*> shown = cards(*page->localView());
        ASSERT_EQ(shown.size(), 2);
        // Cards in creation order by default, each as wide as a card and counting its books.
        EXPECT_EQ(shown[0]->list().name, "Zeta");
        EXPECT_EQ(shown[0]->countText(), "0 books");
        EXPECT_EQ(shown[1]->countText(), "1 book");
        EXPECT_EQ(shown[0]->width(), ReadingListCard::cardWidth);
        EXPECT_LT(shown[0]->x(), shown[1]->x());
    }
}

TEST_F(HomeReadingListsTest, RowHoldsAtMostTwentyCards)
{
    // 23 lists are more than the row may hold, so the card count shows the limit and not the
    // number of lists.
    for (int i = 0; i < 23; ++i) {
        addList(QStringLiteral("List %1").arg(i, 2, 10, QChar('0')));
    }
    setting("homeLibraryLayoutV1", "[]");
    auto page = showHome();
    EXPECT_EQ(cards(*page->localView()).size(), LocalLibraryView::maxReadingListCards);
    auto* row = qobject_cast<DesktopHorizontalList*>(page->localView()->piece("home-readingLists")->widget.data());
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->canScrollForward());
}

TEST_F(HomeReadingListsTest, TappingACardOpensItsBooksUnlessTheScopeChanged)
{
    const qint64 dune = addBook({{"name", QStringLiteral("Dune")}});
    const qint64 emma = addBook({{"name", QStringLiteral("Emma")}});
    const qint64 list = addList("Classics", {emma, dune});
    setting("homeLibraryLayoutV1", "[]");
    // Declared before the page, so it is destroyed after it and the navigator outlives the page
    // that uses it.
    TestNavigator routes;
    PageNavigator& navigator = routes.navigator;
    auto page = showHome();
    const int pageBefore = main().pageIndex();

    // The scope changes (privacy mode turned on) while the card's list loads.
    {
        QList<ReadingListCard*> shown = cards(*page->localView());
        ASSERT_EQ(shown.size(), 1);
        // The spy must exist before the tap, or a change signalled early would be missed.
        QSignalSpy reloaded(lists_, &ReadingListsController::changed);
        tap(*shown.first());
        // Switched after the tap but before the event loop runs again, so the tapped card belongs
        // to a scope that is no longer current when the load finishes.
        source_.privacyMode = true;
        ASSERT_TRUE(processEventsUntil([&]() { return reloaded.count() > 0; }));
        // An extra pass gives a wrongly pushed page the chance to appear before the depth is
        // checked.
        QApplication::processEvents();
        EXPECT_EQ(navigator.depth(), 0);
        EXPECT_EQ(main().pageIndex(), pageBefore);
        EXPECT_FALSE(lists_->readingListsChosen());
    }

    // Back in the same scope a tap selects the list, shows the categories page and, on a
    // small window, pushes the list's books.
    source_.privacyMode = false;
    // source_ is plain data and announces no change, so the view is rebuilt by hand to bring back
    // the card of this scope.
    page->localView()->rebuild();
    ASSERT_TRUE(processEventsUntil([&]() { return cards(*page->localView()).size() == 1; }));
    tap(*cards(*page->localView()).first());
    ASSERT_TRUE(processEventsUntil([&]() { return navigator.depth() == 1; }));
    // The route carries the scope and the list's id: a list with id 1 opens as
    // /reading-list/local:false/1.
    EXPECT_EQ(navigator.topRouteName(), QStringLiteral("/reading-list/local:false/%1").arg(list));
    EXPECT_EQ(main().pageIndex(), 1);
    EXPECT_TRUE(lists_->readingListsChosen());
    auto* books = qobject_cast<ReadingListBooksPage*>(navigator.topPage());
    ASSERT_NE(books, nullptr);
    EXPECT_EQ(books->title(), "Classics");
    // Oldest addition first.
    QList<qint64> added;
    // The expected order is read from the table, not taken from the {emma, dune} passed in: both
    // books were added in one call and may share added_at, in which case the lower book_id comes
    // first.
    for (const SqlRow& row : rows("SELECT book_id FROM ReadingListBooks ORDER BY added_at, book_id")) {
        added << row.value("book_id").toLongLong();
    }
    ASSERT_EQ(added.size(), 2);
    ASSERT_EQ(books->shownBooks().size(), 2);
    EXPECT_EQ(books->shownBooks()[0].bookId, added[0]);
    QList<qint64> opened;
    books->setOpenBook([&opened](const Book& book, bool) { opened.append(book.bookId); });
    // The argument is a position in the shown books, not a book id, so 1 opens the second book
    // added.
    runTask(books->openBook(1, false));
    EXPECT_EQ(opened, QList<qint64>{added[1]});
    // A click on a cover opens it; its menu offers the list's own entries.
    auto* grid = books->findChild<CoverCellGrid*>("readingListBooksGrid");
    ASSERT_NE(grid, nullptr);
    // Cell 0 is the oldest addition, so opened grows from {added[1]} to {added[1], added[0]}.
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellCenter(0));
    ASSERT_TRUE(processEventsUntil([&]() { return opened.size() == 2; }));
    EXPECT_EQ(opened.back(), added[0]);
    EXPECT_EQ(books->menuKeys(0), (QStringList{"viewDetails", "addToReadingList", "removeFromReadingList"}));
}

TEST_F(HomeReadingListsTest, HeaderShowsTheListsOnTheCategoriesPage)
{
    addBook({{"name", QStringLiteral("Dune")}});
    addList("Classics");
    setting("homeLibraryLayoutV1", "[]");
    auto page = showHome();
    LocalLibraryView& view = *page->localView();
    const QRect header = view.pieceRect("home-reading-lists-title");
    ASSERT_FALSE(header.isEmpty());
    // The click goes to the viewport at the header's rectangle, which is why an empty rectangle
    // stops the test first.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, header.center());
    EXPECT_TRUE(lists_->readingListsChosen());
    EXPECT_EQ(main().pageIndex(), 1);
}

TEST_F(HomeReadingListsTest, PickerAddingABookUpdatesTheCardCount)
{
    const qint64 dune = addBook({{"name", QStringLiteral("Dune")}});
    const qint64 list = addList("Classics");
    setting("homeLibraryLayoutV1", "[]");
    auto page = showHome();
    ASSERT_EQ(cards(*page->localView()).size(), 1);
    EXPECT_EQ(cards(*page->localView()).first()->countText(), "0 books");

    // The picker is given its scope directly; it must match the fixture's, where privacy mode is
    // off, for the card on the page to be affected.
    ReadingListPicker picker(ReadingListScope::local(false), {dune});
    runTask(picker.add(list));
    // Nothing here rebuilds the view, so the new count must reach the page through the add itself.
    // The cards are looked up afresh each time, as an update may replace them.
    ASSERT_TRUE(processEventsUntil([&]() {
        const QList<ReadingListCard*> shown = cards(*page->localView());
        return shown.size() == 1 && shown.first()->countText() == "1 book";
    }));
    // A cover key is the book's id as text, so a book with id 1 gives "1".
    EXPECT_EQ(cards(*page->localView()).first()->list().coverKeys, QStringList{QString::number(dune)});
}
