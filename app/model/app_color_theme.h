#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

// A custom application colour theme as stored in "AppColorThemes".
struct AppColorTheme {
    QString themeId;
    QString name;
    QJsonObject light;
    QJsonObject dark;

    static AppColorTheme fromMap(const QVariantMap& row);
    QVariantMap toMap() const;
};
