#include "platform/background_task.h"

#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

void launchDetached(QCoro::Task<> task, QString label)
{
    [](QCoro::Task<> running, QString name) -> QCoro::Task<> {
        try {
            co_await running;
        } catch (const std::exception& error) {
            reportBackgroundError(name, errorText(error));
        } catch (...) {
            reportBackgroundError(name, QStringLiteral("Unknown error"));
        }
    }(std::move(task), std::move(label));
}
