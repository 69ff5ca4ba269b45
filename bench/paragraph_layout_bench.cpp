// Throughput of the paragraph layer that every page of book text stands on.
// BM_LayoutParagraph/latin, /cjk and /han (pure Han, as a Chinese novel): shaping plus
// line breaking of a 100,000-character paragraph at 600 px. The text is varied, as a book's is: words of a made-up 5,000-word
// vocabulary drawn by a Zipf-like law (Latin), clauses of ideographs and kana of random
// lengths (CJK), from a fixed seed; a short sentence repeated would let a shaping cache
// answer every word after the first sentence (lines/s = laid-out lines per second; shaping is redone every
// iteration, as for a new paragraph). BM_PaintPage/*: painting one page of text (about
// 2,000 characters at 18 px into 400 x 600) at device-pixel ratio 2 with plain,
// underlined, blurred-shadow and stroked styles (pages/s).
// BM_LayoutVersusQTextLayout/*: the same paragraph laid out by us and by QTextLayout
// (lines only, justified, same font files), alternating in each iteration; prints both
// rates from the medians and ours / QTextLayout.
// Release reader_core, taskset -c 10, load about 20, six runs each in turns (Dec 2026),
// /han: words shaped with one looked-up plan per run 0.94-1.06x (median 1.01x), before
// 0.84-1.00x (median 0.97x). Release tree, taskset -c 13, load about 18, in turns: /han
// 1.36-1.44x once faces keep their character map answers, before 0.97-0.99x.
#include "bench/peer_tools.h"
#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/paragraph/text_painter.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <random>
#include <vector>

namespace {

const QString latinFamily = QStringLiteral("Bench Sans");
const QString cjkFamily = QStringLiteral("Bench CJK");

const QString latinFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString cjkFont = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");

// What is missing of the fonts; empty once both are registered.
const std::string& registerFonts()
{
    static const std::string missing = [] {
        std::string files = missingFiles({latinFont, cjkFont});
        if (!files.empty()) {
            return files;
        }
        auto read = [](const QString& path) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        };
        FontRegistry::instance().registerFamily(latinFamily, {read(latinFont)});
        FontRegistry::instance().registerFamily(cjkFamily, {read(cjkFont)});
        return files;
    }();
    return missing;
}

// A paragraph of `length` characters that rarely repeats itself, the same every run.
// The texts laid out: Latin words, Japanese (ideographs and kana), and pure Han as a
// Chinese novel has it (ideographs and Chinese punctuation only).
enum TextKind { latinText, cjkText, hanText };

QString variedText(int kind, int length)
{
    std::mt19937 random(7);
    QString out;
    out.reserve(length + 64);
    if (kind != latinText) {
        // Clauses of 4 to 24 characters end in punctuation: common ideographs and kana, or
        // common Chinese characters only.
        const QString letters = kind == hanText
            ? QStringLiteral("的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后"
                             "自以会家可下而过天去能对小多然于心学么之都好看起发当没成只如事把还用第样道想"
                             "作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长儿回位分爱老因很")
            : QStringLiteral("日本語文章組版句読点括弧行末処理確認東京大学研究者時間世界自分仕事問題"
                             "社会場合経済国家政府生活関係理由意味言葉心手目気人物事年月今後前上下中"
                             "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもや"
                             "ゆよらりるれろわをんアイウエオカキクケコサシスセソタチツテト");
        const QString marks = kind == hanText ? QStringLiteral("，，，。！？；：") : QStringLiteral("、。、」「！？");
        while (out.size() < length) {
            const int clause = 4 + int(random() % 21);
            for (int i = 0; i < clause; ++i) {
                out += letters[int(random() % letters.size())];
            }
            out += marks[int(random() % marks.size())];
        }
    } else {
        std::vector<QString> vocabulary;
        for (int i = 0; i < 5000; ++i) {
            QString word;
            const int letters = 1 + int(random() % 9);
            for (int k = 0; k < letters; ++k) {
                word += QChar(u'a' + char16_t(random() % 26));
            }
            vocabulary.push_back(word);
        }
        std::vector<double> weights;
        for (int i = 1; i <= 5000; ++i) {
            weights.push_back(1.0 / i);
        }
        std::discrete_distribution<int> rank(weights.begin(), weights.end());
        while (out.size() < length) {
            out += vocabulary[size_t(rank(random))];
            const unsigned mark = random() % 16;
            out += mark == 0 ? QStringLiteral(". ") : mark == 1 ? QStringLiteral(", ") : QStringLiteral(" ");
        }
    }
    out.truncate(length);
    return out;
}

QString repeated(const QString& piece, int length)
{
    QString out;
    while (out.size() < length) {
        out += piece;
    }
    out.truncate(length);
    return out;
}

TextStyle baseStyle()
{
    TextStyle s;
    s.fontSize = 18;
    s.fontFamilies = QStringList{latinFamily, cjkFamily};
    s.color = Qt::black;
    return s;
}

void BM_LayoutParagraph(benchmark::State& state, int kind)
{
    if (!registerFonts().empty()) {
        state.SkipWithError(registerFonts().c_str());
        return;
    }
    const QString text = variedText(kind, 100000);
    auto span = std::make_shared<TextSpan>(text, baseStyle());
    size_t lines = 0;
    for (auto _ : state) {
        TextPainter painter(span, TextDirection::ltr, TextAlign::justify);
        painter.layout(600, 600);
        lines += painter.computeLineMetrics().size();
    }
    state.counters["lines/s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(state.iterations()) * text.size());
}
BENCHMARK_CAPTURE(BM_LayoutParagraph, latin, latinText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayoutParagraph, cjk, cjkText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayoutParagraph, han, hanText)->Unit(benchmark::kMillisecond);

void BM_LayoutVersusQTextLayout(benchmark::State& state, int kind)
{
    if (!registerFonts().empty()) {
        state.SkipWithError(registerFonts().c_str());
        return;
    }
    const QString text = variedText(kind, 100000);
    auto span = std::make_shared<TextSpan>(text, baseStyle());
    // The system copies of the same files, so both sides shape with the same fonts.
    QFont font(kind != latinText ? QStringLiteral("Noto Sans CJK JP") : QStringLiteral("DejaVu Sans"));
    font.setPixelSize(18);
    QTextOption option;
    option.setAlignment(Qt::AlignJustify);
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        {
            TextPainter painter(span, TextDirection::ltr, TextAlign::justify);
            painter.layout(600, 600);
            benchmark::DoNotOptimize(painter.computeLineMetrics().size());
        }
        ours.push_back(double(timer.nsecsElapsed()));
        timer.restart();
        {
            QTextLayout layout(text, font);
            layout.setTextOption(option);
            layout.beginLayout();
            int lines = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(600);
                ++lines;
            }
            layout.endLayout();
            benchmark::DoNotOptimize(lines);
        }
        theirs.push_back(double(timer.nsecsElapsed()));
    }
    const double oursRate = double(text.size()) / medianOf(ours) * 1e3;  // M chars/s
    const double theirRate = double(text.size()) / medianOf(theirs) * 1e3;
    state.counters["ours M/s"] = oursRate;
    state.counters["QTextLayout M/s"] = theirRate;
    state.counters["ours/QTextLayout"] = theirRate > 0 ? oursRate / theirRate : 0;
}
BENCHMARK_CAPTURE(BM_LayoutVersusQTextLayout, latin, latinText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayoutVersusQTextLayout, cjk, cjkText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LayoutVersusQTextLayout, han, hanText)->Unit(benchmark::kMillisecond);

void BM_PaintPage(benchmark::State& state, int kind)
{
    if (!registerFonts().empty()) {
        state.SkipWithError(registerFonts().c_str());
        return;
    }
    TextStyle s = baseStyle();
    if (kind == 1) {
        s.decoration = TextDecoration{TextDecoration::underline};
    } else if (kind == 2) {
        s.shadows = QList<TextShadow>{TextShadow{QPointF(1, 1), QColor(0, 0, 0, 128), 3}};
    } else if (kind == 3) {
        s.foreground = TextPaint{Qt::black, TextPaint::Style::stroke, 1, 0};
    }
    auto span = std::make_shared<TextSpan>(
        repeated(QStringLiteral("A page of book text, painted glyph run by glyph run at twice the pixels. "), 2000), s);
    TextPainter painter(span, TextDirection::ltr, TextAlign::justify);
    painter.layout(400, 400);
    QImage image(800, 1200, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter p(&image);
        painter.paint(p, QPointF(0, 0));
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_PaintPage, plain, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaintPage, underlined, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaintPage, shadowed, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaintPage, stroked, 3)->Unit(benchmark::kMillisecond);

}  // namespace
