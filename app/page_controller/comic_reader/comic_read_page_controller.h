#pragma once

#include "app/model/book.h"
#include "app/model/comic_image_info.h"
#include "app/model/comic_toc_node.h"
#include "app/model/image_dimension.h"
#include "app/model/page_trim_bounds.h"
#include "app/model/page_turn_style.h"
#include "app/model/read_mode.h"
#include "app/model/reader_chapter_pages.h"
#include "app/model/reader_progress_range.h"
#include "app/model/reader_image_effects.h"
#include "app/model/resample_algorithm.h"
#include "app/model/box_fit.h"
#include "app/model/stream_book.h"
#include "platform/shared_future.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BubbleDetectionService;
class StreamComicReaderService;
struct BubbleDetectionResult;
class ImageEnhancementPreloader;
class PagerController;
class SmartBackgroundColorRequest;
namespace detail {
struct SmartBackgroundTask;
}
class MainController;
class ReaderScrollController;
class ReaderScrollPosition;

// The state and operations behind one open comic: the ordered images, the map from
// images to the virtual pages the reader shows (a split image gives two, the blank first
// page of two-page view one), the settings, the current page and the stored progress.
// The page that shows it listens to `changed` and rebuilds. UI thread only.
//
// Every step that waits on a file, the database or a worker checks afterwards that the
// controller still lives and is not closed, and stops without effects otherwise.
class ComicReadPageController : public QObject {
    Q_OBJECT
public:
    explicit ComicReadPageController(QObject* parent = nullptr);
    ~ComicReadPageController() override;

    // ---- what is open ---------------------------------------------------------------
    Book book;
    QString documentsPath;
    bool isLoading = true;
    bool isInitializing = false;

    // ---- a stream comic (pages from a remote book) -----------------------------------
    bool isStream = false;
    std::optional<StreamBook> streamBook;
    std::shared_ptr<StreamComicReaderService> streamService;
    // Opens on a page source already initialised; the pages come as bytes from it and
    // its page order is kept. `imagePaths` then holds the page names.
    QCoro::Task<> initStreamData(StreamBook opened, std::shared_ptr<StreamComicReaderService> service, int entryPage);
    // Where a page view takes image `image` from: the file of a local comic, the byte
    // source "stream:ID:INDEX" of a stream comic.
    QString pageSourcePath(int image) const;
    QStringList pageSourcePaths() const;
    // The image index of a "stream:ID:INDEX" source, none for another.
    std::optional<int> streamImageOfSource(const QString& source) const;
    // A page size learned from its bytes: stored at once; a change of split re-maps the
    // pages (after a running turn), keeping the reader on its image.
    void updateStreamImageDimension(int index, int width, int height);
    QCoro::Task<> loadCachedStreamDimensions(qint64 streamBookId);
    QCoro::Task<> saveStreamDimensionsToDb();
    static bool isFlatDimensionMap(const QJsonObject& map);
    void applyPendingStreamPageMapping();
    // The views rebuild 100 ms after the last call; a mapping a learned split changed
    // during a smooth turn is applied then, once no turn runs.
    void scheduleStreamUpdate();
    bool pendingStreamPageMapping = false;
    // The page on screen orders the stream's loads: it is requested, and the pages ahead
    // (behind at the end) are preloaded.
    void followStreamFocus(int image, bool forward);
    // A jump to the virtual page (and its partner in a spread): the remote reads that fall
    // outside its preload window stop.
    void dropStreamReadsOutside(int virtualPage, bool spread);
    // The entry's size, else the bytes in the source's memory; none when unknown.
    std::optional<int> streamImageSizeBytes(int image) const;
    // Progress of a stream comic: to the stream tables.
    QCoro::Task<> updateStreamPage(int page, double percent);

    // ---- images ---------------------------------------------------------------------
    QStringList imagePaths;
    QStringList sourceImagePaths;
    QList<int> segmentSourceIndices;
    QList<ImageDimension> imageDimensions;
    QList<ImageDimension> sourceImageDimensions;
    QString currentImagePath;

    // ---- pages and position ---------------------------------------------------------
    QList<bool> splitFlags;
    QList<int> pageStarts{0};
    int lastRead = 0;
    std::optional<int> pendingChapterPage;
    double progressSliderValue = 0.0;
    int jumpCount = 20;
    int jumpBackPage = 0;

    // ---- settings (initSettings) ----------------------------------------------------
    bool isRightToLeft = false;
    ReadMode readMode = ReadMode::autoMode;
    PageTurnStyle pageTurnStyle = PageTurnStyle::smooth;
    bool tapToTurnPage = true;
    bool splitPage = false;
    bool fillEntirePage = false;
    QString pageFillMode = QStringLiteral("stretch");
    bool largeScreenScrollOptimization = false;
    int scrollOptimizationWidth = 1000;
    bool longImageSegment = false;
    bool firstPageSolo = false;
    bool smartSplit = true;
    bool smartBackgroundColor = false;
    bool smoothFilter = false;
    ResampleAlgorithm smoothFilterAlgorithm = ResampleAlgorithm::bilinear;
    bool smoothFilterGamma = false;
    bool waifu2xEnhanceEnabled = false;
    QString imageEnhancementMethod = QStringLiteral("sharpen");
    bool bubbleZoomEnabled = false;
    bool waifu2xPreloadEnabled = true;
    int waifu2xPreloadCount = 2;
    bool edgeTrim = false;
    bool edgeTrimBlack = false;
    bool edgeTrimAggressive = false;
    bool showPageNumber = true;
    bool comicImageInfoOverlay = true;
    int streamPreloadCount = 5;
    ReaderImageEffects imageEffects;

    // ---- theme and views ------------------------------------------------------------
    QColor backgroundColor = QColor(0xFF, 0xF3, 0xE0);
    // The reader theme in force: its id and its value as ReaderThemeService reads it.
    void applyBackgroundTheme(const QString& themeId, const QString& value);
    // New image effects: set, shown, and stored as JSON when `persist` holds (not while a
    // slider is still moving).
    QCoro::Task<> setImageEffects(ReaderImageEffects effects, bool persist = true);
    bool menuVisible = false;
    bool autoPageTurnMenuVisible = false;
    // The pager of the paged modes; none in the curl style. Replaced by the opening.
    PagerController* pageController() const { return pageController_; }
    void replacePageController(int initialPage);
    int targetWidth = 0;
    bool isSegmenting = false;
    // Set by the page build: moves the curl view to a virtual page.
    std::function<void(int)> simulatedJumpHandler;

    // The window whose shape decides two-page view in `auto`; none reads as portrait.
    std::function<QSize()> windowSize;
    // The clock of reading time and finished dates.
    std::function<QDateTime()> clock;

    // ---- settings and opening -------------------------------------------------------
    QCoro::Task<> initSettings();
    QCoro::Task<> initData(QString documentsPath, Book book, int entryPage);
    static QCoro::Task<QStringList> findSortedImagePaths(QString folder);
    BoxFit pageFit() const;
    // Opens the auto page turn menu instead while automatic turning runs.
    void showMenu();
    void openAutoPageTurnMenu();
    void switchAutoPageTurnMenuToReadMenu();
    std::chrono::milliseconds pageTurnDuration() const;
    // Run once when the page closes; later results of running steps are dropped.
    void onClose();
    bool isClosed() const { return closed_; }

    // ---- image sizes ----------------------------------------------------------------
    QString dimensionCachePath(qint64 bookId) const;
    std::optional<QList<ImageDimension>> loadLocalDimensionCache(qint64 bookId) const;
    bool applyCachedLocalDimensions(qint64 bookId);
    QCoro::Task<> loadDimensions();
    // With the long-image setting on, tall pictures become their parts in `imagePaths`.
    QCoro::Task<> applyLongImageSegments();
    void saveLocalDimensionCache(qint64 bookId) const;
    QCoro::Task<> loadAndSaveLocalDimensions(qint64 bookId);

    // ---- virtual pages --------------------------------------------------------------
    bool effectiveSplitPage() const;
    bool isLandscape() const;
    bool effectiveFirstPageSolo() const;
    bool isBlankPage(int virtualPage) const;
    bool shouldSplitImage(int image) const;
    int totalPages() const;
    int virtualToOriginal(int virtualPage) const;
    int originalToVirtual(int image) const;
    int originalImageToVirtual(int sourceImage) const;
    int virtualToOriginalImage(int virtualPage) const;
    int displayToOriginalIndex(int image) const;
    int findDisplayIndexForOriginal(int sourceImage) const;
    const QStringList& originalImagePaths() const;
    bool showLeftHalf(int virtualPage) const;
    bool isSplitAtVirtual(int virtualPage) const;
    bool isSimulatedTurn() const { return !isScrollMode(readMode) && pageTurnStyle == PageTurnStyle::simulated; }
    void rebuildPageMapping();
    // Runs the change and rebuilds the map, keeping the current source image on screen.
    void updatePageMapSetting(const std::function<void()>& change);
    QCoro::Task<> setFirstPageSolo(bool on);
    QCoro::Task<> setSplitPage(bool on);
    // Cuts long pictures into segments, or shows them whole again; the reader stays on
    // the picture it showed.
    QCoro::Task<> enableLongImageSegment();
    void disableLongImageSegment();
    // After the split state changed under a map built for the old one: the map is rebuilt
    // and the reader stays on the source image it showed.
    void keepImageAcrossSplitChange();
    // The pager page (spread index in two-page view) of a virtual page.
    int displayIndexOf(int virtualPage) const { return isLandscape() ? virtualPage / 2 : virtualPage; }
    int displayCount() const;

    // ---- progress and jumps ---------------------------------------------------------
    int chapterPageForDisplay(const QList<int>& shownPages);
    QCoro::Task<> updatePage(QList<int> shownPages);
    // Moves to a pager page: animated in the smooth style when asked.
    void jumpToPage(int page, bool animate = true);
    void jumpToVirtualPage(int virtualPage);
    void goToPageNumber(int number);
    int progressBarPageForFraction(double fraction) const;
    void jumpToProgress(double fraction);
    // The span the slider shows: the whole book, or the current chapter when the slider
    // is per chapter. In two-page view it carries the spread measure the jumps use.
    ReaderProgressRange progressBarRange();
    void goToChapter(bool next);
    void recordJumpBackPage();
    void jumpBack();
    void increaseJumpCount();

    // ---- reading time ---------------------------------------------------------------
    QCoro::Task<> createReadingLog(std::optional<QDateTime> time = std::nullopt);
    // One 20-second tick of the reading timer.
    QCoro::Task<> fetchData();
    std::optional<qint64> readingLogId;
    std::optional<QString> readingLogDate;
    static QString dateText(const QDate& date);

    // ---- vertical scroll model (both strips) ----------------------------------------
    // In the vertical strip an extent is a height for the page width W; in the horizontal
    // strip a width for the viewport height W.
    ReaderScrollController* verticalScrollController() const { return verticalScrollController_; }
    // The offset a strip built later starts at (the opening's placement).
    double verticalInitialOffset = 0.0;
    double verticalPageWidth = 0.0;
    double devicePixelRatio = 0.0;
    double defaultItemHeight = 0.0;
    bool isVerticalJumping = false;
    bool scrollForward = true;
    // "After the next frame": one turn of the event loop unless a test replaces it.
    std::function<void(std::function<void()>)> afterFrame;

    double verticalScrollPageWidth(double viewportWidth) const;
    void setDefaultItemHeight(double defaultExtent, double pixelRatio, double referenceExtent);
    double getItemHeight(int index) const;
    bool hasExactDimension(int index) const;
    bool hasStableVerticalItemExtents() const;
    void clearHeightCache();
    // Runs a change of the extents with the item on screen kept where it is.
    void keepScrollAnchor(const std::function<void()>& change);
    void invalidatePrefixHeights() { prefixHeightsDirty_ = true; }
    double cumulativeOffset(int index);
    double computedMaxScrollExtent();
    double verticalPageTargetOffset(int index);
    // The first item whose end lies beyond the offset: a binary search over prefix sums.
    int estimateItemAtOffset(double offset);
    double averageHeight() const { return averageHeight_; }
    int verticalJumpSerial() const { return verticalJumpSerial_; }
    int markVerticalJumping(std::chrono::milliseconds timeout = std::chrono::milliseconds(300));
    void keepVerticalJumping(int jumpNumber, std::chrono::milliseconds duration);
    void jumpToVerticalPage(int virtualPage);
    void jumpAndCorrectVerticalOffset(std::function<double()> target, int jumpNumber, int remaining, int stable,
                                      std::optional<double> previousTarget = std::nullopt,
                                      std::optional<double> previousMax = std::nullopt);
    void syncVerticalJumpState(int imageIndex, int virtualPage, std::optional<double> progressOverride = std::nullopt);
    // The strips report every scroll update and end.
    void onVerticalScroll();
    QCoro::Task<> persistVerticalProgress();
    void scrollVerticalByScreen(bool forward);
    void scrollByPageFraction(double fraction);
    // The opening's placement of a scroll-mode strip at `lastRead`.
    void placeScrollStrip(std::optional<QSizeF> viewport = std::nullopt);
    QCoro::Task<> setScrollOptimizationWidth(int width);
    QCoro::Task<> setLargeScreenScrollOptimization(bool on);
    void refreshScrollOptimization(bool reposition = true);
    // Runs once progress has rested (300 ms after the last scroll event).
    std::function<void()> onScrollSettled;

    // ---- contents and bookmarks -----------------------------------------------------
    ComicTocNode chapterTree{QStringLiteral("/"), QStringLiteral("/"), QString(), 0, {}};
    QList<QVariantMap> bookmarks;
    std::optional<int> currentBookmarkPage;
    // Source images, first and last, of a chapter.
    using ChapterPages = ReaderChapterPages;
    QCoro::Task<> updateToc();
    QList<ComicTocNode> buildTreeFromImagePaths(const QString& folder, const QStringList& paths) const;
    static QList<int> tocVisibleIndices(int count, int current);
    std::optional<ChapterPages> currentChapter();
    std::optional<int> chapterTargetPage(bool next);
    QCoro::Task<> getBookmark(qint64 bookId);
    QCoro::Task<> addBookmark(qint64 bookId, QString title, QString key, double percent);
    QCoro::Task<> removeBookmark(QString key, qint64 bookId);
    // The bookmark on the current page's source image, from `bookmarks`.
    void refreshCurrentBookmarkPage();
    // Adds the bookmark of the current page, or removes the one that is there.
    QCoro::Task<> toggleBookmark();

    // ---- splicing -------------------------------------------------------------------
    struct SplicePair {
        int left = 0;
        int right = 0;
    };
    bool canSpliceWithPrevious() const;
    bool canSpliceWithNext() const;
    // The two images a splice joins, in screen order (left first).
    SplicePair splicePair(bool withPrevious) const;

    // ---- image information ----------------------------------------------------------
    // None for a blank page or a picture of unknown size.
    std::optional<ComicImageInfo> imageInfoForVirtualPage(int virtualPage) const;
    struct ImageInfoPlacement {
        bool rightSide = true;
        QString text;
    };
    // The badges shown while the menu is open: one per page on screen, at most two.
    QList<ImageInfoPlacement> imageInfoPlacements() const;
    // The page a slider position previews.
    int virtualPageForProgress(double fraction) const;
    // The file name a preview tile shows, or "Page" and the number for a blank page.
    QString progressPreviewFileName(int virtualPage) const;

    // ---- edge trimming ---------------------------------------------------------------
    // The margins to cut off a virtual page (its half's when the image is split); none
    // while trimming is off or the image is not measured yet with the current settings.
    TrimRect trimRectForVirtualPage(int virtualPage) const;
    // Measures the images within three of the current one that have no bounds yet, then
    // notifies. One pass at a time; a change of colour or mode starts the results again.
    QCoro::Task<> detectTrimBounds();
    const QHash<int, PageTrimBounds>& trimBoundsByImage() const { return trimBounds_; }

    // ---- page-turn state ------------------------------------------------------------
    bool isSmoothPageTurning() const;

    // ---- smart background colour ----------------------------------------------------
    // The edge colour of the current page (single pages); none shows the theme's.
    std::optional<QColor> smartBackgroundColorValue;
    // Detected colours per image of `imagePaths`.
    QHash<int, QColor> smartBackgroundColors;
    // A new detection cycle for the current position: the images on screen first, then
    // those within two pages or spreads; tasks farther away are cancelled.
    QCoro::Task<> triggerSmartBackgroundColorDetection();
    QCoro::Task<> preloadSmartBackgroundColors(int radius);
    QCoro::Task<> preloadSmartBackgroundColorForIndex(int index);
    std::optional<QColor> getSmartBackgroundColorForVirtualPage(int virtualPage) const;
    // Around curl turns: no detection runs while a page curls.
    void pauseSmartBackgroundColorForPageTurn();
    void resumeSmartBackgroundColorAfterPageTurn();
    void clearSmartBackgroundColor() { setSmartBackgroundColor(std::nullopt); }
    void clearSmartBackgroundColorCache();
    // The images of a radius around the current position, in detection order.
    QList<int> smartBackgroundPreloadIndices(int radius) const;
    bool isSmartBackgroundPaused() const { return smartBackgroundPaused_; }
    int smartBackgroundGeneration() const { return smartBackgroundGeneration_; }
    // Images with a live task, queued first then running (tests).
    QList<int> smartBackgroundQueuedImages() const;
    QList<int> smartBackgroundRunningImages() const;
    // Starts one colour detection; the service's by default (tests replace it).
    std::function<std::shared_ptr<SmartBackgroundColorRequest>(const QString& path)> smartBackgroundExtract;
    std::function<std::shared_ptr<SmartBackgroundColorRequest>(const QByteArray& bytes, const QString& key)>
        smartBackgroundExtractBytes;
    static constexpr int kSmartBackgroundConcurrency = 2;

    // ---- bubbles and enhancement ----------------------------------------------------
    BubbleDetectionService& bubbleDetectionService() { return *bubbleDetectionService_; }
    void replaceBubbleDetectionService(std::unique_ptr<BubbleDetectionService> service);
    QCoro::Task<> setBubbleZoomEnabled(bool on);
    QString bubblePageKey(int image) const;
    // "waifu2x_stream:ID:INDEX": the enhanced copy of a stream page, as the views and the
    // preloads name it.
    QString streamEnhancementKey(int image) const;
    // The bubbles of an image, or none (bubble zoom off, closed, failed: a failure is
    // reported and reading goes on).
    QCoro::Task<std::optional<BubbleDetectionResult>> detectBubblesForPage(int image, bool background = false);
    std::optional<BubbleDetectionResult> cachedBubblesForPage(int image);
    bool waifu2xEnhance() const { return waifu2xEnhanceEnabled; }
    // The generation the enhanced page views and preloads ask under.
    int enhancementGeneration = 0;
    void invalidateEnhancement();
    void setEnhancementMethod(const QString& method);
    // The pages after the current one: bubbles detected (once the shown pages' detection
    // is idle) and, with enhancement on, enhanced into the service's cache.
    QCoro::Task<> triggerWaifu2xPreload();
    ImageEnhancementPreloader& enhancementPreloader() { return *enhancementPreloader_; }

signals:
    void changed();
    // A smooth jump the page's pager should run.
    void pagerJumpRequested(int page, bool animate);

private:
    static bool gone(const QPointer<ComicReadPageController>& self) { return self.isNull() || self->closed_; }
    QCoro::Task<QString> readSetting(const QString& key, const QString& defaultValue);
    void setSliderFromLastRead();
    void launchUpdate(QList<int> shownPages);
    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }

    QString streamSourcePrefix() const;
    // The opening's last step: the slider, and the strip or pager placed at `lastRead`.
    void placeViewsAtLastRead();
    QTimer streamUpdateTimer_;
    MainController* mainController_ = nullptr;
    PagerController* pageController_ = nullptr;
    bool closed_ = false;

    bool smartBackgroundUsable() const;
    QList<int> smartBackgroundOnScreen() const { return smartBackgroundPreloadIndices(0); }
    QCoro::Task<bool> cacheSmartBackgroundColors(QList<int> images, int generation);
    SharedFuture<std::optional<QColor>> loadSmartBackgroundColor(int image, int generation);
    void processSmartBackgroundColorQueue();
    QCoro::Task<> runSmartBackgroundColorTask(std::shared_ptr<detail::SmartBackgroundTask> task);
    QCoro::Task<std::optional<QColor>> detectSmartBackgroundColor(int image, std::shared_ptr<detail::SmartBackgroundTask> task);
    QCoro::Task<std::optional<QByteArray>> streamBytesForSmartBackground(int image,
                                                                        std::shared_ptr<detail::SmartBackgroundTask> task);
    void cancelSmartBackgroundColorTasksOutside(const QList<int>& keep, int generation);
    void cancelQueuedSmartBackgroundColorTasks();
    void setSmartBackgroundColor(std::optional<QColor> color);
    QCoro::Task<> preloadWaifu2xPage(int image, QString path, int generation, QString method,
                                     std::function<bool()> isCurrent);
    QCoro::Task<> preloadWaifu2xStreamPage(int image, int generation, QString method, std::function<bool()> isCurrent);
    QCoro::Task<QList<std::pair<int, QByteArray>>> streamTrimBytes(QList<int> images);
    QHash<int, std::shared_ptr<detail::SmartBackgroundTask>> smartBackgroundTasks_;
    QList<std::shared_ptr<detail::SmartBackgroundTask>> smartBackgroundQueue_;
    QList<std::shared_ptr<detail::SmartBackgroundTask>> smartBackgroundRunning_;
    bool smartBackgroundPaused_ = false;
    int smartBackgroundGeneration_ = 0;
    std::unique_ptr<BubbleDetectionService> bubbleDetectionService_;
    std::unique_ptr<ImageEnhancementPreloader> enhancementPreloader_;

    void runAfterFrame(std::function<void()> step);
    // The stored columns of progress at the page and percent.
    QVariantMap progressRow(int page, double percent);
    ReaderScrollPosition* scrollPosition() const;
    void updateAverageHeightCache();
    void rebuildPrefixHeights();
    void scheduleVerticalScrollSettled();
    ReaderScrollController* verticalScrollController_ = nullptr;
    double averageHeight_ = 0.0;
    int averageHeightCount_ = 0;
    QList<double> prefixHeights_{0.0};
    bool prefixHeightsDirty_ = true;
    int verticalJumpSerial_ = 0;
    QTimer verticalJumpTimer_;
    QTimer scrollSettledTimer_;
    std::optional<ChapterPages> chapterCache_;
    QHash<int, PageTrimBounds> trimBounds_;
    std::pair<bool, bool> trimMeasuredWith_{false, false}; // black, aggressive
    bool trimRunning_ = false;
    const void* chapterCacheList_ = nullptr;
};
