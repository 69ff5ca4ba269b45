#pragma once

#include "app/service/archive/natural_sort.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

// The candidates of the home recommendations: every row outside a series, in order,
// then one row per series (its first book in series order), in order of first appearance.
QList<QVariantMap> selectHomeRecommendationBooks(const QList<QVariantMap>& rows, const QString& idKey,
                                                 const QString& seriesKey);
// The same choice among `count` rows that are no maps, `valueOf` telling a row's value of a
// key: the places of the chosen rows, in that order.
using HomeRecommendationValueOf = std::function<QVariant(qsizetype row, const QString& key)>;
QList<qsizetype> selectHomeRecommendationPlaces(qsizetype count, const HomeRecommendationValueOf& valueOf,
                                                const QString& idKey, const QString& seriesKey);

// Two rows of one series: a non-zero "seriesLevel" before level 0, the smaller level
// first, then the names in natural pinyin order, then the smaller id.
int compareSeriesBooks(const QVariantMap& a, const QVariantMap& b, const QString& idKey,
                       const NaturalSort::Comparator& compareNames);
