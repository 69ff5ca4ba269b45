/*
 * Checks the order NaturalSort gives to names, first with its plain comparison and then with the
 * pinyin one. Tables of pairs go through expectOrdered, while the list tests sort whole lists and
 * compare them with a written or separately sorted result. The pinyin order can be reached by a
 * function, a comparator object or keys made once per name, and the tests hold these routes to the
 * same answer, also when keys are made on several threads.
 */
#include "app/service/archive/natural_sort.h"

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

struct OrderCase {
    const char16_t* first;
    const char16_t* second;
};

// Asks for exactly -1 and 1, not just a sign, and swaps the arguments so that a comparison which
// ignores their order fails.
void expectOrdered(const NaturalSort::Comparator& compare, const std::vector<OrderCase>& cases)
{
    for (const auto& [firstText, secondText] : cases) {
        const QString first = QString::fromUtf16(firstText);
        const QString second = QString::fromUtf16(secondText);
        EXPECT_EQ(compare(first, second), -1) << first.toStdString() << " before " << second.toStdString();
        EXPECT_EQ(compare(second, first), 1) << second.toStdString() << " after " << first.toStdString();
    }
}

} // namespace

TEST(NaturalSort, OrdersNamesAsAPersonReadsThem)
{
    // Case decides only when nothing else does: a comes before B, yet File before file. Digit runs
    // compare by value, so 9a precedes 10, and the 30-digit runs show that a value may exceed 64
    // bits. Equal values fall back on the zeros: 007 before 7, but 0 before 00.
    expectOrdered(&NaturalSort::compare, {
        {u"page2", u"Page10"},
        {u"img9.jpg", u"img10.jpg"},
        {u"a", u"a1"},
        {u"a1", u"ab"},
        {u"007", u"7"},
        {u"0", u"00"},
        {u"File", u"file"},
        {u"a", u"B"},
        {u"1", u"a"},
        {u"1", u"_"},
        {u"9a", u"10"},
        {u"x99", u"x123456789012345678901234567890"},
        {u"x123456789012345678901234567889", u"x123456789012345678901234567890"},
        {u"", u"a"},
        {u"", u"0"},
        // Full-width digits are plain characters and compare by code unit, not by value.
        {u"\uFF11\uFF10", u"\uFF12"},
        {u"chapter 2/010.jpg", u"chapter 10/001.jpg"},
    });
}

TEST(NaturalSort, OnlyIdenticalNamesTie)
{
    EXPECT_EQ(NaturalSort::compare(QString(), QString()), 0);
    EXPECT_EQ(NaturalSort::compare(QStringLiteral("Page01.jpg"), QStringLiteral("Page01.jpg")), 0);
    // Both digit runs are worth 1, so only the leading zero keeps these names apart; a tie would
    // let a sort leave them in either order.
    EXPECT_NE(NaturalSort::compare(QStringLiteral("page01"), QStringLiteral("page1")), 0);
}

TEST(NaturalSort, SortsAListOfComicPages)
{
    QStringList names = {"p10.png", "P2.png", "p1.png", "cover.png", "p01.png", "p2.png"};
    std::sort(names.begin(), names.end(), &NaturalSort::lessThan);
    EXPECT_EQ(names, QStringList({"cover.png", "p01.png", "p1.png", "P2.png", "p2.png", "p10.png"}));
}

TEST(NaturalSort, PinyinOrdersChineseByPronunciation)
{
    // By code unit 上 (U+4E0A) would precede 北 (U+5317), but bei sorts before shang. 书 and 書 are
    // both read shu, so a further tie-break puts 书 first.
    const std::vector<OrderCase> cases = {
        {u"北京", u"上海"},
        {u"第2话", u"第10话"},
        {u"Alpha", u"北京"},
        {u"书", u"書"},
        {u"阿凡达", u"北京"},
        {u"绿野", u"马"},
    };
    expectOrdered(&NaturalSort::comparePinyin, cases);
    expectOrdered(NaturalSort::pinyinComparator(), cases);
    EXPECT_EQ(NaturalSort::comparePinyin(QStringLiteral("上海"), QStringLiteral("上海")), 0);
}

TEST(NaturalSort, PinyinComparatorSortsLikeComparePinyin)
{
    QStringList names = {u"第10话"_qs, u"上海"_qs, u"北京"_qs, u"第2话"_qs, u"Alpha"_qs, u"書"_qs, u"书"_qs};
    QStringList byFunction = names;
    // The comparison returns an int while std::sort wants a bool; passed directly, both -1 and 1
    // would count as true.
    std::sort(byFunction.begin(), byFunction.end(),
              [](const QString& a, const QString& b) { return NaturalSort::comparePinyin(a, b) < 0; });
    const auto comparator = NaturalSort::pinyinComparator();
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return comparator(a, b) < 0; });
    EXPECT_EQ(names, byFunction);
    EXPECT_EQ(names, QStringList({u"Alpha"_qs, u"北京"_qs, u"第2话"_qs, u"第10话"_qs, u"上海"_qs, u"书"_qs, u"書"_qs}));
}

// Keys made once per name order exactly as the comparison of every pair: Chinese
// (simplified and traditional, a rare character beyond the BMP), accents, digits with
// leading zeros, case and exact duplicates.
TEST(NaturalSort, KeyedSortKeepsThePairwiseOrder)
{
    const QStringList names = {
        u"第10话"_qs, u"第2话"_qs,  u"第02话"_qs, u"上海"_qs,  u"書"_qs,      u"书"_qs,     u"北京"_qs,   u"绿野"_qs,
        u"马"_qs,    u"𠀀"_qs,    u"Émile"_qs, u"emile"_qs, u"Emile"_qs,   u"éclair"_qs, u"Zoë"_qs,    u"zoe"_qs,
        u"page10"_qs, u"Page2"_qs, u"page2"_qs, u"page02"_qs, u"PAGE2"_qs,  u"a b"_qs,    u"ab"_qs,     u""_qs,
        u"上海"_qs,   u"2024 年"_qs, u"Vol.1 東京"_qs, u"vol.1 东京"_qs, u"ÄRGER"_qs, u"ärger"_qs, u"Ärger 3"_qs, u"阿凡达"_qs,
    };
    for (const QString& a : names) {
        for (const QString& b : names) {
            EXPECT_EQ(NaturalSort::compareKeys(NaturalSort::pinyinKey(a), NaturalSort::pinyinKey(b)),
                      NaturalSort::comparePinyin(a, b))
                << a.toStdString() << " / " << b.toStdString();
        }
    }
    // Descending order negates each result instead of reversing the sorted list, as a reversal
    // would also swap names that tie.
    for (const bool ascending : {true, false}) {
        QStringList pairwise = names;
        std::stable_sort(pairwise.begin(), pairwise.end(), [ascending](const QString& a, const QString& b) {
            const int order = NaturalSort::comparePinyin(a, b);
            return ascending ? order < 0 : order > 0;
        });
        QStringList keyed = names;
        NaturalSort::stableSortByPinyinKeys(
            keyed, [](const QString& name) { return name; },
            [ascending](const NaturalSort::PinyinKey& a, const NaturalSort::PinyinKey& b, const QString&, const QString&) {
                const int order = NaturalSort::compareKeys(a, b);
                return ascending ? order : -order;
            });
        EXPECT_EQ(keyed, pairwise);
    }
}

// The transliteration is shared by every thread: keys made on several threads at once,
// each meeting characters the others are transliterating, are the keys one thread makes.
TEST(NaturalSort, KeysMadeOnManyThreadsAtOnceMatchOneThreads)
{
    QStringList names;
    for (char16_t han = u'\u4e00'; han < u'\u4e00' + 600; ++han) {
        // U+4E00 is 19968, which leaves 25 when divided by 37, so the first name is 一 第25话.
        names.append(QString(QChar(han)) + QStringLiteral(" 第%1话").arg(int(han) % 37));
    }
    std::vector<QStringList> made(4);
    std::vector<std::thread> threads;
    // made has its full size before a thread starts, so the reference each one keeps to its own
    // list stays valid; t is copied because the loop goes on changing it.
    for (size_t t = 0; t < made.size(); ++t) {
        threads.emplace_back([&names, &list = made[t], t]() {
            // Each thread walks the names from its own place, so first meetings collide.
            for (qsizetype i = 0; i < names.size(); ++i) {
                // With 600 names the threads start at 0, 150, 300 and 450; thread 1 wraps round to
                // name 0 at i = 450.
                list.append(NaturalSort::pinyinSortKey(names[(i + qsizetype(t) * 150) % names.size()]));
            }
        });
    }
    // The lists may be read only after the joins, and a std::thread destroyed unjoined would end
    // the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < made.size(); ++t) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString& name = names[(i + qsizetype(t) * 150) % names.size()];
            ASSERT_EQ(made[t][i], NaturalSort::pinyinSortKey(name)) << name.toStdString();
        }
    }
    EXPECT_EQ(NaturalSort::pinyinSortKey(u"北京"_qs), u"bei jing"_qs);
}
