#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include "platform/tarvo_error.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <type_traits>

namespace detail {

struct BlockingWait {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
};

// A plain function, not a capturing lambda: a coroutine's frame must not point into a
// closure object that dies at the end of the full expression.
template <typename Awaitable, typename Slot>
QCoro::Task<> awaitInto(Awaitable& awaitable, Slot& slot, BlockingWait& wait)
{
    try {
        if constexpr (std::is_same_v<Slot, bool>) {
            co_await awaitable;
        } else {
            slot.emplace(co_await awaitable);
        }
    } catch (...) {
        wait.error = std::current_exception();
    }
    wait.done = true;
    wait.loop.quit();
}

// Awaits on a nested event loop. Unlike QCoro::waitFor, an error ends the loop too and is
// rethrown here instead of leaving the loop running forever.
template <typename Awaitable>
auto awaitBlocking(Awaitable& awaitable)
{
    using Result = QCoro::detail::awaitable_return_type_t<Awaitable>;
    BlockingWait wait;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<std::remove_cvref_t<Result>>> value{};
    awaitInto(awaitable, value, wait);
    if (!wait.done) {
        wait.loop.exec();
    }
    if (wait.error) {
        std::rethrow_exception(wait.error);
    }
    if constexpr (!std::is_void_v<Result>) {
        return std::move(*value);
    }
}

} // namespace detail

// Runs a coroutine to its end on a local event loop and gives back its value, or throws
// its error, so tests read straight down.
template <typename T>
T runTask(QCoro::Task<T> task)
{
    return detail::awaitBlocking(task);
}

// Awaits any awaitable (a SharedFuture, say) the same way.
template <typename Awaitable>
auto runAwait(Awaitable awaitable)
{
    return detail::awaitBlocking(awaitable);
}

// How long a test waits for something that must happen: long enough that only a hang
// runs into it, even on a loaded two-core machine under the sanitizers.
inline constexpr std::chrono::milliseconds hangDeadline{std::chrono::seconds(60)};

// Spins the event loop, deferred deletions included, until the condition holds or the
// time runs out.
inline bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = hangDeadline)
{
    QElapsedTimer timer;
    timer.start();
    // The loop sleeps until something happens instead of spinning: a spin takes a core
    // from the servers and the other tests the condition waits for. The tick wakes it for
    // a condition that changes with no event on this thread (another thread, a file).
    QTimer tick;
    tick.start(std::chrono::milliseconds(5));
    while (!condition()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Lets everything already queued run.
inline void drainEvents()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The kind of the error a task fails with (other for a foreign exception), none when it
// succeeded.
template <typename T>
std::optional<CloudErrorKind> failureKindOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const std::exception& error) {
        return cloudErrorKind(error);
    }
    return std::nullopt;
}

// gtest names the kind in a failed expectation.
inline void PrintTo(CloudErrorKind kind, std::ostream* out)
{
    *out << cloudErrorKindName(kind);
}

// The text form of the error a task fails with, or "(succeeded)".
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const TarvoError& error) {
        return error.toString();
    }
    return QStringLiteral("(succeeded)");
}
