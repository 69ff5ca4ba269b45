/*
 * Builds a sub-series from a database row by column name; a missing column gives the zero or empty
 * value of its type.
 */
#include "app/model/sub_series.h"

SubSeries SubSeries::fromMap(const QVariantMap& row)
{
    SubSeries entry;
    entry.subSeriesId = row.value(QStringLiteral("sub_series_id")).toLongLong();
    entry.seriesId = row.value(QStringLiteral("series_id")).toLongLong();
    entry.name = row.value(QStringLiteral("name")).toString();
    entry.description = row.value(QStringLiteral("description")).toString();
    entry.coverId = row.value(QStringLiteral("cover_id")).toLongLong();
    // Only 1 marks the default entry; 0, 2 and NULL all read as false.
    entry.isDefault = row.value(QStringLiteral("is_default")).toLongLong() == 1;
    entry.sortOrder = row.value(QStringLiteral("sort_order")).toInt();
    entry.sortMethod = row.value(QStringLiteral("sort_method")).toString();
    // Stays text, so an unset direction remains an empty string.
    entry.sortAscending = row.value(QStringLiteral("sort_ascending")).toString();
    return entry;
}
