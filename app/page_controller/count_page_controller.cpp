/*
 * Gathers the reading statistics of the local library or the selected stream mount in one
 * coroutine, loadData, and publishes them as a single Figures value. Database queries are awaited
 * in turn, while the two heavy folds, the book ranking and the per-day totals, run on pool threads
 * over data handed to them by value. The setters of period and month only store their choice and
 * start a reload. Overlapping reloads are told apart by a generation counter taken at the start,
 * and a result is stored only if its number is still the newest.
 */
#include "app/page_controller/count_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/database_controller/database_controller_statistics_operations.h"
#include "app/service/main_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/timer_controller.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"

#include <QFuture>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

using LocalOps = DatabaseControllerLocalLibraryOperations;
using LogOps = DatabaseControllerReadingLogOperations;
using StatisticsOps = DatabaseControllerStatisticsOperations;

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

QDate firstOfMonth(const QDate& day)
{
    return QDate(day.year(), day.month(), 1);
}

// Result of the ranking step. One of the two lists is filled, depending on whether a stream mount
// is counted. When error is set the rest may be half filled, so it has to be checked first.
struct RankedBooks {
    QList<Book> books;
    QList<StreamBook> streamBooks;
    QHash<qint64, qint64> seconds;
    std::exception_ptr error;
};

QVariantMap statisticsRowMap(const SqlTable& table, qsizetype row)
{
    // Keyed by column name, the form StreamBook::fromMap reads; local books are built from the
    // table row directly.
    QVariantMap map;
    for (int c = 0; c < table.columns.size(); ++c) {
        map.insert(table.columns[c], table.value(row, c));
    }
    return map;
}

// A period's seconds a book, from its rankings.
QHash<qint64, qint64> rankedSeconds(const QList<LogOps::Ranking>& rankings)
{
    QHash<qint64, qint64> seconds;
    seconds.reserve(rankings.size());
    for (const LogOps::Ranking& r : rankings) {
        seconds.insert(r.bookId, r.totalDuration);
    }
    return seconds;
}

// On a pool thread: the ranking made from the opened books, in their order (all time, by
// their stored read time) or in the order of a period's rankings. The table is let go
// here too.
RankedBooks rankOpenedBooks(SqlTable opened, bool stream, std::optional<QList<LogOps::Ranking>> rankings)
{
    RankedBooks out;
    try {
        if (rankings) {
            out.seconds = rankedSeconds(*rankings);
        }
        const int idColumn = opened.column(stream ? lit("stream_book_id") : lit("book_id"));
        const int timeColumn = opened.column(lit("readTime"));
        // The column positions are looked up once for the table instead of once a row, and only
        // for local books.
        const std::optional<Book::TableColumns> columns =
            stream ? std::nullopt : std::optional<Book::TableColumns>(Book::TableColumns(opened));
        const auto add = [&](qsizetype row) {
            if (stream) {
                out.streamBooks.append(StreamBook::fromMap(statisticsRowMap(opened, row)));
            } else {
                out.books.append(Book::fromTableRow(opened, row, *columns));
            }
        };
        if (!rankings) {
            for (qsizetype row = 0; row < opened.rowCount(); ++row) {
                add(row);
                out.seconds.insert(opened.value(row, idColumn).toLongLong(), opened.value(row, timeColumn).toLongLong());
            }
        } else {
            // Index from book id to row, so the books can be added in the order of the rankings
            // without searching the table for each one.
            QHash<qint64, qsizetype> rowOf;
            for (qsizetype row = 0; row < opened.rowCount(); ++row) {
                rowOf.insert(opened.value(row, idColumn).toLongLong(), row);
            }
            for (const LogOps::Ranking& r : *rankings) {
                const auto at = rowOf.constFind(r.bookId);
                // A ranked book with no opened row gets no place in the list, though its seconds
                // stay. Rankings of 7, 3 and 9 with rows for 3 and 7 give the books 7, 3 and
                // seconds for all three.
                if (at != rowOf.cend()) {
                    add(*at);
                }
            }
        }
    } catch (...) {
        // Carried in the result so that the coroutine rethrows the original exception;
        // QtConcurrent itself would deliver one that isn't a QException as a QUnhandledException.
        out.error = std::current_exception();
    }
    return out;
}

struct DayFigures {
    QMap<QDate, qint64> dailySeconds;
    QMap<QDate, qint64> dailyGoalSeconds;
    QMap<QDate, QList<DailyReadingBook>> dailyBooks;
    qint64 totalSeconds = 0;
    std::exception_ptr error;
};

// On a pool thread: the days' totals and leaders. Folded in one go on the UI thread they
// were its longest step of the reload, which a loaded machine stretched past a frame.
DayFigures foldDays(SqlRows leaders, SqlRows readTimes, qint64 targetSeconds)
{
    DayFigures out;
    try {
        const QString dateKey = lit("date");
        const QString idKey = lit("book_id");
        const QString nameKey = lit("book_name");
        const QString colorKey = lit("themeColor");
        const QString timeKey = lit("time");
        for (const SqlRow& row : leaders) {
            // At most two rows a key; two keys of one day ("2025-3-7", "2025-03-07") share its two places.
            QList<DailyReadingBook>& day = out.dailyBooks[LogOps::parseDayKey(row.value(dateKey).toString())];
            // The first two rows of a day win, so the order in which the query returns them
            // decides who leads.
            if (day.size() >= 2) {
                continue;
            }
            const QVariant color = row.value(colorKey);
            day.append(DailyReadingBook{row.value(idKey).toLongLong(), row.value(nameKey).toString(),
                                        color.isNull() ? std::nullopt : Book::parseThemeColor(color.toString())});
        }
        for (const SqlRow& row : readTimes) {
            const QDate day = LogOps::parseDayKey(row.value(dateKey).toString());
            const qint64 time = row.value(timeKey).toLongLong();
            out.totalSeconds += time;
            // Two keys of one day ("2025-3-7", "2025-03-07") add up, as they do in the total.
            const qint64 daySeconds = (out.dailySeconds[day] += time);
            // Capped from the day's sum so far and overwritten by each further key of that day.
            // With a target of 1800, rows of 1200 and 900 first store 1200, then min(2100, 1800) =
            // 1800.
            out.dailyGoalSeconds[day] = std::min(daySeconds, targetSeconds);
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    return out;
}

} // namespace

QString readingRankPeriodText(ReadingRankPeriod period)
{
    switch (period) {
    case ReadingRankPeriod::month:
        return lit("ReadingRankPeriod.month");
    case ReadingRankPeriod::year:
        return lit("ReadingRankPeriod.year");
    case ReadingRankPeriod::all:
        break;
    }
    // Reached by the all case and by a value outside the enumerators, so a text is returned either
    // way.
    return lit("ReadingRankPeriod.all");
}

CountPageController::CountPageController(QObject* parent) : CountPageController(Clock(), parent)
{
}

// The initializer of rankDate_ calls now(), which reads clock_; this works because clock_ is
// declared before rankDate_ in the class. Keep that order. Nothing is loaded here, so the figures
// keep their defaults until loadData has run.
CountPageController::CountPageController(Clock clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), rankDate_(firstOfMonth(now().date()))
{
}

QDateTime CountPageController::now() const
{
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

QDate CountPageController::parseDate(const QString& key)
{
    return LogOps::parseDayKey(key);
}

QList<QDate> CountPageController::getLastWeekDates() const
{
    // Calendar days: a day that a clock change makes 23 or 25 hours long is still one day.
    const QDate today = now().date();
    QList<QDate> dates;
    // Counts down so that the oldest day comes first and today is left out: on 2025-03-10 the list
    // runs from 2025-03-03 to 2025-03-09.
    for (int i = 7; i >= 1; --i) {
        dates.append(today.addDays(-i));
    }
    return dates;
}

QDate CountPageController::rankRangeStart() const
{
    return rankPeriod_ == ReadingRankPeriod::month ? firstOfMonth(rankDate_) : QDate(rankDate_.year(), 1, 1);
}

QDate CountPageController::rankRangeEnd() const
{
    // The end is exclusive. For a rankDate_ of 2025-03-01 the month runs from 2025-03-01 to
    // 2025-04-01, the year from 2025-01-01 to 2026-01-01.
    return rankPeriod_ == ReadingRankPeriod::month ? firstOfMonth(rankDate_).addMonths(1)
                                                   : QDate(rankDate_.year() + 1, 1, 1);
}

int CountPageController::firstRankYear() const
{
    const int thisYear = now().date().year();
    if (figures_.dailySeconds.isEmpty()) {
        return thisYear;
    }
    // QMap keeps its keys sorted, so the first one is the earliest day. The minimum matters when
    // the only reading is dated after the clock's year.
    return std::min(thisYear, figures_.dailySeconds.firstKey().year());
}

QCoro::Task<> CountPageController::setRankPeriod(ReadingRankPeriod period)
{
    if (period == rankPeriod_) {
        co_return;
    }
    // Changes at once, while the figures still belong to the former period until changed() is
    // emitted.
    rankPeriod_ = period;
    co_await loadData();
}

QCoro::Task<> CountPageController::setRankDate(QDate date)
{
    // Reduced to the first of the month before comparing, as rankDate_ always holds such a day:
    // 2025-03-20 equals a stored 2025-03-01 and reloads nothing. An invalid date stays invalid
    // here and is ignored.
    const QDate month = firstOfMonth(date);
    if (!month.isValid() || month == rankDate_) {
        co_return;
    }
    rankDate_ = month;
    co_await loadData();
}

QCoro::Task<> CountPageController::loadData()
{
    // The controller may be deleted while the coroutine is suspended. This pointer then turns
    // null, and it is tested before members are used again.
    QPointer<CountPageController> self(this);
    // Taken before the first suspension, so the numbers follow the order in which reloads were
    // started, not the order in which their queries finish.
    const quint64 generation = ++generation_;
    // What this reload is about, fixed when it starts.
    const ReadingRankPeriod period = rankPeriod_;
    const QDateTime rangeStart = rankRangeStart().startOfDay();
    const QDateTime rangeEnd = rankRangeEnd().startOfDay();
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    const std::optional<CloudMount> mount = mounts ? mounts->selectedStreamMount() : std::nullopt;

    // Built up locally. A reload that throws or is overtaken leaves the figures on show untouched.
    Figures f;
    f.lastWeekDates = getLastWeekDates();
    f.documentsPath = AppPaths::documentsDir();
    if (main) {
        const QString stored = co_await main->getData(lit("targetTime"), lit("1800"));
        f.targetSeconds = TimerController::targetFromSetting(stored);
    }
    SqlRows readTimes = co_await LocalOps::queryAllReadTime();
    if (!self) {
        co_return;
    }
    // Has to be read here, since the rows are moved into the fold further down.
    f.readDayCount = readTimes.size();

    StatisticsOps::Scope scope;
    bool counted = true;
    if (mount) {
        bool mountIdOk = false;
        const qint64 mountId = mount->id.toLongLong(&mountIdOk);
        scope.streamMountId = mountId;
        // A mount without a usable id has no books, but its log rows are still the stream ones.
        counted = mountIdOk && !mount->id.isEmpty();
    } else {
        scope.privacyEnabled = main && main->privacyEnabled();
        scope.privacyMode = main && main->privacyModeActive();
    }

    // No value means all time, ranked by stored read time. An empty list is different: a period
    // without reading, which gives an empty ranking.
    std::optional<QList<LogOps::Ranking>> rankings;
    if (period != ReadingRankPeriod::all) {
        rankings = co_await LogOps::queryReadingLogRankings(scope.bookType(), rangeStart, rangeEnd);
    }

    SqlRows leaders;
    if (counted) {
        const StatisticsOps::BookTotals totals = co_await StatisticsOps::queryBookTotals(scope);
        f.bookCount = totals.books;
        f.readBookCount = totals.read;
        SqlTable opened = co_await StatisticsOps::queryOpenedBooks(scope);
        // The task owns its table and rankings, so it doesn't depend on this coroutine's frame if
        // the query below throws.
        QFuture<RankedBooks> ranking =
            QtConcurrent::run(rankOpenedBooks, std::move(opened), scope.streamMountId.has_value(), rankings);
        // The database works out each day's leaders while the pool ranks the books.
        leaders = co_await StatisticsOps::queryTopBooksOfEachDay(scope);
        RankedBooks ranked = co_await ranking;
        if (ranked.error) {
            std::rethrow_exception(ranked.error);
        }
        f.rankBooks = std::move(ranked.books);
        f.rankStreamBooks = std::move(ranked.streamBooks);
        f.rankSeconds = std::move(ranked.seconds);
    } else if (rankings) {
        // Without a usable mount id the book lists, counts and daily leaders stay empty, but the
        // period's logged seconds are still shown.
        f.rankSeconds = rankedSeconds(*rankings);
    }
    if (!self) {
        co_return;
    }
    DayFigures days = co_await QtConcurrent::run(foldDays, std::move(leaders), std::move(readTimes), f.targetSeconds);
    if (days.error) {
        std::rethrow_exception(days.error);
    }
    f.dailySeconds = std::move(days.dailySeconds);
    f.dailyGoalSeconds = std::move(days.dailyGoalSeconds);
    f.dailyBooks = std::move(days.dailyBooks);
    f.totalSeconds = days.totalSeconds;
    // Guards the division when nothing was read. The average is cut to whole seconds: 4000 over 3
    // gives 1333.
    if (f.readDayCount != 0) {
        f.averageSeconds = f.totalSeconds / f.readDayCount;
    }

    // A reload started later owns the figures; this one's are out of date.
    if (!self || generation != self->generation_) {
        co_return;
    }
    // Thousands of ranked books are let go on a pool thread, not between two frames.
    Figures replaced = std::exchange(self->figures_, std::move(f));
    // The shared pointer lets the task be copied without copying the figures, and the reset inside
    // it frees them on the pool thread.
    QThreadPool::globalInstance()->start([gone = std::make_shared<Figures>(std::move(replaced))]() mutable { gone.reset(); });
    // Comes after the exchange, so that slots reading the accessors find the new figures.
    emit self->changed();
}
