/*
 * Picks the home candidates in one pass over the rows, reading values through a callback so that
 * maps and other row stores share the same selection and ordering code. Rows outside a series are
 * taken as they come; for each series the best row so far is kept and replaced when a later one
 * sorts before it. The result is a list of places in the input, which the map version turns back
 * into rows.
 */
#include "app/service/home_recommendations.h"

#include <QHash>

namespace {

bool outsideSeries(const QVariant& series)
{
    // A key missing from a row map gives a null value; the text "null" is treated the same way.
    return series.isNull() || series.toString() == QLatin1String("null");
}

int compareSeriesRows(const HomeRecommendationValueOf& valueOf, qsizetype a, qsizetype b, const QString& idKey,
                      const NaturalSort::Comparator& compareNames)
{
    static const QString seriesLevel = QStringLiteral("seriesLevel");
    static const QString name = QStringLiteral("name");
    const qint64 levelA = valueOf(a, seriesLevel).toLongLong();
    const qint64 levelB = valueOf(b, seriesLevel).toLongLong();
    if ((levelA == 0) != (levelB == 0)) {
        // Level 0, which a missing or non-numeric value also gives, goes last: levels 2, 0, 1 sort
        // as 1, 2, 0.
        return levelA == 0 ? 1 : -1;
    }
    if (levelA != levelB) {
        return levelA < levelB ? -1 : 1;
    }
    const int byName = compareNames(valueOf(a, name).toString(), valueOf(b, name).toString());
    if (byName != 0) {
        return byName;
    }
    const qint64 idA = valueOf(a, idKey).toLongLong();
    const qint64 idB = valueOf(b, idKey).toLongLong();
    return idA < idB ? -1 : (idA > idB ? 1 : 0);
}

} // namespace

int compareSeriesBooks(const QVariantMap& a, const QVariantMap& b, const QString& idKey,
                       const NaturalSort::Comparator& compareNames)
{
    const HomeRecommendationValueOf valueOf = [&a, &b](qsizetype row, const QString& key) {
        return (row == 0 ? a : b).value(key);
    };
    return compareSeriesRows(valueOf, 0, 1, idKey, compareNames);
}

QList<qsizetype> selectHomeRecommendationPlaces(qsizetype count, const HomeRecommendationValueOf& valueOf,
                                                const QString& idKey, const QString& seriesKey)
{
    const NaturalSort::Comparator compareNames = NaturalSort::pinyinComparator();
    QList<qsizetype> loose;
    // QHash has no fixed order, so the order of first appearance is kept here.
    QList<QString> seriesOrder;
    QHash<QString, qsizetype> firstOfSeries;
    for (qsizetype row = 0; row < count; ++row) {
        const QVariant series = valueOf(row, seriesKey);
        if (outsideSeries(series)) {
            loose.append(row);
            continue;
        }
        const QString key = series.toString();
        auto found = firstOfSeries.find(key);
        if (found == firstOfSeries.end()) {
            seriesOrder.append(key);
            // A later row must sort strictly before this one to replace it, so a tie keeps the
            // earlier row.
            firstOfSeries.insert(key, row);
        } else if (compareSeriesRows(valueOf, row, *found, idKey, compareNames) < 0) {
            *found = row;
        }
    }
    // For rows 0 to 3 being series A level 2, no series, series B, and series A level 1, `loose`
    // holds [1], A points to 3 and B to 2, so the result is [1, 3, 2].
    for (const QString& key : seriesOrder) {
        loose.append(firstOfSeries.value(key));
    }
    return loose;
}

QList<QVariantMap> selectHomeRecommendationBooks(const QList<QVariantMap>& rows, const QString& idKey,
                                                 const QString& seriesKey)
{
    const HomeRecommendationValueOf valueOf = [&rows](qsizetype row, const QString& key) { return rows[row].value(key); };
    QList<QVariantMap> chosen;
    for (const qsizetype place : selectHomeRecommendationPlaces(rows.size(), valueOf, idKey, seriesKey)) {
        chosen.append(rows[place]);
    }
    return chosen;
}
