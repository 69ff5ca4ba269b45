/*
 * Exercises CloudMountController against a fresh library database, temporary preferences and an
 * in-memory keychain. A typical test puts rows and secure values in place, calls start() to build
 * a new controller, waits for its initial data and then checks three places: the controller's
 * lists, the database row and the keychain. What start() does with existing data depends on what
 * it finds, so sync key, stream library and secrets have to be in place before it. Held futures
 * let a test decide when a connection, a deadline or a keychain write ends. Tests that need a
 * WebDAV server skip themselves when its address is not in the environment.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/errors/cloud_oauth_exception.h"
#include "app/generated/l10n.h"
#include "platform/locale_code.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "platform/background_task.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/cloud_oauth_credentials.h"
#include "app/service/main_controller.h"
#include "app/service/mount_credential_crypto.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "platform/shared_future.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/removed_library_database.h"
#include "tests/support/sqlite_cli.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>

using MountOps = DatabaseControllerCloudMountOperations;

namespace {

// A keychain the system does not have.
class MissingKeychain : public KeychainStore {
public:
    MissingKeychain() : KeychainStore(u"test"_qs, u"test"_qs) {}
    QCoro::Task<ReadResult> read() override
    {
        // The absence is reported as a status with a reason, not thrown, so callers meet it as an
        // ordinary read result.
        ReadResult result;
        result.status = Status::unavailable;
        result.reason = u"none in this test"_qs;
        co_return result;
    }
};

// A stream library whose connection ends when the test says.
class HeldStream : public StreamBookController {
public:
    // Stays suspended until a test completes `release`, then returns the value it was completed
    // with. The counter rises before the wait, so a call that is still pending is counted too.
    QCoro::Task<bool> connectToMount(CloudMount mount) override
    {
        ++connects;
        // The future is taken into a local before suspending. Tests assign a new Completer to
        // `release` between rounds, and this call must keep waiting on the one it began with.
        const SharedFuture<bool> outcome = release.future();
        const bool connected = co_await outcome;
        co_return connected;
    }
    // Counts the call and still runs the real disconnect, so the base class state stays
    // consistent.
    void disconnect() override
    {
        ++disconnects;
        StreamBookController::disconnect();
    }
    // Good for one connection outcome: a test that connects again must assign a new one, or the
    // next connect gets the old answer at once.
    Completer<bool> release;
    int connects = 0;
    int disconnects = 0;
};

// Owns the storage layers the controllers work on. The controllers live in the process-wide
// registry and hold raw pointers into this fixture, which decides the order of TearDown.
class CloudMountControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A database left by an earlier run goes first, and the last line of SetUp opens a new
        // one, so each test begins without stored mounts.
        removeLibraryDatabase();
        MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(u"p.ini"_qs))));
        main = ControllerRegistry::instance().put(std::make_unique<MainController>());
        // install() hands back the notice that was active before; it is kept so that TearDown can
        // put it back.
        previousNotice = UserNotice::install(notice);
        SyncCredentialCrypto::setSecureStorageForTesting(secure.get());
        runAwait(S::load(LocaleCode(u"en"_qs)));
        runTask(DatabaseController::instance().database());
    }
    void TearDown() override
    {
        // Controllers go first: they were given `secure.get()`, and `secure` is destroyed with the
        // fixture after TearDown. Removing the database before them would also pull it away from
        // work they still own.
        ControllerRegistry::instance().clear();
        // The pointer is static state and would outlive the fixture, so it is reset here and not
        // left for the next test.
        SyncCredentialCrypto::setSecureStorageForTesting(nullptr);
        UserNotice::install(previousNotice);
        removeLibraryDatabase();
        MainController::setCachedPrefs(nullptr);
    }

    // The start sequence runs on the next turn: the keychain is set before it.
    CloudMountController& start(std::function<QCoro::Task<>()> deadline = {})
    {
        // Calling start() again acts as an app restart: the previous controller is destroyed, and
        // references a test got from an earlier start() are dead from here on.
        ControllerRegistry::instance().remove<CloudMountController>();
        auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
        mounts->setSecureStorageForTesting(secure.get());
        // Without an argument the controller keeps its own deadline; a test passes one to end the
        // wait by hand. Like the keychain, it must be set before the event loop turns below.
        if (deadline) {
            mounts->setRestoreDeadlineForTesting(std::move(deadline));
        }
        // Turns the event loop until the initial load is done. A restored connection may still be
        // pending then; tests wait for that through restoredConnection().
        runAwait(mounts->initialDataReady());
        return *mounts;
    }
    // Registered as the stream library, so the mounts find it.
    HeldStream* heldStream()
    {
        // The registry takes ownership under the base type StreamBookController, which is the type
        // it is looked up by. The raw pointer returned stays valid until TearDown clears the
        // registry.
        auto* held = new HeldStream;
        ControllerRegistry::instance().put(std::unique_ptr<StreamBookController>(held));
        return held;
    }
    // These helpers go through `secure` as it is at the time of the call, so after a test replaces
    // the service they read and write the new one.
    void put(const QString& key, const QString& value) { runTask(secure->putSecureData(key, value)); }
    QString get(const QString& key) { return runTask(secure->getSecureData(key, QString())); }
    // Gives an empty map when no row has this id, so a check on a missing row fails on its values
    // and does not crash.
    QVariantMap row(qint64 id) { return runTask(MountOps::queryCloudMount(id)).value(0); }
    // Stores a mount the way the app keeps it: name, type and library mode in the row, the address
    // in the keychain under the mount's id. An empty address makes a mount that counts as
    // unconfigured. Returns 0 if the insert gave no id.
    qint64 addServer(const QString& type, const QString& url, bool libraryMode = true)
    {
        const qint64 id = runTask(MountOps::insertCloudMount(type + u" mount"_qs, type)).value_or(0);
        runTask(MountOps::updateCloudMountLibraryMode(id, libraryMode));
        put(CloudMountController::secureKey(id, u"url"_qs), url);
        return id;
    }

    QTemporaryDir prefs;
    // Owned by the registry; usable from SetUp until TearDown clears it.
    MainController* main = nullptr;
    // Kept apart from `secure` so that a test can empty the stored values or build a second
    // service over the same keychain. It must be declared before `secure`, whose initializer uses
    // it.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::unique_ptr<SecureStorageService> secure = std::make_unique<SecureStorageService>(keychain);
    std::shared_ptr<RecordingUserNotice> notice = std::make_shared<RecordingUserNotice>();
    std::shared_ptr<UserNotice> previousNotice;
};

// Address and login of a real server, read from the environment each time one is constructed. An
// unset variable gives an empty string, and an empty `url` makes the tests skip.
struct WebdavServer {
    QString url = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    QString user = qEnvironmentVariable("TARVO_TEST_WEBDAV_USER");
    QString password = qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD");
};

// An address on this machine that refuses connections.
QString refusedAddress()
{
    // Listening without a port number lets the system choose a free one. Once the probe is closed
    // nothing listens there, so a connection is refused at once and does not run into a timeout.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

} // namespace

// A window closed while its mounts load: the answers that arrive afterwards write into
// no controller (the sanitizers catch a write into a freed one).
TEST_F(CloudMountControllerTest, AControllerGoneWhileItsMountsLoadIsLeftAlone)
{
    // First the load finds an empty table, then one row, so both the empty answer and the path
    // that goes on to handle a mount arrive after the controller is gone.
    for (int remaining : {0, 1}) {
        SCOPED_TRACE(remaining);
        CloudMountController& mounts = start();
        if (remaining == 1) {
            addServer(u"webdav"_qs, u"https://dav.example/"_qs);
        }
        // Started without waiting, so the load is still under way when the next line destroys its
        // controller.
        launchDetached(mounts.loadMounts(), u"mounts"_qs);
        ControllerRegistry::instance().remove<CloudMountController>();
        // The database answers the load's queries after the controller went.
        EXPECT_EQ(int(runTask(MountOps::queryAllCloudMounts()).size()), remaining);
        // Lets continuations that are still queued run now, inside the test, where a write into
        // the destroyed controller would show.
        drainEvents();
    }
}

TEST_F(CloudMountControllerTest, StartMovesTheOldWebdavSettingsIntoAMountWithItsLibrary)
{
    put(u"mountWebdavUrl"_qs, u"http://127.0.0.1:1/dav"_qs);
    put(u"mountWebdavAccount"_qs, u"ann"_qs);
    put(u"mountWebdavPassword"_qs, u"secret"_qs);
    // Series is off but series order is on, a combination the library must not take over. Order is
    // dropped with series and just tags remains, which is why toBits() below is expected to be 1.
    runTask(main->putGlobalData(u"readMetadataSeriesOnImport"_qs, u"false"_qs));
    runTask(main->putGlobalData(u"readMetadataSeriesOrderOnImport"_qs, u"true"_qs));
    runTask(main->putGlobalData(u"readMetadataTagsOnImport"_qs, u"true"_qs));
    CloudMountController& mounts = start();

    ASSERT_EQ(mounts.mounts().size(), 1);
    const CloudMount& mount = mounts.mounts().front();
    EXPECT_EQ(mount.alias, u"WebDAV"_qs);
    EXPECT_EQ(mount.url, u"http://127.0.0.1:1/dav"_qs);
    EXPECT_EQ(mount.password, u"secret"_qs);
    EXPECT_EQ(get(u"mountWebdavPassword"_qs), QString()) << "the old keys are gone";
    ASSERT_EQ(mounts.libraries().size(), 1) << "its default library";
    EXPECT_EQ(mounts.libraries().front().importOptions->toBits(), 1) << "series order needs series";
    // The row carries scrambled copies of address and account, never the password.
    const QVariantMap stored = row(*mount.numericId());
    // The scrambled copy differs from the plain address, so it is compared after decrypting.
    EXPECT_EQ(MountCredentialCrypto::decrypt(stored.value(u"enc_url"_qs).toString()), u"http://127.0.0.1:1/dav"_qs);
    EXPECT_EQ(stored.value(u"enc_password"_qs), QString());
    EXPECT_EQ(stored.value(u"enc_credentials"_qs), QString()) << "no sync key: the password stays on this device";
    // Derived from type, address and account, with no local row id in it, so the same mount gets
    // the same identity wherever these three agree.
    EXPECT_EQ(stored.value(u"stable_id"_qs),
              MountCredentialCrypto::generateStableId(u"webdav"_qs, u"http://127.0.0.1:1/dav"_qs, u"ann"_qs));
}

TEST_F(CloudMountControllerTest, OldSettingsWithoutAPasswordStayWhereTheyAre)
{
    // Address and account are there but the password is not. The move must be all or nothing: no
    // mount appears, and the old address stays under its old key.
    put(u"mountWebdavUrl"_qs, u"http://127.0.0.1:1/dav"_qs);
    put(u"mountWebdavAccount"_qs, u"ann"_qs);
    CloudMountController& mounts = start();
    EXPECT_TRUE(mounts.mounts().isEmpty());
    EXPECT_EQ(get(u"mountWebdavUrl"_qs), u"http://127.0.0.1:1/dav"_qs);
}

TEST_F(CloudMountControllerTest, OldScrambledPasswordsMoveIntoTheKeychainAndLeaveTheRow)
{
    // Runs the fixture's SQL on the database SetUp has already opened. It has to happen before
    // start(), because moving old passwords is part of the start.
    sqliteCli(DatabaseController::databasePath(), QString::fromUtf8([] {
                  QFile sql(fixturePath(u"mounts/v51_scrambled_mounts.sql"_qs));
                  sql.open(QIODevice::ReadOnly);
                  return sql.readAll();
              }()));
    // With a sync key present the start can also seal the credentials into enc_credentials. Saved
    // after start(), it would come too late for the envelope checked below.
    runTask(SyncCredentialCrypto::saveSyncKey(u"family key"_qs));
    CloudMountController& mounts = start();

    EXPECT_EQ(get(u"mount_21_password"_qs), u"pässword-1"_qs);
    EXPECT_EQ(get(u"mount_21_backupPassword"_qs), u"backup-2"_qs);
    EXPECT_EQ(get(u"mount_22_account"_qs), u"bob"_qs);
    const QVariantMap webdav = row(21);
    // Password and backup password leave the row once the keychain has them; the address stays in
    // its scrambled form.
    EXPECT_EQ(webdav.value(u"enc_password"_qs), QString());
    EXPECT_EQ(webdav.value(u"enc_backupPassword"_qs), QString());
    EXPECT_EQ(webdav.value(u"stable_id"_qs), u"old-stable-21"_qs) << "the mount keeps its identity";
    EXPECT_EQ(MountCredentialCrypto::decrypt(webdav.value(u"enc_url"_qs).toString()), u"http://127.0.0.1:1/dav"_qs);
    // The envelope is what carries the passwords to other devices. Note the key names: the backup
    // password is `backup_password` here but `backupPassword` in the keychain.
    const std::optional<QJsonObject> envelope =
        runTask(SyncCredentialCrypto::decryptJson(webdav.value(u"enc_credentials"_qs).toString()));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->value(u"password"_qs), u"pässword-1"_qs);
    EXPECT_EQ(envelope->value(u"backup_password"_qs), u"backup-2"_qs);
    EXPECT_EQ(mounts.activatedMounts().size(), 2);

    // Another device: same rows, an empty keychain, the same sync key.
    keychain->value.clear();
    secure = std::make_unique<SecureStorageService>(keychain);
    // Replacing `secure` destroyed the old service, so the static pointer must be renewed before
    // saveSyncKey uses it. The key itself is saved again because the keychain was emptied.
    SyncCredentialCrypto::setSecureStorageForTesting(secure.get());
    runTask(SyncCredentialCrypto::saveSyncKey(u"family key"_qs));
    CloudMountController& other = start();
    // Keychain and enc_password are both empty by now, so this password can come from nowhere but
    // the envelope.
    EXPECT_EQ(other.mounts().front().password, u"pässword-1"_qs);
    // The start also fills the new device's keychain from the row, so later starts find the values
    // there.
    EXPECT_EQ(get(u"mount_21_url"_qs), u"http://127.0.0.1:1/dav"_qs);
}

TEST_F(CloudMountControllerTest, WithoutAKeychainOldRowsKeepTheirCopies)
{
    sqliteCli(DatabaseController::databasePath(), QString::fromUtf8([] {
                  QFile sql(fixturePath(u"mounts/v51_scrambled_mounts.sql"_qs));
                  sql.open(QIODevice::ReadOnly);
                  return sql.readAll();
              }()));
    // Swapped in before start(), so the controller never sees a working keychain and has nowhere
    // to move the passwords to.
    secure = std::make_unique<SecureStorageService>(std::make_shared<MissingKeychain>());
    SyncCredentialCrypto::setSecureStorageForTesting(secure.get());
    CloudMountController& mounts = start();
    EXPECT_EQ(mounts.mounts().front().password, u"pässword-1"_qs) << "usable for this run";
    // The copy in the row may be cleared only after the keychain holds the password. Here that
    // never happens, so clearing it would lose the password.
    EXPECT_NE(row(21).value(u"enc_password"_qs), QString()) << "nothing is lost";
}

TEST_F(CloudMountControllerTest, TheSelectionComesBackByKeyOrOldIdOrIsForgotten)
{
    const qint64 webdav = addServer(u"webdav"_qs, u"http://127.0.0.1:1/"_qs);
    const qint64 hidden = addServer(u"webdav"_qs, u"http://127.0.0.1:2/"_qs, false);
    const qint64 opds = addServer(u"opds"_qs, u"http://127.0.0.1:3/"_qs);
    const qint64 unconfigured = addServer(u"ftp"_qs, QString());
    ASSERT_GT(unconfigured, 0);
    // Registered before any start(), because restoring a selection connects through the stream
    // library found in the registry.
    auto* stream = heldStream();
    // Creates the default libraries now, so that the id of one is known before the cases are
    // built.
    runTask(MountOps::ensureDefaultCloudMountLibraries());
    const qint64 library = runTask(MountOps::queryCloudMountLibraries(webdav)).value(0).value(u"library_id"_qs).toLongLong();

    struct Case {
        QString stored;
        std::optional<QString> selected;
    };
    // In order: a library key that comes back unchanged; a bare number from the old format, where
    // 7 would come back as "mount:7"; a key made from the id of the mount outside library mode; a
    // mount that does not exist. The last two select nothing.
    const Case cases[] = {
        {u"library:"_qs + QString::number(library), u"library:"_qs + QString::number(library)},
        {QString::number(opds), u"mount:"_qs + QString::number(opds)},
        {u"library:"_qs + QString::number(hidden), std::nullopt},
        {u"mount:999"_qs, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        runTask(main->putGlobalData(CloudMountController::selectedStreamMountKey, c.stored));
        CloudMountController& mounts = start();
        // Four mounts are stored; one is not in library mode and one has no address, which leaves
        // two.
        EXPECT_EQ(mounts.activatedMounts().size(), 2) << "no hidden and no unconfigured mount";
        ASSERT_EQ(mounts.selectedStreamMount().has_value(), c.selected.has_value());
        if (c.selected) {
            EXPECT_EQ(mounts.selectedStreamMount()->selectionKey(), *c.selected);
            // The selection is already set while the connection is still held. Completing it with
            // true lets the restore finish, and the selection has to survive that.
            stream->release.complete(true);
            runAwait(mounts.restoredConnection());
            // A completed Completer would answer the next case's connection at once, so each case
            // gets a new one.
            stream->release = Completer<bool>();
            EXPECT_TRUE(mounts.selectedStreamMount());
        } else {
            // An unknown selection is removed from the preferences, not just ignored, so the next
            // start does not try it again.
            EXPECT_FALSE(MainController::cachedPrefs().getString(CloudMountController::selectedStreamMountKey));
        }
    }
}

TEST_F(CloudMountControllerTest, ARestoredLibraryThatDoesNotConnectInTimeGivesWayToTheLocalLibrary)
{
    const qint64 opds = addServer(u"opds"_qs, u"http://127.0.0.1:3/"_qs);
    auto* stream = heldStream();
    for (const bool byDeadline : {true, false}) {
        SCOPED_TRACE(byDeadline ? "the 10 s passed" : "the connection failed");
        // Stored anew in each round, because the round before ends with the selection forgotten.
        runTask(main->putGlobalData(CloudMountController::selectedStreamMountKey, QString::number(opds)));
        Completer<void> limit;
        // The lambda holds a copy of `limit`. Copies share one state, so completing the local one
        // ends the controller's wait.
        CloudMountController& mounts = start([limit]() -> QCoro::Task<> { co_await limit.future(); });
        ASSERT_TRUE(mounts.selectedStreamMount());
        // The stream library serves both rounds and its counter runs on, so the check below
        // compares with the value taken here.
        const int disconnects = stream->disconnects;
        if (byDeadline) {
            limit.complete();
        } else {
            stream->release.complete(false);
        }
        runAwait(mounts.restoredConnection());
        EXPECT_FALSE(mounts.selectedStreamMount());
        EXPECT_FALSE(MainController::cachedPrefs().getString(CloudMountController::selectedStreamMountKey));
        // One disconnect for each give-up, so an attempt that is still running is ended as well.
        EXPECT_EQ(stream->disconnects, disconnects + 1);
        if (!stream->release.isCompleted()) {
            stream->release.complete(true); // late: the choice is already made
        }
        if (!limit.isCompleted()) {
            // In the failure round the deadline is the one left over. It is completed late too, to
            // show that whichever answer comes second changes nothing.
            limit.complete();
        }
        drainEvents();
        EXPECT_FALSE(mounts.selectedStreamMount());
        stream->release = Completer<bool>();
    }
}

TEST_F(CloudMountControllerTest, TheProbeFindsTheRightPort)
{
    // Addresses without a port get the default of their scheme, and webdav counts as plain http.
    // In the last one the written port 1445 wins over smb's 445.
    const std::pair<const char*, int> cases[] = {
        {"smb://nas/share", 445},   {"ftp://nas/", 21}, {"https://dav.example/", 443},
        {"http://dav.example/", 80}, {"webdav://x/", 80}, {"smb://nas:1445/share", 1445},
    };
    for (const auto& [address, port] : cases) {
        EXPECT_EQ(CloudMountController::probePort(QUrl(QString::fromLatin1(address))), port) << address;
    }
    EXPECT_FALSE(runTask(CloudMountController::isHostReachable(refusedAddress())));
    // Text without a usable host answers false instead of throwing.
    EXPECT_FALSE(runTask(CloudMountController::isHostReachable(u"not an address"_qs)));
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    // Nothing accepts the connection here: a listening socket is enough for the connect to
    // succeed.
    EXPECT_TRUE(runTask(CloudMountController::isHostReachable(QStringLiteral("http://127.0.0.1:%1/").arg(listening.serverPort()))));
}

TEST_F(CloudMountControllerTest, AWebdavMountFallsBackToItsBackupAddress)
{
    const WebdavServer server;
    if (server.url.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
    }
    CloudMountController& mounts = start();
    // Built by hand and never stored; connectMount works from the values it is given, so each case
    // can change a copy.
    CloudMount mount{u"4"_qs, u"Shelf"_qs, u"webdav"_qs};
    mount.url = refusedAddress();
    mount.account = server.user;
    mount.password = server.password;
    mount.backupUrl = server.url;
    // An empty backup account means the main account is used at the backup address; an empty
    // backup password falls back the same way.
    mount.backupAccount = u""_qs;
    mount.useBackupUrl = true;

    // `toasts` counts the notices about switching to the backup, which tells an attempt that
    // failed there from one never made.
    struct Case {
        const char* name;
        QString mainUrl;
        QString mainPassword;
        bool useBackup;
        bool connects;
        int toasts;
    };
    // In the second case the main address refuses the wrong password, the switch is announced
    // once, and the backup, having no password of its own, is tried with the same wrong one and
    // fails. In the third no switch is announced because the backup is off.
    const Case cases[] = {
        {"main refused: straight to the backup with the main account", refusedAddress(), server.password, true, true, 1},
        {"main answers but refuses the login", server.url, u"wrong"_qs, true, false, 1},
        {"backup off: only the main address", refusedAddress(), server.password, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notice->toasts.clear();
        CloudMount tried = mount;
        tried.url = c.mainUrl;
        tried.password = c.mainPassword;
        tried.useBackupUrl = c.useBackup;
        const std::shared_ptr<CloudInterface> service = runTask(mounts.connectMount(tried));
        EXPECT_EQ(service != nullptr, c.connects);
        EXPECT_EQ(notice->toasts.size(), c.toasts);
        if (c.toasts) {
            EXPECT_EQ(notice->toasts.front(), u"Primary URL failed, trying backup URL..."_qs);
        }
    }
    // Main login and backup use the same server but different passwords. The main one is wrong, so
    // success proves that the backup's own password was sent.
    CloudMount backupPassword = mount;
    backupPassword.url = server.url;
    backupPassword.password = u"wrong"_qs;
    backupPassword.backupPassword = server.password;
    EXPECT_NE(runTask(mounts.connectMount(backupPassword)), nullptr) << "the backup's own password";
}

TEST_F(CloudMountControllerTest, RefreshedDriveTokensAreKeptEvenWithoutASyncKey)
{
    const qint64 id = runTask(MountOps::insertCloudMount(u"Drive"_qs, u"onedrive"_qs)).value_or(0);
    // uid-1 and bind-1 must match the token result below: they tie the mount to one account, and
    // an update from another is turned away.
    DatabaseControllerCloudMountOperations::OAuthInfo info{u""_qs, u"/"_qs, u"Ann"_qs, u""_qs, u"uid-1"_qs, u"bind-1"_qs, u""_qs, 0};
    runTask(MountOps::updateCloudMountOAuthInfo(id, info));
    runTask(MountOps::updateCloudMountLibraryMode(id, true));
    CloudOAuthResult result;
    result.accessToken = u"access-1"_qs;
    result.refreshToken = u"refresh-1"_qs;
    // Read as epoch seconds this lies in the year 2096, so the token is not due for renewal during
    // the test.
    result.expiresAt = 4000000000LL;
    result.providerUid = u"uid-1"_qs;
    result.bindingId = u"bind-1"_qs;
    const QJsonObject stored = QJsonDocument::fromJson(result.toJson(u"onedrive"_qs, u"https://broker.example"_qs).text()).object();
    // Written before start(), so the mount already has its tokens when the controller loads it and
    // is offered as configured.
    runTask(CloudOAuthCredentials::write(id, u"onedrive"_qs, stored, secure->cloudSecrets()));
    CloudMountController& mounts = start();
    ASSERT_EQ(mounts.activatedMounts().size(), 1);

    CloudOAuthResult renewed = result;
    renewed.accessToken = u"access-2"_qs;
    runTask(mounts.persistOAuthTokenUpdate(id, renewed));
    // The loaded mount is updated along with the keychain, so the new token is in use without a
    // reload.
    EXPECT_EQ(mounts.mounts().front().oauthCredentials->value(u"access_token"_qs), u"access-2"_qs);
    EXPECT_EQ(row(id).value(u"enc_credentials"_qs), QString()) << "no key, no envelope, no error";

    // From here a sync key exists, so the same call now seals the tokens into the row as well and
    // sets the schema version.
    runTask(SyncCredentialCrypto::saveSyncKey(u"k"_qs));
    renewed.accessToken = u"access-3"_qs;
    renewed.displayName = u"Ann B"_qs;
    runTask(mounts.persistOAuthTokenUpdate(id, renewed));
    const QVariantMap after = row(id);
    EXPECT_EQ(after.value(u"credential_schema_version"_qs), 1);
    EXPECT_EQ(after.value(u"account_display"_qs), u"Ann B"_qs);
    EXPECT_EQ(runTask(SyncCredentialCrypto::decryptJson(after.value(u"enc_credentials"_qs).toString()))->value(u"access_token"_qs),
              u"access-3"_qs);

    // Same provider uid, other binding id: one difference is enough to refuse the update.
    CloudOAuthResult stranger = renewed;
    stranger.bindingId = u"bind-2"_qs;
    EXPECT_THROW(runTask(mounts.persistOAuthTokenUpdate(id, stranger)), CloudOAuthException);
    // The keychain still has the token of the last accepted update, so the refusal came before
    // anything was written.
    EXPECT_NE(get(CloudOAuthCredentials::key(id)).indexOf(u"access-3"_qs), -1) << "nothing stored for another account";
}

TEST_F(CloudMountControllerTest, TypeIconsFollowTheSourceTable)
{
    EXPECT_EQ(CloudMountController::getTypeIcon(u"smb"_qs), MountTypeIcon::antenna);
    EXPECT_EQ(CloudMountController::getTypeIcon(u"ftp"_qs), MountTypeIcon::arrowsUpDown);
    EXPECT_EQ(CloudMountController::getTypeIcon(u"opds"_qs), MountTypeIcon::book);
    EXPECT_EQ(CloudMountController::getTypeIcon(u"kavita"_qs), MountTypeIcon::collections);
    EXPECT_EQ(CloudMountController::getTypeIcon(u"local_folder"_qs), MountTypeIcon::folder);
    // A type the controller does not know falls back to the cloud icon.
    EXPECT_EQ(CloudMountController::getTypeIcon(u"gopher"_qs), MountTypeIcon::cloud);
    // Adding or removing a source type means changing this number too.
    EXPECT_EQ(CloudMountController::mountSourceTypes().size(), 11);
}

TEST_F(CloudMountControllerTest, TheLibrariesOfADriveShareOneTokenSession)
{
    REQUIRE_CLOUD_STANDINS();
    runTask(main->putGlobalData(CloudDriveEndpoints::graphRootKey, CloudStandins::base()));
    CloudStandins::putFolder(u"graph"_qs, u"/Comics"_qs);
    const CloudOAuthResult account = CloudStandins::account(u"onedrive"_qs);
    const qint64 id = runTask(MountOps::insertCloudMount(u"Drive"_qs, u"onedrive"_qs)).value_or(0);
    DatabaseControllerCloudMountOperations::OAuthInfo info{u""_qs, u"/"_qs, u"Ann"_qs, u""_qs, account.providerUid,
                                                           account.bindingId, u""_qs, 0};
    runTask(MountOps::updateCloudMountOAuthInfo(id, info));
    runTask(MountOps::updateCloudMountLibraryMode(id, true));
    const QJsonObject tokens = QJsonDocument::fromJson(account.toJson(u"onedrive"_qs, CloudStandins::base()).text()).object();
    runTask(CloudOAuthCredentials::write(id, u"onedrive"_qs, tokens, secure->cloudSecrets()));
    // Gives the mount its default library first. With the one inserted below it has two, and
    // activatedMounts() lists each as an entry of its own with the same mount id.
    runTask(MountOps::ensureDefaultCloudMountLibraries());
    CloudMountLibrary comics;
    comics.mountId = id;
    comics.alias = u"Comics"_qs;
    comics.path = u"/Comics/"_qs;
    comics.sortOrder = 1;
    runTask(MountOps::insertCloudMountLibrary(comics));
    CloudMountController& mounts = start();
    // Belongs to this controller and is lost at the next start(), so it is set after start() and
    // before the first connect.
    mounts.setDriveHttpOptionsForTesting(CloudStandins::trusting());

    const QList<CloudMount> libraries = mounts.activatedMounts();
    ASSERT_EQ(libraries.size(), 2);
    // The libraries differ in path, so their identities must differ although account and tokens
    // are the same.
    EXPECT_NE(libraries.at(0).identityUrl(), libraries.at(1).identityUrl());
    const std::shared_ptr<CloudInterface> first = runTask(mounts.connectMount(libraries.at(0)));
    const std::shared_ptr<CloudInterface> second = runTask(mounts.connectMount(libraries.at(1)));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(mounts.driveSessions().size(), 1) << "kept under the mount's id, not the libraries'";
    EXPECT_TRUE(mounts.driveSessions().contains(id));
    // Held as a shared pointer, so the checks below compare the object itself: an equal but newly
    // created session would not pass.
    const std::shared_ptr<CloudDriveSession> session = mounts.driveSessions().value(id);
    runTask(mounts.loadMounts());
    EXPECT_EQ(mounts.driveSessions().value(id), session) << "a reload keeps the live session";
    runTask(mounts.connectMount(mounts.activatedMounts().at(1)));
    EXPECT_EQ(mounts.driveSessions().value(id), session);
}

TEST_F(CloudMountControllerTest, AStoredWebdavLibraryConnectsAndListsInTheStreamLibrary)
{
    const WebdavServer server;
    if (server.url.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
    }
    // Address and login are all in the keychain before start(), where the load picks them up by
    // mount id.
    const qint64 id = addServer(u"webdav"_qs, server.url);
    put(CloudMountController::secureKey(id, u"account"_qs), server.user);
    put(CloudMountController::secureKey(id, u"password"_qs), server.password);
    // The real stream library this time, not the held one, so connecting also lists the root
    // folder.
    auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    CloudMountController& mounts = start();
    ASSERT_EQ(mounts.activatedMounts().size(), 1);
    const CloudMount library = mounts.activatedMounts().front();
    ASSERT_TRUE(runTask(stream->connectToMount(library)));
    EXPECT_NE(stream->connector(), nullptr);
    EXPECT_FALSE(stream->listing().error());

    CloudMount refused = library;
    refused.password = u"wrong"_qs;
    EXPECT_FALSE(runTask(stream->connectToMount(refused)));
    const QString error = stream->listing().error().value_or(QString());
    // The middle of the message is left open; what counts is that it names the folder and ends
    // with the translated reason.
    EXPECT_TRUE(error.startsWith(u"Could not list /: "_qs) && error.endsWith(S::current().wrongUserNameOrPassword()))
        << "the page says why: " << error.toStdString();
    // A failed connection must not leave the connector of the earlier successful one in place.
    EXPECT_EQ(stream->connector(), nullptr);
}

// Stored Cloudreve and Baidu Netdisk mounts connect through the app's own path, the
// connectors built with the stand-ins' authority and hosts.
TEST_F(CloudMountControllerTest, StoredCloudreveAndBaiduMountsConnectThroughTheStandIns)
{
    REQUIRE_CLOUD_STANDINS();
    // Each service gets a file with its own name, so the listing below shows that a mount reached
    // the right one.
    CloudStandins::put(u"cloudreve"_qs, u"/shelf.epub"_qs, "cloudreve book");
    CloudStandins::put(u"baidu"_qs, u"/netdisk.epub"_qs, "baidu book");
    const qint64 cloudreve = addServer(u"cloudreve"_qs, CloudStandins::cloudreveSite());
    put(CloudMountController::secureKey(cloudreve, u"account"_qs), u"reader@example.com"_qs);
    put(CloudMountController::secureKey(cloudreve, u"password"_qs), u"secret pass"_qs);

    // The token is valid for another hour, so the first connection can use it without a renewal.
    const BaiduOAuthResult tokens = BaiduOAuthResult::fromJson(CloudStandins::control(
        u"/__account"_qs, {{u"provider"_qs, u"baidu_netdisk"_qs}, {u"expires_at"_qs, double(QDateTime::currentSecsSinceEpoch() + 3600)}}));
    // provider_uid and binding_id go into the row and the tokens into the keychain. The binding id
    // is stored on both sides and has to agree.
    const qint64 baidu = runTask(MountOps::insertCloudMountFull({{u"alias"_qs, u"Netdisk"_qs},
                                                                {u"type"_qs, u"baidu_netdisk"_qs},
                                                                {u"provider_uid"_qs, tokens.providerUid},
                                                                {u"binding_id"_qs, tokens.bindingId},
                                                                {u"libraryMode"_qs, 1},
                                                                {u"streamEnabled"_qs, 1}}))
                             .value_or(0);
    ASSERT_GT(baidu, 0);
    // Builds the keychain key for this mount from the field's name.
    const auto baiduKey = [baidu](const char* suffix) { return CloudMountController::secureKey(baidu, QString::fromLatin1(suffix)); };
    put(baiduKey("baidu_accessToken"), tokens.accessToken);
    put(baiduKey("baidu_refreshToken"), tokens.refreshToken);
    put(baiduKey("baidu_expiresAt"), QString::number(tokens.expiresAt));
    put(baiduKey("baidu_refreshGeneration"), QString::number(tokens.refreshGeneration));
    put(baiduKey("baidu_bindingId"), tokens.bindingId);
    put(baiduKey("baidu_backendUrl"), CloudStandins::base());

    CloudMountController& mounts = start();
    mounts.setConnectorOptions({CloudStandins::trusting(), CloudStandins::baiduEndpoints()});
    const QList<CloudMount> offered = mounts.activatedMounts();
    ASSERT_EQ(offered.size(), 2);
    for (const CloudMount& mount : offered) {
        SCOPED_TRACE(mount.type.toStdString());
        const std::shared_ptr<CloudInterface> service = runTask(mounts.connectMount(mount));
        ASSERT_NE(service, nullptr);
        QStringList names;
        for (const CloudFileInfo& file : runTask(service->listFiles(u"/"_qs))) {
            names.append(file.name);
        }
        EXPECT_TRUE(names.contains(mount.type == u"cloudreve"_qs ? u"shelf.epub"_qs : u"netdisk.epub"_qs)) << names.join(u',').toStdString();
    }
    EXPECT_TRUE(notice->toasts.isEmpty());

    // Another device renewed the tokens: the stored refresh token is behind, the mount
    // says so and stays unconnected.
    CloudMount behind = *std::find_if(offered.cbegin(), offered.cend(), [](const CloudMount& m) { return m.type == u"baidu_netdisk"_qs; });
    // One second past its end, the access token has to be renewed, which brings the outdated
    // refresh token into play.
    behind.expiresAt = QDateTime::currentSecsSinceEpoch() - 1;
    behind.refreshToken = u"rt-old"_qs;
    // The refusal ends in an empty result and a notice, not in an exception.
    EXPECT_EQ(runTask(mounts.connectMount(behind)), nullptr);
    EXPECT_EQ(notice->toasts,
              QStringList{u"Baidu Netdisk token was refreshed on another device. Sync first to get the latest token."_qs});
}

// A Cloudreve mount signed in with a refresh token: the server spends it at the first
// renewal, and the renewed one is what the keychain keeps, so a restart still connects.
TEST_F(CloudMountControllerTest, ARenewedCloudreveRefreshTokenIsKeptForTheNextStart)
{
    REQUIRE_CLOUD_STANDINS();
    // A refresh token as a user would paste it. It is stored in the password field, and no account
    // is set for this mount.
    const QString pasted = CloudStandins::control(u"/__cloudreve_tokens"_qs).value(u"refresh_token"_qs).toString();
    const qint64 id = addServer(u"cloudreve"_qs, CloudStandins::cloudreveSite());
    const QString passwordKey = CloudMountController::secureKey(id, u"password"_qs);
    put(passwordKey, pasted);
    CloudMountController& mounts = start();
    mounts.setConnectorOptions({CloudStandins::trusting(), CloudStandins::baiduEndpoints()});
    ASSERT_EQ(mounts.activatedMounts().size(), 1);
    ASSERT_NE(runTask(mounts.connectMount(mounts.activatedMounts().front())), nullptr);
    // The renewed token is written to the keychain from the event loop, so that write must finish
    // before the value is read.
    drainEvents();
    const QString kept = get(passwordKey);
    EXPECT_FALSE(kept.isEmpty());
    EXPECT_NE(kept, pasted) << "the spent token is replaced by the renewed one";
    // What a restart reads signs in again.
    CloudMountController& restarted = start();
    // start() built a new controller without the options of the first, so they are set again
    // before it connects.
    restarted.setConnectorOptions({CloudStandins::trusting(), CloudStandins::baiduEndpoints()});
    ASSERT_EQ(restarted.activatedMounts().size(), 1);
    EXPECT_NE(runTask(restarted.connectMount(restarted.activatedMounts().front())), nullptr)
        << notice->toasts.join(u" | "_qs).toStdString();
}

TEST_F(CloudMountControllerTest, AnAddTheKeychainRefusesLeavesNoRow)
{
    // No keychain from the start, so addMount has nowhere to put the password.
    secure = std::make_unique<SecureStorageService>(std::make_shared<MissingKeychain>());
    SyncCredentialCrypto::setSecureStorageForTesting(secure.get());
    CloudMountController& mounts = start();
    EXPECT_THROW(runTask(mounts.addMount(u"Shelf"_qs, u"webdav"_qs, u"https://dav.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {},
                                         {}, false)),
                 StateError);
    // The failed add is undone completely: neither the mount nor a library belonging to it
    // remains.
    EXPECT_TRUE(runTask(MountOps::queryAllCloudMounts()).isEmpty());
    EXPECT_TRUE(runTask(MountOps::queryAllCloudMountLibraries()).isEmpty());
}

namespace {

// A keychain whose writes wait while `hold` is set.
class HeldWriteKeychain : public MemoryKeychain {
public:
    // Checks `hold` once on entry and changes `value` only after the wait, so until the release a
    // read still gives the old text. `waiting` rises first, which lets a test see that a write has
    // arrived.
    QCoro::Task<> write(QString text) override
    {
        if (hold) {
            ++waiting;
            const SharedFuture<void> held = hold->future();
            co_await held;
        }
        value = text;
    }
    // Empty means writes go through at once. Once completed it no longer holds anything back, even
    // while it is still set.
    std::optional<Completer<void>> hold;
    int waiting = 0;
};

} // namespace

// The start sweeps the secure values of deleted mounts; a controller that goes while the
// keychain is still writing (the app closing) is not touched when the write ends.
TEST_F(CloudMountControllerTest, AControllerGoneDuringTheSecretSweepIsNotResumed)
{
    auto held = std::make_shared<HeldWriteKeychain>();
    secure = std::make_unique<SecureStorageService>(held);
    // No mount 98 or 99 is stored.
    put(u"mount_98_url"_qs, u"http://gone.example/a"_qs);
    put(u"mount_99_url"_qs, u"http://gone.example/b"_qs);
    // Set after the two puts, which would otherwise wait on it themselves.
    held->hold.emplace();
    // Built by hand because start() turns the event loop until the initial data is ready, and this
    // controller has to go while the sweep is under way.
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    mounts->setSecureStorageForTesting(secure.get());
    ASSERT_TRUE(processEventsUntil([&]() { return held->waiting == 1; })) << "the sweep removes the orphan";
    ControllerRegistry::instance().remove<CloudMountController>();
    // Ends the held write and also opens the way for any later one. A sweep that went on would
    // therefore remove mount_99_url as well, and the check below would notice.
    held->hold->complete();
    drainEvents();
    EXPECT_FALSE(get(u"mount_99_url"_qs).isEmpty()) << "the sweep stopped with its controller";
}
