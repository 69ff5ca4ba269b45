#include "app/service/shown_task.h"

#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"

namespace {

QCoro::Task<> runShown(QCoro::Task<> running, QString label)
{
    std::exception_ptr failure;
    try {
        co_await running;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The log keeps the error's text form; the person reads its message.
    UserNotice::current().showError(userErrorText(failure, label));
}

} // namespace

void launchShown(QCoro::Task<> task, QString label)
{
    runShown(std::move(task), std::move(label));
}
