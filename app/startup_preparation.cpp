/*
 * Runs the start as a fixed sequence of named guard steps, each awaited before the next is
 * created. The order carries dependencies: the window step opens the preferences store, the next
 * one caches it on MainController before the migration, and the controller made by "app-settings"
 * serves the three steps after it. The web view service and the comic page builder are registered
 * last, so a step that throws leaves both unregistered.
 */
#include "app/startup_preparation.h"

#include "app/database_controller/library_main_controller_database.h"
#include "app/service/main_controller.h"
#include "app/service/reader_pages.h"
#include "app/service/secure_storage_service.h"
#include "app/service/web_view_environment_service.h"
#include "app/service/startup_guard.h"
#include "app/ui/desktop_window.h"
#include "app/user_page/comic_read_page.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"

#include <QPointer>
#include <QWidget>

namespace {

// Each step's task is named before it is awaited: g++ 12 destroys lambda temporaries of
// a co_await expression twice.
QCoro::Task<> systemUi()
{
    // The desktop has no edge-to-edge system interface to ask for.
    co_return;
}

// The window's saved state is read before the "preferences" step makes the store the
// app's: one open serves both.
using PreferencesSlot = std::shared_ptr<std::shared_ptr<PreferencesStore>>;

// Opens the store on the first call and returns the same one later. The steps run one after
// another, so two calls never find the slot empty at the same time. An open that throws leaves it
// empty, and a later call tries again.
QCoro::Task<std::shared_ptr<PreferencesStore>> sharedPreferences(PreferencesSlot slot)
{
    if (!*slot) {
        *slot = co_await PreferencesStore::open(AppPaths::preferencesFile());
    }
    std::shared_ptr<PreferencesStore> preferences = *slot;
    co_return preferences;
}

QCoro::Task<> desktopWindow(QPointer<QWidget> window, PreferencesSlot slot)
{
    std::shared_ptr<PreferencesStore> preferences = co_await sharedPreferences(slot);
    co_await initializeDesktopWindow(window, std::move(preferences));
}

QCoro::Task<> openPreferences(PreferencesSlot slot)
{
    MainController::setCachedPrefs(co_await sharedPreferences(slot));
}

QCoro::Task<MainController*> createMainController()
{
    // Ownership passes to the registry with the unique_ptr, so the pointer kept here is borrowed
    // and must not be deleted.
    auto* controller = ControllerRegistry::instance().put(
        std::make_unique<MainController>(std::make_shared<LibraryMainControllerDatabase>()));
    controller->onInit();
    co_return controller;
}

QCoro::Task<> prepareBackgroundImage(MainController* controller)
{
    // The local keeps the path alive in the coroutine frame while prepare() is awaited.
    const QString path = controller->appBackgroundImagePath();
    co_await controller->appBackgroundImageCache().prepare(path);
}

} // namespace

QCoro::Task<> prepareApp(StartupGuard* guard, QWidget* window)
{
    // The window may be destroyed while a step is suspended; the QPointer then turns null instead
    // of dangling.
    QPointer<QWidget> target(window);
    // fontconfig's set-up is a book's first page's to pay otherwise, on this thread.
    SystemFonts::instance().prepareInBackground();
    // The outer pointer is what the two lambdas share: the store put in by the first is seen by
    // the second. Copies of a plain inner pointer would each stay null.
    auto preferences = std::make_shared<std::shared_ptr<PreferencesStore>>();
    auto systemUiStep = guard->step(QStringLiteral("system-ui"), systemUi);
    co_await std::move(systemUiStep);
    // The lambda is not a coroutine itself. It hands its captures on as parameters, which live in
    // the coroutine's own frame, so the task does not depend on the lambda staying alive.
    auto windowStep = guard->step(QStringLiteral("desktop-window"), [target, preferences]() { return desktopWindow(target, preferences); });
    co_await std::move(windowStep);
    auto preferencesStep = guard->step(QStringLiteral("preferences"), [preferences]() { return openPreferences(preferences); });
    co_await std::move(preferencesStep);
    auto migrationStep = guard->step(QStringLiteral("preferences-migration"), MainController::migratePreferences);
    co_await std::move(migrationStep);
    // This step's result is the controller itself, which the lambdas below capture as a plain
    // pointer.
    auto settingsStep = guard->step(QStringLiteral("app-settings"), createMainController);
    MainController* controller = co_await std::move(settingsStep);
    auto directoriesStep = guard->step(QStringLiteral("local-directories"),
                                       [controller]() { return awaitShared(controller->directoriesReady()); });
    co_await std::move(directoriesStep);
    auto pathsStep = guard->step(QStringLiteral("background-paths"),
                                 [controller]() { return controller->restoreBackgroundImages(); });
    co_await std::move(pathsStep);
    auto imageStep = guard->step(QStringLiteral("background-image"),
                                 [controller]() { return prepareBackgroundImage(controller); });
    co_await std::move(imageStep);
    auto secureStep = guard->step(QStringLiteral("secure-storage"),
                                  []() { return SecureStorageService::instance().initialize(); });
    co_await std::move(secureStep);
    ControllerRegistry::instance().put(std::make_unique<WebViewEnvironmentService>());
    ReaderPages::setBuilder(ReaderPageRequest::Kind::comic, &ComicReadPage::fromRequest);
}
