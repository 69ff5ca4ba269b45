#include "app/service/archive/pool_task.h"
#include "tests/support/async_test.h"

#include <QCoreApplication>
#include <QList>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Counts the copies made on the application's thread, where a result is awaited.
struct CountedResult {
    static inline int copiesOnAwaitingThread = 0;
    QList<int> values;

    CountedResult() = default;
    CountedResult(const CountedResult& other) : values(other.values) { count(); }
    CountedResult(CountedResult&&) noexcept = default;
    CountedResult& operator=(const CountedResult& other)
    {
        values = other.values;
        count();
        return *this;
    }
    CountedResult& operator=(CountedResult&&) noexcept = default;

    static void count()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++copiesOnAwaitingThread;
        }
    }
};

} // namespace

// What the pool made reaches the awaiting coroutine as it was made: never copied there,
// so changing it copies nothing it shares. A failure comes back as its own type.
TEST(PoolTaskTest, AResultArrivesUncopiedAndAFailureKeepsItsType)
{
    const auto awaitResult = []() -> QCoro::Task<int> {
        CountedResult::copiesOnAwaitingThread = 0;
        CountedResult result = co_await runOnPool([]() {
            CountedResult made;
            made.values = {1, 2, 3};
            return made;
        });
        const int copies = CountedResult::copiesOnAwaitingThread;
        const bool alone = result.values.isDetached();
        result.values.append(4);
        co_return alone && result.values == QList<int>{1, 2, 3, 4} ? copies : -1;
    };
    EXPECT_EQ(runTask(awaitResult()), 0);

    const auto fail = []() -> int { throw std::range_error("past the end"); };
    EXPECT_THROW(runTask(runOnPool(fail)), std::range_error);
}
