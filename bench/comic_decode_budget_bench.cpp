// Paging through a comic of 4000 x 6000 pages as the reader does: each turn decodes the page
// at display width through the shared DecodedImageCache with the two pages ahead and the
// one behind decoding beside it (the precache), under the default 128 MiB budget. Reports
// the process's peak resident memory (VmHWM) over the run against the budget, and the
// wall-clock time per page against QImageReader with setScaledSize decoding the same files
// one after another in the same run.
//
// BM_PagingPeakMemory/<format>/<pages>: JPEG pages 300, PNG pages 60 (one picture hard-linked
// under every page name, so each is its own cache key without 300 files on disk).
#include "app/service/decoded_image_cache.h"
#include "bench/resident_memory.h"
#include "bench/task_wait.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 6000;
constexpr int kDisplayWidth = 1200;

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5"); // resets VmHWM to the current resident set
    }
}

QStringList makePages(const QTemporaryDir& dir, const char* format, int pages)
{
    QImage page(kWidth, kHeight, QImage::Format_RGB32);
    page.fill(QColor(240, 235, 225));
    QPainter painter(&page);
    for (int panel = 0; panel < 6; ++panel) {
        painter.fillRect(QRect(100 + (panel % 2) * 1950, 100 + (panel / 2) * 1950, 1850, 1850),
                         QColor::fromHsv(panel * 50, 120, 200));
    }
    painter.end();
    const QString suffix = QString::fromLatin1(format).toLower();
    const QString first = dir.filePath(QStringLiteral("0000.") + suffix);
    page.save(first, format, 85);
    QStringList paths{first};
    for (int i = 1; i < pages; ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.").arg(i, 4, 10, QLatin1Char('0')) + suffix);
        if (::link(QFile::encodeName(first).constData(), QFile::encodeName(path).constData()) != 0) {
            QFile::copy(first, path);
        }
        paths << path;
    }
    return paths;
}

QCoro::Task<int> pageThrough(QStringList paths)
{
    DecodedImageCache& cache = DecodedImageCache::shared();
    int shown = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        std::vector<QCoro::Task<QImage>> beside;
        for (const qsizetype near : {i - 1, i + 1, i + 2}) {
            if (near >= 0 && near < paths.size()) {
                beside.push_back(cache.loadFile(paths[near], kDisplayWidth));
            }
        }
        const QImage page = co_await cache.loadFile(paths[i], kDisplayWidth);
        shown += page.isNull() ? 0 : 1;
        for (QCoro::Task<QImage>& task : beside) {
            co_await task;
        }
    }
    co_return shown;
}

void BM_PagingPeakMemory(benchmark::State& state)
{
    const char* format = state.range(0) == 0 ? "JPEG" : "PNG";
    const int pages = int(state.range(1));
    QTemporaryDir dir;
    const QStringList paths = makePages(dir, format, pages);
    double peak = 0;
    double pipelineMs = 0;
    double readerMs = 0;
    for (auto _ : state) {
        DecodedImageCache::shared().clear();
        resetPeak();
        const double before = residentMegabytes();
        QElapsedTimer timer;
        timer.start();
        const int shown = wait(pageThrough(paths));
        pipelineMs = double(timer.nsecsElapsed()) / 1e6 / pages;
        peak = peakResidentMegabytes() - before;
        benchmark::DoNotOptimize(shown);

        timer.restart();
        for (const QString& path : paths) {
            QImageReader reader(path);
            const QSize own = reader.size();
            reader.setScaledSize(QSize(kDisplayWidth, own.height() * kDisplayWidth / own.width()));
            benchmark::DoNotOptimize(reader.read().constBits());
        }
        readerMs = double(timer.nsecsElapsed()) / 1e6 / pages;
    }
    state.SetLabel(std::string(format) + " " + std::to_string(pages) + " pages");
    state.counters["peak_rss_added_MiB"] = peak;
    state.counters["budget_MiB"] = double(DecodedImageCache::shared().budget()) / (1024.0 * 1024.0);
    state.counters["ms_per_page"] = pipelineMs;
    state.counters["qimagereader_ms_per_page"] = readerMs;
}

} // namespace

BENCHMARK(BM_PagingPeakMemory)->Args({0, 300})->Args({1, 60})->Unit(benchmark::kMillisecond)->Iterations(1);
