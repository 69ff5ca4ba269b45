/*
 * Runs a load from a zero-delay timer tied to the owner and hands its result or exception to a
 * shared future; an owner destroyed first means no load.
 */
#include "app/page_controller/initial_data_load.h"

#include <QTimer>

namespace {

// Both parameters are taken by value, so the coroutine keeps its own callable after the timer's
// lambda is gone.
QCoro::Task<> runLoad(std::function<QCoro::Task<>()> load, Completer<void> ready)
{
    try {
        co_await load();
        ready.complete();
    } catch (...) {
        ready.completeError(std::current_exception());
    }
}

} // namespace

SharedFuture<void> startInitialLoad(QObject* owner, std::function<QCoro::Task<>()> load)
{
    Completer<void> ready;
    QTimer::singleShot(0, owner, [load = std::move(load), ready]() { runLoad(load, ready); });
    return ready.future();
}
