/*
 * Checks a fingerprint by talking to fprintd over D-Bus. Each query first finds the default reader
 * with defaultDevice() and sends its calls through callFprint(); an error reply turns into false.
 * A verification claims the reader, subscribes to its status signal, starts the scan and then
 * waits on the listener's future. That future is settled either by the reader's signal or by the
 * user closing the prompt, whichever comes first.
 */
#include "app/service/biometric_auth_service.h"

#include "app/generated/l10n.h"
#include "app/service/user_notice.h"
#include "platform/shared_future.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLabel>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

const QString fprintService = QStringLiteral("net.reactivated.Fprint");
const QString fprintDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
// fprintd answers at once; a stuck daemon must not hold the unlock forever.
constexpr int biometricCallTimeoutMs = 10000;

// The parameters are taken by value so that they live in the coroutine's frame and stay valid
// while it is suspended. Errors and timeouts come back as a message too, so callers must look at
// the reply's type before using its arguments.
QCoro::Task<QDBusMessage> callFprint(QDBusConnection bus, QString path, QString interface, QString method,
                                     QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(fprintService, path, interface, method);
    message.setArguments(arguments);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, biometricCallTimeoutMs));
    // A call that has already failed or been answered needs no wait.
    if (!watcher->isFinished()) {
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    }
    const QDBusMessage reply = watcher->reply();
    co_return reply;
}

// The default reader's object path; empty without fprintd or a reader.
QCoro::Task<QString> defaultDevice(QDBusConnection bus)
{
    if (!bus.isConnected()) {
        co_return QString();
    }
    const QDBusMessage reply = co_await callFprint(bus, QStringLiteral("/net/reactivated/Fprint/Manager"),
                                                   QStringLiteral("net.reactivated.Fprint.Manager"),
                                                   QStringLiteral("GetDefaultDevice"), QVariantList());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return QString();
    }
    const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    co_return path;
}

} // namespace

void detail::BiometricVerifyListener::finish(bool matched)
{
    // The reader's result and the closing of the prompt can both arrive here; the flag lets the
    // first one stand and keeps `done` from being completed twice.
    if (!finished) {
        finished = true;
        done.complete(matched);
    }
}

void detail::BiometricVerifyListener::onVerifyStatus(const QString& result, bool last)
{
    // A match settles the verification at once, even without `last`. Other results end it only
    // when flagged as last: "verify-no-match" with `last` set gives false, while
    // "verify-swipe-too-short" without it keeps waiting for another try.
    if (result == QLatin1String("verify-match")) {
        finish(true);
    } else if (last && result != QLatin1String("verify-retry-scan")) {
        finish(false);
    }
}

BiometricAuthService& BiometricAuthService::instance()
{
    static BiometricAuthService service;
    return service;
}

QCoro::Task<bool> BiometricAuthService::isDeviceSupported()
{
    const QString device = co_await defaultDevice(bus());
    co_return !device.isEmpty();
}

QCoro::Task<bool> BiometricAuthService::canCheckBiometrics()
{
    const QDBusConnection connection = bus();
    const QString device = co_await defaultDevice(connection);
    if (device.isEmpty()) {
        co_return false;
    }
    // The empty name is the user the caller runs as.
    const QVariantList currentUser{QString()};
    const QDBusMessage reply = co_await callFprint(connection, device, fprintDeviceInterface,
                                                   QStringLiteral("ListEnrolledFingers"), currentUser);
    // fprintd answers with an error when the user has no enrolled prints, so an error reply and an
    // empty list both mean no.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return false;
    }
    co_return !reply.arguments().constFirst().toStringList().isEmpty();
}

QCoro::Task<bool> BiometricAuthService::authenticate(QString reason, QPointer<QWidget> context)
{
    QDBusConnection connection = bus();
    const QString device = co_await defaultDevice(connection);
    // The widget can be destroyed while this coroutine is suspended, hence the QPointer and the
    // repeated checks before the prompt is shown.
    if (device.isEmpty() || !context) {
        co_return false;
    }
    const QVariantList currentUser{QString()};
    const QVariantList anyFinger{QStringLiteral("any")};
    const QDBusMessage claimed =
        co_await callFprint(connection, device, fprintDeviceInterface, QStringLiteral("Claim"), currentUser);
    if (claimed.type() != QDBusMessage::ReplyMessage || !context) {
        co_return false;
    }
    auto listener = std::make_unique<detail::BiometricVerifyListener>();
    // Subscribed before VerifyStart, since a finger already on the reader could produce a status
    // right after the start, and a signal sent before the subscription would be lost. The
    // connection is by name, so the slot's signature must match the text in SLOT().
    connection.connect(fprintService, device, fprintDeviceInterface, QStringLiteral("VerifyStatus"), listener.get(),
                       SLOT(onVerifyStatus(QString, bool)));
    const QDBusMessage started = co_await callFprint(connection, device, fprintDeviceInterface,
                                                     QStringLiteral("VerifyStart"), anyFinger);
    bool matched = false;
    if (started.type() == QDBusMessage::ReplyMessage && context) {
        // The prompt: the reason and a way out; closing it counts as a failure.
        UserNotice& notice = UserNotice::current();
        const S& texts = notice.textsAt(context);
        // The prompt's callback may run after this call has ended and the listener is gone; the
        // QPointer is null by then.
        QPointer<detail::BiometricVerifyListener> raw(listener.get());
        UserNotice::Question question{texts.biometricAuth(), reason, {{texts.cancel(), false}}};
        question.onClosed = [raw](const QVariant&) {
            if (raw) {
                raw->finish(false);
            }
        };
        const std::shared_ptr<UserNotice::Shown> shown = notice.ask(context, std::move(question));
        matched = co_await awaitShared(listener->done.future());
        if (shown) {
            // Takes the prompt down once the reader has decided. Should this trigger onClosed,
            // finish() ignores it because the result is already settled.
            shown->close(matched);
        }
        co_await callFprint(connection, device, fprintDeviceInterface, QStringLiteral("VerifyStop"), QVariantList());
    }
    connection.disconnect(fprintService, device, fprintDeviceInterface, QStringLiteral("VerifyStatus"),
                          listener.get(), SLOT(onVerifyStatus(QString, bool)));
    // Also reached when VerifyStart failed, because fprintd keeps the reader claimed for this
    // connection until it is released. The reply is not examined; the result is already decided.
    co_await callFprint(connection, device, fprintDeviceInterface, QStringLiteral("Release"), QVariantList());
    co_return matched;
}

