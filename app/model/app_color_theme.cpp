#include "app/model/app_color_theme.h"

#include "platform/tarvo_error.h"

#include <nlohmann/json.hpp>

namespace {

// The nesting depth of a JSON text, counted without parsing it; strings are skipped so
// brackets inside them do not count. Stops counting once past `limit`.
int themeJsonDepth(const QByteArray& text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) {
                return deepest;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

nlohmann::ordered_json parsePaletteData(const QVariant& data)
{
    const FormatError unsupported(QStringLiteral("Unsupported app theme format"));
    if (data.typeId() != QMetaType::QString) {
        throw unsupported;
    }
    const QByteArray text = data.toString().toUtf8();
    if (text.size() > AppColorTheme::maxPaletteDataBytes
        || themeJsonDepth(text, AppColorTheme::maxPaletteDataDepth) > AppColorTheme::maxPaletteDataDepth) {
        throw unsupported;
    }
    nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!document.is_object()) {
        throw unsupported;
    }
    const auto version = document.find("formatVersion");
    if (version == document.end() || !version->is_number() || version->get<double>() != 1.0) {
        throw unsupported;
    }
    return document;
}

} // namespace

AppColorTheme::AppColorTheme(QString themeId, QString name, AppThemePalette light, AppThemePalette dark)
    : themeId_(std::move(themeId)), name_(std::move(name)), light_(std::move(light)), dark_(std::move(dark))
{
}

AppColorTheme AppColorTheme::fromMap(const QVariantMap& row)
{
    const nlohmann::ordered_json document = parsePaletteData(row.value(QStringLiteral("palette_data")));
    const QVariant id = row.value(QStringLiteral("theme_id"));
    const QVariant name = row.value(QStringLiteral("name"));
    const auto light = document.find("light");
    const auto dark = document.find("dark");
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty() || name.typeId() != QMetaType::QString
        || name.toString().trimmed().isEmpty() || light == document.end() || !light->is_object()
        || dark == document.end() || !dark->is_object()) {
        throw FormatError(QStringLiteral("Invalid app color theme"));
    }
    return AppColorTheme(id.toString(), name.toString(), AppThemePalette::fromJson(*light),
                         AppThemePalette::fromJson(*dark));
}

QVariantMap AppColorTheme::toMap() const
{
    if (themeId_.isEmpty() || name_.trimmed().isEmpty()) {
        throw FormatError(QStringLiteral("App color theme requires an id and name"));
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["formatVersion"] = 1;
    document["light"] = light_.toJson();
    document["dark"] = dark_.toJson();
    return QVariantMap{{QStringLiteral("theme_id"), themeId_},
                       {QStringLiteral("name"), name_.trimmed()},
                       {QStringLiteral("palette_data"), QString::fromStdString(document.dump())}};
}

AppColorTheme AppColorTheme::copyWith(std::optional<QString> name, std::optional<AppThemePalette> light,
                                      std::optional<AppThemePalette> dark) const
{
    return AppColorTheme(themeId_, name ? *name : name_, light ? *light : light_, dark ? *dark : dark_);
}
