#pragma once

#include "app/service/desktop_window_listener.h"

#include "platform/shared_future.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QKeyEvent;

class DesktopWindowManager;

// Whether the application window is in full screen, for the parts that hide their
// chrome then (the window's title bar, the reader's bars). Follows the window's own
// full-screen events, whoever asked for them. A reader enters full screen as its owner and
// only the owner leaves it again; Escape leaves full screen however it was entered.
class ReaderDesktopFullscreenService : public QObject, public DesktopWindowListener {
    Q_OBJECT
public:
    static ReaderDesktopFullscreenService& instance();

    explicit ReaderDesktopFullscreenService(QObject* parent = nullptr);
    ~ReaderDesktopFullscreenService() override;

    // The first call starts following the window; later calls do nothing.
    void initialize(DesktopWindowManager& manager);
    bool isInitialized() const { return static_cast<bool>(manager_); }

    bool isFullscreen() const { return fullscreen_; }
    const void* owner() const { return owner_; }

    // Fails with the window's error, leaving the owner and the state as they were.
    SharedFuture<void> enter(const void* owner);
    // Only for the owner, after the current frame.
    SharedFuture<void> exit(const void* owner);
    // A reader that opens while the window already is in full screen owns it.
    void attachReader(const void* owner);
    // True when the event was used: Escape in full screen.
    bool handleKeyEvent(const QKeyEvent& event);
    // Tests: what puts the window into or out of full screen; empty restores the window
    // manager's.
    void setFullScreenSetter(std::function<void(bool)> setter) { setter_ = std::move(setter); }

    void onWindowEnterFullScreen() override { setFullscreen(true); }
    void onWindowLeaveFullScreen() override
    {
        owner_ = nullptr;
        setFullscreen(false);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void fullscreenChanged(bool fullscreen);

private:
    void setFullscreen(bool fullscreen);
    void applyFullScreen(bool on);
    static QCoro::Task<> exitRun(QPointer<ReaderDesktopFullscreenService> self, const void* owner);

    QPointer<DesktopWindowManager> manager_;
    bool fullscreen_ = false;
    const void* owner_ = nullptr;
    std::function<void(bool)> setter_;
};
