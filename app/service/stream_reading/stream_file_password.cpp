#include "app/service/stream_reading/stream_file_password.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/secure_storage_service.h"

namespace {

SecureStorageService* streamPasswordStoreOverride = nullptr;

SecureStorageService& streamPasswordStore()
{
    return streamPasswordStoreOverride ? *streamPasswordStoreOverride : SecureStorageService::instance();
}

} // namespace

void StreamFilePassword::setStoreForTesting(SecureStorageService* store)
{
    streamPasswordStoreOverride = store;
}

QString StreamFilePassword::key(const QString& bookKey)
{
    return QStringLiteral("filePassword:stream:") + bookKey;
}

QCoro::Task<QString> StreamFilePassword::load(StreamBook book)
{
    QString kept;
    try {
        kept = co_await streamPasswordStore().getSecureData(key(book.uniqueId), QString());
    } catch (const std::exception&) {
        kept.clear(); // an unreadable keychain keeps nothing: the book asks again
    }
    const QString legacy = book.filePassword.value_or(QString());
    if (legacy.isEmpty()) {
        co_return kept;
    }
    // An older version stored it with the row, which sync copies in the clear.
    bool moved = kept == legacy;
    if (!moved) {
        // Awaited into a local: g++ 12 mishandles a co_await inside a condition.
        const bool stored = co_await store(book.uniqueId, legacy);
        moved = stored;
    }
    if (moved && book.streamBookId) {
        const QVariantMap cleared{{QStringLiteral("filePassword"), QString()}};
        co_await DatabaseControllerStreamLibraryOperations::updateStreamBook(*book.streamBookId, cleared);
    }
    co_return kept.isEmpty() ? legacy : kept;
}

QCoro::Task<bool> StreamFilePassword::store(QString bookKey, QString password)
{
    if (password.isEmpty()) {
        co_return false;
    }
    try {
        co_await streamPasswordStore().putSecureData(key(bookKey), password);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<> StreamFilePassword::clear(QString bookKey)
{
    try {
        co_await streamPasswordStore().removeSecureData(key(bookKey));
    } catch (const std::exception&) {
        // Nothing could be kept there either.
    }
}
