/*
 * Serves a Baidu Netdisk account as a source of files: listing, lookup, whole and ranged reads,
 * folder creation and deletion. Callers use virtual paths, and toRemotePath and toVirtualPath
 * translate between these and paths under the configured root. An API call makes sure of the
 * token, goes through apiData, which renews a refused token once, and then through ensureBaiduOk,
 * which turns an error code in the body into an exception. File content takes a second route: the
 * listing cache gives the file's fs_id, that yields a dlink, and the resolved address is read by
 * the download client. connectWithCredentials has to run first, because it fills the token state
 * and empties both caches.
 */
#include "app/service/cloud/baidu_netdisk_service.h"

#include "app/errors/baidu_token_binding_required.h"
#include "app/errors/baidu_token_out_of_sync.h"
#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/generated/l10n.h"
#include "app/service/cloud/cloud_json.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/diagnostics.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Takes the options by value, so the same options_.http can be given different timeouts for the
// API client and the download client.
CloudHttpClientOptions baiduClientOptions(CloudHttpClientOptions options, std::chrono::seconds connect,
                                          std::chrono::seconds receive)
{
    options.connectTimeout = connect;
    options.receiveTimeout = receive;
    return options;
}

// Makes short text for an error message from whatever JSON type the code has: 31034 prints as
// 31034 and 1.5 as 1.5, while a string is cut to 64 characters.
QString baiduErrnoText(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number == double(cloud_json::truncatedInteger(number)) ? QString::number(cloud_json::truncatedInteger(number))
                                                                        : QString::number(number);
    }
    if (value.isString()) {
        return value.toString().left(64);
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    // QJsonDocument holds just an array or object at the top, so the value is wrapped in a
    // one-element array and the two brackets are cut off again: null becomes [null] and then null.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1).left(64);
}

// What an xpan "errno" (or the OAuth gateway's "error_code") means: -9 and 31066 "no such
// file", -6, 110 and 111 a refused token (invalid, or expired), 31034 "hit frequency limit".
CloudErrorKind baiduErrnoKind(const QJsonValue& value)
{
    // Codes are classified when they are JSON numbers; the string "31034" falls under other,
    // though baiduErrnoText still prints it.
    if (!value.isDouble()) {
        return CloudErrorKind::other;
    }
    switch (cloud_json::truncatedInteger(value.toDouble())) {
    case -9:
    case 31066:
        return CloudErrorKind::notFound;
    case -6:
    case 110:
    case 111:
        return CloudErrorKind::loginRefused;
    case 31034:
        return CloudErrorKind::throttled;
    default:
        return CloudErrorKind::other;
    }
}

// An answer that refuses the access token: renewing it may help once.
bool baiduTokenRefused(const QJsonObject& data)
{
    // Both keys are looked at, because a refusal can stand in error_code while errno is 0 or
    // absent.
    for (const char* key : {"errno", "error_code"}) {
        const QJsonValue code = data.value(QLatin1String(key));
        if (code.isDouble() && baiduErrnoKind(code) == CloudErrorKind::loginRefused) {
            return true;
        }
    }
    return false;
}

// True when the error comes from an HTTP answer whose status is listed. Errors raised by
// ensureBaiduOk have another transport value and don't match, whatever their errno.
bool baiduStatusIs(const CloudHttpError& error, std::initializer_list<int> statuses)
{
    const std::optional<int> status = error.status();
    return error.transport() == CloudHttpError::Transport::BadResponse && status &&
           std::find(statuses.begin(), statuses.end(), *status) != statuses.end();
}

// Listing, folder creation and deletion share this route; the method parameter in the query tells
// them apart.
const QString baiduFileRoute = QStringLiteral("/rest/2.0/xpan/file");

} // namespace

// ---- configuration -----------------------------------------------------------------------

BaiduNetdiskCredentials BaiduNetdiskCredentials::fromResult(const BaiduOAuthResult& result, QString backendUrl,
                                                            QString clientInstanceId, QString rootPath)
{
    // The token fields come from the sign-in result, the other three from the caller. backendUrl
    // and rootPath are kept raw here; connectWithCredentials trims the one and normalises the
    // other.
    BaiduNetdiskCredentials credentials;
    credentials.accessToken = result.accessToken;
    credentials.backendUrl = std::move(backendUrl);
    credentials.bindingId = result.bindingId;
    credentials.clientInstanceId = std::move(clientInstanceId);
    credentials.expiresAt = result.expiresAt;
    credentials.providerUid = result.providerUid;
    credentials.refreshGeneration = result.refreshGeneration;
    credentials.refreshToken = result.refreshToken;
    credentials.rootPath = std::move(rootPath);
    return credentials;
}

// ---- entries -----------------------------------------------------------------------------

detail::BaiduFileMeta detail::BaiduFileMeta::fromJson(const QJsonObject& json)
{
    // Reads both listing entries and filemetas answers. The path is still the server's own at this
    // point, so callers replace it through copyWith before the entry is cached.
    BaiduFileMeta meta;
    const QJsonValue fsId = json.value(QStringLiteral("fs_id"));
    // A missing or non-numeric fs_id becomes 0. The number passes through a double, which holds
    // whole numbers exactly up to 2^53.
    meta.fsId = fsId.isDouble() ? cloud_json::truncatedInteger(fsId.toDouble()) : 0;
    const QJsonValue serverName = json.value(QStringLiteral("server_filename"));
    const QJsonValue fileName = json.value(QStringLiteral("filename"));
    meta.name = serverName.isString() ? serverName.toString() : fileName.isString() ? fileName.toString() : QString();
    const QJsonValue path = json.value(QStringLiteral("path"));
    meta.path = path.isString() ? path.toString() : QString();
    meta.isDir = json.value(QStringLiteral("isdir")).toDouble() == 1;
    const QJsonValue size = json.value(QStringLiteral("size"));
    // An absent size stays unset instead of becoming 0, so unknown and empty remain distinct until
    // toCloudFileInfo merges them.
    if (size.isDouble()) {
        meta.size = cloud_json::truncatedInteger(size.toDouble());
    }
    // The local time counts only when the server gives none at all, not when it gives 0.
    QJsonValue mtime = json.value(QStringLiteral("server_mtime"));
    if (mtime.isUndefined() || mtime.isNull()) {
        mtime = json.value(QStringLiteral("local_mtime"));
    }
    // Out-of-range times leave modifiedTime unset. A limit of 1e11 seconds lies beyond the year
    // 5000, so a value in milliseconds such as 1700000000000 is dropped, while 1700000000 is
    // taken.
    if (mtime.isDouble() && mtime.toDouble() > 0 && mtime.toDouble() < 1e11) {
        meta.modifiedTime = QDateTime::fromSecsSinceEpoch(cloud_json::truncatedInteger(mtime.toDouble()));
    }
    const QJsonValue dlink = json.value(QStringLiteral("dlink"));
    if (dlink.isString()) {
        meta.dlink = dlink.toString();
    }
    meta.thumbnailUrl = BaiduNetdiskService::pickBestThumb(json.value(QStringLiteral("thumbs")));
    return meta;
}

// Swaps just the path and keeps fs_id, size and the rest, which is how a server path gives way to
// the virtual path used as cache key.
detail::BaiduFileMeta detail::BaiduFileMeta::copyWith(QString newPath) const
{
    BaiduFileMeta copy = *this;
    copy.path = std::move(newPath);
    return copy;
}

// The form handed to callers: an unknown size turns into 0 and a missing thumbnail into an empty
// string, while fs_id and dlink stay inside the service.
CloudFileInfo detail::BaiduFileMeta::toCloudFileInfo() const
{
    CloudFileInfo info;
    info.name = name;
    info.path = path;
    info.isFolder = isDir;
    info.size = size.value_or(0);
    info.modifiedTime = modifiedTime;
    info.thumbnailUrl = thumbnailUrl.value_or(QString());
    return info;
}

std::optional<QString> BaiduNetdiskService::pickBestThumb(const QJsonValue& thumbs)
{
    if (!thumbs.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = thumbs.toObject();
    // The known keys are tried from first choice to last, and an empty string counts as missing:
    // with url3 empty and url1 filled, url1 is returned.
    for (const char* key : {"url3", "url2", "url1", "icon"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            return value.toString();
        }
    }
    // Qt keeps an object's members sorted by key, so "in order" means in key order here.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString() && !it.value().toString().isEmpty()) {
            return it.value().toString();
        }
    }
    return std::nullopt;
}

// ---- paths -------------------------------------------------------------------------------

QString BaiduNetdiskService::trimTrailingSlash(QString path)
{
    // The size test keeps the root itself: "/a//" becomes "/a", but "//" stops at "/" instead of
    // becoming empty.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

QString BaiduNetdiskService::normalizeRootPath(const QString& root)
{
    // Gives the one form of root the path methods rely on: forward slashes, a leading slash and no
    // trailing one, except for "/" itself. " books\x/ " becomes "/books/x", and blank text means
    // the whole drive.
    QString text = root.trimmed();
    if (text.isEmpty()) {
        return QStringLiteral("/");
    }
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!text.startsWith(QLatin1Char('/'))) {
        text.prepend(QLatin1Char('/'));
    }
    return text == QLatin1String("/") ? text : trimTrailingSlash(text);
}

QString BaiduNetdiskService::normalizeVirtualPath(const QString& path, bool asFolder)
{
    // The result serves as key in metaCache_ and dlinkCache_, so each lookup has to pass through
    // here with the right asFolder. "a\b" gives "/a/b/" as a folder and "/a/b" as a file, which
    // are two different keys; blank text gives "/".
    QString text = path.trimmed();
    if (text.isEmpty()) {
        return QStringLiteral("/");
    }
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!text.startsWith(QLatin1Char('/'))) {
        text.prepend(QLatin1Char('/'));
    }
    if (text == QLatin1String("/")) {
        return text;
    }
    if (asFolder) {
        return text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
    }
    return trimTrailingSlash(text);
}

QString BaiduNetdiskService::basename(const QString& path)
{
    // Trailing slashes go first, so a folder keeps its name: "/a/b/" gives "b". The root gives an
    // empty string, and text without a slash comes back whole.
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    text = trimTrailingSlash(text);
    const qsizetype cut = text.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? text : text.mid(cut + 1);
}

QString BaiduNetdiskService::parentPath(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    text = trimTrailingSlash(text);
    const qsizetype cut = text.lastIndexOf(QLatin1Char('/'));
    // The result ends in a slash, the folder form listFiles and the caches use: "/a/b/c" gives
    // "/a/b/". For "/a" the cut is at 0, which leads to "/".
    return cut >= 1 ? text.left(cut) + QLatin1Char('/') : QStringLiteral("/");
}

namespace {

// A trailing forward slash is the one mark of a folder in a virtual path. It has to be read before
// normalizeVirtualPath, which needs the answer as its asFolder argument.
bool baiduIsFolderPath(const QString& path)
{
    return path.endsWith(QLatin1Char('/'));
}

} // namespace

QString BaiduNetdiskService::toRemotePath(const QString& virtualPath) const
{
    // With root "/books", "/a/b.epub" becomes "/books/a/b.epub" and "/" becomes "/books". A
    // folder's trailing slash survives, so "/a/" becomes "/books/a/".
    const QString v = normalizeVirtualPath(virtualPath, baiduIsFolderPath(virtualPath));
    if (rootPath_ == QLatin1String("/")) {
        return v;
    }
    if (v == QLatin1String("/")) {
        return rootPath_;
    }
    return trimTrailingSlash(rootPath_) + QLatin1Char('/') + v.mid(1);
}

QString BaiduNetdiskService::toVirtualPath(const QString& remotePath, bool asFolder) const
{
    // The way back from toRemotePath: with root "/books", the folder "/books/a" becomes "/a/" and
    // "/books" itself becomes "/". The listing passes the entry's isdir flag as asFolder, so the
    // slash that marks folders is put on here.
    QString text = remotePath;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (rootPath_ != QLatin1String("/")) {
        const QString root = trimTrailingSlash(rootPath_);
        if (text.startsWith(root)) {
            text = text.mid(root.size());
            if (text.isEmpty()) {
                text = QStringLiteral("/");
            }
        }
    }
    if (!text.startsWith(QLatin1Char('/'))) {
        text.prepend(QLatin1Char('/'));
    }
    return normalizeVirtualPath(text, asFolder);
}

// ---- answers -----------------------------------------------------------------------------

QJsonObject BaiduNetdiskService::responseData(const CloudHttpResponse& response)
{
    const std::optional<QJsonValue> value = cloud_json::parse(response.body, cloud_json::maxListingBytes);
    // An HTML page or a bare JSON array is rejected as a damaged answer. The error carries the
    // HTTP status and at most the first 4096 bytes of the body, enough to see what came without
    // keeping a large listing.
    if (!value || !value->isObject()) {
        throw CloudHttpError(CloudHttpError::Transport::BadResponse, QStringLiteral("Invalid Baidu Netdisk response"),
                             response.status, response.body.left(4096))
            .withKind(CloudErrorKind::damagedAnswer);
    }
    return value->toObject();
}

void BaiduNetdiskService::ensureBaiduOk(const QJsonObject& object, const std::optional<QString>& details)
{
    // Baidu can report a failure inside a successful HTTP answer, so callers run this on the body
    // before using its data. An errno of -9 with details "delete" raises "Baidu Netdisk error: -9
    // (delete)" with kind notFound.
    QJsonValue code = object.value(QStringLiteral("errno"));
    // Absent, null and the number 0 all mean success. The string "0" does not, and leads to an
    // error.
    const auto isZero = [](const QJsonValue& v) { return v.isUndefined() || v.isNull() || (v.isDouble() && v.toDouble() == 0); };
    if (isZero(code)) {
        // The OAuth gateway in front of the API says no in its own words, without an errno.
        code = object.value(QStringLiteral("error_code"));
        if (isZero(code)) {
            return;
        }
    }
    QString message = QStringLiteral("Baidu Netdisk error: ") + baiduErrnoText(code);
    if (details) {
        message += QStringLiteral(" (") + *details + QLatin1Char(')');
    }
    throw CloudHttpError(CloudHttpError::Transport::Unknown, message).withKind(baiduErrnoKind(code));
}

// ---- lifecycle and tokens ----------------------------------------------------------------

BaiduNetdiskService::BaiduNetdiskService(Options options)
    : options_(std::move(options)),
      apiClient_(std::make_unique<CloudHttpClient>(
          baiduClientOptions(options_.http, std::chrono::seconds(30), std::chrono::seconds(60)))),
      downloadClient_(std::make_unique<CloudHttpClient>([this]() {
          // This reads options_ while the members are being built, and members are initialised in
          // the order of their declaration, so options_ has to be declared ahead of both clients.
          // Content gets 60 and 180 seconds where API calls get 30 and 60.
          CloudHttpClientOptions download =
              baiduClientOptions(options_.http, std::chrono::seconds(60), std::chrono::seconds(180));
          // Set as a default so that requests without headers of their own, such as the thumbnail
          // fetch, carry the same user agent.
          download.defaultHeaders.append({QByteArray("user-agent"), downloadUserAgent});
          return download;
      }()))
{
}

BaiduNetdiskService::~BaiduNetdiskService() = default;

// Token expiry and link expiry both read the time here, so a clock given in the options governs
// the two together.
qint64 BaiduNetdiskService::nowSeconds() const
{
    return options_.nowSeconds ? options_.nowSeconds() : QDateTime::currentSecsSinceEpoch();
}

QDateTime BaiduNetdiskService::nowLocal() const
{
    return QDateTime::fromSecsSinceEpoch(nowSeconds());
}

QCoro::Task<bool> BaiduNetdiskService::connect(QString, QString, QString, CancelToken token)
{
    // The co_return after the throw is not reached, but it makes this function a coroutine.
    // Without it the exception would leave the call itself instead of arriving where the task is
    // awaited.
    throw UnsupportedError(QStringLiteral("Baidu Netdisk connects with its signed-in account only"));
    co_return false;
}

QCoro::Task<bool> BaiduNetdiskService::connectWithCredentials(BaiduNetdiskCredentials credentials,
                                                              TokenUpdated onTokenUpdated)
{
    accessToken_ = credentials.accessToken;
    backendUrl_ = credentials.backendUrl.trimmed();
    bindingId_ = credentials.bindingId;
    clientInstanceId_ = credentials.clientInstanceId;
    expiresAt_ = credentials.expiresAt;
    providerUid_ = credentials.providerUid;
    refreshGeneration_ = credentials.refreshGeneration;
    refreshToken_ = credentials.refreshToken;
    // The path methods compare rootPath_ with "/" and join onto it, so it must be stored in its
    // normalised form.
    rootPath_ = normalizeRootPath(credentials.rootPath);
    onTokenUpdated_ = std::move(onTokenUpdated);
    // Cache keys are virtual paths without account or root, so entries from an earlier connection
    // would otherwise answer for the new one.
    metaCache_.clear();
    dlinkCache_.clear();
    // Set ahead of the check, because ensureAccessToken throws while connected_ is false.
    connected_ = true;
    lastConnectError_.clear();
    try {
        co_await ensureAccessToken();
        // Listing the root tests the token and the root path in one call, and fills metaCache_
        // with the first entries on the way.
        co_await listFiles(QStringLiteral("/"));
        co_return true;
    } catch (const BaiduTokenOutOfSync&) {
        // These two errors reach the caller unchanged, so that it can tell a token problem from a
        // failed connection. Their handlers stand ahead of the general ones, which report by
        // returning false.
        throw;
    } catch (const BaiduTokenBindingRequired&) {
        throw;
    } catch (const CloudHttpError& error) {
        // The sign-in text is a fixed message from apiData and is shown as it is; other messages
        // pass through redactSecrets, since request addresses carry the access token. The test
        // compares text, so apiData has to throw this same string.
        lastConnectError_ = error.message() == S::texts().baiduNetdiskSignInAgain() ? error.message()
                                                                                  : redactSecrets(errorText(error));
    } catch (const std::exception& error) {
        lastConnectError_ = redactSecrets(errorText(error));
    }
    debugLog(QStringLiteral("baidu"), QStringLiteral("Connection failed: ") + lastConnectError_);
    co_return false;
}

QCoro::Task<> BaiduNetdiskService::ensureAccessToken(std::optional<QString> rejected)
{
    // Called in two ways. Without an argument it renews a token that is empty or close to its
    // expiry; with rejected it renews the token the server has just refused, whatever its expiry
    // says.
    if (!connected_) {
        throw StateError(QStringLiteral("Baidu Netdisk is not connected"));
    }
    // Tokens whose storing failed earlier are offered again before anything else. The reset comes
    // after the callback has finished, so another failure leaves them pending and ends this call.
    // The local copy stays valid if the member is replaced during the wait.
    if (unstoredTokens_ && onTokenUpdated_) {
        const BaiduOAuthResult pending = *unstoredTokens_;
        co_await onTokenUpdated_(pending);
        unstoredTokens_.reset();
    }
    // If two calls go out with token T1 and both are refused, the first renewal sets T2; the
    // second call then finds T1 differs from T2 and returns without renewing again. An expiry of 0
    // is treated as not running out.
    if (rejected ? *rejected != accessToken_ // another call has renewed it already
                 : !accessToken_.isEmpty() && (expiresAt_ == 0 || expiresAt_ - nowSeconds() > refreshAheadSeconds)) {
        co_return;
    }
    if (backendUrl_.isEmpty()) {
        throw StateError(QStringLiteral("Baidu OAuth backend is not configured"));
    }
    // One refresh runs at a time, because a second would send the same refresh token and
    // generation again. Later callers wait on a copy of the shared future, which outlives a reset
    // of the member, and get its exception if it fails.
    if (refreshInFlight_) {
        const SharedFuture<void> running = *refreshInFlight_;
        co_await running;
        co_return;
    }
    // The generation tells which credentials this refresh was started for; the ticket tells which
    // refresh owns refreshInFlight_.
    const qint64 generation = credentialGeneration_;
    const quint64 ticket = ++refreshTicket_;
    const SharedFuture<void> running = share(refresh(generation));
    // Stored before the wait, so that callers arriving while it runs join this refresh.
    refreshInFlight_ = running;
    try {
        co_await running;
    } catch (...) {
        // A newer refresh may have taken the slot during the wait. Clearing it without this test
        // would let a further caller start one alongside it.
        if (refreshTicket_ == ticket) {
            refreshInFlight_.reset();
        }
        if (credentialGeneration_ == generation) {
            throw;
        }
        co_return; // a re-authorisation came meanwhile; its tokens are in place
    }
    if (refreshTicket_ == ticket) {
        refreshInFlight_.reset();
    }
}

QCoro::Task<> BaiduNetdiskService::refresh(qint64 generation)
{
    // The client lives in the coroutine's frame, so it stays alive until the awaited request is
    // done.
    std::unique_ptr<BaiduNetdiskOAuthClient> client =
        options_.oauthClient ? options_.oauthClient(backendUrl_)
                             : std::make_unique<BaiduNetdiskOAuthClient>(backendUrl_, options_.http);
    const BaiduOAuthResult result = co_await client->refreshToken(bindingId_, clientInstanceId_, providerUid_,
                                                                  refreshGeneration_, refreshToken_);
    // applyReauthorizedCredentials raised the generation during the wait, so this answer belongs
    // to replaced credentials. Writing it would overwrite the newer tokens.
    if (credentialGeneration_ != generation) {
        co_return;
    }
    // No co_await stands between these assignments, so another coroutine on the same thread can't
    // send a new refresh token with an old generation.
    accessToken_ = result.accessToken;
    refreshToken_ = result.refreshToken;
    expiresAt_ = result.expiresAt;
    refreshGeneration_ = result.refreshGeneration;
    bindingId_ = result.bindingId;
    // The cached links were resolved with the previous token in their query, so they are asked for
    // anew.
    dlinkCache_.clear();
    if (onTokenUpdated_) {
        // The broker has moved on: tokens it will not take back stay in use until stored.
        unstoredTokens_ = result;
        co_await onTokenUpdated_(result);
        unstoredTokens_.reset();
    }
}

QCoro::Task<> BaiduNetdiskService::applyReauthorizedCredentials(BaiduOAuthResult result)
{
    // New tokens are taken for the same account alone, since caches and root path stay in use. An
    // empty bindingId_ accepts whichever binding the result brings.
    if (result.providerUid != providerUid_ || (!bindingId_.isEmpty() && bindingId_ != result.bindingId)) {
        throw BaiduOAuthException(QStringLiteral("TOKEN_BINDING_ACCOUNT_MISMATCH"));
    }
    // The running refresh is copied before anything changes, because the member may be reset
    // before it is awaited below.
    const std::optional<SharedFuture<void>> running = refreshInFlight_;
    // Raised before the new tokens are written: a refresh still waiting for the broker sees
    // another generation and drops its answer, and ensureAccessToken then ignores its failure.
    ++credentialGeneration_;
    accessToken_ = result.accessToken;
    refreshToken_ = result.refreshToken;
    expiresAt_ = result.expiresAt;
    refreshGeneration_ = result.refreshGeneration;
    bindingId_ = result.bindingId;
    unstoredTokens_.reset();
    dlinkCache_.clear();
    if (running) {
        try {
            // Returns after the older refresh has wound down. Its error is swallowed, because it
            // concerns credentials that have been replaced.
            co_await *running;
        } catch (...) {
        }
    }
}

// ---- requests ----------------------------------------------------------------------------

QCoro::Task<CloudHttpResponse> BaiduNetdiskService::api(ApiCall call)
{
    const QString host = call.onUploadHost ? options_.endpoints.uploadHost : options_.endpoints.apiHost;
    // The token is read at the moment of sending, so the second call made by apiData carries the
    // renewed one.
    Pairs query{{QStringLiteral("method"), call.methodName}, {QStringLiteral("access_token"), accessToken_}};
    query.append(call.query);
    CloudHttpRequest request;
    request.method = call.method;
    // The address is joined from bytes that are already encoded, and fromEncoded keeps them so: a
    // "%2F" in the query is not encoded a second time. Trimming the host avoids a double slash
    // before the route.
    request.url = QUrl::fromEncoded(trimTrailingSlash(host).toUtf8() + call.route.toUtf8() + '?' + CloudHttpClient::formEncoded(query));
    // A form takes precedence over a raw body, and a raw body is sent just when it has a content
    // type. With neither, the parameters travel in the query alone.
    if (call.form) {
        request.body = CloudHttpClient::formEncoded(*call.form);
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")});
    } else if (!call.contentType.isEmpty()) {
        request.body = std::move(call.body);
        request.headers.append({QByteArray("Content-Type"), call.contentType});
    }
    request.cancelToken = call.cancelToken;
    request.onSendProgress = call.onSendProgress;
    request.maxBodyBytes = call.maxBodyBytes;
    CloudHttpResponse response = co_await apiClient_->send(std::move(request));
    co_return response;
}

QCoro::Task<QJsonObject> BaiduNetdiskService::apiData(ApiCall call)
{
    // A refused token (errno -6, error_code 110 or 111) is renewed once through the broker
    // and the call sent again; refused again, or not renewable, the account must sign in.
    const QString used = accessToken_;
    // The first send moves call away, so a copy is kept for the second. The token in use is noted
    // before the wait, since another call may replace accessToken_ in the meantime.
    ApiCall again = call;
    const QJsonObject data = responseData(co_await api(std::move(call)));
    // Just token refusals are dealt with here. An answer with another error code is returned as it
    // is, and the caller passes it to ensureBaiduOk or reads it first, as fileManagerDelete does.
    if (!baiduTokenRefused(data)) {
        co_return data;
    }
    bool renewed = false;
    try {
        co_await ensureAccessToken(used);
        renewed = true;
    } catch (const BaiduTokenOutOfSync&) {
        throw;
    } catch (const BaiduTokenBindingRequired&) {
        throw;
    } catch (const CloudHttpError& error) {
        // A passing network failure or a cancellation says nothing about the account, so it goes
        // on to the caller. Other failures to renew end in the sign-in message below.
        if (error.kind() == CloudErrorKind::transient || error.kind() == CloudErrorKind::cancelled) {
            throw;
        }
    } catch (const CancelledError&) {
        throw;
    } catch (const TarvoError&) {
    }
    if (renewed) {
        const QJsonObject retried = responseData(co_await api(std::move(again)));
        if (!baiduTokenRefused(retried)) {
            co_return retried;
        }
    }
    throw CloudHttpError(CloudHttpError::Transport::Unknown, S::texts().baiduNetdiskSignInAgain())
        .withKind(CloudErrorKind::loginRefused);
}

void BaiduNetdiskService::removeCachedPath(const QString& path)
{
    // Has to build the key as the listing did: "/a/" and "/a" are separate entries in metaCache_.
    const QString key = normalizeVirtualPath(path, baiduIsFolderPath(path));
    metaCache_.remove(key);
    dlinkCache_.remove(key);
}

// ---- listing and lookups -----------------------------------------------------------------

QCoro::Task<QList<CloudFileInfo>> BaiduNetdiskService::listFiles(QString folderPath, CancelToken token)
{
    QList<CloudFileInfo> result = co_await listFilesInBatches(std::move(folderPath), {}, token);
    co_return result;
}

QCoro::Task<QList<CloudFileInfo>> BaiduNetdiskService::listFilesInBatches(QString folderPath, ListingBatch onBatch,
                                                                          CancelToken token)
{
    // Asks for page after page until one comes back short, caching each entry under its virtual
    // path. The complete list is returned even when onBatch has already received it in parts.
    co_await ensureAccessToken();
    const QString dir = toRemotePath(folderPath);
    QList<CloudFileInfo> result;
    for (int page = 0;; ++page) {
        // A service that keeps answering full pages would be listed for ever.
        if (page >= listPageLimit_) {
            // Throwing, instead of returning what has been read, keeps a cut listing from passing
            // as the whole folder. Batches already handed to onBatch are not taken back.
            throw StateError(QStringLiteral("Baidu Netdisk listing too large"));
        }
        ApiCall call;
        call.route = baiduFileRoute;
        call.methodName = QStringLiteral("list");
        // start is an offset in entries, not a page number: page 2 begins at 2 * listPageSize. The
        // product is taken in 64 bits, so a high page can't overflow an int.
        call.query = {{QStringLiteral("dir"), dir},
                      {QStringLiteral("web"), QStringLiteral("1")},
                      {QStringLiteral("folder"), QStringLiteral("0")},
                      {QStringLiteral("start"), QString::number(qint64(page) * listPageSize)},
                      {QStringLiteral("limit"), QString::number(listPageSize)},
                      {QStringLiteral("order"), QStringLiteral("name")},
                      {QStringLiteral("desc"), QStringLiteral("0")}};
        call.maxBodyBytes = cloud_json::maxListingBytes;
        call.cancelToken = token;
        const QJsonObject data = co_await apiData(std::move(call));
        ensureBaiduOk(data);
        const QJsonValue list = data.value(QStringLiteral("list"));
        // A missing or null list counts as an empty folder; another type means the answer is
        // damaged.
        if (!list.isUndefined() && !list.isNull() && !list.isArray()) {
            throw CloudHttpError(CloudHttpError::Transport::BadResponse, QStringLiteral("Invalid Baidu Netdisk response"))
                .withKind(CloudErrorKind::damagedAnswer);
        }
        const QJsonArray entries = list.toArray();
        const qsizetype pageStart = result.size();
        for (const QJsonValue& element : entries) {
            const FileMeta listed = FileMeta::fromJson(element.toObject());
            if (listed.path.isEmpty()) {
                continue; // nothing to address it by
            }
            const QString virtualPath = toVirtualPath(listed.path, listed.isDir);
            const FileMeta cached = listed.copyWith(virtualPath);
            // Folders are stored with their trailing slash, the same form getFileInfo and
            // removeCachedPath build from a path.
            metaCache_.insert(virtualPath, cached);
            result.append(cached.toCloudFileInfo());
        }
        // Gets just the entries this page added, before the next page is requested. A page that
        // added none makes no call.
        if (onBatch && result.size() > pageStart) {
            onBatch(result.mid(pageStart));
        }
        // Compares what the server sent, not what was kept: entries skipped for lack of a path
        // would otherwise make a full page look like the last one.
        if (entries.size() < listPageSize) {
            break;
        }
    }
    co_return result;
}

QCoro::Task<CloudFileInfo> BaiduNetdiskService::getFileInfo(QString path, CancelToken token)
{
    const QString key = normalizeVirtualPath(path, baiduIsFolderPath(path));
    // A cached entry answers without a request, so it can be as old as the last listing of its
    // folder.
    if (const auto found = metaCache_.constFind(key); found != metaCache_.constEnd()) {
        co_return found->toCloudFileInfo();
    }
    // The root stands in no parent's listing, so its entry is made up here.
    if (key == QLatin1String("/")) {
        CloudFileInfo root;
        root.name = QStringLiteral("/");
        root.path = QStringLiteral("/");
        root.isFolder = true;
        co_return root;
    }
    const QString name = basename(key);
    // A single entry is looked up by listing its parent, which also caches the siblings. The match
    // is by name, so "/a/b" also finds a folder b.
    const QList<CloudFileInfo> siblings = co_await listFiles(parentPath(key), token);
    for (const CloudFileInfo& entry : siblings) {
        if (entry.name == name || trimTrailingSlash(entry.name) == name) {
            co_return entry;
        }
    }
    throw DownloadNotFound();
}

// ---- download addresses ------------------------------------------------------------------

QCoro::Task<detail::BaiduFileMeta> BaiduNetdiskService::metaWithDlink(QString key)
{
    if (!metaCache_.contains(key)) {
        co_await getFileInfo(key); // notFound when the folder does not list it
    }
    // Looked up again after the wait, since the listing inserts into the hash. A folder b found
    // for key "/a/b" is cached as "/a/b/", so it is missing here and ends as not found.
    const auto found = metaCache_.constFind(key);
    if (found == metaCache_.constEnd()) {
        throw DownloadNotFound();
    }
    ApiCall call;
    call.route = QStringLiteral("/rest/2.0/xpan/multimedia");
    call.methodName = QStringLiteral("filemetas");
    // fsids is a JSON array even for one file, as in [123]. The iterator is used before the next
    // co_await, while the hash can't have changed.
    call.query = {{QStringLiteral("fsids"), QLatin1Char('[') + QString::number(found->fsId) + QLatin1Char(']')},
                  {QStringLiteral("dlink"), QStringLiteral("1")},
                  {QStringLiteral("thumb"), QStringLiteral("1")},
                  {QStringLiteral("extra"), QStringLiteral("1")}};
    const QJsonObject data = co_await apiData(std::move(call));
    ensureBaiduOk(data);
    const QJsonArray list = data.value(QStringLiteral("list")).toArray();
    // An answer without a usable first entry means the file is gone, even though the listing cache
    // still knew it.
    if (list.isEmpty() || !list.first().isObject()) {
        throw DownloadNotFound();
    }
    // Stored under the caller's key, not the path in the answer, so later lookups with the same
    // virtual path find it.
    const FileMeta meta = FileMeta::fromJson(list.first().toObject()).copyWith(key);
    metaCache_.insert(key, meta);
    co_return meta;
}

QCoro::Task<QString> BaiduNetdiskService::dlink(QString path, bool forceRefresh)
{
    co_await ensureAccessToken();
    const QString key = normalizeVirtualPath(path, false);
    // Taken before the requests, so the link's lifetime counts from before it was issued and the
    // cache gives it up early, not late.
    const QDateTime now = nowLocal();
    if (!forceRefresh) {
        if (const auto known = dlinkCache_.constFind(key); known != dlinkCache_.constEnd() && known->expiresAt > now) {
            const QString url = known->url;
            co_return url;
        }
    } else {
        // Removed before the request, so a failed renewal does not leave the refused link to be
        // used again.
        dlinkCache_.remove(key);
    }
    const FileMeta meta = co_await metaWithDlink(key);
    if (!meta.dlink || meta.dlink->isEmpty()) {
        throw DownloadNotFound();
    }
    // The token rides in the link's query: never over plain http.
    const QUrl link(*meta.dlink);
    if (link.scheme() != QLatin1String("https") || link.host().isEmpty()) {
        throw CloudHttpError(CloudHttpError::Transport::BadResponse, QStringLiteral("Invalid Baidu Netdisk download link"))
            .withKind(CloudErrorKind::damagedAnswer);
    }
    // A link that already has a query gets "&", one without gets "?". The token is
    // percent-encoded, since a "+" or "&" in it would change the meaning of the query.
    const QString withToken = *meta.dlink + (meta.dlink->contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?")) +
                              QStringLiteral("access_token=") + QString::fromLatin1(QUrl::toPercentEncoding(accessToken_));
    const QString resolved = co_await resolveDownloadUrl(withToken);
    dlinkCache_.insert(key, CachedDlink{resolved, now.addSecs(dlinkSeconds)});
    co_return resolved;
}

HttpRedirectRule::Headers BaiduNetdiskService::downloadHeaders(const std::optional<QByteArray>& range) const
{
    // The probe and the downloads use the same headers, so the address is resolved under the same
    // user agent that later fetches it.
    HttpRedirectRule::Headers headers{{QByteArray("user-agent"), downloadUserAgent}, {QByteArray("accept"), QByteArray("*/*")}};
    if (range) {
        headers.append({QByteArray("range"), *range});
    }
    return headers;
}

namespace {

QString baiduRedirectLocation(const CloudHttpResponse& response, const QUrl& from)
{
    const QByteArray location = response.header("location");
    // Without a Location header the link is already the final address. A relative Location such as
    // "/file/x" is resolved against the address asked, which supplies scheme and host.
    if (location.isEmpty()) {
        return from.toString(QUrl::FullyEncoded);
    }
    return from.resolved(QUrl::fromEncoded(location)).toString(QUrl::FullyEncoded);
}

} // namespace

QCoro::Task<QString> BaiduNetdiskService::resolveDownloadUrl(QString url)
{
    // Finds where the link leads without fetching the content: a HEAD request with redirects
    // switched off, whose Location header becomes the address to download from.
    const QUrl from = QUrl::fromEncoded(url.toUtf8());
    CloudHttpRequest probe;
    probe.method = "HEAD";
    probe.url = from;
    probe.headers = downloadHeaders(std::nullopt);
    probe.followRedirects = false;
    // With redirects switched off, a 302 is the expected answer and has to count as success for
    // its Location to be read.
    probe.acceptStatus = [](int status) { return status < 400; };
    try {
        const CloudHttpResponse response = co_await downloadClient_->send(probe);
        co_return baiduRedirectLocation(response, from);
    } catch (const CloudHttpError& error) {
        // A host may refuse HEAD yet serve GET, so 403 and 405 lead on to the request for one
        // byte; other errors end here.
        if (!baiduStatusIs(error, {403, 405})) {
            throw;
        }
    }
    CloudHttpRequest firstByte = probe;
    // Copied from the probe, so redirects stay off and the same statuses are accepted.
    firstByte.method = "GET";
    firstByte.headers = downloadHeaders(QByteArray("bytes=0-0"));
    // A server may ignore the range and answer with the whole file, so the body is limited to 1
    // MiB, 1 << 20 bytes.
    firstByte.maxBodyBytes = qint64(1) << 20;
    const CloudHttpResponse response = co_await downloadClient_->send(std::move(firstByte));
    co_return baiduRedirectLocation(response, from);
}

// ---- reading -----------------------------------------------------------------------------

QCoro::Task<QByteArray> BaiduNetdiskService::downloadBytes(QString path, std::optional<QByteArray> range,
                                                           CancelToken token)
{
    const std::optional<std::pair<qint64, qint64>> span = [&range]() -> std::optional<std::pair<qint64, qint64>> {
        if (!range) {
            return std::nullopt;
        }
        // Skips the six characters of "bytes=" and reads both ends: "bytes=0-99" gives 0 and 99,
        // the last byte included. The text comes from readFileRange, which has checked the
        // numbers.
        const QList<QByteArray> ends = range->mid(6).split('-');
        return std::pair<qint64, qint64>(ends.value(0).toLongLong(), ends.value(1).toLongLong());
    }();
    QString url = co_await dlink(path, false);
    for (int attempt = 1;; ++attempt) {
        CloudHttpRequest request;
        request.url = QUrl::fromEncoded(url.toUtf8());
        request.headers = downloadHeaders(range);
        request.cancelToken = token;
        // Only content counts: a redirect left over or an error page is never book bytes.
        const bool ranged = span.has_value();
        // A ranged request accepts 200 as well, since HTTP lets a server ignore Range and send the
        // whole file; sliceRangeAnswer then gets the answer together with the wanted bounds.
        request.acceptStatus = [ranged](int status) { return status == 200 || (ranged && status == 206); };
        try {
            const CloudHttpResponse response = co_await downloadClient_->send(std::move(request));
            if (!span) {
                QByteArray whole = response.body;
                co_return whole;
            }
            QByteArray part = sliceRangeAnswer(response, span->first, span->second, connectorName());
            co_return part;
        } catch (const CloudHttpError& error) {
            // An expired or revoked link: one fresh one.
            if (attempt > 1 || !baiduStatusIs(error, {401, 403})) {
                throw;
            }
        }
        // Stands after the handler because C++ does not allow co_await inside one. The second
        // attempt uses this link, and a further failure is thrown.
        url = co_await dlink(path, true);
    }
}

QCoro::Task<QByteArray> BaiduNetdiskService::downloadFileToBytes(QString path, CancelToken token)
{
    QByteArray bytes = co_await downloadBytes(path, std::nullopt, token);
    co_return bytes;
}

QCoro::Task<QByteArray> BaiduNetdiskService::readFileRange(QString remotePath, qint64 start, qint64 end,
                                                           CancelToken token)
{
    // Both ends are inclusive, so start equal to end is valid and asks for one byte: 0 and 0 give
    // "bytes=0-0".
    if (start < 0 || end < start) {
        throw ArgumentError(QStringLiteral("Invalid byte range"));
    }
    const QByteArray range = "bytes=" + QByteArray::number(start) + '-' + QByteArray::number(end);
    QByteArray bytes = co_await downloadBytes(remotePath, range, token);
    co_return bytes;
}

namespace {

QCoro::Task<> baiduDownloadAttempt(std::function<QCoro::Task<QString>(bool)> link, std::shared_ptr<bool> forceRefresh,
                                   CloudHttpClient* client, QString localPath, CancelToken token,
                                   CloudProgress onProgress, HttpRedirectRule::Headers headers)
{
    // The flag is read at the start of each attempt, so what shouldRetry decided about the last
    // failure chooses between the cached link and a fresh one.
    const QString url = co_await link(*forceRefresh);
    CloudHttpRequest options;
    options.headers = headers;
    co_await downloadCloudFile(*client, QUrl::fromEncoded(url.toUtf8()), localPath, token, onProgress, options);
}

} // namespace

QCoro::Task<> BaiduNetdiskService::downloadFile(QString remotePath, QString localPath, CancelToken token,
                                                Progress onProgress)
{
    // Shared, because the retry predicate writes the flag and the next attempt reads it; separate
    // copies would not see each other's changes.
    auto forceRefresh = std::make_shared<bool>(false);
    const std::function<QCoro::Task<QString>(bool)> link = [this, remotePath](bool force) {
        return dlink(remotePath, force);
    };
    CloudHttpClient* client = downloadClient_.get();
    const HttpRedirectRule::Headers headers = downloadHeaders(std::nullopt);
    // A plain lambda that passes its captures by value to a coroutine function, whose frame then
    // owns them. As a coroutine itself, the lambda would reach its captures through the closure,
    // which has to outlive each suspension.
    const auto attempt = [link, forceRefresh, client, localPath, token, onProgress, headers]() {
        return baiduDownloadAttempt(link, forceRefresh, client, localPath, token, onProgress, headers);
    };
    const CloudRetryPredicate shouldRetry = [forceRefresh](const CloudHttpError& error) {
        *forceRefresh = baiduStatusIs(error, {401, 403});
        // The flag is set anew for each failure: after a 401 it asks for a fresh link, and after a
        // following timeout it is false again, so the link just cached is reused.
        return *forceRefresh || isRetryableCloudTransferError(error);
    };
    try {
        co_await retryCloudTransfer(attempt, token, shouldRetry);
    } catch (const CloudHttpError& error) {
        // Reached once retrying has ended. A missing or removed file is reported like one that no
        // listing contains, so callers handle one kind of error.
        if (baiduStatusIs(error, {404, 410})) {
            throw DownloadNotFound();
        }
        throw;
    }
}

QCoro::Task<std::optional<QByteArray>> BaiduNetdiskService::fetchThumbnailBytes(QString urlOrPath, CancelToken token)
{
    // An empty address and an empty answer both give no value, so a returned array holds at least
    // one byte. The address goes out as it stands, without the access token, and the body is
    // limited to 32 MiB.
    if (urlOrPath.isEmpty()) {
        co_return std::nullopt;
    }
    CloudHttpRequest request;
    request.url = QUrl(urlOrPath);
    request.cancelToken = token;
    request.acceptStatus = [](int status) { return status < 400; };
    request.maxBodyBytes = qint64(32) << 20;
    const CloudHttpResponse response = co_await downloadClient_->send(std::move(request));
    if (response.body.isEmpty()) {
        co_return std::nullopt;
    }
    const QByteArray bytes = response.body;
    co_return bytes;
}

// ---- folders and deletion ----------------------------------------------------------------

QCoro::Task<> BaiduNetdiskService::createFolder(QString folderPath, CancelToken token)
{
    co_await ensureAccessToken();
    ApiCall call;
    call.method = "POST";
    call.route = baiduFileRoute;
    call.methodName = QStringLiteral("create");
    // The folder path travels in the form body, while the method name and token stay in the query
    // that api builds.
    call.form = Pairs{{QStringLiteral("path"), toRemotePath(folderPath)},
                      {QStringLiteral("isdir"), QStringLiteral("1")},
                      {QStringLiteral("rtype"), QStringLiteral("1")}};
    call.cancelToken = token;
    const QJsonObject data = co_await apiData(std::move(call));
    // The new folder is not put into metaCache_, so a later getFileInfo for it lists the parent
    // and takes the server's entry.
    ensureBaiduOk(data);
}

QCoro::Task<> BaiduNetdiskService::deleteFile(QString path, CancelToken token)
{
    const QStringList remote(toRemotePath(path));
    co_await fileManagerDelete(remote, token);
    // Reached just after a successful deletion, since fileManagerDelete throws otherwise; a file
    // that could not be deleted keeps its cached entry.
    removeCachedPath(path);
}

QCoro::Task<> BaiduNetdiskService::fileManagerDelete(QStringList remotePaths, CancelToken token)
{
    co_await ensureAccessToken();
    QJsonArray list;
    for (const QString& remote : remotePaths) {
        list.append(remote);
    }
    ApiCall call;
    call.method = "POST";
    call.route = baiduFileRoute;
    call.methodName = QStringLiteral("filemanager");
    call.query = {{QStringLiteral("opera"), QStringLiteral("delete")}};
    // filelist is a JSON array written as text inside a form field, for example ["/books/a"],
    // which formEncoded then percent-encodes.
    call.form = Pairs{{QStringLiteral("async"), QStringLiteral("0")},
                      {QStringLiteral("filelist"), QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}};
    call.cancelToken = token;
    const QJsonObject data = co_await apiData(std::move(call));
    // Holds a result for each path. toArray gives an empty array when info is missing, and the
    // top-level code alone then decides.
    const QJsonArray info = data.value(QStringLiteral("info")).toArray();
    QStringList failures;
    for (const QJsonValue& element : info) {
        const QJsonObject entry = element.toObject();
        const QJsonValue code = entry.value(QStringLiteral("errno"));
        if (!code.isUndefined() && !code.isNull() && !(code.isDouble() && code.toDouble() == 0)) {
            failures.append(entry.value(QStringLiteral("path")).toString() + QStringLiteral(": ") + baiduErrnoText(code));
        }
    }
    const QString delete_ = QStringLiteral("delete");
    // Checked after the paths are collected, so that a general error also names the files
    // concerned: errno 12 with one failed path reads "Baidu Netdisk error: 12 (delete: /books/a:
    // -9)".
    ensureBaiduOk(data, failures.isEmpty() ? delete_ : delete_ + QStringLiteral(": ") + failures.join(QStringLiteral(", ")));
    // The general code can be 0 while a single path failed. The first such path throws with its
    // own code, so -9 for one file still arrives as notFound.
    for (const QJsonValue& element : info) {
        const QJsonObject entry = element.toObject();
        ensureBaiduOk(entry, delete_ + QStringLiteral(": ") + entry.value(QStringLiteral("path")).toString());
    }
}

QCoro::Task<> BaiduNetdiskService::renameFile(QString, QString, CancelToken token)
{
    // As in connect, the co_return below keeps this a coroutine, so the refusal arrives where the
    // task is awaited.
    throw UnsupportedError(QStringLiteral("Baidu Netdisk does not support rename"));
    co_return;
}
