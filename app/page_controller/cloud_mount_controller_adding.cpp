/*
 * Adds cloud, book server and local folder mounts, renews the sign-in of existing drive mounts,
 * and checks which chosen libraries a server still has. An add first looks for a duplicate, then
 * insertNewMount writes the mount row and its libraries in one transaction, and only then are
 * secrets put in the keychain, because their keys contain the row id the database hands out.
 * finishAddedMount closes each add: it reloads the mounts, or deletes the new rows and rethrows
 * when the keychain step failed. These methods are coroutines on a controller that can be
 * destroyed while they wait, so they hold a QPointer to it and test that after waiting; a null
 * result means nothing was added or the controller is gone.
 */
#include "app/page_controller/cloud_mount_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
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
#include "platform/diagnostics.h"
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

// Turns an empty string into an absent value, which is what findDuplicateMount relies on: it
// compares only mounts whose url and account are both present.
std::optional<QString> addingPresent(const QString& value)
{
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// Text that is not JSON, or whose top level is not an object, gives an empty object here instead
// of an error, so callers get no sign of a parse failure from this helper.
QJsonObject addingObject(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// The twelve columns of a drive mount's row.
QVariantMap addingDriveRow(const QString& alias, const QString& type, const QString& stableId, const QString& display,
                           const QString& avatar, const QString& providerUid, const QString& bindingId,
                           const QString& envelope)
{
    // Both drive sign-in paths build their row here, so a new drive starts at the root with
    // streaming and library mode on. The envelope may be empty, which addBaiduMount allows and
    // addOAuthMount rules out beforehand.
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
        // excludeId is known to hold a value here, so a mount without a numeric id compares
        // unequal and is still checked.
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
    // Not a coroutine: callers pass converted arguments (a QList for the optional list),
    // and g++ 12 destroys such a temporary of a coroutine call twice. The body gets each
    // argument as its own type.
    return addMountSteps(std::move(alias), std::move(type), std::move(url), std::move(account), std::move(password),
                         std::move(backupAccount), std::move(backupPassword), std::move(backupUrl), useBackupUrl,
                         std::move(mountLibraries));
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addMountSteps(
    QString alias, QString type, QString url, QString account, QString password, QString backupAccount,
    QString backupPassword, QString backupUrl, bool useBackupUrl, std::optional<QList<CloudMountLibrary>> mountLibraries)
{
    // Becomes null when the controller is destroyed, which can happen during any wait below;
    // members must not be touched after that.
    QPointer<CloudMountController> self(this);
    // Remembered before the optional is flattened to a list, since an empty list that was given
    // and no list at all must stay distinct: the first passes false for defaultFlat, the second
    // true.
    const bool listGiven = mountLibraries.has_value();
    const QList<CloudMountLibrary> given = listGiven ? *mountLibraries : QList<CloudMountLibrary>();
    const std::optional<CloudMount> duplicate = co_await findDuplicateMount(url, account);
    if (duplicate) {
        addingShowDuplicate(duplicate->alias);
        co_return std::nullopt;
    }
    CloudMount made;
    made.alias = alias;
    made.type = type;
    made.url = addingPresent(url);
    made.account = addingPresent(account);
    made.password = addingPresent(password);
    made.backupUrl = addingPresent(backupUrl);
    made.backupAccount = addingPresent(backupAccount);
    made.backupPassword = addingPresent(backupPassword);
    made.useBackupUrl = useBackupUrl;
    // The credential columns come first and the plain ones are added after, so on a shared key the
    // value inserted below wins.
    QVariantMap row = co_await credentialColumns(made);
    row.insert(QStringLiteral("alias"), alias);
    row.insert(QStringLiteral("type"), type);
    row.insert(QStringLiteral("useBackupUrl"), useBackupUrl ? 1 : 0);
    if (!self) {
        co_return std::nullopt;
    }
    // Without a list a file kind starts with its root library in flat mode.
    const std::optional<qint64> id = co_await insertNewMount(row, &made, given, !listGiven);
    // No id means the database was unavailable or the insert gave none, so there is no row to undo
    // and no id to build keychain keys from.
    if (!id || !self) {
        co_return std::nullopt;
    }
    // The keychain after the commit; a refusal takes the committed rows back out.
    std::exception_ptr failure;
    try {
        // The url, account and password are written as given, even when empty, while the backup
        // values go through saveOptionalSecure.
        co_await secure().putSecureData(secureKey(*id, QStringLiteral("url")), url);
        co_await secure().putSecureData(secureKey(*id, QStringLiteral("account")), account);
        co_await secure().putSecureData(secureKey(*id, QStringLiteral("password")), password);
        co_await saveOptionalSecure(*id, QStringLiteral("backupUrl"), backupUrl);
        co_await saveOptionalSecure(*id, QStringLiteral("backupAccount"), backupAccount);
        co_await saveOptionalSecure(*id, QStringLiteral("backupPassword"), backupPassword);
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the error is stored and the undo,
        // which has to wait on the database, runs later in finishAddedMount.
        failure = std::current_exception();
    }
    co_return co_await finishAddedMount(self, *id, failure);
}

// Writes the mount row and its libraries together, so a failure while writing libraries also takes
// back the mount row. On success the new id is returned and also stored in made, which the caller
// must keep alive until this coroutine ends. Returns nothing when there is no database.
QCoro::Task<std::optional<qint64>> CloudMountController::insertNewMount(QVariantMap row, CloudMount* made,
                                                                       QList<CloudMountLibrary> libraries,
                                                                       bool defaultFlat)
{
    auto db = co_await DatabaseController::instance().database();
    if (!db) {
        co_return std::nullopt;
    }
    // Locals for the body: g++ 12 hands a lambda's copy of a coroutine parameter garbage.
    const QVariantMap columns = std::move(row);
    const QList<CloudMountLibrary> list = std::move(libraries);
    const bool flat = defaultFlat;
    CloudMount* const target = made;
    std::optional<qint64> id;
    // The lambda refers to locals of this coroutine; they stay valid because the frame is
    // suspended, not destroyed, until the awaited transaction ends.
    co_await db->transaction<void>([&columns, &list, flat, target, &id](SqliteTransaction& txn) -> QCoro::Task<void> {
        id = co_await MountOps::insertCloudMountRow(txn, columns);
        if (!id) {
            co_return;
        }
        // The id must be set before the library plan is made, as the plan is built from this mount
        // and its rows belong to that id.
        target->id = QString::number(*id);
        // Mounts of type opds get no library rows; their mount row is the whole insert.
        if (target->type != QLatin1String("opds")) {
            const LibraryWrite plan = newMountLibraries(*target, list, flat);
            co_await writeLibraries(txn, plan);
        }
    });
    co_return id;
}

// Common end of the add paths, called once the rows are committed and the keychain writes have
// been tried. Static in spirit: it takes the controller as a QPointer and reaches members only
// through it, so a controller destroyed earlier leads to an empty result.
QCoro::Task<std::optional<CloudMount>> CloudMountController::finishAddedMount(QPointer<CloudMountController> self,
                                                                           qint64 mountId, std::exception_ptr keychainFailure)
{
    const qint64 id = mountId; // see insertNewMount
    if (!self) {
        co_return std::nullopt;
    }
    if (keychainFailure) {
        co_await self->undoAddedMount(id);
        // The caller sees the original keychain error, not one from the undo, because
        // undoAddedMount keeps standard exceptions to itself.
        std::rethrow_exception(keychainFailure);
    }
    co_await self->loadMounts();
    // The mount is read back from the reloaded list, so the caller gets the stored state and not
    // the partly filled object used for the insert.
    co_return self ? self->loadedMount(id) : std::nullopt;
}

// Takes back a committed add in two independent steps, rows first and secrets second. Each step
// catches standard exceptions by itself, so a database failure does not stop the secrets from
// being removed and neither hides the error that led here.
QCoro::Task<> CloudMountController::undoAddedMount(qint64 mountId)
{
    const qint64 id = mountId; // see insertNewMount
    try {
        auto db = co_await DatabaseController::instance().database();
        if (db) {
            co_await db->transaction<void>([id](SqliteTransaction& txn) -> QCoro::Task<void> {
                // Libraries go before the mount they belong to, and both deletes share one
                // transaction, so either both take effect or neither does.
                co_await MountOps::deleteCloudMountLibrariesOfMount(txn, id);
                co_await MountOps::deleteCloudMount(txn, id);
            });
        }
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("mounts"), QStringLiteral("A failed add left its row: ") + QString::fromUtf8(error.what()));
    }
    try {
        co_await removeMountSecrets(id);
    } catch (const std::exception&) {
        // Keys of ids no row has are swept at the next start.
    }
}

QCoro::Task<std::optional<CloudMount>> CloudMountController::addLocalFolderMount(QString alias, QString folderPath,
                                                                               QString displayName, bool libraryMode,
                                                                               QList<CloudMountLibrary> libraries,
                                                                               bool multiThreadScan, int scanThreadCount,
                                                                               int streamCacheSize, bool streamEnabled)
{
    QPointer<CloudMountController> self(this);
    // A local folder has no account, so the fixed word "local" stands in for one. The same pair is
    // written to the keychain below; changing the word in one place only would break the duplicate
    // check for folders.
    const std::optional<CloudMount> duplicate = co_await findDuplicateMount(folderPath, QStringLiteral("local"));
    if (duplicate) {
        addingShowDuplicate(duplicate->alias);
        co_return std::nullopt;
    }
    CloudMount made;
    made.alias = alias;
    made.type = QStringLiteral("local_folder");
    // The folder path is not among these columns, it goes to the keychain as the url. The thread
    // count is forced into 1 to 5, so 0 is stored as 1 and 8 as 5.
    const QVariantMap row{{QStringLiteral("alias"), alias},
                          {QStringLiteral("type"), made.type},
                          {QStringLiteral("account_display"), displayName},
                          {QStringLiteral("streamEnabled"), streamEnabled ? 1 : 0},
                          {QStringLiteral("streamCacheSize"), streamCacheSize},
                          {QStringLiteral("libraryMode"), libraryMode ? 1 : 0},
                          {QStringLiteral("multiThreadScan"), multiThreadScan ? 1 : 0},
                          {QStringLiteral("scanThreadCount"), std::clamp(scanThreadCount, 1, 5)}};
    const std::optional<qint64> id = co_await insertNewMount(row, &made, libraries, false);
    if (!id || !self) {
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    try {
        co_await secure().putSecureData(secureKey(*id, QStringLiteral("url")), folderPath);
        co_await secure().putSecureData(secureKey(*id, QStringLiteral("account")), QStringLiteral("local"));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return co_await finishAddedMount(self, *id, failure);
}

// Adds an international drive or renews one that exists. With a stored account 42 under binding A,
// a result for 42 and A refreshes that mount, 42 and B is refused with the duplicate notice, and
// an account not stored yet for this type becomes a new mount.
QCoro::Task<std::optional<CloudMount>> CloudMountController::addOAuthMount(QString type, CloudOAuthResult result)
{
    QPointer<CloudMountController> self(this);
    // Reads the rows from the database instead of the loaded list, so the match does not depend on
    // what has been loaded into memory.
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
    // An empty envelope means the credentials could not be encrypted for sync. These drives
    // require it, so the call ends here, before the keychain or the database is written.
    if (envelope.isEmpty()) {
        throw CloudOAuthException(QStringLiteral("CREDENTIAL_SYNC_KEY_REQUIRED"));
    }
    if (!self) {
        co_return std::nullopt;
    }
    if (existing) {
        const qint64 id = existing->numericId().value_or(0);
        co_await CloudOAuthCredentials::write(id, type, credentials, secure().cloudSecrets());
        DatabaseControllerCloudMountOperations::EnvelopeDetails details;
        details.bindingId = result.bindingId;
        details.accountDisplay = result.displayName;
        details.accountAvatarUrl = result.avatarUrl;
        co_await MountOps::updateCloudMountEncryptedCredentials(id, envelope, details);
        if (!self) {
            co_return std::nullopt;
        }
        // Taken before the reload, so the choice to create default libraries rests on what the
        // mount had when the sign-in arrived. A mount that already had libraries keeps them.
        const bool hadNoLibraries = librariesForMount(id).isEmpty();
        co_await loadMounts();
        const std::optional<CloudMount> loaded = self ? loadedMount(id) : std::nullopt;
        if (loaded && hadNoLibraries) {
            co_await replaceLibrariesForMount(id, defaultLibrariesForMount(*loaded, true));
        }
        co_return self ? loadedMount(id) : std::nullopt;
    }
    CloudMount made;
    made.type = type;
    made.mountPath = QStringLiteral("/");
    made.stableId = MountCredentialCrypto::generateStableId(type, result.providerUid, result.bindingId);
    const QVariantMap row = addingDriveRow(internationalDriveName(type), type, *made.stableId, result.displayName,
                                           result.avatarUrl, result.providerUid, result.bindingId, envelope);
    const QList<CloudMountLibrary> defaults;
    const std::optional<qint64> inserted = co_await insertNewMount(row, &made, defaults, true);
    // Unlike the other add paths, which return nothing when the insert gives no id, this one
    // reports it as an error.
    if (!inserted) {
        throw StateError(QStringLiteral("Database is unavailable"));
    }
    std::exception_ptr failure;
    try {
        co_await CloudOAuthCredentials::write(*inserted, type, credentials, secure().cloudSecrets());
    } catch (...) {
        failure = std::current_exception();
    }
    co_return co_await finishAddedMount(self, *inserted, failure);
}

// Adds a Baidu account as a new mount and never renews one; an account that is already mounted is
// refused, and reauthorizeBaiduMount is the way to refresh its tokens. An empty envelope does not
// stop the add, in contrast to addOAuthMount.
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
    CloudMount made;
    made.type = QStringLiteral("baidu_netdisk");
    made.mountPath = QStringLiteral("/");
    made.stableId = stableId;
    const QVariantMap row = addingDriveRow(S::current().baiduNetdiskProviderName(), made.type, stableId,
                                           result.displayName, result.avatarUrl, result.providerUid, result.bindingId,
                                           envelope);
    const QList<CloudMountLibrary> defaults;
    const std::optional<qint64> id = co_await insertNewMount(row, &made, defaults, true);
    if (!id || !self) {
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    try {
        // The keychain gets the same credentials that were encrypted for the row, so they are
        // stored even when the envelope is empty.
        co_await saveBaiduCredentialsToSecureStorage(*id, credentials);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return co_await finishAddedMount(self, *id, failure);
}

// Replaces the tokens of an existing Baidu mount. The checks for mount, account, binding and sync
// key come before any change, so a refused result leaves both the running connection and the
// stored tokens untouched.
QCoro::Task<std::optional<CloudMount>> CloudMountController::reauthorizeBaiduMount(qint64 mountId,
                                                                                 BaiduOAuthResult result)
{
    QPointer<CloudMountController> self(this);
    const std::optional<CloudMount> mount = loadedMount(mountId);
    if (!mount || mount->type != QLatin1String("baidu_netdisk")) {
        throw StateError(QStringLiteral("Baidu mount no longer exists"));
    }
    // The account must match exactly, but a mount with no stored binding accepts any. With account
    // 7 stored, binding A rejects a result for 7 and B, while an empty binding accepts it.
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
    // Only a selected mount can have a running connector to update. The cast yields null for
    // another kind of service or no connector, and then only the stored tokens change.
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
    // Runs whether or not a connector was updated, since the stored tokens are what later
    // connections start from.
    co_await persistBaiduTokenUpdate(mountId, result);
    co_return self ? loadedMount(mountId) : std::nullopt;
}

// Connects to the top of a drive and not to the folder the mount is set to. International drives
// and Baidu are handled; other types give a null pointer, so callers must test the result.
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

// Filters a list of libraries down to those the server still has. Each check has three outcomes:
// present is kept, missing is dropped, and unknown is kept with a notice. For "/", "/a" and "/b",
// where "/a" is not found and "/b" fails with another error, the result is "/" and "/b", and the
// notice names "/b". An empty input, or a list with nothing left, gives the default libraries.
QCoro::Task<QList<CloudMountLibrary>> CloudMountController::existingLibrariesForServer(CloudMount mount,
                                                                                     QList<CloudMountLibrary> libraries,
                                                                                     bool clearDropped)
{
    if (libraries.isEmpty()) {
        co_return defaultLibrariesForMount(mount);
    }
    QPointer<CloudMountController> self(this);
    const std::shared_ptr<CloudInterface> service = co_await connectMount(mount);
    // Without a connection nothing can be judged missing, so the list goes back unchanged.
    if (!service || !self) {
        co_return libraries;
    }
    QSet<QString> serverFolders;
    bool serverListed = false;
    const bool bookServer = mount.type == QLatin1String("komga") || mount.type == QLatin1String("kavita");
    QList<CloudMountLibrary> kept;
    QStringList unchecked;
    for (CloudMountLibrary library : libraries) {
        // Paths are normalized before comparing because the server's folder paths are normalized
        // too; otherwise two spellings of one folder would look different. Kept libraries carry
        // the normalized path.
        library.path = CloudMountLibrary::normalizePath(library.path);
        // The root needs no request, so a list that holds it can never end up empty.
        if (library.path == QLatin1String("/")) {
            kept.append(library);
            continue;
        }
        // Empty means the check gave no answer, which must stay apart from false, because false
        // drops the library and can clear its data.
        std::optional<bool> exists;
        try {
            if (bookServer) {
                // Book servers are asked for their folders once, and the set then answers for the
                // remaining libraries. The flag is set only after a successful listing, so a
                // failed one is tried again for the next library.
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
                const CloudFileInfo info = co_await service->getFileInfo(library.path);
                // A path that exists but is a file counts as missing, since a library has to be a
                // folder.
                exists = info.isFolder;
            }
        } catch (const TarvoError& error) {
            // A failed check is no answer: the library and its data stay as they are.
            exists = error.kind() == CloudErrorKind::notFound ? std::optional<bool>(false) : std::nullopt;
        } catch (const std::exception&) {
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
        // A library without an id has not been stored, so it has no data to clear. With
        // clearDropped off the library still leaves the list, but its data stays.
        if (library.id && clearDropped) {
            co_await clearStreamDataForMount(*library.id);
        }
    }
    // The SMB connection was opened just for these checks and is closed explicitly after the last
    // one; for other services the cast gives null and nothing is done.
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
