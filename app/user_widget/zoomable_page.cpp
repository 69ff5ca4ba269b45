/*
 * Turns wheel, trackpad and mouse events into zooming of a page and into tap callbacks. An
 * application-wide event filter sees them before the widgets inside, and filterOnce() decides
 * whether the child still receives them. Zoom changes made here go through setMatrix() to the
 * shared transformation, whose signal leads to onTransform(), which informs the listeners and
 * switches panning on the canvas. Taps pass through a chain of checks: travel, long press, a
 * possible second tap, and suppression when the press stopped a scroll.
 */
#include "app/user_widget/zoomable_page.h"

#include "app/model/reader_scroll_controller.h"
#include "app/user_widget/read_widget/wheel_scroll_delta.h"
#include "app/user_widget/scrollable_zoom_canvas.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"
#include "platform/tarvo_error.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr CubicBezierCurve kEaseOut(0.0, 0.0, 0.58, 1.0);
constexpr int kLongPressMs = 500;

} // namespace

ZoomablePage::ZoomablePage(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent), transformation_(new ZoomTransformation(this)), options_(options)
{
    canvas_ = new ScrollableZoomCanvas(child, transformation_, options.zoomCanvasScrollController, options.clock, this);
    canvas_->onInteractionEnd = [this] {
        if (scale() < kKeptZoom) {
            animateToIdentity();
        }
    };
    reset_ = std::make_unique<AnimationController>(std::chrono::milliseconds(kResetMs), options.clock);
    connect(reset_.get(), &AnimationController::valueChanged, this,
            [this](double t) { setMatrix(ZoomMatrix::lerp(resetFrom_, ZoomMatrix{}, t)); });
    connect(transformation_, &ZoomTransformation::changed, this, &ZoomablePage::onTransform);
    pendingTapTimer_.setSingleShot(true);
    pendingTapTimer_.setInterval(QApplication::doubleClickInterval());
    connect(&pendingTapTimer_, &QTimer::timeout, this, &ZoomablePage::firePendingTapForTesting);
    longPressTimer_.setSingleShot(true);
    longPressTimer_.setInterval(kLongPressMs);
    connect(&longPressTimer_, &QTimer::timeout, this, [this] {
        if (!pressedAt_ || isPanning()) {
            return;
        }
        // Marks the press as used, so its release is not reported as a tap.
        longPressed_ = true;
        if (onLongPressStart) {
            onLongPressStart(*pressedAt_);
        } else if (onLongPress) {
            onLongPress();
        }
    });
    suppressionController_ = options.tapSuppressionScrollController;
    if (options.tapSuppressionScrollController) {
        connect(options.tapSuppressionScrollController, &ReaderScrollController::attachmentChanged, this,
                &ZoomablePage::syncObservedPosition);
    }
    // The controller may already be attached, in which case no signal would announce its position.
    syncObservedPosition();
    qApp->installEventFilter(this);
}

ZoomablePage::~ZoomablePage()
{
    qApp->removeEventFilter(this);
    // A scrolled view inside is deleted after this object's own part: its position
    // detaching then must no longer reach it.
    if (suppressionController_) {
        disconnect(suppressionController_, nullptr, this, nullptr);
    }
    if (observed_) {
        disconnect(observed_, nullptr, this, nullptr);
    }
}

double ZoomablePage::scale() const
{
    return transformation_->value().scale;
}

bool ZoomablePage::isPanning() const
{
    // False during a trackpad pinch even at a high scale, so canvas panning stays off until the
    // gesture ends.
    return scale() > kZoomedThreshold && !trackpadZooming_;
}

void ZoomablePage::setMatrix(const ZoomMatrix& matrix)
{
    transformation_->setValue(matrix);
}

void ZoomablePage::onTransform()
{
    const bool zoomed = trackpadZooming_ || scale() > kZoomedThreshold;
    // onZoomChanged hears of transitions, onScaleChanged of every call. The state also depends on
    // trackpadZooming_, so code that flips this flag calls here itself when the matrix may stay
    // the same.
    if (zoomed != lastZoomed_) {
        lastZoomed_ = zoomed;
        if (onZoomChanged) {
            onZoomChanged(zoomed);
        }
    }
    if (onScaleChanged) {
        onScaleChanged(scale());
    }
    updatePanning();
}

void ZoomablePage::updatePanning()
{
    canvas_->setPanEnabled(isPanning());
}

bool ZoomablePage::handleWheel(const QWheelEvent& event)
{
    if (!(event.modifiers() & Qt::ControlModifier)) {
        return false;
    }
    const double dy = wheelScrollDelta(event).y();
    if (dy == 0) {
        return false;
    }
    // The exponential makes opposite steps cancel: equal deltas of either sign give factors whose
    // product is 1. A negative dy enlarges.
    handleZoomSignal(std::exp(-dy / kWheelDivisor), mapFromGlobal(event.globalPosition()));
    return true;
}

void ZoomablePage::handleZoomSignal(double factor, QPointF localPosition)
{
    reset_->stop(true);
    const double current = scale();
    double target = std::clamp(current * factor, kMinScale, kMaxScale);
    // The first step in jumps to at least kKeptZoom; a small factor could otherwise stay under the
    // threshold and be taken back below.
    if (current <= kZoomedThreshold && factor > 1) {
        target = std::max(target, kKeptZoom);
    }
    if (target > kZoomedThreshold) {
        setMatrix(transformation_->value().scaledAround(localPosition, target));
    } else {
        animateToIdentity();
    }
}

void ZoomablePage::panZoomStart(QPointF localPosition)
{
    panZoomStartMatrix_ = transformation_->value();
    panZoomFocal_ = localPosition;
}

void ZoomablePage::panZoomUpdate(double eventScale, QPointF pan)
{
    if (!panZoomStartMatrix_) {
        throw StateError(QStringLiteral("收到触控板缩放更新前未收到开始事件"));
    }
    if (!trackpadZooming_) {
        if (std::abs(eventScale - 1.0) <= kTrackpadZoomEpsilon) {
            return; // a two-finger pan without a pinch
        }
        reset_->stop(true);
        tapSuppressed_ = false;
        trackpadZooming_ = true;
        if (onTrackpadZoomStart) {
            onTrackpadZoomStart();
        }
        // The flag has changed but the matrix has not, so no signal would report it.
        onTransform();
    }
    // Computed from the matrix at the start of the gesture, not the previous update, so rounding
    // errors do not add up. From scale 1 without translation, focal (100, 100), a scale of 2 and a
    // pan of (10, 0) give the translation (-90, -100), if the limits allow 2: the content point
    // (100, 100) now shows at (110, 100).
    const ZoomMatrix& start = *panZoomStartMatrix_;
    const double s = std::clamp(start.scale * eventScale, kMinScale, kMaxScale);
    // At scale 1 the pan is ignored and the page returns to its exact place.
    if (s == 1.0) {
        setMatrix(ZoomMatrix{});
        return;
    }
    setMatrix({s, panZoomFocal_ + pan + (start.translation - panZoomFocal_) * (s / start.scale)});
}

void ZoomablePage::panZoomEnd()
{
    panZoomStartMatrix_.reset();
    if (!trackpadZooming_) {
        return;
    }
    trackpadZooming_ = false;
    // trackpadZooming_ no longer blocks panning, and the unchanged matrix would not announce that.
    if (scale() >= kKeptZoom) {
        onTransform();
    } else {
        animateToIdentity();
    }
}

void ZoomablePage::doubleTapDown(QPointF localPosition)
{
    doubleTapDown_ = localPosition;
}

void ZoomablePage::doubleTap()
{
    if (consumeTapSuppression()) {
        return;
    }
    if (scale() > kZoomedThreshold) {
        animateToIdentity();
        return;
    }
    const QPointF p = doubleTapDown_.value_or(QPointF());
    // p maps to scale * p - (scale - 1) * p = p, so the tapped point stays put; without a recorded
    // point the origin does.
    setMatrix({kDoubleTapScale, -(kDoubleTapScale - 1.0) * p});
}

void ZoomablePage::animateToIdentity()
{
    if (options_.tweenEveryReset || scale() > kZoomedThreshold) {
        // Set before the value goes back to 0, since that may run the handler, which would
        // interpolate from an older start.
        resetFrom_ = transformation_->value();
        reset_->setValue(0.0);
        reset_->animateTo(1.0, std::chrono::milliseconds(kResetMs), [](double t) { return kEaseOut(t); });
        if (scale() <= kZoomedThreshold) {
            onTransform(); // a finished pinch no longer holds the zoom
        }
        return;
    }
    // At or below the threshold the page snaps. setMatrix() is silent if nothing changes, so the
    // state is reported by hand.
    reset_->stop(true);
    setMatrix(ZoomMatrix{});
    onTransform();
}

bool ZoomablePage::doubleTapAllowedAt(QPoint globalPosition) const
{
    if (scale() > kZoomedThreshold || !allowDoubleTapAt) {
        return true;
    }
    // An explicit false refuses; an empty answer allows. A zoomed page skips the question, so a
    // double tap can reset it.
    return allowDoubleTapAt(globalPosition) != std::optional<bool>(false);
}

void ZoomablePage::syncObservedPosition()
{
    ReaderScrollPosition* position = suppressionController_ ? suppressionController_->singlePosition() : nullptr;
    if (position == observed_) {
        return;
    }
    if (observed_) {
        disconnect(observed_, nullptr, this, nullptr);
    }
    observed_ = position;
    // The position may already be in motion when it is first observed, so its state is read here.
    wasScrolling_ = position && position->isScrolling();
    if (!position) {
        return;
    }
    connect(position, &ReaderScrollPosition::isScrollingChanged, this, [this, position](bool scrolling) {
        if (scrolling) {
            wasScrolling_ = true;
            return;
        }
        // Cleared behind the current event, so the press that stopped a fling still sees it.
        QTimer::singleShot(0, this, [this, position] {
            // By the time this runs another position may be observed or scrolling may have
            // resumed. The comparison comes first, so a replaced position is not dereferenced.
            if (observed_ == position && !position->isScrolling()) {
                wasScrolling_ = false;
            }
        });
    });
}

bool ZoomablePage::consumeTapSuppression()
{
    if (!tapSuppressed_) {
        return false;
    }
    tapSuppressed_ = false;
    return true;
}

void ZoomablePage::reportTap(const TapUp& tap)
{
    if (consumeTapSuppression()) {
        return;
    }
    if (onTapUp) {
        onTapUp(tap);
    }
}

void ZoomablePage::firePendingTapForTesting()
{
    pendingTapTimer_.stop();
    // Emptied before the callback, so the tap is reported once even if the callback comes back
    // here. The timer's timeout uses this method too.
    if (std::optional<TapUp> tap = std::exchange(pendingTap_, std::nullopt)) {
        reportTap(*tap);
    }
}

void ZoomablePage::resizeEvent(QResizeEvent*)
{
    canvas_->setGeometry(rect());
}

bool ZoomablePage::eventFilter(QObject* watched, QEvent* event)
{
    return PointerEventOnce::isWithin(this, watched) && once_.filter(event, [this](QEvent* e) { return filterOnce(e); });
}

bool ZoomablePage::filterOnce(QEvent* event)
{
    // Returning true keeps an event from the child. With this option set, a child that cannot be
    // panned gets no mouse button or move events.
    const bool blockChild = options_.ignoreChildPointersUnlessZoomed && !isPanning();
    switch (event->type()) {
    case QEvent::Wheel:
        // Ctrl+wheel zooms here before any scrolled view inside can scroll with it.
        return handleWheel(*static_cast<QWheelEvent*>(event));
    case QEvent::NativeGesture: {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const QPointF local = mapFromGlobal(gesture->globalPosition());
        if (gesture->gestureType() == Qt::BeginNativeGesture) {
            panZoomStart(local);
            panZoomScale_ = 1.0;
        } else if (gesture->gestureType() == Qt::ZoomNativeGesture && panZoomStartMatrix_) {
            // The gesture sends increments, which are multiplied up: two values of 0.1 give 1.21,
            // the scale since the start.
            panZoomScale_ *= 1.0 + gesture->value();
            panZoomUpdate(panZoomScale_, local - panZoomFocal_);
        } else if (gesture->gestureType() == Qt::EndNativeGesture) {
            panZoomEnd();
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return blockChild;
        }
        // wasScrolling_ covers the press that itself stopped the scroll, when isScrolling() may
        // already be false.
        if (wasScrolling_ || (observed_ && observed_->isScrolling())) {
            tapSuppressed_ = true;
        }
        // Mapped from global, as the event's own position belongs to whichever widget received it.
        pressedAt_ = mapFromGlobal(mouse->globalPosition());
        longPressed_ = false;
        if (!isPanning()) {
            longPressTimer_.start();
        }
        return blockChild;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressedAt_) {
            const QPointF travel = mapFromGlobal(mouse->globalPosition()) - *pressedAt_;
            // Past this distance the press is a drag. movedTooFar_ holds until the release, so
            // returning to the start does not make it a tap again.
            if (std::hypot(travel.x(), travel.y()) > kTapSuppressionTravel) {
                tapSuppressed_ = false;
                longPressTimer_.stop();
                movedTooFar_ = true;
            }
        }
        return blockChild;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        const QPointF local = mapFromGlobal(mouse->globalPosition());
        if (mouse->button() == Qt::RightButton) {
            if (!isPanning() && onSecondaryTapUp) {
                onSecondaryTapUp({global, local});
            }
            return blockChild;
        }
        if (mouse->button() != Qt::LeftButton) {
            return blockChild;
        }
        longPressTimer_.stop();
        const bool tap = pressedAt_ && !movedTooFar_ && !longPressed_ && !isPanning();
        pressedAt_.reset();
        movedTooFar_ = false;
        longPressed_ = false;
        // The exchange stands first so that the flag is cleared even when the release is no tap;
        // the release after an accepted double click must not report one.
        if (std::exchange(doubleClicked_, false) || !tap) {
            return blockChild;
        }
        if (options_.doubleTapZoomEnabled && doubleTapAllowedAt(global)) {
            // A second tap may follow and zoom: the single tap waits for it.
            pendingTap_ = TapUp{global, local};
            pendingTapTimer_.start();
        } else {
            reportTap({global, local});
        }
        return blockChild;
    }
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && options_.doubleTapZoomEnabled &&
            doubleTapAllowedAt(mouse->globalPosition().toPoint())) {
            // The first click's tap may still be waiting; it is dropped so that the double tap
            // does not also count as a single one.
            pendingTap_.reset();
            pendingTapTimer_.stop();
            doubleTapDown(mapFromGlobal(mouse->globalPosition()));
            doubleTap();
            doubleClicked_ = true;
            return true;
        }
        return blockChild;
    }
    default:
        return false;
    }
}
