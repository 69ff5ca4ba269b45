/*
 * Drives a page turn from pointer input or a command to its end. Pointer events are filtered into
 * a drag, whose points become a fold line through geometry_; releasing it starts a settle that
 * either completes the turn or brings the page back. Commanded turns skip the drag and go to the
 * settle directly. Both meet in completeSettle, which moves current_, clears the turn and reports
 * its end. A page the owner passes during a turn waits in deferredPage_.
 */
#include "app/user_widget/read_widget/simulation/simulated_page_turn_state.h"

#include "platform/animation_controller.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

SimulatedPageTurnState::SimulatedPageTurnState(SimulatedPageMapping mapping, int currentPage, bool rightToLeft,
                                               std::shared_ptr<SimulatedPageCurlGeometry> geometry,
                                               AnimationClock* clock, QObject* parent)
    : QObject(parent), mapping_(mapping), current_(mapping.logicalPageOf(currentPage)), ownerPage_(currentPage),
      rightToLeft_(rightToLeft),
      geometry_(std::move(geometry)),
      settle_(std::make_unique<AnimationController>(std::chrono::milliseconds(kSettleMs), clock)),
      catchUp_(std::make_unique<AnimationController>(std::chrono::milliseconds(kCatchUpMs), clock))
{
    // animating_ gates the settle's values, so any that arrive outside a settle leave the curl
    // alone.
    connect(settle_.get(), &AnimationController::valueChanged, this, [this](double t) {
        if (!animating_) {
            return;
        }
        curl_ = geometry_->settlePosition(settleFrom_, settleTarget_, returning_, t);
        recalcSplitLine();
    });
    // Recomputes the fold as the catch-up advances, so the curl is updated even while the pointer
    // is held still.
    connect(catchUp_.get(), &AnimationController::valueChanged, this, [this](double) {
        if (dragging_ && !animating_) {
            recalcSplitLine();
        }
    });
}

SimulatedPageTurnState::~SimulatedPageTurnState()
{
    // Destroying the object in mid-turn still reports the end, so an onTurnStart that was sent
    // gets its onTurnEnd.
    notifyTurnEnd();
}

double SimulatedPageTurnState::scale() const
{
    return speedScale ? speedScale() : 1.0;
}

bool SimulatedPageTurnState::isTurning() const
{
    return dragging_ || animating_ || returning_ || settle_->isAnimating() || animationDirection_ != Direction::none;
}

void SimulatedPageTurnState::setZoomed(bool zoomed)
{
    zoomed_ = zoomed;
}

void SimulatedPageTurnState::setOwnerPage(int currentPage, bool doublePage, bool firstPageSolo)
{
    const SimulatedPageMapping next{mapping_.pageCount, doublePage, firstPageSolo};
    // ownerPage_ is the last page passed in, not the page shown. An owner that repeats its old
    // page after a turn has moved current_ is thus ignored instead of pulling the reader back.
    if (next == mapping_ && currentPage == ownerPage_) {
        return;
    }
    mapping_ = next;
    ownerPage_ = currentPage;
    if (isTurning()) {
        deferredPage_ = currentPage;
    } else {
        adopt(currentPage);
    }
}

void SimulatedPageTurnState::adopt(int actualPage)
{
    const int count = mapping_.logicalCount();
    // The empty case is split off because std::clamp needs an upper bound not below the lower one,
    // and count - 1 would be -1.
    current_ = count == 0 ? 0 : std::clamp(mapping_.logicalPageOf(actualPage), 0, count - 1);
    emit changed();
}

void SimulatedPageTurnState::applyDeferredSync()
{
    if (std::optional<int> page = std::exchange(deferredPage_, std::nullopt)) {
        adopt(*page);
    }
}

void SimulatedPageTurnState::notifyTurnStart()
{
    if (turnStartReported_) {
        return;
    }
    turnStartReported_ = true;
    if (onTurnStart) {
        onTurnStart();
    }
}

void SimulatedPageTurnState::notifyTurnEnd()
{
    emit changed();
    if (!turnStartReported_) {
        return;
    }
    turnStartReported_ = false;
    if (onTurnEnd) {
        onTurnEnd();
    }
}

void SimulatedPageTurnState::pointerDown(int id, QPointF local, double timestampMs)
{
    pointersDown_.insert(id);
    // A second pointer drops the drag, and the set keeps counting until the pointers are lifted,
    // so a new turn can begin only with a press that is the sole one down.
    if (tracked_ || pointersDown_.size() > 1 || zoomed_) {
        cancelTurnPointer();
        return;
    }
    tracked_ = Tracked{id, false, Tracked::Axis::none, local, local, timestampMs, QPointF()};
}

void SimulatedPageTurnState::pointerMove(int id, QPointF local, double timestampMs)
{
    if (!tracked_ || tracked_->id != id || pointersDown_.size() > 1 || trackpadZooming_ || zoomed_) {
        return;
    }
    Tracked& t = *tracked_;
    const double elapsed = timestampMs - t.lastMs;
    // Velocity comes from the latest pair of positions: 12 px in 8 ms is 1500 px/s. A move with no
    // time elapsed keeps the earlier value and avoids a division by zero.
    if (elapsed > 0) {
        t.velocity = (local - t.last) * 1000.0 / elapsed;
    }
    t.last = local;
    t.lastMs = timestampMs;
    if (t.dragStarted) {
        panUpdate(local);
        return;
    }
    const QPointF delta = local - t.down;
    if (t.axis == Tracked::Axis::none && std::hypot(delta.x(), delta.y()) >= kAxisDistance) {
        t.axis = std::abs(delta.x()) >= std::abs(delta.y()) ? Tracked::Axis::horizontal : Tracked::Axis::vertical;
    }
    if (t.axis != Tracked::Axis::horizontal || !geometry_->shouldLock(delta)) {
        return; // undecided, vertical (ignored until released), or not locked yet
    }
    // Completing a running settle may change current_, so this must come before the check for a
    // neighbour.
    finishTurnAnimation();
    const bool towardsPrev = rightToLeft_ ? delta.x() <= 0 : delta.x() >= 0;
    if (towardsPrev ? !hasPrev() : !hasNext()) {
        return; // the book's edge: keep waiting
    }
    t.dragStarted = true;
    // The drag starts at the press, not at the present point, so the distance already covered
    // counts towards the lock and the travel.
    panStart(t.down);
}

void SimulatedPageTurnState::pointerUp(int id)
{
    if (tracked_ && tracked_->id == id) {
        // Copied out before the reset, because panEnd still needs the velocity.
        const Tracked t = *tracked_;
        tracked_.reset();
        if (t.dragStarted) {
            panEnd(t.velocity);
            if (!isTurning()) {
                notifyTurnEnd(); // the drag was dropped for a pinch
            }
        }
    }
    pointersDown_.erase(id);
}

void SimulatedPageTurnState::pointerCancel(int id)
{
    if (tracked_ && tracked_->id == id) {
        cancelTurnPointer();
    }
    pointersDown_.erase(id);
}

void SimulatedPageTurnState::cancelTurnPointer()
{
    tracked_.reset();
    if (dragging_) {
        clearDrag();
        applyDeferredSync();
        notifyTurnEnd();
    }
}

void SimulatedPageTurnState::startTrackpadZoom()
{
    trackpadZooming_ = true;
    if (dragging_) {
        clearDrag();
        emit changed();
    }
}

void SimulatedPageTurnState::clearDrag()
{
    dragging_ = false;
    split_.reset();
    direction_ = Direction::none;
    dragAnchor_.reset();
    locked_ = false;
}

void SimulatedPageTurnState::panStart(QPointF origin)
{
    if (zoomed_) {
        return;
    }
    notifyTurnStart();
    origin_ = curl_ = origin;
    dragging_ = true;
    dragAnchor_.reset();
    locked_ = false;
    returning_ = false;
    catchUp_->stop(true);
    catchUp_->setValue(0.0);
}

void SimulatedPageTurnState::panUpdate(QPointF point)
{
    if (!dragging_) {
        return;
    }
    curl_ = point;
    recalcSplitLine();
}

QPointF SimulatedPageTurnState::caughtUp() const
{
    // Before the lock there is no anchor and the raw point is used; afterwards the geometry
    // derives the point from the catch-up's value.
    return dragAnchor_ ? geometry_->virtualPosition(origin_, curl_, *dragAnchor_, catchUp_->value()) : curl_;
}

double SimulatedPageTurnState::foldProgress() const
{
    const std::optional<QPointF> anchor = animating_ && animationAnchor_ ? animationAnchor_ : dragAnchor_;
    if (!anchor || !isTurning() || !split_) {
        return 0.0;
    }
    return geometry_->foldProgress(size_, *anchor, animating_ ? curl_ : caughtUp(), mapping_.doublePage);
}

void SimulatedPageTurnState::recalcSplitLine()
{
    if (size_.isEmpty()) {
        return;
    }
    // An animated turn brings its own anchor. A drag fixes one the first time shouldLock accepts
    // its distance and keeps it until the drag is cleared, even if the pointer goes back.
    if (!(animating_ && animationAnchor_) && !locked_) {
        const QPointF delta = curl_ - origin_;
        if (!geometry_->shouldLock(delta)) {
            direction_ = Direction::none;
            split_.reset();
            return;
        }
        dragAnchor_ = geometry_->edgeAnchor(size_, origin_, mapping_.doublePage, delta.x());
        // Set before the catch-up starts, since a value signal from it leads back into this
        // method, which would otherwise lock a second time.
        locked_ = true;
        catchUp_->setValue(0.0);
        catchUp_->animateTo(1.0, std::chrono::milliseconds(std::lround(kCatchUpMs * scale())));
    }
    const QPointF anchor = animating_ && animationAnchor_ ? *animationAnchor_ : dragAnchor_.value_or(origin_);
    const QPointF point = animating_ ? curl_ : caughtUp();
    split_ = geometry_->splitLine(size_, anchor, point, mapping_.doublePage, rightToLeft_);
    direction_ = split_ ? split_->direction : Direction::none;
    emit changed();
}

void SimulatedPageTurnState::panEnd(QPointF velocity)
{
    if (!dragging_) {
        return;
    }
    if (direction_ == Direction::none || !split_ || !dragAnchor_) {
        clearDrag();
        applyDeferredSync();
        notifyTurnEnd();
        return;
    }
    const double travel = std::abs(curl_.x() - origin_.x());
    // Next moves left in left-to-right reading and right otherwise, so a velocity against the turn
    // comes out negative and is no fling. Enough travel completes the turn whatever the release
    // speed.
    const bool movesLeft = (direction_ == Direction::next) != rightToLeft_;
    const bool fling = (movesLeft ? -velocity.x() : velocity.x()) > kFlingSpeed;
    const bool completes = hasNeighbour(direction_) && (travel > kCompleteFraction * size_.width() || fling);
    if (completes) {
        settleTarget_ = geometry_->target(size_, *dragAnchor_, mapping_.doublePage);
        animationDirection_ = direction_;
        returning_ = false;
    } else {
        settleTarget_ = *dragAnchor_;
        // None marks a return: completeSettle then leaves current_ alone and applies a deferred
        // page.
        animationDirection_ = Direction::none;
        returning_ = true;
    }
    catchUp_->stop(true);
    animationAnchor_ = dragAnchor_;
    // Starts from the caught-up point, where the fold was last computed; the pointer may be ahead
    // of it, and starting there would make the curl jump.
    settleFrom_ = caughtUp();
    dragging_ = false;
    animating_ = true;
    runSettle();
}

void SimulatedPageTurnState::runSettle()
{
    const quint64 run = ++settleRun_;
    settle_->setValue(0.0);
    QPointer<SimulatedPageTurnState> self(this);
    settle_->animateTo(1.0, std::chrono::milliseconds(std::lround(kSettleMs * scale())))
        .then([self, run] {
            // Continuations of earlier settles fail the run number, and one stopped short fails
            // the value; the QPointer covers an object already destroyed.
            if (self && self->settleRun_ == run && self->animating_ && !self->settle_->isAnimating() &&
                self->settle_->value() >= 1.0) {
                self->completeSettle();
            }
        });
}

void SimulatedPageTurnState::completeSettle()
{
    if (!animating_) {
        return;
    }
    ++generation_;
    ++settleRun_;
    const Direction finished = animationDirection_;
    // The page change is reported while animating_ is still true, so a setOwnerPage made inside
    // onPageChanged is deferred, then discarded below.
    if (finished == Direction::next && hasNext()) {
        ++current_;
        if (onPageChanged) {
            onPageChanged(mapping_.actualPages(current_).front());
        }
    } else if (finished == Direction::prev && current_ > 0) {
        --current_;
        if (onPageChanged) {
            onPageChanged(mapping_.actualPages(current_).front());
        }
    }
    clearDrag();
    animationDirection_ = Direction::none;
    animating_ = false;
    returning_ = false;
    animationAnchor_.reset();
    catchUp_->stop(true);
    catchUp_->setValue(0.0);
    // The turn's own page change wins over a page the owner passed meanwhile.
    if (finished == Direction::none) {
        applyDeferredSync();
    } else {
        deferredPage_.reset();
    }
    notifyTurnEnd();
}

void SimulatedPageTurnState::finishTurnAnimation()
{
    if (animating_) {
        settle_->stop(true);
        completeSettle();
    }
}

bool SimulatedPageTurnState::animateToNextPage()
{
    if (zoomed_ || dragging_) {
        return false;
    }
    // A turn still running is completed, not dropped: two quick calls from logical page 4 report
    // the change to 5 at once and then curl towards 6, if both exist.
    finishTurnAnimation();
    return hasNext() && startTurnAnimation(Direction::next);
}

bool SimulatedPageTurnState::animateToPrevPage()
{
    if (zoomed_ || dragging_) {
        return false;
    }
    finishTurnAnimation();
    return hasPrev() && startTurnAnimation(Direction::prev);
}

bool SimulatedPageTurnState::startTurnAnimation(Direction direction)
{
    if (size_.isEmpty()) {
        return false;
    }
    notifyTurnStart();
    const bool fromRight = (direction == Direction::next) != rightToLeft_;
    const double w = size_.width();
    const double h = size_.height();
    const QPointF anchor = geometry_->edgeAnchor(size_, QPointF(0, h / 2), mapping_.doublePage, fromRight ? -1.0 : 1.0);
    // With a width of 1000, a turn from the right starts at x = 900 and one from the left at x =
    // 100, both at mid-height.
    const QPointF start(fromRight ? 0.9 * w : 0.1 * w, h / 2);
    origin_ = anchor;
    curl_ = start;
    animationAnchor_ = anchor;
    animating_ = true;
    // Needs animating_ and animationAnchor_ set already; without them it would take the drag's
    // path and wait for a lock.
    recalcSplitLine();
    animationDirection_ = direction;
    returning_ = false;
    settleFrom_ = start;
    settleTarget_ = geometry_->target(size_, anchor, mapping_.doublePage);
    dragging_ = false;
    settle_->stop(true);
    settle_->setValue(0.0);
    // completeSettle raises generation_ as well, so a turn finished before the timer fires cannot
    // have its settle started late.
    const quint64 generation = ++generation_;
    // The settle starts after the next frame, so that the first curl frame is laid out.
    QPointer<SimulatedPageTurnState> self(this);
    QTimer::singleShot(0, this, [self, generation, direction] {
        if (self && self->generation_ == generation && self->animating_ && self->animationDirection_ == direction &&
            !self->settle_->isAnimating()) {
            self->runSettle();
        }
    });
    return true;
}

void SimulatedPageTurnState::jumpToPage(int actualPage)
{
    const int count = mapping_.logicalCount();
    if (count == 0) {
        return;
    }
    // Pages out of range land on the first or last logical page. The move shows no curl and does
    // not call onPageChanged.
    current_ = std::clamp(mapping_.logicalPageOf(actualPage), 0, count - 1);
    emit changed();
}

std::optional<int> SimulatedPageTurnState::pageAt(QPointF local) const
{
    const std::vector<int> pages = mapping_.actualPages(current_);
    if (pages.empty()) {
        return std::nullopt;
    }
    if (mapping_.doublePage && pages.size() == 2) {
        // For the spread {3, 4}, a point in the right half gives 4 in left-to-right reading and 3
        // in right-to-left; the exact middle counts as left.
        const bool right = local.x() > size_.width() / 2;
        return right == rightToLeft_ ? pages.front() : pages.back();
    }
    return pages.front();
}
