/*
 * Checks how PdfPageMapping turns document pages into the virtual pages and spreads a reader
 * shows. `sizes` supplies page sizes, with gaps for pages not known yet, and `built` sets the
 * shape and the page count before it rebuilds the mapping from them. The tests then compare page
 * starts, regions, keys and positions with fixed tables. Page, piece and spread numbers count from
 * zero.
 */
#include "app/page_controller/pdf_reader/pdf_page_mapping.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Sizes by page; a page missing from the map is not known yet.
PdfPageMapping::KnownSize sizes(std::map<int, QSizeF> known)
{
    // The lambda owns its copy of the map, so the lookup keeps working after the temporary passed
    // to `sizes` is gone.
    return [known](int page) -> std::optional<QSizeF> {
        auto found = known.find(page);
        if (found == known.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

PdfPageMapping built(PdfPageMapping::Shape shape, int pageCount, const PdfPageMapping::KnownSize& known)
{
    PdfPageMapping mapping;
    mapping.setShape(shape);
    mapping.setPageCount(pageCount);
    mapping.rebuild(known);
    return mapping;
}

// The list has one entry more than there are pages: the first virtual page of each, then the
// total. {0, 2, 3, 4, 5} means page 0 fills virtual pages 0 and 1, and there are 5 in all.
std::vector<int> starts(const PdfPageMapping& mapping)
{
    return mapping.virtualPageStarts();
}

} // namespace

TEST(PdfPageMapping, SplitsWidePagesAndSegmentsTallOnes)
{
    // Page 0 is wider than tall, page 1 is plain, page 2 is 5 times as tall as wide and page 3
    // exactly 3 times, so each rule meets a page it changes and pages it leaves whole.
    const auto known = sizes({{0, {1200, 800}}, {1, {600, 800}}, {2, {800, 4000}}, {3, {800, 2400}}});
    struct Case {
        const char* name;
        PdfPageMapping::Shape shape;
        std::vector<int> starts;
    };
    PdfPageMapping::Shape split;
    split.splitPage = true;
    PdfPageMapping::Shape everySplit = split;
    everySplit.smartSplit = false;
    PdfPageMapping::Shape segments;
    segments.longImageSegment = true;
    PdfPageMapping::Shape splitInHorizontalScroll = split;
    splitInHorizontalScroll.readMode = PdfReadMode::horizontalScroll;
    PdfPageMapping::Shape both = split;
    both.longImageSegment = true;
    const Case cases[] = {
        {"whole pages", PdfPageMapping::Shape(), {0, 1, 2, 3, 4}},
        {"smart split halves the wide page only", split, {0, 2, 3, 4, 5}},
        {"without smart split every page halves", everySplit, {0, 2, 4, 6, 8}},
        {"a ratio of 5 gives 3 segments, exactly 3 stays whole", segments, {0, 1, 2, 5, 6}},
        {"horizontal scrolling shows whole pages", splitInHorizontalScroll, {0, 1, 2, 3, 4}},
        {"segments win over halves", both, {0, 1, 2, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(starts(built(c.shape, 4, known)), c.starts);
    }

    // Virtual pages 0 and 1 are the left and right halves of page 0; virtual page 2 is page 1,
    // whole.
    const PdfPageMapping halves = built(split, 4, known);
    EXPECT_EQ(halves.totalPages(), 5);
    EXPECT_TRUE(halves.showLeftHalf(0, known));
    EXPECT_FALSE(halves.showLeftHalf(1, known));
    EXPECT_TRUE(halves.isSplitAtVirtual(1, known));
    EXPECT_FALSE(halves.isSplitAtVirtual(2, known));
    PdfPageMapping::Shape rtl = split;
    rtl.rtl = true;
    EXPECT_FALSE(built(rtl, 4, known).showLeftHalf(0, known)) << "right to left shows the right half first";

    const PdfPageMapping cut = built(segments, 4, known);
    // Page 2 covers virtual pages 2 to 4, so 3 is its middle third. QRectF compares with a
    // tolerance, but the keys below are compared as text: a change in how the bounds are computed
    // can alter a key while the region still matches.
    EXPECT_EQ(cut.pageRegion(3), QRectF(QPointF(0, 1.0 / 3), QPointF(1, 2.0 / 3)));
    EXPECT_FALSE(cut.pageRegion(1).has_value());
    EXPECT_EQ(cut.readingPageKey(3), QStringLiteral("2:0.3333333333333333,0.6666666666666666"));
    EXPECT_EQ(cut.readingPageKey(2), QStringLiteral("2:0.0,0.3333333333333333"));
    EXPECT_EQ(cut.readingPageKey(5), QStringLiteral("3"));
}

TEST(PdfPageMapping, MapsVirtualPagesBackToDocumentPages)
{
    PdfPageMapping::Shape segments;
    segments.longImageSegment = true;
    const PdfPageMapping cut = built(segments, 4, sizes({{2, {800, 4000}}}));
    // The starts are {0, 1, 2, 5, 6}, so virtual pages 6 and 7 lie past the end and answer with
    // the last page, 3.
    const int expected[] = {0, 1, 2, 2, 2, 3, 3, 3};
    for (int v = 0; v < 8; ++v) {
        EXPECT_EQ(cut.virtualToOriginal(v), expected[v]) << v;
    }
    EXPECT_EQ(cut.originalToVirtual(3), 5);
    EXPECT_EQ(PdfPageMapping().virtualToOriginal(7), 0) << "no pages";
}

TEST(PdfPageMapping, KeepsThePositionAcrossRebuilds)
{
    const auto known = sizes({{0, {400, 600}}, {1, {800, 4000}}, {2, {400, 600}}});
    PdfPageMapping::Shape segments;
    segments.longImageSegment = true;
    PdfPageMapping mapping = built(segments, 3, known);
    ASSERT_EQ(mapping.totalPages(), 5);
    // On the third segment of page 1; segments off lands on the page's single page.
    const PdfPageMapping::Position third = mapping.positionOf(3);
    EXPECT_EQ(third.page, 1);
    EXPECT_EQ(third.piece, 2);
    // The position names a page and a piece, not a virtual page, so it can be carried into the new
    // layout. There page 1 has no piece 2 and starts at virtual page 1.
    mapping.setShape(PdfPageMapping::Shape());
    mapping.rebuild(known);
    EXPECT_EQ(mapping.restore(third), 1);

    // A page whose size arrives later: it stays whole, then splits, and the reader stays on it.
    PdfPageMapping::Shape split;
    split.splitPage = true;
    PdfPageMapping later = built(split, 3, sizes({{0, {400, 600}}}));
    EXPECT_EQ(later.totalPages(), 3);
    // Page 2 is still virtual page 2 here. Once page 1 is known to be wide the starts become {0,
    // 1, 3, 4}, so the same position must come back as 3.
    const PdfPageMapping::Position onLast = later.positionOf(2);
    later.rebuild(sizes({{0, {400, 600}}, {1, {1200, 800}}, {2, {400, 600}}}));
    EXPECT_EQ(later.restore(onLast), 3);
}

TEST(PdfPageMapping, PairsPagesIntoSpreads)
{
    struct Case {
        bool firstPageSolo;
        std::vector<std::vector<int>> spreads;
    };
    // Five pages make three spreads either way: a solo first page leaves two full pairs, and
    // without it the odd last page stands alone.
    const Case cases[] = {
        {true, {{0}, {1, 2}, {3, 4}}},
        {false, {{0, 1}, {2, 3}, {4}}},
    };
    for (const Case& c : cases) {
        PdfPageMapping::Shape shape;
        shape.readMode = PdfReadMode::doublePage;
        shape.firstPageSolo = c.firstPageSolo;
        const PdfPageMapping mapping = built(shape, 5, sizes({}));
        ASSERT_EQ(mapping.displayPageCount(), 3);
        for (int d = 0; d < 3; ++d) {
            EXPECT_EQ(mapping.pageIndicesForSpread(d), c.spreads[static_cast<size_t>(d)]) << d;
            for (int v : c.spreads[static_cast<size_t>(d)]) {
                EXPECT_EQ(mapping.pageToDisplayIndex(v), d);
            }
            EXPECT_EQ(mapping.displayIndexToFirstPage(d), c.spreads[static_cast<size_t>(d)].front());
        }
    }
    // The default shape takes landscape from the window being wide; vertical scrolling stays out
    // of landscape even in a wide window.
    PdfPageMapping::Shape automatic;
    EXPECT_FALSE(built(automatic, 5, sizes({})).isLandscape());
    automatic.wideWindow = true;
    EXPECT_TRUE(built(automatic, 5, sizes({})).isLandscape());
    automatic.readMode = PdfReadMode::verticalScroll;
    EXPECT_FALSE(built(automatic, 5, sizes({})).isLandscape());
    EXPECT_EQ(PdfPageMapping().pageToDisplayIndex(3), 0);
}
