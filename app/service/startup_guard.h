#pragma once

#include "app/errors/timeout_error.h"
#include "app/errors/framework_error_report.h"
#include "app/errors/startup_failure.h"
#include "app/errors/stack_trace.h"
#include "platform/shared_future.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

namespace detail {

// One step's action raced against its time limit. The action is never cancelled: when
// the limit wins, the action runs on and its late outcome is dropped.
template <typename T>
struct StepRace {
    Completer<T> outcome;
    QTimer timer;
};

// A plain function, so the action's closure lives in this frame for as long as the
// action runs, even after its step has given up on it.
template <typename Action, typename T>
QCoro::Task<> runStepAction(std::shared_ptr<Action> action, std::shared_ptr<StepRace<T>> race)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await (*action)();
            if (!race->outcome.isCompleted()) {
                race->outcome.complete();
            }
        } else {
            T value = co_await (*action)();
            if (!race->outcome.isCompleted()) {
                race->outcome.complete(std::move(value));
            }
        }
    } catch (...) {
        if (!race->outcome.isCompleted()) {
            race->outcome.completeError(std::current_exception());
        }
    }
}

} // namespace detail

// Guards one start of the application: named, time-limited steps under one watchdog.
// The first failure is kept and ends the start on the failure page; once completed,
// nothing reaches the guard any more. UI thread only.
class StartupGuard : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultStepTimeout{30'000};
    static constexpr std::chrono::milliseconds defaultOverallTimeout{120'000};
    // The stage of an error the toolkit reported while building or painting frames.
    static inline const QString frameworkErrorStage = QStringLiteral("qt-first-frame");

    explicit StartupGuard(std::chrono::milliseconds stepTimeout = defaultStepTimeout,
                          std::chrono::milliseconds overallTimeout = defaultOverallTimeout,
                          QObject* parent = nullptr);
    ~StartupGuard() override;

    std::chrono::milliseconds stepTimeout() const { return stepTimeout_; }
    std::chrono::milliseconds overallTimeout() const { return overallTimeout_; }
    bool isCompleted() const { return completed_; }
    bool isFailed() const { return failure_.has_value(); }
    bool isDisposed() const { return disposed_; }
    bool isRunning() const { return !completed_ && !failure_ && !disposed_; }
    const std::optional<StartupFailure>& failure() const { return failure_; }
    const QString& currentStage() const { return currentStage_; }
    const QStringList& activeSteps() const { return activeSteps_; }

    // Starts the watchdog once, while the guard is running.
    void start();

    // Runs the action as one named step and gives back its result. A step fails when the
    // action throws (at once or later), when it takes longer than the step limit, or when
    // the guard failed meanwhile; the failure is recorded under the step's name and
    // rethrown to the caller.
    template <typename Action>
    auto step(QString name, Action action) -> QCoro::Task<typename std::invoke_result_t<Action&>::value_type>;

    void fail(const QString& stage, std::exception_ptr error, const QString& stackTrace);
    void complete();
    // The preparation is done; the application's first page is being built.
    void waitingFor();
    void reportFrameworkError(const FrameworkErrorReport& report);
    void dispose();

signals:
    void changed();
    // A step began; for the start-up's log and its tests.
    void stepEntered(const QString& name);

private:
    void checkActive() const;
    void enterStep(const QString& name);
    void leaveStep(const QString& name);
    void onWatchdog();
    void stopWatchdog();

    std::chrono::milliseconds stepTimeout_;
    std::chrono::milliseconds overallTimeout_;
    QStringList activeSteps_;
    std::unique_ptr<QTimer> watchdog_;
    bool completed_ = false;
    bool disposed_ = false;
    std::optional<StartupFailure> failure_;
    QString currentStage_ = QStringLiteral("bootstrap");
};

template <typename Action>
auto StartupGuard::step(QString name, Action action)
    -> QCoro::Task<typename std::invoke_result_t<Action&>::value_type>
{
    using T = typename std::invoke_result_t<Action&>::value_type;
    checkActive();
    enterStep(name);

    auto race = std::make_shared<detail::StepRace<T>>();
    race->timer.setSingleShot(true);
    const std::chrono::milliseconds limit = stepTimeout_;
    QObject::connect(&race->timer, &QTimer::timeout, [outcome = race->outcome, limit]() mutable {
        if (!outcome.isCompleted()) {
            outcome.completeError(TimeoutError(QStringLiteral("Startup step did not finish within %1 s")
                                                   .arg(static_cast<double>(limit.count()) / 1000.0),
                                               limit));
        }
    });
    race->timer.start(limit);
    detail::runStepAction(std::make_shared<Action>(std::move(action)), race);

    QPointer<StartupGuard> self(this);
    std::exception_ptr error;
    std::optional<detail::StoredValue<T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await race->outcome.future();
            value.emplace();
        } else {
            value.emplace(co_await race->outcome.future());
        }
        race->timer.stop();
        if (!self) {
            throw StateError(QStringLiteral("Startup guard disposed"));
        }
        checkActive();
    } catch (...) {
        error = std::current_exception();
    }
    race->timer.stop();
    if (self) {
        leaveStep(name);
        if (error) {
            fail(name, error, currentStackTrace());
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*value);
    }
}
