#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/dropbox_service.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/qstring_print.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct DropboxFixture {
    // Has to come before drive, which is built from this account's session; members are
    // initialized in the order of their declaration.
    StandinDriveAccount account{QStringLiteral("dropbox")};
    DropboxService drive{QStringLiteral("/"), account.session, CloudStandins::endpoints(), CloudStandins::trusting()};
    QTemporaryDir folder;

    // Writes a file of the given size into the fixture's folder, which is removed together with
    // the fixture.
    QString localFile(const QString& name, qint64 size) { return writePatternFile(folder.filePath(name), size, 13); }
};

QJsonObject argumentsOf(const QJsonObject& request)
{
    return request.value(QStringLiteral("arguments")).toObject();
}

// Dropbox's rate limit (developers' "Error handling" guide): 429 with "Retry-After" in
// seconds and the body's error "too_many_requests" (or "too_many_write_operations").
void dropboxThrottles(const QString& path, int seconds, int times = 1)
{
    // The wait is stated in the body here and again in the header below, with the same number of
    // seconds in both.
    const QString body = QStringLiteral(R"({"error_summary": "too_many_requests/..", "error": {"reason": {".tag": "too_many_requests"}, "retry_after": %1}})")
                             .arg(seconds);
    // A scripted answer serves one request, so throttling a call and its repeats takes one answer
    // for each.
    for (int i = 0; i < times; ++i) {
        // The API takes POST only; a temporary link is fetched with GET.
        const QString method = path.startsWith(QLatin1String("/dl/")) ? QStringLiteral("GET") : QStringLiteral("POST");
        CloudStandins::scriptRaw(method, path, 429, body, QStringLiteral("application/json"),
                                 QJsonArray{QJsonArray{"Retry-After", QString::number(seconds)}});
    }
}

TEST(DropboxService, ThrottledCallsWaitAsToldOnEveryRoute)
{
    REQUIRE_CLOUD_STANDINS();
    CloudStandins::put(QStringLiteral("dropbox"), QStringLiteral("/a.epub"), "0123456789");
    DropboxFixture f;
    ASSERT_TRUE(runTask(f.drive.connect(QString(), QString(), QString())));
    // Each case throttles one route a number of times and lists the waits, in milliseconds, that
    // the service must ask for.
    const struct {
        const char* what;
        const char* route;
        int seconds;
        int times;
        // The lambdas capture nothing and get the drive by reference. It lives in the fixture,
        // beyond the end of the task they return.
        std::function<QCoro::Task<>(DropboxService&)> call;
        QList<qint64> waits; // none asked: the call fails, throttled
    } cases[] = {
        {"listing", "/2/files/list_folder", 7, 1,
         [](DropboxService& d) -> QCoro::Task<> { co_await d.listFiles(QStringLiteral("/")); }, {7000}},
        {"metadata", "/2/files/get_metadata", 2, 2,
         [](DropboxService& d) -> QCoro::Task<> { co_await d.getFileInfo(QStringLiteral("/a.epub")); }, {2000, 2000}},
        {"a range through a new link", "/2/files/get_temporary_link", 0, 1,
         [](DropboxService& d) -> QCoro::Task<> { co_await d.readFileRange(QStringLiteral("/a.epub"), 0, 3); }, {0}},
        {"a download's link host", "/dl/*", 3, 1,
         [](DropboxService& d) -> QCoro::Task<> { co_await d.downloadFileToBytes(QStringLiteral("/a.epub")); }, {3000}},
        {"a wait past the bound", "/2/files/list_folder", 3600, 1,
         [](DropboxService& d) -> QCoro::Task<> { co_await d.listFiles(QStringLiteral("/")); }, {}},
        {"throttled every time", "/2/files/get_metadata", 1, 4,
         [](DropboxService& d) -> QCoro::Task<> { co_await d.getFileInfo(QStringLiteral("/a.epub")); }, {1000, 1000, 1000}},
    };
    for (const auto& c : cases) {
        // Created anew for each case and before the call, so that it holds the waits of this call
        // alone.
        RecordedWaits waits;
        dropboxThrottles(QLatin1String(c.route), c.seconds, c.times);
        const std::optional<CloudErrorKind> failure = failureKindOf(c.call(f.drive));
        // The call fails if no wait is expected, as with 3600 s, which is past the bound, or if
        // there are more refusals than waits. Two refusals with two waits succeed on the third
        // try; four refusals with three waits use up all tries. A wait of 0 s still counts as one,
        // so {0} differs from an empty list.
        const bool givesUp = c.waits.isEmpty() || c.times > c.waits.size();
        EXPECT_EQ(failure, givesUp ? std::optional<CloudErrorKind>(CloudErrorKind::throttled) : std::nullopt) << c.what;
        EXPECT_EQ(waits.milliseconds, c.waits) << c.what;
    }
}

TEST(DropboxService, AThrottledWaitEndsWhenTheCallIsCancelled)
{
    REQUIRE_CLOUD_STANDINS();
    DropboxFixture f;
    ASSERT_TRUE(runTask(f.drive.connect(QString(), QString(), QString())));
    CancelToken token;
    // The callback runs when the service asks for its wait, so the token is cancelled in the
    // middle of it. The token is declared first because the callback refers to it.
    RecordedWaits waits([&token]() { token.cancel(); });
    dropboxThrottles(QStringLiteral("/2/files/list_folder"), 30);
    EXPECT_EQ(failureKindOf(f.drive.listFiles(QStringLiteral("/"), token)), CloudErrorKind::cancelled);
    // The wait was asked for once, with the full 30 s; the cancel ends it without a second one.
    EXPECT_EQ(waits.milliseconds, (QList<qint64>{30000}));
    // One of the two requests comes from connect, the other is the listing that was throttled.
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/2/files/list_folder")).size(), 2) << "none after the cancel";
}

TEST(DropboxService, ListingsPageByCursorAndLeaveDeletedEntriesOut)
{
    REQUIRE_CLOUD_STANDINS();
    // Forces paging: the four entries put below do not fit into pages of two.
    CloudStandins::configure({{QStringLiteral("page_size"), 2}});
    for (const char* name : {"a.epub", "b.cbz", "c.pdf"}) {
        CloudStandins::put(QStringLiteral("dropbox"), QStringLiteral("/") + QLatin1String(name), "123");
    }
    CloudStandins::putFolder(QStringLiteral("dropbox"), QStringLiteral("/series"));
    DropboxFixture f;
    EXPECT_TRUE(runTask(f.drive.connect(QString(), QString(), QString())));
    QStringList paths;
    for (const CloudFileInfo& entry : runTask(f.drive.listFiles(QStringLiteral("/")))) {
        paths.append(entry.path);
    }
    // The pages are joined in the order they came, and the folder's path ends in a slash.
    EXPECT_EQ(paths, (QStringList{"/a.epub", "/b.cbz", "/c.pdf", "/series/"}));
    const QList<QJsonObject> first = CloudStandins::requests(QStringLiteral("/2/files/list_folder"));
    EXPECT_EQ(argumentsOf(first[0]),
              (QJsonObject{{"path", ""}, {"recursive", false}, {"include_deleted", false}, {"limit", 2000}}));
    // connect and listFiles have both run by now, so the count covers the two of them.
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/2/files/list_folder/continue")).size(), 2);

    // Has a name like the other entry and no size; its tag alone tells that it must be left out.
    const QJsonObject deleted{{".tag", "deleted"}, {"name", "old.epub"}};
    const QJsonObject kept{{".tag", "file"}, {"name", "new.epub"}, {"size", 9}};
    CloudStandins::script(QStringLiteral("POST"), QStringLiteral("/2/files/list_folder"), 200,
                          QJsonObject{{"entries", QJsonArray{deleted, kept}}, {"cursor", "c1"}, {"has_more", false}});
    const QList<CloudFileInfo> entries = runTask(f.drive.listFiles(QStringLiteral("/")));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("new.epub"));

    // The first page and its continuation both return the cursor "same" and promise more.
    // Following it would fetch the same page without end, so the repeat has to be an error.
    for (int i = 0; i < 2; ++i) {
        CloudStandins::script(QStringLiteral("POST"), QLatin1String(i == 0 ? "/2/files/list_folder" : "/2/files/list_folder/continue"),
                              200, QJsonObject{{"entries", QJsonArray()}, {"cursor", "same"}, {"has_more", true}});
    }
    EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/"))), QStringLiteral("Bad state: Repeated Dropbox pagination cursor"));

    // Fresh cursors that never end: the listing stops at its page limit.
    f.drive.setMaxListingPagesForTesting(2);
    // One entry a page makes four pages for four entries, twice the limit just set.
    CloudStandins::configure({{QStringLiteral("page_size"), 1}});
    const int before = CloudStandins::requests(QStringLiteral("/2/files/list_folder")).size();
    EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/"))), QStringLiteral("Bad state: Cloud listing has too many pages"));
    // The listing request and one "continue". The limit stops the service before it asks for a
    // third page.
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/2/files/list_folder")).size() - before, 2);
}

TEST(DropboxService, MetadataOfTheRootMissingAndOtherRefusals)
{
    REQUIRE_CLOUD_STANDINS();
    DropboxFixture f;
    const int before = CloudStandins::log().size();
    const std::optional<CloudFileInfo> root = runTask(f.drive.getFileInfo(QStringLiteral("/")));
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isFolder);
    // The root is known to be a folder without asking, and the log shows that no request went out.
    EXPECT_EQ(CloudStandins::log().size(), before);
    EXPECT_EQ(failureKindOf(f.drive.getFileInfo(QStringLiteral("/gone.epub"))), CloudErrorKind::notFound);
    // Missing files are told from other refusals by the error summary and not by the status: this
    // 409 names another reason and must remain an HTTP error.
    CloudStandins::script(QStringLiteral("POST"), QStringLiteral("/2/files/get_metadata"), 409,
                          QJsonObject{{"error_summary", "path/restricted_content/"}});
    EXPECT_THROW(runTask(f.drive.getFileInfo(QStringLiteral("/x.epub"))), CloudHttpError);

    runTask(f.drive.createFolder(QStringLiteral("/Books")));
    // With autorename off, a name that is taken is an error. Otherwise the server could create a
    // folder under another name, and the second call below would succeed.
    EXPECT_EQ(argumentsOf(CloudStandins::requests(QStringLiteral("/2/files/create_folder_v2"))[0]),
              (QJsonObject{{"path", "/Books"}, {"autorename", false}}));
    EXPECT_THROW(runTask(f.drive.createFolder(QStringLiteral("/Books"))), CloudHttpError);
    runTask(f.drive.deleteFile(QStringLiteral("/Books")));
    // A path that was deleted answers false here instead of failing.
    EXPECT_FALSE(runTask(f.drive.checkFileExist(QStringLiteral("/Books"))));
}

TEST(DropboxService, FilesAboveEightMebibytesGoUpInASessionWithAsciiArguments)
{
    REQUIRE_CLOUD_STANDINS();
    DropboxFixture f;
    // Exactly at the limit, which still counts as small: the file goes up in a single request.
    const QString exact = f.localFile(QStringLiteral("exact.cbz"), DropboxService::simpleUploadLimit);
    // One accented letter and one character beyond the 16-bit range, which needs two escapes in
    // JSON.
    const QString name = QString::fromUtf8("/caf\u00e9 \U0001F600.cbz");
    runTask(f.drive.uploadFile(name, exact, CancelToken()));
    const QList<QJsonObject> simple = CloudStandins::requests(QStringLiteral("/2/files/upload"));
    ASSERT_EQ(simple.size(), 1);
    EXPECT_TRUE(simple[0].value(QStringLiteral("arg_ascii")).toBool());
    EXPECT_TRUE(simple[0].value(QStringLiteral("headers")).toObject().value(QStringLiteral("dropbox-api-arg")).toString()
                    .contains(QStringLiteral("caf\\u00e9 \\ud83d\\ude00.cbz")));
    // Decoded again, the path is the original name, so the escaping has lost nothing.
    EXPECT_EQ(argumentsOf(simple[0]),
              (QJsonObject{{"path", name}, {"mode", "overwrite"}, {"autorename", false}, {"mute", true}}));
    QFile exactFile(exact);
    exactFile.open(QIODevice::ReadOnly);
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("dropbox"), name), exactFile.readAll());

    // One byte above the limit switches to an upload session: 8388608 bytes go with the start and
    // the remaining one with the finish.
    const QString larger = f.localFile(QStringLiteral("larger.cbz"), DropboxService::simpleUploadLimit + 1);
    QList<std::pair<qint64, qint64>> progress;
    runTask(f.drive.uploadFile(QStringLiteral("/larger.cbz"), larger, CancelToken(),
                               [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
    const QList<QJsonObject> start = CloudStandins::requests(QStringLiteral("/2/files/upload_session/start"));
    const QList<QJsonObject> finish = CloudStandins::requests(QStringLiteral("/2/files/upload_session/finish"));
    ASSERT_EQ(start.size(), 1);
    ASSERT_EQ(finish.size(), 1);
    EXPECT_EQ(start[0].value(QStringLiteral("length")).toInt(), 8388608);
    EXPECT_EQ(finish[0].value(QStringLiteral("length")).toInt(), 1);
    // The offset tells the server how much it already has. It must equal the bytes sent so far,
    // here the length of the start request.
    EXPECT_EQ(argumentsOf(finish[0]).value(QStringLiteral("cursor")).toObject().value(QStringLiteral("offset")).toInt(),
              8388608);
    // The last report has to reach the total, 8388609 of 8388609, so that a progress display ends
    // at its full length.
    EXPECT_EQ(progress.last(), std::make_pair(qint64(8388609), qint64(8388609)));
    QFile largerFile(larger);
    largerFile.open(QIODevice::ReadOnly);
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("dropbox"), QStringLiteral("/larger.cbz")), largerFile.readAll());

    // Publishing uploads straight to the final path and leaves the temporary one alone.
    runTask(f.drive.publishUploadedFile(QStringLiteral("/tmp.cbz"), QStringLiteral("/final.cbz"), exact, CancelToken()));
    EXPECT_TRUE(CloudStandins::stored(QStringLiteral("dropbox"), QStringLiteral("/final.cbz")));
    EXPECT_FALSE(CloudStandins::stored(QStringLiteral("dropbox"), QStringLiteral("/tmp.cbz")));
}

TEST(DropboxService, ContentComesFromTemporaryLinksWithoutTheToken)
{
    REQUIRE_CLOUD_STANDINS();
    // 3000 bytes, so the last valid offset is 2999.
    const QByteArray content = QByteArray("0123456789").repeated(300);
    CloudStandins::put(QStringLiteral("dropbox"), QStringLiteral("/lib/book.zip"), content);
    StandinDriveAccount account(QStringLiteral("dropbox"));
    // This drive is rooted at /lib: callers say "/book.zip", and the service puts the root in
    // front before it asks for the link.
    DropboxService drive(QStringLiteral("/lib"), account.session, CloudStandins::endpoints(), CloudStandins::trusting());
    QTemporaryDir folder;
    runTask(drive.downloadFile(QStringLiteral("/book.zip"), folder.filePath(QStringLiteral("b.zip")), CancelToken()));
    QFile copy(folder.filePath(QStringLiteral("b.zip")));
    copy.open(QIODevice::ReadOnly);
    EXPECT_EQ(copy.readAll(), content);
    // The range reaches past the end, so just the last ten bytes come back, without an error.
    EXPECT_EQ(runTask(drive.readFileRange(QStringLiteral("/book.zip"), 2990, 3100)), content.mid(2990));
    EXPECT_EQ(argumentsOf(CloudStandins::requests(QStringLiteral("/2/files/get_temporary_link"))[0]),
              (QJsonObject{{"path", "/lib/book.zip"}}));
    // One request for the whole download and one for the range, both sent to link addresses.
    const QList<QJsonObject> reads = CloudStandins::requests(QStringLiteral("/dl/"));
    ASSERT_EQ(reads.size(), 2);
    for (const QJsonObject& read : reads) {
        // The links work without the account's token, so it must not be sent along to the address
        // that serves them.
        EXPECT_FALSE(read.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));
    }
}

} // namespace
