#include "app/ui/library/library_page_settings.h"

#include "app/main_controller.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

QString LibraryPageSettings::text(const QString& key, const QString& fallback)
{
    return MainController::cachedPrefs().getString(key).value_or(fallback);
}

bool LibraryPageSettings::isLarge()
{
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    return !main || main->screenState() == ScreenStates::large;
}
