// PDF-to-comic of a scan: 99 JPEG pages of 2480 x 3508 (noise, so each is about 1.3 MB)
// put into one PDF by `img2pdf` (the JPEGs go in unchanged, as scanners write them) in a
// memory folder, converted by PdfToComicConverter into the documents folder, against
// `mutool extract` and `pdfimages -all` on the same file in the same run. Wall-clock
// medians; peak_rss_mb is the process's peak resident set after our conversions and
// file_mb the PDF's size, so memory that follows the file size shows. "process_ms" and
// "process_peak_rss_mb" are one conversion as a whole process (this program started again
// as a child with only a core application), timed as the peers are.
// "probe_ms", "probe_peak_rss_mb" and "probe_vs_mutool" run pdf_comic_probe, the converter
// built as a small program with only the libraries it uses, as mutool is.
// Release build, load about 20, one pinned core, 222 MB file, same run as the binary before
// the file was read through a window: in process 537-562 ms (before 702-893), as this
// program's child 1,187-1,240 ms (before 1,213-1,447; most of it loading 241 libraries),
// peak 64 MB (before 278 MB: the file read whole plus 56 MB); the probe 755-802 ms,
// 0.80-0.86x mutool's 935-938 ms, peak 24.5 MB, the same for a 23 MB ten-page cut of the
// file (24.4 MB): memory no longer follows the file's size.
#include "app/service/convert_pdf_to_comic.h"
#include "bench/bench_child.h"
#include "bench/peer_tools.h"
#include "bench/resident_memory.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int scanPages = 99;

// argv: <pdf>. Writes "<peak resident MiB> <pages>".
int convertChild(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    QCoreApplication application(argc, argv);
    QTemporaryDir home(ramFolder() + QStringLiteral("/tarvo-pdf-child-XXXXXX"));
    qputenv("TARVO_HOME", home.path().toUtf8());
    PdfToComicConverter converter;
    QCoro::waitFor(converter.convert(QString::fromLocal8Bit(argv[1])));
    const qsizetype pages = converter.comicBook().imagePaths.size();
    const double peak = peakResidentMegabytes();
    QCoro::waitFor(converter.cleanUp());
    std::printf("%.1f %lld\n", peak, static_cast<long long>(pages));
    return 0;
}
const BenchChild convertChildEntry("pdf-to-comic", &convertChild);

QString scanPdf()
{
    const QString path = ramFolder() + QStringLiteral("/tarvo-scan-99.pdf");
    if (QFileInfo::exists(path)) {
        return path;
    }
    QTemporaryDir pages(ramFolder() + QStringLiteral("/tarvo-scan-pages-XXXXXX"));
    QStringList arguments;
    QImage page(2480, 3508, QImage::Format_RGB32);
    QRandomGenerator random(99);
    for (int i = 0; i < scanPages; ++i) {
        for (int y = 0; y < page.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(page.scanLine(y));
            for (int x = 0; x < page.width(); ++x) {
                // Paper grey with grain: noisy enough that JPEG keeps about a megabyte.
                const quint32 grain = 200 + (random.generate() & 0x1F);
                row[x] = 0xFF000000u | grain << 16 | grain << 8 | grain;
            }
        }
        const QString file = pages.filePath(QStringLiteral("page-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        page.save(file, "JPEG", 85);
        arguments << file;
    }
    arguments << QStringLiteral("-o") << path;
    return timeTool(QStringLiteral("img2pdf"), arguments) ? path : QString();
}

void BM_PdfToComicScan(benchmark::State& state)
{
    const QString path = scanPdf();
    if (path.isEmpty()) {
        state.SkipWithError("img2pdf missing: cannot build the scan");
        return;
    }
    // Pages are written into memory, as the peers' are, so disks do not decide the figures.
    QTemporaryDir home(ramFolder() + QStringLiteral("/tarvo-pdf-home-XXXXXX"));
    const QByteArray previousHome = qgetenv("TARVO_HOME");
    qputenv("TARVO_HOME", home.path().toUtf8());
    PeerTimes times;
    std::vector<double> process;
    double processPeak = 0;
    std::vector<double> probe;
    std::vector<double> mutool;
    double probePeak = 0;
    const QString probeProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/pdf_comic_probe");
    int pages = 0;
    for (auto _ : state) {
        PdfToComicConverter converter;
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(converter.convert(path));
        times.addOurs(timer.nsecsElapsed() / 1e9);
        pages = int(QDir(converter.extractDir()).entryList(QDir::Files).size());
        QCoro::waitFor(converter.cleanUp());

        if (const std::optional<ChildRun> run = runChild("pdf-to-comic", {path})) {
            process.push_back(run->seconds);
            processPeak = std::max(processPeak, run->output.split(' ').front().toDouble());
        }

        {
            QProcess child;
            child.setStandardErrorFile(QProcess::nullDevice());
            QElapsedTimer probeTimer;
            probeTimer.start();
            child.start(probeProgram, {path});
            if (child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) {
                probe.push_back(probeTimer.nsecsElapsed() / 1e9);
                probePeak = std::max(probePeak, child.readAllStandardOutput().split(' ').front().toDouble());
            }
        }

        QTemporaryDir mutoolOut(ramFolder() + QStringLiteral("/tarvo-mutool-XXXXXX"));
        const std::optional<double> mutoolSeconds =
            timeTool(QStringLiteral("mutool"), {QStringLiteral("extract"), path}, mutoolOut.path());
        times.addPeer("mutool_extract", mutoolSeconds);
        if (mutoolSeconds) {
            mutool.push_back(*mutoolSeconds);
        }
        QTemporaryDir popplerOut(ramFolder() + QStringLiteral("/tarvo-pdfimages-XXXXXX"));
        times.addPeer("pdfimages", timeTool(QStringLiteral("pdfimages"), {QStringLiteral("-all"), path, popplerOut.filePath(QStringLiteral("p"))}));
    }
    state.counters["pages"] = pages;
    state.counters["file_mb"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
    qputenv("TARVO_HOME", previousHome);
    if (!process.empty()) {
        state.counters["process_ms"] = medianOf(process) * 1e3;
        state.counters["process_peak_rss_mb"] = processPeak;
    }
    if (!probe.empty()) {
        state.counters["probe_ms"] = medianOf(probe) * 1e3;
        state.counters["probe_peak_rss_mb"] = probePeak;
        if (!mutool.empty()) {
            state.counters["probe_vs_mutool"] = medianOf(probe) / medianOf(mutool);
        }
    }
    times.report(state);
}
BENCHMARK(BM_PdfToComicScan)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
