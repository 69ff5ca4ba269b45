#pragma once

#include "platform/shared_future.h"

#include <QObject>

#include <functional>

// Keeps the display awake while a reader is open, the application is in the foreground
// and "keepScreenOn" is not "false". One reader owns it at a time; calls of a reader that
// no longer owns it change nothing. Updates run in order, so the last one decides.
class ReaderKeepScreenOnService : public QObject {
    Q_OBJECT
public:
    // Turns keeping the display awake on or off.
    using WakeLock = std::function<QCoro::Task<>(bool on)>;

    static ReaderKeepScreenOnService& instance();

    explicit ReaderKeepScreenOnService(WakeLock wakeLock = {}, QObject* parent = nullptr);
    ~ReaderKeepScreenOnService() override;

    SharedFuture<void> enterReader(const void* owner);
    SharedFuture<void> leaveReader(const void* owner);
    SharedFuture<void> refresh();
    // The application-lifecycle hook while a reader is open.
    void applicationStateChanged(Qt::ApplicationState state);

    const void* owner() const { return owner_; }
    bool isActive() const { return active_; }

    // The desktop's screen saver over D-Bus (org.freedesktop.ScreenSaver Inhibit); no
    // such service leaves the display alone, silently.
    static QCoro::Task<> screenSaverWakeLock(bool on);

private:
    static QCoro::Task<> step(QPointer<ReaderKeepScreenOnService> self, SharedFuture<void> before);

    WakeLock wakeLock_;
    const void* owner_ = nullptr;
    bool observing_ = false;
    bool active_ = true;
    SharedFuture<void> chain_ = SharedFuture<void>::ready();
    QMetaObject::Connection lifecycle_;
};
