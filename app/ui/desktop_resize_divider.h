#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>

class AnimationController;

// The thin vertical handle between the rail and the page. It reports horizontal drag
// movements (deltas, not positions) and the end of a drag; it keeps only its hover and
// drag flags.
class DesktopResizeDivider : public QWidget {
    Q_OBJECT
public:
    explicit DesktopResizeDivider(QWidget* parent = nullptr);
    ~DesktopResizeDivider() override;

    void setActions(std::function<void(double)> onDragUpdate, std::function<void()> onDragEnd);
    void setColors(QColor primary, QColor outlineVariant);

    bool isHovered() const { return hovered_; }
    bool isDragging() const { return dragging_; }
    // The line's width in pixels as drawn now (1 idle, 2 hovered or dragging, animated).
    double lineWidth() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setEmphasis();
    void endDrag();

    std::function<void(double)> onDragUpdate_;
    std::function<void()> onDragEnd_;
    QColor primary_;
    QColor outlineVariant_;
    bool hovered_ = false;
    bool dragging_ = false;
    double lastX_ = 0.0;
    std::unique_ptr<AnimationController> emphasis_;
};
