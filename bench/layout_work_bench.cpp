// Sections a reader must never wait for: one long paragraph (words, no space at all,
// Chinese), one long line of a pre and a big bordered table, each laid out in full at 450 x 650 with a 16 px body.
// Counters per row: wall seconds, gap_ms (the longest wall time between two checkpoint
// calls, what the reader's event loop would wait for; gap_cpu_ms the same in this thread's
// CPU time, which other programs on the core do not lengthen), heap_mib (the most heap in use at
// a checkpoint beyond what the row started with, from mallinfo2) against text_mib (the
// section's text in UTF-16), sampling_s (the heap samples' own time, left out of the wall
// seconds and the gaps), probe_s (the checkpoint probe's own clock reads, left out the
// same way), and pages. first_page_ms is the wall time until the pass hands
// its first pages over early (what a jump into the section waits for), the whole pass when
// it hands none. BM_LongChapter is a chapter of some 150 pages of ordinary paragraphs;
// BM_ManualLongChapter the real documentation chapter (below) whose page count is nearest
// 150, with its headings, lists, code and links, laid out after the book's first section.
// BM_ManualSections lays out every section of a real documentation book (a manual on the
// machine made into EPUB by pandoc, bench/pandoc_book.h) and reports the worst gap of each
// section: their median and largest (wall and CPU), the section that had the largest, and
// the sections' count.
// The "count" rows run countPages, what whole-book pagination does per section. Laid-out
// rows also time a jump into the middle of the section's last text: page_for_first_ms
// for the first lookup, which indexes the pages, page_for_ms for the next; they are left
// out of gap_ms.
// Whole-book pagination beside mutool is pagination_bench. The rows have no peer: no
// other reader lays out these sections the same way.
// Each row is a section a reader opens after others: the system fonts are prepared as the
// app does at start-up, and a short section of the row's text is laid out untimed first,
// so what a process pays once (fontconfig, the first faces, ICU's rules; the first-section
// row of font_registry_bench) stays out of the gaps. Letting go of the layout is timed
// apart (dispose_ms): the session frees a layout a few pages per turn, never at once.
#include "bench/pandoc_book.h"
#include "bench/peer_tools.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <algorithm>

namespace {

ReaderLayoutSettings benchSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = 16;
    settings.lineHeight = 1.4;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}

QString words(int length, quint32 seed = 7)
{
    QString out;
    out.reserve(length + 16);
    quint32 state = seed;
    while (out.size() < length) {
        state = state * 1103515245u + 12345u;
        const int letters = 1 + int((state >> 16) % 11);
        for (int i = 0; i < letters; ++i) {
            state = state * 1103515245u + 12345u;
            out += QChar(u'a' + char16_t((state >> 16) % 26));
        }
        out += u' ';
    }
    out.truncate(length);
    return out;
}

QString chinese(int length)
{
    static const QString clause = QStringLiteral("渡船在黎明前一个小时离开了港口，码头上的灯还亮着。海鸥还没有开始争吵");
    QString out;
    out.reserve(length + clause.size());
    for (int i = 0; out.size() < length; ++i) {
        out += clause.mid(i % clause.size()) + clause.left(i % clause.size());
    }
    out.truncate(length);
    return out;
}

QString table(int rows, int cells)
{
    QString out = QStringLiteral("<table style='border-collapse: collapse'>");
    for (int r = 0; r < rows; ++r) {
        out += QStringLiteral("<tr>");
        for (int c = 0; c < cells; ++c) {
            out += QStringLiteral("<td style='border: 1px solid black'>") + QString::number(r * cells + c)
                + QStringLiteral("</td>");
        }
        out += QStringLiteral("</tr>");
    }
    return out + QStringLiteral("</table>");
}

// This thread's CPU time: on a loaded machine the wall gaps also hold the time other
// programs had the core, the CPU gaps only the layout's own work.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// TARVO_GAP_TRACE=<ms>: the stack of the checkpoint that ends a gap of more CPU time, as
// offsets into the program for `addr2line -f -C -e <program> 0x...`, and the gap's end in
// CLOCK_MONOTONIC seconds, to find its samples in `perf record -k CLOCK_MONOTONIC`.
void traceGap(qint64 wallNs, qint64 cpuNs)
{
    static const qint64 traceGap = qint64(std::atof(std::getenv("TARVO_GAP_TRACE") ? std::getenv("TARVO_GAP_TRACE") : "0") * 1e6);
    if (traceGap <= 0 || cpuNs <= traceGap) {
        return;
    }
    void* frames[24];
    const int depth = backtrace(frames, 24);
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    std::fprintf(stderr, "gap %.1f ms (cpu %.1f ms) ending at %.6f:", double(wallNs) / 1e6, double(cpuNs) / 1e6,
                 double(at.tv_sec) + double(at.tv_nsec) / 1e9);
    for (int i = 2; i < depth; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_fbase) {
            std::fprintf(stderr, " %#lx", static_cast<unsigned long>(static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_fbase)));
        }
    }
    std::fprintf(stderr, "\n");
}

double heapMib()
{
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

std::shared_ptr<const ReaderDocument> sectionDocument(const QString& body)
{
    return ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body>") + body
                                     + QStringLiteral("</body></html>"),
                                 QStringLiteral("OEBPS/c.xhtml"));
}

// What the app has done before a reader opens this section: the start-up font preparation,
// and earlier pages in the same script.
void warmUp(NativePageLayout& engine, const QString& sample)
{
    SystemFonts::instance().prepareInBackground();
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(60'000);
    while (SystemFonts::instance().preparing() && guard.isActive()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    runTask(engine.layout(sectionDocument(sample), benchSettings()))->dispose();
}

void runSection(benchmark::State& state, const QString& body, qint64 textUnits, bool counting, const QString& sample)
{
    auto publication = std::make_shared<assets_test::FakePublication>();
    auto assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine{publication, assets};
    warmUp(engine, sample);
    double wall = 0;
    double gap = 0;
    double gapCpu = 0;
    double heap = 0;
    double sampled = 0;
    double probed = 0;
    size_t pages = 0;
    qint64 firstPage = -1;
    double pageForFirst = 0;
    double pageForAgain = 0;
    double disposeMs = 0;
    for (auto _ : state) {
        const auto document = sectionDocument(body);
        malloc_trim(0);
        const double before = heapMib();
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        qint64 lastCpu = threadCpuNs();
        qint64 longestCpu = 0;
        qint64 sampling = 0;                 // time spent in heap samples and the probe's clock reads
        qint64 probing = 0;                  // of which the clock reads
        qint64 nextSample = 1'000'000;       // layout time of the next sample
        double peak = 0;
        firstPage = -1;
        qint64 finished = 0;  // layout time at the end of the pass
        // mallinfo2 walks the whole heap, at a cost that grows with it: asked at every checkpoint
        // it would be most of what is measured. The heap is sampled once a millisecond of layout
        // time, or less often when a sample costs more than that, and the samples' own time is left
        // out of the gaps and of the wall time.
        const auto sample = [&](qint64 now) {
            peak = std::max(peak, heapMib() - before);
            const qint64 after = clock.nsecsElapsed();
            sampling += after - now;
            nextSample = now - sampling + (after - now) + std::max<qint64>(1'000'000, after - now);
            last = after;
            lastCpu = threadCpuNs();
        };
        const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            traceGap(now - last, cpu - lastCpu);
            longest = std::max(longest, now - last);
            last = now;
            longestCpu = std::max(longestCpu, cpu - lastCpu);
            lastCpu = cpu;
            if (now - sampling >= nextSample) {
                sample(now);
                return std::nullopt;
            }
            // The probe's own clock reads (the thread's CPU clock is a system call, some
            // microseconds on a virtual machine, and a big table passes half a million
            // checkpoints) are left out like the heap samples: the app's checkpoint reads
            // only a monotonic clock.
            const qint64 after = clock.nsecsElapsed();
            probing += after - now;
            sampling += after - now;
            last = after;
            return std::nullopt;
        };
        if (counting) {
            pages = runTask(engine.countPages(document, benchSettings(), checkpoint)).size();
            longest = std::max(longest, clock.nsecsElapsed() - last);
            longestCpu = std::max(longestCpu, threadCpuNs() - lastCpu);
            finished = clock.nsecsElapsed() - sampling;
        } else {
            const ReaderEarlyPages early = [&](std::shared_ptr<ReaderLayout> partial) {
                if (firstPage < 0) {
                    firstPage = clock.nsecsElapsed() - sampling;
                }
                partial->dispose();
            };
            const auto layout = runTask(engine.layout(document, benchSettings(), checkpoint, nullptr, false, early));
            pages = layout->pages().size();
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            longestCpu = std::max(longestCpu, threadCpuNs() - lastCpu);
            finished = now - sampling;
            sample(now);
            // A jump to the section's last text: the first lookup indexes the pages.
            const ReaderNode* target = nullptr;
            for (const ReaderNode* node : document->root().descendants()) {
                target = node->isText() ? node : target;
            }
            if (target) {
                const SourcePoint point(target, target->maxOffset() / 2);
                QElapsedTimer lookup;
                lookup.start();
                benchmark::DoNotOptimize(layout->pageFor(point));
                pageForFirst = double(lookup.nsecsElapsed()) / 1e6;
                lookup.restart();
                benchmark::DoNotOptimize(layout->pageFor(point));
                pageForAgain = double(lookup.nsecsElapsed()) / 1e6;
            }
            QElapsedTimer disposing;
            disposing.start();
            layout->dispose();
            disposeMs = double(disposing.nsecsElapsed()) / 1e6;
        }
        wall = double(finished) / 1e9;
        gap = double(longest) / 1e6;
        gapCpu = double(longestCpu) / 1e6;
        heap = peak;
        sampled = double(sampling - probing) / 1e9;
        probed = double(probing) / 1e9;
    }
    state.counters["wall_s"] = wall;
    state.counters["gap_ms"] = gap;
    state.counters["gap_cpu_ms"] = gapCpu;
    state.counters["heap_mib"] = heap;
    state.counters["sampling_s"] = sampled;
    state.counters["probe_s"] = probed;
    state.counters["text_mib"] = double(textUnits) * 2 / (1024.0 * 1024.0);
    state.counters["first_page_ms"] = firstPage >= 0 ? double(firstPage) / 1e6 : wall * 1e3;
    state.counters["pages"] = double(pages);
    if (!counting) {
        state.counters["page_for_first_ms"] = pageForFirst;
        state.counters["page_for_ms"] = pageForAgain;
        state.counters["dispose_ms"] = disposeMs;
    }
}

void paragraphRow(benchmark::State& state, const QString& text, bool counting)
{
    runSection(state, QStringLiteral("<p>") + text + QStringLiteral("</p>"), text.size(), counting,
               QStringLiteral("<p>") + text.left(4096) + QStringLiteral("</p>"));
}

void BM_WordsParagraph2MB(benchmark::State& state) { paragraphRow(state, words(2'000'000), state.range(0)); }
void BM_UnspacedParagraph2MB(benchmark::State& state) { paragraphRow(state, QString(2'000'000, u'x'), state.range(0)); }
void BM_ChineseParagraph1MB(benchmark::State& state) { paragraphRow(state, chinese(1'000'000), state.range(0)); }
void BM_UnspacedParagraph20MB(benchmark::State& state) { paragraphRow(state, QString(20'000'000, u'x'), true); }
// Text that does not wrap: one line of 54,000 characters of words with no line feed, laid
// out as a pre's line is (scaled down to the band).
void BM_PreformattedLine54K(benchmark::State& state)
{
    const QString line = words(54'000);
    runSection(state, QStringLiteral("<pre>") + line + QStringLiteral("</pre>"), line.size(), state.range(0),
               QStringLiteral("<pre>") + line.left(4096) + QStringLiteral("</pre>"));
}
void BM_BorderedTable1000x50(benchmark::State& state)
{
    runSection(state, table(1000, 50), 1000 * 50 * 5, state.range(0), table(20, 50));
}

void BM_LongChapter(benchmark::State& state)
{
    QString body;
    qint64 units = 0;
    for (int p = 0; p < 560; ++p) {
        const QString text = words(400 + (p * 37) % 500, quint32(p) * 7919u + 11u);
        units += text.size();
        body += QStringLiteral("<p>") + text + QStringLiteral("</p>");
    }
    runSection(state, body, units, state.range(0), body.left(8192) + QStringLiteral("</p>"));
}

// The manual opened as a reader has it: fonts prepared, its first section laid out. Null,
// with the row skipped, when there is no manual.
struct ManualBook {
    explicit ManualBook(std::shared_ptr<EpubPublication> opened)
        : book(std::move(opened)), assets(std::make_shared<ReaderAssets>(book)), engine(book, assets)
    {
    }
    std::shared_ptr<EpubPublication> book;
    std::shared_ptr<ReaderAssets> assets;
    NativePageLayout engine;
};

std::unique_ptr<ManualBook> openManual(benchmark::State& state)
{
    static QTemporaryDir folder;
    const QString epub = pandocManualEpub(folder.path());
    if (epub.isEmpty()) {
        state.SkipWithError("no manual to lay out (see the message above)");
        return nullptr;
    }
    auto manual = std::make_unique<ManualBook>(runTask(EpubPublication::open(epub)));
    warmUp(manual->engine, QStringLiteral("<p>") + words(4096) + QStringLiteral("</p>"));
    runTask(manual->engine.layout(runTask(manual->book->loadSection(0)), benchSettings()))->dispose();
    return manual;
}

void BM_ManualSections(benchmark::State& state)
{
    const auto manual = openManual(state);
    if (!manual) {
        return;
    }
    const auto& book = manual->book;
    NativePageLayout& engine = manual->engine;
    const int sections = int(book->sections().size());
    std::vector<double> worst;
    std::vector<double> worstCpu;
    double pages = 0;
    int worstSection = -1;
    for (auto _ : state) {
        for (int index = 0; index < sections; ++index) {
            const ReaderDocumentPtr document = runTask(book->loadSection(index));
            QElapsedTimer clock;
            clock.start();
            qint64 last = 0;
            qint64 lastCpu = threadCpuNs();
            qint64 longest = 0;
            qint64 longestCpu = 0;
            const auto mark = [&] {
                const qint64 now = clock.nsecsElapsed();
                const qint64 cpu = threadCpuNs();
                traceGap(now - last, cpu - lastCpu);
                longest = std::max(longest, now - last);
                longestCpu = std::max(longestCpu, cpu - lastCpu);
                last = now;
                lastCpu = cpu;
            };
            const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
                mark();
                return std::nullopt;
            };
            const auto layout = runTask(engine.layout(document, benchSettings(), checkpoint));
            mark();
            pages += double(layout->pages().size());
            layout->dispose();
            worst.push_back(double(longest) / 1e6);
            worstCpu.push_back(double(longestCpu) / 1e6);
            if (worstSection < 0 || worstCpu.back() > worstCpu[size_t(worstSection)]) {
                worstSection = index;
            }
        }
    }
    runTask(book->close());
    state.counters["sections"] = sections;
    state.counters["pages"] = pages;
    state.counters["gap_median_ms"] = medianOf(worst);
    state.counters["gap_max_ms"] = worst.empty() ? 0 : *std::max_element(worst.begin(), worst.end());
    state.counters["gap_cpu_median_ms"] = medianOf(worstCpu);
    state.counters["gap_cpu_max_ms"] = worstCpu.empty() ? 0 : worstCpu[size_t(worstSection)];
    state.counters["gap_cpu_max_section"] = worstSection;
}

// The manual's section nearest 150 pages, found by countPages over every section first
// (untimed; the engine keeps no shaped text between passes, so the timed pass starts cold).
void BM_ManualLongChapter(benchmark::State& state)
{
    const auto manual = openManual(state);
    if (!manual) {
        return;
    }
    const auto& book = manual->book;
    NativePageLayout& engine = manual->engine;
    int chosen = -1;
    size_t chosenPages = 0;
    for (int index = 0; index < int(book->sections().size()); ++index) {
        const size_t pages = runTask(engine.countPages(runTask(book->loadSection(index)), benchSettings())).size();
        const auto distance = [](size_t count) { return count > 150 ? count - 150 : 150 - count; };
        if (chosen < 0 || distance(pages) < distance(chosenPages)) {
            chosen = index;
            chosenPages = pages;
        }
    }
    double firstPageMs = 0;
    double wallMs = 0;
    size_t pages = 0;
    for (auto _ : state) {
        const ReaderDocumentPtr document = runTask(book->loadSection(chosen));
        QElapsedTimer clock;
        clock.start();
        qint64 firstPage = -1;
        const ReaderEarlyPages early = [&](std::shared_ptr<ReaderLayout> partial) {
            if (firstPage < 0) {
                firstPage = clock.nsecsElapsed();
            }
            partial->dispose();
        };
        const auto layout = runTask(engine.layout(document, benchSettings(), {}, nullptr, false, early));
        const qint64 whole = clock.nsecsElapsed();
        pages = layout->pages().size();
        layout->dispose();
        wallMs = double(whole) / 1e6;
        firstPageMs = double(firstPage >= 0 ? firstPage : whole) / 1e6;
    }
    runTask(book->close());
    state.counters["section"] = chosen;
    state.counters["pages"] = double(pages);
    state.counters["first_page_ms"] = firstPageMs;
    state.counters["wall_ms"] = wallMs;
}

} // namespace

BENCHMARK(BM_ManualLongChapter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualSections)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongChapter)->ArgName("count")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordsParagraph2MB)->ArgName("count")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnspacedParagraph2MB)->ArgName("count")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChineseParagraph1MB)->ArgName("count")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnspacedParagraph20MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreformattedLine54K)->ArgName("count")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BorderedTable1000x50)->ArgName("count")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
