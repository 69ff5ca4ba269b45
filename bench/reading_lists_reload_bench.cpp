// The reading lists controller's reload at 200 lists of 2,000 members each (400,000
// member rows over 2,000 books, filled by the sqlite3 shell), with one list selected so
// its 2,000 book rows are read and sorted too. Target: under 50 ms.
// BM_Reload: wall-clock time of one ReadingListsController::reload; ui_cpu_ms is the
// main thread's CPU time in it (row decoding, the sorts).
#include "app/database_controller/database_controller.h"
#include "app/service/main_controller.h"
#include "app/page_controller/reading_lists_controller.h"
#include "bench/peer_tools.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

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

void BM_Reload(benchmark::State& state)
{
    static ReadingListsLibrary library;
    if (!library.ready) {
        state.SkipWithError("the sqlite3 shell could not fill the library");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double before = threadCpuMs();
        runTask(library.controller->reload(100));
        cpu += threadCpuMs() - before;
    }
    state.counters["ui_cpu_ms"] = cpu / double(state.iterations());
    state.counters["lists"] = double(library.controller->lists().size());
    state.counters["books"] = double(library.controller->books().size());
}
BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
