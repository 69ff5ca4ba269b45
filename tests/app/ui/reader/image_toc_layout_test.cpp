/*
 * Checks the layout arithmetic and the flat list of folder headers and image rows, without widgets
 * or image files. ImageTocLayout turns a width, a thumbnail size and a depth into columns and a
 * cell width, and ComicTocFlatList::build is given one to cut images into rows. currentFolders
 * finds the folders around the current image, and its result goes into build to mark their
 * headers. The table test compares the lines as short strings made by dump.
 */
#include "app/ui/reader/comic_toc_flat_list.h"
#include "app/ui/reader/image_toc_layout.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageTocLayoutTest, ColumnsAndCellWidthsFillEachRow)
{
    struct Case {
        double width, thumbnail;
        int depth;
        int columns;
        double cell;
    };
    // The values agree with a padding of 20 plus 12 per depth and a gap of 5 between cells. For
    // 400 at depth 0, 380 / 135 is 2.81, which rounds to 3 columns, and (380 - 10) / 3 gives a
    // cell of 123.33.
    const QList<Case> cases = {
        {400, 130, 0, 3, (380.0 - 10) / 3},
        {400, 130, 1, 3, (368.0 - 10) / 3},
        {290, 130, 0, 2, 132.5},         // exactly 20 + 2 x 135
        {100, 130, 0, 1, 80},            // narrower than one cell: one column, the whole row
        {15, 130, 0, 1, 0},              // narrower than the padding
        {20 + 2.5 * 135, 130, 0, 3, (2.5 * 135 - 10) / 3}, // a half rounds away from zero
        {20 + 2.49 * 135, 130, 0, 2, (2.49 * 135 - 5) / 2},
        {1000, 60, 3, 15, (1000.0 - 56 - 14 * 5) / 15},
    };
    for (const Case& c : cases) {
        const ImageTocLayout layout(c.width, c.thumbnail);
        EXPECT_EQ(layout.columnsAtDepth(c.depth), c.columns) << c.width << " at depth " << c.depth;
        EXPECT_NEAR(layout.widthAtDepth(c.depth), c.cell, 1e-9) << c.width << " at depth " << c.depth;
        // At a width of 15 the padding of 20 alone is wider than the row, so the sum cannot come
        // out.
        if (c.cell > 0) {
            EXPECT_NEAR(ImageTocLayout::horizontalPadding(c.depth) + c.columns * c.cell + (c.columns - 1) * 5.0, c.width, 1e-9);
        }
    }
}

ImageTocNode image(int index, QString href = {})
{
    return ImageTocNode{{}, href, index, {}};
}

ImageTocNode folder(QString title, QString href, QList<ImageTocNode> children)
{
    // A folder takes the index of its first child, which may itself be a folder, so the first
    // image's index passes up through the levels; an empty folder gets -1.
    return ImageTocNode{title, href, children.isEmpty() ? -1 : children.front().index, children};
}

QStringList paths(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i) {
        out << QStringLiteral("/comic/p%1.jpg").arg(i);
    }
    return out;
}

// "H:title" for headers, "1 2 3" for rows.
QStringList dump(const QList<ComicTocFlatList::Item>& items)
{
    QStringList out;
    for (const auto& item : items) {
        if (item.type == ComicTocFlatList::Item::Type::header) {
            out << QStringLiteral("H%1:%2%3%4").arg(item.depth).arg(item.title, item.expanded ? "+" : "", item.current ? "*" : "");
        } else {
            QStringList row;
            for (const auto& i : item.images) {
                row << QString::number(i.index) + (i.current ? "*" : "");
            }
            // The depth stands before the bar and indexes count from 0, so 1|2 3* is a row at
            // depth 1 whose image 3 is current.
            out << QString::number(item.depth) + u'|' + row.join(u' ');
        }
    }
    return out;
}

TEST(ComicTocFlatListTest, LinesFollowTheTreeAndTheColumns)
{
    const ImageTocLayout threeColumns(400, 130);
    const ImageTocNode root = folder({}, {}, {image(0), image(1), folder("A", "a", {image(2), image(3)}), image(4)});
    struct Case {
        const char* name;
        bool allPages;
        ImageTocNode root;
        int images, current;
        QSet<QString> expanded;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"all pages: rows of three", true, {}, 10, 0, {}, {"0|0* 1 2", "0|3 4 5", "0|6 7 8", "0|9"}},
        {"a folder line ends the row before it", false, root, 5, 4, {}, {"0|0 1", "H0:A", "0|4*"}},
        {"an expanded folder", false, root, 5, 3, {"a"}, {"0|0 1", "H0:A+*", "1|2 3*", "0|4"}},
        {"missing and out-of-range indexes are left out", false, folder({}, {}, {image(-1), image(7), image(1)}), 3, 1, {},
         {"0|1*"}},
        {"an empty tree", false, ImageTocNode{}, 3, 0, {}, {}},
        {"no images in all pages", true, {}, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With an empty path, the index is what identifies the current image here.
        const QSet<QString> current = ComicTocFlatList::currentFolders(c.root, c.current, {});
        QSet<QString> expanded = c.expanded;
        const auto items = ComicTocFlatList::build(c.allPages, c.root, paths(c.images), c.current, threeColumns, expanded, current);
        EXPECT_EQ(dump(items), c.expected);
    }
}

TEST(ComicTocFlatListTest, TheCurrentImageOpensItsFolders)
{
    // a/bc/d.jpg starts with the characters a/b but lies outside that folder, so a plain prefix
    // test would open the wrong one.
    const ImageTocNode root = folder({}, {}, {folder("a", "a", {folder("b", "a/b", {image(0, "a/b/c.jpg")})}),
                                             folder("bc", "a/bc", {image(1, "a/bc/d.jpg")})});
    EXPECT_EQ(ComicTocFlatList::currentFolders(root, 0, QStringLiteral("a/b/c.jpg")), (QSet<QString>{"a", "a/b"}));
    // By the path alone, even when the index is stale; a backslash counts as a slash.
    EXPECT_TRUE(ComicTocFlatList::isPathUnderFolder(QStringLiteral("a/b/c.jpg"), QStringLiteral("a\\b")));
    EXPECT_FALSE(ComicTocFlatList::isPathUnderFolder(QStringLiteral("a/bc/d.jpg"), QStringLiteral("a/b")));
    EXPECT_FALSE(ComicTocFlatList::isPathUnderFolder(QStringLiteral("a/b"), QString()));
    EXPECT_EQ(ComicTocFlatList::currentFolders(root, 99, QStringLiteral("a/b/c.jpg")), (QSet<QString>{"a", "a/b"}));
}

TEST(ComicTocFlatListTest, ADeepTreeIsWalkedWithoutRecursion)
{
    // Built from the inside out, so no step here recurses either.
    ImageTocNode node = folder("leaf", "d", {image(0)});
    for (int depth = 0; depth < 20000; ++depth) {
        // Titles are empty but each href differs, so no two folders merge in the set counted
        // below.
        node = folder(QString(), QStringLiteral("d%1").arg(depth), {node});
    }
    const ImageTocNode root = folder({}, {}, {node});
    const QSet<QString> current = ComicTocFlatList::currentFolders(root, 0, {});
    EXPECT_EQ(current.size(), 20001);
    const auto items = ComicTocFlatList::build(false, root, paths(1), 0, ImageTocLayout(400, 130), current, current);
    // 20001 folder lines, the root not among them, plus one image row. At that depth the padding
    // far exceeds the width of 400, yet a row still has one column.
    EXPECT_EQ(items.size(), 20002);
    EXPECT_EQ(items.back().images.size(), 1);
}

} // namespace
