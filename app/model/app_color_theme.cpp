#include "app/model/app_color_theme.h"

#include "platform/tarvo_error.h"

#include <QJsonDocument>

AppColorTheme::AppColorTheme(QString themeId, QString name, AppThemePalette light, AppThemePalette dark)
    : themeId_(std::move(themeId)), name_(std::move(name)), light_(std::move(light)), dark_(std::move(dark))
{
}

AppColorTheme AppColorTheme::fromMap(const QVariantMap& row)
{
    const QVariant data = row.value(QStringLiteral("palette_data"));
    const QJsonDocument document = QJsonDocument::fromJson(data.toString().toUtf8());
    const QJsonValue version = document.object().value(QStringLiteral("formatVersion"));
    if (data.typeId() != QMetaType::QString || !document.isObject() || !version.isDouble() || version.toDouble() != 1.0) {
        throw FormatError(QStringLiteral("Unsupported app theme format"));
    }
    const QVariant id = row.value(QStringLiteral("theme_id"));
    const QVariant name = row.value(QStringLiteral("name"));
    const QJsonObject object = document.object();
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty() || name.typeId() != QMetaType::QString
        || name.toString().trimmed().isEmpty() || !object.value(QStringLiteral("light")).isObject()
        || !object.value(QStringLiteral("dark")).isObject()) {
        throw FormatError(QStringLiteral("Invalid app color theme"));
    }
    return AppColorTheme(id.toString(), name.toString(),
                         AppThemePalette::fromJson(object.value(QStringLiteral("light")).toObject()),
                         AppThemePalette::fromJson(object.value(QStringLiteral("dark")).toObject()));
}

QVariantMap AppColorTheme::toMap() const
{
    if (themeId_.isEmpty() || name_.trimmed().isEmpty()) {
        throw FormatError(QStringLiteral("App color theme requires an id and name"));
    }
    const QJsonObject palette{{QStringLiteral("formatVersion"), 1},
                              {QStringLiteral("light"), light_.toJson()},
                              {QStringLiteral("dark"), dark_.toJson()}};
    return QVariantMap{{QStringLiteral("theme_id"), themeId_},
                       {QStringLiteral("name"), name_.trimmed()},
                       {QStringLiteral("palette_data"), QString::fromUtf8(QJsonDocument(palette).toJson(QJsonDocument::Compact))}};
}
