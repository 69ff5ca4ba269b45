#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/service/cloud/komga_service.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/cloud/book_server_standins_test_support.h"
#include "tests/support/async_test.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using standin::Reply;
using standin::Request;

QJsonObject komgaBook(const QString& id, const QString& series, const QString& title, const QString& author,
                      const QString& name = QStringLiteral("book.cbz"))
{
    return QJsonObject{
        {"id", id},
        {"seriesId", series},
        {"libraryId", "L1"},
        {"name", name},
        {"sizeBytes", 2048},
        {"lastModified", "2024-03-01T08:00:00Z"},
        {"media", QJsonObject{{"mediaType", "application/zip"}, {"pagesCount", 24}}},
        {"metadata", QJsonObject{{"title", title},
                                 {"summary", "About " + title},
                                 {"numberSort", 2.5},
                                 {"tags", QJsonArray{" action ", "", "drama"}},
                                 {"authors", QJsonArray{QJsonObject{{"name", author}}, "not an object"}}}},
        {"readProgress", QJsonObject{{"page", 3}, {"completed", false}}},
    };
}

// The Komga API v1 stand-in: one library, series S (three books by Ann) and T (one), a
// second origin for the addresses a server may hand out.
class KomgaStandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setHandler([this](const Request& request) { return answer(request); });
        foreign.setHandler([](const Request&) { return Reply{200, {}, "foreign", -1}; });
    }
    Reply answer(const Request& request)
    {
        if (scripted) {
            if (std::optional<Reply> reply = scripted(request)) {
                return *reply;
            }
        }
        const QString path = standin::pathOf(request);
        if (path == QLatin1String("/api/v1/libraries")) {
            return standin::json(QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}, {"booksCount", 4}},
                                            QJsonObject{{"id", ""}, {"name", "Broken"}}, 7});
        }
        if (path == QLatin1String("/api/v1/series")) {
            return standin::json(QJsonObject{
                {"content", QJsonArray{QJsonObject{{"id", "S"}, {"libraryId", "L1"}, {"booksCount", 3},
                                                   {"metadata", QJsonObject{{"title", "Saga"}, {"summary", "Space"}}}},
                                       QJsonObject{{"id", "T"}, {"name", "Tales"}}, QJsonObject{{"id", ""}}}}});
        }
        if (path == QLatin1String("/api/v1/books") || path == QLatin1String("/api/v1/series/S/books")) {
            return standin::json(QJsonObject{
                {"content", QJsonArray{komgaBook("b1", "S", "One", "Ann"), komgaBook("b2", "S", "Two", "Ann"),
                                       komgaBook("b3", "T", "Three", "Ann"), komgaBook("b4", "S", "Four", "Ann"),
                                       komgaBook("b5", "S", "Five", "Bob")}}});
        }
        if (path == QLatin1String("/api/v1/books/b1")) {
            return standin::json(komgaBook("b1", "S", "One", "Ann"));
        }
        if (path == QLatin1String("/api/v1/books/b1/pages")) {
            return standin::json(QJsonArray{QJsonObject{{"fileName", "p1.png"}}, QJsonObject{{"number", 2}}, "p3.webp"});
        }
        if (path == QLatin1String("/api/v1/tags/series")) {
            return standin::json(QJsonArray{"zeta", " Alpha ", ""});
        }
        if (path == QLatin1String("/api/v1/tags/book")) {
            return standin::json(QJsonArray{"beta", "zeta"});
        }
        if (path == QLatin1String("/api/v1/series/list")) {
            return standin::json(QJsonObject{{"content", QJsonArray{QJsonObject{{"id", "S"}, {"name", "Saga"}}}}});
        }
        if (path == QLatin1String("/api/v1/books/list")) {
            return standin::json(QJsonObject{{"content", QJsonArray{komgaBook("b2", "S", "Two", "Ann")}}});
        }
        if (path == QLatin1String("/api/v1/books/b1/file")) {
            return {request.hasHeader("range") ? 206 : 200, {}, "the whole book", -1};
        }
        if (path.endsWith(QLatin1String("/read-progress"))) {
            return status(204);
        }
        return standin::status(404);
    }
    static Reply status(int code) { return standin::status(code); }
    bool connectAnn() { return runTask(komga.connect(server.baseAddress() + QStringLiteral("///"), "ann", "pw")); }
    QList<const Request*> requestsTo(const QString& path) const
    {
        QList<const Request*> found;
        for (const Request& request : server.requests()) {
            if (standin::pathOf(request) == path) {
                found.append(&request);
            }
        }
        return found;
    }

    ScriptedHttpServer server;
    ScriptedHttpServer foreign;
    std::function<std::optional<Reply>(const Request&)> scripted;
    KomgaService komga;
};

TEST_F(KomgaStandInTest, TheAccountChoosesTheAuthentication)
{
    const struct {
        const char* account;
        const char* password;
        const char* header;
        const char* value; // none: no authentication header at all
    } cases[] = {
        {"", " key-1 ", "x-api-key", "key-1"},
        {"  ", "key-2", "x-api-key", "key-2"},
        {"", "", nullptr, nullptr},
        {"ann", "", "authorization", "Basic YW5uOg=="},
        {"ann", " pw ", "authorization", "Basic YW5uOiBwdyA="},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        ASSERT_TRUE(runTask(komga.connect(server.baseAddress(), QLatin1String(c.account), QLatin1String(c.password))));
        const Request& sent = server.requests().last();
        EXPECT_EQ(standin::pathOf(sent), QStringLiteral("/api/v1/libraries"));
        if (!c.header) {
            EXPECT_FALSE(sent.hasHeader("authorization") || sent.hasHeader("x-api-key")) << c.account;
            continue;
        }
        EXPECT_EQ(sent.header(c.header), QByteArray(c.value)) << c.account << "/" << c.password;
        EXPECT_FALSE(sent.hasHeader(QByteArray(c.header) == "x-api-key" ? "authorization" : "x-api-key"));
    }
    scripted = [](const Request&) -> std::optional<Reply> { return standin::status(401); };
    EXPECT_FALSE(connectAnn());
}

TEST_F(KomgaStandInTest, VirtualPathsListLibrariesSeriesAndBooks)
{
    ASSERT_TRUE(connectAnn());
    const QList<CloudFileInfo> libraries = runTask(komga.listFiles(QStringLiteral("/")));
    ASSERT_EQ(libraries.size(), 1);
    EXPECT_EQ(libraries[0].path, QStringLiteral("/libraries/L1"));
    EXPECT_EQ(libraries[0].size, 4);
    EXPECT_EQ(libraries[0].serverItemType, QStringLiteral("library"));

    const QList<CloudFileInfo> series = runTask(komga.listFiles(QStringLiteral("libraries/L1/")));
    ASSERT_EQ(series.size(), 2); // the one without an id is left out
    EXPECT_EQ(standin::queryValue(*requestsTo("/api/v1/series").last(), "library_id"), QStringLiteral("L1"));
    EXPECT_EQ(series[0].name, QStringLiteral("Saga"));
    EXPECT_EQ(series[0].path, QStringLiteral("/series/S"));
    EXPECT_EQ(series[0].summary, QStringLiteral("Space"));
    EXPECT_EQ(series[0].coverUrl, server.baseAddress() + QStringLiteral("/api/v1/series/S/thumbnail"));
    EXPECT_TRUE(series[0].thumbnailUrl.isEmpty());
    EXPECT_EQ(series[1].name, QStringLiteral("Tales"));
    EXPECT_EQ(series[1].libraryId, QStringLiteral("L1"));

    const QList<CloudFileInfo> books = runTask(komga.listFiles(QStringLiteral("/series/S")));
    ASSERT_EQ(books.size(), 5);
    const CloudFileInfo& one = books[0];
    EXPECT_EQ(one.name, QStringLiteral("One.cbz"));
    EXPECT_EQ(one.path, QStringLiteral("/books/b1/file.cbz"));
    EXPECT_EQ(one.author, QStringLiteral("Ann"));
    EXPECT_EQ(one.tagNames, (QStringList{"action", "drama"}));
    EXPECT_EQ(one.pageCount, 24);
    EXPECT_EQ(one.readPage, 3);
    EXPECT_EQ(one.readCompleted, false);
    EXPECT_EQ(one.numberSort, 2.5);
    EXPECT_EQ(one.bookType, QStringLiteral("comic"));
    EXPECT_EQ(one.thumbnailUrl, one.coverUrl);
    EXPECT_EQ(one.serverMetadata,
              QStringLiteral(R"({"id":"b1","pageCount":24,"numberSort":2.5,"bookType":"comic","tags":["action","drama"]})"));
    const Request& asked = *requestsTo("/api/v1/series/S/books").last();
    EXPECT_EQ(standin::queryOf(asked), (QList<std::pair<QString, QString>>{
                                           {"unpaged", "true"}, {"deleted", "false"}, {"media_status", "READY"},
                                           {"sort", "numberSort,asc"}}));
    EXPECT_TRUE(runTask(komga.listFiles(QStringLiteral("/books/"))).isEmpty());
}

TEST_F(KomgaStandInTest, BookRecordsTakeTheirKindFromNameAndMedia)
{
    const struct {
        const char* name;
        const char* title;
        const char* mediaType;
        const char* profile;
        const char* recordName;
        const char* extension;
        const char* type;
    } cases[] = {
        {"Vol.CBZ", "", "application/zip", "", "Vol.CBZ", "cbz", "comic"},
        {"Vol", "", "application/x-rar-compressed", "", "Vol.cbr", "cbr", "comic"},
        {"novel.epub", "Novel", "application/epub+zip", "EPUB", "Novel.epub", "epub", "novel"},
        {"webtoon.epub", "Webtoon", "application/epub+zip", "DiViNa", "Webtoon.epub", "epub", "comic"},
        {"paper", "Paper", "application/pdf", "PDF", "Paper.pdf", "pdf", "comic"},
        {"odd.", "", "", "", "odd..cbz", "cbz", "comic"},
    };
    for (const auto& c : cases) {
        QJsonObject book{{"id", "x"},
                         {"name", c.name},
                         {"metadata", QJsonObject{{"title", c.title}}},
                         {"media", QJsonObject{{"mediaType", c.mediaType}, {"mediaProfile", c.profile}}}};
        const CloudFileInfo record = komga.bookRecord(book);
        EXPECT_EQ(record.name, QLatin1String(c.recordName)) << c.name;
        EXPECT_EQ(record.path, QStringLiteral("/books/x/file.") + QLatin1String(c.extension)) << c.name;
        EXPECT_EQ(record.bookType, QLatin1String(c.type)) << c.name;
    }
}

TEST_F(KomgaStandInTest, FiltersBecomeTheServersQueryParameters)
{
    ASSERT_TRUE(connectAnn());
    const QList<CloudFileInfo> series =
        runTask(komga.listSeries(QStringLiteral(" 12 "), {"reading", "read", "", "LATER"}, "readDate,desc", {"", "  ", "Action"}, {}));
    EXPECT_EQ(series[0].libraryId, QStringLiteral("12"));
    EXPECT_EQ(standin::queryOf(*requestsTo("/api/v1/series").last()),
              (QList<std::pair<QString, QString>>{{"unpaged", "true"},
                                                  {"deleted", "false"},
                                                  {"sort", "readDate,desc"},
                                                  {"library_id", "12"},
                                                  {"read_status", "IN_PROGRESS"},
                                                  {"read_status", "READ"},
                                                  {"read_status", "LATER"},
                                                  {"tag", "Action"}}));
    runTask(komga.listBooks(QStringLiteral("S"), {"unread"}, {"", " "}, {}));
    const auto books = standin::queryOf(*requestsTo("/api/v1/series/S/books").last());
    EXPECT_TRUE(std::none_of(books.begin(), books.end(), [](const auto& item) { return item.first == "tag"; }));
    EXPECT_EQ(standin::queryValue(*requestsTo("/api/v1/series/S/books").last(), "read_status"), QStringLiteral("UNREAD"));
    runTask(komga.listBooksByTags(std::nullopt, {"a&b=c"}, {}));
    EXPECT_EQ(standin::queryValue(*requestsTo("/api/v1/books").last(), "tag"), QStringLiteral("a&b=c"));
}

TEST_F(KomgaStandInTest, TagsToleratesOneFailedRequest)
{
    ASSERT_TRUE(connectAnn());
    EXPECT_EQ(runTask(komga.listTags()), (QStringList{"Alpha", "beta", "zeta"}));
    scripted = [](const Request& request) -> std::optional<Reply> {
        return standin::pathOf(request) == QLatin1String("/api/v1/tags/book") ? std::optional<Reply>(standin::status(500))
                                                                              : std::nullopt;
    };
    EXPECT_EQ(runTask(komga.listTags()), (QStringList{"Alpha", "zeta"}));
    scripted = [](const Request&) -> std::optional<Reply> { return standin::status(500); };
    EXPECT_THROW(runTask(komga.listTags()), CloudHttpError);
}

TEST_F(KomgaStandInTest, AuthorItemsGroupSeriesOfTwoOrMoreBooks)
{
    ASSERT_TRUE(connectAnn());
    const BookServerService::AuthorItems flat = runTask(komga.listAuthorItems(QStringLiteral(" Ann "), std::nullopt, false));
    ASSERT_EQ(flat.books.size(), 4);
    EXPECT_EQ(flat.items.size(), 4);
    const BookServerService::AuthorItems grouped = runTask(komga.listAuthorItems(QStringLiteral("Ann"), std::nullopt, true));
    ASSERT_EQ(grouped.items.size(), 2);
    EXPECT_EQ(grouped.items[0].serverItemType, QStringLiteral("series"));
    EXPECT_EQ(grouped.items[0].serverId, QStringLiteral("S"));
    EXPECT_EQ(grouped.items[0].size, 3);
    EXPECT_EQ(grouped.items[1].serverId, QStringLiteral("b3"));
}

TEST_F(KomgaStandInTest, SearchAndLatestReadSendTheirConditions)
{
    ASSERT_TRUE(connectAnn());
    const QList<CloudFileInfo> found = runTask(komga.searchFiles(QStringLiteral("  saga ")));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].serverItemType, QStringLiteral("series"));
    EXPECT_EQ(found[1].serverItemType, QStringLiteral("book"));
    const QJsonObject seriesBody = standin::bodyOf(*requestsTo("/api/v1/series/list").last());
    EXPECT_EQ(seriesBody.value("fullTextSearch").toString(), QStringLiteral("saga"));
    EXPECT_EQ(seriesBody.value("condition").toObject(),
              (QJsonObject{{"deleted", QJsonObject{{"operator", "isFalse"}}}}));
    EXPECT_TRUE(runTask(komga.searchFiles(QStringLiteral("  "))).isEmpty());

    server.clearRequests();
    const std::optional<CloudFileInfo> latest = runTask(komga.getLatestReadBookInSeries(QStringLiteral("S"), {}));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->serverId, QStringLiteral("b2"));
    const Request& asked = server.requests().last();
    EXPECT_EQ(standin::queryOf(asked),
              (QList<std::pair<QString, QString>>{{"size", "1"}, {"sort", "readProgress.readDate,desc"}}));
    const QJsonArray pieces = standin::bodyOf(asked).value("condition").toObject().value("allOf").toArray();
    ASSERT_EQ(pieces.size(), 4);
    EXPECT_EQ(pieces[0].toObject().value("seriesId").toObject().value("value").toString(), QStringLiteral("S"));
    EXPECT_EQ(pieces[3].toObject().value("anyOf").toArray().size(), 2);

    scripted = [](const Request& request) -> std::optional<Reply> {
        return standin::pathOf(request) == QLatin1String("/api/v1/books/list") ? std::optional<Reply>(standin::status(500))
                                                                               : std::nullopt;
    };
    EXPECT_THROW(runTask(komga.searchFiles(QStringLiteral("saga"))), CloudHttpError);
}

TEST_F(KomgaStandInTest, FilesPagesAndProgress)
{
    ASSERT_TRUE(connectAnn());
    const std::optional<CloudFileInfo> info = runTask(komga.getFileInfo(QStringLiteral("/books/b1/file.cbz")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, QStringLiteral("One"));
    EXPECT_FALSE(runTask(komga.checkFileExist(QStringLiteral("/books/zz/file.cbz"))));
    EXPECT_EQ(failureKindOf(komga.getFileInfo(QStringLiteral("/series/S"))), CloudErrorKind::notFound);

    EXPECT_EQ(runTask(komga.readFileRange(QStringLiteral("/books/b1/file.cbz"), 0, 1023)), QByteArray("the whole book"));
    EXPECT_EQ(server.requests().last().header("range"), QByteArray("bytes=0-1023"));

    QTemporaryDir folder;
    runTask(komga.downloadFile(QStringLiteral("/books/b1/file.cbz"), folder.filePath("b1.cbz"), {}));
    EXPECT_EQ(QFileInfo(folder.filePath("b1.cbz")).size(), 14);
    EXPECT_THROW(runTask(komga.downloadFile(QStringLiteral("/books/gone/file.cbz"), folder.filePath("g.cbz"), {})),
                 DownloadNotFound);

    EXPECT_EQ(runTask(komga.listPageNames(QStringLiteral("/books/b1/file.cbz"))),
              (QStringList{"p1.png", "00002.jpg", "p3.webp"}));
    scripted = [](const Request& request) -> std::optional<Reply> {
        if (standin::pathOf(request) == QLatin1String("/api/v1/books/b1/pages/0")) {
            return Reply{200, {{"Content-Type", "image/png"}}, "png:" + request.header("accept"), -1};
        }
        return std::nullopt;
    };
    EXPECT_EQ(runTask(komga.fetchPageImage(QStringLiteral("/books/b1/file.cbz"), 0)).value_or(QByteArray()),
              QByteArray("png:image/*"));
    EXPECT_EQ(standin::queryValue(server.requests().last(), "zero_based"), QStringLiteral("true"));

    runTask(komga.updateReadProgress(QStringLiteral("/books/b1/file.cbz"), 7, true));
    EXPECT_EQ(server.requests().last().method, QByteArray("PATCH"));
    EXPECT_EQ(standin::bodyOf(server.requests().last()), (QJsonObject{{"page", 7}, {"completed", true}}));
    runTask(komga.deleteReadProgress(QStringLiteral("/books/b1/file.cbz")));
    EXPECT_EQ(server.requests().last().method, QByteArray("DELETE"));
    EXPECT_EQ(standin::pathOf(server.requests().last()), QStringLiteral("/api/v1/books/b1/read-progress"));
}

TEST_F(KomgaStandInTest, CredentialsStayWithTheConfiguredServer)
{
    ASSERT_TRUE(connectAnn());
    const QString elsewhere = foreign.baseAddress() + QStringLiteral("/api/v1/books/b1/thumbnail");
    EXPECT_EQ(runTask(komga.fetchThumbnailBytes(elsewhere, {})).value_or(QByteArray()), QByteArray("foreign"));
    ASSERT_EQ(foreign.requests().size(), 1);
    EXPECT_FALSE(foreign.requests()[0].hasHeader("authorization"));
    EXPECT_FALSE(foreign.requests()[0].hasHeader("x-api-key"));
    runTask(komga.fetchThumbnailBytes(QStringLiteral("/api/v1/books/b1/file"), {}));
    EXPECT_EQ(server.requests().last().header("authorization"), QByteArray("Basic YW5uOnB3"));
    EXPECT_FALSE(runTask(komga.fetchThumbnailBytes(QString(), {})));
}

TEST_F(KomgaStandInTest, WritesAreRefusedWithKomgasTexts)
{
    ASSERT_TRUE(connectAnn());
    standin::expectWritesRefused(komga, QStringLiteral("Komga"), server);
}

} // namespace
