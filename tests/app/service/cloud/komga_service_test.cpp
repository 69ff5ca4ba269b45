/*
 * Runs KomgaService against a scripted local HTTP server that imitates the Komga routes the tests
 * need. The fixture holds a small list of JSON books; its answer function routes each request,
 * filters the books with komgaMatches, then sorts and cuts them with komgaPage. A test connects
 * first, calls the service through runTask, and checks both the records that come back and the
 * requests the server logged. Setting the scripted hook overrides chosen routes to produce
 * failures, throttling or odd answers, and it stays in force until it is replaced.
 */
#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/service/cloud/book_server_answer.h"
#include "app/service/cloud/komga_service.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/cloud/book_server_standins_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/async_test.h"

#include <QDateTime>
#include <QMutex>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using standin::Reply;
using standin::Request;

// Carries deliberate noise: a padded tag, an empty tag and an author entry that is a plain string.
// A reader of this JSON has to trim and skip, so the expected tags are just "action" and "drama".
// The progress is page 3 of 24, unfinished, which the readStatus condition and the latest-read
// test build on.
QJsonObject komgaBook(const QString& id, const QString& series, const QString& title, const QString& author,
                      const QString& name = QStringLiteral("book.cbz"), double number = 2.5)
{
    return QJsonObject{
        {"id", id},
        {"seriesId", series},
        {"libraryId", "L1"},
        {"name", name},
        {"sizeBytes", 2048},
        {"lastModified", "2024-03-01T08:00:00Z"},
        {"deleted", false},
        {"media", QJsonObject{{"mediaType", "application/zip"}, {"mediaProfile", "DIVINA"}, {"status", "READY"}, {"pagesCount", 24}}},
        {"metadata", QJsonObject{{"title", title},
                                 {"summary", "About " + title},
                                 {"numberSort", number},
                                 {"tags", QJsonArray{" action ", "", "drama"}},
                                 {"authors", QJsonArray{QJsonObject{{"name", author}}, "not an object"}}}},
        {"readProgress", QJsonObject{{"page", 3}, {"completed", false}, {"readDate", "2024-01-01T00:00:00Z"}}},
    };
}

// Komga's BookDtoDao search: one condition of SearchCondition (allOf, anyOf and the
// leaves this connector sends) against a book.
bool komgaMatches(const QJsonObject& condition, const QJsonObject& book)
{
    // A condition object holds a single key, and the first one is taken. An empty object yields an
    // empty key and would end in the failure at the bottom, so booksWhere handles the empty
    // condition before calling this.
    const QString key = condition.keys().value(0);
    const QJsonValue operand = condition.value(key);
    if (key == QLatin1String("allOf") || key == QLatin1String("anyOf")) {
        const QJsonArray pieces = operand.toArray();
        const bool all = key == QLatin1String("allOf");
        for (const QJsonValue& piece : pieces) {
            // One loop serves both operators: the first piece that disagrees with the wanted value
            // decides. For allOf a false piece returns false, for anyOf a true piece returns true.
            // With no pieces the fall-through result applies, so an empty allOf matches and an
            // empty anyOf does not.
            if (komgaMatches(piece.toObject(), book) != all) {
                return !all;
            }
        }
        return all;
    }
    const QJsonObject op = operand.toObject();
    const QJsonObject metadata = book.value("metadata").toObject();
    if (key == QLatin1String("deleted")) {
        // Only "isTrue" asks for deleted books; another operator text is treated like "isFalse".
        return book.value("deleted").toBool() == (op.value("operator").toString() == QLatin1String("isTrue"));
    }
    const QJsonValue value = op.value("value");
    if (key == QLatin1String("libraryId") || key == QLatin1String("seriesId")) {
        return book.value(key).toString() == value.toString();
    }
    if (key == QLatin1String("mediaStatus")) {
        return book.value("media").toObject().value("status").toString() == value.toString();
    }
    // The book is not consulted here: the fixture's books all carry unfinished progress, so
    // IN_PROGRESS is the one status that matches. A fixture book that is finished or unread would
    // need this branch to look at readProgress.
    if (key == QLatin1String("readStatus")) {
        return value.toString() == QLatin1String("IN_PROGRESS");
    }
    if (key == QLatin1String("tag")) {
        for (const QJsonValue& tag : metadata.value("tags").toArray()) {
            // The stored tag is trimmed before comparing, so a search for "action" finds the book
            // whose JSON says " action ".
            if (tag.toString().trimmed() == value.toString()) {
                return true;
            }
        }
        return false;
    }
    if (key == QLatin1String("author")) {
        for (const QJsonValue& author : metadata.value("authors").toArray()) {
            // toObject() turns the plain string among the authors into an empty object, whose name
            // is empty and so does not equal a real author's name.
            if (author.toObject().value("name").toString() == value.toObject().value("name").toString()) {
                return true;
            }
        }
        return false;
    }
    // An unknown key fails the running test instead of quietly matching nothing, so a new
    // condition sent by the service must first be taught to this function.
    ADD_FAILURE() << "no such Komga condition: " << key.toStdString();
    return false;
}

// A Spring Data page of books: the sort keys Komga knows ("metadata.title",
// "metadata.numberSort", ...) order it, an unknown key leaves the database's order, and
// "page"/"size" cut it unless "unpaged" is set.
QJsonObject komgaPage(QList<QJsonObject> books, const Request& request)
{
    // The sort value has the form "key,direction", and only the key is read. The direction is
    // fixed per key below: newest first for the read date, ascending for titles and numbers. A
    // stable sort keeps books with equal keys in the order of the list.
    const QString sort = standin::queryValue(request, "sort");
    const QString key = sort.section(QLatin1Char(','), 0, 0);
    if (key == QLatin1String("readProgress.readDate")) {
        // The dates are ISO texts of one format, all in UTC, so comparing them as strings orders
        // them by time.
        std::stable_sort(books.begin(), books.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("readProgress").toObject().value("readDate").toString() >
                   b.value("readProgress").toObject().value("readDate").toString();
        });
    } else if (key == QLatin1String("metadata.title") || key == QLatin1String("metadata.numberSort")) {
        // Drops the nine characters of "metadata.", leaving "title" or "numberSort" as the field
        // to read.
        const QString field = key.mid(9);
        std::stable_sort(books.begin(), books.end(), [&field](const QJsonObject& a, const QJsonObject& b) {
            const QJsonValue x = a.value("metadata").toObject().value(field);
            const QJsonValue y = b.value("metadata").toObject().value(field);
            // Numbers must be compared as doubles: toString() on a JSON number gives an empty
            // string, which would make all books equal and leave them unsorted.
            return x.isDouble() ? x.toDouble() < y.toDouble() : x.toString() < y.toString();
        });
    }
    const bool unpaged = standin::queryValue(request, "unpaged") == QLatin1String("true");
    // A missing size reads as 0, and the lower bound of 1 keeps the division below valid. Only an
    // unpaged request over no books gives size 0, and the isEmpty() test below covers that case.
    const int size = unpaged ? int(books.size()) : std::max(1, standin::queryValue(request, "size").toInt());
    const int page = unpaged ? 0 : standin::queryValue(request, "page").toInt();
    QJsonArray content;
    // Page numbers start at 0. With 7 books and size 2, page 3 begins at index 6 and holds the one
    // remaining book; a page beyond the end yields an empty list.
    for (qsizetype i = qsizetype(page) * size; i < books.size() && i < qsizetype(page + 1) * size; ++i) {
        content.append(books[i]);
    }
    // Rounds up: 7 books at size 2 make (7 + 1) / 2 = 4 pages, so page 3 is reported as the last.
    // With no books there are 0 pages and page 0 already counts as last.
    const int totalPages = books.isEmpty() ? 0 : int((books.size() + size - 1) / size);
    return QJsonObject{{"content", content}, {"number", page}, {"totalPages", totalPages}, {"last", page + 1 >= totalPages}};
}

// The Komga API v1 stand-in: one library, series S (three books by Ann, one deleted) and T
// (one), Bob's book, an EPUB without a Divina profile, and a second origin for the
// addresses a server may hand out. Each route names the Komga controller that serves it.
class KomgaStandInTest : public ::testing::Test {
protected:
    // Rebuilds the whole state for each test, so a test may change the hook or the books without
    // affecting the next one.
    void SetUp() override
    {
        server.setHandler([this](const Request& request) { return answer(request); });
        // Gives the same answer to any request, so a test can tell from the body that the second
        // origin was reached and then inspect which headers arrived there.
        foreign.setHandler([](const Request&) { return Reply{200, {}, "foreign", -1}; });
        // Its number 0.5 would sort ahead of all other books of series S, so a deleted book that
        // slips through the filter shows up at index 0 instead of hiding at the end.
        QJsonObject deleted = komgaBook("b6", "S", "Six", "Ann", "book.cbz", 0.5);
        deleted.insert("deleted", true);
        // insert() replaces the whole media object, so the comic values of komgaBook do not
        // survive. With "epubDivinaCompatible" false this book refuses page numbers, which forces
        // its progress through the positions and progression routes.
        QJsonObject novel = komgaBook("e1", "N", "Novel", "Cy", "novel.epub");
        novel.insert("media", QJsonObject{{"mediaType", "application/epub+zip"}, {"mediaProfile", "EPUB"},
                                          {"epubDivinaCompatible", false}, {"status", "READY"}, {"pagesCount", 3}});
        // The later read date, June against January for the others, makes b2 the single correct
        // answer to the latest-read question.
        QJsonObject lastRead = komgaBook("b2", "S", "Two", "Ann", "book.cbz", 2);
        lastRead.insert("readProgress", QJsonObject{{"page", 3}, {"completed", false}, {"readDate", "2024-06-01T00:00:00Z"}});
        // In the database's order, which neither titles nor numbers follow.
        books = {komgaBook("b4", "S", "Four", "Ann", "book.cbz", 4), komgaBook("b1", "S", "One", "Ann", "book.cbz", 1),
                 deleted, komgaBook("b3", "T", "Three", "Ann"), lastRead,
                 komgaBook("b5", "S", "Five", "Bob", "book.cbz", 5), novel};
    }
    // An empty condition returns all books, the deleted one included; leaving deleted books out is
    // up to the condition the service sends.
    QList<QJsonObject> booksWhere(const QJsonObject& condition) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& book : books) {
            if (condition.isEmpty() || komgaMatches(condition, book)) {
                found.append(book);
            }
        }
        return found;
    }
    // Looks up by id alone, so the deleted book can be found as well. The caller turns an empty
    // result into a 404.
    std::optional<QJsonObject> book(const QString& id) const
    {
        for (const QJsonObject& candidate : books) {
            if (candidate.value("id").toString() == id) {
                return candidate;
            }
        }
        return std::nullopt;
    }
    // Order matters here: the scripted hook goes first, then the fixed routes, then the routes
    // below one book. A path that none of them knows ends in 404, so a wrong address in the
    // service surfaces as a failed request.
    Reply answer(const Request& request)
    {
        if (scripted) {
            // The hook may decline by returning nothing, and the request then gets its normal
            // answer. That lets a test break one route while the rest keep working.
            if (std::optional<Reply> reply = scripted(request)) {
                return *reply;
            }
        }
        const QString path = standin::pathOf(request);
        // LibraryController: GET api/v1/libraries
        if (path == QLatin1String("/api/v1/libraries")) {
            // Only the first entry is usable: the second has an empty id and the third is a bare
            // number. The library listing is expected to skip both and return one library.
            return standin::json(QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}, {"booksCount", 4}},
                                            QJsonObject{{"id", ""}, {"name", "Broken"}}, 7});
        }
        // SeriesController: GET api/v1/series
        if (path == QLatin1String("/api/v1/series")) {
            // The entries differ on purpose: S has its title in the metadata, T has only a plain
            // name and no library, and the last one has an empty id and must be dropped.
            return standin::json(QJsonObject{
                {"content", QJsonArray{QJsonObject{{"id", "S"}, {"libraryId", "L1"}, {"booksCount", 3},
                                                   {"metadata", QJsonObject{{"title", "Saga"}, {"summary", "Space"}}}},
                                       QJsonObject{{"id", "T"}, {"name", "Tales"}}, QJsonObject{{"id", ""}}}}});
        }
        // SeriesController: GET api/v1/series/{seriesId}/books (its "deleted" honoured)
        if (path == QLatin1String("/api/v1/series/S/books")) {
            QJsonObject condition{{"seriesId", QJsonObject{{"operator", "is"}, {"value", "S"}}}};
            if (standin::queryValue(request, "deleted") == QLatin1String("false")) {
                // Wraps the series condition in an allOf with "not deleted". Without deleted=false
                // in the query, the deleted book stays in the answer.
                condition = QJsonObject{{"allOf", QJsonArray{condition, QJsonObject{{"deleted", QJsonObject{{"operator", "isFalse"}}}}}}};
            }
            return standin::json(komgaPage(booksWhere(condition), request));
        }
        // BookController: POST api/v1/books/list (BookSearch: condition, fullTextSearch)
        if (path == QLatin1String("/api/v1/books/list") && request.method == "POST") {
            const QJsonObject search = standin::bodyOf(request);
            // A text search is not evaluated: it yields b2 whatever the text is, so tests check
            // the text that was sent rather than the hits.
            if (search.contains("fullTextSearch")) {
                return standin::json(komgaPage({*book("b2")}, request));
            }
            return standin::json(komgaPage(booksWhere(search.value("condition").toObject()), request));
        }
        // SeriesController: POST api/v1/series/list
        if (path == QLatin1String("/api/v1/series/list")) {
            // A text search finds only S, while a plain listing also contains T.
            QJsonArray series{QJsonObject{{"id", "S"}, {"name", "Saga"}}};
            if (!standin::bodyOf(request).contains("fullTextSearch")) {
                series.append(QJsonObject{{"id", "T"}, {"name", "Tales"}});
            }
            return standin::json(QJsonObject{{"content", series}});
        }
        // ReferentialController: GET api/v1/tags/series, api/v1/tags/book
        if (path == QLatin1String("/api/v1/tags/series")) {
            // Together with the book tags this covers padding, an empty entry and "zeta" appearing
            // in both lists.
            return standin::json(QJsonArray{"zeta", " Alpha ", ""});
        }
        if (path == QLatin1String("/api/v1/tags/book")) {
            return standin::json(QJsonArray{"beta", "zeta"});
        }
        // The path starts with a slash, so section 0 is empty: in "/api/v1/books/b1/pages/0"
        // section 4 is "b1", and everything from section 5 on, "pages/0", becomes the route below.
        const QString bookId = path.section(QLatin1Char('/'), 4, 4);
        const std::optional<QJsonObject> found = path.startsWith(QLatin1String("/api/v1/books/")) ? book(bookId) : std::nullopt;
        if (!found) {
            return standin::status(404);
        }
        const QString route = path.section(QLatin1Char('/'), 5);
        const QJsonObject media = found->value("media").toObject();
        // BookController: GET api/v1/books/{bookId}
        if (route.isEmpty()) {
            return standin::json(*found);
        }
        if (route == QLatin1String("pages")) {
            // Three shapes of a page entry: one with a file name, one with only a number, and a
            // bare string. The page names test expects a usable name for each.
            return standin::json(QJsonArray{QJsonObject{{"fileName", "p1.png"}}, QJsonObject{{"number", 2}}, "p3.webp"});
        }
        // CommonBookController.getBookFileInternal: the whole file, 200, whatever Range says.
        if (route == QLatin1String("file")) {
            return {200, {}, "the whole book", -1};
        }
        // BookController.markBookReadProgress: BookLifecycle.markReadProgress requires
        // page in 1..pageCount, and an EPUB only when it is Divina compatible (else 400).
        if (route == QLatin1String("read-progress")) {
            // Deleting and marking as completed are accepted before the page is looked at, which
            // is why a finished EPUB may use this route although a page number for it is refused.
            if (request.method == "DELETE" || standin::bodyOf(request).value("completed").toBool()) {
                return standin::status(204);
            }
            const int page = standin::bodyOf(request).value("page").toInt();
            const bool epub = media.value("mediaProfile").toString() == QLatin1String("EPUB");
            // For b1, with 24 pages, the pages 1 to 24 pass while 0 and 25 get a 400. For e1 even
            // page 1 is refused, because it is an EPUB that is not Divina compatible.
            if (page < 1 || page > media.value("pagesCount").toInt() || (epub && !media.value("epubDivinaCompatible").toBool())) {
                return standin::status(400);
            }
            return standin::status(204);
        }
        // BookController: GET api/v1/books/{bookId}/positions (R2Positions)
        if (route == QLatin1String("positions")) {
            QJsonArray positions;
            for (int i = 1; i <= 3; ++i) {
                // Positions count from 1, so index 1 of this array is "ch2.xhtml" at position 2.
                positions.append(QJsonObject{{"href", QStringLiteral("ch%1.xhtml").arg(i)}, {"type", "application/xhtml+xml"},
                                             {"locations", QJsonObject{{"progression", 0}, {"position", i}, {"totalProgression", i / 3.0}}}});
            }
            return standin::json(QJsonObject{{"total", 3}, {"positions", positions}});
        }
        // CommonBookController.updateBookProgression: PUT api/v1/books/{bookId}/progression;
        // BookLifecycle.markProgression wants a resource of the book and its progression.
        if (route == QLatin1String("progression") && request.method == "PUT") {
            const QJsonObject locator = standin::bodyOf(request).value("locator").toObject();
            // A resource counts as part of the book when its name begins like those handed out by
            // the positions route. The locations must also contain "progression", though its value
            // is not checked.
            const bool known = locator.value("href").toString().startsWith(QLatin1String("ch"));
            return standin::status(known && locator.value("locations").toObject().contains("progression") ? 204 : 400);
        }
        return standin::status(404);
    }
    static Reply status(int code) { return standin::status(code); }
    // The extra slashes are deliberate: paths are compared exactly in answer, and cover addresses
    // are later expected to follow the plain base address, so the service has to strip them. The
    // result is false when the server rejects the login.
    bool connectAnn() { return runTask(komga.connect(server.baseAddress() + QStringLiteral("///"), "ann", "pw")); }
    // Returns pointers to logged requests in the order they arrived, not copies. Use them before
    // another request is made or the log is cleared.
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
    // Empty by default. A test sets it after connecting when the login itself should get the
    // ordinary answer.
    std::function<std::optional<Reply>(const Request&)> scripted;
    QList<QJsonObject> books;
    // Declared last, so it is destroyed first, while both servers still exist.
    KomgaService komga;
};

// A blank account, even one of spaces, means that the password is an API key, which is sent
// trimmed. With no key either, the request carries no authentication. A named account uses Basic
// authentication, also when its password is empty.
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
        // All rows share one service and one server, so the log is cleared to make the last
        // request belong to the current row.
        server.clearRequests();
        ASSERT_TRUE(runTask(komga.connect(server.baseAddress(), QLatin1String(c.account), QLatin1String(c.password))));
        const Request& sent = server.requests().last();
        EXPECT_EQ(standin::pathOf(sent), QStringLiteral("/api/v1/libraries"));
        if (!c.header) {
            EXPECT_FALSE(sent.hasHeader("authorization") || sent.hasHeader("x-api-key")) << c.account;
            continue;
        }
        EXPECT_EQ(sent.header(c.header), QByteArray(c.value)) << c.account << "/" << c.password;
        // The rows switch from key to no login to account on the same service, so checking that
        // the other header is absent also catches a credential left over from an earlier connect.
        EXPECT_FALSE(sent.hasHeader(QByteArray(c.header) == "x-api-key" ? "authorization" : "x-api-key"));
    }
    // A rejected login must come back as false; an exception thrown out of connect would fail this
    // test too.
    scripted = [](const Request&) -> std::optional<Reply> { return standin::status(401); };
    EXPECT_FALSE(connectAnn());
}

// Walks the virtual tree downwards: "/" lists libraries, a library path lists its series, and a
// series path lists its books. The paths in the records are the ones the service accepts again as
// input.
TEST_F(KomgaStandInTest, VirtualPathsListLibrariesSeriesAndBooks)
{
    ASSERT_TRUE(connectAnn());
    const QList<CloudFileInfo> libraries = runTask(komga.listFiles(QStringLiteral("/")));
    ASSERT_EQ(libraries.size(), 1);
    EXPECT_EQ(libraries[0].path, QStringLiteral("/libraries/L1"));
    // For a library the size field carries the number of books, not bytes.
    EXPECT_EQ(libraries[0].size, 4);
    EXPECT_EQ(libraries[0].serverItemType, QStringLiteral("library"));

    // The leading slash is missing and a trailing one is present; both spellings must lead to the
    // same library.
    const QList<CloudFileInfo> series = runTask(komga.listFiles(QStringLiteral("libraries/L1/")));
    ASSERT_EQ(series.size(), 2); // the one without an id is left out
    EXPECT_EQ(standin::queryValue(*requestsTo("/api/v1/series").last(), "library_id"), QStringLiteral("L1"));
    EXPECT_EQ(series[0].name, QStringLiteral("Saga"));
    EXPECT_EQ(series[0].path, QStringLiteral("/series/S"));
    EXPECT_EQ(series[0].summary, QStringLiteral("Space"));
    // A series gets only a cover address and its thumbnail field stays empty, whereas for a book,
    // further down, the two are the same.
    EXPECT_EQ(series[0].coverUrl, server.baseAddress() + QStringLiteral("/api/v1/series/S/thumbnail"));
    EXPECT_TRUE(series[0].thumbnailUrl.isEmpty());
    EXPECT_EQ(series[1].name, QStringLiteral("Tales"));
    // The answer names no library for T, so the record takes the one that was asked for.
    EXPECT_EQ(series[1].libraryId, QStringLiteral("L1"));

    // The series' books in their numbers' order, the deleted one left out.
    const QList<CloudFileInfo> books = runTask(komga.listFiles(QStringLiteral("/series/S")));
    // Six fixture books less b3 of series T, the novel and the deleted b6 leave four of S,
    // numbered 1, 2, 4 and 5. Their order is therefore b1, b2, b4, b5, although the database lists
    // b4 first.
    ASSERT_EQ(books.size(), 4);
    EXPECT_EQ(books[1].serverId, QStringLiteral("b2"));
    EXPECT_EQ(books[3].serverId, QStringLiteral("b5"));
    const CloudFileInfo& one = books[0];
    EXPECT_EQ(one.name, QStringLiteral("One.cbz"));
    EXPECT_EQ(one.path, QStringLiteral("/books/b1/file.cbz"));
    EXPECT_EQ(one.author, QStringLiteral("Ann"));
    EXPECT_EQ(one.tagNames, (QStringList{"action", "drama"}));
    EXPECT_EQ(one.pageCount, 24);
    EXPECT_EQ(one.readPage, 2); // Komga's page 3, counted from 1
    EXPECT_EQ(one.readCompleted, false);
    EXPECT_EQ(one.numberSort, 1);
    EXPECT_EQ(one.bookType, QStringLiteral("comic"));
    EXPECT_EQ(one.thumbnailUrl, one.coverUrl);
    // Compared as text, so the order of the keys and the compact form are fixed as well, not just
    // the values.
    EXPECT_EQ(one.serverMetadata,
              QStringLiteral(R"({"id":"b1","pageCount":24,"numberSort":1,"bookType":"comic","tags":["action","drama"]})"));
    const Request& asked = *requestsTo("/api/v1/series/S/books").last();
    // A list comparison: a parameter that is missing, added or moved fails the test.
    EXPECT_EQ(standin::queryOf(asked), (QList<std::pair<QString, QString>>{
                                           {"unpaged", "true"}, {"deleted", "false"}, {"media_status", "READY"},
                                           {"sort", "metadata.numberSort,asc"}}));
    // A books path without an id gives an empty list rather than an error.
    EXPECT_TRUE(runTask(komga.listFiles(QStringLiteral("/books/"))).isEmpty());
}

// The extension comes from the file name when it has a usable one, otherwise from the media type,
// and falls back to cbz. The name prefers the title and gains the extension if it lacks one. An
// EPUB is a novel unless its profile is Divina in any letter case, and a PDF counts as a comic. In
// "odd." nothing follows the dot, so the name becomes "odd..cbz".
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
        // Called directly and without connecting: building a record from JSON needs no server.
        const CloudFileInfo record = komga.bookRecord(book);
        EXPECT_EQ(record.name, QLatin1String(c.recordName)) << c.name;
        EXPECT_EQ(record.path, QStringLiteral("/books/x/file.") + QLatin1String(c.extension)) << c.name;
        EXPECT_EQ(record.bookType, QLatin1String(c.type)) << c.name;
    }
}

TEST_F(KomgaStandInTest, FiltersBecomeTheServersQueryParameters)
{
    ASSERT_TRUE(connectAnn());
    // The library id is trimmed and blank statuses and tags are dropped. "reading" and "read"
    // become IN_PROGRESS and READ, and a status outside the app's own words, here "LATER", passes
    // through.
    const QList<CloudFileInfo> series =
        runTask(komga.listSeries(QStringLiteral(" 12 "), {"reading", "read", "", "LATER"}, "readDate,desc", {"", "  ", "Action"}, {}));
    EXPECT_EQ(series[0].libraryId, QStringLiteral("12"));
    // Several statuses are sent as repeated parameters with the same key, one per value, not
    // joined into one text.
    EXPECT_EQ(standin::queryOf(*requestsTo("/api/v1/series").last()),
              (QList<std::pair<QString, QString>>{{"unpaged", "true"},
                                                  {"deleted", "false"},
                                                  {"sort", "readDate,desc"},
                                                  {"library_id", "12"},
                                                  {"read_status", "IN_PROGRESS"},
                                                  {"read_status", "READ"},
                                                  {"read_status", "LATER"},
                                                  {"tag", "Action"}}));
    // When all tags are blank, the parameter must be absent altogether; an empty tag would
    // otherwise go to the server as a filter.
    runTask(komga.listBooks(QStringLiteral("S"), {"unread"}, {"", " "}, {}));
    const auto books = standin::queryOf(*requestsTo("/api/v1/series/S/books").last());
    EXPECT_TRUE(std::none_of(books.begin(), books.end(), [](const auto& item) { return item.first == "tag"; }));
    EXPECT_EQ(standin::queryValue(*requestsTo("/api/v1/series/S/books").last(), "read_status"), QStringLiteral("UNREAD"));
    // The tag contains characters that separate query parameters, so it shows that the value
    // reaches the server intact. Without a library there are three pieces, the tag being the last,
    // and a single tag is sent as a bare condition without an anyOf around it.
    runTask(komga.listBooksByTags(std::nullopt, {"a&b=c"}, {}));
    const QJsonArray pieces = standin::bodyOf(*requestsTo("/api/v1/books/list").last()).value("condition").toObject().value("allOf").toArray();
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[2].toObject(), (QJsonObject{{"tag", QJsonObject{{"operator", "is"}, {"value", "a&b=c"}}}}));
}

// Several tags are alternatives: all fixture books have "drama" and none has "none", so the pair
// still finds six books, while "none" alone finds nothing. Requiring all tags would empty the
// second row.
TEST_F(KomgaStandInTest, BooksByTagComeFromTheSearchRouteInTitleOrder)
{
    ASSERT_TRUE(connectAnn());
    const struct {
        QStringList tags;
        QStringList titles;
    } cases[] = {
        // Komga's old GET "/api/v1/books" had no "deleted" filter and "metadata.titleSort" is
        // no key of books: "Six" came back, and nothing in title order.
        {{}, {"Five", "Four", "Novel", "One", "Three", "Two"}},
        {{"drama", "none"}, {"Five", "Four", "Novel", "One", "Three", "Two"}},
        {{"none"}, {}},
    };
    for (const auto& c : cases) {
        QStringList titles;
        for (const CloudFileInfo& book : runTask(komga.listBooksByTags(std::nullopt, c.tags, {}))) {
            titles.append(book.title);
        }
        EXPECT_EQ(titles, c.titles) << c.tags.join(',').toStdString();
    }
    // The whole test must leave the old GET route untouched, even as a fallback.
    EXPECT_TRUE(requestsTo("/api/v1/books").isEmpty());
}

// The two tag lists are fetched separately and merged: trimmed, without blanks, sorted, and with
// the shared "zeta" listed once. If one request fails, the other's tags are still returned; only
// when both fail does the call throw.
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

// Four books by Ann are not deleted: three in S and one in T. Grouping replaces the three by one
// series item and leaves the lone b3 as a book, so four items become two. The padded name in the
// first call must find the same author.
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
    // Counts only Ann's books in the series; Bob's b5 also belongs to S and would make it 4.
    EXPECT_EQ(grouped.items[0].size, 3);
    EXPECT_EQ(grouped.items[1].serverId, QStringLiteral("b3"));
}

// Series hits come before book hits, and the search text is trimmed before it is sent.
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
    // A text of nothing but spaces is answered with an empty list.
    EXPECT_TRUE(runTask(komga.searchFiles(QStringLiteral("  "))).isEmpty());

    // Clearing the log lets the checks below read the latest-read request on its own.
    server.clearRequests();
    const std::optional<CloudFileInfo> latest = runTask(komga.getLatestReadBookInSeries(QStringLiteral("S"), {}));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->serverId, QStringLiteral("b2"));
    const Request& asked = server.requests().last();
    // The server does the sorting and just one book is asked for, so the answer depends on the
    // read date being sorted in descending order.
    EXPECT_EQ(standin::queryOf(asked),
              (QList<std::pair<QString, QString>>{{"size", "1"}, {"sort", "readProgress.readDate,desc"}}));
    const QJsonArray pieces = standin::bodyOf(asked).value("condition").toObject().value("allOf").toArray();
    // The series condition comes first, and the last piece is an anyOf with two alternatives.
    ASSERT_EQ(pieces.size(), 4);
    EXPECT_EQ(pieces[0].toObject().value("seriesId").toObject().value("value").toString(), QStringLiteral("S"));
    EXPECT_EQ(pieces[3].toObject().value("anyOf").toArray().size(), 2);

    // The series route still answers here, yet the search as a whole fails: unlike the tags, a
    // half result is not passed off as complete.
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
    // A 404 becomes a plain false here, while the failure for a series path below is reported as
    // notFound, because such a path does not name a book.
    EXPECT_FALSE(runTask(komga.checkFileExist(QStringLiteral("/books/zz/file.cbz"))));
    EXPECT_EQ(failureKindOf(komga.getFileInfo(QStringLiteral("/series/S"))), CloudErrorKind::notFound);


    QTemporaryDir folder;
    runTask(komga.downloadFile(QStringLiteral("/books/b1/file.cbz"), folder.filePath("b1.cbz"), {}));
    // "the whole book" is 14 bytes, so the complete body has reached the disk.
    EXPECT_EQ(QFileInfo(folder.filePath("b1.cbz")).size(), 14);
    // A download reports a missing book with its own exception type, not with the general HTTP
    // error.
    EXPECT_THROW(runTask(komga.downloadFile(QStringLiteral("/books/gone/file.cbz"), folder.filePath("g.cbz"), {})),
                 DownloadNotFound);

    // An entry with a file name or a bare string keeps it; the entry with only number 2 gets the
    // made-up name "00002.jpg".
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
    // Page images are addressed from 0 and the request has to say so, whereas reading progress is
    // sent counted from 1.
    EXPECT_EQ(standin::queryValue(server.requests().last(), "zero_based"), QStringLiteral("true"));

    runTask(komga.deleteReadProgress(QStringLiteral("/books/b1/file.cbz")));
    EXPECT_EQ(server.requests().last().method, QByteArray("DELETE"));
    EXPECT_EQ(standin::pathOf(server.requests().last()), QStringLiteral("/api/v1/books/b1/read-progress"));
}

// Both ends of a range are inclusive: 0 to 3 gives the four bytes "the ". An end beyond the book
// is cut, so 10 to 1023 gives "book", and a start at its length of 14 gives nothing.
TEST_F(KomgaStandInTest, RangesOfABookAreCutFromOneReadOfIt)
{
    ASSERT_TRUE(connectAnn());
    const struct {
        qint64 start;
        qint64 end;
        const char* bytes;
    } cases[] = {{0, 3, "the "}, {4, 8, "whole"}, {10, 1023, "book"}, {14, 20, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(runTask(komga.readFileRange(QStringLiteral("/books/b1/file.cbz"), c.start, c.end)), QByteArray(c.bytes))
            << c.start;
    }
    // Komga answers every read of its file route with the whole book.
    EXPECT_EQ(requestsTo("/api/v1/books/b1/file").size(), 1);
    EXPECT_EQ(failureKindOf(komga.readFileRange(QStringLiteral("/books/gone/file.cbz"), 0, 1)), CloudErrorKind::notFound);
    // The failed read of another book must not discard the bytes already held: this range is
    // served without a second request for b1.
    EXPECT_EQ(runTask(komga.readFileRange(QStringLiteral("/books/b1/file.cbz"), 4, 6)), QByteArray("who"));
    EXPECT_EQ(requestsTo("/api/v1/books/b1/file").size(), 1);
}

// Page indexes start at 0 and Komga's pages at 1, so index 6 is sent as 7. Index 40 would be 41
// and is limited to the book's 24 pages. A completed book sends just that flag and no page. An
// unfinished EPUB goes by its positions instead: index 1 becomes the second one, "ch2.xhtml".
TEST_F(KomgaStandInTest, ReadingProgressGoesAsKomgaCountsIt)
{
    ASSERT_TRUE(connectAnn());
    const struct {
        const char* book;
        int pageIndex;
        bool completed;
        const char* method;
        const char* route;
        QJsonObject body; // for a progression: the locator sent
    } cases[] = {
        {"b1", 0, false, "PATCH", "read-progress", QJsonObject{{"page", 1}}}, // Komga refuses page 0
        {"b1", 6, false, "PATCH", "read-progress", QJsonObject{{"page", 7}}},
        {"b1", 40, false, "PATCH", "read-progress", QJsonObject{{"page", 24}}},
        {"b1", 6, true, "PATCH", "read-progress", QJsonObject{{"completed", true}}},
        {"e1", 1, false, "PUT", "progression", QJsonObject{{"href", "ch2.xhtml"}}},
        {"e1", 2, true, "PATCH", "read-progress", QJsonObject{{"completed", true}}},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        runTask(komga.updateReadProgress(QStringLiteral("/books/%1/file.cbz").arg(QLatin1String(c.book)), c.pageIndex, c.completed));
        const Request& sent = server.requests().last();
        EXPECT_EQ(sent.method, QByteArray(c.method)) << c.book << c.pageIndex;
        EXPECT_EQ(standin::pathOf(sent), QStringLiteral("/api/v1/books/%1/%2").arg(QLatin1String(c.book), QLatin1String(c.route)));
        const QJsonObject body = standin::bodyOf(sent);
        if (QLatin1String(c.route) == QLatin1String("progression")) {
            // The locator holds more than the expected body lists, so its fields are checked one
            // by one; the timestamp changes with each run and only has to be readable.
            EXPECT_EQ(body.value("locator").toObject().value("href"), c.body.value("href"));
            EXPECT_EQ(body.value("locator").toObject().value("locations").toObject().value("position"), 2);
            EXPECT_TRUE(QDateTime::fromString(body.value("modified").toString(), Qt::ISODateWithMs).isValid());
        } else {
            EXPECT_EQ(body, c.body) << c.book << c.pageIndex;
        }
        // A refused progress is sent again, so a single request proves that the first form sent
        // was already acceptable.
        EXPECT_EQ(requestsTo(standin::pathOf(sent)).size(), 1) << "accepted at once";
    }
}

// One refusal is covered by a second attempt and leaves one log line. Two refusals in a row reach
// the caller as an error, and there is no third attempt.
TEST_F(KomgaStandInTest, ARefusedProgressIsSentOnceMoreThenReported)
{
    ASSERT_TRUE(connectAnn());
    const QString route = QStringLiteral("/api/v1/books/b1/read-progress");
    int refusals = 1;
    scripted = [&](const Request& request) -> std::optional<Reply> {
        if (standin::pathOf(request) == route && refusals > 0) {
            --refusals;
            return standin::status(400);
        }
        return std::nullopt;
    };
    // Qt takes a plain function pointer as the message handler, so the lambda cannot capture
    // anything; a static list is reachable without a capture. It outlives a run of the test and is
    // therefore cleared first.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            // Messages from Qt or other code would upset the counts below, so only lines beginning
            // with "Komga" are kept.
            if (text.startsWith(QLatin1String("Komga"))) {
                logged.append(text);
            }
        });
    runTask(komga.updateReadProgress(QStringLiteral("/books/b1/file.cbz"), 2, false));
    EXPECT_EQ(requestsTo(route).size(), 2);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(QLatin1String("Komga refused the reading progress of book b1"))) << logged[0].toStdString();

    server.clearRequests();
    refusals = 5;
    EXPECT_THROW(runTask(komga.updateReadProgress(QStringLiteral("/books/b1/file.cbz"), 2, false)), CloudHttpError);
    qInstallMessageHandler(previous);
    EXPECT_EQ(requestsTo(route).size(), 2);
    // One line from the first call plus two from this one, one for each refusal.
    EXPECT_EQ(logged.size(), 3);
}

// The service keeps asking for the next page, counted from 0, until an answer says it is the last.
// The books of all pages are joined in the order they came.
TEST_F(KomgaStandInTest, AnAuthorsBooksComeByTheAuthorConditionPageByPage)
{
    ASSERT_TRUE(connectAnn());
    // Two pages: the first one says it is not the last.
    scripted = [](const Request& request) -> std::optional<Reply> {
        if (standin::pathOf(request) != QLatin1String("/api/v1/books/list")) {
            return std::nullopt;
        }
        const bool first = standin::queryValue(request, "page") == QLatin1String("0");
        const QJsonObject book = first ? komgaBook("b1", "S", "One", "Ann") : komgaBook("b3", "T", "Three", "Ann");
        return standin::json(QJsonObject{{"content", QJsonArray{book}}, {"last", !first}});
    };
    // Naming a library adds a piece to the condition: four here, with the author as the last one.
    // The author is wrapped in an object with a name, unlike the plain text used for a tag.
    const BookServerService::AuthorItems items = runTask(komga.listAuthorItems(QStringLiteral("Ann"), QStringLiteral("L1"), false));
    ASSERT_EQ(items.books.size(), 2);
    EXPECT_EQ(items.books[1].serverId, QStringLiteral("b3"));
    const QList<const Request*> asked = requestsTo("/api/v1/books/list");
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(standin::queryValue(*asked[1], "page"), QStringLiteral("1"));
    EXPECT_FALSE(standin::queryValue(*asked[1], "size").isEmpty());
    const QJsonArray pieces = standin::bodyOf(*asked[0]).value("condition").toObject().value("allOf").toArray();
    ASSERT_EQ(pieces.size(), 4);
    EXPECT_EQ(pieces[3].toObject(), (QJsonObject{{"author", QJsonObject{{"operator", "is"}, {"value", QJsonObject{{"name", "Ann"}}}}}}));

    // A server whose pages never end is asked a bounded number of times.
    server.clearRequests();
    scripted = [](const Request& request) -> std::optional<Reply> {
        if (standin::pathOf(request) != QLatin1String("/api/v1/books/list")) {
            return std::nullopt;
        }
        return standin::json(QJsonObject{{"content", QJsonArray{komgaBook("b1", "S", "One", "Ann")}}, {"last", false}});
    };
    // Reaching the limit is an error, not a shortened list, so the caller cannot mistake the 200
    // pages read so far for all of the author's books.
    EXPECT_EQ(failureOf(komga.listAuthorItems(QStringLiteral("Ann"), std::nullopt, false)),
              QStringLiteral("Bad state: Komga author has too many books"));
    EXPECT_EQ(requestsTo("/api/v1/books/list").size(), 200);
}

// The Retry-After value is in seconds, so 4 must produce a wait of 4000 milliseconds. Two waits
// are the limit: after the third refusal the call fails as throttled, as in the last row, while
// two refusals followed by an answer still succeed.
TEST_F(KomgaStandInTest, ThrottledAnswersAreWaitedOutAsTold)
{
    ASSERT_TRUE(connectAnn());
    // A proxy in front of Komga that limits the rate: 429 or 503 with Retry-After.
    const struct {
        int status;
        int times;
        QList<qint64> waits;
        bool fails;
    } cases[] = {{429, 1, {4000}, false}, {503, 2, {4000, 4000}, false}, {429, 3, {4000, 4000}, true}};
    for (const auto& c : cases) {
        // Created anew for each row, so that the recorded waits start empty.
        RecordedWaits waits;
        int left = c.times;
        scripted = [&](const Request& request) -> std::optional<Reply> {
            if (standin::pathOf(request) == QLatin1String("/api/v1/libraries") && left > 0) {
                --left;
                return Reply{c.status, {{"Retry-After", "4"}}, "slow down", -1};
            }
            return std::nullopt;
        };
        // An empty kind means that the call succeeded.
        EXPECT_EQ(failureKindOf(komga.listFiles(QStringLiteral("/"))),
                  c.fails ? std::optional<CloudErrorKind>(CloudErrorKind::throttled) : std::nullopt) << c.status << c.times;
        EXPECT_EQ(waits.milliseconds, c.waits) << c.status << c.times;
    }
}

// A library list under the answer limit made of a million tiny elements: the list keeps
// its first entries, the parser sees only those, and it runs on a worker thread.
TEST_F(KomgaStandInTest, AMillionElementListIsCutAndParsedOffTheUiThread)
{
    ASSERT_TRUE(connectAnn());
    constexpr int elements = 1'000'000;
    QByteArray hostile = "[";
    // The text grows to about 27.9 million bytes; reserving 31 MiB up front avoids repeated
    // reallocation while it is built.
    hostile.reserve(31 << 20);
    for (int i = 0; i < elements; ++i) {
        hostile += (i == 0 ? "" : ",") + QByteArray(R"({"id":"L)") + QByteArray::number(i) + R"(","name":"n"})";
    }
    hostile += "]";
    // Guards the setup: a longer answer would run into the limit on size, and the cutting of the
    // list would not be tested.
    ASSERT_LT(hostile.size(), qsizetype(32) << 20);
    scripted = [&hostile](const Request& request) -> std::optional<Reply> {
        if (standin::pathOf(request) == QLatin1String("/api/v1/libraries")) {
            return Reply{200, {{"Content-Type", "application/json"}}, hostile, -1};
        }
        return std::nullopt;
    };
    struct Parse {
        qsizetype bytes;
        qsizetype dropped;
        bool onUiThread;
    };
    QList<Parse> parses;
    // The observer may run on a worker thread while the list belongs to the test's thread, so
    // access to it is locked.
    QMutex guard;
    book_server_answer::setParseObserverForTesting([&](qsizetype bytes, qsizetype dropped) {
        const QMutexLocker lock(&guard);
        parses.append({bytes, dropped, QThread::currentThread() == qApp->thread()});
    });
    const QList<CloudFileInfo> libraries = runTask(komga.listFiles(QStringLiteral("/")));
    // The observer refers to local variables, so it is removed before the first assertion that
    // could leave the test early.
    book_server_answer::setParseObserverForTesting(nullptr);
    ASSERT_EQ(libraries.size(), book_server_answer::maxListEntries);
    // Ids follow the position in the list, so the last path shows that the kept entries are the
    // first ones, in order and without gaps.
    EXPECT_EQ(libraries.last().path, QStringLiteral("/libraries/L%1").arg(book_server_answer::maxListEntries - 1));
    ASSERT_EQ(parses.size(), 1);
    EXPECT_EQ(parses[0].dropped, elements - book_server_answer::maxListEntries);
    // The parser must have seen less than a fortieth of the answer, under about 700,000 bytes.
    // Parsing everything and trimming the result afterwards would fail here.
    EXPECT_LT(parses[0].bytes, hostile.size() / 40);
    EXPECT_FALSE(parses[0].onUiThread);
}

// An absolute address on another origin is still fetched, but without either authentication
// header. A path without a host is resolved against the configured server and does carry the
// login. An empty address gives no value.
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

// The expectations live in the shared helper, which receives the service, the name to appear in
// the texts, and the server. Connecting first rules out a refusal that merely comes from the
// missing connection.
TEST_F(KomgaStandInTest, WritesAreRefusedWithKomgasTexts)
{
    ASSERT_TRUE(connectAnn());
    standin::expectWritesRefused(komga, QStringLiteral("Komga"), server);
}

} // namespace
