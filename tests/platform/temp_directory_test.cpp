/*
 * Checks on the real file system where the application keeps its files, and that temporary files
 * and open handles are given up on time. The path test needs TARVO_HOME in the environment of the
 * test process, while the others work in temporary places of their own.
 */
#include "platform/app_paths.h"
#include "platform/file_system_error.h"
#include "platform/random_access_file.h"
#include "platform/temp_directory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

TEST(AppPaths, EverythingLivesUnderTarvoHomeWhenItIsSet)
{
    const QString home = qEnvironmentVariable("TARVO_HOME");
    ASSERT_FALSE(home.isEmpty());
    EXPECT_TRUE(AppPaths::documentsDir().startsWith(home));
    EXPECT_TRUE(AppPaths::temporaryDir().startsWith(home));
    EXPECT_TRUE(AppPaths::preferencesFile().startsWith(home));
    EXPECT_TRUE(QDir(AppPaths::documentsDir()).exists());
}

TEST(TempDirectory, IsRemovedWithItsContentsEvenWhenWorkFails)
{
    QString path;
    try {
        auto dir = TempDirectory::create(QStringLiteral("tarvo_7z_decode_"));
        path = dir.path();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("tarvo_7z_decode_"));
        QDir().mkpath(dir.filePath("nested"));
        QFile file(dir.filePath("nested/page.jpg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
        file.close();
        // Unwinding destroys dir before the handler is entered, so the directory and the nested
        // file must be gone by the checks below.
        throw std::runtime_error("extraction failed");
    } catch (const std::runtime_error&) {
    }
    // An empty path would make the next check pass without proving anything.
    EXPECT_FALSE(path.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));

    QString filePath;
    {
        auto file = TempFile::create(QStringLiteral(".tarvo-download-"), QStringLiteral(".part"));
        filePath = file.path();
        // out is declared after file, so it is closed before file's destructor removes the path.
        QFile out(filePath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(QFileInfo::exists(filePath));
}

TEST(RandomAccessFile, ReadsAtOffsetsAndReportsMissingFiles)
{
    auto dir = TempDirectory::create(QStringLiteral("raf_"));
    QFile out(dir.filePath("data.bin"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("0123456789");
    out.close();

    auto file = RandomAccessFile::open(dir.filePath("data.bin"));
    EXPECT_EQ(file.length(), 10);
    EXPECT_EQ(file.read(3, 4), "3456");
    // Reads are clipped at the end: from offset 8 only 2 of the 10 bytes asked for remain, and
    // offset 20 gives an empty result, not an error.
    EXPECT_EQ(file.read(8, 10), "89");
    EXPECT_EQ(file.read(20, 5), "");
    file.close();
    // A second close must do no harm; only reading afterwards throws.
    file.close();
    EXPECT_THROW(file.read(0, 1), FileSystemError);
    EXPECT_THROW(RandomAccessFile::open(dir.filePath("missing")), FileSystemError);
    EXPECT_EQ(RandomAccessFile::fileLength(dir.filePath("data.bin")), 10);
}
