// Whole-book count-only pagination of a large real book, beside mutool in the same run.
// The book is a programming manual turned into EPUB 3 by pandoc at bench time: the file
// named by TARVO_BENCH_MANUAL, else the Rust book's one-page HTML from a rustup
// install, else nettle's manual (Debian's nettle-dev). Both engines get 450 x 650 pages
// and a 12-unit font (mutool's points are our logical pixels): ours counts every section
// with NativePageLayout::countPages, mutool runs `mutool draw -F txt -W 450 -H 650 -S 12`.
// Counters: wall seconds, pages, characters per second (the book's text over each
// engine's time) and peak resident MiB of each (ours: what pagination added to this
// process; mutool: its own peak), and first_page_ms: opening the book, loading its
// largest section and laying it out in full, the wait before that section's first page
// (mutool_first_page_ms: mutool drawing page 1 only). lines: the text lines of every
// section laid out in full (layout_s their time); mutool_lines: the non-blank lines of
// its text. count_line_ratio and layout_line_ratio: our time per line, counting and
// laying out, over mutool's (above 1.0 we are slower). A missing book, pandoc or mutool
// skips that part with a message instead of failing the run. Release build with debug
// information, Debian 12, a shared machine, pinned to two cores, the Rust book (one
// section, 1.3 million characters): ours 6.2 s counting, 904 pages, 30,734 lines, 210 k
// chars/s, the section's first page after 6.5 s; mutool 1.8 s, 1,143 pages, 32,207
// lines, 727 k chars/s, page 1 after 9 ms (it lays out lazily, and its margins and line
// height differ from ours); 3.6 times mutool's time per line. Passes after an indented
// first line, painters of single lines and paint layers take their words from the
// layout's shaped runs: on nettle's manual under callgrind that cut the run's work from
// 15.7 to 11.8 billion instructions (shaping from 6.7 to 2.7, HarfBuzz from 3.2 to 0.4),
// and on the Rust book counting took 5.7 s where it took 7.7 s in the same loaded run
// (3.2 times mutool's time per line, against 3.6 to 3.7 before). What is left: each pass
// itemises and breaks the rest of its paragraph again (a third of the work), the style
// cascade a fifth, and text styles computed per inline element a tenth.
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

extern char** environ;

namespace {

QString manualSource()
{
    const QString chosen = qEnvironmentVariable("TARVO_BENCH_MANUAL");
    const QStringList candidates{
        chosen,
        QDir::homePath() + QStringLiteral("/.rustup/toolchains/stable-x86_64-unknown-linux-gnu/share/doc/rust/html/book/print.html"),
        QStringLiteral("/usr/share/doc/nettle-dev/nettle.html"),
    };
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty() && QFile::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

// The pandoc-made EPUB, made once per run; empty (with the reason printed) when it cannot be.
QString manualEpub(const QTemporaryDir& folder)
{
    static QString made;
    if (!made.isEmpty()) {
        return made;
    }
    const QString source = manualSource();
    if (source.isEmpty()) {
        std::fprintf(stderr, "pagination bench: no manual found; set TARVO_BENCH_MANUAL to an HTML file\n");
        return {};
    }
    if (QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty()) {
        std::fprintf(stderr, "pagination bench: pandoc is not installed\n");
        return {};
    }
    const QString target = folder.filePath(QStringLiteral("manual.epub"));
    QProcess pandoc;
    // From the manual's folder, so its pictures come along.
    pandoc.setWorkingDirectory(QFileInfo(source).absolutePath());
    pandoc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pandoc.start(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("html"), QStringLiteral("-t"),
                                            QStringLiteral("epub3"), QStringLiteral("-o"), target, source});
    if (!pandoc.waitForFinished(600'000) || pandoc.exitCode() != 0 || !QFile::exists(target)) {
        std::fprintf(stderr, "pagination bench: pandoc could not convert %s\n", qPrintable(source));
        return {};
    }
    std::fprintf(stderr, "pagination bench: %s as %s\n", qPrintable(source), qPrintable(target));
    made = target;
    return made;
}

struct ChildRun {
    bool ran = false;
    double seconds = 0;
    double peakMegabytes = 0;
};

// Runs a program with its output in a file; its own peak comes from wait4, unmixed with
// pandoc's or any other child's.
ChildRun runChild(const QStringList& arguments, const QString& outputPath)
{
    ChildRun run;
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
    run.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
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

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_PaginateManual(benchmark::State& state)
{
    static QTemporaryDir folder;
    const QString epub = manualEpub(folder);
    if (epub.isEmpty()) {
        state.SkipWithError("no manual to paginate (see the message above)");
        return;
    }
    const ReaderLayoutSettings settings = benchSettings();
    qint64 pages = 0;
    qint64 characters = 0;
    double seconds = 0;
    double firstPageMs = 0;
    qint64 lines = 0;
    double layoutSeconds = 0;
    const double before = residentMegabytes();
    try {
        for (auto _ : state) {
            pages = 0;
            characters = 0;
            QElapsedTimer timer;
            timer.start();
            auto book = runTask(EpubPublication::open(epub));
            auto assets = std::make_shared<ReaderAssets>(book);
            NativePageLayout engine(book, assets);
            int largest = 0;
            qint64 largestLength = -1;
            for (int index = 0; index < int(book->sections().size()); ++index) {
                const ReaderDocumentPtr document = runTask(book->loadSection(index));
                pages += qint64(runTask(engine.countPages(document, settings)).size());
                const qint64 length = textLength(*document);
                characters += length;
                if (length > largestLength) {
                    largestLength = length;
                    largest = index;
                }
            }
            runTask(book->close());
            seconds = double(timer.nsecsElapsed()) / 1e9;

            state.PauseTiming();
            QElapsedTimer first;
            first.start();
            auto again = runTask(EpubPublication::open(epub));
            auto againAssets = std::make_shared<ReaderAssets>(again);
            NativePageLayout againEngine(again, againAssets);
            const auto layout = runTask(againEngine.layout(runTask(again->loadSection(largest)), settings));
            firstPageMs = double(first.nsecsElapsed()) / 1e6;
            layout->dispose();
            // Every section laid out in full, for the lines the book makes and the time a
            // full layout takes per line.
            lines = 0;
            layoutSeconds = 0;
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
    state.counters["wall_s"] = seconds;
    state.counters["pages"] = double(pages);
    state.counters["chars"] = double(characters);
    state.counters["chars_per_s"] = seconds > 0 ? double(characters) / seconds : 0;
    state.counters["peak_mb"] = peakResidentMegabytes() - before;
    state.counters["first_page_ms"] = firstPageMs;
    state.counters["lines"] = double(lines);
    state.counters["layout_s"] = layoutSeconds;

    if (QStandardPaths::findExecutable(QStringLiteral("mutool")).isEmpty()) {
        std::fprintf(stderr, "pagination bench: mutool is not installed (Debian's mupdf-tools); ours only\n");
        return;
    }
    const QString text = folder.filePath(QStringLiteral("mutool.txt"));
    const QStringList draw{QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"),
                           QStringLiteral("-W"), QStringLiteral("450"), QStringLiteral("-H"), QStringLiteral("650"),
                           QStringLiteral("-S"), QStringLiteral("12"), QStringLiteral("-o"), QStringLiteral("-"), epub};
    const ChildRun whole = runChild(draw, text);
    if (!whole.ran) {
        std::fprintf(stderr, "pagination bench: mutool failed on %s\n", qPrintable(epub));
        return;
    }
    qint64 mutoolPages = 0;
    QFile output(text);
    if (output.open(QIODevice::ReadOnly)) {
        while (!output.atEnd()) {
            mutoolPages += output.read(1 << 20).count('\f');
        }
    }
    state.counters["mutool_wall_s"] = whole.seconds;
    state.counters["mutool_pages"] = double(mutoolPages);
    state.counters["mutool_chars_per_s"] = whole.seconds > 0 ? double(characters) / whole.seconds : 0;
    state.counters["mutool_peak_mb"] = whole.peakMegabytes;
    // Time per line, ours over mutool's: above 1.0 we are slower on each line we make.
    const qint64 mutoolLines = textLines(text);
    state.counters["mutool_lines"] = double(mutoolLines);
    if (lines > 0 && mutoolLines > 0 && whole.seconds > 0) {
        const double mutoolPerLine = whole.seconds / double(mutoolLines);
        state.counters["count_line_ratio"] = seconds / double(lines) / mutoolPerLine;
        state.counters["layout_line_ratio"] = layoutSeconds / double(lines) / mutoolPerLine;
    }
    const ChildRun first = runChild(draw + QStringList{QStringLiteral("1")}, text);
    if (first.ran) {
        state.counters["mutool_first_page_ms"] = first.seconds * 1000;
    }
}

} // namespace

BENCHMARK(BM_PaginateManual)->Unit(benchmark::kSecond)->Iterations(1);
