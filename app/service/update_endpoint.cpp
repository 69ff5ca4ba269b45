/*
 * Asks the update service for the latest release. An endpoint holds the base address, TLS settings
 * and time-out; fetchLatest turns them into a request policy, sends the language and hands the
 * body of a 200 answer to AppUpdateInfo for decoding.
 */
#include "app/service/update_endpoint.h"

#include "app/errors/http_error.h"
#include "app/service/app_web_addresses.h"
#include "app/service/network_tools.h"

UpdateEndpoint::UpdateEndpoint(QString baseAddress, std::optional<QSslConfiguration> tlsConfiguration,
                               std::chrono::milliseconds timeout)
    : baseAddress_(std::move(baseAddress)), tlsConfiguration_(std::move(tlsConfiguration)), timeout_(timeout)
{
    while (baseAddress_.endsWith(QLatin1Char('/'))) {
        baseAddress_.chop(1);
    }
}

UpdateEndpoint UpdateEndpoint::fromSettings()
{
    return UpdateEndpoint(AppWebAddresses::updateServiceBaseUrl());
}

QString UpdateEndpoint::checkAddress() const
{
    return baseAddress_ + QStringLiteral("/api/check_update/pc");
}

QCoro::Task<AppUpdateInfo> UpdateEndpoint::fetchLatest(UpdateEndpoint endpoint, QString language)
{
    // The endpoint was taken by value, so the coroutine owns its copy and the caller's may go away
    // during the request. This error too arrives when the task is awaited.
    if (endpoint.baseAddress_.isEmpty()) {
        throw HttpError(QStringLiteral("No update service address is set"));
    }
    HttpRequestPolicy policy;
    policy.httpsOnly = true;
    policy.timeout = endpoint.timeout_;
    policy.maxBodyBytes = maxResponseBytes;
    policy.tlsConfiguration = endpoint.tlsConfiguration_;
    NetworkTools::Parameters query;
    query.insert(QStringLiteral("lan"), language);
    const HttpResponse response = co_await NetworkTools::getRequest(endpoint.checkAddress(), query, policy);
    // Any other status fails before decoding, even another success code such as 204.
    if (response.statusCode != 200) {
        throw HttpError(QStringLiteral("Update check returned HTTP ") + QString::number(response.statusCode));
    }
    co_return AppUpdateInfo::fromResponseBody(response.body);
}
