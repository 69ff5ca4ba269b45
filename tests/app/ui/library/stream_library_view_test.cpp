/*
 * Runs the stream library's grid, and the library page around it, against a fake cloud and a test
 * database, and checks what a user would see: tile order, menus, status pieces, loads and covers.
 * The fixture gives the cloud one small root listing; a test may replace folders or store rows
 * before show(), which connects the shelf and then builds the view over the shared controller.
 * Taps and menu actions go on after the call returns, so a test waits with settle() or
 * processEventsUntil() before it looks at tiles, controller or tables. Expected texts are the
 * English ones, loaded in SetUp.
 */
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/stream_folder_sort_settings.h"
#include "app/ui/library/library_reading_top.h"
#include "app/ui/library/today_read_progress.h"
#include "app/ui/library/library_command_bar.h"
#include "app/ui/library/library_file_drop_target.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/ui/library/recent_read_book.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/stream_library_view.h"
#include "app/page_controller/stream_library/stream_load_scope.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/full_scan_monitor_page.h"
#include "app/user_widget/sort_menu_widget.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QDir>
#include <QImage>
#include "app/service/mounted_book_cover_service.h"

#include <QLabel>
#include "tests/support/morphing_menu_test.h"
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

// The mount that show() connects and that key() takes its identity from. Tests that need another
// flavour copy it: the flat library keeps its url and account, so key() still names its rows,
// while the "Attic" mount takes another id and url.
const CloudMount kShelf = []() {
    CloudMount mount{QStringLiteral("1"), QStringLiteral("Shelf"), QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/");
    mount.account = QStringLiteral("ann");
    return mount;
}();

// The name is the last section of the path: "/Comics/vol1.cbz" gives "vol1.cbz". The path must not
// end in a slash, or the name would be empty. The time carries no offset, so it is read as local
// time.
CloudFileInfo file(const QString& path, qint64 size, const QString& modified)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -1), path, false, size,
                         QDateTime::fromString(modified, Qt::ISODate)};
}

// A folder's path ends in a slash, so its last section is empty and the name is the section
// before: "/Comics/" gives "Comics". With "/Comics" the name would come out empty. Size and time
// stay unset.
CloudFileInfo folder(const QString& path)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -2, -2), path, true, 0, {}};
}

// Ties one controller, one fake cloud and at most one view together. Tests that use the whole
// library page leave `view` empty and let the page make its own, which is why the helpers that
// also serve them check the pointer first.
class StreamLibraryViewTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The tests compare whole sentences such as "Empty Folder" and "Read 0 %", so the language
        // is fixed before a widget is made.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        // The body's pieces without today's progress; the recent row's test turns it on.
        setting("showTodayReadProgress", "false");
        library();
        // The registry takes ownership; the fixture keeps a plain pointer and must not delete it.
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        // The shelf's server: the real connect path hands this connector over.
        fakeStreamMounts().anyMount = cloud;
        // A toast has no page to appear on here and ends as a diagnostics line. The text behind
        // the prefix is what the user would have read; other lines are dropped.
        setDiagnosticsSink([this](const QString& line) {
            const QString prefix = QStringLiteral("[toast] No main page for the toast: ");
            if (line.startsWith(prefix)) {
                toasts.append(line.mid(prefix.size()));
            }
        });
        // A mount root with two folders and three books; "Comics" holds one more book.
        cloud->putFolder("/", {file("/b10.epub", 300, "2024-03-01T10:00:00"), folder("/Comics/"),
                               file("/a.pdf", 200, "2024-01-01T10:00:00"), folder("/Art/"),
                               file("/b2.epub", 100, "2024-05-01T10:00:00")});
        // Its single book is 50 bytes, a number that the row made by "markRead" is later checked
        // against.
        cloud->putFolder("/Comics/", {file("/Comics/vol1.cbz", 50, "2024-02-01T10:00:00")});
        cloud->putFolder("/Art/", {});
    }
    void TearDown() override
    {
        // The view holds a reference to the controller, so it goes before the base fixture is
        // taken down.
        view.reset();
        // The sink's lambda captures this fixture, so it must not outlive it.
        setDiagnosticsSink(nullptr);
        LibraryTest::TearDown();
    }

    // The key of a path on the shelf, also before it is connected.
    static QString key(const QString& path)
    {
        // A folder's key is made from its path with the closing slash, so key("/Comics/") is the
        // form to use for folder covers and folder sorts.
        return StreamBook::generateUniqueId(kShelf.identityUrl(), path, kShelf.identityAccount());
    }

    // A stored row of the shelf, read at the time given (or never).
    void putRow(const QString& path, const QString& lastTime, const QString& author = {}, qint64 mountId = 1)
    {
        StreamBook row;
        // Mount 1 is the shelf, and its rows need the key under which the grid looks up a listed
        // file. A row of another mount just needs some other key, so a hash of the path does.
        row.uniqueId = mountId == 1 ? key(path) : StreamBook::md5Hash(path);
        row.mountId = mountId;
        row.name = path.section(QLatin1Char('/'), -1);
        row.author = author;
        row.remotePath = path;
        // "000000" means not read yet. Other times are year-month-day-hour:minute:second, and the
        // tests use them with and without leading zeros: "2024-6-1-8:0:0" and
        // "2024-06-01-10:00:00".
        row.lastTime = lastTime;
        // The row itself names the columns, so a new field needs no change here. keys() and
        // values() of the map run in the same order, which keeps the placeholders in step with
        // their values: three columns a, b, c give "(a, b, c) VALUES (?, ?, ?)".
        QVariantMap values = row.toMap();
        sql("INSERT OR REPLACE INTO StreamBooks (" + values.keys().join(", ") + ") VALUES (" +
                QStringList(values.size(), "?").join(", ") + ")",
            values.values());
    }
    // The global sort as its table row holds it: method and direction.
    std::pair<QString, bool> globalSort()
    {
        // An empty method name in the result means that no global row is stored.
        const SqlRows row = rows("SELECT sort_method, sort_ascending FROM StreamSortSettings WHERE scope_id = 'global'");
        return row.isEmpty() ? std::pair<QString, bool>{}
                             : std::pair{row.front().value("sort_method").toString(), row.front().value("sort_ascending").toInt() == 1};
    }

    // Rows and folders a test wants on the first layout must be in place before this call: it
    // lists the root first and builds the view on the finished listing. The reference stays good
    // until `view` is reset.
    StreamLibraryView& show(QSize size = {900, 600})
    {
        runTask(stream->connectToMount(kShelf));
        view = std::make_unique<StreamLibraryView>(*stream, &main());
        view->resize(size);
        view->show();
        QApplication::processEvents();
        return *view;
    }

    QStringList tileNames() const
    {
        QStringList names;
        for (const StreamLibraryView::Tile& tile : view->tiles()) {
            // The back tile gets a name of its own, so that expected lists can show where it
            // stands.
            names.append(tile.kind == StreamLibraryView::Tile::Kind::goBack ? QStringLiteral("<back>") : tile.entry.name);
        }
        return names;
    }

    // With `enabledOnly` the entries that are shown but can't be chosen are left out, so two calls
    // on one menu tell what is offered from what can act.
    static QStringList keys(const QList<BookMenuEntry>& entries, bool enabledOnly = false)
    {
        QStringList list;
        for (const BookMenuEntry& e : entries) {
            if (!enabledOnly || e.enabled) {
                list.append(e.key);
            }
        }
        return list;
    }

    // Taps run their folder changes detached; the sort setting is read from the database.
    void settle(const std::function<bool()>& also = {})
    {
        const bool done = QTest::qWaitFor(
            [&]() {
                // A tap is over when the listing has stopped loading and the view's guard holds no
                // key; `also` adds what the caller waits for, such as a stored row. The conditions
                // must hold in the same poll, since a tap can pass through one of them early.
                return !stream->listing().isLoading() && !(view && view->guard().activeKey()) && (!also || also());
            },
            60000);
        // A failed assertion here leaves settle() alone, not the calling test, which goes on to
        // its own checks.
        ASSERT_TRUE(done);
        // Lets the view take in notices still waiting in the event queue, so that the tiles read
        // next are the new ones.
        QApplication::processEvents();
    }
    // The index counts the tiles as they are now. Entering a folder or sorting moves them, so look
    // it up again with tileOf() for the next tap.
    void tap(int index)
    {
        view->activate(index);
        settle();
    }

    // Gives -1 when no tile has the name, and the first one if several do.
    int tileOf(const QString& name) const { return int(tileNames().indexOf(name)); }

    StreamBookController* stream = nullptr;
    // The same object is registered as the server of any mount. A test that swaps it for another
    // cloud must set both this pointer and fakeStreamMounts().anyMount, or it would prepare
    // folders on a cloud nobody asks.
    std::shared_ptr<FakeStreamCloud> cloud = std::make_shared<FakeStreamCloud>();
    std::unique_ptr<StreamLibraryView> view;
    QStringList toasts;
    qint64 lastId = 0;
};

} // namespace

TEST_F(StreamLibraryViewTest, GridOrderFollowsEachSortChoiceWithFoldersFirst)
{
    // June for a.pdf, February for b2.epub and no row for b10.epub: read time descending must give
    // a.pdf, b2.epub, b10.epub.
    putRow("/a.pdf", "2024-6-1-8:0:0");
    putRow("/b2.epub", "2024-2-1-8:0:0");
    show();
    struct Case {
        const char* method;
        bool ascending;
        QStringList expected;
    };
    // The three books differ in order by name, size and date, so a method that is mixed up shows
    // at once: sizes are 100 for b2, 200 for a and 300 for b10, dates run a, b10, b2. By name b2
    // comes before b10, as numbers compare by value. Folders stay in front and go by name, turning
    // round with the direction whatever the method is.
    const Case cases[] = {
        {"name", true, {"Art", "Comics", "a.pdf", "b2.epub", "b10.epub"}},
        {"name", false, {"Comics", "Art", "b10.epub", "b2.epub", "a.pdf"}},
        {"size", true, {"Art", "Comics", "b2.epub", "a.pdf", "b10.epub"}},
        {"size", false, {"Comics", "Art", "b10.epub", "a.pdf", "b2.epub"}},
        {"modifiedTime", true, {"Art", "Comics", "a.pdf", "b10.epub", "b2.epub"}},
        {"modifiedTime", false, {"Comics", "Art", "b2.epub", "b10.epub", "a.pdf"}},
        // Never read sorts as the oldest.
        {"readTime", true, {"Art", "Comics", "b10.epub", "b2.epub", "a.pdf"}},
        {"readTime", false, {"Comics", "Art", "a.pdf", "b2.epub", "b10.epub"}},
    };
    // Built without a folder, so write() lands in the row with scope 'global', which globalSort()
    // reads back after the loop.
    const StreamFolderSortSettings global(std::nullopt, std::nullopt, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.ascending ? " ascending" : " descending"));
        runTask(global.write(c.method, c.ascending));
        // write() stores the choice; this makes the open listing take it up, and the tiles are
        // compared right after.
        runTask(stream->listing().applySortSettings());
        EXPECT_EQ(tileNames(), c.expected);
    }
    // The last case of the table is what must be left in the row: read time, descending.
    EXPECT_EQ(globalSort(), std::pair(QStringLiteral("readTime"), false));
    EXPECT_FALSE(MainController::cachedPrefs().getString("streamSortMethod").has_value()) << "the table holds it";
}

TEST_F(StreamLibraryViewTest, EachFolderKeepsItsOwnSortUnderItsId)
{
    // Name and size disagree on purpose: by name a-small.cbz comes first, by size descending
    // big.cbz does (900 against 10). The order alone then tells which sort is in force.
    cloud->putFolder("/Comics/", {file("/Comics/big.cbz", 900, "2024-02-01T10:00:00"),
                                  file("/Comics/a-small.cbz", 10, "2024-02-01T10:00:00")});
    show();
    EXPECT_FALSE(stream->listing().folderSortId().has_value()); // the root follows the global sort
    ASSERT_TRUE(runTask(stream->enterFolder("/Comics/", 0.0)));
    // The folder's sort is filed under the same kind of key as a book, made from its path with the
    // closing slash.
    const QString id = StreamBook::generateUniqueId(kShelf.identityUrl(), "/Comics/", kShelf.identityAccount());
    EXPECT_EQ(stream->listing().folderSortId(), id);

    const StreamFolderSortSettings settings = stream->listing().folderSortSettings();
    // A folder without a stored choice starts out on the global sort.
    EXPECT_TRUE(runTask(settings.read()).useGlobal);
    // The folder leaves the global sort first and then gets its own method, so the choice goes to
    // the row "folder:" plus its id and the global row keeps "name".
    runTask(settings.setUseGlobal(false));
    runTask(settings.write("size", false));
    runTask(stream->listing().applySortSettings());
    EXPECT_EQ(tileNames(), QStringList({"<back>", "big.cbz", "a-small.cbz"}));
    const SqlRows stored = rows("SELECT * FROM StreamSortSettings WHERE scope_id = ?", {"folder:" + id});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().value("sort_method").toString(), "size");
    EXPECT_EQ(stored.front().value("sort_mode").toString(), "individual");
    EXPECT_EQ(stored.front().value("sort_ascending").toInt(), 0);
    // The global sort is untouched, so the root still lists by name.
    EXPECT_EQ(globalSort().first, "name");
    runTask(stream->goBack(0));
    EXPECT_EQ(tileNames().mid(0, 3), QStringList({"Art", "Comics", "a.pdf"}));

    // A folder back on the global sort follows it again.
    runTask(stream->enterFolder("/Comics/", 0.0));
    // Back on the global sort the listing goes by name again, although size was the folder's last
    // own choice.
    runTask(stream->listing().folderSortSettings().setUseGlobal(true));
    runTask(stream->listing().applySortSettings());
    EXPECT_EQ(tileNames(), QStringList({"<back>", "a-small.cbz", "big.cbz"}));
}

TEST_F(StreamLibraryViewTest, GoingBackRestoresTheOffsetTheFolderWasLeftAt)
{
    QList<CloudFileInfo> many{folder("/Comics/")};
    // The names book00 to book79 together are far taller than a 500 px window, so there is room to
    // scroll.
    for (int i = 0; i < 80; ++i) {
        many.append(file(QStringLiteral("/book%1.epub").arg(i, 2, 10, QLatin1Char('0')), i, "2024-01-01T00:00:00"));
    }
    cloud->putFolder("/", many);
    StreamLibraryView& v = show({700, 500});
    QScrollBar* bar = v.verticalScrollBar();
    // setValue() clamps to the maximum. Without this check a short grid would stop before 600 and
    // the later comparison would blame the wrong thing.
    ASSERT_GT(bar->maximum(), 600);
    bar->setValue(600);
    int opened = 0;
    v.setOpenBook([&opened](const CloudFileInfo&, const std::optional<StreamBook>&, bool) { ++opened; });
    // Looked up before the folder is opened: while it loads there are no tiles to search by name.
    const int book = tileOf("book05.epub");
    // Uses activate() and not tap(), because tap() waits for the end and the loading state in
    // between is what is looked at.
    v.activate(tileOf("Comics"));
    // While the folder opens only the loading state shows, and other taps are dropped.
    EXPECT_EQ(v.pieceKeys(), QStringList({"home-start", "home-status-loading", "home-bottom"}));
    v.activate(book);
    EXPECT_EQ(opened, 0);
    settle();
    EXPECT_EQ(stream->browsing().currentPath(), "/Comics/");
    // A folder entered for the first time starts at the top, not at the parent's 600.
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(tileNames(), QStringList({"<back>", "vol1.cbz"}));
    // Tile 0 in a sub-folder is the way back.
    tap(0);
    EXPECT_EQ(stream->browsing().currentPath(), "/");
    EXPECT_EQ(bar->value(), 600);
    // The same book opens now: the earlier tap was dropped because a folder change was running,
    // and the guard was released when that ended.
    tap(tileOf("book05.epub"));
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(v.guard().activeKey().has_value());
}

TEST_F(StreamLibraryViewTest, EmptyFailingAndMissingFoldersKeepThePageUsable)
{
    // A read book gives the page its "home-recent" piece, so the error state below can show that
    // the row outlives a failed listing.
    putRow("/a.pdf", "2024-6-1-8:0:0");
    StreamLibraryView& v = show();
    // An empty sub-folder holds only the way back.
    tap(tileOf("Art"));
    EXPECT_EQ(tileNames(), QStringList({"<back>"}));
    // The empty notice belongs to an empty root; in a sub-folder the back tile is enough.
    EXPECT_EQ(v.piece("home-empty"), nullptr);
    tap(0);

    // A folder that is no longer on the mount.
    cloud->putFolder("/", {folder("/Gone/"), file("/a.pdf", 1, "2024-01-01T00:00:00")});
    // The root now names "/Gone/", for which the cloud has no listing, so the tap below runs into
    // a missing folder.
    runTask(stream->refreshFileList());
    tap(tileOf("Gone"));
    EXPECT_EQ(toasts, QStringList({"Book Not Exist"}));
    EXPECT_EQ(stream->browsing().currentPath(), "/");

    // A folder that fails to list: its error and a retry, the recent row stays.
    cloud->putFolder("/Gone/", {});
    // The folder exists again before it is made to fail, which sets a server error apart from the
    // missing folder above.
    cloud->failFolder("/Gone/", 500, "Server said no");
    tap(tileOf("Gone"));
    // The failing folder brings the same toast once more, hence two entries; the server's own
    // words appear in the status piece instead.
    EXPECT_EQ(toasts, QStringList({"Book Not Exist", "Book Not Exist"}));
    EXPECT_EQ(stream->browsing().currentPath(), "/");
    EXPECT_EQ(v.pieceKeys(), QStringList({"home-recent", "home-start", "home-status-error", "home-bottom"}));
    // A failed listing is no empty folder: it names the folder and the server's words.
    EXPECT_EQ(v.piece("home-status-error")->title, "Could not list /Gone/: Server said no");
    // A guarded pointer, so that the test can see the button being destroyed once the error is
    // gone.
    QPointer<QPushButton> retry = v.findChild<QPushButton*>("streamRetry");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "Retry");
    // Once the server answers again, Retry lists the folder that failed.
    cloud->putFolder("/Gone/", {file("/Gone/back.pdf", 1, "2024-01-01T00:00:00")});
    // The error left the current path at "/", so Retry has to remember which folder failed in
    // order to end up in "/Gone/".
    retry->click();
    settle();
    EXPECT_EQ(stream->browsing().currentPath(), "/Gone/");
    EXPECT_TRUE(v.pieceKeys().contains("home-books")) << v.pieceKeys().join(u' ').toStdString();
    EXPECT_EQ(v.piece("home-status-error"), nullptr);
    // Runs the pending deleteLater() calls now; processing ordinary events at this level would
    // leave them waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(retry.isNull());
    runTask(stream->goBack(0));

    // An empty mount root says so. The book that left the server leaves the recent row too.
    cloud->putFolder("/", {});
    // A refresh that succeeds and no longer lists a book also removes its stored row, which in
    // turn empties the recent row.
    runTask(stream->refreshFileList());
    EXPECT_EQ(v.pieceKeys(), QStringList({"home-start", "home-empty", "home-bottom"}));
    EXPECT_TRUE(rows("SELECT * FROM StreamBooks WHERE remote_path = '/a.pdf'").isEmpty());
    EXPECT_EQ(v.piece("home-empty")->title, "Empty Folder");
}

TEST_F(StreamLibraryViewTest, TileMenusFollowTheTileAndTheFolder)
{
    StreamBook comic;
    // The row is filed under the folder's own key, with type "folder" and open mode "comic". That
    // is what turns "Art" into a book for the menu: it gains the editing entries and loses
    // "removeOnlyHere", while plain "Comics" keeps the folder's short menu.
    comic.uniqueId = StreamBook::generateUniqueId(kShelf.identityUrl(), "/Art/", kShelf.identityAccount());
    comic.streamBookId = 40;
    comic.mountId = 1;
    comic.type = "folder";
    comic.openMode = "comic";
    StreamLibraryView& v = show();
    stream->library().putRow(comic); // what the image-folder analysis would have found
    // The row was put straight into the library after the grid was laid out, so the tiles have to
    // be made again to pick it up.
    v.rebuild();
    struct Case {
        const char* tile;
        bool rating;
        QStringList expected;
    };
    const Case cases[] = {
        {"b2.epub", false,
         {"addToReadingList", "editInformation", "refetchInfo", "editCover", "markRead", "markUnread", "delete"}},
        {"b2.epub", true,
         {"addToReadingList", "bookRating", "editInformation", "refetchInfo", "editCover", "markRead", "markUnread",
          "delete"}},
        {"Comics", false, {"refetchInfo", "removeOnlyHere", "delete"}},
        {"Art", false, {"addToReadingList", "editInformation", "refetchInfo", "editCover", "delete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        // The menu is built anew at every call, so a changed setting counts without another
        // rebuild of the grid.
        setting("enableBookRating", c.rating ? "true" : "false");
        EXPECT_EQ(keys(v.menuEntries(tileOf(c.tile))), c.expected);
    }
    // A click beside the tiles has index -1 and must give an empty menu, not an access outside the
    // list.
    EXPECT_TRUE(v.menuEntries(-1).isEmpty());
    // Only the entries that can act now may be chosen.
    EXPECT_EQ(keys(v.menuEntries(tileOf("b2.epub")), true),
              QStringList({"addToReadingList", "editInformation", "refetchInfo", "editCover", "markRead", "markUnread",
                           "delete"}));

    // Inside a sub-folder a book can become the folder's cover; the back tile has no menu.
    tap(tileOf("Comics"));
    EXPECT_TRUE(v.menuEntries(0).isEmpty());
    EXPECT_TRUE(keys(v.menuEntries(tileOf("vol1.cbz"))).contains("setCover"));

    // Marking read from the menu makes the book's row.
    const QList<BookMenuEntry> entries = v.menuEntries(tileOf("vol1.cbz"));
    // The action returns before its work is done, so the row is awaited through settle() and
    // checked afterwards.
    entries[int(keys(entries).indexOf("markRead"))].action();
    settle([&]() {
        const std::optional<StreamBook> row = stream->getCachedMetadata(key("/Comics/vol1.cbz"));
        return row && row->readStatus == QLatin1String("read");
    });
    ASSERT_TRUE(stream->getCachedMetadata(key("/Comics/vol1.cbz")).has_value());
    EXPECT_EQ(stream->getCachedMetadata(key("/Comics/vol1.cbz"))->readStatus, "read");
    // The controller's cached row could be right while nothing was written, so the table is read
    // as well. Size 50 and the path come from the listing in SetUp.
    const SqlRows made = rows("SELECT * FROM StreamBooks WHERE unique_id = ?", {key("/Comics/vol1.cbz")});
    ASSERT_EQ(made.size(), 1u) << "the row is made from the listed file";
    EXPECT_EQ(made.front().value("mount_id").toInt(), 1);
    EXPECT_EQ(made.front().value("remote_path").toString(), "/Comics/vol1.cbz");
    EXPECT_EQ(made.front().value("fileSize").toInt(), 50);
    EXPECT_EQ(made.front().value("readStatus").toString(), "read");

    // Deleting asks first; once confirmed the book leaves the folder.
    const QList<BookMenuEntry> again = v.menuEntries(tileOf("vol1.cbz"));
    // The menu is fetched again because the tile's row has changed since the first one was built.
    again[int(keys(again).indexOf("delete"))].action();
    DesktopDialog* dialog = DesktopDialog::topmostOver(&v);
    ASSERT_NE(dialog, nullptr);
    // Action 0 is the one that confirms; the test for removing a folder uses action 1 to cancel.
    QTest::mouseClick(dialog->actions().at(0), Qt::LeftButton);
    settle([&]() { return tileNames() == QStringList({"<back>"}); });
    EXPECT_FALSE(stream->getCachedMetadata(key("/Comics/vol1.cbz")).has_value());
    EXPECT_TRUE(rows("SELECT * FROM StreamBooks WHERE unique_id = ?", {key("/Comics/vol1.cbz")}).isEmpty());
    // Neither marking read nor deleting may end in an error toast.
    EXPECT_TRUE(toasts.isEmpty());
}

TEST_F(StreamLibraryViewTest, RemovingAFolderOnlyHereForgetsItsBooksButNotTheServersFiles)
{
    // Two stored books under "Comics" (one a level down) with a cover and cache files; one
    // book beside the folder, and one of another folder whose name starts the same.
    cloud->putFolder("/Comics/", {file("/Comics/vol1.cbz", 50, "2024-02-01T10:00:00"), folder("/Comics/Old/")});
    cloud->putFolder("/Comics/Old/", {file("/Comics/Old/vol0.cbz", 40, "2024-02-01T10:00:00")});
    putRow("/Comics/vol1.cbz", "2024-06-01-10:00:00");
    putRow("/Comics/Old/vol0.cbz", "000000");
    putRow("/b2.epub", "2024-05-01-10:00:00");
    // Its path begins with "/Comics" but not with "/Comics/". A removal that compares without the
    // closing slash would take this row along, and the count in the question would be 3 instead of
    // 2.
    putRow("/ComicsExtra/x.cbz", "000000");
    const QString vol1 = key("/Comics/vol1.cbz");
    QDir(documents()).mkpath("stream_covers");
    QDir(documents()).mkpath("stream_cache/" + vol1 + "_reading");
    // One file of each kind that a stored book can leave behind: the cover, the cached book and a
    // file in its reading folder.
    const QStringList files{"stream_covers/" + vol1 + ".jpg", "stream_cache/" + vol1 + ".cbz",
                            "stream_cache/" + vol1 + "_reading/index.json"};
    for (const QString& name : files) {
        QFile out(QDir(documents()).filePath(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    StreamLibraryView& v = show();
    // Gives an empty entry when the menu lacks the key, so the assertion on `enabled` and `action`
    // fails cleanly instead of reading at index -1.
    const auto entryOf = [&](const QString& tile, const QString& which) {
        const QList<BookMenuEntry> entries = v.menuEntries(tileOf(tile));
        const qsizetype at = keys(entries).indexOf(which);
        return at < 0 ? BookMenuEntry() : entries[at];
    };
    // The rows the test put there (the root's listing gives its other books rows too).
    const auto storedPaths = [&]() {
        // The pattern also matches "/ComicsExtra/x.cbz", so four rows are counted at the start:
        // three under the pattern and b2.epub. The order compares bytes, where capital C comes
        // before small b.
        QStringList paths;
        for (const SqlRow& row : rows("SELECT remote_path FROM StreamBooks WHERE remote_path LIKE '/Comics%' OR "
                                      "remote_path = '/b2.epub' ORDER BY remote_path")) {
            paths.append(row.value("remote_path").toString());
        }
        return paths;
    };
    // The cancelled round runs first, since it must leave the four rows that the confirmed round
    // needs.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        const BookMenuEntry remove = entryOf("Comics", "removeOnlyHere");
        ASSERT_TRUE(remove.enabled && remove.action);
        EXPECT_FALSE(remove.destructive) << "nothing leaves the server";
        remove.action();
        // The question isn't asked within the action's call, so it is waited for.
        ASSERT_TRUE(QTest::qWaitFor([&]() { return DesktopDialog::topmostOver(&v) != nullptr; }, 60000));
        DesktopDialog* dialog = DesktopDialog::topmostOver(&v);
        QStringList shown;
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            shown.append(label->text());
        }
        // The count covers both levels: vol1.cbz in the folder and vol0.cbz in "Old".
        EXPECT_TRUE(shown.join(" | ").contains("Remove the 2 stored books of Comics from this library? The files stay on the server."))
            << shown.join(" | ").toStdString();
        QTest::mouseClick(dialog->actions().at(confirm ? 0 : 1), Qt::LeftButton);
        settle([&]() { return DesktopDialog::topmostOver(&v) == nullptr && !v.guard().activeKey(); });
        if (!confirm) {
            EXPECT_EQ(storedPaths().size(), 4) << "a cancelled question removes nothing";
        }
    }
    // The rows go in the background after the dialog has closed; two of the four stay.
    settle([&]() { return storedPaths().size() == 2; });
    EXPECT_EQ(storedPaths(), QStringList({"/ComicsExtra/x.cbz", "/b2.epub"}));
    for (const QString& name : files) {
        EXPECT_FALSE(QFileInfo::exists(QDir(documents()).filePath(name))) << name.toStdString();
    }
    // The fake cloud's list of deletions must stay empty: the removal concerns this library alone.
    EXPECT_TRUE(cloud->deleted.isEmpty());
    EXPECT_EQ(tileOf("Comics") >= 0, true) << "the folder stays listed";
    EXPECT_TRUE(toasts.isEmpty());
    // The server still has the books: entering the folder lists them again, as new rows.
    tap(tileOf("Comics"));
    EXPECT_EQ(tileNames(), QStringList({"<back>", "Old", "vol1.cbz"}));
    // Listing the folder made a row under the same key again. Its reading time is the unread
    // value, which proves it is not the old row from June.
    const std::optional<StreamBook> again = stream->getCachedMetadata(vol1);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->lastTime, "000000") << "the reading time went with the old row";
}

TEST_F(StreamLibraryViewTest, RecentRowListsTheMountsLastReadBooksNewestFirst)
{
    // The months are written without leading zeros on purpose: as text "2024-12-1" and "2024-10-1"
    // sort before "2024-6-1". The expected order b2, c, a comes out only if the parts are compared
    // as numbers.
    putRow("/a.pdf", "2024-6-1-8:0:0", "Ann");
    putRow("/b2.epub", "2024-12-1-8:0:0");
    putRow("/b10.epub", "000000");
    putRow("/Comics/c.epub", "2024-10-1-8:0:0"); // not in the root's listing, still recent
    putRow("/other.epub", "2025-1-1-0:0:0", {}, 2); // another mount's
    // The cover has to be on disk before show(), because the card looked for below carries the
    // cover's path in its name.
    const QString cover = documents() + "/stream_covers/" + key("/a.pdf") + ".jpg";
    QDir().mkpath(documents() + "/stream_covers");
    QImage(4, 6, QImage::Format_RGB32).save(cover, "JPG");
    StreamLibraryView& v = show();

    QStringList names;
    for (const StreamBook& book : stream->home().recentBooks()) {
        names.append(book.name);
    }
    EXPECT_EQ(names, QStringList({"b2.epub", "c.epub", "a.pdf"}));
    ASSERT_NE(v.recentRow(), nullptr);
    const QList<RecentReadBook*> cards = v.recentRow()->findChildren<RecentReadBook*>();
    // Three of the five rows qualify: b10.epub was not read and other.epub belongs to mount 2.
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(v.pieceKeys().first(), "home-recent");
    // A card's object name is the book's key, a bar and the cover path, so a card with another
    // cover would not be found under this name.
    EXPECT_TRUE(v.recentRow()->findChild<RecentReadBook*>("recent_" + key("/a.pdf") + "|" + cover));
    // Without an author the compact line is the progress alone.
    EXPECT_EQ(RecentReadBook::compactSubtitle(cards.first()->book(), true), "Read 0 %");
    EXPECT_EQ(RecentReadBook::compactSubtitle(v.recentRow()->findChild<RecentReadBook*>(
                                                  "recent_" + key("/a.pdf") + "|" + cover)->book(),
                                              true),
              "Ann · Read 0 %");

    std::optional<StreamBook> continued;
    v.setContinueRecent([&continued](const StreamBook& book) { continued = book; });
    cards.first()->tap();
    ASSERT_TRUE(continued.has_value());
    EXPECT_EQ(continued->name, "b2.epub");

    // "Delete" only forgets the reading: the book leaves the row, its row stays.
    const QList<BookMenuEntry> menu = v.recentMenuEntries(stream->home().recentBooks().first());
    EXPECT_EQ(keys(menu), QStringList({"recentAddToReadingList", "recentDelete"}));
    menu.last().action();
    // The shorter list arrives after the action has returned.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->home().recentBooks().size() == 2; }));
    EXPECT_EQ(stream->home().recentBooks().first().name, "c.epub");
    EXPECT_EQ(stream->getCachedMetadata(key("/b2.epub"))->lastTime, "000000");

    // With nothing read the row is gone.
    const QList<StreamBook> left = stream->home().recentBooks();
    // Runs over a copy, as deleteRecentBook() shortens the controller's own list at every step.
    for (const StreamBook& book : left) {
        runTask(stream->home().deleteRecentBook(book));
    }
    QApplication::processEvents();
    EXPECT_EQ(v.recentRow(), nullptr);
    EXPECT_EQ(v.pieceKeys().first(), "home-start");

    // Today's progress stays, without a book to continue.
    setting("showTodayReadProgress", "true");
    // The setting alone changes nothing on screen here; it is taken up at the next layout.
    v.rebuild();
    auto* top = qobject_cast<LibraryReadingTop*>(v.recentRow());
    ASSERT_NE(top, nullptr);
    ASSERT_NE(top->todayProgress(), nullptr);
    ASSERT_NE(top->todayProgress()->continueButton(), nullptr);
    // The reading top is now there for the progress alone: it holds no cards, yet the piece keeps
    // its key "home-recent".
    EXPECT_TRUE(top->findChildren<RecentReadBook*>().isEmpty());
    EXPECT_EQ(v.pieceKeys().first(), "home-recent");
}

TEST_F(StreamLibraryViewTest, TodaysProgressContinuesTheNewestRecentBook)
{
    // June and December, again with a text order that would pick the wrong book: "2024-12-1" is
    // the newer time but the smaller string.
    putRow("/a.pdf", "2024-6-1-8:0:0");
    putRow("/b2.epub", "2024-12-1-8:0:0");
    setting("showTodayReadProgress", "true");
    StreamLibraryView& v = show();
    QStringList continued;
    v.setContinueRecent([&continued](const StreamBook& book) { continued.append(book.name); });
    auto* top = qobject_cast<LibraryReadingTop*>(v.recentRow());
    ASSERT_NE(top, nullptr);
    // Both parts are in one widget, the cards of the two read books and today's progress.
    EXPECT_EQ(top->findChildren<RecentReadBook*>().size(), 2);
    ASSERT_NE(top->todayProgress(), nullptr);
    QPushButton* button = top->todayProgress()->continueButton();
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(continued, QStringList({"b2.epub"}));
}

TEST_F(StreamLibraryViewTest, TheLibraryPageShowsTheSelectedMountWithItsMenus)
{
    FakeStreamMounts* mounts = &fakeStreamMounts();
    runAwait(mounts->initialDataReady()); // its first load keeps only stored mounts selected
    // The page gets the fixture's controller, so what the test does to `stream` is what the page
    // shows.
    auto page = std::make_unique<BookRoomPage>(std::nullopt, BookRoomPage::Parts{.stream = stream});
    page->resize(1000, 700);
    page->show();
    QApplication::processEvents();
    EXPECT_EQ(page->streamView(), nullptr);
    EXPECT_NE(page->findChild<QToolButton*>("localSort"), nullptr);

    // Connecting loads the listing; the page changes over to the grid when the mount is selected.
    runTask(stream->connectToMount(kShelf));
    mounts->selectStreamMount(kShelf);
    QApplication::processEvents();
    ASSERT_NE(page->streamView(), nullptr);
    EXPECT_TRUE(page->streamView()->isVisible());
    EXPECT_FALSE(page->dropTarget()->isVisible());
    EXPECT_EQ(page->title(), "Shelf");
    EXPECT_EQ(page->findChild<QToolButton*>("localSort"), nullptr);
    EXPECT_NE(page->findChild<QToolButton*>("streamMore"), nullptr);

    // The sort menu is keyed by the folder's sort id and the settings' revision.
    ASSERT_NE(page->findChild<QToolButton*>("streamSort_global_0"), nullptr);
    // The root has no sort of its own, so its menu doesn't offer the choice between own and
    // global.
    EXPECT_EQ(openMenuRow(*page, "streamSort_global_0", "individualSort"), nullptr);
    tapMenuRow(openMenuRow(*page, "streamSort_global_0", "sort-size"));
    // Tiles 0 and 1 are the two folders, so tile 2 is the first book: b2.epub (100 bytes) by size,
    // and b10.epub (300) once the direction is turned round.
    settle([&]() { return page->streamView()->tiles().at(2).entry.name == QLatin1String("b2.epub"); });
    EXPECT_EQ(globalSort().first, "size");
    EXPECT_EQ(page->streamView()->tiles().at(2).entry.name, "b2.epub");
    tapMenuRow(openMenuRow(*page, "streamSort_global_0", "descending"));
    settle([&]() { return page->streamView()->tiles().at(2).entry.name == QLatin1String("b10.epub"); });
    EXPECT_FALSE(globalSort().second);
    EXPECT_EQ(page->streamView()->tiles().at(2).entry.name, "b10.epub");
    // Every change of the listing makes the bar again: its sort button shows at once.
    emit stream->listing().entriesReset();
    // Looked up again, since the earlier button may be gone after the bar was remade.
    const auto* remade = page->findChild<SortMenuWidget*>("streamSort_global_0");
    ASSERT_NE(remade, nullptr);
    EXPECT_TRUE(remade->isLoaded() && remade->isEnabled()) << "no empty place in the bar";
    EXPECT_FALSE(remade->ascending());

    runTask(stream->enterFolder("/Comics/", 0.0));
    // Inside a folder the button's name carries the folder's id and its revision, which starts at
    // 0 and is 1 after the refresh below.
    const QString id = *stream->listing().folderSortId();
    auto* folderSort = page->findChild<QToolButton*>("streamSort_" + id + "_0");
    ASSERT_NE(folderSort, nullptr);
    // openMenuRow() leaves the menu open, and the next steps depend on that.
    EXPECT_NE(openMenuRow(*page, "streamSort_" + id + "_0", "individualSort"), nullptr);
    runTask(stream->listing().refreshSortSettingsAfterSync());
    // The open menu stays; the bar with the synced sort follows once it has closed.
    QPointer<MorphingMenuButton> openSort = page->findChild<MorphingMenuButton*>("streamSort_" + id + "_0");
    ASSERT_TRUE(openSort && openSort->isOpen());
    // Until this point the remade bar is held back; the button with revision 1 exists right after
    // the menu has closed.
    openSort->closeMenu();
    EXPECT_NE(page->findChild<QToolButton*>("streamSort_" + id + "_1"), nullptr);

    mounts->selectStreamMount(std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(page->streamView(), nullptr);
    EXPECT_TRUE(page->dropTarget()->isVisible());
    EXPECT_EQ(page->title(), "Local Library");
}

// A sort button made again reads the stored state while it already shows: a choice made
// on it meanwhile is newer than that read, which must not take it back.
TEST_F(StreamLibraryViewTest, ASortChoiceMadeWhileTheButtonReadsItsStateIsKept)
{
    // The default "name" differs from the choice made below, so a late read that overwrote it
    // would be seen.
    SortMenuWidget::Options options;
    options.items = {{"name", "Name", "n"}, {"size", "Size", "s"}};
    options.methodKey = "streamSortMethod";
    options.ascendingKey = "streamSortAscending";
    options.defaultMethod = "name";
    SortMenuWidget button(std::move(options));
    ASSERT_FALSE(button.isLoaded()) << "the stored state is read in the background";
    // No event runs between the constructor and this call except those the task itself needs, so
    // the choice comes while the first read may still be under way.
    runTask(button.chooseMethod("size"));
    runTask(button.chooseAscending(false));
    ASSERT_TRUE(processEventsUntil([&]() { return button.isLoaded(); }));
    // Anything that would still reset the button gets its turn before the values are compared.
    drainEvents();
    EXPECT_EQ(button.method(), "size");
    EXPECT_FALSE(button.ascending());
    EXPECT_EQ(button.text(), "↓");
}

namespace {

// The series sheet answers "a new series named Picked".
class SlvNewSeriesSheets : public LibraryPageSheets {
public:
    // Answers at once and shows no window, so the selection menu's way into the database runs
    // without a user.
    QCoro::Task<std::optional<SelectedSeriesResult>> joinStreamSeries(QPointer<QWidget>, QList<QVariantMap>,
                                                                      std::optional<qint64>) override
    {
        SelectedSeriesResult picked;
        picked.seriesName = QStringLiteral("Picked");
        picked.createNew = true;
        std::optional<SelectedSeriesResult> answer = picked;
        co_return answer;
    }
};

} // namespace

// A flat library's selection: the page's selection menu offers the reading list, the
// series and the tag, and "Add to Series" makes a new series of the chosen books and
// ends the selection.
TEST_F(StreamLibraryViewTest, AFlatSelectionGoesIntoANewSeriesFromTheSelectionMenu)
{
    // The sheets are shared by the whole process. The test puts the default back at its end, or
    // later tests would get "Picked" as their answer too.
    LibraryPageSheets::setInstance(std::make_unique<SlvNewSeriesSheets>());
    putRow("/b10.epub", "000000");
    putRow("/a.pdf", "000000");
    putRow("/b2.epub", "000000");
    // A copy with the same url and account, so the keys of the three stored rows fit the flat
    // library as well.
    CloudMount flat = kShelf;
    flat.flatMode = true;
    FakeStreamMounts* mounts = &fakeStreamMounts();
    runAwait(mounts->initialDataReady());
    auto page = std::make_unique<BookRoomPage>(std::nullopt, BookRoomPage::Parts{.stream = stream});
    page->resize(1000, 700);
    page->show();
    runTask(stream->connectToMount(flat));
    mounts->selectStreamMount(flat);
    // The flat list is ready only when the mode has switched and the listing has stopped loading;
    // a selection made earlier would have no books to refer to.
    ASSERT_TRUE(processEventsUntil([this]() { return stream->isFlatMode() && !stream->listing().isLoading(); }));
    // Two of the three books are chosen. b2.epub stays out and must not turn up in the series
    // below.
    stream->flat().startSelection(key("/b10.epub"));
    stream->flat().toggleSelection(key("/a.pdf"));
    ASSERT_TRUE(processEventsUntil([this]() { return stream->flat().selectedStreamBookDatabaseIds().size() == 2; }));
    for (const char* row : {"streamSelectionReadingList", "streamSelectionTag"}) {
        EXPECT_NE(openMenuRow(*page, "stream-selection-menu", row), nullptr) << row;
    }
    QWidget* series = openMenuRow(*page, "stream-selection-menu", "streamSelectionSeries");
    ASSERT_NE(series, nullptr);
    tapMenuRow(series);
    // The end of the selection is the sign that the whole action is through, so the tables are
    // read after it.
    ASSERT_TRUE(processEventsUntil([this]() { return !stream->flat().isSelecting(); }));
    // Goes from the series by its name over the link table to the books. Sorted by path, a.pdf
    // comes before b10.epub, whatever order they were selected in.
    const SqlRows made = rows("SELECT b.unique_id FROM StreamSeries s JOIN StreamBookSeries m ON m.series_id = s.series_id "
                              "JOIN StreamBooks b ON b.stream_book_id = m.stream_book_id WHERE s.series_name = 'Picked' "
                              "ORDER BY b.remote_path");
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0].value("unique_id").toString(), key("/a.pdf"));
    EXPECT_EQ(made[1].value("unique_id").toString(), key("/b10.epub"));
    LibraryPageSheets::setInstance(nullptr);
    page.reset();
}

namespace {

// The keys of the book tiles whose cells meet the viewport now.
QStringList slvOnScreen(const StreamLibraryView& view)
{
    QStringList shown;
    for (int i = 0; i < view.tiles().size(); ++i) {
        const StreamLibraryView::Tile& tile = view.tiles()[i];
        // A cell that touches the viewport with one row of pixels counts as visible. Folders and
        // the back tile are left out, as they have no book key to ask for.
        if (tile.kind == StreamLibraryView::Tile::Kind::book && view.cellRect(i).intersects(view.viewport()->rect())) {
            shown.append(tile.bookKey);
        }
    }
    return shown;
}

} // namespace

// Only the tiles on screen ask for their metadata; a fling past two thousand tiles asks
// for nothing until it stops, and the tiles it passed hold no request afterwards.
TEST_F(StreamLibraryViewTest, OnlyTilesOnScreenAskAndAFlingAsksForNothingUntilItStops)
{
    QList<CloudFileInfo> many;
    for (int i = 0; i < 2100; ++i) {
        // Four digits keep the names equal in length, so the order by name is the order of the
        // numbers.
        many.append(file(QStringLiteral("/book%1.epub").arg(i, 4, 10, QLatin1Char('0')), 100, "2024-01-01T10:00:00"));
    }
    cloud->putFolder("/", many);
    qint64 clock = 1000;
    // The loads read their time from this variable, so a delay passes when the test moves it on
    // and not because the machine is slow.
    stream->metadataLoads().setClock([&clock]() { return clock; });
    QStringList sent;
    QObject::connect(&stream->metadataLoads(), &StreamMetadataLoads::sent, [&](const QString& key) { sent.append(key); });
    show({900, 500});
    settle([&]() { return !slvOnScreen(*view).isEmpty(); });
    const QStringList first = slvOnScreen(*view);
    // Compared as lists: the order counts too, first tile first.
    EXPECT_EQ(sent, first) << "the tiles in view, and none below";
    EXPECT_LT(first.size(), 60);
    EXPECT_EQ(view->loads().heldKeys(), first);

    // A fling: 2000 px every 10 ms down to the bottom.
    sent.clear();
    QScrollBar* bar = view->verticalScrollBar();
    int steps = 0;
    while (bar->value() < bar->maximum()) {
        clock += 10;
        // No events run between the steps, and the clock moves 10 ms for each, so to the loads
        // this is one uninterrupted scroll. The last step is cut to the maximum.
        bar->setValue(std::min(bar->maximum(), bar->value() + 2000));
        ++steps;
    }
    // More than ten steps of 2000 px mean a way of over 20,000 px; a grid with a shorter way would
    // not test a fling.
    ASSERT_GT(steps, 10);
    QApplication::processEvents();
    EXPECT_TRUE(sent.isEmpty()) << "nothing asked while flying";
    // The tiles that passed by have given up their places, so the held keys match the new screen
    // and don't grow with the distance scrolled.
    EXPECT_EQ(view->loads().heldKeys(), slvOnScreen(*view)) << "only the tiles in view are held";

    // Still: the loads' clock moves on past the scroll's end and its delay, and the new
    // screen asks.
    const QStringList last = slvOnScreen(*view);
    // Every poll moves the clock 20 ms, so the wait ends as soon as the scroll's end and the delay
    // have gone by.
    ASSERT_TRUE(processEventsUntil([&]() {
        clock += 20;
        return sent.size() == last.size();
    }));
    // The sizes were equal when the wait ended, so equal sets mean that each book was asked for
    // once.
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()), QSet<QString>(last.begin(), last.end()));
}

// A page over the list holds its loads (a book server's book opened in a reader, a series
// page): a mount connected afterwards shows a new list, whose first screen asks at once.
TEST_F(StreamLibraryViewTest, AMountConnectedAfterAPageHeldTheLoadsAsksForItsFirstScreen)
{
    QStringList sent;
    QObject::connect(&stream->metadataLoads(), &StreamMetadataLoads::sent, [&](const QString& key) { sent.append(key); });
    show({900, 500});
    settle([&]() { return !slvOnScreen(*view).isEmpty(); });
    ASSERT_FALSE(sent.isEmpty());
    // Stands in for the page over the list: the loads are held from here on, and nothing in the
    // test releases them by hand.
    stream->cancelTransientLoads(true);
    view.reset();
    // Forgets the shelf's requests, so the comparison at the end sees those of the new mount
    // alone.
    sent.clear();

    CloudMount attic = kShelf;
    attic.id = QStringLiteral("2");
    attic.alias = QStringLiteral("Attic");
    // The other url gives the books other keys, although the fake cloud serves the same folders
    // for both mounts.
    attic.url = QStringLiteral("https://attic.example/");
    runTask(stream->connectToMount(attic));
    view = std::make_unique<StreamLibraryView>(*stream, &main());
    view->resize(900, 500);
    view->show();
    settle([&]() { return !slvOnScreen(*view).isEmpty(); });
    const QStringList first = slvOnScreen(*view);
    // Compared as sets, so the order of the requests is left open here.
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.end()), QSet<QString>(first.begin(), first.end()));
}

// The controller's notices of one turn are folded into one update; one that leaves the
// listing alone redraws the tiles with their new rows and covers without laying the grid
// out again, and a new listing lays it out once. A cover replaced under the same path
// gets a new key, so its picture is decoded anew.
TEST_F(StreamLibraryViewTest, NoticesAreFoldedAndTilesFollowTheirRowsWithoutALayout)
{
    QDir().mkpath(documents() + "/stream_covers");
    const QString cover = documents() + "/stream_covers/" + key("/b2.epub") + ".png";
    ASSERT_TRUE(QImage(20, 30, QImage::Format_RGB32).save(cover));
    show();
    settle();
    // The counts so far depend on how the view came up, so the test compares against them and not
    // against fixed numbers.
    const int rebuilds = view->rebuildCount();
    const int light = view->lightUpdateCount();
    for (int i = 0; i < 50; ++i) {
        emit stream->listing().entriesReset();
    }
    QApplication::processEvents();
    EXPECT_EQ(view->rebuildCount(), rebuilds);
    EXPECT_EQ(view->lightUpdateCount(), light + 1) << "fifty notices, one update";
    // A layout in the same turn reads everything: the waiting update is dropped.
    for (int i = 0; i < 5; ++i) {
        emit stream->listing().entriesReset();
    }
    // Called directly while five notices wait. It reads the whole listing, so the folded update
    // would have nothing left to do.
    view->rebuild();
    QApplication::processEvents();
    EXPECT_EQ(view->rebuildCount(), rebuilds + 1);
    EXPECT_EQ(view->lightUpdateCount(), light + 1) << "no update after the layout";
    // A new base for the count: the change of one row below must leave it as it is, the new
    // listing must raise it.
    const int laidOut = view->rebuildCount();

    const int b2 = tileOf("b2.epub");
    ASSERT_GE(b2, 0);
    ASSERT_EQ(view->tileAt(b2).coverPath, cover);
    const QString before = view->tileAt(b2).coverKey;
    // If the controller has no row yet, an empty one is used, which is why the key is set on the
    // next line.
    StreamBook row = stream->getCachedMetadata(key("/b2.epub")).value_or(StreamBook{});
    row.uniqueId = key("/b2.epub");
    row.name = QStringLiteral("Renamed");
    stream->library().putRow(row);
    // The path of the cover stays the same, so this is what makes the tile's cover key differ.
    MountedBookCoverService::invalidateImage(cover);
    // The row and the cover of that one book changed: only its tile reads them again.
    emit stream->listing().rowsChanged({key("/b2.epub")});
    QApplication::processEvents();
    ASSERT_TRUE(view->tileAt(b2).row);
    EXPECT_EQ(view->tileAt(b2).row->name, "Renamed");
    EXPECT_NE(view->tileAt(b2).coverKey, before) << "a new version of the same file";
    EXPECT_EQ(view->rebuildCount(), laidOut);

    cloud->putFolder("/", {file("/b2.epub", 100, "2024-05-01T10:00:00"), file("/c.epub", 100, "2024-05-01T10:00:00")});
    runTask(stream->refreshFileList());
    settle();
    EXPECT_EQ(tileNames(), (QStringList{"b2.epub", "c.epub"}));
    // Two files in place of five entries is a change of the listing, which needs a layout.
    EXPECT_GT(view->rebuildCount(), laidOut);
}

// A tile drawn while its cover decodes is drawn again once the cover is in; one scrolled
// out of view before its decode ran (which drops the decode) asks again when it is back.
TEST_F(StreamLibraryViewTest, ATileDrawnWhileItsCoverDecodesShowsTheCoverOnceItIsIn)
{
    QList<CloudFileInfo> many;
    for (int i = 0; i < 200; ++i) {
        // 200 books make the grid much longer than the window, so the first tile can be scrolled
        // fully out of view later.
        many.append(file(QStringLiteral("/book%1.epub").arg(i, 3, 10, QLatin1Char('0')), 100, "2024-01-01T10:00:00"));
    }
    cloud->putFolder("/", many);
    QDir().mkpath(documents() + "/stream_covers");
    const QString cover = documents() + "/stream_covers/" + key("/book000.epub") + ".png";
    const auto paint = [&](QColor colour) {
        QImage image(60, 90, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(cover));
    };
    paint(Qt::red);
    show({900, 500});
    settle();
    const int first = tileOf("book000.epub");
    ASSERT_GE(first, 0);
    // The whole cell must be visible, or the sampled pixel might lie outside the grabbed picture.
    ASSERT_TRUE(view->viewport()->rect().contains(view->cellRect(first))) << "on the first screen";
    // Two steps are needed: the decode has to finish, and then the event loop has to hand its
    // result to the view. The same pair follows wherever a finished cover is expected.
    view->covers().waitForDone();
    QApplication::processEvents();
    // Well inside the picture, above the title band.
    const auto shown = [&]() {
        const QRect cell = view->cellRect(first);
        // grab() paints the viewport on the spot. Calling shown() therefore not only reads a
        // colour, it also makes the view ask for a cover it lacks.
        return view->viewport()->grab().toImage().pixelColor(cell.center().x(), cell.top() + cell.height() / 4);
    };
    const auto near = [](QColor a, QColor b) {
        // Adds up the differences of the three channels and allows a little for scaling. Red
        // against blue gives 255 + 0 + 255 = 510, far above the limit of 60.
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
    };
    ASSERT_TRUE(near(shown(), Qt::red));

    // A new picture under the same path, decoded from the next paint on.
    const auto replace = [&](QColor colour) {
        // The order matters: the new file is in place first, then the old picture is made invalid,
        // then the tile is told. Told earlier, it could read the red picture again.
        paint(colour);
        MountedBookCoverService::invalidateImage(cover);
        emit stream->listing().rowsChanged({key("/book000.epub")});
    };
    replace(Qt::blue);
    // This paint asks for the new picture. No events run before the next one, so its result can't
    // have reached the view by then.
    EXPECT_FALSE(near(shown(), Qt::blue)) << "drawn while the new picture decodes";
    EXPECT_FALSE(near(shown(), Qt::blue)) << "and again before it is in";
    view->covers().waitForDone();
    QApplication::processEvents();
    EXPECT_TRUE(near(shown(), Qt::blue));

    replace(Qt::green);
    // Starts the decode of the green picture, the one that is to be dropped.
    EXPECT_FALSE(near(shown(), Qt::green));
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_FALSE(view->cellRect(first).intersects(view->viewport()->rect()));
    // A paint without the tile, after which its request is no longer wanted.
    view->viewport()->grab();
    view->covers().waitForDone();
    QApplication::processEvents();
    bar->setValue(0);
    // Called for its paint alone: the tile is back in view and asks for its cover anew.
    shown();
    view->covers().waitForDone();
    QApplication::processEvents();
    EXPECT_TRUE(near(shown(), Qt::green)) << "its decode was dropped out of view and asked for again";
}

// The tile menus act on a real row: refetching marks the book pending, and a book inside
// a folder makes its cover the folder's; the flat library's More menu offers selection.
TEST_F(StreamLibraryViewTest, TileMenusRefetchAndSetTheFolderCover)
{
    putRow("/Comics/vol1.cbz", "000000");
    // The status has to be 'ready' first, or the change made by the refetch could not be seen.
    sql("UPDATE StreamBooks SET metadata_status = 'ready' WHERE unique_id = ?", {key("/Comics/vol1.cbz")});
    QDir().mkpath(documents() + "/stream_covers");
    QImage cover(30, 40, QImage::Format_RGB32);
    cover.fill(Qt::darkCyan);
    ASSERT_TRUE(cover.save(documents() + "/stream_covers/" + key("/Comics/vol1.cbz") + ".png"));
    show();
    tap(tileOf("Comics"));
    const int vol = tileOf("vol1.cbz");
    ASSERT_GE(vol, 0);
    const QList<BookMenuEntry> entries = view->menuEntries(vol);
    // Says whether the menu had the entry, so a missing one fails the assertion instead of passing
    // unnoticed.
    const auto run = [&](const QString& wanted) {
        for (const BookMenuEntry& entry : entries) {
            if (entry.key == wanted) {
                entry.action();
                return true;
            }
        }
        return false;
    };
    // The cover is taken for the folder before the refetch, because the refetch removes the book's
    // cover file.
    ASSERT_TRUE(run("setCover"));
    settle([&]() { return stream->folderCovers().path(key("/Comics/")).has_value(); });
    // value(0) gives an empty row when there is none, which reads as 0 and fails the comparison. 1
    // marks a cover chosen by hand.
    EXPECT_EQ(rows("SELECT is_manual FROM StreamFolderCovers WHERE folder_unique_id = ?", {key("/Comics/")})
                  .value(0)
                  .value("is_manual")
                  .toInt(),
              1);
    ASSERT_TRUE(run("refetchInfo"));
    settle([&]() {
        return rows("SELECT metadata_status FROM StreamBooks WHERE unique_id = ?", {key("/Comics/vol1.cbz")})
                   .value(0)
                   .value("metadata_status")
                   .toString() != QLatin1String("ready");
    });
    EXPECT_FALSE(QFileInfo::exists(documents() + "/stream_covers/" + key("/Comics/vol1.cbz") + ".png"))
        << "the fetched cover goes with a refetch";
}

TEST_F(StreamLibraryViewTest, TheFullScanRowOpensTheMonitorWhichFollowsARunningScan)
{
    FakeStreamMounts* mounts = &fakeStreamMounts();
    runAwait(mounts->initialDataReady());
    auto page = std::make_unique<BookRoomPage>(std::nullopt, BookRoomPage::Parts{.stream = stream});
    page->resize(1000, 700);
    page->show();
    CloudMount shelf = kShelf;
    // Five listings at once for seven folders, so two are left over while the others are held.
    // With metadata off the scan has only folders to list.
    shelf.multiThreadScan = true;
    shelf.scanThreadCount = 5;
    shelf.scanMetadataEnabled = false;
    // The root answers at once; the sub-folders wait while a listing is held.
    struct HeldFolders : FakeStreamCloud {
        QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override
        {
            // The root is let through, because the sub-folders are known from its listing.
            if (folderPath != QLatin1String("/") && subFolderHold) {
                // Waits on a copy: the test empties `subFolderHold` while listings are still
                // waiting here, which would otherwise take the future away from under them.
                const SharedFuture<void> hold = *subFolderHold;
                co_await hold;
            }
            co_return co_await FakeStreamCloud::listFiles(folderPath, token);
        }
        std::optional<SharedFuture<void>> subFolderHold;
    };
    auto held = std::make_shared<HeldFolders>();
    // Takes over the folders from SetUp; the root is replaced further down, so "Comics" and "Art"
    // are no longer reachable from it.
    held->folders = cloud->folders;
    cloud = held;
    fakeStreamMounts().anyMount = held;
    for (int i = 0; i < 7; ++i) {
        cloud->putFolder(QStringLiteral("/F%1/").arg(i), {file(QStringLiteral("/F%1/b.epub").arg(i), 10, "2024-01-01T10:00:00")});
    }
    QList<CloudFileInfo> root;
    for (int i = 0; i < 7; ++i) {
        root.append(folder(QStringLiteral("/F%1/").arg(i)));
    }
    cloud->putFolder("/", root);
    runTask(stream->connectToMount(shelf));
    mounts->selectStreamMount(shelf);
    QApplication::processEvents();

    tapMenuRow(openMenuRow(*page, "streamMore", "streamFullScan"));
    FullScanMonitorPage* monitor = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() {
        // The monitor doesn't sit in the page but in a window of its own, so the search goes
        // through the top-level windows.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* found = top->findChild<FullScanMonitorPage*>()) {
                monitor = found;
            }
        }
        return monitor && monitor->isVisible();
    }));
    const auto shown = [&](const char* name) {
        auto* widget = monitor->findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(monitor);
    };
    const auto label = [&](const char* name) { return monitor->findChild<QLabel*>(name)->text(); };
    EXPECT_EQ(label("fullScanPhase"), "No Task");
    EXPECT_EQ(label("fullScanLastTime"), "Last scan: none");
    EXPECT_TRUE(monitor->findChild<QPushButton*>("fullScanChangeScan")->isEnabled());
    EXPECT_FALSE(monitor->findChild<QPushButton*>("fullScanCancel")->isEnabled());

    // Change Scan: the sub-folders' listings are held, five at once.
    Completer<void> release;
    // The hold is set after the connect and before the click, so it meets the scan's listings.
    held->subFolderHold = release.future();
    QTest::mouseClick(monitor->findChild<QPushButton*>("fullScanChangeScan"), Qt::LeftButton);
    // The scan's state shows the five held folders first; the page draws them on its next tick,
    // hence the second wait.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->scan().state().activeFileNames().size() == 5; }));
    // The page follows within the monitor's second.
    ASSERT_TRUE(processEventsUntil([&]() { return monitor->findChildren<QLabel*>("fullScanActiveFile").size() == 5; }));
    EXPECT_EQ(label("fullScanPhase"), "Listing folders");
    // A progress bar with a maximum of 0 shows as busy, without a percentage: the number of books
    // isn't known while folders are being listed.
    EXPECT_EQ(monitor->findChild<QProgressBar*>("fullScanProgress")->maximum(), 0) << "no value while listing";
    EXPECT_EQ(monitor->findChildren<QLabel*>("fullScanActiveFile").size(), 5);
    EXPECT_FALSE(monitor->findChild<QPushButton*>("fullScanChangeScan")->isEnabled());
    EXPECT_FALSE(monitor->findChild<QPushButton*>("fullScanFullRescan")->isEnabled());
    EXPECT_FALSE(monitor->findChild<QCheckBox*>("fullScanMetadataSwitch")->isEnabled());
    EXPECT_TRUE(monitor->findChild<QPushButton*>("fullScanCancel")->isEnabled());

    // The hold is taken away before the release, so the two listings that start later run straight
    // through.
    held->subFolderHold.reset();
    release.complete();
    ASSERT_TRUE(processEventsUntil([&]() { return !stream->scan().isFullScanning(); }));
    // The end reads as one, with the books it found, not as "No Task" beside a full bar.
    ASSERT_TRUE(processEventsUntil([&]() { return label("fullScanPhase") == QLatin1String("Scan finished: 7 books"); }));
    // Seven folders with one book each give 7 of 7.
    EXPECT_EQ(label("fullScanCount"), "7/7");
    EXPECT_FALSE(shown("fullScanActiveFiles"));
    EXPECT_FALSE(shown("fullScanError"));
    // "20" is the start of the year, enough to tell a real time from the "none" shown before the
    // scan.
    EXPECT_TRUE(label("fullScanLastTime").startsWith("Last scan: 20")) << label("fullScanLastTime").toStdString();
    mounts->selectStreamMount(std::nullopt);
}

TEST_F(StreamLibraryViewTest, AFolderOfImagesShowsAsOneComicAndOpensAsItsBook)
{
    QList<CloudFileInfo> pages;
    // Ten pages, 01.jpg to 10.jpg, and nothing else in the folder, so it can pass for one comic.
    for (int i = 1; i <= 10; ++i) {
        pages.append(file(QStringLiteral("/Art/%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 100, "2024-01-01T00:00:00"));
    }
    cloud->putFolder("/Art/", pages);
    StreamLibraryView& v = show();
    std::optional<StreamBook> opened;
    v.setOpenBook([&opened](const CloudFileInfo&, const std::optional<StreamBook>& row, bool) { opened = row; });
    // The shown folders are checked in the background once the list is still.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]() { return stream->imageFolders().candidates().isEmpty() && stream->imageFolders().isComicPath("/Art/"); }, 60000));
    // The verdict comes in after the grid was laid out; a layout makes the tiles take it up.
    v.rebuild();
    const int art = tileOf("Art");
    ASSERT_GE(art, 0);
    EXPECT_TRUE(v.tiles()[art].comicFolder);
    // A folder with a book file in it stays an ordinary folder.
    EXPECT_FALSE(v.tiles()[tileOf("Comics")].comicFolder);
    // The tap goes to the callback for opening books and brings the folder's own row along, whose
    // remote path is the folder itself.
    tap(art);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(StreamBookController::isImageFolderComicBook(*opened));
    EXPECT_EQ(opened->remotePath, "/Art/");
    EXPECT_EQ(stream->browsing().currentPath(), "/") << "the comic is not entered as a folder";
    // Entering ordinary folders still works after a comic was opened from the same list.
    tap(tileOf("Comics"));
    EXPECT_EQ(stream->browsing().currentPath(), "/Comics/");
}
