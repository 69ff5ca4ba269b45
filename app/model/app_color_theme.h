#pragma once

#include "app/model/app_theme_palette.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// A custom colour theme of the interface: a light and a dark palette under a name.
class AppColorTheme {
public:
    AppColorTheme(QString themeId, QString name, AppThemePalette light, AppThemePalette dark);

    // From a row of the colour themes table; "palette_data" holds the JSON document.
    static AppColorTheme fromMap(const QVariantMap& row);
    // The row map; an empty id or blank name is a format error.
    QVariantMap toMap() const;

    const QString& themeId() const { return themeId_; }
    const QString& name() const { return name_; }
    const AppThemePalette& light() const { return light_; }
    const AppThemePalette& dark() const { return dark_; }

    // Any of name and palettes replaced; the id stays.
    AppColorTheme copyWith(std::optional<QString> name = std::nullopt, std::optional<AppThemePalette> light = std::nullopt,
                           std::optional<AppThemePalette> dark = std::nullopt) const;

    bool operator==(const AppColorTheme& other) const = default;

private:
    QString themeId_;
    QString name_;
    AppThemePalette light_;
    AppThemePalette dark_;
};
