// LZMA2 decode throughput of our 7z reader against the reference tools, in one run.
// The data: TARVO_BENCH_7Z_MB megabytes (default 200) of word text with random runs,
// packed by `7z a -m0=lzma2 -mx5` and by `xz -6`. Each benchmark decodes everything and
// checks CRCs without writing files; bytes/s counts uncompressed bytes, so the ratio of
// BM_OurLzma2Decode to BM_XzCommand is the number to watch (aim: within 1.3x).
//   BM_OurLzma2Decode   LocalSevenZipExtractor, folder 0, verified sink, no output
//   BM_LibLzmaDecode    liblzma in process on the .xz file (the oracle, single thread)
//   BM_XzCommand        `xz -d -c -T1` to /dev/null
//   BM_SevenZipCommand  `7z t`
#include "app/service/archive/local_seven_zip_extractor.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <random>

namespace {

struct BenchData {
    QTemporaryDir dir;
    QString raw;
    QString sevenZip;
    QString xz;
    qint64 size = 0;
    bool ready = false;
};

bool run(const QString& program, const QStringList& arguments, const QString& directory = {})
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setWorkingDirectory(directory);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

BenchData& data()
{
    static BenchData bench;
    if (bench.ready) {
        return bench;
    }
    const qint64 megabytes = qEnvironmentVariableIntValue("TARVO_BENCH_7Z_MB") > 0
                                 ? qEnvironmentVariableIntValue("TARVO_BENCH_7Z_MB")
                                 : 200;
    bench.size = megabytes << 20;
    bench.raw = bench.dir.filePath(QStringLiteral("data.bin"));
    QFile file(bench.raw);
    file.open(QIODevice::WriteOnly);
    std::mt19937 random(42);
    const char* words[] = {"panel ", "page ", "comic ", "reader ", "bubble ", "frame ", "gutter ", "cover "};
    QByteArray block;
    for (qint64 written = 0; written < bench.size; written += block.size()) {
        block.clear();
        while (block.size() < (1 << 20)) {
            if (random() % 64 == 0) {
                for (int i = 0; i < 64; ++i) {
                    block.append(char(random()));
                }
            } else {
                block.append(words[random() % 8]);
            }
        }
        block.truncate(std::min<qint64>(block.size(), bench.size - written));
        file.write(block);
    }
    file.close();
    bench.sevenZip = bench.dir.filePath(QStringLiteral("data.7z"));
    bench.xz = bench.raw + QStringLiteral(".xz");
    bench.ready = run(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-m0=lzma2"),
                                             QStringLiteral("-mx5"), bench.sevenZip, bench.raw})
                  && run(QStringLiteral("xz"), {QStringLiteral("-k"), QStringLiteral("-6"), QStringLiteral("-T1"), bench.raw});
    return bench;
}

void BM_OurLzma2Decode(benchmark::State& state)
{
    BenchData& bench = data();
    if (!bench.ready) {
        state.SkipWithError("7z or xz missing");
        return;
    }
    for (auto _ : state) {
        LocalSevenZipExtractor extractor(bench.sevenZip);
        extractor.openSync();
        for (size_t i = 0; i < extractor.database().folders.size(); ++i) {
            extractor.decodeFolderToSink(qint64(i), nullptr);
        }
    }
    state.SetBytesProcessed(state.iterations() * bench.size);
}

void BM_LibLzmaDecode(benchmark::State& state)
{
    BenchData& bench = data();
    if (!bench.ready) {
        state.SkipWithError("7z or xz missing");
        return;
    }
    QFile file(bench.xz);
    file.open(QIODevice::ReadOnly);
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
        }
    }
    state.SetBytesProcessed(state.iterations() * bench.size);
}

void BM_XzCommand(benchmark::State& state)
{
    BenchData& bench = data();
    for (auto _ : state) {
        if (!bench.ready || !run(QStringLiteral("xz"), {QStringLiteral("-d"), QStringLiteral("-c"), QStringLiteral("-T1"), bench.xz})) {
            state.SkipWithError("xz failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * bench.size);
}

void BM_SevenZipCommand(benchmark::State& state)
{
    BenchData& bench = data();
    for (auto _ : state) {
        if (!bench.ready || !run(QStringLiteral("7z"), {QStringLiteral("t"), bench.sevenZip})) {
            state.SkipWithError("7z failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * bench.size);
}

} // namespace

BENCHMARK(BM_OurLzma2Decode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibLzmaDecode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XzCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SevenZipCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
