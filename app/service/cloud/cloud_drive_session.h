#pragma once

#include "app/service/cloud/cloud_oauth_client.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "platform/shared_future.h"

#include <functional>
#include <memory>
#include <optional>

// The tokens of one signed-in drive account, shared by every connector of that account
// (one per mount, one per sync provider), so a refresh token is sent once and a renewed
// access token reaches every user at once. Renewal is single-flight: callers that find a
// renewal running wait for that same one.
class CloudDriveSession : public std::enable_shared_from_this<CloudDriveSession> {
public:
    struct Options {
        CloudOAuthResult result;
        std::shared_ptr<CloudOAuthClient> client;
        QString clientInstanceId;
        // Stores renewed tokens (the mount's credentials, or the sync account). Required.
        std::function<QCoro::Task<>(CloudOAuthResult)> onTokenUpdated;
        // Whether this session still belongs to the account as configured; none: always.
        std::function<bool()> isCurrent;
        // Seconds since 1970; tests give their own clock.
        std::function<qint64()> nowSeconds;
    };

    static std::shared_ptr<CloudDriveSession> create(Options options);

    const CloudOAuthResult& result() const { return result_; }
    // Tokens reloaded from the keychain (another device refreshed them) replace these,
    // unless renewed ones still wait to be stored.
    void replaceResult(CloudOAuthResult result)
    {
        if (!unsaved_) {
            result_ = std::move(result);
        }
    }
    const CloudOAuthClient& client() const { return *client_; }
    // The session's clock, seconds since 1970.
    qint64 now() const { return now_(); }

    // Makes `result` hold a usable access token: renewed 60 s before expiry, or when
    // `rejectedToken` is still the current one (a token someone else replaced is not
    // renewed again). Tokens renewed but not yet stored are stored first.
    QCoro::Task<> ensureToken(std::optional<QString> rejectedToken = std::nullopt);
    // Waits for a renewal that runs, if any; fails when it fails.
    QCoro::Task<> waitForRefresh();

private:
    explicit CloudDriveSession(Options options);
    static QCoro::Task<> ensure(std::shared_ptr<CloudDriveSession> self, std::optional<QString> rejectedToken);
    static QCoro::Task<> update(std::shared_ptr<CloudDriveSession> self, bool refreshDue);

    CloudOAuthResult result_;
    std::shared_ptr<CloudOAuthClient> client_;
    QString clientInstanceId_;
    std::function<QCoro::Task<>(CloudOAuthResult)> onTokenUpdated_;
    std::function<bool()> isCurrent_;
    std::function<qint64()> now_;
    std::optional<SharedFuture<void>> refreshing_;
    quint64 refreshGeneration_ = 0;
    std::optional<CloudOAuthResult> unsaved_;
};
