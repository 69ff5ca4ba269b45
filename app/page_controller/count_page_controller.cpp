#include "app/page_controller/count_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/main_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/timer_controller.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

using LocalOps = DatabaseControllerLocalLibraryOperations;
using LogOps = DatabaseControllerReadingLogOperations;

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

QDate firstOfMonth(const QDate& day)
{
    return QDate(day.year(), day.month(), 1);
}

bool privateRow(const SqlRow& row)
{
    return row.value(lit("isPrivate")).toLongLong() == 1;
}

// Rows sorted by readTime, the largest first.
SqlRows byReadTime(SqlRows rows)
{
    const QString key = lit("readTime");
    std::stable_sort(rows.begin(), rows.end(), [&key](const SqlRow& a, const SqlRow& b) {
        return a.value(key).toLongLong() > b.value(key).toLongLong();
    });
    return rows;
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
    return lit("ReadingRankPeriod.all");
}

CountPageController::CountPageController(QObject* parent) : CountPageController(Clock(), parent)
{
}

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
    return rankPeriod_ == ReadingRankPeriod::month ? firstOfMonth(rankDate_).addMonths(1)
                                                   : QDate(rankDate_.year() + 1, 1, 1);
}

int CountPageController::firstRankYear() const
{
    const int thisYear = now().date().year();
    if (figures_.dailySeconds.isEmpty()) {
        return thisYear;
    }
    return std::min(thisYear, figures_.dailySeconds.firstKey().year());
}

QCoro::Task<> CountPageController::setRankPeriod(ReadingRankPeriod period)
{
    if (period == rankPeriod_) {
        co_return;
    }
    rankPeriod_ = period;
    co_await loadData();
}

QCoro::Task<> CountPageController::setRankDate(QDate date)
{
    const QDate month = firstOfMonth(date);
    if (!month.isValid() || month == rankDate_) {
        co_return;
    }
    rankDate_ = month;
    co_await loadData();
}

QCoro::Task<> CountPageController::loadData()
{
    QPointer<CountPageController> self(this);
    const quint64 generation = ++generation_;
    // What this reload is about, fixed when it starts.
    const ReadingRankPeriod period = rankPeriod_;
    const QDateTime rangeStart = rankRangeStart().startOfDay();
    const QDateTime rangeEnd = rankRangeEnd().startOfDay();
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    const std::optional<CloudMount> mount = mounts ? mounts->selectedStreamMount() : std::nullopt;
    const bool privacyEnabled = main && main->privacyEnabled();
    const bool privacyMode = main && main->privacyModeActive();

    Figures f;
    f.lastWeekDates = getLastWeekDates();
    f.documentsPath = AppPaths::documentsDir();
    if (main) {
        const QString stored = co_await main->getData(lit("targetTime"), lit("1800"));
        f.targetSeconds = TimerController::targetFromSetting(stored);
    }
    const SqlRows readTimes = co_await LocalOps::queryAllReadTime();
    if (!self) {
        co_return;
    }
    f.readDayCount = readTimes.size();
    const QString bookType = mount ? lit("stream") : lit("local");
    QHash<qint64, SqlRow> bookRows;

    QList<LogOps::Ranking> rankings;
    if (period != ReadingRankPeriod::all) {
        rankings = co_await LogOps::queryReadingLogRankings(bookType, rangeStart, rangeEnd);
        for (const LogOps::Ranking& r : rankings) {
            f.rankSeconds.insert(r.bookId, r.totalDuration);
        }
    }

    const QString lastTimeKey = lit("lastTime");
    const QString neverOpened = lit("000000");
    if (mount) {
        bool mountIdOk = false;
        const qint64 mountId = mount->id.toLongLong(&mountIdOk);
        if (mountIdOk && !mount->id.isEmpty()) {
            const SqlRows rows = co_await DatabaseControllerStreamLibraryOperations::queryAllStreamBooks(mountId);
            const QString idKey = lit("stream_book_id");
            QSet<qint64> opened;
            for (const SqlRow& row : rows) {
                const qint64 id = row.value(idKey).toLongLong();
                bookRows.insert(id, row);
                if (row.value(lastTimeKey).toString() != neverOpened) {
                    opened.insert(id);
                }
                if (row.value(lit("readStatus")).toString() == QLatin1String("read")) {
                    ++f.readBookCount;
                }
            }
            f.bookCount = rows.size();
            if (period == ReadingRankPeriod::all) {
                for (const SqlRow& row : byReadTime(rows)) {
                    if (row.value(lastTimeKey).toString() != neverOpened) {
                        f.rankStreamBooks.append(StreamBook::fromMap(row));
                        f.rankSeconds.insert(row.value(idKey).toLongLong(), row.value(lit("readTime")).toLongLong());
                    }
                }
            } else {
                for (const LogOps::Ranking& r : rankings) {
                    if (opened.contains(r.bookId)) {
                        f.rankStreamBooks.append(StreamBook::fromMap(bookRows.value(r.bookId)));
                    }
                }
            }
        }
    } else {
        const SqlRows openedRows = co_await LocalOps::queryAllReadBook();
        const SqlRows finishedRows = co_await LocalOps::queryBookByTag();
        const SqlRows allRows = co_await LocalOps::queryAllBook();
        if (!self) {
            co_return;
        }
        const auto visible = [privacyEnabled, privacyMode](const SqlRow& row) {
            return !privacyEnabled || privateRow(row) == privacyMode;
        };
        const QString idKey = lit("book_id");
        QSet<qint64> shown;
        for (const SqlRow& row : allRows) {
            if (visible(row)) {
                const qint64 id = row.value(idKey).toLongLong();
                shown.insert(id);
                bookRows.insert(id, row);
            }
        }
        f.bookCount = bookRows.size();
        // A finished book the library no longer lists is not among its books either.
        for (const SqlRow& row : finishedRows) {
            if (shown.contains(row.value(idKey).toLongLong())) {
                ++f.readBookCount;
            }
        }
        if (period == ReadingRankPeriod::all) {
            for (const SqlRow& row : byReadTime(openedRows)) {
                if (visible(row)) {
                    f.rankBooks.append(Book::fromMap(row));
                    f.rankSeconds.insert(row.value(idKey).toLongLong(), row.value(lit("readTime")).toLongLong());
                }
            }
        } else {
            QHash<qint64, const SqlRow*> opened;
            for (const SqlRow& row : openedRows) {
                if (visible(row)) {
                    opened.insert(row.value(idKey).toLongLong(), &row);
                }
            }
            for (const LogOps::Ranking& r : rankings) {
                if (const SqlRow* row = opened.value(r.bookId)) {
                    f.rankBooks.append(Book::fromMap(*row));
                }
            }
        }
    }

    const SqlRows summaries = co_await LogOps::queryAllReadingLogSummaries(bookType);
    if (!self) {
        co_return;
    }
    for (const SqlRow& row : summaries) {
        const qint64 bookId = row.value(lit("book_id")).toLongLong();
        const auto book = bookRows.constFind(bookId);
        if (book == bookRows.cend() || row.value(lit("total_duration")).toLongLong() < 1) {
            continue;
        }
        QList<DailyReadingBook>& day = f.dailyBooks[parseDate(row.value(lit("date")).toString())];
        if (day.size() >= 2) {
            continue;
        }
        const QVariant color = book->value(lit("themeColor"));
        day.append(DailyReadingBook{bookId, row.value(lit("book_name")).toString(),
                    color.isNull() ? std::nullopt : Book::parseThemeColor(color.toString())});
    }

    for (const SqlRow& row : readTimes) {
        const QDate day = parseDate(row.value(lit("date")).toString());
        const qint64 time = row.value(lit("time")).toLongLong();
        f.totalSeconds += time;
        // Two keys of one day ("2025-3-7", "2025-03-07") add up, as they do in the total.
        const qint64 daySeconds = (f.dailySeconds[day] += time);
        f.dailyGoalSeconds[day] = std::min(daySeconds, f.targetSeconds);
    }
    if (f.readDayCount != 0) {
        f.averageSeconds = f.totalSeconds / f.readDayCount;
    }

    // A reload started later owns the figures; this one's are out of date.
    if (!self || generation != self->generation_) {
        co_return;
    }
    self->figures_ = std::move(f);
    emit self->changed();
}
