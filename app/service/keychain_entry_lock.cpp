/*
 * Maps a keychain entry to a lock file and polls for it without blocking the thread; an empty
 * pointer tells the caller that it has no turn.
 */
#include "app/service/keychain_entry_lock.h"

#include "platform/async_timers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// A write holds its turn for a read and a write of the keychain: a few milliseconds.
constexpr std::chrono::milliseconds retryEvery(10);

QString fileNamePart(QString text)
{
    // Distinct names may map to one file ("a b" and "a_b" both give "a_b"); such entries merely
    // wait for each other.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    return text.replace(unsafe, QStringLiteral("_"));
}

} // namespace

QString KeychainEntryLock::path(const QString& service, const QString& key)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) {
        return {};
    }
    return cache + QStringLiteral("/tarvo-keychain/") + fileNamePart(service) + QLatin1Char('.') + fileNamePart(key) +
           QStringLiteral(".lock");
}

QCoro::Task<std::unique_ptr<QLockFile>> KeychainEntryLock::take(QString service, QString key,
                                                                 std::chrono::milliseconds patience)
{
    const QString file = path(service, key);
    if (file.isEmpty() || !QDir().mkpath(QFileInfo(file).absolutePath())) {
        co_return std::unique_ptr<QLockFile>{};
    }
    auto lock = std::make_unique<QLockFile>(file);
    QElapsedTimer waited;
    waited.start();
    while (!lock->tryLock(0)) {
        // Waiting helps only while someone else holds the lock, so other errors end the loop at
        // once. The lock is tried before the time is checked, so even zero patience gets one
        // attempt.
        if (lock->error() != QLockFile::LockFailedError || waited.elapsed() >= patience.count()) {
            co_return std::unique_ptr<QLockFile>{};
        }
        co_await delay(retryEvery);
    }
    co_return lock;
}
