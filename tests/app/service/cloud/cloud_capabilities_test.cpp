/*
 * Runs one table of checks against one table of stores, so each store's capability record is
 * compared with its behaviour. A case's open function fills a CapabilityStore with a connector and
 * a folder, or gives a reason to skip. The test then reads the record once and passes each flag to
 * its check, which expects success or the matching refusal. All checks of a case share the store
 * and its folder, so their file names must not clash.
 */
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/local_folder_service.h"
#include "app/service/cloud/one_drive_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// What a connector says it can do is what it does, on the real servers of scripts/services/
// and on the drives' stand-ins (which answer as Graph and Dropbox document).
// Callers trust the record: a reader reads in place only where ranges are exact, the sync
// renames the damaged library aside and publishes on a condition; a record that promises
// what the store refuses, or hides what it does, sends them down the wrong path.
namespace {

// One case's surroundings, built afresh for each test. An empty skip together with a connector
// means the case is ready to run.
struct CapabilityStore {
    QString skip; // why the case cannot run here
    std::shared_ptr<CloudInterface> connector;
    QString folder; // an existing folder of the case's own
    QTemporaryDir disk;
    std::optional<CloudStandinsLease> standinsLease; // the HTTPS stand-ins, held for the case
    std::unique_ptr<StandinDriveAccount> driveAccount;
    // Puts a file at the path beside the connector, for a store that does not write.
    std::function<void(const QString& path, const QByteArray& content)> putBeside;

    // With the folder "/books", "range.cbz" becomes "/books/range.cbz", a path as the connector
    // takes it.
    QString pathOf(const char* name) const { return folder + QLatin1Char('/') + QLatin1String(name); }

    // A file at the path: uploaded where the store writes, else put beside it.
    void put(const QString& path, const QByteArray& content)
    {
        // Lets checks that only read still get a file on a store whose connector refuses uploads.
        if (putBeside) {
            putBeside(path, content);
            return;
        }
        // The counter gives every upload its own local source (upload-1, upload-2 and so on), so a
        // second put does not overwrite the file of the first.
        const QString local = writeTestFile(disk, QStringLiteral("upload-") + QString::number(++uploads), content);
        runTask(connector->uploadFile(path, local, CancelToken()));
    }
    int uploads = 0;
};

// Nothing else sets the folder or the skip reason for these stores, so connectTestServer has to
// fill both besides returning the connector.
template <typename FileConnector>
void connectCapabilityStore(CapabilityStore& store, const TestFileServer& server)
{
    store.connector = connectTestServer<FileConnector>(server, "can-", store.folder, store.skip);
}

// A drive on the stand-ins, in a folder of the case's own under its root.
template <typename Drive>
void connectCapabilityDrive(CapabilityStore& store, const QString& provider, const QString& storage)
{
    // Leaves before the lease and the account are made; the connector stays null and the test
    // skips on the reason set here.
    if (!CloudStandins::available()) {
        store.skip = QStringLiteral("the cloud stand-ins are not running (scripts/services/cloud-standins.sh)");
        return;
    }
    store.standinsLease.emplace();
    store.folder = QStringLiteral("/can-") + QString::number(QRandomGenerator::global()->generate64(), 36);
    // The connector is rooted at /library, so its folder "/can-x" lies at "/library/can-x" in the
    // storage. It is created beforehand because the checks expect an existing folder.
    CloudStandins::putFolder(storage, QStringLiteral("/library") + store.folder);
    store.driveAccount = std::make_unique<StandinDriveAccount>(provider);
    store.connector = std::make_shared<Drive>(QStringLiteral("/library"), store.driveAccount->session,
                                              CloudStandins::endpoints(), CloudStandins::trusting());
}

struct CapabilityCase {
    const char* name;
    std::function<void(CapabilityStore&)> open;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const CapabilityCase& connector, std::ostream* out)
{
    *out << connector.name;
}

const CapabilityCase capabilityCases[] = {
    {"local folder",
     [](CapabilityStore& store) {
         const QString root = store.disk.filePath(QStringLiteral("root"));
         // A failed ASSERT here returns from this lambda only. The connector is then still null,
         // and the test body stops on that.
         ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("books")));
         auto local = std::make_shared<LocalFolderService>();
         ASSERT_TRUE(runTask(local->connect(root, {}, {})));
         store.connector = local;
         store.folder = QStringLiteral("/books");
         // The root is captured by value because the function is kept in the store and called
         // after open has returned.
         store.putBeside = [root](const QString& path, const QByteArray& content) {
             QFile file(root + path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(content);
         };
     }},
    {"rclone WebDAV",
     [](CapabilityStore& store) {
         connectCapabilityStore<WebdavService>(store, rcloneWebdavServer);
     }},
    {"Apache mod_dav",
     [](CapabilityStore& store) {
         connectCapabilityStore<WebdavService>(store, apacheDavServer);
     }},
    {"Samba",
     [](CapabilityStore& store) {
         connectCapabilityStore<SmbService>(store, sambaServer);
     }},
    {"pyftpdlib",
     [](CapabilityStore& store) {
         connectCapabilityStore<FtpService>(store, pyftpdlibServer);
     }},
    {"vsftpd",
     [](CapabilityStore& store) { connectCapabilityStore<FtpService>(store, vsftpdServer); }},
    {"OneDrive stand-in",
     [](CapabilityStore& store) { connectCapabilityDrive<OneDriveService>(store, QStringLiteral("onedrive"), QStringLiteral("graph")); }},
    {"Dropbox stand-in",
     [](CapabilityStore& store) { connectCapabilityDrive<DropboxService>(store, QStringLiteral("dropbox"), QStringLiteral("dropbox")); }},
};

bool existsOnStore(CapabilityStore& store, const QString& path)
{
    return runTask(store.connector->checkFileExist(path));
}

QByteArray contentOnStore(CapabilityStore& store, const QString& path)
{
    return runTask(store.connector->downloadFileToBytes(path));
}

// One capability: what the store must do when the record says it can, and when it says not.
struct CapabilityCheck {
    const char* capability;
    // A pointer to the member, so the table names the flag once and the test can read it from
    // whichever record the store gives.
    bool CloudCapabilities::*field;
    std::function<void(CapabilityStore&, bool can)> run;
};

const CapabilityCheck capabilityChecks[] = {
    {"rangeReads", &CloudCapabilities::rangeReads,
     [](CapabilityStore& store, bool can) {
         const QString book = store.pathOf("range.cbz");
         store.put(book, "0123456789");
         // Both ends are included: 2 to 5 is the four bytes "2345". Without the capability the
         // call must still complete, but the bytes it returns are left open.
         const QByteArray middle = runTask(store.connector->readFileRange(book, 2, 5));
         if (can) {
             EXPECT_EQ(middle, QByteArray("2345")) << "a reader reading in place would take other bytes for the book's";
         }
     }},
    {"multiRangeReads", &CloudCapabilities::multiRangeReads,
     [](CapabilityStore& store, bool) {
         // The flag passed in is ignored on purpose: it tells how the ranges are fetched, while
         // correct bytes depend on rangeReads.
         if (!store.connector->capabilities().rangeReads) {
             return;
         }
         // One request where the record says so, one a range where not: the bytes are the same.
         const QString book = store.pathOf("ranges.cbz");
         store.put(book, "0123456789abcdefghij");
         // Ends are inclusive and parts come back in the order asked: {5,5} is the single byte
         // "5", and 10 to 19 are the ten letters after the digits.
         const std::vector<QByteArray> parts = runTask(store.connector->readFileRanges(book, {{1, 2}, {5, 5}, {10, 19}}));
         EXPECT_EQ(parts, std::vector<QByteArray>({"12", "5", "abcdefghij"}));
     }},
    {"writes", &CloudCapabilities::writes,
     [](CapabilityStore& store, bool can) {
         const QString folder = store.pathOf("made");
         const QString local = writeTestFile(store.disk, QStringLiteral("written"), "written");
         // Both writes are tried before either is judged, so a store without the capability has to
         // refuse each of them.
         const std::optional<CloudErrorKind> made = failureKindOf(store.connector->createFolder(folder));
         const std::optional<CloudErrorKind> uploaded =
             failureKindOf(store.connector->uploadFile(store.pathOf("written.cbz"), local, CancelToken()));
         if (can) {
             EXPECT_EQ(made, std::nullopt);
             EXPECT_EQ(uploaded, std::nullopt);
             EXPECT_TRUE(runTask(store.connector->getFileInfo(folder)).isFolder);
             EXPECT_EQ(contentOnStore(store, store.pathOf("written.cbz")), QByteArray("written"));
         } else {
             EXPECT_EQ(made, CloudErrorKind::unsupported);
             EXPECT_EQ(uploaded, CloudErrorKind::unsupported);
         }
     }},
    {"rename", &CloudCapabilities::rename,
     [](CapabilityStore& store, bool can) {
         const QString before = store.pathOf("before.cbz");
         const QString after = store.pathOf("after.cbz");
         store.put(before, "renamed");
         const std::optional<CloudErrorKind> failure = failureKindOf(store.connector->renameFile(before, after));
         if (can) {
             EXPECT_EQ(failure, std::nullopt);
             // Checking the old name as well as the new one keeps a plain copy from passing as a
             // rename.
             EXPECT_FALSE(existsOnStore(store, before));
             EXPECT_EQ(contentOnStore(store, after), QByteArray("renamed"));
         } else {
             EXPECT_EQ(failure, CloudErrorKind::unsupported);
             // A refused rename must leave the original in place.
             EXPECT_TRUE(existsOnStore(store, before));
         }
     }},
    {"deletion", &CloudCapabilities::deletion,
     [](CapabilityStore& store, bool can) {
         const QString book = store.pathOf("deleted.cbz");
         store.put(book, "deleted");
         const std::optional<CloudErrorKind> failure = failureKindOf(store.connector->deleteFile(book));
         if (can) {
             EXPECT_EQ(failure, std::nullopt);
             EXPECT_FALSE(existsOnStore(store, book));
         } else {
             EXPECT_EQ(failure, CloudErrorKind::unsupported);
         }
     }},
    {"conditionalPublish", &CloudCapabilities::conditionalPublish,
     [](CapabilityStore& store, bool can) {
         if (!store.connector->capabilities().writes) {
             return; // nothing can be uploaded to publish
         }
         // "Nothing there yet" over a file another device published meanwhile.
         const QString final = store.pathOf("library.db");
         // The staging name sits beside the final one, here library.db.staging.tmp. The two files
         // hold different words, so the content read back tells which one was kept.
         const QString staging = final + QStringLiteral(".staging.tmp");
         store.put(final, "theirs");
         store.put(staging, "ours");
         const QString local = writeTestFile(store.disk, QStringLiteral("ours"), "ours");
         CloudWriteCondition absent;
         absent.mustBeAbsent = true;
         const std::optional<CloudErrorKind> failure =
             failureKindOf(store.connector->publishUploadedFileIf(staging, final, local, CancelToken(), absent));
         if (can) {
             EXPECT_EQ(failure, CloudErrorKind::conflict);
             EXPECT_EQ(contentOnStore(store, final), QByteArray("theirs")) << "the other device's file was replaced";
         } else {
             // The store cannot check: the caller compared first, and the publication goes ahead.
             EXPECT_EQ(failure, std::nullopt);
             EXPECT_EQ(contentOnStore(store, final), QByteArray("ours"));
         }
     }},
    {"search", &CloudCapabilities::search,
     [](CapabilityStore& store, bool can) {
         store.put(store.pathOf("findable volume.cbz"), "found");
         QList<CloudFileInfo> found;
         // The coroutine reaches store and found through this temporary lambda, which lives until
         // the full expression ends. It must be run inside the same expression; a task kept for
         // later would outlive its captures.
         const std::optional<CloudErrorKind> failure = failureKindOf([&]() -> QCoro::Task<> {
             found = co_await store.connector->searchFiles(QStringLiteral("Findable"));
         }());
         if (can) {
             EXPECT_EQ(failure, std::nullopt);
             // Exactly one hit is expected, so no other check may use a file name containing
             // "findable". The capital F in the query also requires the search to ignore case. The
             // ASSERT guards first(), which needs a non-empty list.
             ASSERT_EQ(found.size(), 1);
             EXPECT_EQ(found.first().name, QStringLiteral("findable volume.cbz"));
         } else {
             EXPECT_EQ(failure, CloudErrorKind::unsupported);
         }
     }},
    {"thumbnails", &CloudCapabilities::thumbnails,
     [](CapabilityStore& store, bool can) {
         const QString book = store.pathOf("cover.cbz");
         store.put(book, "not an image");
         const std::optional<QByteArray> thumbnail = runTask(store.connector->fetchThumbnailBytes(book, CancelToken()));
         // A store without thumbnails answers with no value instead of an unsupported error. With
         // the capability only completion is required, because the file holds no picture.
         if (!can) {
             EXPECT_EQ(thumbnail, std::nullopt);
         }
     }},
};

class CloudCapabilitiesOnServers : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(CloudCapabilitiesOnServers, TheRecordMatchesWhatTheStoreDoes)
{
    CapabilityStore store;
    GetParam().open(store);
    // Must come before the connector check: a skipped store has no connector and would otherwise
    // count as a failure.
    if (!store.skip.isEmpty()) {
        GTEST_SKIP() << store.skip.toStdString();
    }
    ASSERT_TRUE(store.connector);
    const CloudCapabilities can = store.connector->capabilities();
    for (const CapabilityCheck& check : capabilityChecks) {
        SCOPED_TRACE(std::string(check.capability) + (can.*check.field ? " (can)" : " (cannot)"));
        // A fatal assertion inside a check ends that check only; the loop goes on, and the trace
        // names the capability concerned.
        check.run(store, can.*check.field);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStore, CloudCapabilitiesOnServers, ::testing::ValuesIn(capabilityCases),
                         [](const ::testing::TestParamInfo<CapabilityCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

} // namespace
