/*
 * Runs one QtKeychain job per call and turns its outcome into a result or a StateError. A read
 * tells a missing entry and a missing keychain service apart from real failures, asking the
 * session bus when the library's error is too vague to decide. A write has no such middle way:
 * whatever is not success is thrown.
 */
#include "app/service/keychain_store.h"

#include "platform/tarvo_error.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

// Whether the session has any keychain service at all, running or startable on demand.
// Without one a read fails for good, which is no error of the store.
bool anyKeychainOnTheBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    const QStringList names = {QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                               QStringLiteral("org.kde.kwalletd5")};
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("ListActivatableNames"));
    // Blocks the calling thread for up to five seconds. A failed reply only loses the startable
    // services; those already running are still found below.
    const QDBusReply<QStringList> activatable = bus.call(call, QDBus::Block, 5000);
    for (const QString& name : names) {
        if (bus.interface()->isServiceRegistered(name) || (activatable.isValid() && activatable.value().contains(name))) {
            return true;
        }
    }
    return false;
}

bool isUnavailable(QKeychain::Error error)
{
    if (error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented) {
        return true;
    }
    // OtherError is ambiguous, so the bus is asked, and only then: with a service present it is a
    // real failure, without one the keychain is unavailable.
    return error == QKeychain::OtherError && !anyKeychainOnTheBus();
}

} // namespace

KeychainStore::KeychainStore(QString service, QString key) : service_(std::move(service)), key_(std::move(key)) {}

QCoro::Task<KeychainStore::ReadResult> KeychainStore::read()
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
    // By default a job deletes itself once finished. Here the unique_ptr owns it, and its error
    // and text are read after the wait.
    job->setAutoDelete(false);
    // With no keychain the job must fail rather than fall back to storage in plain text.
    job->setInsecureFallback(false);
    job->setKey(key_);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    ReadResult result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = Status::found;
        result.value = job->textData();
        break;
    case QKeychain::EntryNotFound:
        result.status = Status::absent;
        break;
    default:
        if (!isUnavailable(job->error())) {
            throw StateError(QStringLiteral("Cannot read the secure store: ") + job->errorString());
        }
        result.status = Status::unavailable;
        result.reason = job->errorString();
        break;
    }
    co_return result;
}

QCoro::Task<> KeychainStore::write(QString value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service_);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key_);
    job->setTextData(value);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    // An unavailable keychain throws here too, since the value has not been kept.
    if (job->error() != QKeychain::NoError) {
        throw StateError(QStringLiteral("Cannot write the secure store: ") + job->errorString());
    }
}
