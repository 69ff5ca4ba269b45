// LZMA and LZMA2 decoding of our 7z reader against xz and 7z on the same data, in one run.
// The data: TARVO_BENCH_7Z_MB megabytes (default 64) of mixed content, about 70 % text of
// words drawn from a 20,000-word made-up vocabulary (never a few words over and over,
// which would hide the decoder's cost in long matches) and 30 % random runs. It is packed
// by `7z a -m0=lzma` / `-m0=lzma2` (-mx5) and by `xz --format=lzma -6` / `xz -6`.
// BM_Decode/lzma and /lzma2 decode every folder with CRC checks and no output; each
// iteration runs ours, then `xz -d -c -T1` to /dev/null, then `7z t`, and "vs_xz" and
// "vs_7z" are our median over theirs (aim: at most 1.0 against xz). xz's own stream is not
// 7z's (it packs differently and decodes cheaper), so for LZMA2 xz also decodes the very
// stream inside the .7z, cut out as a raw LZMA2 file: "vs_xz_raw" is the like-for-like
// ratio. BM_LibLzmaDecode is liblzma in process on the .xz file, single thread. Run it
// pinned: `taskset -c 2-4 ...`. "process_ms" times ours as a whole process, as xz is timed:
// this program started again as a child that verifies the archive.
// Release build, loaded machine, one pinned core, 32 MB, CPU ratios: LZMA2 1.07x xz on its
// own .xz and 0.81x xz on the .7z's own stream in process, 1.02x that as a whole process;
// LZMA 1.13x xz in process.
#include "app/service/archive/local_seven_zip_extractor.h"

#include "bench/bench_child.h"
#include "bench/peer_tools.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <random>

namespace {

// argv: <archive>. Decodes every folder with its checks, as `7z t` does.
int verifyChild(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    LocalSevenZipExtractor extractor(QString::fromLocal8Bit(argv[1]));
    extractor.openSync();
    for (size_t i = 0; i < extractor.database().folders.size(); ++i) {
        extractor.decodeFolderToSink(qint64(i), nullptr);
    }
    return 0;
}
const BenchChild verifyChildEntry("7z-verify", &verifyChild);

struct Packed {
    QString sevenZip;
    QString xz;
    QString raw;  // the .7z's one packed stream, for `xz --format=raw` (LZMA2 only)
    QString rawFilter;
};

// The packed stream of a one-folder LZMA2 archive, written out for xz to decode raw.
void cutRawStream(Packed& packed, const QString& path)
{
    LocalSevenZipExtractor extractor(packed.sevenZip);
    extractor.openSync();
    const auto& database = extractor.database();
    if (database.folders.size() != 1 || database.packSizes.size() != 1 || database.folders[0].coders.size() != 1
        || !database.folders[0].coders[0].isLzma2() || database.folders[0].coders[0].properties.size() != 1) {
        return;
    }
    const int d = static_cast<uint8_t>(database.folders[0].coders[0].properties[0]);
    const qint64 dictionary = d >= 40 ? qint64(0xFFFFFFFF) : qint64(2 | (d & 1)) << (d / 2 + 11);
    QFile in(packed.sevenZip);
    QFile out(path);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(32 + database.packPos + database.packStreamOffsets[0])
        || !out.open(QIODevice::WriteOnly) || out.write(in.read(database.packSizes[0])) != database.packSizes[0]) {
        return;
    }
    packed.raw = path;
    packed.rawFilter = QStringLiteral("--lzma2=dict=%1").arg(std::max<qint64>(dictionary, 4096));
}

struct BenchData {
    QTemporaryDir dir{ramFolder() + QStringLiteral("/tarvo_7z_bench_XXXXXX")};
    qint64 size = 0;
    Packed lzma;
    Packed lzma2;
    QString missing;
};

void writeMixedData(const QString& path, qint64 size)
{
    std::mt19937 random(42);
    std::vector<QByteArray> vocabulary;
    for (int i = 0; i < 20000; ++i) {
        QByteArray word;
        const int length = 2 + int(random() % 10);
        for (int k = 0; k < length; ++k) {
            word.append(char('a' + random() % 26));
        }
        vocabulary.push_back(word);
    }
    // Word ranks by a Zipf-like law, as in real text.
    std::vector<double> weights;
    for (int i = 1; i <= 20000; ++i) {
        weights.push_back(1.0 / i);
    }
    std::discrete_distribution<int> rank(weights.begin(), weights.end());

    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block;
    qint64 written = 0;
    while (written < size) {
        block.clear();
        while (block.size() < (1 << 20)) {
            if (random() % 100 < 30) {
                const int run = 256 + int(random() % 3840);
                for (int i = 0; i < run; ++i) {
                    block.append(char(random()));
                }
            }
            // About 7 text bytes for every 3 random ones.
            const qsizetype textEnd = block.size() + 2200;
            while (block.size() < textEnd) {
                block.append(vocabulary[size_t(rank(random))]);
                const unsigned mark = random() % 16;
                block.append(mark == 0 ? ". " : mark == 1 ? ",\n" : " ");
            }
        }
        block.truncate(std::min<qint64>(block.size(), size - written));
        file.write(block);
        written += block.size();
    }
}

BenchData& data()
{
    static BenchData bench = [] {
        BenchData made;
        const qint64 megabytes =
            qEnvironmentVariableIntValue("TARVO_BENCH_7Z_MB") > 0 ? qEnvironmentVariableIntValue("TARVO_BENCH_7Z_MB") : 64;
        made.size = megabytes << 20;
        const QString raw = made.dir.filePath(QStringLiteral("data.bin"));
        writeMixedData(raw, made.size);
        QStringList missing;
        for (auto [packed, method, xzFormat, suffix] :
             {std::tuple{&made.lzma, "lzma", "lzma", ".lzma"}, std::tuple{&made.lzma2, "lzma2", "xz", ".xz"}}) {
            const QString sevenZip = made.dir.filePath(QStringLiteral("data-%1.7z").arg(QLatin1String(method)));
            if (timeTool(QStringLiteral("7z"), {"a", "-t7z", QStringLiteral("-m0=%1").arg(QLatin1String(method)), "-mx5",
                                                "-mmt=3", sevenZip, raw})) {
                packed->sevenZip = sevenZip;
            } else {
                missing << QStringLiteral("7z cannot pack %1").arg(QLatin1String(method));
            }
            const QString xz = raw + QLatin1String(suffix);
            if (timeTool(QStringLiteral("xz"), {"-k", "-6", "-T1", QStringLiteral("--format=%1").arg(QLatin1String(xzFormat)), raw})) {
                packed->xz = xz;
            }
            if (!packed->sevenZip.isEmpty() && packed == &made.lzma2) {
                cutRawStream(*packed, made.dir.filePath(QStringLiteral("data-lzma2.raw")));
            }
        }
        made.missing = missing.join(QStringLiteral("; "));
        return made;
    }();
    return bench;
}

void BM_Decode(benchmark::State& state, bool lzma2)
{
    BenchData& bench = data();
    const Packed& packed = lzma2 ? bench.lzma2 : bench.lzma;
    if (packed.sevenZip.isEmpty()) {
        state.SkipWithError((bench.missing + QStringLiteral(": nothing of ours to decode")).toStdString().c_str());
        return;
    }
    PeerTimes times;
    std::vector<double> process;
    std::map<std::string, std::vector<double>> cpu; // ours, process, xz, xz_raw
    const auto cpuOfChild = [&cpu](const std::string& name, const auto& run) {
        const double before = childrenCpuSeconds();
        const auto result = run();
        if (result) {
            cpu[name].push_back(childrenCpuSeconds() - before);
        }
        return result;
    };
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuSeconds();
        LocalSevenZipExtractor extractor(packed.sevenZip);
        extractor.openSync();
        for (size_t i = 0; i < extractor.database().folders.size(); ++i) {
            extractor.decodeFolderToSink(qint64(i), nullptr);
        }
        times.addOurs(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        cpu["ours"].push_back(threadCpuSeconds() - cpuBefore);
        state.PauseTiming();
        times.addPeer("xz", packed.xz.isEmpty() ? std::nullopt : cpuOfChild("xz", [&] {
            return timeTool(QStringLiteral("xz"), {lzma2 ? "--format=xz" : "--format=lzma", "-d", "-c", "-T1", packed.xz});
        }));
        times.addPeer("7z", timeTool(QStringLiteral("7z"), {"t", packed.sevenZip}));
        if (const std::optional<double> seconds =
                cpuOfChild("process", [&] { return timeChild("7z-verify", {packed.sevenZip}); })) {
            process.push_back(*seconds);
        }
        if (lzma2) {
            times.addPeer("xz_raw", packed.raw.isEmpty() ? std::nullopt : cpuOfChild("xz_raw", [&] {
                return timeTool(QStringLiteral("xz"), {"--format=raw", packed.rawFilter, "-d", "-c", "-T1", packed.raw});
            }));
        }
        state.ResumeTiming();
    }
    if (!process.empty()) {
        state.counters["process_ms"] = medianOf(process) * 1e3;
    }
    // CPU ratios, ours in process and as a process, over each xz run.
    for (const char* peer : {"xz", "xz_raw"}) {
        if (cpu.contains(peer)) {
            const double theirs = medianOf(cpu[peer]);
            state.counters[std::string("cpu_vs_") + peer] = medianOf(cpu["ours"]) / theirs;
            if (cpu.contains("process")) {
                state.counters[std::string("process_cpu_vs_") + peer] = medianOf(cpu["process"]) / theirs;
            }
        }
    }
    times.report(state);
    state.SetBytesProcessed(state.iterations() * bench.size);
}

void BM_LibLzmaDecode(benchmark::State& state)
{
    BenchData& bench = data();
    QFile file(bench.lzma2.xz);
    if (bench.lzma2.xz.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("xz missing or failed: no .xz file for liblzma");
        return;
    }
    const QByteArray packed = file.readAll();
    std::vector<uint8_t> output(1 << 20);
    for (auto _ : state) {
        lzma_stream stream = LZMA_STREAM_INIT;
        lzma_stream_decoder(&stream, UINT64_MAX, 0);
        stream.next_in = reinterpret_cast<const uint8_t*>(packed.constData());
        stream.avail_in = size_t(packed.size());
        lzma_ret result = LZMA_OK;
        while (result == LZMA_OK) {
            stream.next_out = output.data();
            stream.avail_out = output.size();
            result = lzma_code(&stream, LZMA_FINISH);
        }
        lzma_end(&stream);
        if (result != LZMA_STREAM_END) {
            state.SkipWithError("liblzma failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bench.size);
}

} // namespace

BENCHMARK_CAPTURE(BM_Decode, lzma, false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_Decode, lzma2, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_LibLzmaDecode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
