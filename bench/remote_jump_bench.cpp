// A jump across a 300-page remote CBZ (Info-ZIP `zip -0 -X`, 260x260 noise PNG pages of
// about 200 KB) over rclone's WebDAV on 127.0.0.1, through a proxy that counts every
// request and byte: the page source open at page 150 with its five pages ahead loaded,
// then the jump the comic reader makes when the slider is let go near the start (the reads
// outside the new window stop; the new page and the five behind it are asked for). The
// peer is one `curl` fetching the same six pages' local headers and data, a range each,
// from the server itself (the proxy runs on this process's event loop, which waits while
// curl runs).
// Counters: median ms after the jump, requests and KB of ours, KB of curl.
#include "app/service/cloud/webdav_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "tests/support/async_test.h"
#include "tests/support/counting_http_proxy.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString jumpUser = QStringLiteral("tarvo");
const QString jumpPassword = QStringLiteral("bench-secret");

bool runJumpTool(const QString& tool, const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(tool, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

struct JumpShelf {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/tarvo-jump-bench-XXXXXX")};
    RcloneWebdavServer rclone;
    std::string error;
    qint64 size = 0;

    JumpShelf()
    {
        for (const char* tool : {"rclone", "zip", "curl"}) {
            if (!hasTool(QString::fromLatin1(tool))) {
                error = std::string(tool) + " missing";
                return;
            }
        }
        QTemporaryDir pages;
        QStringList names;
        for (int i = 0; i < 300; ++i) {
            QImage page(260, 260, QImage::Format_RGB32);
            QRandomGenerator noise(static_cast<quint32>(i + 1));
            for (int y = 0; y < page.height(); ++y) {
                auto* line = reinterpret_cast<quint32*>(page.scanLine(y));
                for (int x = 0; x < page.width(); ++x) {
                    line[x] = 0xFF000000u | (noise.generate() & 0xFFFFFFu);
                }
            }
            names.append(QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0')));
            page.save(pages.filePath(names.last()));
        }
        runJumpTool(QStringLiteral("zip"), QStringList{"-q", "-0", "-X", root.filePath("comic.cbz")} + names, pages.path());
        size = QFileInfo(root.filePath(QStringLiteral("comic.cbz"))).size();
        rclone.start(root.path(), jumpUser, jumpPassword);
        error = rclone.error;
    }
};

JumpShelf& jumpShelf()
{
    static JumpShelf instance;
    return instance;
}

void BM_SliderJumpOn300PageCbz(benchmark::State& state)
{
    JumpShelf& shelf = jumpShelf();
    if (!shelf.error.empty()) {
        state.SkipWithError(shelf.error.c_str());
        return;
    }
    PeerTimes times;
    qint64 bytes = 0;
    qsizetype requests = 0;
    qint64 peerBytes = 0;
    for (auto _ : state) {
        CountingHttpProxy proxy{QUrl(shelf.rclone.base)};
        auto cloud = std::make_shared<WebdavService>();
        if (!runTask(cloud->connect(proxy.address().toString(), jumpUser, jumpPassword))) {
            state.SkipWithError("connect failed");
            return;
        }
        auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/comic.cbz"), shelf.size);
        runTask(source->init());
        // Reading at page 150, its pages ahead arrived.
        source->updateFocus(150);
        source->requestImage(150);
        source->preloadAround(150, 5, true);
        processEventsUntil([&] { return source->hasCachedImage(155); });
        const qsizetype requestsBefore = proxy.requests().size();
        const qint64 bytesBefore = proxy.bytesToClients();
        QElapsedTimer timer;
        timer.start();
        // The slider let go near the start: the jump the reader makes.
        source->updateFocus(6);
        source->cancelOutside({6}, 5, false);
        source->requestImage(6);
        source->preloadAround(6, 5, false);
        processEventsUntil([&] { return source->hasCachedImage(6) && source->hasCachedImage(1); });
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        requests = proxy.requests().size() - requestsBefore;
        bytes = proxy.bytesToClients() - bytesBefore;
        // The peer: the same six pages' headers and data, one range each.
        QStringList arguments;
        peerBytes = 0;
        const QList<ZipEntry> entries = source->imageEntries();
        for (int page = 1; page <= 6; ++page) {
            const ZipEntry& entry = entries[page];
            const qint64 last = entry.localHeaderOffset + 30 + entry.name.toUtf8().size() + entry.compressedSize + 64;
            if (!arguments.isEmpty()) {
                arguments << QStringLiteral("--next");
            }
            arguments << QStringLiteral("-s") << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-u")
                      << jumpUser + QLatin1Char(':') + jumpPassword << QStringLiteral("-r")
                      << QStringLiteral("%1-%2").arg(entry.localHeaderOffset).arg(last)
                      << shelf.rclone.base + QStringLiteral("comic.cbz");
            peerBytes += last - entry.localHeaderOffset + 1;
        }
        times.addPeer("curl", timeTool(QStringLiteral("curl"), arguments));
        source->dispose();
    }
    times.report(state);
    state.counters["ours_requests"] = double(requests);
    state.counters["ours_KB"] = double(bytes) / 1e3;
    state.counters["curl_KB"] = double(peerBytes) / 1e3;
}
BENCHMARK(BM_SliderJumpOn300PageCbz)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
