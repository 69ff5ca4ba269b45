#pragma once

#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_json.h"
#include "platform/tarvo_error.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

struct BaiduOAuthSession {
    QString sessionId;
    QString authUrl;
};

// The tokens of a Baidu Netdisk account. Read by their types only, except that an empty
// access token is refused ("INVALID_OAUTH_RESULT"): an account without one cannot work.
struct BaiduOAuthResult {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0;
    qint64 refreshGeneration = 0;
    QString providerUid;
    QString bindingId;
    QString displayName;
    QString avatarUrl;

    static BaiduOAuthResult fromJson(const QJsonObject& json);
    // The stored credential object; "backend_url" comes last.
    cloud_json::OrderedObject toCredentialJson(const QString& backendUrl) const;
    // "expires_at" as a number, a decimal text or an ISO 8601 text; 0 otherwise.
    static qint64 parseExpiresAt(const QJsonValue& value);
    bool operator==(const BaiduOAuthResult&) const = default;
};

// Baidu Netdisk's client of the token broker (provider "baidu_netdisk"). Its sign-in is
// finished by polling from an in-app page, so sessions carry a display and no return
// target. Refreshes refused as out of sync or needing a new binding come back as
// BaiduTokenOutOfSync and BaiduTokenBindingRequired; other failures carry the broker's
// code as BaiduOAuthException or fail as HTTP errors.
class BaiduNetdiskOAuthClient {
public:
    explicit BaiduNetdiskOAuthClient(QString backendUrl, CloudHttpClientOptions options = {});
    ~BaiduNetdiskOAuthClient();

    const QString& backendUrl() const { return backendUrl_; }

    QCoro::Task<BaiduOAuthSession> createSession(QString appVersion, std::optional<QString> bindingId,
                                                 QString clientInstanceId, QString display);
    // None while the user has not finished.
    QCoro::Task<std::optional<BaiduOAuthResult>> getSessionResult(QString sessionId);
    QCoro::Task<BaiduOAuthResult> refreshToken(QString bindingId, QString clientInstanceId, QString providerUid,
                                               qint64 refreshGeneration, QString refreshToken);

    QUrl routeUrl(const QString& route) const;
    // The body as an object (a JSON object, or text decoding to one), else the HTTP error
    // "Invalid Baidu OAuth response".
    static QJsonObject answerObject(const CloudHttpResponse& response);
    // The judgement of a session-result answer and of a refresh answer.
    static std::optional<BaiduOAuthResult> sessionResultOf(const CloudHttpResponse& response);
    static BaiduOAuthResult refreshResultOf(const CloudHttpResponse& response);

private:
    QCoro::Task<CloudHttpResponse> send(QByteArray method, QString route, QByteArray body,
                                        std::function<bool(int)> accept);

    QString backendUrl_;
    std::unique_ptr<CloudHttpClient> http_;
};

// A Baidu sign-in refusal with the broker's code.
class BaiduOAuthException : public TarvoError {
public:
    explicit BaiduOAuthException(QString code) : TarvoError(code), code_(std::move(code)) {}
    const QString& code() const noexcept { return code_; }
    QString toString() const override { return QStringLiteral("BaiduOAuthException: ") + code_; }

private:
    QString code_;
};
