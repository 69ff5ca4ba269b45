/*
 * Draws a child widget under a zoom matrix by laying a painted surface over it, and turns wheel
 * and mouse input into pans. Input arrives through an application event filter and goes to pan(),
 * where constrain() bounds the new matrix and may pass the excess to the scroll position. The
 * transformation's changed signal leads to onTransformChanged(), which corrects an invalid matrix
 * and picks the bare child or the surface. A glide feeds pan() from clock ticks and holds the
 * clock from endPan() until stopGlide().
 */
#include "app/user_widget/scrollable_zoom_canvas.h"

#include "app/model/reader_scroll_controller.h"
#include "app/user_widget/read_widget/wheel_scroll_delta.h"
#include "platform/animation_clock.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace detail {

// Paints the canvas's child under the zoom matrix. The child keeps its place beneath and
// is painted through the matrix, so text and page images stay sharp at every scale.
class ZoomSurface final : public QWidget {
public:
    ZoomSurface(ScrollableZoomCanvas* canvas, std::function<void(QPainter&)> paint)
        : QWidget(canvas), paint_(std::move(paint))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Qt does not erase an opaque widget before painting, so the paint callback has to lay
        // down a background before it draws the child.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paint_(painter);
    }

private:
    std::function<void(QPainter&)> paint_;
};

} // namespace detail

ScrollableZoomCanvas::ScrollableZoomCanvas(QWidget* child, ZoomTransformation* transformation,
                                           ReaderScrollController* scrollController, AnimationClock* clock,
                                           QWidget* parent)
    : QWidget(parent), child_(child), scrollController_(scrollController),
      clock_(clock ? clock : AnimationClock::defaultClock())
{
    if (child) {
        child->setParent(this);
    }
    surface_ = new detail::ZoomSurface(this, [this](QPainter& painter) {
        if (!child_ || !transformation_) {
            return;
        }
        painter.fillRect(rect(), palette().window());
        // No hand-over here: painting must not scroll the view. Translating before scaling keeps
        // the translation in canvas pixels: at scale 2 with translation -100, child x 80 lands at
        // 80 × 2 - 100 = 60.
        const ZoomMatrix m = constrain(transformation_->value(), false);
        painter.translate(m.translation);
        painter.scale(m.scale, m.scale);
        child_->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    });
    surface_->hide();
    // Comes after the surface is made, because it can run onTransformChanged(), which shows or
    // hides the surface.
    setTransformation(transformation);
    qApp->installEventFilter(this);
}

ScrollableZoomCanvas::~ScrollableZoomCanvas()
{
    qApp->removeEventFilter(this);
    // Gives back the clock if a glide is still running, so that acquire and release stay paired.
    stopGlide();
}

void ScrollableZoomCanvas::setTransformation(ZoomTransformation* transformation)
{
    if (transformation_) {
        disconnect(transformation_, nullptr, this, nullptr);
    }
    transformation_ = transformation;
    if (transformation) {
        connect(transformation, &ZoomTransformation::changed, this, &ScrollableZoomCanvas::onTransformChanged);
        onTransformChanged();
    }
}

void ScrollableZoomCanvas::setPanEnabled(bool enabled)
{
    // Dropping the drag as well means that a release arriving later starts no fling and goes on to
    // the content.
    if (panEnabled_ && !enabled) {
        stopGlide();
        drag_.reset();
    }
    panEnabled_ = enabled;
}

void ScrollableZoomCanvas::setScrollController(ReaderScrollController* controller)
{
    if (controller != scrollController_) {
        stopGlide();
    }
    scrollController_ = controller;
}

ZoomMatrix ScrollableZoomCanvas::constrain(const ZoomMatrix& matrix, bool handOver)
{
    const double s = matrix.scale;
    QPointF t = matrix.translation;
    const double minX = width() * (1 - s);
    const double minY = height() * (1 - s);
    ReaderScrollPosition* position = scrollController_ ? scrollController_->singlePosition() : nullptr;
    if (handOver && position) {
        const bool vertical = isVertical(position->axisDirection());
        const double c = isReversed(position->axisDirection()) ? -1.0 : 1.0;
        double& along = vertical ? t.ry() : t.rx();
        const double lower = vertical ? minY : minX;
        // How far the translation lies outside its range, negative past the far edge. The inner
        // min keeps the lower bound at or below 0 for scales under 1, as std::clamp needs.
        const double overflow = along - std::clamp(along, std::min(lower, 0.0), 0.0);
        const double before = position->pixels();
        // Scroll pixels are unscaled, hence the division. With width 400 and scale 2 the range is
        // [-400, 0]; a translation of -450 overflows by -50 and scrolls a non-reversed horizontal
        // view 25 pixels forward.
        const double wanted = std::clamp(before - overflow / s * c, position->minScrollExtent(), position->maxScrollExtent());
        if (wanted != before) {
            position->jumpTo(wanted);
            // Takes back just what the view really scrolled, 25 × 2 = 50 in that example, which
            // returns the translation to -400. What the view could not take is cut off by the
            // clamps below.
            along += (position->pixels() - before) * s * c;
        }
    }
    t.setX(std::clamp(t.x(), std::min(minX, 0.0), 0.0));
    t.setY(std::clamp(t.y(), std::min(minY, 0.0), 0.0));
    return {s, t};
}

bool ScrollableZoomCanvas::pan(QPointF offset)
{
    if (!transformation_) {
        return false;
    }
    const ZoomMatrix before = transformation_->value();
    ReaderScrollPosition* position = scrollController_ ? scrollController_->singlePosition() : nullptr;
    const double scrollBefore = position ? position->pixels() : 0.0;
    transformation_->setValue(constrain({before.scale, before.translation + offset}, true));
    if (!(transformation_->value() == before)) {
        return true;
    }
    // At the content's edge the whole pan can go into the scroll view and leave the matrix as it
    // was, which still counts as movement and keeps a glide alive.
    return position && position->pixels() != scrollBefore;
}

bool ScrollableZoomCanvas::handleWheel(const QWheelEvent& event)
{
    if (!panEnabled_ || (event.modifiers() & Qt::ControlModifier)) {
        return false;
    }
    stopGlide();
    QPointF delta = wheelScrollDelta(event);
    ReaderScrollPosition* position = scrollController_ ? scrollController_->singlePosition() : nullptr;
    // A plain mouse wheel reports vertical steps, so over a horizontally scrolled view they are
    // turned sideways.
    if (!isTrackpadScroll(event) && position && !isVertical(position->axisDirection()) && delta.x() == 0) {
        delta = QPointF(delta.y(), 0);
    }
    pan(-delta);
    // Consumed even when nothing moved, so the content beneath does not scroll at the edge.
    return true;
}

void ScrollableZoomCanvas::endPan(QPointF velocity)
{
    // Runs before the fling test, so slow releases report the end of the interaction too.
    if (onInteractionEnd) {
        onInteractionEnd();
    }
    const double speed = std::hypot(velocity.x(), velocity.y());
    if (!panEnabled_ || !transformation_ || transformation_->value().scale <= kPanThreshold || speed < kMinFlingSpeed) {
        return;
    }
    // Ends an earlier glide first; otherwise the clock would be acquired twice and released once.
    stopGlide();
    glide_ = Glide{velocity, clock_->nowMs(), 0.0};
    clock_->acquire();
    tick_ = connect(clock_, &AnimationClock::tick, this, &ScrollableZoomCanvas::onTick);
}

void ScrollableZoomCanvas::stopGlide()
{
    if (!glide_) {
        return;
    }
    glide_.reset();
    disconnect(tick_);
    clock_->release();
}

void ScrollableZoomCanvas::onTick()
{
    if (!glide_) {
        return;
    }
    // Friction with drag 0.135 from a unit velocity: x(t) = (0.135^t − 1) / ln 0.135, which
    // tends to about 0.4994; the glide ends when it moves slower than a pixel per second.
    const double seconds = (clock_->nowMs() - glide_->startMs) / 1000.0;
    const double speed = std::hypot(glide_->velocity.x(), glide_->velocity.y());
    const double unitVelocity = std::pow(kFriction, seconds);
    const double value = (unitVelocity - 1.0) / std::log(kFriction);
    // Moves by the distance since the last tick, so uneven ticks do not change the path. From 1000
    // pixels per second the glide covers about 432 pixels in the first second and ends after about
    // 3.45 seconds.
    const QPointF delta = glide_->velocity * (value - glide_->lastValue);
    glide_->lastValue = value;
    const bool done = unitVelocity * speed < 1.0;
    // A pan that moves nothing has reached the edge. A zero delta, as on a tick at the start time,
    // is not taken for that.
    if (!delta.isNull() && !pan(delta)) {
        stopGlide();
        return;
    }
    if (done) {
        stopGlide();
    }
}

void ScrollableZoomCanvas::onTransformChanged()
{
    const ZoomMatrix& value = transformation_->value();
    // Pans keep the scale, so a glide survives its own changes and ends once something else zooms.
    if (value.scale != lastScale_) {
        lastScale_ = value.scale;
        stopGlide();
    }
    const ZoomMatrix valid = constrain(value, false);
    if (!(valid == value)) {
        // Setting the corrected matrix brings the changed signal back here, and that pass updates
        // the surface.
        transformation_->setValue(valid);
        return;
    }
    showChildDirectly(value.isIdentity());
}

void ScrollableZoomCanvas::showChildDirectly(bool direct)
{
    surface_->setVisible(!direct);
    if (!direct) {
        surface_->raise();
        surface_->update();
    }
}

void ScrollableZoomCanvas::resizeEvent(QResizeEvent*)
{
    if (child_) {
        child_->setGeometry(rect());
    }
    surface_->setGeometry(rect());
    // The valid range depends on the size: at scale 2, shrinking from 400 to 300 wide moves the
    // lower bound from -400 to -300.
    if (transformation_) {
        onTransformChanged();
    }
}

void ScrollableZoomCanvas::paintEvent(QPaintEvent*) {}

bool ScrollableZoomCanvas::eventFilter(QObject* watched, QEvent* event)
{
    // The filter is installed on the application and sees events of unrelated widgets too, so the
    // target is tested first.
    return PointerEventOnce::isWithin(this, watched) && once_.filter(event, [this](QEvent* e) { return filterOnce(e); });
}

bool ScrollableZoomCanvas::filterOnce(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Wheel:
        return handleWheel(*static_cast<QWheelEvent*>(event));
    case QEvent::MouseButtonPress: {
        stopGlide();
        if (!panEnabled_) {
            return false;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        drag_ = Drag{mouse->globalPosition(), QPointF(), mouse->timestamp()};
        return true; // while panning the content gets no pointer input
    }
    case QEvent::MouseMove: {
        if (!panEnabled_) {
            return false;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (drag_) {
            const QPointF delta = mouse->globalPosition() - drag_->last;
            const quint64 elapsed = mouse->timestamp() - drag_->lastTime;
            // Two moves with the same timestamp keep the earlier velocity instead of dividing by
            // zero. Otherwise 6 pixels in 8 ms give 750 pixels per second.
            if (elapsed > 0) {
                drag_->velocity = delta * 1000.0 / double(elapsed);
            }
            drag_->last = mouse->globalPosition();
            drag_->lastTime = mouse->timestamp();
            pan(delta);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!drag_) {
            return panEnabled_;
        }
        const QPointF velocity = drag_->velocity;
        drag_.reset();
        endPan(velocity);
        return true;
    }
    default:
        return false;
    }
}
