#include "app/errors/baidu_token_binding_required.h"
#include "app/errors/baidu_token_out_of_sync.h"
#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/generated/l10n.h"
#include "app/service/cloud/baidu_netdisk_service.h"
#include "platform/diagnostics.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/qstring_print.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString baiduProvider = QStringLiteral("baidu_netdisk");

BaiduOAuthResult baiduAccount(std::optional<qint64> expiresAt = std::nullopt)
{
    QJsonObject arguments{{QStringLiteral("provider"), baiduProvider}};
    if (expiresAt) {
        arguments.insert(QStringLiteral("expires_at"), double(*expiresAt));
    }
    return BaiduOAuthResult::fromJson(CloudStandins::control(QStringLiteral("/__account"), arguments));
}

// A signed-in Baidu account of the stand-ins, its connector on a clock the test moves, and
// the tokens the connector handed back to be stored.
struct BaiduFixture {
    qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<BaiduOAuthResult> stored;
    BaiduOAuthResult tokens;
    // The connector's options hold a function that captures this fixture, so the fixture has to
    // stay where it was built: a copy or a moved one would leave the connector reading the clock
    // of the old object.
    BaiduNetdiskService drive{options()};
    QTemporaryDir folder;

    explicit BaiduFixture(std::optional<qint64> expiresAt = std::nullopt) : tokens(baiduAccount(expiresAt)) {}

    BaiduNetdiskService::Options options()
    {
        BaiduNetdiskService::Options result;
        result.endpoints = CloudStandins::baiduEndpoints();
        result.http = CloudStandins::trusting();
        // The time is read on every call, so changing now after connecting takes effect in the
        // connector at once.
        result.nowSeconds = [this]() { return now; };
        return result;
    }
    // Built from the tokens as they are at the time of the call. A test can therefore change the
    // tokens first and then connect, for example to present an outdated refresh token.
    BaiduNetdiskCredentials credentials(const QString& root = QStringLiteral("/"))
    {
        return BaiduNetdiskCredentials::fromResult(tokens, CloudStandins::base(), QStringLiteral("install-1"), root);
    }
    // Answers false for failures that the connector keeps in lastConnectError, while certain
    // refusals of the token broker come out as exceptions. Renewed tokens arrive in the callback
    // and are collected in stored.
    bool connect(const QString& root = QStringLiteral("/"))
    {
        return runTask(drive.connectWithCredentials(credentials(root), [this](BaiduOAuthResult result) {
            return store(this, result);
        }));
    }
    // A static coroutine with parameters, because a coroutine lambda keeps its captures in the
    // lambda object and they would be gone once that object is destroyed. Parameters are copied
    // into the coroutine's own frame.
    static QCoro::Task<> store(BaiduFixture* self, BaiduOAuthResult result)
    {
        self->stored.append(result);
        co_return;
    }
    static void put(const QString& path, const QByteArray& content)
    {
        CloudStandins::put(QStringLiteral("baidu"), path, content);
    }
    static int count(const QString& methodName)
    {
        int n = 0;
        for (const QJsonObject& entry : CloudStandins::log()) {
            n += entry.value(QStringLiteral("method_name")).toString() == methodName;
        }
        return n;
    }
    static int probes() { return CloudStandins::requests(QStringLiteral("/baidu-file/")).size(); }
    static int refreshes() { return CloudStandins::requests(QStringLiteral("/api/v1/oauth/tokens/refresh")).size(); }
};

// Makes content in which a misplaced or repeated block shows. The product alone repeats every 256
// bytes; the first shift changes it every 4096 bytes and the second every 4 MiB. Byte 0 is 0, for
// example, while the first byte of the second 4 MiB block is 31, because the other two terms have
// a zero low byte there.
QByteArray baiduPattern(qint64 size, int step)
{
    QByteArray bytes(size, '\0');
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char((i * step) ^ (i >> 12) ^ ((i >> 22) * 31)); // no two 4 MiB blocks alike
    }
    return bytes;
}

QString baiduMd5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

TEST(BaiduNetdiskPaths, VirtualPathsMapOntoTheRootAndBack)
{
    // Without a broker nothing is sent; the root and the paths are set all the same.
    BaiduNetdiskService::Options options;
    // A loopback address, so even a request sent by mistake would not leave the machine.
    options.endpoints.apiHost = QStringLiteral("https://127.0.0.1:9");
    BaiduNetdiskService drive(options);
    BaiduNetdiskCredentials credentials;
    credentials.rootPath = QStringLiteral("\\apps\\reader\\");
    // Connecting fails for want of a broker, but the root has been normalised and stored before
    // that, which the path checks below depend on.
    EXPECT_FALSE(runTask(drive.connectWithCredentials(credentials)));
    EXPECT_EQ(drive.lastConnectError(), QStringLiteral("Bad state: Baidu OAuth backend is not configured"));
    EXPECT_EQ(drive.rootPath(), QStringLiteral("/apps/reader"));

    // Blank input means the root. Backslashes become slashes, a missing leading slash is added and
    // trailing slashes are dropped, even several of them: "/a//" becomes "/a".
    const std::pair<const char*, const char*> roots[] = {
        {"", "/"}, {"   ", "/"}, {"/", "/"}, {"\\apps\\reader\\", "/apps/reader"}, {"apps/reader/", "/apps/reader"},
        {"/a//", "/a"},
    };
    for (const auto& [given, expected] : roots) {
        EXPECT_EQ(BaiduNetdiskService::normalizeRootPath(QString::fromUtf8(given)), QString::fromUtf8(expected)) << given;
    }
    // virtual -> remote under /apps/reader
    const std::pair<const char*, const char*> remote[] = {
        {"/", "/apps/reader"}, {"", "/apps/reader"}, {"/books/a.epub", "/apps/reader/books/a.epub"},
        {"books\\a.epub", "/apps/reader/books/a.epub"}, {"/comics/", "/apps/reader/comics/"},
        {"/comics//", "/apps/reader/comics//"},
    };
    // The root is put in front and backslashes are turned, but trailing slashes are kept as given:
    // "/comics//" becomes "/apps/reader/comics//". Only the virtual root itself maps to the bare
    // root path without a slash.
    for (const auto& [given, expected] : remote) {
        EXPECT_EQ(drive.toRemotePath(QString::fromUtf8(given)), QString::fromUtf8(expected)) << given;
    }
    // remote -> virtual (folder flag as a listing passes it)
    const std::tuple<const char*, bool, const char*> back[] = {
        {"/apps/reader/comics", true, "/comics/"}, {"/apps/reader/comics/x.cbz", false, "/comics/x.cbz"},
        {"/apps/reader", true, "/"}, {"/elsewhere/y.pdf", false, "/elsewhere/y.pdf"},
    };
    // A folder gets a trailing slash, so "/apps/reader/comics" becomes "/comics/" and the root
    // itself "/". A path outside the root is handed back unchanged.
    for (const auto& [given, folder, expected] : back) {
        EXPECT_EQ(drive.toVirtualPath(QString::fromUtf8(given), folder), QString::fromUtf8(expected)) << given;
    }
    const std::tuple<const char*, const char*, const char*> parts[] = {
        {"/a/b/c.epub", "c.epub", "/a/b/"}, {"/a/b/", "b", "/a/"}, {"/top.pdf", "top.pdf", "/"}, {"name", "name", "/"},
    };
    // A trailing slash is ignored when a path is split, so "/a/b/" has the name "b" and the parent
    // "/a/". A bare name counts as lying in the root.
    for (const auto& [given, base, parent] : parts) {
        EXPECT_EQ(BaiduNetdiskService::basename(QString::fromUtf8(given)), QString::fromUtf8(base)) << given;
        EXPECT_EQ(BaiduNetdiskService::parentPath(QString::fromUtf8(given)), QString::fromUtf8(parent)) << given;
    }
    // With the root "/" virtual paths are the remote ones.
    EXPECT_EQ(BaiduNetdiskService().toRemotePath(QStringLiteral("/books/a.epub")), QStringLiteral("/books/a.epub"));
}

TEST(BaiduNetdiskPaths, EntriesAndThumbnailsAreReadAsTheServiceGivesThem)
{
    // Puts "(none)" in place of a missing thumbnail, so that all cases can be compared as plain
    // texts.
    const auto thumb = [](const char* json) {
        return BaiduNetdiskService::pickBestThumb(QJsonDocument::fromJson(json).object()).value_or(QStringLiteral("(none)"));
    };
    // An empty address is passed over in favour of the next usable one. Of two filled ones url3
    // wins over url1, and a key of another name is taken when it is the only one with an address.
    EXPECT_EQ(thumb(R"({"url1": "", "icon": "https://i/icon"})"), QStringLiteral("https://i/icon"));
    EXPECT_EQ(thumb(R"({"url1": "https://i/1", "url3": "https://i/3"})"), QStringLiteral("https://i/3"));
    EXPECT_EQ(thumb(R"({"other": "https://i/o", "more": ""})"), QStringLiteral("https://i/o"));
    EXPECT_EQ(thumb(R"({})"), QStringLiteral("(none)"));
    EXPECT_FALSE(BaiduNetdiskService::pickBestThumb(QJsonValue(QStringLiteral("x"))));

    const auto meta = [](const char* json) { return detail::BaiduFileMeta::fromJson(QJsonDocument::fromJson(json).object()); };
    // server_mtime 0 is no time; the local one counts only when the server gives none.
    EXPECT_FALSE(meta(R"({"server_mtime": 0, "local_mtime": 1700000000})").modifiedTime.isValid());
    EXPECT_EQ(meta(R"({"local_mtime": 1700000000})").modifiedTime.toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(meta(R"({"server_mtime": null, "local_mtime": 1700000000})").modifiedTime.toSecsSinceEpoch(), 1700000000);
    // Numbers with a fraction are cut, not rounded: an fs_id of 12.9 becomes 12 and a size of 7.5
    // becomes 7.
    const detail::BaiduFileMeta full =
        meta(R"({"fs_id": 12.9, "filename": "f.cbz", "path": "/p/f.cbz", "isdir": 0, "size": 7.5, "dlink": "https://d"})");
    EXPECT_EQ(full.fsId, 12);
    EXPECT_EQ(full.name, QStringLiteral("f.cbz"));
    EXPECT_EQ(full.size, 7);
    EXPECT_EQ(full.dlink, QStringLiteral("https://d"));
    EXPECT_TRUE(meta(R"({"isdir": 1})").isDir);
    // A size given as text is not converted; it counts as no size.
    EXPECT_FALSE(meta(R"({"size": "12"})").size);
}

TEST(BaiduNetdiskService, ListsInPagesOfAThousandAndCachesWhatItSaw)
{
    REQUIRE_CLOUD_STANDINS();
    // The two folders lie on either side of the page limit. With 1000 entries the first page is
    // full and says nothing about whether more follow; with 999 the page is short and ends the
    // listing.
    CloudStandins::control(QStringLiteral("/__seed"), {{"service", "baidu"}, {"folder", "/apps/reader/full"}, {"count", 1000}});
    CloudStandins::control(QStringLiteral("/__seed"), {{"service", "baidu"}, {"folder", "/apps/reader/short"}, {"count", 999}});
    BaiduFixture::put(QStringLiteral("/apps/reader/comics/x.cbz"), "comic");
    BaiduFixture f;
    ASSERT_TRUE(f.connect(QStringLiteral("/apps/reader")));

    QStringList rootPaths;
    for (const CloudFileInfo& entry : runTask(f.drive.listFiles(QStringLiteral("/")))) {
        rootPaths.append(entry.path);
    }
    // Paths come back relative to the root the account was connected with, folders end in a slash,
    // and the entries are in order of name.
    EXPECT_EQ(rootPaths, (QStringList{"/comics/", "/full/", "/short/"}));
    const QList<CloudFileInfo> comics = runTask(f.drive.listFiles(QStringLiteral("/comics/")));
    ASSERT_EQ(comics.size(), 1);
    EXPECT_EQ(comics[0].path, QStringLiteral("/comics/x.cbz"));
    EXPECT_EQ(comics[0].size, 5);
    EXPECT_FALSE(comics[0].isFolder);
    EXPECT_EQ(comics[0].modifiedTime.toSecsSinceEpoch(), 1715000000);

    // Taken after the listings above, so the differences below count only the requests for the two
    // seeded folders.
    const int lists = BaiduFixture::count(QStringLiteral("list"));
    EXPECT_EQ(runTask(f.drive.listFiles(QStringLiteral("/full"))).size(), 1000);
    EXPECT_EQ(BaiduFixture::count(QStringLiteral("list")) - lists, 2); // the second page comes back empty
    EXPECT_EQ(runTask(f.drive.listFiles(QStringLiteral("/short/"))).size(), 999);
    // Two requests for the full folder and one for the short one make three. A short page is not
    // followed by another request.
    EXPECT_EQ(BaiduFixture::count(QStringLiteral("list")) - lists, 3);
    const QList<QJsonObject> asked = CloudStandins::requests(QStringLiteral("/rest/2.0/xpan/file"));
    // Compares the whole query, so an added or dropped parameter fails here as well. The folder is
    // asked for by its remote path, with its trailing slash.
    EXPECT_EQ(asked.last().value(QStringLiteral("query")).toObject(),
              (QJsonObject{{"method", "list"}, {"dir", "/apps/reader/short/"}, {"web", "1"}, {"folder", "0"},
                           {"start", "0"}, {"limit", "1000"}, {"order", "name"}, {"desc", "0"}}));

    // Lookups: the root and listed entries need no request, an unlisted file lists its
    // parent once.
    BaiduFixture::put(QStringLiteral("/apps/reader/later/new.epub"), "later");
    // The new file was put on the service after the listings, so the cache cannot know it yet. The
    // three lookups that follow are answered without adding to the log.
    const int before = CloudStandins::log().size();
    EXPECT_TRUE(runTask(f.drive.getFileInfo(QStringLiteral("/"))).isFolder);
    EXPECT_TRUE(runTask(f.drive.checkFileExist(QStringLiteral("/comics/x.cbz"))));
    EXPECT_TRUE(runTask(f.drive.getFileInfo(QStringLiteral("/full/"))).isFolder);
    EXPECT_EQ(CloudStandins::log().size(), before);
    EXPECT_EQ(runTask(f.drive.getFileInfo(QStringLiteral("/later/new.epub"))).name, QStringLiteral("new.epub"));
    EXPECT_EQ(runTask(f.drive.getFileInfo(QStringLiteral("/later/new.epub"))).size, 5);
    EXPECT_EQ(failureKindOf(f.drive.getFileInfo(QStringLiteral("/later/none.epub"))), CloudErrorKind::notFound);
    // From three to five: the first lookup of new.epub lists its folder, the second is answered
    // from the cache, and none.epub lists the folder again before it is reported as not found. A
    // missing name is not concluded from the cached listing.
    EXPECT_EQ(BaiduFixture::count(QStringLiteral("list")) - lists, 5);
}

// A folder of several pages is handed on a page at a time as each arrives: the first
// thousand entries are there when only one page was asked for, and the whole listing is
// the answer, in the service's order.
TEST(BaiduNetdiskService, ALongFolderIsHandedOnPageByPageAsItsPagesArrive)
{
    REQUIRE_CLOUD_STANDINS();
    CloudStandins::control(QStringLiteral("/__seed"), {{"service", "baidu"}, {"folder", "/apps/reader/long"}, {"count", 2500}});
    BaiduFixture f;
    ASSERT_TRUE(f.connect(QStringLiteral("/apps/reader")));
    EXPECT_TRUE(f.drive.capabilities().streamedListing);

    const int lists = BaiduFixture::count(QStringLiteral("list"));
    // The request count is read inside the callback. It shows whether a batch was handed on before
    // the next page was asked for, which sizes alone could not tell.
    QList<std::pair<qsizetype, int>> batches; // its size, and the pages asked for when it came
    QStringList handed;
    const QList<CloudFileInfo> all = runTask(f.drive.listFilesInBatches(
        QStringLiteral("/long/"),
        [&](const QList<CloudFileInfo>& batch) {
            batches.append({batch.size(), BaiduFixture::count(QStringLiteral("list")) - lists});
            for (const CloudFileInfo& entry : batch) {
                handed.append(entry.path);
            }
        }));
    // The first thousand arrive when one page has been requested, the next when two have, and the
    // last 500 with the third. Collecting everything first would show 3 in each pair.
    EXPECT_EQ(batches, (QList<std::pair<qsizetype, int>>{{1000, 1}, {1000, 2}, {500, 3}}));
    ASSERT_EQ(all.size(), 2500);
    QStringList paths;
    for (const CloudFileInfo& entry : all) {
        paths.append(entry.path);
    }
    // The batches put together are the final answer, with nothing left out, repeated or reordered.
    EXPECT_EQ(handed, paths);
}

TEST(BaiduNetdiskService, HostileAnswersEndWithAnErrorInsteadOfBookBytes)
{
    REQUIRE_CLOUD_STANDINS();
    BaiduFixture::put(QStringLiteral("/book.cbz"), baiduPattern(4096, 3));
    BaiduFixture f;
    ASSERT_TRUE(f.connect());

    // Endless full pages stop at the page limit, counted in requests.
    f.drive.setMaxListPagesForTesting(3);
    // Each page now comes back full, so the usual sign of the end, a short page, does not come.
    // The limit lowered to three keeps the test quick.
    CloudStandins::configure({{QStringLiteral("baidu_endless_pages"), true}});
    const int lists = BaiduFixture::count(QStringLiteral("list"));
    // Reaching the limit is an error and not a shortened list, so a caller cannot take part of a
    // folder for the whole of it.
    EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/"))), QStringLiteral("Bad state: Baidu Netdisk listing too large"));
    EXPECT_EQ(BaiduFixture::count(QStringLiteral("list")) - lists, 3);
    CloudStandins::configure({{QStringLiteral("baidu_endless_pages"), false}});

    // A 302 with an HTML body where the file should be is no content.
    CloudStandins::configure({{QStringLiteral("download_302_html"), true}});
    // The error has to name the status. Returning the body of the redirect would hand HTML to the
    // reader as if it were the book.
    const QString redirected = failureOf(f.drive.readFileRange(QStringLiteral("/book.cbz"), 0, 99));
    EXPECT_TRUE(redirected.contains(QStringLiteral("HTTP 302"))) << qPrintable(redirected);
    EXPECT_TRUE(failureOf(f.drive.downloadFileToBytes(QStringLiteral("/book.cbz"))).contains(QStringLiteral("HTTP 302")));
    CloudStandins::configure({{QStringLiteral("download_302_html"), false}});

    // Each answer arrives with HTTP 200, so only its content can give the failure away. A text
    // errno is passed into the message as it is, and an errno of 0 does not help when the list is
    // an object instead of an array.
    const std::pair<const char*, const char*> answers[] = {
        {"<html>login</html>", "HttpException: Invalid Baidu Netdisk response"},
        {"[1, 2]", "HttpException: Invalid Baidu Netdisk response"},
        {R"({"errno": 31034})", "HttpException: Baidu Netdisk error: 31034"},
        {R"({"errno": "busy"})", "HttpException: Baidu Netdisk error: busy"},
        {R"({"errno": 0, "list": {"a": 1}})", "HttpException: Invalid Baidu Netdisk response"},
    };
    for (const auto& [raw, expected] : answers) {
        // A scripted answer is used once, so each row sets its own. A failed listing leaves
        // nothing in the cache, and the same folder can be asked for again in the next row.
        CloudStandins::scriptRaw(QStringLiteral("GET"), QStringLiteral("/rest/2.0/xpan/file"), 200, QString::fromUtf8(raw));
        EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/other/"))), QString::fromUtf8(expected)) << raw;
    }
}

TEST(BaiduNetdiskService, RangesComeFromOneResolvedLinkForHalfAnHour)
{
    REQUIRE_CLOUD_STANDINS();
    const QByteArray content = baiduPattern(100000, 7);
    BaiduFixture::put(QStringLiteral("/books/a.cbz"), content);
    BaiduFixture f;
    ASSERT_TRUE(f.connect());

    // One read after a change of clock or tokens, with the number of lookups and probes it may
    // cause. Both are zero while the resolved link can still be used.
    struct Step {
        const char* what;
        std::function<void()> before;
        int filemetas;
        int probes;
    };
    // The steps build on each other and have to stay in this order. The link is good for less than
    // 1800 s after its lookup: moved by 1799 s the clock still finds it, and one second more makes
    // the next read resolve it again. New tokens discard it too, whether they come from a refresh
    // or from a new sign-in.
    const Step steps[] = {
        {"first read", [] {}, 1, 1},
        {"again at once", [] {}, 0, 0},
        {"1799 s later", [&f] { f.now += 1799; }, 0, 0},
        {"1800 s after the lookup", [&f] { f.now += 1; }, 1, 1},
        // Less than 300 s left: renewed, and the old links carried the old token.
        {"after a token refresh", [&f] { f.now = f.tokens.expiresAt - 200; }, 1, 1},
        {"after a re-authorisation", [&f] { runTask(f.drive.applyReauthorizedCredentials(baiduAccount(0))); }, 1, 1},
    };
    qint64 offset = 0;
    for (const Step& step : steps) {
        // Runs before the counts are taken, so requests made by the change itself are not put down
        // to the read.
        step.before();
        const int metas = BaiduFixture::count(QStringLiteral("filemetas"));
        const int probes = BaiduFixture::probes();
        EXPECT_EQ(runTask(f.drive.readFileRange(QStringLiteral("/books/a.cbz"), offset, offset + 999)), content.mid(offset, 1000))
            << step.what;
        EXPECT_EQ(BaiduFixture::count(QStringLiteral("filemetas")) - metas, step.filemetas) << step.what;
        EXPECT_EQ(BaiduFixture::probes() - probes, step.probes) << step.what;
        // Each step reads another range, so its bytes cannot be left over from an earlier read.
        // The sixth step starts at 5 times 4000, which gives the range 20000-20999 looked for in
        // the log below.
        offset += 4000;
    }
    // The sign-in of the sixth step is not handed back to be stored: the caller supplied those
    // tokens itself.
    EXPECT_EQ(f.stored.size(), 1); // the refresh of the fifth step

    // The range goes to the file server; the probe is a HEAD that follows nothing.
    const QList<QJsonObject> probes = CloudStandins::requests(QStringLiteral("/baidu-file/"));
    EXPECT_EQ(probes.last().value(QStringLiteral("method")).toString(), QStringLiteral("HEAD"));
    EXPECT_TRUE(CloudStandins::requests(QStringLiteral("/dl/"), QStringLiteral("HEAD")).isEmpty()); // its 302 stays unfollowed
    const QList<QJsonObject> reads = CloudStandins::requests(QStringLiteral("/dl/"));
    EXPECT_EQ(reads.last().value(QStringLiteral("headers")).toObject().value(QStringLiteral("range")).toString(),
              QStringLiteral("bytes=20000-20999"));
    EXPECT_EQ(reads.last().value(QStringLiteral("headers")).toObject().value(QStringLiteral("user-agent")).toString(),
              QStringLiteral("pan.baidu.com"));

    // A server that ignores ranges is cut to the range; the end of the file shortens it.
    CloudStandins::configure({{QStringLiteral("ignore_ranges"), true}});
    // The file has 100000 bytes, so a range from 99990 to 100200 leaves the last ten. The result
    // is the same whether the server honours the range or sends the whole file.
    EXPECT_EQ(runTask(f.drive.readFileRange(QStringLiteral("/books/a.cbz"), 99990, 100200)), content.mid(99990));
    CloudStandins::configure({{QStringLiteral("ignore_ranges"), false}});
    EXPECT_EQ(runTask(f.drive.readFileRange(QStringLiteral("/books/a.cbz"), 99990, 100200)), content.mid(99990));
    // An end before the start is refused as an argument error; the end is inclusive, so a range of
    // one byte has equal start and end.
    EXPECT_EQ(failureOf(f.drive.readFileRange(QStringLiteral("/books/a.cbz"), 5, 4)),
              QStringLiteral("Invalid argument(s): Invalid byte range"));

    // An expired link (403) is resolved once more.
    CloudStandins::control(QStringLiteral("/__expire_links"));
    const int metas = BaiduFixture::count(QStringLiteral("filemetas"));
    EXPECT_EQ(runTask(f.drive.downloadFileToBytes(QStringLiteral("/books/a.cbz"))), content);
    EXPECT_EQ(BaiduFixture::count(QStringLiteral("filemetas")) - metas, 1);

    // Whole downloads into a file; a file gone from the service is DownloadNotFound.
    const QString target = f.folder.filePath(QStringLiteral("a.cbz"));
    // The links are expired again, so the download into a file has to get over a refused link just
    // as the one into memory did.
    CloudStandins::control(QStringLiteral("/__expire_links"));
    QList<qint64> progress;
    runTask(f.drive.downloadFile(QStringLiteral("/books/a.cbz"), target, CancelToken(),
                                 [&progress](qint64 done, qint64) { progress.append(done); }));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
    // Progress ends on the full size even though the first link was refused.
    EXPECT_EQ(progress.last(), content.size());
    // The thumbnail that "filemetas" named.
    const std::optional<CloudFileInfo> info = runTask(f.drive.getFileInfo(QStringLiteral("/books/a.cbz")));
    ASSERT_TRUE(info && !info->thumbnailUrl.isEmpty());
    EXPECT_TRUE(info->thumbnailUrl.endsWith(QStringLiteral("size=c850")));
    EXPECT_TRUE(runTask(f.drive.fetchThumbnailBytes(info->thumbnailUrl, CancelToken()))->startsWith("thumb-"));
    EXPECT_FALSE(runTask(f.drive.fetchThumbnailBytes(QString(), CancelToken())));
    // The service does not know this path, and the caller gets an error type of its own for that,
    // apart from other failures.
    EXPECT_THROW(runTask(f.drive.downloadFile(QStringLiteral("/books/none.cbz"), target, CancelToken())), DownloadNotFound);

}

TEST(BaiduNetdiskService, TokensRenewAheadOnceForEveryoneAndYieldToANewSignIn)
{
    REQUIRE_CLOUD_STANDINS();
    BaiduFixture::put(QStringLiteral("/a.epub"), "a");
    {
        // Never expiring (0): never renewed.
        BaiduFixture f(0);
        ASSERT_TRUE(f.connect());
        // Ten years later the token is still used as it is: an expiry of 0 is a marker and not a
        // time long past.
        f.now += 10 * 365 * 86400;
        runTask(f.drive.listFiles(QStringLiteral("/")));
        EXPECT_EQ(BaiduFixture::refreshes(), 0);
    }
    BaiduFixture f(QDateTime::currentSecsSinceEpoch() + 3600);
    // One second outside the renewal window, so connecting uses the token as it is. The window
    // begins when 300 s are left.
    f.now = f.tokens.expiresAt - 301;
    ASSERT_TRUE(f.connect());
    EXPECT_EQ(BaiduFixture::refreshes(), 0);
    f.now += 1; // 300 s left: due
    // Both calls are started before either is run to its end, so they meet the due token together.
    // They have to share one refresh: a refresh token carries a generation, and a second refresh
    // with the old one would be out of step.
    QCoro::Task<QList<CloudFileInfo>> first = f.drive.listFiles(QStringLiteral("/"));
    QCoro::Task<bool> second = f.drive.checkFileExist(QStringLiteral("/b.epub"));
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(BaiduFixture::refreshes(), 1);
    ASSERT_EQ(f.stored.size(), 1);
    EXPECT_EQ(f.stored[0].refreshGeneration, 1);
    // The connector works with the same token it handed out to be stored, so a restart from the
    // stored tokens continues where this one stands.
    EXPECT_EQ(f.drive.accessToken(), f.stored[0].accessToken);
    const QJsonObject refresh = CloudStandins::requests(QStringLiteral("/api/v1/oauth/tokens/refresh")).first();
    // Pins the names and the order of the members sent to the broker, without comparing their
    // values.
    EXPECT_EQ(refresh.value(QStringLiteral("members")).toArray(),
              (QJsonArray{"provider", "provider_uid", "binding_id", "client_instance_id", "refresh_token", "refresh_generation"}));

    // A new sign-in while a refresh runs: the refresh's answer (or its failure) is dropped.
    for (const int status : {200, 409}) {
        const BaiduOAuthResult fresh = baiduAccount(0);
        BaiduOAuthResult due = fresh;
        // Ten seconds left is inside the window of 300 s, so the next call has to refresh. Account
        // and binding are those of the fresh sign-in, as tokens of another account would be
        // refused here.
        due.expiresAt = f.now + 10;
        runTask(f.drive.applyReauthorizedCredentials(due));
        // The late answer carries tokens that are easy to recognise. If the connector took them
        // over, the comparison with the fresh token below would fail.
        const QJsonObject scripted{{"access_token", "at-late"}, {"refresh_token", "rt-late"}, {"expires_at", 1},
                                   {"provider_uid", "uid-baidu_netdisk"}, {"binding_id", "bind-baidu_netdisk"},
                                   {"code", status == 409 ? "TOKEN_OUT_OF_SYNC" : ""}};
        CloudStandins::script(QStringLiteral("POST"), QStringLiteral("/api/v1/oauth/tokens/refresh"), status, scripted);
        const int stored = f.stored.size();
        // The listing waits on the broker; the sign-in lands before the broker answers.
        QCoro::Task<QList<CloudFileInfo>> running = f.drive.listFiles(QStringLiteral("/"));
        runTask(f.drive.applyReauthorizedCredentials(fresh));
        // The waiting listing goes on with the tokens of the new sign-in and finds the one file.
        // Even the 409 of the overtaken refresh does not reach its caller.
        EXPECT_EQ(runTask(std::move(running)).size(), 1) << status;
        EXPECT_EQ(f.drive.accessToken(), fresh.accessToken) << status;
        // Storing the late tokens would overwrite those of the newer sign-in, so nothing is handed
        // back.
        EXPECT_EQ(f.stored.size(), stored) << status;
    }
    // A new sign-in has to belong to the connected account. Both the user id and the binding are
    // compared, and a difference in either one is enough to refuse it.
    BaiduOAuthResult other = baiduAccount(0);
    other.providerUid = QStringLiteral("someone-else");
    EXPECT_EQ(failureOf(f.drive.applyReauthorizedCredentials(other)), QStringLiteral("BaiduOAuthException: TOKEN_BINDING_ACCOUNT_MISMATCH"));
    other = baiduAccount(0);
    other.bindingId = QStringLiteral("another-binding");
    EXPECT_THROW(runTask(f.drive.applyReauthorizedCredentials(other)), BaiduOAuthException);
}

TEST(BaiduNetdiskService, BrokerRefusalsReachTheOwnerAsTheirOwnErrors)
{
    REQUIRE_CLOUD_STANDINS();
    {
        // Another device refreshed: the stored refresh token is behind.
        BaiduFixture f(QDateTime::currentSecsSinceEpoch() - 1);
        f.tokens.refreshToken = QStringLiteral("rt-old");
        EXPECT_THROW(f.connect(), BaiduTokenOutOfSync);
    }
    {
        BaiduFixture f(QDateTime::currentSecsSinceEpoch() - 1);
        f.tokens.bindingId = QStringLiteral("bind-gone");
        EXPECT_THROW(f.connect(), BaiduTokenBindingRequired);
    }
    {
        BaiduFixture f(QDateTime::currentSecsSinceEpoch() - 1);
        CloudStandins::scriptRaw(QStringLiteral("POST"), QStringLiteral("/api/v1/oauth/tokens/refresh"), 503, QStringLiteral("down"));
        // A broker that is down says nothing about the account, so this failure is an answer of
        // false with a text, unlike the two refusals above that throw.
        EXPECT_FALSE(f.connect());
        EXPECT_TRUE(f.drive.lastConnectError().contains(QStringLiteral("HTTP 503"))) << qPrintable(f.drive.lastConnectError());
    }
    BaiduFixture f(QDateTime::currentSecsSinceEpoch() - 1);
    BaiduNetdiskCredentials credentials = f.credentials();
    // An address of blanks counts as no broker, and connecting stops with the same message as when
    // none was given.
    credentials.backendUrl = QStringLiteral("  ");
    EXPECT_FALSE(runTask(f.drive.connectWithCredentials(credentials)));
    EXPECT_EQ(f.drive.lastConnectError(), QStringLiteral("Bad state: Baidu OAuth backend is not configured"));
    // One refresh from each of the three blocks above; the attempt without a broker added none.
    EXPECT_EQ(BaiduFixture::refreshes(), 3);
}

TEST(BaiduNetdiskService, ARefusedTokenIsRenewedOnceThenTheAccountSignsInAgain)
{
    REQUIRE_CLOUD_STANDINS();
    BaiduFixture::put(QStringLiteral("/a.epub"), "a");
    for (const bool gateway : {false, true}) {
        CloudStandins::configure({{QStringLiteral("baidu_gateway_refusal"), gateway}});
        // The service has ended the token a while ago; this device's clock says it has hours.
        BaiduFixture f(QDateTime::currentSecsSinceEpoch() - 5);
        // By the clock alone nothing is due: the expiry was five seconds ago in real time, but
        // with the clock set back 36000 s the connector sees 35995 s left. Only the refusal by the
        // service can start the renewal here.
        f.now -= 36000;
        const int before = BaiduFixture::refreshes();
        ASSERT_TRUE(f.connect()) << gateway << qPrintable(f.drive.lastConnectError());
        EXPECT_EQ(BaiduFixture::refreshes() - before, 1) << gateway;
        EXPECT_EQ(f.stored.size(), 1) << gateway;
    }
    CloudStandins::configure({{QStringLiteral("baidu_gateway_refusal"), false}});

    BaiduFixture f;
    ASSERT_TRUE(f.connect());
    const char* refusals[] = {R"({"errno": -6})", R"({"error_code": 110, "error_msg": "Access token invalid or no longer valid"})",
                              R"({"error_code": 111, "error_msg": "Access token expired"})"};
    for (const char* refusal : refusals) {
        // Refused before and after the renewal: nothing more this connector can do.
        for (int i = 0; i < 2; ++i) {
            CloudStandins::scriptRaw(QStringLiteral("GET"), QStringLiteral("/rest/2.0/xpan/file"), 200, QString::fromUtf8(refusal),
                                     QStringLiteral("application/json"));
        }
        const int before = BaiduFixture::refreshes();
        try {
            runTask(f.drive.listFiles(QStringLiteral("/")));
            // Reached only if the listing returned in spite of both refusals.
            ADD_FAILURE() << refusal;
        } catch (const CloudHttpError& error) {
            // The message is the translated request to sign in again, and the kind lets callers
            // recognise the case without reading the text.
            EXPECT_EQ(error.message(), S::texts().baiduNetdiskSignInAgain()) << refusal;
            EXPECT_EQ(error.kind(), CloudErrorKind::loginRefused);
        }
        // One renewal for each listing: a second refusal ends the call and does not start another
        // round.
        EXPECT_EQ(BaiduFixture::refreshes() - before, 1) << refusal;
    }
    // A refusal without an errno is no success either.
    CloudStandins::scriptRaw(QStringLiteral("POST"), QStringLiteral("/rest/2.0/xpan/file"), 200,
                             QStringLiteral(R"({"error_code": 31023, "error_msg": "param error"})"), QStringLiteral("application/json"));
    EXPECT_EQ(failureOf(f.drive.createFolder(QStringLiteral("/new"))), QStringLiteral("HttpException: Baidu Netdisk error: 31023"));
}

TEST(BaiduNetdiskService, DeletionNamesEveryPathThatFailedAndFoldersAreCreated)
{
    REQUIRE_CLOUD_STANDINS();
    BaiduFixture::put(QStringLiteral("/apps/r/a.epub"), "a");
    BaiduFixture f;
    ASSERT_TRUE(f.connect(QStringLiteral("/apps/r")));
    // Asking first puts the file into the cache. Otherwise the check after the deletion could not
    // show that its entry is removed.
    ASSERT_TRUE(runTask(f.drive.checkFileExist(QStringLiteral("/a.epub"))));
    runTask(f.drive.deleteFile(QStringLiteral("/a.epub")));
    EXPECT_FALSE(CloudStandins::stored(QStringLiteral("baidu"), QStringLiteral("/apps/r/a.epub")));
    EXPECT_FALSE(runTask(f.drive.checkFileExist(QStringLiteral("/a.epub")))); // its cache entry went too
    const QJsonObject form = CloudStandins::requests(QStringLiteral("/rest/2.0/xpan/file")).at(1).value(QStringLiteral("form")).toObject();
    // The list of files is sent as JSON text inside a form field, with the remote path and not the
    // virtual one.
    EXPECT_EQ(form, (QJsonObject{{"async", "0"}, {"filelist", R"(["/apps/r/a.epub"])"}}));

    // The answer has an error for the whole call and one for the path, and the message keeps both:
    // 12 for the call and -9 for the missing file.
    EXPECT_EQ(failureOf(f.drive.deleteFile(QStringLiteral("/missing.epub"))),
              QStringLiteral("HttpException: Baidu Netdisk error: 12 (delete: /apps/r/missing.epub: -9)"));
    // The reverse case: the call reports 0, but the entry for the path reports -9. Looking only at
    // the outer number would take this deletion for done.
    CloudStandins::script(QStringLiteral("POST"), QStringLiteral("/rest/2.0/xpan/file"), 200,
                          QJsonObject{{"errno", 0}, {"info", QJsonArray{QJsonObject{{"path", "/apps/r/x"}, {"errno", -9}}}}});
    EXPECT_EQ(failureOf(f.drive.deleteFile(QStringLiteral("/x"))),
              QStringLiteral("HttpException: Baidu Netdisk error: -9 (delete: /apps/r/x)"));

    runTask(f.drive.createFolder(QStringLiteral("/new/")));
    EXPECT_EQ(runTask(f.drive.listFiles(QStringLiteral("/"))).first().path, QStringLiteral("/new/"));
    // Renaming is refused by the connector with an error of its own, even for a folder that
    // exists.
    EXPECT_EQ(failureOf(f.drive.renameFile(QStringLiteral("/new/"), QStringLiteral("/old/"))),
              QStringLiteral("Unsupported operation: Baidu Netdisk does not support rename"));
}

TEST(BaiduNetdiskService, NoAccessTokenReachesAnErrorOrALogLine)
{
    REQUIRE_CLOUD_STANDINS();
    QStringList lines;
    setDiagnosticsSink([&lines](const QString& line) { lines.append(line); });
    BaiduFixture::put(QStringLiteral("/a.cbz"), "abc");
    BaiduFixture f;
    QStringList texts;
    // The token is placed in the body of a broken answer, so an error that quoted what it could
    // not parse would contain it.
    CloudStandins::scriptRaw(QStringLiteral("GET"), QStringLiteral("/rest/2.0/xpan/file"), 200,
                             QStringLiteral("<html>%1</html>").arg(f.tokens.accessToken));
    EXPECT_FALSE(f.connect());
    texts.append(f.drive.lastConnectError());
    // The broken answer has been used up by the first attempt, so the same connector can now sign
    // in with the same tokens.
    ASSERT_TRUE(f.connect());
    CloudStandins::configure({{QStringLiteral("download_302_html"), true}});
    texts.append(errorTextOf(f.drive.readFileRange(QStringLiteral("/a.cbz"), 0, 1)));
    CloudStandins::configure({{QStringLiteral("download_302_html"), false}});
    // After this the token is refused, which adds the errors of the refusal and of a renewal to
    // the texts collected.
    CloudStandins::control(QStringLiteral("/__revoke"), {{"provider", baiduProvider}});
    texts.append(errorTextOf(f.drive.downloadFileToBytes(QStringLiteral("/a.cbz"))));
    texts.append(errorTextOf(f.drive.listFiles(QStringLiteral("/"))));
    // The sink writes to a local list, so it is removed before the lines are examined and before
    // the list goes out of scope.
    setDiagnosticsSink(nullptr);
    ASSERT_FALSE(lines.isEmpty());
    // Checks errors and log lines for the token the account started with, and for the beginning of
    // any access token in a query, since a renewed one would have another value.
    for (const QString& text : texts + lines) {
        EXPECT_FALSE(text.contains(f.tokens.accessToken)) << qPrintable(text);
        EXPECT_FALSE(text.contains(QStringLiteral("access_token=at-"))) << qPrintable(text);
    }
}

TEST(BaiduNetdiskUpload, BlocksAreHashedFourMebibytesAtATime)
{
    QTemporaryDir folder;
    const qint64 block = BaiduNetdiskService::blockSize;
    const QByteArray big = baiduPattern(block + 1, 5);
    // The edges of the block size: an empty file still gives one hash, a file of exactly one block
    // gives one hash and no empty second one, and one byte more gives a second hash over that
    // single byte.
    const std::pair<qint64, QStringList> cases[] = {
        {0, {QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")}},
        {block, {baiduMd5(big.left(block))}},
        {block + 1, {baiduMd5(big.left(block)), baiduMd5(big.mid(block))}},
    };
    for (const auto& [size, expected] : cases) {
        const QString path = writeTestFile(folder, QStringLiteral("f"), big.left(size));
        EXPECT_EQ(runTask(BaiduNetdiskService::blockList(path, CancelToken())), expected) << size;
    }
    CancelToken cancelled;
    // Cancelled before the call, so the hashing has to look at the token even for a file of one
    // byte.
    cancelled.cancel();
    EXPECT_THROW(runTask(BaiduNetdiskService::blockList(writeTestFile(folder, QStringLiteral("g"), "x"), cancelled)),
                 CancelledError);
    EXPECT_THROW(runTask(BaiduNetdiskService::blockList(folder.filePath(QStringLiteral("none")), CancelToken())),
                 TarvoError);
}

TEST(BaiduNetdiskUpload, OnlyTheBlocksTheServiceLacksAreSent)
{
    REQUIRE_CLOUD_STANDINS();
    const qint64 block = BaiduNetdiskService::blockSize;
    // Five whole blocks and a rest of 1000 bytes make six blocks, numbered 0 to 5.
    const QByteArray content = baiduPattern(5 * block + 1000, 11);
    // The service holds the first three blocks already, as part of another file.
    BaiduFixture::put(QStringLiteral("/apps/r/old.bin"), content.left(3 * block));
    BaiduFixture f;
    ASSERT_TRUE(f.connect(QStringLiteral("/apps/r")));
    const QString local = writeTestFile(f.folder, QStringLiteral("new.bin"), content);
    ASSERT_TRUE(runTask(f.drive.checkFileExist(QStringLiteral("/old.bin"))));

    QList<std::pair<qint64, qint64>> progress;
    runTask(f.drive.uploadFile(QStringLiteral("/sync/new.bin"), local, CancelToken(),
                               [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("baidu"), QStringLiteral("/apps/r/sync/new.bin")), content);

    const QList<QJsonObject> blocks = CloudStandins::requests(QStringLiteral("/rest/2.0/pcs/superfile2"));
    // Blocks 0 to 2 are known to the service from the other file, which leaves three to send.
    ASSERT_EQ(blocks.size(), 3);
    QStringList sequence;
    for (const QJsonObject& sent : blocks) {
        sequence.append(sent.value(QStringLiteral("query")).toObject().value(QStringLiteral("partseq")).toString());
        EXPECT_EQ(sent.value(QStringLiteral("query")).toObject().value(QStringLiteral("path")).toString(),
                  QStringLiteral("/apps/r/sync/new.bin"));
        EXPECT_TRUE(sent.value(QStringLiteral("part_head")).toString().contains(QStringLiteral("filename=\"new.bin\"")));
    }
    // The numbers are positions in the whole file, counted from zero. Counting the sent blocks as
    // 0, 1 and 2 would put them in the wrong place.
    EXPECT_EQ(sequence, (QStringList{"3", "4", "5"}));
    // The last block is sent with its real length and is not filled up to the block size.
    EXPECT_EQ(blocks[2].value(QStringLiteral("block_bytes")).toInt(), 1000);

    const QList<QJsonObject> file = CloudStandins::requests(QStringLiteral("/rest/2.0/xpan/file"), QStringLiteral("POST"));
    // The upload is framed by two calls: precreate, which tells which blocks are lacking, and
    // create, which puts the file together after they have been sent.
    ASSERT_EQ(file.size(), 2);
    const QJsonObject precreate = file[0].value(QStringLiteral("form")).toObject();
    const QJsonObject create = file[1].value(QStringLiteral("form")).toObject();
    EXPECT_EQ(file[1].value(QStringLiteral("method_name")).toString(), QStringLiteral("create"));
    // Both calls have to name the same six hashes, including those of the blocks that were not
    // sent, because the list describes the whole file.
    EXPECT_EQ(precreate.value(QStringLiteral("block_list")), create.value(QStringLiteral("block_list")));
    EXPECT_EQ(QJsonDocument::fromJson(create.value(QStringLiteral("block_list")).toString().toUtf8()).array().size(), 6);
    EXPECT_EQ(precreate.value(QStringLiteral("size")).toString(), QString::number(content.size()));
    EXPECT_EQ(precreate.value(QStringLiteral("rtype")).toString(), QStringLiteral("3"));
    EXPECT_EQ(create.value(QStringLiteral("uploadid")).toString().isEmpty(), false);

    // Progress starts at what the service holds, never passes the size and ends on it.
    ASSERT_FALSE(progress.isEmpty());
    // The three blocks already held count as done before the first byte is sent, so the progress
    // does not start at zero.
    EXPECT_EQ(progress.first().first, 3 * block);
    qint64 last = 0;
    for (const auto& [done, total] : progress) {
        EXPECT_EQ(total, content.size());
        EXPECT_LE(done, total);
        // Progress may stand still between two reports, but it does not go back.
        EXPECT_GE(done, last);
        last = done;
    }
    EXPECT_EQ(progress.last().first, content.size());

    // The same content again: the service has it whole, nothing is sent.
    progress.clear();
    const int requests = CloudStandins::log().size();
    runTask(f.drive.uploadFile(QStringLiteral("/copy.bin"), local, CancelToken(),
                               [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
    // A single request is enough, since its answer already says that the content is there; neither
    // a block nor a create follows.
    EXPECT_EQ(CloudStandins::log().size() - requests, 1);
    // Even without a transfer there is one report, at the full size, so a progress display can
    // reach its end.
    EXPECT_EQ(progress, (QList<std::pair<qint64, qint64>>{{content.size(), content.size()}}));
}

TEST(BaiduNetdiskUpload, RetriesABlockCancelsBeforeSendingAndPublishesAFreshUpload)
{
    REQUIRE_CLOUD_STANDINS();
    RecordedWaits waits;
    CloudStandins::putFolder(QStringLiteral("baidu"), QStringLiteral("/apps/r"));
    BaiduFixture f;
    ASSERT_TRUE(f.connect(QStringLiteral("/apps/r")));
    const QString local = writeTestFile(f.folder, QStringLiteral("b.epub"), "book");

    CloudStandins::scriptRaw(QStringLiteral("POST"), QStringLiteral("/rest/2.0/pcs/superfile2"), 500, QStringLiteral("busy"));
    runTask(f.drive.uploadFile(QStringLiteral("/b.epub"), local, CancelToken()));
    // One failed attempt causes one wait of 250 ms before the same block is sent again, which is
    // why the log shows two block requests for a file of one block.
    EXPECT_EQ(waits.milliseconds, (QList<qint64>{250}));
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/rest/2.0/pcs/superfile2")).size(), 2);
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("baidu"), QStringLiteral("/apps/r/b.epub")), QByteArray("book"));

    CancelToken cancelled;
    cancelled.cancel();
    const int precreates = BaiduFixture::count(QStringLiteral("precreate"));
    EXPECT_THROW(runTask(f.drive.uploadFile(QStringLiteral("/c.epub"), local, cancelled)), CancelledError);
    // The cancelled upload stops before precreate, so no upload is begun on the service that would
    // be left unfinished.
    EXPECT_EQ(BaiduFixture::count(QStringLiteral("precreate")), precreates);

    // An empty file is one empty block.
    const QString empty = writeTestFile(f.folder, QStringLiteral("e"), "");
    runTask(f.drive.uploadFile(QStringLiteral("/e"), empty, CancelToken()));
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("baidu"), QStringLiteral("/apps/r/e")), QByteArray());
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/rest/2.0/xpan/file"), QStringLiteral("POST")).last()
                  .value(QStringLiteral("form")).toObject().value(QStringLiteral("block_list")).toString(),
              QStringLiteral(R"(["d41d8cd98f00b204e9800998ecf8427e"])"));

    // A precreate that names blocks the file does not have is refused before sending.
    CloudStandins::script(QStringLiteral("POST"), QStringLiteral("/rest/2.0/xpan/file"), 200,
                          QJsonObject{{"return_type", 1}, {"uploadid", "u"}, {"block_list", QJsonArray{0, 7}}});
    EXPECT_EQ(failureOf(f.drive.uploadFile(QStringLiteral("/d.epub"), local, CancelToken())),
              QStringLiteral("FormatException: Invalid Baidu precreate block list"));
    // Without an upload ID the blocks could not be assigned to an upload, so this answer is
    // refused as well.
    CloudStandins::script(QStringLiteral("POST"), QStringLiteral("/rest/2.0/xpan/file"), 200, QJsonObject{{"return_type", 1}});
    EXPECT_EQ(failureOf(f.drive.uploadFile(QStringLiteral("/d.epub"), local, CancelToken())),
              QStringLiteral("Bad state: Baidu precreate returned no upload ID"));

    // Publication uploads to the final path and leaves the temporary one alone.
    BaiduFixture::put(QStringLiteral("/apps/r/tmp.epub"), "temporary");
    // The content is taken from the local file and not from the temporary one on the service. The
    // two differ here, so the final file holding "book" shows which one was used.
    runTask(f.drive.publishUploadedFile(QStringLiteral("/tmp.epub"), QStringLiteral("/final.epub"), local, CancelToken()));
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("baidu"), QStringLiteral("/apps/r/final.epub")), QByteArray("book"));
    EXPECT_EQ(CloudStandins::stored(QStringLiteral("baidu"), QStringLiteral("/apps/r/tmp.epub")), QByteArray("temporary"));
}

} // namespace
