/*
 * Hands events to callbacks and to coroutines waiting for one event. add() completes the waiters
 * at once but posts the callbacks to the thread's loop, so a listener is never called from inside
 * add(). Stream and subscriptions share one Listeners object, owned by the stream and held weakly
 * elsewhere, so a subscription may outlive the stream and posted events are dropped once it is
 * gone.
 */
#pragma once

#include "platform/shared_future.h"

#include <functional>
#include <map>
#include <memory>

// A stream of events delivered to every current listener, in the order added, on the
// owner's event loop. Listening returns a subscription; dropping it stops delivery.
template <typename T>
class BroadcastStream {
    struct Listeners {
        // Ids only grow, so the map's key order is the order in which listeners were added.
        std::map<quint64, std::function<void(const T&)>> callbacks;
        std::vector<Completer<T>> nextWaiters;
        quint64 nextId = 1;
        bool closed = false;
    };

public:
    class Subscription {
    public:
        Subscription() = default;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept
        {
            // The subscription held so far is ended first, or its callback would stay registered
            // with nothing left to cancel it.
            cancel();
            listeners_ = std::move(other.listeners_);
            id_ = other.id_;
            other.id_ = 0;
            return *this;
        }
        ~Subscription() { cancel(); }

        void cancel()
        {
            if (auto listeners = listeners_.lock()) {
                listeners->callbacks.erase(id_);
            }
            listeners_.reset();
            id_ = 0;
        }
        // Closing the stream does not change this; it turns false on cancel or once the stream is
        // destroyed.
        bool isActive() const { return !listeners_.expired() && id_ != 0; }

    private:
        friend class BroadcastStream;
        Subscription(std::weak_ptr<Listeners> listeners, quint64 id) : listeners_(std::move(listeners)), id_(id) {}
        std::weak_ptr<Listeners> listeners_;
        quint64 id_ = 0;
    };

    BroadcastStream() : listeners_(std::make_shared<Listeners>()) {}
    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;
    ~BroadcastStream() { close(); }

    [[nodiscard]] Subscription listen(std::function<void(const T&)> onEvent)
    {
        const quint64 id = listeners_->nextId++;
        listeners_->callbacks.emplace(id, std::move(onEvent));
        return Subscription(listeners_, id);
    }

    // The next event, for a coroutine that waits for one; fails when the stream closes first.
    SharedFuture<T> next()
    {
        if (listeners_->closed) {
            return SharedFuture<T>::failed(std::make_exception_ptr(StateError(QStringLiteral("Stream closed"))));
        }
        listeners_->nextWaiters.emplace_back();
        return listeners_->nextWaiters.back().future();
    }

    // Delivered later, on this thread's loop, to the listeners present now.
    void add(T event)
    {
        if (listeners_->closed) {
            return;
        }
        // Taken out before completing, so a next() called in response waits for the following
        // event and does not alter the list being walked.
        auto waiters = std::move(listeners_->nextWaiters);
        listeners_->nextWaiters.clear();
        for (auto& waiter : waiters) {
            waiter.complete(event);
        }
        // Ids are noted now and looked up at delivery. With listeners 1, 2 and 3, if callback 1
        // cancels 2, only 1 and 3 are called; a listener added after this point does not get the
        // event.
        std::vector<quint64> ids;
        for (const auto& entry : listeners_->callbacks) {
            ids.push_back(entry.first);
        }
        std::weak_ptr<Listeners> weak = listeners_;
        postToCurrentThread([weak, ids = std::move(ids), event = std::move(event)]() {
            for (quint64 id : ids) {
                // Locked anew for each id, since a callback may destroy the stream, which ends the
                // delivery.
                auto listeners = weak.lock();
                if (!listeners) {
                    return;
                }
                auto it = listeners->callbacks.find(id);
                if (it != listeners->callbacks.end()) {
                    auto callback = it->second; // a callback may cancel its own subscription
                    callback(event);
                }
            }
        });
    }

    void close()
    {
        if (listeners_->closed) {
            return;
        }
        // Set before the waiters fail, so a next() called in response fails at once and is not
        // left waiting. Callbacks stay registered, and events posted earlier still reach them
        // while the stream exists.
        listeners_->closed = true;
        auto waiters = std::move(listeners_->nextWaiters);
        listeners_->nextWaiters.clear();
        for (auto& waiter : waiters) {
            waiter.completeError(StateError(QStringLiteral("Stream closed")));
        }
    }

    bool hasListeners() const { return !listeners_->callbacks.empty(); }
    bool isClosed() const { return listeners_->closed; }

private:
    std::shared_ptr<Listeners> listeners_;
};
