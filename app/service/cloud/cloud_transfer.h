#pragma once

#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_http_client.h"
#include "platform/cancel_token.h"

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// The transfer helpers every HTTP connector shares. A default-constructed CancelToken is
// "cannot cancel": nobody holds it to cancel.

using CloudRetryPredicate = std::function<bool(const CloudHttpError&)>;
using CloudProgress = std::function<void(qint64 done, qint64 total)>;

// Throws CancelledError ("Cloud transfer cancelled") when the token was cancelled.
void checkCloudTransferCancelled(const CancelToken& token);

// Timeouts, connection failures (and protocol or socket failures of unknown kind), 408,
// 429 and 5xx. A cancellation is a CancelledError, never retried.
bool isRetryableCloudTransferError(const CloudHttpError& error);

// Waits for `duration`, ending early when the token is cancelled (without throwing).
QCoro::Task<> waitForCloudRetry(std::chrono::milliseconds duration, CancelToken token);

// Tests see the waits without spending them; nullptr restores real waits.
using CloudRetryWait = std::function<QCoro::Task<>(std::chrono::milliseconds, CancelToken)>;
void setCloudRetryWaitForTesting(CloudRetryWait wait);

// Downloads `url` into `targetPath` through a temporary folder ".tarvo-download-XXXXXX"
// beside it: only status 200 counts, the length is checked against Content-Length unless
// the answer is compressed ("Incomplete cloud file download"), and the file replaces the
// target only when complete. The folder goes in every case.
QCoro::Task<> downloadCloudFile(CloudHttpClient& client, QUrl url, QString targetPath, CancelToken token,
                                CloudProgress onProgress, CloudHttpRequest options = {});

// `downloadCloudFile` under `retryCloudTransfer`'s rule; an empty array on success, so it
// serves as the action of a download address (a connector's "with download URL").
QCoro::Task<QByteArray> retriedCloudDownload(CloudHttpClient* client, QUrl url, QString targetPath, CancelToken token,
                                             CloudProgress onProgress);

// The bytes start..end (inclusive) of an answer to a range request. A 200 (the range was
// ignored) is cut to the range; a 206 needs Content-Range "bytes S-E/T" with S = start,
// E within the range, a body of E - S + 1 bytes and a total past E, and E = end unless
// the file ends at E. Else the StateError "Missing <name> content range" or "Invalid
// <name> content range".
QByteArray sliceRangeAnswer(const CloudHttpResponse& response, qint64 start, qint64 end, const QString& name);

// A download's own folder "<prefix>XXXXXX" (".tarvo-download-", ".tarvo-ftp-"...) made
// beside the target, holding the file "file"; the folder goes with this object, so a
// failed or cancelled download leaves nothing behind and the target as it was.
class PartialDownload {
public:
    PartialDownload(const QString& targetPath, const QString& prefix);
    const QString& filePath() const { return file_; }
    // Renames the file over the target in one step (rename(2)); an empty file is made first
    // when nothing was written.
    void moveIntoPlace(const QString& failure = QStringLiteral("Cannot move the downloaded file into place"));

private:
    QString target_;
    std::unique_ptr<QTemporaryDir> folder_;
    QString file_;
};

// Puts an upload over the final file through a backup: final to backup, temporary to
// final, and the backup back when that fails. A failed restore too gives the
// FileSystemError "<label> snapshot publication failed: E1; restore failed: E2; previous
// snapshot retained" with the backup's path; a restored one passes E1 on.
using CloudRename = std::function<QCoro::Task<>(QString from, QString to)>;
QCoro::Task<> replaceThroughBackup(CloudRename rename, QString temporary, QString final, QString backup, QString label);

// How a connector retries one call. A throttled answer (429, or 503 with Retry-After)
// waits as long as the server said, unless that is past `longestWait` (then the call fails
// at once, its retryAfterSeconds() telling the caller); without a Retry-After it waits
// attempt × `step`, as other retried failures do. At most `attempts` tries in all. The
// waits end early on cancellation, and tests see them through setCloudRetryWaitForTesting.
struct CloudRetryTable {
    int attempts = 3;
    std::chrono::milliseconds step{250};
    std::chrono::seconds longestWait{60};
};

// The wait before attempt `attempt` + 1 of a call that failed with `error`, which the
// caller already judged worth retrying; none when the table says the call ends here.
std::optional<std::chrono::milliseconds> cloudRetryDelay(const CloudHttpError& error, int attempt,
                                                         const CloudRetryTable& table);

// Sends `request` on `client`; a throttled answer is waited out by `table` and the request
// sent again (the same request: a 429 or 503 was not acted on). Anything else passes on.
QCoro::Task<CloudHttpResponse> sendWaitingOutThrottling(CloudHttpClient& client, CloudHttpRequest request,
                                                        CloudRetryTable table = {});

namespace detail {
QCoro::Task<> retryWait(int attempt, const CancelToken& token, std::chrono::milliseconds step);
QCoro::Task<> retryWaitFor(std::chrono::milliseconds duration, const CancelToken& token);
} // namespace detail

// Runs `operation` (a callable giving a QCoro::Task) by `table` (3 tries by default): a
// CloudHttpError the predicate accepts is retried after the table's wait (a throttled
// answer's Retry-After, else attempt × 250 ms), anything else passes at once, and the last
// error passes unchanged. The callable is copied into the coroutine's frame.
template <typename Operation>
auto retryCloudTransfer(Operation operation, CancelToken token, CloudRetryPredicate shouldRetry = {},
                        CloudRetryTable table = {}) -> decltype(operation())
{
    using Result = typename decltype(operation())::value_type;
    for (int attempt = 1;; ++attempt) {
        checkCloudTransferCancelled(token);
        std::chrono::milliseconds delay{0};
        try {
            if constexpr (std::is_void_v<Result>) {
                co_await operation();
                co_return;
            } else {
                Result result = co_await operation();
                co_return result;
            }
        } catch (const CloudHttpError& error) {
            if (!(shouldRetry ? shouldRetry(error) : isRetryableCloudTransferError(error))) {
                throw;
            }
            const std::optional<std::chrono::milliseconds> wait = cloudRetryDelay(error, attempt, table);
            if (!wait) {
                throw;
            }
            delay = *wait;
        }
        co_await detail::retryWaitFor(delay, token);
        checkCloudTransferCancelled(token);
    }
}
