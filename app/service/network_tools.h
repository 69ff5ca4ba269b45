#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSslConfiguration>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

struct HttpResponse {
    int statusCode = 0;
    QByteArray body;
    QByteArray contentType; // the "content-type" header as sent
};

// What a caller asks beyond a plain request. Certificates are always checked; a test may
// pass a TLS configuration that trusts its own authority, never one that skips checks.
struct HttpRequestPolicy {
    bool httpsOnly = false;
    std::optional<std::chrono::milliseconds> timeout; // the whole request, first byte to last
    std::optional<qint64> maxBodyBytes;
    std::optional<QSslConfiguration> tlsConfiguration;
};

// Plain HTTP requests, one client per request. Every status is answered as a response;
// transport failures, refused addresses, time-outs and oversized bodies raise HttpError.
class NetworkTools {
public:
    using Parameters = QMap<QString, QString>;

    static QCoro::Task<HttpResponse> getRequest(QString address, Parameters queryParameters = {},
                                                HttpRequestPolicy policy = {});
    // The body goes as its JSON text; without headers the request says "application/json".
    static QCoro::Task<HttpResponse> postRequest(QString address, QJsonValue body, Parameters headers = {},
                                                 Parameters queryParameters = {}, HttpRequestPolicy policy = {});
    // A request with this body as it stands and these headers in this order.
    static QCoro::Task<HttpResponse> sendRequest(QByteArray verb, QString address, QByteArray body,
                                                 QList<std::pair<QByteArray, QByteArray>> headers,
                                                 HttpRequestPolicy policy = {});
};
