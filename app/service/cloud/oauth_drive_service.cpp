/*
 * Carries a drive connector's work over two HTTP clients: request() sends authenticated API calls
 * through one, and the other fetches file content from pre-authorised addresses. Downloads and
 * range reads run as an action under withDownloadUrl, which picks the address and replaces it once
 * when it is refused. Uploads and publishing end in the subclass's uploadFileIf. The calls share
 * the token session and a short list of known download addresses, which a subclass has to clear
 * when it writes.
 */
#include "app/service/cloud/oauth_drive_service.h"

#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_json.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>
#include <QStringList>

namespace {

// Both timeouts override what the caller passed. The constructor asks for 60 seconds of receive
// time for API calls and 180 for content.
CloudHttpClientOptions driveClientOptions(CloudHttpClientOptions options, std::chrono::seconds receive)
{
    options.connectTimeout = std::chrono::seconds(30);
    options.receiveTimeout = receive;
    return options;
}

// These four statuses are taken to mean that the address has lapsed. A 500 or a broken connection
// is not, since a new address would not mend it.
bool isExpiredAddressStatus(const CloudHttpError& error)
{
    const std::optional<int> status = error.status();
    return error.transport() == CloudHttpError::Transport::BadResponse && status &&
           (*status == 401 || *status == 403 || *status == 404 || *status == 410);
}

} // namespace

// The root is normalised on the way in, so a ".." segment in it already fails the construction.
OAuthDriveService::OAuthDriveService(QString rootPath, std::shared_ptr<CloudDriveSession> session,
                                     CloudHttpClientOptions options)
    : rootPath_(normalizePath(rootPath)), session_(std::move(session)),
      api_(std::make_unique<CloudHttpClient>(driveClientOptions(options, std::chrono::seconds(60)))),
      transfer_(std::make_unique<CloudHttpClient>(driveClientOptions(options, std::chrono::seconds(180))))
{
    // The other methods use session_ without testing it, so a null one is refused here.
    if (!session_) {
        throw ArgumentError(QStringLiteral("A drive connector needs its token session"));
    }
}

OAuthDriveService::~OAuthDriveService() = default;

QString OAuthDriveService::normalizePath(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList kept;
    // For example "Books\.//Comics/" becomes "/Books/Comics", and an empty path becomes "/". Only
    // a segment that is exactly ".." is refused; a name like "..a" stays.
    for (const QString& segment : text.split(QLatin1Char('/'))) {
        if (segment == QLatin1String("..")) {
            throw ArgumentError(QStringLiteral("Parent traversal is not a cloud path"));
        }
        if (!segment.isEmpty() && segment != QLatin1String(".")) {
            kept.append(segment);
        }
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

QString OAuthDriveService::remotePath(const QString& path) const
{
    // The outer pass folds the doubled slashes of the join: root "/" and path "a" first make
    // "///a", then "/a". Root "/Books" with path "/" gives "/Books".
    return normalizePath(rootPath_ + QLatin1Char('/') + normalizePath(path));
}

QCoro::Task<CloudHttpResponse> OAuthDriveService::request(ApiCall call)
{
    checkCloudTransferCancelled(call.cancelToken);
    co_await session_->ensureToken();
    bool renewed = false;
    // `attempt` counts each pass, including the one repeated after a 401, and is what the retry
    // table is asked with.
    for (int attempt = 1;; ++attempt) {
        // Read anew on each pass, so the one after a renewal carries the new token.
        const QString token = session_->result().accessToken;
        CloudHttpRequest wire;
        wire.method = call.method;
        wire.url = call.url;
        wire.headers.append({QByteArray("Authorization"), "Bearer " + token.toUtf8()});
        for (const auto& header : call.headers) {
            // Removing the same name first, whatever its case, makes the call's header replace
            // ours instead of being sent beside it.
            wire.headers.removeIf([&header](const auto& own) { return own.first.compare(header.first, Qt::CaseInsensitive) == 0; });
            wire.headers.append(header);
        }
        // Copied, not moved: a later pass has to send the same body again.
        wire.body = call.data;
        wire.cancelToken = call.cancelToken;
        wire.onSendProgress = call.onSendProgress;
        wire.maxBodyBytes = call.maxBodyBytes;
        // C++ does not allow co_await inside a catch handler, so the handler only notes the wait
        // here and the waiting is done after it.
        std::optional<std::chrono::milliseconds> throttled;
        try {
            CloudHttpResponse response = co_await api_->send(std::move(wire));
            co_return response;
        } catch (const CloudHttpError& error) {
            // Graph and Dropbox say "429, Retry-After: N" (Graph also 503): every call waits
            // as told and goes again, by the drives' retry table; a 401 renews the token once.
            if (error.kind() == CloudErrorKind::throttled) {
                throttled = cloudRetryDelay(error, attempt, apiRetryTable);
                // No delay means no further try, and the caller gets the throttling error itself.
                if (!throttled) {
                    throw;
                }
            } else if (renewed || error.status() != 401) {
                // Reached by errors other than throttling and a 401, and by a second 401 once the
                // token has been renewed.
                throw;
            }
        }
        if (throttled) {
            co_await detail::retryWaitFor(*throttled, call.cancelToken);
            checkCloudTransferCancelled(call.cancelToken);
            continue;
        }
        // Set before the renewal, so a second 401 ends in the rethrow above instead of looping.
        renewed = true;
        co_await session_->ensureToken(token);
    }
}

QJsonObject OAuthDriveService::objectData(const CloudHttpResponse& response)
{
    // The size limit for listings applies here to small answers too. Text that does not parse and
    // JSON of another kind, such as an array, fail alike.
    const std::optional<QJsonValue> value = cloud_json::parse(response.body, cloud_json::maxListingBytes);
    if (!value || !value->isObject()) {
        throw StateError(QStringLiteral("Invalid cloud drive response"), CloudErrorKind::damagedAnswer);
    }
    return value->toObject();
}

// The address, account and password play no part, as the session stands for the account; listing
// the root shows that token and folder work.
QCoro::Task<bool> OAuthDriveService::connect(QString, QString, QString, CancelToken token)
{
    co_await listFiles(QStringLiteral("/"), token);
    co_return true;
}

QCoro::Task<QByteArray> OAuthDriveService::withDownloadUrl(QString path, Action action, CancelToken token, bool reuse)
{
    // The list is keyed by the full drive path, so "a" and "/a" share an entry. downloadUrl gets
    // the caller's path and adds the root itself.
    const QString key = remotePath(path);
    for (int attempt = 1;; ++attempt) {
        checkCloudTransferCancelled(token);
        const qint64 now = session_->now();
        // An entry aged 300 or more goes and one aged 299 stays. Other paths' entries are left
        // until they are asked for or pushed out.
        downloadUrls_.removeIf([&key, now](const KnownUrl& known) {
            return known.path == key && now - known.fetchedAt >= reuseSeconds;
        });
        const auto known = std::find_if(downloadUrls_.begin(), downloadUrls_.end(),
                                        [&key](const KnownUrl& entry) { return entry.path == key; });
        QUrl url;
        // Only the first attempt may use a stored address, because a second one follows a refusal.
        // The address is copied out, as the list may change while the action is suspended.
        if (reuse && attempt == 1 && known != downloadUrls_.end()) {
            url = known->url;
        } else {
            url = co_await downloadUrl(path, token);
            if (reuse) {
                // Another read of this path may have stored an address while downloadUrl was
                // suspended; removing it keeps one entry per path.
                downloadUrls_.removeIf([&key](const KnownUrl& entry) { return entry.path == key; });
                // New entries go to the end, so with 16 present the first one is the oldest
                // stored.
                if (downloadUrls_.size() >= reuseEntries) {
                    downloadUrls_.removeFirst();
                }
                downloadUrls_.append({key, url, session_->now()});
            }
        }
        try {
            QByteArray result = co_await action(url);
            co_return result;
        } catch (const CloudHttpError& error) {
            // A 403 on the first attempt leads to a new address, even if the refused one was just
            // fetched; a 403 on the second is thrown.
            if (attempt > 1 || !isExpiredAddressStatus(error)) {
                throw;
            }
        }
        // Done without `reuse` as well, so that a later range read does not pick up the refused
        // address.
        downloadUrls_.removeIf([&key](const KnownUrl& entry) { return entry.path == key; });
    }
}

QCoro::Task<QByteArray> OAuthDriveService::fetchWhole(CloudHttpClient* client, QUrl url, CancelToken token)
{
    CloudHttpRequest request;
    request.url = url;
    request.cancelToken = token;
    // A 206 would carry just a part of the file, so it must not pass for the whole.
    request.acceptStatus = [](int status) { return status == 200; };
    const CloudHttpResponse response = co_await client->send(std::move(request));
    QByteArray body = response.body;
    co_return body;
}

// Both ends are inclusive: 0 and 99 ask for "bytes=0-99", which is 100 bytes, and the body limit
// becomes 101.
QCoro::Task<QByteArray> OAuthDriveService::fetchRange(CloudHttpClient* client, QUrl url, qint64 start, qint64 end,
                                                      CancelToken token)
{
    CloudHttpRequest request;
    request.url = url;
    request.headers.append({QByteArray("Range"), "bytes=" + QByteArray::number(start) + "-" + QByteArray::number(end)});
    // A compressed body would not have the length that checkedRange works out from the byte
    // positions.
    request.headers.append({QByteArray("Accept-Encoding"), "identity"});
    request.cancelToken = token;
    // A 200 would mean that the server ignored the range and is sending the file from its
    // beginning.
    request.acceptStatus = [](int status) { return status == 206; };
    // A range answer is never longer than asked; a little slack lets a longer one be seen
    // and refused rather than cut.
    request.maxBodyBytes = std::min<qint64>(end - start + 1, qint64(256) << 20) + 1;
    const CloudHttpResponse response = co_await client->send(std::move(request));
    co_return checkedRange(response, start, end);
}

QByteArray OAuthDriveService::checkedRange(const CloudHttpResponse& response, qint64 start, qint64 end)
{
    // Eighteen digits fit into a qint64, so the conversions below cannot overflow.
    static const QRegularExpression pattern(QStringLiteral(R"(^bytes (\d{1,18})-(\d{1,18})/(\d{1,18}|\*)$)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(response.header("content-range")));
    if (match.hasMatch()) {
        const qint64 first = match.captured(1).toLongLong();
        const qint64 last = match.captured(2).toLongLong();
        // The answer may stop early, as it does at the end of a file: asked for 900 to 1099 of
        // 1000 bytes, "bytes 900-999/1000" with a body of 100 bytes passes. A different start is
        // refused.
        if (first == start && last <= end && last >= first && response.body.size() == last - start + 1) {
            return response.body;
        }
    }
    throw StateError(QStringLiteral("Invalid cloud range response"));
}

QCoro::Task<> OAuthDriveService::downloadFile(QString remotePath, QString localPath, CancelToken token,
                                              Progress onProgress)
{
    CloudHttpClient* client = transfer_.get();
    // Retries on one address happen inside the action; withDownloadUrl acts on an error only once
    // it leaves the action. The bytes it returns are ignored, as the content goes to localPath.
    const Action action = [client, localPath, token, onProgress](QUrl url) {
        return retriedCloudDownload(client, url, localPath, token, onProgress);
    };
    co_await withDownloadUrl(remotePath, action, token);
}

QCoro::Task<QByteArray> OAuthDriveService::downloadFileToBytes(QString path, CancelToken token)
{
    CloudHttpClient* client = transfer_.get();
    const Action action = [client, token](QUrl url) {
        return retryCloudTransfer([client, url, token]() { return fetchWhole(client, url, token); }, token);
    };
    QByteArray bytes = co_await withDownloadUrl(path, action, token);
    co_return bytes;
}

QCoro::Task<QByteArray> OAuthDriveService::readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token)
{
    // `end` is inclusive, so equal values read one byte and an empty range cannot be asked for.
    if (start < 0 || end < start) {
        throw ArgumentError(QStringLiteral("Invalid byte range"));
    }
    CloudHttpClient* client = transfer_.get();
    const Action action = [client, start, end, token](QUrl url) {
        return retryCloudTransfer([client, url, start, end, token]() { return fetchRange(client, url, start, end, token); },
                                  token);
    };
    // `reuse` is set here, so successive ranges of one file can share an address.
    QByteArray bytes = co_await withDownloadUrl(remotePath, action, token, true);
    co_return bytes;
}

qint64 OAuthDriveService::uploadSize(const QString& localPath)
{
    const QFileInfo local(localPath);
    if (!local.isFile()) {
        throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath, QStringLiteral("not a file"));
    }
    return local.size();
}

// Brings at most `limit` bytes into memory, whatever the file's size is by now; callers measure it
// with uploadSize first.
QByteArray OAuthDriveService::readSmallUpload(const QString& localPath, qint64 limit)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath, file.errorString());
    }
    return file.read(limit);
}

QCoro::Task<> OAuthDriveService::publishUploadedFile(QString, QString finalPath, QString localPath, CancelToken token)
{
    checkCloudTransferCancelled(token);
    co_await uploadFile(finalPath, localPath, token);
}

QCoro::Task<> OAuthDriveService::publishUploadedFileIf(QString, QString finalPath, QString localPath, CancelToken token,
                                                       CloudWriteCondition condition)
{
    checkCloudTransferCancelled(token);
    // An empty callback: uploadFileIf has to test it before calling it.
    const Progress silent;
    co_await uploadFileIf(finalPath, localPath, token, silent, condition);
}

QCoro::Task<> OAuthDriveService::uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress)
{
    const CloudWriteCondition none;
    co_await uploadFileIf(remotePath, localPath, token, std::move(onProgress), none);
}

QCoro::Task<> OAuthDriveService::renameFile(QString, QString, CancelToken token)
{
    // With the co_return below this is a coroutine, so the error comes out of the awaited task,
    // not out of the call.
    throw UnsupportedError(connectorName() + QStringLiteral(" does not support rename"));
    co_return;
}
