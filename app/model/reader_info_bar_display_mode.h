#pragma once

#include <QString>

// "showTopInfoBar" and "showBottomInfoBar": "true", "false" or "followMenu". A bar that
// follows the menu keeps its space while hidden, so the text does not move.
namespace ReaderInfoBarDisplayMode {

inline bool reservesSpace(const QString& mode)
{
    return mode != QLatin1String("false");
}

inline bool isVisible(const QString& mode, bool menuShown)
{
    if (!reservesSpace(mode)) {
        return false;
    }
    return mode == QLatin1String("followMenu") ? menuShown : true;
}

} // namespace ReaderInfoBarDisplayMode
