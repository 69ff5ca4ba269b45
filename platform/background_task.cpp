/*
 * Counts each detached task from its launch until it ends, whether it succeeds or throws.
 */
#include "platform/background_task.h"

#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <atomic>

namespace {
std::atomic<int> running{0};
}

void launchDetached(QCoro::Task<> task, QString label)
{
    ++running;
    // Passed as parameters, not captures: they live in the coroutine's frame, while the lambda is
    // gone after this statement.
    [](QCoro::Task<> work, QString name) -> QCoro::Task<> {
        try {
            co_await work;
        } catch (const std::exception& error) {
            reportBackgroundError(name, errorText(error));
        } catch (...) {
            reportBackgroundError(name, QStringLiteral("Unknown error"));
        }
        --running;
    }(std::move(task), std::move(label));
}

int detachedTasksRunning()
{
    return running.load();
}
