// The fuzzers run without the app's preferences: every connector setting keeps its default.
#include "app/service/main_controller.h"

QString MainController::cachedPreference(const QString&, const QString& fallback)
{
    return fallback;
}
