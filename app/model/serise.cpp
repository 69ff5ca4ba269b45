#include "app/model/serise.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QList<qint64> tagIds(const QVariant& value)
{
    QVariantList items;
    if (value.typeId() == QMetaType::QVariantList) {
        items = value.toList();
    } else {
        const QString text = value.isNull() ? QString() : value.toString().trimmed();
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
        bool ok = false;
        const double number = item.toDouble(&ok);
        if (ok) {
            ids.append(static_cast<qint64>(number));
        }
    }
    return ids;
}

} // namespace

Serise Serise::fromMap(const QVariantMap& row)
{
    Serise series;
    series.seriesId = row.value(QStringLiteral("series_id")).toLongLong();
    series.seriesName = row.value(QStringLiteral("series_name")).toString();
    series.seriesTagIds = tagIds(row.value(QStringLiteral("series_tag_ids")));
    series.autoAddTags = row.value(QStringLiteral("auto_add_tags")).toLongLong() == 1;
    series.overrideBookTags = row.value(QStringLiteral("override_book_tags")).toLongLong() == 1;
    series.sortMethod = row.value(QStringLiteral("sort_method")).toString();
    series.sortAscending = row.value(QStringLiteral("sort_ascending")).toString();
    return series;
}
