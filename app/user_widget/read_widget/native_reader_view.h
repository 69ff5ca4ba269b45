#pragma once

#include "app/model/box_fit.h"
#include "app/user_widget/read_widget/reader_gesture_arena.h"
#include "app/user_widget/read_widget/reader_image_viewer_trigger.h"
#include "app/model/reader_scroll_position.h"
#include "platform/shared_future.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/reader_page_texture/reader_page_texture.h"
#include "reader_core/src/layout/reader_page_transition/reader_page_scene.h"
#include "reader_core/src/layout/reader_view/reader_highlight.h"
#include "reader_core/src/layout/reader_view/reader_selection_edge.h"
#include "reader_core/src/layout/reader_view/reader_view_session.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class ReaderPageTextureOverlay;
class ReaderSelectionBubble;

// Shows the open book's current page and turns pointer and key input into calls on the
// session and on the reading page's callbacks: taps by priority (selection, highlight,
// link, image, page), page drags, long-press, mouse and handle selection, and keys. It
// records page scenes for the turn animations. A continuous layout shows as a scroll
// (one section cut into viewport-long tiles, or all sections end to end) kept in step
// with the session: user scrolls are reported one at a time, session moves are applied.
class NativeReaderView : public QWidget {
    Q_OBJECT
public:
    struct Params {
        std::shared_ptr<ReaderViewSession> session;
        std::function<void(QPointF)> onTap;
        std::function<void(const ReaderHit&)> onLinkTap;
        std::function<void(const ReaderHit&)> onImage;
        ReaderImageViewerTrigger imageViewerTrigger = ReaderImageViewerTrigger::tap;
        std::function<void(const ReaderSelection&)> onSelection;
        std::function<void()> onSelectionReset;
        // The selection's text went to the clipboard (Ctrl+C).
        std::function<void(const QString& text)> onCopied;
        // Shown in the selection bubble while given; the view does not own it.
        QPointer<QWidget> annotationMenu;
        QMarginsF selectionInsets;
        std::function<void(QPointF)> onSecondaryTap;
        std::function<void(bool forward)> onTurn;
        std::function<void(QPointF downPosition)> onPageDragStart;
        std::function<void(QPointF offset)> onPageDrag;
        std::function<void(double velocity, bool cancelled)> onPageDragEnd;
        std::shared_ptr<const std::vector<ReaderHighlight>> highlights;
        std::shared_ptr<const SourceRange> speechRange;
        bool interactive = true;
        ReaderPageTexture texture = ReaderPageTexture::none;
        // The UI theme's primary colour; the selection paints it at alpha 0.25.
        QColor themePrimary = QColor(0xFF3F51B5);
        // Milliseconds of a monotonic clock; gestures are timed by it.
        std::function<qint64()> clock;

        // Continuous reading: the user scrolled a section's continuous layout to an offset,
        // or the seamless scroll to a position of a scroll generation. The view awaits each.
        std::function<SharedFuture<void>(double offset, std::shared_ptr<ReaderLayout> layout)> onScrollTo;
        std::function<SharedFuture<void>(double offset, int generation)> onScrollContinuouslyTo;
        bool showScrollModeScrollbar = false;
        // A picture file drawn behind the page; empty for none.
        QString backgroundImage;
        BoxFit backgroundFit = BoxFit::cover;
        double backgroundOpacity = 1.0;
        // Runs the flings of continuous reading; none for the real clock.
        AnimationClock* animationClock = nullptr;
    };

    explicit NativeReaderView(Params params, QWidget* parent = nullptr);
    ~NativeReaderView() override;

    const Params& params() const { return params_; }
    // The reading page rebuilds the view with new values.
    void setParams(Params params);

    ReaderPageScenePtr recordScene(std::shared_ptr<const std::vector<ReaderHighlight>> highlights,
                                   std::shared_ptr<const ReaderLayoutPage> page,
                                   std::shared_ptr<const SourceRange> speechRange) const;
    // Settles gestures whose deadline has passed on the clock; the view's timer calls it.
    void tickGestures();
    // One step of the auto page turn in continuous reading: scrolls `fraction` of a
    // viewport, or turns once at the end of a section.
    void scrollByPageFraction(double fraction);

    // The page the view shows now: the window at the scroll offset in continuous reading.
    std::shared_ptr<const ReaderLayoutPage> displayPage() const;
    // The scroll in continuous reading; none while paged.
    ReaderScrollPosition* scrollPosition() const { return position_; }
    const QImage& backgroundPicture() const { return background_; }
    // A new background picture is being decoded; the previous one is drawn meanwhile.
    bool backgroundPending() const { return backgroundPending_; }

    static constexpr double overscrollTurnDistance = 40.0;

    bool handlesVisible() const { return handlesVisible_; }
    QColor selectionColor() const;
    // The touch target of a selection handle, none when it is not shown.
    std::optional<QRectF> handleTarget(bool isStart) const;
    const ReaderSelectionBubble* selectionBubble() const { return bubble_; }

    static constexpr double pageDragSlop = 8.0;
    static constexpr double mouseSelectSlop = 4.0;
    static constexpr double handleSize = 22.0;
    static constexpr double handleTargetSize = 44.0;

signals:
    // What displayPage() answers has changed: another page, another scroll offset, or other
    // marks on it. Whatever is placed around the text follows from here, not from the
    // request that moved the book, which may finish before or after the view shows it.
    void pageShown();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Axis { undecided, horizontal, vertical };
    struct HandleDrag {
        SourcePoint fixed;
        QPointF downGlobal;
        QPointF downCentre;
    };
    struct Handle {
        QRectF graphic;
        QRectF target;
    };

    void attachSession();
    void sessionChanged();
    void pointer(const ReaderPointerEvent& event, QPointF global);
    void pointerDown(const ReaderPointerEvent& event);
    void pointerMove(const ReaderPointerEvent& event);
    void handlePointer(const ReaderPointerEvent& event, QPointF global);
    void armGestureTimer();

    // Continuous reading (native_reader_view_scroll.cpp).
    struct ScrollIdentity {
        const ReaderViewSession* session = nullptr;
        int generation = 0;
        const ReaderLayout* layout = nullptr;
        bool operator==(const ScrollIdentity&) const = default;
    };
    enum class Mode { paged, section, seamless };
    Mode mode() const;
    std::optional<ScrollIdentity> currentScrollIdentity() const;
    void syncScroll();
    void updateScrollExtents();
    void scrolled();
    QCoro::Task<> publishScroll();
    void scrollDragStart();
    void scrollDragUpdate(QPointF position);
    void scrollDragEnd(QPointF velocity);
    double alongAxis(QPointF delta) const;
    void paintContinuous(QPainter& canvas);
    std::shared_ptr<const ReaderLayoutPage> tile(int index) const;
    void resolveBackground();
    void updateAccessibleText();

    void tap(QPointF position);
    void longPressStart(QPointF position);
    void updatePageDrag(QPointF position);
    void endPageDrag(double velocity, bool cancelled);

    bool rtl() const;
    std::optional<SourcePoint> pointAt(QPointF position) const;
    void selectCharacter(QPointF position);
    // The word under a double click; blank space picks nothing.
    void selectWord(QPointF position);
    // The character or word around the point under the position.
    void selectAround(QPointF position, QTextBoundaryFinder::BoundaryType unit);
    // Keys of the scrolled flow: a screen or a line along the scroll, turning the section
    // at its edge unless the key is held. False when the page is paginated.
    bool scrollByKey(double delta, bool mayTurn);
    void selectTo(QPointF position);
    bool selectRange(const SourceRange& range);
    void completeSelection();
    std::optional<detail::ReaderSelectionEdge> selectionEdge(bool isStart) const;
    std::optional<Handle> handle(bool isStart) const;
    void layoutOverlays();
    // Emits pageShown when the page on screen is not the one last reported.
    void noteShown();

    Params params_;
    std::function<void()> unlisten_;
    ReaderGestureArena arena_;
    QTimer gestureTimer_;
    QElapsedTimer elapsed_;
    ReaderPageTextureOverlay* textureOverlay_ = nullptr;
    ReaderSelectionBubble* bubble_ = nullptr;

    std::optional<SourcePoint> anchor_;
    std::optional<QPointF> downPosition_;
    std::optional<ReaderPointerKind> kind_;
    bool mouseSelecting_ = false;
    bool longPressSelecting_ = false;
    bool imageOpenedByLongPress_ = false;
    std::set<int> pointersDown_;
    bool multiTouch_ = false;
    bool handlesVisible_ = false;
    std::optional<HandleDrag> handleDrag_;
    // The pointer that drags a handle; the arena never sees it.
    std::optional<int> handlePointer_;
    QPointF pageDragDelta_;
    bool pageDragStarted_ = false;
    Axis axis_ = Axis::undecided;
    bool pointerStoppedScroll_ = false;

    QImage background_;
    QString backgroundPath_;
    quint64 backgroundGeneration_ = 0;
    bool backgroundPending_ = false;

    ReaderScrollPosition* position_ = nullptr;
    std::optional<ScrollIdentity> scrollIdentity_;
    std::shared_ptr<ReaderLayout> syncedLayout_;
    std::optional<int> syncedGeneration_;
    bool syncing_ = false;
    bool publishing_ = false;
    std::optional<double> pendingOffset_;
    bool overscrollTurned_ = false;
    double overscrollSum_ = 0;
    std::optional<QPointF> scrollDragLast_;
    // The scroll a drag began on; a drag outlives a replaced scroll but no longer moves it.
    QPointer<ReaderScrollPosition> dragPosition_;
    // Tiles of the synced layout by index; cut again only for a new layout.
    mutable const ReaderLayout* tileLayout_ = nullptr;
    mutable std::map<int, std::shared_ptr<const ReaderLayoutPage>> tiles_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The page's fragments are compared by identity: the session hands out a fresh copy of
    // the same page after every change. Holding them keeps their addresses from being
    // taken by the next page's; they are never drawn from here.
    struct Shown {
        std::vector<ReaderPaintFragmentPtr> fragments;
        std::shared_ptr<const ReaderPaintFragment> singleImage;
        const void* layout = nullptr;
        double offset = 0;
        bool operator==(const Shown&) const = default;
    };
    Shown shown_;
    std::shared_ptr<const std::vector<ReaderHighlight>> shownHighlights_;
};
