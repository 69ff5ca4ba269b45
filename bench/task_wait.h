/*
 * Blocks synchronous code on a coroutine: a wrapper awaits the task, records completion in a
 * local, then quits the nested event loop.
 */
#pragma once

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <optional>

// Runs a task to its end on a local event loop, for benchmark bodies.
template <typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> result;
    QEventLoop loop;
    auto runner = [](QCoro::Task<T> running, std::optional<T>& out, QEventLoop& done) -> QCoro::Task<void> {
        out.emplace(co_await running);
        done.quit();
    };
    auto started = runner(std::move(task), result, loop);
    // The wrapper runs eagerly, so a task that never suspends has already called quit(); exec()
    // would not see that earlier quit and would wait forever.
    if (!result) {
        loop.exec();
    }
    return std::move(*result);
}

inline void waitVoid(QCoro::Task<void> task)
{
    // A void task leaves no value to test, so this flag marks completion.
    bool finished = false;
    QEventLoop loop;
    auto runner = [](QCoro::Task<void> running, bool& flag, QEventLoop& done) -> QCoro::Task<void> {
        co_await running;
        flag = true;
        done.quit();
    };
    auto started = runner(std::move(task), finished, loop);
    if (!finished) {
        loop.exec();
    }
}
