#pragma once

#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_oauth_records.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The app's client of the token broker for "onedrive" and "dropbox": it asks for a sign-in
// session, polls for its result and refreshes tokens. The broker runs OAuth with the
// provider, so the app holds no provider secret. Every status below 600 is an answer,
// judged by `checkAnswer`; the broker's codes pass through as CloudOAuthException.
class CloudOAuthClient {
public:
    // A provider other than the two fails with an ArgumentError naming "provider". Tests
    // pass client options trusting their own authority.
    CloudOAuthClient(QString provider, QString backendUrl, CloudHttpClientOptions options = {});
    virtual ~CloudOAuthClient();

    const QString& provider() const { return provider_; }
    const QString& backendUrl() const { return backendUrl_; }

    QCoro::Task<CloudOAuthSession> createSession(QString appVersion, std::optional<QString> bindingId,
                                                 QString clientInstanceId);
    // None while the user has not finished (202).
    QCoro::Task<std::optional<CloudOAuthResult>> getSessionResult(QString sessionId);
    // The answer must name the same account and binding: "TOKEN_BINDING_ACCOUNT_MISMATCH".
    virtual QCoro::Task<CloudOAuthResult> refresh(CloudOAuthResult result, QString clientInstanceId);

    // The address of a route: the base without its trailing slashes, then the route.
    QUrl routeUrl(const QString& route) const;

    // The answer check: a JSON object is required ("INVALID_OAUTH_RESPONSE"; text that is no
    // JSON at all is a FormatError), a status of 400 or more fails with the object's text
    // "code" or "OAUTH_FAILED".
    static QJsonObject checkAnswer(int status, const QByteArray& body);

    // The base address must be https and set: "No sign-in service is set up" otherwise.
    static void requireBrokerAddress(const QString& backendUrl);
    // What every broker client shares: its time-outs (30 s to connect, 60 s of silence)
    // and a JSON request with a bounded answer.
    static CloudHttpClientOptions brokerClientOptions(CloudHttpClientOptions options);
    static CloudHttpRequest brokerRequest(QByteArray method, QUrl url, QByteArray body);

private:
    QCoro::Task<CloudHttpResponse> send(QByteArray method, QString route, QByteArray body);

    QString provider_;
    QString backendUrl_;
    std::unique_ptr<CloudHttpClient> http_;
};
