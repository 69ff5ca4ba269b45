#include "app/errors/cloud_oauth_exception.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/service/cloud/cloud_oauth_pending_store.h"
#include "app/service/cloud/cloud_oauth_return_service.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/keychain_store.h"
#include "app/service/main_controller.h"
#include "app/service/secure_storage_service.h"
#include "app/service/shared_files_channel.h"
#include "platform/preferences_store.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/support/child_test_environment.h"
#include "tests/support/qstring_print.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The sign-in's world on the stand-ins: its secrets, a browser that only records where
// it was sent, and the sync accounts on the same secrets.
struct SignInWorld {
    // The same storage goes to the flow, through environment(), and to the accounts, so a pending
    // record written by one can be found by the other.
    explicit SignInWorld(CloudSecretStorage storage) : storage_(storage), accounts_(accountOptions(storage)) {}

    // Each call builds a new Environment, but its callbacks and account pointer lead back into
    // this object. State therefore carries over from a begin to a later poll, and the world must
    // outlive every task given one of these.
    CloudOAuthSignInFlow::Environment environment()
    {
        CloudOAuthSignInFlow::Environment environment;
        environment.storage = storage_;
        // The field is read when the flow asks, not when the environment is built.
        environment.keychainProblem = [this]() { return keychainProblem; };
        environment.client = [](const QString& provider, const QString& backendUrl) {
            return std::make_shared<CloudOAuthClient>(provider, backendUrl, CloudStandins::trusting());
        };
        // Returning true tells the flow that the browser opened, though no page has been requested
        // yet. The session stays unfinished until signInInBrowser() fetches the address.
        environment.openBrowser = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        environment.now = []() { return QDateTime::currentDateTimeUtc(); };
        environment.syncAccounts = &accounts_;
        environment.appVersion = QStringLiteral("1.0.0");
        environment.clientInstanceId = []() { return instanceId(); };
        return environment;
    }
    // The user signs in on the page the browser was sent to.
    void signInInBrowser()
    {
        // Guards last() below, which must not be called on an empty list. A fatal assertion leaves
        // only this helper, so the calling test carries on after it.
        ASSERT_FALSE(opened.isEmpty());
        CloudHttpClient browser(CloudStandins::trusting());
        CloudHttpRequest request;
        // The newest address is used, so after several begins it is the latest sign-in that gets
        // finished.
        request.url = opened.last();
        runTask(browser.send(request));
    }
    CloudSyncAccounts& accounts() { return accounts_; }

    QString keychainProblem;
    QList<QUrl> opened;

private:
    // A static coroutine holds no pointer to the world, so its task does not depend on one.
    static QCoro::Task<QString> instanceId() { co_return QStringLiteral("install-1"); }
    static CloudSyncAccounts::Options accountOptions(CloudSecretStorage storage)
    {
        CloudSyncAccounts::Options options;
        options.storage = storage;
        return options;
    }
    CloudSecretStorage storage_;
    CloudSyncAccounts accounts_;
};

// Reduces an attempt to one comparable string: the code of a CloudOAuthException, the text of
// another TarvoError, or "(began)" when nothing was thrown. Exceptions of other kinds pass through
// and fail the test.
QString failureCode(QCoro::Task<PendingCloudOAuth> task)
{
    // Handlers are tried in order, so the CloudOAuthException one has to stand first to win for an
    // error that matches both.
    try {
        runTask(std::move(task));
    } catch (const CloudOAuthException& error) {
        return error.code();
    } catch (const TarvoError& error) {
        return error.toString();
    }
    return QStringLiteral("(began)");
}

TEST(CloudOAuthSignInFlow, RefusesBeforeAnythingIsSentWithoutABrokerOrAKeychain)
{
    REQUIRE_CLOUD_STANDINS();
    MemorySecrets secrets;
    SignInWorld world(secrets.storage());
    // No keychain problem is set yet, so the missing broker address is the only obstacle here.
    EXPECT_EQ(failureCode(CloudOAuthSignInFlow::begin(world.environment(), QStringLiteral("onedrive"), QString(), true,
                                                      std::nullopt, std::nullopt)),
              QStringLiteral("Bad state: No sign-in service is set up"));
    // The next call does pass a broker address, which leaves the keychain as the sole reason to
    // refuse.
    world.keychainProblem = QStringLiteral("no system keychain (Secret Service) is running");
    EXPECT_EQ(failureCode(CloudOAuthSignInFlow::begin(world.environment(), QStringLiteral("onedrive"),
                                                      CloudStandins::base(), true, std::nullopt, std::nullopt)),
              QStringLiteral("Bad state: No system keychain: tokens cannot be stored"));
    EXPECT_TRUE(world.opened.isEmpty());
    EXPECT_TRUE(CloudStandins::log().isEmpty());
    EXPECT_FALSE(world.accounts().authorizationInProgress());
}

TEST(CloudOAuthSignInFlow, OnlyAnHttpsAuthorizationAddressIsOpened)
{
    REQUIRE_CLOUD_STANDINS();
    MemorySecrets secrets;
    SignInWorld world(secrets.storage());
    // A local file, a script and plain http to a named host: three addresses a broker's answer
    // could carry that must not reach the browser.
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "http://broker.example/auth"}) {
        // The broker's answer is otherwise a success with a far-off expiry, so the failure can
        // only come from the address.
        CloudStandins::script(QStringLiteral("POST"), QStringLiteral("/api/v1/oauth/sessions"), 200,
                              QJsonObject{{"session_id", "s1"}, {"auth_url", address}, {"expires_at", "2099-01-01T00:00:00Z"}});
        EXPECT_EQ(failureCode(CloudOAuthSignInFlow::begin(world.environment(), QStringLiteral("dropbox"),
                                                          CloudStandins::base(), false, std::nullopt, std::nullopt)),
                  QStringLiteral("BROWSER_OPEN_FAILED"))
            << address;
    }
    EXPECT_TRUE(world.opened.isEmpty());
    // A pending record left here would describe a sign-in that the user never saw.
    EXPECT_FALSE(secrets.values.contains(CloudOAuthPendingStore::key));
    // Plain http is accepted for the loopback address, although the same scheme was refused for a
    // named host above.
    EXPECT_TRUE(CloudOAuthSignInFlow::isOpenableAuthUrl(QUrl(QStringLiteral("http://127.0.0.1:8/a"))));
}

TEST(CloudOAuthSignInFlow, ASyncSignInIsPolledSavedAndCleared)
{
    REQUIRE_CLOUD_STANDINS();
    MemorySecrets secrets;
    SignInWorld world(secrets.storage());
    const PendingCloudOAuth pending = runTask(CloudOAuthSignInFlow::begin(
        world.environment(), QStringLiteral("dropbox"), CloudStandins::base(), true, std::nullopt, std::nullopt));
    // After begin, three things must hold together: the provider is marked, the browser was sent
    // out once, and the pending record is stored. Polling before the user signs in changes none of
    // them.
    EXPECT_TRUE(world.accounts().isAuthorizing(QStringLiteral("dropbox")));
    ASSERT_EQ(world.opened.size(), 1);
    EXPECT_TRUE(secrets.values.contains(CloudOAuthPendingStore::key));
    EXPECT_EQ(runTask(CloudOAuthSignInFlow::poll(world.environment(), pending)).outcome,
              CloudOAuthSignInFlow::Outcome::pending);

    world.signInInBrowser();
    EXPECT_EQ(runTask(CloudOAuthSignInFlow::poll(world.environment(), pending)).outcome,
              CloudOAuthSignInFlow::Outcome::saved);
    // Saving the account must also release the provider and remove the pending record.
    EXPECT_FALSE(world.accounts().isAuthorizing(QStringLiteral("dropbox")));
    EXPECT_FALSE(secrets.values.contains(CloudOAuthPendingStore::key));
    ASSERT_TRUE(world.accounts().account(QStringLiteral("dropbox")));
    // The session id ties the saved account to this very sign-in.
    EXPECT_EQ(world.accounts().account(QStringLiteral("dropbox"))->authorizationSessionId, pending.session.sessionId);

    // A session the broker reports dead is dropped with its code.
    CloudStandins::script(QStringLiteral("GET"), QStringLiteral("/api/v1/oauth/sessions/*"), 410,
                          QJsonObject{{"code", "SESSION_CONSUMED"}});
    // The script covers GET only, so this begin still gets a session through its POST, and the
    // poll is what meets the 410.
    const PendingCloudOAuth again = runTask(CloudOAuthSignInFlow::begin(
        world.environment(), QStringLiteral("dropbox"), CloudStandins::base(), true, std::nullopt, std::nullopt));
    const CloudOAuthSignInFlow::PollResult dead = runTask(CloudOAuthSignInFlow::poll(world.environment(), again));
    EXPECT_EQ(dead.outcome, CloudOAuthSignInFlow::Outcome::dropped);
    // The code comes from the answer's JSON body, not from the HTTP status.
    EXPECT_EQ(dead.code, QStringLiteral("SESSION_CONSUMED"));
    EXPECT_FALSE(world.accounts().authorizationInProgress());
}

// A free coroutine taking a pointer, because its parameters are copied into the coroutine frame. A
// capturing lambda that was itself the coroutine would keep its captures in the lambda object,
// which may be gone when the body resumes.
QCoro::Task<> countPoll(int* polls)
{
    ++*polls;
    co_return;
}

TEST(CloudOAuthSignInFlow, AWaitingSignInPollsAtOnceWhenTheBrowserReturnsAndEndsWhenCancelled)
{
    REQUIRE_CLOUD_STANDINS();
    MemorySecrets secrets;
    SignInWorld world(secrets.storage());
    CloudOAuthReturnService& returns = CloudOAuthReturnService::instance();
    returns.resetForTesting();
    int startupRuns = 0;
    // initialize runs the handler once by itself, which accounts for the first of the start-up
    // runs counted below.
    runTask(returns.initialize([&startupRuns]() { return countPoll(&startupRuns); }));
    // The trailing slash leaves out the POST that creates a session, so only requests for a
    // particular session count.
    const auto resultPolls = []() { return CloudStandins::requests(QStringLiteral("/api/v1/oauth/sessions/")).size(); };

    const PendingCloudOAuth pending = runTask(CloudOAuthSignInFlow::begin(
        world.environment(), QStringLiteral("onedrive"), CloudStandins::base(), true, std::nullopt, std::nullopt));
    // An hour between polls: only the return can end this wait.
    QCoro::Task<CloudOAuthSignInFlow::PollResult> waiting =
        CloudOAuthSignInFlow::waitForResult(world.environment(), pending, CancelToken(), std::chrono::hours(1));
    // The first poll has to happen before the browser signs in. Otherwise it could already find
    // the finished session, and the test would not show that the return ends the wait.
    ASSERT_TRUE(processEventsUntil([&resultPolls]() { return resultPolls() == 1; }));
    world.signInInBrowser();
    returns.onOAuthReturn();
    EXPECT_EQ(runTask(std::move(waiting)).outcome, CloudOAuthSignInFlow::Outcome::saved);
    // One poll at the start of the wait and one on the return; a third would mean the hour's pause
    // was not kept.
    EXPECT_EQ(resultPolls(), 2);
    EXPECT_EQ(startupRuns, 1); // the waiting flow took the return, not the start-up handler
    EXPECT_TRUE(world.accounts().account(QStringLiteral("onedrive")));

    // The user gives up: the pending sign-in goes and the provider is free again.
    CancelToken cancel;
    const PendingCloudOAuth second = runTask(CloudOAuthSignInFlow::begin(
        world.environment(), QStringLiteral("onedrive"), CloudStandins::base(), true, std::nullopt, std::nullopt));
    QCoro::Task<CloudOAuthSignInFlow::PollResult> abandoned =
        CloudOAuthSignInFlow::waitForResult(world.environment(), second, cancel, std::chrono::hours(1));
    // The count runs on from the first wait: two polls there, and the third opens this one.
    ASSERT_TRUE(processEventsUntil([&resultPolls]() { return resultPolls() == 3; }));
    cancel.cancel();
    const CloudOAuthSignInFlow::PollResult given = runTask(std::move(abandoned));
    EXPECT_EQ(given.code, QStringLiteral("CANCELLED"));
    EXPECT_FALSE(secrets.values.contains(CloudOAuthPendingStore::key));
    EXPECT_FALSE(world.accounts().authorizationInProgress());
    // With no flow waiting any more, the return falls to the start-up handler, taking its runs
    // from 1 to 2.
    returns.onOAuthReturn();
    ASSERT_TRUE(processEventsUntil([&startupRuns]() { return startupRuns == 2; }));
    // The registered handler refers to the local startupRuns, so the reset comes before that
    // variable goes away.
    returns.resetForTesting();
}

// Each test reads and writes its own keychain entry on the test Secret Service.
struct KeychainSecrets {
    // The random name is fixed per object: repeated open() calls reach the same entry, while other
    // tests and parallel runs get their own.
    QString service = QStringLiteral("tarvo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Builds a new store and service each time, so two calls behave like two runs of the app that
    // share only what the keychain holds.
    std::unique_ptr<SecureStorageService> open()
    {
        return std::make_unique<SecureStorageService>(std::make_shared<KeychainStore>(service, QStringLiteral("secure_storage")));
    }
};

TEST(CloudOAuthSignInFlow, ASignInFinishedWhileTheAppWasClosedCompletesAtTheNextStart)
{
    REQUIRE_CLOUD_STANDINS();
    if (qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
        GTEST_SKIP() << "No test Secret Service: scripts/services/secret-service.sh";
    }
    QTemporaryDir prefs;
    MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(QStringLiteral("p.ini")))));
    KeychainSecrets keychain;
    QString sessionId;
    QList<QUrl> opened;
    {
        // Declared before the world that uses its secrets, and so destroyed after it. When the
        // block ends, only the keychain entry and the copied session id and address list remain.
        std::unique_ptr<SecureStorageService> secure = keychain.open();
        SignInWorld before(secure->cloudSecrets());
        sessionId = runTask(CloudOAuthSignInFlow::begin(before.environment(), QStringLiteral("onedrive"),
                                                        CloudStandins::base(), true, std::nullopt, std::nullopt))
                        .session.sessionId;
        before.signInInBrowser(); // ... and the app ends before it polls
    }
    std::unique_ptr<SecureStorageService> secure = keychain.open();
    SignInWorld after(secure->cloudSecrets());
    // This world never called begin, so the mark checked next can only come from what load() read
    // from the keychain.
    runTask(after.accounts().load());
    EXPECT_TRUE(after.accounts().isAuthorizing(QStringLiteral("onedrive"))); // no connector until it ends

    CloudOAuthReturnService& returns = CloudOAuthReturnService::instance();
    returns.resetForTesting();
    // The handler gets its own copy of the environment, but that copy still points into `after`,
    // which has to stay alive while it can run.
    const CloudOAuthSignInFlow::Environment environment = after.environment();
    // initialize runs resume as its start-up handler, and runTask waits for it, so the account can
    // be checked straight away.
    runTask(returns.initialize([environment]() { return CloudOAuthSignInFlow::resume(environment); }));
    returns.resetForTesting();
    ASSERT_TRUE(after.accounts().account(QStringLiteral("onedrive")));
    // The same id shows that the earlier session was completed, not a new one begun.
    EXPECT_EQ(after.accounts().account(QStringLiteral("onedrive"))->authorizationSessionId, sessionId);
    EXPECT_FALSE(after.accounts().authorizationInProgress());
    EXPECT_EQ(runTask(secure->getSecureData(CloudOAuthPendingStore::key, QString())), QString());
    // Reads the keychain entry itself, since the account in memory would look right even if its
    // tokens had not been stored.
    const QString stored = runTask(secure->getSecureData(CloudSyncAccounts::key(QStringLiteral("onedrive")), QString()));
    EXPECT_TRUE(stored.contains(QStringLiteral("\"refresh_token\"")));
    MainController::setCachedPrefs(nullptr);
}

// Skipped in an ordinary run. It acts only when the socket variable is set, as
// TheBrowsersReturnFromASecondLaunchPollsAtOnce does for its child process.
TEST(CloudOAuthSignInFlowChild, HandsTheBrowsersReturnToTheRunningInstance)
{
    const QString socket = qEnvironmentVariable("TARVO_TEST_OAUTH_RETURN_SOCKET");
    if (socket.isEmpty()) {
        GTEST_SKIP() << "run by the return test as the browser's launch";
    }
    SharedFilesChannel second(socket);
    // The parent already holds the socket, so this start must pass its OAuth return on and report
    // handedOver instead of becoming primary.
    EXPECT_EQ(second.start({}, true), SharedFilesChannel::Claim::handedOver);
}

TEST(CloudOAuthSignInFlow, TheBrowsersReturnFromASecondLaunchPollsAtOnce)
{
    QTemporaryDir run;
    const QString socket = run.filePath(QStringLiteral("s"));
    SharedFilesChannel first(socket);
    // The claim has to be in place before the child starts, or the child would find nobody to hand
    // over to.
    ASSERT_EQ(first.start({}), SharedFilesChannel::Claim::primary);
    CloudOAuthReturnService& returns = CloudOAuthReturnService::instance();
    returns.resetForTesting();
    int polls = 0;
    QObject::connect(&first, &SharedFilesChannel::oauthReturned, &first, []() { CloudOAuthReturnService::instance().onOAuthReturn(); });
    runTask(returns.initialize([&polls]() { return countPoll(&polls); }));
    // This one is initialize's own run, so the child's return must bring the count to exactly 2.
    EXPECT_EQ(polls, 1);

    QProcess browserLaunch;
    QProcessEnvironment environment = childTestEnvironment();
    environment.insert(QStringLiteral("TARVO_TEST_OAUTH_RETURN_SOCKET"), socket);
    browserLaunch.setProcessEnvironment(environment);
    // The program launches itself, with a filter that selects only the child suite; without it the
    // child would run this test too and launch further copies.
    browserLaunch.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=CloudOAuthSignInFlowChild.*")});
    // The child is this whole test program under the sanitizers: slow to start on a loaded
    // machine, so its deadline is a generous one that only a hang reaches.
    const std::chrono::minutes childDeadline(3);
    // The wait must keep processing events, because the child's message reaches the channel
    // through this process's event loop.
    ASSERT_TRUE(processEventsUntil([&polls]() { return polls == 2; }, childDeadline));
    // exitCode() means something only once the process has ended, and destroying a QProcess that
    // is still running kills it.
    ASSERT_TRUE(processEventsUntil([&browserLaunch]() { return browserLaunch.state() == QProcess::NotRunning; },
                                   childDeadline));
    // The count shows that the return arrived; the exit code adds that the child saw its own start
    // as handedOver.
    EXPECT_EQ(browserLaunch.exitCode(), 0) << browserLaunch.readAllStandardOutput().toStdString();
    returns.resetForTesting();
}

} // namespace
