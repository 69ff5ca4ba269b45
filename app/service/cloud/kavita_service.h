#pragma once

#include "app/service/cloud/book_server_service.h"
#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/shared_future.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSslConfiguration>

#include <list>
#include <memory>
#include <optional>

namespace detail {

// A map that keeps its `limit` most recently used entries and drops the oldest.
template <typename T>
class KavitaLruCache {
public:
    explicit KavitaLruCache(qsizetype limit) : limit_(limit) {}
    std::optional<T> take(const QString& key)
    {
        auto found = entries_.find(key);
        if (found == entries_.end()) {
            return std::nullopt;
        }
        order_.splice(order_.begin(), order_, found->second);
        return found->first;
    }
    void put(const QString& key, T value)
    {
        auto found = entries_.find(key);
        if (found != entries_.end()) {
            found->first = std::move(value);
            order_.splice(order_.begin(), order_, found->second);
            return;
        }
        order_.push_front(key);
        entries_.insert(key, {std::move(value), order_.begin()});
        while (entries_.size() > limit_) {
            entries_.remove(order_.back());
            order_.pop_back();
        }
    }
    void clear()
    {
        entries_.clear();
        order_.clear();
    }
    qsizetype size() const { return entries_.size(); }

private:
    qsizetype limit_;
    std::list<QString> order_;
    QHash<QString, std::pair<T, std::list<QString>::iterator>> entries_;
};

} // namespace detail

// A Kavita server through its REST API ("/api"). Its chapters are the books: a book path
// carries the chapter id. With a user name the connector logs in (one login at a time,
// renewed once on a 401) and sends "Bearer" with the session token; with a password alone
// the password is the API key, traded for a session token the same way (Kavita 0.8.3 reads
// no API-key header). Page images take the API key in their query,
// so no address of this connector is ever logged or kept whole: error texts name host and
// path only. The chapter caches keep the last 20,000 chapters.
class KavitaService : public BookServerService {
public:
    static constexpr qsizetype cachedChapters = 20000;
    // A throttled call (429, or 503 with Retry-After) waits as told, up to a minute, twice.
    static constexpr CloudRetryTable retryTable{3, std::chrono::seconds(1), std::chrono::seconds(60)};

    explicit KavitaService(std::optional<QSslConfiguration> tlsConfiguration = std::nullopt);
    ~KavitaService() override;

    using BookServerService::readFileRange;

    // False on an HTTP failure; a login answer without a token fails.
    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override;
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override;
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override;
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override;
    // Always from the connected server, whatever host the address names.
    QCoro::Task<std::optional<QByteArray>> fetchThumbnailBytes(QString urlOrPath, CancelToken token) override;

    QCoro::Task<QList<CloudFileInfo>> listSeries(std::optional<QString> libraryId, QStringList readStatuses,
                                                 QString sort, QStringList tags, CancelToken token) override;
    QCoro::Task<QList<CloudFileInfo>> listBooks(QString seriesId, QStringList readStatuses, QStringList tags,
                                                CancelToken token) override;
    QCoro::Task<QList<CloudFileInfo>> listBooksByTags(std::optional<QString> libraryId, QStringList tags,
                                                      CancelToken token) override;
    QCoro::Task<QStringList> listTags() override;
    QCoro::Task<AuthorItems> listAuthorItems(QString author, std::optional<QString> libraryId, bool showSeries) override;
    QCoro::Task<std::optional<CloudFileInfo>> getSeriesInfo(QString seriesId, std::optional<QString> libraryId) override;
    QCoro::Task<QStringList> listPageNames(QString bookPath) override;
    QCoro::Task<std::optional<QByteArray>> fetchPageImage(QString bookPath, int pageIndex) override;
    QCoro::Task<> updateReadProgress(QString bookPath, int pageIndex, bool completed) override;
    QCoro::Task<> deleteReadProgress(QString bookPath) override;
    QCoro::Task<std::optional<CloudFileInfo>> getLatestReadBookInSeries(QString seriesId, CancelToken token) override;
    QCoro::Task<QList<CloudFileInfo>> searchFilesInLibrary(QString query, std::optional<QString> libraryId) override;

    // {"field": field, "comparison": 0, "value": value}
    static QJsonObject statement(int field, const QString& value);
    // ArgumentError "Invalid Kavita chapter path" unless "/books/N/file.EXT".
    static QString chapterId(const QString& path);
    int loginCount() const { return logins_; }
    qsizetype cachedContextCount() const { return contexts_.size(); }

    CloudFileInfo seriesRecord(const QJsonObject& series, const std::optional<QJsonObject>& metadata = std::nullopt,
                               std::optional<qint64> count = std::nullopt) const;
    // Also caches the chapter's context, last-read date and file ids.
    CloudFileInfo chapterRecord(const QJsonObject& chapter, const QJsonObject& context);

protected:
    QString connectorName() const override { return QStringLiteral("Kavita"); }

private:
    struct Call {
        QByteArray method = "GET";
        QString path;
        QueryItems query;
        QByteArray body;
        HttpRedirectRule::Headers headers;
        QString responseFile;
        Progress onProgress;
        CancelToken token;
        std::function<bool(int)> acceptStatus;
        qint64 maxBytes = maxAnswerBytes; // JSON; book bytes and images allow more
    };
    // Sends with the session's credentials; a 401 under a login renews it once.
    QCoro::Task<CloudHttpResponse> authorized(Call call);
    QCoro::Task<CloudHttpResponse> sendOnce(const Call& call);
    QCoro::Task<> login();
    // A refused chapter download in the caller's terms: gone (DownloadNotFound) or not
    // allowed to this user (UnsupportedError); anything else passes on.
    QCoro::Task<> explainDownloadRefusal(QString id, std::exception_ptr refused, CancelToken token);
    QCoro::Task<> performLogin();
    QCoro::Task<QJsonValue> get(QString path, QueryItems query = {}, CancelToken token = {});
    QCoro::Task<QJsonValue> post(QString path, QJsonValue body, QueryItems query = {});
    QCoro::Task<QByteArray> bytes(QString path, QueryItems query, CancelToken token = {});
    QCoro::Task<QJsonObject> chapterContext(QString chapterId);
    QCoro::Task<QJsonArray> querySeries(QJsonArray statements, QString sort = defaultSeriesSort());
    QCoro::Task<QList<CloudFileInfo>> expandSeries(QList<CloudFileInfo> series, QStringList tags);
    QCoro::Task<QJsonObject> seriesObject(QString seriesId, CancelToken token);
    void requireConnected() const;

    std::optional<QSslConfiguration> tls_;
    std::unique_ptr<CloudHttpClient> client_;
    QString baseUrl_;
    QString userName_;
    QString password_;
    QString token_;
    QString apiKey_;
    HttpRedirectRule::Headers credentials_;
    std::optional<SharedFuture<void>> loginInProgress_;
    int logins_ = 0;
    detail::KavitaLruCache<QJsonObject> series_{cachedChapters};
    detail::KavitaLruCache<QJsonObject> contexts_{cachedChapters};
    detail::KavitaLruCache<QDateTime> lastRead_{cachedChapters};
    detail::KavitaLruCache<QSet<int>> chapterFiles_{cachedChapters};
    QHash<QString, QList<std::pair<int, int>>> tagIds_;
    QHash<QString, int> libraryTypes_;
};
