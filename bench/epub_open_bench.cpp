// Opening an EPUB and parsing its first section, the wait a reader sees before the first
// page. BM_EpubOpenTypical: a small pandoc book (nav, NCX, five files). BM_EpubOpenInline:
// a book whose first two sections are 9 MB XHTML documents full of data-URL pictures,
// streamed through the inline image cache; the "peak_rss_mb" counter is the process's
// peak resident size after the runs, and "peak_per_xhtml_byte" what opening the section
// added to the resident size at its peak, per byte of its XHTML (time and memory both
// matter there). Release build, Debian 12, the 9.4 MB section: about 6.7 bytes per byte
// (peak resident about 81 MB). It was 22 (221 MB) with one heap block per node and per
// text; handing the workers' freed memory back after the rewrite and the parse made it 15,
// nodes in a per-document arena with their text in shared buffers 11, parsing the UTF-8
// bytes in pieces instead of a decoded copy of the whole 9.3, the rewrite inflating in
// bounded steps instead of the whole entry at once 9.3 (it no longer peaks, the parse
// does), elements pointing at shared names and attribute lists with the node kind in
// spare pointer bits 7.7, and the rewritten bytes travelling in pieces that the parse lets
// go as it reads them 6.6 to 6.7. What remains is the tree of its 200,000 short paragraphs: per
// paragraph an element (48 bytes and its child pointer), its text node (48) with 84 bytes
// of UTF-16 text, the white space node after it (48), the parent's pointers to both and
// the document's node index.
#include "bench/peer_tools.h"
#include "bench/resident_memory.h"
#include "platform/app_paths.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/publication/publication_loader.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(TARVO_TEST_FIXTURES "/epub/") + QString::fromLatin1(name);
}

QCoro::Task<> openAndLoad(QString path, int section, bool& done, qint64* sectionBytes = nullptr)
{
    // A failed open must end the run, not leave it waiting for events forever.
    try {
        auto book = co_await EpubPublication::open(path);
        if (sectionBytes) {
            *sectionBytes = book->sections().at(section).resource.size;
        }
        benchmark::DoNotOptimize(co_await book->loadSection(section));
        co_await book->close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), error.what());
        std::abort();
    }
    done = true;
}

void run(const QString& path, int section, qint64* sectionBytes = nullptr)
{
    bool done = false;
    openAndLoad(path, section, done, sectionBytes);
    while (!done) {
        QEventLoop loop;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_EpubOpenTypical(benchmark::State& state)
{
    const QString path = fixture("pandoc-epub3.epub");
    if (const std::string missing = missingFiles({path}); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    for (auto _ : state) {
        run(path, 1);
    }
}

void BM_EpubOpenInline(benchmark::State& state)
{
    const QString path = fixture("large-inline.epub");
    if (const std::string missing = missingFiles({path}); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    const double before = residentMegabytes();
    qint64 sectionBytes = 0;
    for (auto _ : state) {
        run(path, 0, &sectionBytes);
    }
    const double peak = peakResidentMegabytes();
    state.counters["peak_rss_mb"] = peak;
    if (sectionBytes > 0) {
        state.counters["peak_per_xhtml_byte"] = (peak - before) * 1024.0 * 1024.0 / double(sectionBytes);
    }
}

// Lays out and counts the first chapter of a book the fixture generator writes; CPU
// seconds of this thread for each.
std::pair<double, double> layOutFirstChapter(const QString& path)
{
    auto publication = QCoro::waitFor(PublicationLoader::open(path));
    auto assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine(publication, assets);
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(20, 20, 20, 20);
    const ReaderDocumentPtr document = QCoro::waitFor(publication->loadSection(0));
    double cpu = threadCpuMs();
    auto layout = QCoro::waitFor(engine.layout(document, settings));
    const double laidOut = threadCpuMs() - cpu;
    layout->dispose();
    layout.reset();
    cpu = threadCpuMs();
    benchmark::DoNotOptimize(QCoro::waitFor(engine.countPages(document, settings)));
    const double counted = threadCpuMs() - cpu;
    assets.reset();
    QCoro::waitFor(publication->close());
    return {laidOut / 1000, counted / 1000};
}

// BM_EpubLayoutInlinePictures: a 9.4 MB chapter of 5,800 inline pictures, each in a short
// paragraph (TARVO_BENCH_PICTURES of them), laid out and then counted on its own; beside
// it, as the peer, the same chapter written without its pictures. The pictures once cost
// a walk of the graphic cache each: 69 s of layout against 18 s for the text (sanitizer
// build), now about twice the text's.
void BM_EpubLayoutInlinePictures(benchmark::State& state)
{
    const int pictures = qEnvironmentVariableIntValue("TARVO_BENCH_PICTURES") > 0
        ? qEnvironmentVariableIntValue("TARVO_BENCH_PICTURES")
        : 5800;
    const QString script = QStringLiteral(TARVO_TEST_FIXTURES "/epub/src/make_inline_pictures.py");
    const QString withPictures = AppPaths::temporaryDir() + QStringLiteral("/bench-inline-pictures.epub");
    const QString textOnly = AppPaths::temporaryDir() + QStringLiteral("/bench-inline-pictures-text.epub");
    for (const auto& [out, mode] : {std::pair{withPictures, QString()}, std::pair{textOnly, QStringLiteral("text")}}) {
        QStringList arguments{script, out, QString::number(pictures)};
        if (!mode.isEmpty()) {
            arguments.append(mode);
        }
        if (QProcess::execute(QStringLiteral("python3"), arguments) != 0) {
            state.SkipWithError("python3 could not write the book");
            return;
        }
    }
    for (auto _ : state) {
        const auto [layout, count] = layOutFirstChapter(withPictures);
        const auto [textLayout, textCount] = layOutFirstChapter(textOnly);
        state.counters["layout_cpu_s"] = layout;
        state.counters["count_cpu_s"] = count;
        state.counters["text_layout_cpu_s"] = textLayout;
        state.counters["text_count_cpu_s"] = textCount;
        state.counters["layout_vs_text"] = textLayout > 0 ? layout / textLayout : 0;
    }
}

} // namespace

BENCHMARK(BM_EpubOpenTypical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpubOpenInline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EpubLayoutInlinePictures)->Unit(benchmark::kMillisecond)->Iterations(1);
