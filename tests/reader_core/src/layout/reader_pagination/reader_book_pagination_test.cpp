/*
 * Checks how page spans, the columns each page takes up, become book page numbers, and how those
 * numbers map back to a section and page. Finished paginations are built directly from span maps,
 * so no book is laid out. The calculating and failed phases are covered as well, since they carry
 * progress but no numbering.
 */
#include "reader_core/src/layout/reader_pagination/reader_book_pagination.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

struct NumberingCase {
    const char* name;
    ReaderPageSpanMap spans;
    int columns;
    bool seamless;
    std::map<int, std::vector<int>> numbers;
    int total;
};

} // namespace

TEST(ReaderBookPagination, NumbersSpansByColumnsAndTheSeamlessRule)
{
    // With two columns, spans 1, 2, 1 number as 1, 2, 3: the wide page does not fit in the column
    // left beside the first, so it opens a new spread. A span of 0 takes no column and gets the
    // number 0.
    std::vector<NumberingCase> cases{
        {"one-column pages of two sections share spreads", {{0, {1, 1, 1}}, {1, {1, 1}}}, 2, true,
         {{0, {1, 1, 2}}, {1, {2, 3}}}, 3},
        {"full spreads without the seamless rule", {{0, {2, 2}}, {1, {2}}}, 2, false, {{0, {1, 2}}, {1, {3}}}, 3},
        {"empty pages get no number", {{0, {0, 1, 1}}}, 2, true, {{0, {0, 1, 1}}}, 1},
        {"a full-spread page stands alone", {{0, {1, 2, 1}}}, 2, true, {{0, {1, 2, 3}}}, 3},
        {"sections restart the columns without the seamless rule", {{0, {1}}, {1, {1}}}, 2, false,
         {{0, {1}}, {1, {2}}}, 2},
        {"nothing to number", {{0, {0}}}, 1, true, {{0, {0}}}, 0},
    };
    for (const NumberingCase& test : cases) {
        ReaderBookPagination ready = ReaderBookPagination::complete(test.spans, test.columns, test.seamless);
        EXPECT_EQ(ready.phase(), ReaderPaginationPhase::ready) << test.name;
        EXPECT_EQ(ready.pageNumbers(), test.numbers) << test.name;
        EXPECT_EQ(ready.totalPages(), test.total) << test.name;
        EXPECT_EQ(ready.completedSections(), int(test.spans.size())) << test.name;
    }
    EXPECT_THROW(ReaderBookPagination::complete({{0, {1}}}, 0, false), ArgumentError);
}

TEST(ReaderBookPagination, MapsBookPagesBothWaysAndRefusesWhatItCannotPlace)
{
    // Numbers come out as 0, 1, 1 for section 0 and 2, 2 for section 3; section keys may have
    // gaps.
    ReaderBookPagination ready = ReaderBookPagination::complete({{0, {0, 1, 1}}, {3, {1, 1}}}, 2, true);
    EXPECT_EQ(ready.pageFor(0, 0), std::nullopt);
    EXPECT_EQ(ready.pageFor(0, 1), 1);
    EXPECT_EQ(ready.pageFor(3, 1), 2);
    EXPECT_EQ(ready.pageFor(3, 2), std::nullopt);
    EXPECT_EQ(ready.pageFor(1, 0), std::nullopt);
    // Remaining pages are counted within the section, not in book pages: this page is already on
    // the last book page, 2, yet one more page follows it.
    EXPECT_EQ(ready.remainingPagesFor(3, 0), 1);
    EXPECT_EQ(ready.remainingPagesFor(0, 1), 1);
    // The first page with content answers, so the blank page at index 0 is passed over.
    EXPECT_EQ(ready.positionForPage(1), std::make_pair(0, 1));
    EXPECT_EQ(ready.positionForPage(2), std::make_pair(3, 0));
    EXPECT_THROW(ready.positionForPage(0), RangeError);
    EXPECT_THROW(ready.positionForPage(3), RangeError);

    ReaderBookPagination counting = ReaderBookPagination::calculating(1, 4);
    EXPECT_THROW(counting.positionForPage(1), StateError);
    // Failing keeps the progress reached, here 1 of 4 sections.
    ReaderBookPagination failed = counting.failedWith(std::make_exception_ptr(StateError("boom")));
    EXPECT_EQ(failed.phase(), ReaderPaginationPhase::failed);
    EXPECT_EQ(failed.completedSections(), 1);
    EXPECT_EQ(failed.totalSections(), 4);
    EXPECT_TRUE(failed.error());
    EXPECT_EQ(toString(ReaderPaginationPhase::calculating), "ReaderPaginationPhase.calculating");
}
