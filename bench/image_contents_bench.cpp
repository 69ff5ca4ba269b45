// The "Images" tab of the text reader's contents for an EPUB of 200 pictures (20 chapters of
// 10 PNG drawings, 1200 x 1600 each, made here with QImage): the time from opening the tab
// to its first batch of tiles and to the whole list, and the process's peak memory while
// every tile is scrolled past with the grid's cache of 40 thumbnails. ImageMagick's
// `convert -thumbnail 384x384` of the first screen's pictures runs in turn with ours.
// Run: taskset -c 3 build/bench/bench/image_contents_bench

#include "app/user_widget/read_widget/native_image_toc_grid.h"
#include "bench/peer_tools.h"
#include "bench/reader_page_settings.h"
#include "bench/resident_memory.h"
#include "platform/app_paths.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/publication_loader.h"

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace {

// The two counts multiply to the 200 pictures that the run must list to count as complete. The
// book's file name spells out 200 and makeImageEpub reuses a file it finds, so after changing
// either count the old book has to be deleted.
constexpr int kChapters = 20;
constexpr int kImagesPerChapter = 10;

// Adds one file to the archive. libzip reads the bytes only at zip_close, after the caller's
// QByteArray may be gone, so each entry gets a heap copy of its own.
void addImageBenchEntry(zip_t* archive, const QByteArray& name, const QByteArray& bytes, bool store)
{
    auto* copy = static_cast<char*>(malloc(size_t(bytes.size())));
    memcpy(copy, bytes.constData(), size_t(bytes.size()));
    // The last argument, 1, hands the copy to libzip, which releases it with free(); that is why
    // it comes from malloc and not from new.
    zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(bytes.size()), 1);
    const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_OVERWRITE);
    // Stored entries skip deflate. PNG data is already compressed, and the EPUB container format
    // requires a plain mimetype entry.
    if (store) {
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
}

// The picture depends on the seed alone, so the peer's file for number n shows the same drawing as
// picture n in the book. The background hue steps by 37 degrees: seed 10 gives 370 % 360 = 10. No
// two of the 200 seeds share a hue, because 37 and 360 have no common factor.
QByteArray drawing(int seed)
{
    QImage image(1200, 1600, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(seed * 37 % 360, 90, 230));
    QPainter painter(&image);
    for (int i = 0; i < 40; ++i) {
        painter.setPen(QPen(QColor::fromHsv((seed * 11 + i * 23) % 360, 200, 120), 6));
        // Line i runs from x = 30i at the top to 1200 - 30i at the bottom, so all 40 cross at the
        // centre (600, 800). For i = 39 that is from 1170 to 30.
        painter.drawLine(i * 30, 0, 1200 - i * 30, 1600);
    }
    // The painter must let go of the image before it is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString makeImageEpub()
{
    const QString path = AppPaths::temporaryDir() + QStringLiteral("/bench-image-contents-200.epub");
    // A book from an earlier run is used as it is, so a change to drawing() or to the markup below
    // shows only once that file is removed.
    if (QFile::exists(path)) {
        return path;
    }
    int error = 0;
    zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The EPUB container format wants this entry first in the archive, so it is added before all
    // others.
    addImageBenchEntry(archive, "mimetype", "application/epub+zip", true);
    addImageBenchEntry(archive, "META-INF/container.xml",
                       "<?xml version=\"1.0\"?><container version=\"1.0\" "
                       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                       "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>",
                       false);
    // Manifest, spine and nav grow along with the chapters, so the entries that hold them can be
    // added only after the loop.
    QByteArray manifest;
    QByteArray spine;
    QByteArray nav = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
                     "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"toc\"><ol>";
    for (int c = 0; c < kChapters; ++c) {
        const QByteArray chapter = "c" + QByteArray::number(c);
        QByteArray body = "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title>"
                          "</head><body><h1>Chapter " +
                          QByteArray::number(c + 1) + "</h1>";
        for (int i = 0; i < kImagesPerChapter; ++i) {
            // Numbers run through the whole book from 0: chapter 3, picture 4 is n = 34, stored as
            // img34.png and captioned Plate 35.
            const int n = c * kImagesPerChapter + i;
            const QByteArray image = "img" + QByteArray::number(n) + ".png";
            addImageBenchEntry(archive, "OEBPS/" + image, drawing(n), true);
            manifest += "<item id=\"i" + QByteArray::number(n) + "\" href=\"" + image + "\" media-type=\"image/png\"/>";
            body += "<p>Plate " + QByteArray::number(n + 1) + "</p><img src=\"" + image + "\" alt=\"Plate " +
                    QByteArray::number(n + 1) + "\"/>";
        }
        body += "</body></html>";
        addImageBenchEntry(archive, "OEBPS/" + chapter + ".xhtml", body, false);
        manifest += "<item id=\"" + chapter + "\" href=\"" + chapter + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + chapter + "\"/>";
        nav += "<li><a href=\"" + chapter + ".xhtml\">Chapter " + QByteArray::number(c + 1) + "</a></li>";
    }
    nav += "</ol></nav></body></html>";
    addImageBenchEntry(archive, "OEBPS/nav.xhtml", nav, false);
    addImageBenchEntry(archive, "OEBPS/content.opf",
                       "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                       "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:identifier id=\"id\">images</dc:identifier><dc:title>Plates</dc:title>"
                       "<dc:language>en</dc:language></metadata><manifest><item id=\"nav\" href=\"nav.xhtml\" "
                       "media-type=\"application/xhtml+xml\" properties=\"nav\"/>" +
                           manifest + "</manifest><spine>" + spine + "</spine></package>",
                       false);
    // The archive is compressed and written here; until then every picture's copy stays in memory.
    zip_close(archive);
    return path;
}

// Runs the event loop on the calling thread until done() holds, so that queued results can reach
// the grid. The condition is tested first, so one that already holds handles no events. There is
// no time limit here: a caller that needs one puts it into done().
template <typename Done>
void spinImageBenchUntil(Done done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// The PNGs of the first `count` pictures as files, for the peer.
QStringList imageBenchFiles(int count)
{
    // The files are kept between runs under fixed names, and a missing one is drawn again from its
    // number.
    const QString folder = AppPaths::temporaryDir() + QStringLiteral("/bench-image-contents-files");
    QDir().mkpath(folder);
    QStringList files;
    for (int n = 0; n < count; ++n) {
        const QString file = folder + QStringLiteral("/img%1.png").arg(n);
        if (!QFile::exists(file)) {
            QFile out(file);
            if (out.open(QIODevice::WriteOnly)) {
                out.write(drawing(n));
            }
        }
        files << file;
    }
    return files;
}

// True for a tile that is at least partly inside the viewport and has neither a thumbnail nor an
// error yet. Rows scrolled out of view don't count as open, so waiting on this never waits for the
// whole list.
bool imageBenchTileOpen(const NativeImageTocGrid& grid, int row)
{
    return grid.view()->visualRect(grid.view()->model()->index(row, 0)).intersects(grid.view()->viewport()->rect()) &&
           !grid.graphicAt(row) && !grid.tileErrorAt(row);
}

// Every tile on screen has its thumbnail (or its error); false after a minute.
bool imageBenchScreenDone(const NativeImageTocGrid& grid)
{
    QElapsedTimer wait;
    wait.start();
    bool done = false;
    spinImageBenchUntil([&] {
        // Read again on each pass, because more rows may be listed while the thumbnails arrive.
        // With no rows at all the wait ends at once as done, so callers first wait for a batch.
        const int last = std::min(grid.shownCount(), kChapters * kImagesPerChapter);
        done = true;
        for (int row = 0; row < last && done; ++row) {
            done = !imageBenchTileOpen(grid, row);
        }
        // On a timeout done is still false from this pass, and that is what the function returns.
        return done || wait.elapsed() > 60000;
    });
    return done;
}

int imageBenchTilesOnScreen(const NativeImageTocGrid& grid)
{
    int count = 0;
    for (int row = 0; row < grid.shownCount(); ++row) {
        count += grid.view()->visualRect(grid.view()->model()->index(row, 0)).intersects(grid.view()->viewport()->rect()) ? 1 : 0;
    }
    return count;
}

// All three times count from the same clock start, so each includes the one before it. allListedMs
// is read after the first screen is done and can't be smaller than firstScreenMs, even if listing
// ended sooner. graphicsHeldMax stays 0 in a run that doesn't scroll.
struct ImageBenchRun {
    double firstBatchMs = 0;
    double firstScreenMs = 0;
    double allListedMs = 0;
    int firstScreenTiles = 0;
    int graphicsHeldMax = 0;
    bool complete = false;
};

// Each call builds a new grid over the shared session, so whatever a later run saves comes from
// what outlives the grid.
ImageBenchRun runImageContents(NativeReaderSession& session, bool scrollAll)
{
    ImageBenchRun run;
    NativeImageTocGrid grid(&session, [](QString) -> QCoro::Task<> { co_return; });
    // This size decides how many tiles the first screen shows, and through that how many files the
    // peer is given.
    grid.resize(420, 700);
    grid.show();
    QElapsedTimer clock;
    clock.start();
    grid.load();
    // An error has to end this wait too, since no rows might ever come.
    spinImageBenchUntil([&] { return grid.shownCount() > 0 || grid.error(); });
    run.firstBatchMs = double(clock.nsecsElapsed()) / 1e6;
    imageBenchScreenDone(grid);
    run.firstScreenMs = double(clock.nsecsElapsed()) / 1e6;
    run.firstScreenTiles = imageBenchTilesOnScreen(grid);
    spinImageBenchUntil([&] { return !grid.loading(); });
    run.allListedMs = double(clock.nsecsElapsed()) / 1e6;
    // Checks the listing only; a tile that ended in an error still counts as listed.
    run.complete = grid.shownCount() == kChapters * kImagesPerChapter;
    if (!scrollAll) {
        return run;
    }
    // Scroll the whole list past, letting each screen's thumbnails arrive.
    QScrollBar* bar = grid.view()->verticalScrollBar();
    // Moves by one viewport height and reads the maximum anew each time. The lower bound of 1
    // keeps the loop advancing if the viewport has no height.
    for (int y = 0; y <= bar->maximum(); y += std::max(1, grid.view()->viewport()->height())) {
        bar->setValue(y);
        QCoreApplication::processEvents();
        imageBenchScreenDone(grid);
        // Sampled after each screen has settled; the largest sample shows whether the cache keeps
        // to its limit.
        run.graphicsHeldMax = std::max(run.graphicsHeldMax, int(grid.assets()->cachedKeys().size()));
    }
    return run;
}

// Ours and ImageMagick in turns (A B A B): ours from opening the tab to the thumbnails of
// its first screen, the first time with the book's image scan and then from the index the
// session keeps; the peer (best of two, its start-up included) only thumbnails as many of
// the same PNGs to 384 px in one process as our first screen shows.
void BM_ImageContentsOf200Pictures(benchmark::State& state)
{
    const QString path = makeImageEpub();
    auto publication = QCoro::waitFor(PublicationLoader::open(path));
    NativeReaderSession session(publication, readerPageSettings(), ReaderSessionCallbacks{});
    QCoro::waitFor(session.open());
    // Taken once the book is open, so the growth leaves out the cost of opening it.
    const double before = residentMegabytes();
    ImageBenchRun cold;
    ImageBenchRun warm;
    std::optional<double> peerMs;
    double rssGrowth = 0;
    double peakRss = 0;
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) {
            // Only the first round scrolls through everything; the second is there for its opening
            // times.
            const ImageBenchRun run = runImageContents(session, round == 0);
            if (!run.complete) {
                state.SkipWithError("not every picture was listed");
                return;
            }
            // The session keeps the book's image index: the second scan lists from it.
            if (round == 0) {
                cold = run;
                // Memory is read before the peer and the second round run. The grid is already
                // destroyed, so the growth is what remains after it, while the peak also covers
                // the scrolling.
                rssGrowth = residentMegabytes() - before;
                peakRss = peakResidentMegabytes();
            } else {
                warm = run;
            }
            // The files are written before the peer's clock starts. At least one is asked for, so
            // that convert has an input.
            const QStringList files = imageBenchFiles(std::max(1, run.firstScreenTiles));
            // ImageMagick replaces %d with a number, giving one output file per picture.
            const QString out = AppPaths::temporaryDir() + QStringLiteral("/bench-image-contents-thumb-%d.png");
            const std::optional<double> seconds =
                timeTool(QStringLiteral("convert"), QStringList(files) << QStringLiteral("-thumbnail")
                                                                       << QStringLiteral("384x384") << out);
            if (seconds) {
                // 1e300 stands for no time yet, so the first result always wins; after that the
                // smaller one stays.
                peerMs = std::min(peerMs.value_or(1e300), *seconds * 1000);
            }
        }
    }
    state.counters["first_batch_ms"] = cold.firstBatchMs;
    state.counters["first_screen_ms"] = cold.firstScreenMs;
    state.counters["first_screen_tiles"] = cold.firstScreenTiles;
    state.counters["all_listed_ms"] = cold.allListedMs;
    state.counters["warm_first_batch_ms"] = warm.firstBatchMs;
    state.counters["warm_first_screen_ms"] = warm.firstScreenMs;
    state.counters["graphics_held_max"] = cold.graphicsHeldMax;
    state.counters["rss_growth_mib"] = rssGrowth;
    state.counters["peak_rss_mib"] = peakRss;
    if (peerMs) {
        state.counters["magick_first_screen_ms"] = *peerMs;
        // Below 1 means ours was faster: 150 ms against 600 ms gives 0.25.
        state.counters["warm_first_screen_vs_magick"] = warm.firstScreenMs / *peerMs;
    } else {
        state.SetLabel("ImageMagick's convert did not run");
    }
}
// One iteration only, because a second would find the image index already in the session and its
// first round would no longer be cold. The benchmark's own time also spans the scrolling and the
// peer, so the counters are the figures to read.
BENCHMARK(BM_ImageContentsOf200Pictures)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
