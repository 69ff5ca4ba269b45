#pragma once

#include <QDBusConnection>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The battery charge the reader's information bar shows. On the desktop it comes from
// UPower's display device on the system bus (Percentage, while IsPresent holds). No
// service, no battery or a bus error give no level, silently.
class ReaderBatteryService {
public:
    using Source = std::function<QCoro::Task<std::optional<int>>()>;

    static constexpr int callTimeoutMs = 5000;

    // Percent 0..100, or none.
    static QCoro::Task<std::optional<int>> level();
    // Tests put their own levels in; an empty source restores the system's.
    static void setSource(Source source);

    // Asks UPower on the given bus.
    static QCoro::Task<std::optional<int>> readUPower(QDBusConnection bus);
};
