#pragma once

#include <QString>

#include <functional>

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

    // For sorting algorithms that take a less-than.
    static bool lessThan(const QString& a, const QString& b) { return compare(a, b) < 0; }

private:
    static QStringView trimLeadingZeros(QStringView digits);
};
