/*
 * Builds the application's main page and carries the launch through to a running shell. The
 * constructor makes the four pages and a hidden shell, then queues initialization, which runs
 * guarded steps in order, registers the missing controllers, waits for their first loads and shows
 * the shell. After that, state changes lead to rebuild(), which works out the shell's inputs
 * afresh from the controllers, while layoutLayers() places and stacks the shell, the speech bar
 * and the lock layer. Coroutines here can outlive the page, so they work through QPointers and
 * test them again after a wait. A page's index in pages_ is its identity throughout, whereas a
 * navigation position counts only the pages shown.
 */
#include "app/user_page/main_page.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/mounted_cover_cache_refresh.h"
#include "app/page_controller/count_page_controller.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/service/book_info_stream_services.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/user_page/book_info_page.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/reader_speech_player_page.h"
#include "app/user_page/categories_page.h"
#include "app/user_page/category_book_page.h"
#include "app/user_page/count_page.h"
#include "app/user_page/settings_page.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/timer_controller.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/service/page_turn_sound_service.h"
#include "app/service/reader_book_route.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/page_controller/receive_share_service.h"
#include "app/service/update_info_service.h"
#include "app/errors/stack_trace.h"
#include "app/service/startup_guard.h"
#include "app/ui/navigation_icons.h"
#include "app/user_page/cloud_drive_auth_page.h"
#include "app/user_page/privacy_lock_overlay.h"
#include "app/user_widget/desktop_cloud_mount_list_item.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/speech/blurred_bar_surface.h"
#include "app/user_widget/speech/reader_speech_mini_player.h"
#include "app/user_page/setting_pages/sync_credential_key_dialog.h"
#include "platform/animation_controller.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QLocale>
#include <QTimer>

#include <cmath>

namespace {

// The credential key dialog in its set mode; true only when a key was stored.
QCoro::Task<bool> mainPageAskCredentialKey(QPointer<QWidget> context)
{
    // The prompt is called long after it was set up, when the page behind the context may be gone;
    // without a page there is no one to ask, which counts as no key stored.
    if (!context) {
        co_return false;
    }
    // An empty answer, as opposed to an explicit false, is also reported as no key stored.
    const std::optional<bool> stored = co_await SyncCredentialKeyDialog::showSetKeyDialog(context, true);
    co_return stored.value_or(false);
}

// Looks a controller up in the registry and may return null, so code that can run before
// registerControllers() or during shutdown tests the result.
template <typename T>
T* registered()
{
    return ControllerRegistry::instance().tryFind<T>();
}

// The pointer is taken by value and so lives in the coroutine's frame; a stream controller deleted
// before the refresh starts turns the call into a no-op.
QCoro::Task<> refreshMountedCovers(QPointer<StreamBookController> stream)
{
    if (stream) {
        co_await stream->refreshMountedCoverCaches();
    }
}

// The four first loads run together; the first failure ends the wait at once.
struct ParallelWait {
    // Completed once at most, either by the last success or by the first failure.
    Completer<void> all;
    // Counts the steps that have not succeeded. A failed step does not lower it, so after a
    // failure it cannot reach zero.
    int remaining = 0;
};

// Callers do not await this: a QCoro task starts running when it is called and goes on after its
// handle is dropped. Each watcher shares ownership of the wait, so a step that ends after the wait
// was given up still finds valid state. Failures after the first are dropped here.
QCoro::Task<> watchParallelStep(QCoro::Task<> step, std::shared_ptr<ParallelWait> wait)
{
    try {
        co_await std::move(step);
        if (--wait->remaining == 0 && !wait->all.isCompleted()) {
            wait->all.complete();
        }
    } catch (...) {
        if (!wait->all.isCompleted()) {
            wait->all.completeError(std::current_exception());
        }
    }
}

// The splash waits for a book reopened at launch; one slower than `limit` is given up
// on as if it needed the user, so that a slow book does not fail every start.
QCoro::Task<> waitForLaunchSplash(QPointer<LaunchSplashCoordinator> splash, std::chrono::milliseconds limit)
{
    if (!splash) {
        co_return;
    }
    // Lives in the coroutine's frame, so it is destroyed, and can no longer fire, as soon as the
    // splash has finished.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [splash]() {
        // The splash may have ended or been deleted by the time the limit is reached, and then
        // there is nothing left to give up on.
        if (splash && splash->isVisible()) {
            splash->requireInteraction();
        }
    });
    giveUp.start(limit);
    co_await awaitShared(splash->finished());
}

} // namespace

QString MainPage::mountAssetPath(const QString& type)
{
    return DesktopCloudMountListItem::brandImagePath(type);
}

// Supplies factories rather than instances: registerControllers() calls one only when its type is
// not registered yet, so a controller put there beforehand stays and its factory does not run.
MainPage::Controllers MainPage::Controllers::standard()
{
    Controllers c;
    c.library = []() { return std::make_unique<BookRoomPageController>(); };
    c.settings = []() { return std::make_unique<SettingsPageController>(); };
    c.sync = []() { return std::make_unique<SyncServiceController>(); };
    c.tags = []() { return std::make_unique<TagBookPageController>(); };
    c.readingLists = []() { return std::make_unique<ReadingListsController>(); };
    c.count = []() { return std::make_unique<CountPageController>(); };
    c.timer = []() { return std::make_unique<TimerController>(); };
    c.mounts = []() { return std::make_unique<CloudMountController>(); };
    c.stream = []() { return std::make_unique<StreamBookController>(); };
    c.tts = []() { return std::make_unique<TtsServiceController>(); };
    c.autoPageTurn = []() { return std::make_unique<AutoPageTurnController>(); };
    return c;
}

// Gives no splash limit, so runInitialization() derives one from the guard's step timeout.
MainPage::MainPage(StartupGuard& guard, QWidget* parent) : MainPage(guard, Options{Controllers::standard(), std::nullopt}, parent)
{
}

// MainController must be registered before this page is made, since controller_ is used throughout
// the constructor. The other controllers are not needed yet: registerControllers() attaches them
// to the pages later.
MainPage::MainPage(StartupGuard& guard, Options options, QWidget* parent)
    : QWidget(parent), guard_(&guard), controller_(ControllerRegistry::instance().find<MainController>()),
      options_(std::move(options)), empty_(new QWidget(this)), shell_(new DesktopAppShell(this))
{
    setObjectName(QStringLiteral("mainPage"));
    // The routes are set before the controllers exist: a page a details link opens is
    // handed the stream library and the sync registered when it opens.
    AuthorBookPage::registerRoutes({[]() { return registered<StreamBookController>(); },
                                    []() { return registered<SyncServiceController>(); }});
    // The order in pages_ is fixed: 0 library, 1 categories, 2 statistics, 3 settings.
    // registerControllers(), rebuild() and rebuildPagesForLanguage() address pages by these
    // numbers, so a page inserted in between would shift all of them.
    auto* library = new BookRoomPage(std::nullopt, {}, shell_);
    pages_ = {library, new CategoriesPage(shell_),
              new CountPage(shell_), new SettingsPage(shell_)};
    for (QWidget* page : pages_) {
        page->hide();
    }
    // The pages are built before the saved language is applied. Remembering the locale they were
    // built in lets rebuild() notice the change and replace the pages that need it.
    pagesLanguage_ = QLocale().name();
    // Stays hidden until showShell(), when there are inputs to draw.
    shell_->hide();

    // The delay starts counting here, alongside initialization rather than after it, so a launch
    // slower than the delay gains no extra wait from it.
    splashDelayReady_ = share(delay(std::chrono::seconds(controller_->splashDelaySeconds())));
    controller_->launchSplash().start(awaitShared(splashDelayReady_), controller_->claimAutoOpenLastReadOnLaunch());
    controller_->switchToLarge();
    navigationWidth_ = parseNavigationWidth(MainController::cachedPrefs().getString(navigationWidthKey));

    // These signals can arrive before initialization has ended. The handlers allow for it:
    // rebuild() leaves the shell's inputs alone until initialized_ is set, and the foreground
    // resume is skipped, while the privacy lock is handled from the start.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainPage::didChangeAppLifecycleState);
    controller_->setContext(this);
    connect(controller_, &MainController::changed, this, &MainPage::rebuild);
    connect(&controller_->launchSplash(), &LaunchSplashCoordinator::changed, this, &MainPage::rebuild);

    // After the first frame.
    QTimer::singleShot(0, this, [this]() { initializeApp(QPointer<MainPage>(this)); });
}

// Defined where AnimationController is a complete type, which the unique_ptr in fade_ needs in
// order to delete it.
MainPage::~MainPage() = default;

// Turns the stored text into a usable column width. Missing, unreadable and non-finite values fall
// back to the default, and the result is clamped in every case, the default included.
double MainPage::parseNavigationWidth(const std::optional<QString>& stored)
{
    double width = defaultNavigationWidth;
    if (stored) {
        bool ok = false;
        const double parsed = stored->trimmed().toDouble(&ok);
        // The conversion succeeds for texts such as "nan" and "inf", so ok alone is not enough;
        // those values would otherwise reach the clamp and the layout.
        if (ok && std::isfinite(parsed)) {
            width = parsed;
        }
    }
    return DesktopAppShell::clampNavigationWidth(width);
}

// Runs the launch once and is the last stop for its exceptions. The started flag is not cleared
// after a failure, so a second call returns at once instead of repeating steps.
QCoro::Task<> MainPage::initializeApp(QPointer<MainPage> self)
{
    if (!self || self->initializeStarted_) {
        co_return;
    }
    self->initializeStarted_ = true;
    // Copied out because the page may be deleted while the launch is suspended, and the handler
    // below must then reach the guard without going through self.
    QPointer<StartupGuard> guard = self->guard_;
    try {
        co_await runInitialization(self);
    } catch (...) {
        // A failed step is recorded already; this names what failed between steps.
        if (guard) {
            guard->fail(QStringLiteral("app-initialization"), std::current_exception(), currentStackTrace());
        }
    }
}

// The launch sequence itself. An exception that leaves it, from a step or from the code in
// between, ends in initializeApp(), and everything after that point is skipped.
QCoro::Task<> MainPage::runInitialization(QPointer<MainPage> self)
{
    QPointer<StartupGuard> guard = self->guard_;
    MainController* controller = self->controller_;
    if (!guard) {
        co_return;
    }
    // The first three steps run strictly one after another. The unfinished sync is recovered
    // before the themes are read and before registerControllers() runs, so neither overlaps with
    // the recovery.
    auto language = guard->step(QStringLiteral("language"), [controller]() { return controller->applySavedLanguage(); });
    co_await std::move(language);
    auto recovery = guard->step(QStringLiteral("sync-recovery"), []() {
        return SyncServiceController::recoverUnfinishedAutoSync();
    });
    co_await std::move(recovery);
    auto themes = guard->step(QStringLiteral("database-themes"),
                              [controller]() { return controller->reloadAppColorThemes(true); });
    co_await std::move(themes);
    if (!self || !guard) {
        co_return;
    }
    self->registerControllers();

    // These lookups must follow registerControllers(), which puts whichever of the four is
    // missing; before it they could be null, and the steps below use them untested.
    auto* library = registered<BookRoomPageController>();
    auto* settings = registered<SettingsPageController>();
    auto* mounts = registered<CloudMountController>();
    auto* autoPageTurn = registered<AutoPageTurnController>();
    auto wait = std::make_shared<ParallelWait>();
    // Must equal the number of watchParallelStep() calls below. With a larger number the wait
    // would not end on success, with a smaller one it would end early. It is set before the first
    // call because a step whose data is ready may finish during that call: four such steps count
    // 4, 3, 2, 1, 0.
    wait->remaining = 4;
    // Each task is named first: g++ 12 mishandles lambda temporaries next to coroutine calls.
    auto localLibrary = guard->step(QStringLiteral("local-library"),
                                    [library]() { return awaitShared(library->initialDataReady()); });
    watchParallelStep(std::move(localLibrary), wait);
    auto settingsLoad = guard->step(QStringLiteral("settings"),
                                    [settings]() { return awaitShared(settings->initialDataReady()); });
    watchParallelStep(std::move(settingsLoad), wait);
    auto mountConfig = guard->step(QStringLiteral("mount-config"),
                                   [mounts]() { return awaitShared(mounts->initialDataReady()); });
    watchParallelStep(std::move(mountConfig), wait);
    auto pageTurn = guard->step(QStringLiteral("auto-page-turn"), [autoPageTurn]() { return autoPageTurn->initData(); });
    watchParallelStep(std::move(pageTurn), wait);
    // Rethrows the first failure. The other steps are not cancelled by it and run on with their
    // own share of the wait.
    co_await awaitShared(wait->all.future());

    // The guard may have stopped running during the wait, and then the shell must not appear. The
    // same test is repeated after each later wait.
    if (!self || !guard || !guard->isRunning()) {
        co_return;
    }
    // Must be set before showShell(): that calls rebuild(), which fills the shell only when this
    // flag is true.
    self->initialized_ = true;
    self->showShell();
    QPointer<LaunchSplashCoordinator> splash(&controller->launchSplash());
    // Runs before the zero timer queued by showShell() can fire, so the splash hears of the
    // finished initialization before the restore attempt is claimed and ended.
    splash->initializationFinished();

    // Shorter than the guard's own timeout, so the splash is given up on before the guard would
    // count the step as too slow: a timeout of 30 s leaves 25 s. The multiplication has to come
    // first, as 5 / 6 in integers is 0.
    const auto limit = self->options_.splashReaderLimit.value_or(guard->stepTimeout() * 5 / 6);
    auto splashWait = guard->step(QStringLiteral("splash-reader-first-frame"),
                                  [splash, limit]() { return waitForLaunchSplash(splash, limit); });
    co_await std::move(splashWait);

    if (!self || !guard || !guard->isRunning()) {
        co_return;
    }
    // The frame after the splash: the guard completes once it has been drawn.
    self->update();
    co_await nextEventLoopTurn();
    if (!self || !guard || !guard->isRunning()) {
        co_return;
    }
    guard->complete();
    PageTurnSoundService::prepare();
    // After the first frame: one look per book must not hold the window back.
    if (library) {
        launchDetached(library->repairMissingBookFiles(), QStringLiteral("book files check"));
    }
    // Started after complete(), so none of these services can hold back or fail the guarded
    // launch.
    launchDetached(initializeReceiveShareService(self), QStringLiteral("after-start services"));
}

// Puts each missing controller and hands it to the pages that were built without it. Pages must be
// attached after the controller they are given is registered, which is why the attach calls are
// interleaved with the registrations instead of gathered at the end.
void MainPage::registerControllers()
{
    auto& registry = ControllerRegistry::instance();
    const Controllers& c = options_.controllers;
    // Each once for the life of the application, in this order.
    if (!registry.isRegistered<BookRoomPageController>()) {
        registry.put(c.library());
    }
    // pages_ holds plain widgets, so each page is cast back to its type before it is attached; a
    // slot holding another type is passed over.
    if (auto* page = qobject_cast<BookRoomPage*>(pages_[0])) {
        page->attachLibrary();
    }
    if (!registry.isRegistered<SettingsPageController>()) {
        registry.put(c.settings());
    }
    if (!registry.isRegistered<SyncServiceController>()) {
        registry.put(c.sync());
    }
    // Read back from the registry rather than remembered from put(), because the instance may be
    // one that was registered before this page existed.
    auto* sync = registry.tryFind<SyncServiceController>();
    // The settings page's first sub-page may be the sync page: it is handed the sync first.
    if (auto* settingsPage = qobject_cast<SettingsPage*>(pages_[3])) {
        settingsPage->attachSync(sync);
        settingsPage->attachController();
    }
    // The library page is made before the sync controller: its status button follows it from here.
    if (auto* page = qobject_cast<BookRoomPage*>(pages_[0])) {
        page->attachSync(sync);
    }
    // A library book's details fetch its file and cover through the sync.
    BookInfoPage::registerAsBookDetails(sync);
    if (sync) {
        // A merge from the backend asks for the credential sync key over this page.
        const QPointer<QWidget> context(this);
        // The sync controller can outlive this page, so the prompt holds a QPointer; once the page
        // is gone it answers false instead of opening a dialog.
        sync->setCredentialKeyPrompt([context]() { return mainPageAskCredentialKey(context); });
    }
    if (!registry.isRegistered<TagBookPageController>()) {
        registry.put(c.tags());
    }
    // The library page's tag sheets follow the categories' tag list.
    if (auto* page = qobject_cast<BookRoomPage*>(pages_[0])) {
        page->attachTags(registry.tryFind<TagBookPageController>());
    }
    if (!registry.isRegistered<ReadingListsController>()) {
        registry.put(c.readingLists());
    }
    if (auto* categories = qobject_cast<CategoriesPage*>(pages_[1])) {
        categories->attachControllers();
    }
    if (!registry.isRegistered<CountPageController>()) {
        registry.put(c.count());
    }
    if (!registry.isRegistered<TimerController>()) {
        registry.put(c.timer());
    }
    if (!registry.isRegistered<CloudMountController>()) {
        registry.put(c.mounts());
    }
    if (!registry.isRegistered<StreamBookController>()) {
        registry.put(c.stream());
    }
    auto* stream = registry.tryFind<StreamBookController>();
    // A merge from the backend replaces the stream rows and their covers: the stream
    // library's cover lookups start over.
    MountedCoverCacheRefresh::setHandler([held = QPointer<StreamBookController>(stream)]() {
        return refreshMountedCovers(held);
    });
    if (auto* page = qobject_cast<BookRoomPage*>(pages_[0])) {
        page->attachStream(stream);
    }
    if (auto* categories = qobject_cast<CategoriesPage*>(pages_[1])) {
        categories->attachStream(stream);
    }
    // The details page opens remote books through the stream controller; a test may have
    // installed its own.
    if (!BookInfoStreamServices::installed()) {
        BookInfoStreamServices::install(std::make_shared<StreamBookOpenService>());
    }
    if (auto* count = qobject_cast<CountPage*>(pages_[2])) {
        count->attachStream(stream);
        count->attachControllers();
    }
    if (!registry.isRegistered<TtsServiceController>()) {
        registry.put(c.tts());
    }
    if (!registry.isRegistered<AutoPageTurnController>()) {
        registry.put(c.autoPageTurn());
    }
    QPointer<MainPage> self(this);
    auto rebuildSelf = [self]() {
        if (self) {
            self->rebuild();
        }
    };
    // Connected here, not in the constructor, because these two exist only from now on. The mounts
    // supply the library sources and the settings decide which destinations are listed, so a
    // change in either needs new shell inputs.
    connect(registry.find<CloudMountController>(), &CloudMountController::changed, this, rebuildSelf);
    connect(registry.find<SettingsPageController>(), &SettingsPageController::changed, this, rebuildSelf);
}

// Runs the after-start services one after another. The launch sync comes last and is not started
// directly: it waits for the callback given to the update notice.
QCoro::Task<> MainPage::initializeReceiveShareService(QPointer<MainPage> self)
{
    co_await CloudDriveAuthPage::initializeReturns();
    co_await ReceiveShareService::init();
    if (!self) {
        co_return;
    }
    co_await UpdateInfoService::showThenRequestLaunchSync(self, []() {
        // Looked up when the callback runs, not captured beforehand, since the controller may be
        // gone by then.
        if (auto* sync = registered<SyncServiceController>()) {
            launchDetached(sync->tryAutoSync(QStringLiteral("launch")), QStringLiteral("launch sync"));
        }
    });
}

// Swaps the empty placeholder for the shell, fills it and, if no splash is in the way, fades it
// in. Relies on initialized_ being set and the controllers being registered.
void MainPage::showShell()
{
    empty_->hide();
    shell_->show();
    if (!miniPlayer_) {
        // Reading aloud lives for the whole run from the first drawing on; its bar shows
        // while speech goes on without a reader.
        ReaderSpeechSessionController& speech = ReaderSpeechSessionController::instance();
        miniPlayer_ = new ReaderSpeechMiniPlayer(speech, this);
        miniPlayer_->surface()->setBackdropSource(shell_);
        miniPlayer_->setOnOpen([] { openReaderSpeechPlayerPage(); });
        connect(&speech, &ReaderSpeechSessionController::changed, this, &MainPage::layoutLayers);
    }
    // The order matters: rebuild() gives the shell its page and may create the lock layer, and
    // layoutLayers() then sizes everything and puts the speech bar beneath that layer.
    rebuild();
    layoutLayers();
    // The library's first frame: the book to reopen at launch would open now. This
    // library has no recent book to offer, so the attempt ends without a reader.
    QTimer::singleShot(0, pages_.front(), [splash = QPointer<LaunchSplashCoordinator>(&controller_->launchSplash())]() {
        // A restore may be claimed by one party only; the finish is reported just by the one whose
        // claim succeeded.
        if (splash && splash->claimRestore()) {
            splash->restoreFinished();
        }
    });
    // With the splash still up the shell appears at full opacity, and no fade is started.
    if (controller_->launchSplash().isVisible()) {
        return;
    }
    // The shell takes ownership of the effect. It is removed at the end of the fade, which also
    // deletes it, because a widget with a graphics effect is drawn through an intermediate picture
    // on every repaint.
    auto* effect = new QGraphicsOpacityEffect(shell_);
    effect->setOpacity(0.0);
    shell_->setGraphicsEffect(effect);
    // Kept in a member because the animation has to go on after this method returns; a local one
    // would be destroyed before its first steps.
    fade_ = std::make_unique<AnimationController>(std::chrono::milliseconds(crossFadeMs));
    connect(fade_.get(), &AnimationController::valueChanged, effect, &QGraphicsOpacityEffect::setOpacity);
    fade_->forward().then([shell = QPointer<DesktopAppShell>(shell_)]() {
        if (shell) {
            shell->setGraphicsEffect(nullptr);
        }
    });
}

// Makes the categories and statistics pages anew when the locale differs from the one they were
// built in. The library and settings pages keep their instances. An unchanged locale costs one
// comparison, so rebuild() can call this each time.
void MainPage::rebuildPagesForLanguage()
{
    const QString language = QLocale().name();
    if (pagesLanguage_ == language) {
        return;
    }
    pagesLanguage_ = language;
    auto* categories = new CategoriesPage(shell_);
    auto* count = new CountPage(shell_);
    for (const auto& [index, page] : {std::pair<size_t, QWidget*>{1, categories}, {2, count}}) {
        page->hide();
        QWidget* old = pages_[index];
        // The slot gets the new page before the old one goes. The old page is deleted later rather
        // than at once, since the change may have been set off by an event or signal still being
        // handled.
        pages_[index] = page;
        old->hide();
        old->deleteLater();
    }
    // New pages start with nothing attached, so what registerControllers() gave the first pair has
    // to be repeated here. An attachment added there for either page is needed here too.
    categories->attachControllers();
    count->attachControllers();
    auto* stream = registered<StreamBookController>();
    categories->attachStream(stream);
    count->attachStream(stream);
}

// Recomputes the shell's inputs from the current state and then brings the lock layer in line with
// the privacy lock. The first part waits for initialization, the second does not. It keeps no
// difference between calls, so calling it once too often is harmless to the result.
void MainPage::rebuild()
{
    if (initialized_) {
        // Comes before the child page is picked; otherwise the shell could be handed a page that
        // is about to be deleted.
        rebuildPagesForLanguage();
        auto* settings = registered<SettingsPageController>();
        auto* mounts = registered<CloudMountController>();
        const std::optional<CloudMount> selected = mounts ? mounts->selectedStreamMount() : std::nullopt;
        const S& s = S::current();

        // An OPDS mount hides the categories outright. Otherwise they show when the setting is on,
        // or while their page is the open one: with the setting switched off on page 1 the entry
        // stays, and the first rebuild after moving to page 0 drops it. Absent settings count as
        // on.
        const bool categoriesShown = (!selected || selected->type != QLatin1String("opds")) &&
                                     (!settings || settings->showLabelNavigationButton() || controller_->pageIndex() == 1);
        // Has no exception for the open page: switching the statistics off while page 2 is open
        // sends the user to the library below.
        const bool statisticsShown = !settings || settings->showStatisticsNavigationButton();
        visiblePages_ = MainController::visiblePageIndexes(categoriesShown, statisticsShown);
        // A hidden page cannot stay selected, as it would have no position in the navigation. The
        // reset is the quiet one because the controller's changed signal leads straight back into
        // rebuild().
        if (!visiblePages_.contains(controller_->pageIndex())) {
            controller_->resetPageIndexQuietly(0);
        }
        const int pageIndex = controller_->pageIndex();
        // chooseDestination() asks for the same data before it switches; this covers page 1
        // becoming or staying current in other ways.
        if (pageIndex == 1) {
            if (auto* tags = registered<TagBookPageController>()) {
                tags->ensureDataForCurrentMode();
            }
        }

        DesktopAppShellInputs inputs;
        inputs.child = pages_.at(static_cast<size_t>(pageIndex));
        const bool librarySelected = pageIndex == 0;
        // The entries must be pushed in the order of visiblePages_, through which positions are
        // turned into page indexes. With the categories hidden the list is library, statistics,
        // settings, so position 2 has to mean page 3.
        inputs.destinations.push_back({s.bookRoomPage(), navigationIcon(NavigationIcon::book),
                                       navigationIcon(librarySelected ? NavigationIcon::bookFilled : NavigationIcon::book)});
        if (categoriesShown) {
            inputs.destinations.push_back({s.categories(), navigationIcon(NavigationIcon::tag), navigationIcon(NavigationIcon::tag)});
        }
        if (statisticsShown) {
            inputs.destinations.push_back(
                {s.count(), navigationIcon(NavigationIcon::barChart), navigationIcon(NavigationIcon::barChart)});
        }
        inputs.destinations.push_back(
            {s.settingsPage(), navigationIcon(NavigationIcon::gear), navigationIcon(NavigationIcon::gear)});

        // The keys given here come back through onLibrarySourceSelected, and selectLibrarySource()
        // compares them with the same texts, so both places must change together.
        inputs.librarySources.push_back(
            {QStringLiteral("local"), s.localLibrary(), navigationIcon(NavigationIcon::book), QString()});
        if (controller_->privacyEnabled()) {
            inputs.librarySources.push_back(
                {QStringLiteral("privacy"), s.privacyMode(), navigationIcon(NavigationIcon::padlock), QString()});
        }
        if (mounts) {
            for (const CloudMount& mount : mounts->activatedMounts()) {
                const QIcon icon = mountTypeIcon(CloudMountController::getTypeIcon(mount.type));
                inputs.librarySources.push_back({mount.selectionKey(), CloudMountController::shownName(mount), icon, mountAssetPath(mount.type)});
            }
        }
        // A position in the navigation, not a page index. The reset above makes sure the page is
        // found in the list.
        inputs.selectedIndex = static_cast<int>(visiblePages_.indexOf(pageIndex));
        // Privacy mode wins over a selected mount, and with neither the local library is marked.
        inputs.selectedLibrarySourceKey = controller_->privacyModeActive() ? QStringLiteral("privacy")
                                          : selected                       ? selected->selectionKey()
                                                                           : QStringLiteral("local");
        inputs.navigationWidth = navigationWidth_;
        inputs.scheme = DesktopTheme::of(this);
        QPointer<MainPage> self(this);
        // The shell keeps these callbacks beyond this call, so they reach the page through a
        // QPointer.
        inputs.onDestinationSelected = [self](int position) {
            if (self) {
                self->chooseDestination(position);
            }
        };
        inputs.onLibrarySourceSelected = [self](const QString& key) {
            if (self) {
                self->selectLibrarySource(key);
            }
        };
        inputs.onNavigationWidthChanged = [self](double width) {
            if (self) {
                self->updateNavigationWidth(width);
            }
        };
        inputs.onNavigationWidthChangeEnd = [self]() {
            if (self) {
                self->saveNavigationWidth();
            }
        };
        shell_->setInputs(std::move(inputs));
    }

    // The lock layer lies over the whole shell while privacy mode is locked.
    if (controller_->privacyLocked() && !lockOverlay_ && !creatingLock_) {
        // Taking the shell's picture runs events that may rebuild this page again.
        const QScopedValueRollback<bool> creating(creatingLock_, true);
        // lockOverlay_ is still null while the constructor runs, so only creatingLock_ keeps a
        // nested rebuild() from making a second layer. The rollback clears the flag on leaving the
        // block, even by an exception.
        lockOverlay_ = new detail::PrivacyLockOverlay(shell_, this);
        lockOverlay_->setGeometry(rect());
        lockOverlay_->show();
        lockOverlay_->raise();
    } else if (!controller_->privacyLocked() && lockOverlay_) {
        // It asks for nothing more while it waits to be deleted.
        controller_->disconnect(lockOverlay_);
        qApp->disconnect(lockOverlay_);
        lockOverlay_->hide();
        lockOverlay_->deleteLater();
        // Cleared at once, not when the deletion happens, so that a new lock arriving in between
        // gets a fresh layer.
        lockOverlay_ = nullptr;
    }
}

// Turns a navigation position into a page index through the list of the last rebuild. Positions
// outside that list are ignored.
void MainPage::chooseDestination(int position)
{
    if (position < 0 || position >= visiblePages_.size()) {
        return;
    }
    const int index = visiblePages_.at(position);
    if (index == 1) {
        if (auto* tags = registered<TagBookPageController>()) {
            tags->ensureDataForCurrentMode();
        }
    }
    controller_->changePage(index);
}

void MainPage::selectLibrarySource(const QString& key)
{
    launchDetached(selectLibrarySourceTask(QPointer<MainPage>(this), key), QStringLiteral("library source"));
}

// Switches the library between privacy mode, the local library and a mount. Leaving privacy mode
// is part of choosing either of the others and asks for no authentication; entering it does.
QCoro::Task<> MainPage::selectLibrarySourceTask(QPointer<MainPage> self, QString key)
{
    MainController* controller = ControllerRegistry::instance().find<MainController>();
    // A connect outlives a closing window: the controllers may be gone when it returns.
    QPointer<CloudMountController> mounts = registered<CloudMountController>();
    QPointer<StreamBookController> stream = registered<StreamBookController>();
    QPointer<BookRoomPageController> library = registered<BookRoomPageController>();
    if (key == QLatin1String("privacy")) {
        // Already in privacy mode: only the library page is brought up, without authenticating
        // again.
        if (controller->privacyModeActive()) {
            controller->changePage(0);
            co_return;
        }
        auto* settings = registered<SettingsPageController>();
        if (!settings) {
            co_return;
        }
        // Asked before anything is changed, so a refusal leaves the mount, the mode and the open
        // page as they were.
        const bool allowed = co_await settings->authenticatePrivacyAccess(QPointer<QWidget>(self.data()));
        if (!allowed || !self) {
            co_return;
        }
        if (mounts) {
            mounts->selectStreamMount(std::nullopt);
        }
        if (stream) {
            stream->disconnect();
        }
        controller->enterPrivacyMode();
        controller->changePage(0);
        // Read after the mode has changed, so that the list belongs to privacy mode; the way out
        // below keeps the same order.
        if (library) {
            co_await library->getBookList();
        }
        showDefaultToast(S::current().privacyModeOn());
        co_return;
    }

    if (controller->privacyModeActive()) {
        controller->exitPrivacyMode();
        if (library) {
            co_await library->getBookList();
        }
        showDefaultToast(S::current().privacyModeOff());
    }
    controller->changePage(0);
    if (!mounts) {
        co_return;
    }
    if (key == QLatin1String("local")) {
        mounts->selectStreamMount(std::nullopt);
        if (stream) {
            stream->disconnect();
        }
        co_return;
    }
    // Holds a copy, since the list of mounts may change while the connection is being made.
    std::optional<CloudMount> chosen;
    for (const CloudMount& mount : mounts->activatedMounts()) {
        if (mount.selectionKey() == key) {
            chosen = mount;
            break;
        }
    }
    // A key without an activated mount, for instance one switched off meanwhile, changes no
    // selection. The library page is open by then and privacy mode has already been left.
    if (!chosen) {
        co_return;
    }
    mounts->selectStreamMount(chosen);
    if (stream) {
        // A mount that cannot connect stays chosen: its page says why, with Retry.
        co_await stream->connectToMount(*chosen);
    }
}

// Called as the column is being resized: the new width goes back to the shell through rebuild(),
// and nothing is stored until saveNavigationWidth().
void MainPage::updateNavigationWidth(double width)
{
    navigationWidth_ = width;
    rebuild();
}

// Stores whole units, so 263.6 is written as "264"; parseNavigationWidth() reads it back at the
// next launch.
void MainPage::saveNavigationWidth()
{
    launchDetached(controller_->putGlobalData(navigationWidthKey, QString::number(std::lround(navigationWidth_))),
                   QStringLiteral("navigation width"));
}

// Every state other than active locks privacy mode, including a mere loss of focus that Qt reports
// as inactive.
void MainPage::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive) {
        controller_->lockPrivacyModeForBackground();
        return;
    }
    // Comes before rebuild(), so that the lock layer drawn there follows the state the request
    // leaves behind.
    controller_->requestPrivacyUnlock();
    rebuild();
    // During the launch the loads and the launch sync are still to come, so a return to the
    // foreground adds no work of its own until the splash is gone.
    if (initialized_ && !controller_->launchSplash().isVisible()) {
        launchDetached(resumeInForeground(), QStringLiteral("foreground resume"));
    }
}

// The scan is requested only after the sync has resumed. The stream controller is looked up after
// that wait, so one removed meanwhile is not touched.
QCoro::Task<> MainPage::resumeInForeground()
{
    if (auto* sync = registered<SyncServiceController>()) {
        co_await sync->resumeSync();
    }
    if (auto* stream = registered<StreamBookController>()) {
        co_await stream->flat().requestAutoScan();
    }
}

void MainPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

// Sizes the layers and restores their stacking. The raise order is what counts: the speech bar
// goes above the shell, and the lock layer is raised last so that it covers the bar as well.
void MainPage::layoutLayers()
{
    empty_->setGeometry(rect());
    shell_->setGeometry(rect());
    if (miniPlayer_) {
        const auto* speech = ReaderSpeechSessionController::activeOrNull();
        const bool shown = speech && speech->showMiniPlayer();
        // The pages end above the bar, so it covers none of their controls.
        shell_->setPageBottomInset(shown ? ReaderSpeechMiniPlayer::barHeight + 12 : 0);
        // The bar starts 12 beyond the navigation column and ends 12 before the right edge: a
        // column of 240 in a page 1000 wide gives left 252 and width 736. In a page too narrow for
        // that the width stops at 0 instead of turning negative.
        const int left = int(navigationWidth_) + 12;
        const QRect bar(left, height() - 12 - ReaderSpeechMiniPlayer::barHeight, std::max(0, width() - left - 12),
                        ReaderSpeechMiniPlayer::barHeight);
        if (bar != miniPlayer_->geometry()) {
            miniPlayer_->setGeometry(bar);
        }
        // Asked of the bar itself: while a page is pushed over this one nothing of it is
        // visible, and a bar that was not hidden then would come back with it.
        if (shown == miniPlayer_->isHidden()) {
            miniPlayer_->setVisible(shown);
            if (shown) {
                miniPlayer_->surface()->invalidateBackdrop();
            }
        }
        miniPlayer_->raise();
    }
    if (lockOverlay_) {
        lockOverlay_->setGeometry(rect());
        lockOverlay_->raise();
    }
}

detail::PrivacyLockOverlay* MainPage::lockOverlay() const
{
    return lockOverlay_;
}
