// Whole-book pagination of a 2 MB Chinese TXT book, the way the reader counts every
// section's pages in the background: every section counted at 400 x 640, 18 px, with TXT
// paragraph reflow on and off. pages/s = counted pages per second of wall-clock time.
// max_checkpoint_gap_ms = the longest time between two calls of the layout's checkpoint,
// which bounds how long the UI thread is held (the target is at most 8 ms on 2 cores).
// The book repeats tests/fixtures/txt/cjk-story.utf8.txt under numbered chapter headings;
// TARVO_CJK_BENCH_MB changes its size. Release build with debug information, a shared
// machine, pinned to two cores: reflow off 1,800 to 2,200 pages/s, on 1,900 to 2,300,
// the longest gap 0.4 to 4.2 ms over runs (the gap includes a section's preparation
// before its first checkpoint; a paragraph's pass is one layout between two calls).
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/txt/txt_publication.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <chrono>

namespace {

QString makeBook(qint64 megabytes)
{
    const QString path = QDir::temp().filePath(QStringLiteral("tarvo-cjk-pagination-%1.txt").arg(megabytes));
    QFile story(QStringLiteral(TARVO_TEST_FIXTURES "/txt/cjk-story.utf8.txt"));
    story.open(QIODevice::ReadOnly);
    const QByteArray block = story.readAll();
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    int n = 0;
    while (file.size() < megabytes * 1024 * 1024) {
        file.write(QString::fromUtf8("第%1章　远方\n").arg(++n).toUtf8());
        file.write(block);
    }
    return path;
}

template <typename T>
T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

void BM_CjkTxtPagination(benchmark::State& state, bool reflow)
{
    const qint64 megabytes = qEnvironmentVariableIntValue("TARVO_CJK_BENCH_MB") > 0
        ? qEnvironmentVariableIntValue("TARVO_CJK_BENCH_MB")
        : 2;
    const QString path = makeBook(megabytes);
    const std::vector<TxtRecognitionRule> rules = {TxtRecognitionRule::fromMap(
        {{"rule_id", "c"}, {"target", "chapter"}, {"source", "content"}, {"groupIndex", 0},
         {"pattern", QString::fromUtf8("^\\s*第[零一二三四五六七八九十百千万\\d]+[章节卷部集回话]\\s*.*$")}})};
    auto book = wait(TxtPublication::open(path, rules));
    wait(book->waitForIndex());
    auto assets = std::make_shared<ReaderAssets>(book);
    NativePageLayout engine(book, assets);
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(400, 640);
    settings.padding = QMarginsF(24, 32, 24, 32);
    settings.fontSize = 18;
    settings.lineHeight = 1.6;
    settings.textColor = Qt::black;
    settings.backgroundColor = Qt::white;
    settings.reflowParagraphs = reflow;

    std::vector<ReaderDocumentPtr> sections;
    for (int i = 0; i < int(book->sections().size()); ++i) {
        sections.push_back(wait(book->loadSection(i)));
    }
    // A few sections first: loading the fonts and shaping characters seen for the first
    // time are once per run, not per page.
    for (size_t i = 0; i < std::min<size_t>(3, sections.size()); ++i) {
        wait(engine.countPages(sections[i], settings));
    }
    QElapsedTimer sinceCheckpoint;
    double longestGapMs = 0;
    const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
        const double gap = sinceCheckpoint.nsecsElapsed() / 1e6;
        longestGapMs = std::max(longestGapMs, gap);
        sinceCheckpoint.restart();
        return std::nullopt;
    };
    size_t pages = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        for (const ReaderDocumentPtr& section : sections) {
            sinceCheckpoint.start();
            const std::vector<int> spans = wait(engine.countPages(section, settings, checkpoint));
            pages += spans.size();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    state.counters["sections"] = double(sections.size());
    state.counters["pages_per_s"] = seconds > 0 ? double(pages) / seconds : 0;
    state.counters["pages"] = double(pages) / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["max_checkpoint_gap_ms"] = longestGapMs;
    sections.clear();
    wait(book->close());
    QFile::remove(path);
}

BENCHMARK_CAPTURE(BM_CjkTxtPagination, reflow_off, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_CjkTxtPagination, reflow_on, true)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
