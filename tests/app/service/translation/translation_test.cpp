/*
 * Runs the Baidu, Microsoft and Google translation clients against a local Python server and
 * checks what they send, what they return and how their failures read. The suite starts one server
 * process, learns its port from a file and skips its tests when the server can't be started. SetUp
 * empties the server's request log before each test; tests that make several calls also reset it
 * between them, because they count requests. Injected endpoints point the clients at the local
 * address and supply the keys, and an injected clock fixes the Baidu salt. The failure tests also
 * look for keys and signatures in the text a person would see.
 */
#include "app/generated/l10n.h"
#include "app/service/translation/baidu_translate.h"
#include "app/service/translation/bing_translate.h"
#include "app/service/translation/google_translate.h"
#include "app/service/user_error_text.h"
#include "platform/locale_code.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Contains "&" and "#", which would cut a query short if sent raw. Its encoded form,
// "tarvo%26id%231", differs from the plain one, so leaks have to be looked for in both.
const QString baiduAppId = QStringLiteral("tarvo&id#1");
const QString baiduKey = QStringLiteral("baidu-secret-key");
const QString bingKey = QStringLiteral("bing-subscription-key");
const QString googleKey = QStringLiteral("google-api-key");

TranslateCredentials goodKeys()
{
    return {baiduAppId, baiduKey, bingKey, QStringLiteral("eastasia"), googleKey};
}

// The stand-in of translate_stand_in.py, one per test suite.
class TranslateStandIn {
public:
    // Starts the script and waits for the file in which it writes its port. Returns false when
    // python3 is missing, the process doesn't start or the file can't be opened; the suite then
    // skips its tests instead of failing.
    bool start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) {
            return false;
        }
        const QString portFile = dir_.filePath(QStringLiteral("port"));
        server_.setProgram(QStringLiteral("python3"));
        server_.setArguments({QStringLiteral(TARVO_SOURCE_DIR "/tests/app/service/translation/translate_stand_in.py"),
                              QStringLiteral("--port-file"), portFile});
        // Lets the script's error output, such as a Python traceback, appear among the test
        // output.
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start();
        if (!server_.waitForStarted(int(hangDeadline.count()))) {
            return false;
        }
        QFile file(portFile);
        // The file's appearance is the sign that the server is ready. If it still isn't there when
        // the wait ends, open() fails below and start() reports it.
        processEventsUntil([&file]() { return file.exists(); });
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        base_ = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(file.readAll()).trimmed();
        return true;
    }
    // kill() only asks for the end of the process. Waiting afterwards makes sure that it has gone
    // before the QProcess and the port file's directory are destroyed.
    ~TranslateStandIn()
    {
        server_.kill();
        server_.waitForFinished(int(hangDeadline.count()));
    }
    const QString& base() const { return base_; }

    // Fetches the log from the server itself. These control calls aren't logged, since tests
    // expect a size of 0 right after a reset. An answer that isn't the expected JSON gives an
    // empty array.
    QJsonArray requests() const
    {
        const HttpResponse response = runTask(NetworkTools::getRequest(base_ + QStringLiteral("/__log")));
        return QJsonDocument::fromJson(response.body).object().value(QStringLiteral("requests")).toArray();
    }
    void reset() const { runTask(NetworkTools::postRequest(base_ + QStringLiteral("/__reset"), QJsonObject())); }

private:
    // Declared first and so destroyed last, after the process that writes into it.
    QTemporaryDir dir_;
    QProcess server_;
    QString base_;
};

} // namespace

class TranslationServicesTest : public ::testing::Test {
protected:
    // Leaves `standIn` null when the start fails, which is the sign SetUp uses to skip. One
    // process serves the whole suite, so state on the server carries over unless it is reset.
    static void SetUpTestSuite()
    {
        standIn = new TranslateStandIn;
        if (!standIn->start()) {
            delete standIn;
            standIn = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete standIn;
        standIn = nullptr;
    }
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies may
        // use `standIn` without checking it.
        if (!standIn) {
            GTEST_SKIP() << "python3 is needed for the translation stand-in";
        }
        standIn->reset();
    }

    // The endpoint the app uses, on the stand-in's address and without the https rule.
    TranslateEndpoint endpoint(TranslateCredentials keys = goodKeys()) const
    {
        TranslateEndpoint result;
        result.base = standIn->base();
        // Takes the app's own request policy and relaxes only the https rule, so its other limits,
        // such as the response size that the HUGE cases run into, are the ones under test.
        result.policy = detail::translateRequestPolicy();
        result.policy.httpsOnly = false;
        // The endpoint asks for credentials through a callback. The keys are captured by value
        // because the parameter is gone by the time a service calls it.
        result.credentials = [keys]() { return keys; };
        return result;
    }
    // Expects exactly one logged request since the last reset. The size check doesn't stop the
    // test, so an empty log is handled separately before first() is called.
    QJsonObject onlyRequest() const
    {
        const QJsonArray all = standIn->requests();
        EXPECT_EQ(all.size(), 1);
        return all.isEmpty() ? QJsonObject() : all.first().toObject();
    }

    static inline TranslateStandIn* standIn = nullptr;
};

TEST_F(TranslationServicesTest, BaiduSignsTheRawTextAndSendsEveryValueWhole)
{
    // The fixed clock makes the salt, and with it the signature, predictable: the salt is this
    // number of milliseconds written as text.
    BaiduTranslate baidu(endpoint(), []() { return qint64(1700000000123); });
    const QString text = QStringLiteral("a b&c=d+e\n第二段");
    // Each line comes back with its own "[zh] ", so the line break reached the server and the
    // translated entries were joined with a line break again.
    EXPECT_EQ(runTask(baidu.translateText(text, QStringLiteral("auto"), QStringLiteral("zh"))),
              QStringLiteral("[zh] a b&c=d+e\n[zh] 第二段"));
    const QJsonObject request = onlyRequest();
    // The stand-in checked the sign with hashlib over what arrived.
    EXPECT_TRUE(request.value(QStringLiteral("signature_valid")).toBool());
    EXPECT_EQ(request.value(QStringLiteral("names")).toArray(),
              QJsonArray({"q", "from", "to", "appid", "salt", "sign"}));
    const QJsonObject given = request.value(QStringLiteral("given")).toObject();
    EXPECT_EQ(given.value(QStringLiteral("appid")).toString(), baiduAppId);
    EXPECT_EQ(given.value(QStringLiteral("salt")).toString(), QStringLiteral("1700000000123"));
    EXPECT_EQ(given.value(QStringLiteral("from")).toString(), QStringLiteral("auto"));
    const QString path = request.value(QStringLiteral("path")).toString();
    // Every character with a meaning in a query is escaped: space %20, & %26, = %3D, + %2B and the
    // line break %0A. A bare plus could be read as a space, and the signature over the raw text
    // would no longer match. %E7%AC%AC is the first Chinese character in UTF-8.
    EXPECT_TRUE(path.startsWith(QStringLiteral("/api/trans/vip/translate?q=a%20b%26c%3Dd%2Be%0A%E7%AC%AC"))) << path.toStdString();
    EXPECT_TRUE(path.contains(QStringLiteral("&appid=tarvo%26id%231&"))) << path.toStdString();
}

TEST_F(TranslationServicesTest, MicrosoftSendsKeyRegionAndTextAndLeavesAnUnknownSourceOut)
{
    struct Case {
        QString from;
        QString to;
        QJsonArray query;
    };
    // The app's codes are mapped to Microsoft's: zh to zh-Hans, jp to ja, kor to ko. Both "auto"
    // and the unknown "xx" leave "from" out of the query instead of sending a code the service
    // doesn't know.
    const Case cases[] = {
        {QStringLiteral("auto"), QStringLiteral("zh"), QJsonArray{QJsonArray{"api-version", "3.0"}, QJsonArray{"to", "zh-Hans"}}},
        {QStringLiteral("en"), QStringLiteral("jp"),
         QJsonArray{QJsonArray{"api-version", "3.0"}, QJsonArray{"from", "en"}, QJsonArray{"to", "ja"}}},
        {QStringLiteral("xx"), QStringLiteral("kor"), QJsonArray{QJsonArray{"api-version", "3.0"}, QJsonArray{"to", "ko"}}},
    };
    BingTranslate bing(endpoint());
    for (const Case& c : cases) {
        standIn->reset();
        // The last query pair is the target language, so the first case expects the text after
        // "[zh-Hans] ".
        const QString expected = QStringLiteral("[%1] \"Hi\" & bye").arg(c.query.last().toArray().at(1).toString());
        EXPECT_EQ(runTask(bing.translateText(QStringLiteral("\"Hi\" & bye"), c.from, c.to)), expected);
        const QJsonObject request = onlyRequest();
        EXPECT_EQ(request.value(QStringLiteral("query")).toArray(), c.query) << c.from.toStdString();
        // The quotes and the ampersand must arrive unchanged after JSON parsing, in a list with a
        // single object.
        const QJsonArray sent{QJsonObject{{QStringLiteral("Text"), QStringLiteral("\"Hi\" & bye")}}};
        EXPECT_EQ(request.value(QStringLiteral("parsed")).toArray(), sent);
        QStringList headers;
        // Each logged header is a pair of name and value. Joined as "Name: value", one contains()
        // checks both, including upper and lower case.
        for (const QJsonValue& header : request.value(QStringLiteral("headers")).toArray()) {
            headers.append(header.toArray().at(0).toString() + QStringLiteral(": ") + header.toArray().at(1).toString());
        }
        EXPECT_TRUE(headers.contains(QStringLiteral("Ocp-Apim-Subscription-Key: bing-subscription-key")));
        EXPECT_TRUE(headers.contains(QStringLiteral("Ocp-Apim-Subscription-Region: eastasia")));
        EXPECT_TRUE(headers.contains(QStringLiteral("Content-Type: application/json; charset=UTF-8")));
    }
}

TEST_F(TranslationServicesTest, GoogleWritesItsMembersInTheDocumentedOrder)
{
    GoogleTranslate google(endpoint());
    EXPECT_EQ(runTask(google.translateText(QStringLiteral("hello"), QStringLiteral("en"), QStringLiteral("kor"))),
              QStringLiteral("[ko] hello"));
    QJsonObject request = onlyRequest();
    // A known source language is added as the last member. With "auto", as checked below, it is
    // left out altogether.
    EXPECT_EQ(request.value(QStringLiteral("members")).toArray(), QJsonArray({"q", "target", "key", "format", "source"}));
    EXPECT_EQ(request.value(QStringLiteral("values")).toObject().value(QStringLiteral("format")).toString(), QStringLiteral("text"));

    // Without this reset onlyRequest() would find two entries.
    standIn->reset();
    runTask(google.translateText(QStringLiteral("hello"), QStringLiteral("auto"), QStringLiteral("zh")));
    request = onlyRequest();
    EXPECT_EQ(request.value(QStringLiteral("members")).toArray(), QJsonArray({"q", "target", "key", "format"}));
    // The same "zh" becomes zh-CN here and zh-Hans for Microsoft, so each service needs its own
    // mapping.
    EXPECT_EQ(request.value(QStringLiteral("values")).toObject().value(QStringLiteral("target")).toString(), QStringLiteral("zh-CN"));
}

TEST_F(TranslationServicesTest, EveryFailureReadsAsOneSentenceWithoutKeysOrSigns)
{
    enum Service { baidu, bing, google };
    struct Case {
        Service service;
        QString text;
        TranslateCredentials keys;
        QString to;
        QString failure; // the whole text, or its start when it ends in "…"
        // Whether a request has to reach the server. Missing keys and an unsupported target must
        // be refused before anything is sent.
        bool sent;
    };
    TranslateCredentials wrong = goodKeys();
    // Replaces only the keys. The Baidu app ID and the Bing region stay valid, so the requests get
    // past the local checks and are refused by the server.
    wrong.baiduAppKey = wrong.bingAppKey = wrong.googleAppKey = QStringLiteral("wrong-key");
    const QString zh = QStringLiteral("zh");
    const QString failed = QStringLiteral("Failed to translate text: ");
    const Case cases[] = {
        {baidu, "x", TranslateCredentials{"", baiduKey}, zh, "Baidu Translate App ID or App Key is not set.", false},
        {baidu, "x", TranslateCredentials{baiduAppId, ""}, zh, "Baidu Translate App ID or App Key is not set.", false},
        {bing, "x", TranslateCredentials{"", "", bingKey, ""}, zh, "Bing Translate API key or region is not set.", false},
        {google, "x", TranslateCredentials{}, zh, "Google Translate API key is not set.", false},
        {google, "x", goodKeys(), QStringLiteral("auto"), "Target language not supported", false},
        {baidu, "x", wrong, zh, failed + "Exception: Invalid Sign", true},
        {baidu, "ERR401", goodKeys(), zh, failed + "Exception: UNAUTHORIZED USER", true},
        // Microsoft checks the kind of the answer before its status: a 401 object is a mismatch.
        {bing, "ERR401", goodKeys(), zh, failed + "FormatException: The answer of Bing Translate API is not a JSON list", true},
        {google, "x", wrong, zh,
         failed + "Exception: Error from Google Translate API: 403 - API key not valid. Please pass a valid API key.", true},
        {google, "ERR401", goodKeys(), zh,
         failed + "Exception: Error from Google Translate API: 401 - Request had invalid authentication credentials", true},
        {baidu, "HTML200", goodKeys(), zh, failed + "FormatException: The answer of Baidu Translate API is not JSON…", true},
        {bing, "HTML200", goodKeys(), zh, failed + "FormatException: The answer of Bing Translate API is not JSON…", true},
        {google, "CUTOFF", goodKeys(), zh, failed + "FormatException: The answer of Google Translate API is not JSON…", true},
        {baidu, "CUTOFF", goodKeys(), zh, failed + "FormatException: The answer of Baidu Translate API is not JSON…", true},
        {baidu, "HUGE", goodKeys(), zh, failed + "HttpException: Response larger than 1048576 bytes", true},
        {google, "HUGE", goodKeys(), zh, failed + "HttpException: Response larger than 1048576 bytes", true},
        {baidu, "NOTTEXT", goodKeys(), zh, failed + "FormatException: A translation entry of Baidu Translate API has no text", true},
        {bing, "NOTTEXT", goodKeys(), zh, failed + "Exception: Unknown error from Bing Translate API.", true},
        {google, "NOTTEXT", goodKeys(), zh, failed + "Exception: Unknown error from Google Translate API.", true},
    };
    for (const Case& c : cases) {
        standIn->reset();
        std::unique_ptr<TranslateInterface> service =
            createTranslateService(c.service == bing ? "bing" : c.service == google ? "google" : "baidu", endpoint(c.keys));
        const QString shown = failureOf(service->translateText(c.text, QStringLiteral("auto"), c.to));
        const QString label = c.text + QStringLiteral(" -> ") + shown;
        if (c.failure.endsWith(QStringLiteral("…"))) {
            // The ellipsis is a single QChar, so chopped(1) leaves the fixed start. What follows
            // it is the JSON parser's own detail and isn't compared.
            EXPECT_TRUE(shown.startsWith(c.failure.chopped(1))) << label.toStdString();
        } else {
            EXPECT_EQ(shown, c.failure) << label.toStdString();
        }
        // Also catches a retry: a failed call may have sent one request at most.
        EXPECT_EQ(standIn->requests().size(), c.sent ? 1 : 0) << label.toStdString();
        // The app ID counts as a secret here too, although it isn't a key.
        for (const QString& secret : {baiduAppId, baiduKey, bingKey, googleKey, QStringLiteral("wrong-key")}) {
            EXPECT_FALSE(shown.contains(secret)) << label.toStdString();
        }
    }
}

// The failure keeps the service's words for the log; the person is told in their own
// language what to do.
TEST_F(TranslationServicesTest, AKeyNotSetIsToldInTheUsersLanguage)
{
    // The language is global state, so English is loaded again at the end for the tests that
    // follow.
    S::load(LocaleCode(QStringLiteral("zh")));
    for (const char* engine : {"baidu", "bing", "google"}) {
        standIn->reset();
        std::exception_ptr failure;
        try {
            runTask(createTranslateService(engine, endpoint(TranslateCredentials{}))->translateText("x", "auto", "zh"));
        } catch (const std::exception&) {
            // The exception pointer keeps the exception alive beyond the handler, so userErrorText
            // can inspect its type afterwards and not just its message.
            failure = std::current_exception();
        }
        // One localised sentence covers all three engines, although their own messages for a
        // missing key differ.
        EXPECT_EQ(userErrorText(failure), S::texts().translateKeyMissing()) << engine;
        EXPECT_EQ(standIn->requests().size(), 0) << engine;
    }
    S::load(LocaleCode(QStringLiteral("en")));
}

TEST_F(TranslationServicesTest, ADeadServerFailsWithoutQuotingTheSignedAddress)
{
    // A copy of the working endpoint with valid keys, so the services get past their own checks
    // and fail only when connecting. Port 1 on the local machine normally has no listener.
    TranslateEndpoint dead = endpoint();
    dead.base = QStringLiteral("http://127.0.0.1:1");
    for (const char* engine : {"baidu", "bing", "google"}) {
        const QString shown = failureOf(createTranslateService(engine, dead)->translateText("x", "auto", "zh"));
        // Only the start is compared, because the rest of the text comes from the network layer
        // and varies between systems.
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Failed to translate text: HttpException: "))) << shown.toStdString();
        // Looks for the signature parameter and for the app ID in both its encoded and its plain
        // form, since a network error may quote the full request address.
        for (const QString& secret : {QStringLiteral("sign="), QStringLiteral("tarvo%26id"), baiduAppId, bingKey, googleKey}) {
            EXPECT_FALSE(shown.contains(secret)) << shown.toStdString();
        }
    }
    // Two steps show here. The query is cut from the address starting at "?", which removes the
    // encoded app ID and the signature without having to know them. The plain app ID outside the
    // address is then replaced with "***". The words around them stay readable.
    EXPECT_EQ(detail::redactTranslateSecrets(
                  QStringLiteral("Error transferring http://h/api?q=x&appid=tarvo%26id%231&sign=abc - refused; tarvo&id#1"),
                  {baiduAppId}),
              QStringLiteral("Error transferring http://h/api - refused; ***"));
}
