// In-book search of a common word ("program", case-insensitive) through a 1 MB EPUB: the
// licence text of tests/fixtures/search repeated in 30 chapters, made by pandoc at start.
// "first_hit_ms" is the wait before the first hit shows, "ours_ms" the time to the last
// hit; both from a fresh session, so every section's index is built on the way. The peer
// is `grep -o -i` over the same plain text, which needs no markup, styles or locations.
// Debug build with sanitizers, Debian 12: first hit 39 ms, last of 1,860 hits 1.4 s (grep 4 ms).
#include "bench/peer_tools.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

struct Timing {
    double first = 0;
    double last = 0;
    int hits = 0;
    bool done = false;
};

QCoro::Task<> searchOnce(QString path, Timing& timing)
{
    try {
        auto publication = co_await PublicationLoader::open(path);
        ReaderLayoutSettings settings;
        settings.viewport = QSizeF(450, 650);
        auto session = std::make_unique<NativeReaderSession>(publication, settings, ReaderSessionCallbacks{});
        QElapsedTimer timer;
        timer.start();
        auto stream = session->search(QStringLiteral("program"));
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            if (timing.hits++ == 0) {
                timing.first = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            }
            co_await ++it;
        }
        timing.last = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        co_await session->close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), error.what());
        std::abort();
    }
    timing.done = true;
}

void BM_SearchCommonWord(benchmark::State& state)
{
    const QString licence = QStringLiteral(TARVO_TEST_FIXTURES "/search/gpl-3.txt");
    if (const std::string missing = missingFiles({licence}); !missing.empty() || !hasTool("pandoc")) {
        state.SkipWithError(missing.empty() ? "pandoc is missing" : missing.c_str());
        return;
    }
    QTemporaryDir folder(ramFolder() + QStringLiteral("/tarvo-search-XXXXXX"));
    QFile source(licence);
    source.open(QIODevice::ReadOnly);
    const QByteArray text = source.readAll();
    QByteArray markdown;
    QByteArray plain;
    for (int chapter = 1; chapter <= 30; ++chapter) {
        markdown += "# Chapter " + QByteArray::number(chapter) + "\n\n" + text + "\n\n";
        plain += text;
    }
    const QString markdownPath = folder.filePath(QStringLiteral("book.md"));
    const QString plainPath = folder.filePath(QStringLiteral("book.txt"));
    const QString epubPath = folder.filePath(QStringLiteral("book.epub"));
    {
        QFile out(markdownPath);
        out.open(QIODevice::WriteOnly);
        out.write(markdown);
        QFile flat(plainPath);
        flat.open(QIODevice::WriteOnly);
        flat.write(plain);
    }
    if (QProcess::execute(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("commonmark"),
                                                     QStringLiteral("--metadata"), QStringLiteral("title=Licence"),
                                                     QStringLiteral("-o"), epubPath, markdownPath})
        != 0) {
        state.SkipWithError("pandoc failed");
        return;
    }
    PeerTimes times;
    std::vector<double> firsts;
    int hits = 0;
    for (auto _ : state) {
        Timing timing;
        searchOnce(epubPath, timing);
        while (!timing.done) {
            QEventLoop loop;
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        }
        times.addOurs(timing.last);
        firsts.push_back(timing.first);
        hits = timing.hits;
        times.addPeer("grep", timeTool(QStringLiteral("grep"), {QStringLiteral("-o"), QStringLiteral("-i"),
                                                                 QStringLiteral("program"), plainPath}));
    }
    state.counters["first_hit_ms"] = medianOf(firsts) * 1e3;
    state.counters["hits"] = hits;
    times.report(state);
}

} // namespace

BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond)->Iterations(3);
