/*
 * Holds one view's scroll offset and moves it either at once or through an animation. Both paths
 * first stop a running animation and end in setPixels(), which signals only real changes. At most
 * one animation is owned at a time.
 */
#include "app/model/reader_scroll_position.h"

#include <algorithm>

ReaderScrollPosition::ReaderScrollPosition(ReaderAxisDirection direction, AnimationClock* clock, QObject* parent)
    : QObject(parent), direction_(direction), clock_(clock)
{
}

ReaderScrollPosition::~ReaderScrollPosition() = default;

void ReaderScrollPosition::setExtents(double min, double max)
{
    // A max below min is raised to min, as std::clamp needs ordered bounds.
    extents_ = std::make_pair(min, std::max(min, max));
}

void ReaderScrollPosition::setScrolling(bool scrolling)
{
    if (scrolling_ == scrolling) {
        return;
    }
    scrolling_ = scrolling;
    emit isScrollingChanged(scrolling);
}

double ReaderScrollPosition::clamped(double pixels) const
{
    // Until extents are set, the offset passes unchanged.
    return extents_ ? std::clamp(pixels, extents_->first, extents_->second) : pixels;
}

void ReaderScrollPosition::setPixels(double pixels)
{
    if (pixels == pixels_) {
        return;
    }
    pixels_ = pixels;
    emit pixelsChanged(pixels);
}

void ReaderScrollPosition::jumpTo(double pixels)
{
    // Stopped first, or its next tick would overwrite the jump.
    stopAnimation();
    setPixels(clamped(pixels));
}

void ReaderScrollPosition::pointerScroll(double delta)
{
    jumpTo(pixels_ + delta);
}

SharedFuture<AnimationOutcome> ReaderScrollPosition::animateTo(double pixels, std::chrono::milliseconds duration,
                                                              AnimationCurve curve)
{
    stopAnimation();
    animation_ = std::make_unique<AnimationController>(duration, clock_);
    animationFrom_ = pixels_;
    animationTo_ = clamped(pixels);
    connect(animation_.get(), &AnimationController::valueChanged, this,
            [this](double t) { setPixels(animationFrom_ + (animationTo_ - animationFrom_) * t); });
    setScrolling(true);
    SharedFuture<AnimationOutcome> done = animation_->animateTo(1.0, duration, std::move(curve));
    QPointer<ReaderScrollPosition> self(this);
    // An earlier run's future may complete after a new animateTo() has begun; the check keeps it
    // from clearing the new run's scrolling state. The weak pointer covers destruction before
    // completion.
    done.then([self] {
        if (self && !(self->animation_ && self->animation_->isAnimating())) {
            self->setScrolling(false);
        }
    });
    return done;
}

void ReaderScrollPosition::stopAnimation()
{
    if (animation_ && animation_->isAnimating()) {
        animation_->stop(true);
        setScrolling(false);
    }
}
