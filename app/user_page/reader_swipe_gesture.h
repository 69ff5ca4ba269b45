#pragma once

#include "app/model/reader_swipe_action.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AnimationController;
class QLabel;

// Turns a vertical swipe over a reading page into the action bound to its direction: the
// page follows the finger, a label tells what will run, and releasing beyond the threshold
// runs the action once the page has sprung back. Horizontal movements are left to the
// page. It watches the page's pointer events; once a swipe is decided it keeps the moves.
class ReaderSwipeGesture : public QObject {
    Q_OBJECT
public:
    struct Config {
        std::function<bool()> isEnabled;
        ReaderSwipeAction upAction = ReaderSwipeAction::none;
        ReaderSwipeAction downAction = ReaderSwipeAction::none;
        std::function<QCoro::Task<>(ReaderSwipeAction)> onAction;
        std::function<bool()> isBookmarked;
        bool allowMouse = false;
    };

    static constexpr double decideDistance = 8.0;
    static constexpr qint64 decideWithinMs = 500;
    static constexpr int reboundMs = 240;

    // `page` is the widget that moves with the finger.
    ReaderSwipeGesture(QWidget* page, Config config);

    void setActions(ReaderSwipeAction up, ReaderSwipeAction down);

    // The gesture's steps, as pointer events drive them (public for tests); times in ms.
    void start(qint64 time, bool allowed);
    void move(QPointF delta, qint64 time);
    void end();
    void cancel();

    double offset() const;
    double threshold() const { return thresholdFor(height()); }
    bool isTracking() const { return tracking_; }
    bool isExecuting() const { return executing_; }
    std::optional<ReaderSwipeAction> decided() const { return action_; }
    QString actionLabel() const;
    QLabel* indicator() const { return indicator_; }

    static double thresholdFor(double height);
    static double largestDisplacement(double height) { return 0.45 * height; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> execute(QPointer<ReaderSwipeGesture> self, ReaderSwipeAction action);
    double height() const;
    bool enabled() const;
    void setOffset(double offset);
    void rebound();
    void showIndicator();

    QPointer<QWidget> page_;
    Config config_;
    AnimationController* offset_;
    QLabel* indicator_;
    QPoint pageOrigin_;
    int pointers_ = 0;
    QPointF last_;
    QPointF moved_;
    qint64 startTime_ = 0;
    bool tracking_ = false;
    bool executing_ = false;
    std::optional<ReaderSwipeAction> action_;
    bool upward_ = false;
};
