// Our ZIP reader against libarchive's bsdtar and Info-ZIP's unzip on the same CBZ, in the
// same run. BM_ExtractCbz/store and /deflate: 200 pages of 750 KiB (about 150 MB; a
// third of each page repeats, the rest is noise, like JPEG data) packed by `zip -0` and
// `zip -6`, extracted to a fresh folder in memory (/dev/shm where present). Each iteration
// runs ours, then bsdtar -xf, then unzip; "vs_bsdtar" and "vs_unzip" are our median over
// theirs (below 1 means faster; aim: at most 1.0 against bsdtar). BM_ListEntries:
// opening a 10,000-entry archive and reading its central directory (items/s = entries
// listed per second). Run it pinned, e.g. `taskset -c 2-4 zip_extraction_bench`.
// "process_ms" and "process_vs_bsdtar" time ours as a whole process, as bsdtar is timed:
// this program started again as a child that opens the archive and extracts it, with no
// Qt application, so start-up, loading and exit count as they do for the peer.
// "probe_ms" and "probe_vs_bsdtar" time zip_extract_probe, the ZIP reader built as a small
// program with only the libraries it uses, as bsdtar is: the extractor's own whole-process
// cost, without the app's libraries, which the app pays once at its start, not per archive.
// Release build, loaded machine, one pinned core, this program's child and the probe
// beside bsdtar in turn (24 stored and 12 deflated runs, medians): the child 0.89x bsdtar
// stored and 0.97x deflated (CPU 0.88x and 0.98x), the probe 0.78x and 0.92x; the child
// was 1.22x and 1.12x while the program mapped 150 shared libraries (now 92: OpenCV,
// librsvg, libheif and libavif load on first use) and the CRC-32 was zlib's table (now
// folded with carry-less multiplication). A child start that does no work: 50 M
// instructions, from 163 M; bsdtar's, 5 M.
#include "app/service/archive/local_zip_extractor.h"

#include "bench/bench_child.h"
#include "bench/peer_tools.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// argv: <archive> <folder>.
int extractChild(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    LocalZipExtractor extractor(QString::fromLocal8Bit(argv[1]));
    extractor.openSync();
    extractor.extractAllSync(QString::fromLocal8Bit(argv[2]));
    extractor.close();
    return 0;
}
const BenchChild extractChildEntry("zip-extract", &extractChild);

constexpr int kPages = 200;
constexpr qsizetype kPageBytes = 750 * 1024;

struct Archives {
    QTemporaryDir folder{ramFolder() + QStringLiteral("/tarvo_zip_bench_XXXXXX")};
    QString stored;
    QString deflated;
    QString manyEntries;
    QString missing;

    Archives()
    {
        if (!hasTool(QStringLiteral("zip"))) {
            missing = QStringLiteral("zip missing: no CBZ to extract");
            return;
        }
        const QString pages = folder.filePath("pages");
        QDir().mkpath(pages);
        QRandomGenerator random(7);
        for (int i = 0; i < kPages; ++i) {
            QByteArray page(kPageBytes, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32*>(page.data()), page.size() / 4);
            for (qsizetype j = 0; j < page.size(); j += 3 * 4096) {
                for (qsizetype k = j; k < std::min(page.size(), j + 4096); ++k) {
                    page[k] = static_cast<char>((k * 7) & 0x3F);
                }
            }
            QFile file(pages + QStringLiteral("/%1.jpg").arg(i, 3, 10, QChar('0')));
            file.open(QIODevice::WriteOnly);
            file.write(page);
        }
        stored = folder.filePath("stored.cbz");
        deflated = folder.filePath("deflated.cbz");
        if (!timeTool(QStringLiteral("zip"), {"-q", "-0", "-r", stored, "."}, pages)
            || !timeTool(QStringLiteral("zip"), {"-q", "-6", "-r", deflated, "."}, pages)) {
            missing = QStringLiteral("zip failed: no CBZ to extract");
        }
        QDir(pages).removeRecursively();

        manyEntries = folder.filePath("many.zip");
        if (!timeTool(QStringLiteral("python3"),
                      {"-c", "import zipfile,sys\n"
                             "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                             "  for i in range(10000): z.writestr(f'dir{i//100}/page{i}.jpg', b'x')\n",
                       manyEntries})) {
            manyEntries.clear();
        }
    }
};

Archives& archives()
{
    static Archives instance;
    return instance;
}

void BM_ExtractCbz(benchmark::State& state, bool deflate)
{
    Archives& data = archives();
    if (!data.missing.isEmpty()) {
        state.SkipWithError(data.missing.toStdString().c_str());
        return;
    }
    const QString cbz = deflate ? data.deflated : data.stored;
    PeerTimes times;
    std::vector<double> process;
    std::vector<double> bsdtar;
    std::vector<double> processCpu;
    std::vector<double> bsdtarCpu;
    std::vector<double> probe;
    std::vector<double> probeCpu;
    const QString probeProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/zip_extract_probe");
    for (auto _ : state) {
        {
            QTemporaryDir out(ramFolder() + QStringLiteral("/tarvo_zip_bench_out_XXXXXX"));
            QElapsedTimer timer;
            timer.start();
            LocalZipExtractor extractor(cbz);
            extractor.openSync();
            benchmark::DoNotOptimize(extractor.extractAllSync(out.path()));
            extractor.close();
            times.addOurs(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        }
        state.PauseTiming();
        {
            QTemporaryDir out(ramFolder() + QStringLiteral("/tarvo_zip_bench_out_XXXXXX"));
            const double before = childrenCpuSeconds();
            const std::optional<double> seconds = timeTool(QStringLiteral("bsdtar"), {"-xf", cbz, "-C", out.path()});
            times.addPeer("bsdtar", seconds);
            if (seconds) {
                bsdtar.push_back(*seconds);
                bsdtarCpu.push_back(childrenCpuSeconds() - before);
            }
        }
        {
            QTemporaryDir out(ramFolder() + QStringLiteral("/tarvo_zip_bench_out_XXXXXX"));
            const double before = childrenCpuSeconds();
            if (const std::optional<double> seconds = timeChild("zip-extract", {cbz, out.path()})) {
                process.push_back(*seconds);
                processCpu.push_back(childrenCpuSeconds() - before);
            }
        }
        {
            QTemporaryDir out(ramFolder() + QStringLiteral("/tarvo_zip_bench_out_XXXXXX"));
            const double before = childrenCpuSeconds();
            if (const std::optional<double> seconds = timeTool(probeProgram, {cbz, out.path()})) {
                probe.push_back(*seconds);
                probeCpu.push_back(childrenCpuSeconds() - before);
            }
        }
        {
            QTemporaryDir out(ramFolder() + QStringLiteral("/tarvo_zip_bench_out_XXXXXX"));
            times.addPeer("unzip", timeTool(QStringLiteral("unzip"), {"-q", "-o", cbz, "-d", out.path()}));
        }
        state.ResumeTiming();
    }
    times.report(state);
    if (!process.empty()) {
        state.counters["process_ms"] = medianOf(process) * 1e3;
        if (!bsdtar.empty()) {
            state.counters["process_vs_bsdtar"] = medianOf(process) / medianOf(bsdtar);
            state.counters["process_cpu_vs_bsdtar"] = medianOf(processCpu) / medianOf(bsdtarCpu);
        }
    }
    if (!probe.empty()) {
        state.counters["probe_ms"] = medianOf(probe) * 1e3;
        if (!bsdtar.empty()) {
            state.counters["probe_vs_bsdtar"] = medianOf(probe) / medianOf(bsdtar);
            state.counters["probe_cpu_vs_bsdtar"] = medianOf(probeCpu) / medianOf(bsdtarCpu);
        }
    }
    state.SetBytesProcessed(state.iterations() * kPages * kPageBytes);
}

void BM_ListEntries(benchmark::State& state)
{
    Archives& data = archives();
    if (data.manyEntries.isEmpty()) {
        state.SkipWithError("python3 missing or failed: no 10,000-entry archive");
        return;
    }
    for (auto _ : state) {
        LocalZipExtractor extractor(data.manyEntries);
        extractor.openSync();
        benchmark::DoNotOptimize(extractor.entries().size());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

} // namespace

BENCHMARK_CAPTURE(BM_ExtractCbz, store, false)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExtractCbz, deflate, true)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_ListEntries)->Unit(benchmark::kMillisecond);
