/*
 * Keeps a seed and an array of colours whose index is the role's place in ColorScheme. Reading and
 * writing JSON walk the role names by that same index, which ties each name to its slot. The
 * methods that change something return a new palette and leave this one as it was. The constructor
 * forces only the seed opaque and takes the role colours as given.
 */
#include "app/model/app_theme_palette.h"

#include "app/model/material_color_scheme.h"
#include "platform/tarvo_error.h"

#include <cmath>
#include <optional>

namespace {

// Accepts whole numbers from 4278190080 (0xFF000000) to 4294967295 (0xFFFFFFFF), which is exactly
// the range with alpha 255. Half-transparent 2155905152 (0x80808080) lies below it and gives none.
std::optional<QColor> opaqueColor(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (number != std::floor(number) || number < 4278190080.0 || number > 4294967295.0) {
        return std::nullopt;
    }
    return QColor::fromRgba(static_cast<QRgb>(static_cast<qint64>(number)));
}

} // namespace

AppThemePalette::AppThemePalette(QColor seed, std::array<QColor, ColorScheme::roleCount> colors)
    : seed_(seed), colors_(colors)
{
    seed_.setAlpha(255);
}

AppThemePalette AppThemePalette::fromJson(const QJsonObject& json)
{
    if (!json.value(QStringLiteral("colors")).isObject()) {
        throw FormatError(QStringLiteral("Invalid app theme palette"));
    }
    const FormatError notOpaque(QStringLiteral("App theme colors must be opaque ARGB integers"));
    const std::optional<QColor> seed = opaqueColor(json.value(QStringLiteral("seed")));
    if (!seed) {
        throw notOpaque;
    }
    const QJsonObject colors = json.value(QStringLiteral("colors")).toObject();
    std::array<QColor, ColorScheme::roleCount> roles{};
    for (int i = 0; i < ColorScheme::roleCount; ++i) {
        // A role missing from the object reads as an undefined value, which is no number, so it is
        // refused like a bad colour.
        const std::optional<QColor> color = opaqueColor(colors.value(ColorScheme::roleNames().at(i)));
        if (!color) {
            throw notOpaque;
        }
        roles[static_cast<size_t>(i)] = *color;
    }
    return AppThemePalette(*seed, roles);
}

QJsonObject AppThemePalette::toJson() const
{
    QJsonObject colors;
    for (int i = 0; i < ColorScheme::roleCount; ++i) {
        // A double holds every 32-bit value exactly, so fromJson gets the same colours back.
        colors.insert(ColorScheme::roleNames().at(i), static_cast<double>(colors_[static_cast<size_t>(i)].rgba()));
    }
    return QJsonObject{{QStringLiteral("seed"), static_cast<double>(seed_.rgba())}, {QStringLiteral("colors"), colors}};
}

AppThemePalette AppThemePalette::generate(QColor seed, Brightness brightness)
{
    // Done before the scheme is derived, so the colours come from the very seed that is stored.
    seed.setAlpha(255);
    return AppThemePalette(seed, MaterialColorScheme::fromSeed(seed, brightness).colors());
}

QColor AppThemePalette::color(const QString& role) const
{
    const int index = ColorScheme::roleIndex(role);
    if (index < 0) {
        throw ArgumentError(QStringLiteral("Not a colour role (role): ") + role);
    }
    return colors_[static_cast<size_t>(index)];
}

AppThemePalette AppThemePalette::withColor(const QString& role, QColor color) const
{
    const int index = ColorScheme::roleIndex(role);
    if (index < 0) {
        throw ArgumentError(QStringLiteral("Not a colour role (role): ") + role);
    }
    std::array<QColor, ColorScheme::roleCount> colors = colors_;
    color.setAlpha(255);
    colors[static_cast<size_t>(index)] = color;
    return AppThemePalette(seed_, colors);
}

AppThemePalette AppThemePalette::withSeed(QColor seed) const
{
    seed.setAlpha(255);
    return AppThemePalette(seed, colors_);
}

ColorScheme AppThemePalette::toColorScheme(Brightness brightness) const
{
    // The palette does not know whether it is the light or the dark one; the caller says so.
    return ColorScheme(brightness, colors_);
}
