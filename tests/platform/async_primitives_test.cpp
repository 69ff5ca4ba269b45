/*
 * Checks the small async building blocks: shared futures, streams, job chains, cancel tokens and
 * detached tasks. Values and errors go in through a completer, a stream or a throwing coroutine,
 * and the tests then run the event loop until the waiting side has resumed. Some checks look at
 * the state before the loop runs, so the point at which a waiter resumes counts as well as the
 * value it gets.
 */
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/broadcast_stream.h"
#include "platform/cancel_token.h"
#include "platform/diagnostics.h"
#include "platform/serial_chain.h"
#include "platform/shared_future.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(SharedFuture, EveryAwaiterGetsTheValueCompletedFromOutside)
{
    Completer<int> completer;
    auto future = completer.future();
    QList<int> seen;
    // Captures of a coroutine lambda stay in the lambda object, not in the coroutine, so waiter
    // has to live until both tasks have ended.
    auto waiter = [&](int add) -> QCoro::Task<> { seen << (co_await future) + add; };
    auto a = waiter(1);
    auto b = waiter(2);
    EXPECT_TRUE(seen.isEmpty());
    completer.complete(40);
    EXPECT_TRUE(seen.isEmpty()) << "waiters resume on the event loop, not inside complete()";
    runTask(std::move(a));
    runTask(std::move(b));
    EXPECT_EQ(seen, (QList<int>{41, 42}));
    // A late awaiter gets the same value at once.
    EXPECT_EQ(runAwait(future), 40);
    EXPECT_THROW(completer.complete(1), StateError);
}

TEST(SharedFuture, AnErrorIsRethrownToEveryAwaiterAndSharedTasksRunOnce)
{
    Completer<void> failing;
    failing.completeError(ArgumentError(QStringLiteral("no")));
    EXPECT_THROW(runAwait(failing.future()), ArgumentError);
    EXPECT_THROW(runAwait(failing.future()), ArgumentError);

    int runs = 0;
    auto open = [](int* counter) -> QCoro::Task<QString> {
        ++*counter;
        co_await delay(1ms);
        co_return QStringLiteral("opened");
    };
    auto shared = share(open(&runs));
    EXPECT_EQ(runAwait(shared), "opened");
    EXPECT_EQ(runAwait(shared), "opened");
    EXPECT_EQ(runs, 1);
}

TEST(BroadcastStream, DeliversToCurrentListenersInOrderUntilCancelledOrClosed)
{
    BroadcastStream<int> stream;
    QList<int> first, second;
    auto a = stream.listen([&](const int& v) { first << v; });
    auto b = stream.listen([&](const int& v) { second << v; });
    stream.add(1);
    stream.add(2);
    // The drain lets 1 and 2 arrive before b leaves, so second ends with them, and 3 reaches only
    // first.
    drainEvents();
    b.cancel();
    stream.add(3);
    drainEvents();
    EXPECT_EQ(first, (QList<int>{1, 2, 3}));
    EXPECT_EQ(second, (QList<int>{1, 2}));

    auto next = stream.next();
    stream.add(4);
    EXPECT_EQ(runAwait(next), 4);
    auto never = stream.next();
    stream.close();
    EXPECT_THROW(runAwait(never), StateError);
}

TEST(SerialChain, RunsJobsOneAtATimeAndAFailureDoesNotBreakTheChain)
{
    SerialChain chain;
    QStringList log;
    auto job = [&](QString name, bool fail) {
        // name and fail are read after the delay from the lambda object, so the chain has to keep
        // that object until the job ends.
        return chain.run<QString>([&log, name, fail]() -> QCoro::Task<QString> {
            log << name + ":start";
            co_await delay(5ms);
            log << name + ":end";
            if (fail) {
                throw StateError(name);
            }
            co_return name;
        });
    };
    auto first = job("a", false);
    auto second = job("b", true);
    auto third = job("c", false);
    EXPECT_EQ(runTask(std::move(first)), "a");
    EXPECT_THROW(runTask(std::move(second)), StateError);
    EXPECT_EQ(runTask(std::move(third)), "c");
    EXPECT_EQ(log, (QStringList{"a:start", "a:end", "b:start", "b:end", "c:start", "c:end"}));
    EXPECT_TRUE(chain.isIdle());
}

TEST(SerialChain, AJobOutlivingItsChainStillEndsSafely)
{
    auto chain = std::make_unique<SerialChain>();
    Completer<void> release;
    auto running = chain->run<int>([gate = release.future()]() -> QCoro::Task<int> {
        co_await gate;
        co_return 7;
    });
    // The job is waiting at its gate when its chain is destroyed; the gate opens afterwards and
    // the job still returns 7.
    chain.reset();
    release.complete();
    EXPECT_EQ(runTask(std::move(running)), 7);
}

TEST(CancelToken, CopiesShareTheFlagAndCallbacksRunOnce)
{
    CancelToken token;
    CancelToken copy = token;
    int calls = 0;
    copy.onCancel([&] { ++calls; });
    EXPECT_NO_THROW(copy.throwIfCancelled());
    token.cancel();
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_THROW(copy.throwIfCancelled(), CancelledError);
    // A callback added after the cancel runs at once; with the first one, run once despite two
    // cancels, that makes 2.
    copy.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(LaunchDetached, ReportsAFailureWithItsLabel)
{
    QStringList lines;
    setDiagnosticsSink([&](const QString& line) { lines << line; });
    // The lambda is a temporary that is gone after this statement. It has no captures, so the
    // coroutine can go on without it.
    launchDetached([]() -> QCoro::Task<> {
        co_await nextEventLoopTurn();
        throw StateError(QStringLiteral("disk full"));
    }(), QStringLiteral("Save window state"));
    processEventsUntil([&] { return !lines.isEmpty(); });
    // The sink refers to lines, so it is removed before lines goes out of scope.
    setDiagnosticsSink(nullptr);
    EXPECT_EQ(lines, QStringList{"Save window state: Bad state: disk full"});
}
