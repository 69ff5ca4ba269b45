#include "app/errors/cloud_http_error.h"
#include "app/errors/cloudreve_exception.h"
#include "app/generated/l10n.h"
#include "app/service/cloud/cloudreve_service.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString cloudreveEmail = QStringLiteral("reader@example.com");
const QString cloudrevePassword = QStringLiteral("secret pass");

// The stand-in's Cloudreve, its connector on a clock the test moves.
struct CloudreveFixture {
    // Declared before drive because members are initialized in this order, and the service gets a
    // clock that reads this field.
    QDateTime now = QDateTime::currentDateTimeUtc();
    CloudreveService drive{options()};
    QTemporaryDir folder;

    // Tests also call this to build further services that share the fixture's clock. Without the
    // argument no consent to unencrypted addresses is given.
    CloudreveService::Options options(bool cleartext = false)
    {
        CloudreveService::Options result;
        result.http = CloudStandins::trusting();
        result.cleartextConfirmed = cleartext;
        // The field is read at each call, so a test moves time by assigning now. The lambda holds
        // this, so a service built from these options must not be used after the fixture is gone.
        result.now = [this]() { return now; };
        return result;
    }
    // A refused sign-in comes back as false and not as an exception; its reason is then in
    // drive.lastConnectError().
    bool signIn() { return runTask(drive.connect(CloudStandins::cloudreveSite(), cloudreveEmail, cloudrevePassword)); }
    static void put(const QString& path, const QByteArray& content) { CloudStandins::put(QStringLiteral("cloudreve"), path, content); }
    static int calls(const QString& api, const QString& method = {})
    {
        // The path is matched as a prefix: "file" also counts "file/info" and "file/url". Tests
        // narrow the count by method or compare it before and after a call.
        return CloudStandins::requests(QStringLiteral("/cloudreve/api/v4/") + api, method).size();
    }
};

// A JWT-shaped text with these claims (the signature is the server's business).
QString cloudreveJwt(const QJsonObject& claims)
{
    // JWT parts are base64url text without the trailing "=" padding, so the encoding options
    // matter: with plain base64 the claims could contain characters that do not belong there.
    const auto part = [](const QJsonObject& object) {
        return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact)
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // Header and last part are the same for each token made here; only the claims differ between
    // two of them.
    return part({{"alg", "HS256"}}) + QLatin1Char('.') + part(claims) + QStringLiteral(".c2ln");
}

TEST(CloudreveAddresses, SiteAddressesPathsAndUris)
{
    const std::pair<const char*, const char*> bases[] = {
        {"https://drive.example", "https://drive.example/api/v4/"},
        {" https://drive.example/ ", "https://drive.example/api/v4/"},
        {"https://drive.example/api/v4/", "https://drive.example/api/v4/"},
        {"https://drive.example/api/v4", "https://drive.example/api/v4/"},
        {"https://example.org/cloud/", "https://example.org/cloud/api/v4/"},
        {"http://192.168.1.5:5212", "http://192.168.1.5:5212/api/v4/"},
    };
    for (const auto& [site, expected] : bases) {
        EXPECT_EQ(CloudreveService::apiBaseOf(QString::fromUtf8(site)).toString(), QString::fromUtf8(expected)) << site;
    }
    // Refused in turn: a query, a fragment, credentials inside the address, a scheme other than
    // http or https, no scheme, and nothing at all.
    for (const char* bad : {"https://drive.example/?x=1", "https://drive.example/#top", "https://me:pw@drive.example",
                            "ftp://drive.example", "drive.example", ""}) {
        EXPECT_THROW(CloudreveService::apiBaseOf(QString::fromUtf8(bad)), ArgumentError) << bad;
    }
    // The scheme is compared without regard to case, so typing it in capitals does not get round
    // the question about unencrypted servers.
    EXPECT_TRUE(CloudreveService::isCleartextAddress(QStringLiteral("HTTP://nas:5212")));
    EXPECT_FALSE(CloudreveService::isCleartextAddress(QStringLiteral("https://nas")));

    // Empty segments, "." and a trailing slash drop out, so "/a/./b//c/" ends as "a/b/c". The rest
    // is percent-encoded by its UTF-8 bytes: "+" becomes %2B, so that it cannot be read as a
    // blank, and one Japanese character becomes three escapes.
    const std::pair<const char*, const char*> uris[] = {
        {"/", "cloudreve://my/"},
        {"", "cloudreve://my/"},
        {"/My Books/a+b.epub", "cloudreve://my/My%20Books/a%2Bb.epub"},
        {"/a/./b//c/", "cloudreve://my/a/b/c"},
        {"/日本/x", "cloudreve://my/%E6%97%A5%E6%9C%AC/x"},
    };
    for (const auto& [path, uri] : uris) {
        EXPECT_EQ(CloudreveService::uriOf(QString::fromUtf8(path)), QString::fromUtf8(uri)) << path;
    }
    // The way back: %20 and %2B turn into the blank and the plus of the original name.
    EXPECT_EQ(CloudreveService::pathOf(QStringLiteral("cloudreve://my/My%20Books/a%2Bb.epub")), QStringLiteral("/My Books/a+b.epub"));
    // A name survives its URI, noncharacters and control characters too (the second is a
    // fuzzing find, see tests/fixtures/fuzz/cloud_storage_answer).
    QFile found(fixturePath(QStringLiteral("fuzz/cloud_storage_answer/noncharacter-path.bin")));
    ASSERT_TRUE(found.open(QIODevice::ReadOnly));
    for (const QString& name : {QString::fromUtf8("/a\xef\xbf\xbe b/\xf1\xbf\xbf\xbf.cbz"), QString::fromUtf8(found.readAll())}) {
        // pathOf takes plain paths as well as URIs. It runs first to bring the raw name into its
        // normal form, since only that form can be expected back unchanged from the round trip.
        const QString path = CloudreveService::pathOf(name);
        EXPECT_EQ(CloudreveService::pathOf(CloudreveService::uriOf(path)), path) << CloudreveService::uriOf(path).toStdString();
    }
    EXPECT_EQ(CloudreveService::pathOf(QStringLiteral("a\\b")), QStringLiteral("/a\\b")); // backslashes are names
    // The second address hides the ".." behind %2E%2E, so the check has to look at the decoded
    // segments.
    for (const char* bad : {"/a/../b", "cloudreve://my/a/%2E%2E/b"}) {
        // pathOf is an ordinary function, whereas failureOf takes a task, hence the small
        // coroutine around it. The path is a by-value parameter and so is kept in the coroutine's
        // own frame.
        EXPECT_EQ(failureOf([](QString p) -> QCoro::Task<> { CloudreveService::pathOf(p); co_return; }(QString::fromUtf8(bad))),
                  QStringLiteral("Invalid argument(s): Invalid Cloudreve file path"))
            << bad;
    }
    // Only URIs below "my" are taken, and neither a query nor a fragment may follow the path.
    for (const char* bad : {"cloudreve://share/a", "cloudreve://my/a?x=1", "cloudreve://my/a#f"}) {
        EXPECT_THROW(CloudreveService::pathOf(QString::fromUtf8(bad)), ArgumentError) << bad;
    }
}

TEST(CloudreveService, SignsInAtTheFirstRequestAndRenewsByTheRefreshToken)
{
    REQUIRE_CLOUD_STANDINS();
    CloudreveFixture::put(QStringLiteral("/Comics/one.cbz"), "comic");
    CloudreveFixture f;
    ASSERT_TRUE(f.signIn()) << qPrintable(f.drive.lastConnectError());
    EXPECT_FALSE(f.drive.isTokenMode());
    EXPECT_EQ(f.drive.apiBase().toString(), CloudStandins::cloudreveSite() + QStringLiteral("/api/v4/"));
    // connect has already signed in, with a single request, before a file call is made.
    EXPECT_EQ(CloudreveFixture::calls(QStringLiteral("session/token")), 1);
    const QJsonObject signIn = CloudStandins::requests(QStringLiteral("/cloudreve/api/v4/session/token")).first();
    // There is no token yet at this point, so the sign-in request must go without an Authorization
    // header.
    EXPECT_FALSE(signIn.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));

    // Less than 30 s before the access token ends: renewed by the refresh token, once for
    // two overlapping calls.
    f.now = f.now.addSecs(3600 - 20);
    // A QCoro task starts running when it is created, so both calls are under way before runTask
    // waits for the first. The second one then has to share the renewal the first began; two
    // renewals would make the count below 2.
    QCoro::Task<QList<CloudFileInfo>> first = f.drive.listFiles(QStringLiteral("/Comics"));
    QCoro::Task<bool> second = f.drive.checkFileExist(QStringLiteral("/Comics/one.cbz"));
    EXPECT_EQ(runTask(std::move(first)).size(), 1);
    EXPECT_TRUE(runTask(std::move(second)));
    EXPECT_EQ(CloudreveFixture::calls(QStringLiteral("session/token/refresh")), 1);
    EXPECT_EQ(CloudreveFixture::calls(QStringLiteral("session/token")), 2); // the prefix counts the refresh too

    // A token the server stops taking: renewed once, and the call repeated.
    f.now = QDateTime::currentDateTimeUtc();
    // The refusal comes with HTTP status 200 and stands only in the body's code, so the service
    // has to look there too. The clock was set back to the present above, so age is no reason to
    // renew here. The scripted answer serves one request; the repeated call gets the real listing.
    CloudStandins::script(QStringLiteral("GET"), QStringLiteral("/cloudreve/api/v4/file"), 200,
                          QJsonObject{{"code", 401}, {"msg", "Login required"}});
    EXPECT_EQ(runTask(f.drive.listFiles(QStringLiteral("/Comics"))).size(), 1);
    // One refresh from the clock and one from the refused token.
    EXPECT_EQ(CloudreveFixture::calls(QStringLiteral("session/token/refresh")), 2);

    // A wrong password is a refused connection, with the server's words.
    CloudreveService wrong(f.options());
    // The site is given with its API path this time, which is accepted like the bare address.
    EXPECT_FALSE(runTask(wrong.connect(CloudStandins::cloudreveSite() + QStringLiteral("/api/v4"), cloudreveEmail,
                                       QStringLiteral("nope"))));
    EXPECT_EQ(wrong.lastConnectError(), QStringLiteral("Cloudreve: Incorrect password or email address (40020)"));
}

TEST(CloudreveService, PastedTokensDecideTheModeByTheirClaims)
{
    REQUIRE_CLOUD_STANDINS();
    const QJsonObject pair = CloudStandins::control(QStringLiteral("/__cloudreve_tokens"));
    {
        // An e-mail with a pasted refresh token: the token wins, the e-mail is forgotten.
        CloudreveFixture f;
        // The "Bearer " in front is dropped before the token is looked at, so a copied header
        // value works as well.
        ASSERT_TRUE(runTask(f.drive.connect(CloudStandins::cloudreveSite(), cloudreveEmail,
                                            QStringLiteral("Bearer ") + pair.value(QStringLiteral("refresh_token")).toString())))
            << qPrintable(f.drive.lastConnectError());
        EXPECT_TRUE(f.drive.isTokenMode());
        // A refresh token cannot authorize calls itself; connect exchanges it at once for an
        // access token.
        EXPECT_EQ(CloudreveFixture::calls(QStringLiteral("session/token/refresh")), 1);
    }
    {
        // A pasted access token works until it ends, then nothing can renew it.
        CloudreveFixture f;
        ASSERT_TRUE(runTask(f.drive.connect(CloudStandins::cloudreveSite(), QString(), pair.value(QStringLiteral("access_token")).toString())));
        // The token was issued just before the fixture took its time, so 3600 s later it has run
        // out. No refresh token was given, so the next call fails instead of renewing.
        f.now = f.now.addSecs(3600);
        EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/"))), QStringLiteral("Cloudreve: Cloudreve access token expired (401)"));
    }
    // Ends 20 s from now, inside the 30 s margin, so it counts as expired although its time has
    // not quite come.
    const QString soon = cloudreveJwt({{"token_type", "access"}, {"exp", double(QDateTime::currentSecsSinceEpoch() + 20)}});
    // Looks like a token by its two dots, but "!" is outside the base64url alphabet, so no claims
    // can be read from the middle part. The e-mail then decides what the text is taken for.
    const QString noClaims = QStringLiteral("abc.def!.ghi");
    struct Case {
        const char* what;
        QString email;
        QString password;
        const char* error;
    };
    // The expected texts show which way was taken: 40020 is the answer to a password sign-in, 401
    // with "Login required" the answer to a call with an access token. "  Bearer " is empty once
    // blanks and prefix are gone.
    const Case cases[] = {
        {"an access token ending within 30 s", QString(), soon, "Cloudreve: Cloudreve access token expired (401)"},
        {"no token at all", QString(), QStringLiteral("  Bearer "), "Invalid argument(s): Cloudreve token is required"},
        {"three parts that are no token, with an e-mail: a password", cloudreveEmail, noClaims,
         "Cloudreve: Incorrect password or email address (40020)"},
        {"three parts that are no token, alone: an access token the server refuses", QString(), noClaims,
         "Cloudreve: Login required (401)"},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case, so that no session or mode is left over from the one
        // before.
        CloudreveFixture f;
        EXPECT_FALSE(runTask(f.drive.connect(CloudStandins::cloudreveSite(), c.email, c.password))) << c.what;
        EXPECT_EQ(f.drive.lastConnectError(), QString::fromUtf8(c.error)) << c.what;
    }
    // Refused by its HTTP status instead of a code.
    CloudStandins::configure({{QStringLiteral("cloudreve_http_401"), true}});
    // The text differs from the same case above, "Authentication required" instead of the server's
    // "Login required", because here the HTTP status decides.
    CloudreveFixture f;
    EXPECT_FALSE(runTask(f.drive.connect(CloudStandins::cloudreveSite(), QString(), noClaims)));
    EXPECT_EQ(f.drive.lastConnectError(), QStringLiteral("Cloudreve: Authentication required (401)"));
}

TEST(CloudreveService, ASignInThatNeedsMoreThanAPasswordPointsToTheTokenField)
{
    REQUIRE_CLOUD_STANDINS();
    for (const char* setting : {"cloudreve_login_captcha", "cloudreve_two_factor"}) {
        // Clears the setting of the previous round, so that one obstacle is tested at a time, and
        // the request log, so that the count below starts from nothing.
        CloudStandins::reset();
        CloudStandins::configure({{QLatin1String(setting), true}});
        CloudreveFixture f;
        EXPECT_FALSE(f.signIn()) << setting;
        // The message is a translated text, so it is compared with the current translations and
        // not with a literal.
        EXPECT_EQ(f.drive.lastConnectError(), S::texts().cloudreveSignInNeedsToken()) << setting;
        EXPECT_EQ(CloudreveFixture::calls(QStringLiteral("session/token")), 1) << "asked once: " << setting;
    }
    CloudStandins::reset();
}

TEST(CloudreveService, ARenewedRefreshTokenIsStoredInPlaceOfThePastedOne)
{
    REQUIRE_CLOUD_STANDINS();
    const QJsonObject pair = CloudStandins::control(QStringLiteral("/__cloudreve_tokens"));
    CloudreveFixture f;
    QStringList stored;
    // How many calls of the callback still fail. It is compared before it is decremented: the
    // first call sees 1 and throws, the second sees 0 and stores.
    int failures = 1;
    CloudreveService::Options options = f.options();
    // The callback refers to stored and failures in this scope. Both are declared before drive, so
    // they outlive the service that calls it.
    options.onRefreshTokenRenewed = [&](QString token) -> QCoro::Task<> {
        if (failures-- > 0) {
            throw StateError(QStringLiteral("keychain locked"));
        }
        stored.append(token);
        co_return;
    };
    CloudreveService drive(options);
    // The pasted refresh token is spent by the first renewal; the store fails once, so the
    // connection fails and the new token is offered again before the next call.
    EXPECT_THROW(runTask(drive.connect(CloudStandins::cloudreveSite(), QString(), pair.value("refresh_token").toString())),
                 StateError);
    EXPECT_TRUE(stored.isEmpty());
    // The service stays usable after the failed connect: it keeps the renewed token, hands it to
    // the callback again and then lists.
    runTask(drive.listFiles(QStringLiteral("/")));
    ASSERT_EQ(stored.size(), 1);
    // The server replaced the token on renewal. Keeping the pasted one would leave the user with a
    // spent credential.
    EXPECT_NE(stored[0], pair.value("refresh_token").toString());
    // What was stored signs a new connection in: a restart keeps the mount.
    CloudreveFixture restarted;
    // The pair's own refresh token is already spent, so this can only succeed with the token that
    // was stored.
    EXPECT_TRUE(runTask(restarted.drive.connect(CloudStandins::cloudreveSite(), QString(), stored[0])))
        << qPrintable(restarted.drive.lastConnectError());
    // A password sign-in stores nothing: the e-mail and password are the credential.
    stored.clear();
    // The callback would now append a token if it were called, so the empty list below shows that
    // it was not.
    failures = 0;
    EXPECT_TRUE(runTask(drive.connect(CloudStandins::cloudreveSite(), cloudreveEmail, cloudrevePassword)));
    EXPECT_TRUE(stored.isEmpty());
}

TEST(CloudreveService, ListingsPageByCursorOrByNumber)
{
    REQUIRE_CLOUD_STANDINS();
    // Gives /Shelf five entries: four files and the folder "My Books", which exists through the
    // file inside it.
    for (const char* name : {"a.epub", "b.epub", "c.epub", "d.epub", "My Books/x.pdf"}) {
        CloudreveFixture::put(QStringLiteral("/Shelf/") + QString::fromUtf8(name), "12345");
    }
    CloudreveFixture f;
    ASSERT_TRUE(f.signIn());
    CloudStandins::configure({{QStringLiteral("cloudreve_page_size"), 2}});
    // The setting stays in force after the loop. "cursor" comes last because the query examined
    // further down belongs to a cursor listing.
    for (const char* paging : {"number", "cursor"}) {
        CloudStandins::configure({{QStringLiteral("cloudreve_paging"), paging}});
        const int before = CloudreveFixture::calls(QStringLiteral("file"), QStringLiteral("GET"));
        QStringList paths;
        for (const CloudFileInfo& entry : runTask(f.drive.listFiles(QStringLiteral("/Shelf/")))) {
            paths.append(entry.path);
        }
        // Folders are told from files by the trailing slash of their path.
        EXPECT_EQ(paths, (QStringList{"/Shelf/My Books/", "/Shelf/a.epub", "/Shelf/b.epub", "/Shelf/c.epub", "/Shelf/d.epub"}))
            << paging;
        // Three requests for three pages. A fourth would mean that the end of the listing was not
        // recognized.
        EXPECT_EQ(CloudreveFixture::calls(QStringLiteral("file"), QStringLiteral("GET")) - before, 3) << paging;
    }
    // Has to be read before getFileInfo runs: its "file/info" request has the same prefix and
    // would then be the last one in the log.
    const QJsonObject query = CloudStandins::requests(QStringLiteral("/cloudreve/api/v4/file"), QStringLiteral("GET"))
                                  .last().value(QStringLiteral("query")).toObject();
    EXPECT_EQ(query, (QJsonObject{{"uri", "cloudreve://my/Shelf"}, {"page", "2"}, {"page_size", "1000"}, {"order_by", "name"},
                                  {"order_direction", "asc"}, {"next_page_token", "c4"}}));
    const std::optional<CloudFileInfo> info = runTask(f.drive.getFileInfo(QStringLiteral("/Shelf/My Books/x.pdf")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 5);
    EXPECT_EQ(info->modifiedTime, QDateTime::fromString(QStringLiteral("2024-05-06T07:08:09Z"), Qt::ISODate));

    const QJsonObject file{{"name", "f"}, {"path", "cloudreve://my/f"}, {"type", 0}, {"size", 1}};
    // Wraps entries and paging data in an answer with code 0, which stands for success.
    const auto page = [](const QJsonArray& files, const QJsonObject& pagination) {
        return QJsonObject{{"code", 0}, {"data", QJsonObject{{"files", files}, {"pagination", pagination}}}};
    };
    struct Case {
        const char* what;
        // Served one per request in this order, so a case with two answers covers two pages.
        QList<QJsonObject> answers;
        const char* error;
    };
    // The first three cases would leave a listing running in circles or without progress if they
    // were accepted. In the second, one entry of the announced five arrives and then an empty
    // page, so waiting for the total would never end. The others are answers of the wrong shape,
    // and a failure code for which the service supplies its own words.
    const Case cases[] = {
        {"a repeated cursor",
         {page({file}, {{"is_cursor", true}, {"next_token", "same"}}), page({file}, {{"is_cursor", true}, {"next_token", "same"}})},
         "FormatException: Repeated Cloudreve pagination cursor"},
        {"an empty page before the total", {page({file}, {{"total_items", 5}, {"page_size", 1}}), page({}, {{"total_items", 5}})},
         "FormatException: Incomplete Cloudreve file list"},
        {"a page size of zero", {page({file}, {{"page_size", 0}})}, "FormatException: Invalid Cloudreve page size"},
        {"no file list", {QJsonObject{{"code", 0}, {"data", QJsonObject{{"pagination", QJsonObject()}}}}},
         "FormatException: Invalid Cloudreve file list"},
        {"a malformed entry", {page({QJsonObject{{"name", "f"}, {"type", 3}}}, {})},
         "FormatException: Invalid Cloudreve file information"},
        {"a code that is no integer", {QJsonObject{{"code", "0"}}}, "FormatException: Invalid Cloudreve response code"},
        {"a code without message", {QJsonObject{{"code", 50001}}}, "Cloudreve: Cloudreve API request failed (50001)"},
    };
    for (const Case& c : cases) {
        for (const QJsonObject& answer : c.answers) {
            CloudStandins::script(QStringLiteral("GET"), QStringLiteral("/cloudreve/api/v4/file"), 200, answer);
        }
        EXPECT_EQ(failureOf(f.drive.listFiles(QStringLiteral("/"))), QString::fromUtf8(c.error)) << c.what;
        // A listing that fails on its first page leaves later answers unread; they would otherwise
        // be served to the next case.
        CloudStandins::control(QStringLiteral("/__reset_scripts"));
    }
}

TEST(CloudreveService, LookupsDeletionAndRefusedWrites)
{
    REQUIRE_CLOUD_STANDINS();
    CloudreveFixture::put(QStringLiteral("/a.epub"), "a");
    CloudreveFixture f;
    ASSERT_TRUE(f.signIn());
    const int before = CloudStandins::log().size();
    EXPECT_TRUE(runTask(f.drive.getFileInfo(QStringLiteral("/"))).isFolder);
    // The root is answered without asking the server, so the log has not grown.
    EXPECT_EQ(CloudStandins::log().size(), before);
    EXPECT_EQ(failureKindOf(f.drive.getFileInfo(QStringLiteral("/none.epub"))), CloudErrorKind::notFound);      // 40044
    // Here a missing file or parent folder is an answer, false, and not a failure as it is for
    // getFileInfo.
    EXPECT_FALSE(runTask(f.drive.checkFileExist(QStringLiteral("/no/where.epub")))); // 40078
    EXPECT_EQ(failureKindOf(f.drive.listFiles(QStringLiteral("/gone"))), CloudErrorKind::notFound); // 40016
    // Code 40001 is not one of those that mean "not found", so the failure keeps the server's
    // message and code.
    CloudStandins::script(QStringLiteral("GET"), QStringLiteral("/cloudreve/api/v4/file/info"), 200,
                          QJsonObject{{"code", 40001}, {"msg", "Bad"}});
    EXPECT_EQ(failureOf(f.drive.getFileInfo(QStringLiteral("/a.epub"))), QStringLiteral("Cloudreve: Bad (40001)"));

    runTask(f.drive.deleteFile(QStringLiteral("/a.epub")));
    EXPECT_FALSE(CloudStandins::stored(QStringLiteral("cloudreve"), QStringLiteral("/a.epub")));
    // The body is compared as text, so the order of its keys counts: QJsonObject writes them
    // sorted by name.
    EXPECT_EQ(CloudStandins::requests(QStringLiteral("/cloudreve/api/v4/file"), QStringLiteral("DELETE")).last()
                  .value(QStringLiteral("body")).toString(),
              QStringLiteral(R"({"skip_soft_delete":false,"unlink":false,"uris":["cloudreve://my/a.epub"]})"));

    QTemporaryDir local;
    // The local file really exists, so the refusal below comes from the operation itself and not
    // from a missing source.
    const QString path = writeTestFile(local, QStringLiteral("x"), "x");
    EXPECT_EQ(failureOf(f.drive.uploadFile(QStringLiteral("/x"), path, CancelToken())),
              QStringLiteral("Unsupported operation: Cloudreve mount does not upload files"));
    EXPECT_EQ(failureOf(f.drive.createFolder(QStringLiteral("/d/"))),
              QStringLiteral("Unsupported operation: Cloudreve mount does not create folders"));
    EXPECT_EQ(failureOf(f.drive.renameFile(QStringLiteral("/x"), QStringLiteral("/y"))),
              QStringLiteral("Unsupported operation: Cloudreve mount does not rename files"));
    // Publishing is refused with the words of a rename, unlike the plain upload above.
    EXPECT_EQ(failureOf(f.drive.publishUploadedFile(QStringLiteral("/t"), QStringLiteral("/y"), path, CancelToken())),
              QStringLiteral("Unsupported operation: Cloudreve mount does not rename files"));
}

TEST(CloudreveService, ReadsThroughTheAddressesTheServerHandsOut)
{
    REQUIRE_CLOUD_STANDINS();
    // Fifty letters running from a to z and round again, so a range that starts one byte off gives
    // a different text.
    QByteArray content(50, '\0');
    for (int i = 0; i < content.size(); ++i) {
        content[i] = char('a' + i % 26);
    }
    CloudreveFixture::put(QStringLiteral("/b.cbz"), content);
    CloudreveFixture f;
    ASSERT_TRUE(f.signIn());

    for (const char* form : {"absolute", "relative"}) {
        CloudStandins::configure({{QStringLiteral("cloudreve_url_form"), form}});
        // Both ends of a range are included: 10 to 19 are ten bytes.
        EXPECT_EQ(runTask(f.drive.readFileRange(QStringLiteral("/b.cbz"), 10, 19)), content.mid(10, 10)) << form;
        EXPECT_EQ(runTask(f.drive.downloadFileToBytes(QStringLiteral("/b.cbz"))), content) << form;
    }
    const QJsonObject asked = CloudStandins::requests(QStringLiteral("/cloudreve/api/v4/file/url")).last();
    EXPECT_EQ(asked.value(QStringLiteral("body")).toString(),
              QStringLiteral(R"({"download":false,"redirect":false,"uris":["cloudreve://my/b.cbz"]})"));
    // The download address gets no Authorization.
    EXPECT_FALSE(CloudStandins::requests(QStringLiteral("/dl/")).last().value(QStringLiteral("headers")).toObject()
                     .contains(QStringLiteral("authorization")));
    // Addresses with credentials in them or with another scheme than http or https are refused,
    // even though the server itself handed them out.
    for (const char* form : {"userinfo", "ftp"}) {
        CloudStandins::configure({{QStringLiteral("cloudreve_url_form"), form}});
        EXPECT_EQ(failureOf(f.drive.readFileRange(QStringLiteral("/b.cbz"), 0, 1)),
                  QStringLiteral("FormatException: Invalid Cloudreve download URL"))
            << form;
    }
    // The setting would otherwise stay at "ftp", and the reads below would fail on the address.
    CloudStandins::configure({{QStringLiteral("cloudreve_url_form"), "absolute"}});

    // A server that ignores ranges: its 200 is cut.
    CloudStandins::configure({{QStringLiteral("ignore_ranges"), true}});
    // The whole file arrives, of which bytes 10 to 49 are wanted: 40 bytes, since the file ends
    // before offset 99.
    EXPECT_EQ(runTask(f.drive.readFileRange(QStringLiteral("/b.cbz"), 10, 99)), content.mid(10, 40));
    // A start behind the end of the file gives no bytes and is not a failure.
    EXPECT_EQ(runTask(f.drive.readFileRange(QStringLiteral("/b.cbz"), 60, 99)), QByteArray());
    CloudStandins::configure({{QStringLiteral("ignore_ranges"), false}});
    EXPECT_EQ(runTask(f.drive.readFileRange(QStringLiteral("/b.cbz"), 40, 99)), content.mid(40)); // the file ends early

    // Scripts one 206 answer for the next download request. A null contentRange leaves the header
    // out, which differs from sending an invalid one.
    const auto range = [](const char* contentRange, const char* body) {
        CloudStandins::scriptRaw(QStringLiteral("GET"), QStringLiteral("/dl/*"), 206, QString::fromUtf8(body),
                                 QStringLiteral("application/octet-stream"),
                                 contentRange ? QJsonArray{QJsonArray{"Content-Range", contentRange}} : QJsonArray());
    };
    // All are answers to a read of bytes 10 to 19. A range starting at 11 is shifted, offset 19
    // cannot exist in a file of 19 bytes, and six bytes do not fill the ten announced. An unknown
    // total, "*", is accepted with a full body, and so is a short range that stops at the file's
    // last byte, 14 of 15.
    const std::tuple<const char*, const char*, const char*> answers[] = {
        {nullptr, "0123456789", "Bad state: Missing Cloudreve content range"},
        {"bytes 10-14/100", "01234", "Bad state: Invalid Cloudreve content range"}, // ends early, file goes on
        {"bytes 11-19/100", "012345678", "Bad state: Invalid Cloudreve content range"},
        {"bytes 10-19/19", "0123456789", "Bad state: Invalid Cloudreve content range"},
        {"bytes 10-19/*", "012345", "Bad state: Invalid Cloudreve content range"},
        {"bytes 10-19/*", "0123456789", "(succeeded)"},
        {"bytes 10-14/15", "01234", "(succeeded)"},
    };
    for (const auto& [contentRange, body, expected] : answers) {
        range(contentRange, body);
        EXPECT_EQ(failureOf(f.drive.readFileRange(QStringLiteral("/b.cbz"), 10, 19)), QString::fromUtf8(expected))
            << (contentRange ? contentRange : "none");
    }
    // An end before the start is refused as a bad argument instead of being read as an empty
    // range.
    EXPECT_EQ(failureOf(f.drive.readFileRange(QStringLiteral("/b.cbz"), 5, 4)), QStringLiteral("Invalid argument(s): Invalid byte range"));

    // An address that has expired (403) is asked for once more; downloads land whole.
    CloudStandins::control(QStringLiteral("/__expire_links"));
    CloudStandins::scriptRaw(QStringLiteral("GET"), QStringLiteral("/dl/*"), 403, QStringLiteral("expired"));
    const QString target = f.folder.filePath(QStringLiteral("b.cbz"));
    const int urls = CloudreveFixture::calls(QStringLiteral("file/url"));
    runTask(f.drive.downloadFile(QStringLiteral("/b.cbz"), target, CancelToken()));
    // One request for the address that is refused and one for its replacement.
    EXPECT_EQ(CloudreveFixture::calls(QStringLiteral("file/url")) - urls, 2);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The text of the 403 answer must not have ended up in the file.
    EXPECT_EQ(file.readAll(), content);
}

TEST(CloudreveService, APasswordNeverTravelsInClearUnlessTheUserAgreed)
{
    REQUIRE_CLOUD_STANDINS();
    // An unencrypted address on this machine at which no server is expected to answer. How far a
    // connection gets shows in the error.
    const QString plain = QStringLiteral("http://127.0.0.1:9/cloudreve");
    CloudreveFixture f;
    EXPECT_FALSE(runTask(f.drive.connect(plain, cloudreveEmail, cloudrevePassword)));
    EXPECT_EQ(f.drive.lastConnectError(),
              QStringLiteral("Invalid argument(s): This server is not encrypted: the password is sent in clear"));
    // With consent the check lets the sign-in pass, so the error is now that of the network. Only
    // its beginning is compared; the rest is left open.
    CloudreveService agreed(f.options(true));
    EXPECT_FALSE(runTask(agreed.connect(plain, cloudreveEmail, cloudrevePassword)));
    EXPECT_TRUE(agreed.lastConnectError().startsWith(QStringLiteral("HttpException: Connection to 127.0.0.1:9"))) << qPrintable(agreed.lastConnectError());

    // An https site that sends the sign-in to http is refused before the password goes.
    CloudStandins::scriptRaw(QStringLiteral("POST"), QStringLiteral("/cloudreve/api/v4/session/token"), 307, QString(),
                             QStringLiteral("text/plain"),
                             QJsonArray{QJsonArray{"Location", "http://127.0.0.1:9/cloudreve/api/v4/session/token"}});
    // Consent was given here, yet it does not extend to being led from https to http. A 307 asks
    // for the same POST with the same body again, which would send the password unencrypted.
    CloudreveService redirected(f.options(true));
    EXPECT_FALSE(runTask(redirected.connect(CloudStandins::cloudreveSite(), cloudreveEmail, cloudrevePassword)));
    EXPECT_TRUE(redirected.lastConnectError().contains(QStringLiteral("insecure"))) << qPrintable(redirected.lastConnectError());
}

} // namespace
