/*
 * Maps an availability to its qualified text, with a null string as the answer for a value outside
 * the three enumerators.
 */
#include "app/service/app_update_availability.h"

QString toString(AppUpdateAvailability availability)
{
    switch (availability) {
    case AppUpdateAvailability::none:
        return QStringLiteral("AppUpdateAvailability.none");
    case AppUpdateAvailability::optional:
        return QStringLiteral("AppUpdateAvailability.optional");
    case AppUpdateAvailability::required:
        return QStringLiteral("AppUpdateAvailability.required");
    }
    return {};
}
