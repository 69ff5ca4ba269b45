/*
 * Checks how SettingsPageController configures, tests and switches sync targets, and how
 * SmbService reports a library it cannot use. Tests seed secure storage or preferences first and
 * then call start, since the controller takes up its state there; a second start shows what was
 * really stored. The registered sync controller has a busy flag for the refusal tests, while its
 * connection side is the real one and is used against the test servers. Refusals show up as
 * toasts, false results or errors, depending on the call.
 */
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/smb_service.h"
#include "platform/tarvo_error.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/toast_recorder.h"

namespace {

// A sync controller whose busy state a test sets.
class BusySync : public SyncServiceController {
public:
    bool isBusy() const override { return busy; }
    bool busy = false;
};

class SettingsSyncTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        // The registry owns the controller, and sync is just a pointer to it, valid until TearDown
        // removes it.
        sync = ControllerRegistry::instance().put(std::unique_ptr<SyncServiceController>(new BusySync));
    }
    void TearDown() override
    {
        ControllerRegistry::instance().remove<SyncServiceController>();
        SettingsControllerFixture::TearDown();
    }
    // The cast holds because SetUp registers nothing but a BusySync.
    BusySync& busySync() { return *static_cast<BusySync*>(sync); }
    // The fallback text tells a key that was never stored from one stored empty.
    QString secret(const QString& key) { return runTask(secure->getSecureData(key, QStringLiteral("(absent)"))); }

    SyncServiceController* sync = nullptr;
};

TEST_F(SettingsSyncTest, AFreshInstallHasNoTargetAndRefusesToTurnSyncOn)
{
    ToastRecorder toasts;
    SettingsPageController& settings = start();
    EXPECT_EQ(settings.syncType(), QStringLiteral("null"));
    // With no type chosen, syncType gives the text null, while effectiveSyncType falls back to
    // webdav.
    EXPECT_EQ(settings.effectiveSyncType(), QStringLiteral("webdav"));
    EXPECT_FALSE(settings.isSyncConfigured(QStringLiteral("webdav")));
    // The refusal is not an error: the task completes, a toast explains it and the state stays
    // off.
    runTask(settings.setSyncState(true));
    EXPECT_TRUE(toasts.saw("No Sync Info"));
    EXPECT_FALSE(settings.syncState());
    // Auto sync depends on sync itself being on, which was just refused.
    runTask(settings.setAutoSyncState(true));
    EXPECT_TRUE(toasts.saw("Sync Not Open"));
    EXPECT_FALSE(settings.autoSyncState());
    // The refused switch is recorded as an explicit false, not left absent.
    EXPECT_EQ(stored(QStringLiteral("autoSyncState")), QStringLiteral("false"));

    // A count that is too high is limited, not refused: 9 becomes 5.
    runTask(settings.setSyncThreadCount(9));
    EXPECT_EQ(settings.syncThreadCount(), 5);
    // An unknown name fails with an error that names the parameter, and the default ask stays in
    // force.
    const QString refused = failureOf(settings.setSyncConflictResolution(QStringLiteral("newest")));
    EXPECT_TRUE(refused.contains(QStringLiteral("(resolution)"))) << refused.toStdString();
    EXPECT_EQ(settings.syncConflictResolution(), QStringLiteral("ask"));
    runTask(settings.setSyncConflictResolution(QStringLiteral("fromCloud")));
    // A newly started controller reads the choice back, so it was stored and not just kept in
    // memory.
    EXPECT_EQ(start().syncConflictResolution(), QStringLiteral("fromCloud"));
}

TEST_F(SettingsSyncTest, DriveTargetsAreConfiguredByTheirSyncAccountAndASignInHoldsTheService)
{
    const QString account =
        QStringLiteral(R"({"provider":"dropbox","backend_url":"https://broker.example","access_token":"a",)"
                       R"("refresh_token":"r","expires_at":4000000000,"refresh_generation":0,"provider_uid":"u",)"
                       R"("binding_id":"b","display_name":"","avatar_url":"","root_path":"/","authorization_session_id":"s"})");
    // Each drive has its own entry: storing one for dropbox must leave onedrive unconfigured.
    runTask(secure->putSecureData(QStringLiteral("sync_dropbox_oauth_credentials"), account));
    SettingsPageController& settings = start();
    EXPECT_TRUE(settings.isSyncConfigured(QStringLiteral("dropbox")));
    EXPECT_FALSE(settings.isSyncConfigured(QStringLiteral("onedrive")));
    EXPECT_FALSE(settings.syncCloudAuthorizationInProgress());

    // A sync sign-in left pending at the last stop holds the service until it ends.
    runTask(secure->putSecureData(
        QStringLiteral("pendingCloudOAuthReturn"),
        QStringLiteral(R"({"provider":"onedrive","backend_url":"https://broker.example","mount_id":null,"purpose":"sync",)"
                       R"("binding_id":null,"session":{"session_id":"s2","auth_url":"https://broker.example/a",)"
                       R"("expires_at":"2099-01-01T00:00:00Z"}})")));
    // Created before the restart, so it also catches a toast shown while the controller starts.
    ToastRecorder toasts;
    // The pending record was written after the first start, so it takes this one to pick it up.
    SettingsPageController& restarted = start();
    EXPECT_TRUE(restarted.syncCloudAuthorizationInProgress());
    EXPECT_FALSE(restarted.canChangeSyncService());
    EXPECT_TRUE(toasts.saw("Task Not Finished"));
}

TEST_F(SettingsSyncTest, MalformedAddressesAndBusySyncStoreNothing)
{
    ToastRecorder toasts;
    SettingsPageController& settings = start();
    // An empty SMB address is an error, whereas an empty WebDAV address is accepted and clears the
    // target, as a later test shows.
    EXPECT_EQ(failureOf(settings.saveSyncSmb({}, QStringLiteral("u"), QStringLiteral("p"))),
              QStringLiteral("FormatException: Expected smb://host/share/path"));
    // Port 0 is the malformed part of this address.
    EXPECT_TRUE(failureOf(settings.saveSyncFtp(QStringLiteral("ftp://h:0/x"), {}, {})).endsWith(QStringLiteral("Invalid FTP port")));
    busySync().busy = true;
    // This address is well formed, so the refusal comes from the busy state.
    EXPECT_FALSE(runTask(settings.saveSyncWebdav(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("u"), QStringLiteral("p"))));
    EXPECT_TRUE(toasts.saw("Task Not Finished"));
    // While sync is busy the type change is dropped without an error, and syncType keeps its text
    // null.
    runTask(settings.setSyncType(QStringLiteral("ftp")));
    EXPECT_EQ(settings.syncType(), QStringLiteral("null"));
    // Passwords are checked as well as addresses, so a refused save may not leave half of its
    // values behind.
    for (const char* key : {"syncSmbUrl", "syncSmbPassword", "syncFtpUrl", "webdavUrl", "webdavPassword"}) {
        EXPECT_EQ(secret(QLatin1String(key)), QStringLiteral("(absent)")) << key;
    }
}

TEST_F(SettingsSyncTest, SavingAnEmptyWebdavAddressWhileInUseTurnsSyncOffQuietly)
{
    ToastRecorder toasts;
    // No sync type is stored, so webdav is the effective target. That makes this address the one
    // in use, and clearing it affects sync.
    runTask(secure->putSecureData(QStringLiteral("webdavUrl"), QStringLiteral("http://127.0.0.1:1/dav/")));
    store(QStringLiteral("syncState"), QStringLiteral("true"));
    store(QStringLiteral("autoSyncState"), QStringLiteral("true"));
    SettingsPageController& settings = start();
    EXPECT_TRUE(settings.isSyncConfigured(QStringLiteral("webdav")));
    ASSERT_TRUE(settings.syncState());
    // Clearing the address counts as a successful save, hence true, and it takes both sync and
    // auto sync down with it.
    EXPECT_TRUE(runTask(settings.saveSyncWebdav({}, {}, {})));
    EXPECT_FALSE(settings.syncState());
    EXPECT_FALSE(settings.autoSyncState());
    // Turning sync on without a target shows this toast; removing the target on purpose must not.
    EXPECT_FALSE(toasts.saw("No Sync Info"));
    EXPECT_EQ(stored(QStringLiteral("syncState")), QStringLiteral("false"));
}

TEST_F(SettingsSyncTest, AWebdavTestNeedsARealListingNotJustAnAnswer)
{
    // A login page or proxy that answers every request with 200 and HTML.
    ScriptedHttpServer portal([](const ScriptedHttpServer::Request&) {
        // The status alone looks like success, so the test call has to judge the body as a
        // listing.
        return ScriptedHttpServer::Reply{200, {{"Content-Type", "text/html"}}, "<!DOCTYPE html><html><body>Sign in</body></html>", -1};
    });
    SettingsPageController& settings = start();
    EXPECT_FALSE(runTask(settings.testWebdav(portal.baseAddress() + QStringLiteral("/dav/"), QStringLiteral("u"), QStringLiteral("p"))));
    bool listed = false;
    // Without this check the test would also pass if the call failed before it asked for a
    // listing.
    for (const ScriptedHttpServer::Request& request : portal.requests()) {
        listed = listed || request.method == "PROPFIND";
    }
    EXPECT_TRUE(listed);
}

// The three server targets against real servers on 127.0.0.1 (scripts/services).
struct ServerTarget {
    // The next three fields after this one name environment variables, not the values themselves.
    const char* type;
    const char* addressVariable;
    const char* userVariable;
    const char* passwordVariable;
    // The secure storage key under which a save keeps this target's password.
    const char* passwordKey;
};

TEST_F(SettingsSyncTest, ServerTargetsAreTestedWithoutStoringAndConnectOnlyWithTheRightPassword)
{
    const ServerTarget targets[] = {
        {"webdav", "TARVO_TEST_WEBDAV", "TARVO_TEST_WEBDAV_USER", "TARVO_TEST_WEBDAV_PASSWORD", "webdavPassword"},
        {"smb", "TARVO_TEST_SMB", "TARVO_TEST_SMB_USER", "TARVO_TEST_SMB_PASSWORD", "syncSmbPassword"},
        {"ftp", "TARVO_TEST_FTP", "TARVO_TEST_FTP_USER", "TARVO_TEST_FTP_PASSWORD", "syncFtpPassword"},
    };
    // Counts the targets that have an address set. If none has, the test is skipped at the end
    // instead of passing without having checked anything.
    int ran = 0;
    for (const ServerTarget& target : targets) {
        const QString address = qEnvironmentVariable(target.addressVariable);
        if (address.isEmpty()) {
            continue;
        }
        ++ran;
        SCOPED_TRACE(target.type);
        const QString type = QLatin1String(target.type);
        const QString user = qEnvironmentVariable(target.userVariable);
        const QString password = qEnvironmentVariable(target.passwordVariable);
        SettingsPageController& settings = start();
        // The three services have separate methods, so this picks one by type. It captures by
        // reference and is valid for this pass of the loop only.
        const auto test = [&settings, &type](const QString& a, const QString& u, const QString& p) {
            if (type == QLatin1String("webdav")) {
                return runTask(settings.testWebdav(a, u, p));
            }
            if (type == QLatin1String("smb")) {
                return runTask(settings.testSyncSmb(a, u, p));
            }
            return runTask(settings.testSyncFtp(a, u, p));
        };
        const auto save = [&settings, &type](const QString& a, const QString& u, const QString& p) {
            if (type == QLatin1String("webdav")) {
                return runTask(settings.saveSyncWebdav(a, u, p));
            }
            if (type == QLatin1String("smb")) {
                return runTask(settings.saveSyncSmb(a, u, p));
            }
            return runTask(settings.saveSyncFtp(a, u, p));
        };
        // The wrong password goes first: a check that merely reached the server would accept it
        // too.
        EXPECT_FALSE(test(address, user, password + QStringLiteral("x")));
        EXPECT_TRUE(test(address, user, password));
        EXPECT_EQ(secret(QLatin1String(target.passwordKey)), QStringLiteral("(absent)")); // tests store nothing

        // The type is set before the save, so that the save applies to the target in use. Sync is
        // switched on last, because that is refused without a configured target.
        runTask(settings.setSyncType(type));
        EXPECT_TRUE(save(address, user, password));
        runTask(settings.setSyncState(true));
        EXPECT_TRUE(settings.syncState());
        EXPECT_TRUE(sync->isConnected());
        EXPECT_EQ(sync->connectedType(), type);

        // A wrong password for the target in use: sync goes off and says why.
        ToastRecorder toasts;
        // The save still returns true with a wrong password. The failure shows in the toast, the
        // sync state and the lost connection instead.
        EXPECT_TRUE(save(address, user, QStringLiteral("wrong")));
        EXPECT_TRUE(toasts.saw("Connection Failed"));
        EXPECT_FALSE(settings.syncState());
        EXPECT_FALSE(sync->isConnected());
        // Leaves sync off explicitly before the next target begins.
        runTask(settings.setSyncState(false));
    }
    if (ran == 0) {
        GTEST_SKIP() << "No test servers: run scripts/services/{webdav,smb,ftp}.sh start and export their lines";
    }
}

// libsmbclient is loaded on the first connect; a missing or foreign library fails that
// connect with the library's name, and the address never reaches a server.
TEST(SmbServiceLibrary, AConnectWithoutAUsableLibraryFailsNamingIt)
{
    // Two ways to fail: a library that cannot be found, and zlib, which loads but lacks the
    // function the SMB code needs.
    const struct {
        const char* library;
        const char* reason;
    } cases[] = {
        {"libsmbclient-absent.so.0", "cannot open shared object file"},
        {"libz.so.1", "it has no smbc_new_context"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        // Naming an unusable library does no harm yet; the error comes from connect.
        SmbService smb(c.library);
        const QString failure = failureOf(smb.connect(QStringLiteral("smb://127.0.0.1:1/share"), QStringLiteral("u"),
                                                      QStringLiteral("p")));
        // The message starts with the library's name, and the specific reason is checked
        // separately because it differs by case.
        EXPECT_TRUE(failure.startsWith(QStringLiteral("Unsupported operation: SMB needs ") + QLatin1String(c.library)))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(QLatin1String(c.reason))) << failure.toStdString();
        // Close must also cope with a service whose connect failed.
        runTask(smb.close());
    }
}

} // namespace
