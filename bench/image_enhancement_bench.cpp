// 2x page enhancement on the worker thread's engine, and the sharpen filter.
//
// BM_EnhanceTile/<model>/<threads> and BM_EnhancePage/<model>/<threads>: one tile (64, 128
// or 192 pixels square plus margin) and one bounded page (1182 x 886, the size a page is
// reduced to before enhancement) through each model on the CPU, with OpenCV's thread
// count at 1, 2 and every core (0). model 0 is the 8-bit waifu2x model, 1 the float
// waifu2x model, 2 ACNet. The models are the stand-ins the tests make
// (tests/app/service/image_enhancement/make_test_models.py: delta convolutions and a
// nearest doubling, far lighter than the real networks); when the real weights are found
// under assets/models/ (with their .sha256 files) they are measured instead, and the
// counter real_weights says so. peak_rss_added_MiB is the growth of the peak resident set
// over one page, the page's source and result included.
//
// BM_SharpenPage: the sharpen filter on a 2364 x 1772 page (a bounded page drawn at 2x),
// which must stay well under 100 ms.
//
// Run: build/test/bench/image_enhancement_bench (a Release build gives the real figures).
#include "app/service/image_enhancement/dnn_enhancement_session.h"
#include "app/service/image_enhancement/enhancement_model_files.h"
#include "app/service/image_enhancement/image_enhancement_engine.h"
#include "app/service/image_enhancement/sharpen_filter.h"
#include "app/service/image_enhancement/waifu2x_model.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <opencv2/core.hpp>

namespace {

constexpr int kPageWidth = 1182;
constexpr int kPageHeight = 886;

struct BenchModel {
    const char* asset;
    ImageEnhancementMethod method;
    int tile;
};

constexpr BenchModel kModels[] = {{"waifu2x/upconv_7_art_scale2.onnx", ImageEnhancementMethod::waifu2x, 64},
                                  {"waifu2x/upconv_7_art_scale2_float.onnx", ImageEnhancementMethod::waifu2x, 128},
                                  {"acnet/acnet_hdn0_2x.onnx", ImageEnhancementMethod::acnet, 192}};

QString standInFolder()
{
    static QTemporaryDir folder;
    static const bool made = [] {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(TARVO_TEST_FIXTURES "/../app/service/image_enhancement/make_test_models.py"),
                      folder.path()});
        return python.waitForFinished(120000) && python.exitCode() == 0;
    }();
    return made ? folder.path() : QString();
}

// The real weights when they are there, else the stand-in.
std::pair<QString, bool> modelPath(const BenchModel& model)
{
    const QString real = EnhancementModelFiles::assetRoot() + QStringLiteral("/assets/models/") + QLatin1String(model.asset);
    if (QFile::exists(real)) {
        return {real, true};
    }
    return {standInFolder() + QLatin1Char('/') + QString::fromLatin1(model.asset).section(QLatin1Char('/'), 1), false};
}

QByteArray noisePage(int width, int height)
{
    QRandomGenerator random(5);
    QByteArray pixels(qsizetype(width) * height * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<char>(i % 4 == 3 ? 255 : random.bounded(256));
    }
    return pixels;
}

double peakResidentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

const EnhancementCancelTest never = [] { return false; };

std::optional<QByteArray> enhance(ImageEnhancementEngine& engine, EnhancementSession& session, const BenchModel& model,
                                  const QString& path, const QByteArray& pixels, int width, int height)
{
    if (model.tile == 64) {
        return Waifu2xModel::upscale(path, pixels, width, height, never, &session, engine.factory());
    }
    return engine.floatUpscale(session, model.method, pixels, width, height, never);
}

void runEnhance(benchmark::State& state, int width, int height)
{
    const BenchModel& model = kModels[state.range(0)];
    const auto [path, real] = modelPath(model);
    ImageEnhancementEngine engine;
    cv::setNumThreads(static_cast<int>(state.range(1)) == 0 ? -1 : static_cast<int>(state.range(1)));
    auto session = engine.factory().create(path, EnhancementProvider::cpu, 1, 1);
    if (width == 0) {
        width = height = model.tile;
    }
    const QByteArray pixels = noisePage(width, height);
    double peak = 0;
    for (auto _ : state) {
        resetPeak();
        const double before = peakResidentMegabytes();
        auto out = enhance(engine, *session, model, path, pixels, width, height);
        benchmark::DoNotOptimize(out);
        peak = std::max(peak, peakResidentMegabytes() - before);
    }
    state.counters["real_weights"] = real ? 1 : 0;
    state.counters["peak_rss_added_MiB"] = peak;
    cv::setNumThreads(enhancementIntraOpThreads());
}

void BM_EnhanceTile(benchmark::State& state)
{
    runEnhance(state, 0, 0);
}

void BM_EnhancePage(benchmark::State& state)
{
    runEnhance(state, kPageWidth, kPageHeight);
}

void BM_SharpenPage(benchmark::State& state)
{
    const QByteArray pixels = noisePage(2 * kPageWidth, 2 * kPageHeight);
    for (auto _ : state) {
        auto out = SharpenFilter::apply(pixels, 2 * kPageWidth, 2 * kPageHeight, never);
        benchmark::DoNotOptimize(out);
    }
}

void modelsAndThreads(benchmark::internal::Benchmark* bench)
{
    for (int model = 0; model < 3; ++model) {
        for (int threads : {1, 2, 0}) {
            bench->Args({model, threads});
        }
    }
}

} // namespace

BENCHMARK(BM_EnhanceTile)->Apply(modelsAndThreads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnhancePage)->Apply(modelsAndThreads)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SharpenPage)->Unit(benchmark::kMillisecond);
