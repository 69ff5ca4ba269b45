/*
 * Checks the inflater and the archive reader against data whose right result is known: streams
 * packed on the spot by zlib, and fixture archives on disk. The inflater is driven both ways it
 * offers: `feed`, which inflates a piece at once, and `push` followed by `take` until nothing more
 * comes. The archive tests open a fixture, walk its entries and extract them, expecting either the
 * bytes or a ZipEntryError for that one entry.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/epub/epub_zip_directory_repair.h"
#include "reader_core/src/zip/zip_archive.h"
#include "reader_core/src/zip/zip_entry_error.h"
#include "reader_core/src/zip/zip_inflater.h"

#include "tests/support/test_paths.h"

#include <QDir>

#include <zlib.h>

#include <gtest/gtest.h>

namespace {

QString zipFixture(const char* name)
{
    return fixturePath(QStringLiteral("zip/") + QString::fromLatin1(name));
}

// Negative window bits make zlib write a bare deflate stream, without its own header and checksum,
// which is the form a zip entry holds. One Z_FINISH call is enough because the buffer has the
// `deflateBound` size, asked for after `deflateInit2` as the bound depends on the settings.
QByteArray rawDeflate(const QByteArray& data)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer from the bound to the bytes written; the padding left over would otherwise
    // follow the stream as extra input.
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

TEST(ZipInflater, InflatesUpToItsLimitEvenWhenTheLimitIsTheLargestSize)
{
    const QByteArray text = QByteArray("chapter ").repeated(1000);
    // The text is 8 * 1000 = 8000 bytes, so the first limit is met exactly and must not count as
    // exceeded. With INT64_MAX, any sum such as limit + 1 would overflow.
    for (const qint64 limit : {qint64(text.size()), qint64(INT64_MAX)}) {
        ZipInflater inflater(limit);
        EXPECT_EQ(inflater.feed(rawDeflate(text)), text);
        EXPECT_TRUE(inflater.finished());
    }
    // One byte short, 7999: the inflater has to throw, not return a shortened text.
    ZipInflater tight(text.size() - 1);
    EXPECT_THROW(tight.feed(rawDeflate(text)), ZipEntryError);
}

TEST(ZipInflater, HandsOverWhatOnePieceInflatesToInBoundedSteps)
{
    // A few hundred bytes of input inflate to more than a megabyte.
    const QByteArray text = QByteArray("chapter ").repeated(200000);
    const QByteArray packed = rawDeflate(text);
    // The text is 1,600,000 bytes. The second case pushes the whole input at once and drains it
    // 1000 bytes at a time, so at least 1600 takes live off one push; the third trickles in 7
    // bytes per push.
    const struct {
        qint64 limit;
        qint64 step;
        qsizetype pieceSize;
    } cases[] = {{text.size(), 65536, 97}, {INT64_MAX, 1000, packed.size()}, {text.size(), 4096, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        ZipInflater inflater(c.limit);
        QByteArray out;
        for (qsizetype at = 0; at < packed.size(); at += c.pieceSize) {
            inflater.push(packed.mid(at, c.pieceSize));
            // An empty piece means only that the pushed input is used up, so each push is drained
            // before the next. Whether the stream has ended is what `finished` tells.
            for (QByteArray piece = inflater.take(c.step); !piece.isEmpty(); piece = inflater.take(c.step)) {
                ASSERT_LE(piece.size(), c.step);
                out += piece;
            }
        }
        EXPECT_EQ(out, text);
        EXPECT_TRUE(inflater.finished());
        EXPECT_TRUE(inflater.take(c.step).isEmpty());
    }
    ZipInflater tight(text.size() - 1);
    // Stands outside the EXPECT_THROW: pushing must not fail, and the limit is enforced while the
    // output is taken.
    tight.push(packed);
    EXPECT_THROW(
        {
            while (!tight.take(65536).isEmpty()) {
            }
        },
        ZipEntryError);
    // With the largest limit the error can only come from the data itself.
    ZipInflater broken(INT64_MAX);
    broken.push(QByteArray("\xff\xff\xff\xff", 4));
    EXPECT_THROW(broken.take(100), ZipEntryError);
}

TEST(ZipInflater, InflatesStraightIntoTheBufferItIsGiven)
{
    const QByteArray text = QByteArray("chapter ").repeated(200000);
    const QByteArray packed = rawDeflate(text);
    // Reserved for the whole: never moved. Unreserved: grown as an append would, to the limit.
    for (const bool reserved : {true, false}) {
        SCOPED_TRACE(reserved);
        ZipInflater inflater(text.size());
        QByteArray out;
        if (reserved) {
            out.reserve(text.size());
        }
        // Taken after the reserve, so it points at the reserved block. Without a reserve the
        // buffer may move as it grows, and the pointer is not compared.
        const char* buffer = out.constData();
        for (qsizetype at = 0; at < packed.size(); at += 100) {
            // Each call adds to what `out` already holds, so the full text is there only after the
            // last piece.
            inflater.feed(packed.mid(at, 100), out);
        }
        EXPECT_EQ(out, text);
        EXPECT_TRUE(inflater.finished());
        if (reserved) {
            EXPECT_EQ(out.constData(), buffer);
        }
        EXPECT_LE(out.capacity(), 2 * text.size());
    }
}

TEST(ZipArchive, ExtractsIntoOneBufferOfTheDeclaredSize)
{
    // Two documents of about 9 MB from 58 KB: each is one allocation, not a buffer grown by pieces.
    const ZipArchive archive = ZipArchive::open(fixturePath(QStringLiteral("epub/large-inline.epub")));
    int large = 0;
    for (const ZipEntry& entry : archive.entries()) {
        if (entry.uncompressedSize > 8 * 1024 * 1024) {
            const QByteArray bytes = archive.extract(entry);
            EXPECT_EQ(bytes.size(), entry.uncompressedSize);
            // The 4096 bytes of slack allow for rounding by the allocation, but not for a buffer
            // that grew in steps and kept spare room in proportion to its size.
            EXPECT_LT(bytes.capacity(), bytes.size() + 4096) << entry.name.toStdString();
            ++large;
        }
    }
    // Without this count the test would pass if no entry were over 8 MB.
    EXPECT_EQ(large, 2);
}

// Zip64 sizes are unsigned 64-bit. One that does not fit qint64 reads as INT64_MAX, not as a
// negative number, and opening still succeeds: the error waits until the entry is extracted.
TEST(ZipArchive, ReadsAnEntryWhoseZip64SizeIsPastTheSignedRangeAsDamaged)
{
    const ZipArchive archive = ZipArchive::open(zipFixture("zip64_size_past_int64.zip"));
    ASSERT_EQ(archive.entries().size(), 1);
    EXPECT_EQ(archive.entries()[0].uncompressedSize, INT64_MAX);
    EXPECT_THROW(archive.extract(archive.entries()[0]), ZipEntryError);
}

TEST(ZipArchive, RefusesRecordsWhoseDataOverlapsAnotherEntry)
{
    const ZipArchive archive = ZipArchive::open(zipFixture("overlap.zip"));
    QStringList read;
    for (const ZipEntry& entry : archive.entries()) {
        // Caught per entry, so a refused record does not keep the ones after it from being read.
        // `read` ends up with the names that extracted, in the archive's order.
        try {
            archive.extract(entry);
            read.append(entry.name);
        } catch (const ZipEntryError&) {
        }
    }
    EXPECT_EQ(read, QStringList({"bomb0.bin", "ok.txt", "tail.txt"}));
}

// Inputs that once broke the reader under the fuzzer: each is read as the fuzzer read it
// and may only fail with the reader's own errors.
TEST(ZipArchive, FuzzingFindsFailCleanly)
{
    const QDir folder(fixturePath(QStringLiteral("fuzz/zip_archive")));
    const QStringList names = folder.entryList(QDir::Files);
    // An empty or misplaced folder would otherwise pass without reading anything.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Each input goes through `open` twice, without and with the directory repair, as the two
        // can reach different entries.
        for (const bool repaired : {false, true}) {
            try {
                const QString path = folder.filePath(name);
                const ZipArchive archive = repaired ? ZipArchive::open(path, repairEpubZipDirectory) : ZipArchive::open(path);
                for (const ZipEntry& entry : archive.entries()) {
                    // The inner catch lets the remaining entries be tried after one fails; the
                    // outer one covers `open`. An exception of another type passes both and fails
                    // the test.
                    try {
                        archive.extract(entry);
                    } catch (const TarvoError&) {
                    }
                }
            } catch (const TarvoError&) {
            }
        }
    }
}
