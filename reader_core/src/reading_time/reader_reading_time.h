#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// A day's reading time not committed yet; `date` is year-month-day without leading zeros.
struct ReaderReadingSlice {
    QString date;
    QDateTime startTime;
    QDateTime endTime;
    qint64 seconds = 0;

    bool operator==(const ReaderReadingSlice&) const = default;
};

// Active reading time split by calendar day. The length comes from a monotonic clock, so
// moving the wall clock cannot stretch or shrink it; the wall clock only names the day.
class ReaderReadingTime {
public:
    using WallClock = std::function<QDateTime()>;
    using MonotonicClock = std::function<std::chrono::microseconds()>;

    // Both clocks default to the system's (local time, a steady clock).
    explicit ReaderReadingTime(WallClock wallClock = {}, MonotonicClock monotonic = {});

    void setActive(bool active);
    bool isActive() const { return active_; }
    std::vector<ReaderReadingSlice> snapshot();
    // StateError "Reading time snapshot has already been committed" when the stored time
    // of a day is gone or smaller than the given slice's.
    void commit(const std::vector<ReaderReadingSlice>& slices);

    static QString dayKey(const QDate& date);

private:
    void sample();

    WallClock wallClock_;
    MonotonicClock monotonic_;
    std::vector<ReaderReadingSlice> slices_;  // in order of first use; few days at most
    std::optional<QDateTime> lastWallTime_;
    std::optional<std::chrono::microseconds> lastElapsed_;
    qint64 carry_ = 0;  // microseconds not yet booked
    bool active_ = false;
};
