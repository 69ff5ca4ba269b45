#pragma once

#include <QList>
#include <QString>

class S;

// The reading time of a series: the books' seconds summed and shown in hours, minutes
// and seconds.
struct SeriesReadingTime {
    static qint64 totalSeconds(const QList<qint64>& seconds);
    static QString format(qint64 seconds, const S& texts);
};
