// Our ZIP reader against Info-ZIP's unzip on the same archives, in the same run.
// BM_ExtractCbz/ours and BM_ExtractCbz/unzip: a 500-image CBZ (deflated, ~40 KiB pages)
// extracted to a fresh folder; the "ratio" counter of ours is its time over unzip's
// (below 1 means faster). BM_ListEntries: opening a 10,000-entry archive and reading its
// central directory (items/s = entries listed per second). The archives are made by zip
// and python3 at start-up in a temporary folder.
#include "app/service/archive/local_zip_extractor.h"

#include "platform/temp_directory.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace {

struct Archives {
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_zip_bench_"));
    QString cbz;
    QString manyEntries;
    double unzipSeconds = 0;

    Archives()
    {
        const QString pages = folder.filePath("pages");
        QDir().mkpath(pages);
        QRandomGenerator random(7);
        for (int i = 0; i < 500; ++i) {
            // Half noise, half repetition: compresses like a real JPEG-and-PNG mix, roughly.
            QByteArray page(40 * 1024, Qt::Uninitialized);
            for (qsizetype j = 0; j < page.size(); ++j) {
                page[j] = j % 2 ? static_cast<char>(random.bounded(256)) : static_cast<char>(j & 0x3F);
            }
            QFile file(pages + QStringLiteral("/%1.jpg").arg(i, 3, 10, QChar('0')));
            file.open(QIODevice::WriteOnly);
            file.write(page);
        }
        cbz = folder.filePath("comic.cbz");
        QProcess zip;
        zip.setWorkingDirectory(pages);
        zip.start("zip", {"-q", "-r", cbz, "."});
        zip.waitForFinished(-1);

        manyEntries = folder.filePath("many.zip");
        QProcess python;
        python.start("python3", {"-c", "import zipfile,sys\n"
                                        "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                                        "  for i in range(10000): z.writestr(f'dir{i//100}/page{i}.jpg', b'x')\n",
                                 manyEntries});
        python.waitForFinished(-1);
    }
};

Archives& archives()
{
    static Archives instance;
    return instance;
}

double timeUnzip(const QString& zip, const QString& destination)
{
    QElapsedTimer timer;
    timer.start();
    QProcess unzip;
    unzip.start("unzip", {"-q", "-o", zip, "-d", destination});
    unzip.waitForFinished(-1);
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void BM_ExtractCbz_unzip(benchmark::State& state)
{
    Archives& data = archives();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto out = TempDirectory::create(QStringLiteral("tarvo_zip_bench_out_"));
        state.ResumeTiming();
        total += timeUnzip(data.cbz, out.path());
    }
    data.unzipSeconds = total / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * 500);
}

void BM_ExtractCbz_ours(benchmark::State& state)
{
    Archives& data = archives();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto out = TempDirectory::create(QStringLiteral("tarvo_zip_bench_out_"));
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        LocalZipExtractor extractor(data.cbz);
        extractor.openSync();
        benchmark::DoNotOptimize(extractor.extractAllSync(out.path()));
        extractor.close();
        total += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    const double ours = total / static_cast<double>(state.iterations());
    if (data.unzipSeconds <= 0) {
        auto out = TempDirectory::create(QStringLiteral("tarvo_zip_bench_out_"));
        data.unzipSeconds = timeUnzip(data.cbz, out.path());
    }
    state.counters["ratio"] = ours / data.unzipSeconds;
    state.SetItemsProcessed(state.iterations() * 500);
}

void BM_ListEntries(benchmark::State& state)
{
    Archives& data = archives();
    for (auto _ : state) {
        LocalZipExtractor extractor(data.manyEntries);
        extractor.openSync();
        benchmark::DoNotOptimize(extractor.entries().size());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

} // namespace

BENCHMARK(BM_ExtractCbz_unzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractCbz_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListEntries)->Unit(benchmark::kMillisecond);
