/*
 * Sums the movement of the first pointer pressed, fixes its direction once and measures the sum on
 * release; every pointerDown needs a matching pointerUp or pointerCancel, or the count never
 * returns to zero and no new pointer is tracked.
 */
#include "app/user_widget/read_widget/no_animation_swipe_detector.h"

#include <algorithm>
#include <cmath>

void NoAnimationSwipeDetector::pointerDown(int pointer)
{
    if (pointerCount_++ == 0) {
        pointer_ = pointer;
        dx_ = 0.0;
        dy_ = 0.0;
        decided_ = false;
        horizontal_ = false;
    }
}

void NoAnimationSwipeDetector::pointerMove(int pointer, QPointF delta)
{
    if (pointer != pointer_ || pointerCount_ >= 2) {
        return;
    }
    dx_ += delta.x();
    dy_ += delta.y();
    if (!decided_ && std::hypot(dx_, dy_) >= kDecideDistance) {
        decided_ = true;
        horizontal_ = std::abs(dx_) >= std::abs(dy_);
    }
}

NoAnimationSwipeDetector::Turn NoAnimationSwipeDetector::pointerUp(int pointer, double windowWidth, bool rightToLeft,
                                                                   bool disabled)
{
    pointerCount_ = std::clamp(pointerCount_ - 1, 0, 99);
    if (pointer != pointer_ || !horizontal_ || disabled || pointerCount_ > 0) {
        return Turn::none;
    }
    if (std::abs(dx_) < threshold(windowWidth)) {
        return Turn::none;
    }
    const bool towardsLeft = dx_ < 0;
    // With dx at -100, a left-to-right book goes to the next page and a right-to-left one to the
    // previous.
    return towardsLeft != rightToLeft ? Turn::next : Turn::previous;
}

void NoAnimationSwipeDetector::pointerCancel()
{
    pointerCount_ = std::clamp(pointerCount_ - 1, 0, 99);
}

double NoAnimationSwipeDetector::threshold(double windowWidth)
{
    // Widths of 200, 400 and 1000 give 36, 48 and 80.
    return std::clamp(0.12 * windowWidth, 36.0, 80.0);
}
