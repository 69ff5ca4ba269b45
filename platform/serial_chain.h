#pragma once

#include "platform/shared_future.h"

#include <functional>

// Runs jobs one after another: each starts when the previous one has ended, and a
// failed job fails only its own caller, never the jobs behind it.
class SerialChain {
public:
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job)
    {
        SharedFuture<void> before = tail_;
        Completer<void> mine;
        tail_ = mine.future();
        ++pending_;
        if (before.isValid()) {
            try {
                co_await before;
            } catch (...) {
            }
        }
        struct Release {
            Completer<void>& done;
            int& pending;
            ~Release()
            {
                --pending;
                done.complete();
            }
        } release{mine, pending_};
        co_return co_await job();
    }

    bool isIdle() const { return pending_ == 0; }

private:
    SharedFuture<void> tail_;
    int pending_ = 0;
};
