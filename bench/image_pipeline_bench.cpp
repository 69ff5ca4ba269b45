// Page decoding and the zoomed canvas, the two costs a comic or PDF reader pays per page.
//
// BM_DecodePipeline/<format>/<width>: a 3000 x 2000 (6 megapixel) page through
// ReaderImageCodec (the codec behind every page source and decodeUiImage) at full size
// (width 0) and at a display width of 1200; BM_DecodeQImageReader: the same bytes through
// QImageReader in the same run (setScaledSize for the display width). QImageReader has no
// AVIF reader on Debian 12, so AVIF has only the pipeline's number (libavif).
// The codec decodes a JPEG straight at the wanted size (as QImageReader with a scaled size
// does) and every other format at full size, then scales by drawing, as animated pictures
// need.
// Release build, Debian 12, a loaded 8-core machine (load about 20), one pinned core, in
// ms, pipeline / QImageReader: JPEG 32 / 32 full, 29 / 30 display; PNG 116 / 107 full,
// 193 / 189 display; WebP 67 / 54 full, 66 / 72 display; AVIF 51 full, 62 display (no peer).
// Through the decoding service at display size, A B A B: JPEG 0.99x, PNG 1.08x, WebP 0.94x
// QImageReader; AVIF 92 ms median (34 ms on two cores: libavif uses a second thread).
//
// BM_PageDecodeService/<format>: the path a comic page takes in the reader, a file through
// ComicImageDecoderService::sourceImageProvider at the display width (its worker round trip
// included), against QImageReader on the same file with setScaledSize, A B A B in one run:
// "vs_qimagereader" is ours over QImageReader (for AVIF there is no peer here).
//
// BM_ZoomCanvasFrame4x: one frame of a 1200 x 900 zoom canvas at scale 4 over a page
// image (the paint of the zoomed surface into an image of the canvas's size).
// Set TARVO_BENCH_SNAPSHOT=/path.png to keep that frame as a picture.
#include "app/user_widget/read_widget/reader_raw_image.h"
#include "app/user_widget/scrollable_zoom_canvas.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/reader_image_codec.h"
#include "app/service/reader_image_source.h"
#include "bench/peer_tools.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <avif/avif.h>

#include <map>
#include <random>

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;
constexpr int kDisplayWidth = 1200;

// A page with panels, text-like strokes and grain, so every codec has real work.
QImage makePage()
{
    QImage page(kWidth, kHeight, QImage::Format_RGB32);
    page.fill(QColor(245, 240, 230));
    QPainter painter(&page);
    painter.setRenderHint(QPainter::Antialiasing);
    std::mt19937 random(7);
    for (int panel = 0; panel < 6; ++panel) {
        const QRect box(60 + (panel % 3) * 980, 60 + (panel / 3) * 980, 900, 900);
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        gradient.setColorAt(0, QColor::fromHsv(int(random() % 360), 120, 230));
        gradient.setColorAt(1, QColor::fromHsv(int(random() % 360), 160, 120));
        painter.fillRect(box, gradient);
        painter.setPen(QPen(Qt::black, 6));
        painter.drawRect(box);
        for (int stroke = 0; stroke < 120; ++stroke) {
            painter.setPen(QPen(QColor(20, 20, 20), 2 + int(random() % 4)));
            const QPoint a(box.left() + int(random() % 900), box.top() + int(random() % 900));
            painter.drawLine(a, a + QPoint(int(random() % 120) - 60, int(random() % 40) - 20));
        }
    }
    painter.end();
    for (int y = 0; y < kHeight; y += 2) {
        auto* row = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = 0; x < kWidth; x += 3) {
            const int grain = int(random() % 17) - 8;
            const QRgb p = row[x];
            row[x] = qRgb(std::clamp(qRed(p) + grain, 0, 255), std::clamp(qGreen(p) + grain, 0, 255),
                          std::clamp(qBlue(p) + grain, 0, 255));
        }
    }
    return page;
}

QByteArray encodeAvif(const QImage& page)
{
    avifImage* image = avifImageCreate(uint32_t(page.width()), uint32_t(page.height()), 8, AVIF_PIXEL_FORMAT_YUV420);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    const QImage rgba = page.convertToFormat(QImage::Format_RGBA8888);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.pixels = const_cast<uint8_t*>(rgba.constBits());
    rgb.rowBytes = uint32_t(rgba.bytesPerLine());
    avifImageRGBToYUV(image, &rgb);
    avifEncoder* encoder = avifEncoderCreate();
    encoder->speed = 10;
    encoder->minQuantizer = 20; // lossy, as comics are shipped
    encoder->maxQuantizer = 40;
    encoder->maxThreads = 1;
    avifRWData output = AVIF_DATA_EMPTY;
    QByteArray bytes;
    if (avifEncoderWrite(encoder, image, &output) == AVIF_RESULT_OK) {
        bytes = QByteArray(reinterpret_cast<const char*>(output.data), qsizetype(output.size));
    }
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    return bytes;
}

const QByteArray& encoded(const std::string& format)
{
    static std::map<std::string, QByteArray> cache;
    auto found = cache.find(format);
    if (found == cache.end()) {
        static const QImage page = makePage();
        QByteArray bytes;
        if (format == "AVIF") {
            bytes = encodeAvif(page);
        } else {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            page.save(&buffer, format.c_str(), format == "PNG" ? -1 : 85);
        }
        found = cache.emplace(format, bytes).first;
    }
    return found->second;
}

const char* kFormats[] = {"JPEG", "PNG", "WEBP", "AVIF"};

void BM_DecodePipeline(benchmark::State& state)
{
    const std::string format = kFormats[state.range(0)];
    const QByteArray& bytes = encoded(format);
    const std::optional<int> width = state.range(1) > 0 ? std::optional<int>(int(state.range(1))) : std::nullopt;
    state.SetLabel(format + (width ? " display" : " full"));
    for (auto _ : state) {
        std::unique_ptr<ReaderImageCodec> codec =
            format == "AVIF" ? ReaderImageCodec::resized(ReaderImageCodec::avif(bytes),
                                                         [width](int w, int) {
                                                             return ReaderTargetSize{std::min(w, width.value_or(w)), std::nullopt};
                                                         })
                             : ReaderImageCodec::fromBytes(bytes, width);
        benchmark::DoNotOptimize(codec->nextFrame().image.constBits());
    }
    state.counters["bytes"] = double(bytes.size());
}

void BM_DecodeQImageReader(benchmark::State& state)
{
    const std::string format = kFormats[state.range(0)];
    const QByteArray& bytes = encoded(format);
    state.SetLabel(format + (state.range(1) > 0 ? " display" : " full"));
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        if (state.range(1) > 0) {
            reader.setScaledSize(QSize(int(state.range(1)), int(state.range(1)) * kHeight / kWidth));
        }
        const QImage image = reader.read();
        if (image.isNull()) {
            state.SkipWithError("QImageReader cannot read this format here");
            break;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
}

void decodeArgs(benchmark::internal::Benchmark* b)
{
    for (int format = 0; format < 4; ++format) {
        for (int width : {0, kDisplayWidth}) {
            b->Args({format, width});
        }
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DecodePipeline)->Apply(decodeArgs);
BENCHMARK(BM_DecodeQImageReader)->Apply(decodeArgs);

// The page of `format` as a file, the way a comic's pages lie in its folder.
QString pageFile(const std::string& format)
{
    static QTemporaryDir folder(ramFolder() + QStringLiteral("/tarvo-decode-XXXXXX"));
    const QString path = folder.filePath(QStringLiteral("page.") + QString::fromStdString(format).toLower());
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(encoded(format));
    }
    return path;
}

void BM_PageDecodeService(benchmark::State& state)
{
    const std::string format = kFormats[state.range(0)];
    const QString path = pageFile(format);
    state.SetLabel(format + " display");
    PeerTimes times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::shared_ptr<ReaderImageSource> source =
            ComicImageDecoderService::sourceImageProvider(std::nullopt, path, kDisplayWidth);
        const SharedReaderImageCodec codec = QCoro::waitFor(source->load());
        const QImage image = codec->nextFrame().image;
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        if (image.width() != kDisplayWidth) {
            state.SkipWithError("the service did not decode at the display width");
            break;
        }
        state.PauseTiming();
        timer.restart();
        QImageReader reader(path);
        reader.setScaledSize(QSize(kDisplayWidth, kDisplayWidth * kHeight / kWidth));
        const QImage peer = reader.read();
        times.addPeer("qimagereader", peer.isNull() ? std::nullopt : std::optional<double>(double(timer.nsecsElapsed()) / 1e9));
        state.ResumeTiming();
    }
    times.report(state);
}
BENCHMARK(BM_PageDecodeService)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZoomCanvasFrame4x(benchmark::State& state)
{
    auto* page = new ReaderRawImage;
    QImage decoded = ReaderImageCodec::fromBytes(encoded("JPEG"), 1800)->nextFrame().image;
    page->setImage(decoded);
    page->setFit(BoxFit::contain);
    ZoomTransformation transformation;
    ScrollableZoomCanvas canvas(page, &transformation, nullptr);
    canvas.resize(1200, 900);
    canvas.show();
    transformation.setValue({4.0, QPointF(-1800, -1350)});
    QImage frame(1200, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        canvas.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    if (const QByteArray path = qgetenv("TARVO_BENCH_SNAPSHOT"); !path.isEmpty()) {
        frame.save(QString::fromLocal8Bit(path));
    }
}
BENCHMARK(BM_ZoomCanvasFrame4x)->Unit(benchmark::kMillisecond);

} // namespace
