/*
 * Checks how an update answer is fetched, parsed and turned into a decision, without any dialog.
 * Most cases start from one valid JSON body, replace a single part of it and compare the resulting
 * decision or error message. A local HTTPS server delivers the answers and records the requests,
 * which lets the tests show what was sent and what was refused before sending. The last tests
 * cover the time limit, the general JSON request helpers and the text forms of errors and
 * decisions.
 */
#include "app/errors/app_version_too_low.h"
#include "app/errors/http_error.h"
#include "app/service/app_update_info.h"
#include "app/service/check_update_service.h"
#include "app/service/network_tools.h"
#include "app/service/update_endpoint.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/https_test_server_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <variant>

namespace {

// A valid answer for build 100; each case replaces one part of it.
QByteArray responseBody(const QByteArray& data = {}, const QByteArray& code = "0")
{
    // The code is pasted in as raw JSON, so a caller chooses its type as well as its value: 1 is a
    // number, "\"0\"" a text and 0.0 a number with a fraction. Given data replaces the whole set
    // of default fields.
    const QByteArray fields = data.isEmpty() ? QByteArray(R"(
        "downloads": {"macos": "https://tarvo.top/mac.dmg", "windows": "https://tarvo.top/win.exe"},
        "latest_version": "1.2.0", "version_code": 120, "build_number": 100,
        "release_notes": "- faster", "force_update": false, "release_channel": "stable")")
                                             : data;
    return "{\"code\": " + code + ", \"data\": {" + fields + "}}";
}

// Swaps the first occurrence of a piece of the valid body, for example "build_number": 100 for
// "build_number": 1e2. The replaced text has to match the body byte for byte, spaces included. A
// pattern that is not found is reported by the expectation, so a change to the default body cannot
// quietly turn a case into something else.
QByteArray withFields(const QByteArray& replaced, const QByteArray& replacement)
{
    QByteArray body = responseBody();
    const qsizetype at = body.indexOf(replaced);
    EXPECT_GE(at, 0) << replaced.constData();
    return body.replace(at, replaced.size(), replacement);
}

using Expected = std::variant<AppUpdateAvailability, QString>; // a decision or an error message

// One row of the table: what the server sends, which build is installed and what has to come out.
// The name is printed when the row fails.
struct Case {
    const char* name;
    int status;
    QByteArray body;
    QString installedBuild;
    Expected expected;
};

// Brings decisions and error messages to one text form, so a row that expected a decision and got
// an error fails with both of them readable.
QString describe(const Expected& expected)
{
    return std::holds_alternative<QString>(expected) ? std::get<QString>(expected)
                                                     : toString(std::get<AppUpdateAvailability>(expected));
}

// Sends one row through the whole path of request, parsing and decision. Only TarvoError becomes a
// result; an exception of another type escapes and fails the test.
Expected decideAgainst(HttpsTestServer& server, const Case& row)
{
    server.setReply({row.status, row.body});
    CheckUpdateService::Environment environment{
        UpdateEndpoint(server.baseAddress(), HttpsTestServer::trustingClientConfiguration()), row.installedBuild,
        QStringLiteral("https://tarvo.top/")};
    try {
        return runTask(CheckUpdateService::decide(environment, QStringLiteral("en"))).availability;
    } catch (const TarvoError& error) {
        return error.message();
    }
}

} // namespace

// An update exists only when the published build is above the installed one; forcing matters only
// after that. With 100 published and 99 installed, a forced build of 100 makes the update
// required, while a forced build of 99 leaves it optional. The force flag makes it required even
// if the forced build is 1. With 100 installed, the flag changes nothing and the decision is none.
TEST(CheckUpdateServiceTest, DecidesFromEveryKindOfAnswer)
{
    using A = AppUpdateAvailability;
    // Whole numbers are judged by how they are written, not by their value: 100.0 and 1e2 both
    // equal 100 and are still refused, as is the text "100". A null latest_force_update counts as
    // absent, but an empty object is an error, since its build number is missing. The row for
    // downloads renames the original object to "unused" so that the body stays valid JSON and only
    // the type of downloads is wrong.
    const std::vector<Case> cases = {
        {"same build", 200, responseBody(), "100", A::none},
        {"newer build", 200, responseBody(), "99", A::optional},
        {"newer build, forced build above", 200, withFields("\"release_channel\"", "\"latest_force_update\": {\"build_number\": 100}, \"release_channel\""), "99", A::required},
        {"newer build, forced build is ours", 200, withFields("\"release_channel\"", "\"latest_force_update\": {\"build_number\": 99}, \"release_channel\""), "99", A::optional},
        {"force flag", 200, withFields("\"force_update\": false", "\"force_update\": true, \"latest_force_update\": {\"build_number\": 1}"), "99", A::required},
        {"force flag on the current build", 200, withFields("\"force_update\": false", "\"force_update\": true"), "100", A::none},
        {"null forced build", 200, withFields("\"release_channel\"", "\"latest_force_update\": null, \"release_channel\""), "99", A::optional},
        {"newer installed build", 200, responseBody(), "101", A::none},
        {"code not zero", 200, responseBody({}, "1"), "99", QStringLiteral("Update check response code is not zero")},
        {"code as text", 200, responseBody({}, "\"0\""), "99", QStringLiteral("Invalid code in update check response")},
        {"code with fraction", 200, responseBody({}, "0.0"), "99", QStringLiteral("Invalid code in update check response")},
        {"version_code as text", 200, withFields("\"version_code\": 120", "\"version_code\": \"120\""), "99", QStringLiteral("Invalid version_code in update check response")},
        {"build_number with fraction", 200, withFields("\"build_number\": 100", "\"build_number\": 100.0"), "99", QStringLiteral("Invalid build_number in update check response")},
        {"build_number with exponent", 200, withFields("\"build_number\": 100", "\"build_number\": 1e2"), "99", QStringLiteral("Invalid build_number in update check response")},
        {"build_number as text", 200, withFields("\"build_number\": 100", "\"build_number\": \"100\""), "99", QStringLiteral("Invalid build_number in update check response")},
        {"forced build with fraction", 200, withFields("\"release_channel\"", "\"latest_force_update\": {\"build_number\": 100.5}, \"release_channel\""), "99", QStringLiteral("Invalid build_number in update check response")},
        {"forced build missing", 200, withFields("\"release_channel\"", "\"latest_force_update\": {}, \"release_channel\""), "99", QStringLiteral("Invalid build_number in update check response")},
        {"forced build not an object", 200, withFields("\"release_channel\"", "\"latest_force_update\": 100, \"release_channel\""), "99", QStringLiteral("Invalid latest_force_update in update check response")},
        {"missing macos", 200, withFields("\"macos\": \"https://tarvo.top/mac.dmg\", ", ""), "99", QStringLiteral("Invalid macos in update check response")},
        {"windows not a text", 200, withFields("\"windows\": \"https://tarvo.top/win.exe\"", "\"windows\": 1"), "99", QStringLiteral("Invalid windows in update check response")},
        {"downloads not an object", 200, withFields("\"downloads\": {", "\"downloads\": \"x\", \"unused\": {"), "99", QStringLiteral("Invalid downloads in update check response")},
        {"force_update as text", 200, withFields("\"force_update\": false", "\"force_update\": \"false\""), "99", QStringLiteral("Invalid force_update in update check response")},
        {"missing release_channel", 200, withFields(", \"release_channel\": \"stable\"", ""), "99", QStringLiteral("Invalid release_channel in update check response")},
        {"missing data", 200, "{\"code\": 0}", "99", QStringLiteral("Invalid data in update check response")},
        {"not JSON", 200, "<html>busy</html>", "99", QStringLiteral("Invalid update check response")},
        {"an array", 200, "[1]", "99", QStringLiteral("Invalid update check response")},
        {"server error", 500, responseBody(), "99", QStringLiteral("Update check returned HTTP 500")},
        {"not found", 404, "", "99", QStringLiteral("Update check returned HTTP 404")},
        {"installed build not a number", 200, responseBody(), "1.0", QStringLiteral("Invalid installed build number: 1.0")},
    };
    // One server serves all rows, so its list of targets grows over the loop and can be checked
    // once at the end.
    HttpsTestServer server;
    for (const Case& row : cases) {
        const Expected got = decideAgainst(server, row);
        EXPECT_EQ(describe(got), describe(row.expected)) << row.name;
    }
    ASSERT_FALSE(server.targets().isEmpty());
    // Covers every request the server received: neither the installed build nor an earlier answer
    // changes the address that is asked.
    for (const QByteArray& target : server.targets()) {
        EXPECT_EQ(target, "/api/check_update/pc?lan=en");
    }
}

TEST(CheckUpdateServiceTest, ReadsEveryFieldOfAValidAnswer)
{
    // The forced build is set to 90, different from the published 100, so that the two build
    // numbers cannot be mistaken for each other below.
    const QByteArray body = withFields("\"release_channel\"", "\"latest_force_update\": {\"build_number\": 90}, \"release_channel\"");
    const AppUpdateInfo info = AppUpdateInfo::fromResponseBody(body);
    EXPECT_EQ(info.latestVersion(), QStringLiteral("1.2.0"));
    EXPECT_EQ(info.buildNumber(), 100);
    EXPECT_EQ(info.releaseNotes(), QStringLiteral("- faster"));
    EXPECT_FALSE(info.forceUpdate());
    EXPECT_EQ(info.forceUpdateBuildNumber(), 90);
    EXPECT_EQ(info.downloadUrls().value(QStringLiteral("macos")), QStringLiteral("https://tarvo.top/mac.dmg"));
    EXPECT_EQ(info.downloadUrls().value(QStringLiteral("windows")), QStringLiteral("https://tarvo.top/win.exe"));
    // A number in a text is not one: fraction and exponent characters inside strings count for nothing.
    EXPECT_NO_THROW(AppUpdateInfo::fromResponseBody(withFields("\"- faster\"", "\"1.5e3 changes: 2.0\"")));
}

TEST(CheckUpdateServiceTest, TakesOnlyHttpsDownloadAddresses)
{
    // Answers either the chosen download address or the parser's message. An empty entry leaves
    // the body without a linux address; otherwise the entry is pasted as raw JSON in front of
    // windows, which lets a case pass a number instead of a text.
    const auto downloadFor = [](const QByteArray& linuxEntry, const QString& website) -> QString {
        const QByteArray body = linuxEntry.isEmpty()
                                    ? responseBody()
                                    : withFields("\"windows\"", "\"linux\": " + linuxEntry + ", \"windows\"");
        try {
            return AppUpdateInfo::fromResponseBody(body).downloadUrlFor(website);
        } catch (const TarvoError& error) {
            return error.message();
        }
    };
    const QString site = QStringLiteral("https://tarvo.top/");
    // Without an entry for the running platform, the website address takes the place of the
    // download.
    EXPECT_EQ(downloadFor({}, site), site);
    EXPECT_EQ(downloadFor("\"https://tarvo.top/tarvo.AppImage\"", site), QStringLiteral("https://tarvo.top/tarvo.AppImage"));
    const QString invalidLinux = QStringLiteral("Invalid linux in update check response");
    // A scheme other than https gives the same message as a value of the wrong type, and it comes
    // up although the website could have served as a fallback. A bad entry is an error, not a
    // missing one.
    EXPECT_EQ(downloadFor("\"http://tarvo.top/tarvo.AppImage\"", site), invalidLinux);
    EXPECT_EQ(downloadFor("\"file:///usr/bin/sh\"", site), invalidLinux);
    EXPECT_EQ(downloadFor("\"javascript:alert(1)\"", site), invalidLinux);
    EXPECT_EQ(downloadFor("7", site), invalidLinux);
    // The fallback has to be https too. Its message names the download address, because no field
    // of the answer is at fault here.
    EXPECT_EQ(downloadFor({}, QStringLiteral("http://tarvo.top/")),
              QStringLiteral("Invalid download address in update check response"));
}

TEST(CheckUpdateServiceTest, TalksOnlyHttpsWithCheckedCertificates)
{
    HttpsTestServer server;
    server.setReply({200, responseBody()});
    // Turns one fetch into a text: the error message, or "no error" on success. Only HttpError is
    // caught, so a failure of another type fails the test.
    const auto failureOf = [](UpdateEndpoint endpoint) -> QString {
        try {
            runTask(UpdateEndpoint::fetchLatest(std::move(endpoint), QStringLiteral("en")));
            return QStringLiteral("no error");
        } catch (const HttpError& error) {
            return error.message();
        }
    };
    // Plain http is refused before anything is sent.
    QString plain = server.baseAddress();
    // Host and port stay those of the running server and only the scheme changes. A request sent
    // in spite of it would therefore show up in the connection count.
    plain.replace(QStringLiteral("https:"), QStringLiteral("http:"));
    EXPECT_EQ(failureOf(UpdateEndpoint(plain, HttpsTestServer::trustingClientConfiguration())),
              QStringLiteral("Refused address scheme: http"));
    EXPECT_EQ(server.connections(), 0);
    // Without the test authority the certificate is not trusted: the normal checks are on.
    EXPECT_NE(failureOf(UpdateEndpoint(server.baseAddress())), QStringLiteral("no error"));
    // The handshake fails before any HTTP request goes out. The server may have seen a connection,
    // so the recorded targets are checked and not the number of connections.
    EXPECT_TRUE(server.targets().isEmpty());
    // With it the same server answers.
    EXPECT_EQ(failureOf(UpdateEndpoint(server.baseAddress(), HttpsTestServer::trustingClientConfiguration())),
              QStringLiteral("no error"));
}

TEST(CheckUpdateServiceTest, GivesUpOnAServerThatDoesNotAnswer)
{
    HttpsTestServer server;
    server.setSilent(true);
    // Pins the normal limit, while the endpoint below gets 300 ms so that the test does not have
    // to wait 15 seconds.
    EXPECT_EQ(UpdateEndpoint::defaultTimeout, std::chrono::seconds(15));
    UpdateEndpoint endpoint(server.baseAddress(), HttpsTestServer::trustingClientConfiguration(),
                            std::chrono::milliseconds(300));
    try {
        runTask(UpdateEndpoint::fetchLatest(endpoint, QStringLiteral("en")));
        // Reached only if the fetch returned. Without this line, a fetch that succeeded would pass
        // the test unnoticed.
        FAIL() << "a silent server must time out";
    } catch (const HttpError& error) {
        // The message states the limit that was passed in, which shows that the endpoint used it
        // and not the default.
        EXPECT_EQ(error.message(), QStringLiteral("Request timed out after 300 ms"));
    }
}

TEST(NetworkToolsTest, SendsJsonAndReplacesTheQuery)
{
    HttpsTestServer server;
    server.setReply({201, "{\"ok\": true}"});
    HttpRequestPolicy policy;
    policy.tlsConfiguration = HttpsTestServer::trustingClientConfiguration();
    // The address already carries a query, so the requests below can show when it is replaced and
    // when it is kept.
    const QString address = server.baseAddress() + QStringLiteral("/api/items?old=1");

    // Empty headers leave the default JSON content type in place. The given query replaces the old
    // one as a whole: old=1 is gone and only lan=ja is sent.
    const HttpResponse posted = runTask(NetworkTools::postRequest(
        address, QJsonObject{{QStringLiteral("name"), QStringLiteral("a b")}}, {}, {{QStringLiteral("lan"), QStringLiteral("ja")}}, policy));
    EXPECT_EQ(posted.statusCode, 201) << "every status is an answer";
    EXPECT_EQ(posted.body, "{\"ok\": true}");
    // The opposite case: an empty query keeps old=1 from the address, and given headers take the
    // place of the default ones. The body is a bare JSON value, sent as the single character 5.
    const HttpResponse custom = runTask(NetworkTools::postRequest(
        address, QJsonValue(5), {{QStringLiteral("X-Token"), QStringLiteral("t")}}, {}, policy));
    EXPECT_EQ(custom.statusCode, 201);
    server.setReply({404, "gone"});
    // A 404 comes back as a response and does not throw. Judging the status is left to the caller,
    // as the update check does when it reports the HTTP status as an error.
    EXPECT_EQ(runTask(NetworkTools::getRequest(address, {}, policy)).statusCode, 404);

    // The checks below index the three requests in the order they were sent, so the count has to
    // be right first.
    ASSERT_EQ(server.requests().size(), 3);
    const auto& first = server.requests()[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/api/items?lan=ja");
    EXPECT_EQ(first.body, "{\"name\":\"a b\"}");
    // The head is lowered before the search, because HTTP header names are not case-sensitive.
    EXPECT_TRUE(first.head.toLower().contains("content-type: application/json"));
    const auto& second = server.requests()[1];
    EXPECT_EQ(second.target, "/api/items?old=1");
    EXPECT_EQ(second.body, "5");
    EXPECT_TRUE(second.head.contains("X-Token: t"));
    EXPECT_FALSE(second.head.toLower().contains("content-type: application/json")) << "given headers replace the default";
    EXPECT_EQ(server.requests()[2].method, "GET");
}

TEST(CheckUpdateServiceTest, NamesItsTextForms)
{
    // These texts are compared literally here, and the HttpException prefix also appears in the
    // log line that a failed check writes.
    EXPECT_EQ(errorText(AppVersionTooLow()), QStringLiteral("AppVersionTooLow"));
    EXPECT_EQ(toString(AppUpdateAvailability::required), QStringLiteral("AppUpdateAvailability.required"));
    EXPECT_EQ(HttpError(QStringLiteral("x")).toString(), QStringLiteral("HttpException: x"));
}
