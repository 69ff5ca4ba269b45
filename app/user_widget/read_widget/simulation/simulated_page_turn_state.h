#pragma once

#include "app/user_widget/read_widget/simulation/simulated_page_curl_geometry.h"
#include "app/user_widget/read_widget/simulation/simulated_page_mapping.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class AnimationClock;
class AnimationController;

// The turning of the page-curl view, apart from its painting: logical pages, the turn
// pointer (axis decision, lock, edges), the drag, the settle that completes or returns a
// turn, animated turns, the owner's page followed or deferred during a turn, and strictly
// alternating turn start and end reports. The curl itself comes from the geometry.
class SimulatedPageTurnState : public QObject {
    Q_OBJECT
public:
    using Direction = SimulatedPageCurlGeometry::Direction;

    SimulatedPageTurnState(SimulatedPageMapping mapping, int currentPage, bool rightToLeft,
                           std::shared_ptr<SimulatedPageCurlGeometry> geometry, AnimationClock* clock = nullptr,
                           QObject* parent = nullptr);
    ~SimulatedPageTurnState() override;

    std::function<void(int actualPage)> onPageChanged;
    std::function<void()> onTurnStart;
    std::function<void()> onTurnEnd;
    // The speed's duration scale, asked at each animation start (1 when absent).
    std::function<double()> speedScale;

    void setViewSize(QSizeF size) { size_ = size; }
    void setZoomed(bool zoomed);
    void setTrackpadZooming(bool zooming) { trackpadZooming_ = zooming; }
    // A pinch took over: a drag in progress is dropped, and its end reported on release.
    void startTrackpadZoom();
    // The owner rebuilt the view: its page, spreads and first-page-alone setting.
    void setOwnerPage(int currentPage, bool doublePage, bool firstPageSolo);

    // The turn pointer, in the view's coordinates; time stamps in milliseconds.
    void pointerDown(int id, QPointF local, double timestampMs);
    void pointerMove(int id, QPointF local, double timestampMs);
    void pointerUp(int id);
    void pointerCancel(int id);

    bool animateToNextPage();
    bool animateToPrevPage();
    void jumpToPage(int actualPage);
    // The actual page under a position (long press, secondary tap).
    std::optional<int> pageAt(QPointF local) const;

    int currentLogicalPage() const { return current_; }
    const SimulatedPageMapping& mapping() const { return mapping_; }
    bool isDragging() const { return dragging_; }
    bool isAnimating() const { return animating_; }
    bool isTurning() const;
    Direction direction() const { return direction_; }
    std::optional<SimulatedPageCurlGeometry::Split> split() const { return split_; }
    QPointF curlPoint() const { return curl_; }
    // How far the fold has gone from its anchor, 0..1; 0 before a drag has locked.
    double foldProgress() const;

signals:
    // The curl, the turn or the current page changed: the view repaints.
    void changed();

public:
    static constexpr int kSettleMs = 400;
    static constexpr int kCatchUpMs = 200;
    static constexpr double kAxisDistance = 8.0;
    static constexpr double kCompleteFraction = 0.15;
    static constexpr double kFlingSpeed = 300.0;

private:
    bool hasNext() const { return current_ + 1 < mapping_.logicalCount(); }
    bool hasPrev() const { return current_ > 0; }
    bool hasNeighbour(Direction d) const { return d == Direction::next ? hasNext() : d == Direction::prev && hasPrev(); }
    double scale() const;
    void cancelTurnPointer();
    void panStart(QPointF origin);
    void panUpdate(QPointF point);
    void panEnd(QPointF velocity);
    void recalcSplitLine();
    QPointF caughtUp() const;
    bool startTurnAnimation(Direction direction);
    void runSettle();
    void completeSettle();
    void finishTurnAnimation();
    void clearDrag();
    void applyDeferredSync();
    void adopt(int actualPage);
    void notifyTurnStart();
    void notifyTurnEnd();

    SimulatedPageMapping mapping_;
    int current_ = 0;
    int ownerPage_ = 0;
    bool rightToLeft_;
    std::shared_ptr<SimulatedPageCurlGeometry> geometry_;
    QSizeF size_;
    bool zoomed_ = false;
    bool trackpadZooming_ = false;

    std::unique_ptr<AnimationController> settle_;
    std::unique_ptr<AnimationController> catchUp_;
    quint64 settleRun_ = 0;

    bool dragging_ = false;
    QPointF origin_;
    QPointF curl_;
    std::optional<QPointF> dragAnchor_;
    bool locked_ = false;

    bool animating_ = false;
    bool returning_ = false;
    QPointF settleFrom_;
    QPointF settleTarget_;
    std::optional<QPointF> animationAnchor_;
    Direction animationDirection_ = Direction::none;
    quint64 generation_ = 0;

    std::optional<SimulatedPageCurlGeometry::Split> split_;
    Direction direction_ = Direction::none;
    std::optional<int> deferredPage_;
    bool turnStartReported_ = false;

    std::set<int> pointersDown_;
    struct Tracked {
        int id = 0;
        bool dragStarted = false;
        enum class Axis { none, horizontal, vertical } axis = Axis::none;
        QPointF down;
        QPointF last;
        double lastMs = 0;
        QPointF velocity;
    };
    std::optional<Tracked> tracked_;
};
