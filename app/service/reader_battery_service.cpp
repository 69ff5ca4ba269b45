/*
 * Answers the battery level from an installed source if there is one, otherwise by asking UPower
 * over D-Bus without blocking. The reply is checked step by step, and whatever cannot be read as a
 * finite percentage of a present battery ends as nullopt.
 */
#include "app/service/reader_battery_service.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

ReaderBatteryService::Source& source()
{
    static ReaderBatteryService::Source slot;
    return slot;
}

} // namespace

void ReaderBatteryService::setSource(Source replacement)
{
    source() = std::move(replacement);
}

QCoro::Task<std::optional<int>> ReaderBatteryService::level()
{
    if (source()) {
        // The copy lives in this coroutine's frame, so the callable outlasts the wait even if
        // setSource() replaces the slot meanwhile.
        const Source read = source();
        co_return co_await read();
    }
    co_return co_await readUPower(QDBusConnection::systemBus());
}

QCoro::Task<std::optional<int>> ReaderBatteryService::readUPower(QDBusConnection bus)
{
    if (!bus.isConnected()) {
        co_return std::nullopt;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    message << QStringLiteral("org.freedesktop.UPower.Device");
    // A missing service answers with an error at once; a stuck one times out.
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, callTimeoutMs));
    // A call that has already finished needs no wait for its signal.
    if (!watcher->isFinished()) {
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    }
    const QDBusPendingReply<QVariantMap> reply = *watcher;
    if (reply.isError()) {
        co_return std::nullopt;
    }
    const QVariantMap properties = reply.value();
    // A property absent from the map reads as false here, so it counts as no battery.
    if (!properties.value(QStringLiteral("IsPresent")).toBool()) {
        co_return std::nullopt;
    }
    bool ok = false;
    const double percent = properties.value(QStringLiteral("Percentage")).toDouble(&ok);
    if (!ok || !std::isfinite(percent)) {
        co_return std::nullopt;
    }
    // Clamping comes before rounding: 79.6 gives 80 and 100.4 gives 100. NaN has been turned away
    // above, since clamping would let it through.
    const int level = static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0)));
    co_return level;
}
