/*
 * Turns a single-shot Qt timer, kept alive in the coroutine's frame, into an awaitable pause.
 */
#include "platform/async_timers.h"

#include <qcoro/qcorotimer.h>

#include <QTimer>

QCoro::Task<> delay(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

QCoro::Task<> nextEventLoopTurn()
{
    co_await delay(std::chrono::milliseconds(0));
}
