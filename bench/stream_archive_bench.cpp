// Reading a 300 MB comic from a WebDAV server (rclone, 127.0.0.1, basic auth) without
// downloading it: list a CBZ (Info-ZIP's zip, stored) or a CBR (a stored RAR 5 written
// here after the published format) and read its first page, through StreamZipReader and
// StreamRarReader on WebdavService, against downloading the whole file with `rclone copy`
// and `curl`, the way a reader without range reads gets to the first page; and the CBR
// opened again with its header ranges saved in the stream cache. Counters: the median ms
// of each, ours/peer, the bytes each moved and our requests.
#include "app/service/cloud/webdav_service.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_rar_reader.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "tests/support/async_test.h"
#include "tests/support/stored_rar5_writer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int pageCount = 300;
constexpr qint64 pageSize = qint64(1) << 20;
const QString user = QStringLiteral("tarvo");
const QString password = QStringLiteral("bench-secret");

QByteArray pageBytes(int index)
{
    QByteArray page(pageSize, '\0');
    QRandomGenerator generator(static_cast<quint32>(index + 1));
    generator.fillRange(reinterpret_cast<quint32*>(page.data()), page.size() / 4);
    return page;
}

// Stored RAR 5: signature, main header, one file header and its data per page, end header.
void writeRar(const QString& path)
{
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(storedRar5::start());
    for (int i = 0; i < pageCount; ++i) {
        const QByteArray data = pageBytes(i);
        out.write(storedRar5::fileHeader(QStringLiteral("pages/%1.png").arg(i, 3, 10, QLatin1Char('0')).toUtf8(), data));
        out.write(data);
    }
    out.write(storedRar5::end());
}

// One rclone server for the run, over a CBZ and a CBR made once.
struct ComicServer {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/tarvo-stream-bench-XXXXXX")};
    RcloneWebdavServer rclone;
    QString base;
    std::string error;

    ComicServer()
    {
        if (!hasTool(QStringLiteral("rclone")) || !hasTool(QStringLiteral("zip"))) {
            error = "rclone or zip missing";
            return;
        }
        QTemporaryDir pages;
        QStringList names;
        for (int i = 0; i < pageCount; ++i) {
            names.append(QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0')));
            QFile file(pages.filePath(names.last()));
            file.open(QIODevice::WriteOnly);
            file.write(pageBytes(i));
        }
        QProcess zip;
        zip.setWorkingDirectory(pages.path());
        zip.start(QStringLiteral("zip"), QStringList{"-q", "-0", root.filePath("comic.cbz")} + names);
        zip.waitForFinished(-1);
        writeRar(root.filePath(QStringLiteral("comic.cbr")));
        rclone.start(root.path(), user, password);
        base = rclone.base;
        error = rclone.error;
    }
    qint64 size(const QString& name) const { return QFileInfo(root.filePath(name)).size(); }
};

ComicServer& comicServer()
{
    static ComicServer instance;
    return instance;
}

// The bytes the readers asked of the server.
class CountingWebdav : public WebdavService {
public:
    qint64 bytes = 0;
    int requests = 0;
    using WebdavService::readFileRange;
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token) override
    {
        QByteArray reply = co_await WebdavService::readFileRange(path, start, end, token);
        ++requests;
        bytes += reply.size();
        co_return reply;
    }
};

QString obscured(const QString& secret)
{
    QProcess obscure;
    obscure.start(QStringLiteral("rclone"), {QStringLiteral("obscure"), secret});
    obscure.waitForFinished(-1);
    return QString::fromLatin1(obscure.readAllStandardOutput()).trimmed();
}

QCoro::Task<qsizetype> firstPage(std::shared_ptr<CountingWebdav> webdav, QString name, qint64 size,
                                 StreamRarReader::HeaderCache headers = {})
{
    std::unique_ptr<StreamArchiveReader> reader;
    if (name.endsWith(QLatin1String(".cbr"))) {
        reader = std::make_unique<StreamRarReader>(webdav, QLatin1Char('/') + name, size, CancelToken(), std::nullopt,
                                                   std::nullopt, headers);
    } else {
        reader = std::make_unique<StreamZipReader>(webdav, QLatin1Char('/') + name, size);
    }
    const QList<ZipEntry> images = co_await reader->getImageEntries();
    if (images.isEmpty()) {
        co_return 0;
    }
    const std::optional<QByteArray> page = co_await reader->readEntry(images.front());
    co_return page ? page->size() : 0;
}

void runFirstPage(benchmark::State& state, const QString& name, bool savedHeaders = false)
{
    ComicServer& dav = comicServer();
    if (!dav.error.empty()) {
        state.SkipWithError(dav.error.c_str());
        return;
    }
    const qint64 size = dav.size(name);
    QTemporaryDir downloads;
    const QStringList rclone = {QStringLiteral("copy"), QStringLiteral(":webdav:") + name, downloads.path(),
                                QStringLiteral("--webdav-url"), dav.base, QStringLiteral("--webdav-user"), user,
                                QStringLiteral("--webdav-pass"), obscured(password), QStringLiteral("--config"),
                                QStringLiteral("/dev/null")};
    const QStringList curl = {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-u"),
                              user + QLatin1Char(':') + password, dav.base + name};
    PeerTimes times;
    qint64 fetched = 0;
    int requests = 0;
    // The opening before: its header ranges saved in a stream cache.
    QTemporaryDir cacheDir;
    StreamRarReader::HeaderCache headers;
    if (savedHeaders) {
        headers = {std::make_shared<StreamCacheService>(nullptr, cacheDir.path(), 512),
                   QStringLiteral("0123456789abcdef0123456789abcdef"), QString::number(size), std::nullopt};
        auto first = std::make_shared<CountingWebdav>();
        runTask(first->connect(dav.base, user, password));
        runTask(firstPage(first, name, size, headers));
    }
    for (auto _ : state) {
        auto webdav = std::make_shared<CountingWebdav>();
        if (!runTask(webdav->connect(dav.base, user, password))) {
            state.SkipWithError("connect failed");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const qsizetype page = runTask(firstPage(webdav, name, size, headers));
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        if (page != pageSize) {
            state.SkipWithError("the first page was not read");
            return;
        }
        fetched = webdav->bytes;
        requests = webdav->requests;
        times.addPeer("rclone_copy", timeTool(QStringLiteral("rclone"), rclone));
        QFile::remove(QDir(downloads.path()).filePath(name));
        times.addPeer("curl", timeTool(QStringLiteral("curl"), curl));
    }
    state.counters["file_bytes"] = double(size);
    state.counters["ours_bytes"] = double(fetched);
    state.counters["ours_requests"] = double(requests);
    state.counters["peer_bytes"] = double(size);
    times.report(state, "peers download the whole file (with their process start)");
}

void BM_RemoteCbzListAndFirstPage(benchmark::State& state)
{
    runFirstPage(state, QStringLiteral("comic.cbz"));
}
BENCHMARK(BM_RemoteCbzListAndFirstPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RemoteCbrListAndFirstPage(benchmark::State& state)
{
    runFirstPage(state, QStringLiteral("comic.cbr"));
}
BENCHMARK(BM_RemoteCbrListAndFirstPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same book opened again: its header ranges come from the stream cache.
void BM_RemoteCbrReopenedWithSavedHeaders(benchmark::State& state)
{
    runFirstPage(state, QStringLiteral("comic.cbr"), true);
}
BENCHMARK(BM_RemoteCbrReopenedWithSavedHeaders)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
