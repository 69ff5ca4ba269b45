/*
 * Builds a series from a database row whose columns may be missing or null. Plain columns go
 * through QVariant conversions that turn null into 0 or empty text, while tag ids and preset ids
 * have helpers of their own because their values need more care. A malformed tag list is the one
 * thing that makes reading throw.
 */
#include "app/model/serise.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Accepts a ready list or JSON text and brings both to one QVariantList, so the number filter
// below serves either source. Order and duplicates are kept.
QList<qint64> tagIds(const QVariant& value)
{
    QVariantList items;
    if (value.typeId() == QMetaType::QVariantList) {
        items = value.toList();
    } else {
        const QString text = value.isNull() ? QString() : value.toString().trimmed();
        // Null, blank and the JSON word "null" mean no tags; this must come before parsing, which
        // would reject them as no array.
        if (text.isEmpty() || text == QStringLiteral("null")) {
            return {};
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            throw FormatError(QStringLiteral("Invalid series tag id payload: ") + text);
        }
        items = document.array().toVariantList();
    }
    QList<qint64> ids;
    for (const QVariant& item : items) {
        // Only numbers count: a text or a flag in the list is no tag id.
        switch (item.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            // The cast drops a fraction, so 3.7 becomes 3.
            ids.append(static_cast<qint64>(item.toDouble()));
            break;
        default:
            break;
        }
    }
    return ids;
}

// Keeps "no preset" apart from the id 0, which a bare toLongLong would merge.
std::optional<qint64> presetId(const QVariant& value)
{
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.toLongLong();
}

} // namespace

Serise Serise::fromMap(const QVariantMap& row)
{
    Serise series;
    series.seriesId = row.value(QStringLiteral("series_id")).toLongLong();
    series.seriesName = row.value(QStringLiteral("series_name")).toString();
    series.coverId = row.value(QStringLiteral("cover_id")).toLongLong();
    series.description = row.value(QStringLiteral("description")).toString();
    // Flags are true for exactly 1; null, 0 or 2 read as false.
    series.isPrivate = row.value(QStringLiteral("isPrivate")).toLongLong() == 1;
    series.seriesTagIds = tagIds(row.value(QStringLiteral("series_tag_ids")));
    series.autoAddTags = row.value(QStringLiteral("auto_add_tags")).toLongLong() == 1;
    series.overrideBookTags = row.value(QStringLiteral("override_book_tags")).toLongLong() == 1;
    series.sortMethod = row.value(QStringLiteral("sort_method")).toString();
    series.sortAscending = row.value(QStringLiteral("sort_ascending")).toString();
    series.novelStylePresetId = presetId(row.value(QStringLiteral("novel_style_preset_id")));
    series.comicStylePresetId = presetId(row.value(QStringLiteral("comic_style_preset_id")));
    series.pdfStylePresetId = presetId(row.value(QStringLiteral("pdf_style_preset_id")));
    return series;
}

Serise Serise::copyWith(QList<qint64> tagIds) const
{
    Serise copy = *this;
    // The parameter hides the tagIds helper of the same name. It is taken by value so that it can
    // be moved in.
    copy.seriesTagIds = std::move(tagIds);
    return copy;
}
