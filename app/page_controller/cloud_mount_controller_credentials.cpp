/*
 * Moves mount credentials between the keychain, the loaded mounts and the database row. Loading
 * asks the keychain first, falls back to the row's scrambled copies or its encrypted envelope, and
 * writes what it recovers back to the keychain. Renewed tokens go to the keychain, then into the
 * row's envelope if SyncCredentialCrypto yields one, and then the mounts are loaded again. Server
 * mounts go through the secureSlots table, while Baidu and the other drives have token sets of
 * their own. Passwords and tokens enter the row only inside the envelope.
 */
#include "app/page_controller/cloud_mount_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/errors/cloud_oauth_exception.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/cloud/cloud_drive_session.h"
#include "app/service/cloud/cloud_oauth_credentials.h"
#include "app/service/mount_credential_crypto.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QHash>
#include <QJsonDocument>
#include <QRandomGenerator>

using MountOps = DatabaseControllerCloudMountOperations;

namespace {

// The six connection values: key suffix, then the record's fields.
struct SecureSlot {
    // Serves as part of the keychain key and, behind enc_, as the column name: url gives enc_url.
    // Renaming a suffix cuts off the values already stored under it.
    const char* suffix;
    std::optional<QString> CloudMount::* value;
    QString CloudMount::* scrambled;
    bool secret;
};

// Loading, recovering and writing all walk this table. A further secret entry would also need its
// own envelope member, because readOldScrambledRow takes a secret slot other than password for the
// backup password.
const SecureSlot secureSlots[] = {
    {"url", &CloudMount::url, &CloudMount::encUrl, false},
    {"account", &CloudMount::account, &CloudMount::encAccount, false},
    {"password", &CloudMount::password, &CloudMount::encPassword, true},
    {"backupUrl", &CloudMount::backupUrl, &CloudMount::encBackupUrl, false},
    {"backupAccount", &CloudMount::backupAccount, &CloudMount::encBackupAccount, false},
    {"backupPassword", &CloudMount::backupPassword, &CloudMount::encBackupPassword, true},
};

// The members of a server mount's envelope: the passwords, which never go into the row.
const QString envelopePassword = QStringLiteral("password");
const QString envelopeBackupPassword = QStringLiteral("backup_password");

// A missing keychain entry is read as empty text. Turned into nullopt, it lets readOldScrambledRow
// tell a lacking value by the optional alone.
std::optional<QString> presentText(const QString& value)
{
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

bool isServerMount(const CloudMount& mount)
{
    return !mount.isOAuthMount() && !mount.isLocalOnly();
}

// Text that is no number or does not fit into 64 bits gives 0, and so does an empty string.
qint64 wholeNumber(const QString& text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

// Takes a number stored as a JSON number or as text: 3600 and "3600" both give 3600. Null,
// booleans and objects give 0.
qint64 jsonWholeNumber(const QJsonValue& value)
{
    if (value.isDouble()) {
        return static_cast<qint64>(value.toDouble());
    }
    return value.isString() ? wholeNumber(value.toString()) : 0;
}

} // namespace

// An empty value deletes the entry instead of storing an empty one. A caller that wants to keep
// the old value has to check first, as storeRenewedCloudreveToken does.
QCoro::Task<> CloudMountController::saveOptionalSecure(qint64 mountId, QString suffix, QString value)
{
    if (value.isEmpty()) {
        co_await secure().removeSecureData(secureKey(mountId, suffix));
    } else {
        co_await secure().putSecureData(secureKey(mountId, suffix), value);
    }
}

// Fills the connection values in place, so the mount must stay alive until the task ends. What the
// keychain returns replaces the fields' earlier values, and the kind of mount decides the rest:
// for drives and Baidu, url and account are set again from the account data. A mount without a
// numeric id is left as it is.
QCoro::Task<> CloudMountController::loadSecureValues(CloudMount& mount)
{
    const std::optional<qint64> id = mount.numericId();
    if (!id) {
        co_return;
    }
    for (const SecureSlot& slot : secureSlots) {
        const QString value = co_await secure().getSecureData(secureKey(*id, QString::fromLatin1(slot.suffix)), QString());
        mount.*slot.value = presentText(value);
    }
    if (mount.isInternationalDrive()) {
        co_await loadOAuthCredentials(mount);
    } else if (mount.type == QLatin1String("baidu_netdisk")) {
        co_await loadBaiduCredentials(mount);
        co_await repairBaiduStableId(mount);
    } else if (isServerMount(mount)) {
        const bool kept = co_await readOldScrambledRow(mount);
        // Without a keychain the row's copies are the only ones: the row stays as it is.
        if (kept && (!mount.stableId || mount.stableId->isEmpty()) && mount.url && !mount.url->isEmpty()) {
            // A mount with an address but no stable id gets one here. If readOldScrambledRow has
            // already written the row, stableId is set by now and this second write is skipped.
            co_await persistEncryptedCredentials(mount);
        }
    }
}

// Fills only the slots the keychain left unset, and returns false if a recovered value could not
// be stored there. The caller must have checked the numeric id, which is dereferenced at once.
QCoro::Task<bool> CloudMountController::readOldScrambledRow(CloudMount& mount)
{
    const qint64 id = *mount.numericId();
    // Values the keychain lacks come back from the row (a synced device): addresses and
    // accounts from their scrambled copies, passwords from the envelope or, in rows of
    // older versions, from their scrambled copies. An empty keychain value never
    // replaces one found here.
    std::optional<QJsonObject> envelope;
    // One key derivation, and only for a password the keychain lacks.
    const bool wantsBackup = !mount.backupPassword && (mount.backupUrl || !mount.encBackupUrl.isEmpty());
    // A lacking backup password opens the envelope only if there is a backup address, either
    // loaded or still waiting scrambled in the row.
    if (!mount.encCredentials.isEmpty() && (!mount.password || wantsBackup)) {
        envelope = co_await SyncCredentialCrypto::decryptJson(mount.encCredentials);
    }
    bool kept = true;
    for (const SecureSlot& slot : secureSlots) {
        if (mount.*slot.value) {
            continue;
        }
        QString recovered = MountCredentialCrypto::decrypt(mount.*slot.scrambled);
        // For a password, the envelope's member wins over the scrambled copy, which stays in use
        // when the envelope has no such member.
        if (slot.secret && envelope) {
            const QString member = envelope->value(slot.value == &CloudMount::password ? envelopePassword
                                                                                     : envelopeBackupPassword)
                                       .toString();
            if (!member.isEmpty()) {
                recovered = member;
            }
        }
        if (recovered.isEmpty()) {
            continue;
        }
        mount.*slot.value = recovered;
        try {
            co_await secure().putSecureData(secureKey(id, QString::fromLatin1(slot.suffix)), recovered);
        } catch (const std::exception& error) {
            // No keychain: the value serves this run and the row keeps its copy.
            kept = false;
            debugLog(QStringLiteral("mounts"), QStringLiteral("Mount value not kept in the keychain: ") +
                                                   QString::fromUtf8(error.what()));
        }
    }
    // One failed keychain write holds back the whole row, since persistEncryptedCredentials blanks
    // both password copies together.
    if (kept && (!mount.encPassword.isEmpty() || !mount.encBackupPassword.isEmpty())) {
        // An old row: its passwords leave the synced table.
        co_await persistEncryptedCredentials(mount);
    }
    co_return kept;
}

// Builds the column values for the row and sets the same values on the mount, so the two agree
// once the caller has written them. An empty map means there is no address and nothing to write.
QCoro::Task<QVariantMap> CloudMountController::credentialColumns(CloudMount& mount)
{
    QVariantMap columns;
    if (!mount.url || mount.url->isEmpty()) {
        co_return columns;
    }
    // A stable id once made stays: folder sort ids and synced rows know the mount by it.
    const QString stableId = mount.stableId && !mount.stableId->isEmpty()
                                 ? *mount.stableId
                                 : MountCredentialCrypto::generateStableId(mount.type, *mount.url,
                                                                           mount.account.value_or(QString()));
    mount.stableId = stableId;
    columns.insert(QStringLiteral("stable_id"), stableId);
    for (const SecureSlot& slot : secureSlots) {
        // Passwords never go into the row, scrambled or not.
        const QString copy = slot.secret ? QString() : MountCredentialCrypto::encrypt((mount.*slot.value).value_or(QString()));
        // For the two passwords the copy is empty, which clears a scrambled one left in an old
        // row.
        mount.*slot.scrambled = copy;
        columns.insert(QStringLiteral("enc_") + QString::fromLatin1(slot.suffix), copy);
    }
    QJsonObject secrets{{QStringLiteral("provider"), mount.type}};
    if (mount.password) {
        secrets.insert(envelopePassword, *mount.password);
    }
    if (mount.backupPassword) {
        secrets.insert(envelopeBackupPassword, *mount.backupPassword);
    }
    // The provider member is there from the start, so a size of 1 means no password, and 2 or 3
    // means there is something to seal. At 1, enc_credentials stays out of the map and the row
    // keeps what it has.
    if (secrets.size() > 1) {
        // Without a sync key the passwords stay on this device; the other one asks.
        const QString envelope = co_await SyncCredentialCrypto::encryptJson(secrets);
        if (!envelope.isEmpty()) {
            columns.insert(QStringLiteral("enc_credentials"), envelope);
            columns.insert(QStringLiteral("credential_schema_version"), 1);
            mount.encCredentials = envelope;
            mount.credentialSchemaVersion = 1;
        }
    }
    co_return columns;
}

// Seals the passwords of server mounts that have no envelope yet, for instance those added before
// there was a sync key, and returns how many it sealed. A second run skips the mounts already
// done.
QCoro::Task<int> CloudMountController::sealPasswordsWithSyncKey()
{
    if (!co_await SyncCredentialCrypto::hasSyncKey()) {
        co_return 0;
    }
    QPointer<CloudMountController> self(this);
    int sealed = 0;
    // Runs over a copy, because mounts_ may change while a row is being written.
    for (CloudMount mount : QList<CloudMount>(mounts_)) {
        if (!isServerMount(mount) || !mount.encCredentials.isEmpty() || (!mount.password && !mount.backupPassword)) {
            continue;
        }
        co_await persistEncryptedCredentials(mount);
        if (!self) {
            co_return sealed;
        }
        if (mount.encCredentials.isEmpty()) {
            continue;
        }
        // The loop variable is a copy too. Without carrying the envelope over to the loaded mount,
        // the next run would seal the same mount again.
        for (CloudMount& kept : self->mounts_) {
            if (kept.id == mount.id) {
                kept.encCredentials = mount.encCredentials;
                kept.credentialSchemaVersion = mount.credentialSchemaVersion;
            }
        }
        ++sealed;
    }
    co_return sealed;
}

// Changes the mount as well as the row. Without a numeric id or an address neither is touched;
// without a database the mount has the new values and the row stays as it was.
QCoro::Task<> CloudMountController::persistEncryptedCredentials(CloudMount& mount)
{
    const std::optional<qint64> id = mount.numericId();
    if (!id) {
        co_return;
    }
    const QVariantMap columns = co_await credentialColumns(mount);
    if (columns.isEmpty()) {
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    if (db) {
        co_await MountOps::updateCloudMountColumns(*db, *id, columns);
    }
}

// Takes the tokens from the keychain or, on a device that lacks them, from the row's envelope,
// which is then copied to the keychain. The mount's url becomes the broker named with the tokens,
// and account the provider's user id. With no tokens in either place oauthCredentials is empty,
// and connectOAuthMount gives null.
QCoro::Task<> CloudMountController::loadOAuthCredentials(CloudMount& mount)
{
    const qint64 id = *mount.numericId();
    const CloudSecretStorage storage = secure().cloudSecrets();
    std::optional<QJsonObject> tokens = co_await CloudOAuthCredentials::read(id, mount.type, storage);
    if (!tokens && !mount.encCredentials.isEmpty()) {
        const std::optional<QJsonObject> opened = co_await SyncCredentialCrypto::decryptJson(mount.encCredentials);
        if (opened) {
            co_await CloudOAuthCredentials::write(id, mount.type, *opened, storage);
            tokens = opened;
        }
    }
    mount.oauthCredentials = tokens;
    const QString backend = tokens ? tokens->value(QStringLiteral("backend_url")).toString() : QString();
    mount.url = backend.isEmpty() ? CloudOAuthSignInFlow::configuredBroker() : backend;
    mount.account = mount.providerUid;
    if (!tokens) {
        co_return;
    }
    const CloudOAuthResult result = CloudOAuthResult::fromJson(*tokens);
    // Tokens of another account or binding must not serve this mount. The throw comes before the
    // live session is given them.
    if (result.providerUid != mount.providerUid || result.bindingId != mount.bindingId) {
        throw CloudOAuthException(QStringLiteral("TOKEN_BINDING_ACCOUNT_MISMATCH"));
    }
    // Connectors made by connectOAuthMount share this session, so the loaded tokens are handed to
    // it rather than to each connector.
    if (const std::shared_ptr<CloudDriveSession> session = driveSessions_.value(id)) {
        session->replaceResult(result);
    }
}

QCoro::Task<> CloudMountController::loadBaiduCredentials(CloudMount& mount)
{
    const qint64 id = *mount.numericId();
    QHash<QString, QString> stored;
    for (const char* suffix : {"baidu_accessToken", "baidu_refreshToken", "baidu_expiresAt", "baidu_refreshGeneration",
                               "baidu_bindingId", "baidu_avatarUrl", "baidu_backendUrl"}) {
        const QString value = co_await secure().getSecureData(secureKey(id, QString::fromLatin1(suffix)), QString());
        stored.insert(QString::fromLatin1(suffix), value);
    }
    const auto read = [&stored](const char* suffix) { return stored.value(QString::fromLatin1(suffix)); };
    mount.accessToken = presentText(read("baidu_accessToken"));
    mount.refreshToken = presentText(read("baidu_refreshToken"));
    mount.expiresAt = wholeNumber(read("baidu_expiresAt"));
    mount.refreshGeneration = wholeNumber(read("baidu_refreshGeneration"));
    const QString binding = read("baidu_bindingId");
    if (!binding.isEmpty()) {
        mount.bindingId = binding;
    }
    const QString avatar = read("baidu_avatarUrl");
    if (!avatar.isEmpty() && mount.accountAvatarUrl.isEmpty()) {
        mount.accountAvatarUrl = avatar;
    }
    mount.url = presentText(read("baidu_backendUrl"));
    mount.account = mount.providerUid;
    if ((!mount.accessToken || !mount.refreshToken || mount.accountAvatarUrl.isEmpty()) && !mount.encCredentials.isEmpty()) {
        const std::optional<QJsonObject> tokens = co_await SyncCredentialCrypto::decryptJson(mount.encCredentials);
        if (tokens) {
            co_await saveBaiduCredentialsToSecureStorage(id, *tokens);
            mount.accessToken = presentText(tokens->value(QStringLiteral("access_token")).toString());
            mount.refreshToken = presentText(tokens->value(QStringLiteral("refresh_token")).toString());
            mount.expiresAt = jsonWholeNumber(tokens->value(QStringLiteral("expires_at")));
            mount.refreshGeneration = jsonWholeNumber(tokens->value(QStringLiteral("refresh_generation")));
            // An envelope without this member leaves the mount's binding id alone. The avatar
            // below follows the same rule.
            if (tokens->contains(QStringLiteral("binding_id"))) {
                mount.bindingId = tokens->value(QStringLiteral("binding_id")).toString();
            }
            if (tokens->contains(QStringLiteral("avatar_url"))) {
                mount.accountAvatarUrl = tokens->value(QStringLiteral("avatar_url")).toString();
            }
            mount.url = presentText(tokens->value(QStringLiteral("backend_url")).toString());
        }
    }
}

// Recomputes the stable id from the provider's user id and the binding id, the same input
// persistBaiduTokenUpdate uses, so both arrive at the same id. The row is written only when the id
// differs, which spares an ordinary load the write.
QCoro::Task<> CloudMountController::repairBaiduStableId(CloudMount& mount)
{
    if (mount.providerUid.isEmpty() || mount.bindingId.isEmpty()) {
        co_return;
    }
    const QString expected =
        MountCredentialCrypto::generateStableId(QStringLiteral("baidu_netdisk"), mount.providerUid, mount.bindingId);
    if (mount.stableId == expected) {
        co_return;
    }
    mount.stableId = expected;
    DatabaseControllerCloudMountOperations::OAuthInfo info;
    info.stableId = expected;
    info.mountPath = mount.mountPath;
    info.accountDisplay = mount.accountDisplay;
    info.accountAvatarUrl = mount.accountAvatarUrl;
    info.providerUid = mount.providerUid;
    info.bindingId = mount.bindingId;
    info.envelope = mount.encCredentials;
    info.credentialSchemaVersion = mount.credentialSchemaVersion;
    co_await MountOps::updateCloudMountOAuthInfo(*mount.numericId(), info);
}

// Stores a token object under the keys loadBaiduCredentials reads. Numbers go in as decimal text,
// which wholeNumber turns back on load.
QCoro::Task<> CloudMountController::saveBaiduCredentialsToSecureStorage(qint64 mountId, QJsonObject tokens)
{
    // A local for the lambdas: g++ 12 hands a lambda's capture of a coroutine parameter garbage.
    const QJsonObject tokenValues = tokens;
    const auto text = [&tokenValues](const char* key) { return tokenValues.value(QLatin1String(key)).toString(); };
    const auto number = [&tokenValues](const char* key) {
        return QString::number(jsonWholeNumber(tokenValues.value(QLatin1String(key))));
    };
    // Only a missing backend_url falls back to the configured broker; an empty one is treated like
    // the other empty values below.
    const QString backend = tokens.contains(QStringLiteral("backend_url")) ? text("backend_url")
                                                                            : CloudOAuthSignInFlow::configuredBroker();
    const QList<std::pair<const char*, QString>> values{
        {"baidu_accessToken", text("access_token")},   {"baidu_refreshToken", text("refresh_token")},
        {"baidu_expiresAt", number("expires_at")},     {"baidu_refreshGeneration", number("refresh_generation")},
        {"baidu_bindingId", text("binding_id")},       {"baidu_avatarUrl", text("avatar_url")},
        {"baidu_backendUrl", backend},
    };
    for (const auto& [suffix, value] : values) {
        const QString key = secureKey(mountId, QString::fromLatin1(suffix));
        if (value.isEmpty()) {
            // An empty value never replaces a stored one.
            const QString stored = co_await secure().getSecureData(key, QString());
            if (!stored.isEmpty()) {
                continue;
            }
        }
        co_await secure().putSecureData(key, value);
    }
}

// The suffixes must match those saveBaiduCredentialsToSecureStorage writes; one left out here
// would stay in the keychain after the removal.
QCoro::Task<> CloudMountController::removeBaiduCredentials(qint64 mountId)
{
    for (const char* suffix : {"baidu_accessToken", "baidu_refreshToken", "baidu_expiresAt", "baidu_refreshGeneration",
                               "baidu_bindingId", "baidu_avatarUrl", "baidu_backendUrl"}) {
        co_await secure().removeSecureData(secureKey(mountId, QString::fromLatin1(suffix)));
    }
}

// Gives a copy, so the token updates can keep using it across their co_awaits even if mounts_ is
// loaded anew.
std::optional<CloudMount> CloudMountController::loadedMount(qint64 mountId) const
{
    for (const CloudMount& candidate : mounts_) {
        if (candidate.numericId() == mountId) {
            return candidate;
        }
    }
    return std::nullopt;
}

// For drives and Baidu, url holds the broker address that loading put there; the configured broker
// stands in when there is none.
QString CloudMountController::brokerBase(const CloudMount& mount)
{
    return mount.url && !mount.url->isEmpty() ? *mount.url : CloudOAuthSignInFlow::configuredBroker();
}

// Stores the tokens a drive session has renewed. An update for a mount no longer in mounts_ is
// dropped. The account check comes before any write, so tokens of another account or binding leave
// keychain and row as they were.
QCoro::Task<> CloudMountController::persistOAuthTokenUpdate(qint64 mountId, CloudOAuthResult result)
{
    const std::optional<CloudMount> mount = loadedMount(mountId);
    if (!mount) {
        co_return;
    }
    if (result.providerUid != mount->providerUid || result.bindingId != mount->bindingId) {
        throw CloudOAuthException(QStringLiteral("TOKEN_BINDING_ACCOUNT_MISMATCH"));
    }
    const QString backend = brokerBase(*mount);
    const QJsonObject tokens = QJsonDocument::fromJson(result.toJson(mount->type, backend).text()).object();
    // The keychain write is what counts: the session goes on with these tokens.
    co_await CloudOAuthCredentials::write(mountId, mount->type, tokens, secure().cloudSecrets());
    const QString envelope = co_await SyncCredentialCrypto::encryptJson(tokens);
    if (!envelope.isEmpty()) {
        DatabaseControllerCloudMountOperations::EnvelopeDetails details;
        details.bindingId = result.bindingId;
        details.accountDisplay = result.displayName;
        details.accountAvatarUrl = result.avatarUrl;
        co_await MountOps::updateCloudMountEncryptedCredentials(mountId, envelope, details);
    }
    co_await loadMounts();
}

QCoro::Task<> CloudMountController::persistBaiduTokenUpdate(qint64 mountId, BaiduOAuthResult result)
{
    const std::optional<CloudMount> mount = loadedMount(mountId);
    if (!mount) {
        co_return;
    }
    const QString backend = brokerBase(*mount);
    const QJsonObject tokens = QJsonDocument::fromJson(result.toCredentialJson(backend).text()).object();
    co_await saveBaiduCredentialsToSecureStorage(mountId, tokens);
    const QString envelope = co_await SyncCredentialCrypto::encryptJson(tokens);
    if (!envelope.isEmpty()) {
        DatabaseControllerCloudMountOperations::EnvelopeDetails details;
        details.stableId =
            MountCredentialCrypto::generateStableId(QStringLiteral("baidu_netdisk"), result.providerUid, result.bindingId);
        details.bindingId = result.bindingId;
        // Name and avatar are set only when the renewal brought them, so an empty answer is not
        // passed on as a new value.
        if (!result.displayName.isEmpty()) {
            details.accountDisplay = result.displayName;
        }
        if (!result.avatarUrl.isEmpty()) {
            details.accountAvatarUrl = result.avatarUrl;
        }
        co_await MountOps::updateCloudMountEncryptedCredentials(mountId, envelope, details);
    }
    co_await loadMounts();
}

// Uses the settings' id once a settings controller is registered. Until then a random 64-bit
// number in hex serves; it is static, so repeated calls agree, and the next run draws a new one.
QCoro::Task<QString> CloudMountController::getClientInstanceId()
{
    if (SettingsPageController* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        const QString id = co_await settings->getClientInstanceId();
        co_return id;
    }
    // Before the settings load (tests): an id for this run.
    static const QString runId = QString::number(QRandomGenerator::system()->generate64(), 16);
    co_return runId;
}
