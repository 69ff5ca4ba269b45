/*
 * Wraps one top-level widget behind a manager object that changes its state, reports its events
 * and runs the pointer-driven moves and resizes of a frameless window. Events come in through one
 * event filter placed on two objects: the widget, for bounds, state, activation and closing, and
 * its native window, for the pointer. The filter turns them into listener calls through notify. A
 * system operation is recorded when it starts, marked as ending when the pointer returns, and
 * reported as finished once a short timer has run out without new bounds.
 */
#include "app/service/desktop_window_manager.h"

#include "app/service/desktop_window_listener.h"
#include "platform/async_timers.h"
#include "platform/tarvo_error.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace {

// How long after the pointer comes back the last bounds of a system move may still
// arrive; each of them restarts the wait.
constexpr int operationSettleMs = 60;

// The edges must not be empty: an empty set would fall through to the vertical cursor.
// updateEdgeCursor asks only for non-empty ones.
Qt::CursorShape cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Equal flags mean top-left (both set) or bottom-right (neither set), which share the
        // falling diagonal. Right and top give false against true, so the rising one is chosen.
        const bool falling = edges.testFlag(Qt::LeftEdge) == edges.testFlag(Qt::TopEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

} // namespace

DesktopWindowManager& DesktopWindowManager::of(QWidget* widget)
{
    QWidget* top = widget->window();
    // Only direct children are searched, so a dialog nested inside this window, with a manager of
    // its own, is not mistaken for it. The manager created below is a child of the window and is
    // deleted with it.
    if (auto* existing = top->findChild<DesktopWindowManager*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new DesktopWindowManager(top);
}

DesktopWindowManager::DesktopWindowManager(QWidget* window) : QObject(window), window_(window)
{
    operationEnd_.setSingleShot(true);
    operationEnd_.setInterval(operationSettleMs);
    connect(&operationEnd_, &QTimer::timeout, this, &DesktopWindowManager::finishSystemOperation);
    // The filter sees the widget's events before the widget does, which is what allows a close to
    // be stopped. The call after it covers a window that already has its native handle; otherwise
    // the handle is picked up on Show or WinIdChange.
    window->installEventFilter(this);
    watchWindowHandle();
}

bool DesktopWindowManager::canPosition()
{
    // A prefix test, so that variants such as "wayland-egl" count as well.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void DesktopWindowManager::setTitleBarHidden(bool hidden)
{
    if (window_ && window_->windowFlags().testFlag(Qt::FramelessWindowHint) != hidden) {
        // Visibility has to be read before the flag is changed, because the change itself hides
        // the window and a later reading would be false.
        const bool visible = window_->isVisible();
        window_->setWindowFlag(Qt::FramelessWindowHint, hidden);
        if (visible) {
            window_->show(); // changing the flags hides a shown window
        }
    }
}

void DesktopWindowManager::setMinimumSize(QSize size)
{
    if (window_) {
        window_->setMinimumSize(size);
    }
}

void DesktopWindowManager::setTitle(const QString& title)
{
    if (window_) {
        window_->setWindowTitle(title);
    }
}

QCoro::Task<> DesktopWindowManager::waitUntilReadyToShow()
{
    // The manager is a child of the window and dies with it, so after the suspension below only
    // this local pointer may be used to learn whether the window still exists, not a member.
    QPointer<QWidget> window = window_;
    if (!window) {
        throw StateError(QStringLiteral("The window is gone"));
    }
    window->winId(); // creates the native window with the options set so far
    watchWindowHandle();
    co_await nextEventLoopTurn();
    if (!window) {
        throw StateError(QStringLiteral("The window is gone"));
    }
}

QRect DesktopWindowManager::bounds() const
{
    return window_ ? window_->geometry() : QRect();
}

void DesktopWindowManager::setBounds(const QRect& bounds)
{
    if (!window_) {
        return;
    }
    // Without positioning only the size is applied, and the top-left corner of the bounds is
    // ignored.
    if (canPosition()) {
        window_->setGeometry(bounds);
    } else {
        window_->resize(bounds.size());
    }
}

void DesktopWindowManager::setPosition(const QPoint& position)
{
    if (window_ && canPosition()) {
        window_->move(position);
    }
}

bool DesktopWindowManager::isMaximized() const
{
    return window_ && window_->isMaximized();
}

bool DesktopWindowManager::isFullScreen() const
{
    return window_ && window_->isFullScreen();
}

bool DesktopWindowManager::isMinimized() const
{
    return window_ && window_->isMinimized();
}

void DesktopWindowManager::maximize()
{
    if (window_) {
        // Clearing the minimized flag makes the window come up as well as maximize. The other
        // flags stay, so a full-screen window remains full screen.
        window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    }
}

void DesktopWindowManager::unmaximize()
{
    if (window_) {
        window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
    }
}

void DesktopWindowManager::setFullScreen(bool fullScreen)
{
    if (!window_) {
        return;
    }
    // Only the flags concerned are changed. A maximized window that enters full screen keeps its
    // maximized flag and is maximized again on leaving.
    const Qt::WindowStates state = window_->windowState();
    window_->setWindowState(fullScreen ? (state & ~Qt::WindowMinimized) | Qt::WindowFullScreen
                                       : state & ~Qt::WindowFullScreen);
}

void DesktopWindowManager::minimize()
{
    if (window_) {
        window_->setWindowState(window_->windowState() | Qt::WindowMinimized);
    }
}

void DesktopWindowManager::restore()
{
    if (window_) {
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    }
}

void DesktopWindowManager::show()
{
    if (window_) {
        window_->show();
        // Showing can create the native window, so the pointer filter is brought up to date here
        // too.
        watchWindowHandle();
    }
}

void DesktopWindowManager::focus()
{
    if (window_) {
        window_->raise();
        window_->activateWindow();
    }
}

QCoro::Task<> DesktopWindowManager::close()
{
    QPointer<QWidget> window = window_;
    if (!window) {
        co_return;
    }
    // Read before closing, because close() runs the filter and the listeners synchronously and one
    // of them may change the setting. With prevention on, the filter ignores the event, close()
    // returns false, and that is not an error.
    const bool prevented = preventClose_;
    const bool closed = window->close();
    // A prevented close is a request: the listeners were told and decide.
    if (!closed && !prevented) {
        throw StateError(QStringLiteral("The window refused to close"));
    }
    co_return;
}

void DesktopWindowManager::startDragging()
{
    startSystemOperation(SystemOperation::move, {});
}

void DesktopWindowManager::startResizing(Qt::Edges edges)
{
    startSystemOperation(SystemOperation::resize, edges);
}

Qt::Edges DesktopWindowManager::resizeEdgesAt(const QPoint& position) const
{
    Qt::Edges edges;
    // A maximized, full-screen or minimized window has no resize band, so presses at its border go
    // on to the widgets.
    if (!window_ || window_->isMaximized() || window_->isFullScreen() || window_->isMinimized()) {
        return edges;
    }
    const QSize size = window_->size();
    // With a border of 6 and a width of 800, x from 0 to 5 is the left edge and from 794 to 799
    // the right. The two axes are tested apart, so (3, 3) gives left and top together, a corner.
    // In a window narrower than two bands the left edge wins.
    if (position.x() < resizeBorder) {
        edges |= Qt::LeftEdge;
    } else if (position.x() >= size.width() - resizeBorder) {
        edges |= Qt::RightEdge;
    }
    if (position.y() < resizeBorder) {
        edges |= Qt::TopEdge;
    } else if (position.y() >= size.height() - resizeBorder) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

void DesktopWindowManager::addListener(DesktopWindowListener* listener)
{
    // A listener registered twice would be told of each event twice. The list holds plain pointers
    // and owns nothing, so a listener must remove itself before it is destroyed.
    if (!listeners_.contains(listener)) {
        listeners_.append(listener);
    }
}

void DesktopWindowManager::removeListener(DesktopWindowListener* listener)
{
    listeners_.removeAll(listener);
}

template <typename Handler>
void DesktopWindowManager::notify(Handler handler)
{
    // A listener may unregister others (or itself) while being told.
    const QList<DesktopWindowListener*> listeners = listeners_;
    // The loop runs over the copy while the check reads the live list: a listener removed during
    // the round is skipped, and one added during it is first told of the next event.
    for (DesktopWindowListener* listener : listeners) {
        if (listeners_.contains(listener)) {
            (listener->*handler)();
        }
    }
}

bool DesktopWindowManager::eventFilter(QObject* watched, QEvent* event)
{
    // Anything but the widget can only be its native window, or an earlier one that is no longer
    // watched. Returning false lets the event go on to its target.
    if (watched != window_) {
        return watched == watchedHandle_ ? windowHandleEvent(event) : false;
    }
    switch (event->type()) {
    case QEvent::Move:
        if (!window_->isMinimized()) {
            // Bounds that arrive while an operation is ending push its end back. With the pointer
            // back at 0 ms and a move event at 40 ms, the end is reported at 100 ms instead of 60.
            if (operationEnding_) {
                operationEnd_.start();
            }
            notify(&DesktopWindowListener::onWindowMove);
        }
        break;
    case QEvent::Resize:
        if (!window_->isMinimized()) {
            if (operationEnding_) {
                operationEnd_.start();
            }
            notify(&DesktopWindowListener::onWindowResize);
        }
        break;
    case QEvent::WindowStateChange:
        // The event carries only the old state; the new one is already set on the window.
        windowStateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState(), window_->windowState());
        break;
    case QEvent::WindowActivate:
        notify(&DesktopWindowListener::onWindowFocus);
        break;
    case QEvent::WindowDeactivate:
        notify(&DesktopWindowListener::onWindowBlur);
        break;
    // The native window can be replaced during the widget's life, for example after a flag change,
    // and the filter has to follow it.
    case QEvent::WinIdChange:
    case QEvent::Show:
        watchWindowHandle();
        break;
    case QEvent::Close:
        if (preventClose_) {
            // Both steps are needed: ignoring the event makes close() return false, and returning
            // true keeps it from the widget's own close handler.
            event->ignore();
            notify(&DesktopWindowListener::onWindowClose);
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

void DesktopWindowManager::windowStateChanged(Qt::WindowStates before, Qt::WindowStates now)
{
    // True only for a flag that really flipped to the given value. From maximized to maximized and
    // minimized, only the minimize handler runs. One event can flip several flags: from maximized
    // to full screen alone, listeners hear of entering full screen first and of unmaximizing
    // second.
    const auto changed = [before, now](Qt::WindowState flag, bool on) {
        return before.testFlag(flag) != on && now.testFlag(flag) == on;
    };
    if (changed(Qt::WindowMinimized, true)) {
        notify(&DesktopWindowListener::onWindowMinimize);
    }
    if (changed(Qt::WindowMinimized, false)) {
        notify(&DesktopWindowListener::onWindowRestore);
    }
    if (changed(Qt::WindowFullScreen, true)) {
        notify(&DesktopWindowListener::onWindowEnterFullScreen);
    }
    if (changed(Qt::WindowFullScreen, false)) {
        notify(&DesktopWindowListener::onWindowLeaveFullScreen);
    }
    if (changed(Qt::WindowMaximized, true)) {
        notify(&DesktopWindowListener::onWindowMaximize);
    }
    if (changed(Qt::WindowMaximized, false)) {
        notify(&DesktopWindowListener::onWindowUnmaximize);
    }
}

void DesktopWindowManager::watchWindowHandle()
{
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    // Makes repeated calls harmless, so callers need not know whether the handle has changed. The
    // watched pointer turns null by itself when the native window is destroyed.
    if (handle == watchedHandle_) {
        return;
    }
    if (watchedHandle_) {
        watchedHandle_->removeEventFilter(this);
    }
    watchedHandle_ = handle;
    if (handle) {
        handle->installEventFilter(this);
    }
}

// Pointer events reach the native window before any widget: the resize band along the
// border and the end of a system move or resize are handled here.
bool DesktopWindowManager::windowHandleEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // While a system operation runs, the system holds the pointer. A move with no button
        // pressed therefore shows that the pointer has been given back.
        if (operation_ != SystemOperation::none && mouse->buttons() == Qt::NoButton) {
            operationEnding_ = true;
            operationEnd_.start();
        }
        // With a button held the cursor is left alone, so a drag inside the window does not change
        // it on crossing the band.
        if (mouse->buttons() == Qt::NoButton) {
            updateEdgeCursor(resizeEdgesAt(mouse->position().toPoint()));
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        // Where the release does reach the window, it begins the same ending as a buttonless move.
        if (operation_ != SystemOperation::none) {
            operationEnding_ = true;
            operationEnd_.start();
        }
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A new press proves the earlier operation is over even if its timer has not fired.
        // Finishing it first lets listeners hear its end before the next operation overwrites
        // operation_.
        if (operation_ != SystemOperation::none) {
            finishSystemOperation();
        }
        const Qt::Edges edges = resizeEdgesAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && edges) {
            startResizing(edges);
            // The press is consumed, so a widget lying under the band does not react to it.
            return true;
        }
        break;
    }
    case QEvent::Leave:
        updateEdgeCursor({});
        break;
    default:
        break;
    }
    return false;
}

void DesktopWindowManager::startSystemOperation(SystemOperation operation, Qt::Edges edges)
{
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (!handle) {
        return;
    }
    const bool started = operation == SystemOperation::move ? handle->startSystemMove() : handle->startSystemResize(edges);
    // The platform may refuse the operation. Nothing is recorded then, so no end is reported for
    // it. On success, an ending left over from an earlier operation is cancelled.
    if (started) {
        operation_ = operation;
        operationEnding_ = false;
        operationEnd_.stop();
    }
}

void DesktopWindowManager::finishSystemOperation()
{
    // The state is reset before listeners are told, so an operation that a listener starts from
    // its handler is not wiped out afterwards.
    const SystemOperation finished = operation_;
    operation_ = SystemOperation::none;
    operationEnding_ = false;
    operationEnd_.stop();
    if (finished == SystemOperation::move) {
        notify(&DesktopWindowListener::onWindowMoved);
    } else if (finished == SystemOperation::resize) {
        notify(&DesktopWindowListener::onWindowResized);
    }
}

void DesktopWindowManager::updateEdgeCursor(Qt::Edges edges)
{
    // Runs on each buttonless pointer move, so the cursor is touched only when the edges differ
    // from those last applied.
    if (edges == cursorEdges_ || !window_) {
        return;
    }
    cursorEdges_ = edges;
    if (edges) {
        window_->setCursor(cursorFor(edges));
    } else {
        window_->unsetCursor();
    }
}
