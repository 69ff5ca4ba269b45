/*
 * Exercises how a cloud sign-in is kept while pending, resumed when it returns and finally saved
 * as credentials, with secrets held in memory and time supplied by the test. The store cases go
 * through MemorySecrets and then look into its map, since what stays stored matters as much as
 * what read returns. The return service is one shared instance, so both of its cases reset it at
 * the start and at the end. runTask drives single tasks, while overlapping handler runs are
 * started by onOAuthReturn and observed by pumping events.
 */
#include "app/errors/cloud_oauth_exception.h"
#include "app/service/cloud/cloud_oauth_credentials.h"
#include "app/service/cloud/cloud_oauth_pending_store.h"
#include "app/service/cloud/cloud_oauth_return_service.h"
#include "platform/diagnostics.h"
#include "platform/shared_future.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace {

const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Leaves result unset, which is what makes the record subject to expiry; a test that needs a
// finished sign-in fills it in.
PendingCloudOAuth pendingSignIn(const QString& sessionId, QDateTime expiresAt)
{
    PendingCloudOAuth pending;
    pending.provider = QStringLiteral("dropbox");
    pending.backendUrl = QStringLiteral("https://broker");
    pending.session = {sessionId, QUrl(QStringLiteral("https://broker/auth")), expiresAt};
    return pending;
}

CloudOAuthResult someResult()
{
    CloudOAuthResult result;
    result.accessToken = QStringLiteral("a");
    result.refreshToken = QStringLiteral("r");
    result.expiresAt = 1'900'000'000;
    result.providerUid = QStringLiteral("u");
    result.bindingId = QStringLiteral("b");
    return result;
}

TEST(CloudOAuthPendingStore, AnExpiredRecordWithoutResultGoesAndOneWithAResultStays)
{
    MemorySecrets secrets;
    QDateTime now = start;
    // The clock captures now by reference, so a later assignment to now moves the store's time
    // without waiting.
    CloudOAuthPendingStore store(secrets.storage(), [&now]() { return now; });
    EXPECT_FALSE(runTask(store.read()));

    runTask(store.save(pendingSignIn(QStringLiteral("s1"), start.addSecs(60))));
    ASSERT_TRUE(runTask(store.read()));
    // One second past the 60 second expiry: the read returns nothing and also removes the stored
    // value.
    now = start.addSecs(61);
    EXPECT_FALSE(runTask(store.read()));
    EXPECT_FALSE(secrets.values.contains(CloudOAuthPendingStore::key));

    // The clock still stands at start plus 61, so this record is already expired when saved and
    // survives because of its result.
    PendingCloudOAuth finished = pendingSignIn(QStringLiteral("s2"), start.addSecs(60));
    finished.result = someResult();
    runTask(store.save(finished));
    EXPECT_EQ(runTask(store.read()), finished);
}

TEST(CloudOAuthPendingStore, ClearTakesOnlyItsOwnSessionAndABrokenRecordStays)
{
    MemorySecrets secrets;
    CloudOAuthPendingStore store(secrets.storage(), []() { return start; });
    runTask(store.clear(QStringLiteral("nothing stored")));
    runTask(store.save(pendingSignIn(QStringLiteral("s1"), start.addSecs(600))));
    runTask(store.clear(QStringLiteral("s2")));
    EXPECT_TRUE(secrets.values.contains(CloudOAuthPendingStore::key));
    runTask(store.clear(QStringLiteral("s1")));
    EXPECT_FALSE(secrets.values.contains(CloudOAuthPendingStore::key));

    // Text that is not JSON, JSON that is not an object, and an object lacking needed members.
    // Both read and clear throw and leave the text as it was.
    for (const char* broken : {"not json", "[1]", R"({"provider":"box"})"}) {
        secrets.values.insert(CloudOAuthPendingStore::key, QString::fromLatin1(broken));
        EXPECT_ANY_THROW(runTask(store.read())) << broken;
        EXPECT_ANY_THROW(runTask(store.clear(QStringLiteral("s1")))) << broken;
        EXPECT_EQ(secrets.values.value(CloudOAuthPendingStore::key), QLatin1String(broken));
    }
}

// Counts before it suspends, so a test can see that the handler has started while it is still
// held. The arguments are copied into the coroutine frame and do not depend on the calling
// lambda's captures.
QCoro::Task<> waitThenCount(std::shared_ptr<Completer<void>> release, int* runs)
{
    ++*runs;
    co_await release->future();
}

QCoro::Task<> count(int* runs)
{
    ++*runs;
    co_return;
}

TEST(CloudOAuthReturnService, AReturnDuringAHandlerRunsItOnceMoreAfterwards)
{
    CloudOAuthReturnService& service = CloudOAuthReturnService::instance();
    service.resetForTesting();
    int startupRuns = 0;
    auto release = std::make_shared<Completer<void>>();
    runTask(service.initialize([&startupRuns]() { return count(&startupRuns); }));
    EXPECT_EQ(startupRuns, 1); // the first dispatch runs whether or not a return came

    int pageRuns = 0;
    int page = 0;
    // The address of page serves purely as the owner's identity; clearActiveHandler is later given
    // the same address.
    service.setActiveHandler(&page, [release, &pageRuns]() { return waitThenCount(release, &pageRuns); });
    service.onOAuthReturn();
    ASSERT_TRUE(processEventsUntil([&pageRuns]() { return pageRuns == 1; }));
    // Two more returns while the page's handler waits: one more run, not two, not none.
    service.onOAuthReturn();
    service.onOAuthReturn();
    // Gives a wrongly overlapping run the chance to happen before the count is checked.
    drainEvents();
    EXPECT_EQ(pageRuns, 1);
    release->complete();
    ASSERT_TRUE(processEventsUntil([&pageRuns]() { return pageRuns == 2; }));
    drainEvents();
    EXPECT_EQ(pageRuns, 2);
    EXPECT_EQ(startupRuns, 1);

    // A page closing after another one opened leaves the other's handler.
    int other = 0;
    int otherRuns = 0;
    service.setActiveHandler(&other, [&otherRuns]() { return count(&otherRuns); });
    service.clearActiveHandler(&page);
    runTask(service.dispatch());
    EXPECT_EQ(otherRuns, 1);
    // With no active handler left, dispatch falls back to the one given to initialize, taking
    // startupRuns from 1 to 2.
    service.clearActiveHandler(&other);
    runTask(service.dispatch());
    EXPECT_EQ(startupRuns, 2);
    service.resetForTesting();
}

QCoro::Task<> failWithToken()
{
    throw StateError(QStringLiteral("refused: access_token=abc123"));
    // Not reached, but it makes the function a coroutine, so the exception travels in the task
    // instead of leaving the call itself.
    co_return;
}

TEST(CloudOAuthReturnService, AFailingHandlerIsReportedWithoutItsTokens)
{
    QStringList lines;
    setDiagnosticsSink([&lines](const QString& line) { lines.append(line); });
    CloudOAuthReturnService& service = CloudOAuthReturnService::instance();
    service.resetForTesting();
    runTask(service.initialize([]() { return failWithToken(); }));
    // Sink and service are reset before the assertions because a failed ASSERT_EQ returns at once,
    // and the sink would then keep a reference to the destroyed lines.
    setDiagnosticsSink(nullptr);
    service.resetForTesting();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("cloud OAuth return")));
    EXPECT_FALSE(lines[0].contains(QStringLiteral("abc123")));
}

TEST(CloudOAuthCredentials, OnlyValidCredentialsOfTheirProviderAreWrittenOrRead)
{
    MemorySecrets secrets;
    EXPECT_EQ(CloudOAuthCredentials::key(12), QStringLiteral("mount_12_oauth_credentials"));
    EXPECT_FALSE(runTask(CloudOAuthCredentials::read(12, QStringLiteral("dropbox"), secrets.storage())));

    const QJsonObject onedrive =
        QJsonDocument::fromJson(someResult().toJson(QStringLiteral("onedrive"), QStringLiteral("https://b")).text()).object();
    // Gives the refusal's code or "written"; an exception of another type escapes and fails the
    // test.
    const auto codeOf = [&secrets](const QString& provider, const QJsonObject& credentials) {
        try {
            runTask(CloudOAuthCredentials::write(12, provider, credentials, secrets.storage()));
        } catch (const CloudOAuthException& error) {
            return error.code();
        }
        return QStringLiteral("written");
    };
    EXPECT_EQ(codeOf(QStringLiteral("dropbox"), onedrive), QStringLiteral("CREDENTIAL_PROVIDER_MISMATCH"));
    EXPECT_EQ(codeOf(QStringLiteral("baidu_netdisk"), onedrive), QStringLiteral("CREDENTIAL_PROVIDER_MISMATCH"));
    QJsonObject empty = onedrive;
    empty.insert(QStringLiteral("refresh_token"), QString());
    EXPECT_EQ(codeOf(QStringLiteral("onedrive"), empty), QStringLiteral("INVALID_OAUTH_RESULT"));
    // The refusals above came before anything was written to storage.
    EXPECT_EQ(secrets.writes, 0);
    EXPECT_EQ(codeOf(QStringLiteral("onedrive"), onedrive), QStringLiteral("written"));
    EXPECT_EQ(runTask(CloudOAuthCredentials::read(12, QStringLiteral("onedrive"), secrets.storage())), onedrive);

    // Valid JSON, but an array where an object is needed.
    secrets.values.insert(CloudOAuthCredentials::key(13), QStringLiteral("[]"));
    EXPECT_THROW(runTask(CloudOAuthCredentials::read(13, QStringLiteral("onedrive"), secrets.storage())), FormatError);
}

} // namespace
