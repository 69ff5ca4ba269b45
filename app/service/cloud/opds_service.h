#pragma once

#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/opds_feed_reader.h"

#include <QSslConfiguration>

#include <chrono>
#include <memory>
#include <optional>

// An OPDS 1.x catalogue: navigation entries are folders, acquisition entries are books,
// and paths are the absolute addresses of feeds and files ("/" is the root feed). Paged
// feeds are followed through "next" links, at most 500 pages, each at most 32 MiB.
// Credentials (Basic, or Digest once the server asks for it, as calibre does on plain
// http) go only to the origin of the catalogue the user connected; covers and books
// another host serves are fetched without them. Read-only.
class OpdsService : public CloudInterface {
public:
    static constexpr int maxPages = 500;
    static constexpr qint64 maxFeedBytes = qint64(32) << 20;
    // A throttled feed or range (429, or 503 with Retry-After) waits as told, up to a minute, twice.
    static constexpr CloudRetryTable retryTable{3, std::chrono::seconds(1), std::chrono::seconds(60)};

    // `feedWait`: how long a feed's server may take to start its answer.
    explicit OpdsService(std::optional<QSslConfiguration> tlsConfiguration = std::nullopt,
                         std::chrono::milliseconds feedWait = std::chrono::seconds(30));
    ~OpdsService() override;

    // Tries the address as typed, then with "/" appended, then /opds/ and /opds on a bare
    // host; true once one answers 200 with a feed. A refused login ends the tries (another
    // wrong attempt may lock the account), and so does a host that never answers; false
    // says why in lastConnectError().
    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    const QString& lastConnectError() const { return lastConnectError_; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    // A feed's pages as they arrive, one batch a page.
    QCoro::Task<QList<CloudFileInfo>> listFilesInBatches(QString folderPath, ListingBatch onBatch,
                                                         CancelToken token = {}) override;
    // Empty when the listing fails.
    QCoro::Task<QStringList> getFileNameList(QString folderPath, CancelToken token = {}) override;
    // A size probe (a one-byte range, else HEAD); its failure passes on: notFound for a
    // 404 or 410.
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    // False only on 404 or 410; a failed connection fails.
    QCoro::Task<bool> checkFileExist(QString path, CancelToken token = {}) override;
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    // Up to 3 attempts; a catalogue page in place of the book's bytes is refused.
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;
    // Empty for a blank query or a catalogue without search.
    QCoro::Task<QList<CloudFileInfo>> searchFiles(QString query, CancelToken token = {}) override;

    // None on any failure.
    QCoro::Task<std::optional<QByteArray>> fetchCoverBytes(QString coverUrl, CancelToken token);
    QCoro::Task<OpdsFeed> fetchFeed(QString feedUrlOrPath);
    QCoro::Task<OpdsFeed> fetchRootFeed();

    // The mount's streaming setting: some catalogues answer ranges, some send everything.
    bool streamEnabled = false;
    // A catalogue without a search link searches and finds nothing.
    CloudCapabilities capabilities() const override
    {
        CloudCapabilities can;
        can.rangeReads = streamEnabled;
        can.search = true;
        can.streamedListing = true;
        can.writes = false;
        can.deletion = false;
        can.rename = false;
        return can;
    }
    const QString& baseUrl() const { return baseUrl_; }
    const std::optional<QString>& searchTemplate() const { return searchTemplate_; }

    static QStringList buildConnectCandidates(const QString& url);
    QString resolveUrl(const QString& path) const;
    static std::optional<CloudFileInfo> entryToCloudFileInfo(const OpdsEntry& entry);

protected:
    QString connectorName() const override { return QStringLiteral("OPDS"); }

private:
    CloudHttpRequest request(QByteArray method, const QString& url) const;
    QCoro::Task<OpdsFeed> fetchFeedAt(QString url, CancelToken token = {});
    QCoro::Task<QList<CloudFileInfo>> listFeedPages(QString path, CancelToken token = {}, ListingBatch onBatch = {});
    QCoro::Task<> discoverSearchTemplate(OpdsFeed feed);
    QCoro::Task<std::optional<QString>> resolveSearchTemplate(OpdsLink link);
    QCoro::Task<std::optional<QString>> fetchOpenSearchTemplate(QString href);
    QCoro::Task<std::optional<QString>> ensureSearchTemplate();
    void requireConnected() const;

    std::optional<QSslConfiguration> tls_;
    std::chrono::milliseconds feedWait_;
    QString baseUrl_;
    std::optional<QString> searchTemplate_;
    QString lastConnectError_;
    std::unique_ptr<CloudHttpClient> feeds_;
    std::unique_ptr<CloudHttpClient> ranges_;
};
