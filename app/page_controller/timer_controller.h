#pragma once

#include <QDateTime>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The reading-goal controller, registered once at start-up: today's seconds (the day's
// ReadTime row the readers add to) against the daily target (the setting "targetTime").
class TimerController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 defaultTargetSeconds = 1800;
    using Clock = std::function<QDateTime()>;

    // Starts reading today's seconds and the target, without waiting for either.
    explicit TimerController(QObject* parent = nullptr);
    // The clock that names "today"; loads nothing until asked.
    TimerController(Clock clock, QObject* parent = nullptr);

    // A stored target that is no number, or none above 0, counts as the default.
    static qint64 targetFromSetting(const QString& stored);

    qint64 todayReadSeconds() const { return todayReadSeconds_; }
    qint64 targetSeconds() const { return targetSeconds_; }
    // The settings page's new target; stores nothing. Notifies on a change.
    void setTargetSeconds(qint64 seconds);
    void updateTargetTime(qint64 seconds) { setTargetSeconds(seconds); }

    // Reads the day's ReadTime row: its seconds when there is one; notifies either way.
    QCoro::Task<> updateTime(QString dayKey);
    // updateTime for the clock's today.
    QCoro::Task<> refresh();
    QCoro::Task<> initTargetTime();
    // Called by a reader after it wrote reading time: the registered controller, if
    // any, reads the day again (today's when no day is given).
    static void readingRecorded(std::optional<QString> dayKey = std::nullopt);

signals:
    void changed();

private:
    QDateTime now() const;

    Clock clock_;
    qint64 todayReadSeconds_ = 0;
    qint64 targetSeconds_ = defaultTargetSeconds;
};
