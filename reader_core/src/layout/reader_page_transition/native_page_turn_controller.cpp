/*
 * Runs page turns, commanded or dragged, as coroutines chained one behind another. A turn captures
 * the session's state, records the current page, awaits the target page, animates to the end and
 * then commits; a drag does the same in pieces, with the pointer moving the page until endDrag
 * hands over to the shared settling code. Two counters end outdated work: epoch_ drops jobs still
 * queued, generation_ stops the one running. The controller may be destroyed during a co_await, so
 * a QPointer is checked before members are touched again.
 */
#include "reader_core/src/layout/reader_page_transition/native_page_turn_controller.h"

#include "platform/background_task.h"
#include "platform/cubic_bezier_curve.h"
#include "reader_core/src/layout/reader_page_transition/native_page_turn_gesture.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

#include <algorithm>
#include <cmath>

namespace {

const QString noneMode = QStringLiteral("none");

} // namespace

// inputs_ has to be declared before both animations, as they read inputs_.clock from it. The zero
// duration is never played: settle passes its own to animateTo. The fold animation stays connected
// for good, while the settle animation is connected for one settle at a time.
NativePageTurnController::NativePageTurnController(Inputs inputs, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      settleAnimation_(new AnimationController(std::chrono::milliseconds(0), inputs_.clock, this)),
      foldAnimation_(new AnimationController(std::chrono::duration_cast<std::chrono::milliseconds>(foldTakeUp),
                                             inputs_.clock, this))
{
    connect(foldAnimation_, &AnimationController::valueChanged, this, [this](double) { updateFold(); });
}

NativePageTurnController::~NativePageTurnController()
{
    if (!disposed_) {
        dispose();
    }
}

// Frozen from capture until reset, so the anchor, position and fold of one turn share one
// coordinate space; between turns it follows the live viewport.
QSizeF NativePageTurnController::size() const
{
    return capturedSize_ ? *capturedSize_ : inputs_.session->viewportSize();
}

PageTransitionState NativePageTurnController::transitionState() const
{
    PageTransitionState state;
    state.currentScene = currentScene_;
    state.targetScene = targetScene_;
    state.progress = progress_;
    state.mode = mode_;
    state.forward = forward_;
    state.rightToLeft = rightToLeft_;
    state.doublePage = doublePage_;
    state.dragging = dragging_;
    state.completed = completed_;
    state.foldLine = foldLine_;
    // The fold line is in captured coordinates, so the size travels with it: captured 400 wide and
    // painted 800 wide, a fold at x 100 is drawn at 200.
    state.size = size();
    state.backgroundColor = inputs_.session->pageBackgroundColor();
    return state;
}

// Reads forward_, so the direction must be set before this is asked.
bool NativePageTurnController::canTurn() const
{
    return forward_ ? !inputs_.session->atBookEnd() : !inputs_.session->atBookStart();
}

// Tells whether the session still stands where capture found it. It means something only between
// capture and reset; without a captured size the viewport would be compared with itself.
bool NativePageTurnController::locationUnchanged() const
{
    const QSizeF viewport = inputs_.session->viewportSize();
    const QSizeF captured = size();
    // Exact: any resize, however small, lays the pages out anew.
    return inputs_.session->location() == startLocation_ && viewport.width() == captured.width()
           && viewport.height() == captured.height();
}

// An explicit "ltr" or "rtl" wins; any other text leaves the choice to the session.
bool NativePageTurnController::resolveRightToLeft() const
{
    const QString direction = inputs_.session->readDirection();
    if (direction == QLatin1String("ltr")) {
        return false;
    }
    if (direction == QLatin1String("rtl")) {
        return true;
    }
    return inputs_.session->rightToLeft();
}

// Freezes what the turn depends on and pauses prefetching until reset or dispose calls the stored
// function. Callers first check that no turn or drag is running, since a second capture would
// overwrite that function before it was called.
void NativePageTurnController::capture()
{
    resumePrefetch_ = inputs_.session->pausePrefetch();
    capturedSize_ = inputs_.session->viewportSize();
    doublePage_ = inputs_.session->isDoublePage();
    rightToLeft_ = resolveRightToLeft();
    completed_ = false;
    math_ = PageTurnMath();
    startLocation_ = inputs_.session->location();
}

void NativePageTurnController::notify()
{
    emit changed();
}

void NativePageTurnController::rebuild()
{
    if (inputs_.requestRebuild) {
        inputs_.requestRebuild();
    }
}

ReaderPageScenePtr NativePageTurnController::recordSceneFor(const std::shared_ptr<const ReaderLayoutPage>& page)
{
    ReaderPageScenePtr scene = inputs_.recordScene(page);
    if (!scene) {
        return scene;
    }
    // Both pages become images once, so a frame only fills paths with them.
    try {
        // On failure the scene has not been handed to anyone yet, so it is disposed here before
        // the error goes on.
        scene->rasterize();
    } catch (...) {
        scene->dispose();
        throw;
    }
    return scene;
}

// ---- The queue

SharedFuture<void> NativePageTurnController::turn(bool forward, const QString& mode)
{
    // From startDrag to endDrag or cancel the drag owns the page, and a commanded turn is dropped
    // with a ready future.
    if (disposed_ || dragRequest_) {
        return SharedFuture<void>::ready();
    }
    return schedule(std::make_shared<detail::PageTurnRequest>(), Work{WorkKind::turn, forward, mode, {}});
}

SharedFuture<void> NativePageTurnController::schedule(const RequestPtr& request, Work work)
{
    // Both are read now: trackTurn is about to replace the tail, and the epoch lets runQueued
    // notice a cancel that came while it waited.
    const std::optional<SharedFuture<void>> tail = queueTail_;
    const int epoch = epoch_;
    // A superseded turn is not dropped: settle skips its animation and it still commits, so three
    // quick commands move three pages. The flags are set before pendingRequest_ is replaced, or
    // the new request would mark itself.
    if (pendingRequest_) {
        pendingRequest_->superseded = true;
    }
    if (activeRequest_) {
        activeRequest_->superseded = true;
    }
    pendingRequest_ = request;
    if (settleAnimation_->isAnimating()) {
        // The running turn jumps to its end and commits before this one starts.
        settleAnimation_->stop(false);
    }
    // A QCoro task starts at once, so with no tail runQueued has already run to its first
    // suspension when trackTurn receives it.
    return trackTurn(runQueued(tail, epoch, request, std::move(work)));
}

SharedFuture<void> NativePageTurnController::trackTurn(QCoro::Task<> job)
{
    const quint64 id = ++nextJobId_;
    queueTailId_ = id;
    SharedFuture<void> future = share(tracked(std::move(job), id));
    // If the job has already failed, tracked calls cancel inside the call above, and a listener
    // may then schedule another turn. With job 5 here and 6 started by the listener, the tail of 6
    // must stay.
    if (queueTailId_ == id) {
        queueTail_ = future;
    }
    return future;
}

QCoro::Task<> NativePageTurnController::tracked(QCoro::Task<> job, quint64 id)
{
    QPointer<NativePageTurnController> self(this);
    std::exception_ptr error;
    try {
        co_await std::move(job);
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        if (error) {
            // Comes before the rethrow, so jobs waiting on this future wake to a changed epoch and
            // drop themselves.
            cancel();
        }
        // Only the newest job may clear the tail; an older one would cut off those queued behind
        // it.
        if (queueTailId_ == id) {
            queueTail_.reset();
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

QCoro::Task<> NativePageTurnController::runQueued(std::optional<SharedFuture<void>> tail, int epoch,
                                                  RequestPtr request, Work work)
{
    QPointer<NativePageTurnController> self(this);
    if (tail) {
        try {
            co_await *tail;
        } catch (...) {
            // A failed turn before this one has been reported by its own caller.
        }
        if (!self) {
            co_return;
        }
    }
    // Work dropped by a cancel completes normally, so its caller sees no error.
    if (disposed_ || epoch != epoch_) {
        co_return;
    }
    // From here on updateDrag moves the page directly instead of only storing its deltas in the
    // request.
    activeRequest_ = request;
    if (work.kind == WorkKind::turn) {
        co_await turnWork(work.forward, work.mode);
        co_return;
    }
    // The queued job of a drag ends once the drag is set up; dragging_ stays true until
    // endDragWork or reset.
    startDragWork(work.origin, work.mode);
    // A drag that waited behind a turn replays its first lock and its last position.
    if (simulated() && request->lockDelta) {
        // The first lock fixes the direction of a curl. Replaying it first keeps a pointer that
        // went left and then came back past its origin on the turn it began with.
        updateDragWork(*request->lockDelta);
    }
    updateDragWork(request->latestDelta);
}

// Ends the running turn and everything queued. Clearing dragRequest_ turns later updateDrag and
// endDrag calls for the same gesture into no-ops.
void NativePageTurnController::cancel()
{
    ++epoch_;
    dragRequest_.reset();
    pendingRequest_.reset();
    reset();
}

void NativePageTurnController::dispose()
{
    if (disposed_) {
        return;
    }
    // Set before the animations are stopped, so work they wake finds the controller disposed.
    // Unlike reset, nothing is rebuilt or announced.
    disposed_ = true;
    if (auto resume = std::exchange(resumePrefetch_, nullptr)) {
        resume();
    }
    ++generation_;
    settleAnimation_->stop(true);
    foldAnimation_->stop(true);
    disconnect(foldAnimation_, nullptr, this, nullptr);
    disposeScenes();
    disconnect(this, &NativePageTurnController::changed, nullptr, nullptr);
}

// Returns to idle but leaves epoch_ alone, so turns queued behind this one still run. Listeners
// are told last, when size() is live again and no scene is left.
void NativePageTurnController::reset()
{
    if (disposed_) {
        return;
    }
    // The exchange empties the member before the call, so a nested reset cannot resume prefetching
    // twice.
    if (auto resume = std::exchange(resumePrefetch_, nullptr)) {
        resume();
    }
    ++generation_;
    // A settle in progress ends as cancelled; its turn sees the new generation and stops.
    settleAnimation_->stop(true);
    foldAnimation_->stop(true);
    disposeScenes();
    dragging_ = false;
    turning_ = false;
    locked_ = false;
    completed_ = false;
    progress_ = 0.0;
    anchor_.reset();
    position_.reset();
    foldLine_.reset();
    capturedSize_.reset();
    activeRequest_.reset();
    rebuild();
    notify();
}

// Disposes explicitly because a PageTransitionState may still share the scenes. Callers raise
// generation_ first, so a preparation under way discards its page instead of storing it in
// targetScene_.
void NativePageTurnController::disposeScenes()
{
    if (currentScene_) {
        currentScene_->dispose();
    }
    if (targetScene_) {
        targetScene_->dispose();
    }
    currentScene_.reset();
    targetScene_.reset();
    preparing_.reset();
}

// ---- Turns

QCoro::Task<> NativePageTurnController::turnWork(bool forward, QString mode)
{
    QPointer<NativePageTurnController> self(this);
    if (dragging_ || turning_ || disposed_) {
        co_return;
    }
    forward_ = forward;
    mode_ = mode;
    if (!canTurn()) {
        co_return;
    }
    capture();
    const int g = ++generation_;
    turning_ = true;
    rebuild();
    try {
        // Without animation the turn commits straight away and records no scenes.
        if (mode_ == noneMode || inputs_.session->scrolled()) {
            co_await inputs_.commitTurn(forward);
            if (self && !stale(g)) {
                reset();
            }
            co_return;
        }
        currentScene_ = recordSceneFor(nullptr);
        const QSizeF sz = size();
        const double w = sz.width();
        const double h = sz.height();
        if (simulated()) {
            anchor_ = SimulatedPageTurnMotion::edgeAnchor(sz, QPointF(0, h / 2), doublePage_, towardsLeft() ? -1 : 1);
            // A commanded curl starts a tenth of the width in from the edge: on a page 400 wide at
            // x 360 or 40. The other modes start on the anchor, with no movement yet.
            position_ = QPointF(towardsLeft() ? 0.9 * w : 0.1 * w, h / 2);
        } else {
            anchor_ = QPointF(towardsLeft() ? w : 0, h / 2);
            position_ = anchor_;
        }
        progress_ = 0.0;
        rebuild();

        co_await prepare(g);
        if (!self || stale(g)) {
            co_return;
        }
        // The target is null when no scene came back. A session that moved or was resized during
        // the wait also ends the turn here, uncommitted.
        if (!targetScene_ || !locationUnchanged()) {
            reset();
            co_return;
        }
        if (simulated()) {
            recalculateFold();
        }
        co_await settleThenCommit(g, true, forward);
    } catch (...) {
        // A newer generation may own the state by now, so only the current one resets it. The
        // rethrow reaches tracked, which cancels the queue.
        if (self && !stale(g)) {
            reset();
        }
        throw;
    }
}

// The shared end of commanded turns and released drags. With complete false the page moves back to
// its anchor and nothing is committed.
QCoro::Task<> NativePageTurnController::settleThenCommit(int generation, bool complete, bool forward)
{
    QPointer<NativePageTurnController> self(this);
    const bool finished = co_await settle(complete);
    if (!self) {
        co_return;
    }
    // A settle stopped as cancelled, a moved session or a resized view ends without a move.
    if (finished && complete && !stale(generation) && locationUnchanged()) {
        co_await inputs_.commitTurn(forward);
        if (!self) {
            co_return;
        }
    }
    // A cancel during the commit has already reset the state, and a newer turn may be using it.
    if (!stale(generation)) {
        reset();
    }
}

QCoro::Task<> NativePageTurnController::prepare(int generation)
{
    QPointer<NativePageTurnController> self(this);
    // previewPage may call this after a wait, so it checks again that the turn still stands before
    // recording.
    auto build = [self, generation](const std::shared_ptr<const ReaderLayoutPage>& page) -> ReaderPageScenePtr {
        if (!self || self->stale(generation)) {
            return nullptr;
        }
        return self->recordSceneFor(page);
    };
    ReaderPageScenePtr scene = co_await inputs_.session->previewPage(forward_, build);
    // Nobody else will take a scene that arrives too late, so it is disposed here.
    if (!self || stale(generation)) {
        if (scene) {
            scene->dispose();
        }
        co_return;
    }
    targetScene_ = scene;
    rebuild();
    notify();
}

// A drag does not await its preparation until release, so a failure is reported here at once. The
// future still completes normally, and endDragWork notices the cancel through the generation.
QCoro::Task<> NativePageTurnController::prepareReporting(int generation)
{
    QPointer<NativePageTurnController> self(this);
    try {
        co_await prepare(generation);
    } catch (...) {
        if (self && !stale(generation)) {
            cancel();
            if (inputs_.reportError) {
                inputs_.reportError(std::current_exception());
            }
        }
    }
}

// Moves from the present position to the target or back to the anchor. The result is false when
// the animation was cancelled, and the caller must not commit then.
QCoro::Task<bool> NativePageTurnController::settle(bool complete)
{
    QPointer<NativePageTurnController> self(this);
    settleComplete_ = complete;
    settleFrom_ = progress_;
    settleTo_ = complete ? 1.0 : 0.0;
    const QPointF anchor = anchor_.value_or(QPointF());
    settleStart_ = position_.value_or(anchor);
    settleTarget_ = complete ? SimulatedPageTurnMotion::target(size(), anchor, simulated() && doublePage_) : anchor;
    const auto base = simulated() ? simulatedSettle : (complete ? completeSettle : cancelSettle);
    const PageTurnAnimationSpeed speed = inputs_.animationSpeed ? inputs_.animationSpeed()
                                                                : PageTurnAnimationSpeed::medium;
    settleDuration_ = scalePageTurnDuration(speed, base);
    // Rewound before the connection is made, so the rewind does not tick the page.
    settleAnimation_->setValue(0.0);
    const QMetaObject::Connection ticks =
        connect(settleAnimation_, &AnimationController::valueChanged, this, [this](double v) { settleTick(v); });
    bool finished = true;
    // A superseded turn skips the animation but counts as finished, which lets it commit.
    if (!(activeRequest_ && activeRequest_->superseded)) {
        const AnimationOutcome outcome = co_await settleAnimation_->animateTo(1.0, settleDuration_);
        if (!self) {
            co_return false;
        }
        finished = outcome == AnimationOutcome::completed;
    }
    // Disconnected first, so the final setValue cannot run settleTick a second time beside the
    // explicit call.
    disconnect(ticks);
    if (finished) {
        settleAnimation_->setValue(1.0);
        settleTick(1.0);
    }
    co_return finished;
}

void NativePageTurnController::settleTick(double value)
{
    // A curl takes its progress from the fold, so completed_ is what tells the painter to show the
    // target flat. The other modes ease progress_ itself: from 0.25 to 1, an eased value of 0.5
    // gives 0.625.
    if (simulated()) {
        position_ = SimulatedPageTurnMotion::settlePosition(settleStart_, settleTarget_, !settleComplete_, value);
        recalculateFold();
        completed_ = settleComplete_ && value >= 1.0;
    } else {
        const double e = Curves::easeOutCubic(value);
        progress_ = settleFrom_ + (settleTo_ - settleFrom_) * e;
        position_ = settleStart_ + (settleTarget_ - settleStart_) * e;
    }
    notify();
}

// Derives the fold line and progress from anchor_ and position_. When there is no split the line
// is null, and the painter shows the current page flat.
void NativePageTurnController::recalculateFold()
{
    if (!anchor_ || !position_) {
        foldLine_.reset();
        return;
    }
    const QSizeF sz = size();
    const auto split = SimulatedPageTurnMotion::splitLine(sz, *anchor_, *position_, doublePage_, rightToLeft_, math_);
    foldLine_ = split ? std::make_shared<const StraightLine>(split->second) : nullptr;
    progress_ = SimulatedPageTurnMotion::foldProgress(sz, *anchor_, *position_, doublePage_);
}

// ---- Drags

void NativePageTurnController::startDrag(QPointF origin, const QString& mode)
{
    // A second drag is ignored until the first is released. While a turn ahead still runs, the
    // request collects the deltas for runQueued to replay.
    if (disposed_ || inputs_.session->scrolled() || dragRequest_) {
        return;
    }
    auto request = std::make_shared<detail::PageTurnRequest>();
    dragRequest_ = request;
    // The true is a placeholder: updateDragWork picks the direction from the movement. The future
    // is kept so that endDrag can wait for a start still queued.
    request->scheduled = schedule(request, Work{WorkKind::drag, true, mode, origin});
    launchDetached(reportFailure(*request->scheduled), QStringLiteral("page-turn drag"));
}

QCoro::Task<> NativePageTurnController::reportFailure(SharedFuture<void> future)
{
    QPointer<NativePageTurnController> self(this);
    try {
        co_await future;
    } catch (...) {
        if (self && inputs_.reportError) {
            inputs_.reportError(std::current_exception());
        }
    }
}

void NativePageTurnController::startDragWork(QPointF origin, const QString& mode)
{
    // Checked again because the state may have changed while the drag was queued. No scene is
    // recorded yet, as the direction is unknown until the pointer moves.
    if (dragging_ || turning_ || disposed_ || inputs_.session->scrolled()) {
        return;
    }
    mode_ = mode;
    capture();
    locked_ = false;
    dragOrigin_ = origin;
    dragDelta_ = QPointF(0, 0);
    dragging_ = true;
    rebuild();
}

void NativePageTurnController::updateDrag(QPointF delta)
{
    if (!dragRequest_) {
        return;
    }
    // Only the first delta that locks is kept; later ones go to latestDelta.
    if (SimulatedPageTurnMotion::shouldLock(delta) && !dragRequest_->lockDelta) {
        dragRequest_->lockDelta = delta;
    }
    dragRequest_->latestDelta = delta;
    if (dragRequest_ == activeRequest_) {
        updateDragWork(delta);
    }
}

// Moves the page to the pointer. A curl keeps the direction of its first lock, while the other
// modes start over with new scenes whenever the pointer crosses to the other side of its origin.
void NativePageTurnController::updateDragWork(QPointF delta)
{
    if (!dragging_ || turning_ || disposed_) {
        return;
    }
    dragDelta_ = delta;
    if (simulated() && !locked_ && !SimulatedPageTurnMotion::shouldLock(delta)) {
        return;
    }
    // Within one pixel of the origin the page lies flat and keeps its scenes. Otherwise a delta of
    // 0 would count as a direction and could force a restart.
    if (!simulated() && std::abs(delta.x()) < 1) {
        progress_ = 0.0;
        position_ = anchor_;
        notify();
        return;
    }
    // A delta of 30 means the next page when reading right to left and the previous one otherwise.
    const bool towardsNext = simulated() && locked_ ? forward_ : (rightToLeft_ ? delta.x() > 0 : delta.x() < 0);
    const bool restart = simulated() ? !locked_ : (!preparing_ || towardsNext != forward_);
    const QSizeF sz = size();
    if (restart) {
        const int g = ++generation_;
        disposeScenes();
        forward_ = towardsNext;
        locked_ = true;
        if (simulated()) {
            anchor_ = SimulatedPageTurnMotion::edgeAnchor(sz, dragOrigin_, doublePage_, towardsLeft() ? -1 : 1);
        } else {
            anchor_ = QPointF(towardsLeft() ? sz.width() : 0, std::clamp(dragOrigin_.y(), 0.0, sz.height()));
        }
        // With no page to turn to, nothing is recorded, and the release ends in a plain reset.
        if (mode_ != noneMode && canTurn()) {
            try {
                currentScene_ = recordSceneFor(nullptr);
            } catch (...) {
                cancel();
                if (inputs_.reportError) {
                    inputs_.reportError(std::current_exception());
                }
                return;
            }
            preparing_ = share(prepareReporting(g));
        }
        // prepareReporting may have failed and cancelled the drag within the call above; the
        // changed generation keeps the fold animation from starting then.
        if (simulated() && !disposed_ && generation_ == g) {
            const PageTurnAnimationSpeed speed = inputs_.animationSpeed ? inputs_.animationSpeed()
                                                                        : PageTurnAnimationSpeed::medium;
            foldAnimation_->setValue(0.0);
            foldAnimation_->animateTo(1.0, scalePageTurnDuration(speed, foldTakeUp));
        }
        rebuild();
    }
    if (!dragging_) {
        return; // a failed preparation cancelled the drag
    }
    if (simulated()) {
        updateFold();
        return;
    }
    // A drag of 100 on a page 400 wide gives 0.25, and the clamp stops it at one page.
    progress_ = std::clamp(std::abs(delta.x()) / sz.width(), 0.0, 1.0);
    const QPointF anchor = anchor_.value_or(QPointF());
    // Clamps the pointer's height rather than the delta: from y 700 on a page 800 high, a move of
    // 200 counts as 100.
    position_ = anchor + QPointF(delta.x(), std::clamp(dragOrigin_.y() + delta.y(), 0.0, sz.height()) - dragOrigin_.y());
    notify();
}

// Runs on pointer moves and on fold animation ticks, so either one combines the latest delta with
// the latest take-up value.
void NativePageTurnController::updateFold()
{
    if (disposed_ || !anchor_ || !dragging_ || turning_) {
        return;
    }
    position_ = SimulatedPageTurnMotion::virtualPosition(dragOrigin_, dragOrigin_ + dragDelta_, *anchor_,
                                                         foldAnimation_->value());
    recalculateFold();
    notify();
}

SharedFuture<void> NativePageTurnController::endDrag(bool cancelled, double velocity)
{
    if (!dragRequest_) {
        return SharedFuture<void>::ready();
    }
    // Cleared first, so a repeated endDrag does nothing and new turns are accepted; trackTurn
    // makes them wait for this release.
    const RequestPtr request = std::exchange(dragRequest_, nullptr);
    if (request == activeRequest_) {
        return trackTurn(endDragWork(cancelled, velocity));
    }
    // The drag is still waiting behind a turn, or was reset already; in the second case
    // endDragWork finds dragging_ false and returns.
    return trackTurn(endDragAfter(*request->scheduled, epoch_, cancelled, velocity));
}

QCoro::Task<> NativePageTurnController::endDragAfter(SharedFuture<void> scheduled, int epoch, bool cancelled,
                                                     double velocity)
{
    QPointer<NativePageTurnController> self(this);
    try {
        co_await scheduled;
    } catch (...) {
        // Its failure went to reportError already.
    }
    if (!self || disposed_ || epoch != epoch_) {
        co_return;
    }
    co_await endDragWork(cancelled, velocity);
}

QCoro::Task<> NativePageTurnController::endDragWork(bool cancelled, double velocity)
{
    QPointer<NativePageTurnController> self(this);
    if (!dragging_ || turning_ || disposed_) {
        co_return;
    }
    // Read but not raised, as this drag's own preparation must still be able to deliver its target
    // scene.
    const int g = generation_;
    // Stopped so that its ticks do not compete with the settle for position_.
    foldAnimation_->stop(true);
    dragging_ = false;
    turning_ = true;
    rebuild();
    try {
        if (preparing_) {
            // A local copy, because reset may clear preparing_ during the wait.
            const SharedFuture<void> preparing = *preparing_;
            co_await preparing;
            if (!self) {
                co_return;
            }
        }
        if (stale(g)) {
            co_return;
        }
        if (!locationUnchanged()) {
            reset();
            co_return;
        }
        // A curl released on the other side of where it was lifted falls back.
        const bool consistent = !simulated() || (dragDelta_.x() < 0) == towardsLeft();
        const bool turnIt = !cancelled && canTurn() && consistent
                            && NativePageTurnGesture::shouldTurn(dragDelta_.x(), size().width(), velocity);
        const bool forward = forward_;
        // Without both scenes there is nothing to animate, so the drag ends unturned, except in
        // the "none" mode, which commits without scenes.
        if (mode_ == noneMode || !currentScene_ || !targetScene_) {
            if (mode_ == noneMode && turnIt) {
                co_await inputs_.commitTurn(forward);
                if (!self) {
                    co_return;
                }
            }
            if (!stale(g)) {
                reset();
            }
        } else {
            co_await settleThenCommit(g, turnIt, forward);
        }
    } catch (...) {
        if (self && !stale(g)) {
            reset();
        }
        throw;
    }
}
