/*
 * Keeps one cancel flag and a list of callbacks behind a shared pointer, so that a callback is
 * either queued before cancellation or run by its own caller after it.
 */
#include "platform/cancel_token.h"

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel()
{
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled.exchange(true)) {
            return;
        }
        callbacks.swap(state_->callbacks);
    }
    // Run outside the lock, so a callback may itself call onCancel without deadlock.
    for (auto& callback : callbacks) {
        callback();
    }
}

bool CancelToken::isCancelled() const
{
    return state_->cancelled.load(std::memory_order_acquire);
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled()) {
        throw CancelledError();
    }
}

void CancelToken::onCancel(std::function<void()> callback) const
{
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            state_->callbacks.push_back(std::move(callback));
            return;
        }
    }
    callback();
}
