/*
 * Keeps positions in a ring and turns them into a velocity on request. addPosition overwrites the
 * oldest slot once the ring is full; velocity reads backwards from next_, so a reset that only
 * zeroes count_ is enough.
 */
#include "app/user_widget/read_widget/reader_velocity_tracker.h"

#include <algorithm>

void ReaderVelocityTracker::addPosition(qint64 timeMs, QPointF position)
{
    samples_[next_] = {timeMs, position};
    next_ = (next_ + 1) % capacity;
    count_ = std::min(count_ + 1, capacity);
}

QPointF ReaderVelocityTracker::velocity(qint64 nowMs) const
{
    if (count_ < 2) {
        return {};
    }
    const Sample& newest = samples_[(next_ + capacity - 1) % capacity];
    if (nowMs - newest.timeMs > assumePointerStoppedMs) {
        return {};
    }
    // Walk back from the newest sample while samples stay within the horizon and no gap
    // says the pointer stopped in between.
    double sumT = 0, sumX = 0, sumY = 0, sumTT = 0, sumTX = 0, sumTY = 0;
    int used = 0;
    qint64 previousTime = newest.timeMs;
    for (int i = 0; i < count_; ++i) {
        const Sample& sample = samples_[(next_ + capacity - 1 - i) % capacity];
        const qint64 age = newest.timeMs - sample.timeMs;
        if (age > horizonMs || previousTime - sample.timeMs > assumePointerStoppedMs) {
            break;
        }
        previousTime = sample.timeMs;
        // Seconds relative to the newest sample. Positions x = 0 at 0 ms and x = 5 at 10 ms give t
        // of -0.01 and 0, a denominator of 0.0001 and a slope of 0.05 / 0.0001 = 500 px/s.
        const double t = -double(age) / 1000.0;
        sumT += t;
        sumX += sample.position.x();
        sumY += sample.position.y();
        sumTT += t * t;
        sumTX += t * sample.position.x();
        sumTY += t * sample.position.y();
        ++used;
    }
    // Samples that share one timestamp make this zero; no line can be fitted then and the velocity
    // is zero.
    const double denominator = used * sumTT - sumT * sumT;
    if (used < 2 || denominator <= 1e-12) {
        return {};
    }
    auto clampVelocity = [](double v) { return std::clamp(v, -maxVelocity, maxVelocity); };
    return {clampVelocity((used * sumTX - sumT * sumX) / denominator),
            clampVelocity((used * sumTY - sumT * sumY) / denominator)};
}
