#pragma once

#include "app/user_widget/read_widget/reader_pointer_event.h"
#include "app/user_widget/read_widget/reader_velocity_tracker.h"

#include <QPointF>

#include <functional>
#include <optional>
#include <set>

// Decides which one gesture a pointer sequence is: tap, double tap, long press, drag or
// scale. Every enabled gesture starts as a candidate on the first pointer down; moving
// past the slop leaves only drag (when its acceptance rule agrees), a second pointer
// leaves only scale, the long-press deadline passing leaves only long press, and a
// release settles tap or double tap. Time comes from the events and from tick(), which
// the owner calls when nextDeadline() passes, so tests drive it without a clock.
class ReaderGestureArena {
public:
    struct Callbacks {
        std::function<void(QPointF)> onTap;
        std::function<void(QPointF)> onSecondaryTap;
        std::function<void(QPointF)> onDoubleTap;
        std::function<void(QPointF)> onLongPressStart;
        std::function<void(QPointF)> onLongPressMove;
        std::function<void(QPointF)> onLongPressEnd;
        // The drag's first position is the one where it was accepted.
        std::function<void(QPointF)> onDragStart;
        std::function<void(QPointF)> onDragUpdate;
        // Velocity in logical pixels per second, and whether a pointer cancel ended it.
        std::function<void(QPointF velocity, bool cancelled)> onDragEnd;
        std::function<void(QPointF focal)> onScaleStart;
        std::function<void(double scale, QPointF focal)> onScaleUpdate;
        std::function<void()> onScaleEnd;
    };
    struct Options {
        bool doubleTap = false;
        bool longPress = true;
        bool drag = true;
        bool scale = false;
        // Whether a drag wins now (true), never for this pointer (false), or by the usual
        // rule of moving past the slop (none), given the pointer's kind and its summed
        // movement. Without a rule the usual one holds.
        std::function<std::optional<bool>(ReaderPointerKind, QPointF summedDelta)> acceptDrag;
    };

    ReaderGestureArena(Options options, Callbacks callbacks);

    void handle(const ReaderPointerEvent& event);
    // Settles what a deadline decides: a long press, or a single tap that no second tap
    // followed.
    void tick(qint64 nowMs);
    std::optional<qint64> nextDeadline() const;
    // Drops every gesture in progress without reporting it.
    void reset();

    static constexpr double touchSlop = 18.0;
    static constexpr double mouseSlop = 4.0;
    static constexpr qint64 longPressMs = 500;
    static constexpr qint64 doubleTapMs = 300;
    static constexpr double doubleTapSlop = 100.0;

private:
    enum class Winner { none, tap, longPress, drag, scale, rejected };

    void down(const ReaderPointerEvent& event);
    void move(const ReaderPointerEvent& event);
    void up(const ReaderPointerEvent& event);
    void cancel(const ReaderPointerEvent& event);
    double slop() const;
    double spread() const;
    QPointF focal() const;

    Options options_;
    Callbacks callbacks_;
    std::set<int> pointers_;
    std::optional<int> primary_;
    ReaderPointerKind kind_ = ReaderPointerKind::touch;
    Qt::MouseButtons buttons_;
    QPointF downPosition_;
    QPointF lastPosition_;
    QPointF summedDelta_;
    qint64 downTimeMs_ = 0;
    Winner winner_ = Winner::none;
    // Tap and long press are still candidates.
    bool tapAlive_ = false;
    ReaderVelocityTracker velocity_;
    // Positions of the two scaling pointers.
    QPointF scalePoints_[2];
    int scaleIds_[2] = {-1, -1};
    double scaleStartSpread_ = 0;
    // A tap waiting to learn whether a second one follows.
    std::optional<QPointF> pendingTap_;
    qint64 pendingTapTimeMs_ = 0;
};
