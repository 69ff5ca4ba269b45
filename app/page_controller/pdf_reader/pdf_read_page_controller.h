#pragma once

#include "app/model/book.h"
#include "app/model/page_trim_bounds.h"
#include "app/model/pdf_reader_settings.h"
#include "app/model/reader_progress_range.h"
#include "app/model/stream_book.h"
#include "app/page_controller/pdf_reader/pdf_page_mapping.h"
#include "app/service/image_enhancement/image_enhancement_preloader.h"
#include "app/service/pdf/pdf_engine.h"
#include "app/service/pdf/pdf_raw_pixels.h"
#include "app/model/box_fit.h"
#include "app/model/pager_controller.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CloudInterface;
class MainController;
class SmoothPageTurnController;
class PdfPasswordProvider;
class PdfRenderService;
class StreamBookDataStore;

// The whole state of one open PDF book: opening (a local file, a cached copy of a remote
// file, or the remote file read by byte ranges), its settings, its virtual pages, the
// renders ahead of reading, and closing in order. Everything runs on the UI thread; every
// opening step checks after each wait that the controller is open and the document is
// still the one it opened. Views listen to `changed`.
class PdfReadPageController : public QObject {
    Q_OBJECT
public:
    using PasswordProviderFactory =
        std::function<std::shared_ptr<PdfPasswordProvider>(QString displayName, std::optional<QString> savedPassword)>;
    // Where accepted passwords are kept: never in a table in the clear.
    struct SecretStore {
        std::function<QCoro::Task<QString>(QString key)> load;
        std::function<QCoro::Task<>(QString key, QString value)> store;
    };
    using TrimDetector = std::function<QCoro::Task<PageTrimBounds>(PdfRawPixels pixels, EdgeTrimColor color, bool aggressive)>;

    explicit PdfReadPageController(std::shared_ptr<PdfEngine> engine = nullptr, QObject* parent = nullptr);
    ~PdfReadPageController() override;

    void setPasswordProviderFactory(PasswordProviderFactory factory) { passwordProviderFactory_ = std::move(factory); }
    void setSecretStore(SecretStore store) { secretStore_ = std::move(store); }
    // Tests: the store controllers made from now on start with; an empty store restores
    // the system keychain.
    static void setSecretStoreForTesting(SecretStore store);
    void setTrimDetector(TrimDetector detector) { trimDetector_ = std::move(detector); }

    // ---- opening and closing ----------------------------------------------------------
    QCoro::Task<> initData(QString documentsPath, Book book, int entryPage);
    QCoro::Task<> initStreamData(QString localPath, Book book, StreamBook streamBook, int entryPage);
    QCoro::Task<> initStreamDirectData(std::shared_ptr<CloudInterface> cloud, QString remotePath, qint64 fileSize, Book book,
                                       StreamBook streamBook, int entryPage, QString cacheRevision,
                                       std::shared_ptr<StreamBookDataStore> streamCache);
    void onClose();
    bool isClosed() const { return closed_; }

    // The secure-store key of a book's accepted password.
    static QString passwordKey(const Book& book, const std::optional<StreamBook>& streamBook);

    // ---- state ----------------------------------------------------------------------------
    bool isLoading() const { return isLoading_; }
    bool isOpening() const { return isOpening_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    int pageCount() const { return pageCount_; }
    int currentPage() const { return currentPage_; }
    double progressSlider() const { return progressSlider_; }
    const QString& filePath() const { return filePath_; }
    const QString& documentKey() const { return documentKey_; }
    const Book& book() const { return book_; }
    const std::optional<StreamBook>& streamBook() const { return streamBook_; }
    bool isStream() const { return isStream_; }
    const QList<PdfOutlineNode>& outline() const { return outline_; }
    const QList<int>& outlineStartPages() const { return outlineStartPages_; }
    PdfRenderService& renderService() { return *renderService_; }
    const PdfReaderSettings& settings() const { return settings_; }
    int renderWidth() const { return renderWidth_; }
    void setRenderWidth(int width) { renderWidth_ = width; }
    // The window's shape decides spreads in the automatic mode.
    void setWindowWide(bool wide);
    // Moves to a virtual page: the slider follows, far renders are let go.
    void goToPage(int virtualPage);

    // ---- virtual pages ------------------------------------------------------------------
    const PdfPageMapping& mapping() const { return mapping_; }
    bool effectiveSplitPage() const { return mapping_.effectiveSplitPage(); }
    int totalPages() const { return mapping_.totalPages(); }
    int originalToVirtual(int page) const { return mapping_.originalToVirtual(page); }
    int virtualToOriginal(int virtualPage) const { return mapping_.virtualToOriginal(virtualPage); }
    bool isSplitAtVirtual(int virtualPage) const;
    bool showLeftHalf(int virtualPage) const;
    std::optional<QRectF> pageRegion(int virtualPage) const { return mapping_.pageRegion(virtualPage); }
    QString readingPageKey(int virtualPage) const { return mapping_.readingPageKey(virtualPage); }
    // The resample cache key of the smooth filter's copy of a page at a width.
    QString smoothCacheKey(int virtualPage, int width) const;
    QSizeF getPageSize(int page) const;
    QSizeF getReadingPageSize(int virtualPage) const;
    bool isLandscape() const { return mapping_.isLandscape(); }
    int displayPageCount() const { return mapping_.displayPageCount(); }
    int pageToDisplayIndex(int virtualPage) const { return mapping_.pageToDisplayIndex(virtualPage); }
    int displayIndexToFirstPage(int displayIndex) const { return mapping_.displayIndexToFirstPage(displayIndex); }
    std::vector<int> getPageIndicesForSpread(int displayIndex) const { return mapping_.pageIndicesForSpread(displayIndex); }
    int verticalScrollPageWidth(int width) const;
    double horizontalScrollPageWidth(int virtualPage, double height) const;
    TrimRect getTrimRect(int page, std::optional<bool> leftHalf) const;
    TrimRect getReadingTrimRect(int virtualPage, std::optional<bool> leftHalf) const;
    QCoro::Task<> loadTrimRects();
    void clearTrimRects();

    // ---- settings ---------------------------------------------------------------------------
    QCoro::Task<> initSettings();
    QCoro::Task<> setReadMode(QString name);
    QCoro::Task<> setSplitPage(bool on);
    QCoro::Task<> setSmartSplit(bool on);
    QCoro::Task<> setLongImageSegment(bool on);
    QCoro::Task<> setFirstPageSolo(bool on);
    QCoro::Task<> setReadDirection(QString direction);
    QCoro::Task<> setPageTurnStyle(QString name);
    QCoro::Task<> setScrollOptimizationWidth(int width);
    QCoro::Task<> setLargeScreenScrollOptimization(bool on);
    QCoro::Task<> setImageEffects(ReaderImageEffects effects, bool persist = true);
    QCoro::Task<> setEdgeTrim(bool on);
    // Stores one setting and reads them all back, so the open reader follows at once.
    QCoro::Task<> applySetting(QString key, QString value);
    bool isScrollMode() const;
    // How a page fills its area: contain, unless pages fill it in the paged modes (cover
    // to crop, fill to stretch).
    BoxFit pageFit() const;
    bool isSimulatedTurn() const;
    bool isNoAnimation() const;
    std::chrono::milliseconds pageTurnDuration() const;

    // ---- images and preloads ------------------------------------------------------------
    QCoro::Task<std::optional<QImage>> getPageImage(int page, double width, bool requireLoadedPageSize = false);
    QCoro::Task<std::optional<QImage>> getReadingPageImage(int virtualPage, double width, bool requireLoadedPageSize = false,
                                                           PdfJobPriority priority = PdfJobPriority::visiblePage);
    std::optional<QImage> getCachedReadingPageImage(int virtualPage, bool requireLoadedPageSize, double width) const;
    void triggerStreamPreload(double width);
    QCoro::Task<> triggerTrimDetection();
    // The smooth filter's copies of the pages beside the current one, made ahead at the
    // render width: the queued ones of an earlier page are dropped first.
    void triggerSmoothPreload();
    bool trimDetectionRunning() const { return trimDetectionRunning_; }

    // ---- enhancement ----------------------------------------------------------------------
    // The generation the page views ask enhanced pages under; a page change takes a new one.
    int enhancementGeneration() const { return enhancementGeneration_; }
    // A new generation (queued preloads are dropped); with enhancement off the cached
    // pages and the worker go too.
    void invalidateEnhancement();
    // "enhance_pdf_v3_<method>_<document>:<page>@<width>", and for a segment "|top,bottom".
    QString waifu2xCacheKey(int page, double width) const;
    QString readingWaifu2xCacheKey(int virtualPage, double width) const;
    // The render an enhancement starts from: the page at the width, bounded like every
    // enhancement source; none when the size is unknown or below the smallest render.
    QCoro::Task<std::optional<QImage>> getWaifu2xPageImage(int page, double width);
    QCoro::Task<std::optional<QImage>> getReadingWaifu2xPageImage(int virtualPage, double width);
    // The pages after the current one (or its spread) enhanced ahead while the queue idles.
    void triggerWaifu2xPreload(double width);
    // Whether the page view of a virtual page asks for its enhanced copy now: every page of
    // a strip, the page or spread on screen in the paged views.
    bool isEnhancementActive(int virtualPage) const;

    // ---- progress, jumps and bookmarks -----------------------------------------------------
    // Stores the position on the book's row (the stream book's for a remote book).
    QCoro::Task<> updatePage(int virtualPage, qint64 bookId);
    QCoro::Task<> updateStreamPage(int virtualPage);
    // The paged view settled on a display index.
    void onPageChanged(int displayIndex);
    void jumpToPage(int virtualPage, bool animate = true, bool preserveTargetPage = false);
    void recordJumpBackPage();
    void jumpBack();
    // Counted from 1; a number outside 1..totalPages is a range error.
    void goToPageNumber(int number);
    std::optional<int> chapterTargetPage(bool next) const;
    void goToChapter(bool next);
    // The slider's range as fractions of the book: the chapter around the current page
    // when the progress bar is per chapter, else 0..1.
    ReaderProgressRange progressBarRange() const;
    bool isSmoothPageTurning() const;
    bool hasActiveSmoothPageTurn() const;
    bool finishSmoothPageTurn(bool interruptedByPointer = false);
    int jumpCount() const { return jumpCount_; }
    int jumpBackPage() const { return jumpBackPage_; }
    std::optional<int> pendingTargetPage() const { return pendingTargetPage_; }

    QCoro::Task<> getBookmark(qint64 bookId);
    QCoro::Task<> getStreamBookmark(qint64 streamBookId);
    QCoro::Task<> addBookmark(qint64 bookId, QString title, QString key, double percent);
    QCoro::Task<> addStreamBookmark(qint64 streamBookId, QString title, QString key, double percent);
    QCoro::Task<> removeBookmark(QString key, qint64 bookId);
    QCoro::Task<> removeStreamBookmark(QString key, qint64 streamBookId);
    const QList<QVariantMap>& bookmarks() const { return bookmarks_; }
    std::optional<int> currentBookmarkPage() const { return currentBookmarkPage_; }
    void setCurrentBookmarkPage(std::optional<int> page) { currentBookmarkPage_ = page; }

    // ---- menus --------------------------------------------------------------------------------
    bool showReadMenu() const { return showReadMenu_; }
    bool showAutoPageTurnMenu() const { return showAutoPageTurnMenu_; }
    void setShowReadMenu(bool shown) { showReadMenu_ = shown; }
    void showMenu();
    void openAutoPageTurnMenu();
    void switchAutoPageTurnMenuToReadMenu();
    // Whether automatic turning runs; none reads as never.
    std::function<bool()> autoPageTurnRunning;

    // ---- view controllers ---------------------------------------------------------------------
    // The pager of the paged views (none with the curl and in the scroll modes), the scroll
    // controller of the scroll modes; remade after opening and after mode and layout changes.
    void initPageController();
    PagerController* pageController() const { return pageController_; }
    ReaderScrollController* scrollController() const { return scrollController_; }
    SmoothPageTurnController& smoothPageTurnController() { return *smoothTurns_; }
    double estimatedTotalHeight(QSizeF window) const;
    void scrollByPageFraction(double fraction);
    void scrollVerticalByScreen(bool forward);
    void onVerticalScroll();
    // Moves the curl view to a virtual page without animation; set by the page.
    std::function<void(int)> simulatedJumpCallback;
    // The clock of finished dates; the system's when none.
    std::function<QDateTime()> clock;

signals:
    void changed();

private:
    using OpenDocument = std::function<QCoro::Task<>(std::shared_ptr<PdfPasswordProvider> provider)>;
    // Password, settings and document together; then the rest of the opening.
    QCoro::Task<> runOpening(OpenDocument open, QString displayName, int entryPage, bool stream);
    void beginOpening(Book book, std::optional<StreamBook> streamBook);
    std::shared_ptr<PdfPasswordProvider> makeProvider(QString displayName, std::optional<QString> saved);
    QCoro::Task<std::optional<QString>> savedPassword();
    bool openingGone() const;
    void failOpening(const QString& message);
    QCoro::Task<> finishOpening(int entryPage, bool stream);
    QCoro::Task<> saveAcceptedPassword(std::shared_ptr<PdfPasswordProvider> provider);
    QCoro::Task<> loadOutlineInto();
    void preRenderInitialPages();
    QCoro::Task<> applyCachedStreamPdfDimensions();
    QCoro::Task<> probeInitialStreamPdfPageSize();
    void bindStreamPdfCacheListeners();
    void scheduleStreamPdfDimensionSave();
    void scheduleStreamPageMappingRefresh();
    void refreshStreamPageMapping();
    QCoro::Task<> saveStreamPdfDimensionsToDb();
    bool hasStreamRow() const;

    PdfPageMapping::KnownSize knownSize() const;
    void applyShape();
    void rebuildPageMapping();
    void rebuildKeepingPosition(const PdfPageMapping::Position& position);
    void updateSlider();
    QCoro::Task<> reshape(std::function<QCoro::Task<>()> change);
    QCoro::Task<> store(QString key, QString value);
    QCoro::Task<QString> read(QString key, QString fallback);
    void reportRenderError(std::exception_ptr error);

    std::unique_ptr<PdfRenderService> renderService_;
    PdfPageMapping mapping_;
    PdfReaderSettings settings_;
    PasswordProviderFactory passwordProviderFactory_;
    SecretStore secretStore_;
    TrimDetector trimDetector_;
    bool closed_ = false;
    bool isLoading_ = true;
    bool isOpening_ = false;
    std::optional<QString> errorMessage_;
    int pageCount_ = 0;
    int currentPage_ = 0;
    int smoothPreloadGeneration_ = 0;
    QCoro::Task<> preloadSmoothPages(int centre, int generation);
    double progressSlider_ = 0;
    QString filePath_;
    QString documentKey_;
    Book book_;
    std::optional<StreamBook> streamBook_;
    bool isStream_ = false;
    bool wideWindow_ = false;
    QList<PdfOutlineNode> outline_;
    QList<int> outlineStartPages_;
    int renderWidth_ = 0;
    QHash<int, PageTrimBounds> trimBoundsByPage_;
    QHash<QString, PageTrimBounds> trimBoundsByKey_;
    bool trimDetectionRunning_ = false;
    int enhancementGeneration_ = 0;
    ImageEnhancementPreloader enhancementPreloader_;
    QTimer dimensionSaveTimer_;
    QTimer mappingRefreshTimer_;

    int progressPageForDisplay(int virtualPage);
    void increaseJumpCount();
    void scheduleJumpUpdate();
    void storeProgress(int virtualPage);
    // Steps shared by local and remote progress; answers the percentage.
    double applyProgress(int virtualPage);
    QVariantMap progressRow(double percent, const QString& bookStatus, const QString& finishedDate);
    QCoro::Task<> reloadBookmarks(bool stream, qint64 id);

    std::optional<int> pendingTargetPage_;
    int jumpCount_ = 20;
    int jumpBackPage_ = 0;
    QList<QVariantMap> bookmarks_;
    std::optional<int> currentBookmarkPage_;
    bool showReadMenu_ = false;
    bool showAutoPageTurnMenu_ = false;
    // Written once per opening: a later turn past the end keeps the first date.
    bool finishedDateWritten_ = false;
    QPointer<PagerController> pageController_;
    QPointer<ReaderScrollController> scrollController_;
    SmoothPageTurnController* smoothTurns_ = nullptr;
};
