#pragma once

#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/shared_future.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

struct CloudreveServiceOptions {
    CloudHttpClientOptions http; // tests pass their authority here
    // The user agreed that this server's password travels unencrypted.
    bool cleartextConfirmed = false;
    std::function<QDateTime()> now; // default: the current time
    // In token mode, each refresh token the server hands out in place of the one in use;
    // the owner stores it where the pasted token is kept (the call waits for it).
    std::function<QCoro::Task<>(QString refreshToken)> onRefreshTokenRenewed;
};

// A Cloudreve server (mount type "cloudreve") through its v4 API: signs in with an e-mail
// and password, or takes an access or refresh token pasted into the password field; lists
// with paging, reads through the download addresses the server hands out, deletes.
// Uploads, folders and renames are refused.
//
// The e-mail and the password stay in this object, for renewals; the caller keeps them in
// the keychain, never in a mount row. An "http" site sends them in clear, so it is taken
// only with `Options::cleartextConfirmed` (the page asks the user first).
class CloudreveService : public CloudInterface {
public:
    using Options = CloudreveServiceOptions;

    explicit CloudreveService(Options options = {});
    ~CloudreveService() override;

    // Whether the site address is plain "http" (the page confirms before connecting).
    static bool isCleartextAddress(const QString& siteUrl);
    // "<site>/api/v4/" from the site root, a sub-folder installation or the API address.
    // ArgumentError "Invalid Cloudreve site URL" for anything but a plain http(s) address.
    static QUrl apiBaseOf(const QString& siteUrl);
    // The connector path of a path or a "cloudreve://my" URI, and back.
    static QString pathOf(const QString& pathOrUri);
    static QString uriOf(const QString& path);
    // A listing entry from a Cloudreve file object; FormatError "Invalid Cloudreve file
    // information" when it lacks a text name and path, a type 0 or 1 or a numeric size.
    static CloudFileInfo infoOf(const QJsonValue& file);
    // The claims of a pasted JWT when it is one of Cloudreve's ("token_type" "access" or
    // "refresh"); only they and "exp" are read, the server checks the signature.
    static std::optional<QJsonObject> tokenClaims(const QString& candidate);

    // Site address, e-mail (empty in token mode) and password or token. True once "/" is
    // listed; false for a bad address, a refused sign-in or a malformed answer, with the
    // reason in lastConnectError().
    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    const QString& lastConnectError() const { return lastConnectError_; }

    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;
    // A mount reads and deletes; it never writes.
    CloudCapabilities capabilities() const override
    {
        CloudCapabilities can;
        can.writes = false;
        can.rename = false;
        return can;
    }

    const QUrl& apiBase() const { return apiBase_; }
    // A throttled API call (429, or 503 with Retry-After) waits as told, up to a minute, twice.
    static constexpr CloudRetryTable retryTable{3, std::chrono::seconds(1), std::chrono::seconds(60)};
    bool isTokenMode() const { return email_.isEmpty(); }

protected:
    QString connectorName() const override { return QStringLiteral("Cloudreve mount"); }

private:
    struct Call;
    QCoro::Task<QJsonValue> call(Call call);
    QCoro::Task<QJsonValue> request(QByteArray method, QString apiPath, CancelToken token,
                                    std::optional<QJsonObject> body = std::nullopt,
                                    QList<std::pair<QString, QString>> query = {});
    QCoro::Task<> authenticate(CancelToken token);
    QCoro::Task<> updateToken(CancelToken token);
    QCoro::Task<> storeRenewedToken();
    using UrlAction = std::function<QCoro::Task<QByteArray>(QUrl)>;
    QCoro::Task<QByteArray> withDownloadUrl(QString path, UrlAction action, CancelToken token);
    QDateTime now() const;

    Options options_;
    QUrl apiBase_;
    QString email_;
    QString password_;
    std::optional<QString> accessToken_;
    std::optional<QString> refreshToken_;
    std::optional<QString> unsavedRefresh_; // renewed in token mode, not yet stored
    std::optional<QDateTime> accessExpires_;
    std::optional<SharedFuture<void>> authenticating_;
    QString lastConnectError_;
    std::unique_ptr<CloudHttpClient> apiClient_;
    std::unique_ptr<CloudHttpClient> transferClient_;
};
