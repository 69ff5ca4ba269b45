#pragma once

// Receives the events of the application window from `DesktopWindowManager`. Each
// handler does nothing unless overridden. "Move" and "resize" come while the bounds
// change; "moved" and "resized" once a move or resize by the user has ended.
class DesktopWindowListener {
public:
    virtual ~DesktopWindowListener() = default;

    virtual void onWindowMove() {}
    virtual void onWindowMoved() {}
    virtual void onWindowResize() {}
    virtual void onWindowResized() {}
    virtual void onWindowMinimize() {}
    virtual void onWindowRestore() {}
    virtual void onWindowMaximize() {}
    virtual void onWindowUnmaximize() {}
    virtual void onWindowEnterFullScreen() {}
    virtual void onWindowLeaveFullScreen() {}
    virtual void onWindowFocus() {}
    virtual void onWindowBlur() {}
    // The user or the system asked to close while closing is prevented.
    virtual void onWindowClose() {}
};
