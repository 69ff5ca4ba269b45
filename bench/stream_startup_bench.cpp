// Start-up with a scanned mount of 10,000 books, against the same start-up with no mount.
// Each start is a fresh process (this program again, as a child): the interface texts,
// the preferences, the library database, the library page's initial data load, then, on
// the mount's side, the connect of the restored mount as the app makes it, which loads
// the scanned books' rows from the database, sorts them and builds the home lists, until
// the listing is published. Both homes are a real SQLite library made once beforehand in
// the same way (the same local books); the mount's home also holds the mount's 10,000
// rows, as a scan stores them (a third with Chinese names, so the pinyin order has work),
// and the mount marked scanned a minute ago, so the connect starts no scan. Its server
// (in memory) lists an empty root; nothing is painted on either side.
// The sides run turn about (no mount, mount, ...), three pairs; the figures are medians:
// ui_cpu_ms (the main thread's CPU time), cpu_ms (every thread of the process), wall_ms
// and peak_mb (the process's high-water resident set), each as *_no_mount, *_mount and
// *_added (the mount's less the other's); listed is the books the mount's listing shows.
// TARVO_STREAM_STARTUP_BOOKS sets the size (default 10000).
// Measured only in the sanitizer tree (Debug, address and undefined sanitizers in the
// library; a release tree could not be built in time), offscreen, load 10-12, Dec 2026:
// before, the rows made books, entries, the home lists and the sorted listing on the UI
// thread: ui_cpu_ms_added 1,611 ms, cpu_ms_added 3,087 ms, peak_mb_added 287 MB. That work
// moved to a worker, the UI thread only taking the books over: ui_cpu_ms_added 204-246 ms
// (three runs), cpu_ms_added 3,014-3,394 ms, peak_mb_added 281 MB. What the UI thread keeps
// (perf, 1 kHz): the cache of 10,000 rows it takes over, freeing the worker's result, the
// page faults of both; the rows as maps of every column (the query's answer) are most of
// the memory and of the database thread's time.
// Release build, offscreen, taskset -c 13,14, load 6-24 on the other cores, Dec 2026: the
// home's scan marks had gone to a preferences file of their own, so every start ran a
// background scan beside the load: ui_cpu_ms_added 79-94 ms (three runs), cpu_ms_added
// 759-885 ms, peak_mb_added 105 MB. With the marks in the home: 58.6-78.2 ms, 586-826 ms,
// 105 MB. The worker's result was then copied out of its future, its lists still shared,
// so the UI thread's first change copied 10,000 books and entries whole; taken out
// instead: ui_cpu_ms_added 33.7-38.8 ms, cpu_ms_added 509-550 ms, peak_mb_added 95 MB.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sql_executor.h"
#include "app/model/stream_book.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/main_controller.h"
#include "app/generated/l10n.h"
#include "bench/bench_child.h"
#include "bench/local_book_row.h"
#include "bench/resident_memory.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

CloudMount startupMount()
{
    CloudMount mount{QStringLiteral("1"), QStringLiteral("Scanned"), QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/scanned/");
    mount.account = QStringLiteral("ann");
    mount.flatMode = true;
    return mount;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

QString startupBookName(int i)
{
    static const QString chinese[] = {QStringLiteral("海港"), QStringLiteral("山河"), QStringLiteral("长夜"),
                                      QStringLiteral("风雪"), QStringLiteral("白塔")};
    if (i % 3 == 0) {
        return chinese[i % 5] + QStringLiteral(" 第%1话").arg(i);
    }
    return QStringLiteral("The Scanned Volume %1").arg(i);
}

// Writes the home: the same local books on both sides, the mount's rows on one.
int makeStartupHome(int books)
{
    // The home's own preferences, which the starts read: the scan's marks are kept there.
    MainController::setCachedPrefs(runTask(PreferencesStore::open(AppPaths::preferencesFile())));
    auto* main = ControllerRegistry::instance().put(std::make_unique<MainController>());
    auto db = runTask(DatabaseController::instance().database());
    QList<SqlStatement> statements;
    for (int i = 0; i < 200; ++i) {
        statements.append(localBookRow(QStringLiteral("Local %1").arg(i), QStringLiteral("Author %1").arg(i % 17)));
    }
    const CloudMount mount = startupMount();
    for (int i = 0; i < books; ++i) {
        const QString folder = QStringLiteral("/shelf %1/").arg(i % 40);
        const QString extension = i % 2 ? QStringLiteral(".cbz") : QStringLiteral(".epub");
        StreamBook book;
        book.remotePath = folder + startupBookName(i) + extension;
        book.uniqueId = StreamBook::generateUniqueId(mount.identityUrl(), book.remotePath, mount.identityAccount());
        book.mountId = *mount.numericId();
        book.name = startupBookName(i);
        book.author = QStringLiteral("Author %1").arg(i % 311);
        book.describe = QStringLiteral("A description as the book's own metadata gives it, two or three sentences "
                                       "about the book and its author, a details page shows it in full.");
        book.type = i % 2 ? QStringLiteral("Comic") : QStringLiteral("epub");
        book.fileSize = 1000000 + i;
        book.modifiedAt = 1735722000000LL + qint64(i) * 60000;
        statements.append(SqlExecutor::insertStatement(QStringLiteral("StreamBooks"), book.toValues(), ConflictAlgorithm::none));
    }
    runTask(db->run(statements));
    if (books > 0) {
        const QString identity = StreamFlatLibrary::scanIdentity(mount);
        runTask(main->putData(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("true")));
        runTask(main->putData(QStringLiteral("flatLastAutoScan_") + identity,
                              QString::number(QDateTime::currentMSecsSinceEpoch())));
    }
    ControllerRegistry::instance().clear();
    runTask(DatabaseController::instance().closeDatabase());
    MainController::setCachedPrefs(nullptr);
    return 0;
}

// argv: the home, "make" or "start", the mount's size (0: no mount).
int startupChild(int argc, char** argv)
{
    if (argc < 4) {
        return 2;
    }
    qputenv("TARVO_HOME", argv[1]);
    const bool make = QByteArray(argv[2]) == "make";
    const int books = QByteArray(argv[3]).toInt();
    QElapsedTimer wall;
    wall.start();
    const double cpuAtStart = threadCpuMs();
    QApplication application(argc, argv);
    if (make) {
        return makeStartupHome(books);
    }
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    MainController::setCachedPrefs(runTask(PreferencesStore::open(AppPaths::preferencesFile())));
    ControllerRegistry::instance().put(std::make_unique<MainController>());
    runTask(DatabaseController::instance().database());
    auto* library = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
    runAwait(library->initialDataReady());
    qsizetype listed = 0;
    if (books > 0) {
        auto cloud = std::make_shared<FakeStreamCloud>();
        cloud->putFolder(QStringLiteral("/"), {});
        fakeStreamMounts().anyMount = cloud;
        auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        if (!runTask(stream->connectToMount(startupMount()))) {
            return 3;
        }
        listed = stream->listing().entries().size();
    }
    std::printf("ui_cpu_ms=%.1f cpu_ms=%.1f wall_ms=%.1f peak_mb=%.1f listed=%lld\n", threadCpuMs() - cpuAtStart,
                processCpuMs(), double(wall.nsecsElapsed()) / 1e6, peakResidentMegabytes(),
                static_cast<long long>(listed));
    std::fflush(stdout);
    std::_Exit(0);
}
const BenchChild startupChildRegistration("stream_startup", &startupChild);

struct StartupFigures {
    double uiCpuMs = 0;
    double cpuMs = 0;
    double wallMs = 0;
    double peakMb = 0;
    double listed = 0;
};

std::optional<StartupFigures> startOnce(const QString& home, int books)
{
    const std::optional<ChildRun> run =
        runChild("stream_startup", {home, QStringLiteral("start"), QString::number(books)});
    if (!run) {
        return std::nullopt;
    }
    StartupFigures figures;
    for (const QByteArray& field : run->output.trimmed().split(' ')) {
        const QList<QByteArray> pair = field.split('=');
        const double value = pair.value(1).toDouble();
        const QByteArray name = pair.value(0);
        (name == "ui_cpu_ms" ? figures.uiCpuMs : name == "cpu_ms" ? figures.cpuMs : name == "wall_ms" ? figures.wallMs
                                                : name == "peak_mb" ? figures.peakMb : figures.listed) = value;
    }
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_StartupWithScannedMount(benchmark::State& state)
{
    const int books = qEnvironmentVariableIsSet("TARVO_STREAM_STARTUP_BOOKS")
                          ? qEnvironmentVariableIntValue("TARVO_STREAM_STARTUP_BOOKS")
                          : 10000;
    QTemporaryDir homes(QDir::tempPath() + QStringLiteral("/tarvo-startup-XXXXXX"));
    const QString plain = homes.filePath(QStringLiteral("no_mount"));
    const QString scanned = homes.filePath(QStringLiteral("mount"));
    if (!runChild("stream_startup", {plain, QStringLiteral("make"), QStringLiteral("0")}) ||
        !runChild("stream_startup", {scanned, QStringLiteral("make"), QString::number(books)})) {
        state.SkipWithError("could not make the homes");
        return;
    }
    std::vector<StartupFigures> without;
    std::vector<StartupFigures> with;
    for (auto _ : state) {
        for (int pair = 0; pair < 3; ++pair) {
            const std::optional<StartupFigures> a = startOnce(plain, 0);
            const std::optional<StartupFigures> b = startOnce(scanned, books);
            if (!a || !b) {
                state.SkipWithError("a start failed");
                return;
            }
            without.push_back(*a);
            with.push_back(*b);
        }
    }
    const auto report = [&](const char* name, double StartupFigures::*field) {
        std::vector<double> a;
        std::vector<double> b;
        std::vector<double> added;
        for (size_t i = 0; i < with.size(); ++i) {
            a.push_back(without[i].*field);
            b.push_back(with[i].*field);
            added.push_back(with[i].*field - without[i].*field);
        }
        state.counters[std::string(name) + "_no_mount"] = median(a);
        state.counters[std::string(name) + "_mount"] = median(b);
        state.counters[std::string(name) + "_added"] = median(added);
    };
    report("ui_cpu_ms", &StartupFigures::uiCpuMs);
    report("cpu_ms", &StartupFigures::cpuMs);
    report("wall_ms", &StartupFigures::wallMs);
    report("peak_mb", &StartupFigures::peakMb);
    state.counters["listed"] = with.empty() ? 0 : with.front().listed;
}
BENCHMARK(BM_StartupWithScannedMount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
