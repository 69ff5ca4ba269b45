/*
 * Counts down to a deadline held as an absolute time on the animation clock, and reads that clock
 * afresh at each wake-up instead of counting wake-ups. They come from a one-second QTimer and from
 * the clock's own tick signal, and both lead to tick(), which either announces a new whole second
 * or ends the countdown. An empty endMs_ is the off state.
 */
#include "app/service/reader_tts_pause_timer.h"

#include "platform/animation_clock.h"

#include <cmath>

ReaderTtsPauseTimer::ReaderTtsPauseTimer(AnimationClock* clock, QObject* parent) : QObject(parent), clock_(clock)
{
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &ReaderTtsPauseTimer::tick);
}

AnimationClock& ReaderTtsPauseTimer::clock() const
{
    return clock_ ? *clock_ : *AnimationClock::defaultClock();
}

void ReaderTtsPauseTimer::setMinutes(int minutes)
{
    if (minutes <= 0) {
        cancel();
        return;
    }
    minutes_ = minutes;
    endMs_ = clock().nowMs() + minutes * 60000.0;
    // With -1 the tick() below records the first second silently, so the start is announced once,
    // by the emit at the end.
    shownSeconds_ = -1;
    // The clock's own ticks (frames of running animations, or a test's hand) are looked
    // at too; the second timer keeps it going when nothing else moves.
    QObject::disconnect(clockTicks_);
    clockTicks_ = connect(&clock(), &AnimationClock::tick, this, &ReaderTtsPauseTimer::tick);
    ticker_.start();
    tick();
    emit changed();
}

void ReaderTtsPauseTimer::cancel()
{
    ticker_.stop();
    QObject::disconnect(clockTicks_);
    // Read before the fields are reset, so cancelling a timer that is already off emits nothing.
    const bool wasOn = minutes_ != 0 || endMs_;
    minutes_ = 0;
    endMs_.reset();
    shownSeconds_ = -1;
    if (wasOn) {
        emit changed();
    }
}

double ReaderTtsPauseTimer::remainingMs() const
{
    return endMs_ ? *endMs_ - clock().nowMs() : 0.0;
}

int ReaderTtsPauseTimer::remainingMinutes() const
{
    const double left = remainingMs();
    return left > 0 ? static_cast<int>(std::ceil(left / 60000.0)) : 0;
}

void ReaderTtsPauseTimer::tick()
{
    if (!endMs_) {
        return;
    }
    const double left = remainingMs();
    if (left <= 0) {
        // Switching off first lets the callback see a stopped timer and start a new countdown
        // without it being cancelled afterwards.
        cancel();
        if (onExpired_) {
            onExpired_();
        }
        return;
    }
    const auto seconds = static_cast<qint64>(std::ceil(left / 1000.0));
    if (seconds != shownSeconds_) {
        const bool first = shownSeconds_ < 0;
        shownSeconds_ = seconds;
        if (!first) {
            emit changed();
        }
    }
}
