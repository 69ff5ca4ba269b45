/*
 * Downloads cloud files, cuts range answers, swaps uploads in through a backup and paces repeated
 * calls. After a failure worth retrying, cloudRetryDelay() gives the wait or ends the retries, and
 * detail::retryWaitFor() spends it. Waits end quietly on cancellation, so a retry loop has to
 * check the token after each one. A download is written to its own temporary folder and reaches
 * the target by one rename after its checks.
 */
#include "app/service/cloud/cloud_transfer.h"

#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <filesystem>

namespace {

// One override for the whole process; while it is empty, retryWaitFor() uses the real timer.
CloudRetryWait& retryWaitOverride()
{
    static CloudRetryWait wait;
    return wait;
}

} // namespace

void checkCloudTransferCancelled(const CancelToken& token)
{
    if (token.isCancelled()) {
        throw CancelledError(QStringLiteral("Cloud transfer cancelled"));
    }
}

bool isRetryableCloudTransferError(const CloudHttpError& error)
{
    // A known status decides alone: 404 is final, 503 is retried. A BadResponse without one falls
    // through to the transport tests.
    if (error.transport() == CloudHttpError::Transport::BadResponse && error.status()) {
        return error.hasTransientStatus();
    }
    // Unknown failures count when the HTTP stack or the socket reported them.
    return error.isTransientTransport() ||
           (error.transport() == CloudHttpError::Transport::Unknown && !error.transportError().isEmpty());
}

QCoro::Task<> waitForCloudRetry(std::chrono::milliseconds duration, CancelToken token)
{
    if (token.isCancelled()) {
        co_return;
    }
    // The timer is shared with the cancel callback, which may run after this frame ends.
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    // Restarting with 0 makes the timer fire; stopping it would leave the coroutine waiting for a
    // timeout that never comes.
    token.onCancel([weak = std::weak_ptr<QTimer>(timer)]() {
        if (auto alive = weak.lock(); alive && alive->isActive()) {
            alive->start(0); // ends the wait on the next turn of the loop
        }
    });
    // The callback ignores a timer that is not running yet, so a cancellation up to this point has
    // to be caught here.
    if (token.isCancelled()) {
        co_return;
    }
    timer->start(duration);
    co_await *timer;
}

void setCloudRetryWaitForTesting(CloudRetryWait wait)
{
    retryWaitOverride() = std::move(wait);
}

std::optional<std::chrono::milliseconds> cloudRetryDelay(const CloudHttpError& error, int attempt,
                                                         const CloudRetryTable& table)
{
    // Attempts count from 1. With the default table and no Retry-After, the first failure waits
    // 250 ms, the second 500 ms, and the third ends the retries.
    if (attempt >= table.attempts) {
        return std::nullopt;
    }
    if (error.kind() == CloudErrorKind::throttled) {
        if (const std::optional<int> seconds = error.retryAfterSeconds()) {
            // With the default limit, a Retry-After of 60 is waited out and 61 ends the call. A
            // negative value becomes a zero wait.
            if (std::chrono::seconds(*seconds) > table.longestWait) {
                return std::nullopt; // longer than anyone waits for a page: the caller says so
            }
            return std::chrono::seconds(std::max(0, *seconds));
        }
    }
    return table.step * attempt;
}

QCoro::Task<CloudHttpResponse> sendWaitingOutThrottling(CloudHttpClient& client, CloudHttpRequest request,
                                                        CloudRetryTable table)
{
    for (int attempt = 1;; ++attempt) {
        // Filled in the handler but spent after it, since C++ allows no co_await inside a catch
        // block.
        std::optional<std::chrono::milliseconds> wait;
        try {
            CloudHttpResponse response = co_await client.send(request);
            co_return response;
        } catch (const CloudHttpError& error) {
            if (error.kind() != CloudErrorKind::throttled) {
                throw;
            }
            wait = cloudRetryDelay(error, attempt, table);
            if (!wait) {
                throw;
            }
        }
        co_await detail::retryWaitFor(*wait, request.cancelToken);
        // A cancelled wait returns normally; without this check the request would be sent once
        // more.
        checkCloudTransferCancelled(request.cancelToken);
    }
}

QCoro::Task<> detail::retryWait(int attempt, const CancelToken& token, std::chrono::milliseconds step)
{
    // Ignores Retry-After and any longest wait: attempt 2 with a 250 ms step waits 500 ms.
    co_await retryWaitFor(step * attempt, token);
}

QCoro::Task<> detail::retryWaitFor(std::chrono::milliseconds duration, const CancelToken& token)
{
    if (const CloudRetryWait& wait = retryWaitOverride()) {
        co_await wait(duration, token);
    } else {
        co_await waitForCloudRetry(duration, token);
    }
}

// The client is held by pointer, so it must outlive the returned task. Each try gets a new
// temporary folder and starts from the first byte.
QCoro::Task<QByteArray> retriedCloudDownload(CloudHttpClient* client, QUrl url, QString targetPath, CancelToken token,
                                             CloudProgress onProgress)
{
    // Named, not a temporary: the coroutine copies it into its frame.
    const auto attempt = [client, url, targetPath, token, onProgress]() {
        return downloadCloudFile(*client, url, targetPath, token, onProgress);
    };
    co_await retryCloudTransfer(attempt, token);
    co_return QByteArray();
}

QByteArray sliceRangeAnswer(const CloudHttpResponse& response, qint64 start, qint64 end, const QString& name)
{
    if (response.status == 200) {
        const qint64 length = response.body.size();
        // For bytes 10 to 19 of a 15-byte body, the cut gives min(20, 15) - 10 = 5 bytes. A start
        // at or past the end gives an empty array, not an error.
        if (start >= length) {
            return {};
        }
        return response.body.mid(start, std::min(end + 1, length) - start);
    }
    const std::optional<CloudHttpClient::ContentRange> range = CloudHttpClient::contentRange(response.header("content-range"));
    if (!range) {
        throw StateError(QStringLiteral("Missing ") + name + QStringLiteral(" content range"));
    }
    const auto [first, last, total] = *range;
    const bool shaped = first == start && last >= start && last <= end && response.body.size() == last - start + 1 &&
                        (!total || *total > last);
    // A short answer is accepted only at the file's end. For 0 to 99, "bytes 0-49/50" passes
    // because 50 == 49 + 1, while a total of 200 or an unknown one fails.
    if (shaped && (last == end || (total && *total == last + 1))) {
        return response.body;
    }
    throw StateError(QStringLiteral("Invalid ") + name + QStringLiteral(" content range"));
}

QCoro::Task<> downloadCloudFile(CloudHttpClient& client, QUrl url, QString targetPath, CancelToken token,
                                CloudProgress onProgress, CloudHttpRequest options)
{
    PartialDownload download(targetPath, QStringLiteral(".tarvo-download-"));
    const QString partial = download.filePath();

    // The caller's options come first; the fields set below overwrite theirs.
    CloudHttpRequest request = std::move(options);
    request.url = url;
    request.responseFile = partial;
    request.cancelToken = token;
    request.acceptStatus = [](int status) { return status == 200; };
    request.onReceiveProgress = std::move(onProgress);
    CloudHttpResponse response;
    try {
        response = co_await client.send(std::move(request));
    } catch (const CloudHttpError& error) {
        // The head arrived and the body broke off: the same failure as a short body.
        if (error.transport() == CloudHttpError::Transport::ConnectionError && error.status() == 200) {
            throw CloudHttpError(CloudHttpError::Transport::ConnectionError,
                                 QStringLiteral("Incomplete cloud file download"), std::nullopt, {},
                                 error.transportError());
        }
        throw;
    }
    // Checked before the rename, so a download cancelled as it finished leaves the target alone.
    checkCloudTransferCancelled(token);

    bool lengthKnown = false;
    const qint64 expected = response.header("content-length").trimmed().toLongLong(&lengthKnown);
    const QByteArray encoding = response.header("content-encoding").trimmed().toLower();
    const qint64 actual = QFileInfo(partial).size();
    // Content-Length counts bytes as sent, which can differ from the file once a compressed body
    // is unpacked. A missing or unreadable length skips the check, and a file never created counts
    // as 0 bytes.
    if (lengthKnown && (encoding.isEmpty() || encoding == "identity") && actual != expected) {
        throw CloudHttpError(CloudHttpError::Transport::ConnectionError, QStringLiteral("Incomplete cloud file download"));
    }
    download.moveIntoPlace();
}

PartialDownload::PartialDownload(const QString& targetPath, const QString& prefix) : target_(targetPath)
{
    const QString parent = QFileInfo(targetPath).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw FileSystemError(QStringLiteral("Cannot create the download folder"), parent);
    }
    // Being beside the target keeps both on one file system, which the later rename needs.
    folder_ = std::make_unique<QTemporaryDir>(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!folder_->isValid()) {
        throw FileSystemError(QStringLiteral("Cannot create the download folder"), parent, folder_->errorString());
    }
    folder_->setAutoRemove(true); // removed on every way out of the download
    file_ = folder_->filePath(QStringLiteral("file"));
}

// Call it once per download: after a successful move the file is gone from the folder, so a second
// call would put an empty file over the target.
void PartialDownload::moveIntoPlace(const QString& failureText)
{
    if (!QFile::exists(file_)) {
        // An empty body never opened the file.
        QFile empty(file_);
        if (!empty.open(QIODevice::WriteOnly)) {
            throw FileSystemError(QStringLiteral("Cannot write the downloaded file"), file_, empty.errorString());
        }
    }
    // rename(2) replaces the target in one step: an earlier file stays until then.
    std::error_code failure;
    std::filesystem::rename(QFile::encodeName(file_).toStdString(), QFile::encodeName(target_).toStdString(), failure);
    if (failure) {
        throw FileSystemError(failureText, target_, QString::fromStdString(failure.message()));
    }
}

QCoro::Task<> replaceThroughBackup(CloudRename rename, QString temporary, QString final, QString backup, QString label)
{
    // If this rename fails, its error passes on and nothing else is tried.
    co_await rename(final, backup);
    // Kept as a pointer because the restore has to be awaited outside the catch block.
    std::exception_ptr published;
    try {
        co_await rename(temporary, final);
    } catch (...) {
        published = std::current_exception();
    }
    // On success the backup is left where it is.
    if (!published) {
        co_return;
    }
    std::exception_ptr restored;
    try {
        co_await rename(backup, final);
    } catch (...) {
        restored = std::current_exception();
    }
    if (restored) {
        throw FileSystemError(label + QStringLiteral(" snapshot publication failed: ") + errorText(published) +
                                  QStringLiteral("; restore failed: ") + errorText(restored) +
                                  QStringLiteral("; previous snapshot retained"),
                              backup);
    }
    // The earlier file is back in place, so the first error goes on with its own type.
    std::rethrow_exception(published);
}
