/*
 * Gives animations their time and their frame ticks. The Qt clock runs its driver only between the
 * first acquire and the last release, and reads time from its own elapsed timer, which never
 * pauses.
 */
#include "platform/animation_clock.h"

namespace {
AnimationClock* overrideClock = nullptr;
}

// An endless animation whose only job is to be called on every frame of Qt's timer.
class QtAnimationClock::Driver : public QAbstractAnimation {
public:
    explicit Driver(QtAnimationClock* clock) : QAbstractAnimation(clock), clock_(clock) {}
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { emit clock_->tick(); }

private:
    QtAnimationClock* clock_;
};

QtAnimationClock::QtAnimationClock(QObject* parent) : AnimationClock(parent), driver_(new Driver(this))
{
    elapsed_.start();
}

double QtAnimationClock::nowMs() const
{
    return static_cast<double>(elapsed_.nsecsElapsed()) / 1e6;
}

void QtAnimationClock::acquire()
{
    if (users_++ == 0) {
        driver_->start();
    }
}

void QtAnimationClock::release()
{
    // An unmatched release must not take the count below zero, or the next acquire would not start
    // the driver.
    if (users_ > 0 && --users_ == 0) {
        driver_->stop();
    }
}

AnimationClock* AnimationClock::defaultClock()
{
    if (overrideClock) {
        return overrideClock;
    }
    static QtAnimationClock* real = new QtAnimationClock();
    return real;
}

void AnimationClock::setDefaultClock(AnimationClock* clock)
{
    overrideClock = clock;
}

void ManualAnimationClock::advance(double milliseconds)
{
    // Time moves before the signal, so listeners already read the new time.
    now_ += milliseconds;
    emit tick();
}
