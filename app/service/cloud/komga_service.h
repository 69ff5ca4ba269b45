#pragma once

#include "app/service/cloud/book_server_service.h"
#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/shared_future.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// A Komga server through its REST API v1 ("/api/v1"). The account and password choose the
// authentication: a password alone is an API key ("X-API-Key"), both empty send nothing,
// anything else is Basic. Credentials go only to the configured server's origin: absolute
// addresses in its answers that name another host are fetched without them. Two clients:
// JSON calls (30 s connect, 60 s silence) and files, pages and thumbnails (60 s, 180 s).
class KomgaService : public BookServerService {
public:
    explicit KomgaService(std::optional<QSslConfiguration> tlsConfiguration = std::nullopt);
    ~KomgaService() override;

    using BookServerService::readFileRange;

    // Never fails: false when the library list cannot be read.
    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    // None for a path without a book id, and on any error.
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    QCoro::Task<bool> checkFileExist(QString path, CancelToken token = {}) override;
    // DownloadNotFound on 404.
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    QCoro::Task<std::optional<QByteArray>> fetchThumbnailBytes(QString urlOrPath, CancelToken token) override;

    QCoro::Task<QList<CloudFileInfo>> listSeries(std::optional<QString> libraryId, QStringList readStatuses,
                                                 QString sort, QStringList tags, CancelToken token) override;
    QCoro::Task<QList<CloudFileInfo>> listBooks(QString seriesId, QStringList readStatuses, QStringList tags,
                                                CancelToken token) override;
    QCoro::Task<QList<CloudFileInfo>> listBooksByTags(std::optional<QString> libraryId, QStringList tags,
                                                      CancelToken token) override;
    // One failing request of the two (series tags, book tags) is passed over.
    QCoro::Task<QStringList> listTags() override;
    QCoro::Task<AuthorItems> listAuthorItems(QString author, std::optional<QString> libraryId, bool showSeries) override;
    QCoro::Task<std::optional<CloudFileInfo>> getSeriesInfo(QString seriesId, std::optional<QString> libraryId) override;
    QCoro::Task<QStringList> listPageNames(QString bookPath) override;
    QCoro::Task<std::optional<QByteArray>> fetchPageImage(QString bookPath, int pageIndex) override;
    QCoro::Task<> updateReadProgress(QString bookPath, int pageIndex, bool completed) override;
    QCoro::Task<> deleteReadProgress(QString bookPath) override;
    QCoro::Task<std::optional<CloudFileInfo>> getLatestReadBookInSeries(QString seriesId, CancelToken token) override;
    // Series and books searched at once; both must succeed.
    QCoro::Task<QList<CloudFileInfo>> searchFilesInLibrary(QString query, std::optional<QString> libraryId) override;
    QCoro::Task<QList<CloudFileInfo>> searchSeries(QString query, std::optional<QString> libraryId);
    QCoro::Task<QList<CloudFileInfo>> searchBooks(QString query, std::optional<QString> libraryId);

    static QString normalizeBaseUrl(const QString& url);
    static QString normalizePath(const QString& path);
    static QString bookIdFromPath(const QString& path);
    static HttpRedirectRule::Headers authHeaders(const QString& account, const QString& password);
    // "UNREAD", "IN_PROGRESS", "READ"; other words as they are; empty ones dropped.
    static QStringList komgaReadStatuses(const QStringList& words);

    CloudFileInfo libraryRecord(const QJsonObject& library) const;
    CloudFileInfo seriesRecord(const QJsonObject& series, const std::optional<QString>& libraryId) const;
    CloudFileInfo bookRecord(const QJsonObject& book) const;

    // A throttled call (429, or 503 with Retry-After) waits as told, up to a minute, twice.
    static constexpr CloudRetryTable retryTable{3, std::chrono::seconds(1), std::chrono::seconds(60)};

protected:
    QString connectorName() const override { return QStringLiteral("Komga"); }

private:
    QUrl url(const QString& pathOrUrl, const QueryItems& query = {}) const;
    QUrl fileUrl(const QString& path) const;
    CloudHttpRequest request(QByteArray method, QUrl url) const;
    // The decoded answer; null when the body is no JSON.
    QCoro::Task<QJsonValue> sendJson(QByteArray method, QString path, QueryItems query, QJsonValue body = {},
                                     CancelToken token = {});

    // The books the author condition names, every page of them.
    QCoro::Task<QList<CloudFileInfo>> authorBooks(QJsonObject byAuthor, std::optional<QString> libraryId);

    // Sends the progress once: the page from 1, or an EPUB's position by its locator.
    QCoro::Task<> sendReadProgress(QString id, int pageIndex, bool completed);
    // The file of a whole book, fetched once (overlapping reads share the fetch).
    QCoro::Task<QString> wholeBook(QString bookId, CancelToken token);
    QCoro::Task<> fetchWholeBook(QString bookId, QString target, CancelToken token);

    std::optional<QSslConfiguration> tls_;
    QString baseUrl_;
    HttpRedirectRule::Headers credentials_;
    std::unique_ptr<CloudHttpClient> api_;
    std::unique_ptr<CloudHttpClient> files_;
    // Komga ignores Range, so ranges are cut from the last books read whole.
    struct WholeBook {
        QString bookId;
        QString path;
        SharedFuture<void> file;
    };
    static constexpr qsizetype maxWholeBooks = 2;
    std::unique_ptr<QTemporaryDir> wholeBookFolder_;
    QList<WholeBook> wholeBooks_;
    quint64 wholeBookSerial_ = 0;
};
