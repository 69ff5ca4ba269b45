// The remote readers against rclone's WebDAV server (scripts/services/webdav.sh), with real
// range requests, counting the bytes that cross the wire.
#include "app/service/cloud/webdav_service.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_rar_reader.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/app/service/stream_reading/stream_webdav_folder_test.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Supplies only the folder prefix; the first test below therefore works in
// "/stream-TheFirstPageOfALargeComicCostsATailAndThePage".
class StreamReadingWebdavTest : public StreamWebdavFolderTest {
protected:
    StreamReadingWebdavTest() : StreamWebdavFolderTest(QStringLiteral("/stream-")) {}
};

} // namespace

// Builds a comic of about 3 MB locally, uploads it, and reads it back through CountingCloud, which
// forwards to the real server while counting requests and reply bytes.
TEST_F(StreamReadingWebdavTest, TheFirstPageOfALargeComicCostsATailAndThePage)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()) {
        GTEST_SKIP() << "zip is not installed";
    }
    // Thirty incompressible pages of 100 KB, stored by Info-ZIP's zip.
    QStringList names;
    for (int i = 1; i <= 30; ++i) {
        QByteArray page(100 * 1024, '\0');
        // Seeding with the page number makes each page different from the others and the same on
        // every run. The range is filled in 32-bit words, hence 102400 / 4 = 25600 of them.
        QRandomGenerator generator(static_cast<quint32>(i));
        generator.fillRange(reinterpret_cast<quint32*>(page.data()), page.size() / 4);
        names.append(QStringLiteral("page%1.png").arg(i));
        QFile file(local.filePath(names.last()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(page);
    }
    QProcess zip;
    zip.setWorkingDirectory(local.path());
    // The option -0 stores without compressing, so each page takes exactly 102400 bytes in the
    // archive, which the request counts below depend on.
    zip.start(QStringLiteral("zip"), QStringList{"-q", "-0", "comic.cbz"} + names);
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0);
    const QString remote = upload(local.filePath("comic.cbz"), QStringLiteral("comic.cbz"));
    const qint64 size = QFileInfo(local.filePath("comic.cbz")).size();

    auto counting = std::make_shared<CountingCloud>(webdav);
    StreamZipReader reader(counting, remote, size);
    const QList<ZipEntry> images = runTask(reader.getImageEntries());
    ASSERT_EQ(images.size(), 30);
    // The expected page is looked up by the name the reader gave, so this check does not assume
    // which page comes first.
    QFile expected(local.filePath(images[0].name));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_EQ(runTask(reader.readEntry(images[0])), expected.readAll());
    // One request for the tail, one for the page's local header, one for its data.
    EXPECT_EQ(counting->rangeRequests, 3);
    // 30 bytes is the fixed part of a ZIP local header. With a stored page the limit is the tail
    // plus 30 + 102400 bytes, out of an archive of over 3,000,000.
    EXPECT_LE(counting->bytesSent, StreamZipReader::tailLength + 30 + images[0].compressedSize);
    std::cout << "remote CBZ of " << size << " bytes: first page after " << counting->bytesSent << " bytes\n";

    // Ten pages at once: their headers lie 100 KB apart, beyond the 64 KiB gap, so ten
    // header requests; their data run together, so one request of 1 MB.
    counting->rangeRequests = 0;
    const QList<std::optional<QByteArray>> pages = runTask(reader.readEntries(images.mid(0, 10)));
    // Ten headers and one data request. Page 1 was read above, yet its header is counted again
    // here. The ten pages come to 1,024,000 bytes, which stays under the 2 MiB limit of a group.
    EXPECT_EQ(counting->rangeRequests, 11);
    for (const std::optional<QByteArray>& page : pages) {
        // A page that failed counts as empty and so fails the size check, without reading an
        // optional that has no value.
        EXPECT_EQ(page.value_or(QByteArray()).size(), 100 * 1024);
    }
}

TEST_F(StreamReadingWebdavTest, RealArchivesReadByRangesFromTheServer)
{
    for (const char* fixture : {"stream_zip/comic.cbz", "stream_zip/zip64.zip", "stream_zip/aes.zip",
                                "stream_zip/zipcrypto.zip", "stream_zip/descriptors.zip"}) {
        SCOPED_TRACE(fixture);
        const QString remote = upload(fixturePath(QString::fromLatin1(fixture)), QFileInfo(fixture).fileName());
        auto counting = std::make_shared<CountingCloud>(webdav);
        StreamZipReader reader(counting, remote, QFileInfo(fixturePath(QString::fromLatin1(fixture))).size(), {},
                               QStringLiteral("Tarvo-pass"));
        const QList<ZipEntry> entries = runTask(reader.getEntries());
        // All five archives hold seven entries, and none is filtered out as a directory, unlike in
        // the RAR loop below.
        ASSERT_EQ(entries.size(), 7);
        for (const std::optional<QByteArray>& bytes : runTask(reader.readEntries(entries))) {
            EXPECT_TRUE(bytes.has_value());
        }
    }

    // RAR 5 and RAR 4.
    for (const char* fixture : {"rar/pages.rar", "rar/rar3-subdirs.rar"}) {
        SCOPED_TRACE(fixture);
        const QString rar = upload(fixturePath(QString::fromLatin1(fixture)), QFileInfo(fixture).fileName());
        const qint64 rarSize = QFileInfo(fixturePath(QString::fromLatin1(fixture))).size();
        auto counting = std::make_shared<CountingCloud>(webdav);
        StreamRarReader reader(counting, rar, rarSize);
        QList<ZipEntry> files;
        for (const ZipEntry& entry : runTask(reader.getEntries())) {
            if (!entry.isDirectory()) {
                files.append(entry);
            }
        }
        ASSERT_FALSE(files.isEmpty());
        // Only one file is read, so that the byte count below stands for a listing and a first
        // page, not for the whole archive.
        EXPECT_TRUE(runTask(reader.readEntry(files[0])).has_value());
        // The saving is asked only of an archive above 100,000 bytes; a smaller one just has to
        // list and give its first file.
        if (rarSize > 100000) {
            EXPECT_LT(counting->bytesSent, rarSize);
            std::cout << "remote CBR of " << rarSize << " bytes: listed and first page after " << counting->bytesSent
                      << " bytes\n";
        }
    }

    // The file changed since it was listed: its size is asked for once, and the reader goes on.
    const QString comic = folder + QStringLiteral("/comic.cbz");
    auto counting = std::make_shared<CountingCloud>(webdav);
    // Uses the comic.cbz that the first loop uploaded. With a size 100 bytes too small, the tail
    // stops short of the 22-byte end record, so the reader has to ask for the real size and look
    // again.
    StreamZipReader stale(counting, comic, QFileInfo(fixturePath("stream_zip/comic.cbz")).size() - 100);
    EXPECT_EQ(runTask(stale.getEntries()).size(), 7);
    EXPECT_EQ(counting->infoRequests, 1);
    // The corrected size replaces the one given to the constructor.
    EXPECT_EQ(stale.fileSize(), QFileInfo(fixturePath("stream_zip/comic.cbz")).size());
}

TEST_F(StreamReadingWebdavTest, ABookIsDownloadedIntoTheCacheUnderItsIdOnly)
{
    const QString remote = upload(fixturePath("stream_zip/comic.cbz"), QStringLiteral("comic.cbz"));
    QTemporaryDir cacheDir;
    StreamCacheService cache(webdav, cacheDir.path(), 64);
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString stored = runTask(cache.downloadAndCache(remote, id, QStringLiteral("cbz")));
    EXPECT_EQ(stored, QDir(cacheDir.path()).filePath(id + ".cbz"));
    EXPECT_EQ(readFixture("stream_zip/comic.cbz"), [&stored] {
        QFile file(stored);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }());
    // Hidden files are listed too, so a temporary file left beside the book would show up here.
    EXPECT_EQ(QDir(cacheDir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{id + ".cbz"});
    // The failing download uses a second id, so a partial file under that id would appear in the
    // listing that follows.
    EXPECT_THROW(runTask(cache.downloadAndCache(folder + "/missing.cbz", QStringLiteral("fedcba9876543210fedcba9876543210"),
                                                QStringLiteral("cbz"))),
                 std::exception);
    EXPECT_EQ(QDir(cacheDir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{id + ".cbz"});
}
