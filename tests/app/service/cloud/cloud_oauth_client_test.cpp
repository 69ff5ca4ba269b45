#include "app/errors/baidu_token_out_of_sync.h"
#include "app/errors/cloud_oauth_exception.h"
#include "app/service/cloud/baidu_netdisk_oauth_client.h"
#include "app/service/cloud/cloud_oauth_client.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace {

// Folds each way a poll can end into one string, so that a table can compare them: "pending" for
// no result yet, "result" for tokens, the bare code of a CloudOAuthException, or the whole text of
// another error. The narrower exception is caught first to keep its code free of the class name.
QString codeOf(QCoro::Task<std::optional<CloudOAuthResult>> task)
{
    try {
        const std::optional<CloudOAuthResult> result = runTask(std::move(task));
        return result ? QStringLiteral("result") : QStringLiteral("pending");
    } catch (const CloudOAuthException& error) {
        return error.code();
    } catch (const TarvoError& error) {
        return error.toString();
    }
}

TEST(CloudOAuthClient, RefusesAnUnknownProviderAndAnUnsetOrPlainBroker)
{
    // An unknown provider is refused by the constructor itself, whereas a bad broker address below
    // is accepted there and reported by the first call. Baidu Netdisk counts as unknown because it
    // has a client of its own.
    EXPECT_THROW(CloudOAuthClient(QStringLiteral("baidu_netdisk"), QStringLiteral("https://b")), ArgumentError);
    CloudOAuthClient unset(QStringLiteral("onedrive"), QString());
    EXPECT_EQ(failureOf(unset.getSessionResult(QStringLiteral("s"))),
              QStringLiteral("Bad state: No sign-in service is set up"));
    CloudOAuthClient plain(QStringLiteral("onedrive"), QStringLiteral("http://broker.example"));
    EXPECT_EQ(failureOf(plain.getSessionResult(QStringLiteral("s"))),
              QStringLiteral("Bad state: The sign-in service address must be an https address"));
}

TEST(CloudOAuthClient, RoutesIgnoreTrailingSlashesAndEncodeTheSessionIdAsOneSegment)
{
    CloudOAuthClient slashes(QStringLiteral("onedrive"), QStringLiteral("https://b.example/base///"));
    CloudOAuthClient bare(QStringLiteral("onedrive"), QStringLiteral("https://b.example/base"));
    EXPECT_EQ(slashes.routeUrl(QStringLiteral("/api/v1/oauth/sessions")), bare.routeUrl(QStringLiteral("/api/v1/oauth/sessions")));

    // The comparison of routes above needs no server, so it comes before this requirement.
    REQUIRE_CLOUD_STANDINS();
    CloudOAuthClient client(QStringLiteral("onedrive"), CloudStandins::base() + QStringLiteral("//"), CloudStandins::trusting());
    // The id holds a space, slashes and "..". Each slash must be sent as %2F, or the id would
    // split into segments and ".." would lead to a different route. The broker must decode it back
    // to the same id.
    EXPECT_EQ(codeOf(client.getSessionResult(QStringLiteral("a b/../c"))), QStringLiteral("SESSION_NOT_FOUND"));
    const QList<QJsonObject> asked = CloudStandins::requests(QStringLiteral("/api/v1/oauth/sessions/"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].value(QStringLiteral("path")).toString(), QStringLiteral("/api/v1/oauth/sessions/a%20b%2F..%2Fc/result"));
    EXPECT_EQ(asked[0].value(QStringLiteral("session_id")).toString(), QStringLiteral("a b/../c"));
}

TEST(CloudOAuthClient, ASessionIsCreatedPolledAndDeliversTheTokens)
{
    REQUIRE_CLOUD_STANDINS();
    CloudOAuthClient client(QStringLiteral("dropbox"), CloudStandins::base(), CloudStandins::trusting());
    const CloudOAuthSession session =
        runTask(client.createSession(QStringLiteral("1.2.3"), std::nullopt, QStringLiteral("install-1")));
    EXPECT_EQ(session.authUrl.scheme(), QStringLiteral("https"));
    EXPECT_GT(session.expiresAt, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(codeOf(client.getSessionResult(session.sessionId)), QStringLiteral("pending"));
    // Stands in for the user agreeing in the browser; until then a poll reports pending.
    CloudStandins::control(QStringLiteral("/__complete"), {{QStringLiteral("session_id"), session.sessionId}});
    const std::optional<CloudOAuthResult> result = runTask(client.getSessionResult(session.sessionId));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->providerUid, QStringLiteral("uid-dropbox"));

    // An empty binding differs from an absent one: nullopt above leaves binding_id out of the
    // request, while an empty string sends it with an empty value.
    runTask(client.createSession(QStringLiteral("1.2.3"), QString(), QStringLiteral("install-1")));
    const QList<QJsonObject> created = CloudStandins::requests(QStringLiteral("/api/v1/oauth/sessions"), QStringLiteral("POST"));
    ASSERT_EQ(created.size(), 2);
    const QJsonArray withoutBinding = created[0].value(QStringLiteral("members")).toArray();
    // Arrays compare in order, so this fixes the sequence of the members as well as their names.
    EXPECT_EQ(withoutBinding, (QJsonArray{"provider", "client_instance_id", "app_version", "display", "return_target"}));
    EXPECT_TRUE(created[1].value(QStringLiteral("body")).toString().contains(QStringLiteral("\"binding_id\":\"\"")));
}

TEST(CloudOAuthClient, BrokerAnswersAreJudgedAsOneTable)
{
    REQUIRE_CLOUD_STANDINS();
    CloudOAuthClient client(QStringLiteral("onedrive"), CloudStandins::base(), CloudStandins::trusting());
    const QString path = QStringLiteral("/api/v1/oauth/sessions/s1/result");
    // A 202 is pending whatever its body holds. A 200 with an empty access_token is refused though
    // every member is there. For error statuses the body decides: a code is passed on, even with
    // 599; an object without one gives OAUTH_FAILED; JSON that is no object gives
    // INVALID_OAUTH_RESPONSE; text that is not JSON gives a FormatException.
    const struct {
        int status;
        const char* raw;
        const char* outcome;
    } cases[] = {
        {202, "<not json at all>", "pending"},
        {200, R"({"access_token":"a","refresh_token":"r","expires_at":1.9e9,"refresh_generation":0,"provider_uid":"u","binding_id":"b"})", "result"},
        {200, R"({"access_token":"","refresh_token":"r","expires_at":1.9e9,"refresh_generation":0,"provider_uid":"u","binding_id":"b"})", "INVALID_OAUTH_RESULT"},
        {404, R"({"code":"SESSION_NOT_FOUND"})", "SESSION_NOT_FOUND"},
        {410, R"({"code":"SESSION_EXPIRED"})", "SESSION_EXPIRED"},
        {403, R"({"code":"PROVIDER_DENIED"})", "PROVIDER_DENIED"},
        {400, R"({"message":"no code"})", "OAUTH_FAILED"},
        {500, R"([1])", "INVALID_OAUTH_RESPONSE"},
        {500, "<html>Bad gateway</html>", "FormatException: The sign-in service answered something that is not JSON"},
        {599, R"({"code":"LATE"})", "LATE"},
    };
    for (const auto& c : cases) {
        // The answer is scripted afresh before each poll, so the one route for session s1 can
        // serve all the rows.
        CloudStandins::scriptRaw(QStringLiteral("GET"), path, c.status, QString::fromUtf8(c.raw));
        EXPECT_EQ(codeOf(client.getSessionResult(QStringLiteral("s1"))), QLatin1String(c.outcome)) << c.status << " " << c.raw;
    }
}

TEST(CloudOAuthClient, RefreshesSendTheGenerationAndMustNameTheSameAccount)
{
    REQUIRE_CLOUD_STANDINS();
    CloudOAuthClient client(QStringLiteral("onedrive"), CloudStandins::base(), CloudStandins::trusting());
    const CloudOAuthResult first = CloudStandins::account(QStringLiteral("onedrive"));
    const CloudOAuthResult second = runTask(client.refresh(first, QStringLiteral("install-1")));
    EXPECT_EQ(second.refreshGeneration, first.refreshGeneration + 1);
    EXPECT_NE(second.accessToken, first.accessToken);
    const QJsonArray members =
        CloudStandins::requests(QStringLiteral("/api/v1/oauth/tokens/refresh"))[0].value(QStringLiteral("members")).toArray();
    EXPECT_EQ(members, (QJsonArray{"provider", "client_instance_id", "provider_uid", "binding_id", "refresh_token",
                                   "refresh_generation"}));
    // Another device spent the refresh token already.
    try {
        // Sends first again although its refresh token was used up by the call above, as a device
        // with an old copy would.
        runTask(client.refresh(first, QStringLiteral("install-1")));
        ADD_FAILURE() << "a spent refresh token was accepted";
    } catch (const CloudOAuthException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("TOKEN_OUT_OF_SYNC"));
    }
    // Starts from a result the client has accepted and changes only the binding, so nothing but
    // the mismatch can be the cause of the refusal.
    QJsonObject rebound = QJsonDocument::fromJson(second.toJson(QStringLiteral("onedrive"), QString()).text()).object();
    rebound.insert(QStringLiteral("binding_id"), QStringLiteral("another-binding"));
    CloudStandins::script(QStringLiteral("POST"), QStringLiteral("/api/v1/oauth/tokens/refresh"), 200, rebound);
    try {
        runTask(client.refresh(second, QStringLiteral("install-1")));
        ADD_FAILURE() << "a refresh for another binding was accepted";
    } catch (const CloudOAuthException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("TOKEN_BINDING_ACCOUNT_MISMATCH"));
    }
}

TEST(BaiduNetdiskOAuthClient, SignsInAndRefreshesThroughTheBrokerWithItsOwnFields)
{
    REQUIRE_CLOUD_STANDINS();
    BaiduNetdiskOAuthClient client(CloudStandins::base() + QStringLiteral("/"), CloudStandins::trusting());
    const BaiduOAuthSession session =
        runTask(client.createSession(QStringLiteral("1.2.3"), QString(), QStringLiteral("install-1"), QStringLiteral("pad")));
    const QJsonObject created = CloudStandins::requests(QStringLiteral("/api/v1/oauth/sessions"), QStringLiteral("POST"))[0];
    // Unlike the general client, this one sends no return_target.
    EXPECT_EQ(created.value(QStringLiteral("members")).toArray(),
              (QJsonArray{"provider", "client_instance_id", "app_version", "display"}));
    EXPECT_FALSE(runTask(client.getSessionResult(session.sessionId)));
    CloudStandins::control(QStringLiteral("/__complete"), {{QStringLiteral("session_id"), session.sessionId}});
    const std::optional<BaiduOAuthResult> result = runTask(client.getSessionResult(session.sessionId));
    ASSERT_TRUE(result);
    // The fields are passed one by one here, not as a whole result as the general client takes
    // them.
    const BaiduOAuthResult renewed = runTask(client.refreshToken(result->bindingId, QStringLiteral("install-1"),
                                                                 result->providerUid, result->refreshGeneration,
                                                                 result->refreshToken));
    EXPECT_EQ(renewed.refreshGeneration, 1);
    // Repeats the call with the same spent token and old generation; this client reports that by
    // an exception class of its own instead of a code.
    EXPECT_THROW(runTask(client.refreshToken(result->bindingId, QStringLiteral("install-1"), result->providerUid,
                                             result->refreshGeneration, result->refreshToken)),
                 BaiduTokenOutOfSync);
    // A crafted session id stays one segment of the route.
    EXPECT_THROW(runTask(client.getSessionResult(QStringLiteral("../tokens/refresh"))), BaiduOAuthException);
    // Left unencoded, the address would resolve to /api/v1/oauth/tokens/refresh/result. The log
    // entry under the encoded path shows that the id arrived whole, as part of a sessions route.
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/api/v1/oauth/sessions/..%2Ftokens%2Frefresh/result")).size(), 1);
}

} // namespace
