/*
 * Checks how SettingsPageController runs sign-ins for sync targets and where it keeps the
 * resulting tokens. The fixture registers a sync controller whose busy flag the test sets, and
 * start then builds the settings controller that consults it. A drive sign-in goes through begin,
 * end and save: begin holds the sync target, end releases it, and the save creates the account.
 * The Baidu test follows tokens into secure storage and compares a first save with a later token
 * update.
 */
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/baidu_netdisk_oauth_client.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/toast_recorder.h"

namespace {

// A sync controller whose busy state a test sets.
class SignInBusySync : public SyncServiceController {
public:
    bool isBusy() const override { return busy; }
    bool busy = false;
};

class SettingsSyncAuthTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        // The unique_ptr has the base type, so the controller is registered as
        // SyncServiceController, the type TearDown removes. The registry owns it; the cast is
        // valid because the object was created as SignInBusySync on this very line.
        sync = static_cast<SignInBusySync*>(
            ControllerRegistry::instance().put(std::unique_ptr<SyncServiceController>(new SignInBusySync)));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order. The sync pointer is not valid after this.
        ControllerRegistry::instance().remove<SyncServiceController>();
        SettingsControllerFixture::TearDown();
    }
    // The fallback text tells a key that was never stored from one stored empty.
    QString secret(const QString& key) { return runTask(secure->getSecureData(key, QStringLiteral("(absent)"))); }

    SignInBusySync* sync = nullptr;
};

TEST_F(SettingsSyncAuthTest, ADriveSignInIsRefusedWhileSyncIsBusyAndHoldsTheTargetUntilItEnds)
{
    SettingsPageController& settings = start();
    ToastRecorder toasts;
    sync->busy = true;
    EXPECT_FALSE(runTask(settings.beginSyncCloudAuthorization(QStringLiteral("onedrive"))));
    EXPECT_TRUE(toasts.saw("Task Not Finished"));
    // A refused begin must not leave the hold behind, or the next attempt would be blocked.
    EXPECT_FALSE(settings.syncCloudAuthorizationInProgress());

    sync->busy = false;
    EXPECT_TRUE(runTask(settings.beginSyncCloudAuthorization(QStringLiteral("onedrive"))));
    EXPECT_TRUE(settings.syncCloudAuthorizationInProgress());
    EXPECT_FALSE(settings.canChangeSyncService()) << "no target change during a sign-in";
    // Sync is no longer busy here, so the pending sign-in alone makes this save fail.
    EXPECT_FALSE(runTask(settings.saveSyncWebdav(QStringLiteral("https://dav.example"), QString(), QString())));
    // Ending releases the hold but creates no account; that takes the save below.
    settings.endSyncCloudAuthorization(QStringLiteral("onedrive"));
    EXPECT_FALSE(settings.syncCloudAuthorizationInProgress());
    EXPECT_FALSE(settings.syncCloudAccount(QStringLiteral("onedrive")).has_value());

    CloudOAuthResult tokens;
    tokens.accessToken = QStringLiteral("a");
    tokens.refreshToken = QStringLiteral("r");
    tokens.providerUid = QStringLiteral("u");
    tokens.bindingId = QStringLiteral("b");
    runTask(settings.saveSyncCloudAuthorization(QStringLiteral("onedrive"), tokens, QStringLiteral("https://broker.example"),
                                                std::nullopt, QStringLiteral("s1")));
    const std::optional<CloudSyncAccount> account = settings.syncCloudAccount(QStringLiteral("onedrive"));
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->result.bindingId, QStringLiteral("b"));
    // Nothing in this test sets a root path, and the account starts at /.
    EXPECT_EQ(account->rootPath, QStringLiteral("/"));
    EXPECT_TRUE(settings.isSyncConfigured(QStringLiteral("onedrive")));
}

TEST_F(SettingsSyncAuthTest, BaiduSyncTokensGoUnderTheConfiguredBrokerAndARefreshKeepsTheAccountsBroker)
{
    start();
    runTask(main().putData(CloudOAuthSignInFlow::brokerSettingKey, QStringLiteral("https://broker.example")));
    runTask(secure->putSecureData(QStringLiteral("syncBaiduRootPath"), QStringLiteral("/Sync")));
    // Started again once both values are stored, so this controller begins with them in place.
    SettingsPageController& settings = start();
    BaiduOAuthResult result;
    result.accessToken = QStringLiteral("a1");
    result.refreshToken = QStringLiteral("r1");
    result.expiresAt = 100;
    result.refreshGeneration = 3;
    result.providerUid = QStringLiteral("uid");
    result.bindingId = QStringLiteral("bind");
    result.displayName = QStringLiteral("Ann");
    // The result carries neither a broker address nor a root path. The address comes from the
    // broker setting, and /Sync is the value stored beforehand, which the save keeps.
    runTask(settings.saveSyncBaidu(result));
    EXPECT_TRUE(settings.syncBaiduConfigured());
    // Numbers end up as decimal text, so expiresAt 100 is read back as the string 100.
    const struct {
        const char* key;
        const char* value;
    } written[] = {
        {"syncBaiduAccessToken", "a1"}, {"syncBaiduRefreshToken", "r1"}, {"syncBaiduExpiresAt", "100"},
        {"syncBaiduRefreshGeneration", "3"}, {"syncBaiduProviderUid", "uid"}, {"syncBaiduBindingId", "bind"},
        {"syncBaiduDisplayName", "Ann"}, {"syncBaiduBackendUrl", "https://broker.example"}, {"syncBaiduRootPath", "/Sync"},
    };
    for (const auto& entry : written) {
        EXPECT_EQ(secret(QString::fromUtf8(entry.key)), QString::fromUtf8(entry.value)) << entry.key;
    }

    // A refresh renews through the broker the account was signed in with.
    runTask(secure->putSecureData(QStringLiteral("syncBaiduBackendUrl"), QStringLiteral("https://first.example")));
    result.accessToken = QStringLiteral("a2");
    result.refreshGeneration = 4;
    // The broker setting still says broker.example, so finding first.example afterwards proves
    // that an update leaves the account's address alone, unlike saveSyncBaidu.
    runTask(settings.persistSyncBaiduTokenUpdate(result));
    EXPECT_EQ(secret(QStringLiteral("syncBaiduAccessToken")), QStringLiteral("a2"));
    EXPECT_EQ(secret(QStringLiteral("syncBaiduRefreshGeneration")), QStringLiteral("4"));
    EXPECT_EQ(secret(QStringLiteral("syncBaiduBackendUrl")), QStringLiteral("https://first.example"));
    EXPECT_EQ(secret(QStringLiteral("syncBaiduRootPath")), QStringLiteral("/Sync"));
}

} // namespace
