#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

// Orders books by their last opening and series by the last opening of any of their
// books. "lastTime" texts are not zero-padded, so they are turned into numbers first.
class RecentReadingOrder {
public:
    // Rows carry "lastTime", "book_id" and the series key.
    explicit RecentReadingOrder(const QList<QVariantMap>& rows, bool includeBookTimes = true,
                                const QString& seriesIdKey = QStringLiteral("seriesId"));

    // "000000" gives 0; 2024-3-5-7:8:9 gives 20240305070809. Anything else that is not
    // year-month-day-hour:minute:second in decimal numbers raises a FormatError.
    static qint64 timeKey(const QString& lastTime);
    // The last-opened text of a local time: 2024-3-5-7:8:9, nothing zero-padded.
    static QString lastTimeText(const QDateTime& time);

    // Newest first unless ascending; equal times: the smaller "book_id" first.
    void sortBooks(QList<QVariantMap>& rows, bool ascending = false) const;
    // The same order for books given by id: their places, first to last.
    QList<qsizetype> bookOrder(const QList<qint64>& bookIds, bool ascending = false) const;
    // The same by series times and "series_id".
    void sortSeries(QList<QVariantMap>& rows, bool ascending) const;

    qint64 bookTime(qint64 bookId) const { return bookTimes_.value(bookId, 0); }
    qint64 seriesTime(qint64 seriesId) const { return seriesTimes_.value(seriesId, 0); }

private:
    QHash<qint64, qint64> bookTimes_;
    QHash<qint64, qint64> seriesTimes_;
};
