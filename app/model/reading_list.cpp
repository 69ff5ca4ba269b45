/*
 * Builds a reading list from one query row. The identifying columns must be there or the row is
 * refused, while count, covers and colour are optional and leave their defaults when null.
 */
#include "app/model/reading_list.h"

#include "app/model/book.h"

#include "platform/tarvo_error.h"

#include <cmath>

ReadingList ReadingList::fromMap(const QVariantMap& row)
{
    const QVariant id = row.value(QStringLiteral("list_id"));
    const QVariant name = row.value(QStringLiteral("name"));
    const QVariant created = row.value(QStringLiteral("created_at"));
    // The id must arrive as a 64-bit integer; the same number as text is refused. An empty but
    // non-null name passes.
    if (id.isNull() || id.typeId() != QMetaType::LongLong || name.isNull() || created.isNull()) {
        throw FormatError(QStringLiteral("Reading list row lacks list_id, name or created_at"));
    }
    ReadingList list;
    list.listId = id.toLongLong();
    list.name = name.toString();
    list.createdAt = created.toString();
    const QVariant count = row.value(QStringLiteral("book_count"));
    if (!count.isNull()) {
        // QVariant::toInt would round a double, so 2.9 is cut to 2 here first.
        list.bookCount = count.typeId() == QMetaType::Double ? int(std::trunc(count.toDouble())) : count.toInt();
    }
    const QVariant primary = row.value(QStringLiteral("primary_cover_key"));
    if (!primary.isNull()) {
        list.coverKeys.append(primary.toString());
    }
    // The primary cover goes in first and takes one of the five places. With primary "7" and
    // cover_keys "7,,3,9" the result is 7, 3, 9: the empty part and the repeat are dropped.
    for (const QString& key : row.value(QStringLiteral("cover_keys")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (list.coverKeys.size() >= maxCoverKeys) {
            break;
        }
        if (!list.coverKeys.contains(key)) {
            list.coverKeys.append(key);
        }
    }
    const QVariant color = row.value(QStringLiteral("theme_color"));
    if (!color.isNull()) {
        bool ok = false;
        const QString text = color.toString().trimmed();
        // Base 10 fails on "0xFF112233", which sends that form to the branch below. Text that fits
        // neither form leaves the colour unset.
        const qint64 value = text.toLongLong(&ok);
        if (ok) {
            list.themeColor = value;
        } else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            // Imports and cover changes store the "0x" form.
            if (const std::optional<QRgb> hex = Book::parseThemeColor(text)) {
                list.themeColor = qint64(*hex);
            }
        }
    }
    return list;
}
