/*
 * Runs KavitaService against a scripted HTTP server and checks both what the service returns and
 * what it sent. Each request reaches the fixture's answer(), which tries the test's own script,
 * then the two logins, then demands the current bearer token before it looks at the path. A login
 * therefore has to come first, and a test expires a session simply by changing `token`. Counters
 * and lists in the fixture record logins, series queries and progress, while `downloadRole`,
 * `scripted` and `seriesPages` change the answers during a test. The sample data comes in the
 * wrong order on purpose of the checks, so the sorted results can only come from the service.
 */
#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/generated/l10n.h"
#include "app/service/cloud/kavita_service.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/cloud/book_server_standins_test_support.h"
#include "tests/support/async_test.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using standin::Reply;
using standin::Request;

// The id also makes the file id (times ten), the range text and the day of the last reading:
// chapter 7 was read on 17 January. Ids above 21 would give a day January doesn't have.
QJsonObject chapter(int id, int pages, int read, const QString& file, const QString& writer, int sortOrder)
{
    return QJsonObject{{"id", id},
                       {"pages", pages},
                       {"pagesRead", read},
                       {"sortOrder", sortOrder},
                       {"range", QString::number(id)},
                       {"files", QJsonArray{QJsonObject{{"id", id * 10}, {"filePath", file}, {"bytes", 500}}}},
                       {"writers", QJsonArray{QJsonObject{{"name", writer}}}},
                       {"tags", QJsonArray{QJsonObject{{"title", "Space"}}}},
                       {"lastReadingProgressUtc", QStringLiteral("2024-01-%1T00:00:00Z").arg(10 + id)}};
}

// The Kavita stand-in, as 0.8.3's controllers answer: AccountController.Login and
// PluginController.Authenticate with their JWT (no API-key header scheme), Library,
// Series/all-v2 with the pagination header, volumes, chapter-info, Reader/image and
// progress, Metadata, Search, and DownloadController.DownloadChapter.
class KavitaStandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setHandler([this](const Request& request) { return answer(request); });
    }
    // The id sets the day of the last reading, so series 2 (12 February) was read after series 1
    // (11 February). The sort by read date depends on that.
    QJsonObject series(int id, const QString& name, int pagesRead = 0, int pages = 10) const
    {
        return QJsonObject{{"id", id},      {"name", name},         {"sortName", name}, {"libraryId", 1},
                           {"format", 1},   {"pagesRead", pagesRead}, {"pages", pages},
                           {"latestReadDate", QStringLiteral("2024-02-%1T00:00:00Z").arg(10 + id)}};
    }
    Reply answer(const Request& request)
    {
        // Comes before the token check, so a scripted reply needs no session. A script that
        // returns nullopt leaves the request to the normal answers.
        if (scripted) {
            if (std::optional<Reply> reply = scripted(request)) {
                return *reply;
            }
        }
        const QString path = standin::pathOf(request);
        if (path == QLatin1String("/api/Account/login")) {
            // Counted before the credentials are checked, so refused attempts show in the number
            // too.
            ++logins;
            const QJsonObject body = standin::bodyOf(request);
            if (body.value("username") != "ann" || body.value("password") != "pw") {
                return standin::status(401);
            }
            // The number makes each token new, and only the latest is kept, so a fresh login ends
            // the session before it.
            token = QStringLiteral("jwt-%1").arg(logins);
            return standin::json(QJsonObject{{"token", token}, {"apiKey", "user-api-key"}});
        }
        // PluginController: POST api/Plugin/authenticate?apiKey=&pluginName= (anonymous);
        // a key of nobody is KavitaUnauthenticatedUserException, a 401.
        if (path == QLatin1String("/api/Plugin/authenticate") && request.method == "POST") {
            ++pluginLogins;
            // The key must match exactly, so a key sent with its surrounding spaces would be
            // refused.
            if (standin::queryValue(request, "apiKey") != QLatin1String("the-key") ||
                standin::queryValue(request, "pluginName").isEmpty()) {
                return standin::status(401);
            }
            // The prefix differs from the password login's, so the bearer header shows which way a
            // session was opened.
            token = QStringLiteral("plugin-jwt-%1").arg(pluginLogins);
            return standin::json(QJsonObject{{"username", "ann"}, {"token", token}, {"apiKey", "the-key"}});
        }
        // BaseApiController is [Authorize] on the JWT bearer scheme alone.
        if (request.header("authorization") != ("Bearer " + token).toUtf8()) {
            return standin::status(401);
        }
        if (path == QLatin1String("/api/Library/libraries")) {
            // The two types differ so that a test can see the library decide between comic and
            // novel.
            return standin::json(QJsonArray{QJsonObject{{"id", 1}, {"name", "Manga"}, {"type", 0}},
                                            QJsonObject{{"id", 2}, {"name", "Novels"}, {"type", 2}}});
        }
        if (path == QLatin1String("/api/Series/all-v2")) {
            // Recorded before `seriesPages` is consulted, so queries and page numbers are kept for
            // replaced answers as well.
            seriesQueries.append(standin::bodyOf(request));
            pagesAsked.append(standin::queryValue(request, "PageNumber").toInt());
            if (seriesPages) {
                return seriesPages(request);
            }
            // "beta" comes first and is half read (5 of 10), while "Alpha" is finished (10 of 10).
            // Tests of order and of the read filter rest on both.
            return standin::json(QJsonArray{series(2, "beta", 5, 10), series(1, "Alpha", 10, 10)});
        }
        if (path == QLatin1String("/api/Series/1") || path == QLatin1String("/api/Series/2")) {
            return standin::json(series(path.back().digitValue(), path.back() == '1' ? "Alpha" : "beta"));
        }
        if (path == QLatin1String("/api/Series/volumes")) {
            // Series 2 has a single chapter, which lets it be shown as a book; any other series id
            // gets the three chapters below.
            if (standin::queryValue(request, "seriesId") == QLatin1String("2")) {
                return standin::json(QJsonArray{QJsonObject{
                    {"id", 30}, {"minNumber", 1}, {"chapters", QJsonArray{chapter(7, 5, 0, "/m/B/b7.cbz", "Bob", 1)}}}});
            }
            // Volume 2 stands before volume 1, and in volume 1 the chapter with sort order 2
            // before that with 1. Taken as sent the ids would be 5, 4, 3; sorted they are 3, 4, 5.
            return standin::json(QJsonArray{
                QJsonObject{{"id", 20}, {"minNumber", 2}, {"chapters", QJsonArray{chapter(5, 12, 11, "/m/A/a5.cbz", "Ann", 1)}}},
                QJsonObject{{"id", 10},
                            {"minNumber", 1},
                            {"chapters", QJsonArray{chapter(4, 12, 12, "C:\\m\\A\\a4.CBR", "Ann", 2),
                                                    chapter(3, 12, 0, "/m/A/a3.zip", "Ann", 1)}}}});
        }
        // ReaderController.GetChapterInfo: NoContent for a chapter that is gone.
        if (path == QLatin1String("/api/Reader/chapter-info")) {
            if (standin::queryValue(request, "chapterId") == QLatin1String("99")) {
                return standin::status(204);
            }
            // Any id but 99 gets this record, even one that no volume lists, such as 77. Its 32
            // pages are the bound for the progress test.
            return standin::json(QJsonObject{{"seriesId", 1}, {"libraryId", 1}, {"volumeId", 10}, {"seriesFormat", 1},
                                             {"seriesName", "Alpha"}, {"pages", 32}});
        }
        // SeriesController.GetChapter: NoContent for a chapter that is gone.
        if (path == QLatin1String("/api/Series/chapter")) {
            // Only chapter 3 exists here, so an id such as 98 is gone for this path while
            // chapter-info still knows it.
            return standin::queryValue(request, "chapterId") == QLatin1String("3")
                       ? standin::json(chapter(3, 12, 0, "/m/A/a3.zip", "Ann", 1))
                       : standin::status(204);
        }
        if (path == QLatin1String("/api/Reader/progress")) {
            progress.append(standin::bodyOf(request));
            return standin::status(200);
        }
        if (path == QLatin1String("/api/Reader/image")) {
            // Fails each time, to bring out the error of a request whose address holds the API
            // key.
            return {500, {}, "broken", -1};
        }
        if (path == QLatin1String("/api/Image/chapter-cover")) {
            // The id is put in the bytes, so a test can tell which cover was asked for.
            return {200, {}, "cover-" + standin::queryValue(request, "chapterId").toUtf8(), -1};
        }
        if (path == QLatin1String("/api/Metadata/tags")) {
            // "Space" is a tag (4) and also a genre (9), while "War" is a tag only. The genre's id
            // is a string where the tags' are numbers, so both forms have to be read.
            return standin::json(QJsonArray{QJsonObject{{"id", 4}, {"title", "Space"}}, QJsonObject{{"id", 5}, {"title", "War"}}});
        }
        if (path == QLatin1String("/api/Metadata/genres")) {
            return standin::json(QJsonArray{QJsonObject{{"id", "9"}, {"title", "Space"}}});
        }
        if (path == QLatin1String("/api/Metadata/people")) {
            return standin::json(QJsonArray{QJsonObject{{"id", 51}, {"name", "Ann"}}, QJsonObject{{"id", 52}, {"name", "Bob"}},
                                            QJsonObject{{"id", 53}, {"name", "Cid"}}});
        }
        // DownloadController.DownloadChapter: BadRequest with the translated
        // "permission-denied" without the download role, "chapter-doesnt-exist" for a chapter
        // that is gone; the whole file otherwise, whatever Range asks.
        if (path == QLatin1String("/api/Download/chapter")) {
            // The role is checked before the chapter, so without it even a chapter that is gone
            // gets the permission text.
            if (!downloadRole) {
                return {400, {}, "You are not permitted to this operation", -1};
            }
            if (standin::queryValue(request, "chapterId") == QLatin1String("99")) {
                return {400, {}, "Chapter does not exist", -1};
            }
            return {200, {}, book, -1};
        }
        if (path == QLatin1String("/api/Search/search")) {
            // The same answer for any search text: only "beta", and no chapters or files. Whatever
            // else a search finds comes from the service's other requests.
            return standin::json(QJsonObject{
                {"series", QJsonArray{QJsonObject{{"seriesId", 2}, {"name", "beta"}, {"libraryId", 1}, {"chapterCount", 1}}}},
                {"chapters", QJsonArray{}},
                {"files", QJsonArray{}}});
        }
        // A wrong path in the service shows up as a failure instead of an empty result.
        return standin::status(404);
    }
    // The two extra slashes must be dropped by the service: paths are compared whole here, and
    // "//" before "/api" would match none of them.
    bool connectAnn() { return runTask(kavita.connect(server.baseAddress() + QStringLiteral("//"), "ann", "pw")); }

    ScriptedHttpServer server;
    std::function<std::optional<Reply>(const Request&)> scripted;
    std::function<Reply(const Request&)> seriesPages;
    // Not empty, so that a request with an empty bearer token doesn't pass before a login.
    QString token = QStringLiteral("none yet");
    int logins = 0;
    int pluginLogins = 0;
    bool downloadRole = true;
    QList<QJsonObject> seriesQueries;
    QList<int> pagesAsked;
    QList<QJsonObject> progress;
    // 150 bytes, so the last valid offset is 149; the range tests count on it.
    QByteArray book = QByteArray(150, 'k');
    // Declared last and so destroyed first, while the server and the state its handler reads still
    // exist.
    KavitaService kavita;
};

TEST_F(KavitaStandInTest, AnApiKeyIsTradedForASessionToken)
{
    ASSERT_TRUE(runTask(kavita.connect(server.baseAddress(), QStringLiteral("  "), QStringLiteral(" the-key "))));
    EXPECT_EQ(logins, 0);
    EXPECT_EQ(pluginLogins, 1);
    const Request& traded = server.requests().first();
    EXPECT_EQ(standin::pathOf(traded), QStringLiteral("/api/Plugin/authenticate"));
    EXPECT_EQ(standin::queryValue(traded, "apiKey"), QStringLiteral("the-key"));
    // The last request of connect() already carries the traded token, so connecting includes a
    // call made with the new session.
    EXPECT_EQ(server.requests().last().header("authorization"), QByteArray("Bearer plugin-jwt-1"));

    // An expired session is traded again, once.
    token = QStringLiteral("expired on the server");
    // The first try meets a 401, the key is traded again and the list, the two libraries, is asked
    // anew. The caller notices nothing.
    EXPECT_EQ(runTask(kavita.listFiles(QStringLiteral("/"))).size(), 2);
    EXPECT_EQ(pluginLogins, 2);
    EXPECT_EQ(server.requests().last().header("authorization"), QByteArray("Bearer plugin-jwt-2"));

    // A refused key makes connect() return false, not throw. The count goes from 2 to 3, so a 401
    // to the login itself isn't tried again.
    EXPECT_FALSE(runTask(kavita.connect(server.baseAddress(), QString(), QStringLiteral("wrong"))));
    EXPECT_EQ(pluginLogins, 3);
}

TEST_F(KavitaStandInTest, RefusedDownloadsSayWhy)
{
    ASSERT_TRUE(connectAnn());
    QTemporaryDir folder;
    // In the third case the server speaks only of the permission, yet notFound is expected. The
    // text of the 400 can't give that; the chapter lookups, which answer 204 for 99, can. The last
    // case has no kind because nothing fails.
    const struct {
        const char* path;
        bool role;
        std::optional<CloudErrorKind> kind;
    } cases[] = {
        {"/books/99/file.cbz", true, CloudErrorKind::notFound},  // 400 "Chapter does not exist"
        {"/books/3/file.zip", false, CloudErrorKind::unsupported}, // 400 "permission-denied"
        {"/books/99/file.cbz", false, CloudErrorKind::notFound},
        {"/books/3/file.zip", true, std::nullopt},
    };
    for (const auto& c : cases) {
        downloadRole = c.role;
        const QString path = QLatin1String(c.path);
        // Reading to memory, reading a range and saving to a file must all report the same kind
        // for the same refusal.
        EXPECT_EQ(failureKindOf(kavita.downloadFileToBytes(path)), c.kind) << c.path << c.role;
        EXPECT_EQ(failureKindOf(kavita.readFileRange(path, 0, 9)), c.kind) << c.path << c.role;
        EXPECT_EQ(failureKindOf(kavita.downloadFile(path, folder.filePath("x.cbz"), {})), c.kind) << c.path << c.role;
    }
    // The last case left the role granted, so it is taken away again before the text is checked.
    downloadRole = false;
    try {
        runTask(kavita.downloadFileToBytes(QStringLiteral("/books/3/file.zip")));
        ADD_FAILURE() << "a download without the role succeeded";
    } catch (const UnsupportedError& error) {
        EXPECT_EQ(error.message(), S::texts().kavitaDownloadNotAllowed());
    }
    // SeriesController.GetChapter and ReaderController.GetChapterInfo answer 204.
    EXPECT_EQ(failureKindOf(kavita.getFileInfo(QStringLiteral("/books/98/file.cbz"))), CloudErrorKind::notFound);
    // Uses 99, not 98, since progress depends on chapter-info, and there 99 is the only chapter
    // that is gone.
    EXPECT_EQ(failureKindOf(kavita.updateReadProgress(QStringLiteral("/books/99/file.cbz"), 1, false)), CloudErrorKind::notFound);
}

TEST_F(KavitaStandInTest, ExpiredSessionsShareOneLogin)
{
    ASSERT_TRUE(connectAnn());
    EXPECT_EQ(logins, 1);
    token = QStringLiteral("expired on the server"); // every Bearer is refused now
    const QString first = QStringLiteral("/books/3/file.zip");
    // QCoro tasks start when called, so both requests are under way with the dead token before
    // either is awaited.
    QCoro::Task<CloudFileInfo> a = kavita.getFileInfo(first);
    QCoro::Task<QList<CloudFileInfo>> b = kavita.listFiles(QStringLiteral("/"));
    EXPECT_FALSE(runTask(std::move(a)).path.isEmpty());
    EXPECT_EQ(runTask(std::move(b)).size(), 2);
    // One login from connecting and one shared by both calls; if each had signed in for itself
    // there would be 3.
    EXPECT_EQ(logins, 2);
    EXPECT_EQ(kavita.loginCount(), 2);
    EXPECT_EQ(server.requests().last().header("authorization"), QByteArray("Bearer jwt-2"));

    // The login succeeds with 200 but brings only an API key. This must raise a FormatError,
    // unlike wrong credentials, for which connect() returns false.
    scripted = [](const Request& request) -> std::optional<Reply> {
        return standin::pathOf(request) == QLatin1String("/api/Account/login")
                   ? std::optional<Reply>(standin::json(QJsonObject{{"apiKey", "k"}}))
                   : std::nullopt;
    };
    try {
        connectAnn();
        ADD_FAILURE() << "a login without a token connected";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Kavita login response has no token"));
    }
}

TEST_F(KavitaStandInTest, ChaptersBecomeBooksInVolumeOrder)
{
    ASSERT_TRUE(connectAnn());
    const QList<CloudFileInfo> books = runTask(kavita.listFiles(QStringLiteral("/series/1")));
    ASSERT_EQ(books.size(), 3);
    EXPECT_EQ(books[0].name, QStringLiteral("a3.zip")); // volume 1 first, chapters by sort order
    EXPECT_EQ(books[0].path, QStringLiteral("/books/3/file.zip"));
    // The position counts from 0 through all volumes: a3 is 0, a4 is 1 and a5, in the second
    // volume, is 2.
    EXPECT_EQ(books[0].numberSort, 0);
    // From "C:\m\A\a4.CBR": backslashes separate folders too, and the extension is put in lower
    // case.
    EXPECT_EQ(books[1].name, QStringLiteral("a4.cbr"));
    EXPECT_EQ(books[1].readCompleted, true);
    EXPECT_EQ(books[2].path, QStringLiteral("/books/5/file.cbz"));
    EXPECT_EQ(books[2].numberSort, 2);
    // Compared as text, so the order of keys counts. It isn't the alphabetical order in which
    // QJsonObject writes its keys, so the text can't be a plain dump of one. The chapter's id is a
    // string, the others are numbers.
    EXPECT_EQ(books[0].serverMetadata,
              QStringLiteral(R"({"id":"3","pageCount":12,"numberSort":0,"bookType":"comic","tags":["Space"],"volumeId":10,"seriesId":1,"libraryId":1})"));
    EXPECT_EQ(books[0].coverUrl, server.baseAddress() + QStringLiteral("/api/Image/chapter-cover?chapterId=3"));

    const QList<CloudFileInfo> read = runTask(kavita.listBooks(QStringLiteral("1"), {"read"}, {}, {}));
    ASSERT_EQ(read.size(), 1); // 12 of 12 read; 11 of 12 is still reading
    EXPECT_EQ(read[0].serverId, QStringLiteral("4"));
    EXPECT_EQ(read[0].numberSort, 1); // the position counts the chapters filtered out
    // A book path without an id can't be listed, and is a caller's mistake, not an empty folder.
    EXPECT_THROW(runTask(kavita.listFiles(QStringLiteral("/books"))), ArgumentError);
}

TEST_F(KavitaStandInTest, ChapterFormatsChooseExtensionTypeAndTitle)
{
    ASSERT_TRUE(connectAnn()); // library 1 is of type 0 (a comic library), 2 of type 2
    // Gives `count` file entries with the same path, to make a chapter of several files.
    const auto files = [](int count, const char* name) {
        QJsonArray list;
        for (int i = 0; i < count; ++i) {
            list.append(QJsonObject{{"id", i}, {"filePath", name}});
        }
        return list;
    };
    // Several files become one .cbz whatever they are, and so does the single file of format 0.
    // Formats 1, 3 and 4 keep their own extension in lower case, with the name's letter case kept
    // ("C.CBR" gives "C.cbr"). Without a file the name is the series and the range, "Saga 5". Only
    // the epub in library 2 is a novel; the pdf beside it stays a comic.
    const struct {
        int format;
        QJsonArray files;
        int library;
        const char* name;
        const char* type;
    } cases[] = {
        {3, files(2, "/x/a.epub"), 1, "a.cbz", "comic"},
        {0, files(1, "/x/b.cbr"), 1, "b.cbz", "comic"},
        {1, files(1, "/x/C.CBR"), 1, "C.cbr", "comic"},
        {3, files(1, "/x/novel.epub"), 2, "novel.epub", "novel"},
        {4, files(1, "/x/doc.pdf"), 2, "doc.pdf", "comic"},
        {1, QJsonArray{}, 1, "Saga 5.cbz", "comic"},
    };
    for (const auto& c : cases) {
        const QJsonObject record{{"id", 1}, {"format", c.format}, {"files", c.files}, {"range", "5"}};
        const QJsonObject context{{"seriesName", "Saga"}, {"libraryId", c.library}, {"seriesId", 1}};
        // Called directly, without a task to run, so the type of each library must already be
        // known from connecting.
        const CloudFileInfo info = kavita.chapterRecord(record, context);
        EXPECT_EQ(info.name, QLatin1String(c.name)) << c.format;
        EXPECT_EQ(info.bookType, QLatin1String(c.type)) << c.name;
    }
}

TEST_F(KavitaStandInTest, FilterStatementsFollowLibrariesTagsAndGenres)
{
    ASSERT_TRUE(connectAnn());
    const QJsonObject library{{"field", 19}, {"comparison", 0}, {"value", "1"}};
    // "Space" needs two queries, one by tag and one by genre, and both return the same two series,
    // so 2 and not 4 shows that doubles are dropped. In the third case the blank tag is skipped
    // and the ids are "4,5" though "War" was named first. An unknown tag sends no query at all;
    // one without the tag would list the whole library.
    const struct {
        const char* what;
        QStringList tags;
        QList<QJsonArray> statements; // one per series query
        int series;
    } cases[] = {
        {"no tags", {}, {QJsonArray{library}}, 2},
        {"a tag that is a genre too", {"Space"},
         {QJsonArray{library, QJsonObject{{"field", 6}, {"comparison", 0}, {"value", "4"}}},
          QJsonArray{library, QJsonObject{{"field", 18}, {"comparison", 0}, {"value", "9"}}}},
         2},
        {"two tags", {"War", " ", "Space"},
         {QJsonArray{library, QJsonObject{{"field", 6}, {"comparison", 0}, {"value", "4,5"}}},
          QJsonArray{library, QJsonObject{{"field", 18}, {"comparison", 0}, {"value", "9"}}}},
         2},
        {"an unknown tag", {"Nothing"}, {}, 0},
    };
    for (const auto& c : cases) {
        // The list grows over the whole test, so each case has to start from an empty one.
        seriesQueries.clear();
        const QList<CloudFileInfo> found = runTask(kavita.listSeries(QStringLiteral("1"), {}, "metadata.titleSort,asc", c.tags, {}));
        EXPECT_EQ(found.size(), c.series) << c.what;
        // An assertion that stops the test, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(seriesQueries.size(), c.statements.size()) << c.what;
        for (qsizetype i = 0; i < seriesQueries.size(); ++i) {
            EXPECT_EQ(seriesQueries[i].value("statements").toArray(), c.statements[i]) << c.what;
            EXPECT_EQ(seriesQueries[i].value("combination").toInt(), 1);
        }
    }
}

TEST_F(KavitaStandInTest, SeriesAreSortedAndFilteredHere)
{
    ASSERT_TRUE(connectAnn());
    const auto names = [](const QList<CloudFileInfo>& records) {
        QStringList list;
        for (const CloudFileInfo& record : records) {
            list.append(record.name);
        }
        return list;
    };
    EXPECT_EQ(names(runTask(kavita.listSeries(std::nullopt, {}, "metadata.titleSort,asc", {}, {}))), (QStringList{"Alpha", "beta"}));
    // By date read: beta on 12 February, Alpha on the 11th.
    EXPECT_EQ(names(runTask(kavita.listSeries(std::nullopt, {}, "readDate,desc", {}, {}))), (QStringList{"beta", "Alpha"}));
    // The direction goes to the server as well, although the result is sorted again here.
    EXPECT_EQ(seriesQueries.last().value("sortOptions").toObject().value("isAscending").toBool(), false);
    // Reading means begun but not finished: beta has 5 of 10 pages, Alpha all 10.
    EXPECT_EQ(names(runTask(kavita.listSeries(std::nullopt, {"reading"}, "metadata.titleSort,asc", {}, {}))), (QStringList{"beta"}));
}

TEST_F(KavitaStandInTest, SeriesPagesFollowTheHeaderOrThePageSize)
{
    ASSERT_TRUE(connectAnn());
    // Gives `count` series with consecutive ids from `first`, so that series of different pages
    // aren't taken for doubles.
    const auto page = [this](int count, int first) {
        QJsonArray list;
        for (int i = 0; i < count; ++i) {
            list.append(series(first + i, QStringLiteral("S%1").arg(first + i)));
        }
        return list;
    };
    seriesPages = [&page](const Request& request) {
        const int number = standin::queryValue(request, "PageNumber").toInt();
        // No pagination header: a full page of 100 may have a successor, so page 2 is asked for,
        // and its emptiness ends the loop.
        return standin::json(number == 1 ? page(100, 1000) : page(0, 0));
    };
    EXPECT_EQ(runTask(kavita.listSeries(std::nullopt, {}, "metadata.titleSort,asc", {}, {})).size(), 100);
    // The list wasn't cleared after connecting, so this also shows that connecting asks for no
    // series.
    EXPECT_EQ(pagesAsked, (QList<int>{1, 2}));

    pagesAsked.clear();
    seriesPages = [&page](const Request& request) {
        const int number = standin::queryValue(request, "PageNumber").toInt();
        // Pages of 3 would count as the last by their size, so only the header's total can lead on
        // to pages 2 and 3. The header keeps saying page 1, so the service must count for itself.
        // Ids 10-12, 20-22 and 30-32 make the 9.
        return standin::json(page(3, number * 10), 200, {{"Pagination", R"({"currentPage":1,"totalPages":3})"}});
    };
    EXPECT_EQ(runTask(kavita.listSeries(std::nullopt, {}, "metadata.titleSort,asc", {}, {})).size(), 9);
    EXPECT_EQ(pagesAsked, (QList<int>{1, 2, 3}));
}

TEST_F(KavitaStandInTest, AuthorsBooksAndSearch)
{
    ASSERT_TRUE(connectAnn());
    // The names are split at the comma and trimmed, then turned into the ids 51 and 52 for a
    // single statement.
    const BookServerService::AuthorItems items = runTask(kavita.listAuthorItems(QStringLiteral("Ann, Bob"), std::nullopt, true));
    EXPECT_EQ(seriesQueries.last().value("statements").toArray().last().toObject().value("value").toString(),
              QStringLiteral("51,52"));
    // Three chapters by Ann in Alpha and one by Bob in beta. As items, a series with one chapter
    // is shown as that book, and one with several as a series whose size is their number.
    EXPECT_EQ(items.books.size(), 4);
    ASSERT_EQ(items.items.size(), 2);
    EXPECT_EQ(items.items[0].serverItemType, QStringLiteral("book")); // beta holds Bob's one chapter
    EXPECT_EQ(items.items[0].serverId, QStringLiteral("7"));
    EXPECT_EQ(items.items[1].serverItemType, QStringLiteral("series"));
    EXPECT_EQ(items.items[1].serverId, QStringLiteral("1"));
    EXPECT_EQ(items.items[1].size, 3);
    // A name without an id gives nothing, instead of a query without an author that would return
    // everything.
    EXPECT_TRUE(runTask(kavita.listAuthorItems(QStringLiteral("Nobody"), std::nullopt, true)).books.isEmpty());

    const QList<CloudFileInfo> byTag = runTask(kavita.listBooksByTags(std::nullopt, {"Space"}, {}));
    EXPECT_EQ(byTag.size(), 4);
    EXPECT_EQ(byTag.first().seriesId, QStringLiteral("1")); // the order of the series: Alpha, then beta

    // The text is trimmed and matched in any letter case. The server's search returned only beta,
    // so it comes first, and Alpha is found by its name. After the series come their books in the
    // same order: 7 of beta, then 3, 4 and 5 of Alpha.
    const QList<CloudFileInfo> found = runTask(kavita.searchFiles(QStringLiteral(" ALP ")));
    QStringList kinds;
    for (const CloudFileInfo& record : found) {
        kinds.append(record.serverItemType + QLatin1Char(':') + record.serverId);
    }
    EXPECT_EQ(kinds, (QStringList{"series:2", "series:1", "book:7", "book:3", "book:4", "book:5"}));
}

TEST_F(KavitaStandInTest, RangesProgressCoversAndDownloads)
{
    ASSERT_TRUE(connectAnn());
    const QString path = QStringLiteral("/books/3/file.zip");
    EXPECT_EQ(runTask(kavita.readFileRange(path, 100, 199)), book.mid(100));
    try {
        // 150 is the first offset past the end, as the last byte is at 149.
        runTask(kavita.readFileRange(path, 150, 199));
        ADD_FAILURE() << "a range past the end was read";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Kavita range starts beyond file size"));
    }
    scripted = [](const Request& request) -> std::optional<Reply> {
        if (standin::pathOf(request) != QLatin1String("/api/Download/chapter")) {
            return std::nullopt;
        }
        const QByteArray range = request.header("range");
        // A partial answer is labelled rightly only for bytes 0-3; for another range the label
        // says 9-12.
        return Reply{206, {{"Content-Range", range == "bytes=0-3" ? "bytes 0-3/150" : "bytes 9-12/150"}}, "part", -1};
    };
    EXPECT_EQ(runTask(kavita.readFileRange(path, 0, 3)), QByteArray("part"));
    // Both 4-7 and 9-12 are four bytes long, so the length can't show the mismatch; the
    // Content-Range has to be compared.
    EXPECT_THROW(runTask(kavita.readFileRange(path, 4, 7)), FormatError);
    // An empty function switches the script off, so the requests below get the normal answers.
    scripted = {};

    runTask(kavita.updateReadProgress(QStringLiteral("/books/77/file.cbz"), 40, false)); // 32 pages
    runTask(kavita.updateReadProgress(QStringLiteral("/books/77/file.cbz"), 40, true));
    runTask(kavita.deleteReadProgress(QStringLiteral("/books/77/file.cbz")));
    ASSERT_EQ(progress.size(), 3);
    // Page 40 is held to the last of 32 pages, which is 31 counted from 0. A finished book sends
    // 32 instead, and deleting the progress sends 0.
    EXPECT_EQ(progress[0], (QJsonObject{{"chapterId", 77}, {"volumeId", 10}, {"seriesId", 1}, {"libraryId", 1}, {"pageNum", 31}}));
    EXPECT_EQ(progress[1].value("pageNum").toInt(), 32);
    EXPECT_EQ(progress[2].value("pageNum").toInt(), 0);

    // The host and the "/proxy" prefix are foreign, yet the cover comes from the connected server:
    // only the API path and its query are used, so the token isn't sent to the other host.
    const auto cover = runTask(kavita.fetchThumbnailBytes(
        QStringLiteral("https://elsewhere.invalid/proxy/api/Image/chapter-cover?chapterId=3"), {}));
    EXPECT_EQ(cover.value_or(QByteArray()), QByteArray("cover-3"));
    EXPECT_EQ(server.requests().last().header("authorization"), QByteArray("Bearer jwt-1"));
    EXPECT_THROW(runTask(kavita.fetchThumbnailBytes(QStringLiteral("http://x/cover.jpg"), {})), ArgumentError);

    // The page image carries the API key in its query: no error text may show it.
    try {
        runTask(kavita.fetchPageImage(path, 2));
        ADD_FAILURE() << "a failed page was read";
    } catch (const CloudHttpError& error) {
        EXPECT_FALSE(error.message().contains(QLatin1String("user-api-key"))) << error.message().toStdString();
        EXPECT_FALSE(errorText(error).contains(QLatin1String("user-api-key")));
    }
    // Shows that the key really was in the request; otherwise the two checks above would pass for
    // nothing.
    EXPECT_EQ(standin::queryValue(server.requests().last(), "apiKey"), QStringLiteral("user-api-key"));

    QTemporaryDir folder;
    EXPECT_THROW(runTask(kavita.downloadFile(QStringLiteral("/books/99/file.cbz"), folder.filePath("x.cbz"), {})),
                 DownloadNotFound);
    // A missing book is a plain false here, while a path that isn't a book is an ArgumentError.
    EXPECT_FALSE(runTask(kavita.checkFileExist(QStringLiteral("/books/98/file.cbz"))));
    EXPECT_THROW(runTask(kavita.checkFileExist(QStringLiteral("/series/1"))), ArgumentError);
    // One name a page, by the 32 of chapter-info and not the 12 in the chapter's own record.
    EXPECT_EQ(runTask(kavita.listPageNames(path)).size(), 32);
}

TEST(KavitaCaches, TheLeastRecentlyUsedChapterGoes)
{
    // Room for three entries. Despite its name take() leaves the entry in place, as the second
    // take of "a" shows.
    detail::KavitaLruCache<int> cache(3);
    cache.put(QStringLiteral("a"), 1);
    cache.put(QStringLiteral("b"), 2);
    cache.put(QStringLiteral("c"), 3);
    EXPECT_EQ(cache.take(QStringLiteral("a")), 1); // a is fresh again
    // "a" was just used, so "b" is now the oldest and makes room for "d"; by order of insertion it
    // would have been "a".
    cache.put(QStringLiteral("d"), 4);
    EXPECT_EQ(cache.size(), 3);
    EXPECT_FALSE(cache.take(QStringLiteral("b")));
    EXPECT_EQ(cache.take(QStringLiteral("a")), 1);
    EXPECT_EQ(cache.take(QStringLiteral("d")), 4);
}

TEST_F(KavitaStandInTest, WritesAreRefusedWithKavitasTexts)
{
    // With a session open, a refusal can't be put down to a missing login.
    ASSERT_TRUE(connectAnn());
    standin::expectWritesRefused(kavita, QStringLiteral("Kavita"), server);
}

} // namespace
