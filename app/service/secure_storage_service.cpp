#include "app/service/secure_storage_service.h"

#include "app/service/cloud/cloud_secret_storage.h"

#include "app/service/main_controller.h"
#include "app/service/keychain_entry_lock.h"
#include "app/service/keychain_store.h"
#include "app/service/library_identity.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace {

// The keychain entry that holds every secure value of the application.
const QString keychainService = QStringLiteral("top.tarvo.reader");
const QString keychainKey = QStringLiteral("secure_storage");
// A keychain entry is small; anything far larger is not ours.
constexpr qsizetype maxEntryLength = 16 * 1024 * 1024;
// Every library's own keys begin so.
const QString libraryScopes = QStringLiteral("library/");
// Stored in a library's scope once its keys of the shared set have moved there; not a
// library key, so no listing shows it.
const QString sharedMovedMarker = QStringLiteral(".shared_keys_moved");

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
    static SecureStorageService service(std::make_shared<KeychainStore>(keychainService, keychainKey),
                                        LibraryIdentity::load(AppPaths::supportDir()));
    return service;
}

SecureStorageService::SecureStorageService(std::shared_ptr<KeychainStore> store, QString libraryId)
    : store_(std::move(store)), libraryId_(std::move(libraryId)),
      scope_(libraryId_.isEmpty() ? QString() : libraryScopes + libraryId_ + QLatin1Char('/'))
{
}

bool SecureStorageService::isLibraryKey(const QString& key)
{
    // The secrets of mounts, keyed by the row id each library numbers from 1.
    return key.startsWith(QLatin1String("mount_"));
}

QString SecureStorageService::storedKey(const QString& key) const
{
    return scope_.isEmpty() || !isLibraryKey(key) ? key : scope_ + key;
}

bool SecureStorageService::isOwnKey(const QString& stored) const
{
    return !scope_.isEmpty() && stored.startsWith(scope_);
}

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
        QString key = it.key();
        if (isOwnKey(key)) {
            key = key.mid(scope_.size());
            if (!isLibraryKey(key)) {
                continue;
            }
        } else if (key.startsWith(libraryScopes) || (!scope_.isEmpty() && isLibraryKey(key))) {
            continue; // another library's, or the shared set of older versions
        }
        if (key.startsWith(prefix)) {
            keys.append(key);
        }
    }
    keys.sort();
    co_return keys;
}

QCoro::Task<QHash<QString, QString>> SecureStorageService::sharedLibraryValues()
{
    co_await loadAll();
    QHash<QString, QString> values;
    if (scope_.isEmpty()) {
        co_return values;
    }
    for (auto it = cache_->cbegin(); it != cache_->cend(); ++it) {
        if (isLibraryKey(it.key())) {
            values.insert(it.key(), it.value());
        }
    }
    co_return values;
}

QCoro::Task<bool> SecureStorageService::sharedValuesMoved()
{
    co_await loadAll();
    co_return scope_.isEmpty() || cache_->contains(scope_ + sharedMovedMarker);
}

QCoro::Task<> SecureStorageService::moveSharedValues(QHash<QString, QString> taken)
{
    co_await loadAll();
    if (scope_.isEmpty()) {
        co_return;
    }
    Changes changes;
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
        changes.insert(scope_ + it.key(), it.value());
        changes.insert(it.key(), std::nullopt);
    }
    changes.insert(scope_ + sharedMovedMarker, QStringLiteral("1"));
    co_await change(std::move(changes));
}

QCoro::Task<QString> SecureStorageService::getSecureData(QString key, QString defaultValue)
{
    co_await loadAll();
    const QString stored = storedKey(key);
    if (cache_->contains(stored)) {
        co_return cache_->value(stored);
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
    Changes moved;
    moved.insert(stored, *legacy);
    co_await change(std::move(moved));
    co_await MainController::cachedPrefs().remove(key);
    co_return std::move(*legacy);
}

QCoro::Task<> SecureStorageService::putSecureData(QString key, QString value)
{
    co_await loadAll();
    Changes put;
    put.insert(storedKey(key), std::move(value));
    co_await change(std::move(put));
}

QCoro::Task<> SecureStorageService::removeSecureData(QString key)
{
    co_await loadAll();
    Changes removal;
    removal.insert(storedKey(key), std::nullopt);
    co_await change(std::move(removal));
}

QCoro::Task<> SecureStorageService::change(Changes changes)
{
    if (!unavailableReason_.isEmpty()) {
        throw StateError(QStringLiteral("Cannot save to the secure store: ") + unavailableReason_);
    }
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    std::function<QCoro::Task<>()> job = [this, changes]() { return writeChange(changes); };
    QCoro::Task<> turn = writes_.run<void>(std::move(job));
    co_await std::move(turn);
}

QCoro::Task<> SecureStorageService::writeChange(Changes changes)
{
    // The entry as it is now: another library's process may have written it since this
    // one read it, and what it wrote stays. Its turn keeps another process from writing
    // between this read and this write.
    const std::unique_ptr<QLockFile> turn = co_await KeychainEntryLock::take(store_->service(), store_->key());
    const KeychainStore::ReadResult current = co_await store_->read();
    QHash<QString, QString> fresh;
    if (current.status == KeychainStore::Status::found) {
        std::optional<QHash<QString, QString>> parsed = parseEntry(current.value);
        if (!parsed) {
            throw StateError(QStringLiteral("Cannot save to the secure store: its entry in the keychain is damaged"));
        }
        fresh = std::move(*parsed);
    } else if (current.status == KeychainStore::Status::unavailable) {
        throw StateError(QStringLiteral("Cannot save to the secure store: ") + current.reason);
    }
    QHash<QString, QString> next = fresh;
    // This library's own keys are this process's alone: its copy is what they are.
    for (auto it = next.begin(); it != next.end();) {
        it = isOwnKey(it.key()) ? next.erase(it) : std::next(it);
    }
    for (auto it = cache_->cbegin(); it != cache_->cend(); ++it) {
        if (isOwnKey(it.key())) {
            next.insert(it.key(), it.value());
        }
    }
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value()) {
            next.insert(it.key(), *it.value());
        } else {
            next.remove(it.key());
        }
    }
    if (next != fresh) {
        co_await store_->write(formatEntry(next));
    }
    // The copy changes only once the keychain has taken the change.
    cache_ = std::move(next);
}

CloudSecretStorage SecureStorageService::cloudSecrets()
{
    CloudSecretStorage storage;
    storage.read = [this](QString key) { return getSecureData(std::move(key), QString()); };
    storage.write = [this](QString key, QString value) { return putSecureData(std::move(key), std::move(value)); };
    storage.remove = [this](QString key) { return removeSecureData(std::move(key)); };
    return storage;
}
