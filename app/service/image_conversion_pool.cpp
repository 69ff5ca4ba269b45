/*
 * Limits how many worker jobs run at once by counting slots and queueing further jobs in arrival
 * order. The shared state has no lock, so calls and resumptions must stay on one thread.
 */
#include "app/service/image_conversion_pool.h"

#include "platform/shared_future.h"

#include <QThread>

#include <algorithm>
#include <deque>

namespace {

struct PoolState {
    int running = 0;
    std::deque<Completer<void>> waiting;
};

PoolState& poolState()
{
    static PoolState instance;
    return instance;
}

void release()
{
    PoolState& pool = poolState();
    if (!pool.waiting.empty()) {
        // The slot passes straight to the next job in line.
        Completer<void> next = std::move(pool.waiting.front());
        // Removed before completing, so the queue is already right if the waiter resumes at once;
        // `running` stays unchanged as the slot changes hands.
        pool.waiting.pop_front();
        next.complete();
        return;
    }
    --pool.running;
}

} // namespace

int ImageConversionPool::limit()
{
    // An ideal count of 8 gives 4, 4 gives 3, and 1 still gives 1, so a job can always start.
    return std::clamp(QThread::idealThreadCount() - 1, 1, 4);
}

int ImageConversionPool::running()
{
    return poolState().running;
}

QCoro::Task<QVariant> ImageConversionPool::run(WorkerEntry entry, QString debugName, WorkerMessage firstMessage)
{
    PoolState& pool = poolState();
    if (pool.running < limit()) {
        ++pool.running;
    } else {
        Completer<void> turn;
        pool.waiting.push_back(turn);
        co_await turn.future();
    }
    QVariant answer;
    try {
        answer = co_await runWorkerJob(std::move(entry), std::move(debugName), std::move(firstMessage));
    } catch (...) {
        // Without this a throwing job would keep its slot, and waiting jobs could stall.
        release();
        throw;
    }
    release();
    co_return answer;
}
