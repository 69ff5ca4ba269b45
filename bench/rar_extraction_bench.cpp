// Our RAR reader against libarchive's bsdtar (and unrar, when installed) on the largest
// single-volume RAR fixtures, in the same run. No tool here writes RAR, so the archives
// are the real ones in tests/fixtures/rar, the largest our reader opens: RAR 5 with
// BLAKE2 and with CRC32 checks, RAR 3 with and without folders (0.6 to 2.3 KB; the larger
// self-extractors and volume sets are refused by our reader). Ours goes the whole way a
// caller goes: a RarArchiveReader with its worker thread, open, extract, close; bsdtar
// and unrar pay a process start, so on archives this small the ratios ("vs_bsdtar",
// "vs_unrar": our median over theirs, below 1 means faster) weigh start-up more than
// decoding. A missing fixture or tool is reported, never fatal.
#include "app/service/archive/rar_archive_reader.h"

#include "bench/peer_tools.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

void BM_ExtractRar(benchmark::State& state, const char* name)
{
    const QString archive = QStringLiteral(TARVO_TEST_FIXTURES "/rar/") + QLatin1String(name);
    if (!QFileInfo::exists(archive)) {
        state.SkipWithError(("fixture missing: " + archive.toStdString()).c_str());
        return;
    }
    PeerTimes times;
    for (auto _ : state) {
        QTemporaryDir out(ramFolder() + QStringLiteral("/tarvo_rar_bench_XXXXXX"));
        QElapsedTimer timer;
        timer.start();
        try {
            auto reader = RarArchiveReader::local(archive);
            runTask(reader->open());
            runTask(reader->extractToDirectory(out.filePath(QStringLiteral("ours"))));
            reader->close();
        } catch (const std::exception& error) {
            state.SkipWithError((std::string("ours failed: ") + error.what()).c_str());
            return;
        }
        times.addOurs(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        QDir().mkpath(out.filePath(QStringLiteral("bsdtar")));
        times.addPeer("bsdtar", timeTool(QStringLiteral("bsdtar"), {"-xf", archive, "-C", out.filePath("bsdtar")}));
        times.addPeer("unrar", timeTool(QStringLiteral("unrar"), {"x", "-idq", "-y", archive, out.filePath("unrar") + "/"}));
        state.ResumeTiming();
    }
    times.report(state, QFileInfo(archive).size() > 0 ? std::to_string(QFileInfo(archive).size()) + " bytes" : "");
}

} // namespace

BENCHMARK_CAPTURE(BM_ExtractRar, rar5_blake, "rar5-blake.rar")->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExtractRar, rar5_crc, "rar5-crc.rar")->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExtractRar, rar3, "seektest.rar")->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExtractRar, rar3_folders, "rar3-subdirs.rar")->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
