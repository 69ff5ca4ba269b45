/*
 * Runs a handler whenever a browser sign-in returns to the app, one run at a time. The active
 * handler is preferred and the fallback from `initialize` serves when none is set. Returns that
 * arrive before initialisation ends are left to its first dispatch.
 */
#include "app/service/cloud/cloud_oauth_return_service.h"

#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

CloudOAuthReturnService& CloudOAuthReturnService::instance()
{
    static CloudOAuthReturnService service;
    return service;
}

void CloudOAuthReturnService::resetForTesting()
{
    *this = CloudOAuthReturnService();
}

QCoro::Task<> CloudOAuthReturnService::initialize(Handler fallback, std::function<QCoro::Task<bool>()> initialReturn)
{
    fallback_ = std::move(fallback);
    if (initialReturn) {
        co_await initialReturn();
    }
    // Set only after the initial return is handled, so `onOAuthReturn` starts no dispatch
    // alongside it.
    initialized_ = true;
    co_await dispatch();
}

void CloudOAuthReturnService::setActiveHandler(const void* owner, Handler handler)
{
    activeOwner_ = owner;
    active_ = std::move(handler);
}

void CloudOAuthReturnService::clearActiveHandler(const void* owner)
{
    // The owner is only compared: if A registers, then B, a late clear by A leaves B's handler in
    // place.
    if (activeOwner_ == owner) {
        activeOwner_ = nullptr;
        active_ = nullptr;
    }
}

void CloudOAuthReturnService::onOAuthReturn()
{
    if (!initialized_) {
        return; // the first dispatch of initialize polls anyway
    }
    launchDetached(dispatch(), QStringLiteral("cloud OAuth return"));
}

// Holding its own copy keeps the handler alive if it is cleared during the wait. Catching
// everything lets `dispatch` go on to reset its flag.
QCoro::Task<> CloudOAuthReturnService::runHandler(Handler handler)
{
    try {
        co_await handler();
    } catch (const std::exception& error) {
        reportBackgroundError(QStringLiteral("cloud OAuth return"), redactSecrets(errorText(error)));
    } catch (...) {
        reportBackgroundError(QStringLiteral("cloud OAuth return"), QStringLiteral("unknown error"));
    }
}

QCoro::Task<> CloudOAuthReturnService::dispatch()
{
    if (dispatching_) {
        // Several returns during one run ask for just one more round, and the caller here does not
        // wait for it.
        returnedMeanwhile_ = true;
        co_return;
    }
    dispatching_ = true;
    do {
        returnedMeanwhile_ = false;
        // Chosen anew each round, so a handler registered during the last run gets the next one.
        Handler handler = active_ ? active_ : fallback_;
        if (handler) {
            co_await runHandler(std::move(handler));
        }
    } while (returnedMeanwhile_);
    dispatching_ = false;
}
