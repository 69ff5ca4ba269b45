#pragma once

#include "platform/event_loop_context.h"
#include "platform/tarvo_error.h"

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// A future any number of coroutines may await, completed from outside through a
// Completer. QCoro::Task has exactly one awaiter; a shared open or a shared load has
// many. Waiters resume on the event loop of the thread they awaited on.
template <typename T>
class SharedFuture;
template <typename T>
class Completer;

namespace detail {

template <typename T>
using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct FutureState {
    std::optional<StoredValue<T>> value;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::function<void()>> waiters;

    void settle()
    {
        done = true;
        auto pending = std::move(waiters);
        waiters.clear();
        for (auto& resume : pending) {
            resume();
        }
    }
};

} // namespace detail

template <typename T>
class SharedFuture {
public:
    SharedFuture() = default;

    bool isValid() const { return static_cast<bool>(state_); }
    bool isDone() const { return state_ && state_->done; }
    bool hasError() const { return state_ && state_->done && state_->error; }

    // Awaiting yields the value (a copy for each waiter) or rethrows the error.
    bool await_ready() const noexcept { return state_ && state_->done; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        if (!state_) {
            throw StateError(QStringLiteral("Awaiting an empty future"));
        }
        QObject* context = currentThreadContext();
        state_->waiters.push_back([context, handle]() {
            QMetaObject::invokeMethod(context, [handle]() { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    T await_resume() const
    {
        if (!state_) {
            throw StateError(QStringLiteral("Awaiting an empty future"));
        }
        if (state_->error) {
            std::rethrow_exception(state_->error);
        }
        if constexpr (!std::is_void_v<T>) {
            return *state_->value;
        }
    }

    // Calls back on completion (at once when already complete), on the caller's loop.
    void then(std::function<void()> callback) const
    {
        if (state_->done) {
            postToCurrentThread(std::move(callback));
            return;
        }
        QObject* context = currentThreadContext();
        state_->waiters.push_back([context, callback = std::move(callback)]() {
            QMetaObject::invokeMethod(context, callback, Qt::QueuedConnection);
        });
    }

    // A completed future's error, if any (no rethrow).
    std::exception_ptr error() const { return state_ ? state_->error : nullptr; }

    static SharedFuture ready(detail::StoredValue<T> value = {})
    {
        Completer<T> completer;
        if constexpr (std::is_void_v<T>) {
            completer.complete();
        } else {
            completer.complete(std::move(value));
        }
        return completer.future();
    }

    static SharedFuture failed(std::exception_ptr error)
    {
        Completer<T> completer;
        completer.completeError(std::move(error));
        return completer.future();
    }

private:
    friend class Completer<T>;
    explicit SharedFuture(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::FutureState<T>> state_;
};

template <typename T>
class Completer {
public:
    Completer() : state_(std::make_shared<detail::FutureState<T>>()) {}

    SharedFuture<T> future() const { return SharedFuture<T>(state_); }
    bool isCompleted() const { return state_->done; }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    void complete(U value)
    {
        ensureOpen();
        state_->value.emplace(std::move(value));
        state_->settle();
    }

    template <typename U = T>
        requires std::is_void_v<U>
    void complete()
    {
        ensureOpen();
        state_->value.emplace();
        state_->settle();
    }

    void completeError(std::exception_ptr error)
    {
        ensureOpen();
        state_->error = std::move(error);
        state_->settle();
    }

    template <typename E>
        requires std::is_base_of_v<std::exception, E>
    void completeError(E error)
    {
        completeError(std::make_exception_ptr(std::move(error)));
    }

private:
    void ensureOpen() const
    {
        if (state_->done) {
            throw StateError(QStringLiteral("Future already completed"));
        }
    }

    std::shared_ptr<detail::FutureState<T>> state_;
};

// Starts awaiting a task and shares its outcome with every awaiter of the result.
template <typename T>
SharedFuture<T> share(QCoro::Task<T> task)
{
    Completer<T> completer;
    auto future = completer.future();
    [](QCoro::Task<T> running, Completer<T> done) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await running;
                done.complete();
            } else {
                done.complete(co_await running);
            }
        } catch (...) {
            done.completeError(std::current_exception());
        }
    }(std::move(task), completer);
    return future;
}

// Awaits a shared future inside a coroutine that must return a Task.
template <typename T>
QCoro::Task<T> awaitShared(SharedFuture<T> future)
{
    co_return co_await future;
}

// Completes `either` when `work` ends, by success or failure, unless something completed
// it first: the building block of "whichever comes first".
inline void completeWhenDone(QCoro::Task<> work, Completer<void> either)
{
    [](QCoro::Task<> running, Completer<void> done) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
        }
        if (!done.isCompleted()) {
            done.complete();
        }
    }(std::move(work), std::move(either));
}

// Waits until `work` ends or `cancel` completes, whichever comes first, and rethrows the
// failure of `work` when that came first.
inline QCoro::Task<> untilDoneOrCancelled(QCoro::Task<> work, SharedFuture<void> cancel)
{
    const SharedFuture<void> done = share(std::move(work));
    Completer<void> either;
    auto settle = [either]() mutable {
        if (!either.isCompleted()) {
            either.complete();
        }
    };
    done.then(settle);
    cancel.then(settle);
    co_await either.future();
    if (done.hasError()) {
        std::rethrow_exception(done.error());
    }
}
