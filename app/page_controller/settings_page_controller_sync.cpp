/*
 * Manages which service the library syncs with, its credentials and the on/off switches.
 * Credentials are loaded from secure storage into memory, and a target counts as configured by
 * what is found there, or by a signed-in account for OneDrive and Dropbox. Changes that would
 * disturb a running sync or a pending sign-in are turned away first. The rest hold and store the
 * new value and then connect through the sync controller; when that fails or the target is not
 * configured, sync and auto sync are switched off together.
 */
#include "app/page_controller/settings_page_controller.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/ftp_mount_address.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/secure_storage_service.h"
#include "app/service/cloud/smb_mount_address.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/cloud_drive_endpoints.h"
#include "app/service/cloud/cloud_secret_storage.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/one_drive_service.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/service/cloud/webdav_service.h"
#include "platform/diagnostics.h"
#include "platform/secret_redaction.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

namespace {

// The secure keys of address, account and password of the three server targets.
struct SyncTargetKeys {
    QString url;
    QString account;
    QString password;
};

// Empty for the types that sign in with tokens or an account, so the address, account and password
// getters have nothing to return for them.
std::optional<SyncTargetKeys> syncTargetKeys(const QString& type)
{
    if (type == QLatin1String("webdav")) {
        return SyncTargetKeys{"webdavUrl", "webdavAccount", "webdavPassword"};
    }
    if (type == QLatin1String("smb")) {
        return SyncTargetKeys{"syncSmbUrl", "syncSmbAccount", "syncSmbPassword"};
    }
    if (type == QLatin1String("ftp")) {
        return SyncTargetKeys{"syncFtpUrl", "syncFtpAccount", "syncFtpPassword"};
    }
    return std::nullopt;
}

// These are the keys that loadSyncCredentials() reads. A credential whose key is missing from the
// list would still be stored, but would not be in memory after the next load.
const QStringList& syncSecretKeys()
{
    static const QStringList keys = {
        "webdavUrl", "webdavAccount", "webdavPassword", "syncSmbUrl", "syncSmbAccount", "syncSmbPassword",
        "syncFtpUrl", "syncFtpAccount", "syncFtpPassword", "syncBaiduAccessToken", "syncBaiduRefreshToken",
        "syncBaiduExpiresAt", "syncBaiduRefreshGeneration", "syncBaiduRootPath", "syncBaiduProviderUid",
        "syncBaiduBindingId", "syncBaiduDisplayName", "syncBaiduAvatarUrl", "syncBaiduBackendUrl"};
    return keys;
}

// The three cloud secret functions are coroutines that take the guard pointer by value, so it
// lives in their own frame. A call that arrives after the settings controller is gone throws
// instead of reaching for its storage.
QCoro::Task<QString> readCloudSecret(QPointer<SettingsPageController> self, QString key)
{
    if (!self) {
        throw StateError(QStringLiteral("The settings are gone"));
    }
    const QString value = co_await self->secureStorage().getSecureData(key, QString());
    co_return value;
}

QCoro::Task<> writeCloudSecret(QPointer<SettingsPageController> self, QString key, QString value)
{
    if (!self) {
        throw StateError(QStringLiteral("The settings are gone"));
    }
    co_await self->secureStorage().putSecureData(key, value);
}

QCoro::Task<> removeCloudSecret(QPointer<SettingsPageController> self, QString key)
{
    if (!self) {
        throw StateError(QStringLiteral("The settings are gone"));
    }
    co_await self->secureStorage().removeSecureData(key);
}

// May be null, unlike the main controller lookups here, so callers test the result before using
// it.
SyncServiceController* syncController()
{
    return ControllerRegistry::instance().tryFind<SyncServiceController>();
}

QString syncFlagText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QCoro::Task<> SettingsPageController::loadSyncCredentials(QPointer<SettingsPageController> self)
{
    QHash<QString, QString> secrets;
    for (const QString& key : syncSecretKeys()) {
        // The loop suspends once per key, so the guard is tested after each read, before this
        // object is used again.
        const QString value = co_await secure().getSecureData(key, QString());
        if (!self) {
            co_return;
        }
        // Empty values are left out. That is what lets the checks below treat the presence of a
        // key as "configured".
        if (!value.isEmpty()) {
            secrets.insert(key, value);
        }
    }
    // The collected set replaces the old one in a single step, so nobody sees a half-loaded mix
    // while the reads are running.
    syncSecrets_ = secrets;
    try {
        co_await cloudSyncAccounts_->load();
    } catch (const std::exception& error) {
        // A damaged account is signed in again from the Sync page; the rest still loads.
        debugLog(QStringLiteral("settings"), QStringLiteral("Cannot read the cloud sync accounts: ") +
                                                  redactSecrets(errorText(error)));
    }
}

std::shared_ptr<CloudSyncAccounts> SettingsPageController::makeCloudSyncAccounts()
{
    // The callbacks capture this guard pointer and not the object itself, because the accounts
    // object is shared and its callbacks could run after the controller is destroyed.
    const QPointer<SettingsPageController> self(this);
    CloudSyncAccounts::Options options;
    options.storage.read = [self](QString key) { return readCloudSecret(self, key); };
    options.storage.write = [self](QString key, QString value) { return writeCloudSecret(self, key, value); };
    options.storage.remove = [self](QString key) { return removeCloudSecret(self, key); };
    // Tests trust their stand-ins' authority through the sync connector options.
    const auto http = [self]() {
        return self ? self->syncHttpOptions() : CloudHttpClientOptions{};
    };
    options.clientFactory = [http](const QString& provider, const QString& backendUrl) {
        return std::make_shared<CloudOAuthClient>(provider, backendUrl, http());
    };
    options.connectorFactory = [http](const QString& provider, std::shared_ptr<CloudDriveSession> session,
                                      const QString& rootPath) -> std::shared_ptr<OAuthDriveService> {
        // Only "onedrive" is tested; any other provider name gets the Dropbox service. A new
        // provider needs its own branch here.
        if (provider == QLatin1String("onedrive")) {
            return std::make_shared<OneDriveService>(rootPath, std::move(session), CloudDriveEndpoints::configured(), http());
        }
        return std::make_shared<DropboxService>(rootPath, std::move(session), CloudDriveEndpoints::configured(), http());
    };
    return std::make_shared<CloudSyncAccounts>(std::move(options));
}

bool SettingsPageController::syncCloudAuthorizationInProgress() const
{
    return cloudSyncAccounts_->authorizationInProgress();
}

// Maps the stored type to one that can be used: a listed name is returned as is, and anything
// else, for example "nfs", counts as "webdav".
QString SettingsPageController::effectiveSyncType() const
{
    static const QStringList named = {"baidu_netdisk", "smb", "ftp", "onedrive", "dropbox"};
    const QString type = syncType();
    return named.contains(type) ? type : QStringLiteral("webdav");
}

bool SettingsPageController::syncBaiduConfigured() const
{
    // All four entries have to be present. The other Baidu values, such as the display name or the
    // root path, do not affect the answer.
    for (const char* key : {"syncBaiduProviderUid", "syncBaiduBindingId", "syncBaiduAccessToken", "syncBaiduRefreshToken"}) {
        if (!syncSecrets_.contains(QLatin1String(key))) {
            return false;
        }
    }
    return true;
}

bool SettingsPageController::isSyncConfigured(const QString& type) const
{
    if (type == QLatin1String("onedrive") || type == QLatin1String("dropbox")) {
        return cloudSyncAccounts_->account(type).has_value();
    }
    if (type == QLatin1String("baidu_netdisk")) {
        return syncBaiduConfigured();
    }
    // For a server target the address alone decides; account and password may be missing, as with
    // an anonymous login. An unknown type is judged as "webdav", in line with effectiveSyncType().
    const QString server = type == QLatin1String("smb") || type == QLatin1String("ftp") ? type : QStringLiteral("webdav");
    return syncAddress(server).has_value();
}

std::optional<QString> SettingsPageController::syncAddress(const QString& type) const
{
    // No value means either that the type has no such keys or that nothing is held for it; the
    // caller cannot tell the two apart. The account and password getters work the same way.
    const std::optional<SyncTargetKeys> keys = syncTargetKeys(type);
    if (!keys || !syncSecrets_.contains(keys->url)) {
        return std::nullopt;
    }
    return syncSecrets_.value(keys->url);
}

std::optional<QString> SettingsPageController::syncAccount(const QString& type) const
{
    const std::optional<SyncTargetKeys> keys = syncTargetKeys(type);
    if (!keys || !syncSecrets_.contains(keys->account)) {
        return std::nullopt;
    }
    return syncSecrets_.value(keys->account);
}

std::optional<QString> SettingsPageController::syncPassword(const QString& type) const
{
    const std::optional<SyncTargetKeys> keys = syncTargetKeys(type);
    if (!keys || !syncSecrets_.contains(keys->password)) {
        return std::nullopt;
    }
    return syncSecrets_.value(keys->password);
}

bool SettingsPageController::canChangeSyncService() const
{
    // Shows the message itself, so callers simply stop when this returns false. Without a sync
    // controller only a pending cloud sign-in can block the change.
    SyncServiceController* sync = syncController();
    if (syncCloudAuthorizationInProgress() || (sync && sync->isBusy())) {
        UserNotice::current().showToast(S::current().taskNotFinished());
        return false;
    }
    return true;
}

QCoro::Task<> SettingsPageController::turnSyncOff()
{
    QPointer<SettingsPageController> self(this);
    // Auto sync goes off along with sync, since it may not be on by itself. Both values are held
    // before the single signal, so no listener sees one without the other.
    held_.insert(QStringLiteral("syncState"), false);
    held_.insert(QStringLiteral("autoSyncState"), false);
    emit changed();
    MainController* main = ControllerRegistry::instance().find<MainController>();
    co_await main->putData(QStringLiteral("syncState"), syncFlagText(false));
    co_await main->putData(QStringLiteral("autoSyncState"), syncFlagText(false));
}

QCoro::Task<> SettingsPageController::setSyncType(QString type)
{
    if (!canChangeSyncService()) {
        co_return;
    }
    QPointer<SettingsPageController> self(this);
    // The choice is kept even when the new service is not configured yet, so the user can select
    // it first and fill in its credentials afterwards.
    held_.insert(QStringLiteral("syncType"), type);
    emit changed();
    co_await ControllerRegistry::instance().find<MainController>()->putData(QStringLiteral("syncType"), type);
    // With sync off, choosing a service is all there is to do. With sync on, the new target has to
    // be connected, or sync is stopped and switched off.
    if (!self || !syncState()) {
        co_return;
    }
    if (isSyncConfigured(type)) {
        co_await setSyncService();
        co_return;
    }
    if (SyncServiceController* sync = syncController()) {
        sync->stopSync();
    }
    co_await turnSyncOff();
    UserNotice::current().showToast(S::current().noSyncInfo());
}

QCoro::Task<> SettingsPageController::setSyncState(bool on)
{
    QPointer<SettingsPageController> self(this);
    MainController* main = ControllerRegistry::instance().find<MainController>();
    // Switching off comes before the busy check, so a sync that is under way can still be stopped.
    // The flags are held as off before stopSync(), and the writes follow.
    if (!on) {
        held_.insert(QStringLiteral("syncState"), false);
        held_.insert(QStringLiteral("autoSyncState"), false);
        emit changed();
        if (SyncServiceController* sync = syncController()) {
            sync->stopSync();
        }
        co_await main->putData(QStringLiteral("syncState"), syncFlagText(false));
        co_await main->putData(QStringLiteral("autoSyncState"), syncFlagText(false));
        co_return;
    }
    if (!canChangeSyncService()) {
        co_return;
    }
    const QString type = effectiveSyncType();
    // The state is held as false and signaled even if it was false before, so a switch the user
    // has just moved returns to off.
    if (!isSyncConfigured(type)) {
        held_.insert(QStringLiteral("syncState"), false);
        emit changed();
        co_await main->putData(QStringLiteral("syncState"), syncFlagText(false));
        UserNotice::current().showToast(S::current().noSyncInfo());
        co_return;
    }
    // The type is stored together with the state, in its effective form: an unknown stored type is
    // replaced by "webdav" once sync is switched on.
    held_.insert(QStringLiteral("syncType"), type);
    held_.insert(QStringLiteral("syncState"), true);
    emit changed();
    co_await main->putData(QStringLiteral("syncType"), type);
    co_await main->putData(QStringLiteral("syncState"), syncFlagText(true));
    if (self) {
        co_await setSyncService();
    }
}

QCoro::Task<> SettingsPageController::setSyncService()
{
    QPointer<SettingsPageController> self(this);
    // A missing configuration is reported with a message, while a failed connection further down
    // switches sync off with no message from here.
    if (!isSyncConfigured(effectiveSyncType())) {
        co_await turnSyncOff();
        UserNotice::current().showToast(S::current().noSyncInfo());
        co_return;
    }
    SyncServiceController* sync = syncController();
    // A missing sync controller counts as a failed connection, so sync does not stay on with
    // nothing to carry it out.
    const bool connected = sync ? co_await sync->initCloudService(false) : false;
    if (self && !connected) {
        co_await turnSyncOff();
    }
}

QCoro::Task<> SettingsPageController::setAutoSyncState(bool on)
{
    // Auto sync needs sync to be on. Otherwise false is held, signaled and stored, which also
    // moves the switch back, and a message gives the reason.
    if (on && !syncState()) {
        held_.insert(QStringLiteral("autoSyncState"), false);
        emit changed();
        co_await ControllerRegistry::instance().find<MainController>()->putData(QStringLiteral("autoSyncState"),
                                                                                syncFlagText(false));
        UserNotice::current().showToast(S::current().syncNotOpen());
        co_return;
    }
    co_await storeFlag(QStringLiteral("autoSyncState"), on);
}

QCoro::Task<> SettingsPageController::setSyncConflictResolution(QString resolution)
{
    static const QStringList allowed = {"ask", "fromCloud", "fromLocal"};
    // Checked before storeText(), so a wrong value leaves the current choice in place.
    if (!allowed.contains(resolution)) {
        throw ArgumentError(QStringLiteral("(resolution): Not one of its values: \"%1\"").arg(resolution));
    }
    co_await storeText(QStringLiteral("syncConflictResolution"), resolution);
}

QCoro::Task<bool> SettingsPageController::saveSyncTarget(QString type, QString address, QString account,
                                                         QString password)
{
    QPointer<SettingsPageController> self(this);
    // The type has to be "webdav", "smb" or "ftp"; the result is dereferenced unchecked, and the
    // three callers below pass exactly these.
    const SyncTargetKeys keys = *syncTargetKeys(type);
    // Nothing of a malformed address is written.
    if (type == QLatin1String("smb")) {
        // The parsed address is discarded; the call is made for its exception, which ends the save
        // before the first write. A WebDAV address is not parsed here.
        SmbMountAddress::parse(address);
    } else if (type == QLatin1String("ftp")) {
        FtpMountAddress::parse(address);
    }
    SecureStorageService& store = secure();
    co_await store.putSecureData(keys.url, address);
    co_await store.putSecureData(keys.account, account);
    co_await store.putSecureData(keys.password, password);
    // Secure storage has the credentials at this point, so the save counts as successful even
    // though no controller is left to update or connect.
    if (!self) {
        co_return true;
    }
    if (type == QLatin1String("webdav")) {
        // WebDAV reloads the settings before the new values are placed in memory below. The reload
        // suspends, so the guard is tested a second time.
        co_await loadData(false);
        if (!self) {
            co_return true;
        }
    }
    const std::pair<QString, QString> values[] = {{keys.url, address}, {keys.account, account}, {keys.password, password}};
    for (const auto& [key, value] : values) {
        // An emptied field is removed, not held as empty text, which keeps presence equal to
        // "configured": saving an empty address makes the target unconfigured.
        if (value.isEmpty()) {
            syncSecrets_.remove(key);
        } else {
            syncSecrets_.insert(key, value);
        }
    }
    emit changed();
    // A connection is attempted only when sync is on and this target is the one in use. Saving SMB
    // credentials while syncing over FTP just stores them.
    if (syncState() && effectiveSyncType() == type) {
        if (type == QLatin1String("webdav")) {
            // Without an address the backend cannot connect, and sync goes off quietly.
            SyncServiceController* sync = syncController();
            const bool connected = sync && isSyncConfigured(type) ? co_await sync->initCloudService(false) : false;
            if (self && !connected) {
                co_await turnSyncOff();
            }
        } else {
            co_await setSyncService();
        }
    }
    co_return true;
}

QCoro::Task<bool> SettingsPageController::saveSyncWebdav(QString address, QString account, QString password)
{
    // False means that the save was turned away because a sync or sign-in is running; nothing has
    // been stored. Failures while saving arrive as exceptions instead. The SMB and FTP variants
    // below behave alike.
    if (!canChangeSyncService()) {
        co_return false;
    }
    co_return co_await saveSyncTarget(QStringLiteral("webdav"), address, account, password);
}

QCoro::Task<bool> SettingsPageController::saveSyncSmb(QString address, QString account, QString password)
{
    if (!canChangeSyncService()) {
        co_return false;
    }
    co_return co_await saveSyncTarget(QStringLiteral("smb"), address, account, password);
}

QCoro::Task<bool> SettingsPageController::saveSyncFtp(QString address, QString account, QString password)
{
    if (!canChangeSyncService()) {
        co_return false;
    }
    co_return co_await saveSyncTarget(QStringLiteral("ftp"), address, account, password);
}

QCoro::Task<bool> SettingsPageController::testWebdav(QString address, QString account, QString password)
{
    // The tests connect with the values passed in and neither store nor hold them, so credentials
    // can be tried before they are saved. Each uses its own service object, apart from the sync
    // controller's connection.
    WebdavService webdav;
    const bool connected = co_await webdav.connect(address, account, password);
    co_return connected;
}

QCoro::Task<bool> SettingsPageController::testSyncSmb(QString address, QString account, QString password)
{
    SmbService smb;
    const bool connected = co_await smb.connect(address, account, password);
    co_await smb.close(); // a test leaves no session open
    co_return connected;
}

QCoro::Task<bool> SettingsPageController::testSyncFtp(QString address, QString account, QString password)
{
    // The temporary service lives until the end of the full expression, which includes the wait,
    // so it is still there while the connection is being made.
    co_return co_await FtpService(std::chrono::seconds(30)).connect(address, account, password);
}
