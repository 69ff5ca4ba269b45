// Speech-bubble detection of one page at its analysis size (1600 x 1200, the cap), on the
// bubble engine the worker thread runs.
//
// BM_DetectPage/<target>: decode-free detection (preprocessing, one inference, the mask
// decoder) of a page with four bubbles; target 0 is the CPU, 1 OpenCV's OpenCL target when
// the machine has a device (skipped otherwise). The model is the stand-in the tests make
// (tests/app/service/image_enhancement/make_bubble_model.py, element-wise ops only, far
// lighter than a real segmentation network); the real model is measured instead when it
// is installed as assets/models/bubbles/fast_1024.onnx with its .sha256 beside it, and the
// counter real_weights says so. peak_rss_added_MiB is the growth of the peak resident set
// over the run. BM_DecodeMasks: the decoder alone on the page's logits.
//
// Run: build/test/bench/bubble_detection_bench (a Release build gives the real figures).
#include "app/service/image_enhancement/bubble_detection_engine.h"
#include "app/service/image_enhancement/dnn_enhancement_session.h"
#include "app/service/image_enhancement/enhancement_model_files.h"
#include "bench/resident_memory.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString benchBubbleModel(bool* real)
{
    const QString asset = EnhancementModelFiles::assetRoot() + QLatin1Char('/') + QLatin1String(BubbleModelFile::kAsset);
    if (QFile::exists(asset)) {
        *real = true;
        static QTemporaryDir copyFolder;
        const QString copy = copyFolder.path() + QStringLiteral("/model.onnx");
        QFile::copy(asset, copy);
        return copy;
    }
    *real = false;
    static QTemporaryDir folder;
    static const QString made = [] {
        const QString target = folder.path() + QStringLiteral("/bubbles.onnx");
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(TARVO_TEST_FIXTURES "/../app/service/image_enhancement/make_bubble_model.py"), target});
        return python.waitForFinished(120000) && python.exitCode() == 0 ? target : QString();
    }();
    return made;
}

QByteArray benchBubblePage()
{
    QImage page(1600, 1200, QImage::Format_RGBA8888);
    page.fill(QColor(40, 40, 40));
    QPainter painter(&page);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (int i = 0; i < 4; ++i) {
        painter.drawEllipse(QPointF(250 + i * 350, 300 + (i % 2) * 500), 140, 90);
    }
    painter.end();
    QByteArray pixels;
    for (int y = 0; y < page.height(); ++y) {
        pixels.append(reinterpret_cast<const char*>(page.constScanLine(y)), qsizetype(page.width()) * 4);
    }
    return pixels;
}

// Sessions on the chosen target only, so the probe never mixes in the other one.
struct OneTargetFactory : EnhancementSessionFactory {
    bool hardware = false;
    DnnEnhancementSessionFactory real;
    QStringList availableProviders() override { return {QStringLiteral("CPU")}; }
    std::unique_ptr<EnhancementSession> create(const QString& path, EnhancementProvider, int intra, int inter) override
    {
        return real.create(path, hardware ? EnhancementProvider::hardware : EnhancementProvider::cpu, intra, inter);
    }
};

void BM_DetectPage(benchmark::State& state)
{
    const bool hardware = state.range(0) == 1;
    auto factory = std::make_shared<OneTargetFactory>();
    factory->hardware = hardware;
    if (hardware && !factory->real.availableProviders().contains(hardwareProviderName())) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    bool real = false;
    const QString path = benchBubbleModel(&real);
    if (path.isEmpty()) {
        state.SkipWithError("no model");
        return;
    }
    QTemporaryDir markers;
    const BubbleModelFile model{path, markers.path()};
    BubbleDetectionEngine engine({factory, {}, QStringLiteral("bench")});
    const QByteArray pixels = benchBubblePage();
    const double before = peakResidentMegabytes();
    qsizetype regions = 0;
    for (auto _ : state) {
        const auto found = engine.detect(model, pixels, 1600, 1200, [] { return false; });
        regions = found ? found->size() : -1;
        benchmark::DoNotOptimize(regions);
    }
    state.counters["regions"] = double(regions);
    state.counters["real_weights"] = real ? 1 : 0;
    state.counters["peak_rss_added_MiB"] = peakResidentMegabytes() - before;
}
BENCHMARK(BM_DetectPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeMasks(benchmark::State& state)
{
    std::vector<float> logits(size_t(BubbleDetectionDecoder::kLogitCount), -6.0f);
    const std::vector<float> input = BubbleDetectionEngine::preprocess(benchBubblePage(), 1600, 1200);
    for (size_t i = 0; i < input.size(); ++i) {
        logits[i * 3] = input[i];
        logits[i * 3 + 2] = input[i] + 0.5f;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(BubbleDetectionDecoder::fast(logits, 1600, 1200));
    }
}
BENCHMARK(BM_DecodeMasks)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
