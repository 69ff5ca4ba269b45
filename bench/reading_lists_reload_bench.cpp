// The reading lists controller's reload at 200 lists of 2,000 members each (400,000
// member rows over 2,000 books, filled by the sqlite3 shell), with one list selected so
// its 2,000 book rows are read and sorted too. Target: under 50 ms.
// BM_Reload/<row>: wall-clock time of one ReadingListsController::reload; ui_cpu_ms is the
// main thread's CPU time in it (row decoding, the sorts). The rows: unchanged (nothing
// written since the last reload: the page shown again, a list chosen); after_change (a
// list renamed to its own name); after_member_change (a book taken out of list 1 and put
// back, so that list is counted again); after_other_connection (a commit of another
// process, after which every list is counted again). Beside each the sqlite3 shell runs
// the reload's two queries as they were before counts were kept (every member counted),
// process start included (sqlite3_ms, vs_sqlite3 ours over it).
// Release tree, taskset -c 13, main (A) and the kept counts (B) in turns, --benchmark_min_time=2
// (Dec 2026), medians. Load 20-26, three runs each: unchanged A 24.8-30.6 ms, B 26.7-34.8;
// after_change A 130.7-171.3, B 38.7-47.8; after_member_change A 98.2-134.4, B 48.1-53.6;
// after_other_connection A 94.3-171.4, B 114.0-139.7 (sqlite3 81-171). Load 7-10, one run
// each: unchanged A 24.0, B 15.8; after_change A 80.4, B 23.3; after_member_change A 58.6,
// B 33.4; after_other_connection A 96.3, B 87.5 (sqlite3 84-98). What is left after a
// change is mostly reading the selected list's 2,000 book rows, which every reload does.
// Later (taskset -c 3, load 11, three runs): after_other_connection 44.4-46.0 ms, sqlite3
// 41.4-43.9 ms with about 5 ms of its own start; unchanged 12.5-14.9 ms. Profiled, the
// database thread is busy for nearly all of it, two thirds in SQLite itself (the counts
// taken again, the pages read again, the sort by added_at) and about 4 ms in making the
// list's rows into a table; ui_cpu_ms 2.4-3.2. Another process's commit leaves no count to
// trust without a change to the stored schema.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/service/main_controller.h"
#include "app/page_controller/reading_lists_controller.h"
#include "bench/peer_tools.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>

namespace {

const char* readingListFillSql =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
    "INSERT INTO Books (book_id, name, author, joinTime, describe, themeColor, type) "
    "SELECT i, 'Book ' || i, 'Author ' || (i % 50), 'j', '', '4287137928', 'epub' FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
    "INSERT INTO ReadingLists (list_id, name, is_private, created_at) "
    "SELECT i, 'List ' || i, 0, printf('2026-01-01T00:00:%02d.000', i % 60) FROM n;"
    "INSERT INTO ReadingListBooks (list_id, book_id, added_at) "
    "SELECT l.list_id, b.book_id, printf('2026-02-01T00:00:00.%03d', b.book_id % 1000) FROM ReadingLists l, Books b;";

struct ReadingListsLibrary {
    QTemporaryDir preferences;
    ReadingListsController* controller = nullptr;
    bool ready = false;

    ReadingListsLibrary()
    {
        MainController::setCachedPrefs(runTask(PreferencesStore::open(preferences.filePath(QStringLiteral("p.ini")))));
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        controller = ControllerRegistry::instance().put(std::make_unique<ReadingListsController>());
        runTask(DatabaseController::instance().database());
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {DatabaseController::databasePath()});
        if (!shell.waitForStarted(60000)) {
            return;
        }
        shell.write(readingListFillSql);
        shell.closeWriteChannel();
        ready = shell.waitForFinished(600000) && shell.exitCode() == 0;
    }
};

// The reload's two queries as the sqlite3 shell runs them on the same file: the lists with
// their counts and cover keys, and the selected list's books.
const char* reloadQueriesSql =
    "SELECT g.*, pb.themeColor AS theme_color, pb.book_id AS primary_cover_key FROM ("
    "SELECT l.*, (SELECT COUNT(*) FROM ReadingListBooks c WHERE c.list_id = l.list_id) - COALESCE(x.n, 0) AS book_count, "
    "(SELECT m.book_id FROM ReadingListBooks m JOIN Books b ON b.book_id = m.book_id AND b.isPrivate = 0 AND "
    "b.state = 'default' WHERE m.list_id = l.list_id ORDER BY m.book_id LIMIT 1) AS primary_book_id, "
    "(SELECT GROUP_CONCAT(k) FROM (SELECT b.book_id AS k FROM ReadingListBooks m JOIN Books b ON b.book_id = m.book_id "
    "AND b.isPrivate = 0 AND b.state = 'default' WHERE m.list_id = l.list_id ORDER BY m.book_id LIMIT 5)) AS cover_keys "
    "FROM ReadingLists l LEFT JOIN (SELECT m.list_id, COUNT(*) AS n FROM ReadingListBooks m WHERE m.book_id IN "
    "(SELECT b.book_id FROM Books b WHERE NOT COALESCE(b.isPrivate = 0 AND b.state = 'default', 0)) GROUP BY m.list_id) x "
    "ON x.list_id = l.list_id WHERE l.is_private = 0) g LEFT JOIN Books pb ON pb.book_id = g.primary_book_id "
    "ORDER BY g.list_id;"
    "SELECT b.*, m.added_at FROM ReadingListBooks m JOIN Books b ON b.book_id = m.book_id "
    "WHERE m.list_id = 100 AND b.isPrivate = 0 AND b.state = 'default' ORDER BY m.added_at, b.book_id;";

// What comes before each timed reload.
enum class ReloadAfter { nothing, listRenamed, memberChanged, otherConnection };

void BM_Reload(benchmark::State& state, ReloadAfter before)
{
    static ReadingListsLibrary library;
    if (!library.ready) {
        state.SkipWithError("the sqlite3 shell could not fill the library");
        return;
    }
    double cpu = 0;
    PeerTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = runTask(DatabaseController::instance().database());
        switch (before) {
        case ReloadAfter::nothing:
            break;
        case ReloadAfter::listRenamed:
            runTask(db->execute(QStringLiteral("UPDATE ReadingLists SET name = name WHERE list_id = 1")));
            break;
        case ReloadAfter::memberChanged:
            // A book taken out of one list and put back: that list's members change.
            runTask(db->execute(QStringLiteral("DELETE FROM ReadingListBooks WHERE list_id = 1 AND book_id = 7")));
            runTask(db->execute(QStringLiteral("INSERT INTO ReadingListBooks (list_id, book_id, added_at) "
                                               "VALUES (1, 7, '2026-02-01T00:00:00.007')")));
            break;
        case ReloadAfter::otherConnection:
            // A commit of another process (a second instance, a tool): everything is counted again.
            timeTool(QStringLiteral("sqlite3"), {DatabaseController::databasePath(),
                                                 QStringLiteral("UPDATE ReadingLists SET name = name WHERE list_id = 1")});
            break;
        }
        state.ResumeTiming();
        const double started = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        runTask(library.controller->reload(100));
        times.addOurs(double(wall.nsecsElapsed()) / 1e9);
        cpu += threadCpuMs() - started;
        state.PauseTiming();
        times.addPeer("sqlite3", timeTool(QStringLiteral("sqlite3"), {DatabaseController::databasePath(),
                                                                      QString::fromLatin1(reloadQueriesSql)}));
        state.ResumeTiming();
    }
    times.report(state, "ours: the whole reload; sqlite3: its two queries, process start included");
    state.counters["ui_cpu_ms"] = cpu / double(state.iterations());
    state.counters["lists"] = double(library.controller->lists().size());
    state.counters["books"] = double(library.controller->books().rowCount());
}
BENCHMARK_CAPTURE(BM_Reload, unchanged, ReloadAfter::nothing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reload, after_change, ReloadAfter::listRenamed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reload, after_member_change, ReloadAfter::memberChanged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Reload, after_other_connection, ReloadAfter::otherConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
