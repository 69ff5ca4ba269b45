// A 1 GB upload over loopback: the LAN import server (receiving to its upload folder,
// the import answering at once) beside a few lines of Python's http.server that read the
// same body with the same 256 KiB reads and discard it (/1) or write it to a file in the
// same folder (/2), the closest like-for-like. curl streams the file (-T, POST) each time.
//
// Throughput is the file's bytes over curl's wall-clock time. Peak memory is the rise of
// the serving process's high-water mark during the upload (ours: this process, its mark
// reset before each upload; the sink's: its own process).
//
//   LAN_BENCH_FILE=/tmp/lan_bench_1g.bin taskset -c 2,3 build/release/bench/lan_import_upload_bench
//
// The file (1 GiB unless it exists) is made in /tmp on the first run and left there.
#include "app/service/lan_import_service.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString benchFile()
{
    const QString path = qEnvironmentVariable("LAN_BENCH_FILE", QStringLiteral("/tmp/lan_bench_1g.bin"));
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i) {
            block[i] = char(i * 131 + 7);
        }
        for (int i = 0; i < 1024; ++i) {
            file.write(block);
        }
    }
    return path;
}

double kilobytesOf(const QByteArray& status, const QByteArray& key)
{
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').first().toDouble();
        }
    }
    return 0;
}

QByteArray statusOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// curl's wall-clock seconds for one POST of the file; negative when it failed.
double post(const QString& file, const QString& url)
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy", "*", "-H", "Expect:",
                                        "-X", "POST", "-T", file, url});
    processEventsUntil([&curl]() { return curl.state() == QProcess::NotRunning; }, std::chrono::minutes(10));
    const double seconds = timer.elapsed() / 1000.0;
    return curl.readAllStandardOutput() == "200" ? seconds : -1;
}

const char* kSink = R"(
import http.server, sys
out = sys.argv[1] if len(sys.argv) > 1 else None
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers['Content-Length'])
        f = open(out, 'wb') if out else None
        while n > 0:
            b = self.rfile.read(min(n, 262144))
            if not b: break
            n -= len(b)
            if f: f.write(b)
        if f: f.close()
        self.send_response(200); self.send_header('Content-Length', '2'); self.end_headers(); self.wfile.write(b'ok')
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_port, flush=True)
s.serve_forever()
)";

void BM_LanUpload(benchmark::State& state)
{
    const QString file = benchFile();
    const double bytes = double(QFileInfo(file).size());
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/lan-bench-XXXXXX"));
    double seconds = 0;
    double peakMiB = 0;
    int runs = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            LanImportServiceOptions options;
            options.addresses = []() { return QStringList{QStringLiteral("127.0.0.1")}; };
            auto accept = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
            LanImportService service(accept, LanImportLabels{}, folder.path(), options);
            runTask(service.start(0));
            QFile clear(QStringLiteral("/proc/self/clear_refs"));
            if (clear.open(QIODevice::WriteOnly)) {
                clear.write("5");
            }
            const double before = kilobytesOf(statusOf(QCoreApplication::applicationPid()), "VmRSS:");
            const double taken = post(file, service.urls().first() + QStringLiteral("upload?name=big.pdf&mode=novel&id=b"));
            const double peak = kilobytesOf(statusOf(QCoreApplication::applicationPid()), "VmHWM:");
            runAwait(service.stop());
            if (taken < 0) {
                state.SkipWithError("the upload failed");
                return;
            }
            seconds += taken;
            peakMiB += (peak - before) / 1024.0;
        } else {
            QProcess sink;
            QStringList arguments{"-c", kSink};
            if (state.range(0) == 2) {
                arguments.append(folder.filePath(QStringLiteral("sink.bin")));
            }
            sink.start(QStringLiteral("python3"), arguments);
            processEventsUntil([&sink]() { return sink.canReadLine(); });
            const QString port = QString::fromLatin1(sink.readLine().trimmed());
            const double before = kilobytesOf(statusOf(sink.processId()), "VmRSS:");
            const double taken = post(file, QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/upload"));
            const double peak = kilobytesOf(statusOf(sink.processId()), "VmHWM:");
            sink.kill();
            sink.waitForFinished();
            QFile::remove(folder.filePath(QStringLiteral("sink.bin")));
            if (taken < 0) {
                state.SkipWithError("the upload to the sink failed");
                return;
            }
            seconds += taken;
            peakMiB += (peak - before) / 1024.0;
        }
        ++runs;
    }
    state.counters["MiB_per_s"] = bytes / (1 << 20) / (seconds / runs);
    state.counters["peak_rss_added_MiB"] = peakMiB / runs;
    state.SetLabel(state.range(0) == 0 ? "LAN import server" : state.range(0) == 1 ? "python sink, discarding"
                                                                                    : "python sink, writing");
}
// Turn about, so a slower stretch of the machine hits both.
BENCHMARK(BM_LanUpload)->Arg(0)->Arg(1)->Arg(2)->Arg(0)->Arg(1)->Arg(2)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
