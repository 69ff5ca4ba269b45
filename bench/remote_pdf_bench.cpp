// A remote PDF scan read by ranges through the PDF render service (the reader's engine,
// range cache and page tree check) over rclone's WebDAV on 127.0.0.1, through the proxy
// that holds every request 50 ms (bench/delay_proxy.py). Book: a 40-page scan of about
// 325 MB (img2pdf, 40 copies of one 8 MB noise JPEG made by ImageMagick `convert -size
// 2600x3500 xc:gray +noise Random -quality 97`). Rows: the first page drawn 1080 px wide
// from a cold open, and, the book open at its first page, a jump to page 37. The peer is
// `curl` fetching that page's byte span (its page object through its picture and contents,
// up to the next page's object) in one request through the same proxy: what a reader that
// knew the page's place would pay.
// FTP rows (when scripts/services/ftp.sh or vsftpd.sh runs): a 40-page scan of 6 MB, and
// the 325 MB one, opened at their first page; the bytes the server's transfer log says it
// sent, against the bytes the reader asked for (goal: at most 1.1 times). The peer is curl
// asking the server for the same reads, each with `--range` (a session and a transfer a
// read, stopped once the range is in, as ours are). TARVO_REMOTE_PDF_TIMELINE=1 prints
// each read and each transfer the server logged.
// Counters: median ms, ours/curl, requests and bytes of ours, bytes of curl's span.
// A row with every range a request of its own shows the reader as it read before it asked
// for several ranges together; a row of the engine drawing the local file shows the share
// of a page no link can cut (curl decodes nothing).
//
// Notes (Release, `taskset -c 13,14` with the servers, the proxy and curl it starts; three
// runs, each the median of 3; load 9-11 from builds beside it):
//   first page, a range a request        602-634 ms   45 requests  10.9 MB
//   first page, several ranges a request 344-490 ms  7-9 requests  10.9 MB   curl 103-121 ms
//   jump to page 37                      201-247 ms    4 requests   8.3 MB   curl  86-107 ms
//   the engine alone, page 1 or 37 at 1080 px wide 106-128 ms; 540 px 94-97, 2600 px 150-180
// The first page's picture beside the other pages' objects goes in the two runs the
// client's six connections leave (9 requests before, 7 now): no change of time here.
// TARVO_REMOTE_PDF_TIMELINE=1 prints each request's start and end. The first page, when the
// check walked the whole tree at opening: head and tail 57-64 ms; then the picture (2 runs of 4 MiB, done by 128-157 ms) beside the other
// pages' objects (4 requests of 9-10 ranges of 64 KiB, done by 185-231 ms), which the page
// tree check waits for before the engine sees the file; then the engine's draw, 115-135 ms.
// The jump: four runs of 2 MiB, done by 68-90 ms, then the draw, 120-160 ms. The engine
// decodes the whole 8 MB JPEG whatever the width asked (about 95 ms of every draw), so a
// page costs about curl's figure in the engine alone, and a jump about 2.2-2.5x.
// Now the check walks the tree only as far as the first page, and the other pages' objects
// are asked for after the first picture: the picture in 4 runs of 2 MiB (done by 135-186
// ms), the next three pages' objects the engine reads as it opens in a request of their own
// (done by 150-205 ms), the rest in 4 requests of 9 ranges (done by 200-300 ms) while the
// engine opens and draws. Interleaved runs, each the median of 3 (`taskset -c 10-12`, load
// 5-14): first page 334-435 ms before, 267-356 ms after (3.1-3.6x curl before, 2.6-3.3x
// after; 10 requests, the same bytes); jump to page 37 188-364 ms before, 196-348 ms after
// (median of 18 runs 255 ms against 258: the same); a range a request 624-681 ms before,
// 264-307 ms after.
// FTP rows (Release, `taskset -c 0-12` at load 9-18, each the last of 3 rounds; bytes from
// the servers' logs): the 8 MB scan asks 0.37 MB in 5 reads (head, tail, two pages' objects,
// the first picture), 2 transfers, 1.55-1.80 MB sent on pyftpdlib (4.2-4.8x; curl 1.4-4.0
// MB for the same reads), 1.70-2.09 MB on vsftpd (curl 5.8-12.7 MB); the 334 MB scan asks
// 8.5 MB in 12 reads, 4 transfers, 12.0 MB on pyftpdlib (1.40-1.42x; curl 15.5-19.4 MB),
// 12.1-12.6 MB on vsftpd (curl 27-33 MB). What is over is each stopped transfer's queue
// at the server: its kernel grows the send buffer with the congestion window (three times
// it, 2,304 bytes a segment of 1,436, to 1.6 MB and more under BBR) while the transfer waits
// on our window, and our reader, slower than sendfile, makes it wait. Stopping each
// transfer as its read's bytes are in (and reading the picture as one run) was measured
// and not kept: 1.14-1.27x on the big scan with a 64 KiB window (1.5x with 1 MiB), but
// 1.2-8x on the small one (5 transfers instead of 2, each 0.13-1.4 MB over), and through
// the reader under the sanitizers it sent more than now (a PDF opened at page 7, then page
// 1: 9.4-10.3 MB in 11 transfers against 7.0 MB in 2).
// Later, 3 runs before and after each change, all rounds (load 7-8 beside builds):
//   before: small 1.55-1.75 MB pyftpdlib (4.1-4.7x), 1.53-1.85 MB vsftpd; big 11.75-12.06
//   MB pyftpdlib (1.39-1.42x), 12.17-13.18 MB vsftpd (1.43-1.55x).
//   The data connection's buffer set once it is up (its window scale then the kernel's,
//   10 here, where the buffer set before fixed it at 1: windows of 128 KiB at most, the
//   picture read over one), each read's window its size within what carries 125 MB/s over
//   the round trip: the same bytes (small 1.60-1.74 / 1.64-2.17 MB, big 11.76-11.99 /
//   12.03-13.38 MB), as over loopback every window is 64 KiB as before.
//   A look-up beside a kept transfer (the other pages' objects, 8 MB from the picture)
//   stopped as soon as its bytes are in, 0.13 MB sent for its 64 KiB instead of 1.1 MB
//   (6 runs, load 7-10): big 9.77-9.97 MB pyftpdlib (1.15-1.18x; curl 11.2-30.9 MB),
//   9.89-11.68 MB vsftpd (1.16-1.38x; curl 23.7-40.4 MB); small unchanged (no look-ups:
//   1.54-1.69 MB, 4.1-4.6x; vsftpd 1.51-2.24 MB; curl 1.0-6.9 and 5.5-8.5 MB).
// Why 1.1x stays out of reach: the server counts what it put in its send buffer, and its
// kernel grows that buffer by about three segments' memory for each segment we acknowledge
// and fills it whenever we pause, whatever our window (a Python probe against both, on one
// core: a 16 KiB read left 50 ms costs the server 0.3 MB more, 64 KiB 0.6-1.1 MB, 1 MiB
// 1.7-4.7 MB; a receive buffer of 8-16 KiB helps reads of a few KiB on vsftpd only and
// doubles it for 64 KiB reads, smaller segments make it worse, and a window shut as a read
// nears its end stalls the read and saves little). The small scan's one forward transfer
// (0-448 KiB, its reads 128 KiB apart, the picture from what it passed) ends with 1.2 MB
// queued, which stopping each read's transfer at once does not save (5 transfers, 1.35-2.13
// MB on pyftpdlib, 1.83-3.71 MB on vsftpd); reading through no gap above 64 KiB, 2.9-4.2 MB.
// The big scan's picture transfer ends with about 1.3 MB queued over a 64 KiB window (4.8
// MB over a 1 MiB one). TARVO_REMOTE_PDF_TIMELINE=1 lists the reads and each transfer.
// A page that is one JPEG over the whole page is now drawn from the picture at the size shown,
// not by the engine (counter from_picture: pages so drawn a round). Three runs each, before
// and after, `taskset -c 10-12`, load 10-13 from builds beside it, each the median of 3:
//   first page        before 343-383 ms (2.8-3.7x curl)   after 282-308 ms (2.5-2.8x)
//   jump to page 37   before 235-291 ms (2.3-2.8x)        after 237-292 ms (2.3-2.8x)
//   local, 1080 px    before 126-170 ms                    after  87-131 ms
//   local, 2600 px    before 184-248 ms                    after 106-136 ms
//   local, 540 px     before 116-143 ms                    after  64-73 ms
// Requests and bytes are those of before (4 requests and 8.3 MB for the jump). What is left
// of a jump past its bytes (in by 86-117 ms) is mostly libjpeg's entropy decode of this
// picture of noise at quality 97 (seven bits a pixel): 65-69 ms whole, at 4/8 or at 2/8
// (QImageReader, one core, load 5), which no scale of the decode cuts.
// The steps of a page (PdfRenderTrace) go beside the requests with TARVO_REMOTE_PDF_TIMELINE=1.
// One round each, `taskset -c 10-12`, load 8 (ms from the round's start):
//   jump to page 37: page record job 0-9 (25 when it waits for the other pages' objects the
//   opening asked for, still on the wire), render job from 9; the picture asked at 9-10 in
//   four runs of 2 MiB, in by 94-116; the decode takes the blocks from 94 (its header was
//   in at 11) and ends at 210, scale +12, handed over +7: 229. Before, the decode began at
//   the last byte and took as long after it.
//   first page: head and tail 0-61; the picture asked at 61, in by 136-191; the opening ends
//   at 196, as the engine reads the whole first picture and the next pages' objects as it
//   opens (a request of two ranges, 62-187, its bytes behind the picture's); decode 197-296
//   (the decode shares the three cores with the servers, the proxy and the other pages'
//   objects coming in), scale +13, handed over +6: 315. The decode starts only once the
//   engine has opened the file, by when the picture is in.
// A long span's runs from a short first one (1/15, 2/15, 4/15, 8/15 of it) were tried for an
// earlier start of the decode: the first run came no sooner (94 ms, as the first of four
// equal runs) and the rounds were within the noise (jump 217-241 ms against 234-258).
// Decoded as it arrives, a jump cancelling a page drawn from its picture. Three runs each,
// the median of 3, `taskset -c 10-12` (before at load 16, after at load 13-14, builds beside):
//   first page        before 412-467 ms (2.8-3.7x curl 125-158)  after 282-317 ms (2.5-2.9x curl 98-126)
//   jump to page 37   before 232-309 ms (1.6-2.9x curl 105-194)  after 234-258 ms (2.3-2.5x curl 102-103)
// Requests and bytes as before: the jump 4-5 requests, 8.3-8.8 MB; the first page 7-10
// requests, 9.1-10.9 MB.
// Streamed: a run's blocks go to the reads waiting for them as their bytes arrive, and a
// long span is one run read in order (the decode follows it, where four runs side by side
// all ended together); the first page opens from the file's own objects (page count,
// first page's box) without the engine, which would read the whole first picture first; a
// page's small objects beside its picture are asked apart; the other pages' objects are
// asked once the first page is drawn, each span at least the engine's first read of its
// object (512 bytes, past a short object's end and sometimes a block's). The jump starts
// once the opening's requests are answered and the next page's record is known (the
// engine has then opened the file), as a reader looks at the page before moving the
// slider. `taskset -c 10-12`, a quiet machine, each run the median of 3:
//   before (3 runs)   first page 263-270 ms (2.30-2.36x curl 114-115), 10 requests 10.9 MB
//                     jump 163-184 ms (1.64-2.19x curl 84-99), 6 requests 9.4 MB
//   after (10 runs)   first page 198-228 ms (1.77-2.05x curl 103-117, median 1.94x), 4 requests 8.6 MB
//                     jump 141-185 ms (1.60-1.89x curl 82-98), 1 request 8.3 MB
// What is left of the first page: head and tail 0-56 ms, the picture's first bytes at
// about 110, and the decode of this picture of noise, 58 ms alone on a core (libjpeg at 4/8,
// 50 of it the entropy decode, which no scale cuts) and 85-120 ms on the three cores it
// shares with the proxy and the server while the picture comes in.
// rclone answers a part of a multipart request in a few ms (39 parts of 64 KiB in 100-165 ms
// against 6 ms for one range of as many bytes; 39 parts of 4 KiB in 50-86 ms), so those
// requests' parts, not their count, are the first page's rest.
#include "app/service/cloud/ftp_forward_reads.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/pdf/pdf_range_read_cache.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/pdf/pdf_render_trace.h"
#include "app/service/pdf/qt_pdf_engine.h"
#include "bench/delay_proxy.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

const QString pdfUser = QStringLiteral("tarvo");
const QString pdfPassword = QStringLiteral("bench-secret");

bool runPdfTool(const QString& tool, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(tool, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// `pages` copies of one noise JPEG of `width` x `height` as `name` in `root`.
bool makeScan(const QString& root, const QString& name, int pages, int width, int height)
{
    QTemporaryDir made;
    if (!runPdfTool(QStringLiteral("convert"),
                    {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("xc:gray"),
                     QStringLiteral("+noise"), QStringLiteral("Random"), QStringLiteral("-quality"), QStringLiteral("97"),
                     QStringLiteral("page.jpg")},
                    made.path())) {
        return false;
    }
    QStringList names;
    for (int i = 0; i < pages; ++i) {
        names.append(QStringLiteral("%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        QFile::copy(made.filePath(QStringLiteral("page.jpg")), made.filePath(names.last()));
    }
    return runPdfTool(QStringLiteral("img2pdf"), names + QStringList{QStringLiteral("-o"), root + QLatin1Char('/') + name},
                      made.path());
}

// Where each page's objects start in an img2pdf file: its page object ("<< /Contents"),
// in page order, then the page tree node after the last page.
QList<qint64> pageStarts(const QString& path)
{
    QFile file(path);
    QList<qint64> starts;
    if (!file.open(QIODevice::ReadOnly)) {
        return starts;
    }
    const QByteArray bytes = file.readAll();
    for (qsizetype at = bytes.indexOf("0 obj\n<< /Contents"); at >= 0; at = bytes.indexOf("0 obj\n<< /Contents", at + 1)) {
        qsizetype start = at;
        while (start > 0 && bytes[start - 1] >= '0' && bytes[start - 1] <= '9') {
            --start;
        }
        starts.append(start);
    }
    starts.append(bytes.indexOf("<< /Count"));
    return starts;
}

struct PdfShelf {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/tarvo-pdf-bench-XXXXXX")};
    RcloneWebdavServer rclone;
    DelayProxy proxy;
    QString slowBase;
    QList<qint64> starts;
    std::string error;

    PdfShelf()
    {
        for (const char* tool : {"rclone", "convert", "img2pdf", "curl", "python3"}) {
            if (!hasTool(QString::fromLatin1(tool))) {
                error = std::string(tool) + " missing";
                return;
            }
        }
        if (!makeScan(root.path(), QStringLiteral("scan.pdf"), 40, 2600, 3500) ||
            !makeScan(root.path(), QStringLiteral("small.pdf"), 40, 400, 560)) {
            error = "the scans could not be made";
            return;
        }
        starts = pageStarts(root.filePath(QStringLiteral("scan.pdf")));
        if (starts.size() != 41) {
            error = "the scan's pages were not found";
            return;
        }
        rclone.start(root.path(), pdfUser, pdfPassword);
        error = rclone.error;
        if (!error.empty()) {
            return;
        }
        proxy.start(rclone.base);
        error = proxy.error;
        slowBase = proxy.base;
    }
    qint64 size(const QString& name) const { return QFileInfo(root.filePath(name)).size(); }
};

PdfShelf& pdfShelf()
{
    static PdfShelf instance;
    return instance;
}

// With TARVO_REMOTE_PDF_TIMELINE set, each request's start and end (ms from the round's
// start), its parts and bytes, and the draw's end go to stderr.
bool timelineWanted()
{
    static const bool wanted = qEnvironmentVariableIsSet("TARVO_REMOTE_PDF_TIMELINE");
    return wanted;
}

QElapsedTimer& roundClock()
{
    static QElapsedTimer clock;
    return clock;
}

void timelineLine(const char* what, qint64 startedMs, int parts, qint64 bytes)
{
    if (timelineWanted()) {
        std::fprintf(stderr, "  %-6s %5lld-%5lld ms  %3d parts  %9lld bytes\n", what, static_cast<long long>(startedMs),
                     static_cast<long long>(roundClock().elapsed()), parts, static_cast<long long>(bytes));
    }
}

// The steps of the page on its way (PdfRenderTrace), on the same clock.
void timelineStep(const char* step, qint64 detail)
{
    std::fprintf(stderr, "  %5lld ms        %-34s %lld\n", static_cast<long long>(roundClock().elapsed()), step,
                 static_cast<long long>(detail));
}

// Counts what the reader asks of any connector.
template <typename Connector>
class AskedConnector : public Connector {
public:
    qint64 bytes = 0;
    int requests = 0;
    int underWay = 0; // requests asked and not yet answered
    QList<std::pair<qint64, qint64>> reads; // first and last byte of each range read
    using Connector::readFileRange;
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token) override
    {
        const qint64 started = roundClock().elapsed();
        ++underWay;
        QByteArray reply = co_await Connector::readFileRange(path, start, end, token);
        --underWay;
        ++requests;
        bytes += reply.size();
        if (!reply.isEmpty()) {
            reads.append({start, start + reply.size() - 1});
        }
        timelineLine("range", started, 1, reply.size());
        co_return reply;
    }
    using Connector::readFileRangeInPieces;
    QCoro::Task<QByteArray> readFileRangeInPieces(QString path, qint64 start, qint64 end, CloudInterface::RangePiece onPiece,
                                                  CancelToken token) override
    {
        const qint64 started = roundClock().elapsed();
        ++underWay;
        QByteArray reply = co_await Connector::readFileRangeInPieces(path, start, end, std::move(onPiece), token);
        --underWay;
        ++requests;
        bytes += reply.size();
        if (!reply.isEmpty()) {
            reads.append({start, start + reply.size() - 1});
        }
        timelineLine("stream", started, 1, reply.size());
        co_return reply;
    }
    using Connector::readFileRanges;
    QCoro::Task<std::vector<QByteArray>> readFileRanges(QString path, std::vector<std::pair<qint64, qint64>> ranges,
                                                        CancelToken token) override
    {
        const qint64 started = roundClock().elapsed();
        const int parts = int(ranges.size());
        ++underWay;
        std::vector<QByteArray> replies = co_await Connector::readFileRanges(path, std::move(ranges), token);
        --underWay;
        ++requests;
        qint64 got = 0;
        for (const QByteArray& reply : replies) {
            got += reply.size();
        }
        bytes += got;
        timelineLine("ranges", started, parts, got);
        co_return replies;
    }
};

QCoro::Task<bool> openRemote(PdfRenderService* render, std::shared_ptr<CloudInterface> cloud, QString path, qint64 size,
                             bool severalRangesARequest = true, bool streamed = true)
{
    PdfRangeReadCache::RangesRead readRanges;
    if (severalRangesARequest && cloud->capabilities().multiRangeReads) {
        readRanges = [cloud, path](std::vector<PdfByteSpan> spans) -> QCoro::Task<std::vector<QByteArray>> {
            return [](std::shared_ptr<CloudInterface> c, QString p, std::vector<PdfByteSpan> asked) -> QCoro::Task<std::vector<QByteArray>> {
                std::vector<std::pair<qint64, qint64>> ranges;
                for (const PdfByteSpan& span : asked) {
                    ranges.emplace_back(span.position, span.position + span.length - 1);
                }
                std::vector<QByteArray> parts = co_await c->readFileRanges(p, std::move(ranges));
                co_return parts;
            }(cloud, path, std::move(spans));
        };
    }
    PdfRangeReadCache::RangeRead read = [cloud, path, size](qint64 start, qint64 length) -> QCoro::Task<QByteArray> {
        return [](std::shared_ptr<CloudInterface> c, QString p, qint64 fileSize, qint64 at, qint64 count) -> QCoro::Task<QByteArray> {
            const qint64 last = std::min(at + count - 1, fileSize - 1);
            const QByteArray reply = co_await c->readFileRange(p, at, last);
            QByteArray exact = normalizePdfRange(reply, fileSize, last - at + 1, at);
            co_return exact;
        }(cloud, path, size, start, length);
    };
    PdfRangeReadCache::RangeReadInPieces readInPieces;
    if (streamed && cloud->capabilities().streamedRangeReads) {
        readInPieces = [cloud, path, size](qint64 start, qint64 length, PdfRangeReadCache::ArrivedPiece onPiece) -> QCoro::Task<QByteArray> {
            return [](std::shared_ptr<CloudInterface> c, QString p, qint64 fileSize, qint64 at, qint64 count,
                      PdfRangeReadCache::ArrivedPiece handOver) -> QCoro::Task<QByteArray> {
                const qint64 last = std::min(at + count - 1, fileSize - 1);
                const QByteArray reply = co_await c->readFileRangeInPieces(p, at, last, std::move(handOver));
                QByteArray exact = normalizePdfRange(reply, fileSize, last - at + 1, at);
                co_return exact;
            }(cloud, path, size, start, length, std::move(onPiece));
        };
    }
    co_await render->openCustom(size, nullptr, read, nullptr, {}, {}, !cloud->capabilities().sideBySideRangeReads, readRanges,
                                readInPieces);
    co_return render->pageCount() > 0;
}

QCoro::Task<bool> drawPage(PdfRenderService* render, int page, double width = 1080)
{
    const std::optional<QImage> image = co_await render->renderPage(page, width);
    co_return image && !image->isNull();
}

QStringList spanArguments(const PdfShelf& shelf, int page)
{
    return {QStringLiteral("-s"),
            QStringLiteral("-o"),
            QStringLiteral("/dev/null"),
            QStringLiteral("-u"),
            pdfUser + QLatin1Char(':') + pdfPassword,
            QStringLiteral("-r"),
            QStringLiteral("%1-%2").arg(shelf.starts[page]).arg(shelf.starts[page + 1] - 1),
            shelf.slowBase + QStringLiteral("scan.pdf")};
}

void runWebdav(benchmark::State& state, int page, bool severalRangesARequest = true)
{
    PdfShelf& shelf = pdfShelf();
    if (!shelf.error.empty()) {
        state.SkipWithError(shelf.error.c_str());
        return;
    }
    const qint64 size = shelf.size(QStringLiteral("scan.pdf"));
    PeerTimes times;
    qint64 bytes = 0;
    int requests = 0;
    const int drawnBefore = QtPdfEngine::shared()->scanPagesDrawn();
    PdfRenderTrace::setObserver(timelineWanted() ? timelineStep : nullptr);
    for (auto _ : state) {
        auto cloud = std::make_shared<AskedConnector<WebdavService>>();
        if (!runTask(cloud->connect(shelf.slowBase, pdfUser, pdfPassword))) {
            state.SkipWithError("connect failed");
            return;
        }
        auto render = std::make_shared<PdfRenderService>();
        QElapsedTimer timer;
        timer.start();
        roundClock().start();
        if (timelineWanted()) {
            std::fprintf(stderr, "round, page %d:\n", page + 1);
        }
        bool ok = runTask(openRemote(render.get(), cloud, QStringLiteral("/scan.pdf"), size, severalRangesARequest));
        timelineLine("opened", 0, 0, 0);
        if (ok && page > 0) {
            // The book is open at its first page, and what its opening asked for is in (as a
            // reader looks at the page before moving the slider): the next page's record is
            // known, so the engine has opened the file; the jump is what is measured.
            ok = runTask(drawPage(render.get(), 0));
            ok = ok && processEventsUntil([&cloud] { return cloud->underWay == 0; });
            if (ok) {
                runTask(render->ensurePageLoaded(1));
                ok = processEventsUntil([&cloud] { return cloud->underWay == 0; });
            }
            timer.restart();
            roundClock().start();
            if (timelineWanted()) {
                std::fprintf(stderr, " the jump:\n");
            }
            cloud->bytes = 0;
            cloud->requests = 0;
        }
        ok = ok && runTask(drawPage(render.get(), page));
        timelineLine("drawn", 0, 0, 0);
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        runTask(render->close());
        if (!ok) {
            state.SkipWithError("the page was not drawn");
            return;
        }
        bytes = cloud->bytes;
        requests = cloud->requests;
        times.addPeer("curl_page_span", timeTool(QStringLiteral("curl"), spanArguments(shelf, page)));
    }
    PdfRenderTrace::setObserver(nullptr);
    times.report(state);
    state.counters["ours_requests"] = double(requests);
    state.counters["ours_MB"] = double(bytes) / 1e6;
    state.counters["curl_MB"] = double(shelf.starts[page + 1] - shelf.starts[page]) / 1e6;
    // Pages drawn from their picture rather than by the engine, per round.
    state.counters["from_picture"] = double(QtPdfEngine::shared()->scanPagesDrawn() - drawnBefore) / double(state.iterations());
}

void BM_RemotePdfScanFirstPage50ms(benchmark::State& state) { runWebdav(state, 0); }
void BM_RemotePdfScanJumpToPage37_50ms(benchmark::State& state) { runWebdav(state, 36); }
// The same with every range a request of its own: how the reader read before it asked
// for several ranges together.
void BM_RemotePdfScanFirstPage50ms_OneRangeARequest(benchmark::State& state) { runWebdav(state, 0, false); }

// The engine alone: the page drawn from the local file, which the opening's checks have just
// read into the page cache, at the width given (the second argument). What of ours no link
// can cut (curl's figure decodes nothing).
void BM_LocalPdfScanPageDrawn(benchmark::State& state)
{
    PdfShelf& shelf = pdfShelf();
    if (!shelf.error.empty()) {
        state.SkipWithError(shelf.error.c_str());
        return;
    }
    const int page = int(state.range(0));
    PeerTimes times;
    const int drawnBefore = QtPdfEngine::shared()->scanPagesDrawn();
    for (auto _ : state) {
        auto render = std::make_shared<PdfRenderService>();
        runTask(render->openFile(shelf.root.filePath(QStringLiteral("scan.pdf")), nullptr));
        QElapsedTimer timer;
        timer.start();
        const bool ok = runTask(drawPage(render.get(), page, double(state.range(1))));
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        runTask(render->close());
        if (!ok) {
            state.SkipWithError("the page was not drawn");
            return;
        }
    }
    times.report(state, "no peer: the engine's own share of a remote page");
    state.counters["from_picture"] = double(QtPdfEngine::shared()->scanPagesDrawn() - drawnBefore) / double(state.iterations());
}

// The server's line per finished or stopped transfer of NAME: pyftpdlib's "RETR /…/NAME
// completed=0|1 bytes=N", vsftpd's "OK|FAIL DOWNLOAD: Client "…", "/…/NAME", N bytes".
QList<qint64> ftpTransfersLogged(const QString& log, const QString& name)
{
    QList<qint64> sent;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) {
        return sent;
    }
    static const QRegularExpression line(
        QStringLiteral("RETR (\\S+) completed=\\d bytes=(\\d+)|(?:OK|FAIL) DOWNLOAD: Client \"[^\"]*\", \"([^\"]*)\", (\\d+) bytes"));
    for (const QByteArray& text : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        const bool pyftpdlib = match.capturedStart(1) >= 0;
        if (match.hasMatch() && match.captured(pyftpdlib ? 1 : 3).endsWith(QLatin1Char('/') + name)) {
            sent.append(match.captured(pyftpdlib ? 2 : 4).toLongLong());
        }
    }
    return sent;
}

qint64 sum(const QList<qint64>& values)
{
    qint64 total = 0;
    for (const qint64 value : values) {
        total += value;
    }
    return total;
}

struct FtpBenchServer {
    const char* name;
    const char* url;
    const char* user;
    const char* password;
    const char* log; // under TARVO_SERVICE_STATE
};

const FtpBenchServer ftpBenchServers[] = {
    {"pyftpdlib", "TARVO_TEST_FTP", "TARVO_TEST_FTP_USER", "TARVO_TEST_FTP_PASSWORD", "/ftp/server.log"},
    {"vsftpd", "TARVO_TEST_VSFTPD", nullptr, nullptr, "/vsftpd/vsftpd.log"},
};

// curl reading `reads` of the server file `name` one by one, as `--range` does over FTP.
void curlReads(const QString& address, const QString& user, const QString& password, const QString& name,
               const QList<std::pair<qint64, qint64>>& reads)
{
    QUrl url(address + QLatin1Char('/') + name);
    if (!user.isEmpty()) {
        url.setUserName(user);
        url.setPassword(password);
    }
    for (const auto& [first, last] : reads) {
        QProcess curl;
        curl.setStandardOutputFile(QProcess::nullDevice());
        curl.setStandardErrorFile(QProcess::nullDevice());
        // Its exit status is not looked at: the server's log counts what it sent.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                            QStringLiteral("--range"), QStringLiteral("%1-%2").arg(first).arg(last),
                                            url.toString(QUrl::FullyEncoded)});
        curl.waitForFinished(-1);
    }
}

void BM_RemotePdfOverFtpFirstPage(benchmark::State& state)
{
    PdfShelf& shelf = pdfShelf();
    const FtpBenchServer& server = ftpBenchServers[state.range(1)];
    const QString address = qEnvironmentVariable(server.url);
    const QString services = qEnvironmentVariable("TARVO_SERVICE_STATE");
    if (!shelf.error.empty() || address.isEmpty() || services.isEmpty()) {
        state.SkipWithError(shelf.error.empty() ? "no FTP server: scripts/services/ftp.sh or vsftpd.sh start" : shelf.error.c_str());
        return;
    }
    const QString user = server.user ? qEnvironmentVariable(server.user) : QString();
    const QString password = server.password ? qEnvironmentVariable(server.password) : QString();
    const QString log = services + QLatin1String(server.log);
    const QString book = state.range(0) == 0 ? QStringLiteral("small.pdf") : QStringLiteral("scan.pdf");
    const qint64 size = shelf.size(book);
    PeerTimes times;
    qint64 asked = 0;
    qint64 sent = 0;
    qint64 curlSent = 0;
    int transfers = 0;
    int requests = 0;
    for (auto _ : state) {
        auto ftp = std::make_shared<AskedConnector<FtpService>>();
        if (!runTask(ftp->connect(address, user, password))) {
            state.SkipWithError("FTP connect failed");
            return;
        }
        // A name of its own per round, so the server's log counts this round only.
        const QString name = QStringLiteral("bench-") + QString::number(QRandomGenerator::global()->generate64(), 36) +
                             QStringLiteral(".pdf");
        runTask(ftp->uploadFile(QLatin1Char('/') + name, shelf.root.filePath(book), CancelToken()));
        auto render = std::make_shared<PdfRenderService>();
        QElapsedTimer timer;
        timer.start();
        roundClock().start();
        const bool ok = runTask(openRemote(render.get(), ftp, QLatin1Char('/') + name, size)) && runTask(drawPage(render.get(), 0));
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        runTask(render->close());
        asked = ftp->bytes;
        requests = ftp->requests;
        const int started = ftp->forwardReads().transfersStarted();
        ftp->closeKeptTransfers();
        if (!ok) {
            state.SkipWithError("the page was not drawn");
            return;
        }
        QList<qint64> logged;
        processEventsUntil([&] {
            logged = ftpTransfersLogged(log, name);
            return logged.size() >= started;
        });
        sent = sum(logged);
        transfers = int(logged.size());
        // The same reads by curl, of the same file under a name of its own.
        const QString curlName = QStringLiteral("curl-") + name;
        runTask(ftp->renameFile(QLatin1Char('/') + name, QLatin1Char('/') + curlName));
        curlReads(address, user, password, curlName, ftp->reads);
        QList<qint64> curlLogged;
        processEventsUntil([&] {
            curlLogged = ftpTransfersLogged(log, curlName);
            return curlLogged.size() >= ftp->reads.size();
        });
        curlSent = sum(curlLogged);
        if (timelineWanted()) {
            std::fprintf(stderr, "%s %s: %d reads, %lld bytes asked; %d transfers sent %lld (curl %lld)\n", server.name,
                         qPrintable(book), requests, static_cast<long long>(asked), transfers, static_cast<long long>(sent),
                         static_cast<long long>(curlSent));
            for (const auto& [first, last] : ftp->reads) {
                std::fprintf(stderr, "  read %10lld +%9lld\n", static_cast<long long>(first), static_cast<long long>(last - first + 1));
            }
            for (const qint64 bytes : logged) {
                std::fprintf(stderr, "  transfer sent %9lld\n", static_cast<long long>(bytes));
            }
        }
        runTask(ftp->deleteFile(QLatin1Char('/') + curlName));
    }
    times.report(state, "no peer time: the peer figures are the bytes asked and curl's bytes for the same reads");
    state.SetLabel(server.name);
    state.counters["asked_MB"] = double(asked) / 1e6;
    state.counters["sent_MB"] = double(sent) / 1e6;
    state.counters["sent_per_asked"] = asked > 0 ? double(sent) / double(asked) : 0.0;
    state.counters["curl_sent_MB"] = double(curlSent) / 1e6;
    state.counters["curl_per_asked"] = asked > 0 ? double(curlSent) / double(asked) : 0.0;
    state.counters["transfers"] = double(transfers);
    state.counters["requests"] = double(requests);
    state.counters["file_MB"] = double(size) / 1e6;
}

} // namespace

BENCHMARK(BM_RemotePdfScanFirstPage50ms)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RemotePdfScanJumpToPage37_50ms)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RemotePdfScanFirstPage50ms_OneRangeARequest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LocalPdfScanPageDrawn)->Args({0, 1080})->Args({36, 1080})->Args({0, 2600})->Args({0, 540})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RemotePdfOverFtpFirstPage)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
