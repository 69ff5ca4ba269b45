#pragma once

#include <QList>
#include <QSet>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A breadth-first walk over a tree with a few visits in progress at once (1..5), all on
// the calling thread's event loop. Every node is visited at most once; a node reported by
// two parents (or by its own descendant) is queued the first time only.
//
// A failing visit lets the running visits finish and starts no new one; the walk then
// fails with that first failure. `shouldContinue` answering false stops the walk the
// same way, without a failure.
class MountScanTraversal {
public:
    static constexpr int maxWorkers = 5;

    template <typename Node>
    using Visit = std::function<QCoro::Task<QList<Node>>(Node)>;

    template <typename Node>
    static QCoro::Task<void> walk(Node start, int workers, std::function<bool()> shouldContinue, Visit<Node> visit)
    {
        auto state = std::make_shared<State<Node>>();
        state->queue.push_back(start);
        state->visited.insert(start);
        state->shouldContinue = std::move(shouldContinue);
        state->visit = std::move(visit);
        const int count = std::clamp(workers, 1, maxWorkers);
        std::vector<QCoro::Task<void>> running;
        for (int i = 0; i < count; ++i) {
            running.push_back(work(state));
        }
        for (QCoro::Task<void>& worker : running) {
            co_await worker;
        }
        if (state->failure) {
            std::rethrow_exception(state->failure);
        }
    }

private:
    template <typename Node>
    struct State {
        std::deque<Node> queue;
        QSet<Node> visited;
        int active = 0;
        std::exception_ptr failure;
        std::function<bool()> shouldContinue;
        Visit<Node> visit;
        std::vector<std::function<void()>> waiting;

        bool keepGoing() const { return !failure && (!shouldContinue || shouldContinue()); }
        // Waiting workers go on from the event loop, never inside the notifier: one that
        // ends there could end the walk under the caller's feet.
        void notify()
        {
            std::vector<std::function<void()>> wake;
            wake.swap(waiting);
            for (std::function<void()>& one : wake) {
                QTimer::singleShot(0, std::move(one));
            }
        }
    };

    // Completes once another worker finished a visit. A plain pointer: g++ 12 destroys
    // some temporaries of a co_await twice, so the awaiter owns nothing.
    template <typename Node>
    struct Wait {
        State<Node>* state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const
        {
            state->waiting.push_back([handle]() { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };

    template <typename Node>
    static QCoro::Task<void> work(std::shared_ptr<State<Node>> state)
    {
        while (state->keepGoing()) {
            if (state->queue.empty()) {
                if (state->active == 0) {
                    break;
                }
                co_await Wait<Node>{state.get()};
                continue;
            }
            Node node = state->queue.front();
            state->queue.pop_front();
            ++state->active;
            try {
                const QList<Node> children = co_await state->visit(node);
                if (!state->shouldContinue || state->shouldContinue()) {
                    for (const Node& child : children) {
                        if (!state->visited.contains(child)) {
                            state->visited.insert(child);
                            state->queue.push_back(child);
                        }
                    }
                }
            } catch (...) {
                if (!state->failure) {
                    state->failure = std::current_exception();
                }
            }
            --state->active;
            state->notify();
        }
        // A worker that stops wakes the others, so none waits for a visit that never comes.
        state->notify();
    }
};
