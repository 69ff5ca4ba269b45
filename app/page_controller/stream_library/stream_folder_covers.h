#pragma once

#include "app/model/cloud_mount.h"
#include "app/service/cloud/cloud_file_info.h"
#include "platform/cancel_token.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

class StreamBookController;

// The covers of folder tiles and of book servers' series tiles. A tile in view asks, one
// that leaves lets go; at most `coverConcurrency` searches run per kind, the newest request
// first, on one timer (450 ms, 160 ms after a scroll), never while the grid scrolls fast
// or a full scan runs (the scan looks at every folder itself). A folder's cover is an
// image named as its cover, else its first book's cover; a series' is the server's
// thumbnail. What was found, or that nothing was, is kept per mount in StreamFolderCovers
// rows, so the next visit shows it without the network, and a cover the user chose is
// never replaced by a search.
//
// Keys are the entries' unique ids: the book key formula over the folder's or the series'
// path. The listing hears of every cover found, replaced or forgotten by its key.
class StreamFolderCovers : public QObject {
    Q_OBJECT
public:
    static constexpr int coverConcurrency = 3;
    static constexpr int defaultCoverQueueDelayMs = 450;
    static constexpr int scrollCoverQueueDelayMs = 160;

    explicit StreamFolderCovers(StreamBookController& owner, QObject* parent = nullptr);

    void requestFolderCover(const QString& key, const CloudFileInfo& folder, const CloudMount& mount);
    void cancelFolderCover(const QString& key, const QString& reason = QStringLiteral("item_disposed"));
    void requestSeriesCover(const QString& key, const CloudFileInfo& series, const CloudMount& mount);
    void cancelSeriesCover(const QString& key);
    // Every request and search; with `keepVisible` the tiles in view stay recorded.
    void cancelAll(const QString& reason, bool keepVisible = false);
    // The tiles in view that still lack a cover ask again (a scroll ended, a page above
    // closed, a scan ended).
    void wakeVisible();
    void schedule(int delayMs = defaultCoverQueueDelayMs);

    // A new mount or none: nothing of the old one's covers stays.
    void reset();
    // The stored covers of the mount; with `emitUpdate` the restored ones are told.
    QCoro::Task<> loadStored(CloudMount mount, bool emitUpdate = false);
    // After a sync merged the database: the rows are read again.
    QCoro::Task<> reloadStored();

    // The cover of a folder or series: its path, or none when it has none or is not known.
    std::optional<QString> path(const QString& key) const;
    // Whether the key was resolved (a path, or known to have none).
    bool isResolved(const QString& key) const { return paths_.contains(key); }
    void forgetPath(const QString& key) { paths_.remove(key); }
    // Every folder shows a book's cover again (a book's cover changed).
    void forgetPaths() { paths_.clear(); }
    // The stored choice of a key ("is_manual", "is_standalone", "book_unique_id", "cover_ext").
    QVariantMap storedRow(const QString& key) const { return rows_.value(key); }
    // The key's cover is searched again: its own picture goes, its row is forgotten here.
    void forgetStored(const QString& key);
    // The pictures stored as a folder's own cover.
    void removeStandaloneFiles(const QString& key) const;
    // A scan's search of one folder, with a token of its own.
    QCoro::Task<> search(QString key, CloudFileInfo folder, CloudMount mount);

    // The cover a folder search would pick: an image named as a cover ("cover" or "封面").
    static bool isCoverImage(const QString& fileName);

    // ---- chosen by the user -------------------------------------------------------------
    // The book's cover becomes the current folder's cover, kept over the automatic search.
    QCoro::Task<> setFolderCoverFromBook(QString bookKey, CloudMount mount);
    // Forgets the folder's cover (and what it knew of it as an image-folder comic) and
    // looks again.
    QCoro::Task<> refetchFolderCover(QString folderKey, CloudFileInfo folder, CloudMount mount);
    // The book's cover (fetched from the server when it has none yet) becomes the series'
    // cover, kept over the server's thumbnail; false when the book has no cover.
    QCoro::Task<bool> setSeriesCoverFromBook(QString seriesKey, QString bookKey, CloudFileInfo book, CloudMount mount);
    // The series' cover is fetched again from the server's entry; a cover the user chose
    // stays while its book is still on the server.
    QCoro::Task<> refetchSeriesCover(QString key, CloudFileInfo entry, CloudMount mount);

    // ---- what tests and the benchmarks look at ------------------------------------------
    QStringList queuedFolderKeys() const;
    QStringList queuedSeriesKeys() const;
    int folderSearchesStarted() const { return folderSearches_; }
    int seriesSearchesStarted() const { return seriesSearches_; }
    bool isFolderSearchRunning(const QString& key) const { return folders_.inFlight.contains(key); }
    bool isSeriesSearchRunning(const QString& key) const { return series_.inFlight.contains(key); }

private:
    struct Request {
        QString key;
        CloudFileInfo file;
        CloudMount mount;
        std::optional<CancelToken> token;
        quint64 serial = 0; // which token of the key it carries
    };
    struct Queue {
        QHash<QString, Request> visible;
        QStringList visibleOrder;
        QList<Request> queue;
        QHash<QString, std::pair<CancelToken, quint64>> tokens;
        QSet<QString> inFlight;
        int active = 0;
        int generation = 0;
    };
    void putVisible(Queue& queue, const Request& request);
    void process(bool series);
    void finish(bool series, const Request& request, int generation);
    static QCoro::Task<> runSearch(QPointer<StreamFolderCovers> self, bool series, Request request, int generation);
    QCoro::Task<> fetchFolderCover(Request request);
    // The folder's first book without a local cover: its metadata read for the cover, which
    // becomes the folder's, and a scraped row for the book.
    QCoro::Task<> fetchFolderBookCover(QString key, qint64 mountId, QString bookKey, CloudFileInfo book, CloudMount mount,
                                       CancelToken token);
    QCoro::Task<> fetchSeriesCover(Request request);
    // A series cover the user chose, while its book is still on the server.
    QCoro::Task<bool> restoreManualSeriesCover(QString seriesKey, QVariantMap stored);
    bool restoreFromRow(const QString& key, const QVariantMap& row);
    std::optional<QString> standaloneCoverPath(const QString& key) const;
    // Writes a checked picture as the folder's or series' own cover; its path, or none.
    std::optional<QString> storeStandaloneCover(const QString& key, const QByteArray& bytes, const QString& extension);
    void resolve(const QString& key, std::optional<QString> path) { paths_.insert(key, std::move(path)); }
    QCoro::Task<> writeRow(QString key, qint64 mountId, std::optional<QString> bookKey, std::optional<QString> extension,
                           bool isManual, bool isStandalone);
    QString documentsFolder() const;
    bool isFastScrolling() const;
    // The queues wait while a full scan runs and are woken when it ends.
    void watchScan();

    StreamBookController& owner_;
    Queue folders_;
    Queue series_;
    // A key's cover as last looked up: its path, or none when it has none.
    QHash<QString, std::optional<QString>> paths_;
    QHash<QString, QVariantMap> rows_;
    bool loadingRows_ = false;
    int rowsGeneration_ = 0;
    QTimer timer_;
    quint64 nextSerial_ = 0;
    int folderSearches_ = 0;
    int seriesSearches_ = 0;
    bool scanWatched_ = false;
    bool waitForScan_ = false;
};
