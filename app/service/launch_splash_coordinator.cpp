/*
 * Each event records its state in a flag and then calls tryFinish, which completes the future once
 * every condition holds, so the delay and the initialisation may end in either order.
 */
#include "app/service/launch_splash_coordinator.h"

LaunchSplashCoordinator::LaunchSplashCoordinator(QObject* parent) : QObject(parent) {}

void LaunchSplashCoordinator::start(QCoro::Task<> delay, bool waitForRestore)
{
    if (started_) {
        return;
    }
    started_ = true;
    waitingForRestore_ = waitForRestore;
    emit changed();
    awaitDelay(std::move(delay), QPointer<LaunchSplashCoordinator>(this));
}

QCoro::Task<> LaunchSplashCoordinator::awaitDelay(QCoro::Task<> delay, QPointer<LaunchSplashCoordinator> self)
{
    try {
        co_await delay;
    } catch (...) {
        // A failed delay still lets the splash go.
    }
    // The coordinator may be destroyed during the delay. The task is static and holds only a weak
    // pointer, so it then ends without touching anything.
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

bool LaunchSplashCoordinator::claimRestore()
{
    if (!isVisible() || !waitingForRestore_ || restoreClaimed_) {
        return false;
    }
    restoreClaimed_ = true;
    return true;
}

void LaunchSplashCoordinator::readerOpening()
{
    if (isVisible() && waitingForRestore_) {
        readerPending_ = true;
    }
}

void LaunchSplashCoordinator::readerReady()
{
    // Counts only after readerOpening was accepted; a reader opened outside the wait leaves
    // readerPending_ false and changes nothing here.
    if (readerPending_) {
        waitingForRestore_ = false;
        tryFinish();
    }
}

void LaunchSplashCoordinator::restoreFinished()
{
    if (!readerPending_) {
        waitingForRestore_ = false;
        tryFinish();
    }
}

void LaunchSplashCoordinator::requireInteraction()
{
    waitingForRestore_ = false;
    tryFinish();
}

void LaunchSplashCoordinator::tryFinish()
{
    // The completion check makes later calls do nothing, so changed() is not emitted again.
    if (started_ && delayElapsed_ && initializationDone_ && !waitingForRestore_ && !finished_.isCompleted()) {
        finished_.complete();
        emit changed();
    }
}
