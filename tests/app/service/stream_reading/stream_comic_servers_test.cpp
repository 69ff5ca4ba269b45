// Remote comics opened page by page against real servers on 127.0.0.1: rclone's WebDAV
// (scripts/services/webdav.sh), pyftpdlib (ftp.sh) and smbd (smb.sh), and an rclone server
// of the test's own that is stopped and started again mid-book.
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_comic_opener.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/counting_http_proxy.h"
#include "tests/support/stored_rar5_writer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <iostream>

namespace {

// A comic of `count` small PNG pages, stored by Info-ZIP's zip; empty without zip.
QString makeLargeCbz(const QTemporaryDir& dir, int count)
{
    // The page names double as zip arguments, so the zip program is looked up first and no
    // pictures are drawn when it is absent.
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()) {
        return {};
    }
    QStringList names;
    for (int i = 1; i <= count; ++i) {
        // Noise, so each page weighs what a scanned page does against the directory.
        QImage page(120, 160, QImage::Format_RGB32);
        // Seeding with the page number gives the same pixels on every run and different ones for
        // each page.
        QRandomGenerator noise(static_cast<quint32>(i));
        for (int y = 0; y < page.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(page.scanLine(y));
            for (int x = 0; x < page.width(); ++x) {
                // The top byte is set to FF and the generator fills the other 24 bits, so a pixel
                // carries three bytes of noise that PNG can hardly shrink: 120 x 160 x 3 is about
                // 57 KB a page.
                line[x] = 0xFF000000u | (noise.generate() & 0xFFFFFFu);
            }
        }
        // Padding to three digits, as in pages/001.png, keeps name order equal to page order for
        // up to 999 pages.
        names.append(QStringLiteral("pages/%1.png").arg(i, 3, 10, QLatin1Char('0')));
        QDir(dir.path()).mkpath(QStringLiteral("pages"));
        page.save(dir.filePath(names.last()));
    }
    QProcess zip;
    zip.setWorkingDirectory(dir.path());
    // The names are relative to the working directory set above, so entries read pages/001.png and
    // not the temporary path. -0 stores without compressing and -X leaves out extra file
    // attributes.
    zip.start(QStringLiteral("zip"), QStringList{"-q", "-0", "-X", "big.cbz"} + names);
    // A timeout or a failing exit code gives the same empty path as a missing zip, so callers have
    // one value to check.
    if (!zip.waitForFinished(120000) || zip.exitCode() != 0) {
        return {};
    }
    return dir.filePath(QStringLiteral("big.cbz"));
}

// The id is the hash of the remote path, so the same path always gives the same id. The name is
// what follows the last slash: "/comics-x/big.cbz" gives "big.cbz". The size is taken from the
// caller, who passes 0 for a folder.
StreamBook streamBookOf(const QString& remotePath, const QString& type, qint64 size)
{
    StreamBook book;
    book.uniqueId = StreamBook::md5Hash(remotePath);
    book.name = remotePath.section(QLatin1Char('/'), -1);
    book.remotePath = remotePath;
    book.type = type;
    book.fileSize = size;
    return book;
}

// The name picks the service class and appears in failure messages. The other three fields hold
// names of environment variables, not the values themselves.
struct Peer {
    const char* name;
    const char* address;
    const char* user;
    const char* password;
};

// Null means either that the address variable is unset or that connect returned false; callers
// treat both as no server to test against. An exception out of connect is not caught here.
std::shared_ptr<CloudInterface> connectPeer(const Peer& peer)
{
    const QString address = qEnvironmentVariable(peer.address);
    if (address.isEmpty()) {
        return nullptr;
    }
    std::shared_ptr<CloudInterface> cloud;
    if (QLatin1String(peer.name) == QLatin1String("webdav")) {
        cloud = std::make_shared<WebdavService>();
    } else if (QLatin1String(peer.name) == QLatin1String("ftp")) {
        cloud = std::make_shared<FtpService>();
    } else {
        // Any name other than webdav and ftp ends up as SMB.
        cloud = std::make_shared<SmbService>();
    }
    if (!runTask(cloud->connect(address, qEnvironmentVariable(peer.user), qEnvironmentVariable(peer.password)))) {
        return nullptr;
    }
    return cloud;
}

// Each call draws a new 64-bit number, written in base 36, so runs against the same server do not
// meet each other's files. Keep the result in a variable when it is needed twice.
QString uniqueFolder()
{
    return QStringLiteral("/comics-") + QString::number(QRandomGenerator::global()->generate64(), 36);
}

} // namespace

TEST(StreamComicServers, EveryKindOpensPageByPageOverWebdav)
{
    const Peer peer{"webdav", "TARVO_TEST_WEBDAV", "TARVO_TEST_WEBDAV_USER", "TARVO_TEST_WEBDAV_PASSWORD"};
    std::shared_ptr<CloudInterface> webdav = connectPeer(peer);
    if (!webdav) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
    }
    QTemporaryDir local;
    QTemporaryDir cacheDir;
    const QString big = makeLargeCbz(local, 300);
    ASSERT_FALSE(big.isEmpty()) << "zip is needed for the 300-page comic";
    const QString folder = uniqueFolder();
    runTask(webdav->createFolder(folder));
    runTask(webdav->createFolder(folder + QStringLiteral("/pictures")));
    QList<CloudFileInfo> folderImages;
    // Uploaded out of order on purpose, so the order of the pages cannot come from the order of
    // creation.
    for (const char* name : {"b.png", "a.png", "c.png"}) {
        QImage page(30, 40, QImage::Format_RGB32);
        page.fill(Qt::darkCyan);
        const QString file = local.filePath(QLatin1String(name));
        page.save(file);
        runTask(webdav->uploadFile(folder + QStringLiteral("/pictures/") + QLatin1String(name), file, CancelToken()));
    }
    // The entries come from the server's own listing, so they carry what the service reports and
    // not values made up here.
    for (const CloudFileInfo& info : runTask(webdav->listFiles(folder + QStringLiteral("/pictures")))) {
        folderImages.append(info);
    }
    std::sort(folderImages.begin(), folderImages.end(), [](const CloudFileInfo& a, const CloudFileInfo& b) { return a.name < b.name; });

    // An empty local path marks the folder case: its pictures are already on the server, so
    // nothing is uploaded and the size stays 0.
    struct Case {
        QString local;
        QString remoteName;
        QString type;
        int pages;
    };
    // The type follows the remote name, not the fixture's: pages.rar goes up as pages.cbr and
    // pictures.mobi as pictures.azw3.
    const QList<Case> cases{
        {big, QStringLiteral("big.cbz"), QStringLiteral("cbz"), 300},
        {fixturePath(QStringLiteral("comic_import/pages.rar")), QStringLiteral("pages.cbr"), QStringLiteral("cbr"), 5},
        {fixturePath(QStringLiteral("comic_import/pictures.epub")), QStringLiteral("pictures.epub"), QStringLiteral("epub"), 5},
        {fixturePath(QStringLiteral("comic_import/pictures.mobi")), QStringLiteral("pictures.azw3"), QStringLiteral("azw3"), 4},
        {fixturePath(QStringLiteral("comic_import/pages.cb7")), QStringLiteral("pages.cb7"), QStringLiteral("cb7"), 5},
        {QString(), QStringLiteral("pictures"), QStringLiteral("folder"), 3},
    };
    // The cache is given the wrapper as well, so what it reads is counted too. Uploads go to the
    // wrapped service directly and stay out of the count.
    auto counting = std::make_shared<CountingCloud>(webdav);
    auto cache = std::make_shared<StreamCacheService>(counting, cacheDir.path(), 512);
    for (const Case& c : cases) {
        const QString remote = folder + QLatin1Char('/') + c.remoteName;
        qint64 size = 0;
        if (!c.local.isEmpty()) {
            runTask(webdav->uploadFile(remote, c.local, CancelToken()));
            size = QFileInfo(c.local).size();
        }
        StreamComicOpener::Request request;
        request.cloud = counting;
        request.book = streamBookOf(remote, c.type, size);
        request.cache = cache;
        request.modifiedTime = QDateTime::fromSecsSinceEpoch(1700000000);
        if (c.type == QLatin1String("folder")) {
            // Whole files, which the counting wrapper does not pass on.
            request.cloud = webdav;
            request.folderImages = folderImages;
            request.folderPath = remote;
        }
        // The counter runs on through all the cases, so its value is noted before opening; the
        // listing then counts towards this book.
        const qint64 bytesBefore = counting->bytesSent;
        std::shared_ptr<StreamComicReaderService> source = runTask(StreamComicOpener::open(request));
        ASSERT_EQ(source->pageCount(), c.pages) << c.remoteName.toStdString();
        // A page deep in the large book, and the last page of a small one: 300 pages give index
        // 249, 5 give 4 and 3 give 2.
        const int last = c.pages >= 250 ? 249 : c.pages - 1;
        for (int page : {0, last}) {
            const std::optional<QByteArray> bytes = runTask(source->loadImageSync(page));
            ASSERT_TRUE(bytes) << c.remoteName.toStdString() << " page " << page;
            EXPECT_TRUE(ComicImageDecoderService::detectImageType(*bytes)) << c.remoteName.toStdString();
        }
        // At about 57 KB a page the book is some 17 MB and the bound some 4 MB. The two pages
        // asked for are about 115 KB, which leaves ample room for the listing and for reading
        // ahead.
        if (c.type == QLatin1String("cbz")) {
            // Listing and two pages, never the whole book.
            EXPECT_LT(counting->bytesSent - bytesBefore, size / 4);
        }
        source->dispose();
    }
}

TEST(StreamComicServers, TheSameComicReadsOverFtpAndSmb)
{
    const QList<Peer> peers{{"ftp", "TARVO_TEST_FTP", "TARVO_TEST_FTP_USER", "TARVO_TEST_FTP_PASSWORD"},
                            {"smb", "TARVO_TEST_SMB", "TARVO_TEST_SMB_USER", "TARVO_TEST_SMB_PASSWORD"}};
    // One server that answers is enough for the test to count as run; it is skipped only when
    // neither does.
    int reached = 0;
    for (const Peer& peer : peers) {
        std::shared_ptr<CloudInterface> cloud = connectPeer(peer);
        if (!cloud) {
            continue;
        }
        ++reached;
        const QString folder = uniqueFolder();
        runTask(cloud->createFolder(folder));
        const QString file = fixturePath(QStringLiteral("comic_import/pages.cbz"));
        const QString remote = folder + QStringLiteral("/pages.cbz");
        runTask(cloud->uploadFile(remote, file, CancelToken()));
        // No cache is set here, so the opener has only the service and the book to work with.
        StreamComicOpener::Request request;
        request.cloud = cloud;
        request.book = streamBookOf(remote, QStringLiteral("cbz"), QFileInfo(file).size());
        std::shared_ptr<StreamComicReaderService> source = runTask(StreamComicOpener::open(request));
        ASSERT_EQ(source->pageCount(), 5) << peer.name;
        for (int page = 0; page < 5; ++page) {
            const std::optional<QByteArray> bytes = runTask(source->loadImageSync(page));
            ASSERT_TRUE(bytes) << peer.name << " page " << page;
            // Every page is decoded in full here, which also catches bytes that begin like an
            // image but are cut short or mixed up.
            EXPECT_FALSE(QImage::fromData(*bytes).isNull()) << peer.name << " page " << page;
        }
        source->dispose();
    }
    if (reached == 0) {
        GTEST_SKIP() << "No FTP or SMB server: run scripts/services/ftp.sh and smb.sh start";
    }
}

TEST(StreamComicServers, PagesMissedWhileTheServerIsDownComeBackWhenShownAgain)
{
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) {
        GTEST_SKIP() << "rclone is not installed";
    }
    QTemporaryDir root;
    QFile::copy(fixturePath(QStringLiteral("comic_import/pages.cbz")), root.filePath(QStringLiteral("pages.cbz")));
    // Listening without a port number lets the system choose a free one. It is released at once
    // for rclone, and the number is kept so that both starts use the same address.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    // Returns true once the server answers a connect. The caller owns the process, and the port
    // and root directory are the same for every start. The config path of /dev/null keeps the
    // machine's own rclone settings out.
    const auto startServer = [&](QProcess& server) {
        server.start(rclone, {QStringLiteral("serve"), QStringLiteral("webdav"), root.path(), QStringLiteral("--addr"),
                              QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--config"), QStringLiteral("/dev/null")});
        // Started means only that the process exists, not that it listens yet, hence the polling
        // below.
        EXPECT_TRUE(server.waitForStarted(60000));
        // Up once it answers.
        auto webdav = std::make_shared<WebdavService>();
        return processEventsUntil([&] {
            // While the port is still closed, connect may throw or return false; both count as not
            // up yet and the wait goes on.
            try {
                return runTask(webdav->connect(QStringLiteral("http://127.0.0.1:%1/").arg(port), QString(), QString()));
            } catch (const std::exception&) {
                return false;
            }
        });
    };
    auto server = std::make_unique<QProcess>();
    ASSERT_TRUE(startServer(*server));
    // Connected once and never again, so the reader has to recover after the restart through this
    // same service object.
    auto webdav = std::make_shared<WebdavService>();
    ASSERT_TRUE(runTask(webdav->connect(QStringLiteral("http://127.0.0.1:%1/").arg(port), QString(), QString())));
    const qint64 size = QFileInfo(root.filePath(QStringLiteral("pages.cbz"))).size();
    auto source = std::make_shared<StreamComicReaderService>(webdav, QStringLiteral("/pages.cbz"), size);
    runTask(source->init());
    // Shows that reading works before the server is stopped, so the later failure can be put down
    // to the stop.
    ASSERT_TRUE(runTask(source->loadImageSync(0)));

    // The server goes away (stopped by its PID): the next page fails its three tries.
    server->kill();
    // Waiting for the exit makes sure that the old process cannot still answer the request for
    // page 1.
    server->waitForFinished(60000);
    QList<int> told;
    source->onImageLoaded = [&told](int index) { told.append(index); };
    // The outcome arrives through onImageLoaded, which is called for a failed page too. Hearing of
    // page 1 therefore means only that it is finished, and hasFailed tells how.
    source->requestImage(1);
    ASSERT_TRUE(processEventsUntil([&] { return told.contains(1); }, std::chrono::seconds(120)));
    EXPECT_TRUE(source->hasFailed(1));
    // One failed page must not put the whole reader into its cancelled state.
    EXPECT_FALSE(source->isCancelled());

    // Back: shown again, it is asked again and arrives; the rest of the book reads on.
    server = std::make_unique<QProcess>();
    ASSERT_TRUE(startServer(*server));
    // Page 1 is marked as failed at this point, so this passes only if that mark does not stop a
    // new attempt.
    const QByteArray page = runTask(source->pageBytes(1));
    EXPECT_FALSE(QImage::fromData(page).isNull());
    EXPECT_TRUE(runTask(source->loadImageSync(4)));
    // Disposed of before the server is killed, so that the reader is finished with the server
    // first.
    source->dispose();
    server->kill();
    server->waitForFinished(60000);
}

// A jump away from a large CBR page stops its transfer mid-answer: the proxy in front of
// the server lets the page's answer run to 256 KiB and then stops reading, so the read is
// provably in flight when the jump comes, and only the client hanging up ends it.
TEST(StreamComicServers, AJumpAwayFromALargeRarPageStopsItsTransfer)
{
    // The address is read directly and connectPeer is not used, because the service has to connect
    // to the proxy and not straight to the server.
    const QString address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (address.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
    }
    // Stored RAR 5 laid out by hand (tests/support/stored_rar5_writer.h): three small pages
    // and an 8 MB one.
    using namespace storedRar5;
    // 8,388,608 bytes for the page against 262,144 let through, one part in 32, so a stopped
    // transfer is easily told from a finished one.
    constexpr qint64 bigPage = 8LL << 20;
    constexpr qint64 allowed = 256 << 10;
    QByteArray file = start();
    qint64 bigAt = 0;
    for (int i = 0; i < 4; ++i) {
        QByteArray page(i == 3 ? bigPage : 10000, static_cast<char>('a' + i));
        // Only the signature is real, enough for the page to pass as a PNG by its first bytes. The
        // rest is filler, so the checks below compare sizes and decode nothing.
        page.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
        file += fileHeader(QStringLiteral("%1.png").arg(i + 1, 3, 10, QLatin1Char('0')).toUtf8(), page);
        // Taken after the header and before the data. Each pass overwrites it, so it ends as the
        // offset of the large page's first data byte.
        bigAt = file.size();
        file += page;
    }
    file += end();
    QTemporaryDir local;
    QFile out(local.filePath(QStringLiteral("big.cbr")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    out.close();

    CountingHttpProxy proxy{QUrl(address)};
    ASSERT_TRUE(proxy.isListening());
    auto cloud = std::make_shared<WebdavService>();
    ASSERT_TRUE(runTask(cloud->connect(proxy.address().toString(), qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                       qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
    const QString remote = uniqueFolder() + QStringLiteral(".cbr");
    runTask(cloud->uploadFile(remote, out.fileName(), CancelToken()));
    auto source = std::make_shared<StreamComicReaderService>(cloud, remote, file.size());
    runTask(source->init());
    ASSERT_EQ(source->pageCount(), 4);

    // The closing dash makes the match exact: with an offset of 30100, "bytes=30100-" does not
    // match a range that begins at 301000.
    const QByteArray bigRange = "bytes=" + QByteArray::number(bigAt) + "-";
    // The return value is the number of bytes to let through before stalling, or -1 for no stall.
    // It is set after init, so the listing runs unhindered.
    proxy.setStall([&](const CountingHttpProxy::Request& request) {
        return request.range.startsWith(bigRange) ? allowed : -1;
    });
    // Gives the first request that begins at the large page's data, or null until there is one. It
    // is looked up again at each use, as requests may be added in between.
    const auto bigRequest = [&]() -> const CountingHttpProxy::Request* {
        for (const CountingHttpProxy::Request& request : proxy.requests()) {
            if (request.range.startsWith(bigRange)) {
                return &request;
            }
        }
        return nullptr;
    };
    QList<int> told;
    source->onImageLoaded = [&told](int index) { told.append(index); };
    source->updateFocus(3);
    source->requestImage(3);
    // Waiting for the stall, and not just for the request, puts the jump in the middle of the
    // answer.
    ASSERT_TRUE(processEventsUntil([&] { return bigRequest() && bigRequest()->stalled; }));

    // Back to the first page, with a window of one: the large page is no longer wanted.
    source->updateFocus(0);
    source->cancelOutside({0}, 1, true);
    // Checked before any events are processed, so the read must be counted as stopped by the time
    // cancelOutside returns.
    EXPECT_EQ(source->readsStopped(), 1);
    // The proxy notices the hang-up only while events run, so this has to wait. The pointer cannot
    // be null here, since the wait above has already found the request.
    ASSERT_TRUE(processEventsUntil([&] { return bigRequest()->aborted; })) << "the transfer ran on";
    EXPECT_LE(bigRequest()->bytesDown, allowed);
    // The callback comes for a stopped page too. Such a page is neither cached nor failed, which
    // leaves it free to be asked for again.
    ASSERT_TRUE(processEventsUntil([&] { return told.contains(3); }));
    EXPECT_FALSE(source->hasCachedImage(3));
    EXPECT_FALSE(source->hasFailed(3));

    // The reader reads on: the next page, and the large one when it is wanted again.
    proxy.setStall(nullptr);
    // The stall has to be lifted before these reads, or page 3 would halt at 256 KiB once more.
    EXPECT_EQ(runTask(source->pageBytes(1)).size(), 10000);
    EXPECT_EQ(runTask(source->pageBytes(3)).size(), bigPage);
    source->dispose();
    runTask(cloud->deleteFile(remote));
}

// A CBR whose main header locates a quick-open record opens from it: the signature, the
// record and the end in a few ranged reads, where the same pages without one are walked
// header by header in read-ahead windows. Both laid out by hand as the archiver writes them
// (tests/support/stored_rar5_writer.h), counted at a proxy in front of rclone's server.
TEST(StreamComicServers, ACbrWithAQuickOpenRecordOpensInAFewRequests)
{
    const QString address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (address.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
    }
    // Names and bytes are kept for building the quick-open archive and for comparing what is read
    // back.
    QList<std::pair<QByteArray, QByteArray>> pages;
    QByteArray plain = storedRar5::start();
    for (int i = 0; i < 300; ++i) {
        // The letters repeat every 26 pages: page 0 is filled with 'a' and page 299, as 299 % 26
        // is 13, with 'n'. The two pages read below therefore differ, and a mix-up would show.
        QByteArray page(20000, static_cast<char>('a' + i % 26));
        page.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
        pages.append({QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0')).toUtf8(), page});
        // Each header is followed by its 20,000 bytes of data, so the headers lie spread over
        // about 6 MB.
        plain += storedRar5::fileHeader(pages.last().first, page) + page;
    }
    plain += storedRar5::end();
    struct Case {
        const char* name;
        QByteArray file;
        int maxRequests; // listing and the first page
    };
    const Case cases[] = {
        {"with a quick-open record", storedRar5::quickOpenArchive(pages), 6},
        {"without one", plain, 16},
    };
    CountingHttpProxy proxy{QUrl(address)};
    ASSERT_TRUE(proxy.isListening());
    auto cloud = std::make_shared<WebdavService>();
    ASSERT_TRUE(runTask(cloud->connect(proxy.address().toString(), qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                       qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
    QTemporaryDir local;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile out(local.filePath(QStringLiteral("book.cbr")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(c.file) == c.file.size());
        out.close();
        const QString remote = uniqueFolder() + QStringLiteral(".cbr");
        runTask(cloud->uploadFile(remote, out.fileName(), CancelToken()));
        // Noted after the upload, which passes through the same proxy and would otherwise be
        // counted.
        const qsizetype before = proxy.requests().size();
        const qint64 bytesBefore = proxy.bytesToClients();
        auto source = std::make_shared<StreamComicReaderService>(cloud, remote, c.file.size());
        runTask(source->init());
        ASSERT_EQ(source->pageCount(), 300);
        EXPECT_EQ(runTask(source->pageBytes(0)), pages[0].second);
        EXPECT_EQ(runTask(source->pageBytes(299)), pages[299].second);
        // Taken before the file is deleted, so that request stays out of the count as well.
        const qsizetype requests = proxy.requests().size() - before;
        const qint64 bytes = proxy.bytesToClients() - bytesBefore;
        std::cout << c.name << ": " << requests << " requests, " << bytes << " bytes of " << c.file.size() << "\n";
        // The extra one is for the last page, which maxRequests leaves out: 7 requests with the
        // record and 17 without. The byte count is printed but not checked.
        EXPECT_LE(requests, c.maxRequests + 1);
        source->dispose();
        runTask(cloud->deleteFile(remote));
    }
}
