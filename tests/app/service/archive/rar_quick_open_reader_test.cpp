/*
 * Reads the quick-open record of RAR5 archives, which holds copies of the headers, and checks that
 * the copies match the real headers or are dropped. Archives come from fixtures or are built by a
 * stored-archive writer that can falsify the record. They are served through a cached source whose
 * callback can count fetches or fail past an offset. The last test goes the whole way: copies seed
 * the source, the parser lists from them, and the decoder then meets the real headers while
 * reading entries.
 */
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_cached_source.h"
#include "app/service/archive/rar_entry_decoder.h"
#include "app/service/archive/rar_header_parser.h"
#include "app/service/archive/rar_quick_open_reader.h"
#include "tests/support/stored_rar5_writer.h"
#include "tests/support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

using detail::RarCachedSource;

namespace {

QByteArray archive(const char* name)
{
    QFile file(fixturePath(QStringLiteral("rar/") + QLatin1String(name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The callback keeps a reference to bytes, so the array must outlive the returned source and must
// not be a temporary.
RarCachedSource remoteSource(const QByteArray& bytes, int* reads = nullptr, qint64 failFrom = -1)
{
    return RarCachedSource(
        std::nullopt, bytes.size(),
        [&bytes, reads, failFrom](qint64 offset, qint64 size) {
            // Counted before the failure check, so a fetch that fails is included.
            if (reads) {
                ++*reads;
            }
            // A fetch may end exactly at failFrom: with 1000, offset 900 and size 100 pass but
            // size 101 throws. A negative value turns failing off.
            if (failFrom >= 0 && offset + size > failFrom) {
                throw RarArchiveException(RarError::readFailed, QStringLiteral("range failed"));
            }
            return bytes.mid(offset, size);
        },
        {});
}

TEST(RarQuickOpen, CachedHeadersStandWhereTheRealOnesDo)
{
    for (const char* name : {"rar5-quick-open.rar", "rar5-solid-qo.rar"}) {
        const QByteArray bytes = archive(name);
        RarCachedSource source = remoteSource(bytes);
        // Keys are offsets in the archive, so a copy can be compared directly with the bytes found
        // at its key.
        const QMap<qint64, QByteArray> headers = readRarQuickOpenHeaders(source);
        ASSERT_FALSE(headers.isEmpty()) << name;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            EXPECT_EQ(bytes.mid(it.key(), it.value().size()), it.value()) << name << " at " << it.key();
        }
        // Every file header of the archive is among them.
        RarHeaderParser parser([&bytes](qint64 o, qint64 n) { return bytes.mid(o, n); }, bytes.size());
        for (const RarFileHeader& file : parser.read().files) {
            EXPECT_TRUE(headers.contains(file.headerOffset)) << name << " " << file.name.toStdString();
        }
    }
}

TEST(RarQuickOpen, ArchivesWithoutAUsableRecordGiveNothing)
{
    // A missing or unusable record is no error: the result is an empty map.
    for (const char* name : {"rar5-subdirs.rar", "rar5-psw.rar", "rar5-hpsw.rar"}) {
        const QByteArray bytes = archive(name);
        RarCachedSource source = remoteSource(bytes);
        EXPECT_TRUE(readRarQuickOpenHeaders(source).isEmpty()) << name;
    }
    // The length is given because the signature contains a zero byte: 8 signature bytes, 15 of
    // text and the closing zero make 24.
    const QByteArray garbage("Rar!\x1a\x07\x01\x00garbage-garbage", 24);
    RarCachedSource source = remoteSource(garbage);
    EXPECT_TRUE(readRarQuickOpenHeaders(source).isEmpty());
}

TEST(RarQuickOpen, ABadRecordIsSkippedAloneAndAFailedReadReachesTheCaller)
{
    const QByteArray bytes = archive("rar5-quick-open.rar");
    RarCachedSource clean = remoteSource(bytes);
    const QMap<qint64, QByteArray> all = readRarQuickOpenHeaders(clean);
    ASSERT_GE(all.size(), 2);

    // Damage a byte inside the first cached copy (this record carries no data CRC).
    const qint64 firstCopy = bytes.indexOf(all.first().mid(4, 16), bytes.indexOf("QO"));
    ASSERT_GT(firstCopy, all.first().size());
    QByteArray damaged = bytes;
    // Changes byte 4 + 2 = 6 of the copied header, which its own CRC covers, so this copy must be
    // dropped while the others stay.
    damaged[firstCopy + 2] = static_cast<char>(damaged[firstCopy + 2] ^ 0x40);
    RarCachedSource source = remoteSource(damaged);
    const QMap<qint64, QByteArray> rest = readRarQuickOpenHeaders(source);
    EXPECT_FALSE(rest.contains(all.firstKey()));
    EXPECT_EQ(rest.size(), all.size() - 1);
    for (auto it = rest.cbegin(); it != rest.cend(); ++it) {
        EXPECT_EQ(all.value(it.key()), it.value());
    }

    // Fetches that stay before the first copy succeed, so the failure comes when the record's data
    // is needed. It must reach the caller and not look like an archive without a record, which
    // gives an empty map.
    RarCachedSource failing = remoteSource(bytes, nullptr, firstCopy);
    try {
        readRarQuickOpenHeaders(failing);
        ADD_FAILURE() << "failed range swallowed";
    } catch (const RarArchiveException& error) {
        EXPECT_EQ(error.kind(), RarError::readFailed);
    }
}

} // namespace

namespace {

// Zero-padded names all have the same length, and neighbouring files have different fill letters,
// so mixed-up entries show. The letters repeat after 26 files.
QList<std::pair<QByteArray, QByteArray>> smallPages(int count)
{
    QList<std::pair<QByteArray, QByteArray>> files;
    for (int i = 0; i < count; ++i) {
        files.append({QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0')).toUtf8(),
                      QByteArray(3000, static_cast<char>('a' + i % 26))});
    }
    return files;
}

} // namespace

// Stored archives laid out by hand as the archiver's quick-open switch writes them (no RAR
// writer is installed here: tests/support/stored_rar5_writer.h); the record is read in a
// few fetches whatever it claims, and one that points or measures wrong gives nothing.
TEST(RarQuickOpen, ARecordPointingOrMeasuringWrongGivesNothingInAFewReads)
{
    using storedRar5::QuickOpenOptions;
    struct Case {
        const char* name;
        QuickOpenOptions options;
        bool usable;
    };
    // The fields are the function that alters copies, the locator change and the data size change;
    // a zero leaves that value alone. The cast to qint64 is needed for the shift by 40, which an
    // int cannot hold.
    const Case cases[] = {
        {"as the archiver writes it", {}, true},
        {"a locator past the end", {{}, qint64(1) << 40, 0}, false},
        {"a locator just past the end", {{}, 200000, 0}, false},
        {"a locator into the main header", {{}, -1000000, 0}, false},
        {"a record claiming more data than the file holds", {{}, 0, qint64(1) << 30}, false},
        {"a record claiming a little more data", {{}, 0, 9}, false},
        {"a record cut short", {{}, 0, -5}, false},
    };
    const QList<std::pair<QByteArray, QByteArray>> files = smallPages(40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = storedRar5::quickOpenArchive(files, c.options);
        int reads = 0;
        RarCachedSource source = remoteSource(bytes, &reads);
        const QMap<qint64, QByteArray> headers = readRarQuickOpenHeaders(source);
        // The bound holds for unusable records too, so a claimed size of 1 GiB must not lead to a
        // long series of fetches.
        EXPECT_LE(reads, 4);
        if (!c.usable) {
            EXPECT_TRUE(headers.isEmpty());
            continue;
        }
        // The parser works on the bytes directly and not through the source, so its offsets are
        // independent of the copies being checked.
        RarHeaderParser parser([&bytes](qint64 o, qint64 n) { return bytes.mid(o, n); }, bytes.size());
        const RarTableOfContents toc = parser.read();
        ASSERT_EQ(toc.files.size(), files.size());
        ASSERT_EQ(headers.size(), files.size());
        for (const RarFileHeader& file : toc.files) {
            ASSERT_TRUE(headers.contains(file.headerOffset)) << file.name.toStdString();
            EXPECT_EQ(headers.value(file.headerOffset), bytes.mid(file.headerOffset, headers.value(file.headerOffset).size()));
        }
    }
}

// The listing stands on the copies; reading an entry fetches its real header with its data,
// and a copy that differs from it refuses the read: no read answers bytes other than the
// entry's own.
TEST(RarQuickOpen, CopiesThatDisagreeWithTheRealHeadersAreRefusedWhenRead)
{
    const QList<std::pair<QByteArray, QByteArray>> files = smallPages(8);
    struct Case {
        const char* name;
        // Receives the entry index and the real header, and returns the header to store as the
        // copy.
        std::function<QByteArray(int, const QByteArray&)> copyOf;
        bool listed;
    };
    const QByteArray other(3000, 'z');
    // The first two altered copies keep the layout: x05.png is as long as 005.png, and the other
    // content is also 3000 bytes. They can therefore be listed, and the difference appears on
    // reading. The third claims 4500 bytes for a 3000-byte page and must already fail in the
    // listing.
    const Case cases[] = {
        {"a copy naming another page", [&](int i, const QByteArray& real) {
             return i == 5 ? storedRar5::fileHeader("x05.png", files[5].second) : real;
         }, true},
        {"a copy with another checksum", [&](int i, const QByteArray& real) {
             return i == 5 ? storedRar5::fileHeader(files[5].first, other) : real;
         }, true},
        {"a copy claiming a larger page", [&](int i, const QByteArray& real) {
             return i == 5 ? storedRar5::fileHeader(files[5].first, files[5].second, 4500) : real;
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = storedRar5::quickOpenArchive(files, {c.copyOf, 0, 0});
        RarCachedSource source = remoteSource(bytes);
        // The record is read through the same source before seeding, so the parser's reads that
        // follow can be answered from the copies. Those count as unproven until their real headers
        // have been fetched.
        source.seedHeaders(readRarQuickOpenHeaders(source));
        ASSERT_GT(source.unprovenHeaders(), 0);
        RarHeaderParser parser([&source](qint64 o, qint64 n) { return source.read(o, n); }, source.length());
        RarTableOfContents toc;
        try {
            toc = parser.readAtStart(5, QString());
        } catch (const RarArchiveException& error) {
            EXPECT_FALSE(c.listed);
            EXPECT_EQ(error.kind(), RarError::invalidArchive);
            continue;
        }
        ASSERT_TRUE(c.listed);
        ASSERT_EQ(toc.files.size(), files.size());
        // Reads through the seeded source, not the raw bytes; otherwise copies and real headers
        // would never be compared.
        RarEntryDecoder decoder([&source](qint64 o, qint64 n) { return source.read(o, n); }, toc);
        for (qsizetype i = 0; i < toc.files.size(); ++i) {
            if (i == 5) {
                try {
                    decoder.read(i, QString());
                    ADD_FAILURE() << "a disagreeing copy was read";
                } catch (const RarArchiveException& error) {
                    EXPECT_EQ(error.kind(), RarError::invalidArchive);
                }
            } else {
                // A read whose fetch takes in the lying header is refused too.
                try {
                    EXPECT_EQ(decoder.read(i, QString()), files[i].second) << i;
                } catch (const RarArchiveException& error) {
                    EXPECT_EQ(error.kind(), RarError::invalidArchive);
                    // Header 5 stands directly behind the data of entry 4, so entry 4 is the one
                    // neighbour whose fetch may run into it.
                    EXPECT_EQ(i, 4);
                }
            }
        }
        // The refused copy of entry 5 stays unproven, which leaves exactly one.
        EXPECT_EQ(source.unprovenHeaders(), 1) << "every other copy met its real header";
    }
}
