#pragma once

#include "platform/shared_future.h"

#include <QObject>

#include <qcoro/qcorotask.h>

// Decides when the launch splash may go: after its delay and the main page's
// initialisation, and, when the last book is reopened at launch, after that reader is
// ready. `finished` completes once and never fails.
class LaunchSplashCoordinator : public QObject {
    Q_OBJECT
public:
    explicit LaunchSplashCoordinator(QObject* parent = nullptr);

    SharedFuture<void> finished() const { return finished_.future(); }
    bool isVisible() const { return started_ && !finished_.isCompleted(); }

    // Once only: the delay starts, and the splash waits for the reopened book when asked.
    void start(QCoro::Task<> delay, bool waitForRestore);
    void initializationFinished();
    // The reopening ended without a reader, or needs the user: stop waiting for it.
    void requireInteraction();

signals:
    void changed();

private:
    static QCoro::Task<> awaitDelay(QCoro::Task<> delay, QPointer<LaunchSplashCoordinator> self);
    void tryFinish();

    Completer<void> finished_;
    bool started_ = false;
    bool delayElapsed_ = false;
    bool initializationDone_ = false;
    bool waitingForRestore_ = false;
};
