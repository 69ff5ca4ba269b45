// A remote PDF opened by the PDF reader over rclone's and Apache's WebDAV
// (scripts/services/webdav.sh, apache-dav.sh), every request counted by a proxy in front.
#include "app/service/cloud/webdav_service.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/pdf/pdf_render_trace.h"
#include "app/service/pdf/pdf_scan_page.h"
#include "app/service/pdf/pdf_xref_reader.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/counting_http_proxy.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <atomic>
#include <cstring>
#include <iostream>

namespace {

// A scan of `pages` pages, each the same 150 KB noise JPEG (ImageMagick `convert -size
// 400x560 xc:gray +noise Random -quality 90`) put in by `img2pdf`, which writes each page's
// object beside its picture: every page object sits in a block of its own. Empty without
// the tools.
// With `firstPageSize` ("1800x2560"), the first page is a noise JPEG of that size instead
// (-quality 97: about 4.3 MB for 1800x2560, a scan's picture).
QByteArray scannedPdf(const QTemporaryDir& dir, int pages, const QString& firstPageSize = {})
{
    if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("img2pdf")).isEmpty()) {
        return {};
    }
    if (!runTool(QStringLiteral("convert"),
                 {QStringLiteral("-size"), QStringLiteral("400x560"), QStringLiteral("xc:gray"), QStringLiteral("+noise"),
                  QStringLiteral("Random"), QStringLiteral("-quality"), QStringLiteral("90"), QStringLiteral("page.jpg")},
                 dir.path())) {
        return {};
    }
    QStringList names;
    for (int i = 0; i < pages; ++i) {
        names.append(QStringLiteral("%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        QFile::copy(dir.filePath(QStringLiteral("page.jpg")), dir.filePath(names.last()));
    }
    if (!firstPageSize.isEmpty()) {
        QFile::remove(dir.filePath(names.first()));
        if (!runTool(QStringLiteral("convert"),
                     {QStringLiteral("-size"), firstPageSize, QStringLiteral("xc:gray"), QStringLiteral("+noise"),
                      QStringLiteral("Random"), QStringLiteral("-quality"), QStringLiteral("97"), names.first()},
                     dir.path())) {
            return {};
        }
    }
    if (!runTool(QStringLiteral("img2pdf"), names + QStringList{QStringLiteral("-o"), QStringLiteral("scan.pdf")}, dir.path())) {
        return {};
    }
    QFile file(dir.filePath(QStringLiteral("scan.pdf")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Decodes of a page's picture begun while a test watches (PdfRenderTrace).
std::atomic<int> decodesBegun{0};
void countDecodes(const char* step, qint64)
{
    if (std::strcmp(step, "decode starts") == 0) {
        ++decodesBegun;
    }
}

// The first byte a ranged GET asks for; -1 for any other request.
qint64 rangeStart(const CountingHttpProxy::Request& request)
{
    return request.method == "GET" && request.range.startsWith("bytes=") ? request.range.mid(6).split('-').value(0).toLongLong()
                                                                         : -1;
}

// The first page's picture of a scan, found as the reader finds it.
std::optional<PdfScanPicture> firstPicture(const QByteArray& file)
{
    detail::PdfXrefReader objects{detail::PdfByteSource(file)};
    if (objects.pageTreeIsDamagedThrough(0) || objects.pages().empty()) {
        return std::nullopt;
    }
    return PdfScanPage::find(objects, objects.pages().front());
}

// Connects to rclone's WebDAV through `proxy` and uploads `localPath` under a fresh name:
// the remote path, empty when the server refused.
QString uploadThroughProxy(WebdavService& cloud, const CountingHttpProxy& proxy, const QString& localPath)
{
    if (!runTask(cloud.connect(proxy.address().toString(), qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                               qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD")))) {
        return {};
    }
    const QString remotePath = QStringLiteral("/scan-") + QString::number(QRandomGenerator::global()->generate64(), 36) +
                               QStringLiteral(".pdf");
    runTask(cloud.uploadFile(remotePath, localPath, CancelToken()));
    return remotePath;
}

int rangedReads(const CountingHttpProxy& proxy, qsizetype from)
{
    int count = 0;
    for (qsizetype i = from; i < proxy.requests().size(); ++i) {
        count += proxy.requests()[i].method == "GET" ? 1 : 0;
    }
    return count;
}

} // namespace

TEST_F(PdfReaderTest, ARemoteScanDrawsItsFirstPageAndAFarPageInAFewRequests)
{
    struct Server {
        const char* name;
        const char* address;
        const char* user;
        const char* password;
    };
    const Server servers[] = {
        {"rclone", "TARVO_TEST_WEBDAV", "TARVO_TEST_WEBDAV_USER", "TARVO_TEST_WEBDAV_PASSWORD"},
        {"Apache", "TARVO_TEST_APACHE_DAV", "TARVO_TEST_APACHE_DAV_USER", "TARVO_TEST_APACHE_DAV_PASSWORD"},
    };
    if (qEnvironmentVariable(servers[0].address).isEmpty() && qEnvironmentVariable(servers[1].address).isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh or apache-dav.sh start and export its lines";
    }
    QTemporaryDir made;
    const QByteArray file = scannedPdf(made, 40);
    ASSERT_FALSE(file.isEmpty()) << "convert and img2pdf are needed for the scan";
    const StreamBook remote = addStreamBook(file.size());
    Book shown;
    shown.name = remote.name;

    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        const QString address = qEnvironmentVariable(server.address);
        if (address.isEmpty()) {
            std::cout << "skipped " << server.name << ": no server\n";
            continue;
        }
        CountingHttpProxy proxy{QUrl(address)};
        ASSERT_TRUE(proxy.isListening());
        auto cloud = std::make_shared<WebdavService>();
        ASSERT_TRUE(runTask(cloud->connect(proxy.address().toString(), qEnvironmentVariable(server.user),
                                           qEnvironmentVariable(server.password))));
        const QString remotePath = QStringLiteral("/scan-") + QString::number(QRandomGenerator::global()->generate64(), 36) +
                                   QStringLiteral(".pdf");
        runTask(cloud->uploadFile(remotePath, writeFile(QStringLiteral("scan.pdf"), file), CancelToken()));

        // The file's head and tail (the first page, the sections, the tree's root) and the
        // next few pages' objects answer at once; reads of the later pages' objects wait at
        // the proxy. The first page opens and draws without them: the page tree is checked
        // only as far as the engine goes.
        const qint64 size = file.size();
        const qint64 later = 8 * PdfRangeReadCache::blockSize; // past the fourth page's object
        proxy.setHold([size, later](const CountingHttpProxy::Request& request) {
            const qint64 start = request.range.mid(6).split('-').value(0).toLongLong();
            return request.method == "GET" && start >= later && start < size - 4 * 65536;
        });
        const qsizetype beforeOpen = proxy.requests().size();
        PdfReadPageController& reader = controller();
        const SharedFuture<void> opening = share(reader.initStreamDirectData(
            cloud, remotePath, file.size(), shown, remote, 0, QStringLiteral("rev1"), std::make_shared<MemoryDataStore>()));
        ASSERT_TRUE(processEventsUntil([&] { return opening.isDone(); })) << "the opening waits for the later pages' objects";
        runAwait(opening);
        ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
        ASSERT_EQ(reader.pageCount(), 40);
        const SharedFuture<std::optional<QImage>> drawing = share(reader.renderService().renderPage(0, 400));
        ASSERT_TRUE(processEventsUntil([&] { return drawing.isDone(); })) << "the first page waits for the later pages' objects";
        ASSERT_TRUE(runAwait(drawing).has_value());
        // The later pages' objects are asked for ahead once the first page is drawn,
        // together, and are still held.
        EXPECT_TRUE(processEventsUntil([&] { return proxy.heldWaiting() >= 1; }));
        drainEvents();
        const int held = proxy.heldWaiting();
        EXPECT_GE(held, 1) << "the later pages' objects are not asked for ahead";
        EXPECT_LE(held, PdfRangeReadCache::prefetchRuns) << "the later pages' objects are read a request each";
        // The head with the tail, the first picture's rest, the next pages' objects.
        const int first = rangedReads(proxy, beforeOpen) - held;
        EXPECT_LE(first, 3);
        proxy.releaseHeld();

        // The page objects were read on the way: a far page reads its picture only, and
        // is drawn from it at the size shown, not by the engine.
        const qsizetype beforeJump = proxy.requests().size();
        const int fromPicture = engine_->scanPagesDrawn();
        ASSERT_TRUE(runTask(reader.renderService().renderPage(36, 400)).has_value());
        EXPECT_EQ(engine_->scanPagesDrawn(), fromPicture + 1);
        // Its reads of one range (the later pages' objects asked ahead may still be on
        // their way, several ranges a request).
        int jump = 0;
        for (qsizetype i = beforeJump; i < proxy.requests().size(); ++i) {
            jump += proxy.requests()[i].method == "GET" && !proxy.requests()[i].range.contains(',') ? 1 : 0;
        }
        std::cout << server.name << ": remote scan of " << file.size() << " bytes: first page " << first << " reads, "
                  << held << " ahead, page 37 " << jump << "\n";
        EXPECT_LE(jump, 2);
        reader.onClose();
        runTask(cloud->deleteFile(remotePath));
    }
}

// A client keeps six connections to a server: the first page's reads go out first and
// alone, the other pages' objects once the page is drawn.
TEST_F(PdfReaderTest, ARemoteScansFirstPictureGoesOutBeforeTheOtherPagesObjects)
{
    struct Server {
        const char* name;
        const char* address;
        const char* user;
        const char* password;
    };
    const Server servers[] = {
        {"rclone", "TARVO_TEST_WEBDAV", "TARVO_TEST_WEBDAV_USER", "TARVO_TEST_WEBDAV_PASSWORD"},
        {"Apache", "TARVO_TEST_APACHE_DAV", "TARVO_TEST_APACHE_DAV_USER", "TARVO_TEST_APACHE_DAV_PASSWORD"},
    };
    if (qEnvironmentVariable(servers[0].address).isEmpty() && qEnvironmentVariable(servers[1].address).isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh or apache-dav.sh start and export its lines";
    }
    QTemporaryDir made;
    const QByteArray file = scannedPdf(made, 40, QStringLiteral("1800x2560"));
    ASSERT_FALSE(file.isEmpty()) << "convert and img2pdf are needed for the scan";
    ASSERT_GT(file.size(), 4 * 1024 * 1024) << "the first picture spans more than four runs of 1 MiB";
    const std::optional<PdfScanPicture> picture = firstPicture(file);
    ASSERT_TRUE(picture.has_value());
    const StreamBook remote = addStreamBook(file.size());
    Book shown;
    shown.name = remote.name;

    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        const QString address = qEnvironmentVariable(server.address);
        if (address.isEmpty()) {
            std::cout << "skipped " << server.name << ": no server\n";
            continue;
        }
        CountingHttpProxy proxy{QUrl(address)};
        ASSERT_TRUE(proxy.isListening());
        auto cloud = std::make_shared<WebdavService>();
        ASSERT_TRUE(runTask(cloud->connect(proxy.address().toString(), qEnvironmentVariable(server.user),
                                           qEnvironmentVariable(server.password))));
        const QString remotePath = QStringLiteral("/scan-") + QString::number(QRandomGenerator::global()->generate64(), 36) +
                                   QStringLiteral(".pdf");
        runTask(cloud->uploadFile(remotePath, writeFile(QStringLiteral("scan.pdf"), file), CancelToken()));

        // The head with the tail passes; every read after it waits at the proxy. The first
        // picture goes out as one run, read as it comes, apart from the small objects
        // beside it; the other pages' objects follow the first page.
        proxy.setHold([](const CountingHttpProxy::Request& request) {
            return request.method == "GET" && !request.range.startsWith("bytes=0-");
        });
        const qsizetype beforeOpen = proxy.requests().size();
        PdfReadPageController& reader = controller();
        const SharedFuture<void> opening = share(reader.initStreamDirectData(
            cloud, remotePath, file.size(), shown, remote, 0, QStringLiteral("rev1"), std::make_shared<MemoryDataStore>()));
        const auto count = [&proxy, &picture, beforeOpen](bool severalRanges) {
            int found = 0;
            for (qsizetype i = beforeOpen; i < proxy.requests().size(); ++i) {
                const CountingHttpProxy::Request& request = proxy.requests()[i];
                if (request.method != "GET" || request.range.startsWith("bytes=0-")) {
                    continue;
                }
                const qint64 start = rangeStart(request);
                const qint64 end = request.range.mid(6).split('-').value(1).toLongLong();
                const qint64 middle = picture->data.position + picture->data.length / 2;
                const bool run = !request.range.contains(',') && start <= middle && end >= middle;
                found += severalRanges ? request.range.contains(',') : run;
            }
            return found;
        };
        EXPECT_TRUE(processEventsUntil([&] { return count(false) == 1; }));
        drainEvents();
        EXPECT_EQ(count(false), 1) << "the picture in several runs";
        proxy.releaseHeld();
        runAwait(opening);
        ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
        ASSERT_EQ(reader.pageCount(), 40);
        ASSERT_TRUE(runTask(reader.renderService().renderPage(0, 400)).has_value());
        // Then the other pages' objects, in requests of several ranges; the picture is not
        // read again.
        EXPECT_TRUE(processEventsUntil([&] { return count(true) > 1; }));
        drainEvents();
        EXPECT_EQ(count(false), 1);
        reader.onClose();
        runTask(cloud->deleteFile(remotePath));
    }
}

// A jump while the first page's picture is on its way: the page's decode, which takes the
// picture's blocks as they come, stops without waiting for the rest, and nothing reads
// that picture again (the engine does not draw the page instead).
TEST_F(PdfReaderTest, AJumpAwayFromAScanPageWhosePictureIsArrivingStopsItsDecodeAndItsRead)
{
    const QString address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (address.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
    }
    QTemporaryDir made;
    const QByteArray file = scannedPdf(made, 40, QStringLiteral("1800x2560"));
    ASSERT_FALSE(file.isEmpty()) << "convert and img2pdf are needed for the scan";
    const std::optional<PdfScanPicture> picture = firstPicture(file);
    ASSERT_TRUE(picture.has_value());
    const StreamBook remote = addStreamBook(file.size());
    Book shown;
    shown.name = remote.name;
    CountingHttpProxy proxy{QUrl(address)};
    ASSERT_TRUE(proxy.isListening());
    auto cloud = std::make_shared<WebdavService>();
    const QString remotePath = uploadThroughProxy(*cloud, proxy, writeFile(QStringLiteral("scan.pdf"), file));
    ASSERT_FALSE(remotePath.isEmpty());

    // The picture's run stops at the proxy past its first 256 KiB: the decode has its start,
    // the rest does not come.
    const qint64 pictureEnd = picture->data.position + picture->data.length;
    proxy.setStall([&picture, pictureEnd](const CountingHttpProxy::Request& request) -> qint64 {
        const qint64 start = rangeStart(request);
        const qint64 end = request.range.mid(6).split('-').value(1).toLongLong();
        const bool run = !request.range.contains(',') && start <= picture->data.position + PdfRangeReadCache::blockSize &&
                         end >= pictureEnd - 2 * PdfRangeReadCache::blockSize;
        return run ? 256 * 1024 : -1;
    });
    PdfReadPageController& reader = controller();
    runAwait(reader.initStreamDirectData(cloud, remotePath, file.size(), shown, remote, 0, QStringLiteral("rev1"),
                                         std::make_shared<MemoryDataStore>()));
    ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
    decodesBegun = 0;
    PdfRenderTrace::setObserver(countDecodes);
    const int drawnBefore = engine_->scanPagesDrawn();
    const SharedFuture<std::optional<QImage>> drawing = share(reader.renderService().renderPage(0, 400));
    ASSERT_TRUE(processEventsUntil([&] { return decodesBegun.load() > 0; })) << "the decode waits for the whole picture";
    PdfRenderTrace::setObserver(nullptr);
    const auto stalledRuns = [&proxy] {
        int stalled = 0;
        for (const CountingHttpProxy::Request& request : proxy.requests()) {
            stalled += request.stalled && !request.aborted ? 1 : 0;
        }
        return stalled;
    };
    ASSERT_TRUE(processEventsUntil([&] { return stalledRuns() == 1; }));
    const qsizetype beforeJump = proxy.requests().size();

    // The engine takes one job at a time: the new place is drawn, from its own picture,
    // only once the first page's decode has let go, while the rest of its picture is
    // still held.
    reader.jumpToPage(36, false);
    const SharedFuture<std::optional<QImage>> jumped = share(reader.renderService().renderPage(36, 400));
    ASSERT_TRUE(processEventsUntil([&] { return jumped.isDone(); })) << "the first page's decode waits for its picture";
    ASSERT_TRUE(runAwait(jumped).has_value());
    ASSERT_TRUE(drawing.isDone());
    EXPECT_FALSE(runAwait(drawing).has_value());
    EXPECT_EQ(engine_->scanPagesDrawn(), drawnBefore + 1) << "only the new place";
    EXPECT_EQ(stalledRuns(), 1) << "the rest of the first picture came";
    drainEvents();
    EXPECT_EQ(engine_->scanPagesDrawn(), drawnBefore + 1);

    // The first picture is not asked for again.
    for (qsizetype i = beforeJump; i < proxy.requests().size(); ++i) {
        const qint64 start = rangeStart(proxy.requests()[i]);
        EXPECT_FALSE(start >= picture->data.position && start < pictureEnd)
            << "the first picture read again: " << proxy.requests()[i].range.toStdString();
    }
    // The bytes of the first picture went over the wire once.
    qint64 pictureBytes = 0;
    for (const CountingHttpProxy::Request& request : proxy.requests()) {
        const qint64 start = rangeStart(request);
        pictureBytes += start >= picture->data.position && start < pictureEnd && !request.range.contains(',') ? request.bytesDown : 0;
    }
    EXPECT_LE(pictureBytes, picture->data.length + 2 * PdfRangeReadCache::blockSize + 16 * 1024);
    reader.onClose();
    runTask(cloud->deleteFile(remotePath));
}

// A remote scan opens from its own objects: the page count and the first page's size are
// those the engine gives for the file, answered before the first picture is in (the engine
// would read all of it as it opens, and the page be drawn only then). The engine opens the
// file when a page needs it: a page shown larger than its picture.
TEST_F(PdfReaderTest, ARemoteScanOpensBeforeItsFirstPictureIsInAndTheEngineWhenAPageNeedsIt)
{
    const QString address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (address.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
    }
    QTemporaryDir made;
    const QByteArray file = scannedPdf(made, 6, QStringLiteral("1800x2560"));
    ASSERT_FALSE(file.isEmpty()) << "convert and img2pdf are needed for the scan";
    const std::optional<PdfScanPicture> picture = firstPicture(file);
    ASSERT_TRUE(picture.has_value());
    // The engine's own count and size, from the local file.
    PdfRenderService local(engine_);
    runTask(local.openFile(writeFile(QStringLiteral("local.pdf"), file), nullptr));
    const int engineCount = local.pageCount();
    const QSizeF engineSize = local.getPageSize(0);
    runTask(local.close());

    const StreamBook remote = addStreamBook(file.size());
    Book shown;
    shown.name = remote.name;
    CountingHttpProxy proxy{QUrl(address)};
    ASSERT_TRUE(proxy.isListening());
    auto cloud = std::make_shared<WebdavService>();
    const QString remotePath = uploadThroughProxy(*cloud, proxy, writeFile(QStringLiteral("scan.pdf"), file));
    ASSERT_FALSE(remotePath.isEmpty());

    // The first picture's middle waits at the proxy.
    const qint64 middle = picture->data.position + picture->data.length / 2;
    proxy.setHold([middle](const CountingHttpProxy::Request& request) {
        const qint64 start = rangeStart(request);
        const qint64 end = request.range.mid(6).split('-').value(1).toLongLong();
        return start >= 0 && start <= middle && end >= middle && !request.range.contains(',');
    });
    PdfReadPageController& reader = controller();
    const SharedFuture<void> opening = share(reader.initStreamDirectData(
        cloud, remotePath, file.size(), shown, remote, 0, QStringLiteral("rev1"), std::make_shared<MemoryDataStore>()));
    ASSERT_TRUE(processEventsUntil([&] { return opening.isDone(); })) << "the opening waits for the first picture";
    runAwait(opening);
    ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
    EXPECT_EQ(proxy.heldWaiting(), 1);
    EXPECT_EQ(reader.pageCount(), engineCount);
    EXPECT_EQ(reader.renderService().getPageSize(0), engineSize);
    proxy.releaseHeld();

    ASSERT_TRUE(runTask(reader.renderService().renderPage(0, 900)).has_value());
    drainEvents();
    const int drawnBefore = engine_->scanPagesDrawn();
    ASSERT_GE(drawnBefore, 1) << "the first page was not drawn from its picture";
    const std::optional<QImage> larger = runTask(reader.renderService().renderPage(0, picture->width + 200));
    ASSERT_TRUE(larger.has_value()) << "the engine did not open the file";
    EXPECT_EQ(larger->width(), picture->width + 200);
    EXPECT_EQ(engine_->scanPagesDrawn(), drawnBefore) << "drawn from the picture, not by the engine";
    reader.onClose();
    runTask(cloud->deleteFile(remotePath));
}
