/*
 * Packs small temporary folders with createZip and reads each zip back through LocalZipExtractor,
 * which is opened with openSync before its entries are listed. The calls run inside runTask, so
 * the zip is finished, or its error has been thrown, before the checks start. The cases cover
 * entry content and naming, relative sources, empty folders and failures, and each one works in a
 * temporary directory of its own.
 */
#include "app/service/archive/comic_archive_service.h"
#include "app/service/archive/local_zip_extractor.h"

#include "platform/file_system_error.h"
#include "platform/temp_directory.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A failed ASSERT_TRUE leaves only this helper: the test is marked as failed, but its body carries
// on without the file.
void writeFile(const QString& path, const QByteArray& content)
{
    // QFile::open does not create missing folders, so the parent path has to exist first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

TEST(ComicArchiveService, PacksEveryRegularFileAsAStoredEntryThatUnzipAccepts)
{
    auto work = TempDirectory::create(QStringLiteral("tarvo_share_test_"));
    const QString comic = work.filePath("comic");
    const QByteArray big(300 * 1024, 'p');
    writeFile(comic + "/001.jpg", big);
    writeFile(comic + "/chapter 1/002.jpg", "two");
    writeFile(comic + u"/第二话/003.png"_qs, "three");
    writeFile(comic + "/.tarvo_comic_image_index.json", "{}");
    writeFile(work.filePath("outside.jpg"), "outside");
    // One link leads to a file outside the comic and the other to an ancestor of the comic, which
    // would recurse if followed. Neither may show up in the entry names checked below.
    ASSERT_TRUE(QFile::link(work.filePath("outside.jpg"), comic + "/link.jpg"));
    ASSERT_TRUE(QFile::link(work.path(), comic + "/loop"));
    ::chmod(QFile::encodeName(comic + "/001.jpg").constData(), 0640);

    const QString zip = work.filePath("share/comic.zip");
    // createZip does not make the target's folder; a missing one is an error, as
    // FailuresLeaveNoZipBehind expects.
    QDir().mkpath(work.filePath("share"));
    std::vector<double> fractions;
    runTask(ComicArchiveService::createZip(comic, zip, [&fractions](double f) { fractions.push_back(f); }));
    // Progress counts files, not bytes: four files give steps of a quarter, although 001.jpg holds
    // 307200 bytes and the others at most 5.
    EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));

    LocalZipExtractor reader(zip);
    reader.openSync();
    QStringList names;
    for (const auto& entry : reader.entries()) {
        names.append(entry.name);
        // Method 0 means stored in the ZIP format, so the data is kept uncompressed.
        EXPECT_EQ(entry.method, 0);
        EXPECT_NE(entry.crc32, 0u);
        // The fallback text is 8 bytes long and no source file has that size, so an unreadable
        // entry fails this comparison too.
        EXPECT_EQ(reader.readEntrySync(entry).value_or("<unread>").size(), entry.uncompressedSize);
    }
    // Sorting keeps the test independent of the order in which entries were packed.
    names.sort();
    EXPECT_EQ(names, QStringList({".tarvo_comic_image_index.json", "001.jpg", "chapter 1/002.jpg", u"第二话/003.png"_qs}));

    const QString unzip = QStandardPaths::findExecutable("unzip");
    if (!unzip.isEmpty()) {
        QProcess test;
        test.start(unzip, {"-t", zip});
        ASSERT_TRUE(test.waitForFinished(int(hangDeadline.count())));
        EXPECT_EQ(test.exitCode(), 0) << test.readAllStandardOutput().toStdString();
        QProcess list;
        list.start("zipinfo", {zip, "001.jpg"});
        list.waitForFinished(int(hangDeadline.count()));
        EXPECT_TRUE(list.readAllStandardOutput().startsWith("-rw-r-----")) << "the file's mode travels";
    }
}

TEST(ComicArchiveService, NamesEntriesRelativeToARelativeSourceFolder)
{
    auto work = TempDirectory::create(QStringLiteral("tarvo_share_test_"));
    writeFile(work.filePath("sh/comic/001.jpg"), "one");
    writeFile(work.filePath("sh/comic/part/002.jpg"), "two");
    const QString before = QDir::currentPath();
    // The relative source resolves only while this is the current folder, so the task must end
    // before the old folder is restored. The target path is absolute and unaffected.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    runTask(ComicArchiveService::createZip(QStringLiteral("sh/comic"), work.filePath("c.zip"), {}));
    QDir::setCurrent(before);

    LocalZipExtractor reader(work.filePath("c.zip"));
    reader.openSync();
    QStringList names;
    for (const auto& entry : reader.entries()) {
        names.append(entry.name);
    }
    names.sort();
    EXPECT_EQ(names, QStringList({"001.jpg", "part/002.jpg"}));
}

TEST(ComicArchiveService, AnEmptyFolderGivesAnEmptyZipWithoutProgress)
{
    auto work = TempDirectory::create(QStringLiteral("tarvo_share_test_"));
    QDir().mkpath(work.filePath("empty/sub"));
    int calls = 0;
    runTask(ComicArchiveService::createZip(work.filePath("empty"), work.filePath("e.zip"), [&calls](double) { ++calls; }));
    EXPECT_EQ(calls, 0);
    // 22 bytes is the bare end-of-central-directory record of a ZIP, so the empty sub-folder got
    // no entry either.
    EXPECT_EQ(QFileInfo(work.filePath("e.zip")).size(), 22);
    LocalZipExtractor reader(work.filePath("e.zip"));
    reader.openSync();
    EXPECT_TRUE(reader.entries().isEmpty());
}

TEST(ComicArchiveService, FailuresLeaveNoZipBehind)
{
    auto work = TempDirectory::create(QStringLiteral("tarvo_share_test_"));
    writeFile(work.filePath("comic/1.jpg"), "one");
    writeFile(work.filePath("comic/2.jpg"), "two");
    // The first call fails on the target, whose folder is missing, and the second on the source,
    // which does not exist.
    EXPECT_THROW(runTask(ComicArchiveService::createZip(work.filePath("comic"), work.filePath("missing/x.zip"), {})),
                 FileSystemError);
    EXPECT_THROW(runTask(ComicArchiveService::createZip(work.filePath("nothing"), work.filePath("y.zip"), {})),
                 FileSystemError);
    EXPECT_FALSE(QFile::exists(work.filePath("y.zip")));

    // Root can read a file whatever its mode, so the unreadable page would cause no error there.
    if (::geteuid() != 0) {
        ::chmod(QFile::encodeName(work.filePath("comic/2.jpg")).constData(), 0);
        EXPECT_THROW(runTask(ComicArchiveService::createZip(work.filePath("comic"), work.filePath("z.zip"), {})),
                     FileSystemError);
        EXPECT_FALSE(QFile::exists(work.filePath("z.zip")));
    }
}
