/*
 * Builds HTTP requests under a per-call policy, sends them and returns status, body and content
 * type. The public methods get their request from makeRequest, which checks the address, and hand
 * it to send. send lets Qt follow redirects, or walks them hop by hop when credential headers are
 * present; either way sendOnce does the transfer and applies the time and size limits. Failures of
 * the transfer or the policy are thrown as HttpError, while an HTTP status such as 404 comes back
 * as an ordinary response.
 */
#include "app/service/network_tools.h"

#include "app/errors/http_error.h"
#include "app/service/cloud/http_redirect_rule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace {

QNetworkRequest makeRequest(const QString& address, const NetworkTools::Parameters& queryParameters,
                            const HttpRequestPolicy& policy)
{
    QUrl url(address);
    // A relative address such as "files/a" is valid to QUrl but has no host, hence the second
    // test.
    if (!url.isValid() || url.host().isEmpty()) {
        throw HttpError(QStringLiteral("Invalid address: ") + address);
    }
    const QString scheme = url.scheme().toLower();
    // With httpsOnly, "http" is refused; without it both pass. "ftp" is refused either way.
    if (policy.httpsOnly ? scheme != QLatin1String("https")
                         : scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        throw HttpError(QStringLiteral("Refused address scheme: ") + url.scheme());
    }
    if (!queryParameters.isEmpty()) {
        QUrlQuery query;
        for (auto it = queryParameters.cbegin(); it != queryParameters.cend(); ++it) {
            query.addQueryItem(it.key(), it.value());
        }
        // Replaces a query already in the address: "?a=1" with the parameter b=2 goes out as
        // "?b=2". Without parameters the address keeps its own.
        url.setQuery(query);
    }
    QNetworkRequest request(url);
    // Redirects never go from https to http; with credential headers they go by hand (send).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (policy.tlsConfiguration) {
        request.setSslConfiguration(*policy.tlsConfiguration);
    }
    return request;
}

// One request, redirects not followed.
QCoro::Task<HttpResponse> sendOnce(QNetworkAccessManager& client, QNetworkRequest request, QByteArray verb,
                                   QByteArray body, const HttpRequestPolicy& policy, QByteArray* location)
{
    // The caller owns the reply, and this pointer frees it on every way out, exceptions included.
    // The client has to outlive it, which holds because send keeps the client across the await.
    std::unique_ptr<QNetworkReply> reply(client.sendCustomRequest(request, verb, body));
    QString abortReason;
    QTimer deadline;
    if (policy.timeout) {
        deadline.setSingleShot(true);
        // The lambda refers to locals of this coroutine, which stay alive while it is suspended.
        // The timer belongs to one call: redirects Qt follows share it, hops followed by hand each
        // start a new one.
        QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&abortReason, &reply, &policy]() {
            // Set before abort, which finishes the reply and lets the await below go on to test
            // the reason.
            abortReason = QStringLiteral("Request timed out after %1 ms").arg(policy.timeout->count());
            reply->abort();
        });
        deadline.start(*policy.timeout);
    }
    if (policy.maxBodyBytes) {
        const qint64 limit = *policy.maxBodyBytes;
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                         [&abortReason, &reply, limit](qint64 received, qint64 total) {
                             // total is -1 while the size is unknown, so then only the received
                             // count decides. With a limit of 1000 and an announced size of 5000,
                             // the first progress signal already aborts.
                             if (received > limit || total > limit) {
                                 abortReason = QStringLiteral("Response larger than %1 bytes").arg(limit);
                                 reply->abort();
                             }
                         });
    }
    co_await reply.get();
    deadline.stop();
    // Tested first, because an aborted reply carries an error of its own that would hide the real
    // reason.
    if (!abortReason.isEmpty()) {
        throw HttpError(abortReason);
    }
    if (reply->error() == QNetworkReply::InsecureRedirectError) {
        throw HttpError(QStringLiteral("Refused redirect to an insecure address"));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came, as with a failed host lookup. Other reply errors
    // are not tested, so 4xx and 5xx answers reach the caller with their bodies.
    if (!status.isValid()) {
        throw HttpError(reply->errorString());
    }
    HttpResponse response{status.toInt(), reply->readAll(), reply->rawHeader("content-type")};
    // Measures the body actually read, so the limit does not depend on when progress signals came.
    // A body of exactly the limit passes.
    if (policy.maxBodyBytes && response.body.size() > *policy.maxBodyBytes) {
        throw HttpError(QStringLiteral("Response larger than %1 bytes").arg(*policy.maxBodyBytes));
    }
    if (location) {
        *location = reply->rawHeader("location");
    }
    co_return response;
}

// Qt's redirect policies keep raw headers on a redirect to another host, so a request
// with credential headers follows redirects by hand under the shared rule.
QCoro::Task<HttpResponse> send(QNetworkRequest request, QByteArray verb, QByteArray body, HttpRequestPolicy policy)
{
    QNetworkAccessManager client;
    // Values set through setHeader are in the raw list as well, so Content-Type is copied along
    // with the custom headers.
    HttpRedirectRule::Headers headers;
    for (const QByteArray& name : request.rawHeaderList()) {
        headers.append({name, request.rawHeader(name)});
    }
    if (!HttpRedirectRule::carriesCredentials(headers)) {
        HttpResponse response = co_await sendOnce(client, request, verb, body, policy, nullptr);
        co_return response;
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Ends only by a return or an exception. The limit is tested after the answer, so with a
    // maximum of n redirects at most n + 1 requests go out.
    for (int redirects = 0;; ++redirects) {
        QByteArray location;
        HttpResponse response = co_await sendOnce(client, request, verb, body, policy, &location);
        if (!HttpRedirectRule::isRedirectStatus(response.statusCode)) {
            co_return response;
        }
        if (redirects >= HttpRedirectRule::maxRedirects) {
            throw HttpError(QStringLiteral("Too many redirects from ") + request.url().host());
        }
        const QUrl from = request.url();
        const QUrl next = HttpRedirectRule::nextAddress(from, location);
        const QByteArray nextVerb = HttpRedirectRule::methodAfter(response.statusCode, verb);
        // When the verb changes, say from POST to GET, the body meant for the old one is dropped,
        // for this hop and those after it.
        if (nextVerb != verb) {
            body.clear();
            verb = nextVerb;
        }
        // Filters the list left by the previous hop, not the original one, so a header dropped
        // once is not brought back by a later redirect to the first host.
        headers = HttpRedirectRule::headersFor(headers, from, next);
        QNetworkRequest hop(next); // a fresh request: Qt offers no way to remove a header
        hop.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // A fresh request starts with the default TLS settings, so the policy's configuration has
        // to be carried over on each hop.
        hop.setSslConfiguration(request.sslConfiguration());
        for (const auto& [name, value] : headers) {
            hop.setRawHeader(name, value);
        }
        request = hop;
    }
}

} // namespace

QCoro::Task<HttpResponse> NetworkTools::getRequest(QString address, Parameters queryParameters,
                                                   HttpRequestPolicy policy)
{
    QNetworkRequest request = makeRequest(address, queryParameters, policy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    co_return co_await send(request, "GET", QByteArray(), std::move(policy));
}

QCoro::Task<HttpResponse> NetworkTools::postRequest(QString address, QJsonValue body, Parameters headers,
                                                    Parameters queryParameters, HttpRequestPolicy policy)
{
    QNetworkRequest request = makeRequest(address, queryParameters, policy);
    // The JSON type is a default for calls without headers. A caller that passes any header has to
    // include Content-Type if it wants this one.
    if (headers.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    QByteArray payload;
    if (body.isObject()) {
        payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    } else if (body.isArray()) {
        payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // A scalar has no document of its own: wrap it and take the text inside the brackets.
        payload = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
        // Cuts the first and last byte: the string hi becomes ["hi"] and then "hi" with its
        // quotes, and 5 becomes [5] and then 5.
        payload = payload.mid(1, payload.size() - 2);
    }
    co_return co_await send(request, "POST", payload, std::move(policy));
}

QCoro::Task<HttpResponse> NetworkTools::sendRequest(QByteArray verb, QString address, QByteArray body,
                                                    QList<std::pair<QByteArray, QByteArray>> headers,
                                                    HttpRequestPolicy policy)
{
    QNetworkRequest request = makeRequest(address, {}, policy);
    // No content type is added here. setRawHeader replaces an earlier value, so of two entries
    // with the same name the last one is sent.
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    co_return co_await send(request, verb, body, std::move(policy));
}
