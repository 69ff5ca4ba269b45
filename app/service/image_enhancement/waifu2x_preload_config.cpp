/*
 * Turns the stored setting into a page count, clamped while still 64 bits wide, and replaces it
 * with the default for the model methods.
 */
#include "app/service/image_enhancement/waifu2x_preload_config.h"

#include <algorithm>

int Waifu2xPreloadConfig::parseCount(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        return defaultCount;
    }
    return static_cast<int>(std::clamp<qlonglong>(value, minCount, maxCount));
}

int Waifu2xPreloadConfig::effectiveCount(ImageEnhancementMethod method, int configuredCount)
{
    return isModelEnhancementMethod(method) ? defaultCount : configuredCount;
}
