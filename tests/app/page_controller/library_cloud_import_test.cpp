// Books imported from a mount: downloaded from a real WebDAV server (rclone, started by
// scripts/services/webdav.sh) into the temporary folder, then imported as picked files.
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/import_log_service.h"
#include "platform/tarvo_error.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

class LibraryCloudImportTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The log lives both in a file and in a singleton that outlast a case, so both are reset
        // here; the exact log counts asserted below then speak of this case alone.
        QFile::remove(ImportLogService::logFilePath());
        ImportLogService::instance().resetForTesting();
    }
    // A file to upload, in the case's own folder, which goes with the case.
    QString localCopy(const QString& name, const QByteArray& text)
    {
        // The random prefix keeps local files apart when a case passes one name several times, as
        // the uploads below do with "upload.txt".
        const QString path = uploads_.filePath(QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('-') + name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text);
        return path;
    }

private:
    QTemporaryDir uploads_;
};

// Downloads that wait on the test: the second one cancels the run, as the overlay's button does.
class CancellingCloud : public FakeStreamCloud {
public:
    // Run inside the second download, before its token is checked; left empty, it lets every
    // download through.
    std::function<void()> onSecond;
    int downloads = 0;
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress progress) override
    {
        // The call is counted before anything is awaited, so a cancelled download counts too. The
        // callback has to run before the check: it cancels the run, and the token then throws
        // here, so the base download is not reached.
        if (++downloads == 2 && onSecond) {
            onSecond();
            token.throwIfCancelled();
        }
        co_await FakeStreamCloud::downloadFile(remotePath, localPath, token, progress);
    }
};

TEST_F(LibraryCloudImportTest, PickedFilesComeDownAndAFileGoneFromTheServerIsNamed)
{
    if (qEnvironmentVariableIsEmpty("TARVO_TEST_WEBDAV")) {
        GTEST_SKIP() << "the WebDAV server is not running (scripts/test-services.sh)";
    }
    auto dav = std::make_shared<WebdavService>();
    ASSERT_TRUE(runTask(dav->connect(qEnvironmentVariable("TARVO_TEST_WEBDAV"), qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                     qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
    // A new folder for each run keeps the listing below free of what another run left on the
    // server. The trailing slash lets file names be appended directly.
    const QString folder = QStringLiteral("/import-") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/');
    runTask(dav->createFolder(folder));
    runTask(dav->createFolder(folder + QStringLiteral("Sub/")));
    // Two files of one name in two folders, a name the disk cannot hold as it is, and one
    // that goes away between the listing and the download.
    const QList<std::pair<QString, QByteArray>> uploads = {
        {folder + QStringLiteral("one.txt"), "First book.\n\nIt begins here."},
        {folder + QStringLiteral("Sub/one.txt"), "Second book, another text.\n\nIt goes on."},
        {folder + QStringLiteral("Vol: 1?.txt"), "Third book.\n\nThe end."},
        {folder + QStringLiteral("gone.txt"), "Never read."},
    };
    for (const auto& [path, text] : uploads) {
        // The remote name comes from the path alone; the local file only carries the bytes.
        runTask(dav->uploadFile(path, localCopy(QStringLiteral("upload.txt"), text), CancelToken()));
    }
    QList<CloudFileInfo> picked;
    // Each folder is listed on its own. The root gives three files plus the entry for Sub, which
    // is skipped as a folder, and Sub gives the fourth file.
    for (const QString& path : {folder, folder + QStringLiteral("Sub/")}) {
        for (const CloudFileInfo& entry : runTask(dav->listFiles(path))) {
            if (!entry.isFolder) {
                picked.append(entry);
            }
        }
    }
    ASSERT_EQ(picked.size(), 4);
    // Deleted only after the listing, so its entry is still among the picked ones and its download
    // has to fail while the other three go on.
    runTask(dav->deleteFile(folder + QStringLiteral("gone.txt")));

    BookRoomPageController& books = library();
    const std::optional<BookImportOptions> noOptions;
    const std::shared_ptr<CloudInterface> store = dav;
    const BookRoomPageController::ImportResult result = runTask(books.importNovelFromCloud(store, picked, noOptions));
    // The counts read picked, failed, imported. A file that did not come down is in the first
    // count but not in the second, so 4 is not 0 + 3 here; it is reported through the list of
    // download failures instead.
    EXPECT_EQ(result, (BookRoomPageController::ImportResult{4, 0, 3}));
    EXPECT_EQ(books.lastCloudDownloadFailures(), QStringList{"gone.txt"});
    // Both books named "one" are there; the third came through its safe name.
    const QStringList titles = names(books.bookList());
    EXPECT_EQ(titles.size(), 3);
    EXPECT_EQ(titles.count("one"), 2);
    // Only the start of the name is matched, which leaves open what the characters after it were
    // turned into.
    EXPECT_EQ(rows("SELECT * FROM Books WHERE name LIKE 'Vol%'").size(), 1U);
    const QList<ImportErrorLog> logs = runTask(ImportLogService::instance().getLogs());
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs.front().fileName, "gone.txt");
    EXPECT_TRUE(logs.front().reason.startsWith("Download failed: ")) << logs.front().reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(BookRoomPageController::cloudTempDir()));
    // No half-written download was ever taken for a book.
    QDirIterator stored(documents(), QDirIterator::Subdirectories);
    while (stored.hasNext()) {
        // next() has already moved the iterator when the message is built, so filePath() names the
        // entry that was checked.
        EXPECT_FALSE(stored.next().endsWith(".part")) << stored.filePath().toStdString();
    }
    runTask(dav->deleteFile(folder));
}

TEST_F(LibraryCloudImportTest, ACancelledDownloadImportsNothingAndLeavesNoFolder)
{
    auto cloud = std::make_shared<CancellingCloud>();
    QList<CloudFileInfo> picked;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        const QString path = QStringLiteral("/") + QLatin1String(name);
        cloud->contents.insert(path, QByteArray("Some text of ") + name);
        picked.append(CloudFileInfo{QLatin1String(name), path, false, 20, {}});
    }
    BookRoomPageController& books = library();
    cloud->onSecond = [&books]() { books.cancelCloudDownload(); };
    const std::optional<BookImportOptions> noOptions;
    const std::shared_ptr<CloudInterface> store = cloud;
    const BookRoomPageController::ImportResult result = runTask(books.importNovelFromCloud(store, picked, noOptions));
    // A cancelled run answers with a list of one zero, unlike a run over no files, which gives
    // three zeros (see the end of this case).
    EXPECT_EQ(result, BookRoomPageController::ImportResult{0});
    EXPECT_EQ(cloud->downloads, 2) << "the third is never asked for";
    // The first file did come down before the cancel, and still it must not become a book.
    EXPECT_TRUE(books.bookList().isEmpty());
    EXPECT_TRUE(books.lastCloudDownloadFailures().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(BookRoomPageController::cloudTempDir()));
    // Cancelling is the user's choice and no error, so neither the failure list nor the log
    // mentions it.
    EXPECT_TRUE(runTask(ImportLogService::instance().getLogs()).isEmpty());

    // The next run starts afresh.
    cloud->onSecond = {};
    const QList<CloudFileInfo> none;
    // The earlier cancel must not carry over, not even into the comic import. With nothing picked,
    // an ordinary run gives all three counts as zero.
    EXPECT_EQ(runTask(books.importComicFromCloud(store, none, noOptions)), (BookRoomPageController::ImportResult{0, 0, 0}));
}

} // namespace
