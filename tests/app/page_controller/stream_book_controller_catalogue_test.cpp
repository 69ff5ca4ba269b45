/*
 * Drives the catalogue calls of StreamBookController against a scripted HTTP server that answers
 * as Komga's API does. The calls are made without a connector, then with a connected one, then
 * with a failing search and finally after disconnect(). The server's recorded requests show what
 * conditions were sent.
 */
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/catalogue_connector_factory.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;

Reply jsonReply(const QJsonValue& value, int status = 200)
{
    const QByteArray body = value.isArray() ? QJsonDocument(value.toArray()).toJson() : QJsonDocument(value.toObject()).toJson();
    return {status, {{"Content-Type", "application/json"}}, body, -1};
}

// The stream controller's catalogue calls reach a connected Komga server (a stand-in of
// its API) through the connector the mounts hand over.
TEST(StreamBookControllerCatalogue, TagsAuthorsAndSearchReachTheConnectedServer)
{
    const QJsonObject book{{"id", "b1"}, {"seriesId", "S"}, {"name", "one.cbz"},
                           {"metadata", QJsonObject{{"title", "One"}, {"authors", QJsonArray{QJsonObject{{"name", "Ann"}}}}}}};
    // The handler holds this flag by reference, so setting it later changes the answers of the
    // running server.
    bool failSearch = false;
    ScriptedHttpServer server([&book, &failSearch](const Request& request) {
        const QString path = QUrl(QString::fromUtf8(request.target)).path();
        if (path == QLatin1String("/api/v1/libraries")) {
            return jsonReply(QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}}});
        }
        if (path == QLatin1String("/api/v1/tags/series") || path == QLatin1String("/api/v1/tags/book")) {
            return jsonReply(QJsonArray{"action"});
        }
        if (path == QLatin1String("/api/v1/series/list")) {
            return jsonReply(QJsonObject{{"content", QJsonArray{}}});
        }
        // BookController: POST api/v1/books/list, for tags, authors and the search alike.
        if (path == QLatin1String("/api/v1/books/list")) {
            // Tags, authors and the search share this address, so only the body tells them apart.
            // The 500 is limited to full-text searches and leaves the other two working.
            const bool searching = request.body.contains("fullTextSearch");
            return failSearch && searching ? Reply{500, {}, {}, -1} : jsonReply(QJsonObject{{"content", QJsonArray{book}}});
        }
        return Reply{404, {}, {}, -1};
    });
    StreamBookController controller;
    // Without a connector the two calls differ: the search gives an empty list, while loading an
    // author's items throws.
    EXPECT_TRUE(runTask(controller.searchCatalogue(QStringLiteral("one"))).isEmpty());
    EXPECT_THROW(runTask(controller.loadKomgaAuthorItems(QStringLiteral("Ann"), false)), StateError);

    const std::shared_ptr<CloudInterface> komga = createCatalogueConnector(QStringLiteral("komga"));
    ASSERT_TRUE(komga);
    // WebDAV is no catalogue, so the factory hands out no connector for it.
    EXPECT_FALSE(createCatalogueConnector(QStringLiteral("webdav")));
    ASSERT_TRUE(runTask(komga->connect(server.baseAddress(), QString(), QStringLiteral("api-key"))));
    // The library id given here is the one that has to appear as a condition in the requests
    // below.
    controller.setConnector(komga, QStringLiteral("L1"));

    EXPECT_EQ(runTask(controller.loadKomgaTags()), QStringList{QStringLiteral("action")});
    const QList<CloudFileInfo> tagged = runTask(controller.loadKomgaTagBooks(QStringLiteral("action")));
    ASSERT_EQ(tagged.size(), 1);
    // The newest request is the book list just loaded. Its body must carry both conditions, the
    // library and the tag; with the tag alone the books of other libraries would come in too.
    const QByteArray asked = server.requests().last().body;
    EXPECT_TRUE(asked.contains(R"({"libraryId":{"operator":"is","value":"L1"}})")) << asked.constData();
    EXPECT_TRUE(asked.contains(R"({"tag":{"operator":"is","value":"action"}})")) << asked.constData();
    const StreamBookController::AuthorItems items = runTask(controller.loadKomgaAuthorItems(QStringLiteral("Ann"), false));
    EXPECT_EQ(items.books.size(), 1);
    EXPECT_EQ(runTask(controller.searchCatalogue(QStringLiteral("one"))).size(), 1); // no series, one book
    failSearch = true;
    // A server error during a search ends as an empty result, not as an exception.
    EXPECT_TRUE(runTask(controller.searchCatalogue(QStringLiteral("one"))).isEmpty());

    controller.disconnect();
    EXPECT_FALSE(controller.connector());
    // After disconnect() the tags are an empty list, with no connector left to ask.
    EXPECT_TRUE(runTask(controller.loadKomgaTags()).isEmpty());
}

} // namespace
