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
//
// Every library of the user shares the one keychain entry, and the keys of a library's
// rows ("mount_" + row id...) mean another row in another library. With the library's
// own id those keys are stored as "library/" + id + "/" + key: a library reads, lists
// and removes only its own, and another library's process writing the entry meanwhile
// keeps them (each write starts from the entry as the keychain holds it).
class SecureStorageService {
public:
    // The library this process runs on (LibraryIdentity of the support folder).
    static SecureStorageService& instance();

    // Without `libraryId` every key is stored as it is named, as older versions did.
    explicit SecureStorageService(std::shared_ptr<KeychainStore> store, QString libraryId = {});
    ~SecureStorageService();

    // Keys of one library's rows rather than of the user.
    static bool isLibraryKey(const QString& key);
    const QString& libraryId() const { return libraryId_; }

    QCoro::Task<> initialize();
    QCoro::Task<QString> getSecureData(QString key, QString defaultValue);
    QCoro::Task<> putSecureData(QString key, QString value);
    QCoro::Task<> removeSecureData(QString key);
    // The stored keys that begin with the prefix, of this library and of the user (the
    // mount controller sweeps the keys of mounts no row has any more).
    QCoro::Task<QStringList> secureKeys(QString prefix);

    // Library keys as versions before the library's id stored them, one set for all
    // libraries, with their values; empty without a library id.
    QCoro::Task<QHash<QString, QString>> sharedLibraryValues();
    // Whether this library has taken its own of them (moveSharedValues) already.
    QCoro::Task<bool> sharedValuesMoved();
    // In one write: each of `taken` stored as this library's and removed from the shared
    // set, and the move marked done; the shared keys not taken stay for their libraries.
    QCoro::Task<> moveSharedValues(QHash<QString, QString> taken);

    // The three operations as the drive sign-ins and token stores take them.
    CloudSecretStorage cloudSecrets();

    // Why writes fail; empty while the keychain is reachable or before the first load.
    const QString& unavailableReason() const { return unavailableReason_; }

private:
    using Changes = QHash<QString, std::optional<QString>>;

    SharedFuture<void> loadAll();
    static QCoro::Task<> readAll(SecureStorageService* self);
    // The name a key is stored under.
    QString storedKey(const QString& key) const;
    bool isOwnKey(const QString& stored) const;
    // Writes the store with each stored key set to its value (removed when absent), then
    // the copy.
    QCoro::Task<> change(Changes changes);
    QCoro::Task<> writeChange(Changes changes);

    std::shared_ptr<KeychainStore> store_;
    QString libraryId_;
    QString scope_; // "library/" + id + "/", empty without an id
    std::optional<QHash<QString, QString>> cache_;
    std::optional<SharedFuture<void>> loading_;
    QString unavailableReason_;
    // The keychain holds one entry for all values: writes take turns, so none is lost.
    SerialChain writes_;
};
