// A book server's series of 500 books (bench/komga_series_server.py, the documented Komga
// routes on loopback): the requests and time from opening the series page to its first
// painted grid, next to curl fetching the same book listing. The page asks for the
// series, its books and the latest read book; curl only for the books.
//
//   build/release/bench/komga_series_bench
#include "app/database_controller/database_controller.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/catalogue_connector_factory.h"
#include "app/service/main_controller.h"
#include "app/user_page/komga_series_page.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "bench/python_standin_server.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>

namespace {

PythonStandinServer& komgaSeriesServer()
{
    static PythonStandinServer instance(QStringLiteral("komga_series_server.py"));
    return instance;
}

// A grid that tells when it was painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return false;
    }
};

void BM_KomgaSeriesPageFirstGridPaint(benchmark::State& state)
{
    PythonStandinServer& server = komgaSeriesServer();
    if (server.base().isEmpty()) {
        state.SkipWithError("the Komga stand-in did not start (python3?)");
        return;
    }
    QTemporaryDir preferences;
    runAwait(S::load(LocaleCode(QStringLiteral("en")))); // the page's header and buttons
    runTask(DatabaseController::instance().database());
    MainController::setCachedPrefs(runTask(PreferencesStore::open(preferences.filePath(QStringLiteral("p.ini")))));
    ControllerRegistry::instance().put(std::make_unique<MainController>());
    const std::shared_ptr<CloudInterface> komga = createCatalogueConnector(QStringLiteral("komga"));
    runTask(komga->connect(server.base(), QString(), QStringLiteral("api-key")));
    // The mount controller is in place before the stream controller looks for it.
    fakeStreamMounts().anyMount = komga;
    auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    CloudMount mount{QStringLiteral("4"), QStringLiteral("Komga"), QStringLiteral("komga")};
    mount.url = server.base();
    mount.libraryPath = QStringLiteral("/libraries/L1");
    runTask(stream->connectToMount(mount));
    if (stream->listing().entries().isEmpty()) {
        // Said at once: without its series the page has no grid to paint.
        const std::string why = ("the library lists no series: " + stream->listing().error().value_or(QString())).toStdString();
        state.SkipWithError(why.c_str());
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
        return;
    }
    const CloudFileInfo series = stream->listing().entries().value(0);
    int requests = 0;
    qint64 bytes = 0;
    int books = 0;
    for (auto _ : state) {
        // Asking the server for its counts starts a process: not part of the page's time.
        state.PauseTiming();
        const int before = server.requests();
        const qint64 bytesBefore = server.bytesServed();
        state.ResumeTiming();
        KomgaSeriesPage page(*stream, {series, mount, std::nullopt});
        page.resize(1200, 900);
        page.show();
        PaintWatch watch;
        processEventsUntil([&]() {
            if (page.grid() && !page.grid()->viewport()->property("watched").toBool()) {
                page.grid()->viewport()->installEventFilter(&watch);
                page.grid()->viewport()->setProperty("watched", true);
            }
            return watch.painted;
        });
        state.PauseTiming();
        books = int(page.books().size());
        requests = server.requests() - before; // the count requests are not counted
        bytes = server.bytesServed() - bytesBefore;
        stream->cancelTransientLoads();
        state.ResumeTiming();
    }
    state.counters["books"] = books;
    state.counters["requests"] = requests;
    state.counters["bytes"] = double(bytes);
    ControllerRegistry::instance().clear();
    MainController::setCachedPrefs(nullptr);
}
BENCHMARK(BM_KomgaSeriesPageFirstGridPaint)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: curl fetching the series' book listing alone.
void BM_CurlKomgaSeriesBooks(benchmark::State& state)
{
    PythonStandinServer& server = komgaSeriesServer();
    if (server.base().isEmpty()) {
        state.SkipWithError("the Komga stand-in did not start (python3?)");
        return;
    }
    qint64 bytes = 0;
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-s", "--noproxy", "*", "-H", "X-API-Key: api-key",
                                            server.base() + QStringLiteral("/api/v1/series/S/books?unpaged=true")});
        curl.waitForFinished();
        bytes = curl.readAllStandardOutput().size();
    }
    state.counters["bytes"] = double(bytes);
    state.counters["requests"] = 1;
}
BENCHMARK(BM_CurlKomgaSeriesBooks)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
