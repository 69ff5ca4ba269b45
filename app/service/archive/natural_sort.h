#pragma once

#include <QString>

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

// The one order of names used wherever a person expects 'page2' before 'page10': runs of
// ASCII digits compare by value, everything else by UTF-16 code units after lower-casing,
// and only identical names tie.
class NaturalSort {
public:
    using Comparator = std::function<int(const QString&, const QString&)>;

    // -1 when a orders first, 1 when b does, 0 only for identical names.
    static int compare(const QString& a, const QString& b);
    // Orders by pronunciation of Chinese characters; equal keys fall back to compare.
    static int comparePinyin(const QString& a, const QString& b);
    // Same result as comparePinyin, with each name's key computed once for the life of
    // the returned function. Make one per sort.
    static Comparator pinyinComparator();

    // The key comparePinyin orders by ('第12话' gives 'di12hua'); a sort that reads each
    // name once can keep the keys beside its rows.
    static QString pinyinSortKey(const QString& name);

    // A name's pinyin order made once: compareKeys(pinyinKey(a), pinyinKey(b)) is
    // comparePinyin(a, b), without the transliteration and lower-casing of every pair.
    struct PinyinKey {
        QString key;
        QString keyLower;
        QString name;
        QString nameLower;
    };
    static PinyinKey pinyinKey(const QString& name);
    static int compareKeys(const PinyinKey& a, const PinyinKey& b);

    // Sorts `items` stably by `compare(keyA, keyB, itemA, itemB)` (negative, 0, positive),
    // with the pinyin key of each item's `nameOf(item)` made once.
    template <typename List, typename NameOf, typename Compare>
    static void stableSortByPinyinKeys(List& items, NameOf nameOf, Compare compare)
    {
        std::vector<PinyinKey> keys;
        keys.reserve(size_t(items.size()));
        for (const auto& item : std::as_const(items)) {
            keys.push_back(pinyinKey(nameOf(item)));
        }
        std::vector<qsizetype> order(size_t(items.size()));
        std::iota(order.begin(), order.end(), qsizetype(0));
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return compare(keys[size_t(a)], keys[size_t(b)], items[a], items[b]) < 0;
        });
        List sorted;
        sorted.reserve(items.size());
        for (const qsizetype index : order) {
            sorted.append(std::move(items[index]));
        }
        items = std::move(sorted);
    }

    // For sorting algorithms that take a less-than.
    static bool lessThan(const QString& a, const QString& b) { return compare(a, b) < 0; }

private:
    static QStringView trimLeadingZeros(QStringView digits);
    // compare() of two names already lower-cased beside them.
    static int compareLowered(QStringView lowerA, QStringView lowerB, QStringView a, QStringView b);
};
