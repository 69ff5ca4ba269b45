#pragma once

#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/webdav_multistatus_reader.h"

#include <QSslConfiguration>

#include <memory>
#include <chrono>
#include <optional>

class CloudHttpError;

// A WebDAV store (the default sync backend and "webdav" mounts) over our own small client:
// PROPFIND read with QXmlStreamReader and checked before it counts, MKCOL, MOVE, DELETE,
// GET with ranges, PUT streamed from the file. Three clients: the DAV client (listings,
// folders, MOVE), reads (120 s silence allowed) and uploads (3600 s). Basic until the
// server asks for Digest; a refused login fails at once with "WebDAV login refused".
class WebdavService : public CloudInterface {
public:
    // A PUT that breaks off for a reason worth retrying is sent again, this often in all.
    static constexpr int kUploadAttempts = 3;

    // Tests pass a TLS configuration that trusts their own authority; checks stay on.
    // `connectTimeout`: the silence allowed before a server's first answer.
    explicit WebdavService(std::optional<QSslConfiguration> tlsConfiguration = std::nullopt,
                           std::chrono::milliseconds connectTimeout = std::chrono::seconds(60));
    ~WebdavService() override;

    // OPTIONS on the base must answer 200, and a depth-0 PROPFIND a real multistatus (a
    // login page answered 200 is no WebDAV store). Never fails: false, and a log line
    // that names host and path only.
    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    // Why the last connect gave false, in plain words (no account or password).
    const QString& lastConnectError() const { return lastConnectError_; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    int uploadAttempts() const override { return kUploadAttempts; }
    QCoro::Task<> publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath,
                                      CancelToken token) override;
    // MOVE with "Overwrite: F" for an absent file, or an "If" header naming the final
    // file's ETag; the direct-upload PUT carries "If-None-Match: *" or "If-Match".
    QCoro::Task<> publishUploadedFileIf(QString temporaryPath, QString finalPath, QString localPath, CancelToken token,
                                        CloudWriteCondition condition) override;
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    QCoro::Task<QByteArray> readFileRangeInPieces(QString remotePath, qint64 start, qint64 end, RangePiece onPiece,
                                                  CancelToken token = {}) override;
    // One request for up to kMaxRangesPerRequest ranges, answered as multipart/byteranges.
    // A server that answers otherwise (the whole file, one range, parts of other bytes) is
    // asked one range a request from then on, side by side.
    QCoro::Task<std::vector<QByteArray>> readFileRanges(QString remotePath, std::vector<std::pair<qint64, qint64>> ranges,
                                                        CancelToken token = {}) override;
    static constexpr std::size_t kMaxRangesPerRequest = 64;
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;
    CloudCapabilities capabilities() const override
    {
        CloudCapabilities can;
        can.conditionalPublish = true;
        can.multiRangeReads = !multiRangesRefused_;
        can.streamedRangeReads = true;
        return can;
    }

    // The wire form of a mount path: segments percent-encoded, joined to the base.
    static QString encodePath(const QString& path);
    static QString buildUrl(const QString& base, const QString& path);
    // Errors a read repeats: timeouts, connection failures, 408, 429, 5xx (not 401: the
    // client already answered a Digest challenge once).
    static bool isRetryableReadError(const CloudHttpError& error);
    static bool isRetryableUploadError(const CloudHttpError& error);
    // A throttled answer (429, or 503 with Retry-After) waits as the server says, up to a
    // minute; listings and uploads then go again, three tries in all.
    static constexpr CloudRetryTable listingRetryTable{3, std::chrono::milliseconds(250), std::chrono::seconds(60)};
    static constexpr CloudRetryTable uploadRetryTable{kUploadAttempts, std::chrono::milliseconds(500), std::chrono::seconds(60)};
    static constexpr CloudRetryTable verifyRetryTable{3, std::chrono::milliseconds(1000), std::chrono::seconds(60)};

protected:
    QString connectorName() const override { return QStringLiteral("WebDAV"); }

private:
    struct Listing {
        QList<WebdavEntry> entries;
        QString folderHrefPath;
    };
    void requireConnected() const;
    QUrl urlOf(const QString& path) const;
    QCoro::Task<Listing> propfind(QString path, QByteArray depth, CancelToken token);
    QCoro::Task<QList<CloudFileInfo>> listEntries(QString folderPath, CancelToken token);
    QCoro::Task<QByteArray> readBytesWithRetry(QUrl url, HttpRedirectRule::Headers headers, CancelToken token);
    QCoro::Task<QByteArray> readRange(QString remotePath, qint64 start, qint64 end, RangePiece onPiece, CancelToken token);
    QCoro::Task<int> moveFile(QString from, QString to, CancelToken token, bool overwrite = true,
                              QByteArray ifHeader = {}); // the status
    QCoro::Task<> putFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress,
                          HttpRedirectRule::Headers conditions);
    QCoro::Task<> publish(QString temporaryPath, QString finalPath, QString localPath, CancelToken token,
                          CloudWriteCondition condition);
    QCoro::Task<bool> conditionHolds(QString finalPath, CloudWriteCondition condition, CancelToken token);
    QCoro::Task<> verifyPublishedFile(QString remotePath, QString localPath, CancelToken token);

    std::optional<QSslConfiguration> tls_;
    std::chrono::milliseconds connectTimeout_;
    QString baseUrl_;
    std::unique_ptr<CloudHttpClient> dav_;
    std::unique_ptr<CloudHttpClient> read_;
    std::unique_ptr<CloudHttpClient> upload_;
    QString lastConnectError_;
    bool multiRangesRefused_ = false;
};
