#include "app/model/app_theme_palette.h"

#include "app/ui/material_color_scheme.h"
#include "platform/tarvo_error.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace {

// Only whole numbers in 0xFF000000..0xFFFFFFFF; read as 64-bit so values above 2^31
// survive.
std::optional<QColor> paletteOpaqueColor(const nlohmann::ordered_json* value)
{
    if (!value || !(value->is_number_integer())) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    if (value->is_number_unsigned()) {
        const std::uint64_t unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > 0xFFFFFFFFull) {
            return std::nullopt;
        }
        number = static_cast<std::int64_t>(unsignedValue);
    } else {
        number = value->get<std::int64_t>();
    }
    if (number < 0xFF000000LL || number > 0xFFFFFFFFLL) {
        return std::nullopt;
    }
    return QColor::fromRgba(static_cast<QRgb>(number));
}

const nlohmann::ordered_json* paletteMember(const nlohmann::ordered_json& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

QColor opaque(QColor color)
{
    color.setAlpha(255);
    return color;
}

} // namespace

AppThemePalette::AppThemePalette(QColor seed, std::array<QColor, ColorScheme::roleCount> colors)
    : seed_(seed), colors_(colors)
{
    seed_.setAlpha(255);
}

AppThemePalette AppThemePalette::fromJson(const nlohmann::ordered_json& json)
{
    const nlohmann::ordered_json* colorsMember = json.is_object() ? paletteMember(json, "colors") : nullptr;
    if (!colorsMember || !colorsMember->is_object()) {
        throw FormatError(QStringLiteral("Invalid app theme palette"));
    }
    const FormatError notOpaque(QStringLiteral("App theme colors must be opaque ARGB integers"));
    const std::optional<QColor> seed = paletteOpaqueColor(paletteMember(json, "seed"));
    if (!seed) {
        throw notOpaque;
    }
    std::array<QColor, ColorScheme::roleCount> roles{};
    for (int i = 0; i < ColorScheme::roleCount; ++i) {
        const std::string role = ColorScheme::roleNames().at(i).toStdString();
        const std::optional<QColor> color = paletteOpaqueColor(paletteMember(*colorsMember, role.c_str()));
        if (!color) {
            throw notOpaque;
        }
        roles[static_cast<size_t>(i)] = *color;
    }
    return AppThemePalette(*seed, roles);
}

nlohmann::ordered_json AppThemePalette::toJson() const
{
    nlohmann::ordered_json colors = nlohmann::ordered_json::object();
    for (int i = 0; i < ColorScheme::roleCount; ++i) {
        colors[ColorScheme::roleNames().at(i).toStdString()] =
            static_cast<std::uint64_t>(colors_[static_cast<size_t>(i)].rgba());
    }
    nlohmann::ordered_json palette = nlohmann::ordered_json::object();
    palette["seed"] = static_cast<std::uint64_t>(seed_.rgba());
    palette["colors"] = std::move(colors);
    return palette;
}

AppThemePalette AppThemePalette::generate(QColor seed, Brightness brightness)
{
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
    colors[static_cast<size_t>(index)] = opaque(color);
    return AppThemePalette(seed_, colors);
}

AppThemePalette AppThemePalette::withSeed(QColor seed) const
{
    return AppThemePalette(opaque(seed), colors_);
}

ColorScheme AppThemePalette::toColorScheme(Brightness brightness) const
{
    return ColorScheme(brightness, colors_);
}
