// Fling-scrolling the vertical strip of a long-strip comic: 150 pages of 800 x 2400 JPEG
// (hard links to six different pictures, so every page is its own cache entry) on a
// 1200 x 900 reading page at device pixel ratio 1. Each frame advances the animation
// clock by 16 ms, lets finished decodes arrive and repaints the strip; the time of one
// frame is that work on the UI thread (decoding runs on the image workers meanwhile).
// Flings of 8000 px/s are repeated until the strip reaches the end.
//
// Reported: frame time percentiles (p50, p95, max, in ms), the frames over 16.7 ms, the
// pages passed, and the bytes the decoded-image cache holds at the end against its budget
// (the "resampleCacheSize" default, 128 MiB).
// Debug build with AddressSanitizer on a loaded 8-core machine (load 12): 12,738 frames to
// the last page, p50 4.8 ms, p95 9.0 ms, max 105 ms, 159 frames over 16.7 ms; the cache
// holds 124.5 MiB at the end (budget 128). Compare like with like (build type, sanitizer,
// machine load).
#include "bench/comic_bench_library.h"
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/service/main_controller.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/model/reader_scroll_position.h"
#include "platform/animation_clock.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr int kPages = 150;
constexpr int kDistinct = 6;

QImage makePage(int seed)
{
    QImage page(800, 2400, QImage::Format_RGB32);
    QPainter painter(&page);
    QLinearGradient gradient(0, 0, 0, 2400);
    gradient.setColorAt(0, QColor::fromHsv(seed * 50 % 360, 80, 240));
    gradient.setColorAt(1, QColor::fromHsv(seed * 50 % 360, 160, 120));
    painter.fillRect(page.rect(), gradient);
    painter.setPen(QPen(Qt::black, 6));
    for (int y = 100; y < 2400; y += 400) {
        painter.drawRect(60, y, 680, 300);
    }
    return page;
}

Book makeLibrary()
{
    static std::shared_ptr<PreferencesStore> prefs =
        openComicBenchLibrary({{QStringLiteral("readPageMode"), QStringLiteral("verticalScroll")}});
    QList<QImage> pictures;
    for (int i = 0; i < kDistinct; ++i) {
        pictures.append(makePage(i));
    }
    return addLinkedComic(QStringLiteral("Strip"), pictures, kPages, 1);
}

void BM_FlingLongStrip(benchmark::State& state)
{
    static const Book book = makeLibrary();
    ManualAnimationClock clock;
    AnimationClock::setDefaultClock(&clock);
    for (auto _ : state) {
        DecodedImageCache::shared().clear();
        auto page = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{book, AppPaths::documentsDir(), 0, {}, {}});
        page->resize(1200, 900);
        page->show();
        processEventsUntil([&] { return page->scrollView() != nullptr; });
        processEventsUntil([&] {
            return page->controller()->sourceImageDimensions.size() == page->controller()->sourceImagePaths.size()
                   && !page->controller()->isVerticalJumping;
        });
        ComicScrollView* strip = page->scrollView();
        QList<double> frames;
        QElapsedTimer timer;
        while (strip->position()->pixels() < strip->position()->maxScrollExtent() && frames.size() < 20000) {
            if (!strip->position()->isScrolling()) {
                strip->fling(8000);
            }
            timer.start();
            clock.advance(16);
            QCoreApplication::processEvents();
            strip->viewport()->repaint();
            frames.append(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(frames.begin(), frames.end());
        const auto at = [&](double q) { return frames.isEmpty() ? 0.0 : frames[std::min<qsizetype>(frames.size() - 1, qsizetype(q * frames.size()))]; };
        state.counters["frames"] = static_cast<double>(frames.size());
        state.counters["p50_ms"] = at(0.5);
        state.counters["p95_ms"] = at(0.95);
        state.counters["max_ms"] = frames.isEmpty() ? 0.0 : frames.back();
        state.counters["over_16ms"] = static_cast<double>(std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.7; }));
        state.counters["last_page"] = page->controller()->lastRead;
        state.counters["cache_MiB"] = static_cast<double>(DecodedImageCache::shared().bytes()) / (1024.0 * 1024.0);
        state.counters["budget_MiB"] = static_cast<double>(DecodedImageCache::shared().budget()) / (1024.0 * 1024.0);
        page.reset();
        drainEvents();
    }
    AnimationClock::setDefaultClock(nullptr);
}
BENCHMARK(BM_FlingLongStrip)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
