/*
 * Routes errors from the application's uncaught-error handler, from detached tasks and from
 * std::terminate into handle(), which tells the startup guard while it exists and then reports the
 * error in the background. The guard sits in a static QPointer, so after its destruction errors
 * simply skip it. Toolkit errors take their own path and reach the guard as framework reports.
 */
#include "app/startup_error_zone.h"

#include "app/errors/stack_trace.h"
#include "app/service/startup_guard.h"
#include "app/tarvo_application.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <cstdlib>

namespace {

QCoro::Task<> throughZone(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
        StartupErrorZone::handle(std::current_exception(), currentStackTrace());
        throw; // and the launcher logs it under its label
    }
}

[[noreturn]] void onTerminate()
{
    // Terminate can also be called with no exception in flight; then there is nothing to report.
    if (std::exception_ptr error = std::current_exception()) {
        StartupErrorZone::handle(error, currentStackTrace());
    }
    // A terminate handler must not return, so the process ends here in either case.
    std::abort();
}

} // namespace

QPointer<StartupGuard>& StartupErrorZone::guard()
{
    static QPointer<StartupGuard> current;
    return current;
}

void StartupErrorZone::install(TarvoApplication& application, StartupGuard& startupGuard)
{
    // Set before the handlers are installed, since handle() looks the guard up each time it runs.
    guard() = &startupGuard;
    QPointer<StartupGuard> target(&startupGuard);
    application.setFrameworkErrorHandler([target](const FrameworkErrorReport& report) {
        if (target) {
            target->reportFrameworkError(report);
        }
        reportBackgroundError(QStringLiteral("Toolkit error"), errorText(report.error));
    });
    application.setUncaughtErrorHandler(
        [](const FrameworkErrorReport& report) { handle(report.error, report.stackTrace); });
    std::set_terminate(onTerminate);
}

void StartupErrorZone::handle(std::exception_ptr error, const QString& stackTrace)
{
    if (StartupGuard* current = guard()) {
        current->fail(QStringLiteral("uncaught-startup"), error, stackTrace);
    }
    reportBackgroundError(QStringLiteral("Uncaught error"), errorText(error));
}

void StartupErrorZone::launch(QCoro::Task<> task, QString label)
{
    launchDetached(throughZone(std::move(task)), std::move(label));
}
