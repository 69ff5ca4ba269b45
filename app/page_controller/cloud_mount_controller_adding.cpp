#include "app/page_controller/cloud_mount_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/errors/baidu_token_binding_required.h"
#include "app/errors/baidu_token_out_of_sync.h"
#include "app/errors/cloud_oauth_exception.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/page_controller/stream_book_controller.h"
#include "app/service/cloud/baidu_netdisk_service.h"
#include "app/service/cloud/cloud_oauth_credentials.h"
#include "app/service/cloud/mount_connector_factory.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/mount_credential_crypto.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QJsonDocument>

#include <algorithm>
#include <exception>

using MountOps = DatabaseControllerCloudMountOperations;

namespace {

void addingShowDuplicate(const QString& alias)
{
    UserNotice::current().showToast(S::current().duplicateMount() + alias);
}

QJsonObject addingObject(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// The twelve columns of a drive mount's row.
QVariantMap addingDriveRow(const QString& alias, const QString& type, const QString& stableId, const QString& display,
                           const QString& avatar, const QString& providerUid, const QString& bindingId,
                           const QString& envelope)
{
    return QVariantMap{{QStringLiteral("alias"), alias},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("stable_id"), stableId},
                       {QStringLiteral("mount_path"), QStringLiteral("/")},
                       {QStringLiteral("account_display"), display},
                       {QStringLiteral("account_avatar_url"), avatar},
                       {QStringLiteral("provider_uid"), providerUid},
                       {QStringLiteral("binding_id"), bindingId},
                       {QStringLiteral("enc_credentials"), envelope},
                       {QStringLiteral("credential_schema_version"), 1},
                       {QStringLiteral("streamEnabled"), 1},
                       {QStringLiteral("libraryMode"), 1}};
}

} // namespace

QCoro::Task<std::optional<CloudMount>> CloudMountController::findDuplicateMount(QString url, QString account,
                                                                              std::optional<qint64> excludeId)
{
    for (const CloudMount& mount : mounts_) {
        if (excludeId && mount.numericId() == excludeId) {
            continue;
        }
        // An absent value equals nothing: mounts without an account never clash.
        if (mount.url && mount.account && *mount.url == url && *mount.account == account) {
            co_return mount;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addMount(QString alias, QString type, QString url,
                                                                    QString account, QString password,
                                                                    QString backupAccount, QString backupPassword,
                                                                    QString backupUrl, bool useBackupUrl,
                                                                    std::optional<QList<CloudMountLibrary>> mountLibraries)
{
    QPointer<CloudMountController> self(this);
    const std::optional<CloudMount> duplicate = co_await findDuplicateMount(url, account);
    if (duplicate) {
        addingShowDuplicate(duplicate->alias);
        co_return std::nullopt;
    }
    const std::optional<qint64> id = co_await MountOps::insertCloudMount(alias, type);
    if (!id || !self) {
        co_return std::nullopt;
    }
    // A failed add leaves nothing behind: not a row without its secrets, nor secrets of no row.
    std::exception_ptr failure;
    try {
        co_await secure().putSecureData(secureKey(*id, QStringLiteral("url")), url);
        co_await secure().putSecureData(secureKey(*id, QStringLiteral("account")), account);
        co_await secure().putSecureData(secureKey(*id, QStringLiteral("password")), password);
        co_await saveOptionalSecure(*id, QStringLiteral("backupUrl"), backupUrl);
        co_await saveOptionalSecure(*id, QStringLiteral("backupAccount"), backupAccount);
        co_await saveOptionalSecure(*id, QStringLiteral("backupPassword"), backupPassword);
        co_await MountOps::updateCloudMountUseBackupUrl(*id, useBackupUrl);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await MountOps::deleteCloudMount(*id);
        try {
            co_await removeMountSecrets(*id);
        } catch (...) {
            // Swept at the next start.
        }
        std::rethrow_exception(failure);
    }
    CloudMount made;
    made.id = QString::number(*id);
    made.alias = alias;
    made.type = type;
    const auto present = [](const QString& value) {
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    made.url = present(url);
    made.account = present(account);
    made.password = present(password);
    made.backupUrl = present(backupUrl);
    made.backupAccount = present(backupAccount);
    made.backupPassword = present(backupPassword);
    co_await persistEncryptedCredentials(made);
    if (!self) {
        co_return std::nullopt;
    }
    co_await loadMounts();
    const std::optional<CloudMount> loaded = loadedMount(*id);
    if (loaded && self && type != QLatin1String("opds")) {
        // A named list: g++ 12 loses a conditional's temporary across the suspension.
        const QList<CloudMountLibrary> list = mountLibraries ? *mountLibraries : defaultLibrariesForMount(*loaded, true);
        co_await replaceLibrariesForMount(*id, list);
    }
    co_return self ? loadedMount(*id) : std::nullopt;
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addLocalFolderMount(QString alias, QString folderPath,
                                                                               QString displayName, bool libraryMode,
                                                                               QList<CloudMountLibrary> libraries,
                                                                               bool multiThreadScan, int scanThreadCount,
                                                                               int streamCacheSize, bool streamEnabled)
{
    QPointer<CloudMountController> self(this);
    const std::optional<CloudMount> duplicate = co_await findDuplicateMount(folderPath, QStringLiteral("local"));
    if (duplicate) {
        addingShowDuplicate(duplicate->alias);
        co_return std::nullopt;
    }
    const std::optional<qint64> id = co_await MountOps::insertCloudMount(alias, QStringLiteral("local_folder"));
    if (!id || !self) {
        co_return std::nullopt;
    }
    co_await secure().putSecureData(secureKey(*id, QStringLiteral("url")), folderPath);
    co_await secure().putSecureData(secureKey(*id, QStringLiteral("account")), QStringLiteral("local"));
    co_await MountOps::updateCloudMountAccountDisplay(*id, displayName);
    co_await MountOps::updateCloudMountStreamSettings(*id, streamEnabled, streamCacheSize);
    co_await MountOps::updateCloudMountLibraryMode(*id, libraryMode);
    co_await MountOps::updateCloudMountScanSettings(*id, multiThreadScan, std::clamp(scanThreadCount, 1, 5));
    if (!self) {
        co_return std::nullopt;
    }
    co_await loadMounts();
    if (self && loadedMount(*id)) {
        co_await replaceLibrariesForMount(*id, libraries);
    }
    co_return self ? loadedMount(*id) : std::nullopt;
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addOAuthMount(QString type, CloudOAuthResult result)
{
    QPointer<CloudMountController> self(this);
    const SqlRows rows = co_await MountOps::queryAllCloudMounts();
    std::optional<CloudMount> existing;
    for (const SqlRow& row : rows) {
        const CloudMount stored = CloudMount::fromMap(row);
        if (stored.type == type && stored.providerUid == result.providerUid) {
            existing = stored;
            break;
        }
    }
    if (existing && existing->bindingId != result.bindingId) {
        addingShowDuplicate(existing->alias);
        co_return std::nullopt;
    }
    const QJsonObject credentials = addingObject(result.toJson(type, CloudOAuthSignInFlow::configuredBroker()).text());
    CloudOAuthCredentials::validate(type, credentials);
    const QString envelope = co_await SyncCredentialCrypto::encryptJson(credentials);
    if (envelope.isEmpty()) {
        throw CloudOAuthException(QStringLiteral("CREDENTIAL_SYNC_KEY_REQUIRED"));
    }
    if (!self) {
        co_return std::nullopt;
    }
    qint64 id = 0;
    if (existing) {
        id = existing->numericId().value_or(0);
    } else {
        const QString stableId = MountCredentialCrypto::generateStableId(type, result.providerUid, result.bindingId);
        const std::optional<qint64> inserted = co_await MountOps::insertCloudMountFull(
            addingDriveRow(internationalDriveName(type), type, stableId, result.displayName, result.avatarUrl,
                           result.providerUid, result.bindingId, envelope));
        if (!inserted) {
            throw StateError(QStringLiteral("Database is unavailable"));
        }
        id = *inserted;
    }
    co_await CloudOAuthCredentials::write(id, type, credentials, secure().cloudSecrets());
    if (existing) {
        DatabaseControllerCloudMountOperations::EnvelopeDetails details;
        details.bindingId = result.bindingId;
        details.accountDisplay = result.displayName;
        details.accountAvatarUrl = result.avatarUrl;
        co_await MountOps::updateCloudMountEncryptedCredentials(id, envelope, details);
    }
    if (!self) {
        co_return std::nullopt;
    }
    const bool hadNoLibraries = librariesForMount(id).isEmpty();
    co_await loadMounts();
    const std::optional<CloudMount> loaded = self ? loadedMount(id) : std::nullopt;
    if (loaded && hadNoLibraries) {
        co_await replaceLibrariesForMount(id, defaultLibrariesForMount(*loaded, true));
    }
    co_return self ? loadedMount(id) : std::nullopt;
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addBaiduMount(BaiduOAuthResult result)
{
    QPointer<CloudMountController> self(this);
    for (const CloudMount& mount : mounts_) {
        // One mount per account, whatever its binding.
        if (mount.type == QLatin1String("baidu_netdisk") && mount.providerUid == result.providerUid) {
            addingShowDuplicate(mount.alias);
            co_return std::nullopt;
        }
    }
    const QString stableId =
        MountCredentialCrypto::generateStableId(QStringLiteral("baidu_netdisk"), result.providerUid, result.bindingId);
    const QJsonObject credentials = addingObject(result.toCredentialJson(CloudOAuthSignInFlow::configuredBroker()).text());
    // Without a sync key the tokens stay in this device's keychain only.
    const QString envelope = co_await SyncCredentialCrypto::encryptJson(credentials);
    const std::optional<qint64> id = co_await MountOps::insertCloudMountFull(
        addingDriveRow(S::current().baiduNetdiskProviderName(), QStringLiteral("baidu_netdisk"), stableId,
                       result.displayName, result.avatarUrl, result.providerUid, result.bindingId, envelope));
    if (!id || !self) {
        co_return std::nullopt;
    }
    co_await saveBaiduCredentialsToSecureStorage(*id, credentials);
    co_await loadMounts();
    const std::optional<CloudMount> loaded = self ? loadedMount(*id) : std::nullopt;
    if (loaded) {
        co_await replaceLibrariesForMount(*id, defaultLibrariesForMount(*loaded, true));
    }
    co_return self ? loadedMount(*id) : std::nullopt;
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::reauthorizeBaiduMount(qint64 mountId,
                                                                                 BaiduOAuthResult result)
{
    QPointer<CloudMountController> self(this);
    const std::optional<CloudMount> mount = loadedMount(mountId);
    if (!mount || mount->type != QLatin1String("baidu_netdisk")) {
        throw StateError(QStringLiteral("Baidu mount no longer exists"));
    }
    if (mount->providerUid != result.providerUid || (!mount->bindingId.isEmpty() && mount->bindingId != result.bindingId)) {
        throw BaiduOAuthException(QStringLiteral("TOKEN_BINDING_ACCOUNT_MISMATCH"));
    }
    const bool hasKey = co_await SyncCredentialCrypto::hasSyncKey();
    if (!hasKey) {
        throw BaiduOAuthException(QStringLiteral("CREDENTIAL_SYNC_KEY_REQUIRED"));
    }
    if (!self) {
        co_return std::nullopt;
    }
    if (selectionOf(mountId)) {
        if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
            if (auto* baidu = dynamic_cast<BaiduNetdiskService*>(stream->connector().get())) {
                co_await baidu->applyReauthorizedCredentials(result);
            }
        }
    }
    if (!self) {
        co_return std::nullopt;
    }
    co_await persistBaiduTokenUpdate(mountId, result);
    co_return self ? loadedMount(mountId) : std::nullopt;
}

QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectBaiduMountRoot(CloudMount mount)
{
    if (mount.isInternationalDrive()) {
        std::shared_ptr<CloudInterface> drive = co_await connectOAuthMount(mount, true);
        co_return drive;
    }
    if (mount.type != QLatin1String("baidu_netdisk")) {
        co_return std::shared_ptr<CloudInterface>();
    }
    // The whole drive, whatever folder the mount shows.
    mount.mountPath = QStringLiteral("/");
    std::shared_ptr<CloudInterface> baidu = co_await connectBaiduMount(mount);
    co_return baidu;
}

QCoro::Task<std::shared_ptr<CloudInterface>> CloudMountController::connectKomgaMountRoot(CloudMount mount)
{
    if (!mount.isBookServer()) {
        co_return std::shared_ptr<CloudInterface>();
    }
    std::shared_ptr<CloudInterface> server = co_await connectMount(mount);
    co_return server;
}

QCoro::Task<QList<CloudMountLibrary>> CloudMountController::existingLibrariesForServer(CloudMount mount,
                                                                                     QList<CloudMountLibrary> libraries,
                                                                                     bool clearDropped)
{
    if (libraries.isEmpty()) {
        co_return defaultLibrariesForMount(mount);
    }
    QPointer<CloudMountController> self(this);
    const std::shared_ptr<CloudInterface> service = co_await connectMount(mount);
    if (!service || !self) {
        co_return libraries;
    }
    QSet<QString> serverFolders;
    bool serverListed = false;
    const bool bookServer = mount.type == QLatin1String("komga") || mount.type == QLatin1String("kavita");
    QList<CloudMountLibrary> kept;
    QStringList unchecked;
    for (CloudMountLibrary library : libraries) {
        library.path = CloudMountLibrary::normalizePath(library.path);
        if (library.path == QLatin1String("/")) {
            kept.append(library);
            continue;
        }
        std::optional<bool> exists;
        try {
            if (bookServer) {
                if (!serverListed) {
                    const QList<CloudFileInfo> listed = co_await service->listFiles(QStringLiteral("/"));
                    for (const CloudFileInfo& entry : listed) {
                        if (entry.isFolder) {
                            serverFolders.insert(CloudMountLibrary::normalizePath(entry.path));
                        }
                    }
                    serverListed = true;
                }
                exists = serverFolders.contains(library.path);
            } else {
                const std::optional<CloudFileInfo> info = co_await service->getFileInfo(library.path);
                exists = info && info->isFolder;
            }
        } catch (const std::exception&) {
            // A failed check is no answer: the library and its data stay as they are.
            exists.reset();
        }
        if (!self) {
            co_return libraries;
        }
        if (!exists) {
            unchecked.append(library.path);
            kept.append(library);
            continue;
        }
        if (*exists) {
            kept.append(library);
            continue;
        }
        if (library.id && clearDropped) {
            co_await clearStreamDataForMount(*library.id);
        }
    }
    if (auto* smb = dynamic_cast<SmbService*>(service.get())) {
        co_await smb->close();
    }
    for (const QString& path : unchecked) {
        UserNotice::current().showToast(S::current().couldNotCheckLibrary() + path);
    }
    if (kept.isEmpty()) {
        co_return defaultLibrariesForMount(mount);
    }
    co_return kept;
}
