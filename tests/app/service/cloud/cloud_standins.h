#pragma once

// The stand-ins' client for tests and benchmarks; no test framework here.

#include "app/service/cloud/baidu_netdisk_service.h"
#include "app/service/cloud/cloud_drive_endpoints.h"
#include "app/service/cloud/cloud_drive_session.h"
#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/cloud/cloud_secret_storage.h"
#include "tests/support/async_test.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QUrlQuery>

#include <memory>

// The broker, Graph and Dropbox stand-ins of scripts/services/cloud-standins.sh.
class CloudStandins {
public:
    // A variable that is set but empty counts as absent too, because base() would then give URLs
    // without a host.
    static bool available() { return !qEnvironmentVariableIsEmpty("TARVO_TEST_CLOUD"); }
    static QString base() { return qEnvironmentVariable("TARVO_TEST_CLOUD"); }
    static QString downloads() { return qEnvironmentVariable("TARVO_TEST_CLOUD_DOWNLOADS"); }

    // Client options trusting the stand-ins' test authority; checks stay on.
    static CloudHttpClientOptions trusting()
    {
        QFile file(qEnvironmentVariable("TARVO_TEST_CLOUD_CA"));
        file.open(QIODevice::ReadOnly);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
        CloudHttpClientOptions options;
        options.tlsConfiguration = configuration;
        return options;
    }
    static CloudDriveEndpoints endpoints()
    {
        CloudDriveEndpoints result;
        // One address serves all three roots, so requests differ by path, method and headers but
        // never by host.
        result.graphRoot = base();
        result.dropboxApi = base();
        result.dropboxContent = base();
        return result;
    }

    static BaiduNetdiskEndpoints baiduEndpoints()
    {
        BaiduNetdiskEndpoints result;
        result.apiHost = base();
        result.uploadHost = base();
        return result;
    }
    // A Cloudreve installed in a sub-folder of the stand-ins' host.
    static QString cloudreveSite() { return base() + QStringLiteral("/cloudreve"); }

    // Runs the request to its end before returning. A body that is not a JSON object comes back as
    // an empty object, so callers meet missing keys rather than a parse error.
    static QJsonObject control(const QString& route, const QJsonObject& arguments = {})
    {
        CloudHttpClient client(trusting());
        CloudHttpRequest request;
        // Only the log is fetched with GET; the other routes, /__get included, carry their
        // arguments in a POST body.
        request.method = route == QLatin1String("/__log") ? "GET" : "POST";
        request.url = QUrl(base() + route);
        request.body = QJsonDocument(arguments).toJson(QJsonDocument::Compact);
        // The cast comes before the shift, so the sum is done in 64 bits: 64 × 1,048,576 =
        // 67,108,864. File contents cross this call as Base64, four characters for three bytes, so
        // that matches a file of just under 48 MiB.
        request.maxBodyBytes = qint64(64) << 20;
        const CloudHttpResponse response = runTask(client.send(request));
        return QJsonDocument::fromJson(response.body).object();
    }
    static void reset() { control(QStringLiteral("/__reset")); }
    static void configure(const QJsonObject& settings) { control(QStringLiteral("/__config"), settings); }
    // A signed-in account of the provider; the stand-in's tokens for it.
    static CloudOAuthResult account(const QString& provider, std::optional<qint64> expiresAt = std::nullopt)
    {
        QJsonObject arguments{{QStringLiteral("provider"), provider}};
        if (expiresAt) {
            // JSON numbers are doubles here, exact for whole numbers up to 2^53, so epoch seconds
            // arrive unrounded.
            arguments.insert(QStringLiteral("expires_at"), double(*expiresAt));
        }
        return CloudOAuthResult::fromJson(control(QStringLiteral("/__account"), arguments));
    }
    static void put(const QString& service, const QString& path, const QByteArray& content)
    {
        // JSON strings hold text, not raw bytes, so the content travels as Base64 and stored()
        // decodes it again.
        control(QStringLiteral("/__put"), {{QStringLiteral("service"), service}, {QStringLiteral("path"), path},
                                           {QStringLiteral("content"), QString::fromLatin1(content.toBase64())}});
    }
    static void putFolder(const QString& service, const QString& path)
    {
        control(QStringLiteral("/__put"), {{QStringLiteral("service"), service}, {QStringLiteral("path"), path},
                                           {QStringLiteral("folder"), true}});
    }
    static std::optional<QByteArray> stored(const QString& service, const QString& path)
    {
        const QJsonObject answer =
            control(QStringLiteral("/__get"), {{QStringLiteral("service"), service}, {QStringLiteral("path"), path}});
        // The flag keeps a missing file apart from an empty one: the first gives nullopt, the
        // second an empty array.
        if (!answer.value(QStringLiteral("exists")).toBool()) {
            return std::nullopt;
        }
        return QByteArray::fromBase64(answer.value(QStringLiteral("content")).toString().toLatin1());
    }
    // The next answer to a method and path ("/upload/*": any path with that start).
    static void script(const QString& method, const QString& path, int status, const QJsonValue& body)
    {
        control(QStringLiteral("/__script"), {{QStringLiteral("method"), method}, {QStringLiteral("path"), path},
                                              {QStringLiteral("status"), status}, {QStringLiteral("body"), body}});
    }
    // Plans an answer whose body is plain text under its own key, with content type and headers,
    // for replies that script() cannot express as a JSON value.
    static void scriptRaw(const QString& method, const QString& path, int status, const QString& raw,
                          const QString& contentType = QStringLiteral("text/html"), const QJsonArray& headers = {})
    {
        control(QStringLiteral("/__script"), {{QStringLiteral("method"), method}, {QStringLiteral("path"), path},
                                              {QStringLiteral("status"), status}, {QStringLiteral("raw"), raw},
                                              {QStringLiteral("content_type"), contentType},
                                              {QStringLiteral("headers"), headers}});
    }
    // Every request the stand-ins answered (controls aside), in order.
    static QList<QJsonObject> log()
    {
        QList<QJsonObject> result;
        for (const QJsonValue& entry : control(QStringLiteral("/__log")).value(QStringLiteral("requests")).toArray()) {
            result.append(entry.toObject());
        }
        return result;
    }
    // The requests whose path (query left out) starts with `prefix`.
    static QList<QJsonObject> requests(const QString& prefix, const QString& method = {})
    {
        QList<QJsonObject> result;
        for (const QJsonObject& entry : log()) {
            // Cutting at the first question mark turns "/files?id=7" into "/files", so a prefix is
            // never compared with the query. An empty method below matches every method.
            const QString path = entry.value(QStringLiteral("path")).toString().section(QLatin1Char('?'), 0, 0);
            if (path.startsWith(prefix) &&
                (method.isEmpty() || entry.value(QStringLiteral("method")).toString() == method)) {
                result.append(entry);
            }
        }
        return result;
    }
};

// A local file of `size` bytes in a pattern that changes with `step`, to upload.
inline QString writePatternFile(const QString& path, qint64 size, int step)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i) {
        // The cast keeps the low eight bits: with step 7, index 37 gives 259 and is stored as 3.
        // The product is an int, so steps up to 2048 fit (1,048,575 × 2048 = 2,147,481,600). The
        // block length is a multiple of 256, so the pattern runs on unbroken from block to block.
        block[i] = char(i * step);
    }
    // The last round may take off more than is left: 2,500,000 bytes are written as two full
    // blocks and 402,848 bytes, and the count ends below zero. A size of zero writes nothing.
    for (qint64 left = size; left > 0; left -= block.size()) {
        file.write(block.left(int(std::min<qint64>(left, block.size()))));
    }
    return path;
}

// A signed-in account of the stand-ins with its token session: the tokens the session
// stores, a clock the test sets, and stores that can be made to fail.
struct StandinDriveAccount {
    QList<CloudOAuthResult> stored;
    int failingStores = 0;
    // Starts at the real time and then stands still until the test moves it, so an expiry can be
    // crossed without waiting.
    qint64 now = 0;
    std::shared_ptr<CloudDriveSession> session;

    explicit StandinDriveAccount(const QString& provider, std::optional<qint64> expiresAt = std::nullopt)
    {
        const CloudOAuthResult tokens = CloudStandins::account(provider, expiresAt);
        now = QDateTime::currentSecsSinceEpoch();
        CloudDriveSession::Options options;
        options.result = tokens;
        options.client = std::make_shared<CloudOAuthClient>(provider, CloudStandins::base(), CloudStandins::trusting());
        options.clientInstanceId = QStringLiteral("install-1");
        // The session reports to this very object, which must stay in place while the session is
        // in use. The work is done in a static coroutine because its parameters are kept in the
        // coroutine frame, while a lambda's captures live only as long as the lambda.
        options.onTokenUpdated = [this](CloudOAuthResult result) { return store(this, result); };
        options.nowSeconds = [this]() { return now; };
        session = CloudDriveSession::create(std::move(options));
    }

    static int refreshes() { return CloudStandins::requests(QStringLiteral("/api/v1/oauth/tokens/refresh")).size(); }

private:
    static QCoro::Task<> store(StandinDriveAccount* self, CloudOAuthResult result)
    {
        // Counts down one per failed store: with 1, the first store throws and records nothing,
        // and the second succeeds.
        if (self->failingStores > 0) {
            --self->failingStores;
            throw StateError(QStringLiteral("No system keychain: tokens cannot be stored"));
        }
        self->stored.append(result);
        co_return;
    }
};
