#pragma once

#include "app/service/cloud/baidu_netdisk_oauth_client.h"
#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_interface.h"
#include "platform/shared_future.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The hosts of the Baidu Netdisk xpan API and of its PCS upload service. The defaults are
// the real service; each is a setting (the keys below, read where the app builds the
// connector), so a test or a proxy can point the connector elsewhere.
struct BaiduNetdiskEndpoints {
    static inline const QString apiHostKey = QStringLiteral("baiduNetdiskApiHost");
    static inline const QString uploadHostKey = QStringLiteral("baiduNetdiskUploadHost");

    QString apiHost = QStringLiteral("https://pan.baidu.com");
    QString uploadHost = QStringLiteral("https://d.pcs.baidu.com");

    // The settings' values, defaults where unset: pass MainController::cachedPreference.
    static BaiduNetdiskEndpoints fromSettings(const std::function<QString(const QString& key, const QString& fallback)>& read)
    {
        BaiduNetdiskEndpoints endpoints;
        endpoints.apiHost = read(apiHostKey, endpoints.apiHost).trimmed();
        endpoints.uploadHost = read(uploadHostKey, endpoints.uploadHost).trimmed();
        return endpoints;
    }
};

// The token broker that signs Baidu Netdisk accounts in and refreshes them is the shared
// broker setting ("oauthBrokerUrl", CloudOAuthSignInFlow::configuredBroker), empty until
// someone sets one up; then nothing offers a Baidu sign-in.
struct BaiduNetdiskConfig {
    static bool isBackendConfigured(const QString& backendUrl) { return !backendUrl.trimmed().isEmpty(); }
};

// What a connection needs: the account's tokens as the broker gave them, the broker they
// renew through, this installation's id and the Netdisk folder that is the mount's "/".
struct BaiduNetdiskCredentials {
    QString accessToken;
    QString backendUrl;
    QString bindingId;
    QString clientInstanceId;
    qint64 expiresAt = 0; // seconds since 1970; 0: unknown, never renewed ahead
    QString providerUid;
    qint64 refreshGeneration = 0;
    QString refreshToken;
    QString rootPath = QStringLiteral("/");

    static BaiduNetdiskCredentials fromResult(const BaiduOAuthResult& result, QString backendUrl,
                                              QString clientInstanceId, QString rootPath);
};

namespace detail {

// The connector's record of one Netdisk entry, as a listing or "filemetas" gave it.
struct BaiduFileMeta {
    qint64 fsId = 0;
    QString name;
    QString path; // the remote path as listed; the virtual path once cached
    bool isDir = false;
    std::optional<qint64> size;
    QDateTime modifiedTime; // invalid when none
    std::optional<QString> dlink;
    std::optional<QString> thumbnailUrl;

    static BaiduFileMeta fromJson(const QJsonObject& json);
    BaiduFileMeta copyWith(QString newPath) const;
    CloudFileInfo toCloudFileInfo() const;
};

} // namespace detail

struct BaiduNetdiskServiceOptions {
    BaiduNetdiskEndpoints endpoints;
    CloudHttpClientOptions http;        // tests pass their authority here
    std::function<qint64()> nowSeconds; // default: the clock, seconds since 1970
    // The broker client of a refresh; default: one on the account's broker address.
    std::function<std::unique_ptr<BaiduNetdiskOAuthClient>(const QString& backendUrl)> oauthClient;
};

// A Baidu Netdisk account over the xpan REST API. Virtual paths ("/" is the mount folder)
// map onto absolute Netdisk paths under the root; folders end in "/". Tokens renew through
// the broker only (300 s ahead, one refresh at a time); each renewal reaches the owner
// through `TokenUpdated`, which stores them (keychain) before the call goes on.
//
// Download links ("dlink") and every API address carry the access token in the query:
// they live in memory only (1800 s), and no error text or log line shows a query.
class BaiduNetdiskService : public CloudInterface {
public:
    using TokenUpdated = std::function<QCoro::Task<>(BaiduOAuthResult)>;

    using Options = BaiduNetdiskServiceOptions;

    static constexpr qint64 blockSize = qint64(4) << 20;
    static constexpr int listPageSize = 1000;
    static constexpr int maxListPages = 1000; // a million entries: "Baidu Netdisk listing too large"
    static constexpr qint64 dlinkSeconds = 1800;
    static constexpr qint64 refreshAheadSeconds = 300;
    // What the download service asks of clients.
    static inline const QByteArray downloadUserAgent = QByteArrayLiteral("pan.baidu.com");

    explicit BaiduNetdiskService(Options options = {});
    ~BaiduNetdiskService() override;

    // Takes the credentials, renews them when due and lists "/". BaiduTokenOutOfSync and
    // BaiduTokenBindingRequired pass on; any other failure gives false.
    QCoro::Task<bool> connectWithCredentials(BaiduNetdiskCredentials credentials, TokenUpdated onTokenUpdated = {});
    // The tokens of a new sign-in of the same account; BaiduOAuthException
    // "TOKEN_BINDING_ACCOUNT_MISMATCH" for another account or binding.
    QCoro::Task<> applyReauthorizedCredentials(BaiduOAuthResult result);

    // Refused: this connector is connected with connectWithCredentials.
    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    // A folder's pages of the "list" call as they arrive, one batch a page.
    QCoro::Task<QList<CloudFileInfo>> listFilesInBatches(QString folderPath, ListingBatch onBatch,
                                                         CancelToken token = {}) override;
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override;
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    QCoro::Task<std::optional<QByteArray>> fetchThumbnailBytes(QString urlOrPath, CancelToken token) override;
    // The block upload: precreate with every block's MD5, only the blocks the service lacks,
    // then create.
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    // A fresh upload to the final path; the temporary path is left as it is.
    QCoro::Task<> publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath,
                                      CancelToken token) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;
    // An upload is made whole by the server's create call, under its final name.
    CloudCapabilities capabilities() const override
    {
        CloudCapabilities can;
        can.rename = false;
        can.uploadsAppearWhole = true;
        can.streamedListing = true;
        return can;
    }

    // Paths, as the connector maps them.
    static QString trimTrailingSlash(QString path);
    static QString normalizeRootPath(const QString& root);
    static QString normalizeVirtualPath(const QString& path, bool asFolder);
    static QString basename(const QString& path);
    static QString parentPath(const QString& path);
    QString toRemotePath(const QString& virtualPath) const;
    QString toVirtualPath(const QString& remotePath, bool asFolder) const;
    const QString& rootPath() const { return rootPath_; }

    // The best thumbnail address of a "thumbs" object.
    static std::optional<QString> pickBestThumb(const QJsonValue& thumbs);
    // A body as an object, else the HTTP error "Invalid Baidu Netdisk response".
    static QJsonObject responseData(const CloudHttpResponse& response);
    // A non-zero "errno" fails with "Baidu Netdisk error: N" (+ " (details)").
    static void ensureBaiduOk(const QJsonObject& object, const std::optional<QString>& details = std::nullopt);
    // The MD5 of each 4 MiB block of a local file, one block in memory at a time.
    static QCoro::Task<QStringList> blockList(QString localPath, CancelToken token);

    // The current tokens, for the owner and tests.
    const QString& accessToken() const { return accessToken_; }
    // Why connectWithCredentials gave false.
    const QString& lastConnectError() const { return lastConnectError_; }
    qint64 credentialGeneration() const { return credentialGeneration_; }
    int cachedDlinkCount() const { return int(dlinkCache_.size()); }
    void setMaxListPagesForTesting(int pages) { listPageLimit_ = pages; }

protected:
    QString connectorName() const override { return QStringLiteral("Baidu Netdisk"); }

private:
    using FileMeta = detail::BaiduFileMeta;
    struct CachedDlink {
        QString url;
        QDateTime expiresAt;
    };
    using Pairs = QList<std::pair<QString, QString>>;
    struct ApiCall {
        QByteArray method = "GET";
        bool onUploadHost = false;
        QString route;      // "/rest/2.0/xpan/file"
        QString methodName; // the "method" query value
        Pairs query;
        std::optional<Pairs> form; // an x-www-form-urlencoded body
        QByteArray body;           // else this body with its content type
        QByteArray contentType;
        CancelToken cancelToken;
        std::function<void(qint64 sent, qint64 total)> onSendProgress;
        qint64 maxBodyBytes = qint64(1) << 20;
    };

    // Renews ahead of expiry, or (given the token an answer refused) unless that one is gone.
    QCoro::Task<> ensureAccessToken(std::optional<QString> rejected = std::nullopt);
    QCoro::Task<> refresh(qint64 generation);
    QCoro::Task<CloudHttpResponse> api(ApiCall call);
    // The answer's object, after one renewal when it refused the token.
    QCoro::Task<QJsonObject> apiData(ApiCall call);
    QCoro::Task<FileMeta> metaWithDlink(QString key);
    QCoro::Task<QString> dlink(QString path, bool forceRefresh);
    QCoro::Task<QString> resolveDownloadUrl(QString url);
    QCoro::Task<QByteArray> downloadBytes(QString path, std::optional<QByteArray> range, CancelToken token);
    QCoro::Task<> fileManagerDelete(QStringList remotePaths, CancelToken token = {});
    QCoro::Task<> uploadBlock(QString remotePath, QString uploadId, int index, QByteArray body, QByteArray contentType,
                              qint64 blockLength, qint64 done, qint64 size, CancelToken token, Progress onProgress);
    QCoro::Task<> sendBlock(QString remotePath, QString uploadId, int index, QByteArray body, QByteArray contentType,
                            CancelToken token, std::function<void(qint64 sent, qint64 total)> onSendProgress);
    void removeCachedPath(const QString& path);
    HttpRedirectRule::Headers downloadHeaders(const std::optional<QByteArray>& range) const;
    QDateTime nowLocal() const;
    qint64 nowSeconds() const;

    Options options_;
    std::unique_ptr<CloudHttpClient> apiClient_;
    std::unique_ptr<CloudHttpClient> downloadClient_;
    QHash<QString, FileMeta> metaCache_;
    QHash<QString, CachedDlink> dlinkCache_;
    QString accessToken_;
    QString refreshToken_;
    QString providerUid_;
    QString bindingId_;
    QString clientInstanceId_;
    QString backendUrl_;
    qint64 expiresAt_ = 0;
    qint64 refreshGeneration_ = 0;
    QString rootPath_ = QStringLiteral("/");
    TokenUpdated onTokenUpdated_;
    std::optional<SharedFuture<void>> refreshInFlight_;
    qint64 credentialGeneration_ = 0;
    bool connected_ = false;
    // Renewed tokens the owner could not store yet; offered again before the next call.
    std::optional<BaiduOAuthResult> unstoredTokens_;
    quint64 refreshTicket_ = 0;
    QString lastConnectError_;
    int listPageLimit_ = maxListPages;
};
