/*
 * Puts library rows and tag rows into the order that a method name and a direction ask for.
 * Sorting works on row places: the sort values are read once, the places are sorted by them, and
 * only then are the rows moved. Plain reversals of row maps skip that and happen in place. The
 * coroutines first read method and direction from the settings, then apply the same functions; the
 * caller's list must stay alive until they finish.
 */
#include "app/service/sort_data.h"

#include "app/service/main_controller.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/recent_reading_order.h"
#include "platform/controller_registry.h"

#include <algorithm>
#include <numeric>

namespace {

using SortValueOf = std::function<QVariant(qsizetype row, const QString& key)>;

// The places of `count` rows ordered by one value each, read once before the sort.
template <typename Value, typename Compare>
QList<qsizetype> orderByValues(std::vector<Value> values, Compare compare)
{
    // Sorts places instead of values: for the values 30, 10, 20 and an ascending compare the
    // result is 1, 2, 0. `compare` returns a negative number, zero or a positive one. std::sort
    // promises no order for ties, so a compare that cares about them has to break them itself.
    QList<qsizetype> order(static_cast<qsizetype>(values.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return compare(values[static_cast<size_t>(a)], values[static_cast<size_t>(b)]) < 0; });
    return order;
}

// Descending negates the comparison rather than reversing the result. A row without the key is
// sorted as an empty name.
QList<qsizetype> orderByPinyin(qsizetype count, const SortValueOf& valueOf, const QString& key, bool ascending)
{
    // Each name's pinyin key, lower-cased forms included, is built once for the sort and
    // kept beside its row: a comparison allocates nothing.
    std::vector<NaturalSort::PinyinKey> keyed;
    keyed.reserve(static_cast<size_t>(count));
    for (qsizetype row = 0; row < count; ++row) {
        keyed.push_back(NaturalSort::pinyinKey(valueOf(row, key).toString()));
    }
    return orderByValues(std::move(keyed), [ascending](const auto& a, const auto& b) {
        const int result = NaturalSort::compareKeys(a, b);
        return ascending ? result : -result;
    });
}

// Turns a stored time into a number that can be compared. Values that are not text are converted
// directly, a null one to 0, and text that RecentReadingOrder rejects also becomes 0. One bad row
// thus cannot end the whole sort with an exception.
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

// Pairs each time with its book id, and the direction applies to the time alone. For (100, id 7),
// (100, id 3), (50, id 9), ascending gives ids 9, 3, 7 and descending gives 3, 7, 9: the tie at
// 100 keeps the smaller id first both ways.
QList<qsizetype> orderByTimeKey(qsizetype count, const SortValueOf& valueOf, const QString& key, bool ascending)
{
    static const QString bookId = QStringLiteral("book_id");
    std::vector<std::pair<qint64, qint64>> times;
    times.reserve(static_cast<size_t>(count));
    for (qsizetype row = 0; row < count; ++row) {
        times.emplace_back(timeKeyOrNever(valueOf(row, key)), valueOf(row, bookId).toLongLong());
    }
    return orderByValues(std::move(times), [ascending](const auto& a, const auto& b) {
        if (a.first != b.first) {
            const int result = a.first < b.first ? -1 : 1;
            return ascending ? result : -result;
        }
        return a.second < b.second ? -1 : (a.second > b.second ? 1 : 0);
    });
}

// The places as they are, or backwards: a count of 3 gives 0, 1, 2 or 2, 1, 0.
QList<qsizetype> keptOrder(qsizetype count, bool reversed)
{
    QList<qsizetype> order(count);
    std::iota(order.begin(), order.end(), qsizetype(0));
    if (reversed) {
        std::reverse(order.begin(), order.end());
    }
    return order;
}

// Moves the rows into a new list, so order 2, 0, 1 puts the old row 2 first. `order` must name
// each place exactly once: a repeated place would yield a row already moved from, and an omitted
// one would be lost.
void reorderRows(QList<QVariantMap>& rows, const QList<qsizetype>& order)
{
    QList<QVariantMap> sorted;
    sorted.reserve(rows.size());
    for (qsizetype index : order) {
        sorted.append(std::move(rows[index]));
    }
    rows = std::move(sorted);
}

// The returned function refers to `rows` without copying, so it must not outlive the list or be
// used once rows are being moved. For an absent key it gives an invalid QVariant.
SortValueOf rowValues(const QList<QVariantMap>& rows)
{
    return [&rows](qsizetype row, const QString& key) { return rows[row].value(key); };
}

// With neither setting stored, "time" ascending applies and the rows stay as they came. Any stored
// direction other than exactly "true" counts as descending.
QCoro::Task<> sortBySettings(QList<QVariantMap>& rows, QString methodKey, QString ascendingKey)
{
    const QString method = co_await librarySetting(methodKey, QStringLiteral("time"));
    const bool ascending = co_await librarySetting(ascendingKey, QStringLiteral("true")) == QLatin1String("true");
    applySortData(rows, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"), method, ascending);
}

} // namespace

QList<qsizetype> sortDataOrder(qsizetype count, const SortValueOf& valueOf, const QString& nameKey,
                               const std::optional<QString>& authorKey, const std::optional<QString>& timeKey,
                               const QString& method, bool ascending)
{
    // A method whose optional key is missing falls through to the last line. "author" without an
    // author key is not "time", so it keeps the query order even when descending.
    if (method == QLatin1String("sort")) {
        return orderByPinyin(count, valueOf, nameKey, ascending);
    }
    if (method == QLatin1String("author") && authorKey) {
        return orderByPinyin(count, valueOf, *authorKey, ascending);
    }
    if (method == QLatin1String("readTime") && timeKey) {
        return orderByTimeKey(count, valueOf, *timeKey, ascending);
    }
    return keptOrder(count, method == QLatin1String("time") && !ascending);
}

void applySortData(QList<QVariantMap>& rows, const QString& nameKey, const std::optional<QString>& authorKey,
                   const std::optional<QString>& timeKey, const QString& method, bool ascending)
{
    // Needs no sort values, so the list is reversed directly. The branch below repeats the
    // conditions of sortDataOrder so that rows are not rebuilt just to keep their order.
    if (method == QLatin1String("time") && !ascending) {
        std::reverse(rows.begin(), rows.end());
    } else if (method == QLatin1String("sort") || (method == QLatin1String("author") && authorKey)
               || (method == QLatin1String("readTime") && timeKey)) {
        // The order is computed in full before reorderRows starts moving, so rowValues still reads
        // intact rows.
        reorderRows(rows, sortDataOrder(rows.size(), rowValues(rows), nameKey, authorKey, timeKey, method, ascending));
    }
}

void applySortData(SqlTable& table, const QString& nameKey, const std::optional<QString>& authorKey,
                   const std::optional<QString>& timeKey, const QString& method, bool ascending)
{
    // The cells lie in one flat list, row after row, so a row is a run of `width` values.
    const qsizetype count = table.rowCount();
    const qsizetype width = table.columns.size();
    const bool reversed = method == QLatin1String("time") && !ascending;
    // Returns early when there is nothing to reorder: fewer than two rows, or a method that keeps
    // the order.
    if (count < 2 || !(reversed || method == QLatin1String("sort") || (method == QLatin1String("author") && authorKey)
                       || (method == QLatin1String("readTime") && timeKey))) {
        return;
    }
    const SortValueOf valueOf = [&table](qsizetype row, const QString& key) { return table.value(row, key); };
    const QList<qsizetype> order = sortDataOrder(count, valueOf, nameKey, authorKey, timeKey, method, ascending);
    QVariantList sorted;
    sorted.reserve(table.values.size());
    for (qsizetype row : order) {
        for (qsizetype c = 0; c < width; ++c) {
            // With a width of 3, column 1 of row 2 is cell 2 * 3 + 1 = 7. Whole rows are moved
            // cell by cell and `columns` stays as it is, so names and cells still match.
            sorted.append(std::move(table.values[row * width + c]));
        }
    }
    table.values = std::move(sorted);
}

void applyTagSort(QList<QVariantMap>& rows, const QString& method, bool ascending)
{
    // Tag rows arrive in creation order as far as this function is concerned: ascending
    // "createTime" and unknown methods leave them alone.
    if (method == QLatin1String("initial")) {
        reorderRows(rows, orderByPinyin(rows.size(), rowValues(rows), QStringLiteral("tag_name"), ascending));
    } else if (method == QLatin1String("createTime") && !ascending) {
        std::reverse(rows.begin(), rows.end());
    }
}

QCoro::Task<QString> librarySetting(QString key, QString defaultValue)
{
    // The main controller may not be registered, in which case the default is the answer. Both
    // texts are taken by value, so they survive the suspension.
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

// Has its own default, "createTime", since tag rows know other method names than book rows.
QCoro::Task<> sortTagData(QList<QVariantMap>& rows)
{
    const QString method = co_await librarySetting(QStringLiteral("tagSortMethod"), QStringLiteral("createTime"));
    const bool ascending = co_await librarySetting(QStringLiteral("tagSortAscending"), QStringLiteral("true")) == QLatin1String("true");
    applyTagSort(rows, method, ascending);
}
