/*
 * Turns one stored row into a preset, refusing the row before anything else is read when its
 * reader type is not a known name.
 */
#include "app/model/style_preset.h"

#include "platform/tarvo_error.h"

#include <algorithm>

StylePreset StylePreset::fromMap(const QVariantMap& row)
{
    const QString type = row.value(QStringLiteral("reader_type")).toString();
    const bool known = std::any_of(stylePresetReaderTypeNames.begin(), stylePresetReaderTypeNames.end(),
                                   [&type](const char* name) { return type == QLatin1String(name); });
    // The comparison is exact, so "Novel" is refused, and so is a row without the column.
    if (!known) {
        throw FormatError(QStringLiteral("Unknown style preset reader type: ") + type);
    }
    StylePreset preset;
    preset.presetId = row.value(QStringLiteral("preset_id")).toLongLong();
    preset.name = row.value(QStringLiteral("name")).toString();
    // A null result leaves the default `styleData`, and the preset keeps its id and name.
    const std::shared_ptr<BookStyleMap> style =
        BookStyleMap::fromJsonObjectText(row.value(QStringLiteral("style_data")).toString());
    if (style) {
        preset.styleData = *style;
    }
    return preset;
}
