/*
 * Checks the remote RAR reader against the local one and measures what it costs in requests and
 * bytes. An in-memory cloud serves fixtures or archives built on the spot and counts the ranges
 * asked for; the reader walks the headers to list entries and then fetches single entries. Header
 * bytes can be saved in the book cache to spare a later opening its requests, and must be dropped
 * when they do not fit the file. The other tests cover passwords, refused archives, cancellation,
 * short replies and headers with false sizes.
 */
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_archive_reader.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_rar_reader.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/stored_rar5_writer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include <iostream>

namespace {

const QString kRarPath = QStringLiteral("/comics/pages.cbr");
const QString kRarBookId = QStringLiteral("0123456789abcdef0123456789abcdef");

// Each call gives a new cloud with its own counters, so the costs of two readers can be compared.
std::shared_ptr<MemoryRangeCloud> rarFixtureCloud(const char* fixture)
{
    return std::make_shared<MemoryRangeCloud>(readFixture(QStringLiteral("rar/") + QLatin1String(fixture)));
}

// Runs the call and returns the kind of the RAR error it throws. Other exceptions pass through and
// fail the test. The value returned when nothing is thrown is only a filler: the failure is
// already recorded, and no caller here expects cancelled.
RarError rarKindOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const RarArchiveException& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no RAR error";
    return RarError::cancelled;
}

} // namespace

TEST(StreamRarReaderTest, ListsAndReadsWhatTheLocalReaderDoes)
{
    for (const char* fixture : {"rar5-subdirs.rar", "rar3-subdirs.rar", "rar5-solid.rar", "pages.rar"}) {
        SCOPED_TRACE(fixture);
        // The local reader is the reference: names, order, indexes and contents of the remote
        // listing have to match it.
        const std::unique_ptr<RarArchiveReader> local =
            RarArchiveReader::local(fixturePath(QStringLiteral("rar/") + QLatin1String(fixture)));
        const QList<RarEntry> expected = runTask(local->open());
        for (const bool ignoreRanges : {false, true}) {
            SCOPED_TRACE(ignoreRanges ? "whole-file replies" : "ranges");
            auto cloud = rarFixtureCloud(fixture);
            cloud->ignoreRanges = ignoreRanges;
            StreamRarReader reader(cloud, kRarPath, cloud->file.size());
            const QList<ZipEntry> entries = runTask(reader.getEntries());
            ASSERT_EQ(entries.size(), expected.size());
            for (qsizetype i = 0; i < entries.size(); ++i) {
                // The remote reader reports entries in ZIP form, where a directory is known by its
                // trailing slash: a local directory named "a" is expected as "a/".
                EXPECT_EQ(entries[i].name, expected[i].isDirectory ? expected[i].name + "/" : expected[i].name);
                // For RAR entries this field carries the entry's index in the archive, not a byte
                // offset; readEntry needs it to find the entry again.
                EXPECT_EQ(entries[i].localHeaderOffset, expected[i].index);
                if (!entries[i].isDirectory()) {
                    EXPECT_EQ(runTask(reader.readEntry(entries[i])), runTask(local->readEntry(expected[i].index)));
                }
            }
            // A server that ignores ranges is asked once; its answer is spooled.
            EXPECT_EQ(reader.isSpooled(), ignoreRanges && cloud->file.size() > 4096);
            if (ignoreRanges) {
                // This one request covers the listing and the reads of all entries above.
                EXPECT_EQ(cloud->rangeRequests, 1);
            }
            reader.dispose();
            EXPECT_FALSE(reader.isSpooled());
        }
    }
}

TEST(StreamRarReaderTest, HeaderRangesAreSavedAndSpareTheRequestsOfTheNextOpening)
{
    QTemporaryDir dir;
    auto cache = std::make_shared<StreamCacheService>(nullptr, dir.path(), 64);
    // The saved headers are tied to the book and this revision. The readers below get the same
    // values, except the last, which changes the revision.
    const StreamRarReader::HeaderCache headers{cache, kRarBookId, QStringLiteral("240444:1700000000"), std::nullopt};

    auto first = rarFixtureCloud("pages.rar");
    StreamRarReader opening(first, kRarPath, first->file.size(), {}, {}, {}, headers);
    EXPECT_EQ(runTask(opening.getEntries()).size(), 12);
    EXPECT_GT(first->rangeRequests, 1);
    // Listing has to skip the page data; fetching the entire archive would also find the 12
    // entries but defeat the purpose.
    EXPECT_LT(first->bytesSent, first->file.size());
    EXPECT_GT(opening.rememberedHeaderBytes(), 0);
    EXPECT_LE(opening.rememberedHeaderBytes(), StreamRarReader::maxHeaderBytes);

    auto second = rarFixtureCloud("pages.rar");
    StreamRarReader reopened(second, kRarPath, second->file.size(), {}, {}, {}, headers);
    const QList<ZipEntry> entries = runTask(reopened.getEntries());
    EXPECT_EQ(entries.size(), 12);
    // Has to be checked before the page is read, because page data is not among the saved headers
    // and the next line may go to the server.
    EXPECT_EQ(second->rangeRequests, 0);
    EXPECT_EQ(runTask(reopened.readEntry(entries[11])).value().size(), 20000);

    // Another revision of the book does not see them.
    auto third = rarFixtureCloud("pages.rar");
    StreamRarReader::HeaderCache changed = headers;
    changed.revision = QStringLiteral("240444:1700000999");
    StreamRarReader newer(third, kRarPath, third->file.size(), {}, {}, {}, changed);
    EXPECT_EQ(runTask(newer.getEntries()).size(), 12);
    // The first cloud served nothing but a listing, so an equal count means that the new revision
    // got no help from the cache.
    EXPECT_EQ(third->rangeRequests, first->rangeRequests);
}

TEST(StreamRarReaderTest, ASavedSetThatDoesNotFitTheFileIsDiscardedWithTheReadingFolder)
{
    QTemporaryDir dir;
    auto cache = std::make_shared<StreamCacheService>(nullptr, dir.path(), 64);
    const QString revision = QStringLiteral("r1");
    // This entry has nothing to do with RAR headers. It serves as a witness: it lies in the same
    // book's folder, so its disappearance shows that the folder was discarded and not only the
    // header set.
    runTask(cache->writeBookDataBatch(kRarBookId, [] {
        QMap<QString, QByteArray> blobs;
        blobs.insert(QStringLiteral("pdf-v1:r1:0"), QByteArray("kept with the folder"));
        return blobs;
    }()));
    const QByteArray tail = QByteArray(100, 'x').toBase64();
    // Each set breaks one rule for a saved range. In the first, 100 bytes at offset 240394 would
    // end at 240494, beyond the file's 240444. The others have a negative offset, no bytes, and no
    // data element at all.
    const QList<QJsonArray> broken{
        QJsonArray{QJsonArray{240444 - 50, QString::fromLatin1(tail)}}, // runs past the end: the file shrank
        QJsonArray{QJsonArray{-1, QString::fromLatin1(tail)}},
        QJsonArray{QJsonArray{0, QString()}},
        QJsonArray{QJsonArray{0}},
    };
    for (const QJsonArray& ranges : broken) {
        QJsonObject data;
        data.insert(QStringLiteral("ranges"), ranges);
        // Revision key and kind must be the ones the reader looks under; otherwise it would find
        // no set and the broken one would go untested.
        runTask(cache->writeBookIndex(kRarBookId, StreamRarReader::headerRevision(revision), data, QStringLiteral("rar-headers")));
        auto cloud = rarFixtureCloud("pages.rar");
        StreamRarReader reader(cloud, kRarPath, cloud->file.size(), {}, {}, {}, {cache, kRarBookId, revision, std::nullopt});
        EXPECT_EQ(runTask(reader.getEntries()).size(), 12);
        EXPECT_GT(cloud->rangeRequests, 0);
        EXPECT_EQ(runTask(cache->readBookData(kRarBookId, QStringLiteral("pdf-v1:r1:0"))), std::nullopt);
    }
}

TEST(StreamRarReaderTest, APasswordIsAskedForAndANewOneOpensTheArchiveAgain)
{
    auto cloud = rarFixtureCloud("rar5-hpsw.rar");
    StreamRarReader reader(cloud, kRarPath, cloud->file.size());
    // A missing password is not an exception: the listing is empty, and passwordRequired tells
    // this apart from an archive without entries.
    EXPECT_TRUE(runTask(reader.getEntries()).isEmpty());
    EXPECT_TRUE(reader.passwordRequired());
    const int asked = cloud->rangeRequests;
    EXPECT_TRUE(runTask(reader.getEntries()).isEmpty());
    // Asking again without a new password must not cost another request.
    EXPECT_EQ(cloud->rangeRequests, asked);

    // A new password lifts the remembered refusal, so the next listing opens the archive again on
    // the same reader.
    reader.setPassword(QStringLiteral("password"));
    const QList<ZipEntry> entries = runTask(reader.getEntries());
    EXPECT_FALSE(entries.isEmpty());
    EXPECT_FALSE(reader.passwordRequired());
}

TEST(StreamRarReaderTest, LinksPathsAboveTheRootAndNestedBooksFailTheListing)
{
    struct Case {
        const char* fixture;
        RarError kind;
    };
    for (const Case& c : {Case{"escape.rar", RarError::unsupported}, Case{"rar5-symlink-unix.rar", RarError::unsupported},
                          Case{"nested.rar", RarError::nestedArchive}}) {
        SCOPED_TRACE(c.fixture);
        auto cloud = rarFixtureCloud(c.fixture);
        StreamRarReader reader(cloud, kRarPath, cloud->file.size());
        // The listing itself has to throw, before any entry is read.
        EXPECT_EQ(rarKindOf([&reader] { runTask(reader.getEntries()); }), c.kind);
    }
}

TEST(StreamRarReaderTest, ConcurrentListingsShareOneOpeningAndCancellationDisposesTheReader)
{
    auto cloud = rarFixtureCloud("pages.rar");
    CancelToken token;
    StreamRarReader reader(cloud, kRarPath, cloud->file.size(), token);
    // Both tasks are created before either is waited for, so the second call can join the opening
    // that the first began.
    QCoro::Task<QList<ZipEntry>> one = reader.getEntries();
    QCoro::Task<QList<ZipEntry>> two = reader.getEntries();
    EXPECT_EQ(runTask(std::move(one)).size(), 12);
    EXPECT_EQ(runTask(std::move(two)).size(), 12);
    auto single = rarFixtureCloud("pages.rar");
    StreamRarReader alone(single, kRarPath, single->file.size());
    runTask(alone.getEntries());
    // A lone reader gives the yardstick: two listings together may cost no more than its single
    // one.
    EXPECT_EQ(cloud->rangeRequests, single->rangeRequests);

    token.cancel();
    // Cancelling disposes the reader at once, without a further call on it; later listings then
    // throw instead of returning an empty list.
    EXPECT_TRUE(reader.isDisposed());
    EXPECT_THROW(runTask(reader.getEntries()), CancelledError);
}

TEST(StreamRarReaderTest, AShortReplyFailsTheReadAsReadFailed)
{
    auto cloud = rarFixtureCloud("pages.rar");
    StreamRarReader reader(cloud, kRarPath, cloud->file.size());
    const QList<ZipEntry> entries = runTask(reader.getEntries());
    // Must come after the listing: the reader keeps the size and headers it has seen, and now asks
    // for bytes the server no longer holds.
    cloud->file.truncate(cloud->file.size() - 1000); // the server's copy lost its end
    const RarError kind = rarKindOf([&] { runTask(reader.readEntry(entries.last())); });
    EXPECT_TRUE(kind == RarError::readFailed || kind == RarError::invalidArchive) << rarErrorName(kind).toStdString();
}

// Headers that lie about their data cost the bytes of the file, not of the lie.
TEST(StreamRarReaderTest, HeadersClaimingHugeDataFetchOnlyWhatTheFileHolds)
{
    using namespace storedRar5;
    struct Case {
        const char* name;
        QByteArray file;
    };
    const QByteArray page(5000, 'p');
    // The first case declares 2^40 bytes and the second 20000, while only 5000 bytes of page data
    // follow the header.
    const QList<Case> cases{
        {"a page claiming a terabyte", start() + fileHeader("001.png", page, qint64(1) << 40) + page + end()},
        {"a header past the end", start() + fileHeader("001.png", page, 4 * page.size()) + page + end()},
        {"no end header", start() + fileHeader("001.png", page) + page},
        {"garbage after the signature", start() + QByteArray(9000, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cloud = std::make_shared<MemoryRangeCloud>(c.file);
        StreamRarReader reader(cloud, kRarPath, cloud->file.size());
        // Listing and reading may succeed or end in a RAR error; both are accepted, since this
        // test is about cost. Another type of exception still fails it.
        try {
            const QList<ZipEntry> entries = runTask(reader.getEntries());
            for (const ZipEntry& entry : entries) {
                try {
                    runTask(reader.readEntry(entry));
                } catch (const RarArchiveException&) {
                }
            }
        } catch (const RarArchiveException&) {
        }
        // The limit grows with the real file only. For a 5000-byte page it is about 18 KB, even
        // when the header claims a terabyte.
        EXPECT_LE(cloud->bytesSent, 2 * cloud->file.size() + 8192);
        EXPECT_LE(cloud->rangeRequests, 16);
    }
}

// The header walk of a CBR reads windows holding several small entries, so a comic of
// many pages opens in a few requests; entries far apart cost a small window each, not
// the data between them.
TEST(StreamRarReaderTest, AComicOfManySmallPagesListsInAFewRequestsAndLargePagesStaySparse)
{
    using namespace storedRar5;
    struct Case {
        const char* name;
        int pages;
        qsizetype pageBytes;
        int maxRequests;
        qint64 maxBytesBeyondHeaders; // beyond the headers' own bytes
    };
    // For small pages the byte limit lies just above the whole file (300 * 20000 = 6000000), as
    // windows span several entries and the saving is in requests: 30 for 300 pages. For the 3 MB
    // pages the limit is 6 * 262144 = 1572864 of 18000000 bytes, so there the data between headers
    // must be skipped.
    const Case cases[] = {
        {"300 pages of 20 KB", 300, 20000, 30, 6100000},
        {"150 pages of 200 KB", 150, 200000, 36, 30200000},
        {"6 pages of 3 MB", 6, 3000000, 8, 6 * (256LL << 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray file = start();
        for (int i = 0; i < c.pages; ++i) {
            // Fills each page with a letter that depends on its number, so that a read at a wrong
            // offset shows up in the content.
            const QByteArray page(c.pageBytes, static_cast<char>('a' + i % 26));
            file += fileHeader(QStringLiteral("%1.png").arg(i + 1, 3, 10, QLatin1Char('0')).toUtf8(), page) + page;
        }
        file += end();
        auto cloud = std::make_shared<MemoryRangeCloud>(file);
        StreamRarReader reader(cloud, kRarPath, cloud->file.size());
        const QList<ZipEntry> entries = runTask(reader.getEntries());
        ASSERT_EQ(entries.size(), c.pages);
        std::cout << c.name << ": " << cloud->rangeRequests << " requests, " << cloud->bytesSent << " bytes of "
                  << file.size() << "\n";
        EXPECT_LE(cloud->rangeRequests, c.maxRequests);
        // Allows 64 bytes per page for the headers, on top of the case's own limit.
        EXPECT_LE(cloud->bytesSent, c.maxBytesBeyondHeaders + c.pages * 64);
        // Pages are read by their exact ranges afterwards.
        const int before = cloud->rangeRequests;
        // The last entry lies behind all the others, so an error in the offsets summed up during
        // the walk would show here.
        const std::optional<QByteArray> last = runTask(reader.readEntry(entries.back()));
        ASSERT_TRUE(last);
        EXPECT_EQ(last->size(), c.pageBytes);
        // With 300 pages the last index is 299, and 299 % 26 = 13 gives 'n'; with 6 pages it is
        // 'f'.
        EXPECT_EQ(last->front(), static_cast<char>('a' + (c.pages - 1) % 26));
        EXPECT_LE(cloud->rangeRequests - before, 2);
    }
}
