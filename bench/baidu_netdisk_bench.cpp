// Baidu Netdisk against its stand-in (scripts/services/cloud-standins.sh, started here on
// 127.0.0.1 over HTTPS), in requests and bytes from the stand-in's log:
// - 100 range reads of 64 KiB spread over one 200 MB file: the link is looked up once
//   ("filemetas") and resolved once (the redirect probe), then every range goes straight
//   to the file server; next to `curl` fetching the whole file through the same link.
// - uploading a 100 MiB file of which the service already holds the first 12 of its 25
//   blocks: only the 13 missing blocks travel; next to `curl` posting the whole file as
//   one part to the same upload route.
// Times include the stand-in (python) and, for ours, the hash pass over the local file.
#include "app/service/cloud/baidu_netdisk_service.h"
#include "bench/cloud_standins_process.h"
#include "bench/peer_tools.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// Decimal megabytes: 200,000,000 bytes, unlike the binary sizes below.
constexpr qint64 bigFile = 200 * 1000 * 1000;
constexpr int rangeReads = 100;
// 65,536 bytes, so the hundred reads fetch 6,553,600 bytes together, about 3% of the file.
constexpr qint64 rangeSize = 64 * 1024;
// 104,857,600 bytes, which is exactly 25 blocks of 4 MiB, so the upload has no short last block.
constexpr qint64 uploadSize = qint64(100) << 20;
// Blocks 0 to 11, or 50,331,648 bytes. The remaining 13 blocks, 54,525,952 bytes, have to be sent.
constexpr qint64 heldBlocks = 12;

// Counts the log entries whose field holds exactly this string. An entry without the field reads
// as an empty string and so does not match the names asked for here.
int countOf(const QList<QJsonObject>& log, const QString& key, const QString& value)
{
    return int(std::count_if(log.begin(), log.end(), [&](const QJsonObject& entry) {
        return entry.value(key).toString() == value;
    }));
}

// The stand-in's `pattern`: each 4 MiB block starts with its index, the rest counts by offset.
void writeBaiduPattern(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(BaiduNetdiskService::blockSize, '\0');
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = char(i & 0xff);
    }
    // Only the first eight bytes change from block to block; the rest of the buffer is reused. A
    // size of zero writes nothing.
    for (qint64 index = 0; index * BaiduNetdiskService::blockSize < size; ++index) {
        for (int b = 0; b < 8; ++b) {
            // Big-endian, highest byte first: index 258 (0x0102) gives six zero bytes, then 1 at b
            // = 6 (shift 8) and 2 at b = 7 (shift 0).
            block[b] = char((quint64(index) >> (8 * (7 - b))) & 0xff);
        }
        // Cuts the last block to what remains: a size of 10 MiB would be written as 4, 4 and 2
        // MiB.
        file.write(block.left(qsizetype(std::min<qint64>(block.size(), size - index * BaiduNetdiskService::blockSize))));
    }
}

struct BaiduAccount {
    BaiduOAuthResult tokens = BaiduOAuthResult::fromJson(
        CloudStandins::control(QStringLiteral("/__account"), {{QStringLiteral("provider"), QStringLiteral("baidu_netdisk")}}));

    // Makes a new connector on each call, so nothing one connector has looked up carries over to
    // the next. Gives null when the connection fails, which callers must check.
    std::unique_ptr<BaiduNetdiskService> connected() const
    {
        BaiduNetdiskService::Options options;
        options.endpoints = CloudStandins::baiduEndpoints();
        options.http = CloudStandins::trusting();
        auto drive = std::make_unique<BaiduNetdiskService>(options);
        const BaiduNetdiskCredentials credentials = BaiduNetdiskCredentials::fromResult(
            tokens, CloudStandins::base(), QStringLiteral("bench"), QStringLiteral("/"));
        if (!runTask(drive->connectWithCredentials(credentials))) {
            return nullptr;
        }
        return drive;
    }

    // A direct API call, outside what is measured.
    QJsonObject call(const QByteArray& method, const QString& route, const QString& name,
                     const QList<std::pair<QString, QString>>& query, const QList<std::pair<QString, QString>>& form = {}) const
    {
        // A client of its own, so the call leaves the measured connector's state alone.
        CloudHttpClient client(CloudStandins::trusting());
        CloudHttpRequest request;
        request.method = method;
        // Two different methods meet here: the HTTP verb goes into the request, while the API's
        // operation name travels as the query field "method", beside the token.
        QList<std::pair<QString, QString>> all{{QStringLiteral("method"), name}, {QStringLiteral("access_token"), tokens.accessToken}};
        all.append(query);
        request.url = QUrl::fromEncoded(CloudStandins::base().toUtf8() + route.toUtf8() + '?' + CloudHttpClient::formEncoded(all));
        // Without form fields the request has neither body nor content type, as the GET calls
        // need.
        if (!form.isEmpty()) {
            request.body = CloudHttpClient::formEncoded(form);
            request.headers.append({QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")});
        }
        // An answer that is not a JSON object becomes an empty object, and the callers' lookups
        // then give empty strings or zeros.
        return QJsonDocument::fromJson(runTask(client.send(request)).body).object();
    }
};

void BM_BaiduHundredRangeReadsOf200MB(benchmark::State& state)
{
    if (!standins().error.empty()) {
        state.SkipWithError(standins().error.c_str());
        return;
    }
    CloudStandins::reset();
    CloudStandins::control(QStringLiteral("/__pattern"), {{QStringLiteral("service"), QStringLiteral("baidu")},
                                                           {QStringLiteral("path"), QStringLiteral("/books/big.cbz")},
                                                           {QStringLiteral("size"), double(bigFile)}});
    const BaiduAccount account;
    PeerTimes times;
    Traffic traffic;
    QList<QJsonObject> log;
    qint64 read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<BaiduNetdiskService> drive = account.connected(); // a cold connector each time
        // Cleared after connecting, so the requests of the connection itself are not counted.
        CloudStandins::control(QStringLiteral("/__reset_log"));
        state.ResumeTiming();
        // A separate stopwatch beside the library's timing: its seconds go to PeerTimes, to be set
        // against the curl run of the same round.
        QElapsedTimer timer;
        timer.start();
        read = 0;
        // Without a connector no range is read, so the sum stays 0 and the check after the loop
        // reports the failure.
        for (int i = 0; drive && i < rangeReads; ++i) {
            // Spreads the starts evenly from the first byte to the last possible range: i = 0
            // starts at 0, i = 1 at 2,019,540 and i = 99 at 199,934,464, whose range ends on the
            // file's last byte, 199,999,999. The ranges never overlap. The product reaches about
            // 19.8 billion, so it needs 64 bits.
            const qint64 start = (bigFile - rangeSize) * i / (rangeReads - 1);
            // The end is inclusive, hence the -1 for exactly 64 KiB.
            read += runTask(drive->readFileRange(QStringLiteral("/books/big.cbz"), start, start + rangeSize - 1)).size();
        }
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        // Traffic and log are taken before the peer's calls, which would otherwise be counted as
        // ours.
        traffic = trafficSinceReset();
        log = CloudStandins::log();
        // The peer: the same link (looked up outside the timing), then the whole file.
        const QJsonObject listing = account.call("GET", QStringLiteral("/rest/2.0/xpan/file"), QStringLiteral("list"),
                                                 {{QStringLiteral("dir"), QStringLiteral("/books")}, {QStringLiteral("start"), QStringLiteral("0")},
                                                  {QStringLiteral("limit"), QStringLiteral("1000")}});
        // The link takes two steps: the folder listing gives the file's id, and "filemetas" turns
        // that id into a link. The pattern file is taken as the first entry of /books.
        const qint64 fsId = qint64(listing.value(QStringLiteral("list")).toArray().first().toObject().value(QStringLiteral("fs_id")).toDouble());
        const QJsonObject metas = account.call("GET", QStringLiteral("/rest/2.0/xpan/multimedia"), QStringLiteral("filemetas"),
                                               {{QStringLiteral("fsids"), QStringLiteral("[%1]").arg(fsId)}, {QStringLiteral("dlink"), QStringLiteral("1")}});
        const QString dlink = metas.value(QStringLiteral("list")).toArray().first().toObject().value(QStringLiteral("dlink")).toString();
        // With -L curl follows the link's redirect, and with -f an HTTP error makes it fail
        // instead of passing for a download. The token is appended with "&" because the link
        // already carries a query.
        times.addPeer("curl_whole", timeTool(QStringLiteral("curl"),
                                             {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-L"), QStringLiteral("-o"),
                                              QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
                                              qEnvironmentVariable("TARVO_TEST_CLOUD_CA"),
                                              dlink + QStringLiteral("&access_token=") + account.tokens.accessToken}));
        state.ResumeTiming();
    }
    // The sum restarts in each round, so this checks the last round: 100 × 65,536 = 6,553,600
    // bytes.
    if (read != rangeReads * rangeSize) {
        state.SkipWithError("short range reads");
        return;
    }
    // These counters describe the last round only, as traffic and log are overwritten each time;
    // they are not sums over the three rounds.
    state.counters["requests"] = traffic.requests;
    state.counters["bytes"] = traffic.bytes;
    state.counters["filemetas"] = countOf(log, QStringLiteral("method_name"), QStringLiteral("filemetas"));
    state.counters["probes"] = countOf(log, QStringLiteral("method"), QStringLiteral("HEAD"));
    state.counters["listings"] = countOf(log, QStringLiteral("method_name"), QStringLiteral("list"));
    // The peer's counts are fixed values, not read from the log.
    state.counters["curl_whole_requests"] = 2; // the link's redirect, then the file
    state.counters["curl_whole_bytes"] = double(bigFile);
    times.report(state, "curl_whole includes its process start; its link lookup is not timed");
}
// Real time is used because much of the work is waiting for another process, which this process's
// CPU time would not show.
BENCHMARK(BM_BaiduHundredRangeReadsOf200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BaiduUploadOf100MiBHalfHeld(benchmark::State& state)
{
    if (!standins().error.empty()) {
        state.SkipWithError(standins().error.c_str());
        return;
    }
    // The folder and the file in it are deleted when the function returns, on the error path too.
    QTemporaryDir folder(ramFolder() + QStringLiteral("/tarvo-baidu-bench-XXXXXX"));
    const QString local = folder.filePath(QStringLiteral("upload.bin"));
    // Written once before the loop, as the rounds only read it.
    writeBaiduPattern(local, uploadSize);
    PeerTimes times;
    Traffic traffic;
    QList<QJsonObject> log;
    bool stored = false;
    for (auto _ : state) {
        state.PauseTiming();
        // The service holds the first blocks as part of another file, each time afresh.
        CloudStandins::reset();
        // 12 × 4 MiB of the same pattern, so these blocks are identical to blocks 0 to 11 of the
        // local file, though stored under another path.
        CloudStandins::control(QStringLiteral("/__pattern"),
                               {{QStringLiteral("service"), QStringLiteral("baidu")}, {QStringLiteral("path"), QStringLiteral("/held.bin")},
                                {QStringLiteral("size"), double(heldBlocks * BaiduNetdiskService::blockSize)}});
        const BaiduAccount account;
        const std::unique_ptr<BaiduNetdiskService> drive = account.connected();
        CloudStandins::control(QStringLiteral("/__reset_log"));
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        // Without a connector nothing is uploaded; the listing then lacks the file and the run
        // ends as an error.
        if (drive) {
            runTask(drive->uploadFile(QStringLiteral("/upload.bin"), local, CancelToken()));
        }
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        traffic = trafficSinceReset();
        log = CloudStandins::log();
        const QJsonArray listed = account.call("GET", QStringLiteral("/rest/2.0/xpan/file"), QStringLiteral("list"),
                                               {{QStringLiteral("dir"), QStringLiteral("/")}, {QStringLiteral("start"), QStringLiteral("0")},
                                                {QStringLiteral("limit"), QStringLiteral("1000")}})
                                      .value(QStringLiteral("list")).toArray();
        // Success is judged by the service's listing, not by the upload's return value: the path
        // must be there with exactly 104,857,600 bytes. The content is not compared.
        stored = std::any_of(listed.begin(), listed.end(), [](const QJsonValue& entry) {
            return entry.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/upload.bin") &&
                   qint64(entry.toObject().value(QStringLiteral("size")).toDouble()) == uploadSize;
        });
        // The peer: the whole file in one part to the same route, under an upload id of its own.
        const QJsonObject precreate = account.call(
            "POST", QStringLiteral("/rest/2.0/xpan/file"), QStringLiteral("precreate"), {},
            {{QStringLiteral("path"), QStringLiteral("/curl.bin")}, {QStringLiteral("size"), QString::number(uploadSize)},
             {QStringLiteral("isdir"), QStringLiteral("0")}, {QStringLiteral("autoinit"), QStringLiteral("1")},
             {QStringLiteral("block_list"), QStringLiteral("[\"00000000000000000000000000000000\"]")}});
        // Part number 0 is the only part, and the upload id ties it to the precreate call above.
        const QByteArray query = CloudHttpClient::formEncoded(
            {{QStringLiteral("method"), QStringLiteral("upload")}, {QStringLiteral("access_token"), account.tokens.accessToken},
             {QStringLiteral("type"), QStringLiteral("tmpfile")}, {QStringLiteral("path"), QStringLiteral("/curl.bin")},
             {QStringLiteral("uploadid"), precreate.value(QStringLiteral("uploadid")).toString()},
             {QStringLiteral("partseq"), QStringLiteral("0")}});
        // -F posts the file as a multipart form, and the query built above is added to the
        // address.
        times.addPeer("curl_whole", timeTool(QStringLiteral("curl"),
                                             {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                              QStringLiteral("--cacert"), qEnvironmentVariable("TARVO_TEST_CLOUD_CA"),
                                              QStringLiteral("-F"), QStringLiteral("file=@") + local,
                                              CloudStandins::base() + QStringLiteral("/rest/2.0/pcs/superfile2?") + QString::fromLatin1(query)}));
        state.ResumeTiming();
    }
    if (!stored) {
        state.SkipWithError("the upload did not arrive whole");
        return;
    }
    state.counters["requests"] = traffic.requests;
    state.counters["sent_bytes"] = traffic.sent;
    // 13 when just the missing blocks travel: 25 in the file less the 12 held.
    state.counters["blocks_sent"] = countOf(log, QStringLiteral("method_name"), QStringLiteral("upload"));
    state.counters["curl_whole_requests"] = 1;
    state.counters["curl_whole_sent_bytes"] = double(uploadSize);
    times.report(state, "ours includes hashing the local file; curl_whole includes its process start");
}
BENCHMARK(BM_BaiduUploadOf100MiBHalfHeld)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
