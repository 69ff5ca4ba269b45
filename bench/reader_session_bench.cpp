// The reader session: time from `open` to the first published location for a 1 MB EPUB
// (eight chapters written here with libzip) and a 100 MB TXT (TARVO_SESSION_TXT_MB), and
// the whole-book background pagination of the EPUB: its wall time and the longest stall
// of the event loop while it runs ("stall_ms", sampled by a 1 ms timer; the aim is that
// it stays near the 4 ms work slice plus one layout step, far below a frame budget of
// 16 ms). Wall-clock time of the whole operation, opening the file included.
//
// Reading without waiting, on a 380-section 5 MB EPUB and on one chapter of about 155
// pages (both written here): one `nextPage` every 400 ms as a reader turns
// (TARVO_SESSION_TURNS turns, 60 by default) with the turn latency p50/p95/max (goal: max
// 16 ms and p95 8 ms once the neighbour is laid out), the longest stall of the event loop
// while preloading and counting run with nothing else to do (goal 8 ms), the heap one
// laid-out page takes (malloc's own count before and after laying the chapter out, beside
// the session's estimate that caps its cache), the heap left after closing (malloc_trim
// first), and the whole-book pagination time beside `mutool draw -F txt` laying out and
// writing the text of the same book at the same page size; then the longest stall while
// the session closes and is freed with its book. The same on a real manual made by
// pandoc. pagination_cpu_s: the CPU of every thread from open to the counted book;
// count_only_cpu_s: the same book counted alone, section by section with no pause and no
// session (count_only_pages its pages), and cpu_vs_count_only the session's over it;
// counting_cpu_s: the CPU from the pass's start to the counted book (the opening and the
// first section's layout left out, preloading beside it still in), counting_vs_count_only
// that over the count alone; counting_ui_share the UI thread's CPU over the wall time of
// the same stretch (the 4 ms slice and 12 ms pause allow 0.25). counting_sampler_cpu_s:
// what the 1 ms stall sampler itself costs over that stretch (measured alone for a second
// first), and counting_less_sampler_vs_count_only the counting's CPU without it over the
// count alone: the app runs no sampler. Where the counting's CPU goes (the session lays out
// through a bench layouter that meters the UI thread inside each build and count):
// counting_ui_cpu_s and counting_other_threads_cpu_s (parse-ahead, release and font
// workers); of the UI thread's, counting_build_cpu_s inside preload builds,
// counting_count_cpu_s inside counts, counting_ui_rest_cpu_s the rest (the sampler, spans
// read from a layout, the session's own steps); counting_thread_<name>_cpu_s each other
// thread's share (the parse and archive workers, the release thread), beside
// count_only_parse_cpu_s, what the count alone spends outside its counts (opening, parsing,
// closing). built_sections: the sections the count took from a build,
// built_before_counting_cpu_s their builds' CPU before the count began,
// count_only_built_cpu_s the count alone of those sections (their parse left out, as the
// builds' UI CPU leaves it out) and count_only_rest_cpu_s of the others (against
// counting_count_cpu_s), build_vs_count_only_built the whole build over the former, and
// counting_less_builds_vs_count_only the counting less its builds over the count alone less
// those counts (every parse still in on both sides). TARVO_COUNT_ONLY_FIRST=1 also counts
// alone before the session (count_only_first_cpu_s; it warms the session's caches, so off
// by default), and TARVO_COUNT_SLICED=1 counts alone once more with a 12 ms pause after
// every 4 ms beside the same sampler (count_only_sliced_cpu_s,
// count_only_sliced_sampler_cpu_s, and count_only_sliced_rest_cpu_s the counts of the
// sections the session counted, this thread's CPU outside the pauses), and where that
// count's extra goes: count_only_counts_thread_cpu_s and count_only_sliced_counts_cpu_s the
// unpaced and the paced counts on this thread's CPU (pauses out), count_only_sliced_pauses,
// count_only_sliced_pause_cpu_s the pauses' own CPU (the timer's wake, the loop, and the
// sampler's ticks, which all fall in them: a check on count_only_sliced_sampler_cpu_s),
// count_only_sliced_extra_per_pause_ms; count_only_turned_* the count giving way every
// 4 ms to one turn of the loop and no pause (what giving way and resuming cost by
// themselves), against count_only_again_counts_thread_cpu_s, an unpaced count just before
// it; counting_sampler_ticks_cpu_s and count_only_sliced_sampler_ticks_cpu_s the sampler's
// cost by its ticks (a slice holding the loop has none) beside the estimates by wall time;
// pacing_control_alu_* and pacing_control_cache_* fixed work that is none of
// ours (arithmetic in registers, a chase through a 2 MB table) unpaced and paced the same,
// with its extra per pause: what the machine charges any work for a pause. The session's
// counts of the sections it counted over the count alone of them:
// counting_count_vs_count_only_rest, and with TARVO_COUNT_SLICED
// counting_count_vs_count_only_sliced_rest (over the paced count alone, the pacing on both
// sides); counting_heap_free_chunks_k/_mb and count_only_heap_free_chunks_k/_mb: the free
// chunks in malloc's bins and their bytes at the end of the session's counting (its kept
// layouts still held) and of the count alone's counts, how cut up the heap is that the
// counts allocate from. TARVO_PHASE_MARKS=1 prints each phase's start on CLOCK_MONOTONIC
// ("PHASE counting <s>") to split a `perf record -k CLOCK_MONOTONIC` by time. With
// TARVO_STALL_TRACE=<ms> the stacks of the UI thread during every stall of that length
// while preloading and counting run are printed at the end, and with
// TARVO_SLICE_TRACE_CPU=<ms> those of every slice that overran by that much of its CPU
// (bench/stall_trace.h). stall_cpu_ms: the longest stretch of the UI thread's own CPU time
// between two samples while counting, which other processes on a loaded core leave out.
// slice_overrun_p95_ms/max_ms: while preloading and counting run, how far past its 4 ms
// each background slice ran before it gave the event loop back (from the loop's wake to
// the yield; "slices" how many; goal within 1 ms); slice_overrun_cpu_* the same in the UI
// thread's own CPU time. faces_first_shaped: the faces first shaped while preloading and
// counting run (HarfBuzz loads a face's tables then), faces_first_shaped_ui those of them
// first shaped on the UI thread, in a slice. stall_loop_ms and stall_loop_cpu_ms: the same
// stretch read from the event loop itself (stall_trace::LoopMeter, no timer of its own),
// beside the sampler. With TARVO_STALL_METER=loop the session counts with the loop meter
// only (no sampler, the stall tracer's turns and the slices' starts from the loop meter
// too): stall_ms, stall_cpu_ms and the sampler's figures are then not given, and every
// counting_* figure, pagination_cpu_s, cpu_vs_count_only and the builds' two are given as
// counting_loop_*, pagination_loop_cpu_s, cpu_loop_vs_count_only,
// built_before_counting_loop_cpu_s and build_loop_vs_count_only_built; the paced count
// alone of TARVO_COUNT_SLICED then runs beside the loop meter, without its sampler figures.
// meter_check_*: a deliberate 20 ms busy step as the loop meter sees it alone (wall, CPU)
// and beside the sampler, and as the sampler does. TARVO_UI_CORE=<n> keeps the UI thread
// alone on core n and every other thread on the rest of the process's cores.
//
// BM_CountPacingPandocManual: the manual counted alone each way of giving way
// (TARVO_PACING_VARIANTS, a comma list; all by default): none, checked (a checkpoint that
// never gives way), turned (one turn of the loop every 4 ms), sleep1 (1 ms asleep every
// 4 ms), spun (12 ms spinning on the thread every 4 ms) and sliced (12 ms asleep), each
// with <way>_counts_cpu_s (this thread's, pauses out), _pauses and _pause_cpu_s, and the
// controls control_<alu|l2|llc|dram>_<way>_cpu_s (arithmetic; chases through 256 KB, 2 MB
// and 8 MB). The machine's load moves these figures more than pacing does: run "none" and
// one other at the same time on two cores, swap, and compare pairs.
// TARVO_PACING_SAMPLER=1 runs the stall sampler beside every count.
//
// BM_TurnOneLineTxt: a 20 MB TXT without a line break (TARVO_SESSION_ONE_LINE_MB), turned
// page by page as a key does (TARVO_SESSION_TURNS, 60 by default): per turn the UI
// thread's CPU for the turn, painting the page and painting the coming page as the turn
// animation asks for it (turn_cpu_p50_ms/p95). Beside it QTextLayout doing the same work
// per turn: one page of the same text laid out at the same font size and width and drawn,
// and the page before drawn again (qtextlayout_cpu_p50_ms).
#include "bench/pandoc_book.h"
#include "bench/peer_tools.h"
#include "bench/reader_page_settings.h"
#include "bench/stall_trace.h"
#include "platform/app_paths.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/paragraph/font_face.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/layout/reader_view/reader_page_painter.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <zip.h>

#include <algorithm>
#include <functional>
#include <map>
#include <malloc.h>
#include <unistd.h>

namespace {

using stall_trace::SliceMeteringClock;
using stall_trace::StallMeter;
using stall_trace::UiCorePin;
using stall_trace::samplerCpuPerSecond;

QString paragraphText(int seed)
{
    static const char* words[] = {"lantern", "harbour", "quiet", "morning", "letter", "river", "window", "stone",
                                  "garden", "road", "evening", "bread", "market", "candle", "winter", "bridge"};
    QString text;
    for (int i = 0; i < 60; ++i) {
        text += QString::fromLatin1(words[(seed * 7 + i * 3) % 16]) + QLatin1Char(' ');
    }
    return text;
}

void addEntry(zip_t* archive, const char* name, const QByteArray& bytes, bool store)
{
    auto* copy = static_cast<char*>(malloc(size_t(bytes.size())));
    memcpy(copy, bytes.constData(), size_t(bytes.size()));
    zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(bytes.size()), 1);
    zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
    if (store) {
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
}

// The language of a generated book: its paragraphs, its chapter headings and its metadata.
struct EpubText {
    QString (*paragraph)(int seed);
    QByteArray (*heading)(int chapter);
    QByteArray bodyLang;  // the xml:lang of each chapter, if any
    QByteArray identifier;
    QByteArray title;
    QByteArray language;
};

// An EPUB 3 of `chapters` chapters of about `chapterBytes` each, made once per name.
QString writeEpub(const QString& name, int chapters, int chapterBytes, const EpubText& text)
{
    const QString path = AppPaths::temporaryDir() + QLatin1Char('/') + name + QStringLiteral(".epub");
    if (QFile::exists(path)) {
        return path;
    }
    int error = 0;
    zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    addEntry(archive, "mimetype", "application/epub+zip", true);
    addEntry(archive, "META-INF/container.xml",
             "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
             "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
             "</rootfiles></container>",
             false);
    QByteArray manifest;
    QByteArray spine;
    QByteArray nav = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
                     "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"toc\"><ol>";
    const QByteArray lang = text.bodyLang.isEmpty() ? QByteArray() : " xml:lang=\"" + text.bodyLang + "\"";
    for (int c = 0; c < chapters; ++c) {
        QByteArray body = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"" + lang
            + "><head><title>c</title></head><body><h1>" + text.heading(c) + "</h1>";
        int p = 0;
        while (body.size() < chapterBytes) {
            body += "<p>" + text.paragraph(c * 1000 + p++).toUtf8() + "</p>";
        }
        body += "</body></html>";
        const QByteArray file = "c" + QByteArray::number(c) + ".xhtml";
        addEntry(archive, ("OEBPS/" + file).constData(), body, false);
        manifest += "<item id=\"c" + QByteArray::number(c) + "\" href=\"" + file + "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"c" + QByteArray::number(c) + "\"/>";
        nav += "<li><a href=\"" + file + "\">" + text.heading(c) + "</a></li>";
    }
    nav += "</ol></nav></body></html>";
    addEntry(archive, "OEBPS/nav.xhtml", nav, false);
    addEntry(archive, "OEBPS/content.opf",
             "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
             "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
             "<dc:identifier id=\"id\">" + text.identifier + "</dc:identifier><dc:title>" + text.title
                 + "</dc:title><dc:language>" + text.language
                 + "</dc:language></metadata><manifest><item id=\"nav\" href=\"nav.xhtml\" "
                   "media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
                 + manifest + "</manifest><spine>" + spine + "</spine></package>",
             false);
    zip_close(archive);
    return path;
}

QString makeEpub(const QString& name = QStringLiteral("bench-session-1mb"), int chapters = 8, int chapterBytes = 128 * 1024)
{
    static const EpubText english{paragraphText, [](int c) { return "Chapter " + QByteArray::number(c + 1); }, {}, "bench", "Bench", "en"};
    return writeEpub(name, chapters, chapterBytes, english);
}

// Chapters of 200 paragraphs, or with `oneLine` the same words without a single line break.
QString makeTxt(qint64 megabytes, bool oneLine = false)
{
    const QString path = AppPaths::temporaryDir()
        + QStringLiteral("/bench-session-%1%2mb.txt").arg(oneLine ? QStringLiteral("one-line-") : QString()).arg(megabytes);
    if (QFile::exists(path)) {
        return path;
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray chapter;
    for (int p = 0; p < 200; ++p) {
        chapter += paragraphText(p).toUtf8() + (oneLine ? "" : "\n");
    }
    int n = 0;
    while (file.size() < megabytes * 1024 * 1024) {
        if (!oneLine) {
            file.write("Chapter " + QByteArray::number(++n) + "\n");
        }
        file.write(chapter);
    }
    return path;
}

// Every wait of the event loop longer than the last, while the loop spins until `done`.
template <typename Done>
double spinMeasuringStall(Done done)
{
    QElapsedTimer since;
    since.start();
    double longest = 0;
    QTimer sampler;
    sampler.setInterval(1);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        longest = std::max(longest, double(since.nsecsElapsed()) / 1e6);
        since.restart();
    });
    sampler.start();
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return longest;
}

void openToFirstLocation(benchmark::State& state, const QString& path, bool paginate)
{
    double pagination = 0;
    double stall = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto publication = QCoro::waitFor(PublicationLoader::open(path));
        NativeReaderSession session(publication, readerPageSettings(), ReaderSessionCallbacks{});
        QCoro::waitFor(session.open());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (paginate) {
            QElapsedTimer counting;
            counting.start();
            stall = spinMeasuringStall([&] {
                return session.pagination().phase() == ReaderPaginationPhase::ready
                    || session.pagination().phase() == ReaderPaginationPhase::failed;
            });
            pagination = double(counting.nsecsElapsed()) / 1e6;
            state.counters["pages"] = session.pagination().totalPages().value_or(-1);
        }
        QCoro::waitFor(session.close());
    }
    if (paginate) {
        state.counters["pagination_ms"] = pagination;
        state.counters["stall_ms"] = stall;
    }
}

void BM_SessionOpenEpub1MB(benchmark::State& state)
{
    openToFirstLocation(state, makeEpub(), true);
}

void BM_SessionOpenTxt(benchmark::State& state)
{
    qint64 megabytes = qEnvironmentVariableIntValue("TARVO_SESSION_TXT_MB") > 0
        ? qEnvironmentVariableIntValue("TARVO_SESSION_TXT_MB")
        : 100;
    openToFirstLocation(state, makeTxt(megabytes), false);
}

double heapBytes()
{
    return double(mallinfo2().uordblks);
}

// The free chunks malloc keeps in its bins (fast bins and those at the top left out) and
// the bytes in them: how cut up the heap is that a count allocates from.
struct HeapHoles {
    double chunks = 0;
    double bytes = 0;
};

HeapHoles heapHoles()
{
    const struct mallinfo2 info = mallinfo2();
    return {double(info.ordblks), double(info.fordblks)};
}

// The session's own layout engine with the UI thread's CPU inside its builds and counts
// metered, per section (by the document's path). A pass is metered from each resume to
// its next yield, read only where it yields, so the checkpoints cost what they did. A pass
// suspended elsewhere (a font or image load) is closed when another metered pass starts
// and opened again at its next checkpoint.
class MeteredLayouter : public ReaderSectionLayouter {
public:
    MeteredLayouter(std::shared_ptr<ReaderPublication> publication, std::shared_ptr<ReaderAssets> assets)
        : inner_(std::move(publication), std::move(assets))
    {
    }
    QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                      ReaderLayoutCheckpoint checkpoint) override
    {
        return layout(std::move(document), std::move(settings), std::move(checkpoint), nullptr);
    }
    QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                      ReaderLayoutCheckpoint checkpoint, ReaderEarlyPages early) override
    {
        auto pass = std::make_shared<Pass>(this, &built_[document->path()]);
        pass->open();
        std::shared_ptr<ReaderLayout> result;
        try {
            result = co_await inner_.layout(std::move(document), std::move(settings), wrapped(pass, std::move(checkpoint)),
                                            std::move(early));
        } catch (...) {
            pass->close();
            throw;
        }
        pass->close();
        co_return result;
    }
    QCoro::Task<std::vector<int>> countPages(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                             ReaderLayoutCheckpoint checkpoint) override
    {
        auto pass = std::make_shared<Pass>(this, &counted_[document->path()]);
        pass->open();
        std::vector<int> spans;
        try {
            spans = co_await inner_.countPages(std::move(document), std::move(settings), wrapped(pass, std::move(checkpoint)));
        } catch (...) {
            pass->close();
            throw;
        }
        pass->close();
        co_return spans;
    }
    std::size_t bytesOf(const ReaderLayout& layout) const override { return inner_.bytesOf(layout); }
    // UI-thread CPU ms so far inside builds and counts, by section path.
    const std::map<QString, double>& built() const { return built_; }
    const std::map<QString, double>& counted() const { return counted_; }

private:
    struct Pass {
        MeteredLayouter* owner;
        double* total;
        double since = 0;
        bool running = false;
        void open()
        {
            if (owner->running_ && owner->running_ != this) {
                owner->running_->close();
            }
            owner->running_ = this;
            running = true;
            since = threadCpuMs();
        }
        void close()
        {
            if (running) {
                *total += threadCpuMs() - since;
                running = false;
            }
            if (owner->running_ == this) {
                owner->running_ = nullptr;
            }
        }
    };
    static QCoro::Task<> resumed(QCoro::Task<> wait, std::shared_ptr<Pass> pass)
    {
        co_await std::move(wait);
        pass->open();
    }
    static ReaderLayoutCheckpoint wrapped(std::shared_ptr<Pass> pass, ReaderLayoutCheckpoint inner)
    {
        return [pass, inner = std::move(inner)]() -> std::optional<QCoro::Task<>> {
            if (!pass->running) {
                pass->open();
            }
            std::optional<QCoro::Task<>> wait = inner ? inner() : std::nullopt;
            if (!wait) {
                return std::nullopt;
            }
            pass->close();
            return resumed(std::move(*wait), pass);
        };
    }

    NativeSectionLayouter inner_;
    Pass* running_ = nullptr;
    std::map<QString, double> built_;
    std::map<QString, double> counted_;
};

// CPU seconds so far of every thread of this process but the calling one, by thread name
// (/proc/self/task/*/stat; threads that ended are not there).
std::map<std::string, double> otherThreadsCpu()
{
    std::map<std::string, double> byName;
    const QString self = QString::number(gettid());
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (task == self) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open) {
            continue;
        }
        // After the name: state, then 10 fields to utime and stime (fields 14 and 15).
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 12) {
            byName[line.mid(open + 1, close - open - 1).toStdString()] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
        }
    }
    return byName;
}

// How a count alone gives way. None: no checkpoint at all. Otherwise a checkpoint that
// reads the clock as the session's does, and gives way once `slice` is spent (never when
// zero) for `pause`, asleep in the event loop or, with `spin`, busy on this thread
// (followed by one turn of the loop): the same resumes without the core going idle.
struct CountPacing {
    bool checked = false;
    std::chrono::microseconds slice{0};
    std::chrono::milliseconds pause{0};
    bool spin = false;
};

CountPacing slicedPacing()
{
    using namespace std::chrono_literals;
    return {true, 4ms, 12ms, false};
}

// What one count spent on this thread: inside its section counts (its pauses left out),
// inside its pauses, and how many pauses there were.
struct CountPauses {
    double countsMs = 0;
    double cpuMs = 0;
    int count = 0;
};

// A checkpoint paced as `pacing` says, its pauses recorded in `pauses` (none for an
// unchecked count).
ReaderLayoutCheckpoint pacedCheckpoint(const CountPacing& pacing, const std::shared_ptr<CountPauses>& pauses)
{
    using namespace std::chrono_literals;
    if (!pacing.checked) {
        return {};
    }
    const std::shared_ptr<ReaderSessionClock> clock = ReaderSessionClock::system();
    const auto sliceStart = std::make_shared<std::chrono::microseconds>(clock->now());
    return [clock, sliceStart, pauses, pacing]() -> std::optional<QCoro::Task<>> {
        if (pacing.slice.count() == 0 || clock->now() - *sliceStart < pacing.slice) {
            return std::nullopt;
        }
        return [](std::shared_ptr<ReaderSessionClock> clock, std::shared_ptr<std::chrono::microseconds> start,
                  std::shared_ptr<CountPauses> paused, CountPacing pacing) -> QCoro::Task<> {
            const double before = threadCpuMs();
            if (pacing.spin) {
                const std::chrono::microseconds from = clock->now();
                while (clock->now() - from < pacing.pause) {
                }
                co_await clock->sleep(0ms);
            } else {
                co_await clock->sleep(pacing.pause);
            }
            paused->cpuMs += threadCpuMs() - before;
            ++paused->count;
            *start = clock->now();
        }(clock, sliceStart, pauses, pacing);
    };
}

// The same book's pages counted alone, section after section on this thread with no pause
// and no reader: what the session's counting costs at least. Returns its CPU seconds, and
// each section's count (its parse left out) in `perSection`.
// With `pacing`, the count gives way as it says (slicedPacing: as the session's does, a
// 12 ms pause after every 4 ms), a section's count then this thread's CPU outside the
// pauses; `pauses` gets what the pauses spent.
double countOnlyCpu(const QString& path, qint64& pages, std::map<QString, double>* perSection = nullptr,
                    const CountPacing& pacing = {}, CountPauses* pauses = nullptr, HeapHoles* holes = nullptr)
{
    // This thread's CPU while paused (the sampler's timer, say): a paced section's count is
    // this thread's CPU less it, as the session's builds and counts are metered.
    const auto paused = std::make_shared<CountPauses>();
    const ReaderLayoutCheckpoint checkpoint = pacedCheckpoint(pacing, paused);
    const bool sliced = pacing.checked;
    const double cpuStart = processCpuSeconds();
    auto publication = QCoro::waitFor(PublicationLoader::open(path));
    auto assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine(publication, assets);
    pages = 0;
    const QList<PublicationSection> sections = publication->sections();
    for (int index = 0; index < sections.size(); ++index) {
        if (sections[index].linear) {
            const ReaderDocumentPtr document = QCoro::waitFor(publication->loadSection(index));
            const double sectionStart = sliced ? (threadCpuMs() - paused->cpuMs) / 1e3 : processCpuSeconds();
            const double threadStart = threadCpuMs() - paused->cpuMs;
            pages += qint64(QCoro::waitFor(engine.countPages(document, readerPageSettings(), checkpoint)).size());
            paused->countsMs += threadCpuMs() - paused->cpuMs - threadStart;
            if (perSection) {
                (*perSection)[document->path()] +=
                    (sliced ? (threadCpuMs() - paused->cpuMs) / 1e3 : processCpuSeconds()) - sectionStart;
            }
        }
    }
    // Walking the bins is left out of the count's CPU.
    double holesCpu = 0;
    if (holes) {
        const double before = processCpuSeconds();
        *holes = heapHoles();
        holesCpu = processCpuSeconds() - before;
    }
    assets.reset();
    QCoro::waitFor(publication->close());
    if (pauses) {
        *pauses = *paused;
    }
    return processCpuSeconds() - cpuStart - holesCpu;
}

void phaseMark(const char* name)
{
    if (qEnvironmentVariableIsSet("TARVO_PHASE_MARKS")) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        fprintf(stderr, "PHASE %s %ld.%09ld\n", name, long(now.tv_sec), long(now.tv_nsec));
    }
}

// The control: fixed work that is none of ours, asking the checkpoint every 256 steps: a
// chase through a table in a random cycle (each read waits for the last, as a pass walks
// its tree and caches), or with no table plain arithmetic. Its CPU outside the pauses,
// paced and not, is what pausing costs work that has nothing to restart.
struct PacingControl {
    const char* name;
    std::size_t entries;  // none: arithmetic only
    int steps;
};

double controlCpu(const CountPacing& pacing, CountPauses& pauses, std::size_t tableEntries, int steps)
{
    std::vector<quint32> table(std::max<std::size_t>(tableEntries, 1));
    {
        std::vector<quint32> order(table.size());
        for (quint32 i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        quint64 seed = 88172645463325252ull;
        for (std::size_t i = order.size() - 1; i > 0; --i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            std::swap(order[i], order[seed % (i + 1)]);
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            table[order[i]] = order[(i + 1) % order.size()];
        }
    }
    const auto paused = std::make_shared<CountPauses>();
    const ReaderLayoutCheckpoint checkpoint = pacedCheckpoint(pacing, paused);
    const double start = threadCpuMs();
    const quint64 end = QCoro::waitFor([](const ReaderLayoutCheckpoint& checkpoint, const std::vector<quint32>& table,
                                          int steps) -> QCoro::Task<quint64> {
        quint64 at = 0;
        const bool chase = table.size() > 1;
        for (int step = 0; step < steps; ++step) {
            if (auto wait = passCheckpoint(checkpoint)) {
                co_await std::move(*wait);
            }
            for (int i = 0; i < 256; ++i) {
                at = chase ? table[at] : at * 6364136223846793005ull + 1442695040888963407ull;
            }
        }
        co_return at;
    }(checkpoint, table, steps));
    benchmark::DoNotOptimize(end);
    pauses = *paused;
    return (threadCpuMs() - start - paused->cpuMs) / 1e3;
}

// The paced count's extra taken apart (see the header), each way of giving way counted
// alone with the controls beside it.
void BM_CountPacingPandocManual(benchmark::State& state)
{
    using namespace std::chrono_literals;
    const QString path = pandocManualEpub(AppPaths::temporaryDir());
    if (path.isEmpty()) {
        state.SkipWithError("no manual (see the message above)");
        return;
    }
    SystemFonts::instance().prepareInBackground();
    while (SystemFonts::instance().preparing()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    struct Variant {
        const char* name;
        CountPacing pacing;
    };
    static const Variant all[] = {
        {"none", {}},
        {"checked", {true, 0us, 0ms, false}},
        {"turned", {true, 4ms, 0ms, false}},
        {"sleep1", {true, 4ms, 1ms, false}},
        {"spun", {true, 4ms, 12ms, true}},
        {"sliced", slicedPacing()},
    };
    const QStringList asked = qEnvironmentVariable("TARVO_PACING_VARIANTS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool withSampler = qEnvironmentVariableIsSet("TARVO_PACING_SAMPLER");
    for (auto _ : state) {
        qint64 warm = 0;
        countOnlyCpu(path, warm);
        for (const Variant& variant : all) {
            if (!asked.isEmpty() && !asked.contains(QLatin1String(variant.name))) {
                continue;
            }
            qint64 pages = 0;
            CountPauses pauses;
            std::optional<StallMeter> meter;
            if (withSampler) {
                meter.emplace();
            }
            QElapsedTimer wall;
            wall.start();
            const double cpu = countOnlyCpu(path, pages, nullptr, variant.pacing, &pauses);
            meter.reset();
            const std::string name = variant.name;
            state.counters[name + "_wall_s"] = double(wall.nsecsElapsed()) / 1e9;
            state.counters[name + "_cpu_s"] = cpu;
            state.counters[name + "_counts_cpu_s"] = pauses.countsMs / 1e3;
            state.counters[name + "_pause_cpu_s"] = pauses.cpuMs / 1e3;
            state.counters[name + "_pauses"] = pauses.count;
            state.counters[name + "_pages"] = double(pages);
            for (const PacingControl& control :
                 {PacingControl{"alu", 0, 1 << 20}, PacingControl{"l2", 1u << 16, 1 << 18},
                  PacingControl{"llc", 1u << 19, 1 << 15}, PacingControl{"dram", 1u << 21, 1 << 13}}) {
                CountPauses controlPauses;
                const std::string prefix = "control_" + std::string(control.name) + "_" + name;
                state.counters[prefix + "_cpu_s"] = controlCpu(variant.pacing, controlPauses, control.entries, control.steps);
                state.counters[prefix + "_pauses"] = controlPauses.count;
            }
        }
    }
}

// Where a paced count's extra goes, per pause: the unpaced and the paced count's section
// counts on this thread's CPU (pauses left out), the pauses' own CPU, the count once more
// giving way every 4 ms to one turn of the loop with no pause (giving way and resuming by
// themselves), and two controls that are none of our work, unpaced and paced alike:
// arithmetic in registers and a chase through a 2 MB table.
void pacingSplit(benchmark::State& state, const QString& path, const CountPauses& alone, const CountPauses& sliced)
{
    using namespace std::chrono_literals;
    const auto perPause = [](double pacedMs, double unpacedMs, int pauses) {
        return pauses > 0 ? (pacedMs - unpacedMs) / pauses : 0;
    };
    state.counters["count_only_counts_thread_cpu_s"] = alone.countsMs / 1e3;
    state.counters["count_only_sliced_counts_cpu_s"] = sliced.countsMs / 1e3;
    state.counters["count_only_sliced_pauses"] = sliced.count;
    state.counters["count_only_sliced_pause_cpu_s"] = sliced.cpuMs / 1e3;
    state.counters["count_only_sliced_extra_per_pause_ms"] = perPause(sliced.countsMs, alone.countsMs, sliced.count);
    // Against an unpaced count made just before it: the machine's load drifts over minutes.
    qint64 pages = 0;
    CountPauses again;
    CountPauses turned;
    countOnlyCpu(path, pages, nullptr, {}, &again);
    countOnlyCpu(path, pages, nullptr, {true, 4ms, 0ms, false}, &turned);
    state.counters["count_only_again_counts_thread_cpu_s"] = again.countsMs / 1e3;
    state.counters["count_only_turned_counts_cpu_s"] = turned.countsMs / 1e3;
    state.counters["count_only_turned_yields"] = turned.count;
    state.counters["count_only_turned_extra_per_yield_ms"] = perPause(turned.countsMs, again.countsMs, turned.count);
    for (const PacingControl& control : {PacingControl{"alu", 0, 1 << 20}, PacingControl{"cache", 1u << 19, 1 << 15}}) {
        CountPauses unpaced;
        CountPauses paced;
        const double unpacedMs = controlCpu({}, unpaced, control.entries, control.steps) * 1e3;
        const double pacedMs = controlCpu(slicedPacing(), paced, control.entries, control.steps) * 1e3;
        const std::string name = std::string("pacing_control_") + control.name;
        state.counters[name + "_cpu_s"] = unpacedMs / 1e3;
        state.counters[name + "_sliced_cpu_s"] = pacedMs / 1e3;
        state.counters[name + "_extra_per_pause_ms"] = perPause(pacedMs, unpacedMs, paced.count);
    }
}

// The meters on a deliberate 20 ms busy step (stall_trace::busyStepSeen).
void meterCheck(benchmark::State& state)
{
    const stall_trace::BusyStepSeen seen = stall_trace::busyStepSeen();
    state.counters["meter_check_loop_alone_ms"] = seen.loopAloneMs;
    state.counters["meter_check_loop_alone_cpu_ms"] = seen.loopAloneCpuMs;
    state.counters["meter_check_loop_ms"] = seen.loopBesideMs;
    state.counters["meter_check_timer_ms"] = seen.timerMs;
    if (std::min({seen.loopAloneMs, seen.loopBesideMs, seen.timerMs}) < 20) {
        std::fprintf(stderr, "meter check: a 20 ms busy step seen as %.1f ms (loop alone), %.1f (beside), %.1f (timer)\n",
                     seen.loopAloneMs, seen.loopBesideMs, seen.timerMs);
    }
}

// With the loop meter only, the figures the sampler took part in go by names of their own:
// counting_* as counting_loop_*, and the whole run's.
void renameLoopOnly(benchmark::State& state)
{
    static const std::pair<const char*, const char*> whole[] = {
        {"pagination_cpu_s", "pagination_loop_cpu_s"},
        {"cpu_vs_count_only", "cpu_loop_vs_count_only"},
        {"built_before_counting_cpu_s", "built_before_counting_loop_cpu_s"},
        {"build_vs_count_only_built", "build_loop_vs_count_only_built"},
    };
    benchmark::UserCounters renamed;
    for (const auto& [name, counter] : state.counters) {
        std::string to = name;
        if (name.rfind("counting_", 0) == 0) {
            to = "counting_loop_" + name.substr(9);
        }
        for (const auto& [from, into] : whole) {
            if (name == from) {
                to = into;
            }
        }
        renamed[to] = counter;
    }
    state.counters = renamed;
}

void readWithoutWaiting(benchmark::State& state, const QString& path)
{
    const UiCorePin pin;
    const int turns = qEnvironmentVariableIntValue("TARVO_SESSION_TURNS") > 0
        ? qEnvironmentVariableIntValue("TARVO_SESSION_TURNS")
        : 60;
    PeerTimes pagination;
    // As the app does at start-up: the system fonts' configuration loads on a worker, and
    // a book opens once it is in.
    SystemFonts::instance().prepareInBackground();
    QElapsedTimer preparing;
    preparing.start();
    while (SystemFonts::instance().preparing() && preparing.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // TARVO_STALL_METER=loop: the counting runs with the loop's own meter only (the 1 ms
    // sampler's wake-ups cost it CPU the app does not spend), its figures as counting_loop_*.
    const bool loopOnly = qEnvironmentVariable("TARVO_STALL_METER") == QLatin1String("loop");
    meterCheck(state);
    double samplerTick = 0;
    const double samplerRate = loopOnly ? 0 : samplerCpuPerSecond(&samplerTick);
    for (auto _ : state) {
        if (qEnvironmentVariableIsSet("TARVO_COUNT_ONLY_FIRST")) {
            qint64 pages = 0;
            state.counters["count_only_first_cpu_s"] = countOnlyCpu(path, pages);
        }
        malloc_trim(0);
        const double heapBefore = heapBytes();
        // Sections the counting took from a build instead of counting them, with the build's
        // UI CPU before the count started.
        std::map<QString, double> builtSections;
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = processCpuSeconds();
        {
            auto publication = QCoro::waitFor(PublicationLoader::open(path));
            auto clock = std::make_shared<SliceMeteringClock>();
            auto assets = std::make_shared<ReaderAssets>(publication);
            auto layouter = std::make_shared<MeteredLayouter>(publication, assets);
            auto session = std::make_unique<NativeReaderSession>(publication, readerPageSettings(), ReaderSessionCallbacks{},
                                                                 ReaderSessionServices{clock, layouter, nullptr});
            QCoro::waitFor(session->open());
            const double heapOpen = heapBytes();
            const int pages = int(session->layout()->pages().size());
            const std::size_t estimated = session->cachedLayoutBytes();

            // Preloading and counting with no reader in the way.
            double stall = 0;
            double countingStart = -1;
            int countingTicks = 0;
            // The UI thread's own CPU over the wall time from the pass's start to the counted
            // book: what counting leaves the reader (a 4 ms slice per 12 ms pause is 0.25).
            double countingUiCpu = 0;
            QElapsedTimer countingWall;
            std::map<QString, double> builtBefore;
            std::map<std::string, double> threadsBefore;
            std::map<QString, double> countedBefore;
            const quint64 facesShapedHere = detail::facesFirstShapedHere();
            const quint64 facesShaped = detail::facesFirstShaped();
            {
                auto tracer = std::make_unique<stall_trace::Tracer>(!loopOnly);
                std::optional<StallMeter> meter;
                if (!loopOnly) {
                    meter.emplace();
                }
                stall_trace::LoopMeter loopMeter;
                if (loopOnly) {
                    clock->wakeWith(loopMeter);
                }
                clock->setMetering(true);
                // Asleep between events: the overload with a time limit spins, and the CPU
                // figure below would be mostly this loop.
                while (session->pagination().phase() != ReaderPaginationPhase::ready
                       && session->pagination().phase() != ReaderPaginationPhase::failed) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                    if (countingStart < 0 && session->pagination().phase() == ReaderPaginationPhase::calculating) {
                        countingStart = processCpuSeconds();
                        phaseMark("counting");
                        countingTicks = meter ? meter->ticks : 0;
                        countingUiCpu = threadCpuMs();
                        countingWall.start();
                        builtBefore = layouter->built();
                        threadsBefore = otherThreadsCpu();
                        countedBefore = layouter->counted();
                    }
                }
                phaseMark("counted");
                loopMeter.stop();
                stall = meter ? meter->stop() : 0;
                tracer.reset();
                clock->setMetering(false);
                state.counters["stall_loop_ms"] = loopMeter.longestMs;
                state.counters["stall_loop_cpu_ms"] = loopMeter.longestCpuMs;
                if (meter) {
                    state.counters["stall_cpu_ms"] = meter->longestCpu;
                }
                state.counters["slice_overrun_p95_ms"] = percentileOf(clock->overruns(), 0.95);
                state.counters["slice_overrun_max_ms"] = percentileOf(clock->overruns(), 1.0);
                state.counters["slice_overrun_cpu_p95_ms"] = percentileOf(clock->cpuOverruns(), 0.95);
                state.counters["faces_first_shaped_ui"] = double(detail::facesFirstShapedHere() - facesShapedHere);
                state.counters["faces_first_shaped"] = double(detail::facesFirstShaped() - facesShaped);
                state.counters["slice_overrun_cpu_max_ms"] = percentileOf(clock->cpuOverruns(), 1.0);
                state.counters["slices"] = double(clock->overruns().size());
                if (countingStart >= 0) {
                    state.counters["counting_ui_cpu_s"] = (threadCpuMs() - countingUiCpu) / 1e3;
                    state.counters["counting_other_threads_cpu_s"] =
                        processCpuSeconds() - countingStart - state.counters["counting_ui_cpu_s"];
                    for (const auto& [name, seconds] : otherThreadsCpu()) {
                        if (seconds - threadsBefore[name] >= 0.01) {
                            state.counters["counting_thread_" + name + "_cpu_s"] = seconds - threadsBefore[name];
                        }
                    }
                }
                if (countingStart >= 0 && countingWall.nsecsElapsed() > 0) {
                    state.counters["counting_ui_share"] =
                        (threadCpuMs() - countingUiCpu) / (double(countingWall.nsecsElapsed()) / 1e6);
                    if (meter) {
                        state.counters["counting_sampler_cpu_s"] = samplerRate * double(countingWall.nsecsElapsed()) / 1e9;
                        state.counters["counting_sampler_ticks_cpu_s"] = samplerTick * (meter->ticks - countingTicks);
                    }
                }
            }
            pagination.addOurs(double(wall.nsecsElapsed()) / 1e9);
            state.counters["pagination_cpu_s"] = processCpuSeconds() - cpuStart;
            state.counters["counting_cpu_s"] = countingStart < 0 ? 0 : processCpuSeconds() - countingStart;
            // Taken after the counting's CPU: walking the bins costs some.
            const HeapHoles countingHoles = heapHoles();
            state.counters["book_pages"] = session->pagination().totalPages().value_or(-1);
            // The counting's UI-thread CPU by what ran: preload builds, counts, and the rest.
            double buildMs = 0;
            double countMs = 0;
            for (const auto& [section, ms] : layouter->built()) {
                const double during = ms - builtBefore[section];
                buildMs += during;
                if (during > 0 && layouter->counted().count(section) == 0) {
                    builtSections[section] = builtBefore[section];
                }
            }
            for (const auto& [section, ms] : layouter->counted()) {
                countMs += ms - countedBefore[section];
            }
            state.counters["counting_build_cpu_s"] = buildMs / 1e3;
            state.counters["counting_count_cpu_s"] = countMs / 1e3;
            state.counters["counting_ui_rest_cpu_s"] = state.counters["counting_ui_cpu_s"] - (buildMs + countMs) / 1e3;
            double builtEarlierMs = 0;
            for (const auto& [section, ms] : builtSections) {
                builtEarlierMs += ms;
            }
            state.counters["built_before_counting_cpu_s"] = builtEarlierMs / 1e3;
            state.counters["built_sections"] = double(builtSections.size());
            state.counters["counting_heap_free_chunks_k"] = countingHoles.chunks / 1e3;
            state.counters["counting_heap_free_mb"] = countingHoles.bytes / (1 << 20);

            // One turn every 400 ms, timed from the call to the published page.
            std::vector<double> latencies;
            double turnStall = 0;
            {
                StallMeter meter;
                for (int turn = 0; turn < turns; ++turn) {
                    QElapsedTimer pause;
                    pause.start();
                    while (pause.elapsed() < 400) {
                        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
                    }
                    QElapsedTimer timer;
                    timer.start();
                    SharedFuture<bool> moved = session->nextPage();
                    while (!moved.isDone()) {
                        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
                    }
                    latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
                    if (moved.hasError() || !QCoro::waitFor(awaitShared(moved))) {
                        break;
                    }
                }
                turnStall = meter.stop();
            }
            state.counters["turn_p50_ms"] = percentileOf(latencies, 0.5);
            state.counters["turn_p95_ms"] = percentileOf(latencies, 0.95);
            state.counters["turn_max_ms"] = percentileOf(latencies, 1.0);
            state.counters["turns"] = double(latencies.size());
            if (!loopOnly) {
                state.counters["stall_ms"] = stall;
            }
            state.counters["stall_turning_ms"] = turnStall;
            state.counters["first_section_pages"] = pages;
            state.counters["heap_page_kb"] = pages > 0 ? (heapOpen - heapBefore) / pages / 1024 : 0;
            state.counters["estimate_page_kb"] = pages > 0 ? double(estimated) / pages / 1024 : 0;
            state.counters["cache_mb"] = double(session->cachedLayoutBytes()) / (1 << 20);
            // What the cache holds at the end: how many sections, and how much of it is the
            // section shown (which no cap lets go of) and its pages.
            {
                const std::vector<int> cached = session->cachedSections();
                std::size_t largest = 0;
                for (const int section : cached) {
                    largest = std::max(largest, session->cachedLayoutBytes(section));
                }
                state.counters["cache_sections"] = double(cached.size());
                state.counters["cache_largest_mb"] = double(largest) / (1 << 20);
                state.counters["cache_shown_mb"] = double(session->cachedLayoutBytes(session->sectionIndex())) / (1 << 20);
                state.counters["cache_shown_pages"] = session->layout() ? double(session->layout()->pages().size()) : 0;
            }
            // Closing as the reading page does: close, then drop the session and the book.
            {
                StallMeter meter;
                QCoro::waitFor(session->close());
                session.reset();
                layouter.reset();
                assets->dispose();
                assets.reset();
                publication.reset();
                state.counters["stall_closing_ms"] = meter.stop();
            }
        }

        malloc_trim(0);
        state.counters["heap_left_mb"] = (heapBytes() - heapBefore) / (1 << 20);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        qint64 countedAlone = 0;
        std::map<QString, double> aloneBySection;
        CountPauses aloneRun;
        HeapHoles aloneHoles;
        phaseMark("alone");
        const double alone = countOnlyCpu(path, countedAlone, &aloneBySection, {}, &aloneRun, &aloneHoles);
        phaseMark("alone_done");
        double aloneCounts = 0;
        for (const auto& [section, seconds] : aloneBySection) {
            aloneCounts += seconds;
        }
        // Opening, parsing and closing: the count alone less its counts.
        state.counters["count_only_parse_cpu_s"] = alone - aloneCounts;
        double aloneBuilt = 0;
        for (const auto& [section, ms] : builtSections) {
            aloneBuilt += aloneBySection[section];
        }
        // The count alone of the sections the session built, and the session's counting with
        // those builds taken out over the count alone of the rest.
        state.counters["count_only_built_cpu_s"] = aloneBuilt;
        state.counters["count_only_rest_cpu_s"] = aloneCounts - aloneBuilt;
        state.counters["count_only_heap_free_chunks_k"] = aloneHoles.chunks / 1e3;
        state.counters["count_only_heap_free_mb"] = aloneHoles.bytes / (1 << 20);
        state.counters["counting_count_vs_count_only_rest"] =
            aloneCounts - aloneBuilt > 0 ? state.counters["counting_count_cpu_s"] / (aloneCounts - aloneBuilt) : 0;
        state.counters["build_vs_count_only_built"] =
            aloneBuilt > 0 ? (state.counters["counting_build_cpu_s"] + state.counters["built_before_counting_cpu_s"]) / aloneBuilt
                           : 0;
        state.counters["counting_less_builds_vs_count_only"] =
            alone - aloneBuilt > 0 ? (state.counters["counting_cpu_s"] - state.counters["counting_build_cpu_s"]) / (alone - aloneBuilt)
                                   : 0;
        state.counters["count_only_cpu_s"] = alone;
        state.counters["count_only_pages"] = double(countedAlone);
        state.counters["cpu_vs_count_only"] = alone > 0 ? state.counters["pagination_cpu_s"] / alone : 0;
        state.counters["counting_vs_count_only"] = alone > 0 ? state.counters["counting_cpu_s"] / alone : 0;
        if (qEnvironmentVariableIsSet("TARVO_COUNT_SLICED")) {
            // The count alone again, giving way as the session's count does, beside the same
            // meter (the sampler, or the loop's): what the pauses themselves cost.
            qint64 slicedPages = 0;
            QElapsedTimer slicedWall;
            slicedWall.start();
            double sliced = 0;
            std::map<QString, double> slicedBySection;
            CountPauses slicedRun;
            int slicedTicks = 0;
            {
                auto tracer = std::make_unique<stall_trace::Tracer>(!loopOnly);
                std::optional<StallMeter> meter;
                if (!loopOnly) {
                    meter.emplace();
                }
                stall_trace::LoopMeter loopMeter;
                phaseMark("sliced");
                sliced = countOnlyCpu(path, slicedPages, &slicedBySection, slicedPacing(), &slicedRun);
                phaseMark("sliced_done");
                loopMeter.stop();
                if (meter) {
                    meter->stop();
                    slicedTicks = meter->ticks;
                }
            }
            double slicedRest = 0;
            for (const auto& [section, seconds] : slicedBySection) {
                slicedRest += builtSections.count(section) ? 0 : seconds;
            }
            state.counters["count_only_sliced_cpu_s"] = sliced;
            state.counters["count_only_sliced_rest_cpu_s"] = slicedRest;
            state.counters["counting_count_vs_count_only_sliced_rest"] =
                slicedRest > 0 ? state.counters["counting_count_cpu_s"] / slicedRest : 0;
            if (!loopOnly) {
                state.counters["count_only_sliced_sampler_cpu_s"] = samplerRate * double(slicedWall.nsecsElapsed()) / 1e9;
                state.counters["count_only_sliced_sampler_ticks_cpu_s"] = samplerTick * slicedTicks;
            }
            pacingSplit(state, path, aloneRun, slicedRun);
        }
        if (!loopOnly) {
            state.counters["counting_less_sampler_vs_count_only"] =
                alone > 0 ? (state.counters["counting_cpu_s"] - state.counters["counting_sampler_cpu_s"]) / alone : 0;
        } else {
            renameLoopOnly(state);
        }
        pagination.addPeer("mutool", timeTool(QStringLiteral("mutool"),
                                              {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                               QStringLiteral("txt"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                               QStringLiteral("-W"), QStringLiteral("450"), QStringLiteral("-H"),
                                               QStringLiteral("650"), QStringLiteral("-S"), QStringLiteral("16"), path}));
    }
    pagination.report(state, "ours: open to whole-book pagination");
}

void BM_SessionReadEpub380Sections(benchmark::State& state)
{
    readWithoutWaiting(state, makeEpub(QStringLiteral("bench-session-380"), 380, 13 * 1024));
}

// A real manual made by pandoc (bench/pandoc_book.h), with its own mix of sections. The
// large documentation book (784 sections, 5 M characters) is
// `TARVO_BENCH_MANUAL=$(bench/make_manual_book.sh)`, which also serves the unprepared moves.
void BM_SessionReadPandocManual(benchmark::State& state)
{
    const QString path = pandocManualEpub(AppPaths::temporaryDir());
    if (path.isEmpty()) {
        state.SkipWithError("no manual (see the message above)");
        return;
    }
    readWithoutWaiting(state, path);
}

void BM_SessionReadLongChapter(benchmark::State& state)
{
    // One chapter of about 155 pages at 450 x 650 and 16 px.
    readWithoutWaiting(state, makeEpub(QStringLiteral("bench-session-long-chapter"), 1, 590 * 1024));
}

// Turns and jumps into sections that are not laid out yet, with preloading held as a
// reader who moves faster than it gives: for sample sections spread over the book, a turn
// from the last page of one section into the next ("turn_*"), and a jump to a section's
// start as the contents panel makes it ("jump_*"), each timed from the call to the
// published page (wall ms; "*_cpu_*" the UI thread's own CPU, which a loaded core leaves
// out). Goal: p95 50 ms and max 100 ms. Beside each, the peer laying out the same section
// and showing its first page: `mutool draw -F txt` of that section's XHTML (the book
// unpacked by bsdtar; a TXT chapter as its lines in paragraphs), process start included.
struct UnpreparedMoves {
    std::vector<double> turns, turnCpu, jumps, jumpCpu, peer, peerCpu;
};

// The file mutool lays out for a section: its XHTML in the unpacked book.
using SectionPeerFile = std::function<QString(int section)>;

std::optional<double> peerSectionMs(const QString& file, double& cpuMs)
{
    const double before = childrenCpuSeconds();
    const std::optional<double> wall = timeTool(
        QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("txt"),
                                   QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-W"), QStringLiteral("450"),
                                   QStringLiteral("-H"), QStringLiteral("650"), QStringLiteral("-S"), QStringLiteral("16"), file,
                                   QStringLiteral("1")});
    cpuMs = (childrenCpuSeconds() - before) * 1e3;
    return wall ? std::optional<double>(*wall * 1e3) : std::nullopt;
}

template <typename T>
T waitTimed(SharedFuture<T> future, double& cpuMs, double& wallMs)
{
    QElapsedTimer timer;
    timer.start();
    const double cpu = threadCpuMs();
    // Blocks between events as the app's loop does: with a time limit processEvents returns
    // at once when nothing is pending, and the spin took the core from the section's parse.
    while (!future.isDone()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    wallMs = msSince(timer);
    cpuMs = threadCpuMs() - cpu;
    return QCoro::waitFor(awaitShared(future));
}

UnpreparedMoves unpreparedMoves(const QString& path, const SectionPeerFile& peerFile, int samples)
{
    UnpreparedMoves out;
    auto publication = QCoro::waitFor(PublicationLoader::open(path));
    auto session = std::make_unique<NativeReaderSession>(publication, readerPageSettings(), ReaderSessionCallbacks{});
    QCoro::waitFor(session->open());
    const std::function<void()> release = session->pausePrefetch();
    QCoro::waitFor(publication->waitForIndex());  // a TXT book's chapters, all of them
    std::vector<int> linear;
    const QList<PublicationSection> sections = publication->sections();
    for (int index = 1; index < sections.size(); ++index) {
        if (sections[index].linear) {
            linear.push_back(index);
        }
    }
    // Three neighbours a sample: the turn's two and the jump's, each past the last sample's,
    // so no sample finds its sections laid out by an earlier one.
    const int count = std::min<int>(samples, int(linear.size()) / 3);
    for (int i = 0; i < count; ++i) {
        const size_t at = size_t(i) * linear.size() / size_t(count);
        const int from = linear[at];
        const int into = linear[at + 1];
        const int jumpTo = linear[at + 2];
        double cpu = 0, wall = 0;
        waitTimed(session->goToSectionFraction(from, 1.0), cpu, wall);
        const bool moved = waitTimed(session->nextPage(), cpu, wall);
        if (qEnvironmentVariableIsSet("TARVO_SESSION_MOVES_LOG")) {
            std::fprintf(stderr, "turn into section %d (%lld bytes): %.1f ms, %.1f ms CPU\n", into,
                         qint64(sections[into].resource.size), wall, cpu);
        }
        if (moved && session->sectionIndex() == into) {
            out.turns.push_back(wall);
            out.turnCpu.push_back(cpu);
        }
        waitTimed(session->goTo(sections[jumpTo].startLocation()), cpu, wall);
        if (qEnvironmentVariableIsSet("TARVO_SESSION_MOVES_LOG")) {
            std::fprintf(stderr, "jump to section %d (%lld bytes): %.1f ms, %.1f ms CPU\n", jumpTo,
                         qint64(sections[jumpTo].resource.size), wall, cpu);
        }
        if (session->sectionIndex() == jumpTo) {
            out.jumps.push_back(wall);
            out.jumpCpu.push_back(cpu);
        }
        double peerCpu = 0;
        if (const std::optional<double> peer = peerSectionMs(peerFile(jumpTo), peerCpu)) {
            out.peer.push_back(*peer);
            out.peerCpu.push_back(peerCpu);
        }
    }
    release();
    QCoro::waitFor(session->close());
    return out;
}

void reportMoves(benchmark::State& state, const UnpreparedMoves& moves)
{
    const auto put = [&](const std::string& name, const std::vector<double>& values) {
        state.counters[name + "_p50_ms"] = percentileOf(values, 0.5);
        state.counters[name + "_p95_ms"] = percentileOf(values, 0.95);
        state.counters[name + "_max_ms"] = percentileOf(values, 1.0);
    };
    put("turn", moves.turns);
    put("jump", moves.jumps);
    put("mutool", moves.peer);
    state.counters["turn_cpu_p95_ms"] = percentileOf(moves.turnCpu, 0.95);
    state.counters["jump_cpu_p95_ms"] = percentileOf(moves.jumpCpu, 0.95);
    state.counters["mutool_cpu_p50_ms"] = percentileOf(moves.peerCpu, 0.5);
    state.counters["samples"] = double(moves.jumps.size());
    const double peer = percentileOf(moves.peer, 0.5);
    if (peer > 0) {
        state.counters["turn_vs_mutool"] = percentileOf(moves.turns, 0.5) / peer;
        state.counters["jump_vs_mutool"] = percentileOf(moves.jumps, 0.5) / peer;
    } else {
        state.SetLabel("mutool or bsdtar missing or failed: no ratio");
    }
}

// The book unpacked once per process for the peer; section -> its XHTML there.
SectionPeerFile unpackedSections(const QString& epub, const QString& name)
{
    const QString folder = AppPaths::temporaryDir() + QStringLiteral("/unpacked-") + name;
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        timeTool(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), epub, QStringLiteral("-C"), folder});
    }
    auto publication = QCoro::waitFor(PublicationLoader::open(epub));
    QStringList paths;
    for (const PublicationSection& section : publication->sections()) {
        paths << folder + QLatin1Char('/') + section.resource.path;
    }
    QCoro::waitFor(publication->close());
    return [paths](int section) { return paths.value(section); };
}

void unpreparedMovesIn(benchmark::State& state, const QString& path, const QString& name)
{
    const int samples = qEnvironmentVariableIntValue("TARVO_SESSION_JUMPS") > 0
        ? qEnvironmentVariableIntValue("TARVO_SESSION_JUMPS")
        : 20;
    SystemFonts::instance().prepareInBackground();
    while (SystemFonts::instance().preparing()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    const SectionPeerFile peer = unpackedSections(path, name);
    UnpreparedMoves moves;
    for (auto _ : state) {
        moves = unpreparedMoves(path, peer, samples);
        state.SetIterationTime(1e-3 * percentileOf(moves.jumps, 0.95));
    }
    reportMoves(state, moves);
}

QString hanParagraph(int seed)
{
    static const QString han = QStringLiteral(
        "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉出昆冈剑号巨阙珠称夜光"
        "果珍李柰菜重芥姜海咸河淡鳞潜羽翔龙师火帝鸟官人皇始制文字乃服衣裳推位让国有虞陶唐吊民伐罪周发殷汤坐朝问道垂拱平章");
    QString text;
    for (int i = 0; i < 320; ++i) {
        text += han[(seed * 13 + i * 7) % han.size()];
        if (i % 23 == 22) {
            text += i % 3 == 0 ? QStringLiteral("。") : QStringLiteral("，");
        }
    }
    return text + QStringLiteral("。");
}

// Pure Chinese chapters of about `chapterBytes` of UTF-8 each: long paragraphs of Han
// characters, no Latin at all.
QString makeHanEpub(const QString& name, int chapters, int chapterBytes)
{
    static const EpubText han{hanParagraph, [](int c) { return "第" + QByteArray::number(c + 1) + "章"; }, "zh", "bench-han", "Han", "zh"};
    return writeEpub(name, chapters, chapterBytes, han);
}

QString makeHanTxt(qint64 megabytes, QString& peerChapter)
{
    const QString path = AppPaths::temporaryDir() + QStringLiteral("/bench-session-han-%1mb.txt").arg(megabytes);
    peerChapter = AppPaths::temporaryDir() + QStringLiteral("/bench-session-han-chapter.xhtml");
    QByteArray chapter;
    QByteArray xhtml = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
    for (int p = 0; p < 300; ++p) {
        const QByteArray line = hanParagraph(p).toUtf8();
        chapter += "\u3000\u3000" + line + "\n";
        xhtml += "<p>" + line + "</p>";
    }
    xhtml += "</body></html>";
    if (!QFile::exists(peerChapter)) {
        QFile out(peerChapter);
        out.open(QIODevice::WriteOnly);
        out.write(xhtml);
    }
    if (QFile::exists(path)) {
        return path;
    }
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    int n = 0;
    while (file.size() < megabytes * 1024 * 1024) {
        file.write("第" + QByteArray::number(++n) + "章\n");
        file.write(chapter);
    }
    return path;
}

void BM_UnpreparedMovesPandocManual(benchmark::State& state)
{
    const QString path = pandocManualEpub(AppPaths::temporaryDir());
    if (path.isEmpty()) {
        state.SkipWithError("no manual (see the message above)");
        return;
    }
    unpreparedMovesIn(state, path, QStringLiteral("manual"));
}

// 36 chapters of 400 KB each: a 14 MB book of long sections.
void BM_UnpreparedMovesLongChapters(benchmark::State& state)
{
    unpreparedMovesIn(state, makeEpub(QStringLiteral("bench-session-long-chapters"), 36, 400 * 1024),
                      QStringLiteral("long-chapters"));
}

// 36 chapters of 300 KB (about 100,000 Han characters) each.
void BM_UnpreparedMovesHanEpub(benchmark::State& state)
{
    unpreparedMovesIn(state, makeHanEpub(QStringLiteral("bench-session-han"), 36, 300 * 1024), QStringLiteral("han"));
}

void BM_UnpreparedMovesHanTxt(benchmark::State& state)
{
    QString chapter;
    const QString path = makeHanTxt(12, chapter);
    const int samples = qEnvironmentVariableIntValue("TARVO_SESSION_JUMPS") > 0
        ? qEnvironmentVariableIntValue("TARVO_SESSION_JUMPS")
        : 20;
    SystemFonts::instance().prepareInBackground();
    while (SystemFonts::instance().preparing()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    UnpreparedMoves moves;
    for (auto _ : state) {
        moves = unpreparedMoves(path, [chapter](int) { return chapter; }, samples);
        state.SetIterationTime(1e-3 * percentileOf(moves.jumps, 0.95));
    }
    reportMoves(state, moves);
}

void paintBenchPage(const ReaderLayoutPage& page, QImage& image)
{
    image.fill(Qt::white);
    QPainter canvas(&image);
    ReaderPagePainter painter;
    painter.page = std::make_shared<ReaderLayoutPage>(page);
    painter.paint(canvas, readerPageSettings().viewport);
}

// One page of `text` from `from` on, laid out by QTextLayout at the reader's width, font
// size and line height; returns where the page ends.
int qtextLayoutPage(const QString& text, int from, QTextLayout& layout)
{
    const ReaderLayoutSettings settings = readerPageSettings();
    QFont font;
    font.setPixelSize(int(settings.fontSize));
    layout.setFont(font);
    layout.setText(text.mid(from, 4096));
    QTextOption option;
    option.setAlignment(Qt::AlignJustify);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    int end = from;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(settings.contentWidth());
        line.setPosition(QPointF(0, y));
        if (y + settings.fontSize * settings.lineHeight > settings.contentHeight()) {
            break; // below the page: clipped when drawn
        }
        y += std::max(line.height(), settings.fontSize * settings.lineHeight);
        end = from + line.textStart() + line.textLength();
    }
    layout.endLayout();
    return end;
}

void BM_TurnOneLineTxt(benchmark::State& state)
{
    const qint64 megabytes = qEnvironmentVariableIntValue("TARVO_SESSION_ONE_LINE_MB") > 0
        ? qEnvironmentVariableIntValue("TARVO_SESSION_ONE_LINE_MB")
        : 20;
    const int turns = qEnvironmentVariableIntValue("TARVO_SESSION_TURNS") > 0
        ? qEnvironmentVariableIntValue("TARVO_SESSION_TURNS")
        : 60;
    const QString path = makeTxt(megabytes, true);
    QImage image(QSize(int(readerPageSettings().viewport.width()) * 2, int(readerPageSettings().viewport.height()) * 2),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        auto publication = QCoro::waitFor(PublicationLoader::open(path));
        NativeReaderSession session(publication, readerPageSettings(), ReaderSessionCallbacks{});
        QCoro::waitFor(session.open());
        std::vector<double> ours;
        QElapsedTimer timer;
        timer.start();
        for (int turn = 0; turn < turns; ++turn) {
            const double cpu = threadCpuMs();
            QCoro::waitFor(session.nextPage());
            paintBenchPage(*session.page(), image);
            QCoro::waitFor(session.previewPage<int>(true, [&image](const ReaderLayoutPage& page) {
                paintBenchPage(page, image);
                return 0;
            }));
            ours.push_back(threadCpuMs() - cpu);
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QCoro::waitFor(session.close());

        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QString text = QString::fromUtf8(file.read(4 * 1024 * 1024));
        std::vector<double> peer;
        auto shown = std::make_unique<QTextLayout>();
        int at = qtextLayoutPage(text, 0, *shown);
        for (int turn = 0; turn < turns; ++turn) {
            const double cpu = threadCpuMs();
            auto coming = std::make_unique<QTextLayout>();
            at = qtextLayoutPage(text, at, *coming);
            for (QTextLayout* layout : {shown.get(), coming.get()}) {
                image.fill(Qt::white);
                QPainter canvas(&image);
                const ReaderLayoutSettings settings = readerPageSettings();
                canvas.setClipRect(QRectF(settings.padding.left(), settings.padding.top(), settings.contentWidth(),
                                          settings.contentHeight()));
                layout->draw(&canvas, QPointF(settings.padding.left(), settings.padding.top()));
            }
            shown = std::move(coming);
            peer.push_back(threadCpuMs() - cpu);
        }
        state.counters["turn_cpu_p50_ms"] = percentileOf(ours, 0.5);
        state.counters["turn_cpu_p95_ms"] = percentileOf(ours, 0.95);
        state.counters["qtextlayout_cpu_p50_ms"] = percentileOf(peer, 0.5);
        state.counters["qtextlayout_cpu_p95_ms"] = percentileOf(peer, 0.95);
        if (percentileOf(peer, 0.5) > 0) {
            state.counters["turn_vs_qtextlayout"] = percentileOf(ours, 0.5) / percentileOf(peer, 0.5);
        }
    }
}

} // namespace

BENCHMARK(BM_SessionOpenEpub1MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionOpenTxt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionReadEpub380Sections)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CountPacingPandocManual)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SessionReadPandocManual)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SessionReadLongChapter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnpreparedMovesPandocManual)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnpreparedMovesLongChapters)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnpreparedMovesHanEpub)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnpreparedMovesHanTxt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TurnOneLineTxt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
