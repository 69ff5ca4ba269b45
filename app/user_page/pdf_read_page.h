#pragma once

#include "app/model/continuous_reading_target.h"
#include "app/page_controller/image_reader_reading_time.h"
#include "app/service/pdf/pdf_engine.h"
#include "app/service/reader_pages.h"
#include "app/model/reader_swipe_action.h"
#include "app/user_page/reader_swipe_gesture.h"
#include "app/model/box_fit.h"
#include "app/user_widget/read_widget/no_animation_swipe_detector.h"
#include "app/user_widget/pointer_event_once.h"
#include "app/user_widget/read_widget/reader_progress_slider.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AutoPageTurnMenu;
class ContinuousReadingButton;
class ContinuousReadingTurn;
class PagerView;
class PcReaderCornerMenuTrigger;
class PdfTrimmedPageFrame;
class PdfPageRenderer;
class PdfReadPageController;
class PdfScrollView;
class QLabel;
class QPushButton;
class ReaderPageJumpButton;
class QStackedLayout;
class ReaderHotCorners;
class ReaderScrollController;
class SimulatedPageView;

// The screen of one PDF book: it owns the reader controller, opens the book on its first
// build, shows the loading and failure screens, shows the pages paged (sliding, without
// animation or curling, one page or a spread) or as a vertical or horizontal strip, turns
// them by keys, wheel, taps and swipes, renders the pages a turn will show ahead, lays the
// read menu, page number and bookmark mark over them, and counts reading time from
// creation to closing.
class PdfReadPage : public QWidget {
    Q_OBJECT
public:
    enum class View { loading, failed, reading };

    // `afterReading` runs once the page has closed its book (none: nothing runs).
    explicit PdfReadPage(ReaderPageRequest request, std::shared_ptr<PdfEngine> engine = nullptr,
                         ReaderExitHook afterReading = {}, QWidget* parent = nullptr);
    ~PdfReadPage() override;

    PdfReadPageController& controller() { return *controller_; }
    View view() const { return view_; }
    // The renderers on screen, left to right (top to bottom in a vertical strip).
    std::vector<PdfPageRenderer*> pageRenderers() const;
    PdfPageRenderer* pageRenderer() const;
    QWidget* pageView() const { return pageView_; }
    PagerView* pager() const;
    SimulatedPageView* curlView() const;
    PdfScrollView* scrollView() const;
    QWidget* menu() const { return menu_; }
    QLabel* pageNumberLabel() const { return pageNumber_; }
    QWidget* bookmarkIndicator() const { return bookmarkIndicator_; }
    QPushButton* jumpBackButton() const { return jumpBackButton_; }
    bool isZoomed() const { return isZoomed_; }
    int renderZoomLevel() const { return renderZoomLevel_; }
    void setClock(std::function<QDateTime()> clock);

    // ---- reading time ----
    // One tick of the reading timer: 20 s to the book, the day and the day's log.
    QCoro::Task<> tickReadingTime();
    QCoro::Task<> createReadingLog(std::optional<QDateTime> moment = std::nullopt);
    static QString dateKey(const QDateTime& moment);
    std::optional<qint64> readingLogId() const { return readingLog_.id; }

    // ---- turning ----
    QCoro::Task<> pdfNextPage();
    QCoro::Task<> pdfPrevPage();
    void turnPageFromSide(bool rightSide);
    void turnPageFromWheel(bool forward);
    std::vector<int> turnTargetVirtualPages(bool forward) const;
    QCoro::Task<> precacheVirtualPages(std::vector<int> pages);
    void precacheAroundPosition(bool force = false);
    bool turnTargetPrecacheRunning() const { return turnPrecacheRunning_; }
    std::optional<ContinuousReadingBoundary> continuousReadingBoundary() const;
    int calcRenderWidth(bool split) const;

    // ---- taps, zoom, long press ----
    void handleTapZone(QPoint globalPosition);
    void handleZoomChanged(bool zoomed);
    void handleScaleChanged(double scale);
    std::optional<int> spreadVirtualIndexAtPosition(int spread, double x, double width) const;
    std::vector<int> displayedVirtualPages(int virtualPage) const;
    // What the page menu is opened with: the pressed page's bytes and, for a spread of two
    // whole pages, the spread's.
    struct PageMenuRequest {
        std::function<QCoro::Task<std::optional<QByteArray>>()> selectedPage;
        std::function<QCoro::Task<std::optional<QByteArray>>()> currentPage;
    };
    void handlePageLongPress(int virtualPage);
    std::function<void(PageMenuRequest)> onPageMenu;
    QCoro::Task<std::optional<QByteArray>> loadPageBytes(int virtualPage);
    QCoro::Task<std::optional<QByteArray>> loadOriginalPageBytes(int originalPage);

    // ---- splicing ----
    std::vector<int> currentDisplayedOriginalPages() const;
    int originalPageCount() const;
    // The sheet's choices: previous, next; empty when the sheet does not open.
    std::vector<bool> spliceChoices() const;
    void showSplicePageDialog();
    QCoro::Task<std::optional<QByteArray>> splicePage(bool withPrevious);
    QCoro::Task<std::optional<QByteArray>> combinePages(int first, int second);
    // Shows a spliced image; a sheet with the picture when none is set.
    std::function<void(QByteArray png)> onSplicedImage;
    void showSplicedImage(const QByteArray& png);

    // ---- contents, bookmarks, progress ----
    void showToc();
    QCoro::Task<> toggleBookmark();
    int virtualPageForProgress(double x) const;
    void jumpPdfProgress(double x);
    // The strip of page previews that follows the slider while it is dragged.
    void showProgressPreview(double x);
    void hideProgressPreview();
    bool progressPreviewVisible() const { return previewVisible_; }
    bool progressPreviewSettled() const { return previewSettled_; }
    QWidget* progressPreviewStrip() const { return previewStrip_; }
    // Tiles for a strip this wide: odd, 3 to 9.
    static int previewPageCountForWidth(double width);
    void showEditPdfStylePage();
    ContinuousReadingTurn* continuousReadingTurn() const { return continuousTurn_; }
    ContinuousReadingButton* continuousReadingButton() const { return continuousButton_; }
    ReaderHotCorners* hotCorners() const { return hotCorners_; }
    // What a swipe up or down (paged views) or a hot corner asks for.
    QCoro::Task<> swipeAction(ReaderSwipeAction action);

    // Leaving the page (the "Exit" button); by default the reader route closes.
    std::function<void()> onLeave;

    // ---- corner menu, swipe feedback, cover, presets ----
    PcReaderCornerMenuTrigger* cornerMenuTrigger() const { return cornerTrigger_; }
    ReaderSwipeGesture* swipeGesture() const { return swipeGesture_; }
    // After a style preset: a fresh reading page of the same book takes this one's place.
    void reopenAfterStylePreset();
    // The trimmed-margin frames on screen while edge trimming is on.
    std::vector<PdfTrimmedPageFrame*> trimmedFrames() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Configuration {
        int view = 0; // 0 paged, 1 curl, 2 vertical strip, 3 horizontal strip
        bool noAnimation = false;
        bool landscape = false;
        bool rtl = false;
        bool firstPageSolo = false;
        bool split = false;
        bool smartSplit = false;
        int totalPages = 0;
        bool edgeTrim = false;
        BoxFit pageFit = BoxFit::contain;
        bool operator==(const Configuration&) const = default;
    };
    Configuration configuration() const;
    void build();
    void startOpening();
    void rebuildPageView();
    QWidget* buildPagedView();
    QWidget* buildCurlView();
    QWidget* buildScrollView(bool vertical);
    QWidget* buildPageItem(int displayIndex, QWidget* parent);
    QWidget* buildPdfPage(int virtualPage, const QString& mode, bool fillPageBounds = false);
    QWidget* buildPdfRenderer(int virtualPage, const QString& mode, bool fillPageBounds = false);
    QWidget* wrapPdfPageContent(int virtualPage, QWidget* content, bool fillPageBounds = false);
    QWidget* wrapZoomable(QWidget* content, std::function<std::optional<int>(QPointF local, double width)> pageAt, QWidget* parent,
                          ReaderScrollController* strip = nullptr);
    void attachSwipeGesture();
    void feedSwipeGesture(QEvent* event);
    void refreshPageTools();
    void releasePageView();
    void attachScrollHandlers(PdfScrollView* view);
    QCoro::Task<> pdfTurn(bool forward);
    QCoro::Task<> precacheTurnTarget(bool forward);
    QCoro::Task<> precacheDisplayPages(std::vector<int> displayIndices);
    void autoCloseReadMenuForPageTurn();
    bool handleCustomTapZone(QPoint globalPosition);
    bool handlePagePointer(QEvent* event);
    void buildLayers();
    void updateLayers();
    // The slider over the controller's published progress, chapters from the outline.
    ReaderProgressSlider::Config sliderConfig();
    void leave();
    bool anyMenuShown() const;
    void attachAutoPageTurn();
    static QCoro::Task<> syncContinuousReading(QPointer<PdfReadPage> page, qint64 bookId, QString documentsPath);
    // The page colour of the PDF theme keys, resolved (and repaired) once per opening.
    static QCoro::Task<> applyReaderTheme(QPointer<PdfReadPage> page);

    ReaderPageRequest request_;
    ReaderExitHook afterReading_;
    std::unique_ptr<PdfReadPageController> controller_;
    QStackedLayout* stack_ = nullptr;
    QLabel* failure_ = nullptr;
    QWidget* reading_ = nullptr;
    bool themeApplied_ = false;
    QWidget* pageView_ = nullptr;
    std::optional<Configuration> configuration_;
    View view_ = View::loading;
    QTimer readingTimer_;
    std::function<QDateTime()> clock_;
    ImageReaderReadingTime::Log readingLog_;
    int styleOwner_ = 0;

    bool isZoomed_ = false;
    int renderZoomLevel_ = 1;
    bool turnPrecacheRunning_ = false;
    std::optional<int> lastPrecacheCentre_;
    NoAnimationSwipeDetector swipe_;
    PointerEventOnce pointerOnce_;
    QPointF lastSwipePoint_;
    PcReaderCornerMenuTrigger* cornerTrigger_ = nullptr;
    QPointer<ReaderSwipeGesture> swipeGesture_;
    QPointF swipeGestureLast_;
    // The last press became a vertical swipe: its release is no tap.
    bool swipeTookPress_ = false;

    QWidget* menu_ = nullptr;
    QLabel* menuTitle_ = nullptr;
    QLabel* menuPageLabel_ = nullptr;
    ReaderProgressSlider* slider_ = nullptr;
    ReaderProgressValue* sliderValue_ = nullptr;
    QPushButton* bookmarkButton_ = nullptr;
    ReaderPageJumpButton* pageJump_ = nullptr;
    QPushButton* jumpBackButton_ = nullptr;
    QLabel* pageNumber_ = nullptr;
    QWidget* bookmarkIndicator_ = nullptr;
    AutoPageTurnMenu* autoPageTurnMenu_ = nullptr;
    ContinuousReadingTurn* continuousTurn_ = nullptr;
    ContinuousReadingButton* continuousButton_ = nullptr;
    ReaderHotCorners* hotCorners_ = nullptr;
    bool continuousSynced_ = false;

    void rebuildProgressPreview();
    bool previewVisible_ = false;
    bool previewSettled_ = false;
    int previewPage_ = 0;
    int previewSettledPage_ = -1;
    QTimer previewTimer_;
    QWidget* previewStrip_ = nullptr;
};
