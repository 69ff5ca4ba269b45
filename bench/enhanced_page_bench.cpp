// The enhancement service as the comic reader uses it, with the sharpen method (no model
// weights ship).
//
// BM_ShownToEnhanced: from the request of the page shown to its enhanced image, for a
// 4000 x 3000 JPEG page (bounded to 1182 x 886 while it decodes, sharpened at 2364 x
// 1772); the cache is emptied each time, so every pass decodes, prepares and runs the worker.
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
                                                                     Waifu2xService::generation(), kMethod));
        if (out.size() != QSize(2364, 1772)) {
            state.SkipWithError("wrong result size");
            break;
        }
    }
    Waifu2xService::clearCache();
}
BENCHMARK(BM_ShownToEnhanced)->Unit(benchmark::kMillisecond)->UseRealTime();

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
