#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// Where the sign-in records and drive tokens live: the system keychain in the app
// (SecureStorageService::cloudSecrets), memory in tests. A read of a missing key gives the
// empty text.
struct CloudSecretStorage {
    std::function<QCoro::Task<QString>(QString key)> read;
    std::function<QCoro::Task<>(QString key, QString value)> write;
    std::function<QCoro::Task<>(QString key)> remove;
};
