/*
 * Sends requests through CloudHttpClient to small servers inside the test process and checks what
 * it follows, accepts and refuses. The scripted and HTTPS servers give prepared answers and log
 * the requests they get, which shows whether credentials travelled and whether a request was
 * repeated. Two tests use a bare QTcpServer instead, because they need an answer without a length
 * or one that trickles in. Failures are judged by the CloudHttpError's transport, status, kind or
 * message. The servers share the test's thread, so they answer while runTask waits.
 */
#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_http_client.h"
#include "tests/app/service/https_test_server_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using Reply = ScriptedHttpServer::Reply;

// A 307 tells the client to repeat the same method at the new address, so the landing request is
// comparable with the one first sent.
Reply redirectTo(const QString& location)
{
    return Reply{307, {{"Location", location.toUtf8()}}, {}, -1};
}

TEST(CloudHttpClientRedirects, CredentialsStayOnTheirOriginAndNeverLeaveHttps)
{
    ScriptedHttpServer other([](const ScriptedHttpServer::Request&) { return Reply{200, {}, "landed", -1}; });
    ScriptedHttpServer origin;
    const QString otherAddress = other.baseAddress();
    // The other server's address is captured as a string made beforehand. Every target without a
    // redirect, /landing included, answers "landed".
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
    // The secure server answers everything with a redirect to plain http on the other server, the
    // step down the client has to refuse.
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
    // A client-wide default header is a credential too, and must be dropped on a change of origin
    // just like the Authorization and Cookie set on the request.
    options.defaultHeaders = {{"Ocp-Apim-Subscription-Key", "key-secret"}};
    CloudHttpClient client(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The logs are emptied for each row, so the request count after the table covers just the
        // last one: the loop has to stay the last row.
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
            // One expectation serves both ways: on the same origin all three headers must arrive,
            // on another origin none of them may.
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
    // Default options lack the test certificate's trust, which makes this client fail. The same
    // request succeeds below with the trusting configuration, so the certificate alone explains
    // the failure.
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
    // The address carries a user, a password and a token in its query. The message expected below
    // keeps the host, the port and the decoded path, so "/dav/a%20b.epub" reads "/dav/a b.epub",
    // while "me:pw@" and "?token=abc" are gone.
    request.url = QUrl(QStringLiteral("http://me:pw@127.0.0.1:%1/dav/a%20b.epub?token=abc").arg(server.port()));
    try {
        runTask(client.send(request));
        FAIL() << "503 was accepted";
    } catch (const CloudHttpError& error) {
        EXPECT_EQ(error.transport(), CloudHttpError::Transport::BadResponse);
        EXPECT_EQ(error.status(), 503);
        // The body of a refused answer stays with the error, so that callers can still read the
        // server's own explanation.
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
    // The second HEAD goes through the same client, so a connection it kept open can be used
    // again. Leftover waiting for the 1000 announced bytes would show here as something other than
    // a plain 404.
    head.url = QUrl(server.baseAddress() + QStringLiteral("/gone.epub"));
    try {
        runTask(client.send(head));
        ADD_FAILURE() << "a missing file answered";
    } catch (const CloudHttpError& error) {
        EXPECT_EQ(error.transport(), CloudHttpError::Transport::BadResponse);
        EXPECT_EQ(error.status(), 404);
    }
}

// An answer whose head already shows it is wrong ends there: a body over the limit by its
// Content-Length, or other bytes than the range asked for. The short bodies below close
// the connection early, so an answer read past its head fails as a dropped connection
// instead of with the reason.
TEST(CloudHttpClientLimits, WhatTheHeadShowsIsRefusedBeforeItsBody)
{
    // Ranges name their first and last byte, both included, so (0, 7) asks for eight bytes. The
    // row cut at the end of the file asks for 8 to 20 of a file of 10 bytes; "bytes 8-9/10" with
    // two bytes is a right answer to that. A 200 with the whole file is not, even though the
    // wanted bytes are in it.
    const struct {
        const char* name;
        std::optional<std::pair<qint64, qint64>> range;
        Reply reply;
        const char* body;    // the answer taken, or nullptr
        const char* refusal; // the start of the failure's text
        std::optional<CloudErrorKind> kind;
    } cases[] = {
        {"over the limit", std::nullopt, Reply{200, {{"Content-Length", "100000000"}}, "0123456789abcdef", 16}, nullptr,
         "Answer larger than 4096 bytes", std::nullopt},
        {"whole file for a range", std::pair(0, 7), Reply{200, {}, "0123456789", -1}, nullptr, "Answer of other bytes",
         CloudErrorKind::damagedAnswer},
        {"other bytes", std::pair(0, 7), Reply{206, {{"Content-Range", "bytes 2-9/10"}}, "23456789", -1}, nullptr,
         "Answer of other bytes", CloudErrorKind::damagedAnswer},
        {"no Content-Range", std::pair(0, 7), Reply{206, {}, "01234567", -1}, nullptr, "Answer of other bytes",
         CloudErrorKind::damagedAnswer},
        {"a long body under a short label", std::pair(0, 7),
         Reply{206, {{"Content-Range", "bytes 0-7/10"}, {"Content-Length", "100000000"}}, "01234567", 8}, nullptr,
         "Answer of other bytes", CloudErrorKind::damagedAnswer},
        {"the range", std::pair(0, 7), Reply{206, {{"Content-Range", "bytes 0-7/10"}}, "01234567", -1}, "01234567", "",
         std::nullopt},
        {"cut at the end of the file", std::pair(8, 20), Reply{206, {{"Content-Range", "bytes 8-9/10"}}, "89", -1}, "89",
         "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The handler refers to the row instead of copying it; the server lasts for one turn of
        // the loop, so the row outlives it.
        ScriptedHttpServer server([&c](const ScriptedHttpServer::Request&) { return c.reply; });
        CloudHttpClient client;
        CloudHttpRequest request;
        request.url = QUrl(server.baseAddress() + QStringLiteral("/book.cbz"));
        request.exactRange = c.range;
        // The row with a long body under a short label announces 100000000 bytes, which breaks
        // this limit as well as its range. It must be reported as an answer of other bytes, so the
        // range is judged ahead of the limit.
        request.maxBodyBytes = 4096;
        if (c.body) {
            EXPECT_EQ(runTask(client.send(request)).body, QByteArray(c.body)) << c.name;
            // The pair must reach the server as an inclusive header: (0, 7) becomes "bytes=0-7",
            // and (8, 20) is sent as asked, beyond the end of the file.
            EXPECT_EQ(server.requests().first().header("Range"),
                      "bytes=" + QByteArray::number(c.range->first) + '-' + QByteArray::number(c.range->second));
            continue;
        }
        try {
            runTask(client.send(request));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const CloudHttpError& error) {
            EXPECT_TRUE(error.message().startsWith(QLatin1String(c.refusal))) << c.name << ": " << error.message().toStdString();
            // Going over the limit has no kind to check in the table, only a text; an answer of
            // other bytes must be marked as damaged, so that callers can tell it from other
            // failures.
            if (c.kind) {
                EXPECT_EQ(error.kind(), *c.kind) << c.name;
            }
        }
        EXPECT_EQ(server.requests().size(), 1) << c.name; // refused, never asked again
    }
}

// A range answer with no length of its own (read until the server closes) is refused once
// it runs past the bytes asked for, in memory and into a file alike.
TEST(CloudHttpClientLimits, ARangeAnswerWithoutALengthEndsWhereTheRangeDoes)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&server]() {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket]() {
            socket->readAll();
            // The head is flawless: the status and Content-Range match the request and no
            // Content-Length contradicts them. Only counting the body reveals the fault, 64 bytes
            // where bytes 0-7 allow eight.
            socket->write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-7/100\r\nConnection: close\r\n\r\n" +
                          QByteArray(64, 'x'));
            socket->disconnectFromHost();
        });
    });
    QTemporaryDir folder;
    // Bodies kept in memory and bodies written to responseFile both have to be counted, so each
    // gets a run with a new client.
    for (const bool toFile : {false, true}) {
        CloudHttpClient client;
        CloudHttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/book.cbz").arg(server.serverPort()));
        request.exactRange = std::pair(0, 7);
        if (toFile) {
            request.responseFile = folder.filePath(QStringLiteral("range"));
        }
        try {
            runTask(client.send(request));
            ADD_FAILURE() << "64 bytes taken as a range of 8, to a file: " << toFile;
        } catch (const CloudHttpError& error) {
            EXPECT_EQ(error.kind(), CloudErrorKind::damagedAnswer) << error.message().toStdString();
        }
    }
}

// A server that sends its head, then a byte now and then for ever: never silent long
// enough for a receive time-out, so only the whole exchange's deadline ends it.
TEST(CloudHttpClientLimits, ATrickleEndsAtTheDeadline)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTimer trickle;
    // Qt clears a QPointer when its socket is deleted, so the timer's handler can test it and stop
    // writing once the client's hang-up has led to that.
    QPointer<QTcpSocket> peer;
    qint64 sent = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&]() {
        peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&]() {
            // Waiting for the blank line that ends the request head keeps the answer from starting
            // before the request has been read.
            if (peer->readAll().contains("\r\n\r\n")) {
                peer->write("HTTP/1.1 207 Multi-Status\r\nContent-Length: 100000\r\n\r\n");
                // One byte every 20 ms is about 50 a second, so the announced 100000 bytes would
                // take over half an hour. The body cannot be complete within the deadline of one
                // second.
                trickle.start(20);
            }
        });
    });
    QObject::connect(&trickle, &QTimer::timeout, [&]() {
        if (peer) {
            peer->write("<");
            ++sent;
        }
    });
    CloudHttpClientOptions options;
    // Set far above the deadline, so that the receive time-out cannot be what ends the request.
    options.receiveTimeout = std::chrono::seconds(120);
    CloudHttpClient client(options);
    CloudHttpRequest request;
    request.method = "PROPFIND";
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/dav/").arg(server.serverPort()));
    request.deadline = std::chrono::seconds(1);
    try {
        runTask(client.send(request));
        ADD_FAILURE() << "a trickle was taken for an answer";
    } catch (const CloudHttpError& error) {
        // The deadline is reported under the same transport as a silent server; the message is
        // what tells the two apart, so both are checked.
        EXPECT_EQ(error.transport(), CloudHttpError::Transport::ReceiveTimeout);
        EXPECT_EQ(error.message(), QStringLiteral("No whole answer within 1 s: 127.0.0.1:%1/dav/").arg(server.serverPort()));
    }
    // Fewer bytes than announced were sent, so the exchange ended by the deadline and not because
    // the body was finished.
    EXPECT_LT(sent, 100000);
}

} // namespace
