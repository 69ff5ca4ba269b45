#pragma once

#include "platform/shared_future.h"

#include <QHash>
#include <QString>

#include <optional>

// The one access point to secure values (passwords, tokens, keys). Everything is read
// once into memory; writes go through. Values never reach the preferences file, a log
// or the console.
//
// Until the system keychain is connected, the store is this process's memory only: the
// load finds it empty, and values last until the application ends.
class SecureStorageService {
public:
    static SecureStorageService& instance();

    QCoro::Task<> initialize();
    QCoro::Task<QString> getSecureData(QString key, QString defaultValue);
    QCoro::Task<> putSecureData(QString key, QString value);
    QCoro::Task<> removeSecureData(QString key);

private:
    SecureStorageService() = default;
    SharedFuture<void> loadAll();

    std::optional<QHash<QString, QString>> cache_;
    std::optional<SharedFuture<void>> loading_;
};
