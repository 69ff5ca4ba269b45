// TXT indexing: time to the first block (when the reader can open the book) and the
// whole-index throughput, for UTF-8, GB18030 and UTF-16LE books. The file size is
// TARVO_TXT_BENCH_MB (default 100; try 500). The "peak_rss_MB" counter is the process
// high-water mark: it must stay flat as the file grows, since the indexer streams.
// Rates are wall-clock time of the whole index (the work runs on a worker thread). Each
// iteration also runs the peer, `iconv` decoding the same file to /dev/null, right after
// ours; "vs_iconv" is our rate over iconv's, medians of the iterations (aim: 0.7 or more).
// The "counted" runs count the words as well, as the first open of a book does; the
// "novel" ones index a book of long pure-Han paragraphs (no Latin text at all).
// Release build, taskset -c 7, 100 MiB UTF-8, load average about 18 (Dec 2026): 475 ms
// without the word count, 487 ms with it; iconv 2.2-2.8 s on the same file: 4.6x iconv's
// rate with the count (goal 0.7x), peak 32 MiB.
// Release reader_core, taskset -c 9, 100 MiB, load about 20, ours and the old code in
// turns (Dec 2026), vs_iconv with the count: novels UTF-8 2.9-3.4x (before 2.0-2.1x),
// GB18030 2.2-2.5x (2.5-2.6x), UTF-16LE 4.2-6.1x (2.4-3.6x); the mixed book UTF-8
// 1.4-1.5x (1.0x), GB18030 0.8-0.9x (0.7x), UTF-16LE 1.1-1.6x (0.8-1.0x).
// Release tree, taskset -c 13, load about 21, three runs each in turns (Dec 2026): the
// mixed GB18030 book with the count 1.43-1.68x iconv's rate (ours 0.98-1.07 s) once chapter
// rules skip lines that cannot start a heading, before 0.81-1.11x (1.14-1.57 s).
#include "bench/peer_tools.h"
#include "platform/app_paths.h"
#include "platform/gbk_codec.h"
#include "reader_core/src/txt/txt_source.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace {

// A chapter as a Chinese novel has it: long paragraphs of Han characters and Chinese
// punctuation only, each of 200 to 600 characters, picked by a fixed sequence.
QString novelChapter()
{
    const QString han = QString::fromUtf8("的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然于心学么之都好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长儿回位分爱老因很给名法间斯知世什两次使身者被高已亲其进此话常与活正感");
    const QString stops = QString::fromUtf8("，，，。！？；：“”");
    QString chapter;
    quint32 seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int paragraph = 0; paragraph < 40; ++paragraph) {
        chapter += QString::fromUtf8("\u3000\u3000");
        const int length = 200 + int(next() % 400);
        for (int i = 0; i < length; ++i) {
            chapter += (i % 13 == 12) ? stops[next() % stops.size()] : han[next() % han.size()];
        }
        chapter += QString::fromUtf8("。\n");
    }
    return chapter;
}

QString makeBook(const QString& encoding, qint64 megabytes, bool novel = false)
{
    const QString path = AppPaths::temporaryDir()
        + QStringLiteral("/bench-%1-%2%3.txt").arg(encoding).arg(megabytes).arg(novel ? QStringLiteral("-novel") : QString());
    if (QFile::exists(path)) {
        return path;
    }
    QString chapter;
    if (novel) {
        chapter = novelChapter();
    }
    for (int i = 0; i < 200 && !novel; ++i) {
        chapter += QString::fromUtf8("他走了很远的路，终于看见了远方的山。The road went on and on.\n");
    }
    QByteArray block;
    if (encoding == QLatin1String("utf8")) {
        block = chapter.toUtf8();
    } else if (encoding == QLatin1String("utf16le")) {
        block = QByteArray(reinterpret_cast<const char*>(chapter.utf16()), chapter.size() * 2);
    } else {
        block = GbkCodec::encodeStrict(chapter);
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    if (encoding == QLatin1String("utf16le")) {
        file.write("\xFF\xFE");
    }
    int n = 0;
    while (file.size() < megabytes * 1024 * 1024) {
        const QString heading = QString::fromUtf8("第%1章 远方\n").arg(++n);
        file.write(encoding == QLatin1String("utf8")      ? heading.toUtf8()
                   : encoding == QLatin1String("utf16le") ? QByteArray(reinterpret_cast<const char*>(heading.utf16()),
                                                                       heading.size() * 2)
                                                          : GbkCodec::encodeStrict(heading));
        file.write(block);
    }
    return path;
}

template <typename T>
T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void BM_TxtIndex(benchmark::State& state, const char* encoding, bool countWords, bool novel = false)
{
    const qint64 megabytes = qEnvironmentVariableIntValue("TARVO_TXT_BENCH_MB") > 0
        ? qEnvironmentVariableIntValue("TARVO_TXT_BENCH_MB")
        : 100;
    const QString path = makeBook(QString::fromLatin1(encoding), megabytes, novel);
    const std::vector<TxtRecognitionRule> rules = {TxtRecognitionRule::fromMap(
        {{"rule_id", "c"}, {"target", "chapter"}, {"source", "content"}, {"groupIndex", 0},
         {"pattern", QString::fromUtf8("^\\s*第[零一二三四五六七八九十百千万\\d]+[章节卷部集回话]\\s*.*$")}})};
    const QString iconvFrom = QString::fromLatin1(encoding) == QLatin1String("utf8") ? QStringLiteral("UTF-8")
        : QString::fromLatin1(encoding) == QLatin1String("utf16le")                  ? QStringLiteral("UTF-16LE")
                                                                                     : QStringLiteral("GB18030");
    const QString iconvTo = iconvFrom == QLatin1String("UTF-8") ? QStringLiteral("UTF-16LE") : QStringLiteral("UTF-8");
    double firstBlockMs = 0;
    std::vector<double> oursMs;
    std::vector<double> iconvMs;
    QString missing;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto source = wait(TxtSource::open(path, countWords, rules));
        firstBlockMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        wait(source->waitForIndex());
        benchmark::DoNotOptimize(source->blocks().size());
        benchmark::DoNotOptimize(source->wordCount());
        wait(source->close());
        oursMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());

        state.PauseTiming();
        QProcess iconv;
        iconv.setStandardInputFile(path);
        iconv.setStandardOutputFile(QProcess::nullDevice());
        const auto peerStarted = std::chrono::steady_clock::now();
        iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), iconvFrom, QStringLiteral("-t"), iconvTo});
        if (iconv.waitForFinished(-1) && iconv.exitStatus() == QProcess::NormalExit && iconv.exitCode() == 0) {
            iconvMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - peerStarted).count());
        } else {
            missing = QStringLiteral("iconv failed or is missing: no peer rate");
        }
        state.ResumeTiming();
    }
    state.counters["ours_ms"] = medianOf(oursMs);
    if (!iconvMs.empty()) {
        state.counters["iconv_ms"] = medianOf(iconvMs);
        state.counters["vs_iconv"] = medianOf(iconvMs) / medianOf(oursMs);
    } else {
        state.SetLabel(missing.toStdString());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.SetBytesProcessed(state.iterations() * megabytes * 1024 * 1024);
    state.counters["first_block_ms"] = firstBlockMs;
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK_CAPTURE(BM_TxtIndex, utf8, "utf8", false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_TxtIndex, utf8_counted, "utf8", true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_TxtIndex, gb18030, "gb18030", false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_TxtIndex, gb18030_counted, "gb18030", true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_TxtIndex, utf16le, "utf16le", false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_TxtIndex, utf16le_counted, "utf16le", true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// A novel: long paragraphs of Han characters only, what a Chinese book's first open meets.
BENCHMARK_CAPTURE(BM_TxtIndex, utf8_novel_counted, "utf8", true, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_TxtIndex, gb18030_novel_counted, "gb18030", true, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_TxtIndex, utf16le_novel_counted, "utf16le", true, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
