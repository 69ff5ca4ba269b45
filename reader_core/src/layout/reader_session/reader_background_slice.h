#pragma once

#include "reader_core/src/layout/reader_session/reader_session_clock.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

// One slice of work per wake of the event loop, shared by all of a session's background
// work (preloading, counting, freeing, searching). Each task kept a slice of its own once,
// so two that resumed in one wake ran their slices back to back. Now whoever finds this
// wake's slice spent waits for the next wake; the waiters go in the order they came, and
// those a wake had no room for go first at the next.
class ReaderBackgroundSlice : public std::enable_shared_from_this<ReaderBackgroundSlice> {
public:
    class NextWake;

    ReaderBackgroundSlice(std::shared_ptr<ReaderSessionClock> clock, std::chrono::microseconds length);
    ReaderBackgroundSlice(const ReaderBackgroundSlice&) = delete;
    ReaderBackgroundSlice& operator=(const ReaderBackgroundSlice&) = delete;

    // Whether work going on from its last check may go on; opens a slice when none is open.
    bool mayContinue();
    // Resumes at a later wake, never in this one.
    NextWake nextWake();
    // Before work goes on after any other wait: at once only where this wake has room for
    // certain, else at the next wake.
    QCoro::Task<> enter();

private:
    void add(NextWake* waiter);
    void remove(NextWake* waiter);
    void post();
    void round();
    static QCoro::Task<> wake(std::shared_ptr<ReaderBackgroundSlice> self);

    std::shared_ptr<ReaderSessionClock> clock_;
    std::chrono::microseconds length_;
    // The open slice's start. A slice stays open until the next wake (a round of the
    // waiters), so whoever comes later in the same pass of the loop finds it used.
    std::optional<std::chrono::microseconds> start_;
    bool posted_ = false;
    bool inRound_ = false;
    std::deque<NextWake*> waiting_;
    std::deque<NextWake*> running_;  // this wake's waiters not resumed yet
};

// A waiter whose coroutine is destroyed while it waits leaves the queue.
class ReaderBackgroundSlice::NextWake {
public:
    explicit NextWake(std::shared_ptr<ReaderBackgroundSlice> slice) : slice_(std::move(slice)) {}
    // Moved only before it is awaited (the coroutine's promise takes it by value).
    NextWake(NextWake&&) noexcept = default;
    NextWake& operator=(NextWake&&) = delete;
    ~NextWake()
    {
        if (queued_) {
            slice_->remove(this);
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        handle_ = handle;
        queued_ = true;
        slice_->add(this);
    }
    void await_resume() const noexcept {}

private:
    friend class ReaderBackgroundSlice;
    std::shared_ptr<ReaderBackgroundSlice> slice_;
    bool queued_ = false;
    std::coroutine_handle<> handle_;
};
