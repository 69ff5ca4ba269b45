/*
 * Runs PdfRenderService over fixture PDFs and checks its pixels, sizes, cache, render queue,
 * opening and closing. Harness puts a counting engine between the service and the real Qt PDF
 * engine, so tests can count opens, renders and disposals, or hold renders back while they look at
 * the queue. Requests go through the render helper and are run to their end, or shared when
 * several must be in flight together. Pixel checks compare the service's images with a plain
 * QPdfDocument's drawing, laid on white by onWhiteAsBefore. Page sizes matter throughout: a render
 * needs its page's size first, so some tests load sizes before they hold the engine.
 */
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/pdf/qt_pdf_engine.h"
#include "tests/app/service/pdf/pdf_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QPdfDocument>

namespace {

// Declaration order counts: the counting engine is built on the real one and the service on the
// counting engine. The destructor closes the service even when a test has closed it already or its
// open failed, so close has to work with no document open.
struct Harness {
    std::shared_ptr<QtPdfEngine> real = std::make_shared<QtPdfEngine>();
    std::shared_ptr<CountingPdfEngine> engine = std::make_shared<CountingPdfEngine>(real);
    PdfRenderService service{engine};
    QStringList errors;

    Harness()
    {
        // Failed renders answer with no image, and the reason arrives only here. The handler holds
        // this harness's address, so a harness must not be copied or moved.
        service.onRenderError = [this](std::exception_ptr error) { errors << errorText(error); };
    }
    // Every engine job of the test has ended before the engine goes.
    ~Harness() { runTask(service.close()); }

    // The null argument means no password provider. With progressive set, sizes past page 0 stay
    // unknown until something asks for them; the size tests depend on that.
    void open(const QString& name, bool progressive = false)
    {
        runTask(service.openFile(pdfFixture(name), nullptr, progressive));
    }
};

QCoro::Task<std::optional<QImage>> render(PdfRenderService& service, int page, double width,
                                          std::optional<QRectF> region = std::nullopt)
{
    return service.renderPage(page, width, region);
}

// Mean absolute grey difference per pixel, from 0 to 255. Images of different sizes get 255, the
// largest value, so a wrong size fails any threshold instead of reading out of bounds.
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) {
        return 255;
    }
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
        }
    }
    return sum / (a.width() * a.height());
}

// The engine's render laid on white as the service has always done it: paper the engine
// left clear becomes white, ink stays, and a pixel of colour c and alpha a between them
// becomes c * a / 255 (rounded) + 255 - a.
QImage onWhiteAsBefore(const QImage& drawn)
{
    // Premultiplied pixels already hold c * a / 255, so only the white share is added for them.
    // For a = 128, a straight c of 100 gives (12800 + 127) / 255 = 50, plus 127, so 177; a
    // premultiplied c of 50 gives the same 177.
    const bool premultiplied = drawn.format() == QImage::Format_ARGB32_Premultiplied;
    QImage out = drawn.convertToFormat(premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const quint32 p = row[x];
            const quint32 a = p >> 24;
            // Starts opaque with empty colour channels, since each channel is ORed into its place
            // below.
            quint32 white = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                const quint32 c = (p >> shift) & 0xFF;
                // The cap at 255 keeps a channel from carrying into its neighbour, which could
                // happen if a premultiplied colour were larger than its alpha.
                white |= std::min<quint32>((premultiplied ? c : (c * a + 127) / 255) + 255 - a, 255) << shift;
            }
            // At alpha 255 the sum gives back c itself, so the pixel is kept as it is.
            row[x] = a == 255 ? p : white;
        }
    }
    return out;
}

} // namespace

// Every page of the fixtures, whole and as a region, and pages rendered into the memory of
// pages let go of: the same pixels as the bare engine's render laid on white.
TEST(PdfRenderService, PagesAreTheEnginesRenderLaidOnWhitePixelForPixel)
{
    struct Case {
        QString file;
        double width;
        std::optional<QRectF> region;
    };
    const Case cases[] = {
        {QStringLiteral("mixed_pages.pdf"), 420, std::nullopt},
        {QStringLiteral("mixed_pages.pdf"), 333, QRectF(QPointF(0.25, 0.1), QPointF(0.9, 0.6))},
        {QStringLiteral("wide_spread.pdf"), 640, std::nullopt},
        {QStringLiteral("outline_text.pdf"), 500, std::nullopt},
        // More pages of one size than the cache keeps: later pages reuse earlier pages' memory.
        {QStringLiteral("sixty_pages.pdf"), 300, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString() + (c.region ? " region" : " whole") + " at " + std::to_string(c.width));
        // A new harness for each case, so no image cached by an earlier case can answer.
        Harness h;
        h.open(c.file);
        QPdfDocument bare;
        ASSERT_EQ(bare.load(pdfFixture(c.file)), QPdfDocument::Error::None);
        // Six pages more than the cache holds, so images are evicted along the way. The shorter
        // fixtures are simply rendered to their last page.
        const int pages = std::min(h.service.pageCount(), PdfRenderService::maxCachedImages + 6);
        for (int page = 0; page < pages; ++page) {
            SCOPED_TRACE(page);
            const std::optional<QImage> ours = runTask(render(h.service, page, c.width, c.region));
            ASSERT_TRUE(ours.has_value());
            // The expected picture uses the service's own bounds, so this test proves pixels only.
            // The bounds have a test of their own below.
            const PdfRenderService::RenderBounds bounds = PdfRenderService::renderBounds(h.service.getPageSize(page), c.width, c.region);
            QPdfDocumentRenderOptions options;
            options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
            options.setScaledSize(bounds.scaledSize);
            // Qt leaves the last column and row of a clip transparent. Widening the clip by a
            // pixel each way moves that edge outside the image, whose size stays that of the clip.
            options.setScaledClipRect(bounds.clip.adjusted(-1, -1, 1, 1));
            const QImage expected = onWhiteAsBefore(bare.render(page, bounds.clip.size(), options));
            // Must hold before the loops below, which read both images' rows by the expected width
            // and height.
            ASSERT_EQ(ours->size(), expected.size());
            EXPECT_EQ(ours->format(), QImage::Format_ARGB32_Premultiplied);
            // Counted and checked once, so a bad page gives one failure with its number of wrong
            // pixels and not one failure per pixel.
            int differing = 0;
            for (int y = 0; y < expected.height(); ++y) {
                const auto* a = reinterpret_cast<const quint32*>(ours->constScanLine(y));
                const auto* b = reinterpret_cast<const quint32*>(expected.constScanLine(y));
                for (int x = 0; x < expected.width(); ++x) {
                    // The expected image may be in straight ARGB, but its pixels are all opaque,
                    // and opaque pixels have the same bits in both formats.
                    differing += a[x] != b[x] ? 1 : 0;
                }
            }
            EXPECT_EQ(differing, 0);
        }
        EXPECT_TRUE(h.errors.isEmpty());
    }
}

TEST(PdfRenderService, RenderBoundsScaleTheRegionToTheTargetWidth)
{
    struct Case {
        QSizeF page;
        double width;
        std::optional<QRectF> region;
        // The whole page's size in pixels at the scale used; the clip is the asked region's
        // rectangle within it.
        QSize scaled;
        QRect clip;
    };
    // Half of a 900 wide page at 800 needs the whole at 1600, and 600 * 1600 / 900 rounds to 1067.
    // The lower half of the 300 x 3000 page is 300 x 1500: at 3000 wide it would be 15000 high, so
    // it is held to 8192, which makes it 1638 wide and the whole page 16384 high.
    const Case cases[] = {
        {{400, 600}, 800, std::nullopt, {800, 1200}, {0, 0, 800, 1200}},
        // The left half at 800 comes from the page scaled to 1600.
        {{900, 600}, 800, QRectF(QPointF(0, 0), QPointF(0.5, 1)), {1600, 1067}, {0, 0, 800, 1067}},
        {{900, 600}, 800, QRectF(QPointF(0.5, 0), QPointF(1, 1)), {1600, 1067}, {800, 0, 800, 1067}},
        // A segment of a tall page: its longer side is held to 8192 pixels.
        {{300, 1500}, 3000, std::nullopt, {1638, 8192}, {0, 0, 1638, 8192}},
        {{300, 3000}, 3000, QRectF(QPointF(0, 0.5), QPointF(1, 1)), {1638, 16384}, {0, 8192, 1638, 8192}},
        // Unknown sizes fall back to A4.
        {{0, 0}, 595, std::nullopt, {595, 842}, {0, 0, 595, 842}},
    };
    for (const Case& c : cases) {
        const PdfRenderService::RenderBounds bounds = PdfRenderService::renderBounds(c.page, c.width, c.region);
        EXPECT_EQ(bounds.scaledSize, c.scaled) << c.page.width() << "x" << c.page.height();
        EXPECT_EQ(bounds.clip, c.clip) << c.page.width() << "x" << c.page.height();
    }
    // In turn: a region of no width, one that starts left of the page, and one that ends below it.
    for (const QRectF& bad : {QRectF(QPointF(0.5, 0), QPointF(0.5, 1)), QRectF(QPointF(-0.1, 0), QPointF(1, 1)),
                              QRectF(QPointF(0, 0), QPointF(1, 1.5))}) {
        // Caught by hand because the message is checked as well as the type. Any other exception
        // leaves the test body and fails it.
        try {
            PdfRenderService::renderBounds({400, 600}, 800, bad);
            ADD_FAILURE() << "accepted a region outside the page";
        } catch (const ArgumentError& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("Expected a normalized page region")));
        }
    }
}

TEST(PdfRenderService, CacheKeysClampWidthsAndNameRegions)
{
    EXPECT_EQ(PdfRenderService::cacheKey(12, 1240, std::nullopt, false), QStringLiteral("12@1240"));
    // The flag and the region are both part of the key, so a segment or a loaded-size render
    // cannot be mistaken for the plain page.
    EXPECT_EQ(PdfRenderService::cacheKey(12, 1240, QRectF(QPointF(0, 0), QPointF(1, 0.5)), true),
              QStringLiteral("12@1240:loaded-size:0.0,0.0,1.0,0.5"));
    Harness h;
    h.open(QStringLiteral("mixed_pages.pdf"));
    // Widths are held between 100 and 3000 and cut to whole pixels, not rounded: 1240.9 gives
    // 1240. Page 0 is 400 x 600, so at 3000 it is 4500 high and the 8192 limit does not narrow it.
    const struct {
        double asked;
        int width;
    } widths[] = {{50, 100}, {5000, 3000}, {1240.9, 1240}};
    for (const auto& w : widths) {
        const std::optional<QImage> image = runTask(render(h.service, 0, w.asked));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width(), w.width);
    }
    const int before = h.engine->renders;
    EXPECT_TRUE(runTask(render(h.service, 0, 1240)).has_value());
    EXPECT_EQ(h.engine->renders, before) << "1240.9 shares the key of 1240";
    // Lookups cut the width the same way, so 1240.5 finds the image stored under 1240.
    EXPECT_TRUE(h.service.getCachedImage(0, 1240.5).has_value());
    // Same page and width, but the other flag gives another key, so this misses.
    EXPECT_FALSE(h.service.getCachedImage(0, 1240, std::nullopt, true).has_value());
}

TEST(PdfRenderService, AnswersNoneWithoutADocumentOrPage)
{
    Harness h;
    EXPECT_FALSE(runTask(render(h.service, 0, 400)).has_value());
    h.open(QStringLiteral("mixed_pages.pdf"));
    // The fixture has pages 0 to 3, so -1 and 4 are the nearest indexes outside it. Such requests
    // are turned away before the engine and, unlike a bad region, are not reported as errors.
    EXPECT_FALSE(runTask(render(h.service, -1, 400)).has_value());
    EXPECT_FALSE(runTask(render(h.service, 4, 400)).has_value());
    EXPECT_EQ(h.engine->renders, 0);
    EXPECT_TRUE(h.errors.isEmpty());
}

TEST(PdfRenderService, SharesOneRenderPerKeyAndRunsThreeAtOnce)
{
    Harness h;
    h.open(QStringLiteral("mixed_pages.pdf"));
    // Loads the records of the pages up to 3. Otherwise the renders of pages 1 to 3 would first
    // wait for their sizes, and the counts below would come out lower.
    runTask(h.service.ensurePageLoaded(3));
    // Renders that start from here on stay unfinished, so the split between running and queued can
    // be read at leisure.
    h.engine->holdRenders();
    auto a = share(render(h.service, 0, 400));
    auto b = share(render(h.service, 0, 400));
    auto c = share(render(h.service, 1, 400));
    auto d = share(render(h.service, 2, 400));
    auto e = share(render(h.service, 3, 400));
    auto f = share(render(h.service, 0, 500));
    // Six requests make five keys, as a and b share one: three run and two wait. No event loop
    // turn comes before these checks, so a request must take its place as soon as it is made.
    EXPECT_EQ(h.service.activeRenderCount(), 3);
    EXPECT_EQ(h.service.queuedRenderCount(), 2);
    EXPECT_EQ(h.engine->renders, 3);
    h.engine->releaseRenders();
    const std::optional<QImage> first = runAwait(a);
    const std::optional<QImage> second = runAwait(b);
    ASSERT_TRUE(first && second);
    // QImage's cacheKey is equal only for copies that share the same pixel data, so this tells one
    // shared render from two alike.
    EXPECT_EQ(first->cacheKey(), second->cacheKey()) << "both got the same image";
    for (auto* other : {&c, &d, &e, &f}) {
        EXPECT_TRUE(runAwait(*other).has_value());
    }
    EXPECT_EQ(h.engine->renders, 5);
    EXPECT_EQ(h.service.activeRenderCount(), 0);
}

TEST(PdfRenderService, DropsRendersThatFinishAfterAClearOrClose)
{
    Harness h;
    h.open(QStringLiteral("mixed_pages.pdf"));
    h.engine->holdRenders();
    auto cleared = share(render(h.service, 0, 400));
    // The render is already on the engine and cannot be taken back by the clear. Its result must
    // be dropped when it ends, neither answered nor put in the emptied cache.
    h.service.clearCache();
    h.engine->releaseRenders();
    EXPECT_FALSE(runAwait(cleared).has_value());
    EXPECT_EQ(h.service.cachedImageCount(), 0);
    EXPECT_TRUE(runTask(render(h.service, 0, 400)).has_value());
    EXPECT_EQ(h.engine->renders, 2) << "the next request renders again";

    // Closing during a render: the service is empty at once, the document goes only after
    // the render has ended. Page 1's record comes in first, or the render would still be
    // learning the page's size when the close comes (the case below).
    runTask(h.service.ensurePageLoaded(1));
    h.engine->holdRenders();
    auto running = share(render(h.service, 1, 400));
    ASSERT_EQ(h.engine->renders, 3) << "the render is on the engine";
    auto closing = share(h.service.close());
    // Read before the close is awaited: the service has to forget the document in the call itself.
    EXPECT_EQ(h.service.pageCount(), 0);
    // Gives a disposal that failed to wait for the render its chance to run, so that the zero
    // below means something.
    drainEvents();
    EXPECT_EQ(h.engine->disposals, 0);
    h.engine->releaseRenders();
    EXPECT_FALSE(runAwait(running).has_value());
    runAwait(closing);
    EXPECT_EQ(h.engine->disposals, 1);
    EXPECT_EQ(h.engine->rendersFinished, h.engine->renders);
    EXPECT_EQ(h.real->openDocumentCount(), 0);
    EXPECT_TRUE(h.errors.isEmpty()) << h.errors.join(QLatin1Char('\n')).toStdString();

    // A render still waiting for its page's size when the close comes never reaches the
    // engine and reports nothing.
    Harness sizing;
    // Opened progressively so that page 2's size is still unknown when its render is asked for.
    sizing.open(QStringLiteral("mixed_pages.pdf"), true);
    auto unsized = share(render(sizing.service, 2, 400));
    runTask(sizing.service.close());
    EXPECT_FALSE(runAwait(unsized).has_value());
    EXPECT_EQ(sizing.engine->renders, 0);
    EXPECT_EQ(sizing.engine->disposals, 1);
    EXPECT_EQ(sizing.real->openDocumentCount(), 0);
    EXPECT_TRUE(sizing.errors.isEmpty()) << sizing.errors.join(QLatin1Char('\n')).toStdString();
}

TEST(PdfRenderService, EvictsTheLeastRecentlyUsedAndDistantPages)
{
    Harness h;
    h.open(QStringLiteral("sixty_pages.pdf"));
    // Fills the cache exactly, with pages 0 to 19.
    for (int page = 0; page < 20; ++page) {
        ASSERT_TRUE(runTask(render(h.service, page, 100)).has_value());
    }
    ASSERT_TRUE(h.service.getCachedImage(0, 100).has_value()); // touched: not the next to go
    // The 21st image pushes one out. Page 0 was just looked up, which makes page 1 the least
    // recently used.
    ASSERT_TRUE(runTask(render(h.service, 20, 100)).has_value());
    EXPECT_EQ(h.service.cachedImageCount(), 20);
    EXPECT_TRUE(h.service.getCachedImage(0, 100).has_value());
    EXPECT_FALSE(h.service.getCachedImage(1, 100).has_value());

    // Pages up to five away from page 10 stay, so 5 to 15 of the twenty cached remain.
    h.service.evictDistantPages(10);
    QStringList kept = h.service.cachedKeys();
    std::sort(kept.begin(), kept.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    QStringList expected;
    for (int page = 5; page <= 15; ++page) {
        expected << QString::number(page) + QStringLiteral("@100");
    }
    // The lists are compared in order, so the keys are sorted by the number before the @. As plain
    // text, 10@100 would come before 5@100.
    std::sort(kept.begin(), kept.end(), [](const QString& a, const QString& b) {
        return a.section(QLatin1Char('@'), 0, 0).toInt() < b.section(QLatin1Char('@'), 0, 0).toInt();
    });
    EXPECT_EQ(kept, expected);
}

TEST(PdfRenderService, RendersRegionsAsCropsOfTheWholePage)
{
    Harness h;
    h.open(QStringLiteral("mixed_pages.pdf"));
    // Page 1 at 1600 is 1600 x 1067, the very scale at which its halves are drawn at 800, so each
    // half can be laid against a plain crop.
    const std::optional<QImage> whole = runTask(render(h.service, 1, 1600));
    const std::optional<QImage> left = runTask(render(h.service, 1, 800, QRectF(QPointF(0, 0), QPointF(0.5, 1))));
    const std::optional<QImage> right = runTask(render(h.service, 1, 800, QRectF(QPointF(0.5, 0), QPointF(1, 1))));
    ASSERT_TRUE(whole && left && right);
    EXPECT_EQ(left->size(), QSize(800, 1067));
    // Within two grey levels on average, not equal: a region is drawn by a render of its own, not
    // cut from the whole.
    EXPECT_LT(meanDifference(*left, whole->copy(0, 0, 800, 1067)), 2.0);
    EXPECT_LT(meanDifference(*right, whole->copy(800, 0, 800, 1067)), 2.0);

    const std::optional<QImage> tall = runTask(render(h.service, 2, 3000));
    ASSERT_TRUE(tall.has_value());
    EXPECT_EQ(tall->size(), QSize(1638, 8192));

    EXPECT_FALSE(runTask(render(h.service, 0, 800, QRectF(QPointF(0.5, 0), QPointF(0.5, 1)))).has_value());
    // A bad region is answered with no image and reported once. The assert also guards the index
    // on the next line.
    ASSERT_EQ(h.errors.size(), 1);
    EXPECT_TRUE(h.errors[0].contains(QStringLiteral("Expected a normalized page region")));
}

TEST(PdfRenderService, RawRendersArePackedBgraAtWidth300)
{
    Harness h;
    h.open(QStringLiteral("mixed_pages.pdf"));
    const std::optional<PdfRawPixels> raw = runTask(h.service.renderPageRaw(0));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->width, 300);
    EXPECT_EQ(raw->height, 450);
    // Four bytes a pixel and no padding at row ends. Page 0 is 400 x 600, so a width of 300 gives
    // a height of 450.
    EXPECT_EQ(raw->bytes.size(), 300 * 450 * 4);
    // The bottom-right pixel is the white margin, opaque.
    const auto* last = reinterpret_cast<const uchar*>(raw->bytes.constData()) + raw->bytes.size() - 4;
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(last), 4), QByteArray(4, char(0xff)));
    // Raw renders bypass the image cache, so they cannot push out pages on show.
    EXPECT_EQ(h.service.cachedImageCount(), 0);
    EXPECT_FALSE(runTask(h.service.renderPageRaw(9)).has_value());
}

TEST(PdfRenderService, LearnsPageSizesOfAProgressiveDocumentAsPagesLoad)
{
    Harness h;
    h.open(QStringLiteral("mixed_pages.pdf"), true);
    QList<QMap<int, QSizeF>> told;
    // Set after the open, so only sizes learned from here on are recorded.
    h.service.onPageSizeCacheChanged = [&told](QMap<int, QSizeF> sizes) { told << sizes; };
    EXPECT_TRUE(h.service.isPageLoaded(0));
    EXPECT_FALSE(h.service.isPageLoaded(2));
    EXPECT_EQ(h.service.getPageSize(2), QSizeF(400, 600)) << "page 0's size stands in";
    EXPECT_TRUE(runTask(h.service.probePageSize(2)));
    EXPECT_EQ(h.service.getPageSize(2), QSizeF(300, 1500));
    // A probe loads just the page asked for, while ensurePageLoaded(3) below also brings in page
    // 1.
    EXPECT_FALSE(h.service.isPageLoaded(1));
    ASSERT_FALSE(told.isEmpty());
    EXPECT_EQ(told.last().value(2), QSizeF(300, 1500));

    runTask(h.service.ensurePageLoaded(3));
    const QMap<int, QSizeF> sizes = h.service.getPageSizeCache();
    EXPECT_EQ(sizes.size(), 4);
    EXPECT_EQ(sizes.value(1), QSizeF(900, 600));

    // A page never seen renders after its size is made known first.
    Harness fresh;
    fresh.open(QStringLiteral("mixed_pages.pdf"), true);
    // Had page 0's 400 x 600 stood in for page 1, this image would be 900 x 1350 instead of 900 x
    // 600.
    const std::optional<QImage> wide = runTask(render(fresh.service, 1, 900));
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->size(), QSize(900, 600));
    EXPECT_FALSE(runTask(fresh.service.probePageSize(7)));

    // Stored sizes replace what is known, page 0 included.
    fresh.service.applyPageSizeCache({{0, QSizeF(500, 700)}, {3, QSizeF(410, 610)}});
    // A stored size is enough for a page to count as loaded; nothing has probed page 3 here.
    EXPECT_TRUE(fresh.service.isPageLoaded(3));
    EXPECT_EQ(fresh.service.getPageSize(3), QSizeF(410, 610));
    EXPECT_EQ(fresh.service.getPageSize(1), QSizeF(900, 600)) << "a loaded record wins";
}

TEST(PdfRenderService, ALocalOpenLearnsTheOtherPageSizesBehindTheFirstRenders)
{
    Harness h;
    h.open(QStringLiteral("mixed_pages.pdf"));
    int told = 0;
    h.service.onPageSizeCacheChanged = [&told](QMap<int, QSizeF>) { ++told; };
    // Nothing asks for page 3: an open that is not progressive goes on to learn the sizes by
    // itself while events run.
    ASSERT_TRUE(processEventsUntil([&] { return h.service.isPageLoaded(3); }));
    EXPECT_GT(told, 0);
    EXPECT_EQ(h.service.getPageSize(2), QSizeF(300, 1500));
    EXPECT_EQ(h.service.getPageSizeCache().size(), 4);
}

TEST(PdfRenderService, OpensLockedFilesThroughThePasswordProvider)
{
    struct Case {
        QStringList passwords;
        bool opens;
        // One try without a password, then one for each password the provider gives, until the
        // file opens or the list runs out: two listed passwords make three tries.
        int attempts;
    };
    const Case cases[] = {
        {{QStringLiteral("reader-secret")}, true, 2},
        {{QStringLiteral("wrong"), QStringLiteral("reader-secret")}, true, 3},
        {{QStringLiteral("wrong")}, false, 2},
        {{}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passwords.join(QLatin1Char(',')).toStdString());
        Harness h;
        auto provider = std::make_shared<ListedPasswords>(c.passwords);
        // failureOf gives the text "(succeeded)" when the open does not fail, so one comparison
        // serves both outcomes.
        const QString failure = failureOf(h.service.openFile(pdfFixture(QStringLiteral("locked.pdf")), provider));
        EXPECT_EQ(failure == QStringLiteral("(succeeded)"), c.opens) << failure.toStdString();
        EXPECT_EQ(h.engine->opens, c.attempts);
        EXPECT_EQ(h.engine->passwordsTried.first(), std::nullopt) << "the first try has no password";
        EXPECT_EQ(h.service.pageCount(), c.opens ? 4 : 0);
        if (c.opens) {
            EXPECT_EQ(provider->lastPassword(), QStringLiteral("reader-secret"));
        }
    }
}

TEST(PdfRenderService, KeepsOnlyTheLaterOfTwoOpens)
{
    Harness h;
    // Neither open is awaited before the other begins. The overtaken one still has to finish
    // without an error.
    auto first = share(h.service.openFile(pdfFixture(QStringLiteral("mixed_pages.pdf")), nullptr));
    auto second = share(h.service.openFile(pdfFixture(QStringLiteral("sixty_pages.pdf")), nullptr));
    runAwait(first);
    runAwait(second);
    EXPECT_EQ(h.service.pageCount(), 60);
    // The overtaken open's document may be let go after both opens have answered, so this waits
    // for the count to fall to one.
    ASSERT_TRUE(processEventsUntil([&] { return h.real->openDocumentCount() == 1; }));

    const QString failure = failureOf(h.service.openFile(pdfFixture(QStringLiteral("not_a_pdf.pdf")), nullptr));
    EXPECT_NE(failure, QStringLiteral("(succeeded)"));
    // A failed open does not bring back the document that was open before it; that one is let go
    // as well.
    EXPECT_EQ(h.service.pageCount(), 0);
    ASSERT_TRUE(processEventsUntil([&] { return h.real->openDocumentCount() == 0; }));
}

TEST(PdfRenderService, LoadsTheOutline)
{
    Harness h;
    // With no document open the outline is an empty list, not an error.
    EXPECT_TRUE(runTask(h.service.loadOutline()).isEmpty());
    h.open(QStringLiteral("mixed_pages.pdf"));
    const QList<PdfOutlineNode> outline = runTask(h.service.loadOutline());
    // Asserted, since the lines below index the list and would read past the end of a shorter one.
    ASSERT_EQ(outline.size(), 3);
    EXPECT_EQ(outline[1].title, QStringLiteral("Wide plate"));
    ASSERT_EQ(outline[1].children.size(), 1);
    EXPECT_EQ(outline[1].children[0].destination, 3);
}
