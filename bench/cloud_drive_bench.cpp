// OneDrive and Dropbox against their stand-ins (scripts/services/cloud-standins.sh, started
// here on 127.0.0.1 over HTTPS): the requests and bytes a listing of 10,000 items costs
// (Graph pages of 200, Dropbox pages of up to 2,000), and 100 range reads of 64 KiB from
// one 8 MiB file, whose download address the connector reuses, next to `curl` fetching the
// same file whole from a fresh address. Requests and bytes come from the stand-ins' log:
// API calls and download-host reads, answer bytes as sent.
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/one_drive_service.h"
#include "bench/cloud_standins_process.h"
#include "bench/peer_tools.h"
#include "tests/app/service/cloud/cloud_standins.h"

#include <QTemporaryDir>

namespace {

constexpr int listingItems = 10000;
constexpr qint64 bookSize = qint64(8) << 20;
constexpr int rangeReads = 100;
constexpr qint64 rangeSize = 64 * 1024;

template <typename Drive>
void listTenThousand(benchmark::State& state, const QString& provider, const QString& service)
{
    if (!standins().error.empty()) {
        state.SkipWithError(standins().error.c_str());
        return;
    }
    CloudStandins::reset();
    CloudStandins::configure({{QStringLiteral("page_size"), provider == QLatin1String("onedrive") ? 200 : 2000}});
    CloudStandins::control(QStringLiteral("/__seed"), {{QStringLiteral("service"), service},
                                                        {QStringLiteral("folder"), QStringLiteral("/books")},
                                                        {QStringLiteral("count"), listingItems}});
    StandinDriveAccount account(provider);
    Drive drive(QStringLiteral("/"), account.session, CloudStandins::endpoints(), CloudStandins::trusting());
    qsizetype listed = 0;
    Traffic traffic;
    for (auto _ : state) {
        CloudStandins::control(QStringLiteral("/__reset_log"));
        listed = runTask(drive.listFiles(QStringLiteral("/books"))).size();
        state.PauseTiming();
        traffic = trafficSinceReset();
        state.ResumeTiming();
    }
    if (listed != listingItems) {
        state.SkipWithError("the listing missed items");
        return;
    }
    state.counters["entries"] = double(listed);
    state.counters["requests"] = traffic.requests;
    state.counters["bytes"] = traffic.bytes;
}

void BM_OneDriveListing10000(benchmark::State& state)
{
    listTenThousand<OneDriveService>(state, QStringLiteral("onedrive"), QStringLiteral("graph"));
}
BENCHMARK(BM_OneDriveListing10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DropboxListing10000(benchmark::State& state)
{
    listTenThousand<DropboxService>(state, QStringLiteral("dropbox"), QStringLiteral("dropbox"));
}
BENCHMARK(BM_DropboxListing10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OneDriveHundredRangeReads(benchmark::State& state)
{
    if (!standins().error.empty()) {
        state.SkipWithError(standins().error.c_str());
        return;
    }
    CloudStandins::reset();
    CloudStandins::put(QStringLiteral("graph"), QStringLiteral("/book.cbz"), QByteArray(bookSize, 'b'));
    StandinDriveAccount account(QStringLiteral("onedrive"));
    OneDriveService drive(QStringLiteral("/"), account.session, CloudStandins::endpoints(), CloudStandins::trusting());
    PeerTimes times;
    Traffic traffic;
    qint64 read = 0;
    for (auto _ : state) {
        CloudStandins::control(QStringLiteral("/__reset_log"));
        QElapsedTimer timer;
        timer.start();
        read = 0;
        for (int i = 0; i < rangeReads; ++i) {
            const qint64 start = (bookSize - rangeSize) * i / (rangeReads - 1);
            read += runTask(drive.readFileRange(QStringLiteral("/book.cbz"), start, start + rangeSize - 1)).size();
        }
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        traffic = trafficSinceReset();
        // The peer: one fresh address, then the whole file.
        const QJsonObject item = QJsonDocument::fromJson(runTask(drive.request({"GET", QUrl(drive.itemUrl(QStringLiteral("/book.cbz")))})).body).object();
        const QString link = item.value(QStringLiteral("@microsoft.graph.downloadUrl")).toString();
        times.addPeer("curl_whole", timeTool(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                                                       QStringLiteral("--cacert"), qEnvironmentVariable("TARVO_TEST_CLOUD_CA"), link}));
        state.ResumeTiming();
    }
    if (read != rangeReads * rangeSize) {
        state.SkipWithError("short range reads");
        return;
    }
    state.counters["requests"] = traffic.requests;
    state.counters["bytes"] = traffic.bytes;
    state.counters["curl_whole_requests"] = 2; // the item for its address, then the file
    state.counters["curl_whole_bytes"] = double(bookSize);
    times.report(state, "curl_whole includes its process start");
}
BENCHMARK(BM_OneDriveHundredRangeReads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
