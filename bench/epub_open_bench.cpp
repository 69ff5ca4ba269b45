// Opening an EPUB and parsing its first section, the wait a reader sees before the first
// page. BM_EpubOpenTypical: a small pandoc book (nav, NCX, five files). BM_EpubOpenInline:
// a book whose first two sections are 9 MB XHTML documents full of data-URL pictures,
// streamed through the inline image cache; the "peak_rss_mb" counter is the process's
// peak resident size after the runs (time and memory both matter there).
#include "reader_core/src/epub/epub_publication.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QFileInfo>

#include <sys/resource.h>

namespace {

QString fixture(const char* name)
{
    return QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../tests/fixtures/epub/")
           + QString::fromLatin1(name);
}

QCoro::Task<> openAndLoad(QString path, int section, bool& done)
{
    auto book = co_await EpubPublication::open(path);
    benchmark::DoNotOptimize(co_await book->loadSection(section));
    co_await book->close();
    done = true;
}

void run(const QString& path, int section)
{
    bool done = false;
    openAndLoad(path, section, done);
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
    for (auto _ : state) {
        run(path, 1);
    }
}

void BM_EpubOpenInline(benchmark::State& state)
{
    const QString path = fixture("large-inline.epub");
    for (auto _ : state) {
        run(path, 0);
    }
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
}

} // namespace

BENCHMARK(BM_EpubOpenTypical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpubOpenInline)->Unit(benchmark::kMillisecond)->Iterations(3);
