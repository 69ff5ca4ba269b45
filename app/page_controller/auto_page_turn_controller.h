#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

// The automatic page turn, registered once at start-up. One reader is attached at a time;
// while running it turns that reader a page every interval, or, while the reader scrolls
// continuously, scrolls it by one page per interval frame by frame. In the background
// nothing turns.
class AutoPageTurnController : public QObject {
    Q_OBJECT
public:
    struct Reader {
        const void* owner = nullptr;
        std::function<bool()> isContinuous;
        std::function<void()> onNextPage;
        std::function<void()> onPreviousPage;
        // Scrolls by a fraction of a page; answers whether it moved.
        std::function<bool(double)> onContinuousAdvance;
    };

    static constexpr int minInterval = 5;
    static constexpr int maxInterval = 990;
    static constexpr int intervalStep = 5;
    static constexpr int frameMs = 16;

    explicit AutoPageTurnController(QObject* parent = nullptr);

    // Reads "autoPageTurnIntervalSeconds" (default "30", also when not a whole number),
    // held to 5..990 s.
    virtual QCoro::Task<> initData();
    int intervalSeconds() const { return intervalSeconds_; }
    bool isRunning() const { return running_; }
    bool isAttached(const void* owner) const { return owner && reader_.owner == owner; }
    bool playsContinuously() const { return continuous_; }

    void attachReader(Reader reader);
    void detachReader(const void* owner);
    void refreshReaderMode(const void* owner);
    // StateError "Auto page turn reader is not attached" without a reader.
    QCoro::Task<> start();
    void stop();
    void nextPage();
    void previousPage();
    QCoro::Task<> increaseInterval();
    QCoro::Task<> decreaseInterval();
    void setResumed(bool resumed);

    // One firing of the page clock and one frame of the continuous clock (elapsed time
    // since playback began); the timers call them, tests too.
    void pageTimerFired();
    void frameTick(std::chrono::microseconds elapsed);

signals:
    void changed();

private:
    QCoro::Task<> setInterval(int seconds);
    void restartPlayback();
    bool currentMode() const;

    int intervalSeconds_ = 30;
    bool running_ = false;
    bool continuous_ = false;
    bool resumed_ = true;
    Reader reader_;
    QTimer pageTimer_;
    QTimer frameTimer_;
    QElapsedTimer frameClock_;
    std::optional<std::chrono::microseconds> lastTick_;
};
