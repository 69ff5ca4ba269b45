// The statistics page's reload at 10,000 books and 200,000 reading-log rows over 400 days
// (the library filled by the sqlite3 shell, as a long-used library would be).
// BM_LoadData/<period>/<changed>: wall-clock time of one CountPageController::loadData,
// period 0 all time, 1 a month and 2 a year (the period's days summed by SQLite). Goal:
// 0.5 s and no stretch over 16 ms. With <changed> 0 nothing was written since the last
// reload (another period or month chosen), so each day's leaders, kept until the library
// changes, are not worked out again; with 1 a reading-time row is written before each
// reload, as on the page's first open after reading, and everything is read again.
// Release tree, taskset -c 13, load about 15, in turns (Dec 2026), the year: unchanged
// 252-272 ms, after a write 454-472 ms, before (every reload) 342-500 ms; sqlite3 306-442 ms.
// Counters: ui_cpu_ms, the main thread's CPU time during the reload (what is left to it:
// the day maps and the period's sums), and ui_block_ms, the longest
// stretch between two turns of a 1 ms probe timer (what a frame would wait for), and
// ui_block_cpu_ms, the longest such stretch in the main thread's CPU time (the reload's
// own longest step, which a loaded machine stretches into ui_block_ms).
// Beside it the sqlite3 shell runs the reload's statements on the same file (sqlite3_ms,
// vs_sqlite3 ours over it, process start included).
// The days' totals and leaders folded on a pool thread instead of the UI thread (release,
// main (A) and this change (B) at the same time on cores 2 and 3, two runs each, Dec 2026):
// ui_block_cpu_ms A 1.9-4.1, B 0.25-1.4 over the six rows, at load 48-63 as at load 19-20.
// ui_block_ms under load 48-63: A 4.8-32.3, B 4.4-11.5; at load 19-20: A 6.3-27.6, B 4.8-51.3,
// B's 51 ms in a row whose longest step took 1.2 ms of CPU: the longest wall stretch is
// the machine's, a thread waiting for its core, once the UI thread's own steps are short.
// BM_BuildRankings: the in-memory ranking of the 200,000 rows alone.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/service/main_controller.h"
#include "app/page_controller/count_page_controller.h"
#include "bench/peer_tools.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>

namespace {

const char* fillSql =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
    "INSERT INTO Books (book_id, name, author, joinTime, describe, themeColor, type, lastTime, readTime) "
    "SELECT i, 'Book ' || i, 'A', 'j', '', '4287137928', 'epub', '2026-01-01-00:00:00', i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999) "
    "INSERT INTO ReadingLog (book_id, book_name, book_type, start_time, end_time, duration, date) "
    "SELECT 1 + (i * 7919) % 10000, 'Book', 'local', '', '', i % 97, "
    "CAST(strftime('%Y', 'now', '-' || (i % 400) || ' days') AS INTEGER) || '-' || "
    "CAST(strftime('%m', 'now', '-' || (i % 400) || ' days') AS INTEGER) || '-' || "
    "CAST(strftime('%d', 'now', '-' || (i % 400) || ' days') AS INTEGER) FROM n;"
    "INSERT INTO ReadTime (date, time) SELECT date, SUM(duration) FROM ReadingLog GROUP BY date;";

struct Statistics {
    QTemporaryDir preferences;
    CountPageController* controller = nullptr;
    bool ready = false;

    Statistics()
    {
        MainController::setCachedPrefs(runTask(PreferencesStore::open(preferences.filePath(QStringLiteral("p.ini")))));
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        controller = ControllerRegistry::instance().put(std::make_unique<CountPageController>());
        runTask(DatabaseController::instance().database());
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {DatabaseController::databasePath()});
        if (!shell.waitForStarted(60000)) {
            return;
        }
        shell.write(fillSql);
        shell.closeWriteChannel();
        ready = shell.waitForFinished(600000) && shell.exitCode() == 0;
    }
};

// The reload's statements for the local library with privacy off, as the sqlite3 shell
// runs them: the day totals, the book counts, the opened books, each day's two leaders
// and, for a period, its days' sums.
QString reloadStatementsSql(ReadingRankPeriod period, const QDate& start, const QDate& end)
{
    QString sql = QStringLiteral(
        "SELECT * FROM ReadTime;"
        "SELECT COUNT(*) AS books, COALESCE(SUM(b.readStatus = 'read'), 0) AS finished FROM Books b "
        "WHERE b.state = 'default' AND (0 = 0 OR (b.isPrivate = 1) = 0);"
        "SELECT b.* FROM Books b WHERE b.lastTime != '000000' AND b.state = 'default' AND (0 = 0 OR (b.isPrivate = 1) = 0) "
        "ORDER BY b.readTime DESC, b.book_id ASC;"
        "SELECT s.date, s.book_id, s.total_duration, s.themeColor, (SELECT l.book_name FROM ReadingLog l "
        "WHERE l.book_type = 'local' AND l.date = s.date AND l.book_id = s.book_id ORDER BY l.log_id DESC LIMIT 1) "
        "AS book_name FROM (SELECT a.date, a.book_id, a.total_duration, b.themeColor, ROW_NUMBER() OVER ("
        "PARTITION BY a.date ORDER BY a.total_duration DESC, a.book_id ASC) AS place FROM (SELECT date, book_id, "
        "SUM(duration) AS total_duration FROM ReadingLog WHERE book_type = 'local' GROUP BY date, book_id) a "
        "JOIN Books b ON b.book_id = a.book_id WHERE a.total_duration >= 1 AND b.state = 'default' AND "
        "(0 = 0 OR (b.isPrivate = 1) = 0)) s WHERE s.place <= 2 ORDER BY s.date ASC, s.place ASC;");
    if (period != ReadingRankPeriod::all) {
        QStringList days;
        for (QDate day = start; day < end; day = day.addDays(1)) {
            days.append(QLatin1Char('"') + DatabaseControllerReadingLogOperations::dayKey(day) + QLatin1Char('"'));
        }
        sql += QStringLiteral("WITH RECURSIVE d(date) AS (SELECT MIN(date) FROM ReadingLog WHERE book_type = 'local' "
                              "UNION ALL SELECT (SELECT MIN(l.date) FROM ReadingLog l WHERE l.book_type = 'local' "
                              "AND l.date > d.date) FROM d WHERE d.date IS NOT NULL) SELECT date FROM d "
                              "WHERE date IS NOT NULL;"
                              "SELECT book_id, SUM(day_duration) AS duration FROM (SELECT date, book_id, "
                              "SUM(duration) AS day_duration FROM ReadingLog WHERE book_type = 'local' AND date IN "
                              "(SELECT value FROM json_each('[%1]')) GROUP BY date, book_id) GROUP BY book_id;")
                   .arg(days.join(QLatin1Char(',')));
    }
    return sql;
}

Statistics& statistics()
{
    static Statistics s;
    return s;
}

void BM_LoadData(benchmark::State& state)
{
    Statistics& s = statistics();
    if (!s.ready) {
        state.SkipWithError("the sqlite3 shell could not fill the library");
        return;
    }
    const auto period = ReadingRankPeriod(state.range(0));
    const bool changed = state.range(1) != 0;
    runTask(s.controller->setRankPeriod(period));
    double cpu = 0;
    double block = 0;
    double blockCpu = 0;
    PeerTimes times;
    const QString peerSql = reloadStatementsSql(period, s.controller->rankRangeStart(), s.controller->rankRangeEnd());
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            auto db = runTask(DatabaseController::instance().database());
            runTask(db->execute(QStringLiteral("UPDATE ReadTime SET time = time WHERE date = (SELECT MIN(date) FROM ReadTime)")));
            state.ResumeTiming();
        }
        QElapsedTimer wall;
        wall.start();
        QElapsedTimer sinceTurn;
        double longest = 0;
        // The same stretch in the UI thread's own CPU time: what the reload itself runs in
        // one go, which the machine's load does not lengthen.
        double turnCpu = 0;
        double longestCpu = 0;
        // A 1 ms probe, not a zero timer: one that fires on every loop turn keeps the UI
        // thread busy by itself, which both inflated ui_cpu_ms and took the core from the
        // database thread when pinned.
        QTimer turns;
        turns.setTimerType(Qt::PreciseTimer);
        turns.setInterval(1);
        QObject::connect(&turns, &QTimer::timeout, [&]() {
            longest = std::max(longest, double(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
            const double cpuNow = threadCpuMs();
            longestCpu = std::max(longestCpu, cpuNow - turnCpu);
            turnCpu = cpuNow;
        });
        const double before = threadCpuMs();
        turnCpu = before;
        sinceTurn.start();
        turns.start();
        runTask(s.controller->loadData());
        longest = std::max(longest, double(sinceTurn.nsecsElapsed()) / 1e6);
        longestCpu = std::max(longestCpu, threadCpuMs() - turnCpu);
        turns.stop();
        times.addOurs(double(wall.nsecsElapsed()) / 1e9);
        cpu += threadCpuMs() - before;
        block = std::max(block, longest);
        blockCpu = std::max(blockCpu, longestCpu);
        state.PauseTiming();
        times.addPeer("sqlite3", timeTool(QStringLiteral("sqlite3"), {DatabaseController::databasePath(), peerSql}));
        state.ResumeTiming();
    }
    times.report(state, readingRankPeriodText(period).toStdString() + ": ours the whole reload; sqlite3 its statements");
    state.counters["ui_cpu_ms"] = cpu / double(state.iterations());
    state.counters["ui_block_ms"] = block;
    state.counters["ui_block_cpu_ms"] = blockCpu;
    state.counters["ranked"] = double(s.controller->rankBooks().size());
}
BENCHMARK(BM_LoadData)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildRankings(benchmark::State& state)
{
    SqlRows rows;
    for (int i = 0; i < 200000; ++i) {
        const QDate day = QDate(2026, 3, 20).addDays(-(i % 400));
        rows.append({{QStringLiteral("book_id"), 1 + (i * 7919) % 10000},
                     {QStringLiteral("duration"), i % 97},
                     {QStringLiteral("date"), DatabaseControllerReadingLogOperations::dayKey(day)}});
    }
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0));
    const QDateTime end(QDate(2026, 1, 1), QTime(0, 0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(DatabaseControllerReadingLogOperations::buildReadingLogRankings(rows, start, end));
    }
    state.SetItemsProcessed(state.iterations() * rows.size());
}
BENCHMARK(BM_BuildRankings)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
