#include "app/service/reader_keep_screen_on_service.h"

#include "app/main_controller.h"
#include "platform/preferences_store.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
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
    owner_ = owner;
    if (!observing_) {
        observing_ = true;
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            lifecycle_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                                 &ReaderKeepScreenOnService::applicationStateChanged);
            active_ = activeIn(QGuiApplication::applicationState());
        }
    }
    return refresh();
}

SharedFuture<void> ReaderKeepScreenOnService::leaveReader(const void* owner)
{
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
    chain_ = share(step(QPointer<ReaderKeepScreenOnService>(this), chain_));
    return chain_;
}

QCoro::Task<> ReaderKeepScreenOnService::step(QPointer<ReaderKeepScreenOnService> self, SharedFuture<void> before)
{
    co_await before; // never fails: every step swallows its error
    if (!self) {
        co_return;
    }
    const bool wanted = MainController::hasCachedPrefs()
                            ? MainController::cachedPrefs().getString(QStringLiteral("keepScreenOn")) != QStringLiteral("false")
                            : true;
    const bool on = self->owner_ && self->active_ && wanted;
    try {
        WakeLock lock = self->wakeLock_;
        co_await lock(on);
    } catch (...) {
        debugLog(QStringLiteral("reader_keep_screen_on"),
                 QStringLiteral("applying reader screen wake lock: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> ReaderKeepScreenOnService::screenSaverWakeLock(bool on)
{
    static std::optional<uint> cookie;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
    if (on == cookie.has_value() || !bus.isConnected() || !bus.interface()
        || !bus.interface()->isServiceRegistered(service).value()) {
        co_return;
    }
    QDBusInterface screenSaver(service, QStringLiteral("/org/freedesktop/ScreenSaver"), service, bus);
    if (on) {
        const QDBusReply<uint> reply =
            screenSaver.call(QStringLiteral("Inhibit"), QCoreApplication::applicationName(), QStringLiteral("Reading"));
        if (reply.isValid()) {
            cookie = reply.value();
        }
    } else {
        screenSaver.call(QStringLiteral("UnInhibit"), *cookie);
        cookie.reset();
    }
    co_return;
}
