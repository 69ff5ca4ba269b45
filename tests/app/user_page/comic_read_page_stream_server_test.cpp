// A remote comic in the real comic page against rclone's WebDAV server (scripts/services/
// webdav.sh), every request and byte counted by a proxy in front of it: a jump asks for the
// new place and its preload window, not for the pages it passes.
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/image_resample_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "platform/animation_clock.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/counting_http_proxy.h"

#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <iostream>

namespace {

// `count` noise pages (a scan's weight each), stored by Info-ZIP's `zip -0 -X`; empty
// without zip.
QString makeStoredCbz(const QTemporaryDir& dir, int count)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()) {
        return {};
    }
    QDir(dir.path()).mkpath(QStringLiteral("pages"));
    QStringList names;
    for (int i = 1; i <= count; ++i) {
        QImage page(200, 300, QImage::Format_RGB32);
        // Seeding with the page number gives each page its own noise and the same noise on every
        // run. Noise hardly compresses, so the PNG stays near its raw 200 x 300 x 3 = 180,000
        // bytes.
        QRandomGenerator noise(static_cast<quint32>(i));
        for (int y = 0; y < page.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(page.scanLine(y));
            for (int x = 0; x < page.width(); ++x) {
                // The high byte is fixed at full alpha and the low 24 bits are random colour.
                line[x] = 0xFF000000u | (noise.generate() & 0xFFFFFFu);
            }
        }
        // Page 7 becomes pages/007.png. The zero padding makes the order by name equal the order
        // by number.
        names.append(QStringLiteral("pages/%1.png").arg(i, 3, 10, QLatin1Char('0')));
        page.save(dir.filePath(names.last()));
    }
    QProcess zip;
    // The names are relative to this folder, so zip both finds the pages and writes big.cbz here.
    zip.setWorkingDirectory(dir.path());
    zip.start(QStringLiteral("zip"), QStringList{"-q", "-0", "-X", "big.cbz"} + names);
    // False on a failed start or after two minutes. Either way the caller gets an empty path, as
    // when zip is not installed.
    if (!zip.waitForFinished(120000) || zip.exitCode() != 0) {
        return {};
    }
    return dir.filePath(QStringLiteral("big.cbz"));
}

} // namespace

class ComicStreamServerTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        AnimationClock::setDefaultClock(&clock_);
        DecodedImageCache::shared().clear();
    }
    void TearDown() override
    {
        page_.reset();
        drainEvents();
        // Resample tasks can outlast the page that started them, so the library is taken down only
        // after the count reaches zero.
        processEventsUntil([] { return ImageResampleService::activeTaskCount() == 0; });
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }

    // Gives 60 x 16 = 960 ms of clock time and asserts nothing, because the waits below call it
    // again and again while replies are still on their way.
    void settle()
    {
        for (int i = 0; i < 60; ++i) {
            clock_.advance(16);
            drainEvents();
        }
    }

    bool shownReady()
    {
        const QList<ComicPageImage*> shown = page_->shownImages();
        // The empty check matters: all_of over no images would be true. A ready image with a null
        // picture does not count either.
        return !shown.isEmpty() && std::all_of(shown.begin(), shown.end(), [](ComicPageImage* image) {
                   return image->isReady() && !image->picture().isNull();
               });
    }

    ManualAnimationClock clock_;
    std::unique_ptr<ComicReadPage> page_;
};

TEST_F(ComicStreamServerTest, AJumpReadsTheNewPlaceAndItsPreloadWindowOnly)
{
    const QString address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
    if (address.isEmpty()) {
        GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
    }
    QTemporaryDir local;
    const QString cbz = makeStoredCbz(local, 120);
    ASSERT_FALSE(cbz.isEmpty()) << "zip is needed for the comic";
    const qint64 fileSize = QFileInfo(cbz).size();

    // The service connects to the proxy's address and not to the server's, which is what makes its
    // traffic countable.
    CountingHttpProxy proxy{QUrl(address)};
    ASSERT_TRUE(proxy.isListening());
    auto cloud = std::make_shared<WebdavService>();
    ASSERT_TRUE(runTask(cloud->connect(proxy.address().toString(), qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                       qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
    // A random name in base 36 keeps repeated runs from meeting each other's file on the server.
    const QString remote = QStringLiteral("/jump-") + QString::number(QRandomGenerator::global()->generate64(), 36) +
                           QStringLiteral(".cbz");
    runTask(cloud->uploadFile(remote, cbz, CancelToken()));

    auto db = runTask(DatabaseController::instance().database());
    // The placeholder below refers to this row through mountId 1.
    runTask(db->execute(QStringLiteral("INSERT INTO CloudMounts (mount_id, alias, type) VALUES (1, 'dav', 'webdav')")));
    StreamBook placeholder;
    placeholder.uniqueId = QStringLiteral("00112233445566778899aabbccddeeff");
    placeholder.mountId = 1;
    placeholder.name = QStringLiteral("Big remote comic");
    placeholder.remotePath = remote;
    placeholder.type = QStringLiteral("cbz");
    placeholder.fileSize = fileSize;
    placeholder.lastRead = QStringLiteral("90");
    placeholder.joinTime = QStringLiteral("2024-1-1-0:0:0");
    const std::optional<qint64> id = runTask(DatabaseControllerStreamLibraryOperations::insertStreamBook(placeholder.toMap()));
    ASSERT_TRUE(id);
    // Read back from the table so that the book carries its row id.
    const StreamBook book = StreamBook::fromMap(runTask(DatabaseControllerStreamLibraryOperations::queryStreamBook(*id)).value(0));

    struct Case {
        const char* turnStyle;
        const char* mode;
    };
    // Smooth turns once animated through every page between; a spread shows two pages.
    const Case cases[] = {{"smooth", "singlePage"}, {"none", "singlePage"}, {"smooth", "doublePage"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.turnStyle) + " " + c.mode);
        setting(QStringLiteral("pageTurnStyle"), QLatin1String(c.turnStyle));
        setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
        // The 5s and 6s in the page ranges below follow from this count and must change with it.
        setting(QStringLiteral("streamPreloadCount"), QStringLiteral("5"));
        // A picture decoded in the case before could otherwise show without any request, and the
        // counts would mean nothing. The source is new for each case for the same reason.
        DecodedImageCache::shared().clear();
        auto source = std::make_shared<StreamComicReaderService>(cloud, remote, fileSize);
        runTask(source->init());
        ASSERT_EQ(source->pageCount(), 120);

        ComicReadPage::Arguments arguments;
        arguments.book = detailsBookOf(book);
        arguments.lastRead = 90;
        arguments.streamBook = book;
        arguments.streamService = source;
        page_ = std::make_unique<ComicReadPage>(arguments);
        page_->resize(QSize(600, 400));
        page_->show();
        ASSERT_TRUE(processEventsUntil([this] { return page_->stateName() != QLatin1String("loading"); }));
        // lastRead is a virtual page, which need not equal the image index when spreads are shown,
        // so places are compared as original images.
        const int from = page_->controller()->virtualToOriginal(page_->controller()->lastRead);
        // The place and its window have arrived; the queue is quiet.
        ASSERT_TRUE(processEventsUntil([&] {
            // Settling inside the condition keeps the manual clock moving while real replies
            // arrive. Index 119 is the last of the 120 pages.
            settle();
            return shownReady() && source->hasCachedImage(std::min(from + 5, 119));
        }));
        settle();
        // Taken only once the opening window is in, or its late requests would be charged to the
        // jump.
        const qsizetype requestsBefore = proxy.requests().size();
        const qint64 bytesBefore = proxy.bytesToClients();

        // As the slider's release asks: near the start.
        page_->controller()->jumpToProgress(0.05);
        const int target = page_->controller()->progressBarPageForFraction(0.05);
        int landed = 0;
        ASSERT_TRUE(processEventsUntil([&] {
            settle();
            landed = page_->controller()->virtualToOriginal(page_->controller()->lastRead);
            // The jump runs backwards, so its preload window lies before the landing page. One
            // page of difference is allowed because a spread may start beside the target.
            return std::abs(landed - target) <= 1 && shownReady() && source->hasCachedImage(std::max(0, landed - 5));
        })) << "landed " << landed << " for " << target << ", shown ready " << shownReady() << ", "
            << source->readsStopped() << " reads stopped";
        settle();

        // Each page costs its local header and its data; the window is the shown pages and
        // the five the way the jump went (a spread's partner one more), and the pages the
        // jump passed cost nothing.
        const QList<ZipEntry> entries = source->imageEntries();
        // With landed and target both 6, the range is 0 to 7: eight pages, so at most 16 requests
        // and 16 KB beyond the pages' own bytes.
        const int first = std::max(0, std::min(landed, target) - 6);
        const int last = std::max(landed, target) + 1;
        qint64 windowBytes = 0;
        for (int i = first; i <= last; ++i) {
            // 30 bytes is the fixed part of a ZIP local header, and the entry's name follows it.
            windowBytes += entries[i].compressedSize + 30 + entries[i].name.toUtf8().size();
        }
        const qsizetype requests = proxy.requests().size() - requestsBefore;
        const qint64 bytes = proxy.bytesToClients() - bytesBefore;
        std::cout << c.turnStyle << " " << c.mode << ": " << requests << " requests, " << bytes << " bytes after the jump\n";
        EXPECT_LE(requests, 2 * (last - first + 1)) << requests << " requests";
        EXPECT_LE(bytes, windowBytes + 2 * (last - first + 1) * 1024) << bytes << " bytes for a window of " << windowBytes;
        // (The page view also preloads the five ahead of the page it shows.)
        for (int i = std::max(landed, target) + 6; i < from - 5; ++i) {
            EXPECT_FALSE(source->hasCachedImage(i)) << "page " << i << " was read on the way";
        }
        // Dropped here because the assignment in the next round would build the new page while the
        // old one still lived.
        page_.reset();
        drainEvents();
    }
}
