/*
 * Checks that the page list of a streamed comic is kept per book, revision and kind, so that
 * opening the same revision again lists its pages without asking the server. The fixture opens the
 * archive through a new in-memory cloud and ZIP reader while one cache lives on for the whole
 * test, and the request counter of the current cloud shows whether the list came from the cache.
 * Damaged or mismatched indexes have to lead back to the remote listing. The last test turns to
 * the adapter that lets the same ZIP reader work on a local file.
 */
#include "app/service/stream_reading/local_file_cloud_adapter.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_page_index.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "platform/file_system_error.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

const QString kIndexedBookId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kIndexedPath = QStringLiteral("/comics/comic.cbz");

QStringList indexPageNames(const StreamPageIndex& index)
{
    QStringList names;
    for (const ZipEntry& entry : index.images) {
        names.append(entry.name);
    }
    return names;
}

class StreamPageIndexTest : public ::testing::Test {
protected:
    // Replaces cloud and reader but keeps the cache. The request count therefore starts at zero
    // with each call, and both members refer to the latest opening. The reader is a member so that
    // a test can still read pages after the listing.
    StreamPageIndex open(const QString& revision)
    {
        cloud = std::make_shared<MemoryRangeCloud>(readFixture(QStringLiteral("stream_zip/comic.cbz")));
        reader = std::make_unique<StreamZipReader>(cloud, kIndexedPath, cloud->file.size());
        return runTask(StreamPageIndex::loadArchivePages(*reader, cache.get(), kIndexedBookId, revision));
    }

    // Must stay above cache, whose initializer uses this path. Members are destroyed in reverse
    // order, so the folder also outlives the cache member.
    QTemporaryDir dir;
    std::shared_ptr<StreamCacheService> cache = std::make_shared<StreamCacheService>(nullptr, dir.path(), 64);
    std::shared_ptr<MemoryRangeCloud> cloud;
    std::unique_ptr<StreamZipReader> reader;
};

} // namespace

TEST_F(StreamPageIndexTest, ReopeningTheSameRevisionNeedsNoRemoteReadBeforeThePage)
{
    const StreamPageIndex first = open(QStringLiteral("1256:1700000000"));
    EXPECT_EQ(cloud->rangeRequests, 1);
    const StreamPageIndex second = open(QStringLiteral("1256:1700000000"));
    EXPECT_EQ(cloud->rangeRequests, 0);
    EXPECT_EQ(indexPageNames(second), indexPageNames(first));
    ASSERT_EQ(second.directories.size(), first.directories.size());
    for (qsizetype i = 0; i < first.directories.size(); ++i) {
        EXPECT_EQ(second.directories[i].path, first.directories[i].path);
        EXPECT_EQ(second.directories[i].images.size(), first.directories[i].images.size());
    }
    // The saved directory spares the listing when a page is read.
    const std::optional<QByteArray> page = runTask(reader->readEntry(second.images[2]));
    EXPECT_TRUE(page.has_value());
    // Counting began at zero with the second opening, so both requests belong to this one page.
    EXPECT_EQ(cloud->rangeRequests, 2);

    // Another revision lists again.
    open(QStringLiteral("1300:1700000500"));
    EXPECT_EQ(cloud->rangeRequests, 1);
}

TEST_F(StreamPageIndexTest, ABrokenIndexIsRebuiltNotTrusted)
{
    const QString revision = QStringLiteral("r");
    const StreamPageIndex good = open(revision);
    QJsonObject saved = good.toJson();
    QJsonArray sixValues = saved.value("images").toArray();
    // The JSON arrays are copies, so shortening the row has no effect until it is put back with
    // replace, and saved stays intact for the other two cases.
    QJsonArray shortened = sixValues.at(0).toArray();
    shortened.removeLast();
    sixValues.replace(0, shortened);

    QJsonObject pastTheEnd = saved;
    QJsonObject folders = saved.value("directories").toObject();
    // Points the folder at image 5000 although the comic has 5 images; using such an index would
    // reach outside the image list.
    folders.insert(QString(), QJsonArray{5000});
    pastTheEnd.insert("directories", folders);
    QJsonObject sixValuesIndex = saved;
    sixValuesIndex.insert("images", sixValues);
    QJsonObject wrongChapters = saved;
    wrongChapters.insert("chapters", QJsonArray{1});

    for (const QJsonObject& broken : {sixValuesIndex, pastTheEnd, wrongChapters}) {
        // Overwrites the index under the key that restore and open look up, so each round starts
        // from damaged data although the round before ended with a good index saved.
        runTask(cache->writeBookIndex(kIndexedBookId, StreamPageIndex::key(revision, "archive"), broken));
        EXPECT_EQ(runTask(StreamPageIndex::restore(*cache, kIndexedBookId, revision, "archive")), std::nullopt);
        // A rejected index takes the book's whole reading folder with it, not just its own record.
        EXPECT_FALSE(QDir(dir.filePath(kIndexedBookId + "_reading")).exists());
        // Worked out again from the server, and saved anew.
        EXPECT_EQ(indexPageNames(open(revision)), indexPageNames(good));
        EXPECT_EQ(cloud->rangeRequests, 1);
        EXPECT_TRUE(runTask(StreamPageIndex::restore(*cache, kIndexedBookId, revision, "archive")).has_value());
    }
}

TEST_F(StreamPageIndexTest, AnIndexOfOneKindIsNotUsedForAnother)
{
    StreamPageIndex mobi;
    mobi.images = {ZipEntry{QStringLiteral("0.jpg"), 0, 0, 0, 10, 10, 0, 0}};
    mobi.directories = {{QString(), mobi.images}};
    mobi.mobiRanges = QList<StreamMobiRange>{{100, 110, QStringLiteral("jpg")}};
    runTask(StreamPageIndex::save(*cache, kIndexedBookId, "r", "mobi", mobi));
    const std::optional<StreamPageIndex> back = runTask(StreamPageIndex::restore(*cache, kIndexedBookId, "r", "mobi"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->mobiRanges, mobi.mobiRanges);
    EXPECT_FALSE(back->zipEntries.has_value());
    // Book and revision are the same as above, so only the kind keeps the MOBI index from being
    // taken for an archive's.
    EXPECT_EQ(runTask(StreamPageIndex::restore(*cache, kIndexedBookId, "r", "archive")), std::nullopt);
    // Without pages nothing is saved, and without a cache nothing is restored.
    runTask(StreamPageIndex::save(*cache, kIndexedBookId, "r", "archive", StreamPageIndex{}));
    EXPECT_EQ(runTask(StreamPageIndex::restore(*cache, kIndexedBookId, "r", "archive")), std::nullopt);
    cloud = std::make_shared<MemoryRangeCloud>(readFixture(QStringLiteral("stream_zip/comic.cbz")));
    StreamZipReader uncached(cloud, kIndexedPath, cloud->file.size());
    // A null cache is allowed and simply means a remote listing. The archive has 7 entries, of
    // which 5 count as pages.
    EXPECT_EQ(runTask(StreamPageIndex::loadArchivePages(uncached, nullptr, kIndexedBookId, "r")).images.size(), 5);
}

TEST(LocalFileCloudAdapterTest, ServesRangesOfOneLocalFileToTheRemoteReaders)
{
    const QString path = fixturePath(QStringLiteral("stream_zip/comic.cbz"));
    const QByteArray file = readFixture(QStringLiteral("stream_zip/comic.cbz"));
    auto adapter = std::make_shared<LocalFileCloudAdapter>(path);
    // Both ends of a range are inclusive: 10 to 19 is 10 bytes, hence mid(10, 10). The path
    // argument plays no part, because the adapter is bound to one file.
    EXPECT_EQ(runTask(adapter->readFileRange(QStringLiteral("/ignored"), 10, 19)), file.mid(10, 10));
    // Past the end: what there is.
    EXPECT_EQ(runTask(adapter->readFileRange(QString(), file.size() - 5, file.size() + 100)), file.right(5));
    EXPECT_EQ(runTask(adapter->downloadFileToBytes(QString())), file);
    EXPECT_EQ(failureKindOf(adapter->getFileInfo(QString())), CloudErrorKind::unsupported);
    EXPECT_TRUE(runTask(adapter->checkFileExist(QString())));
    EXPECT_THROW(runTask(adapter->downloadFile("/a", "/tmp/x", CancelToken())), UnsupportedError);
    EXPECT_THROW(runTask(adapter->uploadFile("/a", "/tmp/x", CancelToken())), UnsupportedError);
    CancelToken cancelled;
    cancelled.cancel();
    // Cancellation shows up here as an empty array and not as an exception, unlike the missing
    // file below.
    EXPECT_TRUE(runTask(adapter->readFileRange(QString(), 0, 9, cancelled)).isEmpty());
    // The temporary adapter lives until the end of the full expression, so it is still there while
    // runTask drives the read.
    EXPECT_THROW(runTask(LocalFileCloudAdapter(path + ".missing").readFileRange(QString(), 0, 9)), FileSystemError);

    StreamZipReader reader(adapter, QStringLiteral("/ignored"), file.size());
    const QList<ZipEntry> entries = runTask(reader.getEntries());
    EXPECT_EQ(entries.size(), 7);
    for (const std::optional<QByteArray>& bytes : runTask(reader.readEntries(entries))) {
        EXPECT_TRUE(bytes.has_value());
    }
    // A stale size is never "corrected": a local copy has no newer size to ask for.
    StreamZipReader stale(adapter, QStringLiteral("/ignored"), file.size() - 100);
    EXPECT_TRUE(runTask(stale.getEntries()).isEmpty());
}
