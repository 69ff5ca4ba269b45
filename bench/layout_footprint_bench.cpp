// What a laid-out long section holds, and what holding it costs the counting of the other
// sections. The book's largest section (by its bytes) is laid out in full as the reading
// session preloads a neighbour; "held_mb" and "held_page_kb" are the heap it keeps
// (mallinfo2, after malloc_trim), with the fragments by kind. Then every other linear
// section is counted twice, with that layout held and after it is gone, on this thread:
// "count_held_cpu_s" against "count_alone_cpu_s" is what the big heap costs the allocator.
// "estimate_mb" is the session's estimate of the layout's bytes (its cache caps weigh it).
// "layout_cpu_s" is the CPU of laying the section out in full, "count_cpu_s" of counting
// it (before the layout, parsed already), "layout_vs_count" the one over the other.
//
//   TARVO_BENCH_MANUAL=$(bench/make_manual_book.sh) layout_footprint_bench
//   TARVO_FOOTPRINT_SECTION=<index> picks the section instead.
#include "bench/pandoc_book.h"
#include "bench/peer_tools.h"
#include "bench/reader_page_settings.h"
#include "platform/app_paths.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_session/reader_section_layouter.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <malloc.h>

namespace {

double heldBytes()
{
    malloc_trim(0);
    return double(mallinfo2().uordblks);
}

// Counts the linear sections but `skip`; answers the CPU seconds.
double countOthers(const std::shared_ptr<ReaderPublication>& publication, NativePageLayout& engine, int skip,
                   qint64& pages)
{
    const QList<PublicationSection> sections = publication->sections();
    pages = 0;
    const double start = processCpuSeconds();
    for (int index = 0; index < sections.size(); ++index) {
        if (index != skip && sections[index].linear) {
            const ReaderDocumentPtr document = QCoro::waitFor(publication->loadSection(index));
            pages += qint64(QCoro::waitFor(engine.countPages(document, readerPageSettings())).size());
        }
    }
    return processCpuSeconds() - start;
}

void BM_LongSectionFootprint(benchmark::State& state)
{
    const QString path = pandocManualEpub(AppPaths::temporaryDir());
    if (path.isEmpty()) {
        state.SkipWithError("no manual (see the message above)");
        return;
    }
    SystemFonts::instance().prepareInBackground();
    QElapsedTimer preparing;
    preparing.start();
    while (SystemFonts::instance().preparing() && preparing.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    for (auto _ : state) {
        auto publication = QCoro::waitFor(PublicationLoader::open(path));
        auto assets = std::make_shared<ReaderAssets>(publication);
        NativePageLayout engine(publication, assets);
        const QList<PublicationSection> sections = publication->sections();
        int longest = qEnvironmentVariableIntValue("TARVO_FOOTPRINT_SECTION");
        if (!qEnvironmentVariableIsSet("TARVO_FOOTPRINT_SECTION")) {
            for (int index = 0; index < sections.size(); ++index) {
                if (sections[index].resource.size > sections[longest].resource.size) {
                    longest = index;
                }
            }
        }
        // Once before, so neither count pays for the fonts' and styles' first use.
        qint64 warmPages = 0;
        countOthers(publication, engine, longest, warmPages);
        ReaderDocumentPtr document = QCoro::waitFor(publication->loadSection(longest));
        const double countStart = processCpuSeconds();
        QCoro::waitFor(engine.countPages(document, readerPageSettings()));
        state.counters["count_cpu_s"] = processCpuSeconds() - countStart;
        const double before = heldBytes();
        QElapsedTimer wall;
        wall.start();
        const double layoutStart = processCpuSeconds();
        std::shared_ptr<ReaderLayout> layout = QCoro::waitFor(engine.layout(document, readerPageSettings()));
        state.counters["layout_cpu_s"] = processCpuSeconds() - layoutStart;
        state.counters["layout_vs_count"] =
            state.counters["count_cpu_s"] > 0 ? state.counters["layout_cpu_s"] / state.counters["count_cpu_s"] : 0;
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        const double held = heldBytes() - before;
        const double pages = double(layout->pages().size());
        double texts = 0;
        double boxes = 0;
        double others = 0;
        for (const ReaderLayoutPage& page : layout->pages()) {
            for (const ReaderPaintFragmentPtr& fragment : page.fragments) {
                if (dynamic_cast<const ReaderTextFragment*>(fragment.get())) {
                    ++texts;
                } else if (dynamic_cast<const ReaderBoxFragment*>(fragment.get())) {
                    ++boxes;
                } else {
                    ++others;
                }
            }
        }
        state.counters["section"] = longest;
        state.counters["pages"] = pages;
        state.counters["held_mb"] = held / (1 << 20);
        state.counters["held_page_kb"] = pages > 0 ? held / pages / 1024 : 0;
        state.counters["text_fragments"] = texts;
        state.counters["box_fragments"] = boxes;
        state.counters["other_fragments"] = others;
        state.counters["painters"] = layout->painterCount();
        // What the session's cache caps take the layout to hold, beside what it holds.
        state.counters["estimate_mb"] = double(NativeSectionLayouter(publication, assets).bytesOf(*layout)) / (1 << 20);
        state.counters["estimate_vs_held"] = held > 0 ? state.counters["estimate_mb"] * (1 << 20) / held : 0;
        // The first paint of pages spread over the section, then the same pages again: what
        // a page of the held layout costs when it is first shown.
        {
            QImage image(450, 650, QImage::Format_ARGB32_Premultiplied);
            const auto paintPages = [&] {
                const double start = threadCpuMs();
                for (std::size_t index = 0; index < layout->pages().size(); index += 61) {
                    image.fill(Qt::white);
                    QPainter canvas(&image);
                    layout->pages()[index].paint(canvas);
                }
                return (threadCpuMs() - start) / double((layout->pages().size() + 60) / 61);
            };
            state.counters["first_paint_page_ms"] = paintPages();
            state.counters["repaint_page_ms"] = paintPages();
        }
        if (qEnvironmentVariableIsSet("TARVO_FOOTPRINT_LEAK")) {
            new std::shared_ptr<ReaderLayout>(layout);  // left to a heap profiler's leak list
            continue;
        }

        qint64 heldPages = 0;
        state.counters["count_held_cpu_s"] = countOthers(publication, engine, longest, heldPages);
        layout->dispose();
        layout.reset();
        document.reset();
        malloc_trim(0);
        qint64 alonePages = 0;
        state.counters["count_alone_cpu_s"] = countOthers(publication, engine, longest, alonePages);
        state.counters["counted_pages"] = double(alonePages);
        if (heldPages != alonePages) {
            state.SkipWithError("the counts differ with the layout held");
        }
        state.counters["held_vs_alone"] =
            state.counters["count_alone_cpu_s"] > 0
                ? state.counters["count_held_cpu_s"] / state.counters["count_alone_cpu_s"]
                : 0;
        assets.reset();
        QCoro::waitFor(publication->close());
    }
}

}  // namespace

BENCHMARK(BM_LongSectionFootprint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
