// The statistics page's reload at 10,000 books and 200,000 reading-log rows over 400 days
// (the library filled by the sqlite3 shell, as a long-used library would be).
// BM_LoadData/<period>: wall-clock time of one CountPageController::loadData, period 0
// all time (no log scan), 1 a month and 2 a year (every log row read and its day parsed).
// Counters: ui_cpu_ms, the main thread's CPU time during the reload (all of the UI
// thread's share: decoding rows, the ranking, the day maps), and ui_block_ms, the longest
// stretch in which the event loop ran nothing else (what a frame would wait for).
// BM_BuildRankings: the in-memory ranking of the 200,000 rows alone.
#include "app/database_controller/database_controller.h"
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
    runTask(s.controller->setRankPeriod(period));
    state.SetLabel(readingRankPeriodText(period).toStdString());
    double cpu = 0;
    double block = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTurn;
        double longest = 0;
        QTimer turns;
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [&]() {
            longest = std::max(longest, double(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
        });
        const double before = threadCpuMs();
        sinceTurn.start();
        turns.start();
        runTask(s.controller->loadData());
        longest = std::max(longest, double(sinceTurn.nsecsElapsed()) / 1e6);
        turns.stop();
        cpu += threadCpuMs() - before;
        block = std::max(block, longest);
    }
    state.counters["ui_cpu_ms"] = cpu / double(state.iterations());
    state.counters["ui_block_ms"] = block;
    state.counters["ranked"] = double(s.controller->rankBooks().size());
}
BENCHMARK(BM_LoadData)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
