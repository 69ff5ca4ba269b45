// Style work of one chapter.
// BM_CascadeChapter: computed styles of a 5,000-element chapter against a class-heavy
// sheet of about 200 KB, parents first as layout asks (items/s = elements per second;
// each iteration uses a fresh sheet copy, so nothing comes from the memo).
// BM_CascadeSection: the same over a real section and its style sheets read from an
// unpacked book (TARVO_BENCH_CASCADE_SECTION=<folder>/<path of the section in the book>,
// e.g. the manual's ch510: unzip bench/make_manual_book.sh's book into /tmp/m and name
// /tmp/m/EPUB/text/ch510.xhtml); skipped without it.
// BM_TypographySection: the reader typography's whole pass over that section, the
// cascade included (ms per pass; BM_CascadeSection is the cascade's share of it).
// BM_ParseBrokenSheet: salvage parsing of a 1 MB sheet with a broken declaration in
// every tenth rule (bytes/s of CSS text).
#include "reader_core/src/css/parsed_reader_css.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/css/css_source_reader.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QEventLoop>

#include <optional>

namespace {

QString classHeavySheet(int targetBytes, bool broken)
{
    QString css;
    int i = 0;
    while (css.size() < targetBytes) {
        css += QStringLiteral(".calibre%1 { display: block; font-size: 1.%2em; line-height: 1.2; margin: 0 0 %3pt; "
                              "text-indent: 1.5em; text-align: justify; color: rgb(%4, 0, 0)%5 }\n")
                   .arg(i)
                   .arg(i % 10)
                   .arg(i % 7)
                   .arg(i % 255)
                   .arg(broken && i % 10 == 0 ? QStringLiteral("; width: ; *zoom: 1") : QString());
        if (i % 50 == 0) {
            css += QStringLiteral("p.calibre%1 span + span, div > .calibre%1:first-child { font-weight: bold }\n").arg(i);
        }
        ++i;
    }
    return css;
}

class OneFile : public CssSourceReader {
public:
    QString text;
    QCoro::Task<QString> readCssText(const QString&) override { co_return text; }
};

// Files under one folder, by their path in the book.
class FolderFiles : public CssSourceReader {
public:
    QString folder;
    QCoro::Task<QString> readCssText(const QString& path) override
    {
        QFile file(folder + u'/' + path);
        if (!file.open(QIODevice::ReadOnly)) {
            co_return QString();
        }
        co_return QString::fromUtf8(file.readAll());
    }
};

template <typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> result;
    QEventLoop loop;
    [](QCoro::Task<T> t, std::optional<T>& out, QEventLoop& l) -> QCoro::Task<> {
        out.emplace(co_await t);
        l.quit();
    }(std::move(task), result, loop);
    if (!result) {
        loop.exec();
    }
    return std::move(*result);
}

void BM_CascadeChapter(benchmark::State& state)
{
    auto source = std::make_shared<OneFile>();
    source->text = classHeavySheet(200 * 1024, false);
    QString body;
    for (int i = 0; i < 2500; ++i) {
        body += QStringLiteral("<p class=\"calibre%1 x\">Text <span class=\"calibre%2\">more</span></p>").arg(i % 900).arg(i % 50);
    }
    auto document = ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                                                         "<link rel=\"stylesheet\" href=\"s.css\"/></head><body>")
                                              + body + QStringLiteral("</body></html>"),
                                          QStringLiteral("c.xhtml"));
    const CssEnvironment env{800, 600, 16, false};
    int elements = 0;
    for (auto _ : state) {
        auto sheet = wait(ReaderStyleSheet::load(source, *document));
        std::vector<std::pair<const ReaderNode*, CssComputedStylePtr>> stack;
        elements = 0;
        CssComputedStylePtr rootStyle = sheet->compute(document->root(), env);
        for (const ReaderNode* node : document->root().descendants()) {
            if (!node->isElement()) {
                continue;
            }
            while (!stack.empty() && stack.back().first != node->parent()) {
                stack.pop_back();
            }
            const CssComputedStylePtr& parent = stack.empty() ? rootStyle : stack.back().second;
            stack.emplace_back(node, sheet->compute(*node, env, parent));
            ++elements;
        }
        benchmark::DoNotOptimize(stack);
    }
    state.SetItemsProcessed(state.iterations() * elements);
    state.counters["elements"] = elements;
}
BENCHMARK(BM_CascadeChapter)->Unit(benchmark::kMillisecond);

// Cascades every element of the document parents first, as layout asks; answers the count.
int cascadeCssBenchDocument(ReaderStyleSheet& sheet, const ReaderDocument& document, const CssEnvironment& env)
{
    std::vector<std::pair<const ReaderNode*, CssComputedStylePtr>> stack;
    int elements = 0;
    for (const ReaderNode* node : document.root().descendants()) {
        if (!node->isElement()) {
            continue;
        }
        while (!stack.empty() && stack.back().first != node->parent()) {
            stack.pop_back();
        }
        const CssComputedStylePtr parent = stack.empty() ? CssComputedStylePtr() : stack.back().second;
        stack.emplace_back(node, sheet.compute(*node, env, parent));
        ++elements;
    }
    benchmark::DoNotOptimize(stack);
    return elements;
}

// The section TARVO_BENCH_CASCADE_SECTION names, parsed, and its style sheets loaded.
struct BenchSection {
    std::shared_ptr<const ReaderDocument> document;
    std::shared_ptr<ReaderStyleSheet> loaded;

    // A fresh sheet over the same parsed rules: nothing comes from the memo.
    std::shared_ptr<ReaderStyleSheet> freshSheet() const
    {
        auto sheet = std::make_shared<ReaderStyleSheet>(std::make_shared<const ReaderStyleSheet::Rules>(loaded->rules()),
                                                        std::make_shared<const std::vector<CssFontFace>>(loaded->fontFaces()),
                                                        QStringList(), loaded->basePath());
        sheet->index();
        return sheet;
    }
};

std::optional<BenchSection> benchSection(benchmark::State& state)
{
    const QString path = qEnvironmentVariable("TARVO_BENCH_CASCADE_SECTION");
    const qsizetype inBook = path.indexOf(QLatin1String("/EPUB/"));
    QFile file(path);
    if (inBook < 0 || !file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("TARVO_BENCH_CASCADE_SECTION names no section of an unpacked book");
        return std::nullopt;
    }
    auto source = std::make_shared<FolderFiles>();
    source->folder = path.left(inBook);
    BenchSection out;
    out.document = ReaderDocument::parse(QString::fromUtf8(file.readAll()), path.mid(inBook + 1));
    out.loaded = wait(ReaderStyleSheet::load(source, *out.document));
    return out;
}

void BM_CascadeSection(benchmark::State& state)
{
    const std::optional<BenchSection> section = benchSection(state);
    if (!section) {
        return;
    }
    const CssEnvironment env{800, 600, 16, false};
    int elements = 0;
    std::shared_ptr<ReaderStyleSheet> sheet;
    for (auto _ : state) {
        state.PauseTiming();
        sheet.reset();
        sheet = section->freshSheet();
        state.ResumeTiming();
        elements = cascadeCssBenchDocument(*sheet, *section->document, env);
    }
    state.SetItemsProcessed(state.iterations() * elements);
    state.counters["elements"] = elements;
}
BENCHMARK(BM_CascadeSection)->Unit(benchmark::kMillisecond);

// The reader typography's pass over the same section (`ReaderTypography::prepare`: the
// cascade above and what the typography works out per element after it), with a fresh
// sheet each time, as a turn into a section not laid out yet runs it; BM_CascadeSection
// beside it is the cascade's share.
void BM_TypographySection(benchmark::State& state)
{
    const std::optional<BenchSection> section = benchSection(state);
    if (!section) {
        return;
    }
    const std::shared_ptr<const ReaderDocument>& document = section->document;
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(16, 16, 16, 16);
    settings.backgroundColor = Qt::white;
    settings.textColor = Qt::black;
    for (auto _ : state) {
        state.PauseTiming();
        auto sheet = section->freshSheet();
        auto typography = std::make_shared<ReaderTypography>(document, sheet, settings);
        state.ResumeTiming();
        QCoro::waitFor(typography->prepare());
        state.PauseTiming();
        typography.reset();
        sheet.reset();
        state.ResumeTiming();
    }
    state.counters["nodes"] = double(document->nodes().size());
}
BENCHMARK(BM_TypographySection)->Unit(benchmark::kMillisecond);

void BM_ParseBrokenSheet(benchmark::State& state)
{
    const QString css = classHeavySheet(1024 * 1024, true);
    for (auto _ : state) {
        auto parsed = ParsedReaderCss::parse(css, QStringLiteral("broken.css"));
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * css.size());
}
BENCHMARK(BM_ParseBrokenSheet)->Unit(benchmark::kMillisecond);

} // namespace
