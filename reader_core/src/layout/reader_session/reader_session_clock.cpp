/*
 * Implements the session clock on the steady clock and Qt timers, with one instance shared by the
 * whole process.
 */
#include "reader_core/src/layout/reader_session/reader_session_clock.h"

#include "platform/async_timers.h"

#include <QPointer>
#include <QTimer>

namespace {

class SystemSessionClock : public ReaderSessionClock {
public:
    std::chrono::microseconds now() const override
    {
        // Counted from `start_`, so readings compare only with those of the same instance.
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override
    {
        if (duration.count() <= 0) {
            // Negative durations land here too, and still give the event loop a turn.
            co_await nextEventLoopTurn();
        } else {
            co_await delay(duration);
        }
    }

    std::function<void()> schedule(std::chrono::milliseconds duration, std::function<void()> fire) override
    {
        QPointer<QTimer> timer = new QTimer();
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
            timer->deleteLater();
            fire();
        });
        timer->start(duration);
        // The QPointer turns null once the timer is gone, so cancelling after the firing, or
        // twice, deletes nothing.
        return [timer] { delete timer.data(); };
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace

std::shared_ptr<ReaderSessionClock> ReaderSessionClock::system()
{
    static std::shared_ptr<ReaderSessionClock> clock = std::make_shared<SystemSessionClock>();
    return clock;
}
