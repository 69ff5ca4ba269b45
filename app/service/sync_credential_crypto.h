#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class SecureStorageService;

// The sync-key envelope: a mount's secrets (drive tokens, server passwords) encrypted
// with a key derived from the user's credential sync key, stored in the row's
// "enc_credentials" so that another device that knows the key restores them after a sync.
// The envelope is JSON: "v" 1, "kdf" "pbkdf2-hmac-sha256", "iterations" 120000, then
// Base64 "salt" (16 bytes), "nonce" (12), "ciphertext" and "mac" (the 128-bit GCM tag).
// Key derivation runs on a worker thread.
//
// Changing the key keeps the old one as "cloudCredentialSyncKeyPrevious" until every
// envelope is rewritten, and decryption tries both, so a stop half-way loses nothing.
class SyncCredentialCrypto {
public:
    static inline const QString syncKeyKey = QStringLiteral("cloudCredentialSyncKey");
    static inline const QString previousSyncKeyKey = QStringLiteral("cloudCredentialSyncKeyPrevious");
    static constexpr int iterations = 120000;

    static QCoro::Task<QString> getSyncKey();
    static QCoro::Task<bool> hasSyncKey();
    static QCoro::Task<> saveSyncKey(QString key);

    // The empty text when no key is set.
    static QCoro::Task<QString> encryptJson(QJsonObject credentials);
    static QCoro::Task<QString> encryptJsonWithKey(QJsonObject credentials, QString key);
    // With the stored key, then the previous one. None on any failure, never an error.
    static QCoro::Task<std::optional<QJsonObject>> decryptJson(QString envelope);
    static QCoro::Task<std::optional<QJsonObject>> decryptJsonWithKey(QString envelope, QString key);

    // False without a key; else whether every non-empty envelope opens.
    static QCoro::Task<bool> canDecryptAll(QStringList envelopes);
    // True when no mount holds an envelope; else `canDecryptAll` of them.
    static QCoro::Task<bool> canDecryptSavedCredentials();
    // Re-encrypts every mount's envelope under the new key (all in one transaction). False,
    // changing nothing, when one of them does not open with the current key.
    static QCoro::Task<bool> changeSyncKey(QString newKey);

    // Tests give their own store; none puts the application's back.
    static void setSecureStorageForTesting(SecureStorageService* storage);

private:
    static SecureStorageService& secure();
};
