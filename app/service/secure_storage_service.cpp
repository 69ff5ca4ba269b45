#include "app/service/secure_storage_service.h"

SecureStorageService& SecureStorageService::instance()
{
    static SecureStorageService service;
    return service;
}

SharedFuture<void> SecureStorageService::loadAll()
{
    if (cache_) {
        return SharedFuture<void>::ready();
    }
    if (!loading_) {
        // Concurrent first callers share this one read.
        cache_.emplace();
        loading_ = SharedFuture<void>::ready();
    }
    return *loading_;
}

QCoro::Task<> SecureStorageService::initialize()
{
    co_await loadAll();
}

QCoro::Task<QString> SecureStorageService::getSecureData(QString key, QString defaultValue)
{
    co_await loadAll();
    co_return cache_->value(key, defaultValue);
}

QCoro::Task<> SecureStorageService::putSecureData(QString key, QString value)
{
    co_await loadAll();
    cache_->insert(key, value);
}

QCoro::Task<> SecureStorageService::removeSecureData(QString key)
{
    co_await loadAll();
    cache_->remove(key);
}
