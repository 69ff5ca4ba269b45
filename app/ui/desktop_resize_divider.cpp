/*
 * Draws a narrow vertical handle and turns left-button drags on it into horizontal deltas for a
 * callback. Hover and drag flags drive one animation, which sets both the line's width and its
 * colour. A drag ends through endDrag, on release or when the mouse grab or window activation is
 * lost.
 */
#include "app/ui/desktop_resize_divider.h"

#include "app/user_widget/color_lerp.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QMouseEvent>
#include <QPainter>

using Curves::easeOutCubic;

DesktopResizeDivider::DesktopResizeDivider(QWidget* parent)
    : QWidget(parent), emphasis_(std::make_unique<AnimationController>(std::chrono::milliseconds(160)))
{
    setCursor(Qt::SplitHCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    connect(emphasis_.get(), &AnimationController::valueChanged, this, qOverload<>(&QWidget::update));
}

// Defined here because the header only forward-declares AnimationController, and unique_ptr needs
// the complete type to delete it.
DesktopResizeDivider::~DesktopResizeDivider() = default;

void DesktopResizeDivider::setActions(std::function<void(double)> onDragUpdate, std::function<void()> onDragEnd)
{
    onDragUpdate_ = std::move(onDragUpdate);
    onDragEnd_ = std::move(onDragEnd);
}

void DesktopResizeDivider::setColors(QColor primary, QColor outlineVariant)
{
    primary_ = primary;
    outlineVariant_ = outlineVariant;
    update();
}

double DesktopResizeDivider::lineWidth() const
{
    return 1.0 + easeOutCubic(emphasis_->value());
}

void DesktopResizeDivider::setEmphasis()
{
    // Leaving the widget in mid-drag keeps the emphasis, since either flag is enough.
    emphasis_->animateTo(hovered_ || dragging_ ? 1.0 : 0.0, std::nullopt, easeOutCubic);
}

void DesktopResizeDivider::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    setEmphasis();
    QWidget::enterEvent(event);
}

void DesktopResizeDivider::leaveEvent(QEvent* event)
{
    hovered_ = false;
    setEmphasis();
    QWidget::leaveEvent(event);
}

void DesktopResizeDivider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    // Global coordinates stay valid if the divider itself moves during the drag; local ones would
    // shift with it.
    lastX_ = event->globalPosition().x();
    setEmphasis();
    event->accept();
}

void DesktopResizeDivider::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double x = event->globalPosition().x();
    // Movement since the last event, not since the press: from 300, moves to 304 and 301 report +4
    // and -3.
    const double dx = x - lastX_;
    lastX_ = x;
    if (dx != 0.0 && onDragUpdate_) {
        onDragUpdate_(dx);
    }
    event->accept();
}

void DesktopResizeDivider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        endDrag();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool DesktopResizeDivider::event(QEvent* event)
{
    // A grab taken away (a popup, the window losing the pointer) cancels the drag.
    if (dragging_ && (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate)) {
        // The event still goes on to QWidget. Once dragging_ is false, a later release or ungrab
        // does not report the end again.
        endDrag();
    }
    return QWidget::event(event);
}

void DesktopResizeDivider::endDrag()
{
    // Cleared before the callback, so code run by it already sees the drag as over.
    dragging_ = false;
    setEmphasis();
    if (onDragEnd_) {
        onDragEnd_();
    }
}

void DesktopResizeDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double t = easeOutCubic(emphasis_->value());
    QColor idle = outlineVariant_;
    idle.setAlphaF(float(idle.alphaF() * 0.55));
    const double w = lineWidth();
    // The line is centred: in an 8 px wide widget a 2 px line starts at 3.
    painter.fillRect(QRectF((width() - w) / 2.0, 0.0, w, height()), lerpColor(idle, primary_, t));
}
