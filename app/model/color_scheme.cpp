/*
 * Looks up and changes interface colours by role name and maps them onto a Qt palette. The
 * position of a name in roleNames is the position of its colour in the colour array, so the
 * reading and writing methods both go through roleIndex. toPalette fetches its colours through
 * role, so it follows the same lookup and the same error for unknown names.
 */
#include "app/model/color_scheme.h"

#include "platform/tarvo_error.h"

const QStringList& ColorScheme::roleNames()
{
    // Built once, on first use. Each position is an index into colors_, so moving or inserting a
    // name reassigns the colours of the names after it, and the number of names must stay equal to
    // roleCount.
    static const QStringList names = {
        QStringLiteral("primary"), QStringLiteral("onPrimary"), QStringLiteral("primaryContainer"),
        QStringLiteral("onPrimaryContainer"), QStringLiteral("primaryFixed"), QStringLiteral("primaryFixedDim"),
        QStringLiteral("onPrimaryFixed"), QStringLiteral("onPrimaryFixedVariant"), QStringLiteral("secondary"),
        QStringLiteral("onSecondary"), QStringLiteral("secondaryContainer"), QStringLiteral("onSecondaryContainer"),
        QStringLiteral("secondaryFixed"), QStringLiteral("secondaryFixedDim"), QStringLiteral("onSecondaryFixed"),
        QStringLiteral("onSecondaryFixedVariant"), QStringLiteral("tertiary"), QStringLiteral("onTertiary"),
        QStringLiteral("tertiaryContainer"), QStringLiteral("onTertiaryContainer"), QStringLiteral("tertiaryFixed"),
        QStringLiteral("tertiaryFixedDim"), QStringLiteral("onTertiaryFixed"), QStringLiteral("onTertiaryFixedVariant"),
        QStringLiteral("error"), QStringLiteral("onError"), QStringLiteral("errorContainer"),
        QStringLiteral("onErrorContainer"), QStringLiteral("surface"), QStringLiteral("onSurface"),
        QStringLiteral("surfaceDim"), QStringLiteral("surfaceBright"), QStringLiteral("surfaceContainerLowest"),
        QStringLiteral("surfaceContainerLow"), QStringLiteral("surfaceContainer"), QStringLiteral("surfaceContainerHigh"),
        QStringLiteral("surfaceContainerHighest"), QStringLiteral("onSurfaceVariant"), QStringLiteral("outline"),
        QStringLiteral("outlineVariant"), QStringLiteral("shadow"), QStringLiteral("scrim"),
        QStringLiteral("inverseSurface"), QStringLiteral("onInverseSurface"), QStringLiteral("inversePrimary"),
        QStringLiteral("surfaceTint"),
    };
    return names;
}

int ColorScheme::roleIndex(const QString& role)
{
    // A case-sensitive search: "primary" gives 0, "onPrimary" 1 and "Primary" -1.
    return static_cast<int>(roleNames().indexOf(role));
}

QColor ColorScheme::role(const QString& name) const
{
    const int index = roleIndex(name);
    // The check has to come before the cast, since -1 as a size_t would index far past the array.
    if (index < 0) {
        throw ArgumentError(QStringLiteral("Not a colour role (role): ") + name);
    }
    return colors_[static_cast<size_t>(index)];
}

void ColorScheme::setRole(const QString& name, QColor color)
{
    const int index = roleIndex(name);
    // An unknown name throws before anything is written, so the scheme stays as it was.
    if (index < 0) {
        throw ArgumentError(QStringLiteral("Not a colour role (role): ") + name);
    }
    colors_[static_cast<size_t>(index)] = color;
}

QPalette ColorScheme::toPalette() const
{
    // Names are resolved at run time: a misspelt one below compiles, but throws ArgumentError when
    // the palette is built.
    const auto c = [this](const char* name) { return role(QLatin1String(name)); };
    QPalette palette;
    // Without a colour group, setColor sets the role for the active, inactive and disabled groups
    // alike.
    palette.setColor(QPalette::Window, c("surface"));
    palette.setColor(QPalette::WindowText, c("onSurface"));
    palette.setColor(QPalette::Base, c("surfaceContainerLowest"));
    palette.setColor(QPalette::AlternateBase, c("surfaceContainerLow"));
    palette.setColor(QPalette::Text, c("onSurface"));
    palette.setColor(QPalette::PlaceholderText, c("onSurfaceVariant"));
    palette.setColor(QPalette::Button, c("surfaceContainerHigh"));
    palette.setColor(QPalette::ButtonText, c("onSurface"));
    palette.setColor(QPalette::BrightText, c("error"));
    // Fill and text are taken as a pair, primary with onPrimary, as with the tooltip colours
    // below; change them together to keep selected text readable.
    palette.setColor(QPalette::Highlight, c("primary"));
    palette.setColor(QPalette::HighlightedText, c("onPrimary"));
    palette.setColor(QPalette::Link, c("primary"));
    palette.setColor(QPalette::LinkVisited, c("tertiary"));
    palette.setColor(QPalette::ToolTipBase, c("inverseSurface"));
    palette.setColor(QPalette::ToolTipText, c("onInverseSurface"));
    palette.setColor(QPalette::Light, c("surfaceBright"));
    palette.setColor(QPalette::Midlight, c("surfaceContainerHighest"));
    palette.setColor(QPalette::Mid, c("outlineVariant"));
    palette.setColor(QPalette::Dark, c("outline"));
    palette.setColor(QPalette::Shadow, c("shadow"));
    // Disabled text is the normal text colour at 38 percent opacity. This must follow the calls
    // above, which would otherwise overwrite the disabled group; roles not in the loop look the
    // same when disabled.
    QColor disabled = c("onSurface");
    disabled.setAlphaF(0.38f);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    return palette;
}
