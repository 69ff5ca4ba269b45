#pragma once

#include "platform/animation_controller.h"
#include "platform/shared_future.h"
#include "reader_core/src/layout/page_turn_animation_speed.h"
#include "reader_core/src/layout/page_turn_math/page_turn_math.h"
#include "reader_core/src/layout/reader_page_transition/page_transition_state.h"
#include "reader_core/src/layout/reader_page_transition/page_turn_session.h"

#include <QObject>
#include <QPointer>

namespace detail {

// One unit of the turn queue: a turn, or a drag from its start to its release.
struct PageTurnRequest {
    bool superseded = false;
    std::optional<QPointF> lockDelta;
    QPointF latestDelta;
    std::optional<SharedFuture<void>> scheduled;
};

} // namespace detail

// Animates the page turns of paged reading: turns asked for by the page and horizontal
// drags, in the modes "none", "slide", "cover" and "simulated". It records the current and
// the coming page as scenes, animates between them and only at the end asks the page to
// commit the move. Turns run one after another; a newer one makes the running animation
// end at once and the queued ones skip theirs. Everything runs on the UI thread; stale
// work is dropped by generation, queued work of a cancelled queue by epoch.
class NativePageTurnController : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        PageTurnSession* session = nullptr;
        // Records a page (none: the current one) as the view shows it.
        std::function<ReaderPageScenePtr(const std::shared_ptr<const ReaderLayoutPage>&)> recordScene;
        // Moves the session one page and plays the turn sound.
        std::function<QCoro::Task<>(bool forward)> commitTurn;
        std::function<void()> requestRebuild;
        std::function<void(std::exception_ptr)> reportError;
        std::function<PageTurnAnimationSpeed()> animationSpeed;
        AnimationClock* clock = nullptr;
    };

    explicit NativePageTurnController(Inputs inputs, QObject* parent = nullptr);
    ~NativePageTurnController() override;

    // Completes when the turn is done or dropped; fails with the turn's error.
    SharedFuture<void> turn(bool forward, const QString& mode);
    void startDrag(QPointF origin, const QString& mode);
    // delta: the pointer minus the drag's origin.
    void updateDrag(QPointF delta);
    SharedFuture<void> endDrag(bool cancelled, double velocity);
    // Drops every queued and running turn at once.
    void cancel();
    void dispose();

    PageTransitionState transitionState() const;
    QSizeF size() const;
    const QString& mode() const { return mode_; }
    bool forward() const { return forward_; }
    bool rightToLeft() const { return rightToLeft_; }
    bool doublePage() const { return doublePage_; }
    bool dragging() const { return dragging_; }
    bool turning() const { return turning_; }
    bool locked() const { return locked_; }
    bool completed() const { return completed_; }
    bool disposed() const { return disposed_; }
    double progress() const { return progress_; }
    std::optional<QPointF> anchor() const { return anchor_; }
    std::optional<QPointF> position() const { return position_; }
    StraightLinePtr foldLine() const { return foldLine_; }
    const ReaderPageScenePtr& currentScene() const { return currentScene_; }
    const ReaderPageScenePtr& targetScene() const { return targetScene_; }
    // The settle animation's length for the current turn, at the chosen speed.
    std::chrono::microseconds settleDuration() const { return settleDuration_; }

    static constexpr std::chrono::microseconds simulatedSettle{400000};
    static constexpr std::chrono::microseconds completeSettle{280000};
    static constexpr std::chrono::microseconds cancelSettle{200000};
    static constexpr std::chrono::microseconds foldTakeUp{200000};

signals:
    // The painted state changed.
    void changed();

private:
    enum class WorkKind { turn, drag };
    struct Work {
        WorkKind kind = WorkKind::turn;
        bool forward = true;
        QString mode;
        QPointF origin;
    };
    using RequestPtr = std::shared_ptr<detail::PageTurnRequest>;

    SharedFuture<void> schedule(const RequestPtr& request, Work work);
    SharedFuture<void> trackTurn(QCoro::Task<> job);
    QCoro::Task<> runQueued(std::optional<SharedFuture<void>> tail, int epoch, RequestPtr request, Work work);
    QCoro::Task<> tracked(QCoro::Task<> job, quint64 id);
    QCoro::Task<> endDragAfter(SharedFuture<void> scheduled, int epoch, bool cancelled, double velocity);
    QCoro::Task<> reportFailure(SharedFuture<void> future);

    QCoro::Task<> turnWork(bool forward, QString mode);
    QCoro::Task<> prepare(int generation);
    QCoro::Task<> prepareReporting(int generation);
    QCoro::Task<bool> settle(bool complete);
    QCoro::Task<> settleThenCommit(int generation, bool complete, bool forward);
    void settleTick(double value);
    void startDragWork(QPointF origin, const QString& mode);
    void updateDragWork(QPointF delta);
    QCoro::Task<> endDragWork(bool cancelled, double velocity);
    void updateFold();
    void recalculateFold();
    void reset();
    void disposeScenes();

    ReaderPageScenePtr recordSceneFor(const std::shared_ptr<const ReaderLayoutPage>& page);
    bool simulated() const { return mode_ == QLatin1String("simulated"); }
    bool towardsLeft() const { return forward_ != rightToLeft_; }
    bool canTurn() const;
    bool locationUnchanged() const;
    bool stale(int generation) const { return disposed_ || generation_ != generation; }
    bool resolveRightToLeft() const;
    void capture();
    void notify();
    void rebuild();

    Inputs inputs_;
    QString mode_ = QStringLiteral("none");
    bool forward_ = true;
    bool rightToLeft_ = false;
    bool doublePage_ = false;
    bool dragging_ = false;
    bool turning_ = false;
    double progress_ = 0.0;
    std::optional<QPointF> anchor_;
    std::optional<QPointF> position_;
    StraightLinePtr foldLine_;
    std::optional<QSizeF> capturedSize_;
    bool locked_ = false;
    bool completed_ = false;
    QPointF dragOrigin_;
    QPointF dragDelta_;
    std::optional<SharedFuture<void>> preparing_;
    std::optional<QString> startLocation_;
    int generation_ = 0;
    bool disposed_ = false;
    std::function<void()> resumePrefetch_;
    std::optional<SharedFuture<void>> queueTail_;
    quint64 queueTailId_ = 0;
    quint64 nextJobId_ = 0;
    RequestPtr pendingRequest_;
    RequestPtr activeRequest_;
    RequestPtr dragRequest_;
    int epoch_ = 0;
    ReaderPageScenePtr currentScene_;
    ReaderPageScenePtr targetScene_;
    PageTurnMath math_;
    AnimationController* settleAnimation_;
    AnimationController* foldAnimation_;
    std::chrono::microseconds settleDuration_{0};
    // The settle in progress: where it runs from and to.
    double settleFrom_ = 0.0;
    double settleTo_ = 0.0;
    QPointF settleStart_;
    QPointF settleTarget_;
    bool settleComplete_ = false;
};
