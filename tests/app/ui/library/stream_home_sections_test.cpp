// The home of a flat library on the library page: its sections in the home layout's
// order under their headers, the series tiles that open the series page and mark a
// series, the shuffle, and the page of one section.
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/database_controller/reading_list_table_operations.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/reading_list_card.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/ui/library/recent_read_book.h"
#include "platform/page_navigator.h"
#include "tests/support/test_paths.h"
#include "app/ui/library/stream_home_covers.h"
#include "app/ui/library/stream_home_sections.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/flat_stream_series_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/qstring_print.h"

#include <QApplication>
#include <QFile>
#include <QScopeGuard>
#include <QContextMenuEvent>
#include <QTest>
#include <QDateTime>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using HomeViewOps = DatabaseControllerStreamLibraryOperations;

// The id "1" has to match the mount_id 1 that storeBook and storeLibrary write, or the stored rows
// belong to another library. Address and account also feed the books' unique ids, so changing
// either changes the keys of the rows.
const CloudMount kFlatShelf = []() {
    CloudMount mount{QStringLiteral("1"), QStringLiteral("Shelf"), QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/");
    mount.account = QStringLiteral("ann");
    mount.flatMode = true;
    return mount;
}();

// Runs a BookRoomPage on a StreamBookController whose mount is a fake cloud. Books and series go
// straight into the database, and openLibrary then connects and shows a page. A test therefore
// stores its rows before the first openLibrary, or reloads the controller's list afterwards.
class StreamHomeSectionsTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The tests compare English labels such as "Marked as Read" and "No Books Available", so
        // the strings are loaded before a page is built.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        setting("showTodayReadProgress", "false");
        library();
        // The registry takes ownership; `stream` is a plain pointer to the same controller.
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        // The mounts and the test share one cloud object, so a folder or file put into `cloud`
        // later in a test is what the library then sees.
        fakeStreamMounts().anyMount = cloud;
        // The root lists nothing: in most tests the books exist as database rows without a remote
        // file.
        cloud->putFolder("/", {});
        // Scanned a minute ago: selecting the library runs no scan.
        const QString identity = StreamFlatLibrary::scanIdentity(kFlatShelf);
        // Both setting names end in the scan identity of this mount, so they have to be written
        // before it is connected and say nothing about other mounts.
        setting(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("true"));
        setting(QStringLiteral("flatLastAutoScan_") + identity, QString::number(QDateTime::currentMSecsSinceEpoch()));
    }
    void TearDown() override
    {
        // The pages were handed the plain `stream` pointer, so they are destroyed before the base
        // class takes its own set-up down.
        pages.clear();
        LibraryTest::TearDown();
    }

    // Inserts one book row and returns its database id, or 0 when the row cannot be read back.
    // `modified` decides the place in "recently added", where the larger number comes first.
    qint64 storeBook(const QString& path, qint64 modified)
    {
        StreamBook book;
        // This has to be the same key that the controller's bookKey() gives for the path, because
        // tests look rows up and check file names by it.
        book.uniqueId = StreamBook::generateUniqueId(kFlatShelf.identityUrl(), path, kFlatShelf.identityAccount());
        book.mountId = 1;
        // Takes the last path part up to its first dot: "/s/one.epub" gives "one.epub" and then
        // "one". A file "x.y.epub" would be named "x".
        book.name = path.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
        book.remotePath = path;
        book.type = QStringLiteral("epub");
        book.modifiedAt = modified;
        runTask(HomeViewOps::insertStreamBook(book.toMap()));
        // The id is read back through the unique key, so it is the one the database assigned.
        return rows("SELECT stream_book_id FROM StreamBooks WHERE unique_id = ?", {book.uniqueId})
            .value(0)
            .value("stream_book_id")
            .toLongLong();
    }
    // Three loose books and a series of two.
    qint64 storeLibrary()
    {
        // The falling times fix the order newest first: a, b, c, one, two.
        storeBook("/a.epub", 3000);
        storeBook("/b.epub", 2000);
        storeBook("/c.epub", 1000);
        const qint64 one = storeBook("/s/one.epub", 500);
        const qint64 two = storeBook("/s/two.epub", 400);
        // Returns the series id, with 0 standing for a failed insert; tests that need the series
        // assert that it is above 0.
        return runTask(HomeViewOps::insertStreamSeries(1, "Harbour Tales", {one, two})).value_or(0);
    }
    // Without a section this opens the home, with one the page of that section. The reference
    // stays good until TearDown, since `pages` holds pointers and growing the vector does not move
    // the pages themselves.
    BookRoomPage& openLibrary(std::optional<HomeLibrarySection> section = std::nullopt)
    {
        FakeStreamMounts* mounts = &fakeStreamMounts();
        // The mounts' first load has to be over before one of them is connected and selected.
        runAwait(mounts->initialDataReady());
        // Connects once per test. A second page reuses the connection, and a test that connected
        // another mount beforehand keeps that one instead of getting the flat shelf.
        if (!stream->mount()) {
            runTask(stream->connectToMount(kFlatShelf));
            mounts->selectStreamMount(kFlatShelf);
        }
        pages.push_back(std::make_unique<BookRoomPage>(section, BookRoomPage::Parts{.stream = stream}));
        BookRoomPage& page = *pages.back();
        page.resize(1000, 700);
        page.show();
        // Lets the queued layout and load events run, so that callers can read the pieces right
        // away.
        drainEvents();
        return page;
    }
    // Gives the keys of the page's pieces from top to bottom. The recent books' piece is left out,
    // so the expected lists hold with or without it.
    static QStringList sectionKeys(const BookRoomPage& page)
    {
        QStringList keys;
        for (const QString& key : page.streamView()->pieceKeys()) {
            if (key != QLatin1String("home-recent")) {
                keys.append(key);
            }
        }
        return keys;
    }

    StreamBookController* stream = nullptr;
    // Created with the fixture, so it already exists when SetUp hands it to the mounts.
    std::shared_ptr<FakeStreamCloud> cloud = std::make_shared<FakeStreamCloud>();
    // Owns the opened pages; a test may have several open at the same time.
    std::vector<std::unique_ptr<BookRoomPage>> pages;
};

// Starts from the section's defaults and changes the visibility. A `rows` of 0 passes no row count
// on instead of asking for zero rows.
HomeSectionSettings homeSettings(HomeLibrarySection section, bool visible = true, int rows = 0)
{
    HomeSectionSettings settings = HomeSectionSettings::defaults(section);
    return settings.copyWith(visible, rows > 0 ? std::optional<double>(rows) : std::nullopt);
}

// The sections follow the layout: its order, its hidden sections, and "Edit home" last.
TEST_F(StreamHomeSectionsTest, TheHomeShowsTheSectionsOfTheLayoutInItsOrder)
{
    storeLibrary();
    BookRoomPage& page = openLibrary();
    ASSERT_NE(page.streamView(), nullptr);
    using H = HomeLibrarySection;
    struct Case {
        const char* name;
        QList<HomeSectionSettings> sections;
        QStringList keys;
    };
    // Eleven keys: the start, a header and a body for four sections, the edit button and the
    // bottom. The reading lists add none, because this library has no list.
    const QStringList all = {"home-start",
                             "home-series-header",
                             "home-series",
                             "home-books-header",
                             "home-books",
                             "home-randomRecommendations-header",
                             "home-randomRecommendations",
                             "home-recentlyAdded-header",
                             "home-recentlyAdded",
                             "edit-library-home",
                             "home-bottom"};
    // Hiding a section has to take away its header as well as its body, so the second case expects
    // 11 - 2 = 9 keys. Both custom layouts name the reading lists as visible, which still gives no
    // key without a list.
    const Case cases[] = {
        {"defaults", HomeLibraryLayout::defaults().sections(), all},
        {"recently added hidden",
         {homeSettings(H::readingLists), homeSettings(H::series), homeSettings(H::books),
          homeSettings(H::randomRecommendations), homeSettings(H::recentlyAdded, false)},
         {"home-start", "home-series-header", "home-series", "home-books-header", "home-books",
          "home-randomRecommendations-header", "home-randomRecommendations", "edit-library-home", "home-bottom"}},
        {"recent first, books last",
         {homeSettings(H::recentlyAdded), homeSettings(H::series), homeSettings(H::randomRecommendations),
          homeSettings(H::readingLists), homeSettings(H::books)},
         {"home-start", "home-recentlyAdded-header", "home-recentlyAdded", "home-series-header", "home-series",
          "home-randomRecommendations-header", "home-randomRecommendations", "home-books-header", "home-books",
          "edit-library-home", "home-bottom"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same page takes the layouts one after another, so a piece left over from the
        // previous layout would show up in the keys.
        page.setHomeLayout(HomeLibraryLayout::fromSections(c.sections));
        drainEvents();
        EXPECT_EQ(sectionKeys(page), c.keys);
    }
    // Read after the loop, when the last layout is in force; it shows all the sections checked
    // below.
    StreamHomeSections* sections = page.streamView()->homeSections();
    ASSERT_NE(sections, nullptr);
    EXPECT_EQ(sections->covers(H::series)->count(), 1);
    EXPECT_EQ(sections->covers(H::recentlyAdded)->entries().first().path, "/a.epub") << "newest first";
    // Five books are stored and two of them belong to the series, which leaves three tiles.
    EXPECT_EQ(page.streamView()->tiles().size(), 3) << "the series' books are in their series, not among the books";
    // A row of one section sits in its sideways list; the series stay a grid.
    EXPECT_TRUE(sections->covers(H::randomRecommendations)->isOneRow());
    EXPECT_FALSE(sections->covers(H::series)->isOneRow());
    EXPECT_TRUE(sections->covers(H::series)->isVisible());
}

// The library's own reading lists stand where the layout puts them; the local library's
// lists are not this library's.
TEST_F(StreamHomeSectionsTest, TheReadingListsOfTheLibraryStandWhereTheLayoutPutsThem)
{
    const qint64 series = storeLibrary();
    ASSERT_GT(series, 0);
    // Registered before the page opens, so the page can find the controller when it is built.
    auto* lists = ControllerRegistry::instance().put(std::make_unique<ReadingListsController>());
    // The source names library 1, the same id as the stream scope that the "Holiday" list is
    // created under.
    lists->setSource([]() { return ReadingListsController::Source{1, QStringLiteral("webdav"), true, false}; });
    BookRoomPage& page = openLibrary();
    // The shelf as a stored library of a WebDAV mount: only such libraries keep lists.
    sql("INSERT INTO CloudMounts (mount_id, alias, type) VALUES (9, 'Server', 'webdav')");
    // The library has id 1 and its mount id 9. The list scope and the source name the library's
    // id, not the mount's.
    sql("INSERT INTO CloudMountLibraries (library_id, mount_id, alias, path) VALUES (1, 9, 'Shelf', '/')");
    const qint64 list = runTask(ReadingListTableOperations::createReadingList(ReadingListScope::stream(1), "Holiday"));
    // A list of another scope, there to be filtered out: two lists are stored and one card is
    // expected.
    runTask(ReadingListTableOperations::createReadingList(ReadingListScope::local(false), "Local only"));
    ASSERT_GT(list, 0);
    // The page is already open here, so it has to take up the reloaded lists by itself; the wait
    // below gives it time for that.
    runTask(lists->reload());
    ASSERT_TRUE(processEventsUntil([&]() {
        drainEvents();
        // The piece does not exist while there are no lists, so a non-null pointer is the sign
        // that the section has been added.
        return page.streamView()->piece("home-readingLists") != nullptr;
    }));
    const QStringList keys = sectionKeys(page);
    // The title's key does not follow the pattern of the other sections, which add "-header" to
    // the key of the body.
    EXPECT_EQ(keys.mid(0, 3), QStringList({"home-start", "home-reading-lists-title", "home-readingLists"}))
        << "first in the default layout";
    const QList<ReadingListCard*> cards = page.streamView()->piece("home-readingLists")->widget->findChildren<ReadingListCard*>();
    EXPECT_EQ(cards.size(), 1) << "only this library's list";
    // All five sections are named and just the first is hidden, so the missing piece comes from
    // its visibility and not from its absence in the layout.
    HomeLibraryLayout hidden = HomeLibraryLayout::fromSections(
        {homeSettings(HomeLibrarySection::readingLists, false), homeSettings(HomeLibrarySection::series),
         homeSettings(HomeLibrarySection::books), homeSettings(HomeLibrarySection::randomRecommendations),
         homeSettings(HomeLibrarySection::recentlyAdded)});
    page.setHomeLayout(hidden);
    drainEvents();
    EXPECT_EQ(page.streamView()->piece("home-readingLists"), nullptr);
}

// A tap on a series opens its page; its menu marks all its books.
TEST_F(StreamHomeSectionsTest, ASeriesTileOpensTheSeriesPageAndItsMenuMarksTheSeries)
{
    const qint64 series = storeLibrary();
    ASSERT_GT(series, 0);
    BookRoomPage& page = openLibrary();
    StreamHomeCovers* tiles = page.streamView()->homeSections()->covers(HomeLibrarySection::series);
    ASSERT_NE(tiles, nullptr);
    // Index 0 is the one stored series, the same as a tap on its tile.
    tiles->activate(0);
    FlatStreamSeriesPage* opened = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() {
        // The series page is not looked for inside the library page but below each top-level
        // widget, wherever it was hosted. The check on `opened` keeps the first match.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!opened) {
                opened = top->findChild<FlatStreamSeriesPage*>();
            }
        }
        return opened != nullptr;
    }));
    // The page exists before its books have been loaded, so they are counted after loading has
    // ended.
    processEventsUntil([&]() { return !opened->isLoading(); });
    EXPECT_EQ(opened->series().seriesId, series);
    EXPECT_EQ(opened->books().size(), 2);
    // Closes the sheet if the page sits in one, so that it no longer covers the library page while
    // the menu is used.
    if (auto* sheet = DefaultModalBottomSheet::holding(opened)) {
        sheet->close();
    }
    drainEvents();

    // Takes the menu's items directly, without opening a menu on screen.
    const QList<LongPressMenuItem> menu = page.streamView()->homeSections()->seriesMenu(tiles->series().first());
    ASSERT_EQ(menu.size(), 2);
    EXPECT_EQ(menu[0].label, "Marked as Read");
    // Counts in the database, not in the view. The pattern '/s/%' matches the two books of the
    // series and leaves out loose ones such as "/a.epub".
    const auto readCount = [this]() {
        return rows("SELECT COUNT(*) AS n FROM StreamBooks WHERE remote_path LIKE '/s/%' AND readStatus = 'read'")
            .value(0)
            .value("n")
            .toInt();
    };
    menu[0].onTap();
    // The tap returns before the rows are written, hence the wait. The count has to reach 2 before
    // the second tap, because 0 is also the value it started from.
    ASSERT_TRUE(processEventsUntil([&]() { return readCount() == 2; }));
    menu[1].onTap();
    ASSERT_TRUE(processEventsUntil([&]() { return readCount() == 0; }));
}

// A book of a home row takes the grid's own tile menu, opened by a right click on its
// cover, and its rows act on the stored book; the grid's tile of the same book offers the
// same entries.
TEST_F(StreamHomeSectionsTest, AHomeRowsBookHasTheTileMenuOfTheGrid)
{
    storeLibrary();
    // Switched on before the page opens, because "bookRating" is among the entries expected below.
    setting("enableBookRating", "true");
    BookRoomPage& page = openLibrary();
    StreamHomeCovers* recent = page.streamView()->homeSections()->covers(HomeLibrarySection::recentlyAdded);
    ASSERT_NE(recent, nullptr);
    ASSERT_GT(recent->count(), 0);
    // A copy, so the path stays usable whatever happens to the row's entries later.
    const CloudFileInfo first = recent->entries().first();
    // The book's unique id, used at the end to find its row in the database.
    const QString key = stream->bookKey(first.path);
    auto* holder = recent->findChild<LongPressMenuHolder*>();
    ASSERT_NE(holder, nullptr);
    // The cell's centre in the widget's own coordinates; the event also needs the same point in
    // screen coordinates.
    const QPoint at = recent->cellRect(0).center().toPoint();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, recent->mapToGlobal(at));
    QApplication::sendEvent(recent, &click);
    // The overlay may exist before its menu box is on screen, so both are waited for.
    ASSERT_TRUE(processEventsUntil([&]() { return holder->overlay() && holder->overlay()->menuBox()->isVisible(); }));
    detail::LongPressMenuOverlay* overlay = holder->overlay();
    QStringList shown;
    for (const LongPressMenuItem& item : overlay->shownRows()) {
        shown << item.key;
    }
    // The grid's own entries for the same book, in the same order.
    int index = -1;
    // The row and the grid may order their books differently, so the grid's index is found by the
    // path.
    for (int i = 0; i < page.streamView()->tiles().size(); ++i) {
        if (page.streamView()->tiles().at(i).entry.path == first.path) {
            index = i;
        }
    }
    ASSERT_GE(index, 0) << "the book is in the grid too";
    QStringList grid;
    // The grid's entries go through the same conversion as a real menu. The colour merely fills
    // the argument, as the keys alone are compared.
    for (const LongPressMenuItem& item : BookMenu::longPressItems(page.streamView()->menuEntries(index), Qt::red)) {
        grid << item.key;
    }
    EXPECT_EQ(shown, grid);
    // Comparing the two lists would also succeed if both lacked an entry, so the important ones
    // are checked by name.
    for (const char* expected : {"addTo", "bookRating", "editInformation", "refetchInfo", "editCover", "markRead", "delete"}) {
        EXPECT_TRUE(shown.contains(QString::fromLatin1(expected))) << expected << " in " << shown.join(", ").toStdString();
    }

    // A menu row can be found by its entry's key, which is its object name.
    QWidget* markRead = overlay->findChild<QWidget*>("markRead");
    ASSERT_NE(markRead, nullptr);
    // The click lands in the middle of the row, given in the row's own coordinates.
    QTest::mouseClick(markRead, Qt::LeftButton, {}, markRead->rect().center());
    // The row acts once the menu has closed.
    processEventsUntil([&]() { return !holder->overlay(); });
    // Asks the database again on each call, so it can be polled until the write has arrived.
    const auto status = [&]() {
        return rows("SELECT readStatus FROM StreamBooks WHERE unique_id = ?", {key}).value(0).value("readStatus").toString();
    };
    EXPECT_TRUE(processEventsUntil([&]() { return status() == QLatin1String("read"); })) << status().toStdString();
}

// The rule is about neighbouring shuffles: the book in front may come back later, but not directly
// after itself. Several rounds are run because a single one could differ by mere chance.
TEST_F(StreamHomeSectionsTest, ShuffleNeverShowsTheSameBookFirstTwiceInARow)
{
    storeLibrary();
    BookRoomPage& page = openLibrary();
    auto* shuffle = page.findChild<QPushButton*>("home-refresh-recommendations");
    ASSERT_NE(shuffle, nullptr);
    StreamHomeCovers* random = page.streamView()->homeSections()->covers(HomeLibrarySection::randomRecommendations);
    for (int i = 0; i < 5; ++i) {
        // Copied before the click, since the shuffle changes the entries.
        const QString first = random->entries().first().path;
        shuffle->click();
        drainEvents();
        // Looked up again, so the test does not depend on the old widget outliving the shuffle.
        random = page.streamView()->homeSections()->covers(HomeLibrarySection::randomRecommendations);
        EXPECT_NE(random->entries().first().path, first);
    }
}

// A section's own page shows all of it in a grid, without header or home; an empty one
// says so.
TEST_F(StreamHomeSectionsTest, TheSectionPageShowsTheWholeSectionOrThatItHasNoBooks)
{
    storeLibrary();
    for (int i = 0; i < 30; ++i) {
        // The number is padded to two digits, so 7 gives "/more/07.epub". The times run from 100
        // to 129, which makes these books older than the three loose ones.
        storeBook(QStringLiteral("/more/%1.epub").arg(i, 2, 10, QLatin1Char('0')), 100 + i);
    }
    BookRoomPage& home = openLibrary();
    EXPECT_LE(home.streamView()->homeSections()->covers(HomeLibrarySection::recentlyAdded)->count(), 20)
        << "the home's row holds its limit";
    BookRoomPage& page = openLibrary(HomeLibrarySection::recentlyAdded);
    // The section's header, the edit button and the home's own start and bottom pieces are all
    // absent.
    EXPECT_EQ(sectionKeys(page), QStringList({"home-recentlyAdded", "bottom"}));
    StreamHomeCovers* all = page.streamView()->homeSections()->covers(HomeLibrarySection::recentlyAdded);
    // 3 loose books and 30 added ones; the two books of the series are not counted.
    EXPECT_EQ(all->count(), 33);
    EXPECT_FALSE(all->isOneRow());
    BookRoomPage& books = openLibrary(HomeLibrarySection::books);
    EXPECT_EQ(sectionKeys(books), QStringList({"home-books", "bottom"}));
    EXPECT_EQ(books.streamView()->tiles().size(), 33);

    // The links between books and series go before the series themselves.
    sql("DELETE FROM StreamBookSeries");
    sql("DELETE FROM StreamSeries");
    // The SQL above went past the controller, so its list is loaded again before the next page is
    // opened.
    runTask(stream->flat().loadFileList(kFlatShelf));
    BookRoomPage& series = openLibrary(HomeLibrarySection::series);
    // With no series left, the section's body is replaced by the "empty" piece and does not appear
    // as an empty grid.
    EXPECT_EQ(sectionKeys(series), QStringList({"empty", "bottom"}));
    EXPECT_EQ(series.streamView()->piece("empty")->title, "No Books Available");
}

} // namespace

// A "Continue Reading" card of the mount's recent books opens its book in its reader.
TEST_F(StreamHomeSectionsTest, AContinueReadingCardOpensItsBook)
{
    // A real book file, because opening the card fetches the content from the mount.
    QFile fixture(fixturePath(QStringLiteral("epub/handmade-epub2.epub")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray epub = fixture.readAll();
    CloudFileInfo listed;
    listed.name = QStringLiteral("a.epub");
    listed.path = QStringLiteral("/a.epub");
    // The listed size, the stored fileSize and the bytes in the cloud all agree.
    listed.size = epub.size();
    // Replaces the empty root listing from SetUp, so this book exists both on the mount and as a
    // row.
    cloud->putFolder("/", {listed});
    cloud->contents.insert(listed.path, epub);
    const qint64 id = storeBook(listed.path, 3000);
    // The reading time and position make it a book that was started. Both are written before
    // openLibrary connects, and the position is the one the reader has to receive at the end.
    sql("UPDATE StreamBooks SET lastTime = '2024-6-1-8:0:0', lastRead = 'epubcfi(/6/2!/4/1:0)', fileSize = ? "
        "WHERE stream_book_id = ?",
        {epub.size(), id});
    QList<ReaderPageRequest> opened;
    // Stands in for the text reader: it records the request and returns a blank widget, so the
    // test sees what would be opened without showing a book.
    ReaderPages::setBuilder(ReaderPageRequest::Kind::text, [&opened](const ReaderPageRequest& request) -> QWidget* {
        opened.append(request);
        return new QWidget();
    });
    PageNavigator navigator;
    // The route keeps using this local navigator until it is given another, so it has to be unset
    // before the function ends.
    ReaderBookRoute::setNavigator(&navigator);
    BookInfoStreamServices::install(std::make_shared<StreamBookOpenService>());
    // Declared after `opened` and `navigator`, so it runs before they are destroyed, also when an
    // ASSERT leaves the test early. Without it the global hooks would refer to dead locals.
    const auto restore = qScopeGuard([] {
        BookInfoStreamServices::install(nullptr);
        ReaderPages::setBuilder(ReaderPageRequest::Kind::text, {});
        ReaderBookRoute::setNavigator(nullptr);
    });

    BookRoomPage& page = openLibrary();
    ASSERT_TRUE(processEventsUntil([&] { return page.streamView()->recentRow() != nullptr; }));
    const QList<RecentReadBook*> cards = page.streamView()->recentRow()->findChildren<RecentReadBook*>();
    ASSERT_EQ(cards.size(), 1);
    cards.first()->tap();
    // The tap only starts the opening; the request arrives after the book has been fetched, so the
    // wait has its own limit of 60 seconds.
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(opened.first().location, QStringLiteral("epubcfi(/6/2!/4/1:0)"));
    // The local copy is named after the book's key, not after "a.epub".
    EXPECT_TRUE(opened.first().filePath.endsWith(stream->bookKey(listed.path) + QStringLiteral(".epub")));
}

// A book opened from a folder library's grid takes the folder's listing as its reading
// context, so its reader goes on into the folder's next book.
TEST_F(StreamHomeSectionsTest, ABookOpenedFromAFolderReadsOnIntoTheFoldersNextBook)
{
    // With this set, activating a tile is expected to lead straight to the reader.
    setting("singleClickDirectRead", "true");
    // A copy of the flat shelf with the same address and account, turned into a library that is
    // browsed by folders.
    CloudMount folders = kFlatShelf;
    folders.flatMode = false;
    folders.libraryType = QStringLiteral("novel");
    QFile fixture(fixturePath(QStringLiteral("epub/handmade-epub2.epub")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray epub = fixture.readAll();
    QList<CloudFileInfo> listed;
    // Two files with the same content, listed a before b; this order gives the index and the item
    // count checked at the end.
    for (const char* name : {"a.epub", "b.epub"}) {
        CloudFileInfo file;
        file.name = QLatin1String(name);
        file.path = QLatin1Char('/') + file.name;
        file.size = epub.size();
        listed.append(file);
        cloud->contents.insert(file.path, epub);
    }
    cloud->putFolder("/", listed);
    QList<ReaderPageRequest> opened;
    ReaderPages::setBuilder(ReaderPageRequest::Kind::text, [&opened](const ReaderPageRequest& request) -> QWidget* {
        opened.append(request);
        return new QWidget();
    });
    PageNavigator navigator;
    ReaderBookRoute::setNavigator(&navigator);
    BookInfoStreamServices::install(std::make_shared<StreamBookOpenService>());
    // The context is static and shared, so it is emptied here; what current() returns later must
    // have been set by this test. The guard below empties it again.
    ContinuousReadingService::reset();
    const auto restore = qScopeGuard([] {
        ContinuousReadingService::reset();
        BookInfoStreamServices::install(nullptr);
        ReaderPages::setBuilder(ReaderPageRequest::Kind::text, {});
        ReaderBookRoute::setNavigator(nullptr);
    });
    FakeStreamMounts* mounts = &fakeStreamMounts();
    runAwait(mounts->initialDataReady());
    // Connected before openLibrary, which finds a mount in place and so does not connect the flat
    // shelf.
    ASSERT_TRUE(runTask(stream->connectToMount(folders)));
    mounts->selectStreamMount(folders);
    BookRoomPage& page = openLibrary();
    ASSERT_NE(page.streamView(), nullptr);
    int first = -1;
    ASSERT_TRUE(processEventsUntil([&] {
        const QList<StreamLibraryView::Tile>& tiles = page.streamView()->tiles();
        for (int i = 0; i < tiles.size(); ++i) {
            // The tiles come from the folder's listing and may arrive late, so the search by name
            // is repeated until the book is there.
            if (tiles[i].entry.name == QLatin1String("a.epub")) {
                first = i;
            }
        }
        return first >= 0;
    }));
    page.streamView()->activate(first);
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(60)));
    // Read after the reader was requested, when the opening has already set the context.
    const std::optional<ContinuousReadingContext> context = ContinuousReadingService::current();
    ASSERT_TRUE(context.has_value());
    EXPECT_TRUE(context->sourceKey.startsWith(QLatin1String("stream_folder_"))) << context->sourceKey.toStdString();
    ASSERT_EQ(context->items.size(), 2);
    // "a.epub" is item 0 of 2, which leaves item 1, "b.epub", as the next book to read.
    EXPECT_EQ(context->currentIndex, 0);
}
