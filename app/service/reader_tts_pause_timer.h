#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class AnimationClock;

// Pauses reading aloud after a chosen number of minutes. Time comes from the animation
// clock (the default one unless given), so tests move it by hand; while running the
// timer notifies once a second, so shown remaining minutes stay current.
class ReaderTtsPauseTimer : public QObject {
    Q_OBJECT
public:
    explicit ReaderTtsPauseTimer(AnimationClock* clock = nullptr, QObject* parent = nullptr);

    // m <= 0 switches the timer off; otherwise a new countdown of m minutes.
    void setMinutes(int minutes);
    void cancel();
    // The chosen minutes, 0 when off.
    int minutes() const { return minutes_; }
    // On the clock, in milliseconds; none when off.
    std::optional<double> endTime() const { return endMs_; }
    bool isRunning() const { return endMs_.has_value(); }
    // The time left, taken up to the next whole minute; 0 when off or past.
    int remainingMinutes() const;
    // Called once when the countdown runs out.
    void setOnExpired(std::function<void()> onExpired) { onExpired_ = std::move(onExpired); }

    // One look at the clock: notifies when another second has passed, expires at the end.
    void tick();

signals:
    void changed();

private:
    AnimationClock& clock() const;
    double remainingMs() const;

    AnimationClock* clock_;
    int minutes_ = 0;
    std::optional<double> endMs_;
    qint64 shownSeconds_ = -1;
    QTimer ticker_;
    QMetaObject::Connection clockTicks_;
    std::function<void()> onExpired_;
};
