#pragma once

#include <QPointF>
#include <QtGlobal>

#include <array>

// Estimates a pointer's velocity from its recent positions: a least-squares line through
// the samples of the last 100 ms, per axis. A pointer that rested for more than 40 ms
// before the query has no velocity. Holds a fixed ring of samples.
class ReaderVelocityTracker {
public:
    void reset() { count_ = 0; }
    void addPosition(qint64 timeMs, QPointF position);
    // Logical pixels per second at `nowMs`, each axis within ±maxVelocity.
    QPointF velocity(qint64 nowMs) const;

    static constexpr int capacity = 20;
    static constexpr qint64 horizonMs = 100;
    static constexpr qint64 assumePointerStoppedMs = 40;
    static constexpr double maxVelocity = 8000.0;

private:
    struct Sample {
        qint64 timeMs;
        QPointF position;
    };
    std::array<Sample, capacity> samples_{};
    int next_ = 0;
    int count_ = 0;
};
