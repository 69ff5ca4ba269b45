#include "app/service/secure_storage_service.h"

#include "app/service/cloud/cloud_secret_storage.h"

#include "app/service/main_controller.h"
#include "app/service/keychain_store.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The keychain entry that holds every secure value of the application.
const QString keychainService = QStringLiteral("top.tarvo.reader");
const QString keychainKey = QStringLiteral("secure_storage");
// A keychain entry is small; anything far larger is not ours.
constexpr qsizetype maxEntryLength = 16 * 1024 * 1024;

std::optional<QHash<QString, QString>> parseEntry(const QString& text)
{
    if (text.size() > maxEntryLength) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        return std::nullopt;
    }
    QHash<QString, QString> values;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            return std::nullopt;
        }
        values.insert(it.key(), it.value().toString());
    }
    return values;
}

QString formatEntry(const QHash<QString, QString>& values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

SecureStorageService& SecureStorageService::instance()
{
    static SecureStorageService service(std::make_shared<KeychainStore>(keychainService, keychainKey));
    return service;
}

SecureStorageService::SecureStorageService(std::shared_ptr<KeychainStore> store) : store_(std::move(store)) {}

SecureStorageService::~SecureStorageService() = default;

SharedFuture<void> SecureStorageService::loadAll()
{
    if (cache_) {
        return SharedFuture<void>::ready();
    }
    if (!loading_) {
        // Concurrent first callers share this one read.
        loading_ = share(readAll(this));
    }
    return *loading_;
}

QCoro::Task<> SecureStorageService::readAll(SecureStorageService* self)
{
    KeychainStore::ReadResult result;
    try {
        result = co_await self->store_->read();
    } catch (...) {
        self->loading_.reset(); // the next operation tries again
        throw;
    }
    QHash<QString, QString> values;
    QString reason;
    switch (result.status) {
    case KeychainStore::Status::found:
        if (auto parsed = parseEntry(result.value)) {
            values = std::move(*parsed);
        } else {
            // Never overwrite what may still be recovered by hand.
            reason = QStringLiteral("its entry in the keychain is damaged");
        }
        break;
    case KeychainStore::Status::absent:
        break;
    case KeychainStore::Status::unavailable:
        reason = QStringLiteral("no system keychain (Secret Service) is running: ") + result.reason;
        break;
    }
    self->unavailableReason_ = reason;
    self->cache_ = std::move(values);
    self->loading_.reset();
}

QCoro::Task<> SecureStorageService::initialize()
{
    co_await loadAll();
}

QCoro::Task<QStringList> SecureStorageService::secureKeys(QString prefix)
{
    co_await loadAll();
    QStringList keys;
    for (auto it = cache_->cbegin(); it != cache_->cend(); ++it) {
        if (it.key().startsWith(prefix)) {
            keys.append(it.key());
        }
    }
    keys.sort();
    co_return keys;
}

QCoro::Task<QString> SecureStorageService::getSecureData(QString key, QString defaultValue)
{
    co_await loadAll();
    if (cache_->contains(key)) {
        co_return cache_->value(key);
    }
    if (!MainController::hasCachedPrefs()) {
        co_return defaultValue;
    }
    std::optional<QString> legacy = MainController::cachedPrefs().getString(key);
    if (!legacy || legacy->isEmpty()) {
        co_return defaultValue;
    }
    if (!unavailableReason_.isEmpty()) {
        // Nowhere to move it: it stays where it is, and still reads.
        co_return std::move(*legacy);
    }
    co_await change(key, *legacy);
    co_await MainController::cachedPrefs().remove(key);
    co_return std::move(*legacy);
}

QCoro::Task<> SecureStorageService::putSecureData(QString key, QString value)
{
    co_await loadAll();
    co_await change(std::move(key), std::move(value));
}

QCoro::Task<> SecureStorageService::removeSecureData(QString key)
{
    co_await loadAll();
    co_await change(std::move(key), std::nullopt);
}

QCoro::Task<> SecureStorageService::change(QString key, std::optional<QString> value)
{
    if (!unavailableReason_.isEmpty()) {
        throw StateError(QStringLiteral("Cannot save to the secure store: ") + unavailableReason_);
    }
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    std::function<QCoro::Task<>()> job = [this, key, value]() { return writeChange(key, value); };
    QCoro::Task<> turn = writes_.run<void>(std::move(job));
    co_await std::move(turn);
}

QCoro::Task<> SecureStorageService::writeChange(QString key, std::optional<QString> value)
{
    QHash<QString, QString> next = *cache_;
    if (value) {
        next.insert(key, *value);
    } else if (!next.remove(key)) {
        co_return; // nothing stored under it
    }
    co_await store_->write(formatEntry(next));
    // The copy changes only once the keychain has taken the change.
    if (value) {
        cache_->insert(key, *value);
    } else {
        cache_->remove(key);
    }
}

CloudSecretStorage SecureStorageService::cloudSecrets()
{
    CloudSecretStorage storage;
    storage.read = [this](QString key) { return getSecureData(std::move(key), QString()); };
    storage.write = [this](QString key, QString value) { return putSecureData(std::move(key), std::move(value)); };
    storage.remove = [this](QString key) { return removeSecureData(std::move(key)); };
    return storage;
}
