#include "app/user_widget/read_widget/text_toc_tree.h"
#include "app/user_widget/read_widget/reader_scrollbar.h"

#include "app/generated/l10n.h"
#include "tests/support/async_test.h"

#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QVariantMap chapter(const QString& id, const QString& label, QVariantList children = {}, QVariant percent = {})
{
    QVariantMap map{{"id", id}, {"label", label}, {"href", "text/" + id + ".xhtml"}};
    if (!children.isEmpty()) {
        map.insert("subitems", children);
    }
    if (percent.isValid()) {
        map.insert("percent", percent);
    }
    return map;
}

// Twenty chapters, the third of which holds "3.2", which holds "3.2.1" (the current chapter).
QList<QVariantMap> book()
{
    QList<QVariantMap> chapters;
    for (int i = 1; i <= 20; ++i) {
        const QString id = QString::number(i);
        QVariantList children;
        if (i == 3) {
            children = {chapter("3.1", "Chapter 3.1"),
                        chapter("3.2", "Chapter 3.2", {chapter("3.2.1", "Chapter 3.2.1", {}, "37.50")})};
        }
        if (i == 5) {
            children = {chapter("5.1", "Chapter 5.1")};
        }
        chapters << chapter(id, "Chapter " + id, children);
    }
    return chapters;
}

struct TreeFixture {
    explicit TreeFixture(TextTocTree::Inputs inputs)
    {
        inputs.onSelect = [this](const QString& href) { selected << href; };
        tree = std::make_unique<TextTocTree>(std::move(inputs));
        tree->resize(320, 400);
        tree->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(tree.get()));
        drainEvents();
    }
    QStringList labels() const
    {
        QStringList out;
        for (int row = 0; row < tree->rowCount(); ++row) {
            out << tree->labelAt(row);
        }
        return out;
    }
    int scroll() const { return tree->view()->verticalScrollBar()->value(); }
    QStringList selected;
    std::unique_ptr<TextTocTree> tree;
};

TEST(TextTocTreeTest, OpensWithThePathToTheCurrentChapterExpandedAndInView)
{
    TextTocTree::Inputs inputs;
    inputs.chapters = book();
    inputs.currentId = "3.2.1";
    TreeFixture fixture(inputs);
    const QStringList labels = fixture.labels();
    EXPECT_EQ(labels.mid(0, 7), (QStringList{"Chapter 1", "Chapter 2", "Chapter 3", "Chapter 3.1", "Chapter 3.2", "Chapter 3.2.1", "Chapter 4"}));
    EXPECT_FALSE(labels.contains("Chapter 5.1")) << "other chapters stay collapsed";
    EXPECT_EQ(fixture.tree->currentIndex(), 5);
    EXPECT_EQ(fixture.tree->depthAt(5), 2);
    const int largest = fixture.tree->view()->verticalScrollBar()->maximum();
    EXPECT_EQ(fixture.scroll(), std::min(5 * TextTocTree::rowHeight, largest));

    // The rows scroll under the reader scroll bar: its thumb always on the right, in step
    // with the list, and no platform bar beside it.
    auto* bar = fixture.tree->findChild<ReaderScrollbar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(fixture.tree->view()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(bar->thumbShown());
    EXPECT_TRUE(bar->isInteractive());
    EXPECT_EQ(bar->edge(), Qt::RightEdge);
    EXPECT_GT(bar->thumbRect().top(), 0) << "scrolled to the current chapter";

    // No current chapter: everything collapsed and the list at the top.
    inputs.currentId = "0";
    TreeFixture none(inputs);
    EXPECT_EQ(none.tree->rowCount(), 20);
    EXPECT_EQ(none.tree->currentIndex(), -1);
    EXPECT_EQ(none.scroll(), 0);
}

TEST(TextTocTreeTest, KeepsWhatWasExpandedAcrossNewInputsAndStartsAfreshOnAnotherLength)
{
    TextTocTree::Inputs inputs;
    inputs.chapters = book();
    inputs.currentId = "1";
    TreeFixture fixture(inputs);
    const int five = int(fixture.labels().indexOf("Chapter 5"));
    fixture.tree->toggle(five);
    EXPECT_TRUE(fixture.labels().contains("Chapter 5.1"));

    // The reader moves: "5" stays open and the path to the new chapter opens too.
    inputs.currentId = "3.1";
    fixture.tree->setInputs(inputs);
    EXPECT_TRUE(fixture.labels().contains("Chapter 5.1"));
    EXPECT_TRUE(fixture.labels().contains("Chapter 3.1"));
    EXPECT_EQ(fixture.tree->labelAt(fixture.tree->currentIndex()), "Chapter 3.1");

    // Collapsing an ancestor hides the current chapter until the current chapter changes.
    fixture.tree->toggle(int(fixture.labels().indexOf("Chapter 3")));
    EXPECT_FALSE(fixture.labels().contains("Chapter 3.1"));
    fixture.tree->setInputs(inputs);
    EXPECT_FALSE(fixture.labels().contains("Chapter 3.1")) << "the same inputs change nothing";
    inputs.currentId = "3.2";
    fixture.tree->setInputs(inputs);
    EXPECT_TRUE(fixture.labels().contains("Chapter 3.1"));
}

TEST(TextTocTreeTest, ProgressLabelsFollowTheSettingThePendingStateAndFailures)
{
    QList<QVariantMap> chapters{chapter("a", "Known", {}, "37.50"), chapter("b", "Pending"),
                                QVariantMap{{"id", "c"}, {"label", "Broken"}, {"progressError", "bad link"}}};
    struct Case {
        const char* name;
        bool show;
        bool pending;
        QStringList labels;
    };
    for (const Case& c : {Case{"shown, pending", true, true, {"37.50%", "…", "—"}},
                          Case{"shown, complete", true, false, {"37.50%", "", "—"}},
                          Case{"hidden", false, true, {"", "", ""}}}) {
        SCOPED_TRACE(c.name);
        TextTocTree::Inputs inputs;
        inputs.chapters = chapters;
        inputs.showProgress = c.show;
        inputs.progressPending = c.pending;
        TreeFixture fixture(inputs);
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(fixture.tree->progressAt(row), c.labels[row]) << row;
        }
        EXPECT_EQ(fixture.tree->progressToolTipAt(2),
                  c.show ? S::texts().loadFailed() + QStringLiteral(": bad link") : QString());
        // A chapter without an address still selects, with an empty location.
        fixture.tree->select(2);
        EXPECT_EQ(fixture.selected, QStringList{QString()});
    }
}

TEST(TextTocTreeTest, AClickOnTheChevronTogglesAndElsewhereSelects)
{
    TextTocTree::Inputs inputs;
    inputs.chapters = book();
    inputs.currentId = "0";
    TreeFixture fixture(inputs);
    QListView* view = fixture.tree->view();
    const QRect three = view->visualRect(view->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(three.left() + 20, three.center().y()));
    EXPECT_TRUE(fixture.labels().contains("Chapter 3.1"));
    EXPECT_TRUE(fixture.selected.isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, three.center());
    EXPECT_EQ(fixture.selected, QStringList{"text/3.xhtml"});
}

// A book without chapters says so where the list would be, and the list comes back with
// the first chapters; without a text for it the list just stays empty.
TEST(TextTocTreeTest, NoChaptersShowTheEmptyTextInPlaceOfTheList)
{
    TextTocTree::Inputs inputs;
    inputs.emptyText = S::texts().txtNoChapters();
    TreeFixture fixture(inputs);
    EXPECT_TRUE(fixture.tree->emptyLabel()->isVisible());
    EXPECT_EQ(fixture.tree->emptyLabel()->text(), S::texts().txtNoChapters());
    EXPECT_FALSE(fixture.tree->view()->isVisible());

    inputs.chapters = book();
    fixture.tree->setInputs(inputs);
    EXPECT_FALSE(fixture.tree->emptyLabel()->isVisible());
    EXPECT_TRUE(fixture.tree->view()->isVisible());

    inputs.chapters.clear();
    inputs.emptyText.clear();
    fixture.tree->setInputs(inputs);
    EXPECT_FALSE(fixture.tree->emptyLabel()->isVisible());
}

// The reading page hands the tree new inputs while the move a row started is still being
// made: the running action and the row it came from are replaced under it.
TEST(TextTocTreeTest, ARowWhoseActionBringsNewInputsKeepsItsActionAndTarget)
{
    TextTocTree::Inputs inputs;
    inputs.chapters = book();
    inputs.currentId = "0";
    TextTocTree tree(inputs);
    QStringList chosen;
    const QString note = QStringLiteral("held by the action");
    inputs.onSelect = [&tree, &chosen, &inputs, note](const QString& href) {
        TextTocTree::Inputs fresh = inputs;
        fresh.chapters = book(); // another list: the rows are built again
        fresh.currentId = "2";
        fresh.onSelect = [](const QString&) {};
        tree.setInputs(std::move(fresh));
        chosen << href + " " + note;
    };
    tree.setInputs(inputs);
    tree.select(2);
    EXPECT_EQ(chosen, QStringList{"text/3.xhtml held by the action"});
    EXPECT_EQ(tree.currentIndex(), 1);
}

TEST(TextTocTreeTest, DeeplyNestedContentsBuildOpenAndFreeWithoutRecursion)
{
    // Nested maps as the contents arrive; their own depth stays modest here, since the
    // maps are freed recursively by the toolkit.
    constexpr int mapDepth = 2000;
    QVariantMap node = chapter(QString::number(mapDepth), "deepest");
    for (int level = mapDepth - 1; level >= 1; --level) {
        node = chapter(QString::number(level), "level", {node});
    }
    std::vector<TocChapter> roots = TextTocTree::buildChapters({node}, {});
    ASSERT_TRUE(TextTocTree::expandPath(roots, QString::number(mapDepth)));
    int levels = 0;
    for (const TocChapter* at = &roots.front(); at; at = at->children.empty() ? nullptr : &at->children.front()) {
        EXPECT_TRUE(at->expanded);
        ++levels;
    }
    EXPECT_EQ(levels, mapDepth);

    // A hostile chain far deeper than any stack: searched and freed all the same.
    constexpr int depth = 200000;
    TocChapter chain;
    chain.id = QStringLiteral("bottom");
    for (int level = 0; level < depth; ++level) {
        TocChapter parent;
        parent.children.push_back(std::move(chain));
        chain = std::move(parent);
    }
    std::vector<TocChapter> deep;
    deep.push_back(std::move(chain));
    EXPECT_TRUE(TextTocTree::expandPath(deep, QStringLiteral("bottom")));
    EXPECT_TRUE(deep.front().expanded);
}

} // namespace
