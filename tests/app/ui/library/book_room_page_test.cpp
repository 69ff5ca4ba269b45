/*
 * Drives the library page as a user would, with clicks, drags, wheel turns, keys and menus, and
 * checks what the view, the controller and the stored settings hold afterwards. The view is a list
 * of keyed pieces, and a cover is addressed by the index of its piece and its own index within the
 * grid. Books and settings go into the store before a page is shown, and a later change to the
 * store takes a reload or a signal to reach it. Much of the work, such as menus, dialogs and
 * decoding, finishes through the event loop, so the tests wait on a condition before they look.
 */
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/ui/library/library_command_bar.h"
#include "app/ui/library/library_file_drop_target.h"
#include "platform/preferences_store.h"
#include "app/ui/library/desktop_horizontal_list.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/local_library_view.h"
#include "app/user_page/book_room_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include "tests/support/keep_screenshot.h"
#include "tests/support/morphing_menu_test.h"

#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QTest>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// Shared helpers for a page on top of the library test's database and settings. The helpers that
// look into a view address its pieces by key, since their positions shift with the section and the
// layout.
class BookRoomPageTest : public LibraryTest {
protected:
    // The controller is created before the page, which shows its data. Events are run once so that
    // the layout is done and cell rectangles are valid on return. Without a section the result is
    // the library home.
    std::unique_ptr<BookRoomPage> showPage(QSize size = {1000, 700},
                                           std::optional<HomeLibrarySection> section = std::nullopt)
    {
        library();
        auto page = std::make_unique<BookRoomPage>(section);
        page->resize(size);
        page->show();
        QApplication::processEvents();
        return page;
    }

    // Keys in the order of the page, so indexOf on this list gives the piece index that a cell
    // needs; a key that is not there gives -1.
    static QStringList pieceKeys(const LocalLibraryView& view)
    {
        QStringList keys;
        for (const LocalLibraryView::Piece& piece : view.pieces()) {
            keys << piece.key;
        }
        return keys;
    }

    // A missing piece gives an empty list, so a comparison fails with a readable message instead
    // of reading through a null pointer.
    QStringList gridNames(const LocalLibraryView& view, const QString& key) const
    {
        const LocalLibraryView::Piece* piece = view.piece(key);
        return piece ? names(piece->books) : QStringList();
    }

    // The row of a command bar menu, its panel opened.
    static QWidget* menuAction(BookRoomPage& page, const QString& button, const QString& row)
    {
        // Null when the menu or the row is not there, which several tests expect on purpose.
        return openMenuRow(page, button, row);
    }

    // Cell rectangles are in viewport coordinates, so the event goes to the viewport and not to
    // the view.
    static void click(LocalLibraryView& view, LocalLibraryView::Cell cell)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cellRect(cell).center());
    }
};

} // namespace

TEST_F(BookRoomPageTest, GridShowsBooksInSortOrder)
{
    addBook({{"name", "Cedar"}, {"author", "Bo"}, {"joinTime", "2024-1-3"}});
    addBook({{"name", "Alder"}, {"author", "Cy"}, {"joinTime", "2024-1-1"}});
    addBook({{"name", "Birch"}, {"author", "Al"}, {"joinTime", "2024-1-2"}});
    const qint64 series = addSeries("Forest");
    addBook({{"name", "In series"}, {"seriesId", QString::number(series)}});

    struct Case {
        const char* method;
        const char* ascending;
        QStringList expected;
    };
    // The method "sort" orders by name. By author the order is Al, Bo, Cy, which puts Birch first
    // and Alder last, unlike any of the name orders.
    const Case cases[] = {
        {"sort", "true", {"Alder", "Birch", "Cedar"}},
        {"sort", "false", {"Cedar", "Birch", "Alder"}},
        {"author", "true", {"Birch", "Cedar", "Alder"}},
    };
    auto page = showPage();
    LocalLibraryView& view = *page->localView();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " ascending " + c.ascending);
        setting("sortMethod", c.method);
        setting("sortAscending", c.ascending);
        // Writing the settings alone does not rearrange the page; the reload applies them and the
        // view follows.
        runTask(library().getBookList());
        EXPECT_EQ(gridNames(view, "home-books"), c.expected);
    }
    // The marker of the page's top is dropped once the home is arranged; today's reading
    // progress leads it.
    EXPECT_EQ(pieceKeys(view).mid(0, 5),
              QStringList({"home-recent", "home-series-header", "home-series", "home-books-header", "home-books"}));
    // Four books are stored but the title counts three, because the one in a series is represented
    // by the single cell of the series grid.
    EXPECT_EQ(view.pieces()[3].title, "Single Book (3)");
    EXPECT_EQ(view.piece("home-series")->grid->itemCount(), 1);
}

TEST_F(BookRoomPageTest, SortMenuStoresTheChoiceAndReorders)
{
    addBook({{"name", "Birch"}, {"joinTime", "2024-1-1"}});
    addBook({{"name", "Alder"}, {"joinTime", "2024-1-2"}});
    auto page = showPage();
    QSignalSpy changed(&library(), &BookRoomPageController::changed);

    // Alder was added last, so finding it first shows that the tap on the menu changed the order.
    tapMenuRow(menuAction(*page, "localSort", "sort-sort"));
    ASSERT_TRUE(changed.wait(60000));
    EXPECT_EQ(main().cachedPrefs().getString("sortMethod"), "sort");
    EXPECT_EQ(gridNames(*page->localView(), "home-books"), QStringList({"Alder", "Birch"}));
    // A change of the library while the menu is open does not take the menu away: the bar
    // waits for it.
    ASSERT_TRUE(processEventsUntil([&]() {
        auto* shown = page->findChild<MorphingMenuButton*>("localSort");
        return shown && !shown->panel();
    }));
    ASSERT_NE(menuAction(*page, "localSort", "sort-sort"), nullptr);
    // Held in a QPointer because the bar deletes and rebuilds its buttons; the pointer turning
    // null is the sign of a rebuild that the end of this part waits for.
    QPointer<MorphingMenuButton> sort = page->findChild<MorphingMenuButton*>("localSort");
    ASSERT_TRUE(sort && sort->isOpen());
    // The signal stands in for a change of the library, and draining the events gives the bar
    // every chance to rebuild at the wrong moment.
    emit main().changed();
    drainEvents();
    ASSERT_TRUE(sort && sort->panel());
    EXPECT_EQ(sort->panel()->selectedRows().value(0), "sort-sort");
    sort->closeMenu();
    EXPECT_TRUE(processEventsUntil([&]() { return !sort; })) << "the bar is made again once the menu has gone";

    // The row is named for the direction, but what is stored is the opposite flag, sortAscending
    // set to "false".
    tapMenuRow(menuAction(*page, "localSort", "descending"));
    ASSERT_TRUE(changed.wait(60000));
    EXPECT_EQ(main().cachedPrefs().getString("sortAscending"), "false");
    EXPECT_EQ(gridNames(*page->localView(), "home-books"), QStringList({"Birch", "Alder"}));
}

TEST_F(BookRoomPageTest, CoverMenuOpensOnRightClickAndLongPressWithItsSubmenu)
{
    addBook({{"name", "Alder"}});
    auto page = showPage({1000, 700}, HomeLibrarySection::books);
    LocalLibraryView& view = *page->localView();
    QList<qint64> opened;
    view.setOpenBook([&](const Book& book) { opened << book.bookId; });
    const QRect cell = view.cellRect({int(pieceKeys(view).indexOf("home-books")), 0});
    LongPressMenuHolder* holder = view.menuHolder();
    ASSERT_NE(holder, nullptr);
    // Waits until the menu is on the screen, since the overlay may exist before its box is
    // visible. A failure is noted without stopping, because a fatal check cannot be used in a
    // lambda that returns a value; callers test the pointer.
    auto shownMenu = [&]() {
        EXPECT_TRUE(processEventsUntil([&]() { return holder->overlay() && holder->overlay()->menuBox()->isVisible(); }));
        return holder->overlay();
    };
    // Read again after each step, since the same overlay swaps its rows when a submenu opens.
    auto rowKeys = [](const detail::LongPressMenuOverlay& overlay) {
        QStringList keys;
        for (const LongPressMenuItem& item : overlay.shownRows()) {
            keys << item.key;
        }
        return keys;
    };

    QContextMenuEvent click(QContextMenuEvent::Mouse, cell.center(), view.viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(view.viewport(), &click);
    detail::LongPressMenuOverlay* overlay = shownMenu();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(rowKeys(*overlay).contains("addTo"));
    EXPECT_TRUE(rowKeys(*overlay).endsWith("delete"));
    EXPECT_TRUE(overlay->shownRows().last().labelColor.has_value());
    keepScreenshot(*page, "library-cover-menu");

    QWidget* addTo = overlay->findChild<QWidget*>("addTo");
    QTest::mouseClick(addTo, Qt::LeftButton, {}, addTo->rect().center());
    // Posted deletions are carried out by hand, as no event loop runs between the click and the
    // check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rowKeys(*overlay), QStringList({"goBack", "addToTags", "addToSeries", "addToReadingList"}));
    keepScreenshot(*page, "library-cover-submenu");
    QTest::keyClick(overlay, Qt::Key_Escape);
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_TRUE(overlay->isClosing());
    // The old overlay has to be gone, or the long press below could be satisfied by the menu of
    // the right click.
    ASSERT_TRUE(processEventsUntil([&]() { return !holder->overlay(); }));

    // Held down: the menu, and no tap when the button comes up.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, cell.center());
    overlay = shownMenu();
    ASSERT_NE(overlay, nullptr);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(opened.isEmpty());
    overlay->close();
}

// A row of the cover menu closes the menu and opens a sheet or a dialog; once that is left
// with Escape the keyboard is back on the covers, not on the first button of the window.
TEST_F(BookRoomPageTest, TheKeyboardComesBackToTheCoversAfterWhatACoverMenuRowOpened)
{
    // The strings are loaded in English before the page and its dialogs are built.
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    setting("enableBookRating", "true");
    addBook({{"name", "Alder"}});
    auto page = showPage({1000, 700}, HomeLibrarySection::books);
    // Qt reports a focus widget only within the active window, and the whole test depends on that
    // report.
    QApplication::setActiveWindow(page.get());
    LocalLibraryView& view = *page->localView();
    const QRect cell = view.cellRect({int(pieceKeys(view).indexOf("home-books")), 0});
    LongPressMenuHolder* holder = view.menuHolder();
    // Turns a key into its row number, because tapRow goes by position. A fatal failure in here
    // leaves the lambda but not the test, so the later waits still run.
    const auto tap = [holder](const QString& key) {
        const QList<LongPressMenuItem>& rows = holder->overlay()->shownRows();
        const auto at = std::find_if(rows.cbegin(), rows.cend(), [&key](const LongPressMenuItem& i) { return i.key == key; });
        ASSERT_NE(at, rows.cend()) << key.toStdString();
        holder->overlay()->tapRow(int(at - rows.cbegin()));
    };
    // Each path is a list of rows to tap one after the other; the last goes through a submenu,
    // where the second key exists only after the first tap has changed the rows.
    for (const QStringList& path : QList<QStringList>{{"bookRating"}, {"editInformation"}, {"editCover"}, {"delete"}, {"addTo", "addToTags"}}) {
        SCOPED_TRACE(path.join('/').toStdString());
        view.viewport()->setFocus();
        // Remembers the exact widget with the focus, the view or a child of it, since the same one
        // must have it back at the end of the round.
        QWidget* covers = QApplication::focusWidget();
        ASSERT_TRUE(covers == &view || view.isAncestorOf(covers));
        QContextMenuEvent press(QContextMenuEvent::Mouse, cell.center(), view.viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view.viewport(), &press);
        ASSERT_TRUE(processEventsUntil([&]() { return holder->overlay() && holder->overlay()->menuBox()->isVisible(); }));
        for (const QString& key : path) {
            tap(key);
        }
        QWidget* opened = nullptr;
        // Some rows open a dialog and others a sheet, so both lookups are tried until one finds
        // something visible.
        ASSERT_TRUE(processEventsUntil([&]() {
            opened = DesktopDialog::topmostOver(page.get());
            if (!opened) {
                opened = DefaultModalBottomSheet::openOver(page.get());
            }
            return opened != nullptr && opened->isVisible();
        }));
        // Closing may delete or merely hide what was opened; the QPointer lets the wait accept
        // either.
        QPointer<QWidget> shown(opened);
        QWidget* keys = QApplication::focusWidget();
        ASSERT_TRUE(keys && (keys == opened || opened->isAncestorOf(keys))) << "the keyboard is in what the row opened";
        // Escape goes to the widget that has the keyboard, as a real key press would, and not
        // straight to the dialog.
        QTest::keyClick(keys, Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&]() { return !shown || !shown->isVisible(); }));
        drainEvents();
        QWidget* back = QApplication::focusWidget();
        EXPECT_EQ(back, covers) << "the keyboard is on " << (back ? back->metaObject()->className() : "nothing");
    }
    // One of the paths opened the question about deleting. The book still being in the table shows
    // that leaving it with Escape did not count as consent.
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM Books").front().value("n").toInt(), 1) << "Escape deleted nothing";
}

TEST_F(BookRoomPageTest, ClickSelectsInSelectionModeAndOpensOtherwise)
{
    const qint64 first = addBook({{"name", "Alder"}});
    addBook({{"name", "Birch"}});
    // Sorting by name ties cell 0 to Alder and cell 1 to Birch.
    setting("sortMethod", "sort");
    auto page = showPage({1000, 700}, HomeLibrarySection::books);
    LocalLibraryView& view = *page->localView();
    QList<qint64> opened;
    view.setOpenBook([&](const Book& book) { opened << book.bookId; });
    const int books = int(pieceKeys(view).indexOf("home-books"));

    click(view, {books, 0});
    EXPECT_EQ(opened, QList<qint64>({first}));

    tapMenuRow(menuAction(*page, "libraryMore", "librarySelect"));
    ASSERT_TRUE(library().isSelectMode);
    // The command bar drops its menus while selecting.
    EXPECT_EQ(page->findChild<QToolButton*>("localSort"), nullptr);
    EXPECT_EQ(page->findChild<QToolButton*>("libraryMore"), nullptr);

    // The first click selects and the second deselects. The map of flags and the list of selected
    // books are both checked, because they have to stay in step.
    click(view, {books, 0});
    EXPECT_TRUE(library().bookSelection.value(first));
    EXPECT_EQ(ids(library().selectedBooks), QList<qint64>({first}));
    click(view, {books, 0});
    EXPECT_FALSE(library().bookSelection.value(first));
    EXPECT_TRUE(library().selectedBooks.isEmpty());
    // Still the one book opened before selection mode, so neither of the two selecting clicks
    // opened anything.
    EXPECT_EQ(opened.size(), 1);

    // A press on one cover released on another is no tap.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, view.cellRect({books, 0}).center());
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, view.cellRect({books, 1}).center());
    EXPECT_TRUE(library().selectedBooks.isEmpty());

    // Keyboard: Enter acts as a tap on the focused cover.
    view.setFocus();
    // The arrow key picks the cover, so the test asks for one selected book without saying which.
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(library().selectedBooks.size(), 1);
}

TEST_F(BookRoomPageTest, WithTheDefaultSettingsAClickOrEnterOnACoverOpensTheBook)
{
    const qint64 alder = addBook({{"name", "Alder"}});
    const qint64 birch = addBook({{"name", "Birch"}});
    setting("sortMethod", "sort");
    auto page = showPage({1000, 700}, HomeLibrarySection::books);
    LocalLibraryView& view = *page->localView();
    const int books = int(pieceKeys(view).indexOf("home-books"));
    OpenedReaders readers;
    // The application's own way to show a book, not the recording one.
    BookInfoSheets::setPresenter(nullptr);
    // Makes sure the test runs on the default: nothing may be stored for this setting.
    ASSERT_FALSE(main().cachedPrefs().getString("singleClickDirectRead").has_value());

    // Until the reader is built: the deadline only catches a hang.
    auto waitOpened = [&readers](int count) {
        processEventsUntil([&] { return readers.bookIds.size() >= count; });
    };
    click(view, {books, 0});
    waitOpened(1);
    EXPECT_EQ(readers.bookIds, QList<qint64>({alder}));
    EXPECT_EQ(readers.navigator.topRouteName(), "/reader");

    // Back in the library, the keyboard opens the next cover.
    ASSERT_TRUE(readers.navigator.pop());
    EXPECT_EQ(readers.navigator.topRouteName(), "/");
    view.setFocus();
    // The click left cell 0 as the current one, so one step to the right lands on Birch.
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Return);
    waitOpened(2);
    EXPECT_EQ(readers.bookIds, QList<qint64>({alder, birch}));
    EXPECT_EQ(readers.navigator.routeNames(), QStringList({"/", "/reader"}));
}

TEST_F(BookRoomPageTest, EmptyLibraryShowsThePlaceholder)
{
    auto page = showPage();
    LocalLibraryView& view = *page->localView();
    // With no books the grids and their headers are absent, and a placeholder stands between the
    // reading progress and the entry for editing the home.
    EXPECT_EQ(pieceKeys(view), QStringList({"home-recent", "empty", "edit-library-home", "bottom"}));
    EXPECT_EQ(view.piece("empty")->title, "No Books Available");
    EXPECT_EQ(view.piece("empty")->height, 200);

    auto* bar = page->findChild<DesktopPageCommandBar*>("desktop-library-command-bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(page->commandBar()->height(), 76);
    EXPECT_EQ(qobject_cast<QLabel*>(bar->title())->text(), "Local Library");
    // Nothing to select, so no Select entry; the import entry stays.
    EXPECT_EQ(menuAction(*page, "libraryMore", "librarySelect"), nullptr);
    EXPECT_NE(menuAction(*page, "libraryMore", "importFromLocal"), nullptr);
    // An empty library must still take dropped files, or there would be one way less to fill it.
    EXPECT_TRUE(page->dropTarget()->acceptsDrops());
}

TEST_F(BookRoomPageTest, GridMetricsFollowWidthAndCoverSetting)
{
    addBook({{"name", "Alder"}});
    main().switchToLarge();
    struct Case {
        const char* coverWidth;
        int width;
        int columns;
    };
    // The stored width is a target, not a minimum. Of the page, 56 goes to the side padding and 5
    // to each gap: at 1000, seven columns get (1000 - 56 - 30) / 7 = 130.6 each, while for a
    // target of 200 five columns get 184.8.
    const Case cases[] = {{"130", 1000, 7}, {"200", 1000, 5}, {"80", 300, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.coverWidth) + " in " + std::to_string(c.width));
        setting("coverWidth", c.coverWidth);
        auto page = showPage({c.width, 600});
        const LocalLibraryView& view = *page->localView();
        EXPECT_EQ(view.gridCrossAxisCount(), c.columns);
        // Taken from the viewport rather than the page, as a scroll bar may take some of the
        // width.
        const double width = view.viewport()->width();
        EXPECT_NEAR(view.gridItemWidth(), (width - 56 - (c.columns - 1) * 5) / c.columns, 1e-6);
        EXPECT_NEAR(view.gridItemHeight(), view.gridItemWidth() * 1.4, 1e-6);
    }
    // The cover style sets the cell's ratio: realistic cells leave room for the title.
    const struct {
        const char* style;
        const char* ratio;
        double cellRatio;
    } styles[] = {{"modern", "2:3", 2.0 / 3.0}, {"realistic", "2:3", 0.5319148936170213},
                  {"realistic", "book", 0.5617977528089888}};
    setting("coverWidth", "130");
    for (const auto& s : styles) {
        SCOPED_TRACE(std::string(s.style) + " " + s.ratio);
        setting("coverDisplayStyle", s.style);
        setting("coverAspectRatio", s.ratio);
        auto page = showPage({1000, 600});
        EXPECT_NEAR(page->localView()->gridItemWidth() / page->localView()->gridItemHeight(), s.cellRatio, 1e-9);
    }
}

TEST_F(BookRoomPageTest, SectionPageShowsSelectOnlyForBooks)
{
    addBook({{"name", "Alder"}});
    // These pages are built directly instead of through showPage, so the controller has to be
    // created here first.
    library();
    BookRoomPage home;
    BookRoomPage books(HomeLibrarySection::books);
    BookRoomPage added(HomeLibrarySection::recentlyAdded);
    EXPECT_FALSE(home.allowBookSelection());
    EXPECT_TRUE(books.allowBookSelection());
    EXPECT_FALSE(added.allowBookSelection());
    EXPECT_EQ(menuAction(home, "libraryMore", "librarySelect"), nullptr);
    EXPECT_NE(menuAction(books, "libraryMore", "librarySelect"), nullptr);
    EXPECT_EQ(books.title(), "Single Book");
}

TEST_F(BookRoomPageTest, PageReadsTheStoredHomeLayout)
{
    // The stored list names two sections, yet series ends up at index 3 and not 1: sections the
    // list leaves out are added and two of them stand in between.
    setting("homeLibraryLayoutV1", R"([{"id":"books"},{"id":"series"}])");
    library();
    BookRoomPage page;
    EXPECT_EQ(page.homeLayout().sections()[0].section, HomeLibrarySection::books);
    EXPECT_EQ(page.homeLayout().sections()[3].section, HomeLibrarySection::series);
}

TEST_F(BookRoomPageTest, CoversDecodeAtTheirDrawnSize)
{
    const QString good = QDir(documents()).filePath("image/1.jpg");
    // Exactly twice the box asked for below, so a decode at the drawn size must give 130 by 182.
    QImage picture(260, 364, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(good, "JPEG"));
    // Three situations are compared: a real picture, a file that exists but is no picture, and a
    // path with no file. The last two must keep answering with a null image rather than fail in
    // some other way.
    const QString bad = QDir(documents()).filePath("image/2.jpg");
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("\xFF\xD8\xFF\xE0 not really a picture", 26));
    file.close();

    CoverImageCache covers;
    QSignalSpy ready(&covers, &CoverImageCache::ready);
    EXPECT_TRUE(covers.cover("k1", good, {130, 182}).isNull()); // decodes in the background
    EXPECT_TRUE(covers.cover("k2", bad, {130, 182}).isNull());
    EXPECT_TRUE(covers.cover("k3", bad + ".missing", {130, 182}).isNull());
    covers.waitForDone();
    // The signal may already have come during the wait above. Waiting for it regardless would sit
    // out the full minute for a second one, so the count is looked at first.
    ASSERT_TRUE(ready.count() > 0 || ready.wait(60000));
    EXPECT_EQ(covers.cover("k1", good, {130, 182}).size(), QSize(130, 182));
    // The lookups may have started new decodes, so these are allowed to finish before the broken
    // files are asked about again.
    covers.waitForDone();
    QApplication::processEvents();
    EXPECT_TRUE(covers.cover("k2", bad, {130, 182}).isNull());
    EXPECT_TRUE(covers.cover("k3", bad + ".missing", {130, 182}).isNull());
    // A new size is a new entry.
    EXPECT_TRUE(covers.cover("k1", good, {65, 91}).isNull());
}

TEST_F(BookRoomPageTest, ScrollingPastCoversDecodesOnlyThoseLeftInView)
{
    constexpr int kBooks = 300;
    setting("sortMethod", "sort");
    QList<QColor> colours;
    for (int i = 0; i < kBooks; ++i) {
        // Numbers are padded to three digits so that sorting by name equals the order of adding;
        // cell i then shows colours[i].
        const qint64 id = addBook({{"name", QStringLiteral("Book %1").arg(i, 3, 10, QLatin1Char('0'))},
                                   {"readPercent", 0}});
        QImage picture(90, 126, QImage::Format_RGB32);
        // Steps of 47 degrees give each of the 300 books its own hue and put neighbours far apart:
        // book 298 has hue 326 and book 299 has 13. A cover drawn in the wrong cell next door
        // would miss the tolerance of 12.
        colours << QColor::fromHsv((i * 47) % 360, 200, 220);
        picture.fill(colours.last());
        ASSERT_TRUE(picture.save(QDir(documents()).filePath(QStringLiteral("image/%1.jpg").arg(id)), "JPEG", 95));
    }
    auto page = showPage({1000, 700}, HomeLibrarySection::books);
    LocalLibraryView& view = *page->localView();
    CoverImageCache& covers = view.covers();
    // The covers of the first screen are finished before the count is taken, so that the
    // difference later belongs to the scrolling.
    covers.waitForDone();
    QApplication::processEvents();
    const int books = int(pieceKeys(view).indexOf("home-books"));
    const LibraryCoverGrid& grid = *view.pieces()[books].grid;
    ASSERT_EQ(grid.itemCount(), kBooks);

    // A fast wheel run to the end: a paint per step, the decodes not yet begun.
    const qint64 before = covers.decodesStarted();
    QScrollBar* bar = view.verticalScrollBar();
    int steps = 0;
    while (bar->value() < bar->maximum()) {
        // One notch of the wheel is 120 units. The repaint draws at once, which makes every
        // position on the way ask for its covers, and the step limit ends the loop if the bar
        // should stop moving.
        QWheelEvent wheel(QPointF(200, 200), view.viewport()->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &wheel);
        view.viewport()->repaint();
        ASSERT_LT(++steps, 1000);
    }
    // The band is measured from the top of the grid, so the offset of the piece is taken off the
    // scroll position. The result is half open: end is one past the last cell, which makes end -
    // first the number in view and end - 1 the last one.
    const double top = bar->value() - view.pieces()[books].top;
    const auto [first, end] = grid.cellsInBand(top, top + view.viewport()->height());
    const int shown = end - first;
    ASSERT_GT(shown, 0);
    // Guards the meaning of the limits below: with most books in view, decoding everything would
    // pass as well.
    ASSERT_LT(shown * 4, kBooks);
    EXPECT_LE(covers.waitingCount(), shown) << "only the covers in view wait for a decode";

    covers.waitForDone();
    QApplication::processEvents();
    // Decodes already running when their cover left the view cannot be taken back, so as many as
    // may run at a time are allowed on top.
    EXPECT_LE(covers.decodesStarted() - before, shown + CoverImageCache::maxDecodesInFlight);
    // The covers left in view do arrive and are drawn.
    const QImage shot = view.viewport()->grab().toImage();
    const QPoint centre = view.cellRect({books, end - 1}).center();
    // The grab is in device pixels and the cell in logical ones, hence the factor. The hue has
    // some tolerance because JPEG does not keep colours exactly.
    const QColor drawn = shot.pixelColor(centre * shot.devicePixelRatio());
    const QColor expected = colours[end - 1];
    EXPECT_NEAR(drawn.hsvHue(), expected.hsvHue(), 12) << drawn.name().toStdString() << " for " << expected.name().toStdString();
}

namespace {

// Adds a page in selection mode and the three parts of a drag. A test calls addBooks, then open,
// and then press, move and release; view stays null until open has run.
class DragSelectionTest : public BookRoomPageTest {
protected:
    void SetUp() override
    {
        BookRoomPageTest::SetUp();
        main().switchToLarge();
        setting("sortMethod", "sort");
    }

    void TearDown() override
    {
        // The page goes before the base class clears up, since its view works on the controller.
        page.reset();
        BookRoomPageTest::TearDown();
    }

    void addBooks(int count)
    {
        for (int i = 0; i < count; ++i) {
            bookIds << addBook({{"name", QStringLiteral("Book %1").arg(i, 3, 10, QLatin1Char('0'))}});
        }
    }

    // Index counts covers in sort order, which the padded names make the same as the order in
    // bookIds.
    QPoint centre(int index) const
    {
        const int books = int(pieceKeys(*view).indexOf("home-books"));
        return view->cellRect({books, index}).center();
    }

    void press(QPoint at) { QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at); }
    void release(QPoint at) { QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at); }
    // Built by hand to state that the left button is held during the move while no button changes;
    // a move without a held button would not be a drag.
    void move(QPoint at)
    {
        QMouseEvent event(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }

    // Turns the flags into positions in the order of adding, so expected ranges can be written as
    // plain numbers.
    QList<int> selectedIndexes() const
    {
        QList<int> out;
        for (int i = 0; i < bookIds.size(); ++i) {
            if (library().bookSelection.value(bookIds[i])) {
                out << i;
            }
        }
        return out;
    }

    // With -1 selection mode starts empty; otherwise the book at that place in the controller's
    // list is selected from the start, so the books must have been added before.
    void open(int selectedFirst = -1)
    {
        page = showPage({1000, 700}, HomeLibrarySection::books);
        view = page->localView();
        std::optional<Book> initial;
        if (selectedFirst >= 0) {
            initial = library().bookList().at(selectedFirst);
        }
        page->enterLocalBookSelectMode(initial);
    }

    // Hides the base version, which is not const, so that const helpers such as selectedIndexes
    // can reach the controller.
    BookRoomPageController& library() const { return const_cast<DragSelectionTest*>(this)->LibraryTest::library(); }

    QList<qint64> bookIds;
    std::unique_ptr<BookRoomPage> page;
    LocalLibraryView* view = nullptr;
};

} // namespace

TEST_F(DragSelectionTest, RangeTogglesAgainstTheStartingSelection)
{
    addBooks(10);
    open(0);
    EXPECT_EQ(selectedIndexes(), QList<int>({0}));

    // Each move works out the range from the pressed cover to the pointer anew and flips it
    // against the selection at the press. Cover 0 was selected, so it goes off; reaching 2 turns 1
    // and 2 on; going back to 1 returns 2 to its earlier state.
    press(centre(0));
    move(centre(0) + QPoint(30, 0));
    EXPECT_TRUE(view->isDragSelecting());
    EXPECT_EQ(selectedIndexes(), QList<int>());
    move(centre(2));
    EXPECT_EQ(selectedIndexes(), QList<int>({1, 2}));
    move(centre(1));
    EXPECT_EQ(selectedIndexes(), QList<int>({1}));
    release(centre(1));
    EXPECT_FALSE(view->isDragSelecting());
    // The drag's selection stays, and the release was no tap.
    EXPECT_EQ(selectedIndexes(), QList<int>({1}));
    EXPECT_EQ(ids(library().selectedBooks), QList<qint64>({bookIds[1]}));
    EXPECT_TRUE(library().isSelectMode);

    // Past the last cover selects up to the last item.
    press(centre(3));
    move(centre(3) + QPoint(30, 0));
    move(QPoint(centre(9).x(), view->viewport()->height() - 100));
    release(QPoint(centre(9).x(), view->viewport()->height() - 100));
    EXPECT_EQ(selectedIndexes(), QList<int>({1, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(DragSelectionTest, GesturesThatSelectNothing)
{
    addBooks(10);
    struct Case {
        const char* name;
        QList<QPoint> path; // press, moves..., release
    };
    open();
    // Seven covers fit in a row, so ten books leave the second row with 7 to 9. One cell height
    // plus the gap of 5 below cover 6 is the place of a cover 13, which does not exist.
    const QPoint emptyCell = centre(6) + QPoint(0, int(view->gridItemHeight()) + 5); // row 2 has 3 cells
    // The first movement decides: the later points lie on covers and move sideways, but a gesture
    // that began downwards, on an empty place or in the margin must not turn into a selection.
    const Case cases[] = {
        {"vertical first, horizontal later", {centre(0), centre(0) + QPoint(0, 30), centre(3)}},
        {"press on an empty cell", {emptyCell, emptyCell - QPoint(60, 0), centre(8)}},
        {"press in the side padding", {QPoint(5, centre(0).y()), QPoint(40, centre(0).y()), centre(2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        press(c.path.first());
        for (int i = 1; i < c.path.size(); ++i) {
            move(c.path[i]);
        }
        EXPECT_FALSE(view->isDragSelecting());
        release(c.path.last());
        EXPECT_EQ(selectedIndexes(), QList<int>());
    }

    // Outside selection mode a drag does nothing either.
    library().isSelectMode = false;
    press(centre(0));
    move(centre(2));
    EXPECT_FALSE(view->isDragSelecting());
    release(centre(2));
    EXPECT_EQ(selectedIndexes(), QList<int>());
}

TEST_F(DragSelectionTest, EdgeScrollSpeedAndSteps)
{
    addBooks(70);
    open();
    const int h = view->viewport()->height();
    press(centre(0));
    move(centre(0) + QPoint(30, 0));
    ASSERT_TRUE(view->isDragSelecting());

    struct Case {
        int y;
        double speed;
    };
    // Scrolling starts 80 px inside an edge and gains 1 for every 10 px beyond that line. 40 from
    // the top gives -(80 - 40) / 10 = -4, the edge itself -8, and 80 below the bottom (80 + 80) /
    // 10 = 16. Positions outside the viewport go on counting.
    const Case cases[] = {{h / 2, 0}, {40, -4}, {0, -8}, {-40, -12}, {h - 40, 4}, {h + 80, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        move(QPoint(centre(0).x(), c.y));
        EXPECT_DOUBLE_EQ(view->autoScrollSpeed(), c.speed);
        EXPECT_EQ(view->isAutoScrolling(), c.speed != 0);
    }

    move(QPoint(centre(3).x(), h - 40));
    QScrollBar* bar = view->verticalScrollBar();
    const int before = bar->value();
    // Steps are made by hand: at a speed of 4 two of them move the bar by 8. A thousand more run
    // far past the end, where the bar must stop at its maximum.
    view->stepAutoScroll();
    view->stepAutoScroll();
    EXPECT_EQ(bar->value(), before + 8);
    for (int i = 0; i < 1000; ++i) {
        view->stepAutoScroll();
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    // The item under the still pointer joined as the view scrolled under it.
    EXPECT_GT(selectedIndexes().size(), 50);
    release(QPoint(centre(3).x(), h - 40));
    EXPECT_FALSE(view->isAutoScrolling());
}

TEST_F(BookRoomPageTest, CancelLeavesSelectionModeKeepingTheSelection)
{
    const qint64 first = addBook({{"name", "Alder"}});
    auto page = showPage({1000, 700}, HomeLibrarySection::books);
    page->enterLocalBookSelectMode(library().bookList().first());
    auto* cancel = page->findChild<QToolButton*>("librarySelectCancel");
    ASSERT_NE(cancel, nullptr);
    // Leaving selection mode clears the mode but not the flags, and the command bar gets its sort
    // menu back.
    cancel->click();
    EXPECT_FALSE(library().isSelectMode);
    EXPECT_TRUE(library().bookSelection.value(first));
    EXPECT_NE(page->findChild<QToolButton*>("localSort"), nullptr);

    // The library page itself offers no selection.
    auto home = showPage();
    // The request is made on the home page without a section, where it must be ignored.
    home->enterLocalBookSelectMode();
    EXPECT_FALSE(library().isSelectMode);
}

TEST_F(BookRoomPageTest, OptionalHomeSectionsFollowPageAndLayout)
{
    main().switchToLarge();
    for (int i = 0; i < 10; ++i) {
        addBook({{"name", QStringLiteral("Book %1").arg(i)}});
    }
    struct Case {
        const char* name;
        std::optional<HomeLibrarySection> section;
        const char* layout;
        bool random;
        bool added;
    };
    const Case cases[] = {
        {"library page", std::nullopt, nullptr, true, true},
        {"hidden by the layout", std::nullopt, R"([{"id":"recentlyAdded","visible":false}])", true, false},
        {"page of recently added", HomeLibrarySection::recentlyAdded, nullptr, false, true},
        {"page of the books", HomeLibrarySection::books, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty list is written when a row has no layout of its own, so the hidden section of
        // one row does not carry over to the next.
        setting("homeLibraryLayoutV1", c.layout ? c.layout : "[]");
        auto page = showPage({1000, 700}, c.section);
        const QStringList keys = pieceKeys(*page->localView());
        EXPECT_EQ(keys.contains("home-randomRecommendations"), c.random);
        EXPECT_EQ(keys.contains("home-recentlyAdded"), c.added);
        // A one-section page shows only its own section.
        EXPECT_EQ(keys.contains("home-books"), !c.section || c.section == HomeLibrarySection::books);
    }
    // On the home a one-row section is a sideways row of up to its item limit (20), here
    // all ten books, wider than the page, so it offers only the forward arrow.
    setting("homeLibraryLayoutV1", "[]");
    auto page = showPage();
    const LocalLibraryView::Piece* row = page->localView()->piece("home-recentlyAdded");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->books.size(), 10);
    // Fatal checks on the piece and on the cast come first, because a section laid out as a grid
    // would have no such row to ask.
    auto* list = qobject_cast<DesktopHorizontalList*>(row->widget.data());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->canScrollForward());
    EXPECT_FALSE(list->canScrollBack());
}

TEST_F(BookRoomPageTest, ViewGoesWithTheController)
{
    addBook({{"name", "Alder"}});
    auto page = showPage();
    ASSERT_NE(page->localView(), nullptr);
    // Clearing the registry takes the controller away while the page is still open. The page has
    // to drop its view with it, and the repaint shows that it can draw without one.
    ControllerRegistry::instance().clear();
    EXPECT_EQ(page->localView(), nullptr);
    page->repaint();
}
