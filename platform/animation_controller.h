#pragma once

#include "platform/animation_clock.h"
#include "platform/shared_future.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

enum class AnimationOutcome { completed, cancelled };

using AnimationCurve = std::function<double(double)>;

// A value running from where it stands to a target over a duration, shaped by a curve.
// Each run's future tells whether it reached its end (or was stopped as completed) or
// was cancelled by stop() or by a newer run.
class AnimationController : public QObject {
    Q_OBJECT
public:
    explicit AnimationController(std::chrono::milliseconds duration, AnimationClock* clock = nullptr,
                                 QObject* parent = nullptr);
    ~AnimationController() override;

    double value() const { return value_; }
    // Jumps without animating; a running animation is cancelled.
    void setValue(double value);
    bool isAnimating() const { return running_.has_value(); }
    std::chrono::milliseconds duration() const { return duration_; }
    void setDuration(std::chrono::milliseconds duration) { duration_ = duration; }

    SharedFuture<AnimationOutcome> forward(std::optional<double> from = std::nullopt);
    SharedFuture<AnimationOutcome> reverse(std::optional<double> from = std::nullopt);
    // Runs to target; a partial distance takes its share of the duration unless one is given
    // (to the microsecond: scaled durations are not whole milliseconds).
    SharedFuture<AnimationOutcome> animateTo(double target, std::optional<std::chrono::microseconds> duration = std::nullopt,
                                             AnimationCurve curve = {});
    // Stops where it is: as completed (the run's future says completed) or as cancelled.
    void stop(bool cancelled = true);

signals:
    void valueChanged(double value);

private:
    struct Run {
        double from = 0.0;
        double to = 0.0;
        double startMs = 0.0;
        double durationMs = 0.0;
        AnimationCurve curve;
        Completer<AnimationOutcome> done;
    };
    void onTick();
    void finish(AnimationOutcome outcome);

    AnimationClock* clock_;
    std::chrono::milliseconds duration_;
    double value_ = 0.0;
    std::optional<Run> running_;
    quint64 runId_ = 0;
    QMetaObject::Connection tickConnection_;
};
