/*
 * Makes changed copies of palettes and themes through their public methods alone, leaving the
 * values passed in untouched.
 */
#include "app/model/app_theme_palette_edit.h"

#include "platform/tarvo_error.h"

AppThemePalette AppThemePaletteEdit::withColor(const AppThemePalette& palette, const QString& role, QColor color)
{
    const int index = ColorScheme::roleIndex(role);
    if (index < 0) {
        throw ArgumentError(QStringLiteral("Not a colour role (role): ") + role);
    }
    // The brightness has no effect on the colours handed over, so light serves for a dark palette
    // too.
    std::array<QColor, ColorScheme::roleCount> colors = palette.toColorScheme(Brightness::light).colors();
    color.setAlpha(255);
    colors[static_cast<size_t>(index)] = color;
    return AppThemePalette(palette.seed(), colors);
}

AppThemePalette AppThemePaletteEdit::withSeed(const AppThemePalette& palette, QColor seed)
{
    seed.setAlpha(255);
    return AppThemePalette(seed, palette.toColorScheme(Brightness::light).colors());
}

AppColorTheme AppThemePaletteEdit::copyWith(const AppColorTheme& theme, std::optional<QString> name,
                                            std::optional<AppThemePalette> light, std::optional<AppThemePalette> dark)
{
    // An empty name that is given still replaces the old one; only an absent one keeps it.
    return AppColorTheme(theme.themeId(), name ? *name : theme.name(), light ? *light : theme.light(),
                         dark ? *dark : theme.dark());
}

bool AppThemePaletteEdit::sameTheme(const AppColorTheme& a, const AppColorTheme& b)
{
    // Names are compared exactly, so case and surrounding blanks count.
    return a.themeId() == b.themeId() && a.name() == b.name() && a.light() == b.light() && a.dark() == b.dark();
}
