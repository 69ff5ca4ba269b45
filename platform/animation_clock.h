#pragma once

#include <QAbstractAnimation>
#include <QElapsedTimer>
#include <QObject>

// The time source of animations. Controllers ask it to tick while they run. The real
// clock rides on Qt's animation timer; tests use the manual clock and advance it.
class AnimationClock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual double nowMs() const = 0;
    virtual void acquire() = 0; // a controller starts running
    virtual void release() = 0; // a controller stops running

    static AnimationClock* defaultClock();
    // For tests; nullptr goes back to the real clock.
    static void setDefaultClock(AnimationClock* clock);

signals:
    void tick();
};

class QtAnimationClock : public AnimationClock {
    Q_OBJECT
public:
    explicit QtAnimationClock(QObject* parent = nullptr);
    double nowMs() const override;
    void acquire() override;
    void release() override;

private:
    class Driver;
    Driver* driver_;
    QElapsedTimer elapsed_;
    int users_ = 0;
};

class ManualAnimationClock : public AnimationClock {
    Q_OBJECT
public:
    using AnimationClock::AnimationClock;
    double nowMs() const override { return now_; }
    void acquire() override { ++users_; }
    void release() override { --users_; }
    // Moves time on and ticks once.
    void advance(double milliseconds);
    int users() const { return users_; }

private:
    double now_ = 0.0;
    int users_ = 0;
};
