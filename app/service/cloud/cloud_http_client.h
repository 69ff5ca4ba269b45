#pragma once

#include "app/service/cloud/http_authenticator.h"
#include "app/service/cloud/http_redirect_rule.h"
#include "platform/cancel_token.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

struct CloudHttpClientOptions {
    // From sending until the first byte of the answer (or of the upload) moves.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(60)};
    // Silence allowed between two chunks once bytes move; none waits for good.
    std::optional<std::chrono::milliseconds> receiveTimeout{std::chrono::seconds(120)};
    HttpRedirectRule::Headers defaultHeaders;
    // Certificates are always checked; tests pass a configuration that trusts their CA.
    std::optional<QSslConfiguration> tlsConfiguration;
    // Signs every request to the first origin; a 401 repeats once after a Digest challenge.
    std::shared_ptr<HttpAuthenticator> authenticator;
};

struct CloudHttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpRedirectRule::Headers headers; // after the client's defaults; a same-named one replaces the default
    QByteArray body;
    QString bodyFile;     // when set, the body is streamed from this file
    QString responseFile; // when set, an accepted answer's body is written here instead of kept
    std::function<bool(int)> acceptStatus; // default: 200 to 299
    // Off: a redirect is the answer (judged by acceptStatus), its Location unfollowed.
    bool followRedirects = true;
    std::function<void(qint64 received, qint64 total)> onReceiveProgress;
    std::function<void(qint64 sent, qint64 total)> onSendProgress;
    // An accepted answer's body (kept in memory) handed over as it arrives, in order, each
    // piece with its place in the body; the piece's bytes are the body's own, valid during
    // the call only.
    std::function<void(qint64 at, const QByteArray& piece)> onBodyPiece;
    CancelToken cancelToken;
    std::optional<std::chrono::milliseconds> receiveTimeout; // replaces the client's
    // The whole exchange, however the bytes trickle: the time-outs above count silence only.
    std::optional<std::chrono::milliseconds> deadline;
    qint64 maxBodyBytes = qint64(256) << 20;                 // for a body kept in memory
    // The bytes asked for (first and last, inclusive): sent as a Range header, and an
    // answer that is not a 206 of exactly these bytes is refused as its head arrives.
    std::optional<std::pair<qint64, qint64>> exactRange;
    // Several ranges asked in one Range header (sorted, apart): an answer that is not a 206
    // multipart/byteranges is refused as its head arrives. Its parts are the caller's to
    // check (HttpByteRangesAnswer).
    std::vector<std::pair<qint64, qint64>> exactRanges;
};

struct CloudHttpResponse {
    int status = 0;
    QByteArray body; // empty when written to the response file
    HttpRedirectRule::Headers headers;
    QUrl url;               // the final address, after redirects
    qint64 bodyBytes = 0;   // bytes received, in memory or in the file
    QByteArray header(const QByteArray& name) const; // case-insensitive, empty when absent
};

// The HTTP client of one connector role (API calls, reads, uploads) on one
// QNetworkAccessManager, so its connections are reused. Every failure is a CloudHttpError
// (kind, transport, status) whose text names only the host and the path, or the
// CancelledError of the request's token, which aborts the request on the wire.
class CloudHttpClient {
public:
    explicit CloudHttpClient(CloudHttpClientOptions options = {});
    ~CloudHttpClient();
    CloudHttpClient(const CloudHttpClient&) = delete;
    CloudHttpClient& operator=(const CloudHttpClient&) = delete;

    // An answer whose status is not accepted fails with the bad-response kind and keeps
    // the status and (up to 1 MiB of) the body. A final 401 under an authenticator fails
    // with its refusal text. A body kept in memory is refused at its head when its
    // Content-Length is over the limit, and the reply never buffers more than
    // `readBufferBytes` ahead of what has been taken from it.
    QCoro::Task<CloudHttpResponse> send(CloudHttpRequest request);

    const CloudHttpClientOptions& options() const { return options_; }

    static constexpr qint64 readBufferBytes = qint64(1) << 20;
    // A body bound for a file goes through one block of this size.
    static constexpr qint64 fileBlockBytes = qint64(256) << 10;
    // The most bytes that requests of every client held at once since the last reset: the
    // replies' unread buffers and the bodies kept in memory (not a block on its way to a
    // file).
    static qint64 heldBytesHighWater();
    static void resetHeldBytesHighWater();

    // "bytes 0-99/1234" (or "/*"): the bytes a 206 says it holds. None for anything else.
    struct ContentRange {
        qint64 first = 0;
        qint64 last = 0;
        std::optional<qint64> total;
    };
    static std::optional<ContentRange> contentRange(const QByteArray& value);

    // The wait a 429 or 503 names in Retry-After (seconds, or an HTTP date), capped at a
    // day; none when it names none.
    static std::optional<int> retryAfterSeconds(const CloudHttpResponse& response);
    // "host:port/path" of an address, for error texts: no user info, no query.
    static QString describe(const QUrl& url);
    // "k=v&k2=v2" with keys and values percent-encoded in full (so "+", "&" and "%" in a
    // value stay themselves): a query or an x-www-form-urlencoded body.
    static QByteArray formEncoded(const QList<std::pair<QString, QString>>& pairs);

private:
    QCoro::Task<CloudHttpResponse> sendOnce(const CloudHttpRequest& request, QUrl url, QByteArray method,
                                            HttpRedirectRule::Headers headers, bool withBody, bool manualRedirects);

    CloudHttpClientOptions options_;
    std::unique_ptr<QNetworkAccessManager> network_;
};
