/*
 * Signs a Baidu Netdisk account in through the token broker and renews its tokens. A session is
 * created first, its id is then polled until the broker returns tokens, and later refreshes send
 * the stored tokens back for a new set. Requests share one sender, which checks the broker address
 * and takes a rule for the statuses that come back as answers; static functions then turn such an
 * answer into a result or a typed error. The client keeps the address and the HTTP client, while
 * tokens, binding and generation stay with the caller.
 */
#include "app/service/cloud/baidu_netdisk_oauth_client.h"

#include "app/errors/baidu_token_binding_required.h"
#include "app/errors/baidu_token_out_of_sync.h"
#include "app/errors/cloud_http_error.h"
#include "app/errors/cloud_oauth_exception.h"
#include "app/service/cloud/cloud_oauth_client.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QDateTime>

#include <cmath>

namespace {

const QString baiduWhat = QStringLiteral("Baidu sign-in result");

// Carries the status and at most the first 4096 bytes of the body, so a large answer does not
// travel inside the error. Being noreturn, it can end a function that has to return a value.
[[noreturn]] void failWith(const CloudHttpResponse& response, const QString& message)
{
    throw CloudHttpError(CloudHttpError::Transport::BadResponse, message, response.status, response.body.left(4096));
}

// Empty when the code is missing or is not text. The text is shortened to 128 characters and
// redacted because it can become the message of an exception.
QString codeOf(const QJsonObject& body)
{
    const QJsonValue code = body.value(QStringLiteral("code"));
    return code.isString() ? redactSecrets(code.toString().left(128)) : QString();
}

} // namespace

// The result is in seconds since the epoch: 86400, "86400" and "1970-01-02T00:00:00Z" all give
// 86400. A 0 also stands for a missing or unreadable value, so it cannot be taken as a real expiry
// time.
qint64 BaiduOAuthResult::parseExpiresAt(const QJsonValue& value)
{
    if (value.isDouble()) {
        return cloud_json::truncatedInteger(value.toDouble());
    }
    if (!value.isString()) {
        return 0;
    }
    const QString text = value.toString().trimmed();
    bool ok = false;
    // Whole numbers are tried first, and what is left is read as a date. A date text without an
    // offset counts as local time.
    const qint64 number = text.toLongLong(&ok);
    if (ok) {
        return number;
    }
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    return moment.isValid() ? moment.toSecsSinceEpoch() : 0;
}

BaiduOAuthResult BaiduOAuthResult::fromJson(const QJsonObject& json)
{
    BaiduOAuthResult result;
    result.accessToken = cloud_json::requiredString(json, QStringLiteral("access_token"), baiduWhat);
    result.refreshToken = cloud_json::requiredString(json, QStringLiteral("refresh_token"), baiduWhat);
    result.expiresAt = parseExpiresAt(json.value(QStringLiteral("expires_at")));
    const QJsonValue generation = json.value(QStringLiteral("refresh_generation"));
    // A missing or null generation stays 0, but one sent as text, such as "3", is refused.
    if (generation.isDouble()) {
        result.refreshGeneration = cloud_json::truncatedInteger(generation.toDouble());
    } else if (!generation.isUndefined() && !generation.isNull()) {
        throw FormatError(QStringLiteral("Invalid Baidu sign-in result: refresh_generation"));
    }
    const QJsonValue uid = json.value(QStringLiteral("provider_uid"));
    if (uid.isString()) {
        result.providerUid = uid.toString();
    } else if (uid.isDouble()) {
        const double number = uid.toDouble();
        // A whole number below 9.0e15 is written as plain digits: 1234567890 becomes "1234567890",
        // not an exponent form. The limit lies below 2^53, about 9.007e15, up to which a double
        // holds each integer exactly, and it keeps the cast in range. Other numbers get 17
        // significant digits, enough to tell any two doubles apart.
        result.providerUid = number == std::trunc(number) && std::abs(number) < 9.0e15 ? QString::number(qint64(number))
                                                                                       : QString::number(number, 'g', 17);
    } else if (uid.isBool()) {
        result.providerUid = uid.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    } else if (!uid.isUndefined() && !uid.isNull()) {
        throw FormatError(QStringLiteral("Invalid Baidu sign-in result: provider_uid"));
    }
    result.bindingId = cloud_json::requiredString(json, QStringLiteral("binding_id"), baiduWhat);
    result.displayName = cloud_json::optionalString(json, QStringLiteral("display_name"), baiduWhat);
    result.avatarUrl = cloud_json::optionalString(json, QStringLiteral("avatar_url"), baiduWhat);
    // Checked after the other fields, so a field that cannot be read is reported before an empty
    // token.
    if (result.accessToken.isEmpty()) {
        throw CloudOAuthException(QStringLiteral("INVALID_OAUTH_RESULT"));
    }
    return result;
}

// Apart from "provider" and "backend_url", the keys are the ones fromJson reads. The backend
// address is passed in because the result does not know which broker it came from.
cloud_json::OrderedObject BaiduOAuthResult::toCredentialJson(const QString& backendUrl) const
{
    cloud_json::OrderedObject json;
    json.add(QStringLiteral("provider"), QStringLiteral("baidu_netdisk"));
    json.add(QStringLiteral("access_token"), accessToken);
    json.add(QStringLiteral("refresh_token"), refreshToken);
    json.add(QStringLiteral("expires_at"), expiresAt);
    json.add(QStringLiteral("refresh_generation"), refreshGeneration);
    json.add(QStringLiteral("provider_uid"), providerUid);
    json.add(QStringLiteral("binding_id"), bindingId);
    json.add(QStringLiteral("display_name"), displayName);
    json.add(QStringLiteral("avatar_url"), avatarUrl);
    json.add(QStringLiteral("backend_url"), backendUrl);
    return json;
}

BaiduNetdiskOAuthClient::BaiduNetdiskOAuthClient(QString backendUrl, CloudHttpClientOptions options)
    : backendUrl_(std::move(backendUrl)),
      http_(std::make_unique<CloudHttpClient>(CloudOAuthClient::brokerClientOptions(std::move(options))))
{
}

BaiduNetdiskOAuthClient::~BaiduNetdiskOAuthClient() = default;

QUrl BaiduNetdiskOAuthClient::routeUrl(const QString& route) const
{
    QString base = backendUrl_;
    // Routes begin with a slash, so one at the end of the base is dropped: "/base/" and "/api/v1"
    // join as "/base/api/v1". Strict parsing makes a malformed address an invalid URL instead of
    // repairing it.
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return QUrl(base + route, QUrl::StrictMode);
}

QCoro::Task<CloudHttpResponse> BaiduNetdiskOAuthClient::send(QByteArray method, QString route, QByteArray body,
                                                             std::function<bool(int)> accept)
{
    // Checked before each request and not in the constructor, so a client can be made with an
    // unusable address and the refusal comes from the awaited call.
    CloudOAuthClient::requireBrokerAddress(backendUrl_);
    CloudHttpRequest request = CloudOAuthClient::brokerRequest(method, routeUrl(route), body);
    // Decides which statuses come back as a response to be judged; the others fail in the HTTP
    // client.
    request.acceptStatus = std::move(accept);
    CloudHttpResponse response = co_await http_->send(std::move(request));
    co_return response;
}

QJsonObject BaiduNetdiskOAuthClient::answerObject(const CloudHttpResponse& response)
{
    // An empty or blank body skips the parser and is refused in the same way as broken JSON or an
    // array.
    const std::optional<QJsonValue> value =
        response.body.trimmed().isEmpty() ? std::nullopt : cloud_json::parse(response.body);
    if (!value || !value->isObject()) {
        failWith(response, QStringLiteral("Invalid Baidu OAuth response"));
    }
    return value->toObject();
}

std::optional<BaiduOAuthResult> BaiduNetdiskOAuthClient::sessionResultOf(const CloudHttpResponse& response)
{
    // Read before the status is looked at: an error answer whose body is no object fails as an
    // HTTP error, not as a refusal with a code.
    const QJsonObject body = answerObject(response);
    if (response.status < 400) {
        // Either sign is enough to mean that the user has not finished. A body without "status"
        // reads as empty text here and goes on to be parsed as tokens.
        if (response.status == 202 || body.value(QStringLiteral("status")).toString() == QLatin1String("pending")) {
            return std::nullopt;
        }
        return BaiduOAuthResult::fromJson(body);
    }
    const QString code = codeOf(body);
    // A refusal without a readable code still gets one, so callers can rely on code() not being
    // empty.
    throw BaiduOAuthException(code.isEmpty() ? QStringLiteral("OAUTH_FAILED") : code);
}

BaiduOAuthResult BaiduNetdiskOAuthClient::refreshResultOf(const CloudHttpResponse& response)
{
    const QJsonObject body = answerObject(response);
    const QString code = codeOf(body);
    // The codes come before the test for success, so they count under any status. This one also
    // comes before the 409 test: a 409 with TOKEN_BINDING_REQUIRED asks for a new binding, while
    // other 409 answers mean out of sync.
    if (code == QLatin1String("TOKEN_BINDING_REQUIRED")) {
        throw BaiduTokenBindingRequired();
    }
    if (response.status == 409 || code == QLatin1String("TOKEN_OUT_OF_SYNC")) {
        throw BaiduTokenOutOfSync();
    }
    if (response.status < 400) {
        return BaiduOAuthResult::fromJson(body);
    }
    // What remains is a failed status with no special code; refreshToken lets those below 500
    // through to this point.
    failWith(response, QStringLiteral("Refresh token failed"));
}

QCoro::Task<BaiduOAuthSession> BaiduNetdiskOAuthClient::createSession(QString appVersion,
                                                                      std::optional<QString> bindingId,
                                                                      QString clientInstanceId, QString display)
{
    cloud_json::OrderedObject body;
    body.add(QStringLiteral("provider"), QStringLiteral("baidu_netdisk"));
    body.add(QStringLiteral("client_instance_id"), clientInstanceId);
    body.add(QStringLiteral("app_version"), appVersion);
    body.add(QStringLiteral("display"), display);
    // The key is left out when there is no earlier binding, so the broker does not receive an
    // empty id.
    if (bindingId && !bindingId->isEmpty()) {
        body.add(QStringLiteral("binding_id"), *bindingId);
    }
    // Accepts 2xx alone because no refusal code is read from this answer; other statuses fail as
    // HTTP errors.
    const CloudHttpResponse response = co_await send("POST", QStringLiteral("/api/v1/oauth/sessions"), body.text(),
                                                     [](int status) { return status >= 200 && status < 300; });
    const QJsonObject answer = answerObject(response);
    BaiduOAuthSession session;
    session.sessionId = cloud_json::requiredString(answer, QStringLiteral("session_id"), QStringLiteral("Baidu sign-in session"));
    session.authUrl = cloud_json::requiredString(answer, QStringLiteral("auth_url"), QStringLiteral("Baidu sign-in session"));
    co_return session;
}

// Makes a single poll; the caller repeats it while the result is none. An id such as "a/b" is sent
// as "a%2Fb" and stays one segment of the path.
QCoro::Task<std::optional<BaiduOAuthResult>> BaiduNetdiskOAuthClient::getSessionResult(QString sessionId)
{
    // The id goes into the route as one encoded segment: a crafted id must not change it.
    const QString route = QStringLiteral("/api/v1/oauth/sessions/") +
                          QString::fromLatin1(QUrl::toPercentEncoding(sessionId)) + QStringLiteral("/result");
    const CloudHttpResponse response =
        co_await send("GET", route, {}, [](int status) { return status < 500; });
    co_return sessionResultOf(response);
}

// Sends the refresh token together with the generation the caller holds. The answer is a complete
// result with its own tokens and generation, not a change to the old one.
QCoro::Task<BaiduOAuthResult> BaiduNetdiskOAuthClient::refreshToken(QString bindingId, QString clientInstanceId,
                                                                    QString providerUid, qint64 refreshGeneration,
                                                                    QString refreshToken)
{
    cloud_json::OrderedObject body;
    body.add(QStringLiteral("provider"), QStringLiteral("baidu_netdisk"));
    body.add(QStringLiteral("provider_uid"), providerUid);
    body.add(QStringLiteral("binding_id"), bindingId);
    body.add(QStringLiteral("client_instance_id"), clientInstanceId);
    body.add(QStringLiteral("refresh_token"), refreshToken);
    body.add(QStringLiteral("refresh_generation"), refreshGeneration);
    // A 409 has to get past the HTTP client, or refreshResultOf could not tell an out-of-sync
    // token or a missing binding from an ordinary failure.
    const CloudHttpResponse response = co_await send("POST", QStringLiteral("/api/v1/oauth/tokens/refresh"), body.text(),
                                                     [](int status) { return status < 500; });
    co_return refreshResultOf(response);
}
