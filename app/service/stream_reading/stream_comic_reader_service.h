#pragma once

#include "app/service/cloud/cloud_file_info.h"
#include "app/service/stream_reading/stream_page_index.h"
#include "platform/cancel_token.h"
#include "platform/shared_future.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>

class CloudInterface;
class ComicEpubDocumentBudget;
class ReaderDocument;
class StreamArchiveReader;
class StreamCacheService;
class StreamRarReader;
class StreamZipReader;

// An abandoned load or opening: a declined password, a closed reader. A cancellation like
// any other (kind cancelled); the class only names why.
class StreamComicCancelledException : public CancelledError {
public:
    StreamComicCancelledException() : CancelledError(QStringLiteral("CancelledException")) {}
};

// The page source of one remote comic: it lists the pages of a ZIP/CBZ, RAR/CBR, EPUB or
// MOBI book by byte ranges (or takes a list of page images), and serves page bytes from a
// small memory cache, loading requested pages nearest the page on screen first, at most
// three at once with three tries each. UI thread only; hold it in a shared_ptr (loads in
// flight keep it alive, and after dispose() they end without calling back).
//
// Direct reads (loadImageSync) join a load of the same page already in flight, and every
// read of the source waits for one of six request slots, so a fast slider cannot start
// dozens of reads at once. A book whose size or modification time on the server no longer
// matches what it was opened with stops with "The book changed on the server; open it
// again" rather than mixing pages of two versions.
class StreamComicReaderService : public std::enable_shared_from_this<StreamComicReaderService> {
public:
    struct Options {
        std::shared_ptr<StreamCacheService> cacheService;
        QString cacheUniqueId;
        QString cacheRevision;
        // The listed modification time, checked with the size when a read fails.
        QDateTime modifiedTime;
        // Shown in "Page could not be loaded: HOST"; the connector's name when empty.
        QString hostName;
    };

    StreamComicReaderService(std::shared_ptr<CloudInterface> cloudService, QString remotePath, qint64 fileSize,
                             Options options = {});
    ~StreamComicReaderService();
    StreamComicReaderService(const StreamComicReaderService&) = delete;
    StreamComicReaderService& operator=(const StreamComicReaderService&) = delete;

    static constexpr int kMaxCachedPages = 50;
    static constexpr qsizetype kMaxCachedBytes = 256LL * 1024 * 1024;
    static constexpr int kMaxQueuedLoads = 3;
    static constexpr int kMaxRequests = 6;
    static constexpr int kLoadTries = 3;
    static constexpr qint64 kMaxMobiRecordBytes = 32LL << 20;

    // ---- opening ------------------------------------------------------------------------
    QCoro::Task<> init();
    QCoro::Task<> initRar(std::optional<QJsonObject> cachedHeaderIndex = std::nullopt,
                          std::optional<QByteArray> initialResponse = std::nullopt);
    QCoro::Task<> initEpub(bool ignoreKindleMagnificationImages);
    QCoro::Task<> initMobi();
    using ImageLoader = std::function<QCoro::Task<QByteArray>(int index)>;
    void initRemoteImages(ImageLoader loader, const QStringList& names);
    void initLocalImages(const QStringList& paths, const QString& rootPath);
    void initCloudImageFolder(const QList<CloudFileInfo>& files, const QString& folderPath);

    // ---- pages --------------------------------------------------------------------------
    QList<ZipEntry> imageEntries() const { return images_; }
    QStringList directories() const;
    QMap<QString, QList<ZipEntry>> directoryTree() const;
    QString getDirectoryForIndex(int index) const;
    int getFirstIndexOfDirectory(const QString& directory) const;
    bool hasEncryptedEntries() const;
    // The archive's own records disagree about what it holds (see StreamArchiveReader).
    bool archiveListingDamaged() const;
    int pageCount() const { return static_cast<int>(images_.size()); }
    bool isParsingRarHeaders() const { return isParsingRarHeaders_; }
    const std::optional<QStringList>& chapters() const { return chapters_; }
    const std::optional<QList<StreamMobiRange>>& mobiRanges() const { return mobiRanges_; }

    // ---- passwords ----------------------------------------------------------------------
    const std::optional<QString>& filePassword() const { return filePassword_; }
    void setPassword(const QString& password);
    QCoro::Task<bool> validatePassword(QString password);

    // ---- page loading -------------------------------------------------------------------
    std::optional<QByteArray> getCachedImage(int index);
    bool hasCachedImage(int index) const { return cacheIndex_.contains(index); }
    void requestImage(int index);
    QCoro::Task<std::optional<QByteArray>> loadImageSync(int index);
    // The page's bytes through the queue (requested when needed): what a page view waits on.
    // Fails with "Page could not be loaded: REASON (HOST)" after the tries (the last try's
    // reason in the user's words), cancelled after cancel().
    QCoro::Task<QByteArray> pageBytes(int index);
    void updateFocus(int index);
    int focusIndex() const { return focusIndex_; }
    void cancelPending();
    // A jump: forgets the requested pages and stops the queued reads in flight that are
    // neither among `shown` nor within `count` pages of its first (the preload window,
    // ahead in `forward`). Direct reads go on; pages waiting on a stopped read end cancelled.
    void cancelOutside(const QList<int>& shown, int count, bool forward);
    QList<int> preloadIndicesAround(int index, bool forward, int count) const;
    void preloadAround(int index, int count, bool forward = true);
    // A page whose queued load failed all its tries, until it is asked for again.
    bool hasFailed(int index) const { return failed_.contains(index); }
    // "Page could not be loaded: HOST" (the reader shows it localized).
    QString hostName() const;
    // Why a read failed, in the user's words: "The server is not answering" for a time-out,
    // the socket's reason ("Connection refused"), else the error's own message.
    static QString failureReason(std::exception_ptr error);
    // Set once the server's file no longer matches the revision; the source is cancelled.
    const std::optional<QString>& stopReason() const { return stopReason_; }
    static QString changedOnServerMessage() { return QStringLiteral("The book changed on the server; open it again"); }

    std::function<void(int index)> onImageLoaded;
    std::function<void(int done, int total)> onProgress;
    // Told once when the source stops because the book changed on the server.
    std::function<void(QString message)> onStopped;

    // ---- lifecycle ----------------------------------------------------------------------
    void cancel();
    void dispose();
    bool isCancelled() const { return cancelled_; }

    // Counters a test reads: reads started, and the most running at once.
    int readsStarted() const { return readsStarted_; }
    int readsStopped() const { return readsStopped_; }
    int peakRequests() const { return peakRequests_; }
    qsizetype cachedBytes() const { return cachedBytes_; }
    int cachedPageCount() const { return static_cast<int>(cacheIndex_.size()); }

private:
    struct CacheEntry {
        int index = 0;
        QByteArray bytes;
    };

    void checkCancelled() const;
    void report(int done, int total) const;
    bool hasCacheValues() const;
    StreamArchiveReader& reader() const;
    // The archive's reader, none for a page list, local images or MOBI ranges.
    StreamArchiveReader* archiveReader() const;
    void setPages(QList<ZipEntry> pages, const QList<StreamArchiveFolder>& folders);
    void rebuildFoldersFromImages();
    void addToCache(int index, QByteArray bytes);
    QCoro::Task<std::optional<QByteArray>> readImage(int index, CancelToken token);
    QCoro::Task<std::optional<QByteArray>> readShared(int index, bool direct);
    QCoro::Task<std::optional<QByteArray>> readLimited(int index, CancelToken token);
    QCoro::Task<> acquireRequestSlot(CancelToken token);
    void releaseRequestSlot();
    void wakeSlotWaiters();
    void processQueue();
    int pickNext();
    static QCoro::Task<> loadImage(std::shared_ptr<StreamComicReaderService> self, int index);
    QCoro::Task<> checkFileUnchanged();
    QCoro::Task<bool> restoreParsedIndex(QString kind);
    QCoro::Task<> saveParsedIndex(QString kind);

    // EPUB (stream_comic_reader_epub.cpp)
    struct EpubTocEntry {
        QString title;
        QString href;
    };
    QCoro::Task<QList<EpubTocEntry>> parseEpubToc(const ReaderDocument& opf, QString opfFolder,
                                                  QHash<QString, ZipEntry> entryMap, QStringList entryOrder,
                                                  std::shared_ptr<ComicEpubDocumentBudget> budget);
    void buildEpubChapterStructure(const QList<ZipEntry>& pages, const QStringList& spinePaths,
                                   const QList<QList<ZipEntry>>& spinePages, const QList<EpubTocEntry>& toc);

    // MOBI (stream_comic_reader_mobi.cpp)
    QCoro::Task<QByteArray> readMobiHeaderBytes();
    QCoro::Task<QByteArray> readExactMobiRange(qint64 first, qint64 last);

    std::shared_ptr<CloudInterface> cloudService_;
    QString remotePath_;
    qint64 fileSize_ = 0;
    Options options_;
    std::optional<QString> filePassword_;
    std::unique_ptr<StreamZipReader> zipReader_;
    std::unique_ptr<StreamRarReader> rarReader_;
    QList<ZipEntry> images_;
    QList<StreamArchiveFolder> folders_;
    std::optional<QStringList> chapters_;
    std::optional<QStringList> localImagePaths_;
    std::optional<QList<StreamMobiRange>> mobiRanges_;
    ImageLoader imageLoader_;
    bool isParsingRarHeaders_ = false;

    std::list<CacheEntry> cache_; // oldest first
    QHash<int, std::list<CacheEntry>::iterator> cacheIndex_;
    qsizetype cachedBytes_ = 0;
    std::set<int> pending_;
    QSet<int> loading_;
    QSet<int> failed_;
    QHash<int, QString> failureReasons_; // of the last failed try of a page
    QHash<int, SharedFuture<std::optional<QByteArray>>> inFlight_;
    QHash<int, CancelToken> readTokens_; // of each read in flight, stopped by a jump away
    QHash<int, int> directReads_;        // direct reads waiting on a page: a jump keeps its read
    QSet<int> dropped_;                  // queued loads a jump stopped, until they end
    QHash<int, QList<Completer<QByteArray>>> pageWaiters_;
    void settleWaiters(int index, bool dropped = false);
    int activeLoads_ = 0;
    int activeRequests_ = 0;
    QList<Completer<void>> slotWaiters_;
    int focusIndex_ = 0;
    bool cancelled_ = false;
    CancelToken cancelToken_;
    std::optional<QString> stopReason_;
    bool checkingFile_ = false;
    int readsStarted_ = 0;
    int readsStopped_ = 0;
    int peakRequests_ = 0;
};
