// 1000 covers of 1600 x 2400 JPEG decoded at 200 x 280 through the shared cover cache.
// BM_DecodeCovers: wall time for all of them, the peak resident set and the cache's
// bytes; covers_per_s. BM_MagickThumbnail: ImageMagick's `convert -thumbnail 200x280^`
// of one cover, for a per-cover comparison (ms_per_cover on both).
// BM_PaintCoverGrid: a grid of 1000 cover tiles scrolled top to bottom in 120-pixel
// steps while the covers decode; frame_ms_max is the worst paint.
#include "app/ui/library/book_cover.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "bench/peer_tools.h"
#include "bench/resident_memory.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

namespace {

constexpr int kCovers = 1000;

const QString& sourceCover()
{
    static const QString path = QStringLiteral(TARVO_TEST_FIXTURES "/covers/tall_1600x2400.jpg");
    return path;
}

// The documents folder of a library with a cover file per book (copies of one picture).
struct Covers {
    // Declared with its initialiser, so the folder exists before the constructor body writes into
    // it; it is removed with its files when the struct goes, so a benchmark keeps its `Covers`
    // outside the timing loop.
    QTemporaryDir dir{ramFolder() + QStringLiteral("/tarvo-covers-XXXXXX")};
    Covers()
    {
        QDir(dir.path()).mkpath(QStringLiteral("image"));
        // Names count from 1, matching the paths BM_DecodeCovers builds and the book ids
        // BM_PaintCoverGrid gives its tiles.
        for (int i = 1; i <= kCovers; ++i) {
            QFile::copy(sourceCover(), dir.filePath(QStringLiteral("image/%1.jpg").arg(i)));
        }
    }
};

void BM_DecodeCovers(benchmark::State& state)
{
    Covers covers;
    double bytes = 0;
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // A new cache per pass, so no pass finds covers decoded by the one before. At four bytes a
        // pixel, 1000 pictures of 200 x 280 come to 224,000,000 bytes, below the 268,435,456 given
        // here.
        CoverImageCache cache(256LL * 1024 * 1024);
        for (int i = 1; i <= kCovers; ++i) {
            CoverResampledImage request;
            request.source = CoverFileImage{covers.dir.filePath(QStringLiteral("image/%1.jpg").arg(i)), "k"};
            request.decodeSize = CoverDecodeSize{200, 280};
            cache.lookup(request);
        }
        // The lookups' results are dropped, so this wait is what brings the decoding into the
        // measured time; the events run next, before the cache's bytes are read.
        cache.waitForDone();
        QCoreApplication::processEvents();
        bytes = double(cache.cachedBytes());
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    state.counters["ms_per_cover"] = medianOf(times) / kCovers;
    state.counters["cache_mib"] = bytes / (1024.0 * 1024.0);
    state.counters["peak_rss_mib"] = peakResidentMegabytes();
}
BENCHMARK(BM_DecodeCovers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MagickThumbnail(benchmark::State& state)
{
    QTemporaryDir out(ramFolder() + QStringLiteral("/tarvo-thumb-XXXXXX"));
    std::vector<double> times;
    for (auto _ : state) {
        // The `^` makes the size a minimum for both sides: 1600 x 2400 becomes 200 x 300, not 187
        // x 280.
        const std::optional<double> seconds =
            timeTool(QStringLiteral("convert"), {sourceCover(), QStringLiteral("-thumbnail"), QStringLiteral("200x280^"),
                                                 out.filePath(QStringLiteral("t.jpg"))});
        if (!seconds) {
            state.SkipWithError("ImageMagick's convert did not run");
            return;
        }
        times.push_back(*seconds);
    }
    // Seconds to milliseconds; each run converts a single cover, so there is no division by
    // kCovers.
    state.counters["ms_per_cover"] = medianOf(times) * 1000;
}
BENCHMARK(BM_MagickThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_PaintCoverGrid(benchmark::State& state)
{
    Covers covers;
    const QSize viewport(1280, 800);
    const QSizeF cell(200.0 / 1.0, 280.0);
    // Whole columns only: 1280 / 200 gives 6. Rounding up then gives 1005 / 6 = 167 rows, the last
    // one holding 4 tiles.
    const int columns = viewport.width() / int(cell.width());
    const int rows = (kCovers + columns - 1) / columns;
    double worst = 0;
    for (auto _ : state) {
        CoverImageCache cache;
        QImage canvas(viewport, QImage::Format_ARGB32_Premultiplied);
        CoverCellSettings settings;
        worst = 0;
        // The grid is 167 * 280 = 46,760 pixels high, so `top` runs from 0 to 45,960, which is 384
        // frames.
        for (double top = 0; top <= rows * cell.height() - viewport.height(); top += 120) {
            QElapsedTimer frame;
            frame.start();
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            const int firstRow = int(top / cell.height());
            // Both ends may show partial rows, hence the extra one: 800 / 280 + 1 = 3 rows after
            // the first. At top = 240, row 0 still shows 40 pixels and row 3 starts at 600.
            for (int row = firstRow; row <= firstRow + viewport.height() / int(cell.height()) + 1; ++row) {
                for (int column = 0; column < columns; ++column) {
                    const int index = row * columns + column;
                    if (index >= kCovers) {
                        break;
                    }
                    // Tiles are rebuilt for every frame, so only the cache carries anything from
                    // one frame to the next.
                    BookCover tile;
                    tile.book.bookId = index + 1;
                    tile.book.readPercent = index % 100;
                    tile.appPath = covers.dir.path();
                    tile.imageKey = QStringLiteral("k");
                    tile.paint(painter, QRectF(QPointF(column * cell.width(), row * cell.height() - top), cell), settings,
                               ColorScheme(), 1, cache);
                }
            }
            painter.end();
            // Inside the frame's time on purpose of the figure: events handled between paints
            // count towards frame_ms_max too.
            QCoreApplication::processEvents();
            worst = std::max(worst, frame.nsecsElapsed() / 1e6);
        }
        cache.waitForDone();
    }
    state.counters["frame_ms_max"] = worst;
    state.counters["peak_rss_mib"] = peakResidentMegabytes();
}
BENCHMARK(BM_PaintCoverGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
