/*
 * Drives WebdavService through whole operations and checks results, error texts, the HTTP requests
 * sent and the waits between repeats. Most tests talk to a scripted server in the same process:
 * each request goes first to the test's own scripted function, and what that leaves open is
 * answered from a small fixed tree. Such tests connect first, then install their script and clear
 * the request log, so that only the operation under test is counted. The later tests run the same
 * service against real servers named by environment variables, and skip themselves when those are
 * unset.
 */
#include "app/errors/cloud_http_error.h"
#include "app/errors/cloud_write_conflict.h"
#include "app/errors/download_not_found.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/cloud/webdav_upload_progress.h"
#include "platform/diagnostics.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/test_paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;

TEST(WebdavPaths, SegmentsAreEncodedAndJoinedToTheBaseWithOneSlash)
{
    // Segments are encoded one by one, so the slashes between them stay. An unescaped percent
    // sign, # or ? in a name would read as an escape, a fragment or a query, hence %25, %23 and
    // %3F. Names outside ASCII go out as their UTF-8 bytes, and the path "/" gives the base
    // address itself.
    const struct {
        const char* base;
        const char* path;
        const char* url;
    } cases[] = {
        {"http://h/dav/", "/a b/c.epub", "http://h/dav/a%20b/c.epub"},
        {"http://h/dav", "x", "http://h/dav/x"},
        {"http://h/dav", "/x", "http://h/dav/x"},
        {"http://h/dav/", "/", "http://h/dav/"},
        {"http://h/dav/", "/100%#?.cbz", "http://h/dav/100%25%23%3F.cbz"},
        {"http://h/dav/", "/漫画/卷1.zip", "http://h/dav/%E6%BC%AB%E7%94%BB/%E5%8D%B71.zip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WebdavService::buildUrl(QLatin1String(c.base), WebdavService::encodePath(QString::fromUtf8(c.path))),
                  QLatin1String(c.url))
            << c.path;
    }
}

TEST(WebdavUploadProgress, TheTotalCarriesAFinishingAllowanceThatOnlyFinishReaches)
{
    // The allowance is no single share of the length: 10,000,000 bytes get 200,000, which is 2
    // percent, while 10 GiB get 64 MiB. An empty file has a total of 1, so the total is not zero
    // even then.
    const struct {
        qint64 length;
        qint64 total;
    } cases[] = {{0, 1}, {1'000, 1'000 + 65'536}, {10'000'000, 10'000'000 + 200'000}, {20'000'000, 20'000'000 + 1'048'576},
                 {qint64(10) << 30, (qint64(10) << 30) + 67'108'864}};
    for (const auto& c : cases) {
        EXPECT_EQ(detail::WebdavUploadProgress(c.length, {}).displayTotal(), c.total) << c.length;
    }
    QList<std::pair<qint64, qint64>> reports;
    // The list is captured by reference and declared before the progress object, so it outlives
    // the object that reports into it.
    detail::WebdavUploadProgress progress(1'000, [&reports](qint64 done, qint64 total) { reports.append({done, total}); });
    progress.reportSent(400);
    progress.reportSent(5'000); // clamped to the length
    // Once the whole length is sent, reports go on rising into the allowance while the event loop
    // runs. The condition calls last(), so it relies on the two reportSent calls having filled the
    // list already.
    ASSERT_TRUE(processEventsUntil([&reports]() { return reports.last().first > 1'000; }));
    progress.finish();
    EXPECT_EQ(reports[0], std::make_pair(qint64(400), qint64(66'536)));
    EXPECT_EQ(reports[1], std::make_pair(qint64(1'000), qint64(66'536)));
    // The report just before finish() is still below the total: the rise by itself does not reach
    // 66,536, which is 1,000 plus the allowance of 65,536.
    EXPECT_LT(reports[reports.size() - 2].first, 66'536);
    EXPECT_EQ(reports.last(), std::make_pair(qint64(66'536), qint64(66'536)));
}

// Puts the folder's own entry first, as a Depth 1 answer does, then the children in the order
// given. Hrefs go in as they are, so callers pass them percent-encoded. Each entry, folders too,
// states a length of 3, the size the listing tests expect.
QByteArray multistatusOf(const QByteArray& folderHref, const QList<std::pair<QByteArray, bool>>& children)
{
    const auto one = [](const QByteArray& href, bool folder) {
        return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype>" +
               (folder ? QByteArray("<d:collection/>") : QByteArray()) +
               "</d:resourcetype><d:getcontentlength>3</d:getcontentlength></d:prop>"
               "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    };
    QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + one(folderHref, true);
    for (const auto& [href, folder] : children) {
        body += one(href, folder);
    }
    return body + "</d:multistatus>";
}

// A stand-in that lists /dav/ as holding a folder "Books" and a file "a.cbz" and answers the
// rest as the test scripts it.
class WebdavStandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler goes through answer() for each request, so a test can exchange scripted at
        // any time without touching the server.
        server.setHandler([this](const Request& request) { return answer(request); });
        ASSERT_TRUE(local.isValid());
        localFile = local.filePath(QStringLiteral("snapshot.db"));
        // The file is closed by its destructor at the end of SetUp, which puts the content on disk
        // before a test body uploads it.
        QFile file(localFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Order decides here: the test's script comes first, and a nullopt from it, or no script at
    // all, falls through to the fixed tree. What the tree does not know, DELETE and MOVE among it,
    // gets 404.
    Reply answer(const Request& request)
    {
        if (scripted) {
            if (std::optional<Reply> reply = scripted(request)) {
                return *reply;
            }
        }
        if (request.method == "OPTIONS") {
            return {200, {{"DAV", "1,2"}}, {}, -1};
        }
        if (request.method == "PROPFIND" && request.header("Depth") == "0") {
            // As a real server answers: the resource alone, or 404.
            if (request.target == "/dav/" || request.target == "/dav") {
                return {207, {{"Content-Type", "application/xml"}}, multistatusOf("/dav/", {}), -1};
            }
            if (request.target == "/dav/a.cbz") {
                // multistatusOf marks its first entry as a folder. Taking the collection element
                // out leaves an empty resourcetype, which makes the entry a plain file.
                QByteArray file = multistatusOf("/dav/a.cbz", {});
                file.replace("<d:collection/>", "");
                return {207, {{"Content-Type", "application/xml"}}, file, -1};
            }
            // Both spellings of the folder are accepted, but the answer names it with the slash,
            // as the listing does.
            if (request.target == "/dav/Books" || request.target == "/dav/Books/") {
                return {207, {{"Content-Type", "application/xml"}}, multistatusOf("/dav/Books/", {}), -1};
            }
            return {404, {}, {}, -1};
        }
        if (request.method == "PROPFIND") {
            // Any other depth lists the same two children whatever the target, with the target
            // itself echoed as the folder's own entry.
            return {207, {{"Content-Type", "application/xml"}},
                    multistatusOf(request.target, {{"/dav/Books/", true}, {"/dav/a.cbz", false}}), -1};
        }
        if (request.method == "PUT") {
            // There is one slot for all paths: a PUT overwrites it and a GET to any target reads
            // it back. That is enough for a publication check, which compares the bytes under the
            // final name with the local file.
            stored = request.body;
            return {201, {}, {}, -1};
        }
        if (request.method == "GET") {
            return {200, {}, stored, -1};
        }
        return {404, {}, {}, -1};
    }
    // The hrefs in answer() begin with /dav/, so under this base they become service paths such as
    // /Books/ and /a.cbz.
    QString base() const { return server.baseAddress() + QStringLiteral("/dav/"); }
    // The methods in order of arrival since the last clearRequests(), so a test can compare the
    // whole exchange and catch an extra request as well as an absent one.
    QList<QByteArray> methods() const
    {
        QList<QByteArray> list;
        for (const Request& request : server.requests()) {
            list.append(request.method);
        }
        return list;
    }

    ScriptedHttpServer server;
    // Several scripts capture locals of the test by reference, and may be called only while those
    // locals live. Tests that loop over cases install a new one in each round for that reason.
    std::function<std::optional<Reply>(const Request&)> scripted;
    QTemporaryDir local;
    QString localFile;
    // What SetUp writes to localFile. A publication check passes when stored holds the same bytes.
    const QByteArray content = "the published snapshot";
    QByteArray stored;
    // Declared after the server, so it is destroyed before it.
    WebdavService webdav;
};

TEST_F(WebdavStandInTest, ListingsGiveFolderPathsWithATrailingSlashAndLeaveOutTheFolderItself)
{
    ASSERT_TRUE(runTask(webdav.connect(base(), QStringLiteral("me"), QStringLiteral("pw"))));
    QStringList paths;
    for (const CloudFileInfo& entry : runTask(webdav.listFiles(QStringLiteral("/")))) {
        paths.append(entry.path);
    }
    // The server sent three entries. The one for /dav/ is the folder asked for and is left out,
    // and the others lose the /dav prefix of the base.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/Books/"), QStringLiteral("/a.cbz")}));
    const std::optional<CloudFileInfo> file = runTask(webdav.getFileInfo(QStringLiteral("/a.cbz")));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, 3);
    EXPECT_FALSE(file->isFolder);
    EXPECT_EQ(failureKindOf(webdav.getFileInfo(QStringLiteral("/b.cbz"))), CloudErrorKind::notFound);
    // One file's details cost one PROPFIND of that file, never a listing of its folder.
    const qsizetype before = server.requests().size();
    EXPECT_TRUE(runTask(webdav.getFileInfo(QStringLiteral("/Books/"))).isFolder);
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().last().header("Depth"), "0");
    EXPECT_TRUE(runTask(webdav.checkFileExist(QStringLiteral("/Books/"))));
    // Names, unlike paths, carry no trailing slash for a folder.
    EXPECT_EQ(runTask(webdav.getFileNameList(QStringLiteral("/"))), (QStringList{QStringLiteral("Books"), QStringLiteral("a.cbz")}));
}

TEST_F(WebdavStandInTest, AListingKeepsOnlyTheFoldersOwnChildren)
{
    ASSERT_TRUE(runTask(webdav.connect(base(), {}, {})));
    // Installed after connecting, because connect sends a PROPFIND of its own and would be given
    // this answer too. Of the seven entries only x.epub is a direct child. "/dav/sub" without its
    // slash is the folder again, so a comparison of the raw text would list the folder inside
    // itself.
    scripted = [](const Request& request) -> std::optional<Reply> {
        if (request.method != "PROPFIND") {
            return std::nullopt;
        }
        // What a server behind a redirect answered: its parent, itself again, a grandchild
        // and another tree beside the one child.
        return Reply{207, {{"Content-Type", "application/xml"}},
                     multistatusOf("/dav/sub/", {{"/dav/", true},
                                                 {"/dav/sub", true},
                                                 {"/dav/sub/x.epub", false},
                                                 {"/dav/sub/deep/y.epub", false},
                                                 {"/elsewhere/sub/z.epub", false},
                                                 {"/", true}}),
                     -1};
    };
    QStringList paths;
    for (const CloudFileInfo& entry : runTask(webdav.listFiles(QStringLiteral("/sub/")))) {
        paths.append(entry.path);
    }
    EXPECT_EQ(paths, QStringList{QStringLiteral("/sub/x.epub")});
}

// An old server's names in Latin-1 or GBK are no UTF-8: the listing keeps their bytes, so
// the file they name is the one fetched; UTF-8 names read as text as before.
TEST_F(WebdavStandInTest, NamesThatAreNotUtf8KeepTheirBytesForRequests)
{
    ASSERT_TRUE(runTask(webdav.connect(base(), {}, {})));
    // The third name is valid UTF-8, yet its character is one the service uses for a kept byte.
    // Read as plain text it would go back as one byte instead of three and ask for another file,
    // so it has to be kept byte by byte as well.
    const struct {
        QByteArray href;
        QString name; // empty: not UTF-8, any text that maps back
    } cases[] = {
        {"%ff%fe.cbz", {}},
        {"caf%E9.cbz", {}},
        {"%EF%9E%A0.cbz", {}}, // UTF-8 of a code point that stands for a kept byte
        {"%E6%BC%AB%E7%94%BB.cbz", QStringLiteral("漫画.cbz")},
        {"a%20b.cbz", QStringLiteral("a b.cbz")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href.toStdString());
        const QByteArray file = "/dav/" + c.href;
        // Only the listing and the GET are scripted. Both lambda captures, file and c, belong to
        // this round of the loop.
        scripted = [&](const Request& request) -> std::optional<Reply> {
            if (request.method == "PROPFIND" && request.header("Depth") == "1") {
                return Reply{207, {{"Content-Type", "application/xml"}}, multistatusOf("/dav/", {{file, false}}), -1};
            }
            if (request.method == "GET") {
                // Compared after decoding, since the same byte may be escaped in different ways,
                // such as %e9 and %E9.
                const bool same = QByteArray::fromPercentEncoding(request.target) == QByteArray::fromPercentEncoding(file);
                return same ? Reply{200, {}, "the book", -1} : Reply{404, {}, {}, -1};
            }
            return std::nullopt;
        };
        const QList<CloudFileInfo> listed = runTask(webdav.listFiles(QStringLiteral("/")));
        ASSERT_EQ(listed.size(), 1);
        if (!c.name.isEmpty()) {
            EXPECT_EQ(listed[0].name, c.name);
        }
        // A replacement character would mean that the original byte is lost and no request could
        // name the file again.
        EXPECT_FALSE(listed[0].name.contains(QChar::ReplacementCharacter));
        // The listed path is handed on unchanged, which is the round trip that matters: if one
        // byte differs, the script answers 404 and the download fails.
        EXPECT_EQ(runTask(webdav.downloadFileToBytes(listed[0].path)), QByteArray("the book"));
    }
}

TEST_F(WebdavStandInTest, AnHtmlPageAnswered200IsNoListingAndNoConnection)
{
    // Status 200 says nothing about the body. A login page or a proxy may answer so, which is why
    // the root element decides.
    scripted = [](const Request& request) -> std::optional<Reply> {
        if (request.method == "PROPFIND") {
            return Reply{200, {{"Content-Type", "text/html"}}, "<!DOCTYPE html><html><body>Sign in<br></body></html>", -1};
        }
        return std::nullopt;
    };
    // connect turns the failure into false, whereas listFiles, called on the same object
    // afterwards, reports it with the reason and the status.
    EXPECT_FALSE(runTask(webdav.connect(base(), QStringLiteral("me"), QStringLiteral("pw"))));
    EXPECT_EQ(failureOf(webdav.listFiles(QStringLiteral("/"))),
              QStringLiteral("HttpException: WebDAV PROPFIND failed (HTTP 200): expected DAV:multistatus; check the WebDAV "
                             "endpoint and proxy"));
}

// rclone breaks a listing off when a file of the folder goes away while it walks it (the
// fixture is such an answer): with parallel uploads moving their staging files, a sync run
// meets that. The listing is asked for again; an answer wrong from the start is not.
TEST_F(WebdavStandInTest, AListingTheServerBrokeOffIsAskedForAgainAndAWrongAnswerIsNot)
{
    QFile captured(fixturePath(QStringLiteral("webdav/rclone_propfind_broken_off.xml")));
    ASSERT_TRUE(captured.open(QIODevice::ReadOnly));
    const Reply brokenOff{207, {{"Content-Type", "text/xml; charset=utf-8"}}, captured.readAll(), -1};
    // This page is cut off too, but its root is html. It shows that an unfinished text is not
    // reason enough to ask again: it has to have started as a listing.
    const Reply loginPage{200, {{"Content-Type", "text/html"}}, "<html><body>Sign in", -1};
    ASSERT_TRUE(runTask(webdav.connect(base(), {}, {})));
    // At most three requests are made, with 250 and then 500 milliseconds between them. After a
    // third broken answer there is no further wait and the parser's reason comes out as the error.
    const struct {
        const char* name;
        QList<Reply> replies; // the first answers to the listing, the stand-in's whole one after them
        const char* outcome;
        int propfinds;
        QList<qint64> waits;
    } cases[] = {
        {"broken off once", {brokenOff}, "(succeeded)", 2, {250}},
        {"broken off twice", {brokenOff, brokenOff}, "(succeeded)", 3, {250, 500}},
        {"broken off every time", {brokenOff, brokenOff, brokenOff},
         "HttpException: WebDAV PROPFIND failed (HTTP 207): invalid WebDAV XML; check the WebDAV endpoint and proxy", 3,
         {250, 500}},
        {"a login page", {loginPage},
         "HttpException: WebDAV PROPFIND failed (HTTP 200): expected DAV:multistatus; check the WebDAV endpoint and proxy", 1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Reply> replies = c.replies;
        scripted = [&replies](const Request& request) -> std::optional<Reply> {
            if (request.method == "PROPFIND" && !replies.isEmpty()) {
                return replies.takeFirst();
            }
            return std::nullopt;
        };
        server.clearRequests();
        // Made anew for each case, so that it holds the waits of this one alone.
        RecordedWaits waits;
        QStringList paths;
        // The service and the list are parameters, not captures. A coroutine keeps its parameters
        // in its own frame, while captures live in the lambda object, which is a temporary here
        // and may be gone when the coroutine resumes.
        const QString outcome = errorTextOf([](WebdavService& dav, QStringList& found) -> QCoro::Task<> {
            const QList<CloudFileInfo> entries = co_await dav.listFiles(QStringLiteral("/"));
            for (const CloudFileInfo& entry : entries) {
                found.append(entry.path);
            }
        }(webdav, paths));
        EXPECT_EQ(outcome, QLatin1String(c.outcome));
        EXPECT_EQ(methods(), QList<QByteArray>(c.propfinds, "PROPFIND"));
        EXPECT_EQ(waits.milliseconds, c.waits);
        if (outcome == QLatin1String("(succeeded)")) {
            // Two paths and no more, so entries of a broken answer were not added to those of the
            // whole one.
            EXPECT_EQ(paths, (QStringList{QStringLiteral("/Books/"), QStringLiteral("/a.cbz")})) << "the whole listing";
        }
    }
}

TEST_F(WebdavStandInTest, ABasicLoginRefusalFailsAtOnceAndNoTextShowsTheCredentials)
{
    scripted = [](const Request&) -> std::optional<Reply> {
        return Reply{401, {{"WWW-Authenticate", "Basic realm=\"dav\""}}, {}, -1};
    };
    QStringList lines;
    // The sink writes into a local list, so it has to be taken away again before that list goes
    // out of scope. It covers the connection attempt; the text of the later read failure is added
    // to the check by hand.
    setDiagnosticsSink([&lines](const QString& line) { lines.append(line); });
    EXPECT_FALSE(runTask(webdav.connect(base(), QStringLiteral("me"), QStringLiteral("pw-secret"))));
    setDiagnosticsSink(nullptr);
    // One request: after the refusal the same credentials are not tried a second time.
    EXPECT_EQ(server.requests().size(), 1);
    server.clearRequests();
    RecordedWaits waits;
    // The text names host, port and path, enough to find the cause, but neither user nor password.
    const QString failure = failureOf(webdav.readFileRange(QStringLiteral("/a.cbz"), 0, 9));
    EXPECT_EQ(failure, QStringLiteral("HttpException: WebDAV login refused: 127.0.0.1:%1/dav/a.cbz").arg(server.port()));
    EXPECT_TRUE(failureOf(webdav.uploadFile(QStringLiteral("/b.db"), localFile, CancelToken())).contains(QStringLiteral("WebDAV login refused")));
    EXPECT_EQ(server.requests().size(), 2); // one GET, one PUT: nothing repeated
    EXPECT_TRUE(waits.milliseconds.isEmpty());
    // Base64 can be turned back by anyone, so the value a Basic login sends gives away as much as
    // the password itself and must not show up either.
    const QString basic = QString::fromLatin1(QByteArray("me:pw-secret").toBase64());
    for (const QString& line : lines + QStringList{failure}) {
        EXPECT_FALSE(line.contains(QStringLiteral("pw-secret")) || line.contains(basic)) << line.toStdString();
    }
}

TEST_F(WebdavStandInTest, ReadsRepeatTransientFailuresAndAMissingDownloadIsDownloadNotFound)
{
    ASSERT_TRUE(runTask(webdav.connect(base(), {}, {})));
    int gets = 0;
    // Counts only the GETs of a.cbz, as the one for gone.epub returns before the counter. The
    // first two get a 503, the third the byte asked for.
    scripted = [&gets](const Request& request) -> std::optional<Reply> {
        if (request.method != "GET") {
            return std::nullopt;
        }
        if (request.target.endsWith("/gone.epub")) {
            return Reply{404, {}, {}, -1};
        }
        ++gets;
        if (gets <= 2) {
            return Reply{503, {}, "busy", -1};
        }
        // Both ends of a range are included, so from 0 to 0 means one byte, and the header has to
        // say the same on the repeated request.
        EXPECT_EQ(request.header("Range"), QByteArray("bytes=0-0"));
        return Reply{206, {{"Content-Range", "bytes 0-0/3"}}, "a", -1};
    };
    RecordedWaits waits;
    EXPECT_EQ(runTask(webdav.readFileRange(QStringLiteral("/a.cbz"), 0, 0)), QByteArray("a"));
    EXPECT_EQ(gets, 3);
    EXPECT_EQ(waits.milliseconds, (QList<qint64>{250, 500}));

    server.clearRequests();
    const QString target = local.filePath(QStringLiteral("gone.epub"));
    // A 404 is final, unlike the 503 above: one request, an exception type of its own, and no
    // empty file left under the target name.
    EXPECT_THROW(runTask(webdav.downloadFile(QStringLiteral("/gone.epub"), target, CancelToken())), DownloadNotFound);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(WebdavStandInTest, PublicationMovesAndFallsBackToAVerifiedDirectUpload)
{
    ASSERT_TRUE(runTask(webdav.connect(base(), {}, {})));
    int moveStatus = 0;
    bool finalIsFolder = false;
    // The two variables are captured by reference, so one script serves all cases and the loop
    // below only changes their values.
    scripted = [&moveStatus, &finalIsFolder](const Request& request) -> std::optional<Reply> {
        if (request.method == "MOVE") {
            EXPECT_EQ(request.header("Overwrite"), QByteArray("T"));
            // The destination is sent percent-encoded, with the space in the name as %20.
            EXPECT_TRUE(request.header("Destination").endsWith("/dav/sync/book%20data.db"));
            return Reply{moveStatus, {}, {}, -1};
        }
        if (request.method == "PROPFIND") {
            // A folder is listed with a trailing slash and a collection element, a file with
            // neither. This is how the service learns what stands under the final name after a
            // 409.
            return Reply{207, {}, multistatusOf("/dav/sync/", {{"/dav/sync/book%20data.db" + QByteArray(finalIsFolder ? "/" : ""), finalIsFolder}}), -1};
        }
        return std::nullopt;
    };
    const QString temporary = QStringLiteral("/sync/book data.db.part");
    const QString final = QStringLiteral("/sync/book data.db");
    // A 201 is taken as done, while a 200 is followed by a GET that compares the content. With 405
    // the local file is uploaded straight to the final name, checked and the staging copy deleted.
    // A 409 needs a look first: over a file the upload goes ahead, over a folder the MOVE error is
    // reported. A 403 ends it at once.
    const struct {
        const char* name;
        int moveStatus;
        bool finalIsFolder;
        QList<QByteArray> methods;
        QString failure;
    } cases[] = {
        {"moved", 201, false, {"MOVE"}, {}},
        {"moved by something that answers 200", 200, false, {"MOVE", "GET"}, {}},
        // Written anew, the file is checked and its staging copy cleared, as a move would.
        {"no MOVE on the server", 405, false, {"MOVE", "PUT", "GET", "DELETE"}, {}},
        {"conflict beside an older file", 409, false, {"MOVE", "PROPFIND", "PUT", "GET", "DELETE"}, {}},
        {"conflict with a folder of that name", 409, true, {"MOVE", "PROPFIND"},
         QStringLiteral("HttpException: WebDAV MOVE failed (HTTP 409)")},
        {"forbidden", 403, false, {"MOVE"}, QStringLiteral("HttpException: WebDAV MOVE failed (HTTP 403)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        moveStatus = c.moveStatus;
        finalIsFolder = c.finalIsFolder;
        // Stands for the staging file uploaded earlier, and undoes what a PUT of the case before
        // left in the slot.
        stored = content;
        server.clearRequests();
        EXPECT_EQ(failureOf(webdav.publishUploadedFile(temporary, final, localFile, CancelToken())),
                  c.failure.isEmpty() ? QStringLiteral("(succeeded)") : c.failure);
        EXPECT_EQ(methods(), c.methods);
    }
}

// A conditional publication: MOVE names the final file's state, the direct upload too;
// a refusal while the file is as we read it means the server cannot evaluate the header.
TEST_F(WebdavStandInTest, AConditionalPublicationIsRefusedOnlyWhenTheFileChanged)
{
    ASSERT_TRUE(runTask(webdav.connect(base(), {}, {})));
    struct Case {
        const char* name;
        bool absent;
        int moveStatus;     // to a MOVE carrying a condition
        int putStatus;      // to a PUT carrying a condition
        QByteArray listed;  // the final file's ETag on the server, empty for none
        QList<QByteArray> methods;
        bool conflict;
    };
    // With an expected revision, a 412 leads to a PROPFIND. If the tag is still r1, weak or not,
    // the request is repeated without its condition; with r2 it is a conflict. For a file that had
    // to be absent, the 412 is the conflict itself and nothing is read. So the fourth row runs
    // MOVE 405, PUT 412, PROPFIND, PUT, GET to check, DELETE of the staging copy.
    const QList<Case> cases = {
        {"moved while unchanged", false, 204, 0, "\"r1\"", {"MOVE"}, false},
        {"refused after a change", false, 412, 0, "\"r2\"", {"MOVE", "PROPFIND"}, true},
        {"nothing there yet was to stay so", true, 412, 0, "\"r2\"", {"MOVE"}, true},
        {"no MOVE, a PUT on a weak ETag refused while unchanged", false, 405, 412, "W/\"r1\"",
         {"MOVE", "PUT", "PROPFIND", "PUT", "GET", "DELETE"}, false},
        {"no MOVE, a PUT refused after a change", false, 405, 412, "\"r2\"", {"MOVE", "PUT", "PROPFIND"}, true},
        {"no MOVE, a first PUT finding a file", true, 405, 412, "\"r2\"", {"MOVE", "PUT"}, true},
        // The server refuses every "If" header (rclone): the file read again decides.
        {"refused although unchanged", false, 412, 0, "\"r1\"", {"MOVE", "PROPFIND", "MOVE"}, false},
    };
    // Points into the list above, which is not changed any more. The loop sets it before each
    // publication, as the script reads through it.
    const Case* current = nullptr;
    QList<QByteArray> moveHeaders;
    scripted = [&](const Request& request) -> std::optional<Reply> {
        // A request counts as conditional by any of the four headers. Overwrite needs its value
        // compared, because a plain MOVE sends it too, as T.
        const bool conditioned = !request.header("If").isEmpty() || request.header("Overwrite") == "F"
                                 || !request.header("If-Match").isEmpty() || !request.header("If-None-Match").isEmpty();
        if (request.method == "MOVE") {
            moveHeaders.append(request.header("Overwrite") + " " + request.header("If"));
            return Reply{conditioned ? current->moveStatus : 204, {}, {}, -1};
        }
        if (request.method == "PUT" && conditioned) {
            // On PUT the revision goes back in quotes, as HTTP writes an ETag, although the
            // condition holds it without them. The star in If-None-Match means that nothing may
            // exist there.
            EXPECT_EQ(current->absent ? request.header("If-None-Match") : request.header("If-Match"),
                      current->absent ? QByteArray("*") : QByteArray("\"r1\""));
            return Reply{current->putStatus, {}, {}, -1};
        }
        if (request.method == "PROPFIND") {
            // Written out by hand because multistatusOf gives its entries no ETag, and the
            // decision after a refusal rests on it.
            return Reply{207, {}, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
                                  "<d:response><d:href>/dav/sync/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
                                  "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                                  "<d:response><d:href>/dav/sync/book.db</d:href><d:propstat><d:prop><d:resourcetype/>"
                                  "<d:getcontentlength>3</d:getcontentlength><d:getetag>" + current->listed + "</d:getetag>"
                                  "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>", -1};
        }
        return std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        stored = content;
        server.clearRequests();
        moveHeaders.clear();
        CloudWriteCondition condition;
        condition.mustBeAbsent = c.absent;
        // The condition is one or the other: a file that must be absent has no revision to name.
        condition.revision = c.absent ? QString() : QStringLiteral("r1");
        // Builds a new task at each call, so either branch below starts its own publication and
        // only one is run per case.
        const auto publish = [&]() {
            return webdav.publishUploadedFileIf(QStringLiteral("/sync/book.db.tmp"), QStringLiteral("/sync/book.db"), localFile,
                                                CancelToken(), condition);
        };
        if (c.conflict) {
            EXPECT_THROW(runTask(publish()), CloudWriteConflict);
        } else {
            EXPECT_NO_THROW(runTask(publish()));
        }
        EXPECT_EQ(methods(), c.methods);
        ASSERT_FALSE(moveHeaders.isEmpty());
        // Only the first MOVE is compared, as a repeated one drops the condition. The If header
        // names the final file's address explicitly: without it the tag would be matched against
        // the request's own target, the temporary file. For an absent file Overwrite F is enough
        // and If stays empty.
        EXPECT_EQ(moveHeaders.front(), c.absent ? QByteArray("F ") : "T <" + QUrl(base() + QStringLiteral("sync/book.db")).toEncoded() + "> ([\"r1\"])");
    }
}

TEST_F(WebdavStandInTest, AVerificationThatKeepsDifferingFailsAfterTheThirdRead)
{
    ASSERT_TRUE(runTask(webdav.connect(base(), {}, {})));
    // A 200 to the MOVE is what brings on the check, and the GET then returns the same other text
    // each time.
    scripted = [](const Request& request) -> std::optional<Reply> {
        if (request.method == "MOVE") {
            return Reply{200, {}, {}, -1};
        }
        if (request.method == "GET") {
            return Reply{200, {}, "an older snapshot", -1};
        }
        return std::nullopt;
    };
    server.clearRequests();
    RecordedWaits waits;
    EXPECT_EQ(failureOf(webdav.publishUploadedFile(QStringLiteral("/t.part"), QStringLiteral("/t"), localFile, CancelToken())),
              QStringLiteral("HttpException: WebDAV publication verification failed: remote file differs from the complete snapshot"));
    // Three reads with 1,000 and 2,000 milliseconds between them, then an error. The service does
    // not turn to a direct upload here, nor does it delete anything.
    EXPECT_EQ(methods(), (QList<QByteArray>{"MOVE", "GET", "GET", "GET"}));
    EXPECT_EQ(waits.milliseconds, (QList<qint64>{1000, 2000}));
}

TEST_F(WebdavStandInTest, UploadsRepeatServerFailuresButNotRefusals)
{
    ASSERT_TRUE(runTask(webdav.connect(base(), {}, {})));
    QList<int> statuses;
    scripted = [&statuses](const Request& request) -> std::optional<Reply> {
        if (request.method == "PUT" && !statuses.isEmpty()) {
            return Reply{statuses.takeFirst(), {}, {}, -1};
        }
        return std::nullopt;
    };
    RecordedWaits waits;
    statuses = {503, 502};
    QList<std::pair<qint64, qint64>> reports;
    runTask(webdav.uploadFile(QStringLiteral("/u.db"), localFile, CancelToken(),
                              [&reports](qint64 done, qint64 total) { reports.append({done, total}); }));
    // Only the third PUT reaches the slot, so the file was sent again from its beginning and not
    // from where the failed attempt had stopped.
    EXPECT_EQ(stored, content);
    EXPECT_EQ(waits.milliseconds, (QList<qint64>{500, 1000}));
    // The content is 22 bytes long, so with the allowance for a small file the total is 65,558.
    const qint64 total = content.size() + 65'536;
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), std::make_pair(total, total));
    // The total stays the same through all three attempts, and no report runs past it.
    for (const auto& [done, reported] : reports) {
        EXPECT_LE(done, reported);
        EXPECT_EQ(reported, total);
    }
    server.clearRequests();
    statuses = {403};
    EXPECT_TRUE(failureOf(webdav.uploadFile(QStringLiteral("/u.db"), localFile, CancelToken())).contains(QStringLiteral("HTTP 403")));
    EXPECT_EQ(server.requests().size(), 1);
}

// A proxy in front of the server that limits the rate: a listing, an upload and a
// publication's check read wait as told, and a wait longer than a minute is not waited.
TEST_F(WebdavStandInTest, ThrottledListingsUploadsAndChecksWaitAsTheServerSays)
{
    ASSERT_TRUE(runTask(webdav.connect(base(), {}, {})));
    // Retry-After counts seconds and the recorded waits milliseconds, so "3" gives 3,000. With
    // 3600 and 120 the limit of a minute is passed: nothing is waited, nothing repeated, and the
    // caller gets the throttled kind.
    const struct {
        const char* method;
        int status;
        const char* retryAfter;
        QList<qint64> waits;
        bool fails;
    } cases[] = {
        {"PROPFIND", 429, "3", {3000}, false},
        {"PROPFIND", 503, "3600", {}, true},
        {"PUT", 503, "7", {7000}, false},
        {"PUT", 429, "120", {}, true},
        {"GET", 429, "2", {2000}, false},
    };
    for (const auto& c : cases) {
        // Only the first matching request of a round is held back, so a service that waits and
        // asks again succeeds.
        bool refused = false;
        scripted = [&](const Request& request) -> std::optional<Reply> {
            // PROPFINDs of Depth 0 are let through, so a check of a single resource does not use
            // up the one refusal. PUT and GET carry no such header here and always pass this part
            // of the condition.
            if (request.method == c.method && !refused && request.header("Depth") != "0") {
                refused = true;
                return Reply{c.status, {{"Retry-After", c.retryAfter}}, "slow down", -1};
            }
            if (request.method == "MOVE") {
                return Reply{200, {}, {}, -1}; // moved, by something the publication checks
            }
            return std::nullopt;
        };
        RecordedWaits waits;
        std::optional<CloudErrorKind> failure;
        // The method is a plain C string, and == between two of those would compare addresses.
        // Wrapped in a QByteArray it is compared by its text.
        if (QByteArray(c.method) == "PROPFIND") {
            failure = failureKindOf(webdav.listFiles(QStringLiteral("/")));
        } else if (QByteArray(c.method) == "PUT") {
            failure = failureKindOf(webdav.uploadFile(QStringLiteral("/u.db"), localFile, CancelToken()));
        } else {
            stored = content; // the check reads back what the move left
            failure = failureKindOf(webdav.publishUploadedFile(QStringLiteral("/u.db.part"), QStringLiteral("/u.db"),
                                                               localFile, CancelToken()));
        }
        // An empty optional means the operation succeeded, so one comparison covers both the
        // outcome and the kind of error.
        EXPECT_EQ(failure, c.fails ? std::optional<CloudErrorKind>(CloudErrorKind::throttled) : std::nullopt)
            << c.method << " " << c.retryAfter;
        EXPECT_EQ(waits.milliseconds, c.waits) << c.method << " " << c.retryAfter;
    }
}

// The same operations against rclone's WebDAV server (scripts/services/webdav.sh).
class WebdavRcloneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
        // Skipping in SetUp keeps the test body from running at all, so the bodies can take
        // address, user and password as given.
        if (address.isEmpty()) {
            GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
        }
        user = qEnvironmentVariable("TARVO_TEST_WEBDAV_USER");
        password = qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD");
        ASSERT_TRUE(local.isValid());
        // Named after the running test, so that tests sharing one server do not find each other's
        // files in their listings.
        folder = QStringLiteral("/case-%1").arg(QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    // The file object goes out of scope on return, which closes it, so the caller gets the path of
    // a fully written file. A second call with the same name replaces the content.
    QString writeLocal(const QString& name, const QByteArray& bytes)
    {
        const QString path = local.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    QString address, user, password, folder;
    QTemporaryDir local;
};

TEST_F(WebdavRcloneTest, FoldersUploadsListingsRangesDownloadsAndDeletesWorkEndToEnd)
{
    WebdavService webdav;
    // A failed login leaves the object usable: the next line connects the same one with the right
    // password.
    EXPECT_FALSE(runTask(webdav.connect(address, user, password + QStringLiteral("x"))));
    ASSERT_TRUE(runTask(webdav.connect(address, user, password)));
    // Neither the case folder nor "a b" exists yet, so this asks for all the levels on the way
    // down.
    runTask(webdav.createFolder(folder + QStringLiteral("/a b/c")));
    // The 17 extra bytes keep the size off any round block length. The pattern repeats every 251
    // bytes, which fits no power of two, so a block shifted or swapped in transfer changes the
    // comparison.
    QByteArray book(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < book.size(); ++i) {
        book[i] = char(i * 7 % 251);
    }
    // A space and a letter outside ASCII: both have to survive encoding in the request and
    // decoding in the listing to give the same path again.
    const QString remote = folder + QStringLiteral("/a b/c/ä book.epub");
    qint64 lastDone = -1;
    qint64 lastTotal = 0;
    runTask(webdav.uploadFile(remote, writeLocal(QStringLiteral("book.epub"), book), CancelToken(),
                              [&](qint64 done, qint64 total) { lastDone = done; lastTotal = total; }));
    EXPECT_EQ(lastDone, lastTotal);

    const QList<CloudFileInfo> listed = runTask(webdav.listFiles(folder + QStringLiteral("/a b/c")));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].path, remote);
    EXPECT_EQ(listed[0].name, QStringLiteral("ä book.epub"));
    EXPECT_EQ(listed[0].size, book.size());
    // This server's tag for a file is the MD5 of its content in hex, and the revision holds it
    // without quotes.
    EXPECT_EQ(listed[0].revision, QString::fromLatin1(QCryptographicHash::hash(book, QCryptographicHash::Md5).toHex()));
    const QList<CloudFileInfo> parent = runTask(webdav.listFiles(folder));
    ASSERT_EQ(parent.size(), 1);
    EXPECT_EQ(parent[0].path, folder + QStringLiteral("/a b/"));
    EXPECT_TRUE(parent[0].isFolder);

    EXPECT_EQ(runTask(webdav.readFileRange(remote, 0, 0)), book.left(1));
    // The end is included, so the last 64 KiB run from size - 65,536 to size - 1.
    EXPECT_EQ(runTask(webdav.readFileRange(remote, book.size() - 65'536, book.size() - 1)), book.right(65'536));
    // A long range handed on as it arrives: in order, in more than one piece, the pieces
    // making the range the answer is.
    ASSERT_TRUE(webdav.capabilities().streamedRangeReads);
    QByteArray pieces;
    int pieceCount = 0;
    // Offsets count from the start of the range, not of the file: the first piece comes with 0
    // although the range starts at byte 17.
    const QByteArray streamed = runTask(webdav.readFileRangeInPieces(remote, 17, book.size() - 1, [&](qint64 at, const QByteArray& piece) {
        EXPECT_EQ(at, pieces.size()) << "a piece out of order";
        pieces.append(piece);
        ++pieceCount;
    }));
    EXPECT_EQ(streamed, book.mid(17));
    EXPECT_EQ(pieces, streamed);
    EXPECT_GT(pieceCount, 1) << "the range came in one piece, at its end";
    // Nothing has made the folder "copy" up to here, so the download has to create it.
    const QString target = local.filePath(QStringLiteral("copy/book.epub"));
    runTask(webdav.downloadFile(remote, target, CancelToken()));
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), book);

    EXPECT_EQ(failureKindOf(webdav.getFileInfo(folder + QStringLiteral("/a b/c/missing.epub"))), CloudErrorKind::notFound);
    EXPECT_THROW(runTask(webdav.downloadFile(folder + QStringLiteral("/a b/c/missing.epub"), target, CancelToken())),
                 DownloadNotFound);

    // Publication by MOVE: the temporary name goes, the final one holds the content.
    const QString temporary = folder + QStringLiteral("/a b/snapshot.db.uploading");
    const QString final = folder + QStringLiteral("/a b/snapshot.db");
    const QString snapshot = writeLocal(QStringLiteral("snapshot.db"), "snapshot v2");
    // The publication takes both the uploaded staging name and the local snapshot: the first is
    // moved, the second is there to compare with or to upload directly.
    runTask(webdav.uploadFile(temporary, snapshot, CancelToken()));
    runTask(webdav.publishUploadedFile(temporary, final, snapshot, CancelToken()));
    EXPECT_EQ(runTask(webdav.downloadFileToBytes(final)), QByteArray("snapshot v2"));
    EXPECT_FALSE(runTask(webdav.checkFileExist(temporary)));

    runTask(webdav.deleteFile(remote));
    runTask(webdav.deleteFile(remote)); // already gone counts as deleted
    // Asks the server anew whether the name is gone instead of relying on the answers to the two
    // deletions.
    EXPECT_TRUE(runTask(webdav.confirmFileDeleted(remote)));
}

// A download larger than the bound goes to its file as it arrives: what the client holds
// at once stays within the reply's read buffer, however large the file.
TEST_F(WebdavRcloneTest, ADownloadLargerThanTheBoundIsNeverHeldInMemory)
{
    WebdavService webdav;
    ASSERT_TRUE(runTask(webdav.connect(address, user, password)));
    // 48 MiB and 5 bytes, well over the 32 MiB limit checked below, so a client that held the
    // whole file would be found out.
    const qint64 size = (qint64(48) << 20) + 5;
    QByteArray block(1 << 20, '\0');
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = char(i * 13 % 253);
    }
    const QString source = local.filePath(QStringLiteral("large.cbz"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Writes 48 full blocks and then the last 5 bytes; std::min cuts the final block to what
        // is left.
        for (qint64 written = 0; written < size; written += block.size()) {
            file.write(block.constData(), std::min<qint64>(block.size(), size - written));
        }
    }
    const QString remote = folder + QStringLiteral("/large.cbz");
    runTask(webdav.createFolder(folder));
    runTask(webdav.uploadFile(remote, source, CancelToken()));

    // The mark is static and shared by all clients, so it is reset after the upload to measure the
    // download alone.
    CloudHttpClient::resetHeldBytesHighWater();
    const QString target = local.filePath(QStringLiteral("copy/large.cbz"));
    runTask(webdav.downloadFile(remote, target, CancelToken()));
    EXPECT_EQ(QFileInfo(target).size(), size);
    // The reply's bound is a read buffer of 1 MiB; Qt's network thread reads on past it by
    // what it had in flight (up to some MiB on a loaded machine), never by the file's size.
    EXPECT_LE(CloudHttpClient::heldBytesHighWater(), qint64(32) << 20);
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    ASSERT_TRUE(copy.seek(size - 5));
    // size - 5 is a whole number of blocks, so the remainder is 0 and the file has to end with the
    // first five bytes of the block.
    EXPECT_EQ(copy.read(5), block.mid((size - 5) % block.size(), 5));
    runTask(webdav.deleteFile(remote));
}

TEST_F(WebdavRcloneTest, OverTlsTheServerIsTrustedOnlyThroughItsAuthority)
{
    const QString tlsAddress = qEnvironmentVariable("TARVO_TEST_WEBDAV_TLS");
    if (tlsAddress.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server over TLS";
    }
    // Built without a TLS configuration of its own, so the test authority is unknown to it and the
    // connection is refused before any login counts.
    WebdavService untrusting;
    EXPECT_FALSE(runTask(untrusting.connect(tlsAddress, user, password)));
    EXPECT_TRUE(failureOf(untrusting.listFiles(QStringLiteral("/")))
                    .startsWith(QStringLiteral("HttpException: Certificate of 127.0.0.1 is not trusted: ")));

    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    // The variable holds the path of a certificate file. Its authority is added to the default
    // ones in this copy, and only the service built from it accepts the server.
    trust.addCaCertificates(qEnvironmentVariable("TARVO_TEST_WEBDAV_TLS_CA"));
    WebdavService trusting(trust);
    ASSERT_TRUE(runTask(trusting.connect(tlsAddress, user, password)));
    runTask(trusting.uploadFile(QStringLiteral("/tls.txt"), writeLocal(QStringLiteral("tls.txt"), "over tls"), CancelToken()));
    // "over tls" has 8 bytes. A range from 5 to 100 gives what there is, bytes 5 to 7, and running
    // past the end is no error.
    EXPECT_EQ(runTask(trusting.readFileRange(QStringLiteral("/tls.txt"), 5, 100)), QByteArray("tls"));
}

// Apache mod_dav with Digest authentication (scripts/services/apache-dav.sh).
TEST(WebdavApache, DigestLoginsNestedFoldersAndTransfersWork)
{
    const QString address = qEnvironmentVariable("TARVO_TEST_APACHE_DAV");
    if (address.isEmpty()) {
        GTEST_SKIP() << "No Apache WebDAV server: run scripts/services/apache-dav.sh start and export its lines";
    }
    const QString user = qEnvironmentVariable("TARVO_TEST_APACHE_DAV_USER");
    const QString password = qEnvironmentVariable("TARVO_TEST_APACHE_DAV_PASSWORD");
    WebdavService wrong;
    // With Digest the server's challenge comes first and the login is computed from it, so a 401
    // alone is not yet a refusal. The wrong password still has to end as one.
    EXPECT_FALSE(runTask(wrong.connect(address, user, QStringLiteral("not-it"))));
    EXPECT_TRUE(failureOf(wrong.listFiles(QStringLiteral("/"))).contains(QStringLiteral("WebDAV login refused")));

    WebdavService webdav;
    ASSERT_TRUE(runTask(webdav.connect(address, user, password)));
    // The process id keeps runs apart, as the folder is not deleted at the end and a later listing
    // must find exactly one file.
    const QString folder = QStringLiteral("/digest-%1/x/y").arg(QCoreApplication::applicationPid());
    runTask(webdav.createFolder(folder)); // Apache answers 409 for the missing parents first
    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("f.cbz"));
    {
        // The inner block closes the file before it is uploaded.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray(100'000, 'd'));
    }
    runTask(webdav.uploadFile(folder + QStringLiteral("/f.cbz"), file, CancelToken()));
    const QList<CloudFileInfo> listed = runTask(webdav.listFiles(folder + QStringLiteral("/")));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].size, 100'000);
    // Only bytes 99,998 and 99,999 exist of the range asked for, hence two letters.
    EXPECT_EQ(runTask(webdav.readFileRange(folder + QStringLiteral("/f.cbz"), 99'998, 200'000)), QByteArray("dd"));
    // The uploaded file serves as its own staging copy here and is published under a second name
    // in the same folder.
    runTask(webdav.publishUploadedFile(folder + QStringLiteral("/f.cbz"), folder + QStringLiteral("/g.cbz"), file, CancelToken()));
    EXPECT_TRUE(runTask(webdav.checkFileExist(folder + QStringLiteral("/g.cbz"))));
}

} // namespace
