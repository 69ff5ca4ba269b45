#pragma once

#include "app/user_widget/read_widget/reader_progress_slider.h"
#include "app/service/image_enhancement/image_enhancement_preloader.h"
#include "app/model/book.h"
#include "app/model/stream_book.h"
#include "app/model/continuous_reading_target.h"
#include "app/service/save_image.h"
#include "app/model/reader_swipe_action.h"
#include "app/user_widget/resampled_image.h"
#include "app/user_widget/bubble_zoom_controller.h"
#include "app/user_widget/read_widget/comic_page_combiner.h"
#include "app/user_widget/pointer_event_once.h"
#include "app/user_widget/read_widget/no_animation_swipe_detector.h"

#include <QHash>
#include <QPointer>
#include <qcoro/qcorotask.h>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AnimationClock;
class AutoPageTurnMenu;
class BookStyleMap;
class ComicPagePrecache;
class ComicProgressPreview;
class ComicScrollView;
class SmartBackgroundColorRequest;
class ComicPageImage;
class ComicReadPageController;
class ContinuousReadingButton;
class ContinuousReadingTurn;
class PagerView;
class PcReaderCornerMenuTrigger;
class StreamComicReaderService;
class QLabel;
class QPushButton;
class QSlider;
class ReaderPageJumpButton;
class ReaderHotCorners;
class ReaderScrollController;
class ReaderSwipeGesture;
class SimulatedPageView;
class SmoothPageTurnController;
class ZoomablePage;
struct ReaderPageRequest;

// The page that shows one local comic: it owns its controller, activates the book's and
// series' styles, opens the comic after its first frame, shows the pages paged (without
// animation, sliding or curling, one page or a two-page spread) with the reading menu and
// the page badge, takes keys, the wheel, taps and swipes, keeps the reading timer, and
// releases all of it when it closes. The view of the pages is rebuilt only when the view
// configuration changes; any other notification updates it in place.
class ComicReadPage : public QWidget {
    Q_OBJECT
public:
    struct Arguments {
        Book book;
        QString documentsPath;
        int lastRead = 0;
        std::optional<QString> bookStyle;
        std::optional<QString> seriesStyle;
        // A stream comic: its row and its opened page source, which the page disposes.
        std::optional<StreamBook> streamBook;
        std::shared_ptr<StreamComicReaderService> streamService;
    };

    explicit ComicReadPage(Arguments arguments, QWidget* parent = nullptr);
    ~ComicReadPage() override;

    // The reader route's builder for comics.
    static QWidget* fromRequest(const ReaderPageRequest& request);

    ComicReadPageController* controller() const { return controller_; }
    // Opened on a stream comic's page source.
    bool isStream() const { return arguments_.streamService != nullptr; }
    // What the page shows now: "loading", "failed" or "pages".
    QString stateName() const;
    const std::optional<QString>& initError() const { return initError_; }
    QWidget* pageView() const { return pageView_; }
    PagerView* pager() const;
    SimulatedPageView* curlView() const;
    ComicScrollView* scrollView() const;
    ComicPagePrecache* precache() const { return precache_; }
    QLabel* pageBadge() const { return badge_; }
    QWidget* menu() const { return menu_; }
    ComicProgressPreview* progressPreview() const { return preview_; }
    // The page-information badges, left and right.
    QLabel* infoBadge(bool rightSide) const { return rightSide ? infoRight_ : infoLeft_; }
    // The page widgets showing the current pages, in screen order (left to right).
    QList<ComicPageImage*> shownImages() const;
    bool isZoomed() const { return isZoomed_; }
    // Which end of the comic the shown page (or spread) stands at; none in the middle.
    std::optional<ContinuousReadingBoundary> readingBoundary() const;
    ContinuousReadingTurn* continuousReadingTurn() const { return continuousTurn_; }
    ContinuousReadingButton* continuousReadingButton() const { return continuousButton_; }

    // Turns, as keys, taps and wheels ask for them.
    void turnPageFromSide(bool rightSide);
    void turnPageFromWheel(bool forward);
    void animatedNextPage();
    void animatedPrevPage();
    void handleTapZone(QPoint globalPosition);
    // The page pictures on screen for the bubble tap, in stacking order.
    QList<BubblePageImage> bubblePageImages() const;
    // Opens the zoom of the bubble under a tap; true when one opened.
    bool tryBubbleZoom(QPoint globalPosition);
    BubbleZoomController& bubbleZoom() { return bubbleZoom_; }

    // The comic style sheet.
    void showEditComicStylePage();
    // After a style preset was applied: the sheets close and the book opens again.
    void reopenAfterStylePreset();
    // The stored reader theme, once the comic is open.
    static QCoro::Task<> applyReaderTheme(QPointer<ComicReadPage> page);
    // The navigation sheet: contents and bookmarks.
    QCoro::Task<> showToc();
    // What a swipe or a hot corner bound to the action does.
    QCoro::Task<> swipeAction(ReaderSwipeAction action);
    ReaderSwipeGesture* swipeGesture() const { return swipeGesture_; }
    ReaderHotCorners* hotCorners() const { return hotCorners_; }
    PcReaderCornerMenuTrigger* cornerMenuTrigger() const { return cornerTrigger_; }
    AutoPageTurnMenu* autoPageTurnMenu() const { return autoPageTurnMenu_; }
    // The two images a splice joins, drawn side by side, as PNG; none when one is missing.
    QCoro::Task<std::optional<QByteArray>> splicePage(bool withPrevious);
    // Where a splice goes; by default a sheet that shows it.
    std::function<void(QByteArray png)> onSpliced;
    // The page menu of a pressed virtual page; with a whole two-page spread on screen it
    // also saves the spread as drawn. Nothing for a blank page or one outside the book.
    void handleComicPageLongPress(int virtualPage);
    // The virtual pages shown with `virtualPage`, in screen order from left to right.
    std::vector<int> displayedComicVirtualPages(int virtualPage) const;
    // Two images as PNG: side by side, or as the spread stands on screen; none when
    // either is missing or undecodable.
    static QCoro::Task<std::optional<QByteArray>> combineComicImages(QPointer<ComicReadPage> page, int left, int right,
                                                                     std::optional<ComicPageCombiner::SpreadLayout> layout);

    // Leaving the page (the "Exit" button); by default the reader route closes.
    std::function<void()> onLeave;
    QTimer& readingTimer() { return readingTimer_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handlePagePointer(QEvent* event);
    struct Configuration {
        int view = 0; // 0 none, 1 smooth, 2 curl
        bool landscape = false;
        bool split = false;
        bool segment = false;
        bool rightToLeft = false;
        bool firstPageSolo = false;
        int totalPages = 0;
        QSize window;
        bool operator==(const Configuration&) const = default;
    };

    void triggerInit();
    static QCoro::Task<> syncContinuousReading(QPointer<ComicReadPage> page, qint64 bookId, QString documentsPath);
    // A stream comic: opened on its source, its page sizes learned as the pages arrive.
    QCoro::Task<> openStream(int entry);
    void streamPageArrived(int index);
    static QCoro::Task<> detectStreamImageDimension(QPointer<ComicReadPage> page, int index, QByteArray bytes);
    void sync();
    Configuration configuration() const;
    void rebuildPageView();
    void updatePageViewInPlace();
    QWidget* buildPageItem(int displayIndex, QWidget* parent);
    QWidget* buildSpread(int spread, QWidget* parent);
    ComicPageImage* buildImage(int virtualPage, QWidget* parent);
    void fillImage(ComicPageImage* image, int virtualPage, bool keepPrevious);
    int targetWidth(bool split) const;
    // The smooth filter settings for one page picture, and their neighbours' preloads.
    ResampledImage::Config resamplingConfig() const;
    void applyResampling(ComicPageImage* image) const;
    void preloadResampled();
    void preloadStreamResampled(int current, int width);
    // The smooth filter's copies of the two items after and before those on screen, at
    // their strip widths.
    void preloadStripResampled();
    void applyTrim(ComicPageImage* image) const;
    // The enhanced copy over a page picture while quality enhancement is on.
    void applyEnhancement(ComicPageImage* image);
    // The pages after the one read, enhanced ahead while the queue is idle.
    void preloadEnhanced();
    // The generation the enhanced pages are asked under, taken at the first use.
    int enhancementGeneration();
    // The smart background: the edge colour of the page on screen, in the paged modes.
    QColor pageBackground() const;
    void updateSmartBackground();
    // Bubble zoom: each page picture asks for its bubbles; a tap on one opens its zoom.
    void applyBubbles(ComicPageImage* image);
    void syncBubbleView();
    void animatedTurn(bool forward);
    void comicNextPage(int step);
    void autoCloseReadMenuForPageTurn();
    void handleZoomChanged(bool zoomed);
    void handleScaleChanged(double scale);
    void openPageMenu();
    // The page menu for one image file: save it, make it the cover.
    void showPageMenu(const QString& imagePath, PageImageLoader spread = {});
    void openPageMenuAt(QPointF local, double itemWidth);
    void buildLayers();
    void updateLayers();
    // The slider over the controller's published progress, with chapters by image folder.
    ReaderProgressSlider::Config sliderConfig();
    void showFailure();
    ComicScrollView* buildScrollView(bool vertical);
    // The strips: zoomable like the pages; the page menu for the item under a point.
    QWidget* buildZoomableStrip(bool vertical);
    ZoomablePage* wrapInZoom(QWidget* content, QWidget* parent, ReaderScrollController* scrolled);
    void openStripPageMenu(QPoint globalPosition);
    // A decode width multiplied by the zoom level, within the decoder's bound.
    int zoomedWidth(int width) const;
    void syncScrollView();
    void precacheIfMoved();
    void showSpliceSheet();
    void buildReaderServices();
    void attachAutoPageTurn();
    void refreshReaderServices();
    // Swipes and hot corners: a paged view at rest, nothing over it, no automatic turning.
    bool directActionsAllowed() const;
    ReaderSwipeAction usableAction(ReaderSwipeAction action) const;

    Arguments arguments_;
    ComicReadPageController* controller_;
    QVariantList smartSignature_;
    QVariantList bubbleSignature_;
    BubbleZoomController bubbleZoom_;
    SmoothPageTurnController* smoothTurns_;
    std::shared_ptr<BookStyleMap> bookStyle_;
    std::shared_ptr<BookStyleMap> seriesStyle_;
    int styleOwner_ = 0;
    bool usedEnhancement_ = false;
    std::optional<QString> initError_;
    std::optional<Configuration> configuration_;
    QTimer readingTimer_;

    QWidget* body_ = nullptr;
    QWidget* pageView_ = nullptr;
    QPointer<ComicScrollView> strip_;
    QList<QPointer<ComicPageImage>> noAnimationImages_;
    QWidget* loading_ = nullptr;
    QWidget* failure_ = nullptr;
    QLabel* badge_ = nullptr;
    QWidget* menu_ = nullptr;
    ContinuousReadingTurn* continuousTurn_ = nullptr;
    ContinuousReadingButton* continuousButton_ = nullptr;
    QLabel* menuPageLabel_ = nullptr;
    ReaderProgressSlider* slider_ = nullptr;
    ReaderProgressValue* sliderValue_ = nullptr;
    QPushButton* jumpBackButton_ = nullptr;
    ReaderPageJumpButton* pageJump_ = nullptr;
    QPushButton* bookmarkButton_ = nullptr;
    ComicProgressPreview* preview_ = nullptr;
    QLabel* infoLeft_ = nullptr;
    QLabel* infoRight_ = nullptr;
    ComicPagePrecache* precache_ = nullptr;
    ReaderSwipeGesture* swipeGesture_ = nullptr;
    ReaderHotCorners* hotCorners_ = nullptr;
    PcReaderCornerMenuTrigger* cornerTrigger_ = nullptr;
    AutoPageTurnMenu* autoPageTurnMenu_ = nullptr;
    std::optional<int> precachedAt_;

    bool isZoomed_ = false;
    int zoomLevel_ = 1;
    bool curlTurnInFlight_ = false;
    NoAnimationSwipeDetector swipe_;
    PointerEventOnce pointerOnce_;
    QPointF lastSwipePoint_;
};
