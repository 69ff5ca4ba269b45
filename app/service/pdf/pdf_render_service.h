#pragma once

#include "app/service/pdf/pdf_engine.h"
#include "app/service/pdf/pdf_range_read_cache.h"
#include "app/service/pdf/pdf_raw_pixels.h"

#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PdfPasswordProvider;
class StreamBookDataStore;

// One open PDF document and everything the reader asks of it: page count and sizes, page
// and region renders through a small queue into a bounded image cache, raw renders, the
// outline, and closing while engine work is still running. Runs on the owner's event
// loop; the engine answers asynchronously, so every result is checked against the
// document and the generation it was started for.
class PdfRenderService : public QObject {
public:
    static constexpr int maxActiveRenders = 3;
    static constexpr int maxCachedImages = 20;
    static constexpr qint64 maxCachedBytes = 128ll * 1024 * 1024;
    static constexpr int rawRenderWidth = 300;
    static constexpr int distantPageLimit = 5;

    explicit PdfRenderService(std::shared_ptr<PdfEngine> engine = nullptr, QObject* parent = nullptr);
    ~PdfRenderService() override;

    int pageCount() const;
    bool hasDocument() const { return document_.has_value(); }
    bool isProgressive() const { return progressiveLoading_; }

    // Opens with the first page record; without progressive loading the other records
    // then load in the background at a low priority, telling onPageSizeCacheChanged.
    QCoro::Task<> openFile(QString path, std::shared_ptr<PdfPasswordProvider> provider, bool useProgressiveLoading = false);
    // Persistence of fetched blocks needs all three cache arguments. `readsOneAtATime` for
    // a link where reads side by side cost more than reads in turn (PdfRangeReadCache);
    // `readRanges` for one that reads several ranges in one request; `readInPieces` for one
    // that hands a range's bytes on as they arrive.
    QCoro::Task<> openCustom(qint64 fileSize, std::shared_ptr<PdfPasswordProvider> provider, PdfRangeReadCache::RangeRead read,
                             std::shared_ptr<StreamBookDataStore> cacheService = nullptr, QString cacheUniqueId = {},
                             QString cacheRevision = {}, bool readsOneAtATime = false,
                             PdfRangeReadCache::RangesRead readRanges = {},
                             PdfRangeReadCache::RangeReadInPieces readInPieces = {});

    QCoro::Task<std::optional<QImage>> renderPage(int page, double width, std::optional<QRectF> region = std::nullopt,
                                                  bool requireLoadedPageSize = false,
                                                  PdfJobPriority priority = PdfJobPriority::visiblePage);
    std::optional<QImage> getCachedImage(int page, double width, std::optional<QRectF> region = std::nullopt,
                                         bool requireLoadedPageSize = false);
    // Width 300, outside the cache; failures answer none and are not reported.
    QCoro::Task<std::optional<PdfRawPixels>> renderPageRaw(int page, std::optional<QRectF> region = std::nullopt);

    // Never fails: the known size, else page 0's size, else A4.
    QSizeF getPageSize(int page) const;
    QCoro::Task<bool> probePageSize(int page);
    QCoro::Task<> ensurePageLoaded(int page);
    bool isPageLoaded(int page) const;
    QMap<int, QSizeF> getPageSizeCache();
    void applyPageSizeCache(const QMap<int, QSizeF>& sizes);

    void evictDistantPages(int currentPage);
    QCoro::Task<QList<PdfOutlineNode>> loadOutline();
    void clearCache();
    // A jump: the queued renders answer none, and so do those the engine can stop (queued
    // in it, or a remote page being drawn from its picture: its decode and its read end).
    void cancelPendingRenders();
    QCoro::Task<> close();

    static double clampWidth(double width);
    // The shortest text that reads back to the number, with at least one decimal (0.5,
    // 1.0, 0.3333333333333333): how regions are written in keys.
    static QString realText(double value);
    static QString cacheKey(int page, int width, const std::optional<QRectF>& region, bool requireLoadedPageSize);
    // The pixel rectangle of the region on the page scaled so that the region has the
    // target width, with the longer side of the region at most 8192 pixels.
    struct RenderBounds {
        QSize scaledSize;
        QRect clip;
    };
    static RenderBounds renderBounds(QSizeF pageSize, double targetWidth, const std::optional<QRectF>& region);

    // Told when the page-size map changed; cleared by close.
    std::function<void(QMap<int, QSizeF>)> onPageSizeCacheChanged;
    // Told when a render or a page load failed; kept across close.
    std::function<void(std::exception_ptr)> onRenderError;

    // For tests and benchmarks: what the service holds now.
    int cachedImageCount() const { return static_cast<int>(imageCache_.size()); }
    int activeRenderCount() const { return activeRenders_; }
    int queuedRenderCount() const { return static_cast<int>(renderQueue_.size()); }
    QStringList cachedKeys() const;
    const PdfRangeReadCache* rangeReader() const { return rangeReader_.get(); }

private:
    struct OpenDocument {
        quint64 engineId = 0;
        quint64 serial = 0;
        int pageCount = 0;
    };
    struct RenderTask {
        quint64 id = 0;
        int page = 0;
        int width = 0;
        QString key;
        std::optional<QRectF> region;
        PdfJobPriority priority = PdfJobPriority::visiblePage;
        std::shared_ptr<Completer<std::optional<QImage>>> done;
    };
    struct CachedImage {
        QImage image;
        quint64 stamp = 0;
    };

    QCoro::Task<PdfEngineDocument> openWithPasswords(PdfEngineSource source, std::shared_ptr<PdfPasswordProvider> provider,
                                                     bool loadAll);
    void install(const PdfEngineDocument& opened, bool progressive);
    bool isCurrent(quint64 serial) const { return document_ && document_->serial == serial; }
    bool recordLoaded(int page) const;
    void takeInRecords(int first, const std::vector<QSizeF>& sizes);
    void cacheLoadedPageSizes(int count, bool emitChange = true);
    void cachePageSize(int page, QSizeF size);
    void emitPageSizeCacheChanged();
    bool needsPageSizeBeforeRender(int page) const;
    QCoro::Task<bool> ensurePageSizeBeforeRender(int page);
    QCoro::Task<std::optional<QSizeF>> probePageSizeUnlocked(int page);
    QCoro::Task<bool> runProbe(int page);
    QCoro::Task<> loadPagesProgressively(int page);
    // Loads every page record, a slice at a time, behind the renders asked for.
    QCoro::Task<> fillPageRecords(quint64 serial);
    QCoro::Task<int> loadRecordSlice(quint64 serial, int last, PdfJobPriority priority, std::chrono::milliseconds budget);
    QCoro::Task<> acquirePageLoading(std::shared_ptr<Completer<void>> mine);
    void releasePageLoading(const std::shared_ptr<Completer<void>>& mine);

    SharedFuture<std::optional<QImage>> enqueueRender(int page, int width, QString key, std::optional<QRectF> region,
                                                      PdfJobPriority priority);
    void processQueue();
    QCoro::Task<> runRenderTask(RenderTask task);
    QCoro::Task<std::optional<QImage>> doRender(RenderTask task);
    QCoro::Task<std::optional<QImage>> renderSteps(RenderTask task);
    void putCache(const QString& key, const QImage& image);
    void touchCache(const QString& key);
    void reportRenderError(std::exception_ptr error, quint64 serial);

    // Every engine call runs inside one of these, so that close can wait for them.
    std::shared_ptr<Completer<void>> beginOperation();
    void endOperation(const std::shared_ptr<Completer<void>>& operation);

    std::shared_ptr<PdfEngine> engine_;
    std::optional<OpenDocument> document_;
    quint64 nextSerial_ = 0;
    int openGeneration_ = 0;
    int renderGeneration_ = 0;
    std::optional<SharedFuture<void>> closeFuture_;
    quint64 closeFutureId_ = 0;
    quint64 nextClose_ = 0;
    std::map<quint64, std::shared_ptr<Completer<void>>> pendingOperations_;
    quint64 nextOperation_ = 0;

    QHash<QString, CachedImage> imageCache_;
    std::map<quint64, QString> cacheAge_; // oldest first
    quint64 cacheClock_ = 0;
    qint64 cachedBytes_ = 0;

    int activeRenders_ = 0;
    std::map<std::pair<int, quint64>, RenderTask> renderQueue_;
    QHash<QString, RenderTask> renderTasks_;
    // Renders the engine is working on, by task: a cancel asks the engine to stop them.
    std::map<quint64, std::pair<quint64, RenderTask>> engineRenders_;
    quint64 nextTask_ = 0;

    std::shared_ptr<Completer<void>> pageLoading_;
    QHash<int, std::pair<quint64, SharedFuture<bool>>> pageSizeProbes_;
    quint64 nextProbe_ = 0;
    bool progressiveLoading_ = false;
    QSizeF fallbackPageSize_;
    QMap<int, QSizeF> pageSizes_;
    std::vector<std::optional<QSizeF>> records_; // engine records loaded so far
    std::shared_ptr<PdfRangeReadCache> rangeReader_;
    std::shared_ptr<PdfBlockingReader> blockingReader_;
};
