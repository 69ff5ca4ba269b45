// Registering a font collection, as a book or the user's fonts do: the CJK collection's
// ten faces (about 19 MB). "first_ms" is the first registration of the process, the one a
// reader pays (FreeType's start included); the time per iteration is the average of the
// later ones. A registration reads each face's style and opens a face only when a style
// first matches it, so "first_match_ms" is the first match that opens one. "MB added" =
// resident memory the first registration added beyond the file's own bytes, which the
// caller already holds.
// BM_OpenSystemFace: one face of the same collection opened from a mapping of the file, as
// the system fonts open it, against reading the whole file first ("read_ms", same run).
// BM_FirstCjkSection: the first CJK section a process lays out (its pages counted at
// 400 x 640, 18 px; the system's CJK font found, mapped and opened on the way) against the
// same section laid out again ("warm_ms"); "vs_warm" is their ratio (aim: 2 or less).
// "prepared" first loads fontconfig on a worker as the app does at start-up, and waits
// for it ("prepared_ms", since the benchmark began) before opening the book, as a book in
// the app opens well after start-up; "vertical" is the same section laid out top to
// bottom; "racing" opens the book at once while the preparation runs (the section waits
// for it); "unprepared" loads fontconfig on the way. Times are wall and this thread's CPU;
// "fontconfig_calls" counts the lookups this thread made itself.
// Those two are per process, so BM_FreshProcesses runs this program again for each
// sample, as a new process, and reports the medians and the worst of seven: the first
// registration, its first match, and the first CJK section against a warm one.
// Release build, BM_FreshProcesses, seven new processes, load average about 18 (Dec 2026):
// first registration 0.16 ms (worst 0.87), its first match, which opens one face of the
// mapped collection, 6.7 ms thread CPU (worst 10.5): the 20 ms goal is met. The first CJK
// section of a process was 78.5 ms (worst 119) against 1.0 ms warm; nine tenths of it
// fontconfig: its set-up (14 ms) and one FcFontMatch per new character (0.25 ms each,
// about 200 on this page). The fallback now makes one match per set of fonts that have
// the character, and the set-up runs on the worker, which also opens the CJK face regular
// text falls back to and shapes a few characters with it. Load 12-14, one core, medians
// of seven: prepared 11.9 ms CPU (worst 15.5) against 1.37 ms warm, about 9x, the
// preparation answering after 28 ms; unprepared 36-45 ms. Before the face was opened on
// the worker: prepared 21.4 ms (worst 33.5). Main's binary in the same run, turn about:
// 81-89 ms CPU, this one unprepared 31-47. Still far from 2x; what is left was not
// profiled, and fontconfig is no longer on this thread's way.
// The preparation now also makes the generic families (regular and bold) and the fallbacks
// of CJK punctuation, kana, full-width forms and a sample of the ideographs and hangul, and
// a lookup during it waits for it. Release, BM_FreshProcesses, load about 10 (Dec 2026):
// prepared 6.4 ms CPU (worst 9.7) against 0.86 warm (7.7x), no fontconfig call on this
// thread (was 11.9 ms, 9x); vertical 11.7 ms against 1.36 (7.7x), none either; racing
// 8.9 ms CPU, 56 ms wall waiting for the preparation, none either; unprepared 31 ms CPU,
// 6 calls. The preparation answers after 58 ms (worst 119; was 28). Still above 2x: what
// is left on this thread is not fontconfig's and was not profiled.
// Profiled (callgrind, the prepared case's thread): of the first section's one-time work,
// 2.5 M instructions were the fallback of each new character (fontconfig's character sets
// read for every font of its page) and 1.2 M HarfBuzz's shaping plans, made per face and
// script; both now come from the preparation (the fallback of every character of the CJK
// blocks, one byte each, and the faces shaped in each script), and countPages' two
// passes fell from 17.1 M to 13.9 M instructions. Release, BM_FreshProcesses, load about
// 12 (Dec 2026), before and after turn about: prepared 3.60 and 3.72 ms CPU (2.94x and
// 2.78x warm) against 2.89 and 3.10 ms (1.87x and 2.00x); the preparation answers after
// 78-80 ms (was 63); vertical 3.9-4.0 ms against 1.6 warm (2.4-2.5x) either way. Left on
// the first section: JIT compiling the typography's six regular expressions (1.3 M).
// Those are plain scans now. Callgrind, vertical: the first section 9.28 M instructions
// against 7.86 M warm before, 8.14 M against 7.80 M after. Release, BM_FreshProcesses, load
// about 15 (Dec 2026), before and after turn about, CPU: vertical 3.28-3.33 ms against
// 1.33 warm (2.48-2.53x) before, 2.92-3.11 against 1.27-1.30 (2.31-2.34x) after; across
// 2.48-2.49x before, 2.26-2.29x after. What is left is hardly instructions: the first
// section takes 350-370 page faults (warm: about 10), 310 of them new heap pages, as the
// whole counted section (an object and a style run per upright character) is held until
// its pages are counted; touching 8 MB of heap beforehand (a trial, not kept) gave 1.88-1.98x.
// Line breaking then still compiled three regular expressions on the first paragraph (the
// typed indent, CJK text, runs of spaces), whose JIT code costs fresh pages too; plain scans
// now. Release, fresh processes, one core, load 11-15 (Dec 2026), the old binary and this
// one turn about, medians of seven, CPU: vertical first 3.09-3.30 ms against 2.72 (2.28-2.30x
// warm before, 2.03-2.17x after); across 2.05-2.23x before, 1.87-1.95x after.
// Vertical text also gave every upright character a placeholder span and a style run of its
// own (a whole style each); placeholders of one run now share both. Same way of measuring,
// load about 12, the round's binary and this one turn about: vertical first 2.97 ms CPU
// against 2.14, warm 1.21 against 1.00 (2.43x before, 2.16x after: the warm section gained
// almost as much); across 2.27x before, 1.93x after.
// "first_faults" and "warm_faults" count the page faults this thread took in each section.
// Counting then still kept every line with an object as a whole line, its text and
// painter held to the end: in vertical text every line, with an object of 400 bytes per
// upright character. Lines without an image are now counted lines, so a count holds one
// paragraph at a time; a paragraph's objects are sized once; and the preparation reads
// ICU's line and grapheme rules, which the first paragraph read on this thread. Vertical
// first section 220 page faults before, about 100 after counting lines, 63 with the rest;
// across 90 before, 62 after (the rules: 17 of ICU's code pages, 7 of its data, and its
// caches). Release, BM_FreshProcesses, one core, load about 6 (Dec 2026), main's binary and
// this one turn about, CPU: across 1.72-1.75 ms against 0.76-0.79 warm (2.24-2.30x) before,
// 1.41-1.50 against 0.75-0.80 (1.89-1.91x) after; vertical 1.98-2.05 against 0.83-0.87
// (2.41-2.43x) before, 1.23-1.24 against 0.73-0.74 (1.68-1.73x) after.
// Of what the first section still did beside a warm one on this thread, callgrind showed
// ICU building its line and grapheme iterators (77 k instructions) and HarfBuzz making
// one plan (54 k): a space or digit inside CJK text keeps the book's face and takes its
// run's script, and that face was shaped in the preparation only as Latin. Every thread
// now copies the process's first iterators (4 k), which the preparation builds, and the
// generic faces are shaped there in the CJK scripts too; programs are also linked with
// full RELRO and immediate binding, so no first call pays a lazy symbol lookup. Callgrind,
// this thread: the first section 4.38 M instructions against 4.16 M warm before, 4.26 M
// against 4.17 M after. Release, BM_FreshProcesses, one core, load about 2 (Dec 2026),
// main's binary and this one turn about, six rounds, CPU: across 1.33-1.40 ms against
// 0.74-0.77 warm (1.76-1.87x) before, 1.22-1.33 against 0.73-0.95 (1.58-1.74x) after;
// vertical 1.55-1.65x before, 1.50-1.56x after; the preparation answers after 33 ms
// either way. Linking alone gave 1.63-1.79x. Start-up (cold_start_bench, Xvfb, one core,
// four runs each, turn about): the empty start 228-248 ms wall, 197-210 ms CPU before,
// 228-240 and 197-207 after; the loader binds about 2,200 more symbols at load
// (LD_DEBUG=statistics: 25,518 relocations against 23,329, 5.5-7.3 M cycles either way).
// What is left is hardly instructions: about 60 page faults (warm: 1), four fifths of
// them new heap pages the section's own objects and caches take, a few code pages of
// this program and of the CJK font's glyphs.
#include "bench/peer_tools.h"
#include "bench/resident_memory.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/txt/txt_publication.h"
#include "reader_core/src/layout/paragraph/font_face.h"
#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>

#include <ctime>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString collectionPath = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");

void BM_RegisterCollection(benchmark::State& state)
{
    QFile f(collectionPath);
    if (!f.open(QIODevice::ReadOnly)) {
        state.SkipWithError(("missing " + collectionPath.toStdString()).c_str());
        return;
    }
    const QByteArray bytes = f.readAll();
    int serial = 0;
    double added = -1;
    double firstMs = -1;
    double firstMatchMs = -1;
    double firstCpuMs = -1;
    double firstMatchCpuMs = -1;
    for (auto _ : state) {
        const double before = added < 0 ? residentMegabytes() : 0;
        const QString family = QStringLiteral("Bench Collection %1").arg(++serial);
        QElapsedTimer timer;
        timer.start();
        double cpu = threadCpuMs();
        FontRegistry::instance().registerFamily(family, {bytes});
        if (firstMs < 0) {
            firstMs = msSince(timer);
            firstCpuMs = threadCpuMs() - cpu;
            timer.restart();
            cpu = threadCpuMs();
            benchmark::DoNotOptimize(FontRegistry::instance().match(family, 400, false));
            firstMatchMs = msSince(timer);
            firstMatchCpuMs = threadCpuMs() - cpu;
            added = residentMegabytes() - before;
        }
    }
    state.counters["first_ms"] = firstMs;
    state.counters["first_match_ms"] = firstMatchMs;
    state.counters["first_cpu_ms"] = firstCpuMs;
    state.counters["first_match_cpu_ms"] = firstMatchCpuMs;
    state.counters["MB added"] = added;
}
BENCHMARK(BM_RegisterCollection)->Unit(benchmark::kMillisecond);

void BM_OpenSystemFace(benchmark::State& state)
{
    if (!QFile::exists(collectionPath)) {
        state.SkipWithError(("missing " + collectionPath.toStdString()).c_str());
        return;
    }
    std::vector<double> readMs;
    for (auto _ : state) {
        {
            QFile mapped(collectionPath);
            mapped.open(QIODevice::ReadOnly);
            const uchar* view = mapped.map(0, mapped.size());
            benchmark::DoNotOptimize(
                FontFace::fromData(QByteArray::fromRawData(reinterpret_cast<const char*>(view), mapped.size()), 2));
        }
        state.PauseTiming();
        QElapsedTimer timer;
        timer.start();
        QFile in(collectionPath);
        in.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(FontFace::fromData(in.readAll(), 2));
        readMs.push_back(msSince(timer));
        state.ResumeTiming();
    }
    std::sort(readMs.begin(), readMs.end());
    state.counters["read_ms"] = readMs[readMs.size() / 2];
}
BENCHMARK(BM_OpenSystemFace)->Unit(benchmark::kMillisecond)->Iterations(20);

// Page faults this thread took without reading a disk: what first-touched memory costs.
long threadMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

template <typename T>
T settleBench(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

enum class Preparation { answered, running, none };

void BM_FirstCjkSection(benchmark::State& state, Preparation preparation, bool vertical)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (preparation == Preparation::running) {
        // A book opened at once: its first section takes the preparation as it comes.
        SystemFonts::instance().prepareInBackground();
    }
    if (preparation == Preparation::answered) {
        // As the app does at start-up. A book opens well after that in the app (the window,
        // the library), and opening one already asks for system fonts; so the book waits
        // here, asleep, and how long the preparation took is reported beside it.
        SystemFonts::instance().prepareInBackground();
        QTimer guard;
        guard.setSingleShot(true);
        guard.start(60'000);
        while (SystemFonts::instance().preparing() && guard.isActive()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        state.counters["prepared_ms"] = msSince(sinceStart);
    }
    // A name of this process's own: two of these benches may run at once.
    const QString path = QDir::temp().filePath(
        QStringLiteral("tarvo-first-cjk-section-%1.txt").arg(QCoreApplication::applicationPid()));
    {
        QFile story(QStringLiteral(TARVO_TEST_FIXTURES "/txt/cjk-story.utf8.txt"));
        QFile out(path);
        if (!story.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot read the CJK story fixture");
            return;
        }
        out.write(story.readAll());
    }
    auto book = settleBench(TxtPublication::open(path, {}));
    settleBench(book->waitForIndex());
    auto assets = std::make_shared<ReaderAssets>(book);
    NativePageLayout engine(book, assets);
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(400, 640);
    settings.padding = QMarginsF(24, 32, 24, 32);
    settings.fontSize = 18;
    settings.lineHeight = 1.6;
    settings.textColor = Qt::black;
    settings.backgroundColor = Qt::white;
    if (vertical) {
        settings.writingMode = QStringLiteral("vertical");
    }
    const ReaderDocumentPtr section = settleBench(book->loadSection(0));
    double firstMs = -1;
    double warmMs = -1;
    double firstCpuMs = -1;
    double warmCpuMs = -1;
    double firstFaults = -1;
    double warmFaults = -1;
    const int calls = SystemFonts::instance().fontconfigCalls();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        double cpu = threadCpuMs();
        long faults = threadMinorFaults();
        benchmark::DoNotOptimize(settleBench(engine.countPages(section, settings)));
        firstMs = msSince(timer);
        firstCpuMs = threadCpuMs() - cpu;
        firstFaults = double(threadMinorFaults() - faults);
        state.counters["fontconfig_calls"] = SystemFonts::instance().fontconfigCalls() - calls;
        timer.restart();
        cpu = threadCpuMs();
        faults = threadMinorFaults();
        benchmark::DoNotOptimize(settleBench(engine.countPages(section, settings)));
        warmMs = msSince(timer);
        warmCpuMs = threadCpuMs() - cpu;
        warmFaults = double(threadMinorFaults() - faults);
    }
    state.counters["first_faults"] = firstFaults;
    state.counters["warm_faults"] = warmFaults;
    state.counters["first_ms"] = firstMs;
    state.counters["warm_ms"] = warmMs;
    state.counters["first_cpu_ms"] = firstCpuMs;
    state.counters["warm_cpu_ms"] = warmCpuMs;
    state.counters["vs_warm"] = warmMs > 0 ? firstMs / warmMs : 0;
    state.counters["vs_warm_cpu"] = warmCpuMs > 0 ? firstCpuMs / warmCpuMs : 0;
    settleBench(book->close());
    QFile::remove(path);
}
BENCHMARK_CAPTURE(BM_FirstCjkSection, prepared, Preparation::answered, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstCjkSection, vertical, Preparation::answered, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstCjkSection, racing, Preparation::running, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FirstCjkSection, unprepared, Preparation::none, false)->Unit(benchmark::kMillisecond)->Iterations(1);

// One counter of one benchmark, run in a new process of this program.
std::map<std::string, double> countersInFreshProcess(const QString& filter)
{
    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--benchmark_filter=") + filter, QStringLiteral("--benchmark_format=json"),
                 QStringLiteral("--benchmark_min_time=0")});
    std::map<std::string, double> counters;
    if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
        child.kill();
        child.waitForFinished();
        return counters;
    }
    const QJsonArray runs = QJsonDocument::fromJson(child.readAllStandardOutput()).object().value(QStringLiteral("benchmarks")).toArray();
    if (!runs.isEmpty()) {
        const QJsonObject run = runs.first().toObject();
        for (auto it = run.begin(); it != run.end(); ++it) {
            if (it.value().isDouble()) {
                counters[it.key().toStdString()] = it.value().toDouble();
            }
        }
    }
    return counters;
}

void BM_FreshProcesses(benchmark::State& state)
{
    std::map<std::string, std::vector<double>> samples;
    for (auto _ : state) {
        for (int run = 0; run < 7; ++run) {
            for (const auto& [filter, names] :
                 std::vector<std::pair<QString, std::vector<std::string>>>{
                     {QStringLiteral("^BM_RegisterCollection$"),
                      {"first_ms", "first_match_ms", "first_cpu_ms", "first_match_cpu_ms"}},
                     {QStringLiteral("^BM_FirstCjkSection/prepared/"),
                      {"first_ms", "warm_ms", "vs_warm", "first_cpu_ms", "warm_cpu_ms", "vs_warm_cpu", "prepared_ms",
                       "fontconfig_calls", "first_faults", "warm_faults"}},
                     {QStringLiteral("^BM_FirstCjkSection/vertical/"),
                      {"first_ms", "warm_ms", "vs_warm", "first_cpu_ms", "warm_cpu_ms", "vs_warm_cpu", "fontconfig_calls",
                       "first_faults", "warm_faults"}},
                     {QStringLiteral("^BM_FirstCjkSection/racing/"),
                      {"first_ms", "warm_ms", "vs_warm", "first_cpu_ms", "warm_cpu_ms", "vs_warm_cpu", "fontconfig_calls"}},
                     {QStringLiteral("^BM_FirstCjkSection/unprepared/"),
                      {"first_ms", "warm_ms", "vs_warm", "first_cpu_ms", "warm_cpu_ms", "vs_warm_cpu", "fontconfig_calls"}}}) {
                const auto counters = countersInFreshProcess(filter);
                const std::string prefix = filter.contains(QLatin1String("Register")) ? "register_"
                    : filter.contains(QLatin1String("unprepared"))                    ? "cjk_unprepared_"
                    : filter.contains(QLatin1String("racing"))                        ? "cjk_racing_"
                    : filter.contains(QLatin1String("vertical"))                      ? "cjk_vertical_"
                                                                                      : "cjk_prepared_";
                for (const std::string& name : names) {
                    if (auto found = counters.find(name); found != counters.end()) {
                        samples[prefix + name].push_back(found->second);
                    }
                }
            }
        }
    }
    if (samples.empty()) {
        state.SkipWithError("the child processes gave no figures");
        return;
    }
    for (const auto& [name, values] : samples) {
        state.counters[name] = medianOf(values);
        state.counters[name + "_worst"] = *std::max_element(values.begin(), values.end());
    }
}
BENCHMARK(BM_FreshProcesses)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
