/*
 * Checks the ordering of library rows held as variant maps. RecentReadingOrder is built from the
 * book rows and then sorts books or series by when they were last opened, while applySortData and
 * applyTagSort sort by a method given by name. The sorts work in place, and the tests compare the
 * resulting ids.
 */
#include "app/service/recent_reading_order.h"
#include "app/service/sort_data.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

// The name is used as the author too, so sorting by either must give the same order. The text null
// is the default series and stands for a book without one.
QVariantMap bookRow(qint64 id, const QString& lastTime, const QVariant& series = u"null"_qs, const QString& name = {})
{
    return {{u"book_id"_qs, id}, {u"lastTime"_qs, lastTime}, {u"seriesId"_qs, series}, {u"name"_qs, name},
            {u"author"_qs, name}};
}

QList<qint64> idsOf(const QList<QVariantMap>& rows, const QString& key = u"book_id"_qs)
{
    QList<qint64> ids;
    for (const QVariantMap& row : rows) {
        ids << row.value(key).toLongLong();
    }
    return ids;
}

} // namespace

TEST(RecentReadingOrder, TimeKeysOrderLikeTheTimesTheyStandFor)
{
    EXPECT_EQ(RecentReadingOrder::timeKey(u"000000"_qs), 0);
    // Each part is padded to two digits after the year, so 7:8:9 becomes 070809 and comparing the
    // numbers compares the times. The value 000000 becomes 0 and counts as older than any date.
    EXPECT_EQ(RecentReadingOrder::timeKey(u"2024-3-5-7:8:9"_qs), 20240305070809);
    EXPECT_EQ(RecentReadingOrder::timeKey(u"2024-12-1-9:5:0"_qs), 20241201090500);
    // Compared as text, month 10 would come before month 9.
    EXPECT_LT(RecentReadingOrder::timeKey(u"2024-9-30-10:0:0"_qs), RecentReadingOrder::timeKey(u"2024-10-1-9:0:0"_qs));
    // Refused are missing or extra parts, letters, signs and a year too large for the key.
    for (const QString& bad : {u""_qs, u"yesterday"_qs, u"2024-3-5"_qs, u"2024-3-5-7:8"_qs, u"2024-x-5-7:8:9"_qs,
                               u"2024-3-5-7:8:9:1"_qs, u"-3-5-7:8:9"_qs, u"99999999999-1-1-0:0:0"_qs, u"2024-+3-5-7:8:9"_qs}) {
        EXPECT_THROW(RecentReadingOrder::timeKey(bad), FormatError) << bad.toStdString();
    }
}

TEST(RecentReadingOrder, SortsBooksNewestFirstWithTiesBySmallerId)
{
    QList<QVariantMap> rows = {bookRow(4, u"2024-1-1-0:0:0"_qs), bookRow(2, u"2024-10-1-9:0:0"_qs),
                               bookRow(3, u"2024-1-1-0:0:0"_qs), bookRow(1, u"000000"_qs)};
    const RecentReadingOrder order(rows);
    order.sortBooks(rows);
    EXPECT_EQ(idsOf(rows), QList<qint64>({2, 3, 4, 1}));
    // Not a plain reversal: books 3 and 4 share a time, and the smaller id stays first in both
    // directions.
    order.sortBooks(rows, true);
    EXPECT_EQ(idsOf(rows), QList<qint64>({1, 3, 4, 2}));
}

TEST(RecentReadingOrder, SeriesTakeTheNewestOpeningOfTheirBooks)
{
    // Series 10 appears once as text and once as a number, and both books count towards it, so its
    // time is that of book 2. Books 5 and 6 are the newest but belong to no series and must not
    // affect the result.
    const QList<QVariantMap> books = {bookRow(1, u"2024-1-1-0:0:0"_qs, u"10"_qs), bookRow(2, u"2024-5-1-0:0:0"_qs, 10LL),
                                      bookRow(3, u"2024-3-1-0:0:0"_qs, u"11"_qs), bookRow(4, u"000000"_qs, u"12"_qs),
                                      bookRow(5, u"2025-1-1-0:0:0"_qs, u"null"_qs), bookRow(6, u"2025-1-1-0:0:0"_qs, QVariant())};
    const RecentReadingOrder order(books);
    QList<QVariantMap> series = {{{u"series_id"_qs, 12LL}}, {{u"series_id"_qs, 11LL}}, {{u"series_id"_qs, 10LL}},
                                 {{u"series_id"_qs, 13LL}}};
    order.sortSeries(series, false);
    // Series 13 has no books and ranks with series 12, whose only book has the time 000000. The
    // tie goes to the smaller id in both directions.
    EXPECT_EQ(idsOf(series, u"series_id"_qs), QList<qint64>({10, 11, 12, 13}));
    order.sortSeries(series, true);
    EXPECT_EQ(idsOf(series, u"series_id"_qs), QList<qint64>({12, 13, 11, 10}));
}

TEST(SortData, SortsRowsByEachMethod)
{
    const QList<QVariantMap> rows = {bookRow(1, u"2024-10-1-9:0:0"_qs, {}, u"第10话"_qs), bookRow(2, u"000000"_qs, {}, u"Alpha"_qs),
                                     bookRow(3, u"2024-9-30-10:0:0"_qs, {}, u"第2话"_qs), bookRow(4, u"2024-9-30-10:0:0"_qs, {}, u"北京"_qs)};
    struct Case {
        QString method;
        bool ascending;
        std::optional<QString> authorKey;
        std::optional<QString> timeKey;
        QList<qint64> expected;
    };
    // The time method keeps the given order when ascending and reverses it when descending. Names
    // compare their numbers by value, so 第2话 comes before 第10话. Under readTime, rows 3 and 4 have
    // equal times and keep their order both ways. An unknown method, or one whose key is absent,
    // leaves the rows as they were.
    const QList<Case> cases = {
        {u"time"_qs, true, u"author"_qs, u"lastTime"_qs, {1, 2, 3, 4}},
        {u"time"_qs, false, u"author"_qs, u"lastTime"_qs, {4, 3, 2, 1}},
        {u"sort"_qs, true, u"author"_qs, u"lastTime"_qs, {2, 4, 3, 1}},
        {u"sort"_qs, false, u"author"_qs, u"lastTime"_qs, {1, 3, 4, 2}},
        {u"author"_qs, true, u"author"_qs, u"lastTime"_qs, {2, 4, 3, 1}},
        {u"author"_qs, true, std::nullopt, u"lastTime"_qs, {1, 2, 3, 4}},
        {u"readTime"_qs, true, u"author"_qs, u"lastTime"_qs, {2, 3, 4, 1}},
        {u"readTime"_qs, false, u"author"_qs, u"lastTime"_qs, {1, 3, 4, 2}},
        {u"readTime"_qs, false, u"author"_qs, std::nullopt, {1, 2, 3, 4}},
        {u"other"_qs, false, u"author"_qs, u"lastTime"_qs, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // Sorted in place, so every case starts from a fresh copy.
        QList<QVariantMap> sorted = rows;
        applySortData(sorted, u"name"_qs, c.authorKey, c.timeKey, c.method, c.ascending);
        EXPECT_EQ(idsOf(sorted), c.expected) << c.method.toStdString() << " " << c.ascending;
    }
}

TEST(SortData, SortsTagsByNameOrCreation)
{
    const QList<QVariantMap> tags = {{{u"tag_id"_qs, 1LL}, {u"tag_name"_qs, u"上海"_qs}},
                                     {{u"tag_id"_qs, 2LL}, {u"tag_name"_qs, u"tag10"_qs}},
                                     {{u"tag_id"_qs, 3LL}, {u"tag_name"_qs, u"tag9"_qs}}};
    // By initial, 上海 goes ahead of the tags, as its reading starts with s, and tag9 comes before
    // tag10. An unknown method changes nothing, even when descending is asked for.
    const std::vector<std::tuple<QString, bool, QList<qint64>>> cases = {
        {u"initial"_qs, true, {1, 3, 2}}, {u"initial"_qs, false, {2, 3, 1}},
        {u"createTime"_qs, true, {1, 2, 3}}, {u"createTime"_qs, false, {3, 2, 1}}, {u"x"_qs, false, {1, 2, 3}}};
    for (const auto& [method, ascending, expected] : cases) {
        QList<QVariantMap> sorted = tags;
        applyTagSort(sorted, method, ascending);
        EXPECT_EQ(idsOf(sorted, u"tag_id"_qs), expected) << method.toStdString() << " " << ascending;
    }
}
