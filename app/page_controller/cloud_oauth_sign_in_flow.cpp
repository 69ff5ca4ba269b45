/*
 * Drives a broker sign-in around one stored record, PendingCloudOAuth. begin creates the session,
 * stores the record and opens the browser; poll adds the broker's result to it and, for a sync
 * sign-in, hands the tokens to the accounts. waitForResult repeats poll while the application
 * runs, and resume does one poll from the stored record. A sync sign-in also holds a running mark
 * in CloudSyncAccounts, set by begin and released when the sign-in is saved or dropped.
 */
#include "app/page_controller/cloud_oauth_sign_in_flow.h"

#include "app/errors/cloud_oauth_exception.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/app_package_info.h"
#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_oauth_pending_store.h"
#include "app/service/cloud/cloud_oauth_return_service.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/main_controller.h"
#include "app/service/secure_storage_service.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QTimer>
#include <QHostAddress>

namespace {

// Codes after which asking again cannot help: poll drops the record for these. Any other code is
// rethrown and leaves the record stored.
bool isDeadSessionCode(const QString& code)
{
    return code == QLatin1String("SESSION_EXPIRED") || code == QLatin1String("SESSION_CONSUMED") ||
           code == QLatin1String("SESSION_NOT_FOUND") || code == QLatin1String("PROVIDER_DENIED");
}

// Looks the settings up at each call, not when the environment is built, so settings registered in
// between are found.
QCoro::Task<QString> settingsInstanceId()
{
    SettingsPageController* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    if (!settings) {
        throw StateError(QStringLiteral("The settings are not loaded yet"));
    }
    const QString id = co_await settings->getClientInstanceId();
    co_return id;
}

// Does nothing for a mount's sign-in, which never took the running mark, or when there are no
// accounts.
QCoro::Task<> endSyncSignIn(CloudSyncAccounts* accounts, const PendingCloudOAuth& pending)
{
    if (accounts && pending.isSync) {
        accounts->endAuthorization(pending.provider);
    }
    co_return;
}

// What wakes a waiting sign-in: a timer, a return, the window coming back, a cancel.
struct Wake {
    // Replaced by waitForResult at each turn. Empty before the first turn, when a wake can be
    // ignored because that turn polls at once.
    std::optional<Completer<void>> next;
    void now()
    {
        // Several sources can fire in one turn, such as the browser's return and the window
        // becoming active: the first completes the wait and the rest do nothing.
        if (next && !next->isCompleted()) {
            next->complete();
        }
    }
};

// A free coroutine with the pointer as its parameter, so its own frame keeps the Wake alive and
// nothing depends on the calling lambda's captures.
QCoro::Task<> wakeOnReturn(std::shared_ptr<Wake> wake)
{
    wake->now();
    co_return;
}

} // namespace

CloudOAuthSignInFlow::Environment CloudOAuthSignInFlow::Environment::application()
{
    Environment environment;
    SecureStorageService& secure = SecureStorageService::instance();
    environment.storage = secure.cloudSecrets();
    environment.keychainProblem = [&secure]() { return secure.unavailableReason(); };
    environment.client = [](const QString& provider, const QString& backendUrl) {
        return std::make_shared<CloudOAuthClient>(provider, backendUrl);
    };
    environment.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    environment.now = []() { return QDateTime::currentDateTimeUtc(); };
    // Without registered settings syncAccounts stays null for the life of this environment, and
    // begin and poll then throw StateError for a sync sign-in.
    if (SettingsPageController* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        environment.syncAccounts = &settings->cloudSyncAccounts();
    }
    environment.appVersion = AppPackageInfo::versionName();
    environment.clientInstanceId = []() { return settingsInstanceId(); };
    return environment;
}

QString CloudOAuthSignInFlow::configuredBroker()
{
    return MainController::cachedPreference(brokerSettingKey, QString()).trimmed();
}

// Any https address with a host passes. Plain http passes for a loopback IP or for "LocalHost" in
// any case, but not for another machine on the network. The name needs its own comparison because
// QHostAddress parses only numeric addresses and does not resolve names.
bool CloudOAuthSignInFlow::isOpenableAuthUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    const QHostAddress host(url.host());
    return url.scheme() == QLatin1String("http") &&
           (host.isLoopback() || url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0);
}

QCoro::Task<PendingCloudOAuth> CloudOAuthSignInFlow::begin(Environment environment, QString provider,
                                                          QString backendUrl, bool isSync,
                                                          std::optional<qint64> mountId,
                                                          std::optional<QString> bindingId)
{
    if (!isCloudOAuthProvider(provider)) {
        throw ArgumentError(QStringLiteral("Invalid argument: provider"));
    }
    CloudOAuthClient::requireBrokerAddress(backendUrl);
    // The first read loads the keychain, so its problem is known before anything is sent.
    co_await environment.storage.read(CloudOAuthPendingStore::key);
    if (environment.keychainProblem && !environment.keychainProblem().isEmpty()) {
        throw StateError(QStringLiteral("No system keychain: tokens cannot be stored"));
    }
    if (isSync) {
        if (!environment.syncAccounts) {
            throw StateError(QStringLiteral("The sync accounts are not loaded yet"));
        }
        // Outside the try on purpose: if this throws, no mark was taken here and the handler below
        // must not release one.
        co_await environment.syncAccounts->beginAuthorization(provider);
    }
    PendingCloudOAuth pending;
    try {
        const std::shared_ptr<CloudOAuthClient> client = environment.client(provider, backendUrl);
        const QString instance = co_await environment.clientInstanceId();
        pending.provider = provider;
        pending.backendUrl = backendUrl;
        pending.mountId = isSync ? std::nullopt : mountId;
        pending.isSync = isSync;
        pending.bindingId = bindingId;
        pending.session = co_await client->createSession(environment.appVersion, bindingId, instance);
        CloudOAuthPendingStore store(environment.storage, environment.now);
        // Stored before the browser opens, so a return or a restart from then on finds the
        // session. If the address is refused or the browser does not open, the record is cleared
        // again.
        co_await store.save(pending);
        if (!isOpenableAuthUrl(pending.session.authUrl) || !environment.openBrowser(pending.session.authUrl)) {
            co_await store.clear(pending.session.sessionId);
            throw CloudOAuthException(QStringLiteral("BROWSER_OPEN_FAILED"));
        }
    } catch (...) {
        // Releases the mark taken by beginAuthorization, which would otherwise stay set after a
        // failed start. The call is direct because co_await is not allowed inside a catch handler.
        if (isSync) {
            environment.syncAccounts->endAuthorization(provider);
        }
        throw;
    }
    co_return pending;
}

// Safe to repeat on a record that already has its result: expiry and broker are then skipped and
// only the saving is done, so tokens received before a restart are not lost to an expired session.
QCoro::Task<CloudOAuthSignInFlow::PollResult> CloudOAuthSignInFlow::poll(Environment environment,
                                                                        PendingCloudOAuth pending)
{
    CloudOAuthPendingStore store(environment.storage, environment.now);
    if (!pending.result) {
        // The limit itself counts as expired: a session ending at 12:00:00 is dropped at 12:00:00
        // without asking the broker.
        if (environment.now() >= pending.session.expiresAt) {
            co_await store.clear(pending.session.sessionId);
            co_await endSyncSignIn(environment.syncAccounts, pending);
            co_return PollResult{Outcome::dropped, QStringLiteral("SESSION_EXPIRED")};
        }
        const std::shared_ptr<CloudOAuthClient> client = environment.client(pending.provider, pending.backendUrl);
        std::optional<CloudOAuthResult> result;
        // Carries the code out of the handler, since the clean-up below has to co_await.
        QString dead;
        try {
            result = co_await client->getSessionResult(pending.session.sessionId);
        } catch (const CloudOAuthException& error) {
            if (!isDeadSessionCode(error.code())) {
                throw;
            }
            dead = error.code();
        }
        if (!dead.isEmpty()) {
            co_await store.clear(pending.session.sessionId);
            co_await endSyncSignIn(environment.syncAccounts, pending);
            co_return PollResult{Outcome::dropped, dead};
        }
        if (!result) {
            co_return PollResult{};
        }
        // Kept first: a crash from here on still finds the tokens at the next start.
        pending.result = result;
        co_await store.save(pending);
    }
    if (!pending.isSync) {
        co_return PollResult{Outcome::kept, QString()};
    }
    if (!environment.syncAccounts) {
        throw StateError(QStringLiteral("The sync accounts are not loaded yet"));
    }
    // Saved before the record is cleared. If saving throws or the application stops in between,
    // the record still holds the tokens and a later poll can save them again.
    co_await environment.syncAccounts->saveAuthorization(pending.provider, *pending.result, pending.backendUrl,
                                                         pending.bindingId, pending.session.sessionId);
    co_await store.clear(pending.session.sessionId);
    environment.syncAccounts->endAuthorization(pending.provider);
    co_return PollResult{Outcome::saved, QString()};
}

// With no stored record no sign-in can be picked up, so resume releases the mark of both
// providers.
void CloudOAuthSignInFlow::endIdleSyncSignIns(CloudSyncAccounts* accounts)
{
    if (accounts) {
        accounts->endAuthorization(QStringLiteral("onedrive"));
        accounts->endAuthorization(QStringLiteral("dropbox"));
    }
}

// The poll's outcome is discarded, while its exceptions reach the caller.
QCoro::Task<> CloudOAuthSignInFlow::resume(Environment environment)
{
    CloudOAuthPendingStore store(environment.storage, environment.now);
    const std::optional<PendingCloudOAuth> pending = co_await store.read();
    if (!pending) {
        endIdleSyncSignIns(environment.syncAccounts);
        co_return;
    }
    co_await poll(environment, *pending);
}

QCoro::Task<CloudOAuthSignInFlow::PollResult> CloudOAuthSignInFlow::waitForResult(Environment environment,
                                                                                 PendingCloudOAuth pending,
                                                                                 CancelToken cancel,
                                                                                 std::chrono::milliseconds interval)
{
    // Shared with the callbacks, since the one given to the cancel token can still be called after
    // this coroutine has ended.
    auto wake = std::make_shared<Wake>();
    CloudOAuthReturnService& returns = CloudOAuthReturnService::instance();
    // Only its address matters: it identifies this wait, so that Release clears the handler under
    // the same owner on return or on an exception.
    const int owner = 0;
    returns.setActiveHandler(&owner, [wake]() { return wakeOnReturn(wake); });
    struct Release {
        CloudOAuthReturnService& returns;
        const int* owner;
        ~Release() { returns.clearActiveHandler(owner); }
    } release{returns, &owner};
    QObject context;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, &context, [wake](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                wake->now();
            }
        });
    }
    // Queued to the application object's thread, so the completer is not touched from whichever
    // thread cancels.
    cancel.onCancel([wake]() { QMetaObject::invokeMethod(qApp, [wake]() { wake->now(); }, Qt::QueuedConnection); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &context, [wake]() { wake->now(); });
    while (true) {
        // Checked at the start of a turn, so a poll that has already ended the sign-in returns its
        // own outcome even if a cancel arrived meanwhile.
        if (cancel.isCancelled()) {
            CloudOAuthPendingStore store(environment.storage, environment.now);
            co_await store.clear(pending.session.sessionId);
            co_await endSyncSignIn(environment.syncAccounts, pending);
            co_return PollResult{Outcome::dropped, QStringLiteral("CANCELLED")};
        }
        // Renewed before the poll, not after it, so a wake during the request is kept: if the
        // browser returns while poll is running, the wait below ends at once and the next poll
        // follows without the interval.
        wake->next.emplace();
        const SharedFuture<void> woken = wake->next->future();
        try {
            const PollResult result = co_await poll(environment, pending);
            if (result.outcome != Outcome::pending) {
                co_return result;
            }
        } catch (const CloudHttpError& error) {
            if (!error.isTransientTransport() && !error.hasTransientStatus()) {
                throw;
            }
        }
        // Counted from the end of the poll: with the default 2 seconds and a request of 1 second,
        // polls start about 3 seconds apart. Starting a running timer restarts it.
        timer.start(interval);
        co_await woken;
    }
}
