#pragma once

#include <QException>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <type_traits>

// Runs blocking file work on the thread pool and awaits it. The pool wraps foreign
// exceptions; the original one is rethrown so callers catch the same types as on their
// own thread.
template <typename Function, typename... Args>
auto runOnPool(Function function, Args... args)
    -> QCoro::Task<std::invoke_result_t<Function, Args...>>
{
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Function, Args...>>) {
            co_await QtConcurrent::run(function, std::move(args)...);
        } else {
            // The result is taken out of the future, not copied: a copy would share its
            // lists with the future's own, and the first change here would copy them whole.
            QFuture<std::invoke_result_t<Function, Args...>> future = QtConcurrent::run(function, std::move(args)...);
            co_await QFuture<void>(future);
            co_return future.takeResult();
        }
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception()) {
            std::rethrow_exception(wrapped.exception());
        }
        throw;
    }
}
