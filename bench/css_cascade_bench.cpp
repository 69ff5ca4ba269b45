// Style work of one chapter.
// BM_CascadeChapter: computed styles of a 5,000-element chapter against a class-heavy
// sheet of about 200 KB, parents first as layout asks (items/s = elements per second;
// each iteration uses a fresh sheet copy, so nothing comes from the memo).
// BM_ParseBrokenSheet: salvage parsing of a 1 MB sheet with a broken declaration in
// every tenth rule (bytes/s of CSS text).
#include "reader_core/src/css/parsed_reader_css.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/css/css_source_reader.h"
#include "reader_core/src/document/reader_document.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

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
