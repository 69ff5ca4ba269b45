/*
 * Checks a cloud service that mounts a plain folder on disk for listing, reading, searching and
 * deleting. A fixture builds a small tree in a temporary directory, with links that lead inside
 * and outside the mounted part, and connects the service before each test body runs. The tests run
 * the service's tasks to their end and compare results or failure texts, in places against the
 * disk itself. They may add to the tree or delete from it, because googletest builds a fresh
 * fixture for each test.
 */
#include "app/service/cloud/local_folder_service.h"
#include "platform/file_system_error.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Parent folders are made first, because QFile::open creates a file but not its directory. A
// failed assertion here returns from this helper alone: the caller runs on with the test marked as
// failed. The bytes are flushed when the local QFile is destroyed, so they can be read once the
// call returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class LocalFolderServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(disk.isValid());
        root = disk.filePath(QStringLiteral("mount"));
        outside = disk.filePath(QStringLiteral("outside"));
        writeFile(root + QStringLiteral("/ten.bin"), "0123456789");
        writeFile(root + QStringLiteral("/sub/x"), "x");
        writeFile(root + QStringLiteral("/b/inside.txt"), "in");
        writeFile(outside + QStringLiteral("/secret.txt"), "secret");
        // Two links lead out of the mount and one stays inside, so the tests can tell a rule about
        // where a link ends from a rule about links as such.
        QFile::link(outside, root + QStringLiteral("/away"));
        QFile::link(outside + QStringLiteral("/secret.txt"), root + QStringLiteral("/secret-link.txt"));
        QFile::link(root + QStringLiteral("/b"), root + QStringLiteral("/near"));
        ASSERT_TRUE(runTask(service.connect(QDir(root).canonicalPath(), {}, {})));
    }

    // Members are destroyed in reverse order, so the service goes before the QTemporaryDir that
    // deletes the tree it has mounted.
    QTemporaryDir disk;
    QString root;
    QString outside;
    LocalFolderService service;
};

TEST_F(LocalFolderServiceTest, EveryPathResolvesInsideTheRootOrIsRefused)
{
    // Expected paths start from the canonical root, since the temporary directory may itself be
    // reached through a link and the texts would then differ.
    const QString canonicalRoot = QDir(root).canonicalPath();
    const struct {
        const char* path;
        const char* resolved; // relative to the root; nullptr: refused
    } cases[] = {
        {"/", ""},
        {"", ""},
        {".", ""},
        {"/a/../b", "/b"},
        {"sub\\x", "/sub/x"},
        {"/near/inside.txt", "/b/inside.txt"}, // a link that stays inside
        {"/missing/file", "/missing/file"},
        {"../x", nullptr},
        {"/../b", nullptr},
        {"/a/../../x", nullptr},
        {"..\\x", nullptr},
        {"/away/secret.txt", nullptr},     // through a linked folder that points outside
        {"/secret-link.txt", nullptr},     // a linked file that points outside
    };
    // A folder named before ".." need not exist: "/a/../b" gives "/b" although the tree has no
    // "a", while "/a/../../x" climbs one level above the root and is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // This tests the pointer, not the text: an empty string is a valid answer and stands for
        // the root itself, without a trailing slash.
        if (c.resolved) {
            EXPECT_EQ(service.resolvePath(QLatin1String(c.path)), canonicalRoot + QLatin1String(c.resolved));
        } else {
            EXPECT_EQ(failureOf(service.downloadFileToBytes(QLatin1String(c.path))),
                      QStringLiteral("Invalid argument(s): Path escapes the mounted folder"));
        }
    }
    // Refused before anything is read, also for a path that would not exist.
    EXPECT_EQ(failureOf(service.getFileInfo(QStringLiteral("../../nowhere"))),
              QStringLiteral("Invalid argument(s): Path escapes the mounted folder"));
}

TEST_F(LocalFolderServiceTest, ListingsSkipLinksAndGiveVirtualPaths)
{
    const auto paths = [this](const QString& folder) {
        QStringList listed;
        for (const CloudFileInfo& entry : runTask(service.listFiles(folder))) {
            listed.append(entry.path + (entry.isFolder ? QStringLiteral(" (folder)") : QStringLiteral(" %1").arg(entry.size)));
        }
        // Sorting keeps the tests independent of the order in which the service lists entries.
        listed.sort();
        return listed;
    };
    // The root also holds away, secret-link.txt and near. None of them is listed, not even near,
    // whose target lies inside the mount and which still resolves when asked for by path.
    EXPECT_EQ(paths(QStringLiteral("/")),
              (QStringList{QStringLiteral("/b (folder)"), QStringLiteral("/sub (folder)"), QStringLiteral("/ten.bin 10")}));
    // Three spellings of one folder must give the same virtual path: the leading slash is
    // optional, and a backslash counts as a separator.
    for (const char* folder : {"/sub", "sub", "sub\\"}) {
        EXPECT_EQ(paths(QLatin1String(folder)), QStringList{QStringLiteral("/sub/x 1")}) << folder;
    }
    const std::optional<CloudFileInfo> rootInfo = runTask(service.getFileInfo(QStringLiteral("/")));
    ASSERT_TRUE(rootInfo);
    // The root has no name within the mount, so it reports that of the folder on disk.
    EXPECT_EQ(rootInfo->name, QStringLiteral("mount"));
    EXPECT_TRUE(rootInfo->isFolder);
    EXPECT_EQ(failureKindOf(service.getFileInfo(QStringLiteral("/gone.epub"))), CloudErrorKind::notFound);
    EXPECT_TRUE(runTask(service.checkFileExist(QStringLiteral("sub/x"))));
    EXPECT_TRUE(runTask(service.confirmFileDeleted(QStringLiteral("/gone.epub"))));
}

TEST_F(LocalFolderServiceTest, RangesEndAtTheFileAndEmptyRangesTouchNothing)
{
    // Both ends are inclusive: 2 to 4 is three bytes and 0 to 0 is one. An end past the ten bytes
    // is cut, so 8 to 20 gives "89", and a start at the size, 10, gives nothing instead of an
    // error.
    const struct {
        qint64 start;
        qint64 end;
        QByteArray bytes;
    } cases[] = {{0, 0, "0"}, {8, 20, "89"}, {10, 20, ""}, {2, 4, "234"}};
    for (const auto& c : cases) {
        EXPECT_EQ(runTask(service.readFileRange(QStringLiteral("/ten.bin"), c.start, c.end)), c.bytes) << c.start;
    }
    // Nothing is opened for an empty or cancelled range: a missing file does not fail.
    EXPECT_EQ(runTask(service.readFileRange(QStringLiteral("/missing"), 10, 9)), QByteArray());
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(runTask(service.readFileRange(QStringLiteral("/missing"), 0, 9, cancelled)), QByteArray());
    // Counterpart of the two calls above: the same missing file does fail once the range is
    // neither empty nor cancelled.
    EXPECT_TRUE(failureOf(service.readFileRange(QStringLiteral("/missing"), 0, 9)).startsWith(QStringLiteral("FileSystemException")));
}

TEST_F(LocalFolderServiceTest, WritesAreRefusedAndDeletesSayWhatFailed)
{
    EXPECT_EQ(failureOf(service.uploadFile(QStringLiteral("/a"), root + QStringLiteral("/ten.bin"), CancelToken())),
              QStringLiteral("Unsupported operation: Local folder mount does not support upload"));
    EXPECT_EQ(failureOf(service.createFolder(QStringLiteral("/new"))),
              QStringLiteral("Unsupported operation: Local folder mount does not support createFolder"));
    EXPECT_EQ(failureOf(service.renameFile(QStringLiteral("/ten.bin"), QStringLiteral("/eleven.bin"))),
              QStringLiteral("Unsupported operation: Local folder mount does not support rename"));
    EXPECT_EQ(failureOf(service.publishUploadedFile(QStringLiteral("/t"), QStringLiteral("/f"), {}, CancelToken())),
              QStringLiteral("Unsupported operation: Local folder mount does not support rename"));

    // The order matters: sub still holds x here, so its deletion is refused. Once x is gone the
    // same call succeeds, so a folder has to be emptied first.
    EXPECT_TRUE(failureOf(service.deleteFile(QStringLiteral("/sub"))).contains(QStringLiteral("Cannot delete the folder")));
    EXPECT_TRUE(failureOf(service.deleteFile(QStringLiteral("/nothing"))).contains(QStringLiteral("Local mount target does not exist")));
    runTask(service.deleteFile(QStringLiteral("/sub/x")));
    runTask(service.deleteFile(QStringLiteral("/sub")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/sub")));
}

TEST_F(LocalFolderServiceTest, DownloadsCopyWholeFilesUnlessCancelledFirst)
{
    // The folder "copies" does not exist yet, so the download has to create it.
    const QString target = disk.filePath(QStringLiteral("copies/ten.bin"));
    QList<std::pair<qint64, qint64>> reports;
    CancelToken cancelled;
    cancelled.cancel();
    runTask(service.downloadFile(QStringLiteral("/ten.bin"), target, cancelled,
                                 [&reports](qint64 done, qint64 total) { reports.append({done, total}); }));
    // A download cancelled beforehand ends without an error; the absent file and the empty report
    // list are what tell it from a finished one.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(reports.isEmpty());

    runTask(service.downloadFile(QStringLiteral("/ten.bin"), target, CancelToken(),
                                 [&reports](qint64 done, qint64 total) { reports.append({done, total}); }));
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("0123456789"));
    EXPECT_EQ(reports, (QList<std::pair<qint64, qint64>>{{10, 10}}));
    // Dot names count as hidden on Unix, hence QDir::Hidden: without it a leftover work folder
    // would go unnoticed.
    EXPECT_TRUE(QDir(disk.filePath(QStringLiteral("copies"))).entryList({QStringLiteral(".tarvo-download-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
}

TEST_F(LocalFolderServiceTest, SearchMatchesNamesAndStopsAtTwoHundredHitsAndDepthTwenty)
{
    writeFile(root + QStringLiteral("/book.epub"), "e");
    QDir().mkpath(root + QStringLiteral("/Epub files"));
    // The query is trimmed and compared without regard to case, and folders match as well as
    // files.
    QList<CloudFileInfo> found = runTask(service.searchFiles(QStringLiteral("  EPUB ")));
    QStringList names;
    for (const CloudFileInfo& entry : found) {
        names.append(entry.name);
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Epub files"), QStringLiteral("book.epub")}));
    EXPECT_TRUE(runTask(service.searchFiles(QStringLiteral("   "))).isEmpty());

    // A chain of folders 30 deep, each holding a match: folders down to depth 20 are read.
    QString chain = root;
    for (int level = 1; level <= 30; ++level) {
        chain += QStringLiteral("/d%1").arg(level);
        writeFile(chain + QStringLiteral("/deep-%1.cbz").arg(level), "c");
    }
    int deepest = 0;
    for (const CloudFileInfo& entry : runTask(service.searchFiles(QStringLiteral("deep-")))) {
        // "deep-20.cbz" loses "deep-" and then ".cbz", which leaves 20. The folders d1 to d30 do
        // not contain the query, so they add no hits of their own.
        deepest = std::max(deepest, entry.name.mid(5).chopped(4).toInt());
    }
    EXPECT_EQ(deepest, 20); // the file inside the folder at depth 20

    for (int i = 0; i < 250; ++i) {
        writeFile(root + QStringLiteral("/many/hit-%1").arg(i), "h");
    }
    EXPECT_EQ(runTask(service.searchFiles(QStringLiteral("hit-"))).size(), LocalFolderService::searchLimit);
}

TEST_F(LocalFolderServiceTest, AGoneRootFailsEveryOperationAndConnectAnswersFalse)
{
    LocalFolderService gone;
    EXPECT_FALSE(runTask(gone.connect(QString(), {}, {})));
    EXPECT_FALSE(runTask(gone.connect(disk.filePath(QStringLiteral("never-made")), {}, {})));
    // Neither connect succeeded, so this service has no root: connect reports that as false, a
    // later operation as an error.
    EXPECT_EQ(failureOf(gone.listFiles(QStringLiteral("/"))), QStringLiteral("Bad state: Unable to resolve local folder mount"));
}

TEST(LocalFolderPick, ThePickedFolderIsKeptByItsCanonicalPath)
{
    QTemporaryDir disk;
    QDir().mkpath(disk.filePath(QStringLiteral("Comics")));
    const QString picked = disk.filePath(QStringLiteral("./Comics/../Comics"));
    LocalFolderService::setFolderPicker([picked]() { return std::optional<QString>(picked); });
    const std::optional<LocalFolderSelection> selection = runTask(LocalFolderService::pickFolder());
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->rootUri, QDir(disk.filePath(QStringLiteral("Comics"))).canonicalPath());
    EXPECT_EQ(selection->name, QStringLiteral("Comics"));
    // An empty optional from the picker means that no folder was chosen, which is passed on as an
    // empty selection, not as an error.
    LocalFolderService::setFolderPicker([]() { return std::optional<QString>(); });
    EXPECT_FALSE(runTask(LocalFolderService::pickFolder()).has_value());
    // The picker belongs to the class, not to one service, so the lambda set above must not stay
    // behind for later tests.
    LocalFolderService::setFolderPicker(nullptr);
}

} // namespace
