// FTP and SMB against their command-line peers on the same server: the first 64 KiB of a
// 200 MB file (ours: readFileRange, a session or the shared connection; peers: `curl -r`
// over FTP and `smbclient -c 'get'` of the whole file, which has no range), over FTP an
// 8 MiB span from its middle (a comic page: readFileRange against `curl -r`), and the whole
// file (ours: downloadFile through its temporary folder; peers: `curl ftp://…` and
// `smbclient -c get`). The whole file compares like with like: ours is also this program
// started again as a child that connects and downloads ("process_ms", "process_vs_<peer>"),
// every side writes a file in the same folder, and the processes run under /usr/bin/time
// for their peak resident sets ("process_peak_mib", "<peer>_peak_mib"). Servers are the
// test services:
//
//   export TARVO_SERVICE_STATE=/tmp/svc-bench; eval "$(scripts/test-services.sh start)"
//   build/test/bench/ftp_smb_transfer_bench; scripts/test-services.sh stop
//
// The 200 MB file is written straight into each server's folder under
// TARVO_SERVICE_STATE. Counters: medians in ms, the ratio ours/peer, the bytes moved.
//
// The SMB listing of a folder of 10,000 files beside `smbclient -c ls` of it: ours warm
// (connected, in this process) and as a child that connects and lists ("process_ms").
//
// Release build, taskset -c 0-12 on a machine at load 20 (Dec 2026). With a connection's
// requests one at a time process-wide and each 1 MiB read asked for after the last was
// written: the whole 200 MiB as a process 1.46x `smbclient get` (510 / 350 ms), warm
// 1.26x; the 10,000-file listing as a process 1.43x `smbclient ls`, warm 1.01x. Over
// sessions of their own, the next read asked for before the last is written: 1.12x
// (460 / 410 ms, peak 41 / 35 MiB), warm 0.96x; the listing 1.37x (443 / 323 ms), warm
// 1.08x.
//
// FTP, release build, taskset -c 0-12 at load 20 (Dec 2026), pyftpdlib: the whole 200 MiB
// warm 0.80-0.87x `curl` (265-349 / 310-420 ms; a range read's 64 KiB window on every
// download had made it 1.39-1.84x, 541-571 ms); the 8 MiB page span 10-27 ms against
// curl's 17-23 ms (21-33 ms with that window).
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/smb_service.h"
#include "bench/bench_child.h"
#include "bench/peer_tools.h"
#include "tests/support/async_test.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace {

constexpr qint64 bigSize = qint64(200) << 20;
constexpr qint64 head = 64 * 1024;

// The server's folder for the mount root, with the big file in it; empty when the
// service is not running.
QString placeBigFile(const QString& folder)
{
    if (!QDir(folder).exists()) {
        return {};
    }
    const QString path = folder + QStringLiteral("/big.cbz");
    if (QFileInfo(path).size() != bigSize) {
        QFile big(path);
        big.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i) {
            block[i] = char(i * 131 + 7);
        }
        for (qint64 written = 0; written < bigSize; written += block.size()) {
            big.write(block);
        }
    }
    return path;
}

struct Target {
    std::unique_ptr<CloudInterface> cloud;
    QString url, user, password;
    std::string error;
};

Target connectTarget(const char* kind)
{
    Target target;
    const QString state = qEnvironmentVariable("TARVO_SERVICE_STATE");
    const bool ftp = QLatin1String(kind) == QLatin1String("ftp");
    target.url = qEnvironmentVariable(ftp ? "TARVO_TEST_FTP" : "TARVO_TEST_SMB");
    target.user = qEnvironmentVariable(ftp ? "TARVO_TEST_FTP_USER" : "TARVO_TEST_SMB_USER");
    target.password = qEnvironmentVariable(ftp ? "TARVO_TEST_FTP_PASSWORD" : "TARVO_TEST_SMB_PASSWORD");
    const QString folder = state + (ftp ? QStringLiteral("/ftp/root/library") : QStringLiteral("/smb/share/library"));
    if (target.url.isEmpty() || placeBigFile(folder).isEmpty()) {
        target.error = std::string(kind) + " service not running (scripts/test-services.sh start)";
        return target;
    }
    if (ftp) {
        target.cloud = std::make_unique<FtpService>();
    } else {
        target.cloud = std::make_unique<SmbService>();
    }
    if (!runTask(target.cloud->connect(target.url, target.user, target.password))) {
        target.error = "connect failed";
    }
    return target;
}

// argv: <ftp|smb> <address> <user> <password> <target file>: connects and downloads the
// big file as the app does; with "list:<folder>" as the target, lists that folder instead.
int downloadChild(int argc, char** argv)
{
    if (argc != 6) {
        return 2;
    }
    QCoreApplication application(argc, argv);
    std::unique_ptr<CloudInterface> cloud;
    if (QByteArray(argv[1]) == "ftp") {
        cloud = std::make_unique<FtpService>();
    } else {
        cloud = std::make_unique<SmbService>();
    }
    if (!runTask(cloud->connect(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4])))) {
        return 3;
    }
    const QString target = QString::fromLocal8Bit(argv[5]);
    if (target.startsWith(QLatin1String("list:"))) {
        return runTask(cloud->listFiles(target.mid(5))).isEmpty() ? 4 : 0;
    }
    runTask(cloud->downloadFile(QStringLiteral("/big.cbz"), target, {}));
    return 0;
}
const BenchChild downloadChildEntry("ftp-smb-download", &downloadChild);

QStringList curlFtp(const Target& target, std::optional<qint64> rangeEnd, const QString& output = QStringLiteral("/dev/null"),
                    qint64 rangeStart = 0)
{
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("-o"), output, QStringLiteral("-u"),
                          target.user + QLatin1Char(':') + target.password};
    if (rangeEnd) {
        arguments << QStringLiteral("-r") << QStringLiteral("%1-%2").arg(rangeStart).arg(*rangeEnd);
    }
    return arguments << target.url + QStringLiteral("/big.cbz");
}

QStringList smbclientGet(const Target& target, const QString& output = QStringLiteral("/dev/null"))
{
    const QUrl url(target.url);
    const QStringList path = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString service = QStringLiteral("//%1/%2").arg(url.host(), path.value(0));
    const QString file = (path.mid(1) << QStringLiteral("big.cbz")).join(QLatin1Char('\\'));
    return {service, QStringLiteral("-p"), QString::number(url.port(445)), QStringLiteral("-U"),
            target.user + QLatin1Char('%') + target.password, QStringLiteral("-c"),
            QStringLiteral("get \"%1\" \"%2\"").arg(file, output)};
}

void BM_FirstRangeOf200MB(benchmark::State& state, const char* kind)
{
    Target target = connectTarget(kind);
    if (!target.error.empty()) {
        state.SkipWithError(target.error.c_str());
        return;
    }
    const bool ftp = QLatin1String(kind) == QLatin1String("ftp");
    const std::string peer = ftp ? "curl_r" : "smbclient_get_whole";
    PeerTimes times;
    qsizetype bytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bytes = runTask(target.cloud->readFileRange(QStringLiteral("/big.cbz"), 0, head - 1)).size();
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        times.addPeer(peer, ftp ? timeTool(QStringLiteral("curl"), curlFtp(target, head - 1))
                                : timeTool(QStringLiteral("smbclient"), smbclientGet(target)));
    }
    if (bytes != head) {
        state.SkipWithError("short range");
        return;
    }
    state.counters["bytes"] = double(bytes);
    state.counters["peer_bytes"] = double(ftp ? head : bigSize);
    times.report(state, ftp ? "curl includes its process start" : "smbclient has no range: it reads the whole file");
}
BENCHMARK_CAPTURE(BM_FirstRangeOf200MB, ftp, "ftp")->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstRangeOf200MB, smb, "smb")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A comic page's span from the middle of the file, 8 MiB: ours by readFileRange (a range
// read's own transfer, with its bounded window), the peer `curl -r` of the same span.
void BM_PageRangeOf200MB(benchmark::State& state)
{
    Target target = connectTarget("ftp");
    if (!target.error.empty()) {
        state.SkipWithError(target.error.c_str());
        return;
    }
    constexpr qint64 page = 8LL << 20;
    PeerTimes times;
    qint64 start = 0;
    bool whole = true;
    for (auto _ : state) {
        start += 16LL << 20; // a place of its own each round: no kept transfer serves it
        QElapsedTimer timer;
        timer.start();
        whole = whole && runTask(target.cloud->readFileRange(QStringLiteral("/big.cbz"), start, start + page - 1)).size() == page;
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        times.addPeer("curl_r", timeTool(QStringLiteral("curl"), curlFtp(target, start + page - 1, QStringLiteral("/dev/null"), start)));
    }
    if (!whole) {
        state.SkipWithError("short range");
        return;
    }
    state.counters["bytes"] = double(page);
    times.report(state, "curl includes its process start");
}
BENCHMARK(BM_PageRangeOf200MB)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_Whole200MB(benchmark::State& state, const char* kind)
{
    Target target = connectTarget(kind);
    if (!target.error.empty()) {
        state.SkipWithError(target.error.c_str());
        return;
    }
    const bool ftp = QLatin1String(kind) == QLatin1String("ftp");
    QTemporaryDir local(ramFolder() + QStringLiteral("/tarvo-transfer-bench-XXXXXX"));
    const QString target200 = local.filePath(QStringLiteral("big.cbz"));
    const QString peerFile = local.filePath(QStringLiteral("peer.cbz"));
    const QString childFile = local.filePath(QStringLiteral("child.cbz"));
    const std::string peer = ftp ? "curl" : "smbclient_get";
    const QString peerProgram = ftp ? QStringLiteral("curl") : QStringLiteral("smbclient");
    const QStringList peerArguments = ftp ? curlFtp(target, std::nullopt, peerFile) : smbclientGet(target, peerFile);
    QProcessEnvironment child = QProcessEnvironment::systemEnvironment();
    child.insert(QStringLiteral("TARVO_BENCH_CHILD"), QStringLiteral("ftp-smb-download"));
    const QStringList childArguments = {QString::fromLatin1(kind), target.url, target.user, target.password, childFile};
    PeerTimes times;
    std::vector<double> process;
    std::vector<double> processPeak;
    std::vector<double> peerTimes;
    std::vector<double> peerPeak;
    qint64 peerBytes = 0;
    qint64 processBytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        runTask(target.cloud->downloadFile(QStringLiteral("/big.cbz"), target200, {}));
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        const std::optional<TimedProcess> theirs = timeWithPeak(peerProgram, peerArguments);
        peerBytes = QFileInfo(peerFile).size();
        QFile::remove(peerFile);
        times.addPeer(peer, theirs ? std::optional<double>(theirs->seconds) : std::nullopt);
        const std::optional<TimedProcess> mine = timeWithPeak(QCoreApplication::applicationFilePath(), childArguments, child);
        processBytes = QFileInfo(childFile).size();
        QFile::remove(childFile);
        if (mine && theirs) {
            process.push_back(mine->seconds);
            processPeak.push_back(mine->peakMib);
            peerTimes.push_back(theirs->seconds);
            peerPeak.push_back(theirs->peakMib);
        }
    }
    if (QFileInfo(target200).size() != bigSize) {
        state.SkipWithError("short download");
        return;
    }
    state.counters["bytes"] = double(bigSize);
    state.counters["peer_bytes"] = double(peerBytes);
    if (!process.empty()) {
        state.counters["process_ms"] = medianOf(process) * 1e3;
        state.counters["process_vs_" + peer] = medianOf(process) / medianOf(peerTimes);
        state.counters["process_peak_mib"] = medianOf(processPeak);
        state.counters[peer + "_peak_mib"] = medianOf(peerPeak);
        state.counters["process_bytes"] = double(processBytes);
    }
    times.report(state, "every side writes a file in the same folder; ours_ms is warm in this process");
}
BENCHMARK_CAPTURE(BM_Whole200MB, ftp, "ftp")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_Whole200MB, smb, "smb")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

constexpr int listedFiles = 10'000;

// The folder of `listedFiles` empty files on the share, made once.
bool placeListedFolder()
{
    const QString folder = qEnvironmentVariable("TARVO_SERVICE_STATE") + QStringLiteral("/smb/share/library/listed");
    if (QDir(folder).entryList(QDir::Files).size() == listedFiles) {
        return true;
    }
    if (!QDir().mkpath(folder)) {
        return false;
    }
    for (int i = 0; i < listedFiles; ++i) {
        QFile file(folder + QStringLiteral("/book %1.cbz").arg(i, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
    }
    return true;
}

void BM_SmbListingOf10000Files(benchmark::State& state)
{
    Target target = connectTarget("smb");
    if (!target.error.empty()) {
        state.SkipWithError(target.error.c_str());
        return;
    }
    if (!placeListedFolder()) {
        state.SkipWithError("cannot write the listed folder");
        return;
    }
    const QUrl url(target.url);
    const QStringList path = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString folder = (path.mid(1) << QStringLiteral("listed")).join(QLatin1Char('\\'));
    const QStringList peerArguments{QStringLiteral("//%1/%2").arg(url.host(), path.value(0)),
                                    QStringLiteral("-p"),
                                    QString::number(url.port(445)),
                                    QStringLiteral("-U"),
                                    target.user + QLatin1Char('%') + target.password,
                                    QStringLiteral("-c"),
                                    QStringLiteral("cd \"%1\"; ls").arg(folder)};
    const QStringList childArguments = {QStringLiteral("smb"), target.url, target.user, target.password,
                                        QStringLiteral("list:/listed")};
    PeerTimes times;
    std::vector<double> process;
    std::vector<double> peerTimes;
    qsizetype listed = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        listed = runTask(target.cloud->listFiles(QStringLiteral("/listed"))).size();
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        const std::optional<double> theirs = timeTool(QStringLiteral("smbclient"), peerArguments);
        times.addPeer("smbclient_ls", theirs);
        const std::optional<double> mine = timeChild("ftp-smb-download", childArguments);
        if (mine && theirs) {
            process.push_back(*mine);
            peerTimes.push_back(*theirs);
        }
    }
    if (listed != listedFiles) {
        state.SkipWithError("the listing missed files");
        return;
    }
    state.counters["entries"] = double(listed);
    if (!process.empty()) {
        state.counters["process_ms"] = medianOf(process) * 1e3;
        state.counters["process_vs_smbclient_ls"] = medianOf(process) / medianOf(peerTimes);
    }
    times.report(state, "ours_ms is warm in this process; process_ms connects first, as smbclient does");
}
BENCHMARK(BM_SmbListingOf10000Files)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
