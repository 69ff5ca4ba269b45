#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/one_drive_service.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace {

// Connectors built from one account hold the same session, so tokens renewed through one are also
// the ones the other sends.
std::unique_ptr<OneDriveService> oneDrive(const StandinDriveAccount& account)
{
    return std::make_unique<OneDriveService>(QStringLiteral("/"), account.session, CloudStandins::endpoints(),
                                             CloudStandins::trusting());
}

TEST(CloudDriveSession, ATokenIsRenewedSixtySecondsBeforeItExpires)
{
    REQUIRE_CLOUD_STANDINS();
    const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
    StandinDriveAccount account(QStringLiteral("onedrive"), expiresAt);
    auto drive = oneDrive(account);
    const QString first = account.session->result().accessToken;

    // With 61 s left the token is still outside the 60 s margin, so listing must use it unchanged.
    account.now = expiresAt - 61;
    runTask(drive->listFiles(QStringLiteral("/")));
    EXPECT_EQ(StandinDriveAccount::refreshes(), 0);
    EXPECT_EQ(account.session->result().accessToken, first);

    // Exactly 60 s left already counts as due: the boundary is inclusive. The renewed result must
    // be both in use and stored, once.
    account.now = expiresAt - 60;
    runTask(drive->listFiles(QStringLiteral("/")));
    EXPECT_EQ(StandinDriveAccount::refreshes(), 1);
    ASSERT_EQ(account.stored.size(), 1);
    EXPECT_EQ(account.stored[0], account.session->result());
    EXPECT_NE(account.session->result().accessToken, first);
}

QCoro::Task<> listTwiceTogether(OneDriveService* a, OneDriveService* b)
{
    // QCoro tasks start running when they are called, so both requests are under way before either
    // is awaited. Awaiting the first before making the second would run them in turn, and the two
    // rejections would no longer overlap.
    auto one = a->listFiles(QStringLiteral("/"));
    auto two = b->listFiles(QStringLiteral("/"));
    co_await one;
    co_await two;
}

TEST(CloudDriveSession, TwoRequestsRejectedTogetherCauseOneRefreshAndBothRetry)
{
    REQUIRE_CLOUD_STANDINS();
    StandinDriveAccount account(QStringLiteral("onedrive"));
    auto first = oneDrive(account);
    auto second = oneDrive(account); // another connector of the same account
    // Revoking leaves the expiry time alone, so the session learns of it only from a 401 and the
    // refresh is caused by the rejection, not by the clock.
    CloudStandins::control(QStringLiteral("/__revoke"), {{QStringLiteral("provider"), QStringLiteral("onedrive")}});
    runTask(listTwiceTogether(first.get(), second.get()));
    EXPECT_EQ(StandinDriveAccount::refreshes(), 1);
    const QList<QJsonObject> lists = CloudStandins::requests(QStringLiteral("/v1.0/me/drive/root/children"));
    // Two connectors, each rejected once and retried once, make four requests; their order shows
    // that neither retry went out before both rejections.
    ASSERT_EQ(lists.size(), 4);
    EXPECT_EQ(lists[0].value(QStringLiteral("status")).toInt(), 401);
    EXPECT_EQ(lists[1].value(QStringLiteral("status")).toInt(), 401);
    EXPECT_EQ(lists[2].value(QStringLiteral("status")).toInt(), 200);
    EXPECT_EQ(lists[3].value(QStringLiteral("status")).toInt(), 200);
    EXPECT_EQ(account.stored.size(), 1);
}

TEST(CloudDriveSession, TokensWhoseStoreFailedStayInUseAndAreStoredFirstNextTime)
{
    REQUIRE_CLOUD_STANDINS();
    StandinDriveAccount account(QStringLiteral("onedrive"));
    auto drive = oneDrive(account);
    CloudStandins::control(QStringLiteral("/__revoke"), {{QStringLiteral("provider"), QStringLiteral("onedrive")}});
    account.failingStores = 1;
    // The refresh itself succeeds here; the listing fails because its tokens could not be stored.
    EXPECT_EQ(failureOf(drive->listFiles(QStringLiteral("/"))),
              QStringLiteral("Bad state: No system keychain: tokens cannot be stored"));
    EXPECT_TRUE(account.stored.isEmpty());
    const CloudOAuthResult renewed = account.session->result();

    runTask(drive->listFiles(QStringLiteral("/")));
    EXPECT_EQ(StandinDriveAccount::refreshes(), 1); // the spent refresh token is never sent again
    ASSERT_EQ(account.stored.size(), 1);
    EXPECT_EQ(account.stored[0], renewed);
    const QList<QJsonObject> lists = CloudStandins::requests(QStringLiteral("/v1.0/me/drive/root/children"));
    EXPECT_EQ(lists.last().value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString(),
              QStringLiteral("Bearer ") + renewed.accessToken);
}

TEST(CloudDriveSession, ARefreshRefusedByTheBrokerCarriesItsCode)
{
    REQUIRE_CLOUD_STANDINS();
    StandinDriveAccount account(QStringLiteral("dropbox"));
    // Another device refreshed the shared credentials meanwhile.
    CloudStandins::account(QStringLiteral("dropbox"));
    // At the expiry itself ensureToken has to refresh rather than keep the held token, which gives
    // the broker the occasion to refuse.
    account.now = account.session->result().expiresAt;
    EXPECT_EQ(failureOf(account.session->ensureToken()), QStringLiteral("CloudOAuthException: TOKEN_OUT_OF_SYNC"));
    EXPECT_TRUE(account.stored.isEmpty());
}

} // namespace
