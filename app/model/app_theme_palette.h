#pragma once

#include "app/model/color_scheme.h"

#include <QJsonObject>

// One palette of a custom colour theme: a seed and one opaque colour per scheme role.
class AppThemePalette {
public:
    AppThemePalette(QColor seed, std::array<QColor, ColorScheme::roleCount> colors);

    // {"seed": ARGB, "colors": {role: ARGB, ...}}; every role present and opaque, else a
    // format error. Members that are no roles are dropped.
    static AppThemePalette fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    static AppThemePalette generate(QColor seed, Brightness brightness);

    QColor seed() const { return seed_; }
    QColor color(const QString& role) const;
    // The role set to the colour made opaque; ArgumentError naming "role" for no role.
    AppThemePalette withColor(const QString& role, QColor color) const;
    // Only the seed changes (made opaque); the roles stay.
    AppThemePalette withSeed(QColor seed) const;
    ColorScheme toColorScheme(Brightness brightness) const;

    bool operator==(const AppThemePalette& other) const = default;

private:
    QColor seed_;
    std::array<QColor, ColorScheme::roleCount> colors_;
};
