#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

// Carries a browser's return into the app ("top.tarvo.reader/oauth_return"). A return
// says only "the browser came back": the handler then polls the broker itself, so nothing
// in the returned address is trusted. On the desktop a return reaches the running window
// through the single-instance channel (SharedFilesChannel, "onOAuthReturn").
//
// One handler run at a time. A return that arrives while one runs is not dropped: the
// handler runs once more after it, so a sign-in that finished meanwhile is still seen.
class CloudOAuthReturnService {
public:
    using Handler = std::function<QCoro::Task<>()>;

    static CloudOAuthReturnService& instance();

    // Installs the start-up handler, waits for `initialReturn` (whether the app was started
    // by a return; its failure fails this call) and dispatches once either way, so a
    // sign-in finished before or during start-up is picked up.
    QCoro::Task<> initialize(Handler fallback, std::function<QCoro::Task<bool>()> initialReturn = {});
    bool isInitialized() const { return initialized_; }

    // A sign-in page's own handler while it is open; `owner` identifies it, so a page that
    // closes after another opened leaves the other's handler in place.
    void setActiveHandler(const void* owner, Handler handler);
    void clearActiveHandler(const void* owner);

    // "onOAuthReturn": dispatches without waiting (before `initialize` it is only noted,
    // and the first dispatch covers it).
    void onOAuthReturn();
    // Runs the current handler; errors go to the background report "cloud OAuth return".
    QCoro::Task<> dispatch();

    // Tests start from a fresh service.
    void resetForTesting();

private:
    static QCoro::Task<> runHandler(Handler handler);

    Handler active_;
    const void* activeOwner_ = nullptr;
    Handler fallback_;
    bool initialized_ = false;
    bool dispatching_ = false;
    bool returnedMeanwhile_ = false;
};
