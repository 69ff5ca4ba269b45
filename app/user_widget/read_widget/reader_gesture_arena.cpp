/*
 * Runs a state machine over pointer events. down() opens a sequence with a primary pointer, and
 * winner_ stays none while gestures compete; once one wins, later events go to its callbacks until
 * a release or cancel sets rejected. With double tap enabled, a first tap outlives its release as
 * pendingTap_, to be settled by the next press or by tick(). There is no timer inside: unless the
 * owner calls tick() at nextDeadline(), a held pointer never becomes a long press.
 */
#include "app/user_widget/read_widget/reader_gesture_arena.h"

#include <QLineF>

#include <algorithm>

ReaderGestureArena::ReaderGestureArena(Options options, Callbacks callbacks)
    : options_(std::move(options)), callbacks_(std::move(callbacks))
{
}

void ReaderGestureArena::handle(const ReaderPointerEvent& event)
{
    switch (event.phase) {
    case ReaderPointerEvent::Phase::down:
        down(event);
        break;
    case ReaderPointerEvent::Phase::move:
        move(event);
        break;
    case ReaderPointerEvent::Phase::up:
        up(event);
        break;
    case ReaderPointerEvent::Phase::cancel:
        cancel(event);
        break;
    }
}

void ReaderGestureArena::reset()
{
    // Pointers still held are forgotten too, so their later moves and releases are ignored until
    // they press again.
    pointers_.clear();
    primary_.reset();
    winner_ = Winner::none;
    tapAlive_ = false;
    pendingTap_.reset();
    scaleIds_[0] = scaleIds_[1] = -1;
}

double ReaderGestureArena::slop() const
{
    return kind_ == ReaderPointerKind::mouse ? mouseSlop : touchSlop;
}

double ReaderGestureArena::spread() const
{
    return QLineF(scalePoints_[0], scalePoints_[1]).length();
}

QPointF ReaderGestureArena::focal() const
{
    return (scalePoints_[0] + scalePoints_[1]) / 2.0;
}

void ReaderGestureArena::down(const ReaderPointerEvent& event)
{
    // A repeated press of a pointer already down must not restart the sequence.
    if (pointers_.contains(event.id)) {
        return;
    }
    if (!pointers_.empty()) {
        pointers_.insert(event.id);
        // A second pointer: scale takes over from everything undecided or dragging; without
        // scale, a two-finger touch is neither a tap nor a long press.
        if (options_.scale && scaleIds_[1] < 0 && (winner_ == Winner::none || winner_ == Winner::drag)) {
            // The drag is closed as cancelled, with no velocity, before the scale starts, so the
            // owner never has both open.
            if (winner_ == Winner::drag && callbacks_.onDragEnd) {
                callbacks_.onDragEnd(QPointF(), true);
            }
            winner_ = Winner::scale;
            scaleIds_[1] = event.id;
            scalePoints_[1] = event.position;
            // At least 1, because move() divides by it: two fingers that start on the same point
            // and part to 50 give a scale of 50.
            scaleStartSpread_ = std::max(spread(), 1.0);
            if (callbacks_.onScaleStart) {
                callbacks_.onScaleStart(focal());
            }
        } else if (winner_ == Winner::none) {
            // Only tap and long press are ruled out; the primary pointer may still win a drag.
            tapAlive_ = false;
        }
        return;
    }
    // A pending tap that the new press cannot pair with is a single tap after all.
    if (pendingTap_ && (event.timeMs - pendingTapTimeMs_ > doubleTapMs
                        || QLineF(*pendingTap_, event.position).length() > doubleTapSlop)) {
        // Must run before the new pointer is inserted, since tick() settles a pending tap only
        // while no pointer is down. After a release at 1000, a press at 1350 reports the first tap
        // here, while one at 1200 within the distance leaves it pending for up().
        tick(pendingTapTimeMs_ + doubleTapMs);
    }
    pointers_.insert(event.id);
    primary_ = event.id;
    kind_ = event.kind;
    buttons_ = event.buttons;
    downPosition_ = lastPosition_ = event.position;
    summedDelta_ = {};
    downTimeMs_ = event.timeMs;
    winner_ = Winner::none;
    tapAlive_ = true;
    velocity_.reset();
    velocity_.addPosition(event.timeMs, event.position);
    // The primary pointer takes the first scale slot, and an empty second slot lets a later
    // pointer start a scale.
    scaleIds_[0] = event.id;
    scaleIds_[1] = -1;
    scalePoints_[0] = event.position;
}

void ReaderGestureArena::move(const ReaderPointerEvent& event)
{
    if (!pointers_.contains(event.id)) {
        return;
    }
    if (winner_ == Winner::scale) {
        for (int i = 0; i < 2; ++i) {
            if (scaleIds_[i] == event.id) {
                scalePoints_[i] = event.position;
            }
        }
        if (callbacks_.onScaleUpdate) {
            // The scale is relative to the start of the gesture, not to the last update: a spread
            // of 100 grown to 150 gives 1.5.
            callbacks_.onScaleUpdate(spread() / scaleStartSpread_, focal());
        }
        return;
    }
    if (event.id == scaleIds_[0]) {
        // Kept current before any scale begins, so that a second finger measures its spread from
        // where the first one is now.
        scalePoints_[0] = event.position;
    }
    if (event.id != primary_) {
        return;
    }
    summedDelta_ += event.position - lastPosition_;
    lastPosition_ = event.position;
    velocity_.addPosition(event.timeMs, event.position);
    if (winner_ == Winner::longPress) {
        if (callbacks_.onLongPressMove) {
            callbacks_.onLongPressMove(event.position);
        }
        return;
    }
    if (winner_ == Winner::drag) {
        if (callbacks_.onDragUpdate) {
            callbacks_.onDragUpdate(event.position);
        }
        return;
    }
    if (winner_ != Winner::none) {
        return;
    }
    // The distance must exceed the slop: a mouse moved by exactly 4 can still tap.
    const bool moved = QLineF(downPosition_, event.position).length() > slop();
    if (moved) {
        tapAlive_ = false;
    }
    if (options_.drag) {
        const std::optional<bool> rule =
            options_.acceptDrag ? options_.acceptDrag(kind_, summedDelta_) : std::optional<bool>();
        // The rule is asked again on each undecided move. True starts the drag even inside the
        // slop, false holds it off even beyond, and no answer falls back on the distance.
        if (rule.value_or(moved)) {
            winner_ = Winner::drag;
            tapAlive_ = false;
            if (callbacks_.onDragStart) {
                callbacks_.onDragStart(event.position);
            }
            return;
        }
    }
    if (!tapAlive_) {
        // With drag enabled the pointer stays undecided, as a later move may still be accepted;
        // otherwise nothing is left to win.
        winner_ = options_.drag ? Winner::none : Winner::rejected;
    }
}

void ReaderGestureArena::up(const ReaderPointerEvent& event)
{
    if (!pointers_.erase(event.id)) {
        return;
    }
    if (winner_ == Winner::scale) {
        if (callbacks_.onScaleEnd) {
            callbacks_.onScaleEnd();
        }
        // The first finger lifted ends the scale, and the one still down can start nothing new.
        winner_ = Winner::rejected;
    } else if (event.id == primary_) {
        if (winner_ == Winner::longPress) {
            if (callbacks_.onLongPressEnd) {
                callbacks_.onLongPressEnd(event.position);
            }
        } else if (winner_ == Winner::drag) {
            if (callbacks_.onDragEnd) {
                callbacks_.onDragEnd(velocity_.velocity(event.timeMs), false);
            }
        } else if (winner_ == Winner::none && tapAlive_) {
            // Uses the buttons stored at the press. A right click is reported at once and does not
            // wait for a second one.
            if (buttons_ & Qt::RightButton) {
                if (callbacks_.onSecondaryTap) {
                    callbacks_.onSecondaryTap(event.position);
                }
            } else if (!options_.doubleTap) {
                if (callbacks_.onTap) {
                    callbacks_.onTap(event.position);
                }
            } else if (pendingTap_) {
                // down() has already settled a tap too old or too far away, so one still pending
                // pairs with this. Only the press has to be in time: a release at 1000, a press at
                // 1250 and a release at 1400 make a double tap.
                pendingTap_.reset();
                if (callbacks_.onDoubleTap) {
                    callbacks_.onDoubleTap(event.position);
                }
            } else {
                pendingTap_ = event.position;
                pendingTapTimeMs_ = event.timeMs;
            }
        }
        winner_ = Winner::rejected;
        tapAlive_ = false;
        primary_.reset();
    }
}

void ReaderGestureArena::cancel(const ReaderPointerEvent& event)
{
    if (!pointers_.erase(event.id)) {
        return;
    }
    if (winner_ == Winner::drag && event.id == primary_ && callbacks_.onDragEnd) {
        callbacks_.onDragEnd(velocity_.velocity(event.timeMs), true);
    } else if (winner_ == Winner::scale && callbacks_.onScaleEnd) {
        callbacks_.onScaleEnd();
    }
    // Pointers that remain down can win nothing until all are lifted and a new press comes.
    winner_ = Winner::rejected;
    tapAlive_ = false;
}

void ReaderGestureArena::tick(qint64 nowMs)
{
    // While a pointer is down the tap keeps waiting, as that press may turn out to be its second
    // half.
    if (pendingTap_ && pointers_.empty() && nowMs - pendingTapTimeMs_ >= doubleTapMs) {
        const QPointF position = *pendingTap_;
        // Cleared before the callback, so that a call back into the arena finds the tap already
        // settled.
        pendingTap_.reset();
        if (callbacks_.onTap) {
            callbacks_.onTap(position);
        }
    }
    if (options_.longPress && winner_ == Winner::none && tapAlive_ && !pointers_.empty()
        && nowMs - downTimeMs_ >= longPressMs) {
        winner_ = Winner::longPress;
        tapAlive_ = false;
        // A tap followed by a hold reports only the long press.
        pendingTap_.reset();
        if (callbacks_.onLongPressStart) {
            callbacks_.onLongPressStart(lastPosition_);
        }
    }
}

std::optional<qint64> ReaderGestureArena::nextDeadline() const
{
    std::optional<qint64> deadline;
    if (pendingTap_) {
        deadline = pendingTapTimeMs_ + doubleTapMs;
    }
    if (options_.longPress && winner_ == Winner::none && tapAlive_ && !pointers_.empty()) {
        // The earlier of the two deadlines wins. A press at 2000 with no tap pending gives 2500;
        // with nothing to wait for, the result is empty.
        deadline = std::min(deadline.value_or(downTimeMs_ + longPressMs), downTimeMs_ + longPressMs);
    }
    return deadline;
}
