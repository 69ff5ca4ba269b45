/*
 * Connects, reconfigures and removes the drives that sync can use, with Baidu Netdisk built from
 * stored values and the others obtained from the account registry. The connect functions hand back
 * a null pointer for the failures they catch, and show a toast only when asked. The editing
 * functions store the change first, then refresh the settings or announce the change, and touch a
 * running sync only if the edited drive is the one in effect. Coroutines that use members after an
 * await hold a QPointer to the controller and test it before going on.
 */
#include "app/page_controller/settings_page_controller.h"

#include "app/errors/baidu_token_binding_required.h"
#include "app/errors/baidu_token_out_of_sync.h"
#include "app/errors/cloud_oauth_exception.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/service/cloud/one_drive_service.h"
#include "app/service/import_log_service.h"
#include "app/service/main_controller.h"
#include "app/service/secure_storage_service.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

namespace {

SyncServiceController* syncDrivesSyncController()
{
    return ControllerRegistry::instance().tryFind<SyncServiceController>();
}

// Writes the text "false", which is how flags are stored. `key` is a reference held across the
// await, so the call has to be awaited in the same expression that creates a temporary key, as the
// callers here do.
QCoro::Task<> syncDrivesStoreFalse(const QString& key)
{
    co_await ControllerRegistry::instance().find<MainController>()->putData(key, QStringLiteral("false"));
}

} // namespace

// deleteSyncBaidu removes exactly these keys, so a key added to the stored account must be added
// here or it outlives the account. The list holds one more than a sign-in writes: syncBaiduAlias.
const QStringList& SettingsPageController::syncBaiduKeys()
{
    static const QStringList keys = {
        "syncBaiduAccessToken", "syncBaiduRefreshToken", "syncBaiduExpiresAt",  "syncBaiduRefreshGeneration",
        "syncBaiduAlias",       "syncBaiduRootPath",     "syncBaiduProviderUid", "syncBaiduBindingId",
        "syncBaiduDisplayName", "syncBaiduAvatarUrl",    "syncBaiduBackendUrl"};
    return keys;
}

// Answers from the values held in memory, not from the secure store, so a folder just written is
// seen only once those values are refreshed.
QString SettingsPageController::syncBaiduRootPath() const
{
    const QString root = syncSecrets_.value(QStringLiteral("syncBaiduRootPath"));
    return root.isEmpty() ? QStringLiteral("/") : root;
}

// Keeps its own copy, which then serves both syncHttpOptions and the Baidu connection; without it
// both use default options.
void SettingsPageController::setSyncConnectorOptionsForTesting(const MountConnectorOptions& options)
{
    syncConnectorOptions_ = std::make_shared<const MountConnectorOptions>(options);
}

CloudHttpClientOptions SettingsPageController::syncHttpOptions() const
{
    return syncConnectorOptions_ ? syncConnectorOptions_->http : CloudHttpClientOptions{};
}

// The result is null when the controller is gone, when the registry has no service for the
// provider, or when connecting throws. Only the last case is logged, and it shows a toast if
// `showErrorToast` is set.
QCoro::Task<std::shared_ptr<CloudInterface>> SettingsPageController::connectSyncCloud(QString provider,
                                                                                     bool showErrorToast,
                                                                                     std::optional<QString> rootPath)
{
    QPointer<SettingsPageController> self(this);
    const S& s = S::current();
    // C++ does not allow co_await inside a catch handler, so the handlers only fill these two
    // strings and the awaited logging happens after them.
    QString failure;
    QString toast;
    try {
        const QString clientId = co_await getClientInstanceId();
        if (!self) {
            co_return std::shared_ptr<CloudInterface>();
        }
        std::shared_ptr<OAuthDriveService> drive = co_await cloudSyncAccounts_->service(provider, clientId, rootPath);
        if (!drive) {
            co_return std::shared_ptr<CloudInterface>();
        }
        co_await drive->connect(QString(), QString(), QString());
        std::shared_ptr<CloudInterface> connected = drive;
        co_return connected;
    } catch (const CloudOAuthException& error) {
        // The log gets the provider and the raw code, while the toast tells a disabled provider
        // apart from every other authorization error.
        failure = provider + QStringLiteral(": ") + error.code();
        toast = error.code() == QLatin1String("PROVIDER_DISABLED") ? s.cloudDriveProviderDisabled() : s.cloudDriveAuthFailed();
    } catch (const std::exception& error) {
        failure = provider + QStringLiteral(": ") + userErrorText(error);
        toast = s.connnectFailed();
    }
    debugLog(QStringLiteral("sync"), QStringLiteral("connectSyncCloud ") + failure);
    co_await ImportLogService::instance().addLog(QStringLiteral("connectSyncCloud"), failure);
    if (showErrorToast) {
        UserNotice::current().showToast(toast);
    }
    co_return std::shared_ptr<CloudInterface>();
}

// Builds a connect request from the held account values, returning null at once if no account is
// configured. Exceptions other than the two token errors caught below pass to the caller.
QCoro::Task<std::shared_ptr<CloudInterface>> SettingsPageController::connectSyncBaidu(std::optional<QString> rootPath,
                                                                                     bool showErrorToast)
{
    if (!syncBaiduConfigured()) {
        co_return std::shared_ptr<CloudInterface>();
    }
    QPointer<SettingsPageController> self(this);
    const QString clientId = co_await getClientInstanceId();
    if (!self) {
        co_return std::shared_ptr<CloudInterface>();
    }
    BaiduConnectRequest request;
    request.accessToken = syncBaiduValue(QStringLiteral("syncBaiduAccessToken"));
    const QString broker = syncBaiduValue(QStringLiteral("syncBaiduBackendUrl"));
    // The broker that was stored with the tokens comes first; persistSyncBaiduTokenUpdate follows
    // the same rule, so a refresh leaves the address as it was.
    request.backendUrl = broker.isEmpty() ? CloudOAuthSignInFlow::configuredBroker() : broker;
    request.bindingId = syncBaiduValue(QStringLiteral("syncBaiduBindingId"));
    request.clientInstanceId = clientId;
    // Empty or non-numeric text becomes 0 here, as it does for the refresh generation.
    request.expiresAt = syncBaiduValue(QStringLiteral("syncBaiduExpiresAt")).toLongLong();
    request.providerUid = syncBaiduValue(QStringLiteral("syncBaiduProviderUid"));
    request.refreshGeneration = syncBaiduValue(QStringLiteral("syncBaiduRefreshGeneration")).toLongLong();
    request.refreshToken = syncBaiduValue(QStringLiteral("syncBaiduRefreshToken"));
    // An explicit folder overrides the saved one. With "/Books" saved, no argument connects at
    // "/Books" and an argument of "/" connects at "/".
    request.rootPath = rootPath.value_or(syncBaiduRootPath());
    // The drive may outlive this controller, so the callback holds a QPointer and hands back a
    // task that simply finishes once the controller is gone. The outer lambda is not a coroutine
    // itself, and the inner one captures nothing, so no suspended task depends on a destroyed
    // closure.
    request.onTokenUpdated = [self](BaiduOAuthResult result) -> QCoro::Task<> {
        if (!self) {
            return []() -> QCoro::Task<> { co_return; }();
        }
        return self->persistSyncBaiduTokenUpdate(std::move(result));
    };
    const MountConnectorOptions options = syncConnectorOptions_ ? *syncConnectorOptions_ : MountConnectorOptions{};
    // Both token errors mean the stored sign-in can't be used, so they end in the same message.
    bool outOfSync = false;
    try {
        std::shared_ptr<CloudInterface> baidu = co_await connectBaiduNetdisk(std::move(request), options);
        co_return baidu;
    } catch (const BaiduTokenOutOfSync&) {
        outOfSync = true;
    } catch (const BaiduTokenBindingRequired&) {
        outOfSync = true;
    }
    if (outOfSync && showErrorToast) {
        UserNotice::current().showToast(S::current().baiduNetdiskTokenOutOfSync());
    }
    co_return std::shared_ptr<CloudInterface>();
}

// Passes "/" explicitly, so the saved sync folder is ignored, and lets token errors show their
// toast.
QCoro::Task<std::shared_ptr<CloudInterface>> SettingsPageController::connectSyncBaiduRoot()
{
    const std::optional<QString> root = QStringLiteral("/"); // not converted at the call (g++ 12)
    std::shared_ptr<CloudInterface> baidu = co_await connectSyncBaidu(root, true);
    co_return baidu;
}

// Stores the folder as given; an empty one is read back as "/". Sync is connected again only if it
// is on and uses Baidu, and it is turned off when that fails.
QCoro::Task<> SettingsPageController::saveSyncBaiduSettings(QString rootPath)
{
    QPointer<SettingsPageController> self(this);
    co_await secure().putSecureData(QStringLiteral("syncBaiduRootPath"), rootPath);
    if (!self) {
        co_return;
    }
    co_await loadData(false);
    if (!self || !syncState() || effectiveSyncType() != QLatin1String("baidu_netdisk")) {
        co_return;
    }
    SyncServiceController* sync = syncDrivesSyncController();
    const bool connected = sync ? co_await sync->initCloudService(false) : false;
    if (self && !connected) {
        co_await turnSyncOff();
    }
}

QCoro::Task<> SettingsPageController::deleteSyncBaidu()
{
    QPointer<SettingsPageController> self(this);
    SecureStorageService& store = secure();
    // The loop uses only the local store reference and the static list, so it removes the
    // remaining keys even if the controller disappears midway.
    for (const QString& key : syncBaiduKeys()) {
        co_await store.removeSecureData(key);
    }
    if (!self) {
        co_return;
    }
    // The held value changes before the signal, so listeners already read false while the stored
    // value is still being written.
    held_.insert(QStringLiteral("autoSyncState"), false);
    emit changed();
    co_await syncDrivesStoreFalse(QStringLiteral("autoSyncState"));
    if (!self) {
        co_return;
    }
    // The running sync is stopped before its stored state is cleared, and the reload comes last so
    // that it follows all the writes.
    if (syncState() && effectiveSyncType() == QLatin1String("baidu_netdisk")) {
        if (SyncServiceController* sync = syncDrivesSyncController()) {
            sync->stopSync();
        }
        co_await syncDrivesStoreFalse(QStringLiteral("syncState"));
        if (!self) {
            co_return;
        }
    }
    co_await loadData(false);
}

// False means the change was refused and nothing was saved. True means the folder is stored, even
// if the controller went away before sync could be set up again.
QCoro::Task<bool> SettingsPageController::saveSyncCloudSettings(QString provider, QString rootPath)
{
    if (!canChangeSyncService()) {
        co_return false;
    }
    QPointer<SettingsPageController> self(this);
    co_await cloudSyncAccounts_->saveRootPath(provider, rootPath);
    if (!self) {
        co_return true;
    }
    emit changed();
    if (syncState() && effectiveSyncType() == provider) {
        co_await setSyncService();
    }
    co_return true;
}

// Refuses with false under the same condition as saveSyncCloudSettings. After the removal the
// answer is true on every path, because the account is already gone from the registry.
QCoro::Task<bool> SettingsPageController::deleteSyncCloud(QString provider)
{
    if (!canChangeSyncService()) {
        co_return false;
    }
    QPointer<SettingsPageController> self(this);
    co_await cloudSyncAccounts_->remove(provider);
    if (!self) {
        co_return true;
    }
    if (effectiveSyncType() == provider) {
        // Off even when sync already was: nothing is left to sync with.
        if (SyncServiceController* sync = syncDrivesSyncController()) {
            sync->stopSync();
        }
        co_await turnSyncOff();
        if (!self) {
            co_return true;
        }
    }
    emit changed();
    co_return true;
}
