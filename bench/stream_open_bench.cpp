// "Start Reading" on a remote book's details, to its first page, over rclone's WebDAV on
// 127.0.0.1: the open of StreamBookOpenService (the book's description, its row, the
// revision, then the reader of its kind) with streaming on (read by ranges) and off (the
// whole file downloaded into the stream cache first, then opened from it). Books: a
// 244 MB CBZ (Info-ZIP zip, stored, 100 copies of a 2.4 MB noise JPEG made by ImageMagick)
// and a 122 MB PDF (img2pdf, 50 pages of the same JPEG). "First page": the comic source's
// first image read and decoded; the PDF opened by the PDF reader's controller and its first
// page drawn 1080 px wide by its render service, both for either way, so the two ways do
// the same work apart from what crosses the wire. The peer is `curl` fetching the
// whole file, as a reader without ranges must.
// Counters: median ms (ours), ms of curl, MB the server sent us and MB curl moved.
#include "app/database_controller/database_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "platform/page_navigator.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/async_test.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString openBenchUser = QStringLiteral("tarvo");
const QString openBenchPassword = QStringLiteral("bench-secret");

bool runOpenBenchTool(const QString& tool, const QStringList& arguments, const QString& folder = {})
{
    QProcess process;
    if (!folder.isEmpty()) {
        process.setWorkingDirectory(folder);
    }
    process.start(tool, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Counts the bytes the server sends, by ranges or as a download.
class OpenBenchWebdav : public WebdavService {
public:
    qint64 bytes = 0;
    using WebdavService::readFileRange;
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token) override
    {
        QByteArray reply = co_await WebdavService::readFileRange(path, start, end, token);
        bytes += reply.size();
        co_return reply;
    }
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) override
    {
        co_await WebdavService::downloadFile(remotePath, localPath, token, onProgress);
        bytes += QFileInfo(localPath).size();
    }
};

struct OpenShelf {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/tarvo-open-bench-XXXXXX")};
    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/tarvo-open-home-XXXXXX")}; // preferences and documents
    RcloneWebdavServer rclone;
    StreamBookController* stream = nullptr;
    std::string error;
    std::optional<ReaderPageRequest> opened;
    // Left to the process's end: it must not outlive the application object.
    PageNavigator* navigator = new PageNavigator();

    OpenShelf()
    {
        for (const char* tool : {"rclone", "zip", "convert", "img2pdf", "curl"}) {
            if (!hasTool(QString::fromLatin1(tool))) {
                error = std::string(tool) + " missing";
                return;
            }
        }
        QTemporaryDir pages;
        const QString jpeg = pages.filePath(QStringLiteral("noise.jpg"));
        if (!runOpenBenchTool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("1400x1900"),
                                                          QStringLiteral("xc:gray"), QStringLiteral("+noise"),
                                                          QStringLiteral("Random"), QStringLiteral("-quality"),
                                                          QStringLiteral("97"), jpeg})) {
            error = "convert failed";
            return;
        }
        QStringList names;
        for (int i = 0; i < 100; ++i) {
            names.append(QStringLiteral("%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
            QFile::copy(jpeg, pages.filePath(names.last()));
        }
        runOpenBenchTool(QStringLiteral("zip"), QStringList{"-q", "-0", root.filePath("comic.cbz")} + names, pages.path());
        runOpenBenchTool(QStringLiteral("img2pdf"), names.mid(0, 50) + QStringList{"-o", root.filePath("book.pdf")},
                         pages.path());
        rclone.start(root.path(), openBenchUser, openBenchPassword);
        error = rclone.error;
        if (!error.empty()) {
            return;
        }
        MainController::setCachedPrefs(runTask(PreferencesStore::open(home.filePath(QStringLiteral("p.ini")))));
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        runTask(DatabaseController::instance().database());
        auto db = runTask(DatabaseController::instance().database());
        runTask(db->execute(QStringLiteral("INSERT INTO CloudMounts (mount_id, alias, type) VALUES (1, 'bench', 'webdav')")));
        auto made = std::make_unique<StreamBookController>();
        made->setDocumentsPath(home.filePath(QStringLiteral("documents")));
        QDir().mkpath(made->documentsPath());
        stream = ControllerRegistry::instance().put(std::move(made));
        auto root = std::make_shared<FakeStreamCloud>();
        root->putFolder(QStringLiteral("/"), {});
        fakeStreamMounts().anyMount = root;
        ReaderBookRoute::setNavigator(navigator);
        BookInfoStreamServices::install(std::make_shared<StreamBookOpenService>());
        for (const ReaderPageRequest::Kind kind : {ReaderPageRequest::Kind::comic, ReaderPageRequest::Kind::pdf}) {
            ReaderPages::setBuilder(kind, [this](const ReaderPageRequest& request) -> QWidget* {
                opened = request;
                return new QWidget();
            });
        }
    }
    qint64 size(const QString& name) const { return QFileInfo(root.filePath(name)).size(); }
};

OpenShelf& openShelf()
{
    static OpenShelf instance;
    return instance;
}

// The open up to the reader, then the reader's first page.
QCoro::Task<bool> openToFirstPage(OpenShelf* shelf, CloudMount mount, CloudFileInfo file, QString mode)
{
    shelf->opened.reset();
    BookInfoStreamServices::OpenRequest request;
    request.file = file;
    request.mount = mount;
    request.mode = mode;
    request.modeChosen = true;
    request.availableModes = {mode};
    request.cancelled = [] { return false; };
    co_await BookInfoStreamServices::installed()->startStreamRead(request);
    if (!shelf->opened) {
        co_return false;
    }
    const ReaderPageRequest reader = *shelf->opened;
    if (reader.streamComic) {
        const std::optional<QByteArray> first = co_await reader.streamComic->loadImageSync(0);
        reader.streamComic->dispose();
        co_return first && !QImage::fromData(*first).isNull();
    }
    PdfReadPageController pdf;
    if (reader.streamCloud) {
        co_await pdf.initStreamDirectData(reader.streamCloud, reader.remotePath, reader.remoteFileSize, reader.book,
                                          *reader.streamBook, 0, reader.cacheRevision, reader.streamCache);
    } else {
        co_await pdf.initStreamData(reader.filePath, reader.book, *reader.streamBook, 0);
    }
    bool ok = pdf.pageCount() > 0 && !pdf.errorMessage();
    if (ok) {
        const std::optional<QImage> page = co_await pdf.renderService().renderPage(0, 1080);
        ok = page && !page->isNull();
    }
    pdf.onClose();
    co_return ok;
}

void runStreamOpen(benchmark::State& state, const QString& name, const QString& mode, bool streaming)
{
    OpenShelf& shelf = openShelf();
    if (!shelf.error.empty()) {
        state.SkipWithError(shelf.error.c_str());
        return;
    }
    CloudMount mount;
    mount.id = QStringLiteral("1");
    mount.type = QStringLiteral("webdav");
    mount.url = shelf.rclone.base;
    mount.streamEnabled = streaming;
    mount.streamCacheSize = 2048;
    runTask(shelf.stream->connectToMount(mount));
    CloudFileInfo file;
    file.name = name;
    file.path = QLatin1Char('/') + name;
    file.size = shelf.size(name);
    PeerTimes times;
    qint64 bytes = 0;
    for (auto _ : state) {
        // Nothing kept from the last round: every open starts cold.
        QDir(shelf.stream->documentsPath() + QStringLiteral("/stream_cache")).removeRecursively();
        auto cloud = std::make_shared<OpenBenchWebdav>();
        if (!runTask(cloud->connect(shelf.rclone.base, openBenchUser, openBenchPassword))) {
            state.SkipWithError("connect failed");
            return;
        }
        shelf.stream->setConnector(cloud);
        QElapsedTimer timer;
        timer.start();
        const bool ok = runTask(openToFirstPage(&shelf, mount, file, mode));
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        if (!ok) {
            state.SkipWithError("the first page was not reached");
            return;
        }
        bytes = cloud->bytes;
        times.addPeer("curl", timeTool(QStringLiteral("curl"),
                                       {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("-u"), openBenchUser + QLatin1Char(':') + openBenchPassword,
                                        shelf.rclone.base + name}));
    }
    times.report(state);
    state.counters["server_MB"] = double(bytes) / 1e6;
    state.counters["curl_MB"] = double(file.size) / 1e6; // the whole file, as curl fetches it
}

void BM_StartReadingCbzByRanges(benchmark::State& state) { runStreamOpen(state, "comic.cbz", "comic", true); }
void BM_StartReadingCbzDownloaded(benchmark::State& state) { runStreamOpen(state, "comic.cbz", "comic", false); }
void BM_StartReadingPdfByRanges(benchmark::State& state) { runStreamOpen(state, "book.pdf", "pdf", true); }
void BM_StartReadingPdfDownloaded(benchmark::State& state) { runStreamOpen(state, "book.pdf", "pdf", false); }

} // namespace

BENCHMARK(BM_StartReadingCbzByRanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StartReadingCbzDownloaded)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StartReadingPdfByRanges)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StartReadingPdfDownloaded)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
