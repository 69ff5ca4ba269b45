#pragma once

#include <QDateTime>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

// The reading-goal controller, registered once at start-up: today's reading time, read
// back from the reading logs the readers write, against the daily target.
class TimerController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 defaultTargetSeconds = 1800;
    using Clock = std::function<QDateTime()>;

    explicit TimerController(QObject* parent = nullptr);
    // The clock that names "today"; the wall clock unless a test gives one.
    TimerController(Clock clock, QObject* parent = nullptr);

    qint64 todayReadSeconds() const { return todayReadSeconds_; }
    qint64 targetSeconds() const { return targetSeconds_; }
    void setTargetSeconds(qint64 seconds);

    // Reads today's total from the reading logs; notifies when it changed.
    QCoro::Task<> refresh();
    // Called by a reader after it wrote reading time: the registered controller, if
    // any, reads today's total again.
    static void readingRecorded();

signals:
    void changed();

private:
    Clock clock_;
    qint64 todayReadSeconds_ = 0;
    qint64 targetSeconds_ = defaultTargetSeconds;
};
