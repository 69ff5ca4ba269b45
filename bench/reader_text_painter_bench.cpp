// Painting book text through the reader's layers. BM_ReaderPaintPage/*: one page of text
// (about 2,000 characters at 18 px into 400 x 600) at device-pixel ratio 2 with plain,
// underlined (joined, snapped underlines), shadowed and stroked spans (pages/s); the
// layers are built on the first paint and reused, as a page repaints. BM_ReaderFirstPaint:
// the same underlined page laid out again before every paint, so every paint rebuilds the
// layers (the cost of a page's first appearance). BM_AdaptPunctuation/*: the horizontal
// punctuation rewrite of a 2,000-character paragraph without and with vertical
// punctuation (paragraphs/s).
#include "bench/peer_tools.h"
#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/reader_horizontal_punctuation/reader_horizontal_punctuation.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QImage>
#include <QPainter>

namespace {

const QString latinFamily = QStringLiteral("Reader Bench Sans");

const QString latinFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

// What is missing of the font; empty once it is registered.
const std::string& registerFonts()
{
    static const std::string missing = [] {
        std::string files = missingFiles({latinFont});
        if (files.empty()) {
            QFile f(latinFont);
            f.open(QIODevice::ReadOnly);
            FontRegistry::instance().registerFamily(latinFamily, {f.readAll()});
        }
        return files;
    }();
    return missing;
}

// The piece over and over, cut to the length.
QString repeated(const QString& piece, int length)
{
    return piece.repeated(length / int(piece.size()) + 1).left(length);
}

enum class Kind { plain, underlined, shadowed, stroked };

std::shared_ptr<const InlineSpan> page(Kind kind)
{
    TextStyle s;
    s.fontSize = 18;
    s.fontFamilies = QStringList{latinFamily};
    s.color = Qt::black;
    std::optional<ReaderTextStroke> stroke;
    switch (kind) {
    case Kind::plain:
        break;
    case Kind::underlined:
        s.decoration = TextDecoration{TextDecoration::underline};
        break;
    case Kind::shadowed:
        s.shadows = QList<TextShadow>{TextShadow{QPointF(1, 1), QColor(0, 0, 0, 120), 0}};
        break;
    case Kind::stroked:
        stroke = ReaderTextStroke{0.8, Qt::blue};
        break;
    }
    // Many spans of one style, as inline layout makes them, so that joining has work.
    std::vector<std::shared_ptr<const InlineSpan>> words;
    const QString text = repeated(QStringLiteral("The quick brown fox jumps over the lazy dog. "), 2000);
    for (qsizetype i = 0; i < text.size(); i += 20) {
        words.push_back(std::make_shared<ReaderTextSpan>(text.mid(i, 20), s,
                                                         std::vector<std::shared_ptr<const InlineSpan>>{}, stroke));
    }
    return std::make_shared<TextSpan>(QString(), std::nullopt, std::move(words));
}

void BM_ReaderPaintPage(benchmark::State& state, Kind kind)
{
    if (!registerFonts().empty()) {
        state.SkipWithError(registerFonts().c_str());
        return;
    }
    ReaderTextPainter painter(page(kind));
    painter.layout(0, 400);
    QImage image(800, 1200, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter canvas(&image);
        painter.paint(canvas, QPointF(0, 0));
    }
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReaderFirstPaint(benchmark::State& state)
{
    if (!registerFonts().empty()) {
        state.SkipWithError(registerFonts().c_str());
        return;
    }
    ReaderTextPainter painter(page(Kind::underlined));
    QImage image(800, 1200, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        painter.layout(0, 400);
        image.fill(Qt::white);
        QPainter canvas(&image);
        painter.paint(canvas, QPointF(0, 0));
    }
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AdaptPunctuation(benchmark::State& state, bool vertical)
{
    const QString text = vertical
        ? repeated(QStringLiteral("约翰．史密斯说，我们都知道他说｜｜这句话很长，不能再说了。"), 2000)
        : repeated(QStringLiteral("他说，我们都知道这句话很长，不能再说了。"), 2000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReaderHorizontalPunctuation::adapt(text));
    }
    state.counters["paragraphs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReaderPaintPage, plain, Kind::plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReaderPaintPage, underlined, Kind::underlined)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReaderPaintPage, shadowed, Kind::shadowed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReaderPaintPage, stroked, Kind::stroked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderFirstPaint)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AdaptPunctuation, horizontal, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AdaptPunctuation, vertical, true)->Unit(benchmark::kMicrosecond);
