/*
 * Checks that ComicNavigationPanel::toImageTocNode keeps the nesting, order, titles, paths and
 * page indexes of a comic's contents tree when it turns it into image nodes.
 */
#include "app/user_page/comic_navigation_panel.h"

#include "app/model/comic_toc_node.h"
#include "app/model/image_toc_node.h"

#include <gtest/gtest.h>

TEST(ComicNavigationPanel, TheContentsTreeKeepsFoldersImagesAndOrderForTheGrid)
{
    // "/" ── a/ ── a/b/ ── 0.png
    //     │     └─ 1.png
    //     └─ 2.png
    ComicTocNode b{QStringLiteral("folder_a/b"), QStringLiteral("b"), QStringLiteral("/c/a/b"), 0,
                   {{QStringLiteral("img_0"), QStringLiteral("0"), QStringLiteral("/c/a/b/0.png"), 0, {}}}};
    // The child b is built first because the braces copy it into a, and a is copied into the root
    // the same way.
    ComicTocNode a{QStringLiteral("folder_a"), QStringLiteral("a"), QStringLiteral("/c/a"), 0,
                   {b, {QStringLiteral("img_1"), QStringLiteral("1"), QStringLiteral("/c/a/1.png"), 1, {}}}};
    const ComicTocNode root{QStringLiteral("/"), QStringLiteral("/"), QString(), 0,
                            {a, {QStringLiteral("img_2"), QStringLiteral("2"), QStringLiteral("/c/2.png"), 2, {}}}};

    const ImageTocNode tree = ComicNavigationPanel::toImageTocNode(root);
    // An ASSERT, since the lines below index into children and must not run on a shorter list.
    ASSERT_EQ(tree.children.size(), 2);
    const ImageTocNode& folderA = tree.children[0];
    EXPECT_TRUE(folderA.isFolder());
    EXPECT_EQ(folderA.title, QStringLiteral("a"));
    EXPECT_EQ(folderA.href, QStringLiteral("/c/a"));
    ASSERT_EQ(folderA.children.size(), 2);
    const ImageTocNode& folderB = folderA.children[0];
    ASSERT_EQ(folderB.children.size(), 1);
    EXPECT_EQ(folderB.children[0].href, QStringLiteral("/c/a/b/0.png"));
    EXPECT_EQ(folderB.children[0].index, 0);
    EXPECT_FALSE(folderA.children[1].isFolder());
    EXPECT_EQ(folderA.children[1].index, 1);
    // This image stands second among the root's children yet has index 2, so the index is carried
    // over from the source node and not counted from the position.
    EXPECT_EQ(tree.children[1].index, 2);
    EXPECT_EQ(tree.children[1].href, QStringLiteral("/c/2.png"));
}
