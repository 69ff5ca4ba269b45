// PDF rendering, in the same run against the peers:
// - BM_PdfPageRender150Dpi: every page of real documentation PDFs found on the machine
//   (Debian's libtasn1 and shared-mime-info manuals) rendered at 150 dpi through the
//   render service (engine worker, queue, white compositing) and through a bare
//   QPdfDocument on the calling thread, page by page turn about (which goes first changes
//   every page: the engine's font and glyph caches are shared), by `pdftoppm -r 150`
//   (raw PPM files to a memory folder), by `mutool draw -r 150 -F pam -o /dev/null`
//   (rasterised and encoded, "mutool_pam") and by `mutool draw -r 150` (rasterised only, no
//   output: "mutool_render", what compares with a render). The peers are whole processes,
//   start-up included. ms_per_page = median wall-clock time of a whole document divided by
//   its pages; first_pages_vs_bare_qpdf: the same ratio over each document's first 28
//   pages, while the page cache still fills. TARVO_BENCH_PDF=a.pdf:b.pdf renders those.
// - BM_PdfFirstPageOf500: a 540-page PDF (tests/fixtures/pdf/sixty_pages.pdf nine times,
//   joined by qpdf) opened and its first page rendered at 1240 px, from a fresh service
//   each time, against a bare QPdfDocument and `pdftoppm -f 1 -l 1`.
// - BM_PdfRemoteLatePage: the 60-page fixture opened through the range-read cache at page
//   51 with its first render at 400 px, reading from memory: requests and bytes counters
//   say how much of the file a late page needs (no network time is in the number).
// Debug build with the sanitizers on a shared machine (load about 17): per page 23 ms
// against 18 ms for the bare document and 21 ms for pdftoppm; the first page of 540 in
// 54 ms against 33 and 33 (page records load after the first render); the late remote
// page in 3 requests and 167 KB of the 364 KB file.
// White under the page, Dec 2026: the loop that lays a render on white skips transparent
// paper and opaque ink. Timed alone at -O2 beside a bare QPdfDocument::render of the same
// 53 pages at 150 dpi (taskset -c 4, three rounds): before 11.2-14.9 ms a page on top of
// 40-60 ms of rendering (1.19-1.30x), after 2.5-2.9 ms (1.04-1.07x), the pixels identical.
// BM_PdfPageRender150Dpi in the Debug/sanitizer build on the loaded machine (taskset -c 4,
// the old and the new loop built in turn): before 227-229 ms a page against 107-135 bare
// (1.70-2.12x), after 139-186 ms against 102-175 (1.06-1.36x).
// BM_PdfOutline452: the outline is read from the file's own objects; Qt's bookmark model
// loads every target page. At -O2 (taskset -c 4): 5-9 ms against 108-558 ms for the model;
// in the Debug/sanitizer build 103 ms against mutool's 73 ms (a whole process) and the
// model's 224 ms.
// Release build, turn about, taskset -c 6, load average about 18 (Dec 2026): 23.5 ms a page
// through the service against 16.6 ms bare (1.41x; the old order, the service's document
// first, gave 316 against 208 ms, 1.52x). Goal 1.1x: not met.
// Profiled (perf, -O2 programs beside this one, one core, Dec 2026): queue, thread hand-over
// and the render itself cost nothing measurable (a render on a worker thread that lets its
// image go took 18.9-20.1 ms against 20.1-21.2 bare); holding the rendered pages does. The
// service's pages are made on the engine thread and kept by its cache, so they come from
// that thread's malloc arena as fresh memory, and page faults and TLB flushes (15-20 % of
// the samples on this virtual machine) make up most of the difference; a bare render's
// image is freed at once and the next one reuses it warm. Qt PDF allocates the image it
// renders into, so the engine cannot hand it a recycled buffer. The white pass now takes
// four pixels at a time (3.6-3.9 ms a page before, 2.3 ms after, the pixels identical).
// Release build turn about, taskset -c 6, load 13 on 8 cores, five runs each: 1.09-1.91x
// with the new pass against 1.29-1.51x with the old one; the load swamps the difference.
// Tried, Dec 2026: writing the white page into a pool of buffers that evicted pages give
// back, Qt's own image freed at once so its next render finds warm memory. Release, turn
// about, taskset -c 5, load 10-14, mutool draw in the same run: with the buffers in huge
// pages 25.8 ms against 16.5 bare (1.56x; the kernel compacts memory on demand for madvised
// huge pages here, about 500 compaction stalls a run), without them 38.6-41.5 against
// 15.0-16.2 (2.6x); the in-place pass as it stands 16.9-19.0 against 12.4-14.2 (1.19-1.53x),
// mutool 10.5-11.2 ms a page. Not kept; the 1.1x goal is not met.
// Profiled again (perf record -g, release, one core, Dec 2026): the engine thread spends in
// Qt PDF what the bare render does; on top come the white pass (a third of the render's
// samples) and the first touch of the fresh image (a page-fault sample count beside the bare
// render's: about 400 faults more a page, in Qt's fill of the new image). The pass now lays
// glyph edges on white four pixels at a time in integer vector arithmetic, the same pixels:
// a fifth of the render's samples. Turn about with the old pass, one core (5, 7 or 8), load 9-24:
// 1.16-1.31x bare (median 1.26) against 1.26-1.44x (median 1.35), nine runs each; mutool
// 9.5-11.2 ms a page in the quieter runs.
// What is left is the pass reading the whole page once and the cache's fresh memory; a pool
// the engine keeps needs a copy out of Qt's image, which costs what the faults did.
// Timed inside the engine, release, one core (Dec 2026): Qt PDF's render through the service
// takes what the bare one does (8.8 against 8.75 ms a page), and so do its page faults (the
// *_faults_per_page counters: about 250 a page each, Qt PDF's own); a cache held to one page
// gives the same ratio as the full one, and a copy out of a reused render costs more than it
// saves (checked again). Left: the white pass, 1.1 ms, bound by reading the page from memory
// (a sweep that only reads it takes 0.75 ms), and the hand-over, 0.2-0.3 ms. The pass now tests
// sixteen pixels at once with AVX2 where the processor has it, the same pixels: turn about
// with the four-pixel pass, taskset -c 7, five runs each, 1.12-1.21x bare (median 1.17)
// against 1.18-1.35x (median 1.23). Goal 1.1x: not met while white goes under every page.
// Measured again, release, taskset -c 9 or 11, load 1-5 (Dec 2026). Timers around Qt PDF's
// render and the white pass inside the engine (a probe build, not kept): the pass costs
// 0.92-1.0 ms a page there, twice a sweep that only reads the page, and it is bound by
// memory: a pass testing two cache lines' worth at once with the lines ahead prefetched into
// the second level is 8-14 % faster timed alone on a page just rendered, but inside the
// engine it takes what the sixteen-pixel pass does (0.99 against 1.02 ms, four runs each).
// Streaming stores for paper, aligned steps over the page as one run, and prefetch into the
// first level or 1 or 4 KB ahead were slower. The hand-over is not what is left: the
// service's time is the engine's render plus the pass within the noise.
// ours_faults_per_page takes two values run to run, about 252 (bare's) or 522: when a
// service closes, its cached pages are freed at once and glibc gives the engine thread's
// malloc heap back to the kernel (64 MB unmapped), so the next document's pages fill fresh
// memory. Turn about, the same binary: 1.10-1.13x in the first case, 1.18-1.30x in the
// second. GLIBC_TUNABLES with mmap_threshold=32 MB, trim_threshold=64 MB, top_pad=64 MB keeps
// the heap and the faults at bare's in every run (1.12-1.14x); a process-wide setting, not
// made here. Rendering each document four times over (the cache full, each page evicting
// the oldest), the service pays a render into memory that left the caches fifteen pages
// ago: 1.18-1.24x, 1.15-1.22x with the tunables, 1.13-1.16x with a cache of one page; the
// bare render reuses the image it just let go, still in the last-level cache.
// Qt PDF in its own process (Dec 2026), so that a job stalled inside it can be ended: the
// pages cross in shared buffers that pages let go of are reused for (no page faults in the
// app: ours_faults_per_page 0), the process keeps its freed images in its heap. Release
// (RelWithDebInfo, unity), turn about with the in-process engine built from the same tree,
// load 15-27 on 15 cores: `QT_QPA_PLATFORM=offscreen taskset -c 5 pdf_render_bench
// --benchmark_filter=BM_PdfPageRender150Dpi`, three runs each: in process 1.11-1.17x bare
// (first pages 1.12-1.20x), in its own process 1.55-1.65x (first pages 1.62-1.69x), about
// 10 ms a page more; on two cores (taskset -c 5,6) 1.20x against 1.51-1.55x. Where the 10 ms
// go is not found yet (the copy into the shared page is a fraction of it).
// Found (perf and strace, release, Dec 2026): the engine process faulted in fresh shared
// memory for most pages. The libtasn1 manual mixes pages of 8,415,000 and 8,351,520 bytes;
// a page of the smaller size could not take a larger one's memory, and a closed document's
// pages were dropped but three: 88 page files made for 159 renders. Now a new page takes
// the size of the largest asked for when that is close, pages let go are kept within the
// cache's 128 MB, and the white pass writes into the shared page as it copies: 24 files.
// Release (RelWithDebInfo -O2, unity), taskset -c 5, load about 20 on 15 cores, before (A)
// and after (B) in turns, three runs each: vs_bare_qpdf 1.49/1.68/1.66 before, 1.24/1.25/
// 1.29 after; first pages 1.57/1.67/1.68 before, 1.23/1.24/1.29 after; mutool_render
// 7.1-11.1 ms a page beside ours 24-29 ms. Left: the copy out of Qt's image and the white
// pass (about 3 ms a page), which the bare render does not do, and the first fill of the
// cache. Streaming stores into the shared page were within the noise and are not kept.
// BM_PdfOutlineAfterOpen on a 252-page Japanese book made with WeasyPrint (252 outline
// entries, TARVO_BENCH_OUTLINE_PDF): 9.0-12.7 ms after opening before, 5.3-5.7 ms with the
// outline ahead of the background page records; 4.0-4.2 ms once the records are in.
// Drawn in place (Dec 2026): Qt PDF allocates the image it renders into, so the engine
// process's allocator lends the shared page's memory to that one allocation and the page is
// laid on white where the app reads it, with no copy; new shared pages are allocated whole
// (fallocate) rather than fault by fault. Release (RelWithDebInfo, unity), `QT_QPA_PLATFORM=
// offscreen taskset -c 5 pdf_render_bench --benchmark_filter=BM_PdfPageRender150Dpi`, the
// copying engine (A) and this one (B) in turns, load 25-31 on 15 cores: whole documents
// 1.23/1.24/1.20x bare (A) against 1.19/1.14/1.12x (B), first pages 1.24/1.23/1.20x against
// 1.17/1.18/1.13x; ours 30-32 ms a page beside bare 26 ms and mutool_render 9-11 ms. The
// valgrind manual (397 pages, TARVO_BENCH_PDF), one run each: 1.22x (first pages 1.41x)
// against 1.13x (1.14x), ours 22.2 ms beside bare 19.6 ms and mutool_render 6.5 ms. In the
// engine's profile (perf record -C 5 over a run) Qt PDF costs what the bare render does (9,999
// samples against 10,088, Qt's fill 1,092 against 1,080); left on top are the white pass
// (1,558 samples, about 2.4 ms a page: one read and one write of the page, bound by memory on
// this machine) and the first touch of shared pages while the cache fills. White must go
// under every page, so about 1.1x is the floor here.
// White pass, eight pixels at a time (Dec 2026): a cache line that is neither all paper nor
// all ink is worked out in two 256-bit steps instead of four 128-bit ones, the same pixels
// (the four-pixel and plain passes are kept and checked against each other). Release
// (RelWithDebInfo, unity), the old engine (A) and this one (B) in turns beside the same
// bench binary, `QT_QPA_PLATFORM=offscreen taskset -c 5 pdf_render_bench
// --benchmark_filter=BM_PdfPageRender150Dpi`, load 17-28 on 15 cores, three runs each:
// the bench's PDFs 1.18/1.15/1.28x bare (first pages 1.15/1.16/1.18x) against 1.16/1.16/
// 1.10x (1.16/1.16/1.12x); the valgrind manual (397 pages, TARVO_BENCH_PDF) 1.17/1.17/1.16x
// (1.14/1.13/1.18x) against 1.13/1.12/1.12x (1.12/1.19/1.15x); mutool_render 5.7-17 ms a
// page beside bare 18-27 ms. perf record -e cpu-clock -g over a valgrind run, samples by
// process: Qt PDF's render costs the same in the engine as bare (22,840 against 22,480);
// the pass 3,270 samples (A) against 2,742 (B), 2.3 ms a page, 12 % of a bare render; the
// rest of the engine costs what the bench's own side does. BM_PdfWhitePass: the pass 2.06
// ms a page, the four-pixel pass 3.87, a memset of the page 1.52: a pass that reads and
// writes the page cannot cost less than about 8 % of a bare render here, so the 1.1x goal
// is out of reach while white goes under every page after Qt PDF drew it (Qt 6.4 cannot draw
// on white, and drawing on white would round differently from compositing). Fresh shared
// pages cost on top while the cache fills: the kernel clears them at first touch (about 12 ms
// for an 8 MB page on this virtual machine; 24 made for 159 renders of the bench's PDFs).
// A document that closed with a full cache left one page fewer than the next one needs
// (the cache's pages and the one drawn beside them); all are kept now: 19 pages made for
// the same run (strace -f -e memfd_create). Main (A) and the branch with both changes (C)
// in turns, same command, load 9-27: the bench's PDFs 1.19/1.19/1.08, 1.23/1.17/1.26x bare
// (first pages 1.19/1.17/1.23, 1.18/1.20/1.21x) against 1.08/1.16/1.15, 1.09/1.19/1.10x
// (1.13/1.11/1.12, 1.11/1.14/1.10x); the valgrind manual 1.22/1.15/1.16x (first pages
// 1.15/1.15/1.16x) against 1.14/1.12/1.11x (1.10/1.14/1.10x). Goal 1.1x: met on single
// runs only; the pass above is the floor.
// Where the pass's time goes (Dec 2026, release, -O2 probes beside this bench, not kept):
// a sweep that only reads one word of each cache line of a page Qt PDF has just drawn takes
// what the whole pass does (1.71-2.17 against 1.77-2.01 ms a page, the bench's PDFs, taskset
// -c 3 or 3,4, load 17): by the time the render returns, the page has left the caches, and
// the pass costs one read of it from memory. Drawing the page in bands, each laid on white
// while still in the cache, costs far more than it saves, because every render call loads
// and parses the page again (libtasn1, first 28 pages, taskset -c 3, load 23: whole 42.7 ms a
// page, 4 bands 85.9, 7 bands 131.9, 28 bands 356). Rows Qt PDF never touched can only be
// found by reading them, and filling them white costs a memset of the page (1.4-1.9 ms); the
// transparent fill is Qt's own, inside QPdfDocument::render, on the image it allocates. The
// pass shared with a helper thread in 16 bands (the helper doing 10-11 of them): BM_PdfWhitePass
// on two cores (taskset -c 12,13, load 6-12) 0.54/0.94/0.99/1.00x the one-thread pass, and
// whole documents turn about with the one-thread engine within the noise (two cores, the
// bench's PDFs 1.13/1.23/1.11x bare against 1.19/1.11/1.24x): two threads share the same
// memory bandwidth, so it was not kept. ours_cpu_ms_per_page and bare_cpu_ms_per_page give
// each side's processor time (the engine process's threads included) beside the wall time,
// which on this loaded machine also holds time spent waiting for the core.
#include "app/service/pdf/pdf_engine_white_pass.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/pdf/qt_pdf_engine.h"
#include "bench/peer_tools.h"

#include <QPdfBookmarkModel>
#include <QPdfDocument>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include <cstring>
#include <functional>
#include <vector>

namespace {

const QStringList documentationPdfs{QStringLiteral("/usr/share/doc/libtasn1-doc/libtasn1.pdf"),
                                    QStringLiteral("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf")};

// TARVO_BENCH_PDF (paths joined by ':') instead of the documentation PDFs, for books the
// project has never seen.
QStringList benchPdfs()
{
    const QString asked = qEnvironmentVariable("TARVO_BENCH_PDF");
    return asked.isEmpty() ? documentationPdfs : asked.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// The pages a reader meets first, before the page cache is full and lets pages go.
constexpr int kFirstPages = 28;

template <typename T>
T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

QSize bareSize(const QPdfDocument& document, int page, double dpi)
{
    const QSizeF points = document.pagePointSize(page);
    return QSize(qRound(points.width() / 72.0 * dpi), qRound(points.height() / 72.0 * dpi));
}

QImage bareRender(QPdfDocument& document, int page, double dpi)
{
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    return document.render(page, bareSize(document, page, dpi), options);
}

// Each page through the service and through a bare document turn about, the first of the
// two changing from page to page, so neither always finds the engine's caches warm.
struct PageTimes {
    double ours = 0;
    double bare = 0;
    double oursFirst = 0;  // the first kFirstPages pages
    double bareFirst = 0;
    int pages = 0;
    long oursFaults = 0; // minor page faults of the whole process while each side ran
    long bareFaults = 0;
    double oursCpu = 0; // processor time of this process and the engine's while each side ran
    double bareCpu = 0;
};

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Processor time, in seconds, of this process and of the children it has running (the PDF
// engine process), every thread of each.
double cpuSecondsWithChildren()
{
    const auto threadsOf = [](const QString& process) {
        double seconds = 0;
        for (const QString& task : QDir(process + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(process + QStringLiteral("/task/") + task + QStringLiteral("/schedstat"));
            if (stat.open(QIODevice::ReadOnly)) {
                seconds += stat.readAll().split(' ').value(0).toDouble() / 1e9; // nanoseconds on the processor
            }
        }
        return seconds;
    };
    double seconds = threadsOf(QStringLiteral("/proc/self"));
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/children"));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray& child : children.readAll().split(' ')) {
                if (!child.trimmed().isEmpty()) {
                    seconds += threadsOf(QStringLiteral("/proc/") + QString::fromLatin1(child.trimmed()));
                }
            }
        }
    }
    return seconds;
}

PageTimes renderAllPagesTurnAbout(PdfRenderService* service, QPdfDocument& bare, double dpi)
{
    PageTimes times;
    for (int page = 0; page < service->pageCount(); ++page) {
        const double width = service->getPageSize(page).width() / 72.0 * dpi;
        for (int turn = 0; turn < 2; ++turn) {
            const long faults = minorFaults();
            const double cpu = cpuSecondsWithChildren();
            QElapsedTimer timer;
            timer.start();
            if ((turn == 0) == (page % 2 == 0)) {
                const std::optional<QImage> image = wait(service->renderPage(page, width));
                const double seconds = timer.nsecsElapsed() / 1e9;
                times.ours += seconds;
                times.oursFirst += page < kFirstPages ? seconds : 0;
                times.pages += image ? 1 : 0;
                times.oursFaults += minorFaults() - faults;
                times.oursCpu += cpuSecondsWithChildren() - cpu;
            } else {
                benchmark::DoNotOptimize(bareRender(bare, page, dpi));
                const double seconds = timer.nsecsElapsed() / 1e9;
                times.bare += seconds;
                times.bareFirst += page < kFirstPages ? seconds : 0;
                times.bareFaults += minorFaults() - faults;
                times.bareCpu += cpuSecondsWithChildren() - cpu;
            }
        }
    }
    return times;
}

void BM_PdfPageRender150Dpi(benchmark::State& state)
{
    QStringList present;
    for (const QString& path : benchPdfs()) {
        if (QFileInfo::exists(path)) {
            present << path;
        }
    }
    if (present.isEmpty()) {
        state.SkipWithError(missingFiles(benchPdfs()).c_str());
        return;
    }
    PeerTimes times;
    int pages = 0;
    long oursFaults = 0;
    long bareFaults = 0;
    std::vector<double> firstRatios;
    std::vector<double> oursCpu;
    std::vector<double> bareCpu;
    for (auto _ : state) {
        pages = 0;
        oursFaults = 0;
        bareFaults = 0;
        double ours = 0;
        double bare = 0;
        double oursFirst = 0;
        double bareFirst = 0;
        double oursProcessor = 0;
        double bareProcessor = 0;
        std::optional<double> poppler = 0.0;
        std::optional<double> mupdf = 0.0;
        std::optional<double> mupdfRender = 0.0;
        for (const QString& path : present) {
            PdfRenderService service(QtPdfEngine::shared());
            wait(service.openFile(path, nullptr));
            QPdfDocument document;
            document.load(path);
            const PageTimes turnAbout = renderAllPagesTurnAbout(&service, document, 150);
            pages += turnAbout.pages;
            ours += turnAbout.ours;
            bare += turnAbout.bare;
            oursFirst += turnAbout.oursFirst;
            bareFirst += turnAbout.bareFirst;
            oursFaults += turnAbout.oursFaults;
            bareFaults += turnAbout.bareFaults;
            oursProcessor += turnAbout.oursCpu;
            bareProcessor += turnAbout.bareCpu;
            wait(service.close());
            const QString prefix = ramFolder() + QStringLiteral("/tarvo-pdf-bench");
            const std::optional<double> tool = timeTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"), path, prefix});
            poppler = poppler && tool ? std::optional<double>(*poppler + *tool) : std::nullopt;
            // Rendered and let go, as the bare document's pages are.
            const std::optional<double> draw = timeTool(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                                                  QStringLiteral("-r"), QStringLiteral("150"),
                                                                                  QStringLiteral("-F"), QStringLiteral("pam"),
                                                                                  QStringLiteral("-o"), QStringLiteral("/dev/null"), path});
            mupdf = mupdf && draw ? std::optional<double>(*mupdf + *draw) : std::nullopt;
            // Rendered only: with no output named, mutool rasterises each page and writes
            // nothing, as the render service and the bare document do.
            const std::optional<double> render = timeTool(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                                                    QStringLiteral("-r"), QStringLiteral("150"), path});
            mupdfRender = mupdfRender && render ? std::optional<double>(*mupdfRender + *render) : std::nullopt;
            for (const QString& file : QDir(ramFolder()).entryList({QStringLiteral("tarvo-pdf-bench*")})) {
                QFile::remove(ramFolder() + QLatin1Char('/') + file);
            }
        }
        times.addOurs(ours / std::max(pages, 1));
        times.addPeer("bare_qpdf", bare / std::max(pages, 1));
        times.addPeer("pdftoppm", poppler ? std::optional<double>(*poppler / std::max(pages, 1)) : std::nullopt);
        times.addPeer("mutool_pam", mupdf ? std::optional<double>(*mupdf / std::max(pages, 1)) : std::nullopt);
        times.addPeer("mutool_render", mupdfRender ? std::optional<double>(*mupdfRender / std::max(pages, 1)) : std::nullopt);
        if (bareFirst > 0) {
            firstRatios.push_back(oursFirst / bareFirst);
        }
        oursCpu.push_back(oursProcessor * 1e3 / std::max(pages, 1));
        bareCpu.push_back(bareProcessor * 1e3 / std::max(pages, 1));
    }
    // Ours over the bare render on each document's first pages, median of the iterations.
    state.counters["first_pages_vs_bare_qpdf"] = medianOf(firstRatios);
    // Processor time a page, medians: the wall times above also hold the time either side
    // waited for the processor on a loaded machine, and these leave it out.
    state.counters["ours_cpu_ms_per_page"] = medianOf(oursCpu);
    state.counters["bare_cpu_ms_per_page"] = medianOf(bareCpu);
    state.counters["cpu_vs_bare_qpdf"] = medianOf(bareCpu) > 0 ? medianOf(oursCpu) / medianOf(bareCpu) : 0;
    state.counters["pages"] = pages;
    state.counters["ours_faults_per_page"] = static_cast<double>(oursFaults) / std::max(pages, 1);
    state.counters["bare_faults_per_page"] = static_cast<double>(bareFaults) / std::max(pages, 1);
    times.report(state, "ms are per page");
}
BENCHMARK(BM_PdfPageRender150Dpi)->Unit(benchmark::kMillisecond)->Iterations(3);

// The white pass alone on pages Qt PDF drew (the bench's PDFs at 150 dpi), each laid into
// one of 16 page buffers in turn as the render cache's pages are, against filling the same
// buffer once with memset (what Qt PDF's own clearing of the page costs: the floor of a pass
// that must write the page) and against the four-pixel pass. ms are per page.
void BM_PdfWhitePass(benchmark::State& state)
{
    std::vector<QImage> drawn;
    for (const QString& path : benchPdfs()) {
        QPdfDocument document;
        if (document.load(path) != QPdfDocument::Error::None) {
            continue;
        }
        for (int page = 0; page < std::min(document.pageCount(), kFirstPages); ++page) {
            drawn.push_back(bareRender(document, page, 150));
        }
    }
    if (drawn.empty()) {
        state.SkipWithError(missingFiles(benchPdfs()).c_str());
        return;
    }
    qsizetype largest = 0;
    for (const QImage& image : drawn) {
        largest = std::max(largest, image.sizeInBytes());
    }
    std::vector<std::vector<uchar>> buffers(16, std::vector<uchar>(size_t(largest), 1));
    PeerTimes times;
    size_t next = 0;
    const auto timed = [&](const std::function<void(const QImage&, uchar*)>& pass) {
        double seconds = 0;
        for (const QImage& image : drawn) {
            uchar* buffer = buffers[next++ % buffers.size()].data();
            std::memcpy(buffer, image.constBits(), size_t(image.sizeInBytes()));
            QElapsedTimer timer;
            timer.start();
            pass(image, buffer);
            seconds += timer.nsecsElapsed() / 1e9;
        }
        benchmark::DoNotOptimize(buffers.front().data());
        return seconds / double(drawn.size());
    };
    const auto pass = [](PdfEngineWhitePass::Kernel kernel) {
        return [kernel](const QImage& image, uchar* buffer) {
            PdfEngineWhitePass::rows(buffer, image.bytesPerLine(), image.width(), image.height(),
                                     image.format() == QImage::Format_ARGB32_Premultiplied, kernel);
        };
    };
    for (auto _ : state) {
        times.addOurs(timed(pass(PdfEngineWhitePass::Kernel::best)));
        times.addPeer("four_pixel_pass", timed(pass(PdfEngineWhitePass::Kernel::sse2)));
        times.addPeer("memset", timed([](const QImage& image, uchar* buffer) {
            std::memset(buffer, 0xFF, size_t(image.sizeInBytes()));
        }));
    }
    state.counters["pages"] = double(drawn.size());
    times.report(state, "ms are per page");
}
BENCHMARK(BM_PdfWhitePass)->Unit(benchmark::kMillisecond)->Iterations(20);

QString longPdf()
{
    const QString path = ramFolder() + QStringLiteral("/tarvo-pdf-540.pdf");
    if (QFileInfo::exists(path)) {
        return path;
    }
    const QString part = QStringLiteral(TARVO_TEST_FIXTURES "/pdf/sixty_pages.pdf");
    QStringList arguments{QStringLiteral("--empty"), QStringLiteral("--pages")};
    for (int i = 0; i < 9; ++i) {
        arguments << part;
    }
    arguments << QStringLiteral("--") << path;
    return timeTool(QStringLiteral("qpdf"), arguments) ? path : QString();
}

void BM_PdfFirstPageOf500(benchmark::State& state)
{
    const QString path = longPdf();
    if (path.isEmpty()) {
        state.SkipWithError("qpdf missing: cannot build the 540-page PDF");
        return;
    }
    PeerTimes times;
    int pageCount = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        {
            PdfRenderService service(QtPdfEngine::shared());
            wait(service.openFile(path, nullptr));
            pageCount = service.pageCount();
            wait(service.renderPage(0, 1240));
            times.addOurs(timer.nsecsElapsed() / 1e9);
            wait(service.close());
        }
        timer.restart();
        {
            QPdfDocument document;
            document.load(path);
            document.render(0, QSize(1240, 1860));
        }
        times.addPeer("bare_qpdf", timer.nsecsElapsed() / 1e9);
        const QString prefix = ramFolder() + QStringLiteral("/tarvo-pdf-first");
        times.addPeer("pdftoppm", timeTool(QStringLiteral("pdftoppm"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                                       QStringLiteral("1"), QStringLiteral("-scale-to-x"),
                                                                       QStringLiteral("1240"), QStringLiteral("-scale-to-y"),
                                                                       QStringLiteral("-1"), path, prefix}));
    }
    state.counters["pages"] = pageCount;
    times.report(state);
}
BENCHMARK(BM_PdfFirstPageOf500)->Unit(benchmark::kMillisecond)->Iterations(5);

// The outline asked for right after opening, as the PDF page asks for it, while the other
// pages' records load behind the first render on the same engine thread; beside it the
// same outline once every record is in ("records_loaded") and `mutool show FILE outline`.
// Long manuals with outlines found on the machine (LuaTeX's, KOMA-Script's), or the PDFs
// named by TARVO_BENCH_OUTLINE_PDF (joined by ':'); where neither is at hand,
// bench/make_cjk_outline_pdf.sh makes a 251-page Japanese one. Goal: 30 ms right after opening.
void BM_PdfOutlineAfterOpen(benchmark::State& state)
{
    const QString asked = qEnvironmentVariable("TARVO_BENCH_OUTLINE_PDF");
    const QStringList candidates = asked.isEmpty()
        ? QStringList{QStringLiteral("/usr/share/doc/texlive-doc/luatex/base/luatex.pdf"),
                      QStringLiteral("/usr/share/doc/texlive-doc/latex/koma-script/scrguide-en.pdf")}
        : asked.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList present;
    for (const QString& path : candidates) {
        if (QFileInfo::exists(path)) {
            present << path;
        }
    }
    if (present.isEmpty()) {
        state.SkipWithError(missingFiles(candidates).c_str());
        return;
    }
    PeerTimes times;
    double worst = 0;
    for (auto _ : state) {
        double ours = 0;
        double loaded = 0;
        std::optional<double> mupdf = 0.0;
        for (const QString& path : present) {
            PdfRenderService service(QtPdfEngine::shared());
            wait(service.openFile(path, nullptr));
            QElapsedTimer timer;
            timer.start();
            wait(service.loadOutline());
            const double afterOpen = timer.nsecsElapsed() / 1e9;
            ours += afterOpen;
            worst = std::max(worst, afterOpen * 1000);
            QElapsedTimer deadline;
            deadline.start();
            while (!service.isPageLoaded(service.pageCount() - 1) && deadline.elapsed() < 60'000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            }
            timer.restart();
            wait(service.loadOutline());
            loaded += timer.nsecsElapsed() / 1e9;
            wait(service.close());
            const std::optional<double> tool =
                timeTool(QStringLiteral("mutool"), {QStringLiteral("show"), path, QStringLiteral("outline")});
            mupdf = mupdf && tool ? std::optional<double>(*mupdf + *tool) : std::nullopt;
        }
        times.addOurs(ours / present.size());
        times.addPeer("records_loaded", loaded / present.size());
        times.addPeer("mutool", mupdf ? std::optional<double>(*mupdf / present.size()) : std::nullopt);
    }
    state.counters["documents"] = present.size();
    state.counters["worst_after_open_ms"] = worst;
    times.report(state, "ms are per document");
}
BENCHMARK(BM_PdfOutlineAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

// The outline of tests/fixtures/pdf/big_outline.pdf (452 entries under named
// destinations) through the render service, against `mutool show FILE outline` and Qt
// PDF's own bookmark model on the same file.
void BM_PdfOutline452(benchmark::State& state)
{
    const QString path = QStringLiteral(TARVO_TEST_FIXTURES "/pdf/big_outline.pdf");
    PeerTimes times;
    int entries = 0;
    for (auto _ : state) {
        PdfRenderService service(QtPdfEngine::shared());
        wait(service.openFile(path, nullptr));
        QElapsedTimer timer;
        timer.start();
        const QList<PdfOutlineNode> outline = wait(service.loadOutline());
        times.addOurs(timer.nsecsElapsed() / 1e9);
        wait(service.close());
        entries = 0;
        for (const PdfOutlineNode& node : outline) {
            entries += 1 + int(node.children.size());
        }
        times.addPeer("mutool", timeTool(QStringLiteral("mutool"), {QStringLiteral("show"), path, QStringLiteral("outline")}));
        timer.restart();
        {
            QPdfDocument document;
            document.load(path);
            timer.restart(); // the model alone, not the load
            QPdfBookmarkModel model;
            model.setDocument(&document);
            benchmark::DoNotOptimize(model.rowCount());
        }
        times.addPeer("qt_bookmark_model", timer.nsecsElapsed() / 1e9);
    }
    state.counters["entries"] = entries;
    times.report(state);
}
BENCHMARK(BM_PdfOutline452)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Served {
    QByteArray file;
    int requests = 0;
    qint64 bytes = 0;
};

QCoro::Task<QByteArray> serveRange(std::shared_ptr<Served> served, qint64 position, qint64 length)
{
    ++served->requests;
    QByteArray part = served->file.mid(position, length);
    served->bytes += part.size();
    co_return part;
}

void BM_PdfRemoteLatePage(benchmark::State& state)
{
    QFile fixture(QStringLiteral(TARVO_TEST_FIXTURES "/pdf/sixty_pages.pdf"));
    if (!fixture.open(QIODevice::ReadOnly)) {
        state.SkipWithError("missing: tests/fixtures/pdf/sixty_pages.pdf");
        return;
    }
    const QByteArray bytes = fixture.readAll();
    std::shared_ptr<Served> served;
    for (auto _ : state) {
        served = std::make_shared<Served>();
        served->file = bytes;
        PdfRenderService service(QtPdfEngine::shared());
        wait(service.openCustom(bytes.size(), nullptr, [served](qint64 position, qint64 length) {
            return serveRange(served, position, length);
        }));
        wait(service.probePageSize(50));
        wait(service.renderPage(50, 400));
        wait(service.close());
    }
    state.counters["requests"] = served ? served->requests : 0;
    state.counters["bytes"] = served ? static_cast<double>(served->bytes) : 0;
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PdfRemoteLatePage)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace


