/*
 * Keeps one full-screen flag and one owner in step with the window. Requests from readers, the
 * window's own events and the Escape key all end in setFullscreen(), which signals changes. Owners
 * are compared by address only and never dereferenced.
 */
#include "app/service/reader_desktop_fullscreen_service.h"

#include "app/service/desktop_window_manager.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

ReaderDesktopFullscreenService& ReaderDesktopFullscreenService::instance()
{
    static auto* service = new ReaderDesktopFullscreenService(QCoreApplication::instance());
    return *service;
}

ReaderDesktopFullscreenService::ReaderDesktopFullscreenService(QObject* parent) : QObject(parent) {}

ReaderDesktopFullscreenService::~ReaderDesktopFullscreenService()
{
    if (manager_) {
        manager_->removeListener(this);
    }
}

void ReaderDesktopFullscreenService::initialize(DesktopWindowManager& manager)
{
    if (manager_) {
        return;
    }
    manager_ = &manager;
    manager.addListener(this);
    // The window may already be in full screen, and no event would report that later.
    setFullscreen(manager.isFullScreen());
    QCoreApplication::instance()->installEventFilter(this);
}

void ReaderDesktopFullscreenService::applyFullScreen(bool on)
{
    if (setter_) {
        setter_(on);
    } else if (manager_) {
        manager_->setFullScreen(on);
    }
}

SharedFuture<void> ReaderDesktopFullscreenService::enter(const void* owner)
{
    const void* previousOwner = owner_;
    const bool previous = fullscreen_;
    owner_ = owner;
    // The flag changes before the window is asked, so listeners hear of it first; a throw from the
    // window takes it back.
    setFullscreen(true);
    try {
        applyFullScreen(true);
    } catch (...) {
        // A listener or the window call may have changed the owner meanwhile; a newer owner is
        // kept.
        if (owner_ == owner) {
            owner_ = previousOwner;
        }
        setFullscreen(previous);
        return SharedFuture<void>::failed(std::current_exception());
    }
    return SharedFuture<void>::ready();
}

SharedFuture<void> ReaderDesktopFullscreenService::exit(const void* owner)
{
    if (owner != owner_) {
        return SharedFuture<void>::ready();
    }
    return share(exitRun(QPointer<ReaderDesktopFullscreenService>(this), owner));
}

// Static with a guarded pointer, because the service may be destroyed while this coroutine waits.
QCoro::Task<> ReaderDesktopFullscreenService::exitRun(QPointer<ReaderDesktopFullscreenService> self, const void* owner)
{
    // After the frame in hand, so the reader's last picture is not cut short.
    Completer<void> frame;
    QTimer::singleShot(0, self.data(), [frame]() mutable { frame.complete(); });
    co_await frame.future();
    // Ownership is tested again after the wait: another reader may have taken over, or Escape may
    // have cleared it.
    if (!self || owner != self->owner_) {
        co_return;
    }
    self->owner_ = nullptr;
    self->setFullscreen(false);
    try {
        self->applyFullScreen(false);
    } catch (...) {
        self->owner_ = owner;
        self->setFullscreen(true);
        throw;
    }
}

void ReaderDesktopFullscreenService::attachReader(const void* owner)
{
    // This replaces an earlier owner: once reader B attaches, a pending exit by reader A does
    // nothing.
    if (fullscreen_) {
        owner_ = owner;
    }
}

bool ReaderDesktopFullscreenService::handleKeyEvent(const QKeyEvent& event)
{
    if (event.type() != QEvent::KeyPress || event.key() != Qt::Key_Escape || !fullscreen_) {
        return false;
    }
    // However full screen came about, Escape leaves it.
    owner_ = nullptr;
    setFullscreen(false);
    applyFullScreen(false);
    return true;
}

bool ReaderDesktopFullscreenService::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application and sees events for all its objects; key presses
    // delivered to non-widgets, such as a QWindow, are passed on. The type test must precede the
    // cast.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && handleKeyEvent(*static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ReaderDesktopFullscreenService::setFullscreen(bool fullscreen)
{
    // The window's own event after enter() finds the flag already set, so no second signal goes
    // out.
    if (fullscreen_ != fullscreen) {
        fullscreen_ = fullscreen;
        emit fullscreenChanged(fullscreen);
    }
}
