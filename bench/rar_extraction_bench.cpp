// Our RAR reader against libarchive's bsdtar on the same compressed RAR 5 archive, in the
// same run. No RAR writer exists here, so the archive is a real one from the test fixtures
// (rar5-solid.rar). Ours goes the whole way a caller goes: a RarArchiveReader with its worker
// thread, open, list or extract, close. The "ratio" counter of each benchmark is its time
// over bsdtar's (below 1 means faster); bsdtar pays a process start, ours a thread start.
#include "app/service/archive/rar_archive_reader.h"

#include "platform/temp_directory.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

namespace {

const QString archive = QStringLiteral(TARVO_TEST_FIXTURES "/rar/rar5-solid.rar");

double bsdtarSeconds(const QStringList& arguments, int runs)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.start(QStringLiteral("bsdtar"), arguments);
        process.waitForFinished(-1);
    }
    return timer.nsecsElapsed() / 1e9 / runs;
}

void BM_ListRar(benchmark::State& state)
{
    const double reference = bsdtarSeconds({QStringLiteral("-tf"), archive}, 20);
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        auto reader = RarArchiveReader::local(archive);
        benchmark::DoNotOptimize(runTask(reader->open()).size());
        reader->close();
    }
    state.counters["ratio"] = timer.nsecsElapsed() / 1e9 / double(state.iterations()) / reference;
}

void BM_ExtractRar(benchmark::State& state)
{
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_rar_bench_"));
    QDir().mkpath(folder.filePath(QStringLiteral("bsdtar")));
    const double reference =
        bsdtarSeconds({QStringLiteral("-xf"), archive, QStringLiteral("-C"), folder.filePath("bsdtar")}, 20);
    QElapsedTimer timer;
    timer.start();
    int run = 0;
    for (auto _ : state) {
        auto reader = RarArchiveReader::local(archive);
        runTask(reader->open());
        runTask(reader->extractToDirectory(folder.filePath(QStringLiteral("ours%1").arg(run++))));
        reader->close();
    }
    state.counters["ratio"] = timer.nsecsElapsed() / 1e9 / double(state.iterations()) / reference;
}

} // namespace

BENCHMARK(BM_ListRar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractRar)->Unit(benchmark::kMicrosecond);
