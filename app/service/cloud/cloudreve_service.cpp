/*
 * Gives access to the files of a Cloudreve site through its v4 HTTP API: listings, file details,
 * deletion and downloads, while uploads, new folders and renames are refused. A successful
 * connect() has to come first, since it sets the API base and the credentials that later calls
 * share. API operations go through request(), which renews the access token when needed and hands
 * a Call to call() to be sent and unwrapped. Downloads first ask the API for an address, then
 * fetch that address with a second HTTP client that has a longer receive timeout.
 */
#include "app/service/cloud/cloudreve_service.h"

#include "app/errors/cloud_http_error.h"
#include "app/errors/cloudreve_exception.h"
#include "app/generated/l10n.h"
#include "app/service/cloud/cloud_json.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/diagnostics.h"
#include "platform/secret_redaction.h"
#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <limits>
#include <set>

namespace {

// Works on its own copy of the options, so the caller's other HTTP settings are kept and just the
// two timeouts are replaced.
CloudHttpClientOptions cloudreveClientOptions(CloudHttpClientOptions options, std::chrono::seconds receive)
{
    options.connectTimeout = std::chrono::seconds(30);
    options.receiveTimeout = receive;
    return options;
}

// Turns a reply of the wrong shape into a FormatError. Null and undefined count as wrong too, so a
// missing field passed in here throws instead of reading as an empty object.
QJsonObject cloudreveObject(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw FormatError(QStringLiteral("Invalid Cloudreve API response"));
    }
    return value.toObject();
}

// Statuses that can mean the download address itself has gone stale, which a freshly issued
// address may cure. Errors of another transport kind, or without a status, do not count.
bool cloudreveIsAddressStatus(const CloudHttpError& error)
{
    const std::optional<int> status = error.status();
    return error.transport() == CloudHttpError::Transport::BadResponse && status &&
           (*status == 401 || *status == 403 || *status == 404 || *status == 410);
}

} // namespace

// Tells a JWT from an ordinary password: three dot-separated parts, of which the middle one is
// decoded to a JSON object with a known token_type. The signature is not looked at, because the
// claims serve just to choose the sign-in mode and to learn the expiry.
std::optional<QJsonObject> CloudreveService::tokenClaims(const QString& candidate)
{
    const QStringList parts = candidate.split(QLatin1Char('.'));
    // The length limit of 65536 characters is tested before decoding, so a huge pasted text costs
    // no decoding or parsing.
    if (parts.size() != 3 || parts[1].size() > 64 * 1024) {
        return std::nullopt;
    }
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                 QByteArray::AbortOnBase64DecodingErrors);
    // OmitTrailingEquals matters for encoding, not decoding, so correct padding would still
    // decode. JWT segments carry no padding, hence the separate test for '='.
    if (!decoded || parts[1].contains(QLatin1Char('='))) {
        return std::nullopt;
    }
    const std::optional<QJsonValue> json = cloud_json::parse(*decoded);
    if (!json || !json->isObject()) {
        return std::nullopt;
    }
    // A missing or non-string token_type reads as an empty string and is turned away by the test
    // below.
    const QString type = json->toObject().value(QStringLiteral("token_type")).toString();
    if (type != QLatin1String("access") && type != QLatin1String("refresh")) {
        return std::nullopt;
    }
    return json->toObject();
}

// One API request, with apiPath relative to the API base. Without a bearer no Authorization header
// is sent, which is how the token requests in updateToken() go out.
struct CloudreveService::Call {
    QByteArray method = "GET";
    QString apiPath;
    CancelToken token;
    std::optional<QJsonObject> body;
    QList<std::pair<QString, QString>> query;
    std::optional<QString> bearer;
};

// Both clients are built from options_, so the class has to declare options_ ahead of them:
// members are initialised in declaration order, whatever the order written here.
CloudreveService::CloudreveService(Options options)
    : options_(std::move(options)),
      apiClient_(std::make_unique<CloudHttpClient>(cloudreveClientOptions(options_.http, std::chrono::seconds(60)))),
      transferClient_(std::make_unique<CloudHttpClient>(cloudreveClientOptions(options_.http, std::chrono::seconds(180))))
{
}

CloudreveService::~CloudreveService() = default;

// The clock can be supplied through the options, which lets the expiry test in request() run
// against a chosen time.
QDateTime CloudreveService::now() const
{
    return options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
}

// ---- addresses and paths -----------------------------------------------------------------

bool CloudreveService::isCleartextAddress(const QString& siteUrl)
{
    // An address without a scheme, such as "example.org", gives false here; apiBaseOf() rejects it
    // later.
    return QUrl(siteUrl.trimmed()).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

QUrl CloudreveService::apiBaseOf(const QString& siteUrl)
{
    const QUrl site(siteUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = site.scheme().toLower();
    if (!site.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        site.host().isEmpty() || !site.userInfo().isEmpty() || site.hasQuery() || site.hasFragment()) {
        throw ArgumentError(QStringLiteral("Invalid Cloudreve site URL"));
    }
    // The path is taken and set back in encoded form, so an escape such as %2F stays an escape
    // instead of becoming a separator.
    QString path = site.path(QUrl::FullyEncoded);
    if (path.endsWith(QLatin1String("/api/v4/"))) {
        path.chop(8);
    } else if (path.endsWith(QLatin1String("/api/v4"))) {
        path.chop(7);
    }
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    QUrl base = site;
    // The final slash is needed: QUrl::resolved() replaces whatever follows the last slash, so
    // without it "file" would resolve to "/api/file" instead of "/api/v4/file".
    base.setPath(path + QStringLiteral("/api/v4/"), QUrl::StrictMode);
    return base;
}

QString CloudreveService::pathOf(const QString& pathOrUri)
{
    QString text = pathOrUri;
    if (pathOrUri.startsWith(QLatin1String("cloudreve:"))) {
        const QUrl uri(pathOrUri, QUrl::StrictMode);
        if (!uri.isValid() || uri.scheme() != QLatin1String("cloudreve") || uri.host() != QLatin1String("my") ||
            uri.hasQuery() || uri.hasFragment()) {
            throw ArgumentError(QStringLiteral("Expected a Cloudreve My Files URI"));
        }
        // QUrl's own decoding turns noncharacters (U+FFFE, U+7FFFF…) into U+FFFD, so a
        // name holding one would no longer match the file it came from.
        text = QUrl::fromPercentEncoding(uri.path(QUrl::FullyEncoded).toLatin1());
    }
    QStringList kept;
    for (const QString& segment : text.split(QLatin1Char('/'))) {
        // Tested after decoding, so ".." written as "%2E%2E" in a URI is refused as well.
        if (segment == QLatin1String("..")) {
            throw ArgumentError(QStringLiteral("Invalid Cloudreve file path"));
        }
        if (!segment.isEmpty() && segment != QLatin1String(".")) {
            kept.append(segment);
        }
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

// Goes through pathOf() first, so it takes paths and URIs alike, and a folder path ending in a
// slash gives the same URI as one without.
QString CloudreveService::uriOf(const QString& path)
{
    const QString normalized = pathOf(path);
    if (normalized == QLatin1String("/")) {
        return QStringLiteral("cloudreve://my/");
    }
    QString uri = QStringLiteral("cloudreve://my");
    for (const QString& segment : normalized.mid(1).split(QLatin1Char('/'))) {
        uri += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    return uri;
}

// Builds a file entry from one JSON object, for listings and single lookups alike. Name, path and
// type are required; a missing or null size is accepted and becomes 0, and a missing date leaves
// modifiedTime at its default.
CloudFileInfo CloudreveService::infoOf(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue path = object.value(QStringLiteral("path"));
    const QJsonValue type = object.value(QStringLiteral("type"));
    const QJsonValue size = object.value(QStringLiteral("size"));
    // Type has to be exactly 0 or 1, where 1 marks a folder. The lookups above can precede this
    // test because toObject() gives an empty object for a value of another kind.
    if (!value.isObject() || !name.isString() || !path.isString() || !type.isDouble() ||
        (type.toDouble() != 0 && type.toDouble() != 1) || !(size.isDouble() || size.isNull() || size.isUndefined())) {
        throw FormatError(QStringLiteral("Invalid Cloudreve file information"));
    }
    CloudFileInfo info;
    info.name = name.toString();
    info.isFolder = type.toDouble() == 1;
    info.path = CloudreveService::pathOf(path.toString());
    if (info.isFolder && info.path != QLatin1String("/")) {
        info.path += QLatin1Char('/');
    }
    info.size = size.isDouble() ? cloud_json::truncatedInteger(size.toDouble()) : 0;
    const QJsonValue updated = object.value(QStringLiteral("updated_at"));
    if (updated.isString()) {
        info.modifiedTime = QDateTime::fromString(updated.toString(), Qt::ISODateWithMs);
    }
    return info;
}

// ---- connecting --------------------------------------------------------------------------

QCoro::Task<bool> CloudreveService::connect(QString url, QString account, QString password, CancelToken token)
{
    // All state of an earlier connection goes first, so a failed attempt cannot continue with the
    // previous account's tokens or password.
    lastConnectError_.clear();
    accessToken_.reset();
    refreshToken_.reset();
    unsavedRefresh_.reset();
    accessExpires_.reset();
    email_.clear();
    password_.clear();
    try {
        apiBase_ = apiBaseOf(url);
        // The password, or the token, would cross the network as typed.
        if (apiBase_.scheme() == QLatin1String("http") && !options_.cleartextConfirmed) {
            throw ArgumentError(QStringLiteral("This server is not encrypted: the password is sent in clear"));
        }
        email_ = account.trimmed();
        // Kept untrimmed, since spaces at the ends may belong to the password; just the token
        // candidate below is trimmed.
        password_ = password;

        // Lets a token be pasted together with its header prefix: "Bearer abc" becomes "abc".
        static const QRegularExpression bearer(QStringLiteral(R"(^bearer\s*)"), QRegularExpression::CaseInsensitiveOption);
        QString candidate = password.trimmed();
        candidate.remove(bearer);
        const std::optional<QJsonObject> claims = tokenClaims(candidate);
        // Token mode is marked by an empty email_, which request(), updateToken() and the storing
        // of renewed tokens all go by. A text that is no JWT is still taken as a token when the
        // account is empty.
        if (email_.isEmpty() || claims) {
            // A token pasted into the password field wins over an e-mail.
            email_.clear();
            password_.clear();
            if (candidate.isEmpty()) {
                throw ArgumentError(QStringLiteral("Cloudreve token is required"));
            }
            if (claims && claims->value(QStringLiteral("token_type")).toString() == QLatin1String("refresh")) {
                // No access token is set in this case, so the first request() sees that and
                // exchanges the refresh token before it sends anything else.
                refreshToken_ = candidate;
            } else {
                accessToken_ = candidate;
                // Without a numeric exp the expiry stays unset, and the token is used until the
                // server rejects it.
                const QJsonValue exp = claims ? claims->value(QStringLiteral("exp")) : QJsonValue();
                if (exp.isDouble()) {
                    accessExpires_ = QDateTime::fromSecsSinceEpoch(cloud_json::truncatedInteger(exp.toDouble()), Qt::UTC);
                }
            }
        }
        // Listing the root is the actual test of the credentials; signing in happens inside
        // request() on the way.
        co_await listFiles(QStringLiteral("/"), token);
        co_return true;
    } catch (const CloudHttpError& error) {
        lastConnectError_ = errorText(error);
    } catch (const CloudreveException& error) {
        // A captcha or a second step: the sentence says what to do instead.
        lastConnectError_ = error.needsToken() ? error.message() : errorText(error);
    } catch (const FormatError& error) {
        lastConnectError_ = errorText(error);
    } catch (const ArgumentError& error) {
        lastConnectError_ = errorText(error);
    }
    // Redaction comes before logging, so the log and the stored message carry the same redacted
    // text.
    lastConnectError_ = redactSecrets(lastConnectError_);
    debugLog(QStringLiteral("cloudreve"), QStringLiteral("Connection failed: ") + lastConnectError_);
    co_return false;
}

// ---- API calls ---------------------------------------------------------------------------

QCoro::Task<QJsonValue> CloudreveService::call(Call call)
{
    checkCloudTransferCancelled(call.token);
    CloudHttpRequest request;
    request.method = call.method;
    QUrl address = apiBase_.resolved(QUrl(call.apiPath));
    if (!call.query.isEmpty()) {
        // The query is already encoded by formEncoded(), and it is set as it stands so that the
        // file URI inside it keeps its escapes.
        address.setQuery(QString::fromLatin1(CloudHttpClient::formEncoded(call.query)), QUrl::StrictMode);
    }
    request.url = address;
    if (call.bearer) {
        request.headers.append({QByteArray("Authorization"), "Bearer " + call.bearer->toUtf8()});
    }
    if (call.body) {
        request.body = QJsonDocument(*call.body).toJson(QJsonDocument::Compact);
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    }
    request.cancelToken = call.token;
    // A 401 is accepted here to become a CloudreveException with code 401 below, the same error a
    // body with code 401 produces, so request() has one case to handle.
    request.acceptStatus = [](int status) { return status == 200 || status == 401; };
    request.maxBodyBytes = cloud_json::maxListingBytes;
    const CloudHttpResponse response = co_await sendWaitingOutThrottling(*apiClient_, std::move(request), retryTable);
    if (response.status == 401) {
        throw CloudreveException(401, QStringLiteral("Authentication required"));
    }
    const std::optional<QJsonValue> parsed = cloud_json::parse(response.body, cloud_json::maxListingBytes);
    // Text that does not parse becomes null here and ends as a FormatError.
    const QJsonObject body = cloudreveObject(parsed.value_or(QJsonValue()));
    const QJsonValue code = body.value(QStringLiteral("code"));
    const double number = code.toDouble();
    // The code has to be a whole number within int range, which makes the int conversion below
    // well defined: 1.5 and 3000000000 are both refused, and so is a missing code.
    if (!code.isDouble() || std::abs(number) > std::numeric_limits<int>::max() || number != std::trunc(number)) {
        throw FormatError(QStringLiteral("Invalid Cloudreve response code"));
    }
    if (number != 0) {
        const QJsonValue message = body.value(QStringLiteral("msg"));
        // The server's text may be of any length, so at most 512 characters are kept before it
        // goes into an error message.
        const QString text = message.isString() && !message.toString().isEmpty() ? message.toString().left(512)
                                                                                   : QStringLiteral("Cloudreve API request failed");
        throw CloudreveException(int(number), redactSecrets(text));
    }
    const QJsonValue data = body.value(QStringLiteral("data"));
    // A successful reply may omit data, as one with nothing to return can. Callers that need an
    // object reject the null themselves.
    co_return data.isUndefined() ? QJsonValue(QJsonValue::Null) : data;
}

// Sends a call with the current access token, renewing it beforehand when it is missing or about
// to expire, and once more if the server rejects it. The call is therefore sent at most twice.
QCoro::Task<QJsonValue> CloudreveService::request(QByteArray method, QString apiPath, CancelToken token,
                                                  std::optional<QJsonObject> body,
                                                  QList<std::pair<QString, QString>> query)
{
    checkCloudTransferCancelled(token);
    // A renewed refresh token whose storing failed earlier is offered again before any new
    // traffic.
    co_await storeRenewedToken();
    // The 30 seconds keep a token from expiring on the way: at 12:00:00 a token valid until
    // 12:00:20 is renewed, one valid until 12:01:00 is used. A token of unknown expiry passes.
    if (!accessToken_ || (accessExpires_ && *accessExpires_ <= now().addSecs(30))) {
        co_await authenticate(token);
    }
    for (int attempt = 1;; ++attempt) {
        // Remembered so that, after a rejection, it can be seen whether accessToken_ has changed
        // during the wait.
        const std::optional<QString> used = accessToken_;
        // Built anew on each round because call() takes it by move; method, body and query stay
        // intact for the second round.
        Call one;
        one.method = method;
        one.apiPath = apiPath;
        one.token = token;
        one.body = body;
        one.query = query;
        one.bearer = used;
        try {
            QJsonValue data = co_await call(std::move(one));
            co_return data;
        } catch (const CloudreveException& error) {
            // A bare access token has nothing to be renewed from, so its rejection goes straight
            // to the caller.
            const bool renewable = refreshToken_ || !email_.isEmpty();
            if (attempt > 1 || (error.code() != 401 && error.code() != 40020) || !renewable) {
                throw;
            }
        }
        // Another call may have renewed the token meanwhile: then it is simply used.
        if (accessToken_ == used) {
            // Done after the try block because C++ does not allow co_await inside a catch handler.
            co_await authenticate(token);
        }
    }
}

// Lets one renewal run at a time, and callers that arrive meanwhile wait for it. Two parallel
// renewals would present the same single-use refresh token twice. The shared renewal runs with the
// cancel token of the caller that started it.
QCoro::Task<> CloudreveService::authenticate(CancelToken token)
{
    if (authenticating_) {
        // A local copy, since the caller that started the renewal resets authenticating_ when it
        // ends, possibly while this one still waits.
        const SharedFuture<void> running = *authenticating_;
        co_await running;
        co_return;
    }
    const SharedFuture<void> running = share(updateToken(token));
    authenticating_ = running;
    try {
        co_await running;
    } catch (...) {
        // Cleared on failure too, or later calls would keep waiting on the failed renewal instead
        // of starting a new one.
        authenticating_.reset();
        throw;
    }
    authenticating_.reset();
}

// Obtains a new pair of tokens, from the refresh token if there is one and otherwise from e-mail
// and password. After the first password sign-in a refresh token exists, so later renewals take
// the first branch. It uses call() directly: request() would come back to authenticate() and wait
// for this very renewal.
QCoro::Task<> CloudreveService::updateToken(CancelToken token)
{
    if (!refreshToken_ && email_.isEmpty()) {
        throw CloudreveException(401, QStringLiteral("Cloudreve access token expired"));
    }
    QJsonObject tokens;
    Call one;
    one.method = "POST";
    one.token = token;
    if (refreshToken_) {
        one.apiPath = QStringLiteral("session/token/refresh");
        one.body = QJsonObject{{QStringLiteral("refresh_token"), *refreshToken_}};
        const QJsonValue data = co_await call(std::move(one));
        // Here the tokens lie directly in data, while the password sign-in nests them under
        // "token". A reply that is no object becomes an empty one and fails the check below.
        tokens = data.isObject() ? data.toObject() : QJsonObject();
    } else {
        one.apiPath = QStringLiteral("session/token");
        one.body = QJsonObject{{QStringLiteral("email"), email_}, {QStringLiteral("password"), password_}};
        QJsonValue data;
        try {
            data = co_await call(std::move(one));
        } catch (const CloudreveException& error) {
            if (error.needsToken()) {
                // The code is kept and the text replaced by a translated sentence, which connect()
                // shows unchanged for errors of this kind.
                throw CloudreveException(error.code(), S::texts().cloudreveSignInNeedsToken());
            }
            throw;
        }
        tokens = cloudreveObject(cloudreveObject(data).value(QStringLiteral("token")));
    }
    const QString access = tokens.value(QStringLiteral("access_token")).toString();
    const QString refresh = tokens.value(QStringLiteral("refresh_token")).toString();
    const QDateTime expires = QDateTime::fromString(tokens.value(QStringLiteral("access_expires")).toString(), Qt::ISODateWithMs);
    // All three values are checked before any member changes, so a malformed reply leaves the
    // previous tokens in place.
    if (access.isEmpty() || refresh.isEmpty() || !expires.isValid()) {
        throw FormatError(QStringLiteral("Invalid Cloudreve token response"));
    }
    accessToken_ = access;
    refreshToken_ = refresh;
    accessExpires_ = expires;
    if (email_.isEmpty()) {
        // In token mode the refresh token is the mount's credential, and Cloudreve takes each
        // one once: the new one replaces the stored one, or a restart is signed out.
        unsavedRefresh_ = refresh;
    }
    co_await storeRenewedToken();
}

// Hands a renewed refresh token to the owner's callback for storing. Without a callback, or with
// nothing pending, it does nothing.
QCoro::Task<> CloudreveService::storeRenewedToken()
{
    if (!unsavedRefresh_ || !options_.onRefreshTokenRenewed) {
        co_return;
    }
    // A failed store leaves the token to be offered again before the next call.
    const QString renewed = *unsavedRefresh_;
    co_await options_.onRefreshTokenRenewed(renewed);
    // A further renewal may have put a newer token here during the wait. Clearing it
    // unconditionally would drop that one unstored, so it is cleared only if it is still the token
    // just stored.
    if (unsavedRefresh_ == renewed) {
        unsavedRefresh_.reset();
    }
}

// ---- listing and lookups -----------------------------------------------------------------

QCoro::Task<QList<CloudFileInfo>> CloudreveService::listFiles(QString folderPath, CancelToken token)
{
    const QString uri = uriOf(folderPath);
    QList<CloudFileInfo> result;
    std::optional<QString> nextToken;
    std::set<QString> seenCursors;
    for (int page = 0;; ++page) {
        // Cursors and totals are the server's: a listing that never ends is refused.
        if (page >= 10000) {
            throw FormatError(QStringLiteral("Cloudreve listing has too many pages"));
        }
        QList<std::pair<QString, QString>> query{{QStringLiteral("uri"), uri},
                                                 {QStringLiteral("page"), QString::number(page)},
                                                 {QStringLiteral("page_size"), QStringLiteral("1000")},
                                                 {QStringLiteral("order_by"), QStringLiteral("name")},
                                                 {QStringLiteral("order_direction"), QStringLiteral("asc")}};
        if (nextToken) {
            query.append({QStringLiteral("next_page_token"), *nextToken});
        }
        const QJsonObject data = cloudreveObject(co_await request("GET", QStringLiteral("file"), token, std::nullopt, query));
        const QJsonValue files = data.value(QStringLiteral("files"));
        if (!files.isArray()) {
            throw FormatError(QStringLiteral("Invalid Cloudreve file list"));
        }
        const QJsonArray entries = files.toArray();
        for (const QJsonValue& entry : entries) {
            result.append(infoOf(entry));
        }
        const QJsonObject pagination = cloudreveObject(data.value(QStringLiteral("pagination")));
        if (pagination.value(QStringLiteral("is_cursor")).toBool()) {
            const QJsonValue next = pagination.value(QStringLiteral("next_token"));
            // In cursor mode a missing or empty next_token marks the last page.
            if (!next.isString() || next.toString().isEmpty()) {
                break;
            }
            // A cursor seen before would lead through the same pages again, so it ends the listing
            // with an error.
            if (!seenCursors.insert(next.toString()).second) {
                throw FormatError(QStringLiteral("Repeated Cloudreve pagination cursor"));
            }
            nextToken = next.toString();
            continue;
        }
        const QJsonValue total = pagination.value(QStringLiteral("total_items"));
        const QJsonValue pageSize = pagination.value(QStringLiteral("page_size"));
        // The server may use smaller pages than the 1000 asked for, so its own figure counts. With
        // a page_size of 50 and no total, a page of 50 entries leads to another request and one of
        // 20 ends the listing.
        const double size = pageSize.isDouble() ? pageSize.toDouble() : 1000;
        if (size < 1) {
            throw FormatError(QStringLiteral("Invalid Cloudreve page size"));
        }
        // With a total of 120 and pages of 50, the collected count goes 50, 100, 120 and stops
        // there.
        const bool ended = total.isDouble() ? double(result.size()) >= total.toDouble() : double(entries.size()) < size;
        if (ended) {
            break;
        }
        // Reached when a total was given but the entries ran out before it; further requests would
        // bring no progress.
        if (entries.isEmpty()) {
            throw FormatError(QStringLiteral("Incomplete Cloudreve file list"));
        }
    }
    co_return result;
}

// The root is answered locally with a fixed entry, without a request and so without any check that
// the server can be reached.
QCoro::Task<CloudFileInfo> CloudreveService::getFileInfo(QString path, CancelToken token)
{
    if (pathOf(path) == QLatin1String("/")) {
        CloudFileInfo root;
        root.name = QStringLiteral("/");
        root.path = QStringLiteral("/");
        root.isFolder = true;
        co_return root;
    }
    // Its "no such object" codes are the exception's notFound.
    QList<std::pair<QString, QString>> query;
    query.append({QStringLiteral("uri"), uriOf(path)});
    const QJsonValue data = co_await request("GET", QStringLiteral("file/info"), token, std::nullopt, query);
    co_return infoOf(data);
}

// The reply's data is ignored; a refusal arrives as an exception from request(). Files and folders
// are deleted through the same call.
QCoro::Task<> CloudreveService::deleteFile(QString path, CancelToken token)
{
    const QJsonObject body{{QStringLiteral("uris"), QJsonArray{uriOf(path)}},
                           {QStringLiteral("unlink"), false},
                           {QStringLiteral("skip_soft_delete"), false}};
    co_await request("DELETE", QStringLiteral("file"), token, body);
}

// ---- reading -----------------------------------------------------------------------------

QCoro::Task<QByteArray> CloudreveService::withDownloadUrl(QString path, UrlAction action, CancelToken token)
{
    for (int attempt = 1;; ++attempt) {
        checkCloudTransferCancelled(token);
        const QJsonObject body{{QStringLiteral("uris"), QJsonArray{uriOf(path)}},
                               {QStringLiteral("download"), false},
                               {QStringLiteral("redirect"), false}};
        const QJsonValue data = co_await request("POST", QStringLiteral("file/url"), token, body);
        const QJsonValue urls = data.isObject() ? data.toObject().value(QStringLiteral("urls")) : QJsonValue();
        // Exactly one path was sent, so exactly one address has to come back.
        if (!data.isObject() || !urls.isArray() || urls.toArray().size() != 1) {
            throw FormatError(QStringLiteral("Invalid Cloudreve download URL response"));
        }
        const QJsonValue given = cloudreveObject(urls.toArray().first()).value(QStringLiteral("url"));
        if (!given.isString() || given.toString().isEmpty()) {
            throw FormatError(QStringLiteral("Missing Cloudreve download URL"));
        }
        const QUrl address = apiBase_.resolved(QUrl(given.toString()));
        const QString scheme = address.scheme();
        if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            address.host().isEmpty() || !address.userInfo().isEmpty()) {
            throw FormatError(QStringLiteral("Invalid Cloudreve download URL"));
        }
        try {
            QByteArray result = co_await action(address);
            co_return result;
        } catch (const CloudHttpError& error) {
            // Other failures, such as a lost connection or a 500, would not be cured by a new
            // address and are passed on.
            if (attempt > 1 || !cloudreveIsAddressStatus(error)) {
                throw;
            }
        }
    }
}

namespace {

QCoro::Task<QByteArray> cloudreveFetchWhole(CloudHttpClient* client, QUrl url, CancelToken token)
{
    CloudHttpRequest request;
    request.url = url;
    request.cancelToken = token;
    // Asks for the bytes without compression, so that the body is the file's content as stored.
    // The access token is not attached here.
    request.headers.append({QByteArray("Accept-Encoding"), QByteArray("identity")});
    request.acceptStatus = [](int status) { return status == 200; };
    const CloudHttpResponse response = co_await client->send(std::move(request));
    QByteArray body = response.body;
    co_return body;
}

// Both ends are inclusive, as in the HTTP Range header: start 0 and end 99 ask for "bytes=0-99",
// which is 100 bytes.
QCoro::Task<QByteArray> cloudreveFetchRange(CloudHttpClient* client, QUrl url, qint64 start, qint64 end,
                                            CancelToken token)
{
    CloudHttpRequest request;
    request.url = url;
    request.headers.append({QByteArray("Range"), "bytes=" + QByteArray::number(start) + '-' + QByteArray::number(end)});
    request.headers.append({QByteArray("Accept-Encoding"), QByteArray("identity")});
    request.cancelToken = token;
    // A server may ignore the Range header and answer 200 with the whole file, so both statuses
    // are accepted and sliceRangeAnswer() gets the bounds along with the response.
    request.acceptStatus = [](int status) { return status == 200 || status == 206; };
    const CloudHttpResponse response = co_await client->send(std::move(request));
    checkCloudTransferCancelled(token);
    QByteArray bytes = sliceRangeAnswer(response, start, end, QStringLiteral("Cloudreve"));
    checkCloudTransferCancelled(token);
    co_return bytes;
}

} // namespace

QCoro::Task<> CloudreveService::downloadFile(QString remotePath, QString localPath, CancelToken token,
                                             Progress onProgress)
{
    CloudHttpClient* client = transferClient_.get();
    // The lambda captures copies, not references, because withDownloadUrl() may run it a second
    // time with a new address. The client pointer is borrowed, so the service has to outlive the
    // download.
    const UrlAction action = [client, localPath, token, onProgress](QUrl url) {
        return retriedCloudDownload(client, url, localPath, token, onProgress);
    };
    co_await withDownloadUrl(remotePath, action, token);
}

QCoro::Task<QByteArray> CloudreveService::downloadFileToBytes(QString path, CancelToken token)
{
    CloudHttpClient* client = transferClient_.get();
    const UrlAction action = [client, token](QUrl url) { return cloudreveFetchWhole(client, url, token); };
    QByteArray bytes = co_await withDownloadUrl(path, action, token);
    co_return bytes;
}

QCoro::Task<QByteArray> CloudreveService::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    // Checked before any request is sent. Equal bounds are valid and mean a single byte.
    if (start < 0 || end < start) {
        throw ArgumentError(QStringLiteral("Invalid byte range"));
    }
    CloudHttpClient* client = transferClient_.get();
    const UrlAction action = [client, start, end, token](QUrl url) {
        return cloudreveFetchRange(client, url, start, end, token);
    };
    QByteArray bytes = co_await withDownloadUrl(remotePath, action, token);
    co_return bytes;
}

// ---- refused writes ----------------------------------------------------------------------

QCoro::Task<> CloudreveService::uploadFile(QString, QString, CancelToken, Progress)
{
    throw UnsupportedError(QStringLiteral("Cloudreve mount does not upload files"));
    // Never reached, but its presence makes the function a coroutine: the exception is kept in the
    // returned task and appears when that is awaited, not at the call itself.
    co_return;
}

QCoro::Task<> CloudreveService::createFolder(QString, CancelToken token)
{
    throw UnsupportedError(QStringLiteral("Cloudreve mount does not create folders"));
    // Needed for the same reason as in uploadFile().
    co_return;
}

QCoro::Task<> CloudreveService::renameFile(QString, QString, CancelToken token)
{
    throw UnsupportedError(QStringLiteral("Cloudreve mount does not rename files"));
    // Keeps this refusal inside the task as well, so callers handle all three in the same way as a
    // failed request.
    co_return;
}
