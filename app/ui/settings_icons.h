#pragma once

#include <QIcon>

// The line pictures of the settings pages and the speech controls, on the 24-unit grid of
// the rail icons (navigation_icons.h), drawn in black for the rows to tint.
enum class SettingsIcon {
    globe,
    paintBrush,
    book,
    waveform,
    shieldLock,
    syncArrows,
    cloudDown,
    magnifier,
    archiveBox,
    textFormat,
    documentSearch,
    padlock,
    wrench,
    info,
    cloud,
    speedometer,
    speaker,
    refresh,
    play,
    quote,
    locationPin,
    chevronDown,
    chevronUp,
};

QIcon settingsIcon(SettingsIcon icon, int size = 24);
