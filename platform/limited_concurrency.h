#pragma once

#include "platform/async_timers.h"
#include "platform/cancel_token.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

// Runs an asynchronous action for every item of a list with at most a few in progress at
// once (the limit clamped to 1..5, and no more workers than items). Everything runs on the
// calling thread's event loop: "in progress" means started and waiting, not parallel.
//
// Items start in list order. After a failure, or once `shouldContinue` answers false or
// the token is cancelled, no further item starts and the actions already running end on
// their own; then the call ends: with the first failure, else with CancelledError when
// the token was cancelled, else normally.
class LimitedConcurrency {
public:
    static constexpr int maxWorkers = 5;

    template <typename T>
    using Action = std::function<QCoro::Task<void>(T)>;

    template <typename T>
    static QCoro::Task<void> forEach(QList<T> items, int limit, Action<T> action, std::function<bool()> shouldContinue = {},
                                     CancelToken cancel = CancelToken())
    {
        if (items.isEmpty()) {
            co_return;
        }
        const qsizetype workers = std::min<qsizetype>(std::clamp(limit, 1, maxWorkers), items.size());
        auto state = std::make_shared<State<T>>(State<T>{std::move(items), std::move(action), std::move(shouldContinue),
                                                         std::move(cancel)});
        // Tasks start at once; awaiting them in turn waits for the slowest.
        std::vector<QCoro::Task<void>> running;
        for (qsizetype i = 0; i < workers; ++i) {
            running.push_back(work(state));
        }
        for (QCoro::Task<void>& worker : running) {
            co_await worker;
        }
        if (state->failure) {
            std::rethrow_exception(state->failure);
        }
        state->cancel.throwIfCancelled();
    }

private:
    template <typename T>
    struct State {
        QList<T> items;
        Action<T> action;
        std::function<bool()> shouldContinue;
        CancelToken cancel;
        qsizetype next = 0;
        std::exception_ptr failure;
    };

    // The shared counter and failure are only touched between waits: no lock.
    template <typename T>
    static QCoro::Task<void> work(std::shared_ptr<State<T>> state)
    {
        while (!state->failure && !state->cancel.isCancelled() &&
               (!state->shouldContinue || state->shouldContinue()) && state->next < state->items.size()) {
            const T item = state->items[state->next++];
            try {
                co_await state->action(item);
            } catch (...) {
                if (!state->failure) {
                    state->failure = std::current_exception();
                }
                co_return;
            }
            // A long run of quick actions must not hold the event loop.
            co_await nextEventLoopTurn();
        }
    }
};
