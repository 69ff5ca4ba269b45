/*
 * Matches an item's privacy flag against the current mode, once privacy is enabled.
 */
#include "app/service/privacy_filter.h"

#include "app/service/main_controller.h"

bool privacyShows(const MainController* main, bool isPrivate)
{
    if (!main || !main->privacyEnabled()) {
        return true;
    }
    return isPrivate == main->privacyModeActive();
}
