// Start-up with a library of 10,000 books, against the same start with an empty library.
// BM_ColdStartProcess: a fresh process each time (cold_start_probe, built beside this
// program: the application as main.cpp starts it), timed until the start-up guard
// completes, that is the first frame after the splash with the library listed. On the X
// display in DISPLAY when there is one (run it under Xvfb), else offscreen. The two homes
// are made once in a memory folder and run turn about (empty, books, empty, books).
// Counters: wall and CPU (every thread of the child) of each start, the CPU and the memory
// (resident set at the first frame) the books add, medians of the paired runs, and
// "books", the loose books the library listed (it must be the library's size).
// TARVO_COLD_START_BOOKS sets the size (default 10000).
// Release build, Xvfb, taskset -c 4,5, a loaded machine (load average 17-18), the probe
// built against main's library and against this change, turn about, three runs each, the
// 10,000-book start less the empty one (Dec 2026):
//   before: 1.5-2.2 s CPU added, 109 MB added (three queries of the whole table as a map
//           a row, each row made a Book three times, the home strips copying every book);
//   one query, one conversion: 0.65-1.0 s, 56 MB;
//   the rows as one table of values, small rows for sorting: 0.38-0.70 s, 34-38 MB.
// Last, a quieter minute (the empty start 0.40-0.47 s): before 0.74-0.96 s and 109 MB
// added, after (the loose books moved, not copied) 0.27-0.49 s and 35-40 MB.
// The empty start itself is 0.4-1.0 s CPU (with the load) and 104 MB. What is left of the books is
// mostly copying and freeing their twenty texts each (Book::Book, malloc) and the page
// faults of new memory; 150 ms needs a lighter book than a struct of texts.
// Short texts that repeat down the listing's rows made once and shared, each book's columns
// found once for the whole table (Xvfb, taskset -c 4,5, load 12-14, main and this change
// turn about, two runs each): 376-428 ms and 38.5-39.2 MB added before, 320-380 ms and
// 29.2 MB after.
// Profiled (perf record -g, release, one core, Xvfb): on this VM a fresh page costs about
// 25 us to fault in, so the memory the books add is most of the CPU they add. The listing
// kept a six-value row map a book for sorting and choosing, and copied the loose books into
// a second list of 5.5 MB; it now sorts and chooses by place over the books and reorders
// them in place (probe of main and this change turn about, eight pairs each, taskset -c 6,
// load 28-35, the empty start 1.37 s): added 656 ms CPU, 29.0 MB and 10,966 page faults
// before, 477 ms, 25.2 MB and 8,584 after (medians; CPU ranges 443-846 and 234-863 ms).
// The recommendations share the listed books (places, not ten thousand more copies), and the
// recent cards share one decode of the default cover instead of a megabyte each (probe of
// main and this change turn about, eight pairs each, taskset -c 5, load 9.5-9.8): added
// 364 ms CPU, 24.8 MB and 8,580 page faults before, 232 ms, 15.9 MB and 6,279 after
// (medians; CPU ranges 249-449 and 92-612 ms).
// The books are made on the database thread as the rows are stepped, with no table of
// every row's values between (probe of main and this change turn about, sixteen pairs,
// taskset -c 12, load 12-17): added page faults 6,298 before, 4,373 after (medians);
// memory at the first frame the same, 16.2 MB (the table was already freed by then);
// added CPU 118 and 133 ms (medians, ranges 7-352 and -1-270 ms: the empty start's own
// swing, so faults, counted, are the figure to compare). Left in the profile: SQLite
// stepping 28 columns a row, the books' texts (the description in UTF-16 for every row),
// their page faults, and the list of 10,000 books of about 550 bytes each.
// Like with like: both homes are made by the probe the same way; what the books start does
// beyond the books (the recent row, the grids, their covers) is there because of them. One
// bias: the probe's 1 ms watch costs about 40 us of CPU a turn here, so a start 130 ms
// longer carries about 5 ms of it. The library view is rebuilt 7 times on the way to the
// first frame (resizes, the reading lists' two changes, the listing), each asking for its
// sections again; with privacy off the counts are now the lists' sizes and the newest books
// a heap of as many as shown (3.8-4.6 ms of the UI thread before, 2.1-3.3 after, perf at
// 10 kHz, three starts each).
// The view now builds only once shown: twice before the first frame (the size it is shown
// at, then the size the page's layout gives it). The UI thread's time in its builds
// (perf --call-graph dwarf at 10 kHz, taskset -c 2,3, load 7, three starts each): 10.9-17.0
// ms before, 7.9-12.2 after; the added CPU stays within its own swing (seven pairs, load
// 7-20: medians 102.5 ms before, 108.5 after, ranges 95-117 and 75-145 ms). Reading the
// listing without its descriptions (tried, not kept): 4.3 MB and 1,000 page faults less,
// the CPU the same (twenty pairs, medians 322.2 and 322.0 ms). Most of what the books add
// is still the listing on the database thread: 85-97 ms there with them, 8-13 without.
// BM_WarmReinitialisation: the old measure, kept for comparison: the same start-up steps
// again inside one process, reopening a database already in the page cache.
#include "app/database_controller/database_controller.h"
#include "app/service/main_controller.h"
#include "app/my_app.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/update_info_service.h"
#include "app/service/startup_guard.h"
#include "app/startup_host.h"
#include "app/startup_preparation.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "bench/peer_tools.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <sqlite3.h>

namespace {

void settle(QCoro::Task<> task)
{
    bool finished = false;
    QEventLoop loop;
    auto runner = [](QCoro::Task<> running, bool& flag, QEventLoop& done) -> QCoro::Task<> {
        try {
            co_await running;
        } catch (...) {
        }
        flag = true;
        done.quit();
    };
    auto started = runner(std::move(task), finished, loop);
    if (!finished) {
        loop.exec();
    }
}

QCoro::Task<> openOnce()
{
    co_await DatabaseController::instance().database();
}

QCoro::Task<> markNotesSeen()
{
    auto prefs = co_await PreferencesStore::open(AppPaths::preferencesFile());
    co_await prefs->setString(UpdateInfoService::lastVersionKey, AppPackageInfo::versionName());
}

void generateLibrary(int books)
{
    settle(DatabaseController::instance().closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    settle(openOnce());
    settle(DatabaseController::instance().closeDatabase());
    sqlite3* db = nullptr;
    sqlite3_open(DatabaseController::databasePath().toUtf8().constData(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Books (name, author, joinTime, seriesId, themeColor) VALUES (?, ?, '2024', 'null', '0xFF336699')", -1,
                       &insert, nullptr);
    for (int b = 1; b <= books; ++b) {
        const QByteArray name = QByteArray("book ") + QByteArray::number(b);
        const QByteArray author = QByteArray("author ") + QByteArray::number(b % 97);
        sqlite3_bind_text(insert, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, author.constData(), static_cast<int>(author.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    settle(markNotesSeen());
}

void BM_WarmReinitialisation(benchmark::State& state)
{
    generateLibrary(10000);
    qint64 books = 0;
    for (auto _ : state) {
        StartupGuard guard;
        auto window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        QWidget* target = window.get();
        auto* host = new StartupHost(
            guard, [&guard, target]() { return prepareApp(&guard, target); },
            [&guard](QWidget* parent) -> QWidget* { return new MyApp(guard, parent); }, window.get());
        host->resize(window->size());
        while (!guard.isCompleted() && !guard.isFailed()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        state.PauseTiming();
        if (guard.isFailed()) {
            state.SkipWithError(guard.failure()->diagnostics().toUtf8().constData());
        }
        if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
            books = library->bookList().size();
        }
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle(DatabaseController::instance().closeDatabase());
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
        state.ResumeTiming();
    }
    state.counters["books"] = static_cast<double>(books);
}

struct ProbeStart {
    double wallMs = 0;
    double cpuMs = 0;
    double residentMb = 0;
    double peakMb = 0;
    qint64 books = -1;
};

QString probeProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/cold_start_probe");
}

QProcessEnvironment probeEnvironment(const QString& home, bool onScreen)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARVO_HOME"), home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), onScreen ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    return environment;
}

bool makeProbeHome(const QString& home, int books)
{
    QProcess maker;
    maker.setProcessEnvironment(probeEnvironment(home, false));
    maker.start(probeProgram(), {QStringLiteral("--make-library"), QString::number(books)});
    return maker.waitForFinished(-1) && maker.exitStatus() == QProcess::NormalExit && maker.exitCode() == 0;
}

std::optional<ProbeStart> startProbe(const QString& home, bool onScreen)
{
    QProcess probe;
    probe.setProcessEnvironment(probeEnvironment(home, onScreen));
    probe.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    probe.start(probeProgram(), {});
    if (!probe.waitForFinished(120'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        probe.kill();
        probe.waitForFinished();
        return std::nullopt;
    }
    ProbeStart start;
    start.wallMs = double(timer.nsecsElapsed()) / 1e6;
    const QString line = QString::fromUtf8(probe.readAllStandardOutput());
    const auto field = [&line](const char* name) {
        const QRegularExpression pattern(QStringLiteral("\\b%1=([-0-9.]+)").arg(QLatin1String(name)));
        return pattern.match(line).captured(1).toDouble();
    };
    start.cpuMs = field("cpu_ms");
    start.residentMb = field("rss_mb");
    start.peakMb = field("peak_mb");
    start.books = qint64(field("books"));
    return start;
}

void BM_ColdStartProcess(benchmark::State& state)
{
    const int books = qEnvironmentVariableIntValue("TARVO_COLD_START_BOOKS") > 0
        ? qEnvironmentVariableIntValue("TARVO_COLD_START_BOOKS")
        : 10000;
    if (!QFileInfo(probeProgram()).isExecutable()) {
        state.SkipWithError(("missing " + probeProgram().toStdString()).c_str());
        return;
    }
    const bool onScreen = !qEnvironmentVariableIsEmpty("DISPLAY");
    QTemporaryDir folder(ramFolder() + QStringLiteral("/tarvo-cold-start-XXXXXX"));
    const QString emptyHome = folder.filePath(QStringLiteral("empty"));
    const QString booksHome = folder.filePath(QStringLiteral("books"));
    if (!makeProbeHome(emptyHome, 0) || !makeProbeHome(booksHome, books)) {
        state.SkipWithError("the probe could not make its libraries");
        return;
    }
    std::vector<double> emptyWall, booksWall, emptyCpu, booksCpu, addedCpu, addedMb, addedPeakMb;
    qint64 listed = -1;
    for (auto _ : state) {
        const std::optional<ProbeStart> empty = startProbe(emptyHome, onScreen);
        const std::optional<ProbeStart> full = startProbe(booksHome, onScreen);
        if (!empty || !full) {
            state.SkipWithError("a start failed or did not end within 120 s");
            return;
        }
        emptyWall.push_back(empty->wallMs);
        booksWall.push_back(full->wallMs);
        emptyCpu.push_back(empty->cpuMs);
        booksCpu.push_back(full->cpuMs);
        addedCpu.push_back(full->cpuMs - empty->cpuMs);
        addedMb.push_back(full->residentMb - empty->residentMb);
        addedPeakMb.push_back(full->peakMb - empty->peakMb);
        listed = full->books;
        state.SetIterationTime(full->wallMs / 1e3);
    }
    state.counters["empty_wall_ms"] = medianOf(emptyWall);
    state.counters["books_wall_ms"] = medianOf(booksWall);
    state.counters["empty_cpu_ms"] = medianOf(emptyCpu);
    state.counters["books_cpu_ms"] = medianOf(booksCpu);
    state.counters["added_cpu_ms"] = medianOf(addedCpu);
    state.counters["added_MB"] = medianOf(addedMb);
    state.counters["added_peak_MB"] = medianOf(addedPeakMb);
    state.counters["books"] = double(listed);
    state.SetLabel(onScreen ? "X display" : "offscreen (no DISPLAY)");
}

} // namespace

BENCHMARK(BM_WarmReinitialisation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdStartProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
