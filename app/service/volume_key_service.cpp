/*
 * Maps volume key names to page directions and hands out one service object, built on the first
 * call to instance().
 */
#include "app/service/volume_key_service.h"

VolumeKeyService& VolumeKeyService::instance()
{
    static VolumeKeyService service;
    return service;
}

std::optional<bool> VolumeKeyService::isNextPageEvent(const QString& eventName)
{
    if (eventName == QLatin1String("volume_down")) {
        return true;
    }
    if (eventName == QLatin1String("volume_up")) {
        return false;
    }
    return std::nullopt;
}
