// A stream comic in the real comic page: pages arrive from the page source as bytes and
// show as they come (placeholders first), progress and page sizes go to the stream tables,
// a page the server cannot give shows as missing, and closing disposes the source.
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/pager_controller.h"
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/stream_library_service.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/read_widget/reader_page_menu.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/service/image_resample_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/user_widget/waifu2x_image.h"
#include "platform/animation_clock.h"
#include "tests/app/service/image_enhancement/bubble_test_support.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/stored_rar5_writer.h"

#include <QApplication>
#include <QBuffer>
#include <QTest>
#include <QPainter>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// pages.cbz behind a store whose answers wait until the test lets them through.
class StreamPageGateCloud : public MemoryRangeCloud {
public:
    using MemoryRangeCloud::MemoryRangeCloud;
    // Reads that begin while this is true wait in held. Clearing the flag alone frees none of
    // them; release() does.
    bool holding = false;
    // Looked at after the gate, so a read that was already waiting fails too if the store goes
    // down before it is let through.
    bool down = false;
    bool timingOut = false; // while down: a read that times out instead of a refusal
    // held and heldStarts run in parallel: index i in both is the same read, so entries must be
    // added and removed together.
    QList<Completer<void>> held;
    QList<qint64> heldStarts;
    void release()
    {
        holding = false;
        heldStarts.clear();
        // The list is moved out before any gate completes, because a resumed read can lead to new
        // ones and the loop must not walk a list that changes.
        const QList<Completer<void>> now = std::exchange(held, {});
        for (Completer<void> gate : now) {
            gate.complete();
        }
    }
    // While holding, reads starting in [first, end) go through (one page's header and data).
    void letThrough(qint64 first, qint64 end)
    {
        // The range is remembered as well, so a later read of the same page, such as its data
        // after its header, does not stop at the gate.
        passFirst = first;
        passEnd = end;
        // Runs from the back so that taking an entry out does not shift the ones still to be
        // looked at.
        for (qsizetype i = held.size() - 1; i >= 0; --i) {
            if (heldStarts[i] >= first && heldStarts[i] < end) {
                Completer<void> gate = held.takeAt(i);
                heldStarts.removeAt(i);
                gate.complete();
            }
        }
    }
    // The end is exclusive, as in letThrough: for a range from 100 to 200, a read starting at 200
    // belongs to the next page.
    bool holds(qint64 first, qint64 end) const
    {
        return std::any_of(heldStarts.begin(), heldStarts.end(), [&](qint64 start) { return start >= first && start < end; });
    }
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token) override
    {
        // With both bounds at -1 every real offset is at or past passEnd, so until letThrough()
        // names a range all reads wait.
        if (holding && (start < passFirst || start >= passEnd)) {
            Completer<void> gate;
            // The list keeps a copy of the completer, and completing that copy is what wakes the
            // await below.
            held.append(gate);
            heldStarts.append(start);
            co_await gate.future();
        }
        if (down && timingOut) {
            throw CloudHttpError(CloudHttpError::Transport::ReceiveTimeout, QStringLiteral("Receive timed out: dav.example/comics/pages.cbz"));
        }
        if (down) {
            // As the HTTP client says a refused connection: Qt's reason beside host and path.
            throw CloudHttpError(CloudHttpError::Transport::ConnectionError,
                                 QStringLiteral("Connection to dav.example/comics/pages.cbz failed: Connection refused"),
                                 std::nullopt, {}, QStringLiteral("Connection refused"));
        }
        // Checked after the wait, since the reader may have given the read up while it was held.
        checkCloudTransferCancelled(token);
        QByteArray reply = co_await MemoryRangeCloud::readFileRange(std::move(path), start, end);
        co_return reply;
    }

private:
    qint64 passFirst = -1;
    qint64 passEnd = -1;
};

// A page with two white speech bubbles on a dark ground inside a coloured margin.
QByteArray streamBubblePagePng(QColor margin)
{
    QImage page(600, 800, QImage::Format_RGB32);
    page.fill(margin);
    QPainter painter(&page);
    painter.fillRect(QRect(30, 30, 540, 740), QColor(60, 70, 110));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The bubbles have no text, unlike a real page: the tests need regions to be found, not words.
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(200, 220), 120, 80);
    painter.drawEllipse(QPointF(420, 560), 100, 70);
    // Painting has to be finished before the image is encoded.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "PNG");
    return png;
}

// A stored RAR 5 comic of the given pages, named 01.png, 02.png, ...
QByteArray streamComicRar(const QList<QByteArray>& pages)
{
    QByteArray rar = storedRar5::start();
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // The header is made from the same bytes that follow it, so the sizes in it match the
        // data. Page 1 is named 01.png.
        rar += storedRar5::fileHeader(QStringLiteral("%1.png").arg(i + 1, 2, 10, QLatin1Char('0')).toUtf8(), pages[i]);
        rar += pages[i];
    }
    return rar + storedRar5::end();
}

} // namespace

class ComicStreamPageTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        AnimationClock::setDefaultClock(&clock_);
        DecodedImageCache::shared().clear();
        setting(QStringLiteral("pdfComicDoubleTapZoom"), QStringLiteral("false"));
        // The whole archive is kept in memory and served by ranges. The row's fileSize below is
        // taken from it, as the reader is given that size to work with.
        const QByteArray file = readFixture(QStringLiteral("comic/pages.cbz"));
        cloud_ = std::make_shared<StreamPageGateCloud>(file);
        auto db = runTask(DatabaseController::instance().database());
        // The book row names mount 1, so the mount is added first.
        runTask(db->execute(QStringLiteral("INSERT INTO CloudMounts (mount_id, alias, type) VALUES (1, 'dav', 'webdav')")));
        StreamBook placeholder;
        placeholder.uniqueId = QStringLiteral("0123456789abcdef0123456789abcdef");
        placeholder.mountId = 1;
        placeholder.name = QStringLiteral("Remote comic");
        placeholder.remotePath = QStringLiteral("/comics/pages.cbz");
        placeholder.type = QStringLiteral("cbz");
        placeholder.fileSize = file.size();
        placeholder.lastRead = QStringLiteral("1");
        placeholder.joinTime = QStringLiteral("2024-1-1-0:0:0");
        const std::optional<qint64> id = runTask(DatabaseControllerStreamLibraryOperations::insertStreamBook(placeholder.toMap()));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a book
        // without a row.
        ASSERT_TRUE(id);
        book_ = StreamBook::fromMap(runTask(DatabaseControllerStreamLibraryOperations::queryStreamBook(*id)).value(0));
        ASSERT_EQ(book_.streamBookId, id);
    }
    void TearDown() override
    {
        if (page_) {
            // The bubble worker thread ends before the test does.
            runTask(page_->controller()->bubbleDetectionService().close());
        }
        // The page goes before the shared services it uses are reset, and the drained events let
        // its deferred deletions happen.
        page_.reset();
        drainEvents();
        // The resampler is reset only once no task is running any more.
        processEventsUntil([] { return ImageResampleService::activeTaskCount() == 0; });
        ImageResampleService::resetForTesting();
        runTask(Waifu2xService::releaseWorker());
        EnhancementModelFiles::setAssetRoot({});
        BubbleModelFile::forgetPrepared();
        // Comes after the page is gone, as the clock is a member of this fixture and the page was
        // built under it.
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }

    std::shared_ptr<StreamComicReaderService> openedSource()
    {
        StreamComicReaderService::Options options;
        // This name is what the error texts show in brackets, as in "Connection refused
        // (dav.example)".
        options.hostName = QStringLiteral("dav.example");
        auto source = std::make_shared<StreamComicReaderService>(cloud_, book_.remotePath, book_.fileSize, options);
        // init() reads the archive's index through cloud_, so tests set holding only after this
        // returns. With the gate already shut, this would wait for a release that comes later.
        runTask(source->init());
        return source;
    }

    // The row's book served as a CBR made of these pages instead.
    std::shared_ptr<StreamComicReaderService> openedRarSource(const QList<QByteArray>& pages, QString hostName = {})
    {
        const QByteArray file = streamComicRar(pages);
        // Replaces the store, so gate flags set earlier are lost. A test sets holding and down
        // after this call.
        cloud_ = std::make_shared<StreamPageGateCloud>(file);
        StreamComicReaderService::Options options;
        options.hostName = std::move(hostName);
        auto source = std::make_shared<StreamComicReaderService>(cloud_, QStringLiteral("/comics/bubbles.cbr"), file.size(),
                                                                 options);
        // book_ and its row still describe the CBZ. The page takes its ids from them, while the
        // bytes come from this source.
        runTask(source->init());
        return source;
    }

    ComicReadPage& open(std::shared_ptr<StreamComicReaderService> source, QSize size = QSize(400, 300))
    {
        ComicReadPage::Arguments arguments;
        arguments.book = detailsBookOf(book_);
        // The start page comes from book_, so a test picks it by changing book_.lastRead before
        // the call.
        arguments.lastRead = book_.lastRead.toInt();
        arguments.streamBook = book_;
        arguments.streamService = std::move(source);
        page_ = std::make_unique<ComicReadPage>(arguments);
        page_->resize(size);
        page_->show();
        // Waits only for the loading state to end and not for pictures, so it returns even while
        // every read is held.
        EXPECT_TRUE(processEventsUntil([this] { return page_->stateName() != QLatin1String("loading"); }));
        return *page_;
    }

    // Opened at the first page with edge trimming while the server holds every read: the
    // queue's three loads wait, and so does trimming's own read of the fourth page.
    std::shared_ptr<StreamComicReaderService> openWithTrimmingHeld(QSize size)
    {
        // Written before the page is built, so that trimming is on from the first page.
        setting(QStringLiteral("edgeTrim"), QStringLiteral("true"));
        book_.lastRead = QStringLiteral("0");
        std::shared_ptr<StreamComicReaderService> source = openedSource();
        // The entry gives the byte span of page index 3, from its local header to the end of its
        // room, which is how the gate knows its reads.
        const ZipEntry fourth = source->imageEntries().value(3);
        cloud_->holding = true;
        open(source, size);
        // Returns only once that read is at the gate, so the test can rely on finding it there.
        EXPECT_TRUE(processEventsUntil([&] { return cloud_->holds(fourth.localHeaderOffset, fourth.roomEnd); }));
        return source;
    }

    // That read of the fourth page comes back first, with the queue still full.
    void letTheFourthPageThrough(StreamComicReaderService& source)
    {
        const ZipEntry fourth = source.imageEntries().value(3);
        // The gate stays shut for all other pages, so the queue's loads keep waiting.
        cloud_->letThrough(fourth.localHeaderOffset, fourth.roomEnd);
        ASSERT_TRUE(processEventsUntil([&] { return source.hasCachedImage(3); }));
    }

    void settle()
    {
        // 960 ms of clock time carries turns and timers to their end. The wait after it covers
        // reading and decoding, which no clock step completes.
        for (int i = 0; i < 60; ++i) {
            clock_.advance(16);
            drainEvents();
        }
        // Needs the gate open: with the shown page's read held, this wait would run out and fail
        // the test.
        EXPECT_TRUE(processEventsUntil([this] {
            const QList<ComicPageImage*> shown = page_->shownImages();
            return !shown.isEmpty() &&
                   std::all_of(shown.begin(), shown.end(), [](ComicPageImage* image) { return image->isReady(); });
        }));
        drainEvents();
    }

    QString stored(const char* column)
    {
        // The column name goes in as text because an SQL parameter can stand for a value only. The
        // id is bound as one.
        return row(QStringLiteral("SELECT %1 FROM StreamBooks WHERE stream_book_id = ?").arg(QLatin1String(column)),
                   {*book_.streamBookId})
            .value(QLatin1String(column))
            .toString();
    }

    void shoot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("TARVO_COMIC_SCREENSHOTS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            page_->grab().toImage().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        }
    }

    ManualAnimationClock clock_;
    std::shared_ptr<StreamPageGateCloud> cloud_;
    StreamBook book_;
    std::unique_ptr<ComicReadPage> page_;
};

TEST_F(ComicStreamPageTest, PagesShowAsTheyArriveAndProgressGoesToTheStreamRow)
{
    // The PDF reader's sizes of the same row stay beside the comic's.
    runTask(DatabaseControllerStreamLibraryOperations::saveStreamDimensions(*book_.streamBookId,
                                                                           QStringLiteral("{\"pdf\":{\"0\":[1,2]}}")));
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    std::shared_ptr<StreamComicReaderService> source = openedSource();
    // Shut after the source has its index, so the page knows its five entries but has no page
    // bytes.
    cloud_->holding = true;
    open(source);
    ASSERT_EQ(page_->stateName(), QStringLiteral("pages"));
    EXPECT_TRUE(page_->controller()->isStream);
    EXPECT_EQ(page_->controller()->lastRead, 1);
    EXPECT_EQ(page_->controller()->imagePaths.size(), 5);
    // Nothing has arrived: the page waits with its placeholder.
    ASSERT_TRUE(processEventsUntil([this] { return !cloud_->held.isEmpty(); }));
    // In single page mode one image is on screen, and it exists before its bytes do.
    const QList<ComicPageImage*> waiting = page_->shownImages();
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_FALSE(waiting.front()->isReady());
    shoot(QStringLiteral("stream-paged-placeholder"));
    cloud_->release();
    settle();
    ComicPageImage* shown = page_->shownImages().value(0);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->errorText().isEmpty()) << shown->errorText().toStdString();
    EXPECT_FALSE(shown->picture().isNull());
    shoot(QStringLiteral("stream-paged-pages"));
    // Its size is learned from its bytes and kept under "comic", the "pdf" sizes kept.
    ASSERT_TRUE(processEventsUntil([&] {
        const QJsonObject root =
            QJsonDocument::fromJson(runTask(DatabaseControllerStreamLibraryOperations::loadStreamDimensions(*book_.streamBookId))
                                        .value_or(QString())
                                        .toUtf8())
                .object();
        // The key is "1" because the book opens at page index 1, the page whose bytes came first
        // into view.
        return root.contains(QStringLiteral("pdf")) && root.value(QStringLiteral("comic")).toObject().contains(QStringLiteral("1"));
    }));

    page_->animatedNextPage();
    settle();
    EXPECT_EQ(page_->controller()->lastRead, 2);
    // The write to the row follows the turn asynchronously, so the table is polled.
    EXPECT_TRUE(processEventsUntil([this] { return stored("lastRead") == QLatin1String("2"); }));
    // The pages ahead were asked for around the new focus.
    EXPECT_TRUE(processEventsUntil([&] { return source->hasCachedImage(3) && source->hasCachedImage(4); }));

    // Closing disposes the source: its pages leave memory and no callback runs after.
    page_.reset();
    drainEvents();
    EXPECT_TRUE(source->isCancelled());
    EXPECT_EQ(source->cachedPageCount(), 0);
    EXPECT_FALSE(source->onImageLoaded);
}

TEST_F(ComicStreamPageTest, AReopenedComicKnowsItsPageSizesBeforeThePagesArrive)
{
    // The flat form, with page indexes at the top level. Only pages 0 and 3 have a size, so page 1
    // must come out as unknown and not take a neighbour's.
    runTask(DatabaseControllerStreamLibraryOperations::saveStreamDimensions(
        *book_.streamBookId, QStringLiteral("{\"0\":[800,1200],\"3\":[800,1200]}")));
    std::shared_ptr<StreamComicReaderService> source = openedSource();
    // No page bytes can arrive, so any size the controller knows must come from the row.
    cloud_->holding = true;
    open(source);
    const QList<ImageDimension>& sizes = page_->controller()->imageDimensions;
    // Stops the test before index 3 is read from a shorter list.
    ASSERT_GE(sizes.size(), 4);
    EXPECT_EQ(sizes[0], (ImageDimension{800, 1200}));
    EXPECT_FALSE(sizes[1].isKnown());
    EXPECT_EQ(sizes[3], (ImageDimension{800, 1200}));
    cloud_->release();
    settle();
    // The first save writes the wrapped form and drops the flat keys.
    ASSERT_TRUE(processEventsUntil([&] {
        const QJsonObject root =
            QJsonDocument::fromJson(runTask(DatabaseControllerStreamLibraryOperations::loadStreamDimensions(*book_.streamBookId))
                                        .value_or(QString())
                                        .toUtf8())
                .object();
        // Equality with the one key proves two things at once: the sizes are wrapped, and "0" and
        // "3" are gone from the top level.
        return root.keys() == QStringList{QStringLiteral("comic")};
    }));
}

TEST_F(ComicStreamPageTest, APageTheServerCannotGiveShowsAsMissingAndTheStripReadsOn)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll"));
    std::shared_ptr<StreamComicReaderService> source = openedSource();
    cloud_->holding = true;
    open(source, QSize(400, 600));
    ASSERT_EQ(page_->stateName(), QStringLiteral("pages"));
    ASSERT_TRUE(page_->scrollView());
    shoot(QStringLiteral("stream-strip-placeholder"));
    // Set before the release, so the waiting reads wake up to a store that is down and fail.
    cloud_->down = true;
    cloud_->release();
    ASSERT_TRUE(processEventsUntil([&] { return source->hasFailed(1); }, std::chrono::seconds(60)));
    // The strip shows the page on screen as missing, with the reason and the host.
    ASSERT_TRUE(processEventsUntil([&] {
        // Only the short reason from the error is shown. The longer message with the path stays
        // out, and the host is added from the source's options.
        return page_->scrollView()->failure(1) ==
               std::optional<QString>(QStringLiteral("Page could not be loaded: Connection refused (dav.example)"));
    }));
    // The server is back: the rest reads on.
    cloud_->down = false;
    // Page 4 is asked for directly, which shows that the failure of page 1 has not stopped the
    // source.
    EXPECT_TRUE(runTask(source->loadImageSync(4)));
    shoot(QStringLiteral("stream-strip-pages"));
}

// Pages read while the server was down show why; once a read brings a page it shows at
// once where the error stood, and the keys turn from an error page as from any page.
TEST_F(ComicStreamPageTest, AFailedPageShowsWhyAndGivesWayToTheFirstReadThatBringsIt)
{
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    struct Case {
        const char* mode;
        QSize window;
        const char* reason; // what the store fails with
        const char* shown;  // the page's error
        bool rar = false;   // the book is a CBR: its reader keeps the reason as the ZIP reader does
    };
    // The CBR cases stand last because openedRarSource replaces cloud_. A CBZ case after them
    // would read RAR bytes.
    const Case cases[] = {
        {"singlePage", QSize(400, 300), "refused", "Page could not be loaded: Connection refused (dav.example)"},
        {"verticalScroll", QSize(400, 600), "refused", "Page could not be loaded: Connection refused (dav.example)"},
        {"singlePage", QSize(400, 300), "silent", "Page could not be loaded: The server is not answering (dav.example)"},
        {"singlePage", QSize(400, 300), "refused", "Page could not be loaded: Connection refused (dav.example)", true},
        {"singlePage", QSize(400, 300), "silent", "Page could not be loaded: The server is not answering (dav.example)", true},
    };
    // Four copies of one page are enough, as only the texts and the presence of a picture are
    // compared.
    const QList<QByteArray> rarPages(4, streamBubblePagePng(Qt::white));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.reason + (c.rar ? " rar" : ""));
        setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
        book_.lastRead = QStringLiteral("1");
        std::shared_ptr<StreamComicReaderService> source = c.rar ? openedRarSource(rarPages, QStringLiteral("dav.example"))
                                                                 : openedSource();
        cloud_->holding = true;
        open(source, c.window);
        // The kind of failure is chosen before the release, because each read looks at it as soon
        // as it wakes.
        cloud_->timingOut = QLatin1String(c.reason) == QLatin1String("silent");
        cloud_->down = true;
        cloud_->release();
        ASSERT_TRUE(processEventsUntil([&] { return source->hasFailed(1); }));
        // The strip keeps failures by page index, while the paged view has them on the image
        // itself. An empty string means no error is shown, or no image is there.
        const auto errorShown = [&]() -> QString {
            if (ComicScrollView* strip = page_->scrollView()) {
                return strip->failure(1).value_or(QString());
            }
            ComicPageImage* image = page_->shownImages().value(0);
            return image ? image->errorText() : QString();
        };
        ASSERT_TRUE(processEventsUntil([&] { return errorShown() == QLatin1String(c.shown); })) << errorShown().toStdString();

        // The server is back and a read brings the page: it shows, the error goes.
        cloud_->down = false;
        cloud_->timingOut = false;
        // Asks again for a page that has already failed. The check below shows that an earlier
        // failure does not block a new read.
        source->requestImage(1);
        ASSERT_TRUE(processEventsUntil([&] { return source->hasCachedImage(1); }));
        EXPECT_TRUE(processEventsUntil([&] { return errorShown().isEmpty(); })) << errorShown().toStdString();
        // Only the paged view has the image to ask. There the error's end is not enough, and a
        // real picture must have taken its place.
        if (!page_->scrollView()) {
            EXPECT_TRUE(processEventsUntil([&] {
                ComicPageImage* image = page_->shownImages().value(0);
                return image && image->isReady() && !image->picture().isNull();
            }));
        }
        // Closed before the next round changes the settings and the source, so that no late
        // callback reaches the wrong case.
        page_.reset();
        drainEvents();
    }
}

TEST_F(ComicStreamPageTest, TheArrowKeysTurnFromAPageThatFailed)
{
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    book_.lastRead = QStringLiteral("1");
    std::shared_ptr<StreamComicReaderService> source = openedSource();
    cloud_->holding = true;
    open(source);
    cloud_->down = true;
    cloud_->release();
    // The turn must start from a page already showing its error, not from one still loading.
    ASSERT_TRUE(processEventsUntil([&] {
        ComicPageImage* image = page_->shownImages().value(0);
        return image && !image->errorText().isEmpty();
    }));
    // focusWidget() is null while no window of the application is active, so the window is made
    // active before the focus is set.
    QApplication::setActiveWindow(page_.get());
    page_->setFocus(Qt::OtherFocusReason);
    drainEvents();
    // Where the window's keyboard goes after a press on the page, as a reader's hand leaves it.
    QTest::mouseClick(page_->pageView(), Qt::LeftButton, {}, QPoint(page_->width() / 2, page_->height() / 2));
    drainEvents();
    QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : page_.get();
    QTest::keyClick(keys, Qt::Key_Right);
    drainEvents();
    EXPECT_EQ(page_->controller()->lastRead, 2) << (keys ? keys->metaObject()->className() : "none");
    // Asked for again, since the turn may have moved the focus to another widget.
    keys = QApplication::focusWidget() ? QApplication::focusWidget() : page_.get();
    QTest::keyClick(keys, Qt::Key_Left);
    drainEvents();
    EXPECT_EQ(page_->controller()->lastRead, 1);
}

TEST_F(ComicStreamPageTest, TheSmoothFilterTheEdgeColourAndTrimmingWorkOnRemotePages)
{
    // Results and counters left by an earlier test would hide whether this page was resampled.
    ImageResampleService::resetForTesting();
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("smoothFilter"), QStringLiteral("true"));
    setting(QStringLiteral("smoothFilterAlgorithm"), QStringLiteral("lanczos"));
    setting(QStringLiteral("smartBackgroundColor"), QStringLiteral("true"));
    setting(QStringLiteral("edgeTrim"), QStringLiteral("true"));
    book_.lastRead = QStringLiteral("0");
    std::shared_ptr<StreamComicReaderService> source = openedSource();
    // A window narrower than the 60 px pages, so that resampling has work to do.
    open(source, QSize(40, 60));
    settle();
    ComicPageImage* shown = page_->shownImages().value(0);
    ASSERT_TRUE(shown);
    // The remote page is resampled from its bytes, under its stream key.
    ASSERT_TRUE(processEventsUntil([&] { return !shown->resampler()->image().isNull(); }));
    // The result has the width the source was to be decoded at, so it fits the narrow window
    // without being scaled again.
    EXPECT_EQ(shown->resampler()->image().width(), shown->source().decodeWidth);
    const QString key = shown->resampler()->resampleKey();
    // For row 1 the key begins "stream:1:0|": the row id, then the page index. The algorithm at
    // the end keeps results of different filters apart.
    EXPECT_TRUE(key.startsWith(QStringLiteral("stream:%1:0|").arg(*book_.streamBookId))) << key.toStdString();
    EXPECT_TRUE(key.endsWith(QStringLiteral("|lanczos"))) << key.toStdString();
    // The red page's edges colour what is around it.
    EXPECT_TRUE(processEventsUntil([&] { return page_->palette().color(QPalette::Window) == QColor(Qt::red); }));
    // The pages around the current one are measured from their bytes.
    EXPECT_TRUE(processEventsUntil([&] { return page_->controller()->trimBoundsByImage().contains(0); }));
    // The bounds have been measured, and a default TrimRect says that nothing is cut from this
    // page.
    EXPECT_EQ(shown->trim(), TrimRect());
}

TEST_F(ComicStreamPageTest, EnhancementAndBubblesWorkOnRemotePages)
{
    QTemporaryDir assets;
    // The asset has to be in place before the page starts its bubble search.
    installBubbleAsset(assets.path());
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("waifu2xEnhance"), QStringLiteral("true"));
    setting(QStringLiteral("imageEnhancementMethod"), QStringLiteral("sharpen"));
    // One page ahead: with page 0 on screen, page 1 is the one expected in the cache below.
    setting(QStringLiteral("waifu2xPreloadCount"), QStringLiteral("1"));
    setting(QStringLiteral("bubbleZoomEnabled"), QStringLiteral("true"));
    book_.lastRead = QStringLiteral("0");
    std::shared_ptr<StreamComicReaderService> source =
        openedRarSource({streamBubblePagePng(QColor(150, 60, 40)), streamBubblePagePng(QColor(40, 90, 60)),
                         streamBubblePagePng(QColor(90, 40, 120))});
    open(source, QSize(900, 700));
    settle();
    ComicPageImage* shown = page_->shownImages().value(0);
    ASSERT_TRUE(shown);
    auto* view = shown->findChild<Waifu2xImage*>();
    ASSERT_NE(view, nullptr);
    // Both conditions are needed, as a result may be present while another pass is still running.
    ASSERT_TRUE(processEventsUntil([&] { return !view->enhanced().isNull() && !view->isProcessing(); }));
    // This key has its own prefix, so it cannot be mixed up with the resampler's "stream:" key for
    // the same page.
    EXPECT_EQ(view->inputs().sourceKey, QStringLiteral("waifu2x_stream:%1:0").arg(*book_.streamBookId));
    const QString id = QString::number(*book_.streamBookId);
    // The next page is enhanced ahead once its bytes have arrived.
    EXPECT_TRUE(processEventsUntil([&] {
        return Waifu2xService::hasCachedResult(QStringLiteral("waifu2x_stream:") + id + QStringLiteral(":1"),
                                               ImageEnhancementMethod::sharpen);
    }));
    // The bubbles of the page on screen are found from its bytes, under the stream key.
    const QString bubbleKey = page_->controller()->bubblePageKey(0);
    EXPECT_TRUE(bubbleKey.startsWith(QStringLiteral("bubble_comic:stream:0123456789abcdef0123456789abcdef:")))
        << bubbleKey.toStdString();
    EXPECT_TRUE(bubbleKey.endsWith(QStringLiteral(":0:01.png"))) << bubbleKey.toStdString();
    ASSERT_TRUE(processEventsUntil([&] {
        // The value is absent until detection has finished, and an empty result would mean that no
        // bubble was found. Both count as not yet.
        const std::optional<BubbleDetectionResult> found = page_->controller()->cachedBubblesForPage(0);
        return found && !found->isEmpty();
    }, std::chrono::seconds(60)));
}

TEST_F(ComicStreamPageTest, ASpreadOfRemotePagesShowsBothWithTheTreatmentsOn)
{
    ImageResampleService::resetForTesting();
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("smoothFilter"), QStringLiteral("true"));
    setting(QStringLiteral("smartBackgroundColor"), QStringLiteral("true"));
    setting(QStringLiteral("edgeTrim"), QStringLiteral("true"));
    book_.lastRead = QStringLiteral("0");
    // The page mode is left at its default here, and the count of two images below confirms that
    // this gives a spread.
    open(openedSource(), QSize(1200, 800));
    settle();
    const QList<ComicPageImage*> shown = page_->shownImages();
    ASSERT_EQ(shown.size(), 2);
    for (ComicPageImage* image : shown) {
        EXPECT_TRUE(image->isReady());
        EXPECT_TRUE(image->errorText().isEmpty()) << image->errorText().toStdString();
    }
    shoot(QStringLiteral("stream-spread-treatments"));
}

// A direct read (trimming reads the pages around the current one itself) brings a page
// that waits behind the queue's three loads: its views take it at once, and the queue,
// which then skips the page, leaves nobody waiting.
TEST_F(ComicStreamPageTest, AShownPageReadByTrimmingWhileTheQueueIsFullShowsAtOnce)
{
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    std::shared_ptr<StreamComicReaderService> source = openWithTrimmingHeld(QSize(1200, 800));
    // The first spread holds pages 0 and 1, so one turn brings pages 2 and 3 on screen. The second
    // image is then the held fourth page.
    page_->animatedNextPage();
    drainEvents();
    const QList<ComicPageImage*> shown = page_->shownImages();
    ASSERT_EQ(shown.size(), 2);
    // Makes sure the image watched below really is page index 3, or its becoming ready would prove
    // nothing.
    ASSERT_EQ(shown[1]->source().path, page_->controller()->pageSourcePath(3));
    letTheFourthPageThrough(*source);
    // The gate is still shut for the other pages, so the image can be ready only through
    // trimming's read.
    EXPECT_TRUE(processEventsUntil([&] { return shown[1]->isReady(); }));
    // Now the queue's loads finish too. It finds the fourth page already there, and no shown page
    // may be left with an error.
    cloud_->release();
    settle();
    for (ComicPageImage* image : page_->shownImages()) {
        EXPECT_TRUE(image->errorText().isEmpty()) << image->errorText().toStdString();
    }
}

TEST_F(ComicStreamPageTest, AStripPageReadByTrimmingWhileTheQueueIsFullShowsAtOnce)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll"));
    std::shared_ptr<StreamComicReaderService> source = openWithTrimmingHeld(QSize(400, 600));
    ComicScrollView* strip = page_->scrollView();
    ASSERT_TRUE(strip);
    page_->controller()->jumpToPage(3, false);
    // Both parts matter: the page has to be on screen, and its load has to be waiting, before the
    // direct read is let through.
    ASSERT_TRUE(processEventsUntil([&] { return strip->visibleItems().contains(3) && strip->pendingLoads() > 0; }));
    // Taken before the read returns, as it holds the path and decode width under which the picture
    // will be cached.
    const ComicScrollView::Item item = strip->item(3);
    letTheFourthPageThrough(*source);
    EXPECT_TRUE(processEventsUntil([&] { return DecodedImageCache::shared().contains({item.path, item.decodeWidth}); }));
    cloud_->release();
    // The strip's own count has to reach zero, which fails if the skipped load of page 3 leaves a
    // waiter behind.
    EXPECT_TRUE(processEventsUntil([&] { return strip->pendingLoads() == 0; }));
}

// A remote comic's row id is a stream row's: a local book may carry the same number. The
// page or spread made the cover from the reader goes to the remote book, and the local one
// keeps its own.
TEST_F(ComicStreamPageTest, APageSetAsCoverOfARemoteComicLeavesTheLocalBookOfTheSameIdAlone)
{
    // The texts are loaded first, as the page menu opened below is made of them.
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    // The registry owns the controller, and the raw pointer is only borrowed for the wait on its
    // data.
    auto* library = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
    runAwait(library->initialDataReady());
    auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    stream->setDocumentsPath(documents());
    // The id is forced to that of the stream row, which sets up the clash the test is about.
    const Book local = addComic(Fixture::cbz, {{QStringLiteral("book_id"), *book_.streamBookId}});
    ASSERT_EQ(local.bookId, *book_.streamBookId);
    const QString localCover = documents() + QStringLiteral("/image/%1.jpg").arg(local.bookId);
    QDir().mkpath(QFileInfo(localCover).absolutePath());
    QImage kept(30, 40, QImage::Format_RGB32);
    kept.fill(Qt::red);
    ASSERT_TRUE(kept.save(localCover, "JPG"));
    // The cover is compared byte by byte and not as a picture, so even writing an equal image
    // again would be noticed.
    QFile before(localCover);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray localBytes = before.readAll();
    before.close();
    // The remote path is built from the unique id, so it does not depend on the number that the
    // two books share.
    const std::optional<QString> remoteCover = StreamLibraryService::mountedCoverPath(documents(), book_.uniqueId);
    ASSERT_TRUE(remoteCover);
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));

    struct Case {
        const char* mode;
        QSize window;
        int shown;   // pages on screen
        int pressed; // the virtual page pressed
    };
    // In the spread the second page is pressed, so the page under the pointer is not simply the
    // first one shown.
    const Case cases[] = {{"singlePage", QSize(400, 300), 1, 0}, {"doublePage", QSize(1200, 800), 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
        book_.lastRead = QStringLiteral("0");
        open(openedSource(), c.window);
        settle();
        ASSERT_EQ(page_->shownImages().size(), c.shown);
        auto db = runTask(DatabaseController::instance().database());
        // The hash and the file of the case before are removed, or the wait below would be
        // satisfied before anything was saved.
        runTask(db->execute(QStringLiteral("UPDATE StreamBooks SET custom_cover_hash = ''")));
        QFile::remove(*remoteCover);
        page_->handleComicPageLongPress(c.pressed);
        ASSERT_TRUE(processEventsUntil([&] { return DesktopDialog::topmostOver(page_.get()) != nullptr; }));
        // The wait above has made sure that a dialog exists, so its content can be asked for
        // without a null check.
        auto* menu = qobject_cast<ReaderPageMenu*>(DesktopDialog::topmostOver(page_.get())->content());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->saveCurrentRow() != nullptr, c.shown == 2) << "a spread offers the whole spread";
        // The menu may be deleted once the cover is saved, so it is reached through a pointer that
        // turns null.
        QPointer<ReaderPageMenu> guarded(menu);
        QTest::mouseClick(menu->coverRow(), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] {
            // Ends on either outcome. An error line stops the wait at once, and the next check
            // then prints its text.
            return (guarded && guarded->errorLine()->isVisible()) || (!stored("custom_cover_hash").isEmpty() && QFileInfo::exists(*remoteCover));
        }));
        ASSERT_FALSE(guarded && guarded->errorLine()->isVisible()) << guarded->errorLine()->text().toStdString();
        const QImage remote(*remoteCover);
        ASSERT_FALSE(remote.isNull());
        // A spread is wider than it is tall; one page of pages.cbz is not.
        EXPECT_EQ(remote.width() > remote.height(), c.shown == 2) << remote.width() << "x" << remote.height();
        QFile after(localCover);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), localBytes);
        // The colour of the local row is checked as well as its file, since setting a cover could
        // touch either.
        EXPECT_EQ(row(QStringLiteral("SELECT themeColor FROM Books WHERE book_id = ?"), {local.bookId})
                      .value(QStringLiteral("themeColor"))
                      .toString(),
                  QStringLiteral("0xFF888888"));
        // Closed before the next case switches the page mode and opens the same book again.
        page_.reset();
        drainEvents();
    }
}
