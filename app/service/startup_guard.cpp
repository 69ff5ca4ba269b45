/*
 * Keeps the state of one application start and decides how it ends. The guard runs until it is
 * completed, failed or disposed; after that, further failures and completions are ignored. Steps
 * report their names as they begin and end, so the watchdog can tell which were pending when the
 * overall limit passed.
 */
#include "app/service/startup_guard.h"

#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

StartupGuard::StartupGuard(std::chrono::milliseconds stepTimeout, std::chrono::milliseconds overallTimeout,
                           QObject* parent)
    : QObject(parent), stepTimeout_(stepTimeout), overallTimeout_(overallTimeout)
{
}

StartupGuard::~StartupGuard() = default;

void StartupGuard::start()
{
    // The timer object is kept after it is stopped, so a second call never starts another
    // watchdog.
    if (watchdog_ || !isRunning()) {
        return;
    }
    watchdog_ = std::make_unique<QTimer>();
    watchdog_->setSingleShot(true);
    connect(watchdog_.get(), &QTimer::timeout, this, &StartupGuard::onWatchdog);
    watchdog_->start(overallTimeout_);
}

void StartupGuard::fail(const QString& stage, std::exception_ptr error, const QString& stackTrace)
{
    if (!isRunning()) {
        return; // the first failure wins
    }
    failure_.emplace(stage, std::move(error), stackTrace);
    stopWatchdog();
    debugLog(QStringLiteral("Application startup failed: ") + failure_->diagnostics());
    // Deferred, so a failure recorded while the host builds never rebuilds it re-entrantly.
    QTimer::singleShot(0, this, [this]() {
        // Checked again here because the guard may be disposed between the failure and this call.
        if (!disposed_) {
            emit changed();
        }
    });
}

void StartupGuard::complete()
{
    if (!isRunning()) {
        return;
    }
    completed_ = true;
    stopWatchdog();
}

void StartupGuard::waitingFor()
{
    currentStage_ = QStringLiteral("app-first-frame");
}

void StartupGuard::reportFrameworkError(const FrameworkErrorReport& report)
{
    if (!report.failsStartup()) {
        return;
    }
    fail(frameworkErrorStage, report.error,
         report.stackTrace.isEmpty() ? currentStackTrace() : report.stackTrace);
}

void StartupGuard::dispose()
{
    disposed_ = true;
    stopWatchdog();
    disconnect(this, &StartupGuard::changed, nullptr, nullptr);
}

// Lets a step stop when the start has already ended badly. The recorded failure comes before
// disposal, so the caller sees the original error; a completed guard does not throw.
void StartupGuard::checkActive() const
{
    if (failure_) {
        std::rethrow_exception(failure_->error());
    }
    if (disposed_) {
        throw StateError(QStringLiteral("Startup guard disposed"));
    }
}

void StartupGuard::enterStep(const QString& name)
{
    currentStage_ = name;
    if (!activeSteps_.contains(name)) {
        activeSteps_.append(name);
    }
    emit stepEntered(name);
}

void StartupGuard::leaveStep(const QString& name)
{
    activeSteps_.removeOne(name);
}

void StartupGuard::onWatchdog()
{
    // Steps may overlap: with "a" and "b" pending the stage reads "a, b". With none pending, the
    // last stage set is named.
    const QString stage = activeSteps_.isEmpty() ? currentStage_ : activeSteps_.join(QStringLiteral(", "));
    fail(stage,
         std::make_exception_ptr(TimeoutError(QStringLiteral("Application startup did not finish"), overallTimeout_)),
         currentStackTrace());
}

void StartupGuard::stopWatchdog()
{
    if (watchdog_) {
        watchdog_->stop();
    }
}
