#pragma once

#include "app/model/app_color_theme.h"

#include <optional>

// The changes the theme editor makes to palettes and themes; each gives a new value.
class AppThemePaletteEdit {
public:
    // The role set to the colour made opaque; ArgumentError naming "role" for no role.
    static AppThemePalette withColor(const AppThemePalette& palette, const QString& role, QColor color);
    // Only the seed changes (made opaque); the roles stay.
    static AppThemePalette withSeed(const AppThemePalette& palette, QColor seed);
    // Any of name and palettes replaced; the id stays.
    static AppColorTheme copyWith(const AppColorTheme& theme, std::optional<QString> name = std::nullopt,
                                  std::optional<AppThemePalette> light = std::nullopt,
                                  std::optional<AppThemePalette> dark = std::nullopt);
    static bool sameTheme(const AppColorTheme& a, const AppColorTheme& b);
};
