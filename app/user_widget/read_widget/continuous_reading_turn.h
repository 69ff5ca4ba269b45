#pragma once

#include "app/model/continuous_reading_target.h"
#include "app/user_widget/pointer_event_once.h"
#include "platform/shared_future.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AnimationController;
class ReaderLoadingOverlay;
enum class AnimationOutcome;

// Turning past either end of a book into its neighbour ("pageTurn" continuous-reading
// mode). Watches the reader's page area (and everything inside it, through an application
// event filter) without taking part in its gestures: a drag or a
// wheel run past the first or last page slides the neighbour's card in and, far enough,
// opens that book in place of the reader; otherwise the card springs back. The reader also
// asks `turn` first from its own next/previous-page operations, so a key or tap past the
// last page opens the next book instead.
class ContinuousReadingTurn : public QObject {
    Q_OBJECT
public:
    static constexpr double kPreviewStart = 18;
    static constexpr double kWheelOpeningDistance = 48;
    static constexpr int kWheelRunGapMs = 200;

    explicit ContinuousReadingTurn(QWidget* view);
    ~ContinuousReadingTurn() override;

    // The reader's present boundary; none in the middle of the book.
    std::function<std::optional<ContinuousReadingBoundary>()> boundary;
    // False while zoomed, loading, or while a menu or panel is open.
    std::function<bool()> canTurn;
    Qt::Orientation axis = Qt::Horizontal;
    bool reverse = false;
    // The page area that slides out while the neighbour's card comes in; asked at each
    // step, since readers build their page views anew.
    std::function<QWidget*()> outgoing;

    // True when the request is handled and the reader must not turn the page itself.
    bool turn(bool forward);

    static double openingDistance(double extent);
    // Settle time for a move of `distance` progress units.
    static int settleDurationMs(double distance);

    double progress() const { return progress_; }
    bool isOpening() const { return opening_; }
    const std::optional<ContinuousReadingTarget>& incomingTarget() const { return incoming_; }
    // The neighbour's loading card; its cover is decoded off the UI thread.
    ReaderLoadingOverlay* card() const { return card_; }
    // Tests: end the present wheel run as its timer would.
    void endWheelRun();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool enabled() const;
    double extent() const;
    std::optional<ContinuousReadingTarget> target(std::optional<ContinuousReadingBoundary> at, bool forward) const;
    void startGesture();
    void updateGesture();
    void endGesture();
    void cancelGesture();
    bool openAtBoundary(std::optional<ContinuousReadingBoundary> at, bool forward);
    void wheel(QPointF delta, Qt::KeyboardModifiers modifiers);
    void setProgress(double progress);
    SharedFuture<AnimationOutcome> animateTo(double goal);
    void rebound();
    void placeOutgoing();
    void showCard();
    static QCoro::Task<> loadCover(QPointer<ReaderLoadingOverlay> card, QString path);
    static QCoro::Task<> open(QPointer<ContinuousReadingTurn> self, ContinuousReadingTarget target,
                              SharedFuture<AnimationOutcome> slide);

    QPointer<QWidget> view_;
    PointerEventOnce once_;
    ReaderLoadingOverlay* card_ = nullptr;
    std::optional<int> cardIndex_;
    // The page moved out of its place, and that place.
    QPointer<QWidget> shifted_;
    QPoint shiftedOrigin_;
    bool pressed_ = false;
    QPointF lastPoint_;
    QPointF dragOffset_;
    std::optional<ContinuousReadingBoundary> dragBoundary_;
    bool dragging_ = false;
    bool opening_ = false;
    double progress_ = 0;
    std::optional<ContinuousReadingTarget> incoming_;
    AnimationController* animation_ = nullptr;
    // A wheel run: from its first event until 200 ms pass without one.
    QTimer wheelTimer_;
    bool wheelRunOpen_ = false;
    std::optional<ContinuousReadingBoundary> wheelBoundary_;
    double wheelDistance_ = 0;
    bool wheelConsumed_ = false;
};
