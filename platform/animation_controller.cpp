/*
 * Moves a value towards a target on the ticks of a shared clock. animateTo cancels the current
 * run, records the new one, acquires the clock and connects to its tick; onTick then works out the
 * value from elapsed time, not from the number of ticks. A run that got going ends through finish,
 * which pairs the acquire with one release and completes the future.
 */
#include "platform/animation_controller.h"

#include <algorithm>
#include <cmath>

AnimationController::AnimationController(std::chrono::milliseconds duration, AnimationClock* clock, QObject* parent)
    : QObject(parent), clock_(clock ? clock : AnimationClock::defaultClock()), duration_(duration)
{
}

AnimationController::~AnimationController()
{
    stop(true);
}

void AnimationController::setValue(double value)
{
    stop(true);
    if (value_ != value) {
        value_ = value;
        emit valueChanged(value_);
    }
}

SharedFuture<AnimationOutcome> AnimationController::forward(std::optional<double> from)
{
    if (from) {
        setValue(*from);
    }
    return animateTo(1.0);
}

SharedFuture<AnimationOutcome> AnimationController::reverse(std::optional<double> from)
{
    if (from) {
        setValue(*from);
    }
    return animateTo(0.0);
}

SharedFuture<AnimationOutcome> AnimationController::animateTo(double target,
                                                              std::optional<std::chrono::microseconds> duration,
                                                              AnimationCurve curve)
{
    stop(true);
    Run run;
    run.from = value_;
    run.to = target;
    run.startMs = clock_->nowMs();
    // With a default of 200 ms, going from 0.25 to 1.0 takes 150 ms. Distances above 1 are capped
    // at the full duration.
    run.durationMs = duration ? static_cast<double>(duration->count()) / 1000.0
                              : static_cast<double>(duration_.count()) * std::min(1.0, std::abs(target - value_));
    run.curve = std::move(curve);
    auto future = run.done.future();
    // Nothing to animate: the future completes at once, the clock is never acquired, and
    // valueChanged is emitted even if the value is the same.
    if (run.durationMs <= 0.0 || run.from == run.to) {
        value_ = target;
        emit valueChanged(value_);
        run.done.complete(AnimationOutcome::completed);
        return future;
    }
    running_ = std::move(run);
    ++runId_;
    clock_->acquire();
    tickConnection_ = connect(clock_, &AnimationClock::tick, this, &AnimationController::onTick);
    return future;
}

void AnimationController::stop(bool cancelled)
{
    if (running_) {
        finish(cancelled ? AnimationOutcome::cancelled : AnimationOutcome::completed);
    }
}

void AnimationController::onTick()
{
    if (!running_) {
        return;
    }
    const double t = std::clamp((clock_->nowMs() - running_->startMs) / running_->durationMs, 0.0, 1.0);
    const double shaped = running_->curve ? running_->curve(t) : t;
    value_ = running_->from + (running_->to - running_->from) * shaped;
    if (t >= 1.0) {
        // Lands exactly on the target, whatever the curve returns at 1.
        value_ = running_->to;
    }
    const quint64 run = runId_;
    emit valueChanged(value_);
    // A listener may have stopped this run or started another one.
    if (t >= 1.0 && running_ && runId_ == run) {
        finish(AnimationOutcome::completed);
    }
}

void AnimationController::finish(AnimationOutcome outcome)
{
    disconnect(tickConnection_);
    clock_->release();
    // The run is cleared before its future completes, so code that reacts to the outcome finds the
    // controller idle and can start another run.
    Completer<AnimationOutcome> done = running_->done;
    running_.reset();
    done.complete(outcome);
}
