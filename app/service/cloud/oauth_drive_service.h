#pragma once

#include "app/service/cloud/cloud_drive_session.h"
#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_transfer.h"

#include <QJsonObject>

#include <functional>
#include <memory>

// What OneDrive and Dropbox share: paths under a root folder, API calls with the
// account's Bearer token (renewed before expiry, and once after a 401), downloads and
// range reads through pre-authorised addresses that carry no Authorization, fetched
// anew once when they have expired. The tokens live in the CloudDriveSession.
class OAuthDriveService : public CloudInterface {
public:
    // Tests pass client options trusting their own authority.
    OAuthDriveService(QString rootPath, std::shared_ptr<CloudDriveSession> session, CloudHttpClientOptions options = {});
    ~OAuthDriveService() override;

    // "\" becomes "/", a ".." segment fails ("Parent traversal is not a cloud path"), "."
    // and empty segments go; "/" plus the rest without a trailing "/".
    static QString normalizePath(const QString& path);
    // The path on the drive: the root and the path joined.
    QString remotePath(const QString& path) const;
    const QString& rootPath() const { return rootPath_; }
    const std::shared_ptr<CloudDriveSession>& session() const { return session_; }

    struct ApiCall {
        QByteArray method = "GET";
        QUrl url;
        QByteArray data;
        HttpRedirectRule::Headers headers; // win over the Authorization header on a clash
        CancelToken cancelToken;
        std::function<void(qint64 sent, qint64 total)> onSendProgress;
        qint64 maxBodyBytes = qint64(1) << 20;
    };
    // One authenticated API call; 2xx is accepted, a 401 renews the token once and repeats.
    QCoro::Task<CloudHttpResponse> request(ApiCall call);
    // The body as a JSON object, else a StateError "Invalid cloud drive response".
    static QJsonObject objectData(const CloudHttpResponse& response);

    // Lists "/" and answers true; a failing listing fails (it is not turned into false).
    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    // The drives publish by uploading straight to the final path; nothing renames, and
    // the temporary path is left alone.
    QCoro::Task<> publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath,
                                      CancelToken token) override;
    // The same upload, made conditional by the drive (OneDrive "If-Match" with the eTag,
    // Dropbox mode "update" with the rev; "fail" and "add" for an absent file).
    QCoro::Task<> publishUploadedFileIf(QString temporaryPath, QString finalPath, QString localPath, CancelToken token,
                                        CloudWriteCondition condition) override;
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;
    // Uploads go up whole under their final name, checked against the condition there.
    CloudCapabilities capabilities() const override
    {
        CloudCapabilities can;
        can.rename = false;
        can.conditionalPublish = true;
        can.uploadsAppearWhole = true;
        return can;
    }

    // A listing that keeps paging past this many pages is refused ("Cloud listing has too
    // many pages"): a server's next links or cursors must end.
    static constexpr int maxListingPages = 10000;
    void setMaxListingPagesForTesting(int pages) { listingPageLimit_ = pages; }
    int listingPageLimit() const { return listingPageLimit_; }

    // Checks a range answer: Content-Range "bytes S-E/T" with S = start, E <= end, and a
    // body of E - S + 1 bytes; else a StateError "Invalid cloud range response".
    static QByteArray checkedRange(const CloudHttpResponse& response, qint64 start, qint64 end);

protected:
    // API calls: a throttled one waits its Retry-After (up to a minute) up to three times.
    static constexpr CloudRetryTable apiRetryTable{4, std::chrono::seconds(1), std::chrono::seconds(60)};
    // An upload replacing the file only while it is as the condition says; a refusal
    // fails with CloudWriteConflict.
    virtual QCoro::Task<> uploadFileIf(QString remotePath, QString localPath, CancelToken token, Progress onProgress,
                                       CloudWriteCondition condition) = 0;
    // A pre-authorised address of the file's content (the caller's path).
    virtual QCoro::Task<QUrl> downloadUrl(QString path, CancelToken token) = 0;

    // The size of a file to upload, and the whole of a small one.
    static qint64 uploadSize(const QString& localPath);
    static QByteArray readSmallUpload(const QString& localPath, qint64 limit);

    // Writes change what an address serves: reads fetch fresh ones after them.
    void forgetDownloadUrls() { downloadUrls_.clear(); }

    CloudHttpClient& apiClient() { return *api_; }
    CloudHttpClient& transferClient() { return *transfer_; }

private:
    using Action = std::function<QCoro::Task<QByteArray>(QUrl)>;
    // Runs the action on a download address; a 401, 403, 404 or 410 from the first address
    // fetches one more. With `reuse`, a recent address of the path is tried first.
    QCoro::Task<QByteArray> withDownloadUrl(QString path, Action action, CancelToken token, bool reuse = false);
    static QCoro::Task<QByteArray> fetchWhole(CloudHttpClient* client, QUrl url, CancelToken token);
    static QCoro::Task<QByteArray> fetchRange(CloudHttpClient* client, QUrl url, qint64 start, qint64 end,
                                              CancelToken token);

    struct KnownUrl {
        QString path;
        QUrl url;
        qint64 fetchedAt = 0;
    };
    // Range reads of one book come in runs; its address serves them all for a while
    // instead of one API call per range.
    static constexpr qint64 reuseSeconds = 300;
    static constexpr int reuseEntries = 16;
    QList<KnownUrl> downloadUrls_;
    int listingPageLimit_ = maxListingPages;

    QString rootPath_;
    std::shared_ptr<CloudDriveSession> session_;
    std::unique_ptr<CloudHttpClient> api_;
    std::unique_ptr<CloudHttpClient> transfer_;
};
