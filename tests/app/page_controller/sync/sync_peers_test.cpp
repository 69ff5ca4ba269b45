#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/page_controller/sync/sync_crash_guard.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/one_drive_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/sqlite_cli.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>
#include <optional>

namespace {

// One store the library can sync with. `type` is the settings' sync type; a drive (no
// type) is handed to the controller, as its sign-in pages are not here yet.
struct SyncPeer {
    const char* name;
    QString type;
    const char* address; // environment variables of the test services
    const char* user;
    const char* password;
    QString drive;            // "onedrive" or "dropbox"
    bool refusesStaleWrite;   // the store itself checks the revision we read
    bool refusesTakenName;    // ... and that a first upload finds nothing there
};

const QList<SyncPeer>& syncPeers()
{
    static const QList<SyncPeer> peers = {
        // rclone 1.60.1 ignores If-Match and refuses every "If" header: the connector reads the
        // file again on that refusal.
        {"rclone WebDAV", QStringLiteral("webdav"), "TARVO_TEST_WEBDAV", "TARVO_TEST_WEBDAV_USER", "TARVO_TEST_WEBDAV_PASSWORD", {}, true, true},
        {"Apache mod_dav", QStringLiteral("webdav"), "TARVO_TEST_APACHE_DAV", "TARVO_TEST_APACHE_DAV_USER", "TARVO_TEST_APACHE_DAV_PASSWORD", {}, true, true},
        {"smbd", QStringLiteral("smb"), "TARVO_TEST_SMB", "TARVO_TEST_SMB_USER", "TARVO_TEST_SMB_PASSWORD", {}, false, false},
        {"pyftpdlib", QStringLiteral("ftp"), "TARVO_TEST_FTP", "TARVO_TEST_FTP_USER", "TARVO_TEST_FTP_PASSWORD", {}, false, false},
        {"OneDrive stand-in", {}, "TARVO_TEST_CLOUD", nullptr, nullptr, QStringLiteral("onedrive"), true, true},
        {"Dropbox stand-in", {}, "TARVO_TEST_CLOUD", nullptr, nullptr, QStringLiteral("dropbox"), true, true},
    };
    return peers;
}

QString syncPeerEnv(const char* name)
{
    return name ? qEnvironmentVariable(name) : QString();
}

QByteArray syncPeerBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::shared_ptr<CloudInterface> syncPeerConnector(const QString& type)
{
    if (type == QLatin1String("smb")) {
        return std::make_shared<SmbService>();
    }
    if (type == QLatin1String("ftp")) {
        return std::make_shared<FtpService>();
    }
    return std::make_shared<WebdavService>();
}

class SyncPeersTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        notice = RecordingUserNotice::install();
    }
    void TearDown() override
    {
        notice->uninstall();
        ControllerRegistry::instance().remove<SyncServiceController>();
        SettingsControllerFixture::TearDown();
    }

    // Our device's controller and the other device's connector, both in a fresh folder.
    bool connectPeer(const SyncPeer& peer)
    {
        ControllerRegistry::instance().remove<SyncServiceController>();
        sync = ControllerRegistry::instance().put(std::make_unique<SyncServiceController>());
        const QString folder = QStringLiteral("sync-") + QUuid::createUuid().toString(QUuid::Id128);
        store(QStringLiteral("syncState"), QStringLiteral("true"));
        store(QStringLiteral("syncConflictResolution"), QStringLiteral("ask"));
        for (const char* key : {"cloudMd5", "dbMd5", "updateTime"}) {
            store(QString::fromLatin1(key), QStringLiteral("null"));
        }
        if (!peer.drive.isEmpty()) {
            account = std::make_unique<StandinDriveAccount>(peer.drive);
            const QString root = QLatin1Char('/') + folder;
            CloudStandins::putFolder(peer.drive == QLatin1String("onedrive") ? QStringLiteral("graph") : QStringLiteral("dropbox"), root);
            const auto make = [&]() -> std::shared_ptr<CloudInterface> {
                if (peer.drive == QLatin1String("onedrive")) {
                    return std::make_shared<OneDriveService>(root, account->session, CloudStandins::endpoints(), CloudStandins::trusting());
                }
                return std::make_shared<DropboxService>(root, account->session, CloudStandins::endpoints(), CloudStandins::trusting());
            };
            other = make();
            // Sync itself stays off: the settings would connect the stored target of the
            // store before at each start.
            store(QStringLiteral("syncState"), QStringLiteral("false"));
            start();
            drive = make();
            driveType = peer.drive;
            sync->setBackendForTesting(drive, peer.drive);
            return true;
        }
        QString base = syncPeerEnv(peer.address);
        if (!base.endsWith(QLatin1Char('/'))) {
            base += QLatin1Char('/');
        }
        const std::shared_ptr<CloudInterface> root = syncPeerConnector(peer.type);
        if (!runTask(root->connect(base, syncPeerEnv(peer.user), syncPeerEnv(peer.password)))) {
            return false;
        }
        runTask(root->createFolder(QLatin1Char('/') + folder));
        const QString address = base + folder + QLatin1Char('/');
        other = syncPeerConnector(peer.type);
        if (!runTask(other->connect(address, syncPeerEnv(peer.user), syncPeerEnv(peer.password)))) {
            return false;
        }
        runTask(other->createFolder(SyncServiceController::syncRootPath));
        const QString prefix = peer.type == QLatin1String("webdav") ? QStringLiteral("webdav") : QStringLiteral("sync") + peer.type.left(1).toUpper() + peer.type.mid(1);
        runTask(secure->putSecureData(prefix + QStringLiteral("Url"), address));
        runTask(secure->putSecureData(prefix + QStringLiteral("Account"), syncPeerEnv(peer.user)));
        runTask(secure->putSecureData(prefix + QStringLiteral("Password"), syncPeerEnv(peer.password)));
        store(QStringLiteral("syncType"), peer.type);
        start();
        drive.reset();
        return runTask(sync->initCloudService(true));
    }
    // A drive stays handed over: a failed run drops the connection it had.
    void reconnect()
    {
        if (drive && !sync->isConnected()) {
            sync->setBackendForTesting(drive, driveType);
        }
    }
    qint64 addBook(const QString& name)
    {
        return runTask(DatabaseControllerLocalLibraryOperations::insertData(
            name, QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(), QStringLiteral("null"), QStringLiteral("epub"),
            QStringLiteral("md5-") + name));
    }
    static QString remoteDatabasePath() { return SyncServiceController::syncRootPath + SyncServiceController::databaseFileName; }
    QByteArray remoteBytes()
    {
        if (!runTask(other->checkFileExist(remoteDatabasePath()))) {
            return {};
        }
        const QString path = scratch.filePath(QStringLiteral("remote-%1.db").arg(++files));
        runTask(other->downloadFile(remoteDatabasePath(), path, CancelToken()));
        return syncPeerBytes(path);
    }
    // The other device publishes a library of its own: ours with one book more.
    QCoro::Task<> publishAsOther(QString bookName, QByteArray* published)
    {
        const QString path = scratch.filePath(QStringLiteral("other-%1.db").arg(++files));
        co_await SyncDatabaseFiles::writeSnapshot(path);
        sqliteCli(path, QStringLiteral("INSERT INTO Books(name, author, joinTime, describe, themeColor, type, md5) "
                                       "VALUES('%1', 'B', '2024', '', 'null', 'epub', 'other');").arg(bookName));
        *published = syncPeerBytes(path);
        co_await other->uploadFile(remoteDatabasePath(), path, CancelToken());
    }
    // Runs a sync; a conflict question on the way is dismissed (nothing changes then).
    int runDismissingQuestions()
    {
        reconnect();
        const int before = notice->questions.size();
        int answered = before;
        QCoro::Task<> run = sync->startSync();
        while (!run.isReady()) {
            if (!processEventsUntil([&] { return run.isReady() || notice->questions.size() > answered; })) {
                ADD_FAILURE() << "the run hangs";
                break;
            }
            if (notice->questions.size() > answered) {
                ++answered;
                static_cast<RecordingUserNotice::RecordedShown*>(notice->open.last().get())->close(QVariant());
            }
        }
        runTask(std::move(run));
        return notice->questions.size() - before;
    }

    // Runs a sync giving `answer` to each question; the titles asked.
    QStringList runAnswering(const QString& answer)
    {
        reconnect();
        const int before = notice->questions.size();
        int answered = before;
        QCoro::Task<> run = sync->startSync();
        while (!run.isReady()) {
            if (!processEventsUntil([&] { return run.isReady() || notice->questions.size() > answered; })) {
                ADD_FAILURE() << "the run hangs";
                sync->cancelSync();
                processEventsUntil([&] { return run.isReady(); });
                break;
            }
            while (notice->questions.size() > answered) {
                notice->open.at(answered++)->close(answer);
            }
        }
        runTask(std::move(run));
        QStringList titles;
        for (int i = before; i < notice->questions.size(); ++i) {
            titles.append(notice->questions.at(i).title);
        }
        return titles;
    }
    // A damaged library in place of the server's: random bytes, which SQLite does not open,
    // or a database of 2,000 rows with one page overwritten, which it opens and then finds
    // broken.
    QByteArray putDamagedLibrary(bool brokenPage)
    {
        const QString path = scratch.filePath(QStringLiteral("damaged-%1.db").arg(++files));
        QByteArray damaged(64 * 1024, '\0');
        if (brokenPage) {
            sqliteCli(path, QStringLiteral("CREATE TABLE Books(book_id INTEGER PRIMARY KEY, name TEXT); "
                                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                           "INSERT INTO Books SELECT i, hex(randomblob(40)) FROM n;"));
            damaged = syncPeerBytes(path);
            EXPECT_GT(damaged.size(), 4 * 4096);
            for (int i = 3 * 4096 + 16; i < 3 * 4096 + 400 && i < damaged.size(); ++i) {
                damaged[i] = static_cast<char>(0xA5);
            }
        } else {
            QRandomGenerator bytes(11);
            for (char& byte : damaged) {
                byte = static_cast<char>(bytes.bounded(256));
            }
        }
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();
        runTask(other->uploadFile(remoteDatabasePath(), path, CancelToken()));
        return damaged;
    }
    QStringList keptDamagedNames()
    {
        QStringList kept;
        for (const QString& name : runTask(other->getFileNameList(SyncServiceController::syncRootPath))) {
            if (name.startsWith(QStringLiteral("book.db.damaged-"))) {
                kept.append(name);
            }
        }
        return kept;
    }

    // Runs `body` for each store whose test service is running, traced by its name (the
    // drives' stand-ins leased once); a fatal failure ends the loop as it ends the test.
    // Skips the test when none runs.
    void forEachRunningPeer(const std::function<void(const SyncPeer&)>& body)
    {
        std::optional<CloudStandinsLease> lease;
        int ran = 0;
        for (const SyncPeer& peer : syncPeers()) {
            SCOPED_TRACE(peer.name);
            if (syncPeerEnv(peer.address).isEmpty()) {
                continue; // that test service is not running
            }
            if (!peer.drive.isEmpty() && !lease) {
                lease.emplace();
            }
            ++ran;
            body(peer);
            if (HasFatalFailure()) {
                return;
            }
        }
        if (ran == 0) {
            GTEST_SKIP() << "no sync test service is running (scripts/test-services.sh)";
        }
    }

    std::shared_ptr<RecordingUserNotice> notice;
    SyncServiceController* sync = nullptr;
    std::shared_ptr<CloudInterface> other;
    std::shared_ptr<CloudInterface> drive;
    QString driveType;
    std::unique_ptr<StandinDriveAccount> account;
    QTemporaryDir scratch;
    int files = 0;
};

// The other device publishes at each point of our publication; its library is never
// overwritten unseen where the store can say so, and our own check catches the rest.
TEST_F(SyncPeersTest, EveryStoreKeepsAPublicationMadeDuringOursOrRefusesOurs)
{
    forEachRunningPeer([&](const SyncPeer& peer) {
        removeLibraryDatabase();
        ASSERT_TRUE(connectPeer(peer));
        notice->errors.clear();

        // The first upload, then a change of ours: both published, no staging name left.
        addBook(QStringLiteral("Mine"));
        EXPECT_EQ(runDismissingQuestions(), 0);
        addBook(QStringLiteral("Second"));
        EXPECT_EQ(runDismissingQuestions(), 0);
        const QByteArray ours = remoteBytes();
        ASSERT_FALSE(ours.isEmpty());
        EXPECT_EQ(MainController::cachedPreference(QStringLiteral("cloudMd5"), {}), SyncDatabaseFiles::fileMd5(scratch.filePath(QStringLiteral("remote-%1.db").arg(files))));
        EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();

        struct Moment {
            const char* what;
            const char* step;   // where the other device publishes
            bool absent;        // the store holds no library when we start
            bool kept;          // its library survives our run
        };
        const QList<Moment> moments = {
            {"before our check", "publish", false, true},
            {"between our check and our write", "write", false, peer.refusesStaleWrite},
            {"before our first upload is written", "write", true, peer.refusesTakenName},
        };
        for (const Moment& moment : moments) {
            SCOPED_TRACE(moment.what);
            if (moment.absent) {
                runTask(other->deleteFile(remoteDatabasePath()));
                store(QStringLiteral("cloudMd5"), QStringLiteral("null"));
            }
            addBook(QStringLiteral("Local ") + QString::fromLatin1(moment.what));
            QByteArray published;
            int publications = 0;
            const QString step = QString::fromLatin1(moment.step);
            sync->setStepHookForTesting([&](QString at) -> QCoro::Task<> {
                if (at == step && publications++ == 0) {
                    const QString book = QStringLiteral("Other ") + QString::fromLatin1(moment.what);
                    co_await publishAsOther(book, &published);
                }
            });
            // A kept publication makes us start over and ask: the answer is not given.
            const int asked = runDismissingQuestions();
            sync->setStepHookForTesting({});
            QStringList titles;
            for (const auto& question : notice->questions) {
                titles.append(question.title + QStringLiteral(": ") + question.text);
            }
            EXPECT_EQ(publications, 1) << titles.join(u'|').toStdString() << " toasts " << notice->toasts.join(u'|').toStdString();
            EXPECT_EQ(asked, moment.kept ? 1 : 0);
            EXPECT_EQ(remoteBytes() == published, moment.kept);
            EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
            EXPECT_FALSE(SyncCrashGuard::isHeld());
            for (const QString& name : runTask(other->getFileNameList(SyncServiceController::syncRootPath))) {
                EXPECT_FALSE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
            }
            // Back to a library both sides agree on: ours, published.
            store(QStringLiteral("syncConflictResolution"), QStringLiteral("fromLocal"));
            start();
            EXPECT_EQ(runDismissingQuestions(), 0);
            store(QStringLiteral("syncConflictResolution"), QStringLiteral("ask"));
            start();
        }
    });
}

// A damaged library on the server, published over with the user's yes: every store keeps
// the damaged bytes under a dated name (the drives, which cannot rename, by an upload of
// the copy the run read) and ends with this library published whole.
TEST_F(SyncPeersTest, EveryStoreKeepsADamagedLibraryAsideAndPublishesOurs)
{
    forEachRunningPeer([&](const SyncPeer& peer) {
        for (const bool brokenPage : {false, true}) {
            SCOPED_TRACE(brokenPage ? "a broken page" : "random bytes");
            removeLibraryDatabase();
            ASSERT_TRUE(connectPeer(peer));
            notice->errors.clear();
            addBook(QStringLiteral("Mine"));
            EXPECT_EQ(runDismissingQuestions(), 0);
            const QByteArray damaged = putDamagedLibrary(brokenPage);
            addBook(QStringLiteral("Mine later"));

            EXPECT_EQ(runAnswering(QStringLiteral("publish")), QStringList{QStringLiteral("Damaged Library on the Server")});

            EXPECT_EQ(sync->lastRunResult().outcome, SyncRunResult::Outcome::completed);
            EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
            const QStringList kept = keptDamagedNames();
            ASSERT_EQ(kept.size(), 1);
            const QString keptCopy = scratch.filePath(QStringLiteral("kept-%1.db").arg(++files));
            runTask(other->downloadFile(SyncServiceController::syncRootPath + kept.front(), keptCopy, CancelToken()));
            EXPECT_EQ(syncPeerBytes(keptCopy), damaged);
            EXPECT_FALSE(remoteBytes().isEmpty());
            const QString published = scratch.filePath(QStringLiteral("remote-%1.db").arg(files));
            EXPECT_EQ(runTask(SyncDatabaseFiles::damageOf(published)), QString());
            EXPECT_EQ(runTask(SyncDatabaseFiles::bookCount(published)), 2);
            EXPECT_FALSE(SyncCrashGuard::isHeld());
        }
    });
}

// A drive that refuses the kept copy's upload: the run fails saying so, before the
// damaged library is replaced, and the next run asks again.
TEST_F(SyncPeersTest, ADriveRefusingTheKeptCopyReplacesNothing)
{
    REQUIRE_CLOUD_STANDINS();
    const struct {
        const char* drive;
        const char* method;
        const char* route; // the drive's upload route
        int status;
        QJsonObject body;
    } refusals[] = {
        // Graph: PUT /me/drive/root:/{path}:/content, refused as "accessDenied".
        {"onedrive", "PUT", "/v1.0/me/drive/root:*", 403,
         QJsonObject{{"error", QJsonObject{{"code", "accessDenied"}, {"message", "Access denied."}}}}},
        // Dropbox: POST /2/files/upload, an UploadError path/insufficient_space.
        {"dropbox", "POST", "/2/files/upload", 409,
         QJsonObject{{"error_summary", "path/insufficient_space/.."},
                     {"error", QJsonObject{{".tag", "path"}, {"reason", QJsonObject{{".tag", "insufficient_space"}}}}}}},
    };
    for (const auto& refusal : refusals) {
        const QString drive = QString::fromLatin1(refusal.drive);
        const SyncPeer& peer = *std::find_if(syncPeers().begin(), syncPeers().end(), [&](const SyncPeer& p) { return p.drive == drive; });
        SCOPED_TRACE(peer.name);
        removeLibraryDatabase();
        ASSERT_TRUE(connectPeer(peer));
        notice->errors.clear();
        addBook(QStringLiteral("Mine"));
        EXPECT_EQ(runDismissingQuestions(), 0);
        const QByteArray damaged = putDamagedLibrary(false);
        addBook(QStringLiteral("Mine later"));
        CloudStandins::script(QString::fromLatin1(refusal.method), QString::fromLatin1(refusal.route), refusal.status, refusal.body);

        EXPECT_EQ(runAnswering(QStringLiteral("publish")), QStringList{QStringLiteral("Damaged Library on the Server")});

        EXPECT_EQ(sync->lastRunResult().outcome, SyncRunResult::Outcome::failed);
        ASSERT_EQ(notice->errors.size(), 1);
        EXPECT_TRUE(notice->errors.front().startsWith(QStringLiteral("The damaged library on the server could not be kept aside as book.db.damaged-")))
            << notice->errors.front().toStdString();
        EXPECT_EQ(remoteBytes(), damaged);
        EXPECT_EQ(keptDamagedNames(), QStringList());
        EXPECT_FALSE(SyncCrashGuard::isHeld());
        CloudStandins::control(QStringLiteral("/__reset_scripts"));
        // Nothing was decided: the next run asks again, and keeps the copy this time.
        notice->errors.clear();
        EXPECT_EQ(runAnswering(QStringLiteral("publish")), QStringList{QStringLiteral("Damaged Library on the Server")});
        EXPECT_EQ(sync->lastRunResult().outcome, SyncRunResult::Outcome::completed);
        EXPECT_EQ(keptDamagedNames().size(), 1);
    }
}

} // namespace
