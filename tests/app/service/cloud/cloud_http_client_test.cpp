#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_http_client.h"
#include "tests/app/service/https_test_server_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

namespace {

using Reply = ScriptedHttpServer::Reply;

Reply redirectTo(const QString& location)
{
    return Reply{307, {{"Location", location.toUtf8()}}, {}, -1};
}

TEST(CloudHttpClientRedirects, CredentialsStayOnTheirOriginAndNeverLeaveHttps)
{
    ScriptedHttpServer other([](const ScriptedHttpServer::Request&) { return Reply{200, {}, "landed", -1}; });
    ScriptedHttpServer origin;
    const QString otherAddress = other.baseAddress();
    origin.setHandler([otherAddress](const ScriptedHttpServer::Request& request) {
        if (request.target == "/same") {
            return redirectTo(QStringLiteral("/landing"));
        }
        if (request.target == "/other") {
            return redirectTo(otherAddress + QStringLiteral("/landing"));
        }
        if (request.target == "/loop") {
            return redirectTo(QStringLiteral("/loop"));
        }
        return Reply{200, {}, "landed", -1};
    });
    HttpsTestServer secure;
    secure.setReply({307, {}, "Location: " + other.baseAddress().toUtf8() + "/landing\r\n"});

    const struct {
        const char* name;
        QString address;
        ScriptedHttpServer* landing; // the server whose last request is the landing
        bool credentialsArrive;
        QString failure; // empty: succeeds
    } cases[] = {
        {"same origin", origin.baseAddress() + QStringLiteral("/same"), &origin, true, {}},
        {"another origin", origin.baseAddress() + QStringLiteral("/other"), &other, false, {}},
        {"https to http", secure.baseAddress() + QStringLiteral("/x"), nullptr, false,
         QStringLiteral("HttpException: Refused redirect to an insecure address")},
        {"a loop", origin.baseAddress() + QStringLiteral("/loop"), nullptr, false,
         QStringLiteral("HttpException: Too many redirects from 127.0.0.1:%1/loop").arg(origin.port())},
    };
    CloudHttpClientOptions options;
    options.tlsConfiguration = HttpsTestServer::trustingClientConfiguration();
    options.defaultHeaders = {{"Ocp-Apim-Subscription-Key", "key-secret"}};
    CloudHttpClient client(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        origin.clearRequests();
        other.clearRequests();
        CloudHttpRequest request;
        request.url = QUrl(c.address);
        request.headers = {{"Authorization", "Basic dXNlcjpwYXNz"}, {"Cookie", "session=1"}};
        if (c.failure.isEmpty()) {
            const CloudHttpResponse response = runTask(client.send(request));
            EXPECT_EQ(response.body, QByteArray("landed"));
            ASSERT_FALSE(c.landing->requests().isEmpty());
            const ScriptedHttpServer::Request& landed = c.landing->requests().last();
            EXPECT_EQ(landed.target, QByteArray("/landing"));
            for (const char* header : {"Authorization", "Cookie", "Ocp-Apim-Subscription-Key"}) {
                EXPECT_EQ(landed.hasHeader(header), c.credentialsArrive) << header;
            }
        } else {
            EXPECT_EQ(failureOf(client.send(request)), c.failure);
        }
    }
    EXPECT_TRUE(other.requests().isEmpty()); // the refused https redirect never arrived
    EXPECT_EQ(origin.requests().size(), 1 + 5); // the loop: the first request and five redirects
}

TEST(CloudHttpClientTls, AnUntrustedCertificateEndsTheRequestNamingTheHost)
{
    HttpsTestServer server;
    server.setReply({200, "{}"});
    CloudHttpClient untrusting;
    CloudHttpRequest request;
    request.url = QUrl(server.baseAddress() + QStringLiteral("/x"));
    const QString failure = failureOf(untrusting.send(request));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("HttpException: Certificate of 127.0.0.1 is not trusted: ")))
        << failure.toStdString();

    CloudHttpClientOptions options;
    options.tlsConfiguration = HttpsTestServer::trustingClientConfiguration();
    CloudHttpClient trusting(options);
    EXPECT_EQ(runTask(trusting.send(request)).body, QByteArray("{}"));
}

TEST(CloudHttpClientErrors, AnAnswerOutsideTheAcceptedStatusesKeepsItsStatusAndNamesNoCredentials)
{
    ScriptedHttpServer server([](const ScriptedHttpServer::Request&) { return Reply{503, {}, "busy", -1}; });
    CloudHttpClient client;
    CloudHttpRequest request;
    request.url = QUrl(QStringLiteral("http://me:pw@127.0.0.1:%1/dav/a%20b.epub?token=abc").arg(server.port()));
    try {
        runTask(client.send(request));
        FAIL() << "503 was accepted";
    } catch (const CloudHttpError& error) {
        EXPECT_EQ(error.transport(), CloudHttpError::Transport::BadResponse);
        EXPECT_EQ(error.status(), 503);
        EXPECT_EQ(error.responseBody(), QByteArray("busy"));
        EXPECT_EQ(error.message(), QStringLiteral("HTTP 503 from 127.0.0.1:%1/dav/a b.epub").arg(server.port()));
    }
}

// A HEAD answer announces the length of a body it never sends; the next request on the
// same connection must read its own answer, not wait for those bytes.
TEST(CloudHttpClientHead, AnAnnouncedLengthIsNoBodyToWaitFor)
{
    ScriptedHttpServer server([](const ScriptedHttpServer::Request& request) {
        if (request.target == "/book.epub") {
            return Reply{200, {{"Content-Length", "1000"}}, {}, -1};
        }
        return Reply{404, {}, {}, -1};
    });
    CloudHttpClient client;
    CloudHttpRequest head;
    head.method = "HEAD";
    head.url = QUrl(server.baseAddress() + QStringLiteral("/book.epub"));
    EXPECT_EQ(runTask(client.send(head)).header("content-length"), QByteArray("1000"));
    head.url = QUrl(server.baseAddress() + QStringLiteral("/gone.epub"));
    try {
        runTask(client.send(head));
        ADD_FAILURE() << "a missing file answered";
    } catch (const CloudHttpError& error) {
        EXPECT_EQ(error.transport(), CloudHttpError::Transport::BadResponse);
        EXPECT_EQ(error.status(), 404);
    }
}

} // namespace
