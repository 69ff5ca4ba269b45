/*
 * Opens PdfReadPage widgets on fixture books and checks what they lay out, cut and draw for a
 * given set of PDF settings. A test writes its settings, adds a book, builds and shows the page,
 * then turns the event loop with processEventsUntil until the wanted state appears, because layout
 * and rendering finish some time after show(). Geometry is compared as fractions of an enclosing
 * box, so that frames of different sizes can share one expectation. The last two tests also look
 * into the resample and enhancement caches, which are static and outlive the page, so they end
 * with their own cleanup.
 */
#include "app/generated/l10n.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/user_widget/enhanced_page_state.h"
#include "app/service/image_resample_service.h"
#include "app/user_page/pdf_read_page.h"
#include "app/user_widget/read_widget/pdf_page_renderer.h"
#include "app/user_widget/read_widget/pdf_progress_preview_image.h"
#include "app/user_widget/read_widget/pdf_trimmed_page_frame.h"
#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "tests/support/async_test.h"

namespace {

// The shown frame of a virtual page: the visible one on the reading page.
PdfTrimmedPageFrame* shownFrame(PdfReadPage& page, int virtualPage)
{
    // Frames are told apart by object name, and hidden ones of the same name are passed over. Null
    // means not there yet, which lets the wait conditions below call this repeatedly while the
    // page is still being built.
    for (PdfTrimmedPageFrame* frame : page.trimmedFrames()) {
        if (frame->isVisible() && frame->objectName() == QStringLiteral("pdfTrimmedPage_%1").arg(virtualPage)) {
            return frame;
        }
    }
    return nullptr;
}

// Where a frame sits in its page frame, and where the whole page sits in the frame, both
// in fractions of the outer box.
QRectF fractionOf(const QRectF& inner, QSizeF outer)
{
    // The outer box must have a size: a zero width or height would give infinite or NaN fractions,
    // so callers first wait for a frame with a width. A spread laid out at (0, 0) with 800 x 500
    // in a 400 x 500 frame gives (0, 0, 2, 1).
    return {inner.x() / outer.width(), inner.y() / outer.height(), inner.width() / outer.width(), inner.height() / outer.height()};
}

// The tolerance is in the unit of the rectangles: 1.5 for pixels, 0.01 or 0.02 for fractions.
// EXPECT rather than ASSERT lets one failure report all four sides.
void expectNear(const QRectF& actual, const QRectF& expected, double tolerance, const char* what)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
    EXPECT_NEAR(actual.width(), expected.width(), tolerance) << what;
    EXPECT_NEAR(actual.height(), expected.height(), tolerance) << what;
}

// The first page's renderer of a 300 x 450 reading page, once it reads; null if it never does.
PdfPageRenderer* firstPageOnceReading(PdfReadPage& page)
{
    // 300 x 450 has the same 2:3 proportion as a 400 x 600 pt page.
    page.resize(300, 450);
    page.show();
    if (!processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && !page.pageRenderers().empty(); })) {
        return nullptr;
    }
    // The first renderer stands for page 0 because the callers open their book there in single
    // page mode. They use the pointer only while the page lives.
    return page.pageRenderers().front();
}

} // namespace

// The shown part of a page (a whole page of 400 x 600 pt, or a half of an 800 x 500 pt
// spread) in its area by each page fit: inside it by contain, over it by cover (cut by the
// page frame), stretched to it by fill; a half always shows only its own side.
TEST_F(PdfReaderTest, APageFrameFitsTheShownPartByThePageFit)
{
    // The setting values are kept as text because they are written to the settings as they stand;
    // fit and shape are what the test expects of them.
    struct Case {
        const char* name;
        const char* fixture;
        const char* mode;
        bool split;
        const char* fillEntirePage;
        const char* fillMode;
        BoxFit fit;
        QSizeF shape; // of the shown part, in points
    };
    // The fill mode matters only with fillEntirePage on: the contained half has "stretch" too, yet
    // expects contain because filling is off.
    const Case cases[] = {
        {"whole page, stretched", "mixed_pages.pdf", "singlePage", false, "true", "stretch", BoxFit::fill, {400, 600}},
        {"whole page, cropped", "mixed_pages.pdf", "singlePage", false, "true", "crop", BoxFit::cover, {400, 600}},
        {"half, contained", "wide_spread.pdf", "singlePage", true, "false", "stretch", BoxFit::contain, {400, 500}},
        {"half, cropped", "wide_spread.pdf", "singlePage", true, "true", "crop", BoxFit::cover, {400, 500}},
        {"half, stretched", "wide_spread.pdf", "singlePage", true, "true", "stretch", BoxFit::fill, {400, 500}},
        // Scrolled pages cover their item whatever the fill setting says.
        {"half, scrolled", "wide_spread.pdf", "verticalScroll", true, "true", "stretch", BoxFit::cover, {400, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are written before the page is built, so it opens with them already in
        // force. Changing one on an open page is the next test's subject.
        setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
        setting(QStringLiteral("pdfReadPageMode"), QString::fromLatin1(c.mode));
        setting(QStringLiteral("pdfSplitPage"), c.split ? QStringLiteral("true") : QStringLiteral("false"));
        setting(QStringLiteral("pdfFillEntirePage"), QString::fromLatin1(c.fillEntirePage));
        setting(QStringLiteral("pdfPageFillMode"), QString::fromLatin1(c.fillMode));
        const Book book = addBook(QString::fromLatin1(c.fixture));
        PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
        page.resize(500, 700);
        page.show();
        // A frame can exist before it has been laid out, so its width is awaited too; the checks
        // below read its geometry.
        ASSERT_TRUE(processEventsUntil([&] {
            PdfTrimmedPageFrame* frame = shownFrame(page, 0);
            return page.view() == PdfReadPage::View::reading && frame && frame->width() > 0;
        }));
        PdfTrimmedPageFrame* frame = shownFrame(page, 0);
        // The frame's parent holds the fit and is the area the frame is placed in. The cast gives
        // null if the parent is of another type, and the ASSERT stops before it is used.
        auto* bounds = qobject_cast<PhysicalPixelPageBounds*>(frame->parentWidget());
        ASSERT_NE(bounds, nullptr);
        EXPECT_EQ(bounds->fit(), c.fit);

        const QSizeF area(bounds->size());
        // Keeps the divisions meaningful and the 1.5 pixel tolerance small beside the area.
        ASSERT_GT(area.width(), 100);
        // For fill the expected size stays the area itself, whatever the shape of the page.
        QSizeF expected = area;
        if (c.fit != BoxFit::fill) {
            const double sx = area.width() / c.shape.width();
            const double sy = area.height() / c.shape.height();
            // In an area of 500 x 700, a 400 x 500 half has sx = 1.25 and sy = 1.4. Contain takes
            // 1.25, giving 500 x 625 with its top at 37.5; cover takes 1.4, giving 560 x 700 with
            // its left edge at -30.
            const double scale = c.fit == BoxFit::contain ? std::min(sx, sy) : std::max(sx, sy);
            expected = c.shape * scale;
        }
        const QRectF centred(QPointF((area.width() - expected.width()) / 2, (area.height() - expected.height()) / 2), expected);
        // Widget geometry is in whole pixels while the expected rectangle can have fractions,
        // hence the tolerance.
        expectNear(QRectF(frame->geometry()), centred, 1.5, "the shown part in its area");
        if (c.fit == BoxFit::cover) {
            // The frame is grown by a pixel on each side so that rounding alone does not count as
            // an uncovered edge.
            EXPECT_TRUE(QRectF(frame->geometry()).adjusted(-1, -1, 1, 1).contains(QRectF(QPointF(0, 0), area)));
        }
        // The whole page around the shown part: a left half has the right one beside it.
        const QRectF whole = fractionOf(QRectF(frame->content()->geometry()), QSizeF(frame->size()));
        expectNear(whole, c.split ? QRectF(0, 0, 2, 1) : QRectF(0, 0, 1, 1), 0.01, "the page in the frame");
        // Only halves in single page mode go on to the pixel check. The mode is compared through
        // QLatin1String because == on two char pointers would compare addresses, not text.
        if (!c.split || QLatin1String(c.mode) != QLatin1String("singlePage")) {
            continue;
        }
        // The rendered half fills its frame, stretched or not: the dark plate, which begins
        // 10 % down the page, reaches 11.5 % down the area unless the half is contained
        // (and so starts lower).
        auto* renderer = qobject_cast<PdfPageRenderer*>(frame->content());
        ASSERT_NE(renderer, nullptr);
        // Grabbing before the render has arrived would probe a page without its plate.
        ASSERT_TRUE(processEventsUntil([&] { return !renderer->isLoadingPage() && !renderer->fullImage().isNull(); }));
        const QImage shot = page.grab().toImage();
        // mapTo gives logical coordinates but the grabbed image is in device pixels, so at a ratio
        // of 2 the point (375, 80) becomes (750, 160). In an area 700 high the probe lies at 80: a
        // filled or cropped half has its plate from 70 on, while a contained one 625 high starts
        // at 37.5 and has its plate from 100 on.
        const QPoint probe = bounds->mapTo(&page, QPoint(int(area.width() * 0.75), int(area.height() * 0.115))) * page.devicePixelRatioF();
        const QColor colour = shot.pixelColor(probe);
        // Lightness runs from 0 to 255, so 128 splits dark plate from light paper without
        // depending on the exact colour.
        EXPECT_EQ(colour.lightness() < 128, c.fit != BoxFit::contain) << colour.name().toStdString();
    }
}

// The setting goes through the controller of a page already open, so the frame has to appear
// around a page that was shown without one.
TEST_F(PdfReaderTest, TurningPageFillOnFramesTheOpenPage)
{
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("singlePage"));
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    page.resize(500, 700);
    page.show();
    // Waits for a renderer, not for a frame, since no frame is expected before the setting
    // changes.
    ASSERT_TRUE(processEventsUntil([&] { return page.view() == PdfReadPage::View::reading && !page.pageRenderers().empty(); }));
    EXPECT_TRUE(page.trimmedFrames().empty()) << "a whole page that fits by contain shows as it is";
    runTask(page.controller().applySetting(QStringLiteral("pdfFillEntirePage"), QStringLiteral("true")));
    // The end of the setting task does not mean the new layout is done, so the frame is looked up
    // afresh on each pass until it has a width.
    ASSERT_TRUE(processEventsUntil([&] { return shownFrame(page, 0) && shownFrame(page, 0)->width() > 0; }));
    auto* bounds = qobject_cast<PhysicalPixelPageBounds*>(shownFrame(page, 0)->parentWidget());
    ASSERT_NE(bounds, nullptr);
    EXPECT_EQ(bounds->fit(), BoxFit::fill);
    // No tolerance is needed here: a stretched frame takes its parent's rectangle exactly, with no
    // scale to round.
    EXPECT_EQ(shownFrame(page, 0)->geometry(), bounds->rect());
}

// The preview of a half or of a trimmed page shows what the reading page shows of it.
TEST_F(PdfReaderTest, TheProgressPreviewFramesHalvesAndTrimmedPagesAsTheReadingPage)
{
    struct Case {
        const char* name;
        bool split;
        bool trim;
    };
    // The case with neither split nor trim is left out, as a whole page shown by contain has no
    // frame to compare.
    const Case cases[] = {{"split", true, false}, {"trimmed", false, true}, {"split and trimmed", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
        setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("singlePage"));
        setting(QStringLiteral("pdfSplitPage"), c.split ? QStringLiteral("true") : QStringLiteral("false"));
        setting(QStringLiteral("pdfEdgeTrim"), c.trim ? QStringLiteral("true") : QStringLiteral("false"));
        const Book book = addBook(QStringLiteral("wide_spread.pdf"));
        PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
        page.resize(724, 900);
        page.show();
        PdfReadPageController& reader = page.controller();
        // With trimming on, the wait also asks for a top trim above 0, so that a frame still
        // untrimmed is not taken as the reference for the preview.
        ASSERT_TRUE(processEventsUntil([&] {
            PdfTrimmedPageFrame* frame = shownFrame(page, 0);
            return page.view() == PdfReadPage::View::reading && frame && frame->width() > 0 && (!c.trim || frame->trim().top > 0);
        }));
        reader.showMenu();
        page.showProgressPreview(0);
        ASSERT_NE(page.progressPreviewStrip(), nullptr);
        // Returns null while the tile for the page does not exist, so the wait below can call it
        // on every pass.
        const auto tileOf = [&](int virtualPage) -> PdfProgressPreviewImage* {
            for (PdfProgressPreviewImage* tile : page.progressPreviewStrip()->findChildren<PdfProgressPreviewImage*>()) {
                if (tile->virtualPage() == virtualPage) {
                    return tile;
                }
            }
            return nullptr;
        };
        // Each part used afterwards is awaited here: the shown widget, the frame inside the tile
        // and the tile's size.
        ASSERT_TRUE(processEventsUntil([&] {
            PdfProgressPreviewImage* tile = tileOf(0);
            return tile && tile->shown() && tile->findChild<PdfTrimmedPageFrame*>() && tile->width() > 0;
        }));
        PdfProgressPreviewImage* tile = tileOf(0);
        auto* bounds = qobject_cast<PhysicalPixelPageBounds*>(tile->shown());
        ASSERT_NE(bounds, nullptr);
        EXPECT_EQ(bounds->fit(), BoxFit::contain);
        EXPECT_EQ(bounds->size(), tile->size());
        auto* previewed = tile->findChild<PdfTrimmedPageFrame*>();
        const QImage image = tile->image();
        // The spread is 800 / 500 = 1.6 and a half would be 0.8, so this shows that the cutting is
        // done by the frame and not in the image.
        EXPECT_NEAR(double(image.width()) / image.height(), 800.0 / 500, 0.02) << "the render is of the whole spread";

        PdfTrimmedPageFrame* read = shownFrame(page, 0);
        // The reading frame takes its trimmed size in a later layout pass than its trim.
        const auto aspect = [](const QWidget* frame) { return double(frame->width()) / frame->height(); };
        // The result is not checked, because the aspect expectation below uses the same 0.02 and
        // reports the two values if they never meet.
        processEventsUntil([&] { return std::abs(aspect(previewed) - aspect(read)) <= 0.02; }, std::chrono::seconds(60));
        EXPECT_EQ(previewed->half(), read->half());
        EXPECT_EQ(previewed->trim(), read->trim());
        const QRectF previewedWhole = fractionOf(QRectF(previewed->content()->geometry()), QSizeF(previewed->size()));
        const QRectF readWhole = fractionOf(QRectF(read->content()->geometry()), QSizeF(read->size()));
        expectNear(previewedWhole, readWhole, 0.02, "cut as the page is");
        EXPECT_NEAR(aspect(previewed), aspect(read), 0.02);
        // Trimming moves and enlarges the content relative to its frame, so the plain (0, 0, 2, 1)
        // holds only without it.
        if (c.split && !c.trim) {
            expectNear(previewedWhole, QRectF(0, 0, 2, 1), 0.01, "only the left half shows");
        }
        if (c.trim) {
            // A negative x means the content starts left of the frame; below -0.05, more than 5 %
            // of the frame's width is cut off there.
            EXPECT_LT(previewedWhole.x(), -0.05) << "the outer margin is cut away";
        }
        page.hideProgressPreview();
    }
}

// With the smooth filter on, the page on screen shows a copy rendered at twice its width
// and resampled down with the chosen filter; its neighbours are prepared ahead.
TEST_F(PdfReaderTest, TheSmoothFilterShowsTheResampledPageAndPreparesItsNeighbours)
{
    // The service's cache is static, so a result left by another test could satisfy the checks
    // below without any work by this page.
    ImageResampleService::resetForTesting();
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pdfSmoothFilter"), QStringLiteral("true"));
    setting(QStringLiteral("pdfSmoothFilterAlgorithm"), QStringLiteral("bicubic"));
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    {
        // The inner block destroys the page before the service is drained and reset.
        PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
        PdfPageRenderer* renderer = firstPageOnceReading(page);
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return !renderer->smoothImage().isNull(); }));
        // The resampled copy comes back at the width of the ordinary render, so it can take its
        // place without changing the layout.
        EXPECT_EQ(renderer->smoothImage().width(), renderer->fullImage().width());
        const QString key = page.controller().smoothCacheKey(0, renderer->fullImage().width());
        EXPECT_TRUE(key.endsWith(QStringLiteral("|bicubic"))) << key.toStdString();
        EXPECT_TRUE(ImageResampleService::getFromCache(key));
        // Page 1 is not the one on screen, so its key is built from the controller's render width
        // instead of a renderer's image.
        EXPECT_TRUE(processEventsUntil([&] {
            return ImageResampleService::getFromCache(page.controller().smoothCacheKey(1, page.controller().renderWidth())).has_value();
        }));
    }
    // Lets running resamples end before the reset, so that the cache is not emptied while work is
    // still under way.
    processEventsUntil([] { return ImageResampleService::activeTaskCount() == 0; });
    ImageResampleService::resetForTesting();
}

// With quality enhancement on, the page on screen shows its render at once, the badge while
// its enhanced copy is made, then the copy; the next page is enhanced ahead, and turning
// enhancement off drops the copies.
TEST_F(PdfReaderTest, QualityEnhancementShowsTheEnhancedPageWithTheBadgeAndPreparesTheNextPage)
{
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pdfWaifu2xEnhance"), QStringLiteral("true"));
    // One page ahead is enough for the check on page 1 below.
    setting(QStringLiteral("waifu2xPreloadCount"), QStringLiteral("1"));
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    {
        PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
        PdfPageRenderer* renderer = firstPageOnceReading(page);
        ASSERT_NE(renderer, nullptr);
        // The enhancement state is attached some time after the page starts reading, so it is
        // awaited before its progress is looked at.
        ASSERT_TRUE(processEventsUntil([&] { return renderer->enhancement() != nullptr; }));
        EnhancedPageState* enhanced = renderer->enhancement();
        EXPECT_TRUE(enhanced->isProcessing());
        EXPECT_TRUE(renderer->enhancementBadge()->isVisibleTo(renderer));
        EXPECT_EQ(renderer->enhancementBadge()->toolTip(), S::texts().waifu2xEnhance());
        const QImage before = renderer->grab().toImage();
        // Waits for the copy and for the end of processing, since the badge checked next stands
        // for the processing.
        ASSERT_TRUE(processEventsUntil([&] { return !enhanced->enhanced().isNull() && !enhanced->isProcessing(); }));
        EXPECT_FALSE(renderer->enhancementBadge()->isVisibleTo(renderer));
        EXPECT_NE(renderer->grab().toImage(), before) << "the enhanced copy is drawn in place of the render";
        // The cache key depends on the page and on the width it is shown at, so both lookups take
        // the width from the renderer on screen.
        const QString key = page.controller().readingWaifu2xCacheKey(0, *renderer->fullWidth());
        EXPECT_TRUE(key.startsWith(QStringLiteral("enhance_pdf_v3_sharpen_"))) << key.toStdString();
        EXPECT_TRUE(Waifu2xService::hasCachedResult(key, ImageEnhancementMethod::sharpen));
        const QString next = page.controller().readingWaifu2xCacheKey(1, *renderer->fullWidth());
        EXPECT_TRUE(processEventsUntil([&] { return Waifu2xService::hasCachedResult(next, ImageEnhancementMethod::sharpen); }));

        runTask(page.controller().applySetting(QStringLiteral("pdfWaifu2xEnhance"), QStringLiteral("false")));
        // The renderer is asked again instead of using the pointer kept in enhanced, because
        // turning the setting off takes that state away from it.
        EXPECT_TRUE(processEventsUntil([&] { return renderer->enhancement() == nullptr; }));
        // The key was made while enhancement was on, so this looks for the very entry that was
        // found above.
        EXPECT_FALSE(Waifu2xService::hasCachedResult(key, ImageEnhancementMethod::sharpen));
    }
    // Runs after the block has destroyed the page, so the worker is released when this page no
    // longer uses it.
    runTask(Waifu2xService::releaseWorker());
}
