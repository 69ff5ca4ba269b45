/*
 * Seals a JSON object of credentials into a text envelope with AES-256-GCM and opens it again,
 * under a key that PBKDF2 derives from the user's sync key. The coroutines read the sync key from
 * secure storage, hand byte arrays to a worker, and build or parse the envelope text around that
 * job. Opening reports failure as an empty optional, while sealing throws when the random source
 * or the cipher fails. A key change first opens and reseals the stored envelopes in memory, and
 * only then writes the keys and the database rows.
 */
#include "app/service/sync_credential_crypto.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sql_batch.h"
#include "app/database_controller/sqlite_database.h"
#include "app/service/cloud/cloud_json.h"
#include "app/service/cloud/sync_credential_envelope.h"
#include "app/service/secure_storage_service.h"

#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace {

// Borrowed, not owned: the store must outlive the calls made while it is set. Null selects the
// application's instance.
SecureStorageService* testStorage = nullptr;

// Used for sealing only; opening takes the salt from the parsed envelope.
constexpr int saltBytes = 16;
constexpr int nonceBytes = SyncCredentialEnvelope::nonceBytes;
constexpr int tagBytes = SyncCredentialEnvelope::tagBytes;
// AES-256 reads exactly 32 key bytes (256 bits), so this must change together with the cipher.
constexpr int envelopeKeyBytes = 32;

// Frees the context on every early return. Freeing null is allowed, so a failed allocation needs
// no special case here. Do not copy it, as two owners would free the same context.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Gives the same 32 bytes for the same password, salt and round count. The count is a parameter
// because opening must repeat the one recorded in the envelope.
std::optional<QByteArray> deriveKey(const QByteArray& password, const QByteArray& salt, int rounds)
{
    QByteArray key(envelopeKeyBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()), rounds,
                          EVP_sha256(), envelopeKeyBytes, reinterpret_cast<unsigned char*>(key.data())) != 1) {
        return std::nullopt;
    }
    return key;
}

// Throws instead of returning the zero-filled buffer: a constant salt and nonce would repeat the
// same key stream for different credentials.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throw std::runtime_error("The system's random source failed");
    }
    return bytes;
}

struct Sealed {
    QByteArray ciphertext;
    QByteArray tag;
};

// Runs on a worker: derivation and cipher on plain values only.
std::optional<Sealed> sealOnWorker(QByteArray password, QByteArray salt, QByteArray nonce, QByteArray plain)
{
    const std::optional<QByteArray> key = deriveKey(password, salt, SyncCredentialCrypto::iterations);
    if (!key) {
        return std::nullopt;
    }
    CipherContext c;
    int length = 0;
    Sealed out;
    // GCM adds no padding, so 100 plain bytes give 100 ciphertext bytes and the buffer needs no
    // spare block.
    out.ciphertext.resize(plain.size());
    out.tag.resize(tagBytes);
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set, since the length must be known by then. The tag exists only after the final
    // step. The chain stops at the first failure and tests the null context before using it.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.ciphertext.data()), &length,
                          reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.ciphertext.data()) + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagBytes, out.tag.data()) != 1) {
        return std::nullopt;
    }
    return out;
}

// Mirrors sealOnWorker. The arguments are the worker's own copies, so the job does not depend on
// the caller's objects.
std::optional<QByteArray> openOnWorker(QByteArray password, QByteArray salt, int rounds, QByteArray nonce,
                                       QByteArray ciphertext, QByteArray tag)
{
    const std::optional<QByteArray> key = deriveKey(password, salt, rounds);
    if (!key) {
        return std::nullopt;
    }
    CipherContext c;
    QByteArray plain(ciphertext.size(), '\0');
    int length = 0;
    // The expected tag is handed over before the final step, which compares it with the computed
    // one.
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key->constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &length,
                          reinterpret_cast<const unsigned char*>(ciphertext.constData()),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagBytes, tag.data()) != 1) {
        return std::nullopt;
    }
    // The tag decides: a wrong key or a changed byte ends here.
    if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + length, &length) != 1) {
        return std::nullopt;
    }
    // The update step has already filled this buffer before the tag was checked, so it may be
    // returned only from here.
    return plain;
}

} // namespace

void SyncCredentialCrypto::setSecureStorageForTesting(SecureStorageService* storage)
{
    testStorage = storage;
}

// Chosen anew at each access, so a replaced store takes effect with the next read or write.
SecureStorageService& SyncCredentialCrypto::secure()
{
    return testStorage ? *testStorage : SecureStorageService::instance();
}

// A missing entry reads as the empty string, which the other methods take to mean that no key is
// set.
QCoro::Task<QString> SyncCredentialCrypto::getSyncKey()
{
    const QString key = co_await secure().getSecureData(syncKeyKey, QString());
    co_return key;
}

QCoro::Task<bool> SyncCredentialCrypto::hasSyncKey()
{
    const QString key = co_await getSyncKey();
    co_return !key.isEmpty();
}

// Replaces the key alone and leaves stored envelopes as they are. When envelopes exist, go through
// changeSyncKey, which reseals them.
QCoro::Task<> SyncCredentialCrypto::saveSyncKey(QString key)
{
    co_await secure().putSecureData(syncKeyKey, key);
}

QCoro::Task<QString> SyncCredentialCrypto::encryptJson(QJsonObject credentials)
{
    const QString key = co_await getSyncKey();
    const QString envelope = co_await encryptJsonWithKey(std::move(credentials), key);
    co_return envelope;
}

// An empty result means an empty key, not a failure; failures throw.
QCoro::Task<QString> SyncCredentialCrypto::encryptJsonWithKey(QJsonObject credentials, QString key)
{
    if (key.isEmpty()) {
        co_return QString();
    }
    // Fresh for each call, so the same credentials sealed twice give two different envelopes, each
    // under its own derived key.
    const QByteArray salt = randomBytes(saltBytes);
    const QByteArray nonce = randomBytes(nonceBytes);
    const QByteArray plain = QJsonDocument(credentials).toJson(QJsonDocument::Compact);
    QFuture<std::optional<Sealed>> work = QtConcurrent::run(sealOnWorker, key.toUtf8(), salt, nonce, plain);
    const std::optional<Sealed> sealed = co_await work;
    if (!sealed) {
        throw std::runtime_error("The credentials could not be encrypted");
    }
    cloud_json::OrderedObject envelope;
    envelope.add(QStringLiteral("v"), 1)
        .add(QStringLiteral("kdf"), QStringLiteral("pbkdf2-hmac-sha256"))
        .add(QStringLiteral("iterations"), iterations)
        .add(QStringLiteral("salt"), QString::fromLatin1(salt.toBase64()))
        .add(QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64()))
        .add(QStringLiteral("ciphertext"), QString::fromLatin1(sealed->ciphertext.toBase64()))
        .add(QStringLiteral("mac"), QString::fromLatin1(sealed->tag.toBase64()));
    co_return QString::fromUtf8(envelope.text());
}

QCoro::Task<std::optional<QJsonObject>> SyncCredentialCrypto::decryptJson(QString envelope)
{
    // An empty stored key is not a special case: decryptJsonWithKey answers none for it, and the
    // previous key still gets its turn.
    const QString key = co_await getSyncKey();
    std::optional<QJsonObject> opened = co_await decryptJsonWithKey(envelope, key);
    if (!opened) {
        // A key change that stopped half-way: the envelope may still be under the old key.
        const QString previous = co_await secure().getSecureData(previousSyncKeyKey, QString());
        // With an equal previous key the second attempt would repeat the costly derivation only to
        // fail again.
        if (!previous.isEmpty() && previous != key) {
            opened = co_await decryptJsonWithKey(envelope, previous);
        }
    }
    co_return opened;
}

QCoro::Task<std::optional<QJsonObject>> SyncCredentialCrypto::decryptJsonWithKey(QString envelope, QString key)
{
    std::optional<QJsonObject> none;
    const std::optional<SyncCredentialEnvelope> parts = SyncCredentialEnvelope::parse(envelope);
    // Checked before the worker starts, so a malformed envelope or an empty key costs no
    // derivation.
    if (!parts || key.isEmpty()) {
        co_return none;
    }
    QFuture<std::optional<QByteArray>> work =
        QtConcurrent::run(openOnWorker, key.toUtf8(), parts->salt, parts->iterations, parts->nonce, parts->ciphertext, parts->tag);
    const std::optional<QByteArray> plain = co_await work;
    if (!plain) {
        co_return none;
    }
    // A matching tag proves only that the bytes are unchanged, so the payload must still parse
    // within the size limit and be an object; an array gives none.
    const std::optional<QJsonValue> payload = cloud_json::parse(*plain, SyncCredentialEnvelope::maxBytes);
    if (!payload || !payload->isObject()) {
        co_return none;
    }
    std::optional<QJsonObject> out = payload->toObject();
    co_return out;
}

QCoro::Task<bool> SyncCredentialCrypto::canDecryptAll(QStringList envelopes)
{
    const QString key = co_await getSyncKey();
    if (key.isEmpty()) {
        co_return false;
    }
    // Envelopes are opened one after another, each with its own derivation, and the first failure
    // ends the loop. An envelope that opens only with the previous key counts as opened.
    for (const QString& envelope : envelopes) {
        if (envelope.isEmpty()) {
            continue;
        }
        const std::optional<QJsonObject> opened = co_await decryptJson(envelope);
        if (!opened) {
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> SyncCredentialCrypto::canDecryptSavedCredentials()
{
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->rawQuery(
        QStringLiteral("SELECT enc_credentials FROM CloudMounts WHERE enc_credentials IS NOT NULL AND enc_credentials != ''"));
    // Must come before canDecryptAll, which answers false without a key even for an empty list.
    if (rows.isEmpty()) {
        co_return true;
    }
    QStringList envelopes;
    for (const SqlRow& row : rows) {
        envelopes.append(row.value(QStringLiteral("enc_credentials")).toString());
    }
    const bool all = co_await canDecryptAll(envelopes);
    co_return all;
}

QCoro::Task<bool> SyncCredentialCrypto::changeSyncKey(QString newKey)
{
    const QString current = co_await getSyncKey();
    // With no current key there is nothing to open envelopes with, so the new key is stored
    // without looking at the table.
    if (current.isEmpty()) {
        co_await saveSyncKey(newKey);
        co_return true;
    }
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->rawQuery(QStringLiteral(
        "SELECT mount_id, enc_credentials FROM CloudMounts WHERE enc_credentials IS NOT NULL AND enc_credentials != ''"));
    // Holds the new envelopes by mount until all rows have been opened, so that a row that fails
    // leaves storage and database untouched.
    QHash<qint64, QString> rewritten;
    for (const SqlRow& row : rows) {
        const QVariant id = row.value(QStringLiteral("mount_id"));
        // The update below finds its row by mount_id, so a row without one cannot be addressed.
        if (id.isNull()) {
            continue;
        }
        const std::optional<QJsonObject> opened = co_await decryptJson(row.value(QStringLiteral("enc_credentials")).toString());
        if (!opened) {
            co_return false; // nothing changed yet
        }
        const QString envelope = co_await encryptJsonWithKey(*opened, newKey);
        rewritten.insert(id.toLongLong(), envelope);
    }
    // Each step leaves a key that opens every envelope: the old one stays as the
    // previous key until all envelopes are under the new one.
    co_await secure().putSecureData(previousSyncKeyKey, current);
    co_await saveSyncKey(newKey);
    if (!rewritten.isEmpty()) {
        // One batch for all rows, so that the table does not end up with envelopes under two
        // different keys.
        SqlBatch batch;
        for (auto it = rewritten.cbegin(); it != rewritten.cend(); ++it) {
            batch.rawUpdate(QStringLiteral("UPDATE CloudMounts SET enc_credentials = ?, credential_schema_version = 1 "
                                           "WHERE mount_id = ?"),
                            QVariantList{it.value(), it.key()});
        }
        co_await db->commitBatch(std::move(batch));
    }
    // Must stay after the commit. If the commit throws, this line is not reached and decryptJson
    // can still fall back to the previous key.
    co_await secure().removeSecureData(previousSyncKeyKey);
    co_return true;
}
