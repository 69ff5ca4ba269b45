/*
 * Parses two stored settings with one shared helper, which replaces unreadable text with a default
 * and then clamps.
 */
#include "app/model/stream_preload_config.h"

#include <algorithm>

namespace {
int parseBoundedSetting(const QString& text, int fallback, int low, int high)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // For the preload count, "25" gives 20, "-3" gives 0 and "abc" gives 5.
    return std::clamp(ok ? value : fallback, low, high);
}
} // namespace

int StreamPreloadConfig::parse(const QString& text)
{
    return parseBoundedSetting(text, defaultCount, minCount, maxCount);
}

int StreamImageFolderComicConfig::parseThreshold(const QString& text)
{
    return parseBoundedSetting(text, defaultThreshold, minThreshold, maxThreshold);
}
