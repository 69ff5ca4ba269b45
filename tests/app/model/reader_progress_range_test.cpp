#include "app/model/reader_chapter_pages.h"
#include "app/model/reader_progress_range.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ReaderProgressRangeTest, MapsBetweenBookAndSliderWithAndWithoutOverrides)
{
    const ReaderProgressRange chapter{0.2, 0.4, std::nullopt, std::nullopt};
    const ReaderProgressRange spreads{0.2, 0.4, 0.1, 0.3};
    const ReaderProgressRange nan{std::nan(""), 1.0, std::nullopt, std::nullopt};
    struct Case {
        const char* name;
        ReaderProgressRange range;
        double book;
        double local;
        double value; // for toBook
        double reported;
    };
    const Case cases[] = {
        {"empty at 0", ReaderProgressRange::empty, 0.0, 0.0, 0.5, 0.0},
        {"empty at 1", ReaderProgressRange::empty, 1.0, 0.0, 1.0, 0.0},
        {"below the start", chapter, 0.1, 0.0, -0.2, 0.2},
        {"above the end", chapter, 0.9, 1.0, 1.5, 0.4},
        {"half-way", chapter, 0.3, 0.5, 0.5, 0.3},
        {"overrides leave toLocal alone", spreads, 0.3, 0.5, 0.5, 0.2},
        {"overrides bound the report", spreads, 0.4, 1.0, 1.5, 0.3},
        {"a NaN bound", nan, 0.5, 0.0, 0.0, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.range.toLocal(c.book), c.local);
        if (std::isnan(c.reported)) {
            EXPECT_TRUE(std::isnan(c.range.toBook(c.value)));
        } else {
            EXPECT_NEAR(c.range.toBook(c.value), c.reported, 1e-12);
        }
    }
}

TEST(ReaderProgressRangeTest, PagesSpanTheirShareOfTheBook)
{
    EXPECT_EQ(ReaderProgressRange::pages(1, 0, 0), ReaderProgressRange::empty);
    EXPECT_EQ(ReaderProgressRange::pages(0, 0, 0), ReaderProgressRange::empty);
    const ReaderProgressRange range = ReaderProgressRange::pages(11, 2, 5);
    EXPECT_DOUBLE_EQ(range.start, 0.2);
    EXPECT_DOUBLE_EQ(range.end, 0.5);
    EXPECT_FALSE(range.bookStart.has_value());
}

TEST(ReaderChapterPagesTest, FindsTheChapterFromPageKeys)
{
    int calls = 0;
    const std::function<QString(int)> none = [&](int) {
        ++calls;
        return QString();
    };
    EXPECT_EQ(ReaderChapterPages::fromKeys(0, 0, none), ReaderChapterPages{});
    EXPECT_EQ(calls, 0);

    const QStringList folders{"a", "a", "b", "c", "c", "c", "d"};
    const std::function<QString(int)> folder = [&](int page) {
        ++calls;
        return folders.at(page);
    };
    struct Case {
        int page;
        ReaderChapterPages expected;
        int calls; // the run and one page past each end of it
    };
    for (const Case& c : {Case{0, {0, 1}, 3}, Case{2, {2, 2}, 3}, Case{4, {3, 5}, 5}, Case{6, {6, 6}, 2}}) {
        SCOPED_TRACE(c.page);
        calls = 0;
        EXPECT_EQ(ReaderChapterPages::fromKeys(c.page, int(folders.size()), folder), c.expected);
        EXPECT_EQ(calls, c.calls);
    }
    const std::function<int(int)> same = [](int) { return 7; };
    EXPECT_EQ(ReaderChapterPages::fromKeys(3, 9, same), (ReaderChapterPages{0, 8}));
}

TEST(ReaderChapterPagesTest, FindsTheChapterFromUnsortedDuplicateAndStrayStarts)
{
    struct Case {
        int page;
        int pageCount;
        QList<int> starts;
        ReaderChapterPages expected;
    };
    const Case cases[] = {
        {5, 20, {12, 3, 3, 40, -1}, {3, 11}},
        {15, 20, {12, 3}, {12, 19}},
        {12, 20, {12, 3}, {12, 19}}, // a start belongs to the chapter it starts
        {2, 20, {12, 3}, {0, 2}},
        {0, 0, {}, {0, 0}},
        {4, 5, {20}, {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(ReaderChapterPages::fromStarts(c.page, c.pageCount, c.starts), c.expected);
    }
}

} // namespace
