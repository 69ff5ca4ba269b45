#pragma once

#include "platform/shared_future.h"

#include <functional>
#include <memory>

// Runs jobs one after another: each starts when the previous one has ended, and a
// failed job fails only its own caller, never the jobs behind it.
class SerialChain {
public:
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> job)
    {
        // The chain's owner may go while a job still runs: the frame keeps the state.
        std::shared_ptr<State> state = state_;
        SharedFuture<void> before = state->tail;
        Completer<void> mine;
        state->tail = mine.future();
        ++state->pending;
        if (before.isValid()) {
            try {
                co_await before;
            } catch (...) {
            }
        }
        struct Release {
            Completer<void>& done;
            State& state;
            ~Release()
            {
                --state.pending;
                done.complete();
            }
        } release{mine, *state};
        co_return co_await job();
    }

    bool isIdle() const { return state_->pending == 0; }

private:
    struct State {
        SharedFuture<void> tail;
        int pending = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
