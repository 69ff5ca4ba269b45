#pragma once

#include "app/model/sql_table.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Sorting of row maps by the library's sort settings, shared by the library, series, tag,
// reading-list and continuous-reading code. Every function sorts in place.
//
// Methods: "sort" (name, natural pinyin order), "author" (author key, same order),
// "readTime" (time key, newest last when ascending), "time" (the query order, reversed
// when descending); anything else, or a method whose key is absent, keeps the order.
// Last-opened texts are not zero-padded, so "readTime" compares their numeric keys, and
// equal keys keep the smaller "book_id" first; a text that is no time counts as never.
void applySortData(QList<QVariantMap>& rows, const QString& nameKey, const std::optional<QString>& authorKey,
                   const std::optional<QString>& timeKey, const QString& method, bool ascending);
// The same for the rows of a table.
void applySortData(SqlTable& table, const QString& nameKey, const std::optional<QString>& authorKey,
                   const std::optional<QString>& timeKey, const QString& method, bool ascending);
// The same order for `count` rows that are no maps: `valueOf` tells a row's value of a
// key (null when it has none). Gives the rows' places, first to last.
QList<qsizetype> sortDataOrder(qsizetype count, const std::function<QVariant(qsizetype row, const QString& key)>& valueOf,
                               const QString& nameKey, const std::optional<QString>& authorKey,
                               const std::optional<QString>& timeKey, const QString& method, bool ascending);

// The library's settings "sortMethod" and "sortAscending".
QCoro::Task<> sortData(QList<QVariantMap>& rows);
// "tagBookSortMethod" and "tagBookSortAscending".
QCoro::Task<> sortTagBookData(QList<QVariantMap>& rows);
// Tag rows: "initial" by "tag_name", "createTime" the query order (reversed when
// descending), by "tagSortMethod" and "tagSortAscending".
QCoro::Task<> sortTagData(QList<QVariantMap>& rows);
void applyTagSort(QList<QVariantMap>& rows, const QString& method, bool ascending);

// A stored setting through the main controller, the default without one.
QCoro::Task<QString> librarySetting(QString key, QString defaultValue);
