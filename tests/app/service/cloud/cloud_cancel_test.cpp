/*
 * Drives HTTP and FTP connectors into a cancellation while a call is under way and checks that the
 * call fails as cancelled. The HTTP peers share one test: a table supplies the sign-in answers, a
 * way to connect and the held paths, and the request handler itself cancels the token when a held
 * path arrives. The FTP test mutes one command after signing in and cancels from a timer. Sign-in
 * has to finish first in both, since only the later calls are given the token.
 */
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/komga_service.h"
#include "app/service/cloud/opds_service.h"
#include "app/service/cloud/webdav_service.h"
#include "tests/app/service/cloud/book_server_standins_test_support.h"
#include "tests/app/service/cloud/ftp_test_server_test_support.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

// A listing or a lookup whose token is cancelled while the server holds its answer ends
// there with the one cancellation: the request is aborted on the wire (HTTP) or the
// session's sockets closed (FTP), instead of waiting for an answer nobody wants.
namespace {

using standin::Reply;
using standin::Request;

// The smallest listing a sign-in can read: the root itself, marked as a collection, with no
// children.
const QByteArray rootMultistatus =
    "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/</d:href><d:propstat><d:prop>"
    "<d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
    "</d:response></d:multistatus>";

// A catalogue or WebDAV server answering its sign-in routes; a request to "/held..." cancels
// the caller's token as it arrives (the answer it then sends reaches no one).
struct HttpPeer {
    const char* name;
    // An empty result means the request is not part of signing in, and the test's handler then
    // decides on it.
    std::function<std::optional<Reply>(const Request&)> signIn;
    // Gives null when the sign-in is refused, which the test's ASSERT_TRUE turns into a clear
    // failure.
    std::function<std::shared_ptr<CloudInterface>(const QString& base)> connect;
    QString heldFolder; // a connector path; "{base}" stands for the server's address
    QString heldFile;
};

const HttpPeer httpPeers[] = {
    {"WebDAV",
     [](const Request& request) -> std::optional<Reply> {
         if (request.method == "OPTIONS") {
             return standin::status(200);
         }
         // Limited to the root path, so the PROPFIND for /held/ falls through to the handler that
         // cancels.
         if (request.method == "PROPFIND" && standin::pathOf(request) == QLatin1String("/")) {
             return Reply{207, {{"Content-Type", "application/xml"}}, rootMultistatus, -1};
         }
         return std::nullopt;
     },
     [](const QString& base) -> std::shared_ptr<CloudInterface> {
         auto webdav = std::make_shared<WebdavService>();
         return runTask(webdav->connect(base, QStringLiteral("u"), QStringLiteral("p"))) ? webdav : nullptr;
     },
     QStringLiteral("/held/"), QStringLiteral("/held/x.cbz")},
    {"Komga",
     [](const Request& request) -> std::optional<Reply> {
         if (standin::pathOf(request) == QLatin1String("/api/v1/libraries")) {
             // An empty library list is a complete answer, so sign-in succeeds without any further
             // catalogue data.
             return standin::json(QJsonArray{});
         }
         return std::nullopt;
     },
     [](const QString& base) -> std::shared_ptr<CloudInterface> {
         auto komga = std::make_shared<KomgaService>();
         return runTask(komga->connect(base, QStringLiteral("u"), QStringLiteral("p"))) ? komga : nullptr;
     },
     QStringLiteral("/series/held"), QStringLiteral("/books/held/file.cbz")},
    {"OPDS",
     [](const Request& request) -> std::optional<Reply> {
         // Matches the address passed to connect below, which appends /opds to the base; the feed
         // has a title and no entries.
         if (standin::pathOf(request) == QLatin1String("/opds")) {
             return Reply{200, {{"Content-Type", "application/atom+xml"}},
                          "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>C</title></feed>", -1};
         }
         return std::nullopt;
     },
     [](const QString& base) -> std::shared_ptr<CloudInterface> {
         auto opds = std::make_shared<OpdsService>();
         return runTask(opds->connect(base + QStringLiteral("/opds"), {}, {})) ? opds : nullptr;
     },
     QStringLiteral("{base}/held/feed"), QStringLiteral("{base}/held/x.epub")},
};

TEST(CloudCancellation, ACancelWhileTheServerHoldsTheAnswerEndsTheCallThere)
{
    for (const HttpPeer& peer : httpPeers) {
        SCOPED_TRACE(peer.name);
        // The handler captures the token and the counter by reference, so both are declared before
        // the server and outlive it.
        CancelToken token;
        int held = 0;
        ScriptedHttpServer server;
        server.setHandler([&](const Request& request) {
            // Sign-in routes are answered first, so connecting cannot cancel the token by
            // accident.
            if (std::optional<Reply> reply = peer.signIn(request)) {
                return *reply;
            }
            if (standin::pathOf(request).contains(QLatin1String("held"))) {
                ++held;
                // Cancelling inside the handler fixes the order without a timer: the request has
                // reached the server and its answer has not been sent yet.
                token.cancel();
            }
            return standin::status(404);
        });
        const std::shared_ptr<CloudInterface> connector = peer.connect(server.baseAddress());
        ASSERT_TRUE(connector);
        // Replaces nothing for peers whose paths do not contain {base}.
        const QString folder = QString(peer.heldFolder).replace(QStringLiteral("{base}"), server.baseAddress());
        const QString file = QString(peer.heldFile).replace(QStringLiteral("{base}"), server.baseAddress());
        EXPECT_EQ(failureKindOf(connector->listFiles(folder, token)), CloudErrorKind::cancelled);
        EXPECT_EQ(held, 1) << "the request reached the server once and was not asked again";
        // A token cancelled before the call sends nothing.
        server.clearRequests();
        EXPECT_EQ(failureKindOf(connector->getFileInfo(file, token)), CloudErrorKind::cancelled);
        EXPECT_TRUE(server.requests().isEmpty());
    }
}

TEST(CloudCancellation, AnFtpCallWaitingOnASilentServerEndsWhenItsTokenIsCancelled)
{
    ScriptedFtpServer server;
    FtpService ftp;
    ASSERT_TRUE(runTask(ftp.connect(server.url(), QStringLiteral("u"), QStringLiteral("p"))));
    // Must follow the sign-in: the connection is set up with normal replies, and only the listing
    // command goes unanswered.
    server.replies.insert(QStringLiteral("MLSD"), QByteArray()); // the server never answers
    CancelToken token;
    // A zero timer fires only from a running event loop, so it cannot cancel between this line and
    // the call. The lambda holds a copy of the token, and the test relies on copies sharing one
    // cancellation.
    QTimer::singleShot(0, [token]() mutable { token.cancel(); });
    EXPECT_EQ(failureKindOf(ftp.listFiles(QStringLiteral("/books"), token)), CloudErrorKind::cancelled);
}

} // namespace
