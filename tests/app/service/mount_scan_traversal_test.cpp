// The scan walk over a folder tree (visits once, bounded concurrency, the first failure
// after the running visits) and the flat library's progress file.
#include "app/service/flat_metadata_progress_store.h"
#include "app/service/mount_scan_traversal.h"
#include "platform/async_timers.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/qstring_print.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A tree whose visits take a turn of the event loop each, counting how many run at once.
struct TraversalTree {
    // A node without an entry lists nothing, because value() then returns an empty list, so leaves
    // need not be declared.
    QHash<QString, QList<QString>> children;
    QSet<QString> failing;
    QStringList visited;
    int running = 0;
    // The highest value that running has reached; it shows the walk's real concurrency.
    int mostAtOnce = 0;

    // The visitor keeps a pointer to this tree, so the tree must outlive the walk. The tests hold
    // to that by running the walk to its end while the tree is in scope.
    MountScanTraversal::Visit<QString> visitor()
    {
        return [this](QString node) { return visit(this, std::move(node)); };
    }
    // A static coroutine that takes the node by value: the copy lives in the coroutine frame and
    // stays valid across the suspensions, whereas a reference to the lambda's parameter would
    // dangle once the lambda had returned.
    static QCoro::Task<QList<QString>> visit(TraversalTree* tree, QString node)
    {
        tree->visited.append(node);
        // Counted before the first suspension, so visits started in the same turn are seen as
        // overlapping.
        tree->mostAtOnce = std::max(tree->mostAtOnce, ++tree->running);
        co_await nextEventLoopTurn();
        if (tree->failing.contains(node)) {
            --tree->running; // fails before the others answer
            throw StateError(QStringLiteral("listing of ") + node + QStringLiteral(" failed"));
        }
        // The second turn keeps a successful visit running longer than a failing one, which throws
        // after the first.
        co_await nextEventLoopTurn();
        --tree->running;
        co_return tree->children.value(node);
    }
};

} // namespace

TEST(MountScanTraversalTest, EachNodeIsVisitedOnceAlsoWhenReportedTwiceOrByItsOwnChild)
{
    TraversalTree tree;
    // The links hold a shared child (/shared/ under /a/ and /b/), a node that lists itself (/b/)
    // and cycles back to / and /a/; a walk without a record of seen nodes would not end.
    tree.children = {{"/", {"/a/", "/b/"}}, {"/a/", {"/shared/", "/"}}, {"/b/", {"/shared/", "/b/"}}, {"/shared/", {"/a/"}}};
    runTask(MountScanTraversal::walk<QString>("/", 3, {}, tree.visitor()));
    // Sorted because the order among concurrent visits is not part of the check; only the first
    // visit is fixed.
    QStringList sorted = tree.visited;
    sorted.sort();
    EXPECT_EQ(sorted, QStringList({"/", "/a/", "/b/", "/shared/"}));
    EXPECT_EQ(tree.visited.front(), "/") << "breadth first from the start";
}

TEST(MountScanTraversalTest, TheWorkerCountIsHeldToOneToFive)
{
    for (const auto& [asked, expected] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {2, 2}, {9, 5}}) {
        TraversalTree tree;
        QList<QString> wide;
        // Twelve siblings are more than the largest limit of 5, so the peak shows the limit and
        // not a lack of work. With the root that makes 13 visits.
        for (int i = 0; i < 12; ++i) {
            wide.append(QStringLiteral("/f%1/").arg(i));
        }
        tree.children.insert("/", wide);
        runTask(MountScanTraversal::walk<QString>("/", asked, {}, tree.visitor()));
        EXPECT_EQ(tree.visited.size(), 13) << asked;
        EXPECT_EQ(tree.mostAtOnce, expected) << "asked for " << asked;
    }
}

TEST(MountScanTraversalTest, AFailureLetsTheRunningVisitsEndStartsNoMoreAndSurfacesAfterwards)
{
    TraversalTree tree;
    // With three workers /a/, /b/ and /c/ overlap. /b/ throws after one turn, while the other two
    // still have a turn to go before they report their deep children.
    tree.children = {{"/", {"/a/", "/b/", "/c/"}}, {"/a/", {"/a/deep/"}}, {"/c/", {"/c/deep/"}}};
    tree.failing = {"/b/"};
    // Without this flag a walk that swallowed the failure would skip the catch block and pass
    // unnoticed.
    bool failed = false;
    try {
        runTask(MountScanTraversal::walk<QString>("/", 3, {}, tree.visitor()));
    } catch (const StateError& error) {
        failed = true;
        EXPECT_EQ(error.message(), "listing of /b/ failed");
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(tree.running, 0) << "every visit ended before the failure came out";
    EXPECT_TRUE(tree.visited.contains("/a/") && tree.visited.contains("/c/"));
    EXPECT_FALSE(tree.visited.contains("/a/deep/") || tree.visited.contains("/c/deep/")) << "nothing starts after it";
}

TEST(MountScanTraversalTest, AStoppedWalkEndsWithoutFailing)
{
    TraversalTree tree;
    tree.children = {{"/", {"/a/", "/b/"}}, {"/a/", {"/a/x/"}}};
    int asked = 0;
    // The callback answers true twice and false from the third call on, so the walk ends before
    // all four nodes are visited. An exception would escape runTask and fail the test.
    runTask(MountScanTraversal::walk<QString>("/", 1, [&asked]() { return ++asked < 3; }, tree.visitor()));
    EXPECT_LT(tree.visited.size(), 4);
}

TEST(FlatMetadataProgressStoreTest, BooksAreRecordedAcrossOpeningsAndOnlyKeptWhileInTheLibrary)
{
    QTemporaryDir documents;
    FlatMetadataProgressStore store = runTask(FlatMetadataProgressStore::open(documents.path(), "7_abc"));
    EXPECT_FALSE(store.hasFetchedMetadata("k1"));
    store.markMetadataFetched("k1");
    // The third argument is the series generation and the fourth the tags generation, as the
    // isDone checks below show; nullopt leaves that part not done.
    store.complete("k2", "10:5", 3, std::nullopt);
    store.complete("k3", "20:0", std::nullopt, 1);
    runTask(store.flush());
    EXPECT_FALSE(store.isDirty());
    EXPECT_FALSE(QFile::exists(store.path() + ".tmp"));

    // A second store under the same id sees only what the flush wrote to disk, not the first one's
    // memory.
    FlatMetadataProgressStore again = runTask(FlatMetadataProgressStore::open(documents.path(), "7_abc"));
    EXPECT_TRUE(again.hasFetchedMetadata("k1"));
    EXPECT_TRUE(again.isDone("k2", "10:5", "series", 3));
    EXPECT_FALSE(again.isDone("k2", "11:5", "series", 3)) << "a changed file wants its series again";
    EXPECT_FALSE(again.isDone("k2", "10:5", "series", 4)) << "so does a new generation";
    EXPECT_TRUE(again.isDone("k3", "20:0", "tags", 1));
    // A new version starts the book's record afresh.
    again.complete("k3", "21:0", 2, std::nullopt);
    // Tags were done at generation 1 for version 20:0; completing only the series for 21:0 does
    // not carry them over.
    EXPECT_FALSE(again.isDone("k3", "21:0", "tags", 1));
    // k2 is left out, so after the flush the file holds two records, k1 and k3.
    again.retain({"k1", "k3"});
    runTask(again.flush());
    const FlatMetadataProgressStore last = runTask(FlatMetadataProgressStore::open(documents.path(), "7_abc"));
    EXPECT_EQ(last.size(), 2);
    EXPECT_FALSE(last.hasFetchedMetadata("k2"));

    runTask(FlatMetadataProgressStore::remove(documents.path(), "7_abc"));
    EXPECT_FALSE(QFile::exists(store.path()));
}

TEST(FlatMetadataProgressStoreTest, ADamagedFileCountsAsNothingDoneAndIsReplaced)
{
    QTemporaryDir documents;
    const QString path = FlatMetadataProgressStore::filePath(documents.path(), "9_x");
    // Three kinds of damage: JSON cut off midway, valid JSON whose top level is an array, and an
    // object whose entries have the wrong types.
    for (const QByteArray& damaged : {QByteArray("{\"k1\": {\"metadataFetched\": tr"), QByteArray("[1, 2]"),
                                      QByteArray("{\"k1\": 5, \"k2\": {\"tags\": \"one\"}}")}) {
        // The file is written before any store has been opened here, so its folder must be made
        // first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        // Closing writes out the buffered bytes, so the store opened next reads the whole damaged
        // text.
        file.close();
        FlatMetadataProgressStore store = runTask(FlatMetadataProgressStore::open(documents.path(), "9_x"));
        EXPECT_FALSE(store.hasFetchedMetadata("k1")) << damaged.toStdString();
        EXPECT_FALSE(store.hasFetchedMetadata("k2")) << damaged.toStdString();
        store.markMetadataFetched("k3");
        runTask(store.flush());
        const FlatMetadataProgressStore reread = runTask(FlatMetadataProgressStore::open(documents.path(), "9_x"));
        EXPECT_TRUE(reread.hasFetchedMetadata("k3")) << "the damaged file was replaced";
    }
}
