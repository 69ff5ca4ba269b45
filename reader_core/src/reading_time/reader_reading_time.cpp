/*
 * Books active time to calendar days. Switching activity and taking a snapshot both sample the two
 * clocks first, which books the span since the last sample under the state that held during it. A
 * snapshot only copies the slices; a later commit subtracts what the caller has dealt with, so
 * time booked in between is kept. Fractions of a second wait in carry_ for the next piece.
 */
#include "reader_core/src/reading_time/reader_reading_time.h"

#include "platform/tarvo_error.h"

#include <algorithm>

ReaderReadingTime::ReaderReadingTime(WallClock wallClock, MonotonicClock monotonic)
    : wallClock_(wallClock ? std::move(wallClock) : WallClock([] { return QDateTime::currentDateTime(); })),
      monotonic_(monotonic ? std::move(monotonic) : MonotonicClock([start = std::chrono::steady_clock::now()] {
          return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
      }))
{
}

QString ReaderReadingTime::dayKey(const QDate& date)
{
    return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}

void ReaderReadingTime::setActive(bool active)
{
    // Sampling comes before the switch: the span up to now belongs to the old state, so reading
    // before a pause counts and the pause does not.
    sample();
    active_ = active;
}

std::vector<ReaderReadingSlice> ReaderReadingTime::snapshot()
{
    sample();
    std::vector<ReaderReadingSlice> out;
    for (const ReaderReadingSlice& slice : slices_) {
        if (slice.seconds > 0) {
            out.push_back(slice);
        }
    }
    return out;
}

void ReaderReadingTime::commit(const std::vector<ReaderReadingSlice>& slices)
{
    for (const ReaderReadingSlice& given : slices) {
        auto stored = std::find_if(slices_.begin(), slices_.end(),
                                   [&](const ReaderReadingSlice& slice) { return slice.date == given.date; });
        if (stored == slices_.end() || stored->seconds < given.seconds) {
            throw StateError(QStringLiteral("Reading time snapshot has already been committed"));
        }
        if (stored->seconds == given.seconds) {
            slices_.erase(stored);
        } else {
            // With 30 s in the snapshot and 45 s stored by now, 15 s remain and start where the
            // snapshot ended.
            stored->startTime = given.endTime;
            stored->seconds -= given.seconds;
        }
    }
}

void ReaderReadingTime::sample()
{
    QDateTime now = wallClock_();
    std::chrono::microseconds elapsed = monotonic_();
    // Both marks move on even while inactive, otherwise the first sample after a pause would book
    // the pause too. The first call only sets them.
    std::optional<QDateTime> previousWall = std::exchange(lastWallTime_, now);
    std::optional<std::chrono::microseconds> previousElapsed = std::exchange(lastElapsed_, elapsed);
    if (!active_ || !previousWall || !previousElapsed) {
        return;
    }
    qint64 delta = (elapsed - *previousElapsed).count();
    if (delta < 0) {
        throw StateError(QStringLiteral("Reading clock must be monotonic"));
    }
    // The monotonic length, placed at the previous wall time; the day of each piece is
    // the wall clock's day there.
    QDateTime t = *previousWall;
    const QDateTime end = t.addMSecs(delta / 1000);
    qint64 leftMicros = delta;
    while (leftMicros > 0) {
        QDateTime midnight(t.date().addDays(1), QTime(0, 0), t.timeSpec() == Qt::UTC ? Qt::UTC : Qt::LocalTime);
        qint64 untilMidnight = t.msecsTo(midnight) * 1000;
        if (untilMidnight <= 0) {
            untilMidnight = leftMicros;  // a clock jump inside the day rules; never loop
        }
        qint64 pieceMicros = std::min(leftMicros, untilMidnight);
        // One pass per day touched: 25 s from 23:59:50 give 10 s to the old day and 15 s to the
        // next.
        QDateTime pieceEnd = pieceMicros == leftMicros ? end : midnight;
        qint64 micros = pieceMicros + carry_;
        qint64 seconds = micros / 1'000'000;
        // Spans of 0.6 s and 0.7 s book 0 s, then 1 s with 0.3 s carried; nothing is lost by
        // frequent sampling.
        carry_ = micros % 1'000'000;
        QString key = dayKey(t.date());
        auto stored = std::find_if(slices_.begin(), slices_.end(),
                                   [&](const ReaderReadingSlice& slice) { return slice.date == key; });
        if (stored != slices_.end()) {
            stored->endTime = pieceEnd;
            // A known day moves its end even when no whole second was added; a new day gets its
            // slice only with its first whole second.
            stored->seconds += seconds;
        } else if (seconds > 0) {
            slices_.push_back(ReaderReadingSlice{key, t, pieceEnd, seconds});
        }
        leftMicros -= pieceMicros;
        t = pieceEnd;
    }
}
