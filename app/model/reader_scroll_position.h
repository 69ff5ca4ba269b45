#pragma once

#include "platform/animation_controller.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

// Which way a scrolled view's offsets grow on screen: down and right are the usual ones,
// up and left a reversed view (right-to-left reading).
enum class ReaderAxisDirection { up, down, left, right };

inline bool isVertical(ReaderAxisDirection d)
{
    return d == ReaderAxisDirection::up || d == ReaderAxisDirection::down;
}
inline bool isReversed(ReaderAxisDirection d)
{
    return d == ReaderAxisDirection::up || d == ReaderAxisDirection::left;
}

// The scroll offset of one scrolled view of the readers: its extents, its viewport, whether
// it is moving and whether the user may move it. The view drives it and follows it; the
// reader's controls (wheel, zoom canvas, smooth turns, pixel snapping) only talk to it.
class ReaderScrollPosition : public QObject {
    Q_OBJECT
public:
    explicit ReaderScrollPosition(ReaderAxisDirection direction, AnimationClock* clock = nullptr,
                                  QObject* parent = nullptr);
    ~ReaderScrollPosition() override;

    ReaderAxisDirection axisDirection() const { return direction_; }
    void setAxisDirection(ReaderAxisDirection direction) { direction_ = direction; }
    double pixels() const { return pixels_; }
    bool hasContentDimensions() const { return extents_.has_value(); }
    double minScrollExtent() const { return extents_ ? extents_->first : 0.0; }
    double maxScrollExtent() const { return extents_ ? extents_->second : 0.0; }
    void setExtents(double min, double max);
    double viewportDimension() const { return viewport_; }
    void setViewportDimension(double viewport) { viewport_ = viewport; }
    // Whether user input (wheel, drags) may move it; a zoomed reader turns this off.
    bool allowsUserOffset() const { return allowsUserOffset_; }
    void setAllowsUserOffset(bool allowed) { allowsUserOffset_ = allowed; }

    bool isScrolling() const { return scrolling_; }
    // The view reports drags and flings with this.
    void setScrolling(bool scrolling);

    // Moves at once (a running animation stops), clamped to the extents.
    void jumpTo(double pixels);
    // Wheel scrolling: by delta, clamped to the extents.
    void pointerScroll(double delta);
    // Runs to the offset over the duration; the future tells whether it got there.
    SharedFuture<AnimationOutcome> animateTo(double pixels, std::chrono::milliseconds duration, AnimationCurve curve);
    // Stops a running animation where it is.
    void stopAnimation();

signals:
    void pixelsChanged(double pixels);
    void isScrollingChanged(bool scrolling);

private:
    void setPixels(double pixels);
    double clamped(double pixels) const;

    ReaderAxisDirection direction_;
    AnimationClock* clock_;
    double pixels_ = 0.0;
    std::optional<std::pair<double, double>> extents_;
    double viewport_ = 0.0;
    bool allowsUserOffset_ = true;
    bool scrolling_ = false;
    std::unique_ptr<AnimationController> animation_;
    double animationFrom_ = 0.0;
    double animationTo_ = 0.0;
};
