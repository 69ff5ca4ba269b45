// Titles and covers of 100 remote books of mixed formats (EPUB 3 of 3 MB, CBZ of 1.8 MB,
// PDF, AZW3, GBK TXT) on a WebDAV server (rclone, 127.0.0.1, basic auth), read by ranges
// through StreamMetadataService on WebdavService, against `rclone copy` of the same
// folder (a reader without range reads downloads every book first), and against the same
// metadata read of the same files on the local disk (LocalFileCloudAdapter: the work
// without the network). Counters: seconds of each, ours/peer, the bytes each moved, our
// requests, and how many books got a title and a cover.
#include "app/service/cloud/webdav_service.h"
#include "app/service/stream_reading/local_file_cloud_adapter.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "tests/support/async_test.h"
#include "tests/support/remote_book_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

// The same pair starts the server, connects our client and goes to `rclone copy`, so the three
// must agree.
const QString benchUser = QStringLiteral("tarvo");
const QString benchPassword = QStringLiteral("bench-secret");

// An empty `error` means the shelf is ready; with any other value the remaining fields may be half
// filled. `rclone` is declared after `root`, so it is destroyed first and the folder is removed
// only afterwards.
struct BookShelf {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/tarvo-metadata-bench-XXXXXX")};
    RcloneWebdavServer rclone;
    QStringList names;
    qint64 totalBytes = 0;
    std::string error;

    BookShelf()
    {
        if (!hasTool(QStringLiteral("rclone")) || !hasTool(QStringLiteral("zip"))) {
            error = "rclone or zip missing";
            return;
        }
        // Holds just the generated originals. It disappears when the constructor returns, by which
        // time the copies are in `root`.
        QTemporaryDir work;
        const QString epub = remote_books::makeLargeEpub(work.path(), QStringLiteral("book.epub"), true);
        const QString cbz = remote_books::makeLargeCbz(work.path());
        if (epub.isEmpty() || cbz.isEmpty()) {
            error = "zip failed";
            return;
        }
        // The counts add up to the shelf's size: 30 + 30 + 15 + 10 + 15 = 100. Books of one kind
        // are identical in content and differ in name alone.
        const QList<std::pair<QString, int>> kinds{{epub, 30},
                                                   {cbz, 30},
                                                   {QStringLiteral(TARVO_TEST_FIXTURES "/pdf/sixty_pages.pdf"), 15},
                                                   {QStringLiteral(TARVO_TEST_FIXTURES "/mobi/sample.azw3"), 10},
                                                   {QStringLiteral(TARVO_TEST_FIXTURES "/stream_metadata/gbk.txt"), 15}};
        for (const auto& [source, count] : kinds) {
            const QString extension = QFileInfo(source).suffix();
            for (int i = 0; i < count; ++i) {
                // Gives epub-00.epub to epub-29.epub, then cbz-00.cbz and so on. Two sources with
                // the same suffix would produce the same names, and QFile::copy does not
                // overwrite, so each kind needs its own extension.
                const QString name = QStringLiteral("%1-%2.%3").arg(extension).arg(i, 2, 10, QLatin1Char('0')).arg(extension);
                QFile::copy(source, root.filePath(name));
                names.append(name);
                totalBytes += QFileInfo(root.filePath(name)).size();
            }
        }
        rclone.start(root.path(), benchUser, benchPassword);
        error = rclone.error;
    }
};

BookShelf& bookShelf()
{
    // Built on the first call and kept until the program exits, so the books are made and the
    // server started once.
    static BookShelf instance;
    return instance;
}

// Tallies payload bytes and range reads on their way through, HTTP headers not included. The
// counters are never reset, so a new count needs a new object.
class CountingMetadataWebdav : public WebdavService {
public:
    qint64 bytes = 0;
    int requests = 0;
    using WebdavService::readFileRange;
    // The counters change after the awaited read, so a read that throws is not counted, while an
    // empty reply counts as one request of 0 bytes.
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token) override
    {
        QByteArray reply = co_await WebdavService::readFileRange(path, start, end, token);
        ++requests;
        bytes += reply.size();
        co_return reply;
    }
};

struct ShelfResult {
    int titled = 0;
    int covered = 0;
};

// One book after another, as the queue does with one fetch at a time.
ShelfResult readShelf(const BookShelf& shelf, const std::function<std::shared_ptr<CloudInterface>(const QString&)>& cloudFor,
                      const std::function<QString(const QString&)>& pathOf)
{
    ShelfResult result;
    for (const QString& name : shelf.names) {
        // A new service for each book; whether the connection is shared as well is up to
        // `cloudFor`.
        const StreamMetadataService service(cloudFor(name), false);
        // Taken from the shelf's folder on disk for both the remote and the local run, outside the
        // counted reads.
        const qint64 size = QFileInfo(shelf.root.filePath(name)).size();
        const StreamMetadataResult metadata = runTask(service.fetchMetadata(pathOf(name), name, size, QString(), false));
        result.titled += metadata.title.has_value() ? 1 : 0;
        result.covered += metadata.coverBytes.has_value() ? 1 : 0;
    }
    return result;
}

// rclone expects `--webdav-pass` in its own obscured form, not as plain text. The output ends in a
// newline, which must be trimmed before it can serve as an argument.
QString obscuredSecret(const QString& secret)
{
    QProcess obscure;
    obscure.start(QStringLiteral("rclone"), {QStringLiteral("obscure"), secret});
    obscure.waitForFinished(-1);
    return QString::fromLatin1(obscure.readAllStandardOutput()).trimmed();
}

void BM_RemoteTitlesAndCoversOfAHundredBooks(benchmark::State& state)
{
    BookShelf& shelf = bookShelf();
    if (!shelf.error.empty()) {
        state.SkipWithError(shelf.error.c_str());
        return;
    }
    QTemporaryDir downloads;
    // `:webdav:` is a remote described wholly by the flags, and the /dev/null config keeps the
    // user's own rclone settings out. The obscuring process runs here, before any timing.
    const QStringList rcloneCopy = {QStringLiteral("copy"), QStringLiteral(":webdav:"), downloads.path(),
                                    QStringLiteral("--webdav-url"), shelf.rclone.base, QStringLiteral("--webdav-user"),
                                    benchUser, QStringLiteral("--webdav-pass"), obscuredSecret(benchPassword),
                                    QStringLiteral("--config"), QStringLiteral("/dev/null")};
    PeerTimes times;
    qint64 fetched = 0;
    int requests = 0;
    ShelfResult remote;
    ShelfResult local;
    for (auto _ : state) {
        // A new client every round starts the counters at zero, and connecting comes before the
        // timer starts.
        auto webdav = std::make_shared<CountingMetadataWebdav>();
        if (!runTask(webdav->connect(shelf.rclone.base, benchUser, benchPassword))) {
            state.SkipWithError("connect failed");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        // Every book gets the same connection, and its name becomes a path from the server's root:
        // epub-00.epub is asked for as /epub-00.epub.
        remote = readShelf(shelf, [webdav](const QString&) { return webdav; },
                           [](const QString& name) { return QLatin1Char('/') + name; });
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        // Assigned, not added up, so the reported bytes and requests are those of the last round
        // alone.
        fetched = webdav->bytes;
        requests = webdav->requests;

        timer.restart();
        // Here each book has an adapter of its own, bound to one file, and the path is the full
        // one on disk.
        local = readShelf(
            shelf, [&shelf](const QString& name) { return std::make_shared<LocalFileCloudAdapter>(shelf.root.filePath(name)); },
            [&shelf](const QString& name) { return shelf.root.filePath(name); });
        times.addPeer("local_metadata_read", double(timer.nsecsElapsed()) / 1e9);

        times.addPeer("rclone_copy", timeTool(QStringLiteral("rclone"), rcloneCopy));
        // `rclone copy` skips files already present and unchanged, so without this the second
        // round would download nothing. The removal takes the folder too, hence the mkpath.
        QDir(downloads.path()).removeRecursively();
        QDir().mkpath(downloads.path());
    }
    state.counters["books"] = double(shelf.names.size());
    state.counters["books_titled"] = double(remote.titled);
    state.counters["books_with_cover"] = double(remote.covered);
    state.counters["local_books_with_cover"] = double(local.covered);
    state.counters["shelf_bytes"] = double(shelf.totalBytes);
    state.counters["ours_bytes"] = double(fetched);
    state.counters["ours_requests"] = double(requests);
    // Not measured: a copy into an empty folder moves each book whole, so the shelf's size stands
    // for it.
    state.counters["rclone_copy_bytes"] = double(shelf.totalBytes);
    times.report(state, "rclone copy downloads every book (with its process start); the local read is the same work on disk");
}
// Real time, because the work mostly waits on the server and on child processes, which this
// process's CPU time would miss. The benchmark's own time column spans the whole round, both peers
// included; the separate times come from `times`.
BENCHMARK(BM_RemoteTitlesAndCoversOfAHundredBooks)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace
