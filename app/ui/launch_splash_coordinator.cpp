/*
 * Gathers the delay, the initialisation and the restore wait as flags and runs tryFinish after
 * each of them ends, so initialisation may finish before the delay or after it.
 */
#include "app/ui/launch_splash_coordinator.h"

LaunchSplashCoordinator::LaunchSplashCoordinator(QObject* parent) : QObject(parent) {}

void LaunchSplashCoordinator::start(QCoro::Task<> delay, bool waitForRestore)
{
    if (started_) {
        return;
    }
    started_ = true;
    waitingForRestore_ = waitForRestore;
    awaitDelay(std::move(delay), QPointer<LaunchSplashCoordinator>(this));
}

// Static and given a QPointer, as the coordinator may be gone when the delay ends; then nothing is
// touched.
QCoro::Task<> LaunchSplashCoordinator::awaitDelay(QCoro::Task<> delay, QPointer<LaunchSplashCoordinator> self)
{
    try {
        co_await delay;
    } catch (...) {
        // A failed delay still lets the splash go.
    }
    if (self) {
        self->delayElapsed_ = true;
        self->tryFinish();
    }
}

void LaunchSplashCoordinator::initializationFinished()
{
    initializationDone_ = true;
    tryFinish();
}

void LaunchSplashCoordinator::requireInteraction()
{
    waitingForRestore_ = false;
    tryFinish();
}

void LaunchSplashCoordinator::tryFinish()
{
    if (started_ && delayElapsed_ && initializationDone_ && !waitingForRestore_ && !finished_.isCompleted()) {
        finished_.complete();
        emit changed();
    }
}
