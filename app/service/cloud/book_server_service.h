#pragma once

#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/http_redirect_rule.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

// A catalogue server (Komga, Kavita) presented as a three-level tree of virtual paths:
// "/" lists the libraries, "/libraries/ID" the series of a library, "/series/ID" the
// books of a series, and a book is the file "/books/ID/file.EXT". Callers tell it from
// other stores with dynamic_cast and fall back to the plain interface. Read-only: every
// write is refused with the server's name.
class BookServerService : public CloudInterface {
public:
    struct AuthorItems {
        QList<CloudFileInfo> books; // every book of the author
        // The books, or with grouping a series record (its size the count) for two or
        // more of them in one series, at its first book's place.
        QList<CloudFileInfo> items;
    };
    using QueryItems = QList<std::pair<QString, QString>>;

    // Books are read as the page images the server renders, not as byte ranges.
    CloudCapabilities capabilities() const override
    {
        CloudCapabilities can;
        can.rangeReads = false;
        can.search = true;
        can.thumbnails = true;
        can.writes = false;
        can.deletion = false;
        can.rename = false;
        return can;
    }

    virtual QCoro::Task<QList<CloudFileInfo>> listSeries(std::optional<QString> libraryId, QStringList readStatuses = {},
                                                         QString sort = defaultSeriesSort(), QStringList tags = {},
                                                         CancelToken token = {}) = 0;
    virtual QCoro::Task<QList<CloudFileInfo>> listBooks(QString seriesId, QStringList readStatuses = {},
                                                        QStringList tags = {}, CancelToken token = {}) = 0;
    // With no tags, every book of the library (or of all libraries).
    virtual QCoro::Task<QList<CloudFileInfo>> listBooksByTags(std::optional<QString> libraryId, QStringList tags = {},
                                                              CancelToken token = {}) = 0;
    // Distinct tag names of the server, sorted by code units.
    virtual QCoro::Task<QStringList> listTags() = 0;
    virtual QCoro::Task<AuthorItems> listAuthorItems(QString author, std::optional<QString> libraryId, bool showSeries) = 0;
    virtual QCoro::Task<std::optional<CloudFileInfo>> getSeriesInfo(QString seriesId,
                                                                     std::optional<QString> libraryId) = 0;
    // Empty when the book cannot be served as page images.
    virtual QCoro::Task<QStringList> listPageNames(QString bookPath) = 0;
    virtual QCoro::Task<std::optional<QByteArray>> fetchPageImage(QString bookPath, int pageIndex) = 0;
    virtual QCoro::Task<> updateReadProgress(QString bookPath, int pageIndex, bool completed) = 0;
    virtual QCoro::Task<> deleteReadProgress(QString bookPath) = 0;
    virtual QCoro::Task<std::optional<CloudFileInfo>> getLatestReadBookInSeries(QString seriesId, CancelToken token) = 0;
    // Series records, then book records.
    virtual QCoro::Task<QList<CloudFileInfo>> searchFilesInLibrary(QString query, std::optional<QString> libraryId) = 0;

    QCoro::Task<QList<CloudFileInfo>> searchFiles(QString query, CancelToken token = {}) override;
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override;
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override;
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override;
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override;

    // "cbz", "zip", "7z", "rar", "cbr", "epub" and "pdf" (lower case, no point).
    static bool supportsPageImages(const QString& extension);
    static QString defaultSeriesSort() { return QStringLiteral("metadata.titleSort,asc"); }
    // "00001.jpg" for page 0.
    static QString defaultPageName(int index);
    static QStringList defaultPageNames(int count);
    // "read" when pages >= 1 and read >= pages, "unread" when read < 1, else "reading".
    static QString readStatus(qint64 pagesRead, qint64 pages);
    // The library id of a mount's configured path ("/libraries/ID"), none for the root.
    static std::optional<QString> libraryIdOfPath(const QString& path);
    // "key=value&..." with both sides percent-encoded (a repeated key once per value).
    static QString encodeQuery(const QueryItems& items);
    // The base's origin receives the credentials; any other origin gets none of them.
    static HttpRedirectRule::Headers credentialsFor(const QUrl& url, const QUrl& base,
                                                    const HttpRedirectRule::Headers& credentials);
    // The JSON text of a book's metadata object, keys in the order given.
    static QString metadataJson(const QList<std::pair<QString, QJsonValue>>& members);

    // Why the last connect gave false, in the user's words; empty after one that worked.
    const QString& lastConnectError() const { return lastConnectError_; }

protected:
    // Answers of a catalogue server are held in memory up to this size.
    static constexpr qint64 maxAnswerBytes = qint64(32) << 20;
    QString lastConnectError_;
};
