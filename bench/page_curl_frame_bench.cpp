// One frame of a simulated page turn painted from two rasterised page scenes, at
// device-pixel ratio 2, the fold at half way: BM_CurlFrame/single (one 600 x 800 page)
// and BM_CurlFrame/spread (a 1200 x 800 two-page spread). A frame is the current page
// copied whole, the revealed page through a clip, the fold shadow, and the turned back
// (veiled once a turn for a single page) drawn rotated through a clip; 60 frames/s needs
// under 16.7 ms. BM_CurlRasterize: recording and rasterising one page scene, paid twice
// per turn, not per frame.
// CPU is given twice: the benchmark's CPU column is the painting thread's, and
// "all-threads-cpu-ms" adds the raster engine's helper threads, which Qt hands long span
// runs to (and which cost futex wake-ups on a busy machine). Times are wall clock
// (frames/s too); the "_direct" cases paint straight onto the target as before, the
// others as the reading pages do now, through a SimulatedFrameCanvas.
// The other threads' work (perf, release build, taskset -c 0,1): all of it was Qt 6.4's
// raster engine splitting every blend of 96 or more spans or rows (the page copies, the
// clipped and the rotated draws, the shadow fills) into 64-row tasks on
// QThreadPool::globalInstance() and blocking on a semaphore until they ran: 150-220 tasks
// a frame, the painting thread doing none of the pixels, and futex wake-ups and context
// switches a quarter of all samples. No prefetch, decoding, layout or format conversion
// ran during the frames, and the scenes are drawn in their own formats (RGB32 onto
// premultiplied ARGB, a copy). The engine fills serially on a thread of that pool, so a
// frame is now painted there, into a buffer kept for the turn, and blitted once; since
// then in bands of whole device rows, one pool thread a core, so two cores share it.
// Banded, release build, a quiet machine (load average 1.5), medians of five runs on
// three core pairs (taskset -c 0,1 / 2,3 / 6,7), wall ms, banded against direct:
//   text single   6.2 / 5.6 / 6.7   against 11.2 / 13.1 / 14.1
//   text spread   7.0 / 8.1 / 7.7   against 11.1 / 16.2 / 14.8
//   comic single  5.4 / 8.5 / 6.8   against 11.3 / 12.5 / 13.3
//   comic spread  6.9 / 8.3 / 7.4   against 14.5 / 17.7 / 13.2
// Single-band numbers follow:
// Release build, taskset -c 0,1, medians of five runs, Dec 2026; painting thread / all
// threads / wall, in ms. Load average 9 (the shared machine was building):
//   text single   before 5.0 / 13.0 / 12.6   after 1.3 / 12.2 / 12.2
//   text spread   before 9.1 / 18.5 / 16.8   after 2.7 / 13.4 / 13.4
//   comic single  before 7.3 / 18.4 / 20.8   after 1.6 / 16.1 / 17.4
//   comic spread  before 11.3 / 20.7 / 25.0  after 2.8 / 15.9 / 16.4
// Load average 3.4-4.4, but 9-12 threads runnable on the 8 cores throughout:
//   text single   before 6.5 / 19.0 / 18.3   after 1.8 / 16.2 / 16.7
//   text spread   before 9.2 / 20.0 / 19.7   after 3.3 / 16.8 / 17.8
//   comic single  before 7.4 / 19.6 / 20.0   after 1.6 / 14.3 / 14.4
//   comic spread  before 10.8 / 19.6 / 20.1  after 3.1 / 15.6 / 15.9
// Context switches a frame: before 300-600, after 2-6. "After", the painting thread's
// time is the blit; the rest is pixel work on one pool thread. In a quieter hour (load
// average 4-5) the same frames took 6-6.5 ms on a pool thread against 9-15 ms split.
// Left of a frame (timed part by part, single / spread): the rotated, bilinear back
// 9.5 / 6.3 ms of 12.9 / 13.4 (1.2-2.2 ms of it rebuilding its clip anti-aliased), the
// current page's copy 1.4 / 2.7, the revealed page 0.9 / 0.7, the shadows under 0.7.
// Release build on the shared 8-core machine under load (load average 11-25), the old and
// the new painter run turn about, medians of three runs each (Dec 2026):
//   before: single 15-21 ms painting thread, 32-43 ms all threads;
//           spread 12-17 ms, 26-37 ms (rasterising a scene about 2.4 ms);
//   after:  single 6.5-10 ms, 18-26 ms; spread 8.6-11 ms, 23-28 ms.
// Where the time went: anti-aliased path fills cost about a microsecond a device row
// each, and a frame made six of them over some 1,600 rows (the flat page's clip, the
// revealed page's clip, the veil, the fold shadow, the back's clip and its image). The
// raster engine's clips are never anti-aliased, so they are now built without the hint;
// the flat page is a plain copy of an opaque RGB32 raster; the veil is laid on the raster
// once a turn; the shadow is filled plainly except in the rows where the back's outer
// edges cross it. Left: the rotated, bilinear-filtered back with its anti-aliased
// outline, and copying the current page.
// Turning anti-aliasing back on under a path clip made the engine rebuild that clip
// anti-aliased, about 85 % of the painting thread's instructions (callgrind, one single and
// one spread frame: text 91.6 M -> 67.1 M, comic 105.2 M -> 80.9 M once the revealed page,
// a pixel-aligned raster, is drawn without the hint). Left: the back's clip, rebuilt
// anti-aliased for its smooth outline.
// BM_ComicCurlFrame: the same frames through the curl view of the comic and PDF readers.
// Sanitizer (Debug, ASan/UBSan) build, same machine and load (load average 9-11), medians of
// three runs (Dec 2026), painting thread / all threads:
//   before (antialiased clips for all three regions, the combined fold shadow, pages grabbed
//   with alpha): single 17.9 / 42.6 ms, spread 18.8 / 36.4 ms;
//   after (the text reader's region painter and two-pass shadow, opaque pages as RGB32):
//   single 12.0 / 24.9 ms, spread 15.3 / 28.5 ms (the text reader's frames in that run:
//   11.5 / 29.1 ms and 13.8 / 30.9 ms).
// BM_ComicCurlFirstFrame: the first frame of a turn with no pool threads left and a fresh
// canvas, as a drag after half a minute's reading meets it, against the same frame after
// the preparation a press now makes. Debug/sanitizer build, loaded machine, taskset -c 2,3,
// medians of ten (Dec 2026): single 188 ms, spread 219 ms; prepared 42 ms and 57 ms.
// With TARVO_CURL_FRAMES=<folder> the single-page frames at 25, 50 and 75 % are also
// written there as PNG for looking at.
// Release build, taskset -c 6,7, load average about 18, medians of three (Dec 2026), wall:
// BM_ComicCurlFrame single 13.7 ms, spread 14.1 ms (direct 9.9 / 10.3): under 16.7 ms.
// BM_ComicCurlFirstFrame single 16.5 ms, spread 11.1 ms; prepared 11.5 / 15.1 ms: under 33.
#include "app/user_widget/read_widget/simulation/page_turn_curl_painter.h"
#include "reader_core/src/layout/reader_page_transition/native_page_transition_painter.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"

// The frame builder the painter tests use, so the bench measures the same frames.
#include "tests/reader_core/src/layout/reader_page_transition/page_curl_frame_test_support.cpp"

#include <benchmark/benchmark.h>

#include <functional>

#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QThreadPool>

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

// `aside`: as the reading pages paint a turn, through a frame canvas (bands on pool
// threads, one blit); without it the frame is painted straight onto the target, as before.
// Frames a wall-clock second, and the CPU of every thread a frame (the engine's pool
// threads included), beside the painting thread's own CPU column.
void timeFrames(benchmark::State& state, QSizeF size, const std::function<void(QPainter&)>& paint)
{
    QImage image((size * 2.0).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        QPainter target(&image);
        paint(target);
        target.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["all-threads-cpu-ms"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
}

void BM_CurlFrame(benchmark::State& state, bool doublePage, bool aside)
{
    const QSizeF size = doublePage ? QSizeF(1200, 800) : QSizeF(600, 800);
    const PageTransitionState frame = curl_test::simulatedFrame(size, 0.5, doublePage, 2.0);
    SimulatedFrameCanvas frameCanvas;
    timeFrames(state, size, [&](QPainter& target) {
        if (aside) {
            NativePageTransitionPainter::paintFrame(target, size, 2.0, frame, frameCanvas);
        } else {
            NativePageTransitionPainter::paintFrame(target, size, frame);
        }
    });
}
BENCHMARK_CAPTURE(BM_CurlFrame, single, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CurlFrame, spread, true, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CurlFrame, single_direct, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CurlFrame, spread_direct, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();

// The comic and PDF readers' curl (their pages are widgets grabbed once a turn): the same
// fold and pages, painted by the curl view's painter from the grabbed rasters.
struct ComicTurn {
    SimulatedPageCurlPainter::Frame frame;
    QColor background{0xFFF4ECD8};
};

ComicTurn comicTurn(QSizeF size, bool doublePage)
{
    const PageTransitionState turn = curl_test::simulatedFrame(size, 0.5, doublePage, 2.0);
    ComicTurn made;
    const auto grabbed = [&](const ReaderPageScene& scene) {
        QImage image((size * 2.0).toSize(), PageTurnCurlPainter::rasterFormat(made.background));
        image.setDevicePixelRatio(2.0);
        image.fill(made.background);
        QPainter canvas(&image);
        scene.paint(canvas);
        return image;
    };
    SimulatedPageCurlPainter::Frame& frame = made.frame;
    frame.size = size;
    frame.split = {PageTurningDirection::next, turn.foldLine};
    frame.doublePage = doublePage;
    frame.current = grabbed(*turn.currentScene);
    frame.revealed = grabbed(*turn.targetScene);
    frame.backMirrored = doublePage;
    frame.back = doublePage ? frame.revealed : PageTurnCurlPainter::veiled(frame.current);
    frame.foldProgress = turn.progress;
    return made;
}

void BM_ComicCurlFrame(benchmark::State& state, bool doublePage, bool aside)
{
    const QSizeF size = doublePage ? QSizeF(1200, 800) : QSizeF(600, 800);
    const ComicTurn turn = comicTurn(size, doublePage);
    const SimulatedPageCurlPainter::Frame& frame = turn.frame;
    const QColor background = turn.background;
    PageTurnCurlPainter painter;
    SimulatedFrameCanvas frameCanvas;
    timeFrames(state, size, [&](QPainter& target) {
        if (aside) {
            PageTurnCurlPainter::paintFrame(target, painter, frame, background, 2.0, frameCanvas);
        } else {
            target.fillRect(QRectF(QPointF(), size), background);
            painter.paint(target, frame);
        }
    });
}

// The first frame of a turn: a fresh frame canvas and no pool threads left from earlier
// frames (the pool lets idle threads go after half a minute), with and without the
// preparation a press makes before the drag. Manual time: only the frame is timed.
void BM_ComicCurlFirstFrame(benchmark::State& state, bool doublePage, bool prepared)
{
    const QSizeF size = doublePage ? QSizeF(1200, 800) : QSizeF(600, 800);
    const ComicTurn turn = comicTurn(size, doublePage);
    PageTurnCurlPainter painter;
    QImage image((size * 2.0).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    for (auto _ : state) {
        QThreadPool::globalInstance()->waitForDone(); // its threads end
        SimulatedFrameCanvas frameCanvas;
        if (prepared) {
            frameCanvas.prepare(size, 2.0, true);
        }
        QElapsedTimer timer;
        timer.start();
        QPainter target(&image);
        PageTurnCurlPainter::paintFrame(target, painter, turn.frame, turn.background, 2.0, frameCanvas);
        target.end();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK_CAPTURE(BM_ComicCurlFirstFrame, single, false, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_ComicCurlFirstFrame, spread, true, false)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_ComicCurlFirstFrame, single_prepared, false, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(BM_ComicCurlFirstFrame, spread_prepared, true, true)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

BENCHMARK_CAPTURE(BM_ComicCurlFrame, single, false, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ComicCurlFrame, spread, true, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ComicCurlFrame, single_direct, false, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ComicCurlFrame, spread_direct, true, false)->Unit(benchmark::kMillisecond)->UseRealTime();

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
