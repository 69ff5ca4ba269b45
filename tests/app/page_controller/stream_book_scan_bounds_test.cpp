// Scans against servers that list a tree without end: each bound stops the walk after a
// counted number of listings and rows, names its number in the scan's error, and removes
// nothing a walk that did not end failed to see.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// A scripted endless tree: every folder lists `folders` sub-folders and `books` books.
// With `sameNames` each folder lists what its parent listed (what a link back to a folder
// above lists); otherwise each level names its entries after its depth.
class EndlessTree : public FakeStreamCloud {
public:
    int folders = 1;
    int books = 1;
    bool sameNames = true;

    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken = {}) override
    {
        listed.append(folderPath);
        const int depth = int(folderPath.count(QLatin1Char('/'))) - 1;
        const QString tag = sameNames ? QString() : QString::number(depth);
        QList<CloudFileInfo> entries;
        for (int i = 0; i < folders; ++i) {
            const QString name = QStringLiteral("d%1%2").arg(tag).arg(i);
            entries.append(CloudFileInfo{name, folderPath + name + QLatin1Char('/'), true, 0, {}});
        }
        for (int i = 0; i < books; ++i) {
            const QString name = QStringLiteral("b%1%2.epub").arg(tag).arg(i);
            entries.append(CloudFileInfo{name, folderPath + name, false, 10, QDateTime::fromSecsSinceEpoch(1700000000)});
        }
        co_return entries;
    }
};

CloudMount boundsMount(const QString& id)
{
    CloudMount mount{id, QStringLiteral("Shelf ") + id, QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/") + id + QLatin1Char('/');
    mount.scanMetadataEnabled = false;
    return mount;
}

class StreamBookScanBoundsTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(DatabaseController::instance().database());
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        runAwait(fakeStreamMounts().initialDataReady());
    }
    qsizetype rows(const CloudMount& mount) { return runTask(StreamOps::queryAllStreamBooks(*mount.numericId())).size(); }

    StreamBookController* stream = nullptr;
};

TEST_F(StreamBookScanBoundsTest, AnEndlessTreeStopsAtABoundThatTheScanNames)
{
    struct Case {
        const char* name;
        bool sameNames;
        int folders;
        int books;
        ScanWalkBounds bounds;
        std::optional<QString> error;
        int maxListings;
        int maxRows;
    };
    const Case cases[] = {
        // A folder that lists what the one above it listed is not entered again.
        {"a link back up", true, 1, 1, {}, std::nullopt, 2, 2},
        {"ever deeper", false, 1, 1, {8, 1000, 1000}, QStringLiteral("Scan stopped at folders nested deeper than 8 levels"), 9, 9},
        {"ever wider", false, 3, 0, {40, 30, 1000}, QStringLiteral("Scan stopped after 30 folders, the most one scan takes"), 31, 0},
        {"ever more books", false, 1, 50, {40, 1000, 120}, QStringLiteral("Scan stopped after 120 books, the most one scan takes"), 4, 120},
    };
    int id = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = std::make_shared<EndlessTree>();
        tree->sameNames = c.sameNames;
        tree->folders = c.folders;
        tree->books = c.books;
        fakeStreamMounts().anyMount = tree;
        const CloudMount mount = boundsMount(QString::number(++id));
        ASSERT_TRUE(runTask(stream->connectToMount(mount)));
        stream->scan().setBounds(c.bounds);
        tree->listed.clear();
        runTask(stream->scan().start());
        EXPECT_FALSE(stream->scan().isFullScanning());
        EXPECT_EQ(stream->scan().state().progress().lastError, c.error);
        // The walk's listings, and the shown folder listed once more as the scan ends.
        EXPECT_LE(tree->listed.size(), c.maxListings + 1) << tree->listed.join(u' ').toStdString();
        EXPECT_LE(rows(mount), c.maxRows + 1) << "the listing's own rows and the scan's, never more";
        for (const QString& path : tree->listed) {
            EXPECT_LE(path.size(), 400) << "no path grows without end";
        }
    }
}

} // namespace
