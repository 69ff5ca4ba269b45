// A remote comic opened at page 1 and at page 250 through the comic page source
// (StreamComicReaderService: list the pages, read the one asked for), over rclone's
// WebDAV on 127.0.0.1, directly and through a proxy that holds every request 50 ms
// (bench/delay_proxy.py), and over FTP when scripts/services/ftp.sh runs. The peer is the
// reader without range reads: the whole file downloaded by `curl` (WebDAV or ftp://), on
// the same link; `smbclient -c get` is not installed here, so SMB has no row. Books: a
// 300-page CBZ (Info-ZIP zip, stored, 200 KB pages), the same pages as a stored RAR 5 CBR,
// once plain and once with a quick-open record ("comic-qo.cbr", laid out as the archiver's
// quick-open switch writes it: tests/support/stored_rar5_writer.h), and the fixture AZW3 comic (four image records; its "page 250" is its last page).
// A second peer replays our own ranged GETs with one curl process ("curl_same_ranges"),
// so a slow row shows whether its time is the requests themselves or our work between.
// Counters: median ms to the page, ours/peer, bytes and requests of ours, bytes of curl.
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "bench/delay_proxy.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "tests/support/async_test.h"
#include "tests/support/stored_rar5_writer.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int benchPages = 300;
constexpr qint64 benchPageSize = 200 * 1024;
const QString benchUser = QStringLiteral("tarvo");
const QString benchPassword = QStringLiteral("bench-secret");

QByteArray benchPage(int index)
{
    QByteArray page(benchPageSize, '\0');
    QRandomGenerator generator(static_cast<quint32>(index + 7));
    generator.fillRange(reinterpret_cast<quint32*>(page.data()), page.size() / 4);
    // A PNG signature, so the page reads as a picture by its first bytes.
    page.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    return page;
}

struct ComicShelf {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/tarvo-comic-bench-XXXXXX")};
    RcloneWebdavServer rclone;
    DelayProxy proxy;
    QString slowBase;
    std::string error;

    ComicShelf()
    {
        if (!hasTool(QStringLiteral("rclone")) || !hasTool(QStringLiteral("zip")) || !hasTool(QStringLiteral("python3"))) {
            error = "rclone, zip or python3 missing";
            return;
        }
        QTemporaryDir pages;
        QStringList names;
        QList<std::pair<QByteArray, QByteArray>> quickOpenPages;
        QFile rar(root.filePath(QStringLiteral("comic.cbr")));
        rar.open(QIODevice::WriteOnly);
        rar.write(storedRar5::start());
        for (int i = 0; i < benchPages; ++i) {
            names.append(QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0')));
            const QByteArray data = benchPage(i);
            QFile file(pages.filePath(names.last()));
            file.open(QIODevice::WriteOnly);
            file.write(data);
            rar.write(storedRar5::fileHeader(names.last().toUtf8(), data));
            rar.write(data);
            quickOpenPages.append({names.last().toUtf8(), data});
        }
        rar.write(storedRar5::end());
        rar.close();
        QFile quickOpen(root.filePath(QStringLiteral("comic-qo.cbr")));
        quickOpen.open(QIODevice::WriteOnly);
        quickOpen.write(storedRar5::quickOpenArchive(quickOpenPages));
        quickOpen.close();
        QProcess zip;
        zip.setWorkingDirectory(pages.path());
        zip.start(QStringLiteral("zip"), QStringList{"-q", "-0", root.filePath("comic.cbz")} + names);
        zip.waitForFinished(-1);
        QFile::copy(fixturePath(QStringLiteral("comic_import/pictures.mobi")), root.filePath(QStringLiteral("comic.azw3")));
        rclone.start(root.path(), benchUser, benchPassword);
        error = rclone.error;
        if (!error.empty()) {
            return;
        }
        proxy.start(rclone.base);
        error = proxy.error;
        slowBase = proxy.base;
    }
    qint64 size(const QString& name) const { return QFileInfo(root.filePath(name)).size(); }
};

ComicShelf& comicShelf()
{
    static ComicShelf instance;
    return instance;
}

// Counts what crosses the wire from any connector.
template <typename Connector>
class CountingConnector : public Connector {
public:
    qint64 bytes = 0;
    int requests = 0;
    QList<std::pair<qint64, qint64>> ranges;
    using Connector::readFileRange;
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token) override
    {
        QByteArray reply = co_await Connector::readFileRange(path, start, end, token);
        ++requests;
        bytes += reply.size();
        ranges.append({start, end});
        co_return reply;
    }
};

QCoro::Task<qsizetype> openAtPage(std::shared_ptr<CloudInterface> cloud, QString path, qint64 size, int page)
{
    auto source = std::make_shared<StreamComicReaderService>(cloud, path, size);
    if (path.endsWith(QLatin1String(".azw3"))) {
        co_await source->initMobi();
    } else {
        co_await source->init();
    }
    const int at = std::min(page, source->pageCount() - 1);
    const std::optional<QByteArray> bytes = co_await source->loadImageSync(at);
    source->dispose();
    co_return bytes ? bytes->size() : 0;
}

enum class Link { webdav, slowWebdav, ftp };

// A curl config that asks for each range in turn ("next" keeps one process and its
// connection), so the peer does exactly the requests our source made.
QStringList sameRangesArguments(ComicShelf& shelf, const QString& url, const QList<std::pair<qint64, qint64>>& ranges)
{
    const QString path = shelf.root.filePath(QStringLiteral("ranges.curl"));
    QFile config(path);
    config.open(QIODevice::WriteOnly | QIODevice::Truncate);
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        if (i > 0) {
            config.write("next\n");
        }
        config.write(QStringLiteral("url = \"%1\"\nuser = \"%2:%3\"\nrange = \"%4-%5\"\noutput = \"/dev/null\"\nsilent\n")
                         .arg(url, benchUser, benchPassword)
                         .arg(ranges[i].first)
                         .arg(ranges[i].second)
                         .toUtf8());
    }
    config.close();
    return {QStringLiteral("-K"), path};
}

void runOpen(benchmark::State& state, const QString& name, int page, Link link)
{
    ComicShelf& shelf = comicShelf();
    if (!shelf.error.empty()) {
        state.SkipWithError(shelf.error.c_str());
        return;
    }
    const qint64 size = shelf.size(name);
    QString base = link == Link::slowWebdav ? shelf.slowBase : shelf.rclone.base;
    QString path = QLatin1Char('/') + name;
    QStringList curl{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-u"),
                     benchUser + QLatin1Char(':') + benchPassword, base + name};
    std::function<std::shared_ptr<CloudInterface>()> connect;
    if (link == Link::ftp) {
        const QString ftp = qEnvironmentVariable("TARVO_TEST_FTP");
        if (ftp.isEmpty()) {
            state.SkipWithError("no FTP server: scripts/services/ftp.sh start");
            return;
        }
        const QString ftpUser = qEnvironmentVariable("TARVO_TEST_FTP_USER");
        const QString ftpPassword = qEnvironmentVariable("TARVO_TEST_FTP_PASSWORD");
        connect = [=]() -> std::shared_ptr<CloudInterface> {
            auto cloud = std::make_shared<CountingConnector<FtpService>>();
            return runTask(cloud->connect(ftp, ftpUser, ftpPassword)) ? cloud : nullptr;
        };
        auto uploader = connect();
        if (!uploader) {
            state.SkipWithError("FTP connect failed");
            return;
        }
        path = QStringLiteral("/bench-") + name;
        runTask(uploader->uploadFile(path, shelf.root.filePath(name), CancelToken()));
        QString url = ftp;
        if (!url.endsWith(QLatin1Char('/'))) {
            url += QLatin1Char('/');
        }
        curl = {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-u"),
                ftpUser + QLatin1Char(':') + ftpPassword, url + path.mid(1)};
    } else {
        connect = [=]() -> std::shared_ptr<CloudInterface> {
            auto cloud = std::make_shared<CountingConnector<WebdavService>>();
            return runTask(cloud->connect(base, benchUser, benchPassword)) ? cloud : nullptr;
        };
    }
    PeerTimes times;
    qint64 fetched = 0;
    int requests = 0;
    QList<std::pair<qint64, qint64>> ranges;
    for (auto _ : state) {
        std::shared_ptr<CloudInterface> cloud = connect();
        if (!cloud) {
            state.SkipWithError("connect failed");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const qsizetype bytes = runTask(openAtPage(cloud, path, size, page));
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        if (bytes <= 0) {
            state.SkipWithError("the page was not read");
            return;
        }
        if (auto* dav = dynamic_cast<CountingConnector<WebdavService>*>(cloud.get())) {
            fetched = dav->bytes;
            requests = dav->requests;
            ranges = dav->ranges;
        } else if (auto* ftp = dynamic_cast<CountingConnector<FtpService>*>(cloud.get())) {
            fetched = ftp->bytes;
            requests = ftp->requests;
        }
        times.addPeer("curl_whole_file", timeTool(QStringLiteral("curl"), curl));
        if (link != Link::ftp && !ranges.isEmpty()) {
            // The same ranged GETs, in our order, from one curl process on one kept-alive
            // connection: what those requests cost the server and the link alone.
            times.addPeer("curl_same_ranges", timeTool(QStringLiteral("curl"), sameRangesArguments(shelf, base + name, ranges)));
        }
    }
    state.counters["file_bytes"] = double(size);
    state.counters["ours_bytes"] = double(fetched);
    state.counters["ours_requests"] = double(requests);
    state.counters["curl_bytes"] = double(size);
    times.report(state, "curl downloads the whole file (with its process start)");
}

#define TARVO_COMIC_ROW(NAME, FILE, PAGE, LINK)                                                                   \
    void NAME(benchmark::State& state) { runOpen(state, QStringLiteral(FILE), PAGE, LINK); }                      \
    BENCHMARK(NAME)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()

TARVO_COMIC_ROW(BM_CbzPage1Webdav, "comic.cbz", 0, Link::webdav);
TARVO_COMIC_ROW(BM_CbzPage250Webdav, "comic.cbz", 249, Link::webdav);
TARVO_COMIC_ROW(BM_CbrPage1Webdav, "comic.cbr", 0, Link::webdav);
TARVO_COMIC_ROW(BM_CbrPage250Webdav, "comic.cbr", 249, Link::webdav);
TARVO_COMIC_ROW(BM_Azw3Page1Webdav, "comic.azw3", 0, Link::webdav);
TARVO_COMIC_ROW(BM_Azw3LastPageWebdav, "comic.azw3", 249, Link::webdav);
TARVO_COMIC_ROW(BM_CbzPage1Webdav50ms, "comic.cbz", 0, Link::slowWebdav);
TARVO_COMIC_ROW(BM_CbzPage250Webdav50ms, "comic.cbz", 249, Link::slowWebdav);
TARVO_COMIC_ROW(BM_CbrPage1Webdav50ms, "comic.cbr", 0, Link::slowWebdav);
TARVO_COMIC_ROW(BM_CbrPage250Webdav50ms, "comic.cbr", 249, Link::slowWebdav);
TARVO_COMIC_ROW(BM_CbrQuickOpenPage1Webdav, "comic-qo.cbr", 0, Link::webdav);
TARVO_COMIC_ROW(BM_CbrQuickOpenPage1Webdav50ms, "comic-qo.cbr", 0, Link::slowWebdav);
TARVO_COMIC_ROW(BM_CbrQuickOpenPage250Webdav50ms, "comic-qo.cbr", 249, Link::slowWebdav);
TARVO_COMIC_ROW(BM_Azw3Page1Webdav50ms, "comic.azw3", 0, Link::slowWebdav);
TARVO_COMIC_ROW(BM_CbzPage1Ftp, "comic.cbz", 0, Link::ftp);
TARVO_COMIC_ROW(BM_CbzPage250Ftp, "comic.cbz", 249, Link::ftp);
TARVO_COMIC_ROW(BM_CbrPage250Ftp, "comic.cbr", 249, Link::ftp);

} // namespace
