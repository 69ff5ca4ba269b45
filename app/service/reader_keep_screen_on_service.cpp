/*
 * Works out whether the display should stay awake and passes the answer to a wake lock. Entering,
 * leaving and a change of the application state each update the fields and then call refresh(),
 * which appends a step to a chain of futures. A step reads the fields when its turn comes, not
 * when it was queued. The default wake lock asks the screen saver on the session bus and keeps the
 * returned cookie for the release.
 */
#include "app/service/reader_keep_screen_on_service.h"

#include "app/service/main_controller.h"
#include "platform/preferences_store.h"
#include "platform/diagnostics.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>

#include <optional>

namespace {

bool activeIn(Qt::ApplicationState state)
{
    // Hidden and suspended count as background; inactive (another window on top) does not.
    return state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
}

} // namespace

ReaderKeepScreenOnService& ReaderKeepScreenOnService::instance()
{
    // The application object becomes the parent, so it has to exist before the first call; later
    // calls do not set the parent again.
    static auto* service = new ReaderKeepScreenOnService({}, QCoreApplication::instance());
    return *service;
}

ReaderKeepScreenOnService::ReaderKeepScreenOnService(WakeLock wakeLock, QObject* parent)
    : QObject(parent), wakeLock_(wakeLock ? std::move(wakeLock) : WakeLock(&ReaderKeepScreenOnService::screenSaverWakeLock))
{
}

ReaderKeepScreenOnService::~ReaderKeepScreenOnService()
{
    disconnect(lifecycle_);
}

SharedFuture<void> ReaderKeepScreenOnService::enterReader(const void* owner)
{
    // The newest reader takes over at once. If B enters before A leaves, A's leaveReader() finds
    // another owner and returns, so the display stays awake across the change.
    owner_ = owner;
    // A second enterReader() without a leave in between must not connect the signal twice.
    if (!observing_) {
        observing_ = true;
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            lifecycle_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                                 &ReaderKeepScreenOnService::applicationStateChanged);
            // The signal reports changes only, so the present state has to be read once here.
            active_ = activeIn(QGuiApplication::applicationState());
        }
    }
    return refresh();
}

SharedFuture<void> ReaderKeepScreenOnService::leaveReader(const void* owner)
{
    // The second test covers a null `owner` while nobody owns the service, which would otherwise
    // count as a match.
    if (owner != owner_ || !owner_) {
        return SharedFuture<void>::ready();
    }
    owner_ = nullptr;
    observing_ = false;
    disconnect(lifecycle_);
    return refresh();
}

void ReaderKeepScreenOnService::applicationStateChanged(Qt::ApplicationState state)
{
    active_ = activeIn(state);
    refresh();
}

SharedFuture<void> ReaderKeepScreenOnService::refresh()
{
    // The new step receives the old end of the chain and then becomes the end itself, so two calls
    // of the wake lock do not overlap.
    chain_ = share(step(QPointer<ReaderKeepScreenOnService>(this), chain_));
    return chain_;
}

// Static and given a QPointer because the service may be destroyed while the step waits for the
// one before it.
QCoro::Task<> ReaderKeepScreenOnService::step(QPointer<ReaderKeepScreenOnService> self, SharedFuture<void> before)
{
    co_await before; // never fails: every step swallows its error
    if (!self) {
        co_return;
    }
    // Only the text "false" turns this off; while no preferences are cached the display is kept
    // awake.
    const bool wanted = MainController::hasCachedPrefs()
                            ? MainController::cachedPrefs().getString(QStringLiteral("keepScreenOn")) != QStringLiteral("false")
                            : true;
    // Read after the wait on purpose: if an enter and a leave both queue up behind a slow step,
    // both then see no owner and ask for off.
    const bool on = self->owner_ && self->active_ && wanted;
    try {
        // The copy lives in the coroutine frame, so the callable outlasts the service while its
        // task is suspended.
        WakeLock lock = self->wakeLock_;
        co_await lock(on);
    } catch (...) {
        debugLog(QStringLiteral("reader_keep_screen_on"),
                 QStringLiteral("applying reader screen wake lock: ") + errorText(std::current_exception()));
    }
}

namespace {

// One method call on the bus without blocking the UI thread: a missing service or a slow
// one answers with an error later, never with a wait now.
QCoro::Task<QDBusMessage> callWithoutWaiting(QDBusConnection bus, QDBusMessage message)
{
    Completer<QDBusMessage> done;
    // The watcher has no parent and frees itself once finished; the 5000 ms timeout makes sure
    // that a silent service also leads to a finish.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done, watcher]() mutable {
        done.complete(watcher->reply());
        watcher->deleteLater();
    });
    SharedFuture<QDBusMessage> reply = done.future();
    co_return co_await reply;
}

} // namespace

QCoro::Task<> ReaderKeepScreenOnService::screenSaverWakeLock(bool on)
{
    // Set exactly while an inhibition is held; static, so shared by all instances that use this
    // wake lock.
    static std::optional<uint> cookie;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
    // Already in the wanted state: a second Inhibit would overwrite the cookie needed to release
    // the first, and without a cookie there is nothing to release.
    if (on == cookie.has_value() || !bus.isConnected()) {
        co_return;
    }
    if (on) {
        QDBusMessage inhibit = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Inhibit"));
        inhibit << QCoreApplication::applicationName() << QStringLiteral("Reading");
        const QDBusMessage reply = co_await callWithoutWaiting(bus, inhibit);
        // An error reply leaves the cookie empty, so the next call with `on` tries again.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            cookie = reply.arguments().first().toUInt();
        }
    } else {
        QDBusMessage release = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("UnInhibit"));
        release << *cookie;
        // Forgotten only after it was written into the message, and before the wait, so the same
        // cookie is not released twice.
        cookie.reset();
        co_await callWithoutWaiting(bus, release);
    }
}
