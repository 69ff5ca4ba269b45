/*
 * Sums the books' seconds and picks one of three localized texts by the size of the total.
 */
#include "app/service/series_reading_time.h"

#include "app/generated/l10n.h"

qint64 SeriesReadingTime::totalSeconds(const QList<qint64>& seconds)
{
    qint64 total = 0;
    for (qint64 s : seconds) {
        total += s;
    }
    return total;
}

QString SeriesReadingTime::format(qint64 seconds, const S& texts)
{
    // 3725 seconds splits into h 1, m 2, s 5; exactly 60 already takes the minutes text.
    const qint64 s = seconds % 60;
    const qint64 m = (seconds / 60) % 60;
    const qint64 h = seconds / 3600;
    if (seconds >= 3600) {
        return texts.seriesReadingTimeHours(h, m, s);
    }
    if (seconds < 60) {
        return texts.seriesReadingTimeSeconds(s);
    }
    return texts.seriesReadingTimeMinutes(m, s);
}
