#include "app/errors/cloud_oauth_exception.h"
#include "app/service/cloud/cloud_oauth_pending_store.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/cloud/one_drive_service.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace {

// Binding and access token are the only parts that vary: the first tells whose account it is, the
// second which save it came from. The expiry lies 2,200,000,000 seconds after the fixture's clock,
// so these tokens never count as expired there.
CloudOAuthResult tokens(const QString& binding, const QString& access = QStringLiteral("a"))
{
    CloudOAuthResult result;
    result.accessToken = access;
    result.refreshToken = QStringLiteral("r");
    result.expiresAt = 4'000'000'000;
    result.providerUid = QStringLiteral("uid");
    result.bindingId = binding;
    return result;
}

// Accounts on memory secrets whose connectors reach the stand-ins.
struct Accounts {
    // Members are built in the order they are declared, and options() already uses the secrets
    // while the accounts are being built, so secrets must stay above accounts.
    MemorySecrets secrets;
    qint64 now = 1'800'000'000;
    CloudSyncAccounts accounts{options()};

    CloudSyncAccounts::Options options()
    {
        CloudSyncAccounts::Options result;
        result.storage = secrets.storage();
        // The clock is read at each call, so a test that changes it later is noticed.
        result.nowSeconds = [this]() { return now; };
        result.clientFactory = [](const QString& provider, const QString& backendUrl) {
            return std::make_shared<CloudOAuthClient>(provider, backendUrl, CloudStandins::trusting());
        };
        // The provider name is ignored and a OneDrive connector is built every time; only the
        // session and root differ between connectors.
        result.connectorFactory = [](const QString&, std::shared_ptr<CloudDriveSession> session, const QString& root) {
            return std::make_shared<OneDriveService>(root, std::move(session), CloudStandins::endpoints(),
                                                     CloudStandins::trusting());
        };
        return result;
    }
};

// Gives the code of a sign-in error, the text of another app error, or "ok". Exceptions of other
// types pass through and fail the test.
QString codeOf(QCoro::Task<> task)
{
    try {
        runTask(std::move(task));
    } catch (const CloudOAuthException& error) {
        return error.code();
    } catch (const TarvoError& error) {
        return error.toString();
    }
    return QStringLiteral("ok");
}

TEST(CloudSyncAccounts, KeysExistOnlyForTheTwoProviders)
{
    EXPECT_EQ(CloudSyncAccounts::key(QStringLiteral("dropbox")), QStringLiteral("sync_dropbox_oauth_credentials"));
    // A provider without sync accounts is refused with an error instead of getting a key made from
    // its name.
    EXPECT_THROW(CloudSyncAccounts::key(QStringLiteral("baidu_netdisk")), ArgumentError);
}

TEST(CloudSyncAccounts, LoadingReadsAccountsAndAPendingSyncSignIn)
{
    Accounts a;
    a.secrets.values.insert(CloudSyncAccounts::key(QStringLiteral("onedrive")), QString());
    PendingCloudOAuth pending;
    pending.provider = QStringLiteral("dropbox");
    pending.backendUrl = QStringLiteral("https://b");
    pending.isSync = true;
    // Ten seconds remain by the fixture's own clock, 1,800,000,010 against 1,800,000,000, so the
    // sign-in is still open whatever the real date is.
    pending.session = {QStringLiteral("s"), QUrl(QStringLiteral("https://b/a")), QDateTime::fromSecsSinceEpoch(a.now + 10, Qt::UTC)};
    a.secrets.values.insert(CloudOAuthPendingStore::key, QString::fromUtf8(pending.toJson()));
    runTask(a.accounts.load());
    EXPECT_FALSE(a.accounts.account(QStringLiteral("onedrive")));
    EXPECT_TRUE(a.accounts.isAuthorizing(QStringLiteral("dropbox")));

    // The same sign-in whose session expired without a result marks nothing.
    Accounts expired;
    // Only the expiry changes, to one second before the clock, so the different outcome comes from
    // that alone.
    pending.session.expiresAt = QDateTime::fromSecsSinceEpoch(expired.now - 1, Qt::UTC);
    expired.secrets.values.insert(CloudOAuthPendingStore::key, QString::fromUtf8(pending.toJson()));
    runTask(expired.accounts.load());
    EXPECT_FALSE(expired.accounts.authorizationInProgress());

    // An account stored under the other provider's key fails the load, and the next load tries again.
    Accounts crossed;
    // The record names its provider as well as the key does; here the key says dropbox and the
    // record onedrive, and loading compares the two.
    crossed.secrets.values.insert(CloudSyncAccounts::key(QStringLiteral("dropbox")),
                                  QString::fromUtf8(tokens(QStringLiteral("b")).toJson(QStringLiteral("onedrive"), QStringLiteral("https://b")).text()));
    EXPECT_EQ(codeOf(crossed.accounts.load()), QStringLiteral("CREDENTIAL_PROVIDER_MISMATCH"));
    // With the bad record gone, a second load on the same object succeeds, which shows that the
    // failure was not remembered.
    crossed.secrets.values.clear();
    EXPECT_EQ(codeOf(crossed.accounts.load()), QStringLiteral("ok"));
}

TEST(CloudSyncAccounts, SavingChecksTheBindingAndSavesOneSignInOnce)
{
    Accounts a;
    const QString provider = QStringLiteral("onedrive");
    runTask(a.accounts.saveAuthorization(provider, tokens(QStringLiteral("b1")), QStringLiteral("https://b"), std::nullopt,
                                         QStringLiteral("s1")));
    const int writes = a.secrets.writes;
    // The same session id arrives again with another access token. Nothing is written and the
    // first token stays, so delivering one sign-in twice is harmless.
    runTask(a.accounts.saveAuthorization(provider, tokens(QStringLiteral("b1"), QStringLiteral("other")),
                                         QStringLiteral("https://b"), std::nullopt, QStringLiteral("s1")));
    EXPECT_EQ(a.secrets.writes, writes);
    EXPECT_EQ(a.accounts.account(provider)->result.accessToken, QStringLiteral("a"));

    // The fourth argument is the binding the caller believes is stored. Passing none claims there
    // is no account yet, but b1 is there, so the save is refused.
    EXPECT_EQ(codeOf(a.accounts.saveAuthorization(provider, tokens(QStringLiteral("b2")), QStringLiteral("https://b"),
                                                  std::nullopt, QStringLiteral("s2"))),
              QStringLiteral("SYNC_ACCOUNT_CHANGED"));
    // Now the expectation matches the stored b1, but the new tokens belong to b2: signing in again
    // may not switch to another account.
    EXPECT_EQ(codeOf(a.accounts.saveAuthorization(provider, tokens(QStringLiteral("b2")), QStringLiteral("https://b"),
                                                  QStringLiteral("b1"), QStringLiteral("s2"))),
              QStringLiteral("TOKEN_BINDING_ACCOUNT_MISMATCH"));
    // Expectation, stored account and new tokens all agree on b1, so a new session may replace the
    // old tokens.
    EXPECT_EQ(codeOf(a.accounts.saveAuthorization(provider, tokens(QStringLiteral("b1")), QStringLiteral("https://b"),
                                                  QStringLiteral("b1"), QStringLiteral("s3"))),
              QStringLiteral("ok"));

    const QJsonObject stored = QJsonDocument::fromJson(a.secrets.values.value(CloudSyncAccounts::key(provider)).toUtf8()).object();
    EXPECT_EQ(stored.value(QStringLiteral("authorization_session_id")).toString(), QStringLiteral("s3"));
    EXPECT_EQ(stored.value(QStringLiteral("root_path")).toString(), QStringLiteral("/"));

    // This error has no sign-in code, so codeOf returns its full text.
    EXPECT_EQ(codeOf(a.accounts.saveRootPath(provider, QStringLiteral("a/../b"))),
              QStringLiteral("Invalid argument(s): Parent traversal is not a cloud path"));
    runTask(a.accounts.saveRootPath(provider, QStringLiteral("\\Books\\")));
    EXPECT_EQ(a.accounts.account(provider)->rootPath, QStringLiteral("/Books"));
    // With no dropbox account there is nothing to attach the path to, and this is reported with
    // the same code as a changed account.
    EXPECT_EQ(codeOf(a.accounts.saveRootPath(QStringLiteral("dropbox"), QStringLiteral("/x"))),
              QStringLiteral("SYNC_ACCOUNT_CHANGED"));
}

TEST(CloudSyncAccounts, ConnectorsShareOneSessionAndRefreshesReachOnlyTheirAccount)
{
    REQUIRE_CLOUD_STANDINS();
    Accounts a;
    const QString provider = QStringLiteral("onedrive");
    CloudStandins::putFolder(QStringLiteral("graph"), QStringLiteral("/Books"));
    CloudOAuthResult signedIn = CloudStandins::account(provider);
    runTask(a.accounts.saveAuthorization(provider, signedIn, CloudStandins::base(), std::nullopt, QStringLiteral("s1")));
    runTask(a.accounts.saveRootPath(provider, QStringLiteral("/Books")));

    runTask(a.accounts.beginAuthorization(provider));
    // The wrapper drops the connector, since codeOf takes a task without a result. The accounts
    // are a parameter and not a capture, so they stay in the coroutine frame after the temporary
    // lambda is gone.
    EXPECT_EQ(codeOf([](CloudSyncAccounts* accounts) -> QCoro::Task<> {
                  co_await accounts->service(QStringLiteral("onedrive"), QStringLiteral("install-1"));
              }(&a.accounts)),
              QStringLiteral("SYNC_AUTHORIZATION_IN_PROGRESS"));
    a.accounts.endAuthorization(provider);

    std::shared_ptr<OAuthDriveService> first = runTask(a.accounts.service(provider, QStringLiteral("install-1")));
    std::shared_ptr<OAuthDriveService> second =
        runTask(a.accounts.service(provider, QStringLiteral("install-1"), QStringLiteral("/Other")));
    ASSERT_TRUE(first && second);
    // Pointer equality: both connectors hold the same session, so tokens refreshed through one
    // serve the other too.
    EXPECT_EQ(first->session(), second->session());
    EXPECT_EQ(first->rootPath(), QStringLiteral("/Books"));
    EXPECT_EQ(second->rootPath(), QStringLiteral("/Other"));
    // The root passed for the second connector applies to that connector only and is not saved.
    EXPECT_EQ(a.accounts.account(provider)->rootPath, QStringLiteral("/Books"));

    // A refresh lands in the stored account.
    CloudStandins::control(QStringLiteral("/__revoke"), {{QStringLiteral("provider"), provider}});
    // The revoked token forces a refresh while connecting. The three arguments can stay blank
    // because the session supplies the credentials.
    EXPECT_TRUE(runTask(first->connect(QString(), QString(), QString())));
    EXPECT_EQ(a.accounts.account(provider)->result, first->session()->result());
    EXPECT_EQ(a.accounts.account(provider)->result.refreshGeneration, 1);

    // After the account is removed, a refresh of the old session writes nothing.
    runTask(a.accounts.remove(provider));
    EXPECT_EQ(a.secrets.values.value(CloudSyncAccounts::key(provider)), QString());
    // Counted after the removal, which may write to the secrets itself, so that only a late write
    // by the old session would change the number.
    const int writes = a.secrets.writes;
    CloudStandins::control(QStringLiteral("/__revoke"), {{QStringLiteral("provider"), provider}});
    // The first connector still holds the old session; its refresh finds no account to save to,
    // and the call fails with that error.
    EXPECT_EQ(failureOf(first->listFiles(QStringLiteral("/"))), QStringLiteral("CloudOAuthException: SYNC_ACCOUNT_CHANGED"));
    EXPECT_EQ(a.secrets.writes, writes);
    // Without an account the result is a null pointer, not an exception.
    EXPECT_FALSE(runTask(a.accounts.service(provider, QStringLiteral("install-1"))));
}

} // namespace
