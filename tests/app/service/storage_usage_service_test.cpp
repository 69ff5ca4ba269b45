/*
 * Checks how the library folder's disk use is measured, shown and cleared. Each test builds a
 * small tree of files with known sizes in a temporary folder, runs the service on it and compares
 * sums or what is left on disk. A second temporary folder holds the targets of symbolic links, so
 * that following a link would show as extra bytes or as a lost file.
 */
#include "app/page_controller/storage_usage_service.h"
#include "platform/file_system_error.h"
#include "tests/support/async_test.h"
#include "tests/support/unprivileged_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// What `find -type f` counts under a folder: regular files only, links never followed.
qint64 findRegularBytes(const QString& folder)
{
    // An independent count to hold the service against: find prints one size per line.
    QProcess find;
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"), QStringLiteral("%s\n")});
    EXPECT_TRUE(find.waitForFinished(60000));
    qint64 total = 0;
    // The output ends in a newline, so the last piece is empty; toLongLong() makes it 0 and the
    // sum is unaffected.
    for (const QByteArray& line : find.readAllStandardOutput().split('\n')) {
        total += line.toLongLong();
    }
    return total;
}

TEST(StorageUsageService, BytesReadInTheirLargestUnitWithThreeFigures)
{
    // Decimals shrink as the number grows: 1.00, 10.0, 100. The unit is chosen before rounding, so
    // 1048575 bytes, just short of 1 MB, stay in KB and round up to 1024 KB. TB is the largest
    // unit, hence 1024 TB for 2 to the power of 50.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},        {1024, "1.00 KB"},
        {10240, "10.0 KB"},   {102400, "100 KB"},      {1048575, "1024 KB"},
        {1048576, "1.00 MB"}, {5LL << 30, "5.00 GB"}, {1LL << 50, "1024 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(StorageUsageService::formatBytes(bytes), QLatin1String(text)) << bytes;
    }
}

TEST(StorageUsageService, EachItemCountsItsRegularFilesAndLinksAddNothing)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    const QDir dir(root.path());
    writeTestBytes(dir.filePath("book/a.epub"), 1000);
    writeTestBytes(dir.filePath("book/comic/1/p1.png"), 333);
    writeTestBytes(dir.filePath("bookData.db"), 4096);
    writeTestBytes(dir.filePath("bookData.db-wal"), 100);
    writeTestBytes(dir.filePath("bookData.db-journal"), 7);
    writeTestBytes(dir.filePath("bookData.db.bak"), 50000); // not the database
    writeTestBytes(dir.filePath("image/1.jpg"), 20);
    writeTestBytes(dir.filePath("stream_cache/x/y.cbz"), 555);
    writeTestBytes(dir.filePath("font/f.ttf"), 9);
    writeTestBytes(QDir(outside.path()).filePath("big/huge.bin"), 70000);
    // Links to a file and to a folder outside, a loop and a dangling one.
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("big/huge.bin"), dir.filePath("book/huge-link.bin")));
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("big"), dir.filePath("book/comic/big")));
    // A walk that followed this link would come back to book and count its files again.
    ASSERT_TRUE(QFile::link(dir.filePath("book"), dir.filePath("book/comic/loop")));
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("image/gone.jpg")));
    // A whole item that is a link is not walked either.
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("big"), dir.filePath("stream_covers")));

    const StorageUsageSnapshot usage = runTask(StorageUsageService(root.path()).loadSnapshot());
    // 1000 + 333; the 70000 bytes reachable through two links are not in it.
    EXPECT_EQ(usage.localBooks.bytes, 1333);
    EXPECT_EQ(usage.localBooks.bytes, findRegularBytes(dir.filePath("book")));
    // 4096 + 100 + 7: the database with its -wal and -journal files, but not the .bak copy.
    EXPECT_EQ(usage.database.bytes, 4203);
    EXPECT_EQ(usage.localBookCovers.bytes, 20);
    EXPECT_EQ(usage.streamCovers.bytes, 0);
    EXPECT_EQ(usage.streamBookCache.bytes, 555);
    EXPECT_EQ(usage.fonts.bytes, 9);
    EXPECT_EQ(usage.totalBytes(), 1333 + 4203 + 20 + 555 + 9);
    EXPECT_EQ(usage.protectedItems().size(), 5);

    // A root that does not exist measures as zero and does not fail.
    const StorageUsageSnapshot empty = runTask(StorageUsageService(outside.filePath("none")).loadSnapshot());
    EXPECT_EQ(empty.totalBytes(), 0);
}

TEST(StorageUsageService, ClearingEmptiesTheCacheFolderKeepsItAndNeverFollowsLinks)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    const QDir dir(root.path());
    writeTestBytes(dir.filePath("stream_cache/a/b/c.txt"), 10);
    writeTestBytes(dir.filePath("stream_cache/top.7z"), 10);
    writeTestBytes(QDir(outside.path()).filePath("keep/me.txt"), 10);
    // Clearing has to remove this link itself and leave the folder it points to alone.
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("keep"), dir.filePath("stream_cache/link")));
    writeTestBytes(dir.filePath("book/stays.epub"), 10);

    const StorageUsageService service(root.path());
    runTask(service.clearStreamBookCache());
    EXPECT_TRUE(QDir(dir.filePath("stream_cache")).exists());
    // Hidden and System make dot files, dangling links and special files count too; without these
    // flags such leftovers would pass as an empty folder.
    EXPECT_TRUE(QDir(dir.filePath("stream_cache")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(QFile::exists(QDir(outside.path()).filePath("keep/me.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath("book/stays.epub")));
    // No cache folder at all is no failure.
    runTask(StorageUsageService(outside.filePath("none")).clearStreamBookCache());
}

TEST(StorageUsageService, AnUnreadableFolderFailsTheMeasurement)
{
    // Root can read a folder whatever its permission bits, so the body needs a process without
    // that right. The string is this test's full name and has to follow a rename.
    if (rerunWithoutFileOverride(QStringLiteral("StorageUsageService.AnUnreadableFolderFailsTheMeasurement"))) {
        return;
    }
    QTemporaryDir root;
    const QDir dir(root.path());
    writeTestBytes(dir.filePath("book/locked/a.epub"), 10);
    // No permission bits at all: the folder can be neither listed nor entered.
    QFile::setPermissions(dir.filePath("book/locked"), QFileDevice::Permissions());
    const QString failure = failureOf(StorageUsageService(root.path()).loadSnapshot());
    // Restored before the check, so that the temporary folder can be removed whatever the outcome.
    QFile::setPermissions(dir.filePath("book/locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The failure has to name the folder that could not be read, not merely report that something
    // went wrong.
    EXPECT_TRUE(failure.contains(QStringLiteral("locked"))) << failure.toStdString();
}

} // namespace
