#pragma once

#include "app/user_widget/pointer_event_once.h"
#include "app/user_widget/zoom_transformation.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AnimationClock;
class AnimationController;
class QWheelEvent;
class ReaderScrollController;
class ReaderScrollPosition;
class ScrollableZoomCanvas;

// A page, a spread or a whole scrolling view that the reader can zoom (Ctrl+wheel, a scale
// signal, a trackpad pinch, a double tap) and pan while zoomed. It reports taps, long presses
// and secondary taps to its owner, unless it is being panned, and never a tap whose press
// stopped a fling of the scrolled view. Ctrl+wheel never scrolls anything inside it.
class ZoomablePage : public QWidget {
    Q_OBJECT
public:
    struct TapUp {
        QPoint globalPosition;
        QPointF localPosition;
    };
    struct Options {
        bool doubleTapZoomEnabled = true;
        bool ignoreChildPointersUnlessZoomed = false;
        ReaderScrollController* tapSuppressionScrollController = nullptr;
        // Zooming by the scrollable zoom canvas over this scrolled view.
        ReaderScrollController* zoomCanvasScrollController = nullptr;
        // Every way back to scale 1 eases over the reset time, even from a slight zoom.
        bool tweenEveryReset = false;
        AnimationClock* clock = nullptr;
    };

    ZoomablePage(QWidget* child, Options options, QWidget* parent = nullptr);
    ~ZoomablePage() override;

    std::function<void(bool zoomed)> onZoomChanged;
    std::function<void(double scale)> onScaleChanged;
    std::function<void(const TapUp&)> onTapUp;
    std::function<void(QPointF localPosition)> onLongPressStart;
    std::function<void()> onLongPress;
    // A pinch on the trackpad has begun to zoom.
    std::function<void()> onTrackpadZoomStart;
    std::function<void(const TapUp&)> onSecondaryTapUp;
    // Where a double tap may start while not zoomed; none or true allows it.
    std::function<std::optional<bool>(QPoint globalPosition)> allowDoubleTapAt;

    ZoomTransformation* transformation() const { return transformation_; }
    ScrollableZoomCanvas* canvas() const { return canvas_; }
    double scale() const;
    bool isPanning() const;
    bool isTrackpadZooming() const { return trackpadZooming_; }

    // The zoom inputs, as the events reach them.
    bool handleWheel(const QWheelEvent& event);
    void handleZoomSignal(double factor, QPointF localPosition);
    void panZoomStart(QPointF localPosition);
    // `scale` and `pan` accumulate since the start.
    void panZoomUpdate(double scale, QPointF pan);
    void panZoomEnd();
    void doubleTapDown(QPointF localPosition);
    void doubleTap();
    void animateToIdentity();
    // Whether a double tap may start at the position.
    bool doubleTapAllowedAt(QPoint globalPosition) const;

    // A single tap that waits for a possible second one is reported when the double-tap
    // interval ends; tests end it themselves.
    void firePendingTapForTesting();

    static constexpr double kMinScale = 1.0;
    static constexpr double kMaxScale = 5.0;
    static constexpr double kZoomedThreshold = 1.05;
    static constexpr double kKeptZoom = 1.2;
    static constexpr double kWheelDivisor = 200.0;
    static constexpr double kDoubleTapScale = 2.5;
    static constexpr int kResetMs = 200;
    static constexpr double kTrackpadZoomEpsilon = 0.001;
    static constexpr double kTapSuppressionTravel = 18.0;

private:
    bool filterOnce(QEvent* event);
    PointerEventOnce once_;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onTransform();
    void setMatrix(const ZoomMatrix& matrix);
    void updatePanning();
    void syncObservedPosition();
    bool consumeTapSuppression();
    void reportTap(const TapUp& tap);

    ZoomTransformation* transformation_;
    ScrollableZoomCanvas* canvas_;
    Options options_;
    std::unique_ptr<AnimationController> reset_;
    std::shared_ptr<int> resetRun_;
    ZoomMatrix resetFrom_;
    std::optional<QPointF> doubleTapDown_;
    std::optional<ZoomMatrix> panZoomStartMatrix_;
    QPointF panZoomFocal_;
    double panZoomScale_ = 1.0;
    bool movedTooFar_ = false;
    bool trackpadZooming_ = false;
    bool tapSuppressed_ = false;
    bool wasScrolling_ = false;
    QPointer<ReaderScrollController> suppressionController_;
    QPointer<ReaderScrollPosition> observed_;
    bool lastZoomed_ = false;
    std::optional<QPointF> pressedAt_;
    std::optional<TapUp> pendingTap_;
    bool doubleClicked_ = false;
    QTimer pendingTapTimer_;
    QTimer longPressTimer_;
    bool longPressed_ = false;
};
