#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

// The session's sense of time: a monotonic reading for its work slices and the waits
// of its timers. Tests pass a manual clock and move time on themselves.
class ReaderSessionClock {
public:
    virtual ~ReaderSessionClock() = default;
    virtual std::chrono::microseconds now() const = 0;
    // Resumes after `duration` on the current event loop; zero means the next turn.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
    // Calls `fire` once after `duration` unless the returned cancel runs first.
    virtual std::function<void()> schedule(std::chrono::milliseconds duration, std::function<void()> fire) = 0;

    static std::shared_ptr<ReaderSessionClock> system();
};
