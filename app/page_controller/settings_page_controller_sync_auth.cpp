// The sign-in half of the sync drive targets: OneDrive and Dropbox sign-ins held in the
// sync account registry, and the Baidu Netdisk tokens of sync.
#include "app/page_controller/settings_page_controller.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/baidu_netdisk_oauth_client.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/secure_storage_service.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"

namespace {

// Looked up afresh at each use instead of being kept, and the callers treat a null result as a
// sync controller that isn't there.
SyncServiceController* syncAuthSyncController()
{
    return ControllerRegistry::instance().tryFind<SyncServiceController>();
}

// Written in this order, so that a reader seeing the last one sees the account whole.
QCoro::Task<> saveSyncBaiduCredentialsIn(SecureStorageService& store, BaiduOAuthResult result, QString brokerBase,
                                         QString rootPath)
{
    co_await store.putSecureData(QStringLiteral("syncBaiduAccessToken"), result.accessToken);
    co_await store.putSecureData(QStringLiteral("syncBaiduRefreshToken"), result.refreshToken);
    // The secure store holds text, so the two numbers go in as decimal strings, and
    // connectSyncBaidu turns them back with toLongLong. A change of format here has to be made
    // there too.
    co_await store.putSecureData(QStringLiteral("syncBaiduExpiresAt"), QString::number(result.expiresAt));
    co_await store.putSecureData(QStringLiteral("syncBaiduRefreshGeneration"), QString::number(result.refreshGeneration));
    co_await store.putSecureData(QStringLiteral("syncBaiduProviderUid"), result.providerUid);
    co_await store.putSecureData(QStringLiteral("syncBaiduBindingId"), result.bindingId);
    co_await store.putSecureData(QStringLiteral("syncBaiduDisplayName"), result.displayName);
    co_await store.putSecureData(QStringLiteral("syncBaiduAvatarUrl"), result.avatarUrl);
    co_await store.putSecureData(QStringLiteral("syncBaiduBackendUrl"), brokerBase);
    // Named first: g++ 12 destroys a conditional's temporary inside a co_await twice, and
    // the copy of `rootPath` it made shares the keychain copy's string.
    const QString root = rootPath.isEmpty() ? QStringLiteral("/") : rootPath;
    co_await store.putSecureData(QStringLiteral("syncBaiduRootPath"), root);
}

// Sign-in and token updates rewrite the root key along with the tokens, so they read it here first
// and hand the same folder back. A saved "/Books" stays "/Books", and an absent or empty value
// becomes "/".
QCoro::Task<QString> syncAuthStoredRoot(SecureStorageService& store)
{
    const QString root = co_await store.getSecureData(QStringLiteral("syncBaiduRootPath"), QString());
    co_return root.isEmpty() ? QStringLiteral("/") : root;
}

} // namespace

// Returns false only when a running sync blocks the sign-in. Once the registry has begun the
// authorization the answer is true, even if this controller was destroyed during the wait.
QCoro::Task<bool> SettingsPageController::beginSyncCloudAuthorization(QString type)
{
    SyncServiceController* sync = syncAuthSyncController();
    if (sync && sync->isBusy()) {
        UserNotice::current().showToast(S::current().taskNotFinished());
        co_return false;
    }
    QPointer<SettingsPageController> self(this);
    // The local shared pointer keeps the registry alive across the await, when the controller that
    // owns the member may go away.
    const std::shared_ptr<CloudSyncAccounts> accounts = cloudSyncAccounts_;
    co_await accounts->beginAuthorization(type);
    if (!self) {
        co_return true;
    }
    // The next sync connects the new account rather than the old session.
    if (effectiveSyncType() == type) {
        // Looked up again rather than reusing `sync`, because the sync controller may have gone
        // while this coroutine was suspended.
        if (SyncServiceController* running = syncAuthSyncController()) {
            running->forgetBackend();
        }
    }
    co_return true;
}

// The parameters are taken by value so that the coroutine owns them while it is suspended. If
// saveAuthorization throws, the exception reaches the caller and changed() is not emitted.
QCoro::Task<> SettingsPageController::saveSyncCloudAuthorization(QString type, CloudOAuthResult result,
                                                                 QString backendUrl,
                                                                 std::optional<QString> expectedBindingId,
                                                                 QString sessionId)
{
    QPointer<SettingsPageController> self(this);
    const std::shared_ptr<CloudSyncAccounts> accounts = cloudSyncAccounts_;
    co_await accounts->saveAuthorization(type, std::move(result), std::move(backendUrl), std::move(expectedBindingId),
                                         std::move(sessionId));
    if (self) {
        emit changed();
    }
}

void SettingsPageController::endSyncCloudAuthorization(const QString& type)
{
    cloudSyncAccounts_->endAuthorization(type);
}

std::optional<CloudSyncAccount> SettingsPageController::syncCloudAccount(const QString& type) const
{
    return cloudSyncAccounts_->account(type);
}

// Stores the new tokens under the folder already chosen, reloads, and then restarts sync if it is
// on and uses Baidu. The reload comes before syncState() and the type are tested, so the decision
// follows the load.
QCoro::Task<> SettingsPageController::saveSyncBaidu(BaiduOAuthResult result)
{
    QPointer<SettingsPageController> self(this);
    SecureStorageService& store = secure();
    const QString root = co_await syncAuthStoredRoot(store);
    // A new sign-in always goes through the configured broker: a synced address is not trusted.
    co_await saveSyncBaiduCredentialsIn(store, std::move(result), CloudOAuthSignInFlow::configuredBroker(), root);
    if (!self) {
        co_return;
    }
    co_await loadData(false);
    if (!self) {
        co_return;
    }
    if (syncState() && effectiveSyncType() == QLatin1String("baidu_netdisk")) {
        SyncServiceController* sync = syncAuthSyncController();
        // A missing sync controller counts as a failed connection, so sync is turned off in that
        // case as well.
        const bool connected = sync ? co_await sync->initCloudService(false) : false;
        if (self && !connected) {
            co_await turnSyncOff();
        }
    }
}

// Runs from the onTokenUpdated callback that connectSyncBaidu installs. Unlike saveSyncBaidu it
// keeps the stored broker address, using the configured one only when none is stored, and it does
// not start the cloud service again, since the update comes from a connection already being made
// or used.
QCoro::Task<> SettingsPageController::persistSyncBaiduTokenUpdate(BaiduOAuthResult result)
{
    QPointer<SettingsPageController> self(this);
    SecureStorageService& store = secure();
    QString broker = co_await store.getSecureData(QStringLiteral("syncBaiduBackendUrl"), QString());
    if (broker.isEmpty()) {
        broker = CloudOAuthSignInFlow::configuredBroker();
    }
    const QString root = co_await syncAuthStoredRoot(store);
    co_await saveSyncBaiduCredentialsIn(store, std::move(result), broker, root);
    // The tokens are written whether or not the controller survived the waits; only the reload
    // needs it.
    if (self) {
        co_await loadData(false);
    }
}
