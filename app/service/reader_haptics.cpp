/*
 * Keeps one process-wide choice: the installed haptics, or the built-in default when the pointer
 * is null.
 */
#include "app/service/reader_haptics.h"

namespace {
ReaderHaptics desktopHaptics;
ReaderHaptics* installedHaptics = nullptr;
} // namespace

ReaderHaptics& ReaderHaptics::current()
{
    return installedHaptics ? *installedHaptics : desktopHaptics;
}

void ReaderHaptics::install(ReaderHaptics* haptics)
{
    installedHaptics = haptics;
}
