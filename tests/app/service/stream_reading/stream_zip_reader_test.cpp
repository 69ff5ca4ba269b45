/*
 * Drives StreamZipReader over archives held in memory and checks both what it returns and what it
 * costs, using the requests and bytes that MemoryRangeCloud counts. A test loads or builds an
 * archive, lists it with getEntries and passes the entries to readEntries or readEntry. Expected
 * contents come from ZipArchive, which reads the fixtures from disk. The cloud numbers its
 * requests across calls: for a small archive the tail is 1, the grouped local headers 2 and the
 * grouped data 3, and the tests that make requests fail rely on this order.
 */
#include "app/generated/l10n.h"
#include "app/service/archive/archive_error_message.h"
#include "app/service/archive/archive_limit_error.h"
#include "app/service/archive/zip_entry_decoder.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "reader_core/src/zip/zip_archive.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace {

// MemoryRangeCloud looks nothing up by this path; the file is whatever bytes it was given.
const QString kZipPath = QStringLiteral("/books/comic.cbz");

// Keeps the order of the entries, so comparing the result checks the order as well as the names.
QStringList namesOf(const QList<ZipEntry>& entries)
{
    QStringList names;
    for (const ZipEntry& entry : entries) {
        names.append(entry.name);
    }
    return names;
}

// What reader_core's own local reader makes of the same file.
QHash<QString, QByteArray> expectedContents(const QString& fixture)
{
    QHash<QString, QByteArray> contents;
    const ZipArchive archive = ZipArchive::open(fixturePath(fixture));
    for (const ZipEntry& entry : archive.entries()) {
        contents.insert(entry.name, archive.extract(entry));
    }
    return contents;
}

// The archive with an end-record comment of `length` bytes.
QByteArray withComment(QByteArray zip, int length)
{
    // The archive must already hold an end record. The last match is taken, and cutting 22 bytes
    // after it drops any comment the archive had.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    zip.truncate(end + 22);
    // The comment length is the 16-bit field at offset 20 of the end record, so 65535 is the
    // longest comment possible. It has to match the bytes appended, or the record would not end
    // where the file ends.
    qToLittleEndian<quint16>(static_cast<quint16>(length), zip.data() + end + 20);
    return zip + QByteArray(length, 'c');
}

// The order of the records in the directory, not a sorted one: p10 stands before p2 here, and
// getEntries must keep it so.
const QStringList kAllNames{QStringLiteral("cover.png"),     QStringLiteral("pages/p1.png"),
                            QStringLiteral("pages/p10.png"), QStringLiteral("pages/p2.png"),
                            QStringLiteral("pages/b/p3.png"), QStringLiteral("ComicInfo.xml"),
                            QStringLiteral("notes.txt")};

} // namespace

TEST(StreamZipReaderTest, FindsTheDirectoryThroughEveryShapeOfEndRecord)
{
    const QByteArray comic = readFixture(QStringLiteral("stream_zip/comic.cbz"));
    const QByteArray zip64 = readFixture(QStringLiteral("stream_zip/zip64.zip"));
    struct Case {
        const char* name;
        QByteArray file;
        bool ignoreRanges;
        int rangeRequests; // to list
    };
    // With a comment of 65535 - 40 = 65495 bytes, the 22-byte end record starts 65517 bytes from
    // the end of the file, the 20-byte locator 65537 and the 56-byte ZIP64 record 65593. A tail
    // that reaches the locator but not the record costs a second request for the record and a
    // third for the directory. A whole-file reply already holds all of them, so one request is
    // enough.
    const QList<Case> cases{
        {"plain end record, directory inside the tail", comic, false, 1},
        // The directory then lies before the tail and is fetched exactly.
        {"comment of 65535 bytes", withComment(comic, 65535), false, 2},
        {"server ignoring ranges", comic, true, 1},
        {"ZIP64 record inside the tail", zip64, false, 1},
        // The locator is still in the tail, the 56-byte record before it is not.
        {"ZIP64 record before the tail", withComment(zip64, 65535 - 40), false, 3},
        {"ZIP64 through a server ignoring ranges", withComment(zip64, 65535 - 40), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cloud = std::make_shared<MemoryRangeCloud>(c.file);
        cloud->ignoreRanges = c.ignoreRanges;
        StreamZipReader reader(cloud, kZipPath, c.file.size());
        EXPECT_EQ(namesOf(runTask(reader.getEntries())), kAllNames);
        EXPECT_EQ(cloud->rangeRequests, c.rangeRequests);
        // The size given is right in every case, so the file information must not be asked for.
        EXPECT_EQ(cloud->infoRequests, 0);
        // Both ends of a range are included, hence the + 1.
        EXPECT_LE(cloud->ranges.front().second - cloud->ranges.front().first + 1, StreamZipReader::tailLength);
        // Listed once: the second call asks nothing.
        runTask(reader.getEntries());
        EXPECT_EQ(cloud->rangeRequests, c.rangeRequests);
    }
}

// Each case makes the first search for the end record fail, then varies what getFileInfo answers.
// Only a size that differs from the listed one leads to a listing.
TEST(StreamZipReaderTest, AStaleSizeIsCorrectedOnceFromTheFileInformation)
{
    const QByteArray comic = readFixture(QStringLiteral("stream_zip/comic.cbz"));
    struct Case {
        const char* name;
        QByteArray file;
        qint64 listedSize;
        std::optional<qint64> reportedSize;
        bool finds;
    };
    // Cutting 30 bytes removes the whole 22-byte end record and 8 bytes before it. An empty
    // reportedSize makes getFileInfo throw DownloadNotFound, which must end in an empty listing
    // and not in an error. 21 bytes is one less than the smallest end record.
    const QList<Case> cases{
        // The file grew after it was listed: the first tail misses its end record.
        {"grew since listing", comic, comic.size() - 100, comic.size(), true},
        {"size unchanged", comic.left(comic.size() - 30), comic.size() - 30, comic.size() - 30, false},
        {"gone", comic.left(comic.size() - 30), comic.size() - 30, std::nullopt, false},
        {"21 bytes, no end record", comic.left(21), 21, 21, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cloud = std::make_shared<MemoryRangeCloud>(c.file);
        cloud->reportedSize = c.reportedSize;
        StreamZipReader reader(cloud, kZipPath, c.listedSize);
        const QList<ZipEntry> entries = runTask(reader.getEntries());
        EXPECT_EQ(cloud->infoRequests, 1);
        EXPECT_EQ(!entries.isEmpty(), c.finds);
        // The reported size is taken over only when it led to a directory; otherwise the reader
        // keeps the size it was given.
        EXPECT_EQ(reader.fileSize(), c.finds ? *c.reportedSize : c.listedSize);
        // A failed search is not stored as an empty listing.
        EXPECT_EQ(reader.cachedEntries.has_value(), c.finds);
    }
}

TEST(StreamZipReaderTest, ReadsEveryEntryOfRealArchivesInFewRequests)
{
    for (const char* fixture : {"stream_zip/comic.cbz", "stream_zip/zip64.zip", "stream_zip/descriptors.zip"}) {
        SCOPED_TRACE(fixture);
        const QHash<QString, QByteArray> expected = expectedContents(QString::fromLatin1(fixture));
        auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QString::fromLatin1(fixture)));
        StreamZipReader reader(cloud, kZipPath, cloud->file.size());
        const QList<ZipEntry> entries = runTask(reader.getEntries());
        const QList<std::optional<QByteArray>> bytes = runTask(reader.readEntries(entries));
        ASSERT_EQ(bytes.size(), entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            // Asserted before the value is used, since the next line reads the optional directly.
            ASSERT_TRUE(bytes[i].has_value()) << entries[i].name.toStdString();
            EXPECT_EQ(*bytes[i], expected.value(entries[i].name));
        }
        // One tail, one grouped request for the local headers, one for the data.
        EXPECT_EQ(cloud->rangeRequests, 3);
        EXPECT_EQ(runTask(reader.readEntry(entries[1])), expected.value(entries[1].name));
    }
}

TEST(StreamZipReaderTest, PagesComeInNaturalOrderByFolder)
{
    auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QStringLiteral("stream_zip/comic.cbz")));
    StreamZipReader reader(cloud, kZipPath, cloud->file.size());
    // Natural order compares the numbers in names, so p2 comes before p10, where plain text order
    // would put p10 first. ComicInfo.xml and notes.txt are no images and drop out.
    EXPECT_EQ(namesOf(runTask(reader.getImageEntries())),
              (QStringList{"cover.png", "pages/b/p3.png", "pages/p1.png", "pages/p2.png", "pages/p10.png"}));
    const QList<StreamArchiveFolder> tree = runTask(reader.getDirectoryTree());
    // The folders are the root, pages/b and pages. The subfolder comes before the pages lying
    // directly in its parent, the same order as in the flat image list.
    ASSERT_EQ(tree.size(), 3);
    EXPECT_EQ(tree[0].path, QString());
    EXPECT_EQ(tree[1].path, QStringLiteral("pages/b"));
    EXPECT_EQ(namesOf(tree[2].images), (QStringList{"pages/p1.png", "pages/p2.png", "pages/p10.png"}));
}

TEST(StreamZipReaderTest, NearbyRangesShareARequestWithinTheBounds)
{
    using Range = StreamZipReader::ReadRange;
    struct Case {
        const char* name;
        QList<Range> ranges;
        int groups;
    };
    // Ranges include both ends. A start at 100 + 65536 leaves bytes 100 to 65635 between the two,
    // exactly 65536, which is the widest gap still bridged. In the 2 MiB case the gap is only 4
    // bytes, but the joined range would hold mib2 + 6 bytes and so stays split. A single range
    // above the limit is kept whole and takes no neighbour.
    const qint64 mib2 = StreamZipReader::maxGroupBytes;
    const QList<Case> cases{
        {"65536 bytes apart", {{0, 0, 99}, {1, 100 + 65536, 200 + 65536}}, 1},
        {"65537 bytes apart", {{0, 0, 99}, {1, 100 + 65537, 200 + 65537}}, 2},
        {"overlapping, out of order", {{0, 500, 900}, {1, 0, 600}}, 1},
        {"group would pass 2 MiB", {{0, 0, mib2 - 10}, {1, mib2 - 5, mib2 + 5}}, 2},
        {"one range above 2 MiB alone", {{0, 0, 3 * mib2}, {1, 3 * mib2 + 1, 3 * mib2 + 9}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StreamZipReader::groupRanges(c.ranges).size(), c.groups);
    }
}

TEST(StreamZipReaderTest, EncryptedEntriesOpenWithTheRightPasswordOnly)
{
    for (const char* fixture : {"stream_zip/aes.zip", "stream_zip/zipcrypto.zip"}) {
        SCOPED_TRACE(fixture);
        // The encrypted archives hold the same files as comic.cbz, so the plain archive supplies
        // the expected bytes.
        const QHash<QString, QByteArray> expected = expectedContents(QStringLiteral("stream_zip/comic.cbz"));
        auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QString::fromLatin1(fixture)));
        StreamZipReader reader(cloud, kZipPath, cloud->file.size());
        const QList<ZipEntry> entries = runTask(reader.getEntries());
        ASSERT_EQ(entries.size(), 7);

        EXPECT_FALSE(runTask(reader.readEntry(entries[0])).has_value());
        // With true as second argument the same failure is thrown, where the call above returns no
        // value.
        EXPECT_THROW(runTask(reader.readEntry(entries[0], true)), ZipArchiveException);
        reader.setPassword(QStringLiteral("wrong"));
        // A wrong password gives no value, never wrongly decrypted bytes, and does not stop a
        // later password from working.
        EXPECT_FALSE(runTask(reader.readEntry(entries[0])).has_value());

        reader.setPassword(QStringLiteral("Tarvo-pass"));
        const QList<std::optional<QByteArray>> bytes = runTask(reader.readEntries(entries));
        for (qsizetype i = 0; i < entries.size(); ++i) {
            ASSERT_TRUE(bytes[i].has_value()) << entries[i].name.toStdString();
            EXPECT_EQ(*bytes[i], expected.value(entries[i].name));
        }
        EXPECT_EQ(reader.resolvedPassword(), QStringLiteral("Tarvo-pass"));
        // Setting another password discards the one proven by reading, so the reader never reports
        // a password it is no longer set to.
        reader.setPassword(QStringLiteral("other"));
        EXPECT_FALSE(reader.resolvedPassword().has_value());
    }
}

TEST(StreamZipReaderTest, ADroppedGroupIsReadAgainRangeByRange)
{
    const QHash<QString, QByteArray> expected = expectedContents(QStringLiteral("stream_zip/comic.cbz"));
    auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QStringLiteral("stream_zip/comic.cbz")));
    StreamZipReader reader(cloud, kZipPath, cloud->file.size());
    const QList<ZipEntry> entries = runTask(reader.getEntries());
    // Request 3 is the grouped data read: it drops, so each entry is read alone.
    cloud->failingRequests = {3};
    const QList<std::optional<QByteArray>> bytes = runTask(reader.readEntries(entries));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(bytes[i], expected.value(entries[i].name));
    }
    // Three requests up to the dropped one, then one per entry: 3 + 7 = 10. The local headers from
    // request 2 are used again; fetching them anew would raise the count.
    EXPECT_EQ(cloud->rangeRequests, 3 + entries.size());

    // A connection that drops on one entry costs only that entry.
    cloud->rangeRequests = 0;
    // The counter was set back to 0, so number 1 is the first request of the next readEntry. The
    // call after it starts at a higher number and succeeds.
    cloud->failingRequests = {1};
    EXPECT_FALSE(runTask(reader.readEntry(entries[2])).has_value());
    EXPECT_EQ(runTask(reader.readEntry(entries[2])), expected.value(entries[2].name));
}

TEST(StreamZipReaderTest, ACancelledTokenEndsEveryCallWithTheCancellation)
{
    auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QStringLiteral("stream_zip/comic.cbz")));
    CancelToken token;
    StreamZipReader reader(cloud, kZipPath, cloud->file.size(), token);
    const QList<ZipEntry> entries = runTask(reader.getEntries());
    // Set after the listing, so the cancellation falls inside readEntries. Copies of a token share
    // their state, so cancelling the captured copy also cancels the reader's. The cloud checks the
    // token before this hook runs and still answers, so the reader itself or its next request must
    // notice.
    cloud->beforeAnswer = [token]() mutable { token.cancel(); };
    try {
        runTask(reader.readEntries(entries));
        ADD_FAILURE() << "no cancellation";
    } catch (const TarvoError& error) {
        EXPECT_EQ(error.kind(), CloudErrorKind::cancelled);
    }
    // The listing is already held and would need no request, yet a cancelled token must end this
    // call too.
    EXPECT_THROW(runTask(reader.getEntries()), CancelledError);
    EXPECT_THROW(runTask(reader.readEntry(entries[0])), CancelledError);
}

// Hostile archives cost a bounded number of fetched bytes, whatever they claim.
TEST(StreamZipReaderTest, HostileArchivesAreRefusedBeforeTheirClaimsAreFetched)
{
    {
        SCOPED_TRACE("a 4 GiB directory in a file of 162 bytes");
        auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QStringLiteral("stream_zip/huge_directory.zip")));
        StreamZipReader reader(cloud, kZipPath, cloud->file.size());
        EXPECT_TRUE(runTask(reader.getEntries()).isEmpty());
        // The file was sent exactly once: the claimed directory does not fit in it, so nothing
        // more is fetched.
        EXPECT_EQ(cloud->bytesSent, cloud->file.size());
    }
    {
        SCOPED_TRACE("the same directory in a file of 5 GiB");
        auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QStringLiteral("stream_zip/huge_directory.zip")));
        // At 5 GiB the claimed 4 GiB directory would fit inside the file, so a check against the
        // file size no longer refuses it and the limit on directory size has to.
        cloud->virtualSize = 5LL << 30;
        // The ZIP64 record moves with the held bytes to the end of the virtual file.
        const qsizetype locator = cloud->file.lastIndexOf(QByteArray("PK\x06\x07", 4));
        // Offset 8 of the locator holds the absolute position of the ZIP64 end record, which is at
        // 64 in the held bytes. For 162 held bytes the new position is 5368709120 - 162 + 64 =
        // 5368709022.
        qToLittleEndian<quint64>(cloud->virtualSize - cloud->file.size() + 64, cloud->file.data() + locator + 8);
        StreamZipReader reader(cloud, kZipPath, cloud->virtualSize);
        try {
            runTask(reader.getEntries());
            ADD_FAILURE() << "a 4 GiB directory was accepted";
        } catch (const ArchiveLimitError& error) {
            EXPECT_EQ(error.toString(), QStringLiteral("Archive directory too large"));
            EXPECT_EQ(archiveErrorMessage(error), S::texts().archiveDirectoryTooLarge());
        }
        // The tail shows the claimed size, so the refusal comes before any request for the
        // directory.
        EXPECT_EQ(cloud->rangeRequests, 1);
        EXPECT_LE(cloud->bytesSent, StreamZipReader::tailLength);
    }
    {
        SCOPED_TRACE("an entry declaring 1 byte that inflates to 1 GiB");
        auto cloud = std::make_shared<MemoryRangeCloud>(readFixture(QStringLiteral("stream_zip/bomb.zip")));
        StreamZipReader reader(cloud, kZipPath, cloud->file.size());
        const QList<ZipEntry> entries = runTask(reader.getEntries());
        ASSERT_EQ(entries.size(), 1);
        // An entry that breaks its declared size counts as unreadable and gives no value, in a
        // batch as well as alone.
        EXPECT_EQ(runTask(reader.readEntries(entries)).value(0), std::nullopt);
        EXPECT_EQ(runTask(reader.readEntry(entries[0])), std::nullopt);
        // The tail alone: never the megabyte of deflate data.
        EXPECT_LE(cloud->bytesSent, StreamZipReader::tailLength);
        ZipEntry claimed = entries[0];
        // One byte above the limit, set on a copy of the listed entry. This is thrown even without
        // asking for errors, unlike the unreadable entry above.
        claimed.uncompressedSize = StreamZipReader::maxEntryBytes + 1;
        try {
            runTask(reader.readEntry(claimed));
            ADD_FAILURE() << "an entry above 512 MiB was read";
        } catch (const ArchiveLimitError& error) {
            EXPECT_EQ(error.toString(), QStringLiteral("Archive entry too large"));
            EXPECT_EQ(archiveErrorMessage(error), S::texts().archiveEntryTooLarge());
        }
    }
    {
        SCOPED_TRACE("a directory of 500,001 records");
        QByteArray directory;
        // The smallest useful directory record: 46 fixed bytes, the name length 1 at offset 28,
        // and the name "a", 47 bytes in all.
        const QByteArray record = [] {
            QByteArray r(46, '\0');
            qToLittleEndian<quint32>(0x02014b50u, r.data());
            qToLittleEndian<quint16>(1, r.data() + 28);
            return r + "a";
        }();
        // The bound is inclusive, giving one record more than maxEntries: 500,001 records, or
        // 23,500,047 bytes.
        for (int i = 0; i <= StreamZipReader::maxEntries; ++i) {
            directory += record;
        }
        QByteArray end(22, '\0');
        qToLittleEndian<quint32>(0x06054b50u, end.data());
        // Only the directory size is filled in. The start offset stays 0, where the directory does
        // begin, and the record counts stay 0 too, so the limit must come from counting the
        // records themselves.
        qToLittleEndian<quint32>(static_cast<quint32>(directory.size()), end.data() + 12);
        auto cloud = std::make_shared<MemoryRangeCloud>(directory + end);
        StreamZipReader reader(cloud, kZipPath, cloud->file.size());
        EXPECT_THROW(runTask(reader.getEntries()), ArchiveLimitError);
        // The tail and then the directory, which is far longer than the tail; the records can be
        // counted only once it is there.
        EXPECT_EQ(cloud->rangeRequests, 2);
    }
}

TEST(StreamZipReaderTest, ADamagedRecordEndsTheListingAndAMissingHeaderGivesNone)
{
    QByteArray file = readFixture(QStringLiteral("stream_zip/comic.cbz"));
    const qsizetype third = [&file] {
        qsizetype at = file.indexOf(QByteArray("PK\x01\x02", 4));
        for (int i = 0; i < 2; ++i) {
            // Starting 4 bytes further skips the signature just found; two such steps lead from
            // the first record to the third.
            at = file.indexOf(QByteArray("PK\x01\x02", 4), at + 4);
        }
        return at;
    }();
    // Breaks the last byte of the third record's signature, so the listing keeps the two records
    // before it.
    file[third + 3] = 'X';
    // The directory record of this entry is intact, so cover.png is still listed and fails only
    // when it is read.
    file[0] = 'X'; // the first local header
    auto cloud = std::make_shared<MemoryRangeCloud>(file);
    StreamZipReader reader(cloud, kZipPath, file.size());
    const QList<ZipEntry> entries = runTask(reader.getEntries());
    EXPECT_EQ(namesOf(entries), kAllNames.mid(0, 2));
    const QList<std::optional<QByteArray>> bytes = runTask(reader.readEntries(entries));
    EXPECT_FALSE(bytes[0].has_value());
    // The second entry was read in the same batch and must not suffer from the first one's broken
    // header.
    EXPECT_TRUE(bytes[1].has_value());
}
