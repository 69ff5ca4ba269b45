#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/service/cloud/one_drive_service.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/qstring_print.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The declaration order is needed: drive is built from account.session, so account has to be
// initialised before it.
struct OneDriveFixture {
    StandinDriveAccount account{QStringLiteral("onedrive")};
    OneDriveService drive{QStringLiteral("/library"), account.session, CloudStandins::endpoints(), CloudStandins::trusting()};
    QTemporaryDir folder;

    QString localFile(const QString& name, qint64 size) { return writePatternFile(folder.filePath(name), size, 7); }
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Graph's throttling guidance: 429 (or 503) with "Retry-After" in seconds and the error
// code "activityLimitReached"; a client waits that long and repeats the request.
TEST(OneDriveService, ThrottledCallsWaitTheirRetryAfter)
{
    REQUIRE_CLOUD_STANDINS();
    CloudStandins::put(QStringLiteral("graph"), QStringLiteral("/library/a.epub"), "0123456789");
    OneDriveFixture f;
    // Connecting comes before any scripting, because connect lists the root folder and would
    // otherwise use up the throttled answer meant for the call under test.
    ASSERT_TRUE(runTask(f.drive.connect(QString(), QString(), QString())));
    const QString throttled = QStringLiteral(R"({"error": {"code": "activityLimitReached", "message": "The request has been throttled"}})");
    const struct {
        int status;
        const char* route;
        const char* retryAfter;
        // Each lambda drops its call's result, so that calls with different return types fit one
        // table.
        std::function<QCoro::Task<>(OneDriveService&)> call;
    } cases[] = {
        {429, "/v1.0/me/drive/root*", "5", [](OneDriveService& d) -> QCoro::Task<> { co_await d.listFiles(QStringLiteral("/")); }},
        {503, "/v1.0/me/drive/root*", "5", [](OneDriveService& d) -> QCoro::Task<> { co_await d.getFileInfo(QStringLiteral("/a.epub")); }},
        {429, "/dl/*", "5", [](OneDriveService& d) -> QCoro::Task<> { co_await d.readFileRange(QStringLiteral("/a.epub"), 2, 5); }},
    };
    for (const auto& c : cases) {
        // A fresh recorder per case keeps the waits of one case out of the next: each list must
        // hold exactly one entry, 5 seconds as 5000 milliseconds.
        RecordedWaits waits;
        CloudStandins::scriptRaw(QStringLiteral("GET"), QLatin1String(c.route), c.status, throttled, QStringLiteral("application/json"),
                                 QJsonArray{QJsonArray{"Retry-After", QLatin1String(c.retryAfter)}});
        EXPECT_EQ(failureKindOf(c.call(f.drive)), std::nullopt) << c.route << c.status;
        EXPECT_EQ(waits.milliseconds, (QList<qint64>{5000})) << c.route << c.status;
    }

    // A part of an upload session, throttled: sent again after the wait, and the file whole.
    RecordedWaits waits;
    // One byte above the limit is the smallest file that goes up in a session of several parts.
    const QString larger = f.localFile(QStringLiteral("larger.cbz"), OneDriveService::simpleUploadLimit + 1);
    CloudStandins::scriptRaw(QStringLiteral("PUT"), QStringLiteral("/upload/*"), 429, throttled, QStringLiteral("application/json"),
                             QJsonArray{QJsonArray{"Retry-After", "2"}});
    runTask(f.drive.uploadFile(QStringLiteral("/larger.cbz"), larger, CancelToken()));
    EXPECT_EQ(waits.milliseconds, (QList<qint64>{2000}));
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("graph"), QStringLiteral("/library/larger.cbz")), fileBytes(larger));
}

TEST(OneDriveService, ListsEveryPageInOrderUnderItsRoot)
{
    REQUIRE_CLOUD_STANDINS();
    // Four files and one folder at two a page make pages of 2, 2 and 1, so both a full and a
    // partly filled last page are read.
    CloudStandins::configure({{QStringLiteral("page_size"), 2}});
    for (const char* name : {"a.epub", "b.cbz", "c.pdf", "d.txt"}) {
        CloudStandins::put(QStringLiteral("graph"), QStringLiteral("/library/") + QLatin1String(name), "12345");
    }
    CloudStandins::putFolder(QStringLiteral("graph"), QStringLiteral("/library/series"));
    OneDriveFixture f;
    EXPECT_TRUE(runTask(f.drive.connect(QString(), QString(), QString())));
    const QList<CloudFileInfo> entries = runTask(f.drive.listFiles(QStringLiteral("/")));
    QStringList paths;
    for (const CloudFileInfo& entry : entries) {
        // Folders are told apart by the slash that ends their path and are shown without a size.
        // The list is not sorted here, so the order across pages is checked too.
        paths.append(entry.path + (entry.isFolder ? QString() : QStringLiteral(" ") + QString::number(entry.size)));
    }
    EXPECT_EQ(paths, (QStringList{"/a.epub 5", "/b.cbz 5", "/c.pdf 5", "/d.txt 5", "/series/"}));
    EXPECT_EQ(entries[0].modifiedTime, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/v1.0/me/drive/root:/library:/children")).size(), 6); // three pages for connect, three for the listing
}

TEST(OneDriveService, PagingRefusesAForeignAPlainOrARepeatedNextLink)
{
    REQUIRE_CLOUD_STANDINS();
    OneDriveFixture f;
    const QString route = QStringLiteral("/v1.0/me/drive/root:/library:/children");
    const QString here = CloudStandins::base();
    const QString plain = QString(here).replace(QStringLiteral("https:"), QStringLiteral("http:"));
    const QString foreign = QString(here).replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    for (const QString& next : {foreign + route + QStringLiteral("?$skiptoken=2"), plain + route + QStringLiteral("?$skiptoken=2"),
                                CloudStandins::downloads() + route}) {
        CloudStandins::script(QStringLiteral("GET"), route, 200, QJsonObject{{"value", QJsonArray()}, {"@odata.nextLink", next}});
        EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/"))), QStringLiteral("Bad state: Invalid OneDrive pagination URL"))
            << next.toStdString();
    }
    // The first page's link is new and is followed. The second page names the same link again,
    // which would lead round in a circle, so the listing fails there instead of returning what it
    // has.
    const QString again = here + route + QStringLiteral("?$skiptoken=7");
    for (int i = 0; i < 2; ++i) {
        CloudStandins::script(QStringLiteral("GET"), route, 200, QJsonObject{{"value", QJsonArray()}, {"@odata.nextLink", again}});
    }
    EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/"))), QStringLiteral("Bad state: Invalid OneDrive pagination URL"));
    // An entry with a size but no name makes the whole listing fail; it is not skipped.
    CloudStandins::script(QStringLiteral("GET"), route, 200, QJsonObject{{"value", QJsonArray{QJsonObject{{"size", 3}}}}});
    EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/"))), QStringLiteral("Bad state: Invalid cloud drive response"));

    // Next links that never end: the listing stops at its page limit, counted in requests.
    CloudStandins::configure({{QStringLiteral("page_size"), 1}});
    for (int i = 0; i < 6; ++i) {
        CloudStandins::put(QStringLiteral("graph"), QStringLiteral("/library/%1.epub").arg(i), "x");
    }
    // Six files at one a page need six pages, so a limit of 4 is reached while links are still
    // offered.
    f.drive.setMaxListingPagesForTesting(4);
    // The log still holds the requests made above, so only the difference counts: exactly four,
    // which means that the fifth page is not asked for.
    const int before = CloudStandins::requests(QStringLiteral("/v1.0/me/drive/root:/library:/children")).size();
    EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/"))), QStringLiteral("Bad state: Cloud listing has too many pages"));
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/v1.0/me/drive/root:/library:/children")).size() - before, 4);
}

TEST(OneDriveService, FilesAboveTenMebibytesGoUpInASessionWithCheckedOffsets)
{
    REQUIRE_CLOUD_STANDINS();
    OneDriveFixture f;
    // The limit itself still counts as simple: a file of exactly that size goes up in one PUT to
    // the item's content address.
    const QString exact = f.localFile(QStringLiteral("exact.cbz"), OneDriveService::simpleUploadLimit);
    runTask(f.drive.uploadFile(QStringLiteral("/exact.cbz"), exact, CancelToken()));
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/v1.0/me/drive/root:/library/exact.cbz:/content"), QStringLiteral("PUT")).size(), 1);
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("graph"), QStringLiteral("/library/exact.cbz")), fileBytes(exact));

    const QString larger = f.localFile(QStringLiteral("larger.cbz"), OneDriveService::simpleUploadLimit + 1);
    QList<std::pair<qint64, qint64>> progress;
    runTask(f.drive.uploadFile(QStringLiteral("/larger.cbz"), larger, CancelToken(),
                               [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
    const QList<QJsonObject> parts = CloudStandins::requests(QStringLiteral("/upload/"), QStringLiteral("PUT"));
    // 10485761 bytes are cut into a part of 10485760 and a part of 1.
    ASSERT_EQ(parts.size(), 2);
    const QJsonObject last = parts[1].value(QStringLiteral("headers")).toObject();
    // Offsets count from 0 and both ends are inclusive, so the single last byte is
    // 10485760-10485760, one less than the total.
    EXPECT_EQ(last.value(QStringLiteral("content-range")).toString(), QStringLiteral("bytes 10485760-10485760/10485761"));
    EXPECT_EQ(parts[0].value(QStringLiteral("length")).toInt(), 10485760);
    // The parts go to the address that the session gave, and the account's authorization header
    // must not travel with them.
    for (const QJsonObject& part : parts) {
        EXPECT_FALSE(part.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));
    }
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("graph"), QStringLiteral("/library/larger.cbz")), fileBytes(larger));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), std::make_pair(qint64(10485761), qint64(10485761)));
    for (const auto& [done, total] : progress) {
        EXPECT_LE(done, total);
    }

    // A first part answered 200 instead of 202, or a server that expects another offset.
    CloudStandins::script(QStringLiteral("PUT"), QStringLiteral("/upload/*"), 200, QJsonObject{});
    // The first 23 characters end right after the status, so the rest of the message is free to
    // change. A 200 to the first of two parts cannot be right, as one byte is still to come.
    EXPECT_EQ(failureOf(f.drive.uploadFile(QStringLiteral("/larger.cbz"), larger, CancelToken())).left(23),
              QStringLiteral("HttpException: HTTP 200"));
    // The first part covers bytes 0 to 10485759, so the next offset should be 10485760. An answer
    // that asks for 5 stops the upload instead of sending bytes to the wrong place.
    CloudStandins::script(QStringLiteral("PUT"), QStringLiteral("/upload/*"), 202,
                          QJsonObject{{"nextExpectedRanges", QJsonArray{"5-"}}});
    EXPECT_EQ(failureOf(f.drive.uploadFile(QStringLiteral("/larger.cbz"), larger, CancelToken())),
              QStringLiteral("Bad state: Unexpected OneDrive upload offset"));
}

TEST(OneDriveService, ContentComesFromItsDownloadAddressWithoutTheToken)
{
    REQUIRE_CLOUD_STANDINS();
    QByteArray content;
    // The repeating alphabet makes a shifted range visible: byte 0 is "a", while byte 100 is "w",
    // since 100 % 26 is 22.
    for (int i = 0; i < 5000; ++i) {
        content += char('a' + i % 26);
    }
    // The space, "#" and "%" have to be escaped in the request path, or "#" would start a fragment
    // and "%" an escape. The slashes between the names stay as they are.
    CloudStandins::put(QStringLiteral("graph"), QStringLiteral("/library/a b/#1 100%.txt"), content);
    OneDriveFixture f;
    const QString path = QStringLiteral("/a b/#1 100%.txt");
    const std::optional<CloudFileInfo> info = runTask(f.drive.getFileInfo(path));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->path, path);
    EXPECT_EQ(CloudStandins::log().last().value(QStringLiteral("path")).toString(),
              QStringLiteral("/v1.0/me/drive/root:/library/a%20b/%231%20100%25.txt"));

    runTask(f.drive.downloadFile(path, f.folder.filePath(QStringLiteral("copy.txt")), CancelToken()));
    EXPECT_EQ(fileBytes(f.folder.filePath(QStringLiteral("copy.txt"))), content);
    EXPECT_EQ(runTask(f.drive.downloadFileToBytes(path)), content);
    EXPECT_EQ(runTask(f.drive.readFileRange(path, 0, 0)), content.left(1));
    // The end lies past the 5000 bytes, so the range is cut to the last ten.
    EXPECT_EQ(runTask(f.drive.readFileRange(path, 4990, 6000)), content.mid(4990));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(runTask(f.drive.readFileRange(path, i * 100, i * 100 + 99)), content.mid(i * 100, 100));
    }
    // One address served the range reads; an expired one is fetched once more.
    const int itemLookups = CloudStandins::requests(QStringLiteral("/v1.0/me/drive/root:/library/a%20b")).size();
    // The four lookups are one each for getFileInfo, downloadFile and downloadFileToBytes, and one
    // shared by all 22 range reads.
    EXPECT_EQ(itemLookups, 4);
    CloudStandins::control(QStringLiteral("/__expire_links"));
    // The kept address no longer works, yet the caller sees no error: the client looks the item up
    // again and repeats the read.
    EXPECT_EQ(runTask(f.drive.readFileRange(path, 10, 19)), content.mid(10, 10));
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/v1.0/me/drive/root:/library/a%20b")).size(), itemLookups + 1);
    for (const QJsonObject& read : CloudStandins::requests(QStringLiteral("/dl/"))) {
        EXPECT_FALSE(read.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));
    }
    // An end before the start is an error here, not an empty result.
    EXPECT_EQ(failureOf(f.drive.readFileRange(path, 10, 9)), QStringLiteral("Invalid argument(s): Invalid byte range"));
}

TEST(OneDriveService, MissingItemsAndFoldersFollowGraphsAnswers)
{
    REQUIRE_CLOUD_STANDINS();
    OneDriveFixture f;
    CloudStandins::putFolder(QStringLiteral("graph"), QStringLiteral("/library"));
    EXPECT_EQ(failureKindOf(f.drive.getFileInfo(QStringLiteral("/gone.epub"))), CloudErrorKind::notFound);
    EXPECT_FALSE(runTask(f.drive.checkFileExist(QStringLiteral("/gone.epub"))));
    // The exception is caught by hand because the status itself is checked. ADD_FAILURE covers the
    // case in which nothing is thrown.
    try {
        runTask(f.drive.readFileRange(QStringLiteral("/gone.epub"), 0, 9));
        ADD_FAILURE() << "a missing file was read";
    } catch (const CloudHttpError& error) {
        EXPECT_EQ(error.status(), 404);
    }
    // The root needs no creating, so the call must succeed without a single request.
    const int before = CloudStandins::log().size();
    runTask(f.drive.createFolder(QStringLiteral("/")));
    EXPECT_EQ(CloudStandins::log().size(), before);
    runTask(f.drive.createFolder(QStringLiteral("/new")));
    EXPECT_TRUE(runTask(f.drive.getFileInfo(QStringLiteral("/new"))).isFolder);
    EXPECT_EQ(runTask(f.drive.getFileInfo(QStringLiteral("/new"))).path, QStringLiteral("/new/"));
    // Creating a folder whose name is taken fails; the existing one is not silently accepted.
    EXPECT_THROW(runTask(f.drive.createFolder(QStringLiteral("/new"))), CloudHttpError);
    runTask(f.drive.deleteFile(QStringLiteral("/new")));
    // This looks into the store directly, so the deletion is not judged by the client's own
    // answer.
    EXPECT_FALSE(CloudStandins::stored(QStringLiteral("graph"), QStringLiteral("/library/new")));
    EXPECT_THROW(runTask(f.drive.renameFile(QStringLiteral("/a"), QStringLiteral("/b"))), UnsupportedError);
}

} // namespace
