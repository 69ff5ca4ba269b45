#include "app/service/web_view_environment_service.h"

QCoro::Task<std::shared_ptr<WebViewEnvironment>> WebViewEnvironmentService::getEnvironment()
{
    co_return environment_;
}
