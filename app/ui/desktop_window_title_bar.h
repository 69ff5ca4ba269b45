#pragma once

#include "app/model/color_scheme.h"
#include "app/ui/desktop_window_platform.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace detail {
class MacOSWindowControls;
}

// The window's own 40 px title bar: the title centred over a drag area that moves the
// window (a double click toggles maximize), and the three window buttons at the left.
class DesktopWindowTitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 40;

    struct Tooltips {
        QString minimize;
        QString maximize;
        QString restore;
        QString close;
    };
    struct Actions {
        std::function<void()> minimize;
        std::function<void()> toggleMaximize;
        std::function<void()> close;
        std::function<void()> startDragging;
    };

    DesktopWindowTitleBar(DesktopWindowPlatform platform, const QString& title, Tooltips tooltips, Actions actions,
                          QWidget* parent = nullptr);

    void setMaximized(bool maximized);
    void setFocused(bool focused);
    void setColorScheme(const ColorScheme& scheme);
    // Whether the bar lets an app background picture show through.
    void setSeeThrough(bool seeThrough);

    bool isMaximized() const { return maximized_; }
    bool isFocused() const { return focused_; }
    QColor barColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void refresh();

    DesktopWindowPlatform platform_;
    Actions actions_;
    QString titleText_;
    ColorScheme scheme_;
    QLabel* title_ = nullptr;
    detail::MacOSWindowControls* controls_ = nullptr;
    bool maximized_ = false;
    bool focused_ = true;
    bool seeThrough_ = false;
    std::optional<QPoint> pressPosition_;
};
