/*
 * Carries an HTTP request through Qt's network layer and gives back the answer, or throws an error
 * that tells what kind of failure it was. send prepares the headers and loops over challenges and
 * redirects; each turn awaits sendOnce, which makes one exchange. There, signal handlers collect
 * the body, or write it to a file, and note the first reason to stop, while the coroutine waits
 * for the reply to finish. Afterwards the noted state becomes a response or an exception, in a
 * fixed order. The count of held bytes is shared by the requests of all clients.
 */
#include "app/service/cloud/cloud_http_client.h"

#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/http_byte_ranges_answer.h"
#include "platform/file_system_error.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslError>
#include <QTimer>

#include <algorithm>
#include <atomic>

#include <qcoro/qcoronetworkreply.h>

namespace {

using Kind = CloudHttpError::Transport;

// 1 MiB: what is kept in memory of a refused answer or a redirect, whatever limit the request sets
// for a good answer.
constexpr qint64 errorBodyLimit = 1 << 20;

bool defaultAccept(int status)
{
    return status >= 200 && status < 300;
}

// Qt's network-layer failures (below 200) are the transport's; higher codes mirror a status.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // A refused connection is 1 and counts as the transport's; a missing page is 203 in Qt and
    // does not, so its answer goes on to be judged by status.
    return error != QNetworkReply::NoError && int(error) < 200;
}

Kind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return Kind::ConnectionError;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return Kind::ConnectionTimeout;
    default:
        return Kind::Unknown;
    }
}

// Failures of the HTTP protocol itself, worth another attempt like a socket error.
bool isProtocolFailure(QNetworkReply::NetworkError error)
{
    // Qt numbers these 399, 301 and 299, so isTransportFailure says no to them. sendOnce therefore
    // throws for them when the reply has no status.
    return error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::UnknownContentError;
}

// A default gives way to a header of the request with the same name in any letter case: "accept"
// in the request drops a default "Accept". Names that the request doesn't bring keep their
// default.
HttpRedirectRule::Headers mergedHeaders(const HttpRedirectRule::Headers& defaults, const HttpRedirectRule::Headers& own)
{
    HttpRedirectRule::Headers merged;
    for (const auto& header : defaults) {
        const bool replaced = std::any_of(own.begin(), own.end(), [&header](const auto& mine) {
            return mine.first.compare(header.first, Qt::CaseInsensitive) == 0;
        });
        if (!replaced) {
            merged.append(header);
        }
    }
    merged.append(own);
    return merged;
}

// Bytes every request holds at once (the reply's unread buffer and a body kept in memory),
// and the most they ever held together.
std::atomic<qint64> heldNow{0};
std::atomic<qint64> heldHighWater{0};

// One request's share of the held bytes, given back when the request ends.
class HeldBytes {
public:
    HeldBytes() = default;
    // A copy would give the same share back twice.
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    // Runs on a throw as well, so a failed request leaves nothing behind in heldNow.
    ~HeldBytes() { heldNow -= mine_; }
    void note(qint64 bytes)
    {
        // Takes the new total, not an increment: a share going from 100 to 160 adds 60, one going
        // from 160 to 40 takes 120 off. The atomic += yields the sum right after this change,
        // which is the value to compare with the mark.
        const qint64 now = heldNow += bytes - mine_;
        mine_ = bytes;
        qint64 high = heldHighWater.load();
        // A failed exchange loads the present mark into high, so the loop tries again or ends once
        // another thread has put the mark at least as high.
        while (now > high && !heldHighWater.compare_exchange_weak(high, now)) {
        }
    }

private:
    qint64 mine_ = 0;
};

} // namespace

qint64 CloudHttpClient::heldBytesHighWater()
{
    return heldHighWater;
}

void CloudHttpClient::resetHeldBytesHighWater()
{
    // Goes back to what is held now, not to 0, since requests still running keep their share.
    heldHighWater = heldNow.load();
}

std::optional<CloudHttpClient::ContentRange> CloudHttpClient::contentRange(const QByteArray& value)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^bytes (\d{1,18})-(\d{1,18})/(\d{1,18}|\*)$)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    ContentRange range;
    range.first = match.captured(1).toLongLong();
    range.last = match.captured(2).toLongLong();
    if (match.captured(3) != QLatin1String("*")) {
        range.total = match.captured(3).toLongLong();
    }
    return range;
}

std::optional<int> CloudHttpClient::retryAfterSeconds(const CloudHttpResponse& response)
{
    if (response.status != 429 && response.status != 503) {
        return std::nullopt;
    }
    const QByteArray value = response.header("retry-after").trimmed();
    if (value.isEmpty()) {
        return std::nullopt;
    }
    bool number = false;
    const qint64 seconds = value.toLongLong(&number);
    if (number) {
        // Cut to one day before the cast to int, so a huge number can't overflow: 120 stays 120,
        // 1000000 becomes 86400, and -5 gives no value.
        return seconds < 0 ? std::nullopt : std::optional<int>(int(std::min<qint64>(seconds, 86400)));
    }
    // Or an HTTP date: the wait until then, none when it has passed.
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!at.isValid()) {
        return std::nullopt;
    }
    const qint64 wait = QDateTime::currentDateTimeUtc().secsTo(at);
    // A date already past gives 0, a wait that is over, while a text that is no date has given no
    // value above.
    return wait < 0 ? std::optional<int>(0) : std::optional<int>(int(std::min<qint64>(wait, 86400)));
}

QByteArray CloudHttpResponse::header(const QByteArray& name) const
{
    // The first header of that name wins, and an empty result stands for a missing header as well
    // as an empty one. Where repeated headers count, as for the challenges in send, the list is
    // walked instead.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

CloudHttpClient::CloudHttpClient(CloudHttpClientOptions options)
    : options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>())
{
}

// Defined where QNetworkAccessManager is a complete type, which its unique_ptr needs to delete it.
CloudHttpClient::~CloudHttpClient() = default;

QString CloudHttpClient::describe(const QUrl& url)
{
    // Leaves out the scheme, user name, password and query, so secrets carried there don't reach
    // error texts. The port appears when the address names one.
    QString text = url.host();
    if (url.port() != -1) {
        text += QLatin1Char(':') + QString::number(url.port());
    }
    return text + url.path(QUrl::FullyDecoded);
}

QByteArray CloudHttpClient::formEncoded(const QList<std::pair<QString, QString>>& pairs)
{
    QByteArray text;
    for (const auto& [key, value] : pairs) {
        if (!text.isEmpty()) {
            text += '&';
        }
        // Both sides are encoded, so the '&' and '=' that remain are the separators; a space
        // becomes %20, not '+'.
        text += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return text;
}

// Loops until an answer is final: an accepted challenge or a followed redirect goes round again,
// and the other paths throw or return. The request is held by value in this coroutine's frame,
// which lets sendOnce take it by reference across its waits.
QCoro::Task<CloudHttpResponse> CloudHttpClient::send(CloudHttpRequest request)
{
    if (request.cancelToken.isCancelled()) {
        throw CancelledError(QStringLiteral("Cloud transfer cancelled: ") + describe(request.url));
    }
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || request.url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        throw CloudHttpError(Kind::Unknown, QStringLiteral("Invalid cloud address: ") + describe(request.url));
    }
    HttpRedirectRule::Headers headers = mergedHeaders(options_.defaultHeaders, request.headers);
    const std::shared_ptr<HttpAuthenticator> authenticator = options_.authenticator;
    // Redirects are followed here rather than by Qt when headers may carry credentials, so that
    // they can be chosen anew for each address. With following switched off, the redirect answer
    // itself comes back and is judged by its status like any other.
    const bool manual = !request.followRedirects || authenticator || HttpRedirectRule::carriesCredentials(headers);
    QUrl url = request.url;
    QByteArray method = request.method;
    bool withBody = true;
    bool challenged = false;
    for (int hop = 0;;) {
        // A copy for this turn: the signature belongs to one method and address, while `headers`
        // goes on to later hops unsigned.
        HttpRedirectRule::Headers signedHeaders = headers;
        const bool signs = authenticator && authenticator->signs(url);
        if (signs && HttpRedirectRule::sameOrigin(request.url, url)) {
            // The authenticator's value replaces an Authorization header of the request. If it has
            // none to give, the request goes out without that header, which lets the server answer
            // with its challenge.
            signedHeaders.removeIf([](const auto& header) { return header.first.compare("authorization", Qt::CaseInsensitive) == 0; });
            const QByteArray value = authenticator->authorization(method, url);
            if (!value.isEmpty()) {
                signedHeaders.append({"Authorization", value});
            }
        }
        CloudHttpResponse response = co_await sendOnce(request, url, method, signedHeaders, withBody, manual);
        if (response.status == 401 && signs) {
            // A server may offer its schemes in several headers; they are joined with ", " into
            // one list, as if they had come in one.
            QByteArray challenges;
            for (const auto& [name, value] : response.headers) {
                if (name.compare("www-authenticate", Qt::CaseInsensitive) == 0) {
                    challenges += (challenges.isEmpty() ? "" : ", ") + value;
                }
            }
            // One challenge is answered in the whole call, redirects included; a second 401 from a
            // signed address throws, so wrong credentials can't loop. The repeat doesn't count as
            // a hop and sends the same method and body again.
            if (!challenged && authenticator->acceptChallenge(challenges)) {
                challenged = true;
                continue;
            }
            throw CloudHttpError(Kind::BadResponse, authenticator->refusalText() + QStringLiteral(": ") + describe(url), 401,
                                 response.body);
        }
        if (manual && request.followRedirects && HttpRedirectRule::isRedirectStatus(response.status)) {
            ++hop;
            // Counted before following: exactly maxRedirects hops are followed, and the next one
            // throws.
            if (hop > HttpRedirectRule::maxRedirects) {
                throw CloudHttpError(Kind::Unknown, QStringLiteral("Too many redirects from ") + describe(request.url));
            }
            QUrl next;
            try {
                next = HttpRedirectRule::nextAddress(url, response.header("location"));
            } catch (const HttpError& refused) {
                // Callers get the client's own error type, with the status of the redirect that
                // was refused.
                throw CloudHttpError(Kind::Unknown, refused.message(), response.status);
            }
            // Needs both the old and the new address, so it comes before url is overwritten.
            headers = HttpRedirectRule::headersFor(headers, url, next);
            const QByteArray nextMethod = HttpRedirectRule::methodAfter(response.status, method);
            // A method that changes, such as POST to GET, drops the body, and the && keeps it
            // dropped on later hops. The comparison must come before method is overwritten.
            withBody = withBody && nextMethod == method;
            method = nextMethod;
            url = next;
            continue;
        }
        const bool accepted = request.acceptStatus ? request.acceptStatus(response.status) : defaultAccept(response.status);
        if (!accepted) {
            // The error carries what was kept of the body and, for 429 and 503, the wait the
            // server asked for.
            throw CloudHttpError(Kind::BadResponse,
                                 QStringLiteral("HTTP %1 from %2").arg(response.status).arg(describe(url)),
                                 response.status, response.body, {}, retryAfterSeconds(response));
        }
        co_return response;
    }
}

// Makes one exchange. The handlers below run while this coroutine is suspended and write its
// locals by reference, which works because the locals live in its frame until the reply is gone.
// They don't throw: they note a reason and abort, and the code after the wait turns the reason
// into an exception.
QCoro::Task<CloudHttpResponse> CloudHttpClient::sendOnce(const CloudHttpRequest& request, QUrl url, QByteArray method,
                                                         HttpRedirectRule::Headers headers, bool withBody,
                                                         bool manualRedirects)
{
    QNetworkRequest wire(url);
    // When Qt follows redirects itself, this policy refuses a step from https to http, which shows
    // up below as InsecureRedirectError.
    wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute, manualRedirects ? QNetworkRequest::ManualRedirectPolicy
                                                                               : QNetworkRequest::NoLessSafeRedirectPolicy);
    wire.setMaximumRedirectsAllowed(HttpRedirectRule::maxRedirects);
    if (options_.tlsConfiguration) {
        wire.setSslConfiguration(*options_.tlsConfiguration);
    }
    for (const auto& [name, value] : headers) {
        // setRawHeader replaces an earlier value of the same name, so the Range set further down
        // wins over one among the headers.
        wire.setRawHeader(name, value);
    }
    if (request.exactRange) {
        // Both ends are inclusive: 0 and 99 ask for 100 bytes.
        wire.setRawHeader("Range", "bytes=" + QByteArray::number(request.exactRange->first) + '-' +
                                       QByteArray::number(request.exactRange->second));
    }
    if (!request.exactRanges.empty()) {
        QByteArray ranges = "bytes=";
        for (const auto& [first, last] : request.exactRanges) {
            // "bytes=" is 6 characters long, so a longer text already holds a range and needs a
            // comma: "bytes=0-9,20-29".
            ranges += (ranges.size() > 6 ? "," : "") + QByteArray::number(first) + '-' + QByteArray::number(last);
        }
        wire.setRawHeader("Range", ranges);
    }

    // Declared before the reply and so destroyed after it, because Qt reads from the file while
    // the request runs.
    std::unique_ptr<QFile> upload;
    if (withBody && !request.bodyFile.isEmpty()) {
        // Opened anew on each call, so a repeat after a challenge or redirect sends the file from
        // its first byte.
        upload = std::make_unique<QFile>(request.bodyFile);
        if (!upload->open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("Cannot read the file to upload"), request.bodyFile, upload->errorString());
        }
        wire.setHeader(QNetworkRequest::ContentLengthHeader, upload->size());
    }

    const auto receiveTimeout = request.receiveTimeout ? request.receiveTimeout : options_.receiveTimeout;
    // The same verdict as in send, needed here while the answer is still arriving to tell a good
    // body from an error page.
    const auto accept = [&request](int status) {
        return request.acceptStatus ? request.acceptStatus(status) : defaultAccept(status);
    };

    // State the reply's handlers write; declared before the reply, which goes first.
    QTimer connectTimer;
    QTimer receiveTimer;
    QTimer deadlineTimer;
    connectTimer.setSingleShot(true);
    receiveTimer.setSingleShot(true);
    deadlineTimer.setSingleShot(true);
    bool started = false;
    // Set by the first abort and left alone by later ones; the reader loop also takes it as its
    // sign to stop.
    std::optional<Kind> abortKind;
    std::optional<CloudErrorKind> abortErrorKind;
    QString abortReason;
    QString tlsReason;
    QByteArray body;
    qint64 received = 0;
    qint64 sent = 0;
    int bodyTarget = -1; // -1 undecided, 0 memory, 1 file
    bool errorPage = false; // an answer not taken (refused status, redirect): kept only in part
    std::unique_ptr<QFile> output;
    QByteArray block; // the file's write block, made on the first chunk for a file
    QString outputError;
    HeldBytes held;
    // Shared with the cancel callback, which the token may still hold after this call has ended
    // and its locals are gone.
    auto cancelled = std::make_shared<bool>(false);

    std::unique_ptr<QNetworkReply> reply;
    if (upload) {
        reply.reset(network_->sendCustomRequest(wire, method, upload.get()));
    } else if (method == "HEAD") {
        // As a custom verb Qt would wait for the body its Content-Length announces.
        reply.reset(network_->head(wire));
    } else {
        reply.reset(network_->sendCustomRequest(wire, method, withBody ? request.body : QByteArray()));
    }
    QNetworkReply* raw = reply.get();
    // Without a bound Qt reads the socket as fast as it can into the reply, however slowly
    // the body is taken (a file written, a limit checked).
    raw->setReadBufferSize(CloudHttpClient::readBufferBytes);

    const auto abortWith = [raw, &abortKind, &abortReason](Kind kind, QString reason) {
        if (abortKind) {
            return; // aborted already
        }
        // Noted before abort(), because abort() makes the reply finish and the code after the wait
        // reads them.
        abortKind = kind;
        abortReason = std::move(reason);
        raw->abort();
    };
    // The first sign of life ends the connect timeout, which therefore also covers a server that
    // connects and then stays silent. Each further sign restarts the receive timer, so that one
    // limits a pause and not the whole transfer; the deadline does the latter.
    const auto activity = [&]() {
        if (!started) {
            started = true;
            connectTimer.stop();
        }
        if (receiveTimeout) {
            receiveTimer.start(*receiveTimeout);
        }
    };
    QObject::connect(&connectTimer, &QTimer::timeout, raw, [&]() {
        abortWith(Kind::ConnectionTimeout, QStringLiteral("Connection timed out: ") + describe(url));
    });
    QObject::connect(&receiveTimer, &QTimer::timeout, raw, [&]() {
        abortWith(Kind::ReceiveTimeout, QStringLiteral("Receive timed out: ") + describe(url));
    });
    QObject::connect(&deadlineTimer, &QTimer::timeout, raw, [&]() {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*request.deadline).count();
        abortWith(Kind::ReceiveTimeout, QStringLiteral("No whole answer within %1 s: %2").arg(seconds).arg(describe(url)));
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, activity);
    // What the head already shows is refused before a byte of the body is read.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [&]() {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A refused status skips the length and range checks, so its body can still be read for
        // the error.
        if ((manualRedirects && HttpRedirectRule::isRedirectStatus(status)) || !accept(status)) {
            return; // an error page is kept only up to its own limit
        }
        bool known = false;
        const qint64 length = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (request.exactRange) {
            const auto [first, last] = *request.exactRange;
            const std::optional<ContentRange> labelled =
                status == 206 ? contentRange(raw->rawHeader("Content-Range")) : std::nullopt;
            // The answer may end early but not start elsewhere. For 100 to 199 asked, "bytes
            // 100-149/150" passes, with a Content-Length of 50 if there is one; "bytes 0-99/150"
            // fails on its start. A plain 200 has no label and fails too, as its bytes would be
            // taken for those of the range.
            if (!labelled || labelled->first != first || labelled->last < first || labelled->last > last ||
                (labelled->total && *labelled->total <= labelled->last) ||
                (known && length != labelled->last - labelled->first + 1)) {
                abortWith(Kind::BadResponse, QStringLiteral("Answer of other bytes than asked from %1").arg(describe(url)));
                abortErrorKind = CloudErrorKind::damagedAnswer;
                return;
            }
        }
        // A server that ignores the ranges answers 200 with the whole file.
        if (!request.exactRanges.empty() &&
            (status != 206 || !HttpByteRangesAnswer::boundaryOf(raw->rawHeader("Content-Type")))) {
            // Also reached by a 206 whose Content-Type gives no boundary, since the parts couldn't
            // be told apart.
            abortWith(Kind::BadResponse, QStringLiteral("Answer of other bytes than asked from %1").arg(describe(url)));
            abortErrorKind = CloudErrorKind::damagedAnswer;
            return;
        }
        // A HEAD's length is of a body that never comes.
        if (request.responseFile.isEmpty() && method != "HEAD" && known && length > request.maxBodyBytes) {
            // Stops before the body is read when its length is announced; a body without one meets
            // the same limit in the reader below.
            abortWith(Kind::Unknown,
                      QStringLiteral("Answer larger than %1 bytes from %2").arg(request.maxBodyBytes).arg(describe(url)));
        } else if (request.exactRange && request.responseFile.isEmpty() && known && length > 0) {
            // A range's length was checked against the bytes asked for above: reserved
            // once, not copied at each doubling. Any other length is only the server's word.
            body.reserve(qsizetype(length));
        }
    });
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw, [&](qint64 done, qint64 total) {
        // Bytes going out count as activity, so a long upload isn't cut by the connect timeout.
        // The largest count is kept to tell later whether a failed connection had carried
        // anything.
        if (done > 0) {
            sent = std::max(sent, done);
            activity();
        }
        if (request.onSendProgress) {
            request.onSendProgress(done, total);
        }
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [&](qint64 done, qint64 total) {
        if (done > 0) {
            activity();
        }
        // Reported when the body goes to the response file, so neither an error page nor an answer
        // kept in memory shows as download progress.
        if (request.onReceiveProgress && bodyTarget == 1) {
            request.onReceiveProgress(done, total);
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [&]() {
        activity();
        if (bodyTarget < 0) {
            const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const bool redirect = manualRedirects && HttpRedirectRule::isRedirectStatus(status);
            errorPage = !accept(status) || redirect;
            // Decided once, at the first bytes. A refused answer goes to memory even when a file
            // was asked for, so a 404 page neither truncates nor fills the target file.
            bodyTarget = !request.responseFile.isEmpty() && !errorPage ? 1 : 0;
            if (bodyTarget == 1) {
                output = std::make_unique<QFile>(request.responseFile);
                // Unbuffered: each block goes to the file as it is, not through another copy.
                if (!output->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
                    // Kept apart from the abort reason, so that the code after the wait can report
                    // a file error instead of a network one.
                    outputError = output->errorString();
                    abortWith(Kind::Unknown, QStringLiteral("Cannot write the downloaded file"));
                    return;
                }
            }
        }
        // Taken from the reply's buffer straight into the body, or through one fixed block
        // into the file: no array per chunk, and never more held than the reply's bound.
        while (!abortKind && raw->bytesAvailable() > 0) {
            // One pass may leave bytes behind, as when the file block is smaller than what is
            // waiting, so the amount is asked for anew each time.
            const qint64 available = raw->bytesAvailable();
            held.note(available + body.size());
            // A range answer without a length of its own ends where the range does.
            if (request.exactRange && !errorPage &&
                received + available > request.exactRange->second - request.exactRange->first + 1) {
                // Checked before the bytes are taken: for 100 to 199, with 90 received and 20
                // waiting, 110 is more than 100 and the request stops.
                abortWith(Kind::BadResponse, QStringLiteral("Answer of other bytes than asked from %1").arg(describe(url)));
                abortErrorKind = CloudErrorKind::damagedAnswer;
                return;
            }
            if (bodyTarget == 1) {
                if (block.isEmpty()) {
                    block.resize(qsizetype(fileBlockBytes));
                }
                const qint64 taken = raw->read(block.data(), std::min<qint64>(available, block.size()));
                if (taken <= 0) {
                    break;
                }
                received += taken;
                if (output->write(block.constData(), taken) != taken) {
                    outputError = output->errorString();
                    abortWith(Kind::Unknown, QStringLiteral("Cannot write the downloaded file"));
                }
                // After a failed write the loop condition sees abortKind and ends.
                continue;
            }
            // An error page is kept up to its own limit whatever the answer's limit is.
            const qint64 limit = errorPage ? errorBodyLimit : request.maxBodyBytes;
            // Tested against what is waiting before the body grows, so the kept body doesn't pass
            // the limit.
            if (body.size() + available > limit) {
                if (!errorPage) {
                    abortWith(Kind::Unknown, QStringLiteral("Answer larger than %1 bytes from %2").arg(limit).arg(describe(url)));
                    return;
                }
                // The rest of an error page is read past, not kept.
                received += raw->skip(available);
                continue;
            }
            const qsizetype at = body.size();
            body.resize(at + qsizetype(available));
            const qint64 taken = raw->read(body.data() + at, available);
            // The body was grown for all the waiting bytes; a shorter read trims it, and a failed
            // one, which gives -1, puts it back to its old size.
            body.resize(at + qsizetype(std::max<qint64>(taken, 0)));
            if (taken <= 0) {
                break;
            }
            received += taken;
            if (request.onBodyPiece && !errorPage) {
                // The piece points into body without a copy, so it holds for the length of this
                // callback: the next resize may move the bytes. `at` is its offset in the whole
                // body.
                request.onBodyPiece(at, QByteArray::fromRawData(body.constData() + at, qsizetype(taken)));
            }
        }
    });
    QObject::connect(raw, &QNetworkReply::sslErrors, raw, [&tlsReason](const QList<QSslError>& errors) {
        // The first certificate error is kept for the message. The errors are not ignored here, so
        // Qt goes on to fail the handshake.
        if (tlsReason.isEmpty() && !errors.isEmpty()) {
            tlsReason = errors.first().errorString();
        }
    });
    request.cancelToken.onCancel([reply = QPointer<QNetworkReply>(raw), cancelled]() {
        *cancelled = true;
        // The QPointer is null once the reply is destroyed, so a cancel that comes late does
        // nothing.
        if (reply) {
            reply->abort();
        }
    });
    // The receive timer isn't started here; the first activity starts it.
    connectTimer.start(options_.connectTimeout);
    if (request.deadline) {
        deadlineTimer.start(*request.deadline);
    }

    co_await qCoro(raw).waitForFinished();
    connectTimer.stop();
    receiveTimer.stop();
    deadlineTimer.stop();
    if (output) {
        output->close();
    }

    // Comes first because cancelling aborts the reply, which would otherwise be read as a network
    // failure below.
    if (*cancelled) {
        throw CancelledError(QStringLiteral("Cloud transfer cancelled: ") + describe(url));
    }
    const QVariant statusValue = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Stays empty when the connection ended before a status line arrived.
    const std::optional<int> status = statusValue.isValid() ? std::optional<int>(statusValue.toInt()) : std::nullopt;
    // Before the check of abortKind, which a failed open or write has set as well.
    if (!outputError.isEmpty()) {
        throw FileSystemError(QStringLiteral("Cannot write the downloaded file"), request.responseFile, outputError);
    }
    if (abortKind) {
        const CloudHttpError error(*abortKind, abortReason, status);
        // The finer kind is set for answers with the wrong bytes; the other aborts keep what the
        // transport kind implies.
        throw abortErrorKind ? error.withKind(*abortErrorKind) : error;
    }
    const QNetworkReply::NetworkError error = raw->error();
    // A noted certificate error counts even if Qt names the failure otherwise, and its text says
    // more than the general handshake message.
    if (error == QNetworkReply::SslHandshakeFailedError || !tlsReason.isEmpty()) {
        throw CloudHttpError(Kind::Unknown, QStringLiteral("Certificate of %1 is not trusted: %2")
                                                .arg(url.host(), tlsReason.isEmpty() ? raw->errorString() : tlsReason));
    }
    if (error == QNetworkReply::InsecureRedirectError) {
        throw CloudHttpError(Kind::Unknown, QStringLiteral("Refused redirect to an insecure address"));
    }
    if (error == QNetworkReply::TooManyRedirectsError) {
        throw CloudHttpError(Kind::Unknown, QStringLiteral("Too many redirects from ") + describe(request.url));
    }
    // A status alone is not enough: a 200 whose connection broke halfway has a transport error and
    // throws, so a cut body isn't returned as whole. A 404 has a status and no transport error,
    // and goes on to send.
    if (!status || isTransportFailure(error)) {
        // A connection that carried part of the request or the answer and then failed with no
        // reason Qt can name (the far end reset it while a body was being written) was broken
        // off by the server, as one closed in the open is.
        const bool brokenOff = error == QNetworkReply::UnknownNetworkError && (sent > 0 || received > 0);
        const QString reason = brokenOff ? QStringLiteral("Connection closed") : raw->errorString();
        // Qt's text for these names the failure, not the address; ours adds host and path.
        const QString transport = isProtocolFailure(error) || kindOf(error) == Kind::ConnectionError ? reason : QString();
        // The last argument is the reason text for connection and protocol failures, with
        // "protocol" standing in if a protocol failure has no text; for timeouts and unknown
        // failures it is empty.
        throw CloudHttpError(kindOf(error), QStringLiteral("Connection to %1 failed: %2").arg(describe(url), reason), status, {},
                             transport.isEmpty() && isProtocolFailure(error) ? QStringLiteral("protocol") : transport);
    }

    CloudHttpResponse response;
    response.status = *status;
    response.body = std::move(body);
    // Counts the bytes taken from the reply, those written to a file or skipped included, so it
    // can be larger than the size of body.
    response.bodyBytes = received;
    // The address that answered, which differs from the one asked when Qt followed redirects
    // itself.
    response.url = raw->url();
    for (const auto& pair : raw->rawHeaderPairs()) {
        response.headers.append(pair);
    }
    co_return response;
}
