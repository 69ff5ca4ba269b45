#pragma once

#include "app/service/cloud/cloud_oauth_client.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/cloud/cloud_secret_storage.h"
#include "platform/cancel_token.h"

#include <QDateTime>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CloudSyncAccounts;

// A OneDrive or Dropbox sign-in through the token broker, from the session to the saved
// tokens: `begin` refuses before anything is sent when no broker is set or no keychain
// can keep the tokens, stores the pending sign-in and opens the browser on the broker's
// address (https only); `poll` asks the broker once and saves a result; `resume` is the
// start-up and return handler that picks up a pending sign-in.
//
// The sync account's tokens are saved into CloudSyncAccounts. A mount's tokens stay in
// the pending record, result included, until the mount pages take them.
class CloudOAuthSignInFlow {
public:
    static inline const QString brokerSettingKey = QStringLiteral("oauthBrokerUrl");

    struct Environment {
        CloudSecretStorage storage;
        // Why tokens cannot be stored; empty while the keychain works.
        std::function<QString()> keychainProblem;
        std::function<std::shared_ptr<CloudOAuthClient>(const QString& provider, const QString& backendUrl)> client;
        std::function<bool(const QUrl&)> openBrowser;
        std::function<QDateTime()> now;
        CloudSyncAccounts* syncAccounts = nullptr;
        QString appVersion;
        std::function<QCoro::Task<QString>()> clientInstanceId;

        // The application's: the keychain, the system browser, the settings' accounts.
        static Environment application();
    };

    enum class Outcome { pending, saved, kept, dropped };
    struct PollResult {
        Outcome outcome = Outcome::pending;
        QString code; // the broker's code of a dead session
    };

    // The broker address setting; empty until someone sets one up.
    static QString configuredBroker();
    // https, or http to this machine (a local broker while testing).
    static bool isOpenableAuthUrl(const QUrl& url);

    static QCoro::Task<PendingCloudOAuth> begin(Environment environment, QString provider, QString backendUrl,
                                                bool isSync, std::optional<qint64> mountId,
                                                std::optional<QString> bindingId);
    static QCoro::Task<PollResult> poll(Environment environment, PendingCloudOAuth pending);
    static QCoro::Task<> resume(Environment environment);
    // No sign-in is pending: a sync sign-in marked as running ends.
    static void endIdleSyncSignIns(CloudSyncAccounts* accounts);
    // Polls until the sign-in ends: every `interval`, at once when the browser returns
    // (the flow is the return handler meanwhile) and when the window becomes active again.
    // A failed poll whose error is worth another try waits for the next turn. Cancelling
    // drops the pending sign-in ("CANCELLED").
    static QCoro::Task<PollResult> waitForResult(Environment environment, PendingCloudOAuth pending, CancelToken cancel,
                                                 std::chrono::milliseconds interval = std::chrono::seconds(2));
};
