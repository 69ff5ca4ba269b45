/*
 * Answers with a copy of the shared environment pointer, without suspending.
 */
#include "app/service/web_view_environment_service.h"

QCoro::Task<std::shared_ptr<WebViewEnvironment>> WebViewEnvironmentService::getEnvironment()
{
    std::shared_ptr<WebViewEnvironment> environment = environment_;
    co_return environment;
}
