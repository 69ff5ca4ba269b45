#include "app/service/shown_task.h"

#include "app/service/user_notice.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

namespace {

QCoro::Task<> runShown(QCoro::Task<> running, QString label)
{
    QString text;
    try {
        co_await running;
        co_return;
    } catch (const std::exception& error) {
        text = errorText(error);
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    reportBackgroundError(label, text);
    UserNotice::current().showError(text);
}

} // namespace

void launchShown(QCoro::Task<> task, QString label)
{
    runShown(std::move(task), std::move(label));
}
