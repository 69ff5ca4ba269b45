// The enhancement service as the comic reader uses it. The argument is the method: 0
// sharpen, 1 the shipped waifu2x model (on the CPU here: no OpenCL device).
//
// BM_ShownToEnhanced/<method>: from the request of the page shown to its enhanced image,
// for a 4000 x 3000 JPEG page (bounded to 1182 x 886 while it decodes, enhanced to 2364 x
// 1772); the cache is emptied each time, so every pass decodes, prepares and runs the worker.
//
// BM_TurnToPreloadedPage/<method>: the reader shows a page and preloads the next one (as
// the comic reader's preloader does, a background request once the page shown is done);
// the turn comes as soon as the first page's copy is shown, and the figure is the time from
// the turn to the next page's 2x copy.
//
// BM_HundredPagesThroughTheCache: 100 bounded pages enhanced as preloads (so each is
// encoded to PNG too); peak_cache_MiB is the most the cache held (its bound is 32 MiB) and
// peak_rss_added_MiB the growth of the process's peak resident set over the run, worker
// and image workers included.
//
// Run: build/test/bench/enhanced_page_bench (a Release build gives the real figures).
#include "app/service/image_enhancement/waifu2x_service.h"
#include "bench/resident_memory.h"
#include "bench/task_wait.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QTemporaryDir>

namespace {

ImageEnhancementMethod methodOf(const benchmark::State& state)
{
    return state.range(0) == 0 ? ImageEnhancementMethod::sharpen : ImageEnhancementMethod::waifu2x;
}

constexpr auto kMethod = ImageEnhancementMethod::sharpen;

QImage benchPage(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = qRgb((x * 7 + seed) & 255, (y * 3 + seed) & 255, ((x ^ y) + seed) & 255);
        }
    }
    return image;
}

void BM_ShownToEnhanced(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.jpg"));
    benchPage(4000, 3000, 1).save(path, "JPG", 85);
    for (auto _ : state) {
        Waifu2xService::clearCache();
        const QImage out = wait(Waifu2xService::enhanceImageFromFile(path, QStringLiteral("waifu2x:") + path,
                                                                     Waifu2xService::generation(), methodOf(state)));
        if (out.size() != QSize(2364, 1772)) {
            state.SkipWithError("wrong result size");
            break;
        }
    }
    Waifu2xService::clearCache();
}
BENCHMARK(BM_ShownToEnhanced)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurnToPreloadedPage(benchmark::State& state)
{
    QTemporaryDir dir;
    QStringList pages;
    for (int i = 0; i < 2; ++i) {
        pages << dir.filePath(QStringLiteral("page%1.jpg").arg(i));
        benchPage(4000, 3000, i).save(pages.last(), "JPG", 85);
    }
    const ImageEnhancementMethod method = methodOf(state);
    for (auto _ : state) {
        state.PauseTiming();
        Waifu2xService::clearCache();
        const int generation = Waifu2xService::generation();
        const QImage shown = wait(Waifu2xService::enhanceImageFromFile(pages[0], pages[0], generation, method));
        auto preload = Waifu2xService::enhanceFromFile(pages[1], pages[1], generation, method);
        state.ResumeTiming();
        const QImage next = wait(Waifu2xService::enhanceImageFromFile(pages[1], pages[1], generation, method));
        benchmark::DoNotOptimize(shown);
        if (next.size() != QSize(2364, 1772)) {
            state.SkipWithError("wrong result size");
            break;
        }
        state.PauseTiming();
        wait(std::move(preload));
        state.ResumeTiming();
    }
    Waifu2xService::clearCache();
}
BENCHMARK(BM_TurnToPreloadedPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HundredPagesThroughTheCache(benchmark::State& state)
{
    double peakCache = 0;
    double peakAdded = 0;
    for (auto _ : state) {
        Waifu2xService::clearCache();
        const double before = peakResidentMegabytes();
        for (int i = 0; i < 100; ++i) {
            const QImage out = wait(Waifu2xService::enhanceFromImage(benchPage(1182, 886, i),
                                                                     QStringLiteral("page") + QString::number(i),
                                                                     Waifu2xService::generation(), kMethod, true));
            benchmark::DoNotOptimize(out);
            peakCache = std::max(peakCache, Waifu2xService::cacheBytes() / (1024.0 * 1024.0));
        }
        peakAdded = std::max(peakAdded, peakResidentMegabytes() - before);
    }
    state.counters["peak_cache_MiB"] = peakCache;
    state.counters["peak_rss_added_MiB"] = peakAdded;
    Waifu2xService::clearCache();
    wait([]() -> QCoro::Task<bool> {
        co_await Waifu2xService::releaseWorker();
        co_return true;
    }());
}
BENCHMARK(BM_HundredPagesThroughTheCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
