// Book-server series through the stream controller against a Komga stand-in (its
// documented API, answered by a scripted server on 127.0.0.1): the series list, its
// filters and order, the books of a series, and the reading progress on the wire.
#include "app/database_controller/database_controller.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/catalogue_connector_factory.h"
#include "app/service/main_controller.h"
#include "app/service/stream_sort_store.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/image_bytes.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/qstring_print.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;

// The value must be an array or an object: anything else, such as a bare number, comes out of
// toObject() as an empty object and is served as {}.
Reply sbsJson(const QJsonValue& value)
{
    const QByteArray body = value.isArray() ? QJsonDocument(value.toArray()).toJson() : QJsonDocument(value.toObject()).toJson();
    return {200, {{"Content-Type", "application/json"}}, body, -1};
}

// A series record cut down to the fields the tests rely on. Its id ends up in the entry's path, so
// "S" is found again as "/series/S".
QJsonObject sbsSeries(const QString& id, const QString& title, int books)
{
    return QJsonObject{{"id", id}, {"libraryId", "L1"}, {"booksCount", books}, {"metadata", QJsonObject{{"title", title}}}};
}

// The page count matters for progress: b3 is listed with 1 page, the others with the default 10,
// which is also the default of the fixture's book(). The number is a double and is set apart from
// the list position, so a test can tell the server's order from the numbers' order.
QJsonObject sbsBook(const QString& id, const QString& title, double number, int pages = 10)
{
    return QJsonObject{{"id", id},
                       {"seriesId", "S"},
                       {"libraryId", "L1"},
                       {"name", id + ".cbz"},
                       {"sizeBytes", 100},
                       {"media", QJsonObject{{"mediaType", "application/zip"}, {"pagesCount", pages}}},
                       {"metadata", QJsonObject{{"title", title}, {"numberSort", number}}}};
}

// Joins the values of a repeated key, so read_status=READ&read_status=UNREAD gives "READ,UNREAD".
// A key that is absent gives an empty string, which is how the tests show that a filter was not
// sent.
QString sbsQuery(const Request& request, const QString& key)
{
    return QUrlQuery(QUrl(QString::fromUtf8(request.target))).allQueryItemValues(key, QUrl::FullyDecoded).join(',');
}

// Drops the query, so that the scripted answers and the sets of failing and missing addresses
// match whatever filters or paging a request carries.
QString sbsPath(const Request& request)
{
    return QUrl(QString::fromUtf8(request.target)).path();
}

// Fixture with a real StreamBookController and a real Komga connector talking to the scripted
// server. SetUp only prepares the mount; each test that needs the connection calls connectToMount
// itself, which lets a test also look at the state before it.
class StreamBookSeriesTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The last test compares a translated sentence, so the language is fixed to English here.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(DatabaseController::instance().database());
        // The handler has to be in place before the connector's connect() below, which already
        // needs answers. It looks into the failing and gone sets at every request, so a test can
        // change the server's behaviour halfway through.
        server.setHandler([this](const Request& request) { return answer(request); });
        // The registry takes ownership; the fixture keeps only a plain pointer, which it must not
        // delete.
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        komga = createCatalogueConnector(QStringLiteral("komga"));
        // A failed ASSERT leaves SetUp at once, so the mount below is filled in only after the
        // connector has reached the server.
        ASSERT_TRUE(runTask(komga->connect(server.baseAddress(), QString(), QStringLiteral("api-key"))));
        // The fake mounts hand out this connector, so the controller's own connectToMount ends up
        // at the scripted server too.
        fakeStreamMounts().anyMount = komga;
        mount = CloudMount{QStringLiteral("4"), QStringLiteral("Komga"), QStringLiteral("komga")};
        mount.url = server.baseAddress();
        // Pointing the mount at one library makes the controller open on that library's series
        // rather than on the list of libraries.
        mount.libraryPath = QStringLiteral("/libraries/L1");
    }

    // The order of the branches counts. Writes are settled first, whatever their address; then
    // come the exact addresses; the "/api/v1/books/" prefix is last because it would also catch
    // "/books/list" and the book thumbnails.
    Reply answer(const Request& request)
    {
        const QString path = sbsPath(request);
        if (request.method == "PATCH" || request.method == "DELETE") {
            // A refused write gets a 500 at every attempt while its path stays in the set, so a
            // repeated request fails as well.
            return failing.contains(path) ? Reply{500, {}, {}, -1} : Reply{204, {}, {}, -1};
        }
        if (path == QLatin1String("/api/v1/libraries")) {
            return sbsJson(QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}}});
        }
        // The same three series come back whatever filter is asked for, so the tests check filters
        // by the query sent and not by the result. They are out of title order on purpose of the
        // sort check: Saga, Bravo, Alpha.
        if (path == QLatin1String("/api/v1/series")) {
            return sbsJson(QJsonObject{{"content", QJsonArray{sbsSeries("S", "Saga", 3), sbsSeries("B", "Bravo", 3),
                                                              sbsSeries("A", "Alpha", 1)}}});
        }
        if (path == QLatin1String("/api/v1/series/S")) {
            return sbsJson(QJsonObject{{"id", "S"}, {"libraryId", "L1"}, {"booksCount", 3},
                                       {"metadata", QJsonObject{{"title", "Saga"}, {"summary", "Space opera"}}}});
        }
        if (path == QLatin1String("/api/v1/series/S/books")) {
            // The server's order, not the numbers'.
            return sbsJson(QJsonObject{{"content", QJsonArray{sbsBook("b2", "Two", 2), sbsBook("b1", "One", 1),
                                                              sbsBook("b3", "Three", 3, 1)}}});
        }
        // Holds b1 alone, while the list of the series' books starts with b2, so the two answers
        // can't be mistaken for each other.
        if (path == QLatin1String("/api/v1/books/list")) {
            return sbsJson(QJsonObject{{"content", QJsonArray{sbsBook("b1", "One", 1)}}});
        }
        // A thumbnail listed in gone falls through to the next branch, which checks the set as
        // well, and so ends in the 404.
        if (path.endsWith(QLatin1String("/thumbnail")) && !gone.contains(path)) {
            // A picture of its own colour per address, so covers can be told apart.
            return {200, {{"Content-Type", "image/png"}}, pngBytes(8, 12, QColor::fromRgb(qHash(path) | 0xff000000u)), -1};
        }
        // The set is matched on whole addresses: with "/api/v1/books/b1" gone, the picture at
        // "/api/v1/books/b1/thumbnail" is still served.
        if (path.startsWith(QLatin1String("/api/v1/books/")) && !gone.contains(path)) {
            // Splitting "/api/v1/books/b1" at the slashes gives an empty part 0, then "api", "v1",
            // "books", and "b1" as part 4. The id also serves as the title here, so a book fetched
            // alone is titled "b1" and not "One".
            const QString id = path.section(QLatin1Char('/'), 4, 4);
            return sbsJson(sbsBook(id, id, 1));
        }
        return Reply{404, {}, {}, -1};
    }

    // The progress requests in the order they arrived. The server's log holds the reads too, so a
    // plain count of requests would say nothing about progress. Tests call clearRequests() to
    // count a new step from zero.
    QList<Request> writes() const
    {
        QList<Request> found;
        for (const Request& request : server.requests()) {
            if (request.method == "PATCH" || request.method == "DELETE") {
                found.append(request);
            }
        }
        return found;
    }
    // A row made in memory only, with no database id. Its md5 field carries the server's record as
    // JSON: book("b3", 4) holds {"id":"b3","pageCount":4}, and the page count is what a percent is
    // turned into a page with.
    StreamBook book(const QString& id, int pages = 10) const
    {
        StreamBook row;
        row.remotePath = QStringLiteral("/books/") + id + QStringLiteral("/file.cbz");
        row.md5 = QStringLiteral("{\"id\":\"%1\",\"pageCount\":%2}").arg(id).arg(pages);
        return row;
    }

    // The listed series "Saga", of three books.
    CloudFileInfo saga() const
    {
        for (const CloudFileInfo& entry : stream->listing().series()) {
            if (entry.path == QLatin1String("/series/S")) {
                return entry;
            }
        }
        // The ASSERT macros return without a value and so can't be used in a function that returns
        // one. This marks the test as failed and goes on with an empty entry.
        ADD_FAILURE() << "no series S";
        return {};
    }

    ScriptedHttpServer server;
    // Paths whose PATCH or DELETE is answered with 500; reads of the same path are not affected.
    QSet<QString> failing;
    QSet<QString> gone; // addresses that answer 404
    // Owned by the controller registry.
    StreamBookController* stream = nullptr;
    // Shared with the fake mounts, which keep it as the connector for any mount.
    std::shared_ptr<CloudInterface> komga;
    CloudMount mount;
};

TEST_F(StreamBookSeriesTest, ALibrarysSeriesAreSortedFilteredAndOpenedInSeriesOrder)
{
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    EXPECT_TRUE(stream->isKomgaSeriesView());
    EXPECT_FALSE(stream->isKomgaLibraryRootView());
    QStringList titles;
    for (const CloudFileInfo& series : stream->listing().entries()) {
        titles << StreamBookController::komgaEntryTitle(series);
    }
    EXPECT_EQ(titles, QStringList({"Alpha", "Bravo", "Saga"})) << "by title under the default sort";
    EXPECT_EQ(stream->listing().series().size(), 3);

    // The filters go to the server with the listing, and stay for the next one.
    const QStringList statuses{QStringLiteral("read"), QStringLiteral("unread"), QStringLiteral("read")};
    const QStringList tags{QStringLiteral("action")};
    // "read" is passed twice to show that a repeated status is dropped: the stored filter is read,
    // unread.
    runTask(stream->bookServer().applyFilters(statuses, tags));
    EXPECT_TRUE(stream->bookServer().hasActiveFilter());
    EXPECT_EQ(stream->bookServer().readStatusFilter(), QStringList({"read", "unread"}));
    // Taken right after applyFilters, so the last request in the log has to be the reload of the
    // series list.
    const Request filtered = server.requests().last();
    EXPECT_EQ(sbsPath(filtered), "/api/v1/series");
    EXPECT_EQ(sbsQuery(filtered, "read_status"), "READ,UNREAD");
    EXPECT_EQ(sbsQuery(filtered, "tag"), "action");

    // A series' books in the server's order; with the filters only when asked.
    const CloudFileInfo saga = stream->listing().entries().last();
    // The filters are still active here; the false argument alone keeps them out of the request,
    // as the empty read_status below shows.
    const QList<CloudFileInfo> books = runTask(stream->bookServer().loadSeriesBooks(saga, mount, false, CancelToken()));
    QStringList ids;
    for (const CloudFileInfo& entry : books) {
        ids << entry.serverId;
    }
    // By number this would be b1, b2, b3; the list must not be sorted again on the client.
    EXPECT_EQ(ids, QStringList({"b2", "b1", "b3"}));
    EXPECT_TRUE(sbsQuery(server.requests().last(), "read_status").isEmpty());
    runTask(stream->bookServer().loadSeriesBooks(saga, mount, true, CancelToken()));
    EXPECT_EQ(sbsQuery(server.requests().last(), "read_status"), "READ,UNREAD");
    const std::optional<CloudFileInfo> latest = runTask(stream->bookServer().loadLatestReadSeriesBook(saga, mount, CancelToken()));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->serverId, "b1");
    const std::optional<CloudFileInfo> info = runTask(stream->bookServer().loadSeriesInfo(saga));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->serverSummary, "Space opera");

    runTask(stream->bookServer().clearFilters());
    EXPECT_FALSE(stream->bookServer().hasActiveFilter());
    EXPECT_TRUE(sbsQuery(server.requests().last(), "read_status").isEmpty());

    // Without a book server every one of them answers nothing.
    stream->disconnect();
    // The series entry is a copy, so it outlives the listing. Only the connection is gone, and the
    // calls must return empty results instead of failing.
    EXPECT_TRUE(runTask(stream->bookServer().loadSeriesBooks(saga, mount, true, CancelToken())).isEmpty());
    EXPECT_FALSE(runTask(stream->bookServer().loadSeriesInfo(saga)));
}

// Calls the sort directly on a made-up list, with no connection needed. Two entries share both
// size and title, so only the path can decide between them.
TEST_F(StreamBookSeriesTest, SeriesSortBySizeTiesOnTitleThenPathAndReadTimeKeepsTheServersOrder)
{
    const auto entry = [](const QString& path, const QString& title, qint64 size) {
        CloudFileInfo info{title, path, true, size, {}};
        info.serverTitle = title;
        return info;
    };
    const QList<CloudFileInfo> listed = {entry("/series/3", "Beta", 2), entry("/series/2", "Alpha", 2),
                                         entry("/series/1", "Alpha", 2), entry("/series/4", "Zed", 1)};
    const auto order = [](QList<CloudFileInfo> list) {
        QStringList paths;
        for (const CloudFileInfo& e : list) {
            // "/series/" is 8 characters long, so "/series/3" is reduced to "3" and a whole order
            // reads as "4 1 2 3".
            paths << e.path.mid(8);
        }
        return paths.join(' ');
    };
    // By size ascending, Zed with size 1 leads, then the three of size 2 follow by title and path:
    // Alpha 1, Alpha 2, Beta 3. Descending is the exact reverse, ties included. For readTime the
    // input order 3 2 1 4 must stay as it is, even with ascending false.
    const struct {
        const char* method;
        bool ascending;
        const char* expected;
    } cases[] = {
        {"size", true, "4 1 2 3"},
        {"size", false, "3 2 1 4"},
        {"name", true, "1 2 3 4"},
        {"readTime", false, "3 2 1 4"},
    };
    for (const auto& c : cases) {
        // sortSeries works in place, so each case starts from a fresh copy of the unsorted list.
        QList<CloudFileInfo> list = listed;
        StreamListing::sortSeries(list, QString::fromLatin1(c.method), c.ascending);
        EXPECT_EQ(order(list), QString::fromLatin1(c.expected)) << c.method << c.ascending;
    }
}

TEST_F(StreamBookSeriesTest, PathsPercentsAndPageCountsFollowTheServersForms)
{
    // A missing leading slash, a trailing slash and backslashes are all accepted. A series path
    // without an id, and a path of another kind, give an empty id.
    const struct {
        const char* path;
        const char* id;
    } paths[] = {{"series/9/", "9"}, {"\\series\\9", "9"}, {"/series/", ""}, {"/libraries/9", ""}, {"", ""}};
    for (const auto& c : paths) {
        EXPECT_EQ(StreamBookController::komgaSeriesIdFromPath(QString::fromLatin1(c.path)), QString::fromLatin1(c.id)) << c.path;
        // The first character of an empty string is the terminator, so a path is expected to count
        // as a series path exactly when an id is expected from it.
        EXPECT_EQ(StreamBookController::isKomgaSeriesPath(QString::fromLatin1(c.path)), *c.id != 0) << c.path;
    }

    // Pages count from 0, so 100 percent of 320 pages is page 319. Percents outside the range are
    // clamped: 150 acts as 100 and -5 as 0. The count may be a number or a numeric string. Without
    // a usable count, including 0, there is no page at all, which is different from page 0.
    const struct {
        const char* md5;
        int percent;
        std::optional<int> page;
    } percents[] = {
        {R"({"pageCount":320})", 100, 319}, {R"({"pageCount":320})", 0, 0},     {R"({"pageCount":320})", 150, 319},
        {R"({"pageCount":320})", -5, 0},    {R"({"pageCount":10})", 50, 5},      {R"({"pageCount":1})", 80, 0},
        {R"({"pageCount":"12"})", 100, 11}, {R"({"pageCount":12.0})", 100, 11}, {R"({"pageCount":0})", 50, std::nullopt},
        {R"({"id":"b"})", 50, std::nullopt}, {"null", 50, std::nullopt},         {"", 50, std::nullopt},
        {"not json", 50, std::nullopt},      {R"({"pageCount":"x"})", 50, std::nullopt},
    };
    for (const auto& c : percents) {
        StreamBook row;
        row.md5 = QString::fromLatin1(c.md5);
        EXPECT_EQ(StreamBookServer::pageForPercent(row, c.percent), c.page) << c.md5 << " " << c.percent;
    }
}

TEST_F(StreamBookSeriesTest, ProgressReachesTheServerOncePerPauseAndAMarkOvertakesAPendingPage)
{
    // Nothing is sent without a book server.
    runTask(stream->bookServer().syncReadProgress(book("b1"), 3, false));
    // Flushing would send anything that was queued, so the empty log shows the page was dropped
    // and not just delayed.
    runTask(stream->bookServer().flushReadProgress());
    EXPECT_TRUE(writes().isEmpty());

    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    // Three pages of one book: only the last goes out, once the timer ends.
    for (int page : {1, 2, 3}) {
        // Each call replaces the page waiting for the same book, so pages 1 and 2 are never sent.
        runTask(stream->bookServer().syncReadProgress(book("b1"), page, false));
    }
    EXPECT_TRUE(writes().isEmpty()) << "nothing before the pause";
    // The event loop has to run for the timer to fire.
    ASSERT_TRUE(processEventsUntil([this]() { return !writes().isEmpty(); }));
    // With the timer's request already out, a flush must find nothing left; a second request here
    // would mean the page stayed queued after sending.
    runTask(stream->bookServer().flushReadProgress());
    ASSERT_EQ(writes().size(), 1);
    EXPECT_EQ(sbsPath(writes()[0]), "/api/v1/books/b1/read-progress");
    // The reader's page 3, counted from 0, is Komga's page 4.
    EXPECT_EQ(QJsonDocument::fromJson(writes()[0].body).object().value("page").toInt(), 4) << "Komga counts from 1";

    // Another book's page sends the pending one at once, in order.
    server.clearRequests();
    runTask(stream->bookServer().syncReadProgress(book("b1"), 5, false));
    // Only one book's progress can wait at a time. Queuing b2 pushes out b1's page, while b2
    // itself waits until the flush below, so the order on the wire is b1, then b2.
    runTask(stream->bookServer().syncReadProgress(book("b2"), 7, true));
    ASSERT_TRUE(processEventsUntil([this]() { return !writes().isEmpty(); }));
    EXPECT_EQ(sbsPath(writes()[0]), "/api/v1/books/b1/read-progress");
    runTask(stream->bookServer().flushReadProgress());
    ASSERT_EQ(writes().size(), 2);
    EXPECT_EQ(sbsPath(writes()[1]), "/api/v1/books/b2/read-progress");
    EXPECT_TRUE(QJsonDocument::fromJson(writes()[1].body).object().value("completed").toBool());

    // Marked unread while its page waits: the page is dropped, Komga forgets the progress.
    server.clearRequests();
    // The percent is queued like a page. If the delete left it waiting, the flush would send it
    // after the DELETE and bring the progress back on the server.
    runTask(stream->bookServer().syncReadPercent(book("b3"), 40, false));
    runTask(stream->bookServer().deleteReadProgress(book("b3")));
    runTask(stream->bookServer().flushReadProgress());
    ASSERT_EQ(writes().size(), 1);
    EXPECT_EQ(writes()[0].method, "DELETE");

    // A mark of several books: one request each, a failure counted and the rest marked.
    server.clearRequests();
    failing.insert(QStringLiteral("/api/v1/books/b2/read-progress"));
    const QList<StreamBook> marked{book("b1", 10), book("b2"), book("b3", 4)};
    // The result counts books, not requests: b2 is refused twice but counts as one failure. The
    // requests come to 1 for b1, 2 for b2 and 1 for b3, which makes 4.
    const int failed = runTask(stream->bookServer().markBooks(marked, true));
    EXPECT_EQ(failed, 1);
    ASSERT_EQ(writes().size(), 4) << "the refused one sent once more";
    EXPECT_TRUE(QJsonDocument::fromJson(writes()[3].body).object().value("completed").toBool()) << "read to its end";
}

TEST_F(StreamBookSeriesTest, ABooksCoverBecomesTheSeriesCoverAndOutlivesARefetchWhileTheBookStays)
{
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    const CloudFileInfo series = saga();
    const QList<CloudFileInfo> books = runTask(stream->bookServer().loadSeriesBooks(series, mount, false, CancelToken()));
    ASSERT_EQ(books.size(), 3);
    // Series and books share one key scheme, built by the controller from the remote path, so the
    // connection has to be made first.
    const QString seriesKey = stream->bookKey(series.path);
    const auto bookKey = [this](const QString& id) { return stream->bookKey("/books/" + id + "/file.cbz"); };
    // The id must be one of the listed books, b1 to b3, as the search result is used directly.
    const auto entry = [&books](const QString& id) {
        return *std::find_if(books.cbegin(), books.cend(), [&id](const CloudFileInfo& b) { return b.serverId == id; });
    };
    // Gives "book key|is_manual" for the series' stored cover, or an empty string when there is no
    // row. That keeps "no row" apart from "|0", a row with no book that was not chosen by hand.
    const auto manualRow = [this, &seriesKey]() {
        const SqlRows found =
            rows("SELECT book_unique_id, is_manual FROM StreamFolderCovers WHERE folder_unique_id = ?", {seriesKey});
        return found.isEmpty() ? QString() : found.front().value("book_unique_id").toString() + '|' +
                                                 found.front().value("is_manual").toString();
    };

    // A book without any picture on the server sets nothing.
    gone.insert("/api/v1/books/b3/thumbnail");
    // b3 is still on the server and only its picture is missing. The failed attempt must leave
    // neither a row nor a cover path behind.
    EXPECT_FALSE(runTask(stream->folderCovers().setSeriesCoverFromBook(seriesKey, bookKey("b3"), entry("b3"), mount)));
    EXPECT_EQ(manualRow(), "");
    EXPECT_FALSE(stream->folderCovers().path(seriesKey));

    // The book's cover is fetched first, then stands for the series, chosen by hand.
    ASSERT_TRUE(runTask(stream->folderCovers().setSeriesCoverFromBook(seriesKey, bookKey("b1"), entry("b1"), mount)));
    const std::optional<QString> cover = stream->getCoverPath(bookKey("b1"));
    ASSERT_TRUE(cover);
    // Both paths are the same, so the series points at the book's own cover file and has no copy
    // of it.
    EXPECT_EQ(stream->folderCovers().path(seriesKey), cover);
    EXPECT_EQ(manualRow(), bookKey("b1") + "|1");
    EXPECT_TRUE(stream->getCachedMetadata(bookKey("b1"))) << "the book got its row";

    // A refetch keeps the chosen cover while its book is on the server ...
    runTask(stream->bookServer().refetchSeriesInfo(series));
    EXPECT_EQ(stream->folderCovers().path(seriesKey), cover);
    EXPECT_EQ(manualRow(), bookKey("b1") + "|1");
    // ... and takes the server's series picture once the book is gone.
    gone.insert("/api/v1/books/b1");
    // Only the book's address is gone; its picture would still be served. So it is the book's
    // absence that ends the manual choice, and the row changes from "b1's key|1" to "|0".
    runTask(stream->bookServer().refetchSeriesInfo(series));
    const std::optional<QString> fetched = stream->folderCovers().path(seriesKey);
    ASSERT_TRUE(fetched);
    EXPECT_NE(fetched, cover);
    EXPECT_TRUE(fetched->contains("folder_" + seriesKey)) << fetched->toStdString();
    EXPECT_EQ(manualRow(), "|0");
}

// Stores a book, changes its row by hand, then offers a changed server entry for it. Name, author,
// size and the md5 record must follow the server, while readStatus and readPercent belong to the
// reader and must survive.
TEST_F(StreamBookSeriesTest, AStoredBookTakesTheServersFieldsButKeepsItsReadingState)
{
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    const CloudFileInfo series = saga();
    QList<CloudFileInfo> books = runTask(stream->bookServer().loadSeriesBooks(series, mount, false, CancelToken()));
    // The server lists b2 first, so b1 is at index 1; the check below guards against a change in
    // that order.
    const CloudFileInfo one = books[1];
    ASSERT_EQ(one.serverId, "b1");
    const std::optional<StreamBook> made = runTask(stream->bookServer().ensureBookRow(one));
    ASSERT_TRUE(made && made->streamBookId);
    // Setting md5 to 'null' takes the page count away, so the 10 found later can only have been
    // written by the second ensureBookRow.
    sql("UPDATE StreamBooks SET name = 'Old', author = 'Someone', md5 = 'null', readStatus = 'reading', readPercent = 40 "
        "WHERE stream_book_id = ?",
        {*made->streamBookId});
    // The UPDATE goes straight to the database, past the controller. The library is given the
    // changed row so that its copy agrees with the table.
    stream->library().putRow(StreamBook::fromMap(rows("SELECT * FROM StreamBooks WHERE stream_book_id = ?",
                                                      {*made->streamBookId}).front()));

    CloudFileInfo renamed = one;
    renamed.serverTitle = "One, revised";
    renamed.serverAuthor = "Author";
    renamed.size = 250;
    const std::optional<StreamBook> row = runTask(stream->bookServer().ensureBookRow(renamed));
    ASSERT_TRUE(row);
    const SqlRow stored = rows("SELECT * FROM StreamBooks WHERE stream_book_id = ?", {*made->streamBookId}).front();
    EXPECT_EQ(stored.value("name").toString(), "One, revised");
    EXPECT_EQ(stored.value("author").toString(), "Author");
    EXPECT_EQ(stored.value("fileSize").toLongLong(), 250);
    EXPECT_EQ(QJsonDocument::fromJson(stored.value("md5").toString().toUtf8()).object().value("pageCount").toInt(), 10)
        << "the server's record, not the bare id";
    EXPECT_EQ(stored.value("readStatus").toString(), "reading");
    EXPECT_EQ(stored.value("readPercent").toInt(), 40);
    EXPECT_EQ(row->name, "One, revised") << "the row as read again";

    // Kavita alone hears of a text book's percent: on Komga nothing goes out.
    server.clearRequests();
    runTask(stream->bookServer().syncKavitaTextReadPercent(*row, 50, false));
    // The flush rules out that the percent was merely queued.
    runTask(stream->bookServer().flushReadProgress());
    EXPECT_TRUE(writes().isEmpty());
}

// Marks the whole series with one book refused, then clears the fault and marks it unread. A row
// may only change when the server accepted the write, so the local state and the server's stay in
// step.
TEST_F(StreamBookSeriesTest, MarkingASeriesKeepsTheBooksDoneAndCountsTheOnesThatFailed)
{
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    const CloudFileInfo series = saga();
    failing.insert(QStringLiteral("/api/v1/books/b1/read-progress"));
    // No book is stored beforehand in this test, yet all three are expected to have a row
    // afterwards, the refused b1 included.
    const StreamBookServer::SeriesMarks marks = runTask(stream->bookServer().markSeries(series, true));
    EXPECT_EQ(marks.failed, 1);
    EXPECT_EQ(marks.total, 3);
    ASSERT_EQ(writes().size(), 4) << "one request per book, the refused one sent once more";
    // An empty string means the book has no row, which differs from a row that says "unread".
    const auto status = [this](const QString& id) {
        const std::optional<StreamBook> row = stream->getCachedMetadata(stream->bookKey("/books/" + id + "/file.cbz"));
        return row ? row->readStatus : QString();
    };
    EXPECT_EQ(status("b2"), "read");
    EXPECT_EQ(status("b1"), "unread") << "the server kept it unread, so does the row";
    EXPECT_EQ(status("b3"), "read");
    EXPECT_EQ(S::texts().booksNotMarked(marks.failed, marks.total), "1 of 3 books could not be marked");

    server.clearRequests();
    // With the refusal lifted nothing is repeated, so three books give exactly three requests.
    // Marking unread deletes the progress instead of patching it.
    failing.clear();
    const StreamBookServer::SeriesMarks unread = runTask(stream->bookServer().markSeries(series, false));
    EXPECT_EQ(unread.failed, 0);
    EXPECT_EQ(status("b2"), "unread");
    ASSERT_EQ(writes().size(), 3);
    EXPECT_EQ(writes()[0].method, "DELETE");
}

} // namespace
