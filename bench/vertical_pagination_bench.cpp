// Whole-book pagination of a Japanese vertical-rl EPUB with ruby
// (tests/fixtures/epub/vertical-ruby.epub), the way the reader counts every section's
// pages in the background and lays out the one it shows: every section counted, then
// laid out in full, at 520 x 360, 16 px. The same book laid out horizontally runs
// beside it as the peer, so the cost of upright glyphs and ruby shows as the ratio.
// pages/s = pages per second of wall-clock time over TARVO_VERTICAL_BENCH_ROUNDS rounds
// of the whole book (default 20); peak_rss_mb = the process's peak resident set (VmHWM)
// after the run (it only grows, so a later benchmark of one run reports at least the
// earlier ones' peak). Debug build with sanitizers, shared machine, 3 rounds of the
// 3-page book: vertical-rl counted 48 pages/s, laid out 21; horizontal 77 and 75;
// peak 309 MB after the first benchmark. Release numbers are still to be taken.
#include "bench/resident_memory.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <chrono>

namespace {

template <typename T>
T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void BM_VerticalPagination(benchmark::State& state, const char* writingMode, bool countOnly)
{
    const int rounds = qEnvironmentVariableIntValue("TARVO_VERTICAL_BENCH_ROUNDS") > 0
        ? qEnvironmentVariableIntValue("TARVO_VERTICAL_BENCH_ROUNDS")
        : 20;
    auto book = wait(EpubPublication::open(QStringLiteral(TARVO_TEST_FIXTURES "/epub/vertical-ruby.epub")));
    auto assets = std::make_shared<ReaderAssets>(book);
    NativePageLayout engine(book, assets);
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(520, 360);
    settings.padding = QMarginsF(24, 24, 24, 24);
    settings.fontSize = 16;
    settings.lineHeight = 1.5;
    settings.textColor = Qt::black;
    settings.backgroundColor = Qt::white;
    settings.writingMode = QString::fromLatin1(writingMode);
    settings.readDirection = QStringLiteral("rtl");

    std::vector<ReaderDocumentPtr> sections;
    for (int i = 0; i < int(book->sections().size()); ++i) {
        sections.push_back(wait(book->loadSection(i)));
    }
    for (const ReaderDocumentPtr& section : sections) {
        wait(engine.countPages(section, settings));  // fonts and first shaping, once per run
    }
    size_t pages = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        for (int round = 0; round < rounds; ++round) {
            for (const ReaderDocumentPtr& section : sections) {
                if (countOnly) {
                    pages += wait(engine.countPages(section, settings)).size();
                } else {
                    const auto layout = wait(engine.layout(section, settings));
                    pages += layout->pages().size();
                    layout->dispose();
                }
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["pages_per_s"] = seconds > 0 ? double(pages) / seconds : 0;
    state.counters["book_pages"] = double(pages) / double(std::max<int64_t>(state.iterations(), 1)) / rounds;
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
    sections.clear();
    wait(book->close());
}

BENCHMARK_CAPTURE(BM_VerticalPagination, vertical_rl_count, "vertical-rl", true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_VerticalPagination, vertical_rl_layout, "vertical-rl", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_VerticalPagination, horizontal_count, "horizontal-tb", true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_VerticalPagination, horizontal_layout, "horizontal-tb", false)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
