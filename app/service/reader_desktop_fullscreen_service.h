#pragma once

#include "app/ui/desktop_window_listener.h"

#include <QObject>
#include <QPointer>

class DesktopWindowManager;

// Whether the application window is in full screen, for the parts that hide their
// chrome then (the window's title bar, the reader's bars). Follows the window's own
// full-screen events, whoever asked for them.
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

    void onWindowEnterFullScreen() override { setFullscreen(true); }
    void onWindowLeaveFullScreen() override { setFullscreen(false); }

signals:
    void fullscreenChanged(bool fullscreen);

private:
    void setFullscreen(bool fullscreen);

    QPointer<DesktopWindowManager> manager_;
    bool fullscreen_ = false;
};
