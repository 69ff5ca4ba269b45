#include "app/model/app_color_theme.h"

#include "platform/tarvo_error.h"

#include <QJsonDocument>

AppColorTheme AppColorTheme::fromMap(const QVariantMap& row)
{
    const QJsonDocument document = QJsonDocument::fromJson(row.value(QStringLiteral("palette_data")).toString().toUtf8());
    const QJsonObject palette = document.object();
    if (!document.isObject() || palette.value(QStringLiteral("formatVersion")).toInt(-1) != 1) {
        throw FormatError(QStringLiteral("Unsupported app theme format"));
    }
    AppColorTheme theme;
    theme.themeId = row.value(QStringLiteral("theme_id")).toString();
    theme.name = row.value(QStringLiteral("name")).toString();
    if (theme.themeId.isEmpty() || theme.name.trimmed().isEmpty() || !palette.value(QStringLiteral("light")).isObject()
        || !palette.value(QStringLiteral("dark")).isObject()) {
        throw FormatError(QStringLiteral("Invalid app color theme"));
    }
    theme.light = palette.value(QStringLiteral("light")).toObject();
    theme.dark = palette.value(QStringLiteral("dark")).toObject();
    return theme;
}

QVariantMap AppColorTheme::toMap() const
{
    if (themeId.isEmpty() || name.trimmed().isEmpty()) {
        throw FormatError(QStringLiteral("App color theme requires an id and name"));
    }
    QJsonObject palette{{QStringLiteral("formatVersion"), 1}, {QStringLiteral("light"), light}, {QStringLiteral("dark"), dark}};
    return QVariantMap{{QStringLiteral("theme_id"), themeId},
                       {QStringLiteral("name"), name.trimmed()},
                       {QStringLiteral("palette_data"), QString::fromUtf8(QJsonDocument(palette).toJson(QJsonDocument::Compact))}};
}
