#pragma once

#include "app/model/book.h"
#include "app/model/daily_reading_book.h"
#include "app/model/stream_book.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

enum class ReadingRankPeriod { all, month, year };
// "ReadingRankPeriod.all" and so on.
QString readingRankPeriodText(ReadingRankPeriod period);

// The statistics controller, registered once at start-up: book counts, reading time per
// day, the two most-read books a day and the ranking of a period, for the local library
// or the selected stream mount. Day maps are keyed by the local calendar day.
class CountPageController : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // Everything one reload computes; the newest reload to finish replaces it whole.
    struct Figures {
        QList<Book> rankBooks;
        QList<StreamBook> rankStreamBooks;
        QHash<qint64, qint64> rankSeconds;
        QMap<QDate, qint64> dailySeconds;
        QMap<QDate, qint64> dailyGoalSeconds;
        QMap<QDate, QList<DailyReadingBook>> dailyBooks;
        QList<QDate> lastWeekDates;
        QString documentsPath;
        qint64 totalSeconds = 0;
        qint64 bookCount = 0;
        qint64 readBookCount = 0;
        qint64 readDayCount = 0;
        qint64 averageSeconds = 0;
        qint64 targetSeconds = 1800;
    };

    explicit CountPageController(QObject* parent = nullptr);
    // The clock that names "now"; the wall clock unless a test gives one.
    explicit CountPageController(Clock clock, QObject* parent = nullptr);

    const Figures& figures() const { return figures_; }
    const QList<Book>& rankBooks() const { return figures_.rankBooks; }
    const QList<StreamBook>& rankStreamBooks() const { return figures_.rankStreamBooks; }
    const QHash<qint64, qint64>& rankSeconds() const { return figures_.rankSeconds; }
    const QMap<QDate, qint64>& dailySeconds() const { return figures_.dailySeconds; }
    const QMap<QDate, qint64>& dailyGoalSeconds() const { return figures_.dailyGoalSeconds; }
    const QMap<QDate, QList<DailyReadingBook>>& dailyBooks() const { return figures_.dailyBooks; }
    const QList<QDate>& lastWeekDates() const { return figures_.lastWeekDates; }
    const QString& documentsPath() const { return figures_.documentsPath; }
    qint64 totalSeconds() const { return figures_.totalSeconds; }
    qint64 bookCount() const { return figures_.bookCount; }
    qint64 readBookCount() const { return figures_.readBookCount; }
    qint64 readDayCount() const { return figures_.readDayCount; }
    qint64 averageSeconds() const { return figures_.averageSeconds; }
    qint64 targetSeconds() const { return figures_.targetSeconds; }
    ReadingRankPeriod rankPeriod() const { return rankPeriod_; }
    QDate rankDate() const { return rankDate_; }

    // Reloads every figure and notifies. Reloads may overlap; only the newest one
    // started replaces the figures, so two at once never add up twice.
    QCoro::Task<> loadData();

    // The day of a "2025-3-7" key; a FormatError for anything else.
    static QDate parseDate(const QString& key);
    // The seven calendar days before today, oldest first.
    QList<QDate> getLastWeekDates() const;
    // The first day of the ranking and the first day after it.
    QDate rankRangeStart() const;
    QDate rankRangeEnd() const;
    // The earliest year with reading, never after this year.
    int firstRankYear() const;

    QCoro::Task<> setRankPeriod(ReadingRankPeriod period);
    // Only the month counts; the same month reloads nothing.
    QCoro::Task<> setRankDate(QDate date);

signals:
    void changed();

private:
    QDateTime now() const;

    Clock clock_;
    Figures figures_;
    ReadingRankPeriod rankPeriod_ = ReadingRankPeriod::all;
    QDate rankDate_;
    quint64 generation_ = 0;
};
