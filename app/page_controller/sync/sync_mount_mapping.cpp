/*
 * Carries the server's mounts and their libraries into this device's database during a merge, and
 * their credentials into its keychain. The work has three stages that must run in order: envelopes
 * are opened before the transaction, rows are matched and written on the transaction, and keychain
 * writes and controller updates follow the commit. The first stage hands its opened envelopes to
 * the second, which queues secrets, drive tokens and removals for the third. Secrets are keyed by
 * local mount ids, so a mount's row must be matched or inserted before its credentials are queued.
 */
#include "app/page_controller/sync/sync_mount_mapping.h"
#include "app/page_controller/sync/sync_service_controller.h"

#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/database_controller_migrations.h"
#include "app/database_controller/reading_list_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/generated/l10n.h"
#include "app/service/cloud/cloud_oauth_credentials.h"
#include "app/service/import_log_service.h"
#include "app/service/mount_credential_crypto.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "app/service/user_notice.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QPointer>

using MountOps = DatabaseControllerCloudMountOperations;

namespace {

const QString mappingMounts = QStringLiteral("CloudMounts");
const QString mappingLibraries = QStringLiteral("CloudMountLibraries");

// The six address columns and their keychain suffixes.
const std::pair<const char*, const char*> mappingAddressColumns[] = {
    {"enc_url", "_url"},
    {"enc_account", "_account"},
    {"enc_password", "_password"},
    {"enc_backupUrl", "_backupUrl"},
    {"enc_backupAccount", "_backupAccount"},
    {"enc_backupPassword", "_backupPassword"},
};

// Columns a matched mount takes from the backend, with the value written for null.
const std::pair<const char*, int> mappingMountNumbers[] = {
    {"useBackupUrl", 0},     {"streamEnabled", 0},       {"libraryMode", 0},      {"multiThreadScan", 0},
    {"credential_schema_version", 0}, {"streamCacheSize", 512}, {"scanThreadCount", 2}, {"scanMetadataEnabled", 1},
};
// Text columns a matched mount takes from the backend; a null there is written as empty text, so
// it also clears the local value.
const char* const mappingMountTexts[] = {"alias",         "enc_url",          "enc_account",        "enc_password",
                                         "enc_backupUrl", "enc_backupAccount", "enc_backupPassword", "account_display",
                                         "account_avatar_url", "provider_uid", "binding_id",          "enc_credentials"};

// Baidu keys: suffix, member of the token map, whether a number ("0" when absent).
struct MappingBaiduKey {
    const char* suffix;
    const char* member;
    // True for values written as "0" when the token map lacks them; the others are then left out.
    bool number;
};
const MappingBaiduKey mappingBaiduKeys[] = {
    {"_baidu_accessToken", "access_token", false},       {"_baidu_refreshToken", "refresh_token", false},
    {"_baidu_expiresAt", "expires_at", true},            {"_baidu_refreshGeneration", "refresh_generation", true},
    {"_baidu_bindingId", "binding_id", false},           {"_baidu_avatarUrl", "avatar_url", false},
    {"_baidu_backendUrl", "backend_url", false},
};

// A missing column and an SQL null both come back as an empty string, so callers need only test
// isEmpty().
QString mappingText(const SqlRow& row, const char* column)
{
    const QVariant value = row.value(QString::fromLatin1(column));
    return value.isNull() ? QString() : value.toString();
}

// Mount 7 with "_url" gives "mount_7_url". The id must be this device's, not the server's.
QString mappingKey(qint64 mountId, const char* suffix)
{
    return QStringLiteral("mount_") + QString::number(mountId) + QString::fromLatin1(suffix);
}

bool mappingIsDriveType(const QString& type)
{
    return type == QLatin1String("baidu_netdisk") || type == QLatin1String("onedrive") || type == QLatin1String("dropbox");
}

// JSON numbers arrive as doubles; going through qint64 writes 1700000000 in plain digits, without
// an exponent, and drops any fraction. Booleans, null, objects and missing members give an empty
// string.
QString mappingJsonText(const QJsonValue& value)
{
    if (value.isDouble()) {
        return QString::number(static_cast<qint64>(value.toDouble()));
    }
    return value.isString() ? value.toString() : QString();
}

QString mappingDescribe(const SyncMountIdMapping& mapping)
{
    // QHash has no fixed order, so the keys are sorted to keep log lines comparable: {3: 8, 12:
    // 9}.
    QList<qint64> keys = mapping.keys();
    std::sort(keys.begin(), keys.end());
    QStringList parts;
    for (const qint64 key : keys) {
        parts.append(QString::number(key) + QStringLiteral(": ") + QString::number(mapping.value(key)));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Older backend copies scramble passwords into the row: they go only into the keychain.
bool mappingIsScrambledPassword(const QString& column)
{
    return column == QLatin1String("enc_password") || column == QLatin1String("enc_backupPassword");
}

// The backend row without its id and without nulls, so the columns' own defaults apply.
SqlValues mappingInsertValues(const SqlRow& row, const char* idColumn)
{
    SqlValues values;
    for (auto it = row.cbegin(); it != row.cend(); ++it) {
        if (it.key() != QLatin1String(idColumn) && !it.value().isNull()) {
            values.append({it.key(), mappingIsScrambledPassword(it.key()) ? QVariant(QString()) : it.value()});
        }
    }
    return values;
}

// Overwrites the matched mount with the server's values, nulls included: a null streamCacheSize
// becomes 512 whatever the device had. The local mount_id and type stay, since neither column list
// names them.
SqlValues mappingMountUpdate(const SqlRow& row)
{
    SqlValues values;
    for (const auto& [column, fallback] : mappingMountNumbers) {
        const QVariant value = row.value(QString::fromLatin1(column));
        values.append({QString::fromLatin1(column), value.isNull() ? QVariant(fallback) : value});
    }
    for (const char* column : mappingMountTexts) {
        const QString name = QString::fromLatin1(column);
        // The password columns are blanked even if the local row held something; passwords travel
        // through SyncMergeAfter::secrets instead.
        values.append({name, mappingIsScrambledPassword(name) ? QString() : mappingText(row, column)});
    }
    const QVariant path = row.value(QStringLiteral("mount_path"));
    // Only a null becomes "/" here; an empty mount_path is kept as empty, unlike a library's path.
    values.append({QStringLiteral("mount_path"), path.isNull() ? QStringLiteral("/") : path.toString()});
    values.append({QStringLiteral("stable_id"), mappingText(row, "stable_id")});
    return values;
}

// Takes the server's values with a default for most nulls. Two columns differ:
// scan_metadata_enabled passes a null through as null, and import_metadata_options keeps the local
// value when the server has none, which is why the local row is needed.
SqlValues mappingLibraryUpdate(const SqlRow& row, qint64 localMountId, const SqlRow& local)
{
    const auto number = [&row](const char* column, int fallback) {
        const QVariant value = row.value(QString::fromLatin1(column));
        return value.isNull() ? QVariant(fallback) : value;
    };
    const QVariant options = row.value(QStringLiteral("import_metadata_options"));
    const QString path = mappingText(row, "path");
    const QVariant type = row.value(QStringLiteral("library_type"));
    return SqlValues{
        {QStringLiteral("mount_id"), localMountId},
        {QStringLiteral("alias"), mappingText(row, "alias")},
        {QStringLiteral("path"), path.isEmpty() ? QStringLiteral("/") : path},
        {QStringLiteral("sort_order"), number("sort_order", 0)},
        {QStringLiteral("stable_id"), mappingText(row, "stable_id")},
        {QStringLiteral("library_type"), type.isNull() ? QVariant(QStringLiteral("mixed")) : type},
        {QStringLiteral("flat_mode"), number("flat_mode", 0)},
        {QStringLiteral("scan_metadata_enabled"), row.value(QStringLiteral("scan_metadata_enabled"))},
        {QStringLiteral("import_metadata_options"),
         options.isNull() ? local.value(QStringLiteral("import_metadata_options")) : options},
    };
}

} // namespace

SecureStorageService& SyncMountMapping::secure() const
{
    return secure_ ? *secure_ : SecureStorageService::instance();
}

// Answers for CloudMountLibraries alone. It is asked of the server's copy, which may not have that
// table.
QCoro::Task<bool> SyncMountMapping::_tableExists(SqlExecutor& database)
{
    const SqlRows rows = co_await database.rawQuery(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"), sqlArgs(mappingLibraries));
    co_return !rows.isEmpty();
}

// Finds the "local_folder" mounts, then the libraries under them. Mount 4 with libraries 11 and 12
// gives {11, 12}; if no such mount has a library, the mount ids themselves are returned, here {4}.
QCoro::Task<QSet<qint64>> SyncMountMapping::_localOnlyMountIds(SqlExecutor& on)
{
    const SqlRows mounts = co_await on.rawQuery(QStringLiteral("SELECT mount_id FROM CloudMounts WHERE type = ?"),
                                                sqlArgs(QStringLiteral("local_folder")));
    QSet<qint64> mountIds;
    for (const SqlRow& row : mounts) {
        mountIds.insert(row.value(QStringLiteral("mount_id")).toLongLong());
    }
    if (mountIds.isEmpty()) {
        co_return mountIds;
    }
    const SqlRows libraries = co_await on.rawQuery(QStringLiteral("SELECT library_id, mount_id FROM CloudMountLibraries"));
    QSet<qint64> libraryIds;
    for (const SqlRow& row : libraries) {
        if (mountIds.contains(row.value(QStringLiteral("mount_id")).toLongLong())) {
            libraryIds.insert(row.value(QStringLiteral("library_id")).toLongLong());
        }
    }
    co_return libraryIds.isEmpty() ? mountIds : libraryIds;
}

QCoro::Task<> SyncMountMapping::_ensureCredentialSyncKeyForCloudMounts(SqlRows cloudMounts)
{
    // Every kind's envelope counts: server mounts carry their passwords in one too.
    QStringList envelopes;
    for (const SqlRow& row : cloudMounts) {
        const QString envelope = mappingText(row, "enc_credentials");
        // A row without a type is passed over, so its envelope alone does not bring up the dialog.
        if (!envelope.isEmpty() && !mappingText(row, "type").isEmpty()) {
            envelopes.append(envelope);
        }
    }
    if (envelopes.isEmpty()) {
        co_return;
    }
    // The controller can be destroyed while the dialog or a key check is awaited. The tests below
    // look at self before they read credentialKeyPrompt_, and that order must stay.
    QPointer<SyncServiceController> self(&sync_);
    // Each stored key is tried again at the top, so a wrong one brings a notice and the dialog
    // once more. The loop ends when all envelopes open, the user stores no key, or the prompt or
    // controller is gone.
    while (self && credentialKeyPrompt_) {
        if (co_await SyncCredentialCrypto::canDecryptAll(envelopes)) {
            co_return;
        }
        // The notice of an invalid key appears only when a key exists; with none stored, the
        // dialog opens directly.
        if (co_await SyncCredentialCrypto::hasSyncKey()) {
            UserNotice::current().showToast(S::current().credentialSyncKeyInvalid());
        }
        if (!self || !credentialKeyPrompt_) {
            co_return;
        }
        // The call runs on a copy, so replacing or clearing the member while the dialog is open
        // does not destroy the function being awaited.
        const CredentialKeyPrompt prompt = credentialKeyPrompt_;
        const bool stored = co_await prompt();
        if (!stored) {
            UserNotice::current().showToast(S::current().credentialSyncKeyRequired());
            co_return;
        }
    }
}

QCoro::Task<SyncMergeBefore> SyncMountMapping::prepareCloudMounts(SqlRows cloudMounts)
{
    // A declined dialog does not stop the merge: the loop below still tries each envelope and
    // keeps those that open.
    co_await _ensureCredentialSyncKeyForCloudMounts(cloudMounts);
    SyncMergeBefore before;
    for (const SqlRow& row : cloudMounts) {
        const QString envelope = mappingText(row, "enc_credentials");
        // Mounts can share the same envelope text; once opened, it is not decrypted again.
        if (envelope.isEmpty() || before.openedEnvelopes.contains(envelope)) {
            continue;
        }
        // No key, a wrong key or a damaged envelope: addresses still arrive, tokens do not.
        const std::optional<QJsonObject> opened = co_await SyncCredentialCrypto::decryptJson(envelope);
        if (opened) {
            before.openedEnvelopes.insert(envelope, *opened);
        }
    }
    co_return before;
}

// Queues what one server row holds for the keychain, and writes nothing itself. The address
// columns go first and the envelope second. Since the queue is written in order, a password from
// the envelope is the last one written for its key when the row's column had one too.
void SyncMountMapping::_restoreCredentialsToSecureStorage(qint64 mountId, const SqlRow& row,
                                                               const SyncMergeBefore& before, SyncMergeAfter& after)
{
    for (const auto& [column, suffix] : mappingAddressColumns) {
        const QString stored = mappingText(row, column);
        if (stored.isEmpty()) {
            continue;
        }
        // A damaged value decodes to nothing; it must not wipe what this device holds.
        const QString decoded = MountCredentialCrypto::decrypt(stored);
        if (!decoded.isEmpty()) {
            after.secrets.append({mappingKey(mountId, suffix), decoded});
        }
    }
    const QString envelope = mappingText(row, "enc_credentials");
    if (envelope.isEmpty() || !before.openedEnvelopes.contains(envelope)) {
        return;
    }
    const QJsonObject credentials = before.openedEnvelopes.value(envelope);
    const QString type = mappingText(row, "type");
    if (!mappingIsDriveType(type) && type != QLatin1String("local_folder")) {
        // A server mount's envelope holds its passwords.
        const QString password = credentials.value(QStringLiteral("password")).toString();
        const QString backupPassword = credentials.value(QStringLiteral("backup_password")).toString();
        // An empty password is not queued, so it cannot replace one this device already holds.
        if (!password.isEmpty()) {
            after.secrets.append({mappingKey(mountId, "_password"), password});
        }
        if (!backupPassword.isEmpty()) {
            after.secrets.append({mappingKey(mountId, "_backupPassword"), backupPassword});
        }
        return;
    }
    _restoreBaiduCredentials(mountId, credentials, after);
}

// Sorts the credentials by the provider named inside the envelope, not by the mount's type.
// OneDrive and Dropbox maps are queued whole as drive tokens; anything else is split into single
// "_baidu" keychain values.
void SyncMountMapping::_restoreBaiduCredentials(qint64 mountId, const QJsonObject& credentials, SyncMergeAfter& after)
{
    QString provider = credentials.value(QStringLiteral("provider")).toString();
    // An envelope that names no provider is read as a Baidu one.
    if (provider.isEmpty()) {
        provider = QStringLiteral("baidu_netdisk");
    }
    if (provider == QLatin1String("onedrive") || provider == QLatin1String("dropbox")) {
        // Checked now, so a refused map fails the merge before anything is committed.
        CloudOAuthCredentials::validate(provider, credentials);
        after.driveTokens.append({mountId, provider, credentials});
        return;
    }
    for (const MappingBaiduKey& key : mappingBaiduKeys) {
        const QJsonValue value = credentials.value(QString::fromLatin1(key.member));
        QString text = mappingJsonText(value);
        // A missing expires_at is queued as "0" and so replaces the stored expiry, while a missing
        // access_token is skipped and leaves the stored token alone.
        if (key.number && text.isEmpty()) {
            text = QStringLiteral("0");
        }
        if (!text.isEmpty()) {
            after.secrets.append({mappingKey(mountId, key.suffix), text});
        }
    }
}

// Works in four passes on the merge's transaction: server mounts are matched and written,
// unmatched local mounts removed, then the same two passes for libraries. Libraries need the
// finished mount mapping, because their mount_id has to be translated first. An error is logged
// and thrown on, so the caller can roll the transaction back.
QCoro::Task<SyncMountIdMapping> SyncMountMapping::_buildMountIdMapping(SqliteTransaction& txn, SqliteDatabase& cloud,
                                                                           const SyncMergeBefore& before,
                                                                           SyncMergeAfter& after)
{
    // Declared outside the try so the log entry after a failure can show how far the mounts got.
    SyncMountIdMapping mapping;
    std::exception_ptr failure;
    try {
        const SqlRows cloudMounts = co_await cloud.rawQuery(QStringLiteral("SELECT * FROM CloudMounts ORDER BY rowid"));
        // Read once, before any insert. Mounts inserted below are therefore not candidates for
        // later server rows, and the removal pass does not see them. The list must not change
        // while `found` points into it.
        const SqlRows localMounts = co_await txn.rawQuery(QStringLiteral("SELECT * FROM CloudMounts ORDER BY rowid"));
        for (const SqlRow& row : cloudMounts) {
            const qint64 cloudId = row.value(QStringLiteral("mount_id")).toLongLong();
            const QString stableId = mappingText(row, "stable_id");
            const QString alias = mappingText(row, "alias");
            const QString type = mappingText(row, "type");
            const SqlRow* found = nullptr;
            // The stable id decides first, so a mount renamed on another device still matches:
            // server mount 3 with the stable id of local mount 8 gives 3 to 8 even if the aliases
            // differ.
            if (!stableId.isEmpty()) {
                for (const SqlRow& local : localMounts) {
                    if (mappingText(local, "stable_id") == stableId) {
                        found = &local;
                        break;
                    }
                }
            }
            // Also tried when the server row has a stable id that no local mount carries. The
            // update then writes that id into the matched row, so the next merge can match by it.
            if (!found) {
                for (const SqlRow& local : localMounts) {
                    if (mappingText(local, "alias") == alias && mappingText(local, "type") == type) {
                        found = &local;
                        break;
                    }
                }
            }
            qint64 localId = 0;
            if (!found) {
                // The server's mount_id is left out, so the row gets an id of this device; the
                // server's number may already belong to another mount here.
                localId = co_await txn.insert(mappingMounts, mappingInsertValues(row, "mount_id"), ConflictAlgorithm::ignore);
                // A conflicting row is ignored rather than failing the merge. The mount then stays
                // out of the mapping, and its libraries are skipped below.
                if (localId <= 0) {
                    continue;
                }
            } else {
                localId = found->value(QStringLiteral("mount_id")).toLongLong();
                co_await txn.update(mappingMounts, mappingMountUpdate(row), QStringLiteral("mount_id = ?"), sqlArgs(localId));
            }
            mapping.insert(cloudId, localId);
            _restoreCredentialsToSecureStorage(localId, row, before, after);
        }
        // The server's list is authoritative for mounts other than "local_folder": those it did
        // not match are removed, so an empty server list removes them all.
        const QList<qint64> mappedMounts = mapping.values();
        for (const SqlRow& local : localMounts) {
            const qint64 id = local.value(QStringLiteral("mount_id")).toLongLong();
            if (mappingText(local, "type") != QLatin1String("local_folder") && !mappedMounts.contains(id)) {
                co_await CloudMountController::removeMountForMerge(txn, id, after.removals);
            }
        }
        // Must come before the local libraries are read below, so that they are seen as this step
        // leaves them.
        co_await detail::DatabaseControllerMigrations::ensureCloudMountLibraries(txn);

        // Libraries are added to this copy, while `mapping` keeps mounts only. With mount 5 to 8
        // and library 5 to 21, the result says 5 to 21, but a library row with mount_id 5 must
        // still find 8.
        SyncMountIdMapping result = mapping;
        // Without the table in the server's copy no local library is touched here, and the result
        // holds mount ids only.
        if (co_await _tableExists(cloud)) {
            const SqlRows cloudLibraries =
                co_await cloud.rawQuery(QStringLiteral("SELECT * FROM CloudMountLibraries ORDER BY rowid"));
            const SqlRows localLibraries = co_await txn.rawQuery(
                QStringLiteral("SELECT * FROM CloudMountLibraries ORDER BY mount_id, sort_order, library_id"));
            // Local ids of the libraries the server accounts for, matched or inserted; the removal
            // pass at the end spares these.
            QSet<qint64> kept;
            for (const SqlRow& row : cloudLibraries) {
                const qint64 cloudMount = row.value(QStringLiteral("mount_id")).toLongLong();
                if (!mapping.contains(cloudMount)) {
                    continue;
                }
                const qint64 localMount = mapping.value(cloudMount);
                const QString stableId = mappingText(row, "stable_id");
                QString path = mappingText(row, "path");
                // An empty path means the root, so it matches a local library stored as "/".
                if (path.isEmpty()) {
                    path = QStringLiteral("/");
                }
                const SqlRow* found = nullptr;
                // Pass 0 compares stable ids and pass 1 paths. Without a stable id pass 0 is left
                // out, because an empty id would equal that of any local library that has none.
                for (int pass = stableId.isEmpty() ? 1 : 0; pass < 2 && !found; ++pass) {
                    for (const SqlRow& local : localLibraries) {
                        // Matching stays within one mount: two mounts can each have a library at
                        // "/".
                        if (local.value(QStringLiteral("mount_id")).toLongLong() != localMount) {
                            continue;
                        }
                        const bool same = pass == 0 ? mappingText(local, "stable_id") == stableId
                                                    : mappingText(local, "path") == path;
                        if (same) {
                            found = &local;
                            break;
                        }
                    }
                }
                const qint64 cloudLibrary = row.value(QStringLiteral("library_id")).toLongLong();
                if (!found) {
                    SqlValues values = mappingInsertValues(row, "library_id");
                    // The copied row still carries the server's mount_id: with server mount 3
                    // mapped to 8, the value 3 is replaced by 8 before the insert.
                    for (auto& [column, value] : values) {
                        if (column == QLatin1String("mount_id")) {
                            value = localMount;
                        }
                    }
                    const qint64 id = co_await txn.insert(mappingLibraries, values, ConflictAlgorithm::ignore);
                    // An ignored insert gets no entry, so references to this library have no
                    // library id to translate to.
                    if (id > 0) {
                        result.insert(cloudLibrary, id);
                        kept.insert(id);
                    }
                    continue;
                }
                const qint64 id = found->value(QStringLiteral("library_id")).toLongLong();
                result.insert(cloudLibrary, id);
                kept.insert(id);
                co_await txn.update(mappingLibraries, mappingLibraryUpdate(row, localMount, *found),
                                    QStringLiteral("library_id = ?"), sqlArgs(id));
            }
            // Read again because mounts were inserted and removed since localMounts was taken; the
            // types of new mounts are only found here.
            const SqlRows mountsNow = co_await txn.rawQuery(QStringLiteral("SELECT mount_id, type FROM CloudMounts"));
            QHash<qint64, QString> typeOf;
            for (const SqlRow& row : mountsNow) {
                typeOf.insert(row.value(QStringLiteral("mount_id")).toLongLong(), mappingText(row, "type"));
            }
            const SqlRows librariesNow =
                co_await txn.rawQuery(QStringLiteral("SELECT library_id, mount_id FROM CloudMountLibraries"));
            for (const SqlRow& row : librariesNow) {
                const qint64 id = row.value(QStringLiteral("library_id")).toLongLong();
                const qint64 mountId = row.value(QStringLiteral("mount_id")).toLongLong();
                // Libraries of "local_folder" mounts stay even when the server does not list them.
                // A library whose mount no longer exists has an empty type here, so it is removed
                // unless kept.
                if (typeOf.value(mountId) != QLatin1String("local_folder") && !kept.contains(id)) {
                    co_await CloudMountController::removeLibraryForMerge(txn, id, after.removals);
                }
            }
        }
        co_return result;
    } catch (...) {
        // The log call needs co_await, which a catch block cannot contain, so the exception is
        // carried out of it and rethrown after the entry is written.
        failure = std::current_exception();
    }
    const QString text = QStringLiteral("mappingSoFar=") + mappingDescribe(mapping) + QStringLiteral(", error=") +
                         errorText(failure);
    co_await ImportLogService::instance().addLog(QStringLiteral("_buildMountIdMapping"), text);
    std::rethrow_exception(failure);
}

// To be called only once the merge's transaction has committed. Removals are finished first, then
// the keychain is filled, and the mounts are reloaded last, after their new values have been
// written. A std::exception from one keychain value does not keep the remaining ones from being
// written.
QCoro::Task<> SyncMountMapping::finishMergeAfterCommit(SyncMergeAfter after)
{
    QPointer<SyncServiceController> self(&sync_);
    // May be null when no mount controller is registered; its removals and the reload are then
    // skipped, but the keychain is still written.
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    if (mounts) {
        co_await mounts->finishMergeRemovals(after.removals);
    }
    // The wait above may outlive the sync controller, in which case the rest is dropped.
    if (!self) {
        co_return;
    }
    // The database is committed: a keychain write that fails now is logged, and the
    // mount asks for its value again.
    for (const auto& [key, value] : after.secrets) {
        try {
            co_await secure().putSecureData(key, value);
        } catch (const std::exception& error) {
            debugLog(QStringLiteral("sync"), QStringLiteral("A synced mount value was not kept: ") +
                                                 QString::fromUtf8(error.what()));
        }
    }
    for (const SyncMergeAfter::DriveTokens& tokens : after.driveTokens) {
        try {
            co_await CloudOAuthCredentials::write(tokens.mountId, tokens.provider, tokens.credentials, secure().cloudSecrets());
        } catch (const std::exception& error) {
            debugLog(QStringLiteral("sync"), QStringLiteral("Synced drive tokens were not kept: ") +
                                                 QString::fromUtf8(error.what()));
        }
    }
    if (after.readingListsChanged) {
        ReadingListOperations::notifyChanged();
    }
    // Looked up again, since the controller found earlier may have gone during the waits in
    // between.
    mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    if (self && mounts) {
        try {
            co_await mounts->loadMounts();
        } catch (const std::exception& error) {
            debugLog(QStringLiteral("sync"), QStringLiteral("Mounts not reloaded after a merge: ") +
                                                 QString::fromUtf8(error.what()));
        }
    }
}
