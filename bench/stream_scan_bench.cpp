// Scanning a library tree of 5,000 small books in 300 folders (a few folders of images, a
// few archives deep down) over WebDAV (rclone serving the tree on 127.0.0.1) and over SMB
// (the test services' smbd; run under scripts/test-services.sh start).
//
// Three measurements, each beside a peer doing the same listing and no more:
//   * the scan listing (`StreamLibraryScan::listFiles`, one folder listed at a time) beside
//     `rclone lsf -R --checkers 1` (WebDAV) and `smbclient -c 'recurse; ls'` (SMB, which
//     lists one folder at a time too);
//   * the whole full scan (listing with five folders at once, every book's row written,
//     cleanup) beside `rclone lsf -R` with its default eight checkers, and smbclient;
//   * a flat library's scan (placeholders written while the walk runs) beside the same.
// The peers only print names; the full scan also writes 5,000 rows, so its ratio is an
// upper bound. Counters: ours_ms and <peer>_ms medians, requests (folders listed),
// db_growth_kb (the database and its log after the first full scan), and the bytes each
// side received from the server (ours_received_kb, <peer>_received_kb) in one more,
// untimed run through a counting proxy on 127.0.0.1 (bench/delay_proxy.py without delay);
// for the flat scan also placeholder_writes, the transactions its placeholders took.
//   scripts/test-services.sh start; build/test/bench/stream_scan_bench; scripts/test-services.sh stop
// SMB, release build at load 20 (Dec 2026), the flat scan alone (--benchmark_filter
// FlatScan.*smb): with a connection's requests one at a time process-wide, 754 ms beside
// smbclient's 375 ms (2.01x); over sessions of their own, 321 and 356 ms beside 357 and
// 429 ms (0.90x, 0.83x). After the other SMB rows in the same run (a larger database):
// 956 ms beside 399 ms (2.4x), the listing one folder at a time 1.21x, the full scan 2.58x.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace {

const QString scanBenchUser = QStringLiteral("tarvo");
const QString scanBenchPassword = QStringLiteral("bench-secret");
constexpr int scanBenchBooks = 5000;
constexpr int scanBenchFolders = 300;

// 20 top folders of 15 sub-folders each; books spread over them, five folders of twelve
// images, and archives three levels down in every tenth folder.
void writeScanBenchTree(const QString& root)
{
    static const char* kinds[] = {"epub", "pdf", "cbz", "txt", "mobi"};
    QStringList folders;
    for (int top = 0; top < 20; ++top) {
        for (int sub = 0; sub < scanBenchFolders / 20; ++sub) {
            folders.append(QStringLiteral("Shelf %1/Row %2").arg(top, 2, 10, QLatin1Char('0')).arg(sub, 2, 10, QLatin1Char('0')));
        }
    }
    for (const QString& folder : folders) {
        QDir(root).mkpath(folder);
    }
    for (int i = 0; i < scanBenchBooks; ++i) {
        const QString folder = folders[i % folders.size()];
        const bool deep = (i % folders.size()) % 10 == 0 && i % 7 == 0;
        const QString place = deep ? folder + QStringLiteral("/Boxed/Set") : folder;
        QDir(root).mkpath(place);
        QFile file(QDir(root).filePath(place + QStringLiteral("/Book %1.%2").arg(i).arg(QLatin1String(deep ? "cbz" : kinds[i % 5]))));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1 + i % 97, 'x'));
    }
    for (int comic = 0; comic < 5; ++comic) {
        const QString folder = QStringLiteral("Shelf %1/Pages %2").arg(comic, 2, 10, QLatin1Char('0')).arg(comic);
        QDir(root).mkpath(folder);
        for (int page = 1; page <= 12; ++page) {
            QFile image(QDir(root).filePath(folder + QStringLiteral("/%1.jpg").arg(page, 3, 10, QLatin1Char('0'))));
            image.open(QIODevice::WriteOnly);
            image.write(QByteArray(200, 'j'));
        }
    }
}

qint64 scanBenchDatabaseBytes()
{
    qint64 bytes = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        bytes += QFileInfo(DatabaseController::databasePath() + suffix).size();
    }
    return bytes;
}

// A proxy in front of one server that counts the bytes crossing it, in its own process so
// the counting costs the scan nothing.
struct ScanByteCounter {
    QProcess proxy;
    QString port;
    std::string error;

    void start(const QString& targetPort)
    {
        proxy.start(QStringLiteral("python3"), {QStringLiteral(TARVO_TEST_FIXTURES "/../../bench/delay_proxy.py"), targetPort,
                                                QStringLiteral("0")});
        if (!proxy.waitForReadyRead(30000)) {
            error = "the counting proxy did not start";
            return;
        }
        port = QString::fromLatin1(proxy.readLine()).trimmed();
    }
    ~ScanByteCounter()
    {
        proxy.kill();
        proxy.waitForFinished(5000);
    }
    // Bytes received from the server since the last call (-1 when the proxy does not answer).
    qint64 takeReceived()
    {
        proxy.write("\n");
        while (!proxy.canReadLine()) {
            if (!proxy.waitForReadyRead(30000)) {
                return -1;
            }
        }
        return QString::fromLatin1(proxy.readLine()).section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    // The bytes received until the link has been quiet for a quarter of a second: an SMB
    // client's last answers (and its sessions' closing) may still be on the way when its
    // call returns, and were counted to the peer's run that followed (ours read 0 KB).
    qint64 takeWhenQuiet()
    {
        qint64 total = 0;
        for (int round = 0; round < 120; ++round) {
            const qint64 more = takeReceived();
            if (more < 0) {
                return -1;
            }
            total += more;
            if (round > 0 && more == 0) {
                break;
            }
            processEventsUntil([] { return false; }, std::chrono::milliseconds(250));
        }
        return total;
    }
};

// Where a run reaches the servers: straight, or through the counting proxies.
struct ScanRoute {
    QString webdavBase;
    QString smbUrl;
    ScanByteCounter* webdavCounter = nullptr;
    ScanByteCounter* smbCounter = nullptr;

    QString urlOf(const QString& type) const { return type == QLatin1String("smb") ? smbUrl : webdavBase; }
    ScanByteCounter* counterOf(const QString& type) const
    {
        return type == QLatin1String("smb") ? smbCounter : webdavCounter;
    }
};

struct ScanBench {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/tarvo-scan-bench-XXXXXX")};
    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/tarvo-scan-home-XXXXXX")};
    RcloneWebdavServer rclone;
    StreamBookController* stream = nullptr;
    std::string webdavError;
    QString smbTree; // the tree's folder on the share, when smbd runs
    int nextMount = 1;
    ScanByteCounter webdavCounter;
    ScanByteCounter smbCounter;
    ScanRoute direct;
    ScanRoute counted;

    ScanBench()
    {
        writeScanBenchTree(root.filePath(QStringLiteral("tree")));
        if (!hasTool(QStringLiteral("rclone"))) {
            webdavError = "rclone missing";
        } else {
            rclone.start(root.path(), scanBenchUser, scanBenchPassword);
            webdavError = rclone.error;
        }
        const QString state = qEnvironmentVariable("TARVO_SERVICE_STATE");
        if (!qEnvironmentVariableIsEmpty("TARVO_TEST_SMB") && !state.isEmpty()) {
            smbTree = state + QStringLiteral("/smb/share/library/scan-bench-tree");
            QDir(smbTree).removeRecursively();
            writeScanBenchTree(smbTree);
        }
        direct.webdavBase = rclone.base;
        direct.smbUrl = qEnvironmentVariable("TARVO_TEST_SMB");
        counted = direct;
        if (webdavError.empty()) {
            webdavCounter.start(rclone.base.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0));
            if (webdavCounter.error.empty()) {
                counted.webdavBase = QStringLiteral("http://127.0.0.1:%1/").arg(webdavCounter.port);
                counted.webdavCounter = &webdavCounter;
            }
        }
        if (!smbTree.isEmpty()) {
            QUrl smb(direct.smbUrl);
            smbCounter.start(QString::number(smb.port(445)));
            if (smbCounter.error.empty()) {
                smb.setPort(smbCounter.port.toInt());
                counted.smbUrl = smb.toString();
                counted.smbCounter = &smbCounter;
            }
        }
        MainController::setCachedPrefs(runTask(PreferencesStore::open(home.filePath(QStringLiteral("p.ini")))));
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        runTask(DatabaseController::instance().database());
        auto made = std::make_unique<StreamBookController>();
        made->setDocumentsPath(home.filePath(QStringLiteral("documents")));
        QDir().mkpath(made->documentsPath());
        stream = ControllerRegistry::instance().put(std::move(made));
    }
    ~ScanBench()
    {
        if (!smbTree.isEmpty()) {
            QDir(smbTree).removeRecursively();
        }
    }

    // A fresh mount of the tree each time, so every full scan starts from an empty library.
    CloudMount mountOf(const QString& type, const ScanRoute& route)
    {
        const int id = nextMount++;
        auto db = runTask(DatabaseController::instance().database());
        runTask(db->execute(QStringLiteral("INSERT INTO CloudMounts (mount_id, alias, type) VALUES (%1, 'bench', '%2')")
                                .arg(id)
                                .arg(type)));
        CloudMount mount;
        mount.id = QString::number(id);
        mount.type = type;
        mount.url = route.urlOf(type);
        mount.account = scanBenchUser;
        mount.libraryPath = type == QLatin1String("smb") ? QStringLiteral("/scan-bench-tree/") : QStringLiteral("/tree/");
        mount.multiThreadScan = true;
        mount.scanThreadCount = 5;
        mount.scanMetadataEnabled = false;
        return mount;
    }
};

ScanBench& scanBench()
{
    static ScanBench* bench = new ScanBench(); // lives to the process's end
    return *bench;
}

std::shared_ptr<CloudInterface> scanBenchConnector(const QString& type, const ScanRoute& route)
{
    if (type == QLatin1String("smb")) {
        auto smb = std::make_shared<SmbService>();
        if (!runTask(smb->connect(route.smbUrl, qEnvironmentVariable("TARVO_TEST_SMB_USER"),
                                  qEnvironmentVariable("TARVO_TEST_SMB_PASSWORD")))) {
            return nullptr;
        }
        return smb;
    }
    auto dav = std::make_shared<WebdavService>();
    if (!runTask(dav->connect(route.webdavBase, scanBenchUser, scanBenchPassword))) {
        return nullptr;
    }
    return dav;
}

QString scanBenchObscured(const QString& password)
{
    QProcess process;
    process.start(QStringLiteral("rclone"), {QStringLiteral("obscure"), password});
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The peer's listing of the whole tree: names only.
std::pair<std::string, std::optional<double>> scanBenchPeer(const QString& type, bool oneAtATime, const ScanRoute& route)
{
    if (type == QLatin1String("smb")) {
        const QUrl url(route.smbUrl);
        const QStringList path = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString folder = (path.mid(1) << QStringLiteral("scan-bench-tree")).join(QLatin1Char('\\'));
        return {"smbclient_recurse_ls",
                timeTool(QStringLiteral("smbclient"),
                         {QStringLiteral("//%1/%2").arg(url.host(), path.value(0)), QStringLiteral("-p"),
                          QString::number(url.port(445)), QStringLiteral("-U"),
                          qEnvironmentVariable("TARVO_TEST_SMB_USER") + QLatin1Char('%') +
                              qEnvironmentVariable("TARVO_TEST_SMB_PASSWORD"),
                          QStringLiteral("-c"), QStringLiteral("cd \"%1\"; recurse; ls").arg(folder)})};
    }
    static const QString obscured = scanBenchObscured(scanBenchPassword);
    QStringList arguments{QStringLiteral("lsf"),          QStringLiteral("-R"),           QStringLiteral("--config"),
                          QStringLiteral("/dev/null"),    QStringLiteral("--webdav-url"), route.webdavBase,
                          QStringLiteral("--webdav-user"), scanBenchUser,                 QStringLiteral("--webdav-pass"),
                          obscured,                       QStringLiteral(":webdav:tree")};
    if (oneAtATime) {
        arguments << QStringLiteral("--checkers") << QStringLiteral("1");
    }
    return {oneAtATime ? "rclone_lsf_R_checkers1" : "rclone_lsf_R", timeTool(QStringLiteral("rclone"), arguments)};
}

std::string scanBenchSkip(const QString& type)
{
    ScanBench& bench = scanBench();
    if (type == QLatin1String("smb")) {
        return bench.smbTree.isEmpty() ? "smbd not running (scripts/test-services.sh start)" : std::string();
    }
    return bench.webdavError;
}

// One more run of ours and of the peer through the counting proxy, untimed: the bytes each
// received from the server.
void scanBenchReportBytes(benchmark::State& state, const QString& type, bool oneAtATime,
                          const std::function<bool(const ScanRoute&)>& ours)
{
    const ScanRoute& route = scanBench().counted;
    ScanByteCounter* counter = route.counterOf(type);
    if (!counter) {
        return;
    }
    counter->takeWhenQuiet(); // whatever came before
    if (!ours(route)) {
        return;
    }
    const qint64 oursBytes = counter->takeWhenQuiet();
    const std::string peer = scanBenchPeer(type, oneAtATime, route).first;
    const qint64 peerBytes = counter->takeWhenQuiet();
    if (oursBytes >= 0 && peerBytes >= 0) {
        state.counters["ours_received_kb"] = double(oursBytes) / 1024.0;
        state.counters[peer + "_received_kb"] = double(peerBytes) / 1024.0;
    }
}

// The timed runs of a whole scan beside its peer (one folder at a time for SMB, as
// smbclient lists), then the bytes of one more: `scan` answers a run's seconds, or none
// with `failure` said; `growth` is the database's growth in the run just made.
void scanBenchTimedRuns(benchmark::State& state, const QString& type,
                        const std::function<std::optional<double>(const ScanRoute&)>& scan, const qint64& growth,
                        const std::string& failure, const std::string& note)
{
    ScanBench& bench = scanBench();
    const bool oneAtATime = type == QLatin1String("smb");
    PeerTimes times;
    double growthKb = 0;
    for (auto _ : state) {
        const std::optional<double> seconds = scan(bench.direct);
        if (!seconds) {
            state.SkipWithError(failure.c_str());
            return;
        }
        times.addOurs(*seconds);
        if (growthKb == 0) {
            growthKb = double(growth) / 1024.0;
        }
        const auto [peer, peerSeconds] = scanBenchPeer(type, oneAtATime, bench.direct);
        times.addPeer(peer, peerSeconds);
    }
    scanBenchReportBytes(state, type, oneAtATime, [&](const ScanRoute& route) { return scan(route).has_value(); });
    times.report(state, note);
    state.counters["db_growth_kb"] = growthKb;
}

void BM_ScanListingOf5000Books(benchmark::State& state, const char* kind)
{
    const QString type = QString::fromLatin1(kind);
    if (const std::string skip = scanBenchSkip(type); !skip.empty()) {
        state.SkipWithError(skip.c_str());
        return;
    }
    ScanBench& bench = scanBench();
    // Connected once; each run lists the whole tree and answers the books it found.
    const auto connect = [&](const ScanRoute& route) {
        const CloudMount mount = bench.mountOf(type, route);
        fakeStreamMounts().anyMount = scanBenchConnector(type, route);
        return fakeStreamMounts().anyMount && runTask(bench.stream->connectToMount(mount)) ? std::optional(mount) : std::nullopt;
    };
    const auto list = [&](const CloudMount& mount) {
        return int(runTask(bench.stream->scan().listFiles(mount.libraryPath, false, mount, {})).size());
    };
    const std::optional<CloudMount> mount = connect(bench.direct);
    if (!mount) {
        state.SkipWithError("connect failed");
        return;
    }
    PeerTimes times;
    int found = 0;
    int requests = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        found = list(*mount);
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        requests = bench.stream->scan().state().progress().total;
        const auto [peer, seconds] = scanBenchPeer(type, true, bench.direct);
        times.addPeer(peer, seconds);
    }
    bench.stream->disconnect();
    if (found != scanBenchBooks) {
        state.SkipWithError("the listing did not find every book");
        return;
    }
    scanBenchReportBytes(state, type, true, [&](const ScanRoute& route) {
        const std::optional<CloudMount> counted = connect(route);
        const bool listed = counted && list(*counted) == scanBenchBooks;
        bench.stream->disconnect();
        return listed;
    });
    times.report(state, "one folder listed at a time, both sides");
    state.counters["requests"] = requests;
}

void BM_FullScanOf5000Books(benchmark::State& state, const char* kind)
{
    const QString type = QString::fromLatin1(kind);
    if (const std::string skip = scanBenchSkip(type); !skip.empty()) {
        state.SkipWithError(skip.c_str());
        return;
    }
    ScanBench& bench = scanBench();
    std::string failure;
    qint64 growth = 0;
    // A full scan of a fresh mount of the tree: its seconds, or none with `failure` said.
    const auto scan = [&](const ScanRoute& route) -> std::optional<double> {
        const CloudMount mount = bench.mountOf(type, route);
        fakeStreamMounts().anyMount = scanBenchConnector(type, route);
        if (!fakeStreamMounts().anyMount || !runTask(bench.stream->connectToMount(mount))) {
            failure = "connect failed";
            return std::nullopt;
        }
        const qint64 before = scanBenchDatabaseBytes();
        QElapsedTimer timer;
        timer.start();
        runTask(bench.stream->scan().start());
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        growth = scanBenchDatabaseBytes() - before;
        const int rows = int(runTask(DatabaseControllerStreamLibraryOperations::queryAllStreamBooks(*mount.numericId())).size());
        const bool failed = bench.stream->scan().state().progress().lastError || rows != scanBenchBooks;
        bench.stream->disconnect();
        if (failed) {
            failure = "the scan did not store every book";
            return std::nullopt;
        }
        return seconds;
    };
    scanBenchTimedRuns(state, type, scan, growth, failure, "ours also writes 5,000 rows; five folders listed at once");
}

// A flat library's first connect: its background scan of the same tree writes the
// placeholder rows batch by batch while the walk runs (no metadata), then cleans up;
// timed from the connect to the scan's end, beside the same peers.
void BM_FlatScanOf5000Books(benchmark::State& state, const char* kind)
{
    const QString type = QString::fromLatin1(kind);
    if (const std::string skip = scanBenchSkip(type); !skip.empty()) {
        state.SkipWithError(skip.c_str());
        return;
    }
    ScanBench& bench = scanBench();
    std::string failure;
    qint64 growth = 0;
    int writes = 0;
    const auto scan = [&](const ScanRoute& route) -> std::optional<double> {
        CloudMount mount = bench.mountOf(type, route);
        mount.flatMode = true;
        const QString initialized = QStringLiteral("flatScanInitialized_") + StreamFlatLibrary::scanIdentity(mount);
        fakeStreamMounts().anyMount = scanBenchConnector(type, route);
        if (!fakeStreamMounts().anyMount) {
            failure = "connect failed";
            return std::nullopt;
        }
        const qint64 before = scanBenchDatabaseBytes();
        const int writesBefore = bench.stream->flat().scannedBatchWrites();
        QElapsedTimer timer;
        timer.start();
        if (!runTask(bench.stream->connectToMount(mount))) {
            failure = "connect failed";
            return std::nullopt;
        }
        const bool ended = processEventsUntil([&]() {
            return !bench.stream->scan().isFullScanning() && !bench.stream->scan().isAutoScanning() &&
                   MainController::cachedPrefs().getString(initialized) == QStringLiteral("true");
        });
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        growth = scanBenchDatabaseBytes() - before;
        writes = bench.stream->flat().scannedBatchWrites() - writesBefore;
        const int rows = int(runTask(DatabaseControllerStreamLibraryOperations::queryAllStreamBooks(*mount.numericId())).size());
        const std::optional<QString> error = bench.stream->scan().state().progress().lastError;
        bench.stream->disconnect();
        // The five image folders are books of their own in a flat library.
        if (!ended || error || rows != scanBenchBooks + 5) {
            failure = "the flat scan stored " + std::to_string(rows) + " rows (" +
                      error.value_or(QStringLiteral("no error")).toStdString() + ")";
            return std::nullopt;
        }
        return seconds;
    };
    const std::function<std::optional<double>(const ScanRoute&)> timed = [&](const ScanRoute& route) {
        const std::optional<double> seconds = scan(route);
        if (route.webdavCounter == nullptr && route.smbCounter == nullptr) {
            state.counters["placeholder_writes"] = writes; // of the timed runs
        }
        return seconds;
    };
    scanBenchTimedRuns(state, type, timed, growth, failure,
                       "from the connect; ours also writes 5,005 rows; five folders listed at once");
}

} // namespace

BENCHMARK_CAPTURE(BM_ScanListingOf5000Books, webdav, "webdav")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScanListingOf5000Books, smb, "smb")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_FullScanOf5000Books, webdav, "webdav")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_FullScanOf5000Books, smb, "smb")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_FlatScanOf5000Books, webdav, "webdav")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_FlatScanOf5000Books, smb, "smb")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
