/*
 * Serves a WebDAV folder as a store. connect parses the address and builds three HTTP clients that
 * share one authenticator; the operations behind it need those clients and throw without them.
 * Mount paths become URLs through encodePath and buildUrl, and answers are matched by comparing
 * decoded paths, so both sides must be read by the same decoder. Listings and details come from
 * propfind, reads and transfers are retried, and a finished upload goes through publish, which
 * tries a MOVE and, where the server cannot do it, writes the file again and compares what the
 * server then holds.
 */
#include "app/service/cloud/webdav_service.h"

#include "app/service/cloud/connect_failure_text.h"

#include "app/errors/cloud_http_error.h"
#include "app/errors/cloud_write_conflict.h"
#include "app/errors/download_not_found.h"
#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/http_byte_ranges_answer.h"
#include "app/service/cloud/webdav_upload_progress.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/secret_redaction.h"
#include "platform/shared_future.h"
#include "platform/temp_directory.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using Kind = CloudHttpError::Transport;

// resourcetype is the property the reader cannot do without: a response with no successful one
// makes the whole answer invalid.
const QByteArray propfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:displayname/><d:resourcetype/><d:getcontentlength/>"
    "<d:getcontenttype/><d:getetag/><d:getlastmodified/></d:prop></d:propfind>";

constexpr qint64 listingLimit = qint64(64) << 20;
constexpr int propfindAttempts = 3;
// Overall limits of one exchange, beside the silence time-outs: a path's own details and
// the connect's probes, and a folder's listing.
constexpr std::chrono::milliseconds connectDeadline = std::chrono::seconds(60);
constexpr std::chrono::milliseconds listingDeadline = std::chrono::minutes(10);

// A URL's path as the listing's hrefs are read, so the two compare.
QString serverPath(const QUrl& url)
{
    return WebdavMultistatusReader::decodePath(url.path(QUrl::FullyEncoded).toLatin1());
}

// The root keeps its slash: "/dav//" gives "/dav" and "/" stays "/". Paths are compared in this
// form because servers may write a folder with or without the slash.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

// The folder path of a listed entry: "/" stays, others end in "/"; folders end in "/" too.
QString entryPath(const QString& folder, const QString& name, bool isFolder)
{
    QString prefix = folder;
    if (prefix != QLatin1String("/") && !prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    return prefix + name + (isFolder ? QStringLiteral("/") : QString());
}

// The value abc comes out the same from a weak tag, a quoted one and a bare one, so weak and
// strong tags of one value compare equal. publish puts the quotes back when it sends a revision. A
// lone quote mark is too short to be stripped.
QString etagValue(QString etag)
{
    if (etag.startsWith(QLatin1String("W/"))) {
        etag = etag.mid(2);
    }
    if (etag.size() >= 2 && etag.startsWith(QLatin1Char('"')) && etag.endsWith(QLatin1Char('"'))) {
        etag = etag.mid(1, etag.size() - 2);
    }
    return etag;
}

QByteArray fileMd5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the file"), path, file.errorString());
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result();
}

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// For requests that let each status through so that their method can judge it. The status travels
// in the error because publish chooses its next step by it, and at most 65,536 bytes of the body
// go along.
CloudHttpError statusError(const QString& what, const CloudHttpResponse& response)
{
    return CloudHttpError(Kind::BadResponse, QStringLiteral("WebDAV %1 failed (HTTP %2)").arg(what).arg(response.status),
                          response.status, response.body.left(1 << 16));
}

} // namespace

WebdavService::WebdavService(std::optional<QSslConfiguration> tlsConfiguration, std::chrono::milliseconds connectTimeout)
    : tls_(std::move(tlsConfiguration)), connectTimeout_(connectTimeout)
{
}

WebdavService::~WebdavService() = default;

// Splitting first keeps the slashes as they are, while '?', '#' and '%' inside a name are escaped
// and cannot change the URL's structure. "/a b/é" gives "/a%20b/%C3%A9"; a name kept as raw bytes
// goes back to them, so U+F7E9 is sent as %E9.
QString WebdavService::encodePath(const QString& path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    QStringList encoded;
    encoded.reserve(segments.size());
    for (const QString& segment : segments) {
        encoded.append(QString::fromLatin1(WebdavMultistatusReader::encodeSegment(segment).toPercentEncoding("!'()*~")));
    }
    return encoded.join(QLatin1Char('/'));
}

// Leaves one slash at the joint: base "x/" with path "/a" and base "x" with path "a" both give
// "x/a". An empty path after a base without a slash yields the base with one.
QString WebdavService::buildUrl(const QString& base, const QString& path)
{
    const bool baseSlash = base.endsWith(QLatin1Char('/'));
    const bool pathSlash = path.startsWith(QLatin1Char('/'));
    if (baseSlash && pathSlash) {
        return base + path.mid(1);
    }
    if (!baseSlash && !pathSlash) {
        return base + QLatin1Char('/') + path;
    }
    return base + path;
}

bool WebdavService::isRetryableReadError(const CloudHttpError& error)
{
    // The default rule: 401 is left out on purpose (see HttpAuthenticator).
    return isRetryableCloudTransferError(error);
}

// An answer with a status is settled by that status alone, before any text is searched, so words
// in a refusal cannot earn it a retry.
bool WebdavService::isRetryableUploadError(const CloudHttpError& error)
{
    if (error.transport() == Kind::BadResponse && error.status()) {
        return error.hasTransientStatus();
    }
    if (error.isTransientTransport()) {
        return true;
    }
    const QString text = (error.transportError().isEmpty() ? error.message() : error.transportError()).toLower();
    for (const char* sign : {"broken pipe", "connection reset", "connection aborted", "connection closed", "write failed"}) {
        if (text.contains(QLatin1String(sign))) {
            return true;
        }
    }
    return false;
}

// Tests dav_ alone, as connect creates the three clients together. It passes before the probes
// have answered, which the propfind inside connect relies on.
void WebdavService::requireConnected() const
{
    if (!dav_) {
        throw StateError(QStringLiteral("WebDAV is not connected"));
    }
}

// The base is already encoded and the path is encoded here; encoding either once more on the way
// would turn %20 into %2520.
QUrl WebdavService::urlOf(const QString& path) const
{
    return QUrl(buildUrl(baseUrl_, encodePath(path)));
}

// Checks the address, builds the clients, then sends two probes: OPTIONS on the root, which must
// answer 200, and a PROPFIND of depth 0, which shows that the address speaks WebDAV and not merely
// HTTP. A malformed address returns before baseUrl_ or a client changes; after that point a failed
// probe gives false with a reason.
QCoro::Task<bool> WebdavService::connect(QString url, QString account, QString password, CancelToken token)
{
    QUrl base(url.trimmed());
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || base.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        lastConnectError_ = QStringLiteral("Not a WebDAV address");
        debugLog(QStringLiteral("webdav"), lastConnectError_);
        co_return false;
    }
    lastConnectError_.clear();
    base.setUserInfo(QString()); // credentials travel in the authenticator only
    baseUrl_ = base.toString(QUrl::FullyEncoded);
    auto authenticator = std::make_shared<HttpAuthenticator>(account, password, QStringLiteral("WebDAV login refused"));
    const auto options = [this, &authenticator](std::optional<std::chrono::milliseconds> receive) {
        CloudHttpClientOptions o;
        o.connectTimeout = connectTimeout_;
        o.receiveTimeout = receive;
        o.tlsConfiguration = tls_;
        o.authenticator = authenticator;
        return o;
    };
    // Long silence is allowed on dav_ and upload_, where a server may work for a while before it
    // answers; reads give up after 120 s, except that downloadFile raises its own requests to 3600
    // s.
    CloudHttpClientOptions davOptions = options(3600s);
    davOptions.defaultHeaders = {{"Accept-Charset", "utf-8"}};
    dav_ = std::make_unique<CloudHttpClient>(davOptions);
    read_ = std::make_unique<CloudHttpClient>(options(120s));
    upload_ = std::make_unique<CloudHttpClient>(options(3600s));
    try {
        CloudHttpRequest liveness;
        liveness.method = "OPTIONS";
        liveness.url = urlOf(QStringLiteral("/"));
        liveness.headers = {{"Depth", "0"}};
        liveness.acceptStatus = [](int status) { return status == 200; };
        liveness.cancelToken = token;
        liveness.deadline = connectDeadline;
        co_await dav_->send(std::move(liveness));
        co_await propfind(QStringLiteral("/"), "0", token);
        co_return true;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        lastConnectError_ = connectFailureText(error);
        debugLog(QStringLiteral("webdav"), QStringLiteral("Connection test failed: ") + redactSecrets(errorText(error)));
    }
    co_return false;
}

// Asks for the properties of one path (depth "0") or of it and its direct children (depth "1").
// Gives a whole listing or throws: a reason found by the reader becomes a damagedAnswer error, so
// callers need not look at the body.
QCoro::Task<WebdavService::Listing> WebdavService::propfind(QString path, QByteArray depth, CancelToken token)
{
    requireConnected();
    for (int attempt = 1;; ++attempt) {
        // Built anew on each pass, as sending moves the request away.
        CloudHttpRequest request;
        request.method = "PROPFIND";
        request.url = urlOf(path);
        request.headers = {{"Depth", depth},
                           {"Content-Type", "application/xml;charset=UTF-8"},
                           {"Accept", "application/xml,text/xml"},
                           {"Accept-Encoding", "identity"}};
        request.body = propfindBody;
        request.maxBodyBytes = listingLimit;
        // 200 is let through so that the reader can tell what came: a login page sent with 200
        // then fails with the reader's reason instead of a bare status.
        request.acceptStatus = [](int status) { return status == 207 || status == 200; };
        request.cancelToken = token;
        // A folder's listing is small next to what a trickle of a few bytes a second could
        // stretch it to; the connect's own probe must not hold the form for long.
        request.deadline = depth == "0" ? connectDeadline : listingDeadline;
        const CloudHttpResponse response = co_await sendWaitingOutThrottling(*dav_, std::move(request), listingRetryTable);
        WebdavMultistatusReader::Result read = WebdavMultistatusReader::read(response.body);
        // brokenOff always comes with an invalidReason, so the third broken answer falls through
        // to the throw below and a cut-off listing is never returned as complete.
        if (read.brokenOff && attempt < propfindAttempts) {
            // A folder changing while the server lists it (our own parallel uploads do
            // that) can break its listing off; the next one is usually whole.
            debugLog(QStringLiteral("webdav"), QStringLiteral("PROPFIND answer broken off, asking again: ") +
                                                   CloudHttpClient::describe(response.url));
            co_await detail::retryWait(attempt, token, 250ms);
            checkCloudTransferCancelled(token);
            continue;
        }
        if (!read.invalidReason.isEmpty()) {
            throw CloudHttpError(Kind::BadResponse,
                                 QStringLiteral("WebDAV PROPFIND failed (HTTP %1): %2; check the WebDAV endpoint and proxy")
                                     .arg(response.status)
                                     .arg(read.invalidReason),
                                 response.status)
                .withKind(CloudErrorKind::damagedAnswer);
        }
        Listing listing;
        listing.entries = std::move(read.entries);
        // The answer's own URL, which can differ from the one asked for after a redirect; callers
        // match hrefs against both.
        listing.folderHrefPath = withoutTrailingSlash(serverPath(response.url));
        co_return listing;
    }
}

QCoro::Task<QList<CloudFileInfo>> WebdavService::listFiles(QString folderPath, CancelToken token)
{
    const Listing listing = co_await propfind(folderPath, "1", token);
    const QString self = withoutTrailingSlash(serverPath(urlOf(folderPath)));
    // A proxy that moves the server under another path leaves its hrefs on the server's
    // own: then the folder is the answer's first entry, as servers list it first.
    QString own = self;
    const auto isFolderItself = [&](const QString& href) { return href == self || href == listing.folderHrefPath; };
    const bool named = std::any_of(listing.entries.cbegin(), listing.entries.cend(), [&](const WebdavEntry& entry) {
        return isFolderItself(withoutTrailingSlash(entry.hrefPath));
    });
    // Example: "/dav/docs" is asked for and the answer holds "/srv/docs/" and "/srv/docs/a.txt".
    // Neither equals the folder's path, so own becomes "/srv/docs" and a.txt is accepted as its
    // child.
    if (!named && !listing.entries.isEmpty() && listing.entries.first().isFolder) {
        own = withoutTrailingSlash(listing.entries.first().hrefPath);
    }
    QList<CloudFileInfo> files;
    files.reserve(listing.entries.size());
    for (const WebdavEntry& entry : listing.entries) {
        const QString href = withoutTrailingSlash(entry.hrefPath);
        if (isFolderItself(href) || href == own) {
            continue; // the listed folder itself
        }
        // Only the folder's own children: a server (or one a redirect led to) that lists
        // its parent or other folders here would make a scan walk for ever.
        const qsizetype slash = href.lastIndexOf(QLatin1Char('/'));
        // "/a" has its only slash at 0, so its parent is "/"; the parent of "/a/b" is "/a".
        const QString parent = slash <= 0 ? QStringLiteral("/") : href.left(slash);
        if (parent != own && !isFolderItself(parent)) {
            continue;
        }
        const QString name = nameOf(href);
        if (name.isEmpty()) {
            continue;
        }
        CloudFileInfo file;
        file.name = name;
        // Built from the folder asked for and not from the href, so it stays a mount path whatever
        // prefix the server uses.
        file.path = entryPath(folderPath, name, entry.isFolder);
        file.isFolder = entry.isFolder;
        file.size = entry.isFolder ? 0 : entry.size;
        file.modifiedTime = entry.modifiedTime;
        file.revision = etagValue(entry.etag);
        files.append(std::move(file));
    }
    co_return files;
}

QCoro::Task<QList<CloudFileInfo>> WebdavService::listEntries(QString folderPath, CancelToken token)
{
    // g++ 12 destroys a conditional's temporary twice inside a co_await: pick it first.
    const QString folder = folderPath.isEmpty() ? QStringLiteral("/") : folderPath;
    QList<CloudFileInfo> files = co_await listFiles(folder, token);
    co_return files;
}

QCoro::Task<CloudFileInfo> WebdavService::getFileInfo(QString path, CancelToken token)
{
    QString trimmed = path;
    if (trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    // The path alone (Depth 0): listing its parent to find one name made every existence
    // check of a sync cost as much as the whole folder. A missing path is the server's 404.
    const QString target = trimmed.isEmpty() ? QStringLiteral("/") : trimmed;
    const Listing listing = co_await propfind(target, "0", token);
    const QString self = withoutTrailingSlash(serverPath(urlOf(target)));
    const WebdavEntry* entry = nullptr;
    // Matched by path and not by position, so an answer about some other path counts as not found.
    for (const WebdavEntry& candidate : listing.entries) {
        const QString href = withoutTrailingSlash(candidate.hrefPath);
        if (href == self || href == listing.folderHrefPath) {
            entry = &candidate;
            break;
        }
    }
    if (!entry) {
        throw DownloadNotFound();
    }
    CloudFileInfo found;
    found.path = trimmed.isEmpty() ? QStringLiteral("/") : path;
    found.name = trimmed.isEmpty() ? QString() : nameOf(trimmed);
    // The root counts as a folder whatever the server says of it.
    found.isFolder = trimmed.isEmpty() || entry->isFolder;
    found.size = found.isFolder ? 0 : entry->size;
    found.modifiedTime = entry->modifiedTime;
    found.revision = etagValue(entry->etag);
    co_return found;
}

// Tries the whole path with one request and walks the levels only after a 409. 201 means created
// and 405 that the URL is already taken, so making a folder that exists succeeds.
QCoro::Task<> WebdavService::createFolder(QString folderPath, CancelToken token)
{
    requireConnected();
    CloudHttpRequest request;
    request.method = "MKCOL";
    request.url = urlOf(folderPath);
    request.acceptStatus = [](int) { return true; };
    request.cancelToken = token;
    // Sent as a copy, since the loop below reuses the request with another URL.
    const CloudHttpResponse response = co_await dav_->send(request);
    if (response.status == 201 || response.status == 405) {
        co_return;
    }
    if (response.status != 409) {
        throw statusError(QStringLiteral("MKCOL"), response);
    }
    // A parent is missing: make each level from the root down.
    QString prefix;
    for (const QString& segment : folderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // "/a/b/" sends "/a/" and then "/a/b/"; the last level is the folder itself.
        prefix += QLatin1Char('/') + segment;
        request.url = urlOf(prefix + QLatin1Char('/'));
        const CloudHttpResponse level = co_await dav_->send(request);
        if (level.status != 201 && level.status != 405) {
            throw statusError(QStringLiteral("MKCOL"), level);
        }
    }
}

QCoro::Task<> WebdavService::deleteFile(QString path, CancelToken token)
{
    requireConnected();
    CloudHttpRequest request;
    request.method = "DELETE";
    request.url = urlOf(path);
    request.cancelToken = token;
    // 404 counts as done: the file is gone either way, so deleting twice succeeds.
    request.acceptStatus = [](int status) { return status == 200 || status == 204 || status == 404; };
    co_await dav_->send(std::move(request));
}

QCoro::Task<QByteArray> WebdavService::readBytesWithRetry(QUrl url, HttpRedirectRule::Headers headers, CancelToken token)
{
    requireConnected();
    CloudHttpClient* client = read_.get();
    // Called once per try, so it holds copies of what it needs and builds a fresh request each
    // time, as send consumes it. It does not capture this.
    const auto attempt = [client, url, headers, token]() {
        CloudHttpRequest request;
        request.url = url;
        request.headers = headers;
        request.cancelToken = token;
        return client->send(std::move(request));
    };
    const CloudHttpResponse response = co_await retryCloudTransfer(attempt, token, &WebdavService::isRetryableReadError);
    QByteArray body = response.body;
    co_return body;
}

QCoro::Task<QByteArray> WebdavService::downloadFileToBytes(QString path, CancelToken token)
{
    QByteArray body = co_await readBytesWithRetry(urlOf(path), HttpRedirectRule::Headers(), token);
    co_return body;
}

QCoro::Task<QByteArray> WebdavService::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    QByteArray body = co_await readRange(std::move(remotePath), start, end, nullptr, std::move(token));
    co_return body;
}

QCoro::Task<QByteArray> WebdavService::readFileRangeInPieces(QString remotePath, qint64 start, qint64 end, RangePiece onPiece,
                                                             CancelToken token)
{
    QByteArray body = co_await readRange(std::move(remotePath), start, end, std::move(onPiece), std::move(token));
    co_return body;
}

QCoro::Task<QByteArray> WebdavService::readRange(QString remotePath, qint64 start, qint64 end, RangePiece onPiece,
                                                 CancelToken token)
{
    requireConnected();
    CloudHttpClient* client = read_.get();
    const QUrl url = urlOf(remotePath);
    // A 200 (the whole file) or a 206 of other bytes is refused as its head arrives: read as
    // the range it would give the reader wrong pages. So the pieces are the range's own.
    const auto attempt = [client, url, start, end, token, onPiece]() {
        CloudHttpRequest request;
        request.url = url;
        request.exactRange = std::pair(start, end);
        // Both ends are included: 100 to 199 allows 100 bytes. The client's default limit still
        // caps a larger range.
        request.maxBodyBytes = std::min(end - start + 1, CloudHttpRequest().maxBodyBytes);
        request.cancelToken = token;
        request.onBodyPiece = onPiece;
        return client->send(std::move(request));
    };
    const CloudHttpResponse response = co_await retryCloudTransfer(attempt, token, &WebdavService::isRetryableReadError);
    QByteArray body = sliceRangeAnswer(response, start, end, QStringLiteral("WebDAV"));
    co_return body;
}

// Gives the bytes in the order of ranges. Batches of at most kMaxRangesPerRequest go out as
// multi-range requests, one after another; once an answer proves unusable, or when the ranges do
// not qualify, what is left is read one range a request. out grows by whole batches, so its size
// marks where the single reads begin.
QCoro::Task<std::vector<QByteArray>> WebdavService::readFileRanges(QString remotePath,
                                                                   std::vector<std::pair<qint64, qint64>> ranges,
                                                                   CancelToken token)
{
    requireConnected();
    std::vector<QByteArray> out;
    out.reserve(ranges.size());
    // Ranges out of order or touching are the caller's fault, not the server's: asked apart.
    bool apart = true;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Both ends are included, so 0-9 and 10-19 touch (10 > 10 is false) while 0-9 and 11-19
        // stand apart (11 > 10).
        apart = apart && ranges[i].first >= 0 && ranges[i].second >= ranges[i].first &&
                (i == 0 || ranges[i].first > ranges[i - 1].second + 1);
    }
    // from moves only after a batch has been stored, so a refused batch is read again below. A
    // lone range skips this loop.
    for (std::size_t from = 0; from < ranges.size() && apart && !multiRangesRefused_ && ranges.size() > 1;) {
        const std::size_t to = std::min(ranges.size(), from + kMaxRangesPerRequest);
        std::vector<HttpByteRangesAnswer::Range> asked;
        for (std::size_t i = from; i < to; ++i) {
            asked.push_back({ranges[i].first, ranges[i].second});
        }
        CloudHttpClient* client = read_.get();
        const QUrl url = urlOf(remotePath);
        const auto attempt = [client, url, asked, token]() {
            CloudHttpRequest request;
            request.url = url;
            for (const HttpByteRangesAnswer::Range& range : asked) {
                request.exactRanges.emplace_back(range.first, range.last);
            }
            request.maxBodyBytes = HttpByteRangesAnswer::bodyLimit(asked);
            request.cancelToken = token;
            return client->send(std::move(request));
        };
        QString refusal;
        try {
            const CloudHttpResponse response =
                co_await retryCloudTransfer(attempt, token, &WebdavService::isRetryableReadError);
            HttpByteRangesAnswer answer(HttpByteRangesAnswer::boundaryOf(response.header("Content-Type")).value_or(QByteArray()),
                                        asked);
            // Nothing is taken from the answer until it has been read to its end without damage; a
            // partial batch would shift the ranges that follow.
            if (answer.feed(response.body) && answer.finish()) {
                for (QByteArray& bytes : answer.takeRanges()) {
                    out.push_back(std::move(bytes));
                }
                from = to;
                continue;
            }
            refusal = answer.damage();
        } catch (const CloudHttpError& error) {
            // Falling back helps against an answer of the wrong shape; a missing file or a dead
            // connection would fail the single reads too.
            if (error.kind() != CloudErrorKind::damagedAnswer) {
                throw;
            }
            refusal = error.message();
        }
        debugLog(QStringLiteral("webdav"), QStringLiteral("ranges read one a request from now on: ") + refusal);
        // Ends this loop and makes later calls start with single reads, so the failed request is
        // not repeated for each.
        multiRangesRefused_ = true;
    }
    // The rest one range a request, all under way together.
    std::vector<SharedFuture<QByteArray>> reads;
    for (std::size_t i = out.size(); i < ranges.size(); ++i) {
        reads.push_back(share(readFileRange(remotePath, ranges[i].first, ranges[i].second, token)));
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
        // Awaited in order, whichever finishes first, so out.size() is the index of the range that
        // these bytes belong to.
        QByteArray bytes = co_await reads[i];
        const auto [first, last] = ranges[out.size()];
        if (bytes.size() != last - first + 1) {
            throw CloudHttpError(CloudHttpError::Transport::BadResponse,
                                 QStringLiteral("Answer of other bytes than asked from ") + CloudHttpClient::describe(urlOf(remotePath)))
                .withKind(CloudErrorKind::damagedAnswer);
        }
        out.push_back(std::move(bytes));
    }
    co_return out;
}

QCoro::Task<> WebdavService::downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    requireConnected();
    CloudHttpClient* client = read_.get();
    const QUrl url = urlOf(remotePath);
    const auto attempt = [client, url, localPath, token, onProgress]() {
        CloudHttpRequest options;
        options.headers = {{"Connection", "close"}};
        options.receiveTimeout = 3600s;
        return downloadCloudFile(*client, url, localPath, token, onProgress, std::move(options));
    };
    try {
        co_await retryCloudTransfer(attempt, token, &WebdavService::isRetryableReadError);
    } catch (const CloudHttpError& error) {
        if (error.kind() == CloudErrorKind::notFound) {
            throw DownloadNotFound();
        }
        throw;
    }
}

QCoro::Task<> WebdavService::uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    co_await putFile(remotePath, localPath, token, std::move(onProgress), {});
}

// Sends the file until it succeeds or cloudRetryDelay grants no further wait. The conditions
// travel with each attempt. The progress object outlives the attempts, is restarted for each and
// is told to stop finalizing when one fails.
QCoro::Task<> WebdavService::putFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress,
                                     HttpRedirectRule::Headers conditions)
{
    requireConnected();
    const QFileInfo local(localPath);
    if (!local.isFile()) {
        throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath);
    }
    detail::WebdavUploadProgress progress(local.size(), std::move(onProgress));
    for (int attempt = 1;; ++attempt) {
        // Set in the handler but awaited after it, because C++ allows no co_await inside a catch
        // block.
        std::optional<std::chrono::milliseconds> wait;
        progress.restart();
        CloudHttpRequest request;
        request.method = "PUT";
        request.url = urlOf(remotePath);
        request.bodyFile = localPath;
        request.headers = {{"Connection", "close"}, {"Accept-Charset", "utf-8"}};
        request.headers.append(conditions);
        request.acceptStatus = [](int status) { return status == 200 || status == 201 || status == 204; };
        // The reference stays valid while sending: progress lives in this coroutine's frame until
        // the upload returns.
        request.onSendProgress = [&progress](qint64 sent, qint64 total) {
            if (total > 0) {
                progress.reportSent(sent);
            }
        };
        request.cancelToken = token;
        try {
            co_await upload_->send(std::move(request));
            progress.finish();
            co_return;
        } catch (const CloudHttpError& error) {
            progress.stopFinalizing();
            // An empty wait means that the error is not worth another try or that cloudRetryDelay
            // grants no more.
            wait = isRetryableUploadError(error) ? cloudRetryDelay(error, attempt, uploadRetryTable) : std::nullopt;
            if (!wait) {
                throw;
            }
        } catch (...) {
            progress.stopFinalizing();
            throw;
        }
        co_await detail::retryWaitFor(*wait, token);
        checkCloudTransferCancelled(token);
    }
}

// Returns the status because publish treats 200 unlike 201 and 204. Other answers are thrown as an
// error that carries the status, 207 among them, as a MOVE that half worked must not pass for
// done.
QCoro::Task<int> WebdavService::moveFile(QString from, QString to, CancelToken token, bool overwrite, QByteArray ifHeader)
{
    requireConnected();
    CloudHttpRequest request;
    request.method = "MOVE";
    request.url = urlOf(from);
    // Destination is the full encoded URL. With "F" a server refuses with 412 when something
    // already stands there.
    request.headers = {{"Destination", urlOf(to).toEncoded()}, {"Overwrite", overwrite ? "T" : "F"}};
    if (!ifHeader.isEmpty()) {
        request.headers.append({QByteArray("If"), ifHeader});
    }
    request.cancelToken = token;
    request.acceptStatus = [](int) { return true; };
    const CloudHttpResponse response = co_await dav_->send(std::move(request));
    if (response.status != 200 && response.status != 201 && response.status != 204) {
        throw statusError(QStringLiteral("MOVE"), response);
    }
    const int status = response.status;
    co_return status;
}

QCoro::Task<> WebdavService::renameFile(QString oldPath, QString newPath, CancelToken token)
{
    co_await moveFile(oldPath, newPath, token);
}

QCoro::Task<> WebdavService::publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath,
                                                 CancelToken token)
{
    const CloudWriteCondition none;
    co_await publish(temporaryPath, finalPath, localPath, token, none);
}

QCoro::Task<> WebdavService::publishUploadedFileIf(QString temporaryPath, QString finalPath, QString localPath,
                                                   CancelToken token, CloudWriteCondition condition)
{
    co_await publish(temporaryPath, finalPath, localPath, token, condition);
}

// Reads the file's present state to tell a true conflict from a 412 that the server gives for its
// own reasons. A file that is gone satisfies mustBeAbsent and fails a revision; a folder fails a
// revision even if its tag matches.
QCoro::Task<bool> WebdavService::conditionHolds(QString finalPath, CloudWriteCondition condition, CancelToken token)
{
    std::optional<CloudFileInfo> now;
    try {
        now = co_await getFileInfo(finalPath, token);
    } catch (const TarvoError& error) {
        if (error.kind() != CloudErrorKind::notFound) {
            throw;
        }
    }
    co_return condition.mustBeAbsent ? !now : now && !now->isFolder && now->revision == condition.revision;
}

// Puts the uploaded temporary file at finalPath in up to three steps: a MOVE with the condition
// attached, a second MOVE without the "If" header if the server refuses it although the revision
// still holds, and a PUT of the local file where MOVE is not to be had. A 412 on a revision is
// checked against the server's state before it counts as a CloudWriteConflict; with mustBeAbsent
// it is one at once.
QCoro::Task<> WebdavService::publish(QString temporaryPath, QString finalPath, QString localPath, CancelToken token,
                                     CloudWriteCondition condition)
{
    checkCloudTransferCancelled(token);
    const bool absent = condition.mustBeAbsent;
    const bool onRevision = !absent && !condition.revision.isEmpty();
    std::optional<CloudHttpError> failure;
    bool verify = false;
    // Runs twice at most: the second pass has withIf false, and a 412 then leaves the loop and is
    // thrown further down, since 412 is neither 409 nor 500.
    for (bool withIf = onRevision;; withIf = false) {
        // MOVE can only name the destination's state in the WebDAV "If" header (a tagged
        // list); "Overwrite: F" stands for "nothing there yet".
        const QByteArray ifHeader = withIf ? "<" + urlOf(finalPath).toEncoded() + "> ([\"" + condition.revision.toUtf8() + "\"])"
                                           : QByteArray();
        failure.reset();
        try {
            // 201 and 204 are the server's word; a 200 may come from something in between.
            verify = co_await moveFile(temporaryPath, finalPath, token, !absent, ifHeader) == 200;
        } catch (const CloudHttpError& error) {
            // Kept for later because the recovery below has to await requests, which a handler
            // cannot do.
            failure = error;
        }
        if (!failure || failure->status() != 412 || (!absent && !withIf)) {
            break;
        }
        checkCloudTransferCancelled(token);
        if (absent) {
            throw CloudWriteConflict();
        }
        const bool holds = co_await conditionHolds(finalPath, condition, token);
        if (!holds) {
            throw CloudWriteConflict();
        }
        // Refused although the file is as we read it: this server cannot evaluate the
        // header (rclone answers 412 to every tagged list). Our read just now stands.
    }
    if (!failure) {
        if (verify) {
            co_await verifyPublishedFile(finalPath, localPath, token);
        }
        co_return;
    }
    // Without a status nobody knows whether the MOVE took place, so no second way is tried.
    if (failure->transport() != Kind::BadResponse || !failure->status()) {
        throw *failure;
    }
    const int status = *failure->status();
    bool direct = status == 405 || status == 501; // no MOVE on this server
    if (!direct) {
        // 409 and 500 are vague, so the folder is listed to see what they meant. One listing shows
        // both files only when they share a folder.
        if ((status != 409 && status != 500) || folderOf(temporaryPath) != folderOf(finalPath)) {
            throw *failure;
        }
        const QList<CloudFileInfo> entries = co_await listEntries(folderOf(finalPath), token);
        const QString finalName = nameOf(finalPath);
        const QString temporaryName = nameOf(temporaryPath);
        bool named = false;
        bool namedFolder = false;
        bool temporaryFile = false;
        for (const CloudFileInfo& entry : entries) {
            if (entry.name == finalName) {
                named = true;
                namedFolder = namedFolder || entry.isFolder;
            }
            if (entry.name == temporaryName && !entry.isFolder) {
                temporaryFile = true;
            }
        }
        // The outcomes: target listed as a file, write over it directly; target missing after a
        // 500 with the temporary file still there, write directly as well; target missing after a
        // 409, or the temporary file gone too, throw the MOVE's error; target a folder, throw.
        if (named) {
            if (namedFolder) {
                throw *failure;
            }
            direct = true;
        } else if (status == 500 && temporaryFile) {
            direct = true;
        } else {
            throw *failure;
        }
    }
    checkCloudTransferCancelled(token);
    HttpRedirectRule::Headers conditions;
    // If-None-Match with * asks that nothing be there, and If-Match that the tag still be the one
    // read. A revision abc is sent as "abc", with the quotes that etagValue took off.
    if (absent) {
        conditions.append({QByteArray("If-None-Match"), QByteArray("*")});
    } else if (onRevision) {
        conditions.append({QByteArray("If-Match"), "\"" + condition.revision.toUtf8() + "\""});
    }
    bool conflict = false;
    try {
        co_await putFile(finalPath, localPath, token, {}, conditions);
    } catch (const CloudHttpError& error) {
        if (error.status() != 412 || conditions.isEmpty()) {
            throw;
        }
        conflict = true;
    }
    if (conflict) {
        // Apache compares If-Match strongly, and a file written within the last second has
        // a weak ETag: a refusal while the file is unchanged is no conflict.
        if (absent) {
            throw CloudWriteConflict();
        }
        const bool holds = co_await conditionHolds(finalPath, condition, token);
        if (!holds) {
            throw CloudWriteConflict();
        }
        // The condition was confirmed a moment ago, so the write goes out without the header that
        // the server has just refused.
        co_await putFile(finalPath, localPath, token, {}, {});
    }
    // Comes before the delete, so the temporary copy remains on the server if the check fails.
    co_await verifyPublishedFile(finalPath, localPath, token);
    // Written anew rather than moved: the staging copy is ours to clear, as a move would.
    try {
        co_await deleteFile(temporaryPath, token);
    } catch (const std::exception& error) {
        // The file is already in place and checked; a leftover copy does not turn that into a
        // failure.
        debugLog(QStringLiteral("webdav"), QStringLiteral("staging upload left on the server: ") + redactSecrets(errorText(error)));
    }
}

// Downloads the published file and compares its MD5 with the local file's. Returns on the first
// match, and throws on a mismatch from the third attempt on or when an error is not to be retried.
// The growing wait gives a server that still shows the old content time to catch up.
QCoro::Task<> WebdavService::verifyPublishedFile(QString remotePath, QString localPath, CancelToken token)
{
    requireConnected();
    const QByteArray expected = fileMd5(localPath);
    TempDirectory scratch = TempDirectory::create(QStringLiteral("tarvo_webdav_verify_"));
    const QString copy = scratch.filePath(QStringLiteral("file"));
    for (int attempt = 1;; ++attempt) {
        checkCloudTransferCancelled(token);
        bool differs = false;
        std::optional<int> status;
        std::chrono::milliseconds wait = verifyRetryTable.step * attempt;
        try {
            CloudHttpRequest request;
            request.url = urlOf(remotePath);
            request.headers = {{"Cache-Control", "no-cache"}};
            request.responseFile = copy;
            request.cancelToken = token;
            const CloudHttpResponse response = co_await read_->send(std::move(request));
            status = response.status;
            checkCloudTransferCancelled(token);
            if (!QFile::exists(copy)) {
                QFile(copy).open(QIODevice::WriteOnly); // an empty body opened nothing
            }
            if (fileMd5(copy) == expected) {
                co_return;
            }
            differs = true;
        } catch (const CloudHttpError& error) {
            if (attempt >= verifyRetryTable.attempts) {
                throw;
            }
            // A missing file is worth another look here, as the write may not be visible yet.
            if (error.kind() != CloudErrorKind::notFound && !isRetryableReadError(error)) {
                throw;
            }
            if (error.kind() == CloudErrorKind::throttled) {
                const std::optional<std::chrono::milliseconds> told = cloudRetryDelay(error, attempt, verifyRetryTable);
                if (!told) {
                    throw;
                }
                wait = *told;
            }
        }
        // Attempts 1 and 2 wait after a mismatch and the third throws, while errors are measured
        // against verifyRetryTable.attempts.
        if (differs && attempt >= 3) {
            throw CloudHttpError(Kind::BadResponse,
                                 QStringLiteral("WebDAV publication verification failed: remote file differs from the complete snapshot"),
                                 status);
        }
        co_await detail::retryWaitFor(wait, token);
    }
}
