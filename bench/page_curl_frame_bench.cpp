// One frame of a simulated page turn painted from two rasterised page scenes, at
// device-pixel ratio 2, the fold at half way: BM_CurlFrame/single (one 600 x 800 page)
// and BM_CurlFrame/spread (a 1200 x 800 two-page spread). A frame is three images drawn
// through anti-aliased clip paths, the back's background and veil, and the fold shadow;
// 60 frames/s needs under 16.7 ms. BM_CurlRasterize: recording and rasterising one page
// scene, paid twice per turn, not per frame.
// Release build on the shared 8-core machine under load (Dec 2026): single about 15-23 ms
// and spread 20-25 ms of CPU a frame (wall time two to three times that while the box was
// busy; Qt's raster engine waits on its helper threads); rasterising a scene about 1.5 ms.
// The frame misses 60 frames/s at ratio 2 on that machine; a smaller raster or a GPU
// surface is where more speed would come from. Drawing the scenes through clip paths
// instead of image brushes (same day, same load) took the single frame from 30-40 ms to
// 19-27 ms of wall time: the turned back page alone went from about 10 to 4 ms.
// With TARVO_CURL_FRAMES=<folder> the single-page frames at 25, 50 and 75 % are also
// written there as PNG for looking at.
#include "reader_core/src/layout/reader_page_transition/native_page_transition_painter.h"

// The frame builder the painter tests use, so the bench measures the same frames.
#include "tests/reader_core/src/layout/reader_page_transition/page_curl_frame_test_support.cpp"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QPainter>

namespace {

void BM_CurlFrame(benchmark::State& state, bool doublePage)
{
    const QSizeF size = doublePage ? QSizeF(1200, 800) : QSizeF(600, 800);
    const PageTransitionState frame = curl_test::simulatedFrame(size, 0.5, doublePage, 2.0);
    QImage image((size * 2.0).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    for (auto _ : state) {
        QPainter canvas(&image);
        NativePageTransitionPainter::paintFrame(canvas, size, frame);
        canvas.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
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
