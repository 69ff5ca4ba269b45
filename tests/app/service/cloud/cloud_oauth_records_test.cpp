/*
 * Pins down how sign-in JSON, broker answers, drive paths and range replies are read, mostly with
 * tables that pair an input with its expected outcome. Many of them fold success, error code and
 * error text into one string, so a row also fixes the kind of refusal. Round-trip cases write a
 * record, parse it again and compare it with the first. The cases share no mutable state, so their
 * order does not matter.
 */
#include "app/errors/cloud_oauth_exception.h"
#include "app/service/cloud/baidu_netdisk_oauth_client.h"
#include "app/service/cloud/cloud_json.h"
#include "app/service/cloud/cloud_oauth_client.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/oauth_drive_service.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Text that does not parse, or is not an object, gives an empty object here, so a slip in a
// literal shows up as a missing-member error.
QJsonObject objectOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// The error a call fails with: the CloudOAuthException code, or the kind's text form.
template <typename Call>
QString failure(Call call)
{
    // The CloudOAuthException clause comes first so that such a failure yields its bare code,
    // while other TarvoErrors yield their type and message. An exception outside both types
    // escapes and fails the test.
    try {
        call();
    } catch (const CloudOAuthException& error) {
        return error.code();
    } catch (const TarvoError& error) {
        return error.toString();
    }
    return QStringLiteral("ok");
}

// Leaves out display_name and avatar_url, which may be absent. A table row changes one member of
// this text, so its outcome is due to that change alone.
const char* validResult =
    R"({"access_token":"a","refresh_token":"r","expires_at":1700000000,"refresh_generation":2,)"
    R"("provider_uid":"u","binding_id":"b"})";

TEST(CloudOAuthResultReading, EveryRuleOfTheTableHoldsOrTheResultIsRefused)
{
    // A missing or wrongly typed member gives a FormatException that names it; a well-typed but
    // unacceptable value, such as an empty token, an expiry of 0 or a generation of -1, gives the
    // code INVALID_OAUTH_RESULT.
    const struct {
        const char* change; // a member replaced, added or removed ("-key")
        const char* outcome;
    } cases[] = {
        {"", "ok"},
        {R"("expires_at":1.7e9)", "ok"},
        {R"("display_name":null)", "ok"},
        {R"("expires_at":0)", "INVALID_OAUTH_RESULT"},
        {R"("refresh_generation":-1)", "INVALID_OAUTH_RESULT"},
        {R"("access_token":"")", "INVALID_OAUTH_RESULT"},
        {R"("binding_id":"")", "INVALID_OAUTH_RESULT"},
        {R"("provider_uid":"")", "INVALID_OAUTH_RESULT"},
        {R"("expires_at":"1700000000")", "FormatException: Invalid sign-in result: expires_at"},
        {R"("refresh_token":7)", "FormatException: Invalid sign-in result: refresh_token"},
        {R"("avatar_url":3)", "FormatException: Invalid sign-in result: avatar_url"},
        {"-access_token", "FormatException: Invalid sign-in result: access_token"},
    };
    for (const auto& c : cases) {
        QJsonObject json = objectOf(validResult);
        const QByteArray change = c.change;
        if (change.startsWith('-')) {
            json.remove(QString::fromLatin1(change.mid(1)));
        } else if (!change.isEmpty()) {
            // A row such as "expires_at":0 becomes the object {"expires_at":0}, whose single
            // member replaces the baseline's or is added to it.
            const QJsonObject patch = objectOf("{" + change + "}");
            json.insert(patch.begin().key(), patch.begin().value());
        }
        EXPECT_EQ(failure([&json]() { CloudOAuthResult::fromJson(json); }), QLatin1String(c.outcome)) << c.change;
    }
    // The fraction is cut off, not rounded: 1700000000.9 reads as 1700000000.
    QJsonObject real = objectOf(validResult);
    real.insert(QStringLiteral("expires_at"), 1.7e9 + 0.9);
    EXPECT_EQ(CloudOAuthResult::fromJson(real).expiresAt, 1700000000);
}

TEST(CloudOAuthResultReading, TheStoredFormKeepsItsOrderAndReadsBackTheSame)
{
    const CloudOAuthResult result = CloudOAuthResult::fromJson(objectOf(validResult));
    const QByteArray stored = result.toJson(QStringLiteral("dropbox"), QStringLiteral("https://broker")).text();
    // Compared as bytes because a QJsonObject does not keep insertion order and would hide a
    // changed member order. The absent name and avatar are written as empty strings.
    EXPECT_EQ(stored, QByteArray(R"({"provider":"dropbox","backend_url":"https://broker","access_token":"a",)"
                                 R"("refresh_token":"r","expires_at":1700000000,"refresh_generation":2,)"
                                 R"("provider_uid":"u","binding_id":"b","display_name":"","avatar_url":""})"));
    EXPECT_EQ(CloudOAuthResult::fromJson(objectOf(stored)), result);
}

TEST(PendingCloudOAuthReading, PurposeProviderAndMountFollowTheirRules)
{
    const QByteArray session = R"("session":{"session_id":"s","auth_url":"https://b/a","expires_at":"2030-01-02T03:04:05Z"})";
    // An absent or null purpose means a mount. For sync a null mount_id is fine but 3 is refused;
    // baidu_netdisk and the purpose backup are refused by code, while wrong JSON types give a
    // FormatException.
    const struct {
        const char* members;
        const char* outcome;
    } cases[] = {
        {R"("provider":"onedrive","backend_url":"https://b",)", "mount"},
        {R"("provider":"onedrive","backend_url":"https://b","purpose":null,)", "mount"},
        {R"("provider":"dropbox","backend_url":"https://b","purpose":"sync","mount_id":null,)", "sync"},
        {R"("provider":"dropbox","backend_url":"https://b","purpose":"sync","mount_id":3,)", "INVALID_PENDING_AUTH"},
        {R"("provider":"baidu_netdisk","backend_url":"https://b",)", "INVALID_PENDING_AUTH"},
        {R"("provider":"onedrive","backend_url":"https://b","purpose":"backup",)", "INVALID_PENDING_AUTH"},
        {R"("provider":"onedrive","backend_url":5,)", "FormatException: Invalid pending sign-in: backend_url"},
        {R"("provider":"onedrive","backend_url":"https://b","mount_id":"3",)",
         "FormatException: Invalid pending sign-in: mount_id"},
        {R"("provider":"onedrive","backend_url":"https://b","binding_id":[],)",
         "FormatException: Invalid pending sign-in: binding_id"},
    };
    for (const auto& c : cases) {
        const QJsonObject json = objectOf("{" + QByteArray(c.members) + session + "}");
        QString outcome;
        try {
            outcome = PendingCloudOAuth::fromJson(json).isSync ? QStringLiteral("sync") : QStringLiteral("mount");
        } catch (const CloudOAuthException& error) {
            outcome = error.code();
        } catch (const TarvoError& error) {
            outcome = error.toString();
        }
        EXPECT_EQ(outcome, QLatin1String(c.outcome)) << c.members;
    }
    EXPECT_EQ(failure([]() {
                  CloudOAuthSession::fromJson(objectOf(R"({"session_id":"s","auth_url":"x","expires_at":"soon"})"));
              }),
              QStringLiteral("FormatException: Invalid sign-in session expiry"));
}

TEST(PendingCloudOAuthReading, ARecordWrittenReadsBackEqualWithAndWithoutItsResult)
{
    PendingCloudOAuth pending;
    pending.provider = QStringLiteral("onedrive");
    pending.backendUrl = QStringLiteral("https://broker");
    pending.mountId = 7;
    pending.bindingId = QStringLiteral("b");
    // The slash in the id, the URL's query and the 250 ms must survive writing; an expiry stored
    // in whole seconds would fail the comparison below.
    pending.session = {QStringLiteral("s/1"), QUrl(QStringLiteral("https://broker/auth?x=1")),
                       QDateTime::fromSecsSinceEpoch(1900000000, Qt::UTC).addMSecs(250)};
    const QByteArray bare = pending.toJson();
    EXPECT_FALSE(bare.contains("\"result\""));
    EXPECT_TRUE(bare.startsWith(R"({"provider":"onedrive","backend_url":"https://broker","mount_id":7,"purpose":"mount",)"));
    EXPECT_EQ(PendingCloudOAuth::fromJson(objectOf(bare)), pending);
    pending.result = CloudOAuthResult::fromJson(objectOf(validResult));
    EXPECT_EQ(PendingCloudOAuth::fromJson(objectOf(pending.toJson())), pending);
}

// Inputs the fuzz target found: each reads as a refusal, or as a record that writes back the same.
TEST(PendingCloudOAuthReading, EveryFuzzingFindIsRefusedOrReadsBackTheSame)
{
    const QDir dir(fixturePath(QStringLiteral("fuzz/cloud_oauth_json")));
    const QStringList names = dir.entryList(QDir::Files);
    // An empty or missing folder would let the loop below pass without checking anything.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::optional<QJsonValue> value = cloud_json::parse(file.readAll());
        ASSERT_TRUE(value && value->isObject()) << name.toStdString();
        // Both endings are accepted: a TarvoError is swallowed, and a record that reads must equal
        // itself after being written and read again. Another kind of exception fails the test.
        try {
            const PendingCloudOAuth pending = PendingCloudOAuth::fromJson(value->toObject());
            EXPECT_EQ(PendingCloudOAuth::fromJson(objectOf(pending.toJson())), pending) << name.toStdString();
        } catch (const TarvoError&) {
        }
    }
    // The id and expiry are valid, so the caret in auth_url is what causes the refusal.
    EXPECT_EQ(failure([]() {
                  CloudOAuthSession::fromJson(objectOf(R"({"session_id":"s","auth_url":"https://b/^","expires_at":"2030-01-02T03:04:05Z"})"));
              }),
              QStringLiteral("FormatException: Invalid sign-in session: auth_url"));
}

TEST(BrokerAnswerCheck, StatusAndBodyGiveTheAnswerOrTheCode)
{
    // The body's form is judged before the status: an array gives INVALID_OAUTH_RESPONSE even with
    // 500, and so does an empty body with 200. For an object, 200 and 201 pass, and an error
    // status gives the body's code, or OAUTH_FAILED when that is absent or not a string. Token
    // text inside a code comes out redacted.
    const struct {
        int status;
        const char* body;
        const char* outcome;
    } cases[] = {
        {200, R"({"a":1})", "ok"},
        {201, R"({})", "ok"},
        {404, R"({"code":"SESSION_NOT_FOUND"})", "SESSION_NOT_FOUND"},
        {409, R"({"code":"TOKEN_OUT_OF_SYNC","message":"x"})", "TOKEN_OUT_OF_SYNC"},
        {400, R"({})", "OAUTH_FAILED"},
        {400, R"({"code":5})", "OAUTH_FAILED"},
        {500, R"([1,2])", "INVALID_OAUTH_RESPONSE"},
        {200, R"("text")", "INVALID_OAUTH_RESPONSE"},
        {200, "", "INVALID_OAUTH_RESPONSE"},
        {500, "<html>Bad gateway</html>", "FormatException: The sign-in service answered something that is not JSON"},
        {400, R"({"code":"access_token=SECRET"})", "access_token=<redacted>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&c]() { CloudOAuthClient::checkAnswer(c.status, c.body); }), QLatin1String(c.outcome))
            << c.status << " " << c.body;
    }
}

TEST(CloudJson, HostileNestingAndSizeAreRefusedBeforeParsing)
{
    // A million brackets: the depth scan stops one past its limit.
    const QByteArray deep(1'000'000, '[');
    EXPECT_EQ(cloud_json::nestingDepth(deep), cloud_json::maxDepth + 1);
    // The size limit is raised to 4 MiB so that depth, not the 1,000,000 bytes, is the reason for
    // refusal.
    EXPECT_FALSE(cloud_json::parse(deep, qint64(4) << 20));
    // 2,097,152 spaces and an object one level deep: valid JSON, refused for its size under the
    // default limit.
    EXPECT_FALSE(cloud_json::parse(QByteArray(2 << 20, ' ') + "{}"));
    // Brackets inside strings do not count.
    EXPECT_EQ(cloud_json::nestingDepth(R"({"a":"[[[[[[","b":[1]})"), 2);
    EXPECT_TRUE(cloud_json::parse(QByteArray(31, '[') + QByteArray(31, ']')));
    EXPECT_EQ(cloud_json::parse("7")->toInt(), 7);
    // Text after a complete value makes the whole parse fail; the valid object before it is not
    // returned.
    EXPECT_FALSE(cloud_json::parse("{\"a\":1} junk"));
}

TEST(BaiduOAuthResultReading, ExpiryGenerationAndUidReadByTheirLooseRules)
{
    // A number, digits in a string and an ISO date in a string give the same count of seconds,
    // with 1700000000.7 cut down. What cannot be read as a time gives 0 instead of a refusal,
    // unlike CloudOAuthResult, which refuses both an expiry of 0 and one held in a string.
    const struct {
        const char* expires;
        qint64 seconds;
    } expiries[] = {
        {"1700000000", 1700000000}, {"\"1700000000\"", 1700000000}, {"\"2023-11-14T22:13:20Z\"", 1700000000},
        {"1700000000.7", 1700000000}, {"\"soon\"", 0}, {"null", 0}, {"true", 0},
    };
    for (const auto& c : expiries) {
        // expires is pasted in as raw JSON, so a row carries its own quotes when it means a
        // string. The empty refresh_token is accepted.
        const QJsonObject json = objectOf(R"({"access_token":"a","refresh_token":"","binding_id":"b","expires_at":)" +
                                          QByteArray(c.expires) + "}");
        EXPECT_EQ(BaiduOAuthResult::fromJson(json).expiresAt, c.seconds) << c.expires;
    }
    const BaiduOAuthResult loose =
        BaiduOAuthResult::fromJson(objectOf(R"({"access_token":"a","refresh_token":"r","binding_id":"b","provider_uid":42})"));
    EXPECT_EQ(loose.providerUid, QStringLiteral("42"));
    EXPECT_EQ(loose.refreshGeneration, 0);
    EXPECT_EQ(failure([]() { BaiduOAuthResult::fromJson(objectOf(R"({"access_token":"","refresh_token":"r","binding_id":"b"})")); }),
              QStringLiteral("INVALID_OAUTH_RESULT"));
    EXPECT_EQ(failure([]() { BaiduOAuthResult::fromJson(objectOf(R"({"access_token":"a","refresh_token":"r"})")); }),
              QStringLiteral("FormatException: Invalid Baidu sign-in result: binding_id"));
    // backend_url comes last here, whereas the stored form of CloudOAuthResult has it second.
    EXPECT_TRUE(BaiduOAuthResult::fromJson(objectOf(R"({"access_token":"a","refresh_token":"r","binding_id":"b"})"))
                    .toCredentialJson(QStringLiteral("https://x"))
                    .text()
                    .endsWith(R"("avatar_url":"","backend_url":"https://x"})"));
}

TEST(BaiduBrokerAnswers, SessionAndRefreshAnswersAreJudgedInTheirOrder)
{
    const auto response = [](int status, const char* body) {
        CloudHttpResponse answer;
        answer.status = status;
        answer.body = body;
        return answer;
    };
    const char* tokens = R"({"access_token":"a","refresh_token":"r","binding_id":"b"})";
    // For a session, the body must be an object before 202 can mean pending, so 202 with an empty
    // body is an error. For a refresh, TOKEN_BINDING_REQUIRED wins even with 409; a 409 with
    // another code means out of sync, and so does TOKEN_OUT_OF_SYNC with 200. The 403 row shows an
    // unrelated code ending as a plain HttpException.
    const struct {
        bool refresh;
        int status;
        const char* body;
        const char* outcome;
    } cases[] = {
        {false, 200, R"({"status":"pending"})", "pending"},
        {false, 202, R"({})", "pending"},
        {false, 202, "", "HttpException: Invalid Baidu OAuth response"},
        {false, 200, "[]", "HttpException: Invalid Baidu OAuth response"},
        {false, 200, tokens, "ok"},
        {false, 404, R"({"code":"SESSION_NOT_FOUND"})", "BaiduOAuthException: SESSION_NOT_FOUND"},
        {false, 400, R"({})", "BaiduOAuthException: OAUTH_FAILED"},
        {true, 200, tokens, "ok"},
        {true, 409, R"({"code":"ANYTHING"})", "BaiduTokenOutOfSync"},
        {true, 200, R"({"code":"TOKEN_OUT_OF_SYNC"})", "BaiduTokenOutOfSync"},
        {true, 400, R"({"code":"TOKEN_BINDING_REQUIRED"})", "BaiduTokenBindingRequired"},
        {true, 409, R"({"code":"TOKEN_BINDING_REQUIRED"})", "BaiduTokenBindingRequired"},
        {true, 403, R"({"code":"FORBIDDEN"})", "HttpException: Refresh token failed"},
    };
    for (const auto& c : cases) {
        QString outcome;
        try {
            if (c.refresh) {
                BaiduNetdiskOAuthClient::refreshResultOf(response(c.status, c.body));
                outcome = QStringLiteral("ok");
            } else {
                outcome = BaiduNetdiskOAuthClient::sessionResultOf(response(c.status, c.body)) ? QStringLiteral("ok")
                                                                                               : QStringLiteral("pending");
            }
        } catch (const TarvoError& error) {
            outcome = error.toString();
        }
        EXPECT_EQ(outcome, QLatin1String(c.outcome)) << c.refresh << " " << c.status << " " << c.body;
    }
}

TEST(DrivePaths, NormalizedJoinedAndRefusedAsTheDrivesNeed)
{
    // Backslashes count as slashes, and empty and "." segments are dropped: a\b/./c/ gives /a/b/c.
    // A segment that is exactly ".." is refused rather than resolved, also when written with
    // backslashes, while x..y is an ordinary name.
    const struct {
        const char* path;
        const char* normalized;
    } cases[] = {
        {"", "/"}, {"/", "/"}, {"//", "/"}, {".", "/"}, {"a\\b/./c/", "/a/b/c"}, {"/x..y/z", "/x..y/z"},
        {"a/../b", "Invalid argument(s): Parent traversal is not a cloud path"},
        {"\\..\\etc", "Invalid argument(s): Parent traversal is not a cloud path"},
    };
    for (const auto& c : cases) {
        QString outcome;
        try {
            outcome = OAuthDriveService::normalizePath(QString::fromUtf8(c.path));
        } catch (const TarvoError& error) {
            outcome = error.toString();
        }
        EXPECT_EQ(outcome, QLatin1String(c.normalized)) << c.path;
    }
}

TEST(DropboxHeaderArguments, EveryNonAsciiUnitIsEscapedInLowercase)
{
    // Escaping works per UTF-16 unit: U+00E9 gives one escape, while U+1F600 gives the surrogate
    // pair d83d and de00.
    const QByteArray arg = DropboxService::headerJson(QString::fromUtf8("{\"path\":\"/caf\u00e9 \U0001F600.epub\"}").toUtf8());
    EXPECT_EQ(arg, QByteArray(R"({"path":"/caf\u00e9 \ud83d\ude00.epub"})"));
    for (const char byte : arg) {
        // The cast matters where plain char is unsigned: there a byte above 127 would compare as
        // non-negative and pass.
        EXPECT_GE(static_cast<signed char>(byte), 0);
    }
}

TEST(DriveRangeAnswers, OnlyAMatchingContentRangeAndLengthAreAccepted)
{
    // Asking for 0 to 99 of a 50 byte file accepts 0-49 with 50 bytes, but not with 49. A shifted
    // range (1-10 for 0-9) or one past the requested end (0-100 for 0-99) is refused even though
    // its body length fits. An unknown total, written as *, is accepted; a trailing space, an
    // empty header value or an end before the start is not.
    const struct {
        const char* contentRange;
        int bodyBytes;
        qint64 start;
        qint64 end;
        bool accepted;
    } cases[] = {
        {"bytes 0-0/10", 1, 0, 0, true},
        {"bytes 0-49/50", 50, 0, 99, true},
        {"bytes 10-19/*", 10, 10, 19, true},
        {"bytes 0-49/50", 49, 0, 99, false},
        {"bytes 1-10/50", 10, 0, 9, false},
        {"bytes 0-100/200", 101, 0, 99, false},
        {"bytes 0-9/50 ", 10, 0, 9, false},
        {"", 10, 0, 9, false},
        {"bytes 9-0/50", 0, 9, 9, false},
    };
    for (const auto& c : cases) {
        CloudHttpResponse response;
        response.status = 206;
        response.body = QByteArray(c.bodyBytes, 'x');
        response.headers.append({QByteArray("Content-Range"), QByteArray(c.contentRange)});
        // A StateError with the one shared message counts as a refusal; an exception of another
        // type escapes and fails the test.
        bool accepted = true;
        try {
            OAuthDriveService::checkedRange(response, c.start, c.end);
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid cloud range response"));
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.contentRange;
    }
}

} // namespace
