#pragma once

#include "platform/shared_future.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

// Decides when the launch splash may go: after its delay and the main page's
// initialisation, and, when the last book is reopened at launch, after that reader has
// shown its first page (or the reopening ended without a reader, or needs the user).
// `finished` completes once and never fails.
class LaunchSplashCoordinator : public QObject {
    Q_OBJECT
public:
    explicit LaunchSplashCoordinator(QObject* parent = nullptr);

    SharedFuture<void> finished() const { return finished_.future(); }
    bool isFinished() const { return finished_.isCompleted(); }
    bool isVisible() const { return started_ && !finished_.isCompleted(); }
    bool isRestoring() const { return isVisible() && waitingForRestore_; }
    bool isWaitingForRestore() const { return waitingForRestore_; }

    // Once only: the delay starts, and the splash waits for the reopened book when asked.
    void start(QCoro::Task<> delay, bool waitForRestore);
    void initializationFinished();
    // True exactly once per launch, while the splash shows and waits for the book.
    bool claimRestore();
    // A reader is being opened while the splash waits: its first page ends the wait.
    void readerOpening();
    void readerReady();
    // The reopening ended; without a reader being opened that ends the wait.
    void restoreFinished();
    // Something needs the user (a dialog, a prompt, the reader was closed early).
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
    bool restoreClaimed_ = false;
    bool readerPending_ = false;
};
