// PDF-to-comic of a scan: 99 JPEG pages of 2480 x 3508 (noise, so each is about 1.3 MB)
// put into one PDF by `img2pdf` (the JPEGs go in unchanged, as scanners write them) in a
// memory folder, converted by PdfToComicConverter into the documents folder, against
// `mutool extract` and `pdfimages -all` on the same file in the same run. Wall-clock
// medians; peak_rss_mb is the process's peak resident set after our conversions and
// file_mb the PDF's size, so memory that follows the file size shows.
#include "app/service/convert_pdf_to_comic.h"
#include "bench/peer_tools.h"
#include "bench/resident_memory.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int scanPages = 99;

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
    PeerTimes times;
    int pages = 0;
    for (auto _ : state) {
        PdfToComicConverter converter;
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(converter.convert(path));
        times.addOurs(timer.nsecsElapsed() / 1e9);
        pages = int(QDir(converter.extractDir()).entryList(QDir::Files).size());
        QCoro::waitFor(converter.cleanUp());

        QTemporaryDir mutoolOut(ramFolder() + QStringLiteral("/tarvo-mutool-XXXXXX"));
        times.addPeer("mutool_extract", timeTool(QStringLiteral("mutool"), {QStringLiteral("extract"), path}, mutoolOut.path()));
        QTemporaryDir popplerOut(ramFolder() + QStringLiteral("/tarvo-pdfimages-XXXXXX"));
        times.addPeer("pdfimages", timeTool(QStringLiteral("pdfimages"), {QStringLiteral("-all"), path, popplerOut.filePath(QStringLiteral("p"))}));
    }
    state.counters["pages"] = pages;
    state.counters["file_mb"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
    times.report(state);
}
BENCHMARK(BM_PdfToComicScan)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
