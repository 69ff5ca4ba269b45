#include "app/service/sort_data.h"

#include "app/main_controller.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/recent_reading_order.h"
#include "platform/controller_registry.h"

#include <algorithm>

namespace {

// Sorts the rows by one value each, read once before the sort.
template <typename Value, typename Compare>
void sortByValues(QList<QVariantMap>& rows, std::vector<Value> values, Compare compare)
{
    std::vector<qsizetype> order(static_cast<size_t>(rows.size()));
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<qsizetype>(i);
    }
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return compare(values[static_cast<size_t>(a)], values[static_cast<size_t>(b)]) < 0; });
    QList<QVariantMap> sorted;
    sorted.reserve(rows.size());
    for (qsizetype index : order) {
        sorted.append(std::move(rows[index]));
    }
    rows = std::move(sorted);
}

void sortByPinyin(QList<QVariantMap>& rows, const QString& key, bool ascending)
{
    // Each name's pinyin key is built once for the sort and kept beside its row.
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(static_cast<size_t>(rows.size()));
    for (const QVariantMap& row : rows) {
        QString name = row.value(key).toString();
        keyed.emplace_back(NaturalSort::pinyinSortKey(name), std::move(name));
    }
    sortByValues(rows, std::move(keyed), [ascending](const auto& a, const auto& b) {
        int result = NaturalSort::compare(a.first, b.first);
        if (result == 0) {
            result = NaturalSort::compare(a.second, b.second);
        }
        return ascending ? result : -result;
    });
}

qint64 timeKeyOrNever(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString) {
        return value.toLongLong();
    }
    try {
        return RecentReadingOrder::timeKey(value.toString());
    } catch (const FormatError&) {
        return 0;
    }
}

void sortByTimeKey(QList<QVariantMap>& rows, const QString& key, bool ascending)
{
    std::vector<std::pair<qint64, qint64>> times;
    times.reserve(static_cast<size_t>(rows.size()));
    for (const QVariantMap& row : rows) {
        times.emplace_back(timeKeyOrNever(row.value(key)), row.value(QStringLiteral("book_id")).toLongLong());
    }
    sortByValues(rows, std::move(times), [ascending](const auto& a, const auto& b) {
        if (a.first != b.first) {
            const int result = a.first < b.first ? -1 : 1;
            return ascending ? result : -result;
        }
        return a.second < b.second ? -1 : (a.second > b.second ? 1 : 0);
    });
}

QCoro::Task<> sortBySettings(QList<QVariantMap>& rows, QString methodKey, QString ascendingKey)
{
    const QString method = co_await librarySetting(methodKey, QStringLiteral("time"));
    const bool ascending = co_await librarySetting(ascendingKey, QStringLiteral("true")) == QLatin1String("true");
    applySortData(rows, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"), method, ascending);
}

} // namespace

void applySortData(QList<QVariantMap>& rows, const QString& nameKey, const std::optional<QString>& authorKey,
                   const std::optional<QString>& timeKey, const QString& method, bool ascending)
{
    if (method == QLatin1String("sort")) {
        sortByPinyin(rows, nameKey, ascending);
    } else if (method == QLatin1String("author") && authorKey) {
        sortByPinyin(rows, *authorKey, ascending);
    } else if (method == QLatin1String("readTime") && timeKey) {
        sortByTimeKey(rows, *timeKey, ascending);
    } else if (method == QLatin1String("time") && !ascending) {
        std::reverse(rows.begin(), rows.end());
    }
}

void applyTagSort(QList<QVariantMap>& rows, const QString& method, bool ascending)
{
    if (method == QLatin1String("initial")) {
        sortByPinyin(rows, QStringLiteral("tag_name"), ascending);
    } else if (method == QLatin1String("createTime") && !ascending) {
        std::reverse(rows.begin(), rows.end());
    }
}

QCoro::Task<QString> librarySetting(QString key, QString defaultValue)
{
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_return co_await main->getData(key, defaultValue);
    }
    co_return defaultValue;
}

QCoro::Task<> sortData(QList<QVariantMap>& rows)
{
    co_await sortBySettings(rows, QStringLiteral("sortMethod"), QStringLiteral("sortAscending"));
}

QCoro::Task<> sortTagBookData(QList<QVariantMap>& rows)
{
    co_await sortBySettings(rows, QStringLiteral("tagBookSortMethod"), QStringLiteral("tagBookSortAscending"));
}

QCoro::Task<> sortTagData(QList<QVariantMap>& rows)
{
    const QString method = co_await librarySetting(QStringLiteral("tagSortMethod"), QStringLiteral("createTime"));
    const bool ascending = co_await librarySetting(QStringLiteral("tagSortAscending"), QStringLiteral("true")) == QLatin1String("true");
    applyTagSort(rows, method, ascending);
}
