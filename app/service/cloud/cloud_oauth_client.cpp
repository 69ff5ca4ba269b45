/*
 * Talks to the token broker over https and turns its answers into sign-in records. Each call
 * builds an ordered JSON body or a route, passes it to `send`, runs the answer through
 * `checkAnswer` and lets the record's own `fromJson` check the members. The address is checked at
 * each send rather than at construction, so a client can exist before a service is set up.
 * Failures reach the caller as exceptions: CloudOAuthException for broker codes, StateError for
 * the address and FormatError for malformed data.
 */
#include "app/service/cloud/cloud_oauth_client.h"

#include "app/errors/cloud_oauth_exception.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QJsonValue>

namespace {

// A broker code is shown to nobody as it stands, but it may reach a log: kept short and
// free of anything that looks like a token.
QString brokerCode(const QString& code)
{
    // The cut comes first, so the redaction handles at most 128 characters whatever the broker
    // sent.
    return redactSecrets(code.left(128));
}

} // namespace

CloudOAuthClient::CloudOAuthClient(QString provider, QString backendUrl, CloudHttpClientOptions options)
    : provider_(std::move(provider)), backendUrl_(std::move(backendUrl)),
      http_(std::make_unique<CloudHttpClient>(brokerClientOptions(std::move(options))))
{
    // Tests the member, because the parameter was moved from in the initialiser list.
    if (!isCloudOAuthProvider(provider_)) {
        throw ArgumentError(QStringLiteral("Invalid argument: provider"));
    }
}

CloudOAuthClient::~CloudOAuthClient() = default;

CloudHttpClientOptions CloudOAuthClient::brokerClientOptions(CloudHttpClientOptions options)
{
    // Both time-outs replace whatever the caller set, while the header is added to the caller's
    // own and the other options stay as they came.
    options.connectTimeout = std::chrono::seconds(30);
    options.receiveTimeout = std::chrono::seconds(60);
    options.defaultHeaders.append({QByteArray("Accept"), "application/json"});
    return options;
}

CloudHttpRequest CloudOAuthClient::brokerRequest(QByteArray method, QUrl url, QByteArray body)
{
    CloudHttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    if (!body.isEmpty()) {
        request.headers.append({QByteArray("Content-Type"), "application/json"});
        request.body = std::move(body);
    }
    // The same bound that `parse` uses by default, so an answer within this limit is not refused
    // there for its size.
    request.maxBodyBytes = cloud_json::maxAnswerBytes;
    return request;
}

void CloudOAuthClient::requireBrokerAddress(const QString& backendUrl)
{
    if (backendUrl.trimmed().isEmpty()) {
        throw StateError(QStringLiteral("No sign-in service is set up"));
    }
    const QUrl url(backendUrl, QUrl::StrictMode);
    // Strict mode refuses malformed text instead of repairing it. User info is refused too, so a
    // name or password cannot be part of the address.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        throw StateError(QStringLiteral("The sign-in service address must be an https address"));
    }
}

QUrl CloudOAuthClient::routeUrl(const QString& route) const
{
    QString base = backendUrl_;
    // Routes begin with a slash, so a base ending in "//" loses both and the joined address has a
    // single slash there.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return QUrl(base + route, QUrl::StrictMode);
}

QJsonObject CloudOAuthClient::checkAnswer(int status, const QByteArray& body)
{
    std::optional<QJsonValue> value;
    // An empty body leaves `value` unset and ends as INVALID_OAUTH_RESPONSE below. The body is
    // judged before the status, so a 502 with an HTML page is a FormatError, not OAUTH_FAILED.
    if (!body.trimmed().isEmpty()) {
        value = cloud_json::parse(body);
        if (!value) {
            throw FormatError(QStringLiteral("The sign-in service answered something that is not JSON"));
        }
    }
    if (!value || !value->isObject()) {
        throw CloudOAuthException(QStringLiteral("INVALID_OAUTH_RESPONSE"));
    }
    const QJsonObject object = value->toObject();
    // A status of zero or less counts as a failure, even when the body is an object.
    if (status > 0 && status < 400) {
        return object;
    }
    const QJsonValue code = object.value(QStringLiteral("code"));
    throw CloudOAuthException(code.isString() ? brokerCode(code.toString()) : QStringLiteral("OAUTH_FAILED"));
}

// The arguments are taken by value because a coroutine may outlive the caller's temporaries;
// references could dangle after a suspension.
QCoro::Task<CloudHttpResponse> CloudOAuthClient::send(QByteArray method, QString route, QByteArray body)
{
    requireBrokerAddress(backendUrl_);
    CloudHttpRequest request = brokerRequest(method, routeUrl(route), body);
    // Error statuses must come back as responses, since the broker's "code" is in their body and
    // `checkAnswer` reads it there.
    request.acceptStatus = [](int status) { return status < 600; };
    CloudHttpResponse response = co_await http_->send(std::move(request));
    co_return response;
}

QCoro::Task<CloudOAuthSession> CloudOAuthClient::createSession(QString appVersion, std::optional<QString> bindingId,
                                                               QString clientInstanceId)
{
    cloud_json::OrderedObject body;
    body.add(QStringLiteral("provider"), provider_);
    body.add(QStringLiteral("client_instance_id"), clientInstanceId);
    body.add(QStringLiteral("app_version"), appVersion);
    body.add(QStringLiteral("display"), QStringLiteral("page"));
    // Without a binding the member is left out altogether, not sent as null.
    if (bindingId) {
        body.add(QStringLiteral("binding_id"), *bindingId);
    }
    body.add(QStringLiteral("return_target"), QStringLiteral("desktop"));
    const CloudHttpResponse response = co_await send("POST", QStringLiteral("/api/v1/oauth/sessions"), body.text());
    co_return CloudOAuthSession::fromJson(checkAnswer(response.status, response.body));
}

QCoro::Task<std::optional<CloudOAuthResult>> CloudOAuthClient::getSessionResult(QString sessionId)
{
    // Percent-encoding keeps the id within one path segment: a slash in it becomes %2F. The
    // encoded form is plain ASCII, so Latin-1 loses nothing.
    const QString route = QStringLiteral("/api/v1/oauth/sessions/") +
                          QString::fromLatin1(QUrl::toPercentEncoding(sessionId)) + QStringLiteral("/result");
    const CloudHttpResponse response = co_await send("GET", route, {});
    // This must come before `checkAnswer`, which takes 202 for success; the unfinished answer
    // would then fail for its missing tokens.
    if (response.status == 202) {
        co_return std::nullopt;
    }
    co_return CloudOAuthResult::fromJson(checkAnswer(response.status, response.body));
}

QCoro::Task<CloudOAuthResult> CloudOAuthClient::refresh(CloudOAuthResult result, QString clientInstanceId)
{
    cloud_json::OrderedObject body;
    body.add(QStringLiteral("provider"), provider_);
    body.add(QStringLiteral("client_instance_id"), clientInstanceId);
    body.add(QStringLiteral("provider_uid"), result.providerUid);
    body.add(QStringLiteral("binding_id"), result.bindingId);
    body.add(QStringLiteral("refresh_token"), result.refreshToken);
    body.add(QStringLiteral("refresh_generation"), result.refreshGeneration);
    const CloudHttpResponse response = co_await send("POST", QStringLiteral("/api/v1/oauth/tokens/refresh"), body.text());
    CloudOAuthResult renewed = CloudOAuthResult::fromJson(checkAnswer(response.status, response.body));
    // Tokens for another account or binding are thrown away here, before the caller can store them
    // over the ones it has.
    if (renewed.providerUid != result.providerUid || renewed.bindingId != result.bindingId) {
        throw CloudOAuthException(QStringLiteral("TOKEN_BINDING_ACCOUNT_MISMATCH"));
    }
    co_return renewed;
}
