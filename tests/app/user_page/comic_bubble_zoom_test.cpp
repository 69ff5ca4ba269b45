/*
 * Runs a real ComicReadPage over a two-page picture comic and checks bubble zoom by tap, the
 * page-edge colour around the picture and the monochrome effect. SetUp puts the manual clock, the
 * bubble asset and the settings in place, and open() builds the page after that, so the page
 * starts under them. Tests aim at points given as fractions of the picture, then alternate clock
 * steps with waits on the event loop until a result is there. TearDown closes the bubble service
 * while the page still exists, then drops the page and takes the clock away.
 */
#include "app/user_page/comic_read_page.h"

#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/user_widget/bubble_zoom_overlay.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "platform/animation_clock.h"
#include "tests/app/service/image_enhancement/bubble_test_support.h"
#include "tests/support/comic_test_library.h"

#include <QTest>

namespace {

// Pages with white speech bubbles on a dark ground inside a coloured margin (dark enough
// not to count as a bubble for the stand-in model).
QImage bubblePage(QColor margin)
{
    QImage page(600, 800, QImage::Format_RGB32);
    page.fill(margin);
    QPainter painter(&page);
    painter.fillRect(QRect(30, 30, 540, 740), QColor(60, 70, 110));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // This bubble covers x 80 to 320 and y 140 to 300, the next one x 320 to 520 and y 490 to 630.
    // The tests pick their tap points from these numbers.
    painter.drawEllipse(QPointF(200, 220), 120, 80);
    painter.drawEllipse(QPointF(420, 560), 100, 70);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.drawText(QRectF(80, 180, 240, 80), Qt::AlignCenter, QStringLiteral("Hello there!"));
    painter.drawText(QRectF(320, 530, 200, 60), Qt::AlignCenter, QStringLiteral("Who?"));
    return page;
}

void saveShot(QWidget* window, const char* name)
{
    const QString folder = qEnvironmentVariable("TARVO_SCREENSHOT_DIR");
    // Without the variable nothing is written, so an ordinary run leaves no pictures behind.
    if (!folder.isEmpty()) {
        window->grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }
}

class ComicBubbleZoomTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        AnimationClock::setDefaultClock(&clock_);
        // The cache is shared by the whole process, so pictures decoded for an earlier test would
        // still be in it.
        DecodedImageCache::shared().clear();
        installBubbleAsset(assets_.path());
        setting(QStringLiteral("pdfComicDoubleTapZoom"), QStringLiteral("false"));
        setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
        setting(QStringLiteral("bubbleZoomEnabled"), QStringLiteral("true"));
        setting(QStringLiteral("smartBackgroundColor"), QStringLiteral("true"));
    }
    void TearDown() override
    {
        if (page_) {
            // The bubble worker thread ends before the test does.
            runTask(page_->controller()->bubbleDetectionService().close());
        }
        page_.reset();
        drainEvents();
        // clock_ dies with the fixture, so the default must not point at it any longer.
        AnimationClock::setDefaultClock(nullptr);
        EnhancementModelFiles::setAssetRoot({});
        BubbleModelFile::forgetPrepared();
        ComicLibraryTest::TearDown();
    }

    ComicReadPage& open()
    {
        // The two margins differ, so a colour read from the surround also tells which page it came
        // from.
        const Book book = addPictureComic({bubblePage(QColor(150, 60, 40)), bubblePage(QColor(40, 90, 60))});
        page_ = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{book, documents(), 0, {}, {}});
        page_->resize(900, 700);
        page_->show();
        EXPECT_TRUE(processEventsUntil([this] { return page_->stateName() == QLatin1String("pages"); }));
        settle();
        return *page_;
    }
    void settle()
    {
        // 40 steps of 16 make 640 ms of clock time. Events are drained after each step so that
        // queued work can react before the next.
        for (int i = 0; i < 40; ++i) {
            clock_.advance(16);
            drainEvents();
        }
        EXPECT_TRUE(processEventsUntil([this] {
            const auto shown = page_->shownImages();
            return !shown.isEmpty() && shown.front()->isReady();
        }));
    }
    // Null when the page shows no image, since value(0) falls back to a null pointer.
    ComicPageImage* shownPage() { return page_->shownImages().value(0); }
    QPoint onScreen(QPointF imageFraction)
    {
        // Needs a shown page, so open() comes first. A picture starting at x = 100 and 400 wide
        // puts the fraction 0.95 at x = 480.
        ComicPageImage* image = shownPage();
        const QRectF picture = image->pictureRect();
        const QPointF local(picture.left() + imageFraction.x() * picture.width(),
                            picture.top() + imageFraction.y() * picture.height());
        return image->mapTo(page_.get(), local.toPoint());
    }

    QTemporaryDir assets_;
    ManualAnimationClock clock_;
    std::unique_ptr<ComicReadPage> page_;
};

} // namespace

TEST_F(ComicBubbleZoomTest, ATapOnABubbleEnlargesItAndTheSurroundTakesThePageEdgeColour)
{
    ComicReadPage& page = open();
    ComicReadPageController& c = *page.controller();
    ASSERT_TRUE(c.bubbleZoomEnabled);
    // The page's own margin colour fills the space around it.
    ASSERT_TRUE(processEventsUntil([&] { return c.smartBackgroundColorValue.has_value(); }));
    EXPECT_EQ(*c.smartBackgroundColorValue, QColor(150, 60, 40));
    const QImage surround = page.grab().toImage();
    // A 600x800 page shown whole in the 900x700 window is at most 525 wide, so x = 5 lies beside
    // it.
    EXPECT_EQ(surround.pixelColor(5, page.height() / 2), QColor(150, 60, 40));
    saveShot(&page, "comic_smart_background");

    ASSERT_TRUE(processEventsUntil([&] { return shownPage() && shownPage()->bubbleResult != nullptr; }));
    // Both bubbles (the stand-in model also finds the white counters of some letters).
    EXPECT_GE(shownPage()->bubbleResult->regions.size(), 2);
    const int before = c.lastRead;
    // Page point (200, 165) is inside the first bubble but above its text box, which starts at y =
    // 180, so the tap lands on plain white.
    const QPoint bubble = onScreen({200 / 600.0, 165 / 800.0});
    page.handleTapZone(page.mapToGlobal(bubble));
    BubbleZoomOverlay* overlay = page.bubbleZoom().overlay();
    ASSERT_TRUE(overlay);
    // 20 steps of 16 give the opening animation 320 ms to reach its end.
    for (int i = 0; i < 20; ++i) {
        clock_.advance(16);
    }
    EXPECT_DOUBLE_EQ(overlay->progress(), 1.0);
    EXPECT_EQ(c.lastRead, before) << "the tap opened the bubble instead of turning";
    saveShot(page.window(), "comic_bubble_zoom");
    // The QPointer turns null once the overlay is deleted, which the raw pointer could not show.
    QPointer<BubbleZoomOverlay> guarded(overlay);
    QTest::keyClick(overlay, Qt::Key_Escape);
    clock_.advance(300);
    ASSERT_TRUE(processEventsUntil([&] { return guarded.isNull(); }));

    // Off the bubbles a tap turns the page as ever.
    page.handleTapZone(page.mapToGlobal(onScreen({0.95, 0.5})));
    settle();
    EXPECT_FALSE(page.bubbleZoom().overlay());
    EXPECT_EQ(c.lastRead, before + 1);
}

TEST_F(ComicBubbleZoomTest, ImageEffectsAreDrawnOnThePage)
{
    ComicReadPage& page = open();
    // Page point (300, 40) is on the dark panel, above both bubbles. Red and blue are 50 apart
    // there, so a difference within 3 afterwards can only come from the effect.
    const QPoint dark = onScreen({0.5, 0.05});
    const QColor plain = page.grab().toImage().pixelColor(dark);
    runTask(page.controller()->setImageEffects(
        ReaderImageEffects().withEnabled(ReaderImageEffect::monochrome, true).withValue(ReaderImageParameter::monochromeStrength, 1.0),
        false));
    drainEvents();
    const QColor grey = page.grab().toImage().pixelColor(dark);
    EXPECT_NE(plain, grey);
    EXPECT_NEAR(grey.red(), grey.blue(), 3) << "the monochrome effect took the colour out";
}
