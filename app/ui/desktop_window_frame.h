#pragma once

#include "app/service/desktop_window_listener.h"
#include "app/ui/desktop_window_platform.h"

#include <QPointer>
#include <QWidget>

class DesktopWindowManager;
class DesktopWindowTitleBar;

// The frame every root page sits in: the window's own title bar above the page, gone
// while the window is in full screen. Follows the window's focus and maximize state
// while it is shown; the page takes the remaining height.
class DesktopWindowFrame : public QWidget, public DesktopWindowListener {
    Q_OBJECT
public:
    static const QString windowTitle;

    explicit DesktopWindowFrame(QWidget* child, QWidget* parent = nullptr);
    ~DesktopWindowFrame() override;

    QWidget* child() const { return child_; }
    DesktopWindowTitleBar* titleBar() const { return titleBar_; }
    bool isMaximized() const { return maximized_; }
    bool isFocused() const { return focused_; }

    void onWindowFocus() override;
    void onWindowBlur() override;
    void onWindowMaximize() override;
    void onWindowUnmaximize() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    DesktopWindowManager& manager();
    void toggleMaximize();
    void updateTitleBarVisibility();
    void applyTheme();

    DesktopWindowPlatform platform_ = DesktopWindowPlatform::macOS;
    QPointer<QWidget> child_;
    DesktopWindowTitleBar* titleBar_ = nullptr;
    QPointer<DesktopWindowManager> listeningTo_;
    bool maximized_ = false;
    bool focused_ = true;
    bool seeThrough_ = false;
};
