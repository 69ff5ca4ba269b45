#include "app/service/home_recommendations.h"

#include <QHash>

namespace {

bool outsideSeries(const QVariant& series)
{
    return series.isNull() || series.toString() == QLatin1String("null");
}

} // namespace

int compareSeriesBooks(const QVariantMap& a, const QVariantMap& b, const QString& idKey,
                       const NaturalSort::Comparator& compareNames)
{
    const qint64 levelA = a.value(QStringLiteral("seriesLevel")).toLongLong();
    const qint64 levelB = b.value(QStringLiteral("seriesLevel")).toLongLong();
    if ((levelA == 0) != (levelB == 0)) {
        return levelA == 0 ? 1 : -1;
    }
    if (levelA != levelB) {
        return levelA < levelB ? -1 : 1;
    }
    const int byName = compareNames(a.value(QStringLiteral("name")).toString(), b.value(QStringLiteral("name")).toString());
    if (byName != 0) {
        return byName;
    }
    const qint64 idA = a.value(idKey).toLongLong();
    const qint64 idB = b.value(idKey).toLongLong();
    return idA < idB ? -1 : (idA > idB ? 1 : 0);
}

QList<QVariantMap> selectHomeRecommendationBooks(const QList<QVariantMap>& rows, const QString& idKey,
                                                 const QString& seriesKey)
{
    const NaturalSort::Comparator compareNames = NaturalSort::pinyinComparator();
    QList<QVariantMap> loose;
    QList<QString> seriesOrder;
    QHash<QString, QVariantMap> firstOfSeries;
    for (const QVariantMap& row : rows) {
        const QVariant series = row.value(seriesKey);
        if (outsideSeries(series)) {
            loose.append(row);
            continue;
        }
        const QString key = series.toString();
        auto found = firstOfSeries.find(key);
        if (found == firstOfSeries.end()) {
            seriesOrder.append(key);
            firstOfSeries.insert(key, row);
        } else if (compareSeriesBooks(row, *found, idKey, compareNames) < 0) {
            *found = row;
        }
    }
    for (const QString& key : seriesOrder) {
        loose.append(firstOfSeries.value(key));
    }
    return loose;
}
