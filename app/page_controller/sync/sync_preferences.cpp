/*
 * Reads come from the main controller's cached preferences, or give the fallback while none are
 * cached; writes go through the registered main controller, or straight to the cached store when
 * there is none.
 */
#include "app/page_controller/sync/sync_preferences.h"

#include "app/service/main_controller.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

namespace SyncPreferences {

QString get(const QString& key, const QString& fallback)
{
    return MainController::hasCachedPrefs() ? MainController::cachedPreference(key, fallback) : fallback;
}

QCoro::Task<> put(QString key, QString value)
{
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(key, value);
    } else {
        co_await MainController::cachedPrefs().setString(key, value);
    }
}

} // namespace SyncPreferences
