/*
 * Runs whole application starts in a temporary home directory and then works the main page through
 * its shell, controllers and dialogs. The fixture writes preferences first; start() then builds a
 * guard, a window and a host, and the host prepares the application and creates MyApp. Tests wait
 * for started() before they use page() or take controllers from the registry, which all parts of
 * the application share. Controller factories in the options let a test put in its own subclasses.
 * Three plain tests check static functions without a start.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/reading_list_table_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/service/main_controller.h"
#include "app/my_app.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/mounted_cover_cache_refresh.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/app_web_addresses.h"
#include "app/service/secure_storage_service.h"
#include "app/service/update_info_service.h"
#include "app/service/startup_guard.h"
#include "app/startup_host.h"
#include "app/startup_preparation.h"
#include "app/user_page/launch_splash_overlay.h"
#include "app/ui/loading_overlay.h"
#include "app/user_page/main_page.h"
#include "app/user_page/privacy_blur_overlay.h"
#include "app/user_page/privacy_lock_overlay.h"
#include "app/user_page/setting_pages/cloud_mount_settings.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/user_widget/desktop_cloud_mount_list_item.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/book_info_page.h"
#include "app/ui/library/local_library_view.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_widget/default_toast.h"
#include "app/user_widget/toast_service.h"
#include "app/user_page/startup_failure_page.h"
#include "app/user_widget/speech/reader_speech_mini_player.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/privacy_password_dialog.h"
#include "platform/app_paths.h"
#include "platform/async_timers.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/app/user_page/quiet_speech_session_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Drops diagnostics while it lives, for a test that causes a failure on purpose, and takes the
// sink away again at the end of its scope.
struct SilentConsole {
    SilentConsole() { setDiagnosticsSink([](const QString&) {}); }
    ~SilentConsole() { setDiagnosticsSink(nullptr); }
};

class FailingSettings : public SettingsPageController {
protected:
    QCoro::Task<> loadSettings() override
    {
        // Waiting one turn makes the load fail later, from the event loop, so the other loading
        // steps have started by the time the error arrives.
        co_await nextEventLoopTurn();
        throw FormatError(QStringLiteral("settings table unreadable"));
    }
};

// A first book list that never arrives.
class StalledLibrary : public BookRoomPageController {
public:
    // Ending the future with an error releases a load still suspended on it. The completer is a
    // member, so it is still alive while this body runs.
    ~StalledLibrary() override { never.completeError(StateError(QStringLiteral("gone"))); }
    QCoro::Task<> getBookList() override { co_await awaitShared(never.future()); }
    Completer<void> never;
};

class CountingLibrary : public BookRoomPageController {
public:
    QCoro::Task<> getBookList() override
    {
        // Counted before the real load is awaited, so the number tells how many loads were
        // started, not how many have finished.
        ++loads;
        co_await BookRoomPageController::getBookList();
    }
    int loads = 0;
};

// Makes the base class's setMounts callable from a test, so a mount list can be set without rows
// in the database.
class TestMounts : public CloudMountController {
public:
    using CloudMountController::setMounts;
};

// Refuses every biometric check and counts it, so a test can tell both that the password dialog is
// still needed and how often the check was tried.
class TestSettings : public SettingsPageController {
public:
    QCoro::Task<bool> authenticateWithBiometric() override
    {
        ++biometricChecks;
        co_return false;
    }
    void enableBiometric() { setBiometricForTesting(true); }
    int biometricChecks = 0;
};

// What the local library view held when it was first painted.
class FirstLibraryPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sits on the application and sees the events of every object. The test on seen
        // keeps the first matching paint, and a watched object without a parent simply casts to
        // null.
        auto* view = event->type() == QEvent::Paint && !seen ? qobject_cast<LocalLibraryView*>(watched->parent()) : nullptr;
        // Other children of the view paint as well; only its viewport stands for the view's own
        // content.
        if (view && watched == view->viewport()) {
            seen = true;
            // Reading the pieces makes a build still pending, as the paint would.
            const LocalLibraryView::Piece* books = view->piece(QStringLiteral("home-books"));
            const LocalLibraryView::Piece* header = view->piece(QStringLiteral("home-books-header"));
            // Read after the pieces, so a build that reading them set off is included in the
            // count.
            rebuilds = view->rebuildCount();
            width = view->viewport()->width();
            // -1 means there was no piece or no grid, which keeps that case apart from a grid with
            // 0 cells.
            bookCells = books && books->grid ? books->grid->itemCount() : -1;
            columns = books && books->grid ? books->grid->crossAxisCount() : -1;
            title = header ? header->title : QString();
        }
        // The event is only observed; returning true would swallow the paint.
        return false;
    }

    bool seen = false;
    int rebuilds = 0;
    int width = 0;
    int bookCells = 0;
    int columns = 0;
    QString title;
};

// One start of the application as main() runs it, in this test's own TARVO_HOME.
class MainPageStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Set before any path is asked for, so the preferences written here and everything the
        // start creates land in the temporary directory.
        qputenv("TARVO_HOME", home.path().toUtf8());
        auto prefs = runTask(PreferencesStore::open(AppPaths::preferencesFile()));
        // No what's-new sheet in these starts: this version's notes count as seen.
        runTask(prefs->setString(UpdateInfoService::lastVersionKey, AppPackageInfo::versionName()));
        // The update check at launch fails at once, on a closed local port.
        runTask(prefs->setString(AppWebAddresses::updateServiceKey, QStringLiteral("https://127.0.0.1:1")));
    }

    void TearDown() override
    {
        // Settings writes still on their way finish first.
        processEventsUntil([]() { return false; }, 150ms);
        // The host is a child of the window. Destroying the window first would delete the host as
        // well, and the unique_ptr would then delete it a second time.
        host.reset();
        // Gives work that the host's end left in the event loop time to run while the window, the
        // database and the controllers still exist.
        processEventsUntil([]() { return false; }, 50ms);
        window.reset();
        // The database closes after the widgets that may read it are gone, and the controllers are
        // cleared after that.
        runTask(DatabaseController::instance().closeDatabase());
        ControllerRegistry::instance().clear();
        // The cached preferences belong to this test's directory; left in place, they would be
        // visible to the next test.
        MainController::setCachedPrefs(nullptr);
        // previousHome is read when the fixture object is built, before SetUp() overwrites the
        // variable.
        qputenv("TARVO_HOME", previousHome);
    }

    // Writes to the preferences file directly. Call it before start(), because the start reads the
    // file in one of its early stages.
    void store(const QString& key, const QString& value)
    {
        auto prefs = runTask(PreferencesStore::open(AppPaths::preferencesFile()));
        runTask(prefs->setString(key, value));
    }

    // The guard's limits only catch a hang: the first database creation under the
    // sanitizers on a loaded machine takes seconds.
    void start(MainPage::Options options = {MainPage::Controllers::standard(), std::nullopt})
    {
        guard = std::make_unique<StartupGuard>(hangDeadline, 2 * hangDeadline);
        // Connected before the host exists, so the first stage is recorded too.
        connect(guard.get());
        window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        // The preparation captures plain pointers. They hold because the guard and the window
        // outlive the host, both in TearDown() and in the order of the members.
        QWidget* target = window.get();
        StartupGuard* g = guard.get();
        host = std::make_unique<StartupHost>(
            *g, [g, target]() { return prepareApp(g, target); },
            [this, g, options](QWidget* parent) -> QWidget* {
                // Stays null until the preparation has ended and the host asks for its content,
                // which is why page() can return null. The parent owns the object.
                app = new MyApp(*g, options, parent);
                return app;
            },
            window.get());
        // The window has no layout, so nothing else would give the host its size.
        host->resize(window->size());
    }

    void connect(StartupGuard* g)
    {
        QObject::connect(g, &StartupGuard::stepEntered, g, [this](const QString& name) { stages << name; });
    }

    // True for a failed start as well as a completed one, so each test checks isFailed() itself.
    // The wait is longer than both of the guard's limits, which lets the guard report a hang
    // before this gives up.
    bool started()
    {
        return processEventsUntil([this]() { return guard->isCompleted() || guard->isFailed(); }, 3 * hangDeadline);
    }

    MainPage* page() const { return app ? app->mainPage() : nullptr; }
    MainController* controller() const { return ControllerRegistry::instance().find<MainController>(); }

    QTemporaryDir home;
    QByteArray previousHome = qgetenv("TARVO_HOME");
    std::unique_ptr<StartupGuard> guard;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<StartupHost> host;
    MyApp* app = nullptr;
    QStringList stages;
};

} // namespace

TEST_F(MainPageStart, StagesRunInOrderAndTheGuardCompletesAfterTheSplash)
{
    // Below the least width, so the page has to open at 190.
    store(MainPage::navigationWidthKey, QStringLiteral("100"));
    start();
    // Starts as true so that the check below also fails if the splash never reports a change. Each
    // change overwrites it, which leaves the value from the last one.
    bool completedWhenSplashWent = true;
    // The controller exists once the application does, and the splash is still to end then;
    // waiting for the whole start first would miss its signal.
    ASSERT_TRUE(processEventsUntil([this]() { return app != nullptr; })) << stages.join(", ").toStdString();
    QObject::connect(&controller()->launchSplash(), &LaunchSplashCoordinator::changed, guard.get(),
                     [&]() { completedWhenSplashWent = guard->isCompleted(); });
    ASSERT_TRUE(started());
    ASSERT_FALSE(guard->isFailed()) << guard->failure()->diagnostics().toStdString();

    const QStringList expected = {
        "system-ui", "desktop-window", "preferences", "preferences-migration", "app-settings", "local-directories",
        "background-paths", "background-image", "secure-storage", "language", "sync-recovery", "database-themes",
        "local-library", "settings", "mount-config", "auto-page-turn", "splash-reader-first-frame"};
    // The whole list is compared, so a stage that is added, dropped or moved in the start has to
    // be changed here too.
    EXPECT_EQ(stages, expected);
    EXPECT_FALSE(completedWhenSplashWent);
    EXPECT_FALSE(controller()->launchSplash().isVisible());
    EXPECT_EQ(app->splashOverlay()->splash(), nullptr);
    EXPECT_TRUE(page()->isInitialized());
    EXPECT_EQ(controller()->screenState(), ScreenStates::large);
    EXPECT_DOUBLE_EQ(page()->navigationWidth(), 190.0);

    // The long-lived controllers are all there, and the launch sync is asked once.
    auto* sync = ControllerRegistry::instance().find<SyncServiceController>();
    // The request is made after the start completes, so it is waited for. Comparing the whole list
    // then shows that it was made once.
    ASSERT_TRUE(processEventsUntil([sync]() { return !sync->requestedReasons().isEmpty(); }));
    EXPECT_EQ(sync->requestedReasons(), QStringList{QStringLiteral("launch")});
    EXPECT_TRUE(ControllerRegistry::instance().isRegistered<AutoPageTurnController>());
    EXPECT_EQ(ControllerRegistry::instance().find<AutoPageTurnController>()->intervalSeconds(), 30);

    // Dragging the divider to 250.4 stores a whole number.
    page()->updateNavigationWidth(250.4);
    // The stored text is rounded to "250" while the shell goes on using the dragged 250.4.
    page()->saveNavigationWidth();
    ASSERT_TRUE(processEventsUntil([]() {
        return MainController::cachedPrefs().getString(MainPage::navigationWidthKey) == QStringLiteral("250");
    }));
    EXPECT_DOUBLE_EQ(page()->shell()->inputs().navigationWidth, 250.4);
}

// A start on a library of hundreds of books, some opened, a series and a reading list:
// what asks for the library view's pieces before it is shown (its settings, the listing,
// the reading lists) is made once it is shown, so its first paint follows a build for
// each size the layout gives it (and one for lists that answer after the show), and
// already shows the whole listing at its final size.
TEST_F(MainPageStart, TheLibraryViewIsBuiltOnlyForItsShownSizesBeforeItsFirstPaint)
{
    constexpr int kBooks = 300;
    {
        auto db = runTask(DatabaseController::instance().database());
        // Every tenth book, 30 in all, gets a last reading time and a progress; the others keep
        // the "000000" of a book not opened.
        runTask(db->execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO Books (name, author, joinTime, type, themeColor, lastTime, readPercent) "
            "SELECT 'Book ' || i, 'Author ' || (i % 17), '2024-1-' || (1 + i % 28), 'epub', '0xFF336699', "
            "CASE WHEN i % 10 = 0 THEN '2025-1-' || (1 + i % 28) || '-10:0:7' ELSE '000000' END, "
            "CASE WHEN i % 10 = 0 THEN i % 100 ELSE 0 END FROM n").arg(kBooks)));
        runTask(db->execute(QStringLiteral("INSERT INTO Series (series_name, cover_id, isPrivate, description) "
                                           "VALUES ('Saga', 0, 0, '')")));
        // In this new database the ids run from 1 to 300, so 298 to 300 go into the series. That
        // leaves 297 books, the number the header title is checked for.
        runTask(db->execute(QStringLiteral("UPDATE Books SET seriesId = (SELECT max(series_id) FROM Series) "
                                           "WHERE book_id > %1").arg(kBooks - 3)));
        const ReadingListScope scope = ReadingListScope::local(false);
        const qint64 list = runTask(ReadingListTableOperations::createReadingList(scope, QStringLiteral("Evening")));
        runTask(ReadingListTableOperations::addBooksToReadingList(scope, list, {1, 2, 3}));
        // Closed again so that the start opens the database itself, as a normal launch does.
        runTask(DatabaseController::instance().closeDatabase());
    }
    FirstLibraryPaint first;
    // Installed before the start, because the first paint may come at any time once the window is
    // shown.
    qApp->installEventFilter(&first);
    start();
    window->show();
    ASSERT_TRUE(started());
    ASSERT_FALSE(guard->isFailed()) << guard->failure()->diagnostics().toStdString();
    auto* library = page()->findChild<BookRoomPage*>();
    ASSERT_TRUE(library && library->localView());
    LocalLibraryView& view = *library->localView();
    // The reading lists answer separately from the books, so both the paint and that piece are
    // waited for before the two states are compared.
    ASSERT_TRUE(processEventsUntil([&]() { return first.seen && view.piece(QStringLiteral("home-readingLists")); }));
    qApp->removeEventFilter(&first);

    // Once at the size it is shown at, once at the size the page's layout then gives it; a
    // reading lists answer that lands after the show may add one. Each ask made a build before.
    EXPECT_GE(first.rebuilds, 1);
    EXPECT_LE(first.rebuilds, 3);
    const LocalLibraryView::Piece* books = view.piece(QStringLiteral("home-books"));
    ASSERT_TRUE(books && books->grid);
    // Width, title, cells and columns recorded at the first paint are compared with the settled
    // view; any difference would mean that the first frame showed a layout that was then replaced.
    EXPECT_EQ(first.width, view.viewport()->width());
    EXPECT_EQ(first.title, view.piece(QStringLiteral("home-books-header"))->title);
    EXPECT_TRUE(first.title.endsWith(QStringLiteral(" (%1)").arg(kBooks - 3))) << first.title.toStdString();
    EXPECT_EQ(first.bookCells, books->grid->itemCount());
    EXPECT_EQ(first.columns, books->grid->crossAxisCount());
    // Rules out two equal but empty grids.
    EXPECT_GT(first.bookCells, 0);
}

TEST_F(MainPageStart, AFailingSettingsLoadEndsOnTheFailurePageWhileTheLibraryStillLoads)
{
    SilentConsole console;
    MainPage::Options options{MainPage::Controllers::standard(), std::nullopt};
    // The library's step can never end, so it has to be still active when the settings step fails.
    // That shows the steps run side by side and that the failure is pinned on the right one.
    options.controllers.library = []() { return std::make_unique<StalledLibrary>(); };
    options.controllers.settings = []() { return std::make_unique<FailingSettings>(); };
    start(options);
    ASSERT_TRUE(started());
    ASSERT_TRUE(guard->isFailed());
    EXPECT_EQ(guard->failure()->stage(), QStringLiteral("settings"));
    EXPECT_TRUE(guard->activeSteps().contains(QStringLiteral("local-library")));
    // The host changes to the failure page after the guard has failed, so the change is waited for
    // on its own.
    ASSERT_TRUE(processEventsUntil([this]() { return qobject_cast<StartupFailurePage*>(host->currentPage()); }));
    auto* failurePage = qobject_cast<StartupFailurePage*>(host->currentPage());
    EXPECT_TRUE(failurePage->report().contains(QStringLiteral("Stage: settings\nFormatException: settings table unreadable")));
    // The splash stage comes after all loading, so a failed load must keep the start from entering
    // it.
    EXPECT_FALSE(stages.contains(QStringLiteral("splash-reader-first-frame")));
}

TEST_F(MainPageStart, ABookReopenedTooSlowlyEndsTheSplashAndStillCompletesTheStart)
{
    store(QStringLiteral("autoOpenLastReadOnLaunch"), QStringLiteral("true"));
    // No reader opens the book yet, so the splash always runs out of its wait.
    MainPage::Options options{MainPage::Controllers::standard(), 300ms};
    start(options);
    ASSERT_TRUE(started());
    ASSERT_FALSE(guard->isFailed()) << guard->failure()->diagnostics().toStdString();
    // The splash has to end by itself once 300 ms are over, and the start counts as completed, not
    // failed.
    EXPECT_TRUE(controller()->launchSplash().finished().isDone());
    EXPECT_EQ(stages.last(), QStringLiteral("splash-reader-first-frame"));
}

TEST_F(MainPageStart, DestinationsFollowTheNavigationSettingsAndTheSelectedMount)
{
    MainPage::Options options{MainPage::Controllers::standard(), std::nullopt};
    options.controllers.mounts = []() { return std::make_unique<TestMounts>(); };
    start(options);
    ASSERT_TRUE(started());
    auto* settings = ControllerRegistry::instance().find<SettingsPageController>();
    auto* mounts = static_cast<TestMounts*>(ControllerRegistry::instance().find<CloudMountController>());
    // Reads the shell's inputs on each call, so it gives the labels in force at that moment.
    auto labels = [this]() {
        QStringList names;
        for (const auto& destination : page()->shell()->inputs().destinations) {
            names << destination.label;
        }
        return names;
    };
    auto sources = [this]() {
        QStringList keys;
        for (const auto& source : page()->shell()->inputs().librarySources) {
            keys << source.key;
        }
        return keys;
    };
    EXPECT_EQ(labels(), (QStringList{"Library", "Categories", "Count", "Settings"}));
    EXPECT_EQ(sources(), QStringList{QStringLiteral("local")});
    EXPECT_EQ(page()->shell()->inputs().selectedLibrarySourceKey, QStringLiteral("local"));

    // Statistics hidden: pages 0, 1, 3; the third destination is the settings page.
    settings->setShowStatisticsNavigationButton(false);
    EXPECT_EQ(page()->visiblePageIndexes(), (QList<int>{0, 1, 3}));
    // The shell reports a position in the visible list, not a page number: position 2 of {0, 1, 3}
    // is page 3. changePage() below takes page numbers.
    page()->shell()->inputs().onDestinationSelected(2);
    ASSERT_TRUE(processEventsUntil([this]() { return page()->shell()->inputs().selectedIndex == 2; }));
    EXPECT_EQ(controller()->pageIndex(), 3);
    EXPECT_EQ(page()->shell()->inputs().child, page()->topPage(3));

    // A page that is no longer shown falls back to the library.
    settings->setShowStatisticsNavigationButton(true);
    controller()->changePage(2);
    ASSERT_TRUE(processEventsUntil([this]() { return page()->shell()->inputs().child == page()->topPage(2); }));
    settings->setShowStatisticsNavigationButton(false);
    // No wait here: the fallback to the library happens within the call that hides the page.
    EXPECT_EQ(controller()->pageIndex(), 0);

    // Categories switched off while shown: the destination stays until another page is chosen.
    controller()->changePage(1);
    ASSERT_TRUE(processEventsUntil([this]() { return page()->shell()->inputs().child == page()->topPage(1); }));
    settings->setShowLabelNavigationButton(false);
    EXPECT_EQ(page()->visiblePageIndexes(), (QList<int>{0, 1, 3}));
    controller()->changePage(0);
    ASSERT_TRUE(processEventsUntil([this]() { return page()->visiblePageIndexes() == QList<int>{0, 3}; }));
    // Shown again, so that the disappearance of Categories further down can only come from the
    // OPDS mount.
    settings->setShowLabelNavigationButton(true);

    // An OPDS mount never shows categories; a shown categories page falls back.
    const CloudMount opds{QStringLiteral("7"), QStringLiteral("Shelf"), QStringLiteral("opds")};
    // A library of the drive mount 2.
    const CloudMount drive{QStringLiteral("8"), QStringLiteral("Drive"), QStringLiteral("onedrive"), 2};
    mounts->setMounts({opds, drive});
    // A plain mount gets a "mount:" key, while an entry that belongs to another mount gets a
    // "library:" key. Both carry the entry's own id, so the drive is library:8 and not library:2.
    EXPECT_EQ(sources(), (QStringList{"local", "mount:7", "library:8"}));
    EXPECT_EQ(page()->shell()->inputs().librarySources.at(2).assetImagePath, QStringLiteral(":/assets/onedrive_icon.png"));
    controller()->changePage(1);
    ASSERT_TRUE(processEventsUntil([this]() { return controller()->pageIndex() == 1 && page()->shell()->inputs().child == page()->topPage(1); }));
    // The fallback is immediate again: the page index, the labels, the selected key and the stored
    // preference are all checked without running the event loop.
    mounts->selectStreamMount(opds);
    EXPECT_EQ(controller()->pageIndex(), 0);
    EXPECT_FALSE(labels().contains(QStringLiteral("Categories")));
    EXPECT_EQ(page()->shell()->inputs().selectedLibrarySourceKey, QStringLiteral("mount:7"));
    EXPECT_EQ(MainController::cachedPrefs().getString(CloudMountController::selectedStreamMountKey),
              QStringLiteral("mount:7"));

    // A mount that cannot be reached stays chosen, its page saying why; "local" selects no mount.
    page()->selectLibrarySource(QStringLiteral("library:8"));
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    // No server answers for this mount, so its listing has to end with an error. The checks after
    // it show that the error does not undo the selection.
    ASSERT_TRUE(processEventsUntil([stream]() { return stream->listing().error().has_value(); }));
    ASSERT_TRUE(mounts->selectedStreamMount());
    EXPECT_EQ(mounts->selectedStreamMount()->selectionKey(), QStringLiteral("library:8"));
    // Two choices with no wait between them: the connection begun for the first must not bring its
    // mount back after the second.
    page()->selectLibrarySource(QStringLiteral("mount:7"));
    page()->selectLibrarySource(QStringLiteral("local"));
    ASSERT_TRUE(processEventsUntil([mounts]() { return !mounts->selectedStreamMount(); }));
    EXPECT_EQ(page()->shell()->inputs().selectedLibrarySourceKey, QStringLiteral("local"));
    // Choosing the local library removes the stored key; it does not store "local".
    EXPECT_FALSE(MainController::cachedPrefs().getString(CloudMountController::selectedStreamMountKey));
}

// Mounts the rail offers: "7" answers with its listing, "8" cannot be reached.
class RailMounts : public CloudMountController {
public:
    using CloudMountController::setMounts;
    // The cloud handed out for every mount except "8". A test sets it in the factory, before the
    // start can ask for a connection.
    std::shared_ptr<CloudInterface> shelf;
    QCoro::Task<std::shared_ptr<CloudInterface>> connectMount(CloudMount mount) override
    {
        if (mount.id == QLatin1String("8")) {
            // Thrown inside a coroutine, so the error reaches the caller when it awaits the task.
            // The listing puts its own "Could not list /: " in front of this text.
            throw StateError(QStringLiteral("Could not reach down.example: Connection refused"));
        }
        std::shared_ptr<CloudInterface> connector = shelf;
        co_return connector;
    }
};

// The way a person reaches a remote book: the rail's library source menu picks a mount,
// the library page lists it, and a tap on the book's tile shows its details. A mount that
// cannot connect stays chosen and its page says why.
TEST_F(MainPageStart, ARemoteBooksDetailsOpenFromTheRailThroughItsTile)
{
    // One book file in the root folder, so the library page has to end up with exactly one tile.
    auto cloud = std::make_shared<FakeStreamCloud>();
    cloud->putFolder(QStringLiteral("/"), {CloudFileInfo{QStringLiteral("Dune.epub"), QStringLiteral("/Dune.epub"), false, 1234,
                                                         QDateTime::fromSecsSinceEpoch(1700000000)}});
    MainPage::Options options{MainPage::Controllers::standard(), std::nullopt};
    options.controllers.mounts = [cloud]() {
        auto mounts = std::make_unique<RailMounts>();
        mounts->shelf = cloud;
        return mounts;
    };
    start(options);
    ASSERT_TRUE(started());
    window->show();
    drainEvents();
    // The cast is valid because the factory above made the registered controller a RailMounts.
    auto* mounts = static_cast<RailMounts*>(ControllerRegistry::instance().find<CloudMountController>());
    CloudMount shelf{QStringLiteral("7"), QStringLiteral("Shelf"), QStringLiteral("webdav")};
    shelf.url = QStringLiteral("https://dav.example/");
    shelf.streamEnabled = true;
    CloudMount broken{QStringLiteral("8"), QStringLiteral("Broken"), QStringLiteral("webdav")};
    broken.url = QStringLiteral("https://down.example/");
    broken.streamEnabled = true;
    mounts->setMounts({shelf, broken});
    const auto& rail = page()->shell()->inputs();
    ASSERT_TRUE(rail.onLibrarySourceSelected);

    // The mount that cannot connect stays chosen in the rail; its page says why, with Retry.
    rail.onLibrarySourceSelected(QStringLiteral("mount:8"));
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    // The listing fails first; drainEvents() further down then lets the page and the rail take up
    // the failed state before they are examined.
    ASSERT_TRUE(processEventsUntil([&]() { return stream->listing().error().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*stream->listing().error(), QStringLiteral("Could not list /: Could not reach down.example: Connection refused"));
    ASSERT_TRUE(mounts->selectedStreamMount());
    EXPECT_EQ(mounts->selectedStreamMount()->selectionKey(), QStringLiteral("mount:8"));
    drainEvents();
    EXPECT_EQ(page()->shell()->inputs().selectedLibrarySourceKey, QStringLiteral("mount:8"));
    BookRoomPage* failedPage = page()->findChild<BookRoomPage*>();
    ASSERT_TRUE(failedPage && failedPage->streamView());
    // The button is looked up by name inside the stream view and has to be visible, so a page that
    // merely contains a hidden one does not pass.
    const auto* retry = failedPage->streamView()->findChild<QPushButton*>(QStringLiteral("streamRetry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisible());

    page()->shell()->inputs().onLibrarySourceSelected(QStringLiteral("mount:7"));
    BookRoomPage* library = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&]() {
            // Looked up again on every pass, so a page that the switch of source replaces is not
            // held on to. The visible view with one tile is the sign that the new listing has
            // arrived.
            library = page()->findChild<BookRoomPage*>();
            return library && library->streamView() && library->streamView()->isVisible() &&
                   library->streamView()->tiles().size() == 1;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(library->title(), QStringLiteral("Shelf"));
    library->streamView()->activate(0);
    BookInfoPage* details = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&]() {
            // The details need not be a child of the main page, so all widgets of the application
            // are searched, and only a visible one counts.
            for (QWidget* widget : QApplication::allWidgets()) {
                if (auto* found = qobject_cast<BookInfoPage*>(widget); found && found->isVisible()) {
                    details = found;
                }
            }
            return details != nullptr;
        },
        std::chrono::seconds(60)));
    EXPECT_NE(details->findChild<QPushButton*>(QStringLiteral("bookDetailStartRead")), nullptr);
    const QWidget* title = details->findChild<QWidget*>(QStringLiteral("bookDetailTitle"));
    ASSERT_NE(title, nullptr);
    // The file name without its extension serves as the title.
    EXPECT_EQ(title->accessibleName(), QStringLiteral("Dune")) << "the sheet is the tapped book's";

    // A merge from the backend reaches the shown library's cover lookups.
    QSignalSpy changed(&stream->listing(), &StreamListing::coversChanged);
    runTask(MountedCoverCacheRefresh::run());
    // A merge may report more than once, so only the least number is checked.
    EXPECT_GE(changed.count(), 1) << "the stream library heard of the merged covers";
}

TEST_F(MainPageStart, TheMiniPlayerSitsBelowThePagesAndCoversNoneOfTheLibrarysControls)
{
    // Registered under its base type before the start, so that the mini player follows this
    // session and the test can play, leave and stop by hand.
    auto* speech = ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::make_unique<QuietSession>());
    start();
    ASSERT_TRUE(started());
    window->show();
    drainEvents();
    ReaderSpeechMiniPlayer* mini = page()->miniPlayer();
    ASSERT_NE(mini, nullptr);
    EXPECT_FALSE(mini->isVisible());
    QWidget* pages = page()->shell()->pageArea();
    // The height without the bar, compared again at the end to show that stopping gives back all
    // the room.
    const int fullHeight = pages->height();

    // Speech goes on after its reader closed: the bar shows.
    auto db = runTask(DatabaseController::instance().database());
    const SqlValues row{{QStringLiteral("name"), QStringLiteral("Aloud")},    {QStringLiteral("author"), QStringLiteral("Writer")},
                        {QStringLiteral("type"), QStringLiteral("epub")},     {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                        {QStringLiteral("readStatus"), QStringLiteral("unread")}, {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")}};
    const qint64 id = runTask(db->insert(QStringLiteral("Books"), row));
    // Only the address matters: it names the reader that owns the attachment, and the same address
    // has to be given when that reader leaves.
    const char reader = 0;
    ReaderSpeechAttachment attachment;
    attachment.owner = &reader;
    // The book is built from the stored row, so it carries the id the insert gave it.
    attachment.book = Book::fromMap(runTask(DatabaseControllerLocalLibraryOperations::queryData(id)).value(0));
    attachment.publication = runTask(PublicationLoader::open(fixturePath(QStringLiteral("speech/speech.epub"))));
    attachment.documentsPath = AppPaths::documentsDir();
    runTask(speech->attachReader(std::move(attachment)));
    runTask(speech->play(std::nullopt));
    // The reader leaves in two steps while speech goes on. The bar is expected only after both,
    // once no reader is left to show the controls.
    ASSERT_TRUE(runTask(speech->beginReaderExit(&reader, true)));
    runTask(speech->finishReaderExit());
    ASSERT_TRUE(processEventsUntil([mini]() { return mini->isVisible(); }));
    keepScreenshot(*window, QStringLiteral("mini-player-over-library"));

    auto* library = qobject_cast<BookRoomPage*>(page()->topPage(0));
    ASSERT_NE(library, nullptr);
    // Geometries are relative to each widget's parent, so they are brought into the window's
    // coordinates before they are tested for overlap.
    const auto inWindow = [this](const QWidget* widget) {
        return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    };
    ASSERT_TRUE(library->searchButton()->isVisible());
    const QRect bar = inWindow(mini);
    EXPECT_FALSE(bar.intersects(inWindow(library->searchButton())));
    EXPECT_FALSE(bar.intersects(inWindow(pages))) << "the pages end above the bar";
    // QRect::bottom() is the last row inside the rectangle, so the edge lies one further. Adding
    // the gap of 12 has to reach the page's full height.
    EXPECT_EQ(mini->geometry().bottom() + 1 + 12, page()->height()) << "12 below the bar";

    // Stopped: the bar goes and the pages take the room back.
    runTask(speech->stop(false));
    ASSERT_TRUE(processEventsUntil([mini]() { return !mini->isVisible(); }));
    EXPECT_EQ(pages->height(), fullHeight);
}

TEST(MainPageNavigationWidth, StoredTextsOpenWithinTheBounds)
{
    // Numbers are held between 190 and 360. Missing or unreadable text gives 224, and so does
    // "nan", which Qt's number parsing accepts but which no comparison with the bounds would
    // catch.
    const std::vector<std::pair<std::optional<QString>, double>> cases = {
        {QStringLiteral("100"), 190.0}, {QStringLiteral("500"), 360.0}, {QStringLiteral("abc"), 224.0},
        {std::nullopt, 224.0},          {QStringLiteral("250"), 250.0}, {QStringLiteral("nan"), 224.0}};
    for (const auto& [stored, width] : cases) {
        EXPECT_DOUBLE_EQ(MainPage::parseNavigationWidth(stored), width) << stored.value_or("(none)").toStdString();
    }
}

TEST_F(MainPageStart, PrivacyModeLocksAwayAndUnlocksByPasswordOrLeavesOnCancel)
{
    MainPage::Options options{MainPage::Controllers::standard(), std::nullopt};
    options.controllers.settings = []() { return std::make_unique<TestSettings>(); };
    options.controllers.library = []() { return std::make_unique<CountingLibrary>(); };
    start(options);
    ASSERT_TRUE(started());
    auto* settings = static_cast<TestSettings*>(ControllerRegistry::instance().find<SettingsPageController>());
    auto* library = static_cast<CountingLibrary*>(ControllerRegistry::instance().find<BookRoomPageController>());
    // The password lives in a keychain in memory, so the test neither reads nor changes the one of
    // the machine it runs on. The service is initialized before anything is stored in it.
    auto keychain = std::make_shared<MemoryKeychain>();
    SecureStorageService secure(keychain);
    runTask(secure.initialize());
    runTask(secure.putSecureData(SettingsPageController::privacyPasswordKey, QStringLiteral("s3cret")));
    settings->setSecureStorageForTesting(&secure);
    MainController* c = controller();
    int notices = 0;
    // Counts the controller's signals, so a step that should do nothing can be shown to have
    // notified nobody as well.
    QObject::connect(c, &MainController::changed, c, [&notices]() { ++notices; });

    // Off: leaving the foreground changes nothing and tells nobody.
    page()->didChangeAppLifecycleState(Qt::ApplicationInactive);
    EXPECT_FALSE(c->privacyLocked());
    EXPECT_EQ(notices, 0);
    runTask(settings->setPrivacyEnabled(true));
    EXPECT_EQ(page()->shell()->inputs().librarySources.at(1).key, QStringLiteral("privacy"));
    c->enterPrivacyMode();
    EXPECT_EQ(page()->shell()->inputs().selectedLibrarySourceKey, QStringLiteral("privacy"));

    // Active but not locked: coming back asks for nothing.
    notices = 0;
    page()->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_FALSE(c->privacyUnlockRequested());
    EXPECT_EQ(notices, 0);

    // Away: the blurred, darkened layer covers the shell.
    page()->didChangeAppLifecycleState(Qt::ApplicationHidden);
    // The lock takes effect within the lifecycle call itself. Waiting for the event loop would
    // leave a moment in which the private books could still be seen.
    EXPECT_TRUE(c->privacyLocked());
    ASSERT_NE(page()->lockOverlay(), nullptr);
    // A null image would mean that the layer is up without a picture of the shell to blur.
    EXPECT_FALSE(page()->lockOverlay()->blurOverlay()->blurred().isNull());

    // Back: the password dialog; a wrong password keeps it open, the right one unlocks.
    page()->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_TRUE(c->privacyUnlockRequested());
    ASSERT_TRUE(processEventsUntil([this]() { return page()->lockOverlay()->passwordDialog() != nullptr; }));
    PrivacyPasswordDialog* dialog = page()->lockOverlay()->passwordDialog();
    dialog->passwordField()->setText(QStringLiteral("wrong"));
    dialog->submit();
    // The check runs asynchronously, so the dialog is examined only after it has stopped
    // submitting; before that it would be open in any case.
    ASSERT_TRUE(processEventsUntil([dialog]() { return !dialog->isSubmitting(); }));
    EXPECT_FALSE(dialog->isClosed());
    EXPECT_TRUE(c->privacyLocked());
    dialog->passwordField()->setText(QStringLiteral("s3cret"));
    dialog->submit();
    // The state and the layer are waited for together, since the layer may go a little later than
    // the lock.
    ASSERT_TRUE(processEventsUntil([this, c]() { return !c->privacyLocked() && page()->lockOverlay() == nullptr; }));
    // A right password ends the lock but stays in privacy mode; cancelling, further down, leaves
    // the mode too.
    EXPECT_TRUE(c->privacyModeActive());

    // Biometrics fail once per lock; cancel leaves privacy mode, and the layer stays
    // until the library no longer holds the private books.
    settings->enableBiometric();
    page()->didChangeAppLifecycleState(Qt::ApplicationInactive);
    page()->didChangeAppLifecycleState(Qt::ApplicationActive);
    ASSERT_TRUE(processEventsUntil([this]() { return page()->lockOverlay() && page()->lockOverlay()->passwordDialog(); }));
    ASSERT_TRUE(processEventsUntil([settings]() { return settings->biometricChecks >= 1; }));
    EXPECT_EQ(settings->biometricChecks, 1);
    page()->didChangeAppLifecycleState(Qt::ApplicationInactive);
    page()->didChangeAppLifecycleState(Qt::ApplicationActive);
    // Going away and back while still locked, and then asking outright, are two chances for
    // another biometric check. Neither may start one.
    page()->lockOverlay()->requestUnlockWhenResumed();
    // A condition that is never true simply runs the event loop for the full 50 ms, which gives a
    // wrongly started check time to be counted.
    processEventsUntil([]() { return false; }, 50ms);
    EXPECT_EQ(settings->biometricChecks, 1);

    const int loadsBefore = library->loads;
    bool reloadedBeforeLayerWent = false;
    // Looks at the library at the very moment the controller reports both the lock and the mode as
    // gone. Comparing the load counts after the wait would not show which came first.
    QObject::connect(c, &MainController::changed, c, [&]() {
        if (!c->privacyLocked() && !c->privacyModeActive()) {
            reloadedBeforeLayerWent = library->loads > loadsBefore;
        }
    });
    // The first action of the dialog is its cancel button.
    page()->lockOverlay()->passwordDialog()->actions().at(0)->click();
    ASSERT_TRUE(processEventsUntil([this, c]() { return !c->privacyLocked() && page()->lockOverlay() == nullptr; }));
    EXPECT_FALSE(c->privacyModeActive());
    EXPECT_TRUE(reloadedBeforeLayerWent);
    EXPECT_EQ(page()->shell()->inputs().selectedLibrarySourceKey, QStringLiteral("local"));
}

TEST_F(MainPageStart, PrivacyPasswordChecksAreExactAndSlowDownAfterRepeatedMisses)
{
    start();
    ASSERT_TRUE(started());
    auto* settings = ControllerRegistry::instance().find<SettingsPageController>();
    auto keychain = std::make_shared<MemoryKeychain>();
    SecureStorageService secure(keychain);
    runTask(secure.initialize());
    settings->setSecureStorageForTesting(&secure);
    QList<int> delays;
    // The hook stands in for the real delay: it notes the failure count it is given and asks for
    // no wait, so the test stays quick and can check the counting.
    settings->setFailureDelayForTesting([&delays](int failures) {
        delays << failures;
        return std::chrono::milliseconds(0);
    });

    // No stored password never matches, an empty entry neither.
    EXPECT_FALSE(runTask(settings->verifyPrivacyPassword(QString())));
    runTask(secure.putSecureData(SettingsPageController::privacyPasswordKey, QStringLiteral("s3cret")));
    EXPECT_FALSE(runTask(settings->verifyPrivacyPassword(QStringLiteral("s3cre"))));
    EXPECT_FALSE(runTask(settings->verifyPrivacyPassword(QStringLiteral("s3cret "))));
    EXPECT_TRUE(runTask(settings->verifyPrivacyPassword(QStringLiteral("s3cret"))));
    EXPECT_FALSE(runTask(settings->verifyPrivacyPassword(QStringLiteral("S3CRET"))));
    // A right answer starts the count again.
    EXPECT_EQ(delays, (QList<int>{1, 2, 3, 1}));

    // The first two misses cost nothing, the third 500 ms and the fourth 1000. At 12 and at 40 the
    // wait is the same 5000 ms, so a long row of misses does not make it grow without end.
    const std::vector<std::pair<int, int>> waits = {{1, 0}, {2, 0}, {3, 500}, {4, 1000}, {12, 5000}, {40, 5000}};
    for (const auto& [failures, ms] : waits) {
        EXPECT_EQ(SettingsPageController::failureDelay(failures).count(), ms) << failures;
    }
}

TEST(PrivacyBlurOverlay, BlurSpreadsAnEdgeOverAboutTheSigma)
{
    // Black on the left and white from x = 100 on: a single vertical edge, read along the middle
    // row, away from the top and bottom borders.
    QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    for (int y = 0; y < 40; ++y) {
        for (int x = 100; x < 200; ++x) {
            image.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    const QImage blurred = detail::PrivacyBlurOverlay::gaussianBlurred(image, 18.0);
    ASSERT_EQ(blurred.size(), image.size());
    // Half way at the edge, nearly untouched three sigmas away.
    EXPECT_NEAR(qRed(blurred.pixel(100, 20)), 128, 30);
    // One sigma from the edge an ideal Gaussian gives about 16 percent of white, or 40, on the
    // dark side and about 214 on the light side. The bounds leave room for an approximation.
    EXPECT_LT(qRed(blurred.pixel(100 - 18, 20)), 70);
    EXPECT_GT(qRed(blurred.pixel(100 + 18, 20)), 185);
    EXPECT_LT(qRed(blurred.pixel(10, 20)), 12);
    // Five sigmas from the edge but only 10 pixels from the image's right border, so a blur that
    // mixed in darkness from outside the image would fail here.
    EXPECT_GT(qRed(blurred.pixel(190, 20)), 243);
}

TEST_F(MainPageStart, TheLoadingOverlayShowsTheControllersLoadingState)
{
    start();
    ASSERT_TRUE(started());
    MainController* c = controller();
    LoadingOverlay* overlay = app->loadingOverlay();
    EXPECT_TRUE(overlay->isHidden());
    bool cancelled = false;
    MainController::LoadingOptions loading;
    // Shown as 42%, so the percentage is cut off and not rounded to 43.
    loading.progress = 0.427;
    loading.fileName = QStringLiteral("Dune.epub");
    loading.onCancel = [&cancelled]() { cancelled = true; };
    c->loadingUpdate(QStringLiteral("Importing"), QStringLiteral("One moment"), loading);
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_EQ(overlay->percentLabel()->text(), QStringLiteral("42%"));
    EXPECT_EQ(overlay->cancelButton()->text(), QStringLiteral("Cancel Download"));
    EXPECT_LE(overlay->card()->width(), 380);
    overlay->cancelButton()->click();
    EXPECT_TRUE(cancelled);
    // An update without options does not keep the earlier ones: the cancel button and the
    // percentage have to disappear with them.
    c->loadingUpdate(QStringLiteral("Importing"), QStringLiteral("Still"));
    EXPECT_TRUE(overlay->cancelButton()->isHidden());
    EXPECT_TRUE(overlay->percentLabel()->isHidden());
    c->loadingEnd();
    EXPECT_TRUE(overlay->isHidden());
}

TEST_F(MainPageStart, ReopeningTheLastBookWithNoneToReopenEndsTheSplashWithoutTheGiveUp)
{
    // Reopening is switched on but the library is empty, so the start goes through the whole
    // restore path and finds no book.
    store(QStringLiteral("autoOpenLastReadOnLaunch"), QStringLiteral("true"));
    // A give-up this long only catches a hang.
    start({MainPage::Controllers::standard(), 60s});
    ASSERT_TRUE(processEventsUntil([this]() { return guard->isCompleted() || guard->isFailed(); }, 60s));
    ASSERT_FALSE(guard->isFailed()) << guard->failure()->diagnostics().toStdString();
    EXPECT_FALSE(controller()->launchSplash().isWaitingForRestore());
    // The library had its one claim.
    EXPECT_FALSE(controller()->launchSplash().claimRestore());
}

TEST(MainPageMountPictures, EveryMountTypeWithAPictureHasItInTheResources)
{
    for (const char* type : {"baidu_netdisk", "onedrive", "dropbox", "cloudreve"}) {
        SCOPED_TRACE(type);
        const QString path = MainPage::mountAssetPath(QString::fromLatin1(type));
        ASSERT_TRUE(path.startsWith(QStringLiteral(":/assets/")));
        // A QPixmap is null when the resource is missing and also when it cannot be decoded, so
        // this covers both.
        EXPECT_FALSE(QPixmap(path).isNull());
    }
    // A type without a picture gives an empty path, which a caller can tell apart from a path that
    // leads nowhere.
    EXPECT_TRUE(MainPage::mountAssetPath(QStringLiteral("webdav")).isEmpty());
}

// A WebDAV mount on a live server, the library's source, deleted from the mount list: the
// library is the local one again and the rail keeps no entry for it.
TEST_F(MainPageStart, DeletingTheSelectedMountFromTheMountListFallsBackToTheLocalLibrary)
{
    const QString url = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (url.isEmpty()) {
        // The test needs a real server, whose address comes from the environment; without one it
        // is skipped, not failed.
        GTEST_SKIP() << "No test WebDAV server: scripts/services/webdav.sh";
    }
    start();
    ASSERT_TRUE(started());
    window->show();
    auto* mounts = ControllerRegistry::instance().find<CloudMountController>();
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    // The mount's address and login go into a keychain in memory. The controller is given this
    // service before the mounts are loaded, because loading looks the secrets up.
    SecureStorageService secure(std::make_shared<MemoryKeychain>());
    mounts->setSecureStorageForTesting(&secure);
    const qint64 id = runTask(DatabaseControllerCloudMountOperations::insertCloudMount(QStringLiteral("Live shelf"),
                                                                                     QStringLiteral("webdav")))
                          .value_or(0);
    // The insert may give no id. That becomes 0 above and stops the test here, before secrets are
    // stored under a wrong key.
    ASSERT_GT(id, 0);
    const std::pair<const char*, QString> secrets[] = {{"url", url},
                                                       {"account", qEnvironmentVariable("TARVO_TEST_WEBDAV_USER")},
                                                       {"password", qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD")}};
    for (const auto& [suffix, value] : secrets) {
        runTask(secure.putSecureData(CloudMountController::secureKey(id, QString::fromLatin1(suffix)), value));
    }
    // The row and its secrets exist by now. The library mode, the stream settings and the default
    // library follow, and loadMounts() comes last because it has to find all of them.
    runTask(mounts->updateMountLibraryMode(id, true));
    runTask(mounts->updateMountStreamSettings(id, true, 512));
    runTask(DatabaseControllerCloudMountOperations::ensureDefaultCloudMountLibraries());
    runTask(mounts->loadMounts());
    const auto sources = [this]() {
        QStringList keys;
        for (const auto& source : page()->shell()->inputs().librarySources) {
            keys << source.key;
        }
        return keys;
    };
    ASSERT_TRUE(processEventsUntil([&]() { return sources().size() == 2; })) << sources().join(',').toStdString();
    // Taken from the rail and not written out, since the database chooses the id in it.
    const QString key = sources().at(1);
    page()->selectLibrarySource(key);
    // The selection is set before the connection is up. Both are waited for, so that the deletion
    // below hits a mount in use.
    ASSERT_TRUE(processEventsUntil([&]() { return mounts->selectedStreamMount() && stream->connector(); }));
    EXPECT_EQ(page()->shell()->inputs().selectedLibrarySourceKey, key);

    // Settings, "Mount", a right click on the row, "Confirm".
    controller()->changePage(3);
    ControllerRegistry::instance().find<SettingsPageController>()->switchPage(SettingsPages::mount);
    CloudMountSettings* list = nullptr;
    // The assignment inside the condition keeps the pointer for use after the wait; the settings
    // page is built late, so it may be null on the first passes.
    ASSERT_TRUE(processEventsUntil([&]() { return (list = page()->findChild<CloudMountSettings*>()) && list->isVisible(); }));
    ASSERT_EQ(list->rows().size(), 1);
    QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
    // Sent straight to the row, so the test depends neither on the mouse position nor on how a
    // platform turns a right click into a menu request.
    QApplication::sendEvent(list->rows()[0], &press);
    DesktopDialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() { return (dialog = DesktopDialog::topmostOver(window.get())) != nullptr; }));
    // Turns null when the dialog is destroyed, which marks the end of the deletion; the plain
    // pointer would dangle and could not tell.
    QPointer<DesktopDialog> shown(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("deleteCloudMountConfirm"))->click();
    ASSERT_TRUE(processEventsUntil([&]() { return !shown; }));

    // Everything from here on is checked without another wait: by the time the dialog is gone, the
    // selection, the connector, the rail and the stored key all have to be cleared.
    EXPECT_FALSE(mounts->selectedStreamMount());
    EXPECT_FALSE(stream->connector());
    EXPECT_TRUE(mounts->mounts().isEmpty());
    EXPECT_EQ(sources(), QStringList{QStringLiteral("local")});
    EXPECT_EQ(page()->shell()->inputs().selectedLibrarySourceKey, QStringLiteral("local"));
    EXPECT_FALSE(MainController::cachedPrefs().getString(CloudMountController::selectedStreamMountKey));
    EXPECT_NE(list->emptyState(), nullptr);
}

// Right after a whole start, the mount controller's adds get the lists they were given:
// converted at the call (a plain list for the optional one) and left out.
TEST_F(MainPageStart, MountsAddedRightAfterTheStartKeepTheLibrariesTheyWereGiven)
{
    start();
    ASSERT_TRUE(started());
    auto* mounts = ControllerRegistry::instance().find<CloudMountController>();
    SecureStorageService secure(std::make_shared<MemoryKeychain>());
    mounts->setSecureStorageForTesting(&secure);
    // Given without outer slashes and with the flat mode left at its default; the stored path
    // comes back as "/comics/manga/".
    CloudMountLibrary comics;
    comics.path = QStringLiteral("comics/manga");
    const std::optional<CloudMount> given =
        runTask(mounts->addMount(QStringLiteral("Given"), QStringLiteral("webdav"), QStringLiteral("https://dav.example/"),
                                 QStringLiteral("ann"), QStringLiteral("pw"), {}, {}, {}, false, QList{comics}));
    const std::optional<CloudMount> plain =
        runTask(mounts->addMount(QStringLiteral("Plain"), QStringLiteral("webdav"), QStringLiteral("https://dav.example/"),
                                 QStringLiteral("bob"), QStringLiteral("pw"), {}, {}, {}, false));
    ASSERT_TRUE(given && plain);
    const auto paths = [mounts](const CloudMount& mount) {
        QStringList out;
        // The flat mode is added to the path as text, so one comparison covers both. A mount added
        // without a list gets a single library, the root in flat mode.
        for (const CloudMountLibrary& library : mounts->librariesForMount(mount.numericId().value_or(0))) {
            out << library.path + (library.flatMode ? QStringLiteral(" flat") : QString());
        }
        return out;
    };
    EXPECT_EQ(paths(*given), QStringList{QStringLiteral("/comics/manga/")});
    EXPECT_EQ(paths(*plain), QStringList{QStringLiteral("/ flat")});
}
