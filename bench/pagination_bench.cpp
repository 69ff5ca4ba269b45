// Whole-book count-only pagination of a large real book, beside mutool in the same run.
// The book is a manual that ships on the machine turned into EPUB 3 by pandoc at bench
// time (bench/pandoc_book.h: rclone's manual by default). Both engines get 450 x 650 pages
// and a 12-unit font (mutool's points are our logical pixels): ours opens the book, counts
// every section with NativePageLayout::countPages and closes it; mutool runs
// `mutool draw -F txt -W 450 -H 650 -S 12 -o /dev/null`. They turn about,
// TARVO_BENCH_ROUNDS times each (2 by default), each round printed; the counters are
// medians: wall_s and cpu_s (every thread of this process), mutool's the same from
// wait4, cpu_vs_mutool the median of each pair's CPU ratio (above 1.0 we are slower).
// Also: pages, characters per second, peak resident MiB of each (ours: what pagination
// added to this process), resident_left_mb (what a count left resident after the book
// closed), first_page_ms: opening the book, loading its largest section and laying it out
// in full (mutool_first_page_ms: mutool drawing page 1 only). lines: the text lines of
// every section laid out in full (layout_s their time); mutool_lines: the non-blank lines
// of its text; count_line_ratio and layout_line_ratio: our time per line over mutool's.
// allocs_per_page: the heap allocations (malloc, calloc and realloc calls) countPages made on
// the counting thread, per counted page, the median of the rounds; counted by this program's
// own malloc in front of glibc's, so none in a sanitized build.
// A missing book, pandoc or mutool skips that part with a message instead of failing.
// Release build with debug information, Debian 12, a shared machine (load 14 to 20), one
// pinned core, rclone's manual (155 sections, 1.55 M characters): ours 1.35 to 1.42 s CPU
// for 1,166 pages, mutool 1.25 to 1.32 s for its 1,445 (its margins and line height
// differ from ours), 1.08 to 1.09 times mutool's CPU, the median of three pairs, where the
// build before shared styles and parsed lengths faster made 1.27 to 1.41 in the same
// runs; the first count of a process costs 0.2 to 0.3 s more (fonts and the break
// iterators' data).
// Node.js's API reference (TARVO_BENCH_MANUAL=/usr/share/doc/nodejs/api/all.html, one
// section of 9 MB, 3.1 M characters), counted alone (BM_CountManualPeak, one pinned core,
// base and change turn about): 7.5 to 7.6 s CPU and a peak of +168 MiB (57 bytes a
// character) for 2,535 pages, against mutool's 112 MiB; with a style map of its own for
// every element it was 11.6 to 12.3 s and +1,150 MiB. (Read from wait4, mutool's peak
// seemed 1.2 GB: it was ours, see runChild.)
#include "bench/pandoc_book.h"
#include "bench/peer_tools.h"
#include "bench/resident_memory.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

extern char** environ;

namespace {
// Allocations on this thread so far; see allocs_per_page.
thread_local quint64 allocationCount = 0;
} // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size)
{
    ++allocationCount;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    ++allocationCount;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    ++allocationCount;
    return __libc_realloc(pointer, size);
}
}
#endif

namespace {

struct ChildRun {
    bool ran = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
};


// Runs a program with its output in a file. Its peak comes from GNU time, which starts it
// from a small process: wait4's own figure for a child spawned from this process starts
// at this process's peak (exec carries the peak of the memory it replaces), so beside a
// count of a big book mutool seemed to take a gigabyte. Without /usr/bin/time no peak.
ChildRun runChild(QStringList arguments, const QString& outputPath)
{
    ChildRun run;
    QTemporaryFile peakFile;
    const bool timed = QFile::exists(QStringLiteral("/usr/bin/time")) && peakFile.open();
    if (timed) {
        arguments = QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M"),
                                QStringLiteral("-o"), peakFile.fileName()}
                    + arguments;
    }
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    for (const QString& argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
    }
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray output = outputPath.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return run;
    }
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.cpuSeconds = cpuSecondsOf(usage);
    if (timed) {
        // Kilobytes, on the last line.
        const QList<QByteArray> lines = peakFile.readAll().trimmed().split('\n');
        run.peakMegabytes = lines.back().trimmed().toDouble() / 1024.0;
    }
    run.ran = true;
    return run;
}

ReaderLayoutSettings benchSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = 12;
    settings.lineHeight = 1.2;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}

qint64 textLength(const ReaderDocument& document)
{
    qint64 length = 0;
    for (const ReaderNode* node : document.nodes()) {
        if (node->isText()) {
            length += node->text().size();
        }
    }
    return length;
}

// Text lines of a layout: line fragments on its pages, also inside groups (a scaled
// line, a block's moved content).
qint64 lineCount(const ReaderLayout& layout)
{
    qint64 lines = 0;
    std::vector<const ReaderPaintFragment*> pending;
    for (const ReaderLayoutPage& page : layout.pages()) {
        for (const ReaderPaintFragmentPtr& fragment : page.fragments) {
            pending.push_back(fragment.get());
        }
    }
    while (!pending.empty()) {
        const ReaderPaintFragment* fragment = pending.back();
        pending.pop_back();
        if (dynamic_cast<const ReaderTextFragment*>(fragment)) {
            ++lines;
        } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment)) {
            for (const ReaderPaintFragmentPtr& child : group->children()) {
                pending.push_back(child.get());
            }
        }
    }
    return lines;
}

// Lines of mutool's text output that hold more than white space.
qint64 textLines(const QString& path)
{
    qint64 lines = 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    while (!file.atEnd()) {
        if (!file.readLine().trimmed().isEmpty()) {
            ++lines;
        }
    }
    return lines;
}

struct OurRun {
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 pages = 0;
    qint64 characters = 0;
    int largest = 0;
    quint64 allocations = 0;  // by countPages, on this thread
};

// Opens the book, counts the pages of every section and closes it: the whole-book
// pagination a reader's page count waits for.
OurRun countBook(const QString& epub, const ReaderLayoutSettings& settings)
{
    OurRun run;
    const double cpu = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    auto book = runTask(EpubPublication::open(epub));
    auto assets = std::make_shared<ReaderAssets>(book);
    NativePageLayout engine(book, assets);
    qint64 largestLength = -1;
    for (int index = 0; index < int(book->sections().size()); ++index) {
        const ReaderDocumentPtr document = runTask(book->loadSection(index));
        const quint64 allocationsBefore = allocationCount;
        run.pages += qint64(runTask(engine.countPages(document, settings)).size());
        run.allocations += allocationCount - allocationsBefore;
        const qint64 length = textLength(*document);
        run.characters += length;
        if (length > largestLength) {
            largestLength = length;
            run.largest = index;
        }
    }
    runTask(book->close());
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.cpuSeconds = processCpuSeconds() - cpu;
    return run;
}

QStringList mutoolDraw(const QString& epub, const QString& output)
{
    return {QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"),
            QStringLiteral("-W"), QStringLiteral("450"), QStringLiteral("-H"), QStringLiteral("650"),
            QStringLiteral("-S"), QStringLiteral("12"), QStringLiteral("-o"), output, epub};
}

// The manual as EPUB, or none with the benchmark skipped.
QString manualEpubOrSkip(benchmark::State& state, const QTemporaryDir& folder)
{
    const QString epub = pandocManualEpub(folder.path());
    if (epub.isEmpty()) {
        state.SkipWithError("no manual to paginate (see the message above)");
    }
    return epub;
}

// Turns of each side: TARVO_BENCH_ROUNDS, 2 by default.
int benchRounds()
{
    const int asked = qEnvironmentVariableIntValue("TARVO_BENCH_ROUNDS");
    return asked > 0 ? asked : 2;
}

void BM_PaginateManual(benchmark::State& state)
{
    static QTemporaryDir folder;
    const QString epub = manualEpubOrSkip(state, folder);
    if (epub.isEmpty()) {
        return;
    }
    const bool withMutool = !QStandardPaths::findExecutable(QStringLiteral("mutool")).isEmpty();
    if (!withMutool) {
        std::fprintf(stderr, "pagination bench: mutool is not installed (Debian's mupdf-tools); ours only\n");
    }
    const int rounds = benchRounds();
    const ReaderLayoutSettings settings = benchSettings();
    OurRun ours;
    std::vector<double> wall, cpu, mutoolWall, mutoolCpu, cpuRatios, allocationsPerPage;
    double mutoolPeak = 0;
    double firstPageMs = 0;
    qint64 lines = 0;
    double layoutSeconds = 0;
    const double before = residentMegabytes();
    double residentLeft = 0;
    try {
        for (auto _ : state) {
            // Ours and mutool turn about, so a change in the machine's load meets both.
            for (int round = 0; round < rounds; ++round) {
                ours = countBook(epub, settings);
                wall.push_back(ours.seconds);
                cpu.push_back(ours.cpuSeconds);
                allocationsPerPage.push_back(ours.pages > 0 ? double(ours.allocations) / double(ours.pages) : 0);
                residentLeft = residentMegabytes() - before;
                std::fprintf(stderr, "round %d: ours %.2f s wall, %.2f s CPU, %lld pages", round + 1, ours.seconds,
                             ours.cpuSeconds, static_cast<long long>(ours.pages));
                if (withMutool) {
                    const ChildRun peer = runChild(mutoolDraw(epub, QStringLiteral("/dev/null")), QStringLiteral("/dev/null"));
                    if (peer.ran) {
                        mutoolWall.push_back(peer.seconds);
                        mutoolCpu.push_back(peer.cpuSeconds);
                        cpuRatios.push_back(ours.cpuSeconds / peer.cpuSeconds);
                        mutoolPeak = peer.peakMegabytes;
                        std::fprintf(stderr, "; mutool %.2f s wall, %.2f s CPU", peer.seconds, peer.cpuSeconds);
                    }
                }
                std::fprintf(stderr, "\n");
            }

            state.PauseTiming();
            QElapsedTimer first;
            first.start();
            auto again = runTask(EpubPublication::open(epub));
            auto againAssets = std::make_shared<ReaderAssets>(again);
            NativePageLayout againEngine(again, againAssets);
            const auto layout = runTask(againEngine.layout(runTask(again->loadSection(ours.largest)), settings));
            firstPageMs = double(first.nsecsElapsed()) / 1e6;
            layout->dispose();
            // Every section laid out in full, for the lines the book makes and the time a
            // full layout takes per line.
            for (int index = 0; index < int(again->sections().size()); ++index) {
                const ReaderDocumentPtr document = runTask(again->loadSection(index));
                QElapsedTimer laying;
                laying.start();
                const auto full = runTask(againEngine.layout(document, settings));
                layoutSeconds += double(laying.nsecsElapsed()) / 1e9;
                lines += lineCount(*full);
                full->dispose();
            }
            runTask(again->close());
            state.ResumeTiming();
        }
    } catch (const std::exception& error) {
        state.SkipWithError(qPrintable(QStringLiteral("pagination failed: ") + errorText(error)));
        return;
    }
    const double seconds = medianOf(wall);
    state.counters["wall_s"] = seconds;
    state.counters["cpu_s"] = medianOf(cpu);
    state.counters["pages"] = double(ours.pages);
    state.counters["chars"] = double(ours.characters);
    state.counters["chars_per_s"] = seconds > 0 ? double(ours.characters) / seconds : 0;
    state.counters["peak_mb"] = peakResidentMegabytes() - before;
    // What a whole-book count left resident once the book was closed.
    state.counters["resident_left_mb"] = residentLeft;
    state.counters["first_page_ms"] = firstPageMs;
    state.counters["lines"] = double(lines);
#if !defined(__SANITIZE_ADDRESS__)
    state.counters["allocs_per_page"] = medianOf(allocationsPerPage);
#endif
    state.counters["layout_s"] = layoutSeconds;
    if (mutoolWall.empty()) {
        return;
    }
    const double peerSeconds = medianOf(mutoolWall);
    state.counters["mutool_wall_s"] = peerSeconds;
    state.counters["mutool_cpu_s"] = medianOf(mutoolCpu);
    // Ours over mutool, CPU of each pair of turns (above 1.0 we are slower).
    state.counters["cpu_vs_mutool"] = medianOf(cpuRatios);
    state.counters["wall_vs_mutool"] = seconds / peerSeconds;
    state.counters["mutool_chars_per_s"] = double(ours.characters) / peerSeconds;
    state.counters["mutool_peak_mb"] = mutoolPeak;
    // Its text, untimed, for its pages and lines.
    const QString text = folder.filePath(QStringLiteral("mutool.txt"));
    if (!runChild(mutoolDraw(epub, QStringLiteral("-")), text).ran) {
        return;
    }
    qint64 mutoolPages = 0;
    QFile output(text);
    if (output.open(QIODevice::ReadOnly)) {
        while (!output.atEnd()) {
            mutoolPages += output.read(1 << 20).count('\f');
        }
    }
    state.counters["mutool_pages"] = double(mutoolPages);
    // Time per line, ours over mutool's: above 1.0 we are slower on each line we make.
    const qint64 mutoolLines = textLines(text);
    state.counters["mutool_lines"] = double(mutoolLines);
    if (lines > 0 && mutoolLines > 0) {
        const double mutoolPerLine = peerSeconds / double(mutoolLines);
        state.counters["count_line_ratio"] = seconds / double(lines) / mutoolPerLine;
        state.counters["layout_line_ratio"] = layoutSeconds / double(lines) / mutoolPerLine;
    }
    const ChildRun first = runChild(mutoolDraw(epub, QStringLiteral("-")) + QStringList{QStringLiteral("1")}, text);
    if (first.ran) {
        state.counters["mutool_first_page_ms"] = first.seconds * 1000;
    }
}

// Count-only pagination alone, for its peak: each of our counts starts from a reset peak,
// so count_peak_mb is what one whole-book count added at most to this process (peak
// minus resident before it), beside mutool's whole-process peak of the same run. With
// Node.js's one-section API reference this is the one-big-section row.
void BM_CountManualPeak(benchmark::State& state)
{
    static QTemporaryDir folder;
    const QString epub = manualEpubOrSkip(state, folder);
    if (epub.isEmpty()) {
        return;
    }
    const bool withMutool = !QStandardPaths::findExecutable(QStringLiteral("mutool")).isEmpty();
    const int rounds = benchRounds();
    const ReaderLayoutSettings settings = benchSettings();
    std::vector<double> peaks, mutoolPeaks, cpu, cpuRatios;
    OurRun ours;
    try {
        for (auto _ : state) {
            for (int round = 0; round < rounds; ++round) {
                const double before = residentMegabytes();
                resetPeakResident();
                ours = countBook(epub, settings);
                peaks.push_back(peakResidentMegabytes() - before);
                cpu.push_back(ours.cpuSeconds);
                std::fprintf(stderr, "round %d: ours %.2f s CPU, %lld pages, peak +%.0f MiB", round + 1,
                             ours.cpuSeconds, static_cast<long long>(ours.pages), peaks.back());
                if (withMutool) {
                    const ChildRun peer = runChild(mutoolDraw(epub, QStringLiteral("/dev/null")), QStringLiteral("/dev/null"));
                    if (peer.ran) {
                        mutoolPeaks.push_back(peer.peakMegabytes);
                        cpuRatios.push_back(ours.cpuSeconds / peer.cpuSeconds);
                        std::fprintf(stderr, "; mutool %.2f s CPU, peak %.0f MiB", peer.cpuSeconds, peer.peakMegabytes);
                    }
                }
                std::fprintf(stderr, "\n");
            }
        }
    } catch (const std::exception& error) {
        state.SkipWithError(qPrintable(QStringLiteral("pagination failed: ") + errorText(error)));
        return;
    }
    state.counters["pages"] = double(ours.pages);
    state.counters["chars"] = double(ours.characters);
    state.counters["cpu_s"] = medianOf(cpu);
    state.counters["count_peak_mb"] = medianOf(peaks);
    // Peak bytes per character of the book's text.
    state.counters["peak_bytes_per_char"] =
        ours.characters > 0 ? medianOf(peaks) * 1024.0 * 1024.0 / double(ours.characters) : 0;
    if (!mutoolPeaks.empty()) {
        state.counters["mutool_peak_mb"] = medianOf(mutoolPeaks);
        state.counters["cpu_vs_mutool"] = medianOf(cpuRatios);
    }
}

} // namespace

BENCHMARK(BM_CountManualPeak)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PaginateManual)->Unit(benchmark::kSecond)->Iterations(1);
