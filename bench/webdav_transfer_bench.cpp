// WebDAV against the peers on one rclone server started here (127.0.0.1, basic auth):
// listing a folder of 5,000 files (ours: WebdavService::listFiles, one PROPFIND and the
// checked multistatus read; peer: `rclone lsf`, which also spawns a process and reads
// its config) and reading the last 64 KiB of a 200 MB file (ours: readFileRange; peer:
// `curl -r`). Iterations alternate ours and the peer; counters give medians in ms, the
// ratio ours/peer and the bytes each moved.
#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/webdav_service.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "tests/support/async_test.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int fileCount = 5000;
constexpr qint64 bigSize = qint64(200) << 20;
constexpr qint64 tail = 64 * 1024;
const QString user = QStringLiteral("tarvo");
const QString password = QStringLiteral("bench-secret");

// One rclone server for the whole run, over a folder made once.
struct DavServer {
    QTemporaryDir root{ramFolder() + QStringLiteral("/tarvo-dav-bench-XXXXXX")};
    RcloneWebdavServer rclone;
    QString base;
    std::string error;

    DavServer()
    {
        if (!hasTool(QStringLiteral("rclone"))) {
            error = "rclone missing";
            return;
        }
        QDir().mkpath(root.filePath(QStringLiteral("books")));
        for (int i = 0; i < fileCount; ++i) {
            QFile file(root.filePath(QStringLiteral("books/book-%1.epub").arg(i, 4, 10, QLatin1Char('0'))));
            file.open(QIODevice::WriteOnly);
            file.write("epub");
        }
        QFile big(root.filePath(QStringLiteral("big.cbz")));
        big.open(QIODevice::WriteOnly);
        big.resize(bigSize - tail);
        big.seek(bigSize - tail);
        big.write(QByteArray(tail, 't'));
        big.close();
        rclone.start(root.path(), user, password);
        base = rclone.base;
        error = rclone.error;
    }
};

DavServer& server()
{
    static DavServer instance;
    return instance;
}

QString obscuredPassword()
{
    QProcess obscure;
    obscure.start(QStringLiteral("rclone"), {QStringLiteral("obscure"), password});
    obscure.waitForFinished(-1);
    return QString::fromLatin1(obscure.readAllStandardOutput()).trimmed();
}

// Bytes of the PROPFIND answer ours reads for the listing.
qint64 listingBytes(const QString& base)
{
    CloudHttpClient client;
    CloudHttpRequest request;
    request.method = "PROPFIND";
    request.url = QUrl(base + QStringLiteral("books/"));
    request.headers = {{"Depth", "1"},
                       {"Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64()}};
    request.acceptStatus = [](int status) { return status == 207; };
    return runTask(client.send(request)).bodyBytes;
}

// The connector on the run's server; none (and the benchmark skipped) when it cannot be.
std::unique_ptr<WebdavService> connectedWebdav(benchmark::State& state, DavServer& dav)
{
    if (!dav.error.empty()) {
        state.SkipWithError(dav.error.c_str());
        return nullptr;
    }
    auto webdav = std::make_unique<WebdavService>();
    if (!runTask(webdav->connect(dav.base, user, password))) {
        state.SkipWithError("connect failed");
        return nullptr;
    }
    return webdav;
}

void BM_WebdavListing5000Files(benchmark::State& state)
{
    DavServer& dav = server();
    std::unique_ptr<WebdavService> connected = connectedWebdav(state, dav);
    if (!connected) {
        return;
    }
    WebdavService& webdav = *connected;
    const QStringList lsf = {QStringLiteral("lsf"), QStringLiteral(":webdav:books"), QStringLiteral("--webdav-url"), dav.base,
                             QStringLiteral("--webdav-user"), user, QStringLiteral("--webdav-pass"), obscuredPassword(),
                             QStringLiteral("--config"), QStringLiteral("/dev/null")};
    PeerTimes times;
    qsizetype listed = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        listed = runTask(webdav.listFiles(QStringLiteral("/books"))).size();
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        times.addPeer("rclone_lsf", timeTool(QStringLiteral("rclone"), lsf));
    }
    if (listed != fileCount) {
        state.SkipWithError("listing missed files");
        return;
    }
    state.counters["entries"] = double(listed);
    state.counters["bytes"] = double(listingBytes(dav.base));
    times.report(state, "rclone_lsf includes its process start");
}
BENCHMARK(BM_WebdavListing5000Files)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_WebdavTailOf200MB(benchmark::State& state)
{
    DavServer& dav = server();
    std::unique_ptr<WebdavService> connected = connectedWebdav(state, dav);
    if (!connected) {
        return;
    }
    WebdavService& webdav = *connected;
    const QString range = QStringLiteral("%1-%2").arg(bigSize - tail).arg(bigSize - 1);
    const QStringList curl = {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-u"),
                              user + QLatin1Char(':') + password, QStringLiteral("-r"), range, dav.base + QStringLiteral("big.cbz")};
    PeerTimes times;
    qsizetype bytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bytes = runTask(webdav.readFileRange(QStringLiteral("/big.cbz"), bigSize - tail, bigSize - 1)).size();
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        times.addPeer("curl_r", timeTool(QStringLiteral("curl"), curl));
    }
    if (bytes != tail) {
        state.SkipWithError("short tail");
        return;
    }
    state.counters["bytes"] = double(bytes);
    times.report(state, "curl_r includes its process start");
}
BENCHMARK(BM_WebdavTailOf200MB)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
