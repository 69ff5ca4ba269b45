// WebDAV against the peers on one rclone server started here (127.0.0.1, basic auth):
// listing a folder of 5,000 files (ours: WebdavService::listFiles, one PROPFIND and the
// checked multistatus read; peer: `rclone lsf`, which also spawns a process and reads
// its config), reading the last 64 KiB of a 200 MB file (ours: readFileRange; peer:
// `curl -r`), and downloading the whole 200 MB file (BM_WebdavDownload200MB). The
// download compares like with like: ours is this program started again as a child that
// connects and downloads, curl is `curl -o`, both write a file in the same folder, and
// both run under /usr/bin/time, which gives each its wall time and peak resident set
// ("ours_peak_mib", "curl_peak_mib"; "bytes" is what each wrote). The listing and the
// range also time ours as a process ("process_ms", "process_vs_<peer>": this program
// started again as a child that connects and does the one call, the range written to a
// file beside curl's), beside ours warm in this process ("ours_ms"). Iterations alternate
// ours and the peer; counters give medians in ms, the ratio ours/peer and the bytes each
// moved.
#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/webdav_service.h"
#include "bench/bench_child.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "tests/support/async_test.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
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
    std::vector<double> process;
    std::vector<double> lsfTimes;
    qsizetype listed = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        listed = runTask(webdav.listFiles(QStringLiteral("/books"))).size();
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        const std::optional<double> peer = timeTool(QStringLiteral("rclone"), lsf);
        times.addPeer("rclone_lsf", peer);
        // Ours as a process too, as rclone is timed.
        if (const std::optional<double> child = timeChild("webdav-list", {dav.base, user, password, QStringLiteral("/books")});
            child && peer) {
            process.push_back(*child);
            lsfTimes.push_back(*peer);
        }
    }
    if (!process.empty()) {
        state.counters["process_ms"] = medianOf(process) * 1e3;
        state.counters["process_vs_rclone_lsf"] = medianOf(process) / medianOf(lsfTimes);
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
    // Both write the range to a file in the same folder.
    QTemporaryDir destination(ramFolder() + QStringLiteral("/tarvo-dav-tail-XXXXXX"));
    const QString theirs = destination.filePath(QStringLiteral("curl.part"));
    const QString ours = destination.filePath(QStringLiteral("ours.part"));
    const QStringList curl = {QStringLiteral("-s"), QStringLiteral("-o"), theirs, QStringLiteral("-u"),
                              user + QLatin1Char(':') + password, QStringLiteral("-r"), range, dav.base + QStringLiteral("big.cbz")};
    const QStringList child = {dav.base, user, password, QStringLiteral("/big.cbz"), QString::number(bigSize - tail),
                               QString::number(bigSize - 1), ours};
    PeerTimes times;
    std::vector<double> process;
    std::vector<double> curlTimes;
    qsizetype bytes = 0;
    qint64 curlBytes = 0;
    qint64 processBytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bytes = runTask(webdav.readFileRange(QStringLiteral("/big.cbz"), bigSize - tail, bigSize - 1)).size();
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        const std::optional<double> peer = timeTool(QStringLiteral("curl"), curl);
        times.addPeer("curl_r", peer);
        curlBytes = QFileInfo(theirs).size();
        if (const std::optional<double> mine = timeChild("webdav-tail", child); mine && peer) {
            process.push_back(*mine);
            curlTimes.push_back(*peer);
            processBytes = QFileInfo(ours).size();
        }
    }
    if (!process.empty()) {
        state.counters["process_ms"] = medianOf(process) * 1e3;
        state.counters["process_vs_curl_r"] = medianOf(process) / medianOf(curlTimes);
        state.counters["process_bytes"] = double(processBytes);
    }
    state.counters["curl_bytes"] = double(curlBytes);
    if (bytes != tail) {
        state.SkipWithError("short tail");
        return;
    }
    state.counters["bytes"] = double(bytes);
    times.report(state, "curl_r includes its process start");
}
BENCHMARK(BM_WebdavTailOf200MB)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// argv: <base> <user> <password> <remote path> <target file>. Connects and downloads as the
// app does; the exit code says whether the file arrived whole.
int downloadChild(int argc, char** argv)
{
    if (argc != 6) {
        return 2;
    }
    QCoreApplication application(argc, argv);
    WebdavService webdav;
    if (!runTask(webdav.connect(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                QString::fromLocal8Bit(argv[3])))) {
        return 3;
    }
    runTask(webdav.downloadFile(QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]), CancelToken()));
    return 0;
}
const BenchChild downloadChildEntry("webdav-download", &downloadChild);

// argv: <base> <user> <password> <folder>: connects and lists, as `rclone lsf` does; the
// names go to standard output as rclone's do.
int listChild(int argc, char** argv)
{
    if (argc != 5) {
        return 2;
    }
    QCoreApplication application(argc, argv);
    WebdavService webdav;
    if (!runTask(webdav.connect(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                QString::fromLocal8Bit(argv[3])))) {
        return 3;
    }
    QFile out;
    out.open(stdout, QIODevice::WriteOnly);
    for (const CloudFileInfo& file : runTask(webdav.listFiles(QString::fromLocal8Bit(argv[4])))) {
        out.write(file.name.toUtf8() + '\n');
    }
    return 0;
}
const BenchChild listChildEntry("webdav-list", &listChild);

// argv: <base> <user> <password> <remote path> <first> <last> <target file>: the range
// written to the file, as `curl -r -o` does.
int tailChild(int argc, char** argv)
{
    if (argc != 8) {
        return 2;
    }
    QCoreApplication application(argc, argv);
    WebdavService webdav;
    if (!runTask(webdav.connect(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                QString::fromLocal8Bit(argv[3])))) {
        return 3;
    }
    const QByteArray bytes = runTask(webdav.readFileRange(QString::fromLocal8Bit(argv[4]), QByteArray(argv[5]).toLongLong(),
                                                          QByteArray(argv[6]).toLongLong()));
    QFile target(QString::fromLocal8Bit(argv[7]));
    return target.open(QIODevice::WriteOnly) && target.write(bytes) == bytes.size() ? 0 : 4;
}
const BenchChild tailChildEntry("webdav-tail", &tailChild);

void BM_WebdavDownload200MB(benchmark::State& state)
{
    DavServer& dav = server();
    if (!dav.error.empty()) {
        state.SkipWithError(dav.error.c_str());
        return;
    }
    if (!hasTool(QStringLiteral("curl")) || !QFileInfo::exists(QStringLiteral("/usr/bin/time"))) {
        state.SkipWithError("curl or /usr/bin/time missing");
        return;
    }
    QTemporaryDir destination(ramFolder() + QStringLiteral("/tarvo-dav-download-XXXXXX"));
    const QString ours = destination.filePath(QStringLiteral("ours.cbz"));
    const QString theirs = destination.filePath(QStringLiteral("curl.cbz"));
    QProcessEnvironment child = QProcessEnvironment::systemEnvironment();
    child.insert(QStringLiteral("TARVO_BENCH_CHILD"), QStringLiteral("webdav-download"));
    const QStringList oursArguments = {dav.base, user, password, QStringLiteral("/big.cbz"), ours};
    const QStringList curl = {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), theirs, QStringLiteral("-u"),
                              user + QLatin1Char(':') + password, dav.base + QStringLiteral("big.cbz")};
    PeerTimes times;
    std::vector<double> oursPeak;
    std::vector<double> curlPeak;
    qint64 oursBytes = 0;
    qint64 curlBytes = 0;
    for (auto _ : state) {
        const std::optional<TimedProcess> mine = timeWithPeak(QCoreApplication::applicationFilePath(), oursArguments, child);
        oursBytes = QFileInfo(ours).size();
        QFile::remove(ours);
        const std::optional<TimedProcess> peer = timeWithPeak(QStringLiteral("curl"), curl);
        curlBytes = QFileInfo(theirs).size();
        QFile::remove(theirs);
        if (!mine || !peer) {
            state.SkipWithError(mine ? "curl failed" : "our download failed");
            return;
        }
        times.addOurs(mine->seconds);
        times.addPeer("curl", peer->seconds);
        oursPeak.push_back(mine->peakMib);
        curlPeak.push_back(peer->peakMib);
    }
    if (oursBytes != bigSize || curlBytes != bigSize) {
        state.SkipWithError("a download was not whole");
        return;
    }
    state.counters["bytes"] = double(oursBytes);
    state.counters["curl_bytes"] = double(curlBytes);
    state.counters["ours_peak_mib"] = medianOf(oursPeak);
    state.counters["curl_peak_mib"] = medianOf(curlPeak);
    times.report(state, "both are a process start writing a file in the same folder");
}
BENCHMARK(BM_WebdavDownload200MB)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

} // namespace
