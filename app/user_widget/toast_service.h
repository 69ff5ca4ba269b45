#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <memory>

class AnimationClock;

// Shows transient messages over a window, one at a time: each toast fades in, stays,
// fades out, and only then does the next one start. All timing runs on an animation
// clock, so tests move time by hand.
class ToastService : public QObject {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds shown{3000}; // from the start of the fade-in to the start of the fade-out
        std::chrono::milliseconds fade{350};
    };
    // Where the toast's box sits: 24 px in from the sides, 50 px above the bottom.
    static constexpr int sideMargin = 24;
    static constexpr int bottomMargin = 50;

    // The application's one service.
    static ToastService& instance();

    // nullptr: the default animation clock at the time each toast runs.
    explicit ToastService(AnimationClock* clock = nullptr, QObject* parent = nullptr);
    ~ToastService() override;

    void setTiming(Timing timing) { timing_ = timing; }
    const Timing& timing() const { return timing_; }

    // Queues `body` for `window`. The body's contents margins are room for its shadow:
    // the box inside them is what is placed. A body whose window is gone is dropped.
    void show(QWidget* window, std::unique_ptr<QWidget> body);

    QWidget* current() const { return current_; }
    int pendingCount() const { return static_cast<int>(pending_.size()); }
    // The opacity of the toast on screen, 0 when none.
    double currentOpacity() const;

signals:
    void toastShown(QWidget* body);
    void toastGone();

private:
    struct Entry {
        QPointer<QWidget> window;
        std::unique_ptr<QWidget> body;
    };
    static QCoro::Task<> runQueue(QPointer<ToastService> self);
    void place(QWidget* window, QWidget* body) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    AnimationClock* clock_;
    Timing timing_;
    std::deque<Entry> pending_;
    QPointer<QWidget> current_;
    bool running_ = false;
};
