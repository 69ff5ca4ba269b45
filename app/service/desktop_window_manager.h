#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class DesktopWindowListener;

// The one way to the application window: its bounds and modes, closing, dragging, and
// its events for registered listeners. One manager per top-level window, created on
// first use as a child of that window. Bounds are the window's logical pixels; the
// window has no system frame, so its geometry is its outer rectangle.
//
// Moves and resizes by the user are handed to the system (a system move or resize),
// which on X11 also makes them follow the window manager's snapping and edges. A move
// or resize ends when the pointer comes back to the window (the system releases it).
class DesktopWindowManager : public QObject {
    Q_OBJECT
public:
    // The manager of `widget`'s top-level window.
    static DesktopWindowManager& of(QWidget* widget);

    QWidget* window() const { return window_; }

    // False where the platform neither sets nor reports window positions (Wayland).
    static bool canPosition();

    // Window options; the title-bar style must be set before the window is first shown.
    void setTitleBarHidden(bool hidden);
    void setMinimumSize(QSize size);
    void setTitle(const QString& title);
    // Completes once the window has a native surface and can be shown.
    QCoro::Task<> waitUntilReadyToShow();

    QRect bounds() const;
    void setBounds(const QRect& bounds);
    void setPosition(const QPoint& position);

    bool isMaximized() const;
    bool isFullScreen() const;
    bool isMinimized() const;
    void maximize();
    void unmaximize();
    void setFullScreen(bool fullScreen);
    void minimize();
    void restore();
    void show();
    void focus();

    // While set, a close request only reaches the listeners as onWindowClose.
    void setPreventClose(bool prevent) { preventClose_ = prevent; }
    bool isPreventClose() const { return preventClose_; }
    // Closes the window; while closing is prevented this only asks the listeners
    // (onWindowClose). Throws a state error when an unprevented close was refused.
    QCoro::Task<> close();

    // A move by the user that follows the pointer, started from a press on the window.
    void startDragging();
    // A resize from the given edges, started from a press on the window.
    void startResizing(Qt::Edges edges);
    // Width of the band along the window's border where a press resizes it.
    static constexpr int resizeBorder = 6;
    // The edges under `position` (window coordinates) that a press there would resize.
    Qt::Edges resizeEdgesAt(const QPoint& position) const;

    void addListener(DesktopWindowListener* listener);
    void removeListener(DesktopWindowListener* listener);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class SystemOperation { none, move, resize };

    explicit DesktopWindowManager(QWidget* window);
    template <typename Handler>
    void notify(Handler handler);
    void windowStateChanged(Qt::WindowStates before, Qt::WindowStates now);
    bool windowHandleEvent(QEvent* event);
    void watchWindowHandle();
    void startSystemOperation(SystemOperation operation, Qt::Edges edges);
    void finishSystemOperation();
    void updateEdgeCursor(Qt::Edges edges);

    QPointer<QWidget> window_;
    QList<DesktopWindowListener*> listeners_;
    bool preventClose_ = false;
    QPointer<QWindow> watchedHandle_;
    SystemOperation operation_ = SystemOperation::none;
    bool operationEnding_ = false;
    QTimer operationEnd_;
    Qt::Edges cursorEdges_;
};
