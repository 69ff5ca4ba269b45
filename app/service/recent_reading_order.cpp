/*
 * Turns last-opened texts into integers that sort chronologically and keeps them in two maps, by
 * book and by series. The constructor fills the maps once; the sorting methods then only look
 * times up, and an id without a time counts as 0. Both row sorting and index ordering go through
 * orderByTime, so they share the same tie-break.
 */
#include "app/service/recent_reading_order.h"

#include "platform/tarvo_error.h"

#include <algorithm>

namespace {

[[noreturn]] void badTime(const QString& text)
{
    throw FormatError(QStringLiteral("Not a last-opened time: ") + text);
}

qint64 decimal(QStringView part, const QString& whole)
{
    // Nine digits at most keep the value below 1000000000. An empty part, as between the dashes of
    // 2024--5, is refused too.
    if (part.isEmpty() || part.size() > 9) {
        badTime(whole);
    }
    qint64 value = 0;
    for (QChar c : part) {
        // Only ASCII digits pass, so signs, spaces and other scripts' digits raise the error.
        if (c < u'0' || c > u'9') {
            badTime(whole);
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// The places of the ids sorted by their times; the comparison never looks into a map.
template <typename KeyOf>
QList<qsizetype> orderByTime(const QList<qint64>& ids, bool ascending, KeyOf timeOf)
{
    struct Entry {
        qint64 time;
        qint64 id;
        qsizetype index;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(ids.size()));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // Each time is looked up once here, not again for each comparison.
        entries.push_back({timeOf(ids[i]), ids[i], i});
    }
    std::sort(entries.begin(), entries.end(), [ascending](const Entry& a, const Entry& b) {
        if (a.time != b.time) {
            return ascending ? a.time < b.time : a.time > b.time;
        }
        // Ids break ties upwards in both directions; ascending affects the times only.
        return a.id < b.id;
    });
    QList<qsizetype> order;
    order.reserve(ids.size());
    for (const Entry& entry : entries) {
        order.append(entry.index);
    }
    return order;
}

template <typename KeyOf>
void sortByTime(QList<QVariantMap>& rows, bool ascending, const QString& idKey, KeyOf timeOf)
{
    QList<qint64> ids;
    ids.reserve(rows.size());
    for (const QVariantMap& row : rows) {
        ids.append(row.value(idKey).toLongLong());
    }
    QList<QVariantMap> sorted;
    sorted.reserve(rows.size());
    for (const qsizetype index : orderByTime(ids, ascending, timeOf)) {
        // Each index occurs exactly once in the order, so no row is moved from twice.
        sorted.append(std::move(rows[index]));
    }
    rows = std::move(sorted);
}

} // namespace

RecentReadingOrder::RecentReadingOrder(const QList<QVariantMap>& rows, bool includeBookTimes, const QString& seriesIdKey)
{
    for (const QVariantMap& row : rows) {
        // A malformed or absent lastTime throws here, so one bad row makes the whole construction
        // fail.
        const qint64 key = timeKey(row.value(QStringLiteral("lastTime")).toString());
        // Without book times, bookTime() gives 0 for every id, and sorting books then comes down
        // to sorting by id.
        if (includeBookTimes) {
            bookTimes_.insert(row.value(QStringLiteral("book_id")).toLongLong(), key);
        }
        const QVariant series = row.value(seriesIdKey);
        // A key of 0 need not be stored, because seriesTime() already gives 0 for a series it does
        // not know.
        if (series.isNull() || key == 0) {
            continue;
        }
        qint64 seriesId = 0;
        // The series id may arrive as text; text that is not a whole number means no series, and
        // the row is passed over.
        if (series.typeId() == QMetaType::QString) {
            const QString text = series.toString();
            bool ok = false;
            seriesId = text.toLongLong(&ok);
            if (text == QLatin1String("null") || !ok) {
                continue;
            }
        } else {
            seriesId = series.toLongLong();
        }
        // Keeps the latest opening: books of one series with keys 20240305070809 and
        // 20240101000000 leave the first, whatever the row order.
        if (key > seriesTimes_.value(seriesId, 0)) {
            seriesTimes_.insert(seriesId, key);
        }
    }
}

qint64 RecentReadingOrder::timeKey(const QString& lastTime)
{
    if (lastTime == QLatin1String("000000")) {
        return 0;
    }
    // 2024-3-5-7:8:9 splits into 2024, 3, 5 and 7:8:9; the last piece is split again at the
    // colons.
    const QList<QStringView> date = QStringView(lastTime).split(u'-');
    if (date.size() != 4) {
        badTime(lastTime);
    }
    const QList<QStringView> clock = date[3].split(u':');
    if (clock.size() != 3) {
        badTime(lastTime);
    }
    // Years beyond four digits would overflow the key; no clock writes them.
    qint64 key = decimal(date[0], lastTime);
    if (key > 99999) {
        badTime(lastTime);
    }
    // Each part moves the key two decimal places: 2024, 202403, 20240305 and so on. This makes
    // month 9 sort before month 10, which the unpadded texts would not.
    for (QStringView part : {date[1], date[2], clock[0], clock[1], clock[2]}) {
        key = key * 100 + decimal(part, lastTime);
    }
    return key;
}

void RecentReadingOrder::sortBooks(QList<QVariantMap>& rows, bool ascending) const
{
    sortByTime(rows, ascending, QStringLiteral("book_id"), [this](qint64 id) { return bookTime(id); });
}

QList<qsizetype> RecentReadingOrder::bookOrder(const QList<qint64>& bookIds, bool ascending) const
{
    return orderByTime(bookIds, ascending, [this](qint64 id) { return bookTime(id); });
}

void RecentReadingOrder::sortSeries(QList<QVariantMap>& rows, bool ascending) const
{
    sortByTime(rows, ascending, QStringLiteral("series_id"), [this](qint64 id) { return seriesTime(id); });
}

QString RecentReadingOrder::lastTimeText(const QDateTime& time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    // Plain integers are written without padding, in the form timeKey() reads back.
    return QStringLiteral("%1-%2-%3-%4:%5:%6")
        .arg(d.year()).arg(d.month()).arg(d.day()).arg(t.hour()).arg(t.minute()).arg(t.second());
}
