// Page image processing: the smooth filter's resampling, edge trimming and the smart
// background colour.
//
// BM_Resample/<filter>/<linear>: a 3000 x 4500 page (premultiplied RGBA in memory) to
// 1240 wide with SeparableResampler, as a resample task does after decoding. Mpx_per_s
// counts source megapixels a second; work_MiB is the memory a task holds beyond source and
// result (the ring of taps rows and, in linear light, one source row of floats). The peer
// is ImageMagick on the same pixels in the same run: `convert -size 3000x4500 -depth 8
// rgba:page.raw -filter Triangle|Mitchell|Lanczos -resize 1240x rgba:out.raw`, with
// `-colorspace RGB ... -colorspace sRGB` around the resize for linear light; its time
// includes reading and writing the raw files in a RAM folder (tens of MB, a few ms).
// ImageMagick threads its resize over every core; ours is one thread, so pin the run
// (`taskset -c 1`) to compare like with like.
//
// BM_EdgeTrimBatch and BM_SmartBackgroundBatch: 100 encoded PNG pages of 1200 x 1800 with
// margins, measured one after another as a batch worker does (decode, reduce to 300 or
// 320 px, measure). ms per batch of 100.
//
// Release build of only this program, `taskset -c 1` (ImageMagick pinned with it), Debian
// 12 with ImageMagick 6.9 Q16, a loaded 8-core machine (load 16), ms ours / ImageMagick:
// bilinear 244 / 2999 (48 Mpx/s), bicubic 447 / 3334, lanczos 637 / 3981; in linear
// light 572 / 4816, 490 / 4498, 469 / 3430. Work beyond source and result 0.13 to 0.37 MiB
// a task (7 to 17 taps); a task holds about 60 MiB at its peak, nearly all of it the full
// 3000 x 4500 source. Trimming 100 pages: 4.6 s; background colours of 100 pages: 4.2 s,
// both nearly all PNG decoding.
#include "app/service/edge_trim_service.h"
#include "app/service/separable_resampler.h"
#include "app/service/smart_background_color_service.h"
#include "bench/peer_tools.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <random>

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 4500;
constexpr int kTarget = 1240;

QImage makePage(int width, int height)
{
    QImage page(width, height, QImage::Format_RGBA8888_Premultiplied);
    page.fill(QColor(250, 246, 238));
    QPainter painter(&page);
    painter.setRenderHint(QPainter::Antialiasing);
    std::mt19937 random(11);
    const int margin = width / 16;
    for (int panel = 0; panel < 6; ++panel) {
        const QRect box(margin + (panel % 2) * (width - 2 * margin) / 2, margin + (panel / 2) * (height - 2 * margin) / 3,
                        (width - 2 * margin) / 2 - 20, (height - 2 * margin) / 3 - 20);
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        gradient.setColorAt(0, QColor::fromHsv(int(random() % 360), 120, 230));
        gradient.setColorAt(1, QColor::fromHsv(int(random() % 360), 160, 110));
        painter.fillRect(box, gradient);
        painter.setPen(QPen(Qt::black, std::max(2, width / 500)));
        painter.drawRect(box);
        for (int stroke = 0; stroke < 80; ++stroke) {
            painter.setPen(QPen(QColor(20, 20, 20), 1 + int(random() % 4)));
            const QPoint a(box.left() + int(random() % std::max(1, box.width())), box.top() + int(random() % std::max(1, box.height())));
            painter.drawLine(a, a + QPoint(int(random() % 120) - 60, int(random() % 40) - 20));
        }
    }
    return page;
}

const QByteArray& pagePixels()
{
    static const QByteArray pixels = [] {
        const QImage page = makePage(kWidth, kHeight);
        return QByteArray(reinterpret_cast<const char*>(page.constBits()), page.sizeInBytes());
    }();
    return pixels;
}

QString rawPagePath()
{
    static const QString path = [] {
        const QString file = ramFolder() + QStringLiteral("/tarvo_resample_bench_page.raw");
        QFile out(file);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(pagePixels());
        }
        return file;
    }();
    return path;
}

const char* peerFilter(ResampleAlgorithm algorithm)
{
    switch (algorithm) {
    case ResampleAlgorithm::bilinear:
        return "Triangle";
    case ResampleAlgorithm::bicubic:
        return "Mitchell";
    case ResampleAlgorithm::lanczos:
        return "Lanczos";
    }
    return "Triangle";
}

void BM_Resample(benchmark::State& state)
{
    const auto algorithm = static_cast<ResampleAlgorithm>(state.range(0));
    const bool linear = state.range(1) != 0;
    const QByteArray& pixels = pagePixels();
    QStringList peer{QStringLiteral("-size"), QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), QStringLiteral("-depth"),
                     QStringLiteral("8"), QStringLiteral("rgba:") + rawPagePath()};
    if (linear) {
        peer << QStringLiteral("-colorspace") << QStringLiteral("RGB");
    }
    peer << QStringLiteral("-filter") << QString::fromLatin1(peerFilter(algorithm)) << QStringLiteral("-resize")
         << QStringLiteral("%1x").arg(kTarget);
    if (linear) {
        peer << QStringLiteral("-colorspace") << QStringLiteral("sRGB");
    }
    peer << QStringLiteral("rgba:") + ramFolder() + QStringLiteral("/tarvo_resample_bench_out.raw");
    PeerTimes times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto result = SeparableResampler::resample(pixels, kWidth, kHeight, kTarget, algorithm, linear);
        benchmark::DoNotOptimize(result);
        times.addOurs(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        times.addPeer("imagemagick", timeTool(QStringLiteral("convert"), peer));
        state.ResumeTiming();
    }
    const std::vector<SeparableResampler::Contribution> vertical =
        SeparableResampler::contributions(kHeight, *SeparableResampler::targetHeight(kWidth, kHeight, kTarget), algorithm);
    size_t taps = 1;
    for (const auto& c : vertical) {
        taps = std::max(taps, c.weights.size());
    }
    const double work = (static_cast<double>(taps) * kTarget * 4 * sizeof(float) + (linear ? kWidth * 4 * sizeof(float) : 0)) /
                        (1024.0 * 1024.0);
    const int targetHeight = *SeparableResampler::targetHeight(kWidth, kHeight, kTarget);
    state.counters["work_MiB"] = work;
    // What one task holds at its peak: the source pixels, the result and the work.
    state.counters["task_MiB"] =
        (static_cast<double>(kWidth) * kHeight * 4 + static_cast<double>(kTarget) * targetHeight * 4) / (1024.0 * 1024.0) + work;
    state.counters["taps"] = static_cast<double>(taps);
    state.counters["Mpx_per_s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    times.report(state, resampleAlgorithmName(algorithm).toStdString() + (linear ? " linear light" : ""));
}
BENCHMARK(BM_Resample)
    ->ArgsProduct({{int(ResampleAlgorithm::bilinear), int(ResampleAlgorithm::bicubic), int(ResampleAlgorithm::lanczos)}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

const QList<QByteArray>& batchPages()
{
    static const QList<QByteArray> pages = [] {
        QList<QByteArray> list;
        const QImage page = makePage(1200, 1800).convertToFormat(QImage::Format_RGB32);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        page.save(&buffer, "PNG");
        for (int i = 0; i < 100; ++i) {
            list.append(QByteArray(png.constData(), png.size())); // separate arrays, like read files
        }
        return list;
    }();
    return pages;
}

void BM_EdgeTrimBatch(benchmark::State& state)
{
    const QList<QByteArray>& pages = batchPages();
    for (auto _ : state) {
        for (const QByteArray& bytes : pages) {
            benchmark::DoNotOptimize(EdgeTrimService::measureEncoded(bytes, true, false));
        }
    }
    state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_EdgeTrimBatch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SmartBackgroundBatch(benchmark::State& state)
{
    const QList<QByteArray>& pages = batchPages();
    for (auto _ : state) {
        for (const QByteArray& bytes : pages) {
            benchmark::DoNotOptimize(SmartBackgroundColorService::computeColor(bytes));
        }
    }
    state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_SmartBackgroundBatch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
