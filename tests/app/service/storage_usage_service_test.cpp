#include "app/service/storage_usage_service.h"
#include "platform/file_system_error.h"
#include "tests/support/async_test.h"
#include "tests/support/child_test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

void writeBytes(const QString& path, qsizetype size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

// What `find -type f` counts under a folder: regular files only, links never followed.
qint64 findRegularBytes(const QString& folder)
{
    QProcess find;
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"), QStringLiteral("%s\n")});
    EXPECT_TRUE(find.waitForFinished(60000));
    qint64 total = 0;
    for (const QByteArray& line : find.readAllStandardOutput().split('\n')) {
        total += line.toLongLong();
    }
    return total;
}

TEST(StorageUsageService, BytesReadInTheirLargestUnitWithThreeFigures)
{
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
    writeBytes(dir.filePath("book/a.epub"), 1000);
    writeBytes(dir.filePath("book/comic/1/p1.png"), 333);
    writeBytes(dir.filePath("bookData.db"), 4096);
    writeBytes(dir.filePath("bookData.db-wal"), 100);
    writeBytes(dir.filePath("bookData.db-journal"), 7);
    writeBytes(dir.filePath("bookData.db.bak"), 50000); // not the database
    writeBytes(dir.filePath("image/1.jpg"), 20);
    writeBytes(dir.filePath("stream_cache/x/y.cbz"), 555);
    writeBytes(dir.filePath("font/f.ttf"), 9);
    writeBytes(QDir(outside.path()).filePath("big/huge.bin"), 70000);
    // Links to a file and to a folder outside, a loop and a dangling one.
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("big/huge.bin"), dir.filePath("book/huge-link.bin")));
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("big"), dir.filePath("book/comic/big")));
    ASSERT_TRUE(QFile::link(dir.filePath("book"), dir.filePath("book/comic/loop")));
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dir.filePath("image/gone.jpg")));
    // A whole item that is a link is not walked either.
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("big"), dir.filePath("stream_covers")));

    const StorageUsageSnapshot usage = runTask(StorageUsageService(root.path()).loadSnapshot());
    EXPECT_EQ(usage.localBooks.bytes, 1333);
    EXPECT_EQ(usage.localBooks.bytes, findRegularBytes(dir.filePath("book")));
    EXPECT_EQ(usage.database.bytes, 4203);
    EXPECT_EQ(usage.localBookCovers.bytes, 20);
    EXPECT_EQ(usage.streamCovers.bytes, 0);
    EXPECT_EQ(usage.streamBookCache.bytes, 555);
    EXPECT_EQ(usage.fonts.bytes, 9);
    EXPECT_EQ(usage.totalBytes(), 1333 + 4203 + 20 + 555 + 9);
    EXPECT_EQ(usage.protectedItems().size(), 5);

    const StorageUsageSnapshot empty = runTask(StorageUsageService(outside.filePath("none")).loadSnapshot());
    EXPECT_EQ(empty.totalBytes(), 0);
}

TEST(StorageUsageService, ClearingEmptiesTheCacheFolderKeepsItAndNeverFollowsLinks)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    const QDir dir(root.path());
    writeBytes(dir.filePath("stream_cache/a/b/c.txt"), 10);
    writeBytes(dir.filePath("stream_cache/top.7z"), 10);
    writeBytes(QDir(outside.path()).filePath("keep/me.txt"), 10);
    ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath("keep"), dir.filePath("stream_cache/link")));
    writeBytes(dir.filePath("book/stays.epub"), 10);

    const StorageUsageService service(root.path());
    runTask(service.clearStreamBookCache());
    EXPECT_TRUE(QDir(dir.filePath("stream_cache")).exists());
    EXPECT_TRUE(QDir(dir.filePath("stream_cache")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(QFile::exists(QDir(outside.path()).filePath("keep/me.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath("book/stays.epub")));
    // No cache folder at all is no failure.
    runTask(StorageUsageService(outside.filePath("none")).clearStreamBookCache());
}

TEST(StorageUsageService, AnUnreadableFolderFailsTheMeasurement)
{
    // Root reads every folder; the check runs again without the two capabilities that allow it.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("TARVO_STORAGE_UNPRIVILEGED_CHILD")) {
        QProcess child;
        QProcessEnvironment environment = childTestEnvironment();
        environment.insert(QStringLiteral("TARVO_STORAGE_UNPRIVILEGED_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
                     QStringLiteral("--inh-caps=-dac_override,-dac_read_search"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=StorageUsageService.AnUnreadableFolderFailsTheMeasurement")});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        return;
    }
    QTemporaryDir root;
    const QDir dir(root.path());
    writeBytes(dir.filePath("book/locked/a.epub"), 10);
    QFile::setPermissions(dir.filePath("book/locked"), QFileDevice::Permissions());
    const QString failure = failureOf(StorageUsageService(root.path()).loadSnapshot());
    QFile::setPermissions(dir.filePath("book/locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(failure.contains(QStringLiteral("locked"))) << failure.toStdString();
}

} // namespace
