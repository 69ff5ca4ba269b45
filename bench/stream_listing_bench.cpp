// Selecting a WebDAV library of 5,000 books (rclone serving a folder of empty EPUB, PDF and
// CBZ names on 127.0.0.1): from `connectToMount` to the first paint of the stream grid, and
// to the sorted listing with every book's row stored. The mount is connected through the
// real path (the mount controller hands over a connected WebDAV connector). The peer is
// `rclone lsf` of the same folder over the same server: one PROPFIND and its parse, no
// rows and no sort, so it is the floor of what a listing costs.
// Counters: median ms (ours, to the grid and to the sorted listing), ms of rclone lsf.
#include "app/database_controller/database_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "app/ui/library/stream_library_view.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString listingBenchUser = QStringLiteral("tarvo");
const QString listingBenchPassword = QStringLiteral("bench-secret");
constexpr int listingBenchBooks = 5000;

QString listingBenchObscured(const QString& password)
{
    QProcess process;
    process.start(QStringLiteral("rclone"), {QStringLiteral("obscure"), password});
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

struct ListingShelf {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/tarvo-listing-bench-XXXXXX")};
    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/tarvo-listing-home-XXXXXX")};
    RcloneWebdavServer rclone;
    StreamBookController* stream = nullptr;
    std::string error;

    ListingShelf()
    {
        if (!hasTool(QStringLiteral("rclone"))) {
            error = "rclone missing";
            return;
        }
        QDir(root.path()).mkpath(QStringLiteral("Books"));
        static const char* kinds[] = {"epub", "pdf", "cbz"};
        for (int i = 0; i < listingBenchBooks; ++i) {
            QFile file(root.filePath(QStringLiteral("Books/Book %1 of the shelf.%2").arg(i).arg(QLatin1String(kinds[i % 3]))));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(1 + i % 97, 'x'));
        }
        rclone.start(root.path(), listingBenchUser, listingBenchPassword);
        error = rclone.error;
        if (!error.empty()) {
            return;
        }
        MainController::setCachedPrefs(runTask(PreferencesStore::open(home.filePath(QStringLiteral("p.ini")))));
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        auto db = runTask(DatabaseController::instance().database());
        runTask(db->execute(QStringLiteral("INSERT INTO CloudMounts (mount_id, alias, type) VALUES (1, 'bench', 'webdav')")));
        auto made = std::make_unique<StreamBookController>();
        made->setDocumentsPath(home.filePath(QStringLiteral("documents")));
        QDir().mkpath(made->documentsPath());
        stream = ControllerRegistry::instance().put(std::move(made));
    }
};

ListingShelf& listingShelf()
{
    static ListingShelf* shelf = new ListingShelf(); // lives to the process's end
    return *shelf;
}

void BM_SelectWebDavLibraryOf5000Books(benchmark::State& state)
{
    ListingShelf& shelf = listingShelf();
    if (!shelf.error.empty()) {
        state.SkipWithError(shelf.error.c_str());
        return;
    }
    CloudMount mount;
    mount.id = QStringLiteral("1");
    mount.type = QStringLiteral("webdav");
    mount.url = shelf.rclone.base;
    mount.account = listingBenchUser;
    mount.libraryPath = QStringLiteral("/Books/");
    PeerTimes toSorted;
    std::vector<double> toGrid;
    const QString obscured = listingBenchObscured(listingBenchPassword);
    for (auto _ : state) {
        auto cloud = std::make_shared<WebdavService>();
        if (!runTask(cloud->connect(shelf.rclone.base, listingBenchUser, listingBenchPassword))) {
            state.SkipWithError("connect failed");
            return;
        }
        fakeStreamMounts().anyMount = cloud;
        StreamLibraryView view(*shelf.stream, ControllerRegistry::instance().tryFind<MainController>());
        view.resize(1200, 800);
        view.show();
        std::optional<double> painted;
        QElapsedTimer timer;
        timer.start();
        QObject::connect(&shelf.stream->listing(), &StreamListing::entriesReset, &view, [&]() {
            if (!painted && !shelf.stream->listing().entries().isEmpty()) {
                view.rebuild();
                view.repaint();
                painted = double(timer.nsecsElapsed()) / 1e9;
            }
        });
        const bool connected = runTask(shelf.stream->connectToMount(mount));
        toSorted.addOurs(double(timer.nsecsElapsed()) / 1e9);
        if (!connected || shelf.stream->listing().entries().size() != listingBenchBooks) {
            state.SkipWithError("the listing did not arrive whole");
            return;
        }
        toGrid.push_back(painted.value_or(0));
        toSorted.addPeer("rclone_lsf", timeTool(QStringLiteral("rclone"),
                                                {QStringLiteral("lsf"), QStringLiteral("--config"), QStringLiteral("/dev/null"),
                                                 QStringLiteral("--webdav-url"), shelf.rclone.base, QStringLiteral("--webdav-user"),
                                                 listingBenchUser, QStringLiteral("--webdav-pass"), obscured,
                                                 QStringLiteral(":webdav:Books")}));
        shelf.stream->disconnect();
    }
    toSorted.report(state);
    std::sort(toGrid.begin(), toGrid.end());
    state.counters["first_grid_ms"] = toGrid.empty() ? 0 : toGrid[toGrid.size() / 2] * 1e3;
}

} // namespace

BENCHMARK(BM_SelectWebDavLibraryOf5000Books)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
