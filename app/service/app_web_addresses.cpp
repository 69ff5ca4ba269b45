/*
 * Reads the two service base addresses from the cached preferences, with built-in values as
 * fallback, and evens out how they end.
 */
#include "app/service/app_web_addresses.h"

#include "app/service/main_controller.h"
#include "platform/preferences_store.h"

namespace {

QString setting(const QString& key, const QString& fallback)
{
    // cachedPrefs() is asked only once a cache exists; until then the fallback answers.
    if (!MainController::hasCachedPrefs()) {
        return fallback;
    }
    const QString value = MainController::cachedPrefs().getString(key).value_or(QString()).trimmed();
    return value.isEmpty() ? fallback : value;
}

} // namespace

QString AppWebAddresses::defaultUpdateService()
{
    return QStringLiteral(TARVO_UPDATE_SERVICE_URL).trimmed();
}

QString AppWebAddresses::updateServiceBaseUrl()
{
    QString address = setting(updateServiceKey, defaultUpdateService());
    // A loop, since a setting may end in several slashes: "host//" becomes "host".
    while (address.endsWith(QLatin1Char('/'))) {
        address.chop(1);
    }
    return address;
}

QString AppWebAddresses::websiteBaseUrl()
{
    QString address = setting(websiteKey, defaultWebsite);
    if (!address.endsWith(QLatin1Char('/'))) {
        address += QLatin1Char('/');
    }
    return address;
}
