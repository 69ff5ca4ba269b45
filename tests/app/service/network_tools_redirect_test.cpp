#include "app/service/network_tools.h"
#include "tests/app/service/https_test_server_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

namespace {

using Reply = ScriptedHttpServer::Reply;

TEST(NetworkToolsRedirects, KeyAndAuthorizationHeadersNeverFollowARedirectToAnotherOrigin)
{
    ScriptedHttpServer other([](const ScriptedHttpServer::Request&) { return Reply{200, {}, "{}", -1}; });
    const QString otherAddress = other.baseAddress();
    ScriptedHttpServer origin([otherAddress](const ScriptedHttpServer::Request& request) {
        if (request.target == "/away") {
            return Reply{307, {{"Location", (otherAddress + QStringLiteral("/landing")).toUtf8()}}, {}, -1};
        }
        if (request.target == "/here") {
            return Reply{307, {{"Location", "/landing"}}, {}, -1};
        }
        return Reply{200, {}, "{}", -1};
    });
    const QList<std::pair<QByteArray, QByteArray>> headers = {
        {"Ocp-Apim-Subscription-Key", "key-secret"}, {"Authorization", "Basic dTpw"}, {"Content-Type", "application/json"}};

    EXPECT_EQ(runTask(NetworkTools::sendRequest("POST", origin.baseAddress() + QStringLiteral("/away"), "{}", headers)).statusCode, 200);
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
    EXPECT_FALSE(other.requests()[0].hasHeader("Ocp-Apim-Subscription-Key"));
    EXPECT_EQ(other.requests()[0].header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(other.requests()[0].body, QByteArray("{}")); // 307 keeps the method and body

    origin.clearRequests();
    runTask(NetworkTools::sendRequest("POST", origin.baseAddress() + QStringLiteral("/here"), "{}", headers));
    ASSERT_EQ(origin.requests().size(), 2);
    EXPECT_EQ(origin.requests()[1].header("Ocp-Apim-Subscription-Key"), QByteArray("key-secret"));

    // From https to http is refused, with credentials or without.
    HttpsTestServer secure;
    secure.setReply({307, {}, "Location: " + otherAddress.toUtf8() + "/landing\r\n"});
    HttpRequestPolicy policy;
    policy.tlsConfiguration = HttpsTestServer::trustingClientConfiguration();
    for (const auto& sent : {headers, QList<std::pair<QByteArray, QByteArray>>()}) {
        EXPECT_EQ(failureOf(NetworkTools::sendRequest("GET", secure.baseAddress() + QStringLiteral("/x"), {}, sent, policy)),
                  QStringLiteral("HttpException: Refused redirect to an insecure address"));
    }
    EXPECT_EQ(other.requests().size(), 1);
}

} // namespace
