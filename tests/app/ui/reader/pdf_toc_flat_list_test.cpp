/*
 * Checks how a PDF outline becomes a flat list of entry headers and page rows. initialExpansion
 * picks the entries to open for the current page, build lays out the lines for a given set of open
 * keys, and currentRow finds the row that holds the current page. The tests write the expected
 * lines as text through describe. Page arguments count from 0, while outline destinations count
 * from 1.
 */
#include "app/ui/reader/pdf_toc_flat_list.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

PdfOutlineNode entry(QString title, std::optional<int> destination, QList<PdfOutlineNode> children = {})
{
    return PdfOutlineNode{std::move(title), destination, std::move(children)};
}

// One line per item: "title" for a header (with * when current, + when expanded), page
// numbers from 1 for a row; depth as leading dots.
QStringList describe(const QList<PdfTocFlatList::Item>& items)
{
    QStringList lines;
    for (const auto& item : items) {
        QString line = QString(item.depth, QLatin1Char('.'));
        if (item.type == PdfTocFlatList::Item::Type::header) {
            line += item.title + (item.current ? QStringLiteral("*") : QString()) + (item.expanded ? QStringLiteral("+") : QString());
        } else {
            QStringList pages;
            for (const auto& image : item.images) {
                // The item's page counts from 0; one is added so the text matches the destinations
                // in the outline.
                pages << QString::number(image.page + 1) + (image.current ? QStringLiteral("*") : QString());
            }
            line += pages.join(QLatin1Char(' '));
        }
        lines << line;
    }
    return lines;
}

QSet<QString> allKeys(const QList<PdfOutlineNode>& outline)
{
    QSet<QString> keys;
    // An explicit stack of pointers into the outline, so a deep tree costs no call frames. The
    // lists are read as const and do not change during the walk, which keeps the pointers valid.
    // Visiting order does not matter, as the result is a set.
    std::vector<const PdfOutlineNode*> stack;
    for (const auto& node : outline) {
        stack.push_back(&node);
    }
    while (!stack.empty()) {
        const PdfOutlineNode* node = stack.back();
        stack.pop_back();
        keys.insert(PdfTocFlatList::outlineKey(*node));
        for (const auto& child : node->children) {
            stack.push_back(&child);
        }
    }
    return keys;
}

TEST(PdfTocFlatListTest, ExpandedEntriesShowThePagesUpToTheNextEntry)
{
    const ImageTocLayout wide(1000, 130); // 7 columns at the first level
    struct Case {
        const char* name;
        QList<PdfOutlineNode> outline;
        int pageCount;
        QStringList lines;
    };
    // An entry's pages stop just before the next entry's: A at 1 and B at 5 give A pages 1 to 4.
    // When A and B both start at 3, A's range is empty and it gets no row. When B has no
    // destination, the pages from A's start appear below B.
    const QList<Case> cases = {
        {"three chapters", {entry("A", 1), entry("B", 5), entry("C", 9)}, 12,
         {"A*+", ".1* 2 3 4", "B+", ".5 6 7 8", "C+", ".9 10 11 12"}},
        {"two entries on one page", {entry("A", 3), entry("B", 3), entry("C", 5)}, 6, {"A+", "B+", ".3 4", "C+", ".5 6"}},
        {"next entry without destination", {entry("A", 1), entry("B", std::nullopt)}, 3, {"A*+", "B+", ".1* 2 3"}},
        {"a long range cuts into rows", {entry("A", 1)}, 9, {"A*+", ".1* 2 3 4 5 6 7", ".8 9"}},
        {"destinations past the end", {entry("A", 2), entry("B", 40)}, 3, {"A+", ".2 3", "B+"}},
        {"no outline", {}, 3, {"1* 2 3"}},
        {"no pages", {}, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(PdfTocFlatList::build(false, c.outline, c.pageCount, 0, wide, allKeys(c.outline))), c.lines) << c.name;
    }
    // "All pages" ignores the outline.
    EXPECT_EQ(describe(PdfTocFlatList::build(true, cases[0].outline, 9, 8, wide, {})), (QStringList{"1 2 3 4 5 6 7", "8 9*"}));
}

TEST(PdfTocFlatListTest, TheCurrentPageExpandsAndHighlightsTheEntriesLeadingToIt)
{
    const QList<PdfOutlineNode> outline = {entry("Intro", 1), entry("Part", 5, {entry("One", 5), entry("Two", 7)}),
                                           entry("End", 9, {entry("Last", 9)})};
    // Reading page 7 (from 1): the part opens, its second entry is highlighted but closed.
    const QSet<QString> expanded = PdfTocFlatList::initialExpansion(outline, 6);
    EXPECT_EQ(expanded, (QSet<QString>{QStringLiteral("Part_5")}));
    const auto items = PdfTocFlatList::build(false, outline, 10, 6, ImageTocLayout(1000, 130), expanded);
    EXPECT_EQ(describe(items), (QStringList{"Intro", "Part*+", ".One", ".Two*", "End"}));
    // -1 because Two is closed, so no row in the list holds the page.
    EXPECT_EQ(PdfTocFlatList::currentRow(items), -1);
    QSet<QString> open = expanded;
    open.insert(QStringLiteral("Two_7"));
    const auto opened = PdfTocFlatList::build(false, outline, 10, 6, ImageTocLayout(1000, 130), open);
    // Two is the last entry in Part, and its pages run on to 10 without stopping at End's page 9.
    EXPECT_EQ(describe(opened), (QStringList{"Intro", "Part*+", ".One", ".Two*+", "..7* 8 9 10", "End"}));
    EXPECT_EQ(PdfTocFlatList::currentRow(opened), 4);
}

TEST(PdfTocFlatListTest, ADeeplyNestedOutlineIsWalkedWithoutRecursion)
{
    constexpr int depth = 5000;
    QList<PdfOutlineNode> outline = {entry(QStringLiteral("level"), 2)};
    PdfOutlineNode* at = &outline.front();
    for (int i = 0; i < depth; ++i) {
        at->children.append(entry(QStringLiteral("level"), 2));
        // Each list gets its one append before a pointer into it is taken and none after, so the
        // pointer stays valid.
        at = &at->children.back();
    }
    at->title = QStringLiteral("leaf");
    const QSet<QString> expanded = PdfTocFlatList::initialExpansion(outline, 1);
    // The leaf leads to the current page too but, like Two above, is left closed, so its key is
    // not in the set.
    EXPECT_EQ(expanded, (QSet<QString>{QStringLiteral("level_2")})) << "equal entries share one key";
    QSet<QString> open = expanded;
    open.insert(QStringLiteral("leaf_2"));
    const auto items = PdfTocFlatList::build(false, outline, 3, 1, ImageTocLayout(400, 130), open);
    const auto headers = std::count_if(items.cbegin(), items.cend(),
                                       [](const auto& item) { return item.type == PdfTocFlatList::Item::Type::header; });
    EXPECT_EQ(headers, depth + 1) << "every entry";
    ASSERT_EQ(items.back().type, PdfTocFlatList::Item::Type::imageRow) << "then the leaf's pages";
    // The level entries take depths 0 to 4999, the leaf 5000, and its row 5001.
    EXPECT_EQ(items.back().depth, depth + 1);
}

} // namespace
