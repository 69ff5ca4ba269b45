/*
 * Converts a colour theme to a table row and back. On reading, the palette text passes checks of
 * type, size, depth and version before its two palettes are handed to AppThemePalette; a failed
 * check raises a FormatError, so no half-read theme comes back. Writing builds the same document
 * shape with an ordered JSON type, which keeps members in the order they are inserted.
 */
#include "app/model/app_color_theme.h"

#include "platform/tarvo_error.h"

#include <QJsonDocument>

#include <nlohmann/json.hpp>

namespace {

// A stored document is a few kilobytes; far larger or deeper ones are refused unread.
constexpr qsizetype maxPaletteDataBytes = 1024 * 1024;
// The documents toMap writes nest three deep: document, palette, colors.
constexpr int maxPaletteDataDepth = 8;

// The nesting depth of a JSON text, counted without parsing it; strings are skipped so
// brackets inside them do not count. Stops once past `limit`.
int themeJsonDepth(const QByteArray& text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // In "a\"[" the backslash sets escaped, so the next quote does not end the string and
            // the bracket stays uncounted.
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
            // With a limit of 8 the ninth open bracket returns 9 and the rest is not scanned.
            if (++depth > limit) {
                return depth;
            }
        } else if (c == '}' || c == ']') {
            // Stray closers can take this below zero; balance is left to the parser, which refuses
            // such text.
            --depth;
        }
    }
    // Zero stands for "within the limit", not for the real depth, so the result is only good for
    // comparing with the limit.
    return 0;
}

nlohmann::ordered_json parsePaletteData(const QVariant& data)
{
    const FormatError unsupported(QStringLiteral("Unsupported app theme format"));
    if (data.typeId() != QMetaType::QString) {
        throw unsupported;
    }
    const QByteArray text = data.toString().toUtf8();
    // The size is that of the UTF-8 bytes and is tested first, so an oversized text is not even
    // scanned for depth. Both tests come before the parser builds anything.
    if (text.size() > maxPaletteDataBytes || themeJsonDepth(text, maxPaletteDataDepth) > maxPaletteDataDepth) {
        throw unsupported;
    }
    // The final false turns parse exceptions off: malformed text gives a discarded value, which
    // the is_object test below refuses.
    nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!document.is_object()) {
        throw unsupported;
    }
    const auto version = document.find("formatVersion");
    // Both 1 and 1.0 pass; the text "1" and true are no numbers and are refused.
    if (version == document.end() || !version->is_number() || version->get<double>() != 1.0) {
        throw unsupported;
    }
    return document;
}

// One palette member, read by the palette's own rules (numbers as doubles: exact up to
// 2^53, so every 32-bit ARGB value survives).
AppThemePalette paletteFrom(const nlohmann::ordered_json& member)
{
    // The two JSON libraries share no types, so the member crosses over as text. The caller has
    // already made sure it is an object.
    const std::string text = member.dump();
    const QJsonDocument palette = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    return AppThemePalette::fromJson(palette.object());
}

// {"seed": ARGB, "colors": {role: ARGB, ...}}, the roles in their fixed order.
nlohmann::ordered_json paletteDocument(const AppThemePalette& palette)
{
    nlohmann::ordered_json colors = nlohmann::ordered_json::object();
    for (const QString& role : ColorScheme::roleNames()) {
        // Opaque black is written as 4278190080, the lowest value the palette reader accepts.
        colors[role.toStdString()] = static_cast<std::uint64_t>(palette.color(role).rgba());
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["seed"] = static_cast<std::uint64_t>(palette.seed().rgba());
    document["colors"] = std::move(colors);
    return document;
}

} // namespace

AppColorTheme::AppColorTheme(QString themeId, QString name, AppThemePalette light, AppThemePalette dark)
    : themeId_(std::move(themeId)), name_(std::move(name)), light_(std::move(light)), dark_(std::move(dark))
{
}

AppColorTheme AppColorTheme::fromMap(const QVariantMap& row)
{
    // Parsed before the id and name are looked at, so a bad document is reported first.
    const nlohmann::ordered_json document = parsePaletteData(row.value(QStringLiteral("palette_data")));
    const QVariant id = row.value(QStringLiteral("theme_id"));
    const QVariant name = row.value(QStringLiteral("name"));
    const auto light = document.find("light");
    const auto dark = document.find("dark");
    // The comparisons with end() must stay ahead of the dereferences they protect.
    if (id.typeId() != QMetaType::QString || id.toString().isEmpty() || name.typeId() != QMetaType::QString
        || name.toString().trimmed().isEmpty() || light == document.end() || !light->is_object()
        || dark == document.end() || !dark->is_object()) {
        throw FormatError(QStringLiteral("Invalid app color theme"));
    }
    return AppColorTheme(id.toString(), name.toString(), paletteFrom(*light), paletteFrom(*dark));
}

QVariantMap AppColorTheme::toMap() const
{
    if (themeId_.isEmpty() || name_.trimmed().isEmpty()) {
        throw FormatError(QStringLiteral("App color theme requires an id and name"));
    }
    // Written in this order, whatever order a JSON object keeps its members in.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    // Must match the version parsePaletteData asks for, or saved themes could not be read again.
    document["formatVersion"] = 1;
    document["light"] = paletteDocument(light_);
    document["dark"] = paletteDocument(dark_);
    return QVariantMap{{QStringLiteral("theme_id"), themeId_},
                       {QStringLiteral("name"), name_.trimmed()},
                       {QStringLiteral("palette_data"), QString::fromStdString(document.dump())}};
}

// Nothing is checked here: an empty name is accepted and only fails later in toMap.
AppColorTheme AppColorTheme::copyWith(std::optional<QString> name, std::optional<AppThemePalette> light,
                                      std::optional<AppThemePalette> dark) const
{
    return AppColorTheme(themeId_, name ? std::move(*name) : name_, light ? std::move(*light) : light_,
                         dark ? std::move(*dark) : dark_);
}
