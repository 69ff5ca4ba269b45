// One frame of a simulated page turn painted from two rasterised page scenes, at
// device-pixel ratio 2, the fold at half way: BM_CurlFrame/single (one 600 x 800 page)
// and BM_CurlFrame/spread (a 1200 x 800 two-page spread). A frame is three images drawn
// through anti-aliased clip paths, the back's background and veil, and the fold shadow;
// 60 frames/s needs under 16.7 ms. BM_CurlRasterize: recording and rasterising one page
// scene, paid twice per turn, not per frame.
// CPU is given twice: the benchmark's CPU column is the painting thread's, and
// "all-threads-cpu-ms" adds the raster engine's helper threads, which Qt hands large span
// runs to. Release build on the shared 8-core machine under load (load average 15-25,
// Dec 2026), medians of three runs:
//   before: single 20 ms thread / 43 ms all threads, spread 16 / 36 ms (rasterising a
//           scene about 2.4 ms);
//   after:  single 8.9 / 23 ms, spread 9.1 / 22 ms.
// What went: the flat page through an anti-aliased clip (it is copied whole now, an
// opaque raster as RGB32 so the copy is a plain blit), the revealed page's anti-aliased
// clip (its one slanted edge lies under the back's), the veil as its own path fill (laid
// over the raster once a turn), and the fold shadow's two anti-aliased path fills (its
// band now rides on the clips). What is left is mostly the turned back: one anti-aliased
// clip and a rotated, bilinear-filtered image over a third of the page.
// With TARVO_CURL_FRAMES=<folder> the single-page frames at 25, 50 and 75 % are also
// written there as PNG for looking at.
#include "reader_core/src/layout/reader_page_transition/native_page_transition_painter.h"

// The frame builder the painter tests use, so the bench measures the same frames.
#include "tests/reader_core/src/layout/reader_page_transition/page_curl_frame_test_support.cpp"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QPainter>

#include <sys/resource.h>

namespace {

// CPU time of the whole process, helper threads included (the raster engine spreads large
// fills over a thread pool, which the benchmark's own CPU column does not see).
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void BM_CurlFrame(benchmark::State& state, bool doublePage)
{
    const QSizeF size = doublePage ? QSizeF(1200, 800) : QSizeF(600, 800);
    const PageTransitionState frame = curl_test::simulatedFrame(size, 0.5, doublePage, 2.0);
    QImage image((size * 2.0).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        QPainter canvas(&image);
        NativePageTransitionPainter::paintFrame(canvas, size, frame);
        canvas.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["all-threads-cpu-ms"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_CurlFrame, single, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CurlFrame, spread, true)->Unit(benchmark::kMillisecond);

void BM_CurlRasterize(benchmark::State& state)
{
    for (auto _ : state) {
        auto scene = curl_test::drawnPage(QSizeF(600, 800), QColor(0xFFF4ECD8), QColor(0xFF303A52), 2.0);
        benchmark::DoNotOptimize(scene->image());
    }
}
BENCHMARK(BM_CurlRasterize)->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool framesWritten = [] {
    const QString folder = qEnvironmentVariable("TARVO_CURL_FRAMES");
    if (folder.isEmpty()) {
        return false;
    }
    QDir().mkpath(folder);
    for (int percent : {25, 50, 75}) {
        for (bool doublePage : {false, true}) {
            const QSizeF size = doublePage ? QSizeF(1200, 800) : QSizeF(600, 800);
            const QImage image = curl_test::renderFrame(curl_test::simulatedFrame(size, percent / 100.0, doublePage),
                                                        size);
            image.save(QStringLiteral("%1/curl_%2_%3.png")
                           .arg(folder, doublePage ? QStringLiteral("spread") : QStringLiteral("single"))
                           .arg(percent));
        }
    }
    return true;
}();

} // namespace
