// The remote readers over plain HTTP from the range test server: ranged replies, a server
// that sends the whole file to every request, and a connection dropped mid-body.
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/stream_reading/stream_rar_reader.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "tests/app/page_controller/pdf_reader/range_http_server_test_support.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

// Each fixture is read twice, ranged replies first: that pass fills `ranged`, and the pass with
// whole replies must give the same bytes, so false has to come before true.
TEST(StreamReadingHttpTest, BothReplyShapesReadTheSameEntries)
{
    for (const char* fixture : {"stream_zip/comic.cbz", "stream_zip/zip64.zip", "stream_zip/aes.zip", "rar/pages.rar",
                                "rar/rar3-subdirs.rar"}) {
        const QByteArray file = readFixture(QString::fromLatin1(fixture));
        QList<std::optional<QByteArray>> ranged;
        for (const bool ignoreRanges : {false, true}) {
            SCOPED_TRACE(std::string(fixture) + (ignoreRanges ? ", whole replies" : ", ranged replies"));
            RangeHttpServer server(file);
            server.ignoreRanges = ignoreRanges;
            auto cloud = std::make_shared<HttpRangeCloud>();
            std::unique_ptr<StreamArchiveReader> reader;
            if (QString::fromLatin1(fixture).endsWith(QLatin1String(".rar"))) {
                reader = std::make_unique<StreamRarReader>(cloud, server.address("book.cbr"), file.size());
            } else {
                // Every ZIP gets the password, so one call serves both aes.zip, which needs it,
                // and the archives that open without one.
                reader = std::make_unique<StreamZipReader>(cloud, server.address("book.cbz"), file.size(), CancelToken(),
                                                           QStringLiteral("Tarvo-pass"));
            }
            // Directories are left out because each remaining entry is expected to give bytes.
            QList<ZipEntry> files;
            for (const ZipEntry& entry : runTask(reader->getEntries())) {
                if (!entry.isDirectory()) {
                    files.append(entry);
                }
            }
            ASSERT_FALSE(files.isEmpty());
            const QList<std::optional<QByteArray>> bytes = runTask(reader->readEntries(files));
            for (const std::optional<QByteArray>& entry : bytes) {
                EXPECT_TRUE(entry.has_value());
            }
            if (ignoreRanges) {
                EXPECT_EQ(bytes, ranged);
            } else {
                ranged = bytes;
                // The file size plus one tail leaves room for bytes that come once with the tail
                // and again as entry data. The second pass has no such bound, since there each
                // request is answered with the whole file.
                EXPECT_LE(server.bytesSent, file.size() + StreamZipReader::tailLength);
            }
        }
    }
}

TEST(StreamReadingHttpTest, AConnectionDroppedMidBodyFailsOnlyThatRead)
{
    const QByteArray file = readFixture(QStringLiteral("stream_zip/comic.cbz"));
    RangeHttpServer server(file);
    auto cloud = std::make_shared<HttpRangeCloud>();
    StreamZipReader reader(cloud, server.address("book.cbz"), file.size());
    const QList<ZipEntry> entries = runTask(reader.getEntries());
    // The listing is fetched before the drops begin, so only the entry reads meet them.
    server.dropHalfway = true;
    EXPECT_EQ(runTask(reader.readEntry(entries[1])), std::nullopt);
    // A batch in which every request drops still returns one result per entry, each without a
    // value, and does not throw.
    const QList<std::optional<QByteArray>> dropped = runTask(reader.readEntries(entries));
    for (const std::optional<QByteArray>& entry : dropped) {
        EXPECT_FALSE(entry.has_value());
    }
    server.dropHalfway = false;
    // The same reader object recovers, so a failed read must leave nothing behind that spoils the
    // next one.
    EXPECT_TRUE(runTask(reader.readEntry(entries[1])).has_value());

    const QByteArray rarFile = readFixture(QStringLiteral("rar/pages.rar"));
    RangeHttpServer rarServer(rarFile);
    // Set before the first call, so the opening itself fails. A listing has no per-entry result to
    // leave empty and throws instead.
    rarServer.dropHalfway = true;
    StreamRarReader rar(cloud, rarServer.address("book.cbr"), rarFile.size());
    EXPECT_THROW(runTask(rar.getEntries()), std::exception);
    rarServer.dropHalfway = false;
    EXPECT_EQ(runTask(rar.getEntries()).size(), 12) << "a failed opening is tried again";
}
