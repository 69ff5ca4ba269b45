/*
 * Saves and deletes custom colour themes, then brings the selected theme in line and starts a
 * background sync. Both operations refuse to start while a sync is busy, write to the settings
 * table, reload the themes through MainController and launch the sync last. An exception from the
 * write or the reload reaches the caller and skips the sync.
 */
#include "app/page_controller/settings_page_controller.h"

#include "app/database_controller/settings_table_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/app_color_theme.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/import_log_service.h"
#include "app/errors/stack_trace.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

namespace {

const QString appThemeSyncTag = QStringLiteral("app_color_theme_sync");

QCoro::Task<> runAppThemeSync(QPointer<SyncServiceController> sync)
{
    QString failure;
    try {
        // A sync controller destroyed before this point reads as null, so the run ends without a
        // log entry.
        if (sync) {
            co_await sync->tryAutoSync(QStringLiteral("app_color_theme"), true);
        }
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the text is kept here and logged after
        // the block.
        failure = errorText(std::current_exception()) + QLatin1Char('\n') + currentStackTrace();
    }
    if (!failure.isEmpty()) {
        try {
            co_await ImportLogService::instance().addLog(appThemeSyncTag, failure);
        } catch (...) {
            debugLog(appThemeSyncTag, failure);
        }
    }
}

void ensureAppThemeWriteAvailable()
{
    const SyncServiceController* sync = ControllerRegistry::instance().tryFind<SyncServiceController>();
    // With no sync controller registered, writes are allowed.
    if (sync && sync->isBusy()) {
        throw StateError(S::current().taskNotFinished());
    }
}

// Detached: its failures only reach the import log.
void syncAppColorThemes()
{
    if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
        launchDetached(runAppThemeSync(QPointer<SyncServiceController>(sync)), QStringLiteral("app colour theme sync"));
    }
}

} // namespace

QCoro::Task<> SettingsPageController::refreshAppColorThemes(bool persistFallback)
{
    QPointer<SettingsPageController> self(this);
    MainController& main = *ControllerRegistry::instance().find<MainController>();
    co_await main.reloadAppColorThemes(persistFallback);
    // The controller may be destroyed while the coroutine is suspended, so members are reached
    // through self after each await.
    if (!self) {
        co_return;
    }
    // The reload may have fallen back to "blue"; the settings hold what is in force.
    const QString selected = main.themeColorName();
    if (self->themeColor() != selected) {
        co_await self->setThemeColorName(selected);
    } else {
        // The selection is unchanged, but listeners still need to hear that the themes were
        // reloaded.
        emit self->changed();
    }
}

QCoro::Task<> SettingsPageController::saveAppColorTheme(AppColorTheme theme, bool selectAfterSave)
{
    ensureAppThemeWriteAvailable();
    QPointer<SettingsPageController> self(this);
    // For example, theme id "a1" gives "custom:a1".
    const QString selection = QStringLiteral("custom:") + theme.themeId();
    co_await SettingsTableOperations::saveAppColorTheme(theme);
    if (!self) {
        co_return;
    }
    co_await self->refreshAppColorThemes();
    if (!self) {
        co_return;
    }
    if (selectAfterSave) {
        // Selecting comes after the refresh, so MainController has already reloaded the themes.
        co_await self->setThemeColorName(selection);
    }
    syncAppColorThemes();
}

QCoro::Task<> SettingsPageController::deleteAppColorTheme(QString themeId)
{
    ensureAppThemeWriteAvailable();
    QPointer<SettingsPageController> self(this);
    co_await SettingsTableOperations::deleteAppColorTheme(themeId);
    if (!self) {
        co_return;
    }
    co_await self->refreshAppColorThemes();
    // Needs no check of self, because it touches no member.
    syncAppColorThemes();
}
