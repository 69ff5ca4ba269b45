#pragma once

#include "app/ui/color_scheme.h"

#include <nlohmann/json_fwd.hpp>

// One palette of a custom colour theme: a seed and one opaque colour per scheme role.
class AppThemePalette {
public:
    AppThemePalette(QColor seed, std::array<QColor, ColorScheme::roleCount> colors);

    // {"seed": ARGB, "colors": {role: ARGB, ...}}; every role present and opaque, else a
    // format error. Members that are no roles are dropped.
    static AppThemePalette fromJson(const nlohmann::ordered_json& json);
    // The same document, "seed" first and the roles in their fixed order.
    nlohmann::ordered_json toJson() const;
    static AppThemePalette generate(QColor seed, Brightness brightness);

    QColor seed() const { return seed_; }
    // ArgumentError naming "role" for a name that is no role.
    QColor color(const QString& role) const;
    // The role set to the colour made opaque; ArgumentError "role" for no role.
    AppThemePalette withColor(const QString& role, QColor color) const;
    // Only the seed changes (made opaque); the roles stay.
    AppThemePalette withSeed(QColor seed) const;
    ColorScheme toColorScheme(Brightness brightness) const;

    bool operator==(const AppThemePalette& other) const = default;

private:
    QColor seed_;
    std::array<QColor, ColorScheme::roleCount> colors_;
};
