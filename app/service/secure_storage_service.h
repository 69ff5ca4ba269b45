#pragma once

#include "platform/serial_chain.h"
#include "platform/shared_future.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class KeychainStore;
struct CloudSecretStorage;

// The one access point to secure values (passwords, tokens, keys). Everything is read
// once into memory; writes go through to the system keychain. Values never reach the
// preferences file, a log or the console; values older versions kept in the preferences
// move into the keychain at their first read.
//
// Where the system has no keychain at all, the store starts empty and every write fails
// with a message saying so.
class SecureStorageService {
public:
    static SecureStorageService& instance();

    explicit SecureStorageService(std::shared_ptr<KeychainStore> store);
    ~SecureStorageService();

    QCoro::Task<> initialize();
    QCoro::Task<QString> getSecureData(QString key, QString defaultValue);
    QCoro::Task<> putSecureData(QString key, QString value);
    QCoro::Task<> removeSecureData(QString key);
    // The stored keys that begin with the prefix (the mount controller sweeps the keys of
    // mounts no row has any more).
    QCoro::Task<QStringList> secureKeys(QString prefix);

    // The three operations as the drive sign-ins and token stores take them.
    CloudSecretStorage cloudSecrets();

    // Why writes fail; empty while the keychain is reachable or before the first load.
    const QString& unavailableReason() const { return unavailableReason_; }

private:
    SharedFuture<void> loadAll();
    static QCoro::Task<> readAll(SecureStorageService* self);
    // Writes the store with `key` set to `value` (removed when absent), then the copy.
    QCoro::Task<> change(QString key, std::optional<QString> value);
    QCoro::Task<> writeChange(QString key, std::optional<QString> value);

    std::shared_ptr<KeychainStore> store_;
    std::optional<QHash<QString, QString>> cache_;
    std::optional<SharedFuture<void>> loading_;
    QString unavailableReason_;
    // The keychain holds one entry for all values: writes take turns, so none is lost.
    SerialChain writes_;
};
