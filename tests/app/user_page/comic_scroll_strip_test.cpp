// The comic reading page's scroll strips, navigation sheet and splicing, on generated
// comics stored the way the library keeps them.
#include "app/generated/l10n.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/service/image_resample_service.h"
#include "app/user_page/comic_navigation_panel.h"
#include "app/user_page/comic_read_page.h"
#include "app/ui/reader/comic_toc_grid.h"
#include "app/service/save_image.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/fullscreen_image_previewer.h"
#include "app/user_widget/toast_service.h"
#include "app/user_widget/zoomable_page.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/user_widget/read_widget/reader_scrollbar.h"
#include "app/model/reader_scroll_position.h"
#include "platform/animation_clock.h"
#include "platform/locale_code.h"
#include "platform/background_task.h"
#include "tests/support/comic_test_library.h"

#include <QApplication>
#include <QDir>
#include <QWheelEvent>
#include <QLabel>
#include <QPainter>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QScrollBar>

namespace {

// A picture whose every pixel tells where it came from.
QImage pattern(QSize size, int seed)
{
    // Opaque ARGB32, with red following x, green following y and blue following the seed. Pixel
    // (1, 2) of seed 1 is (57, 40, 90). Since 7 and 5 share no factor with 256, red repeats only
    // after 256 columns and green only after 256 rows, so in a smaller picture no two pixels are
    // alike and a shift of one pixel shows up.
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, qRgba((x * 7 + seed * 50) % 256, (y * 5 + seed * 30) % 256, (seed * 90) % 256, 255));
        }
    }
    return image;
}

// The images the grid marks as the one being read.
QList<int> currentThumbnails(const ComicTocGrid& grid)
{
    // Collects the marked indices in the order the grid lays them out. Comparing the whole list
    // also catches a second image being marked, or none.
    QList<int> current;
    for (const ComicTocFlatList::Item& line : grid.items()) {
        for (const ComicTocFlatList::Image& image : line.images) {
            if (image.current) {
                current.append(image.index);
            }
        }
    }
    return current;
}

} // namespace

// Holds one reading page at a time on a clock that moves only when a test advances it. open()
// builds and measures the page, settleStrip() waits for jumps and decodes, and neither moves the
// clock, so a test that waits for a fling, a key scroll or a zoom must step clock_ itself.
class ComicStripTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        // Installed before any page exists, so that animations started by the page run on the
        // manual clock.
        AnimationClock::setDefaultClock(&clock_);
        // The cache is shared by the whole process. Pictures left from an earlier test would count
        // against the budget that a test sets.
        DecodedImageCache::shared().clear();
        // Zoom by double tap is off unless a test asks for it; the zoom test sets it to true
        // before opening its page.
        setting(QStringLiteral("pdfComicDoubleTapZoom"), QStringLiteral("false"));
    }
    void TearDown() override
    {
        // An open sheet is closed first: its waiting opener ends with it.
        if (DefaultModalBottomSheet* sheet = page_ ? DefaultModalBottomSheet::openOver(page_.get()) : nullptr) {
            sheet->close();
            drainEvents();
        }
        // The page goes while the manual clock is still installed, and the events it leaves behind
        // are drained before the shared state is put back.
        page_.reset();
        drainEvents();
        // The budget belongs to the shared cache, not to the fixture, so the small one set by the
        // five hundred page test would otherwise stay in force for later tests.
        DecodedImageCache::shared().setBudget(DecodedImageCache::kDefaultBudgetBytes);
        // The default clock is a pointer to clock_, a member of this fixture; it must be unset
        // before the fixture is destroyed.
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }

    // Opens the book at its stored lastRead (text; empty converts to 0) in a 300 x 400 window, the
    // size from which the tests work out their offsets. It returns once loading is over and every
    // source image has its dimensions, because item extents depend on them. The new page is built
    // before the old one is released, so tests that open twice reset page_ first.
    ComicReadPage& open(const Book& book)
    {
        page_ = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{book, documents(), book.lastRead.toInt(), {}, {}});
        page_->resize(300, 400);
        page_->show();
        EXPECT_TRUE(processEventsUntil([this] { return page_->stateName() != QLatin1String("loading"); }));
        EXPECT_TRUE(processEventsUntil([this] {
            return controller().sourceImageDimensions.size() == controller().sourceImagePaths.size();
        }));
        return *page_;
    }
    // Valid only while page_ holds a page. A reference kept across page_.reset() would dangle,
    // which is why callers ask again each time.
    ComicReadPageController& controller() { return *page_->controller(); }

    // Until the jump has settled and every picture on screen has decoded.
    void settleStrip()
    {
        // A failed ASSERT here leaves only this helper, not the test that called it. Returning
        // void is what allows ASSERT to be used at all.
        ComicScrollView* strip = page_->scrollView();
        ASSERT_NE(strip, nullptr);
        EXPECT_TRUE(processEventsUntil([&] {
            if (controller().isVerticalJumping || strip->pendingLoads() > 0) {
                return false;
            }
            // No pending loads is not enough by itself: each visible page must be in the cache at
            // the width it is now shown at, so a copy decoded for a former window size does not
            // count after a resize.
            for (int item : strip->visibleItems()) {
                if (!DecodedImageCache::shared().contains({controller().imagePaths[item], decodeWidth(item)})) {
                    return false;
                }
            }
            return true;
        }));
    }
    // The width in device pixels at which a page is expected in the cache at scale 1. In a
    // vertical strip it comes from the common page width, in a horizontal one from the item's own
    // extent along the scroll axis. A width of 300 at a device ratio of 1.25 gives 375. For a
    // split image one item shows half the picture, so the whole is decoded twice as wide, 750.
    int decodeWidth(int item)
    {
        const bool vertical = controller().readMode == ReadMode::verticalScroll;
        const double extent = vertical ? controller().verticalPageWidth : controller().getItemHeight(item);
        const int width = static_cast<int>(std::ceil(extent * page_->devicePixelRatioF()));
        return controller().shouldSplitImage(item) ? 2 * width : width;
    }

    // Declared before page_, so that it is destroyed after it: members go in reverse order, and a
    // page may still use the clock while it is torn down.
    ManualAnimationClock clock_;
    std::unique_ptr<ComicReadPage> page_;
};

TEST_F(ComicStripTest, AFiveHundredPageComicScrollsTopToBottomInBoundedMemory)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll"));
    QList<QImage> pictures;
    for (int i = 0; i < 500; ++i) {
        QImage image(60, 90, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 7 % 360, 200, 220));
        pictures.append(image);
    }
    const Book book = addPictureComic(pictures);
    DecodedImageCache& cache = DecodedImageCache::shared();
    // Room for about ten decoded pages (fewer bytes each when they decode without alpha):
    // the strip must never hold more.
    cache.setBudget(10 * 60 * 90 * 4);
    open(book);
    ComicScrollView* strip = page_->scrollView();
    ASSERT_NE(strip, nullptr);
    settleStrip();
    EXPECT_EQ(controller().lastRead, 0);
    // Each page is 60 x 90 shown 300 wide: 450 px, all known after the measuring.
    EXPECT_TRUE(controller().hasStableVerticalItemExtents());
    // Index 500 is one past the last page, so this offset is the length of the whole strip:
    // 225,000 px.
    EXPECT_EQ(controller().cumulativeOffset(500), 500 * 450);

    int lastPage = 0;
    int largestPending = 0;
    // Each step moves by 900 px, two pages, so the run takes about 250 steps. Settling after each
    // one means every stop has its visible pages decoded before the cache is measured.
    while (strip->position()->pixels() < strip->position()->maxScrollExtent()) {
        strip->position()->pointerScroll(900);
        settleStrip();
        largestPending = std::max(largestPending, strip->pendingLoads());
        // ASSERT rather than EXPECT, so that a broken bound stops the run at the first step that
        // shows it instead of repeating at every later one.
        ASSERT_LE(cache.bytes(), cache.budget());
        // Equality is allowed, since the last step can be shorter than a page; going backwards is
        // not.
        ASSERT_GE(controller().lastRead, lastPage);
        lastPage = controller().lastRead;
    }
    // At the bottom the 400 px viewport starts at 224,600, which lies inside the last page (it
    // begins at 499 * 450 = 224,550), so that page counts as the one being read.
    EXPECT_EQ(controller().lastRead, 499);
    EXPECT_EQ(controller().progressSliderValue, 1.0);
    EXPECT_LE(largestPending, ComicScrollView::kMaxPendingLoads);
    // The last pages are what the cache holds now.
    for (int item : strip->visibleItems()) {
        EXPECT_TRUE(cache.contains({controller().imagePaths[item], decodeWidth(item)})) << item;
    }
    // The position reaches the database some time after the scroll, so the row is polled. Reaching
    // index 499 of 500 must also turn the status to read.
    EXPECT_TRUE(processEventsUntil([&] {
        const QVariantMap stored = row(QStringLiteral("SELECT * FROM Books WHERE book_id = ?"), {book.bookId});
        return stored.value(QStringLiteral("lastRead")).toString() == QLatin1String("499")
               && stored.value(QStringLiteral("readStatus")).toString() == QLatin1String("read");
    }));

    // A fling back runs on the animation clock and lands earlier in the book.
    strip->fling(-4000);
    // 120 steps of 16 ms are 1.92 s on the manual clock, run through without real waiting. Events
    // are drained after each step so that the strip takes up every tick.
    for (int i = 0; i < 120; ++i) {
        clock_.advance(16);
        drainEvents();
    }
    EXPECT_FALSE(strip->position()->isScrolling());
    // The distance travelled is speed times kFlingTime, and the negative speed takes it towards
    // the start. One pixel is left for rounding.
    EXPECT_NEAR(strip->position()->pixels(), strip->position()->maxScrollExtent() - 4000 * ComicScrollView::kFlingTime, 1.0);
    EXPECT_LT(controller().lastRead, 499);
}

TEST_F(ComicStripTest, TheStripReopensWhereItWasAndTurnsByScreens)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll"));
    QList<QImage> pictures;
    for (int i = 0; i < 12; ++i) {
        // At 300 wide a 30 x 40 picture is 400 px high, exactly one viewport, so page 7 begins at
        // 2,800.
        pictures.append(pattern(QSize(30, 40), i));
    }
    const Book book = addPictureComic(pictures);
    open(book);
    settleStrip();
    controller().jumpToPage(7);
    settleStrip();
    EXPECT_EQ(controller().lastRead, 7);
    EXPECT_EQ(page_->scrollView()->position()->pixels(), controller().cumulativeOffset(7));
    // The page may only be closed once the new position is in the database, because the second
    // half of the test reads it back from there.
    EXPECT_TRUE(processEventsUntil(
        [&] { return row(QStringLiteral("SELECT lastRead FROM Books WHERE book_id = ?"), {book.bookId}).value("lastRead") == "7"; }));
    page_.reset();
    drainEvents();

    // The book is read again from the database; the local copy still carries the lastRead from
    // when it was added, and open() passes that field on as the starting page.
    open(reload(book.bookId));
    settleStrip();
    EXPECT_EQ(controller().lastRead, 7);
    EXPECT_EQ(page_->scrollView()->position()->pixels(), controller().cumulativeOffset(7));
    // A screen down: the viewport's height further on.
    const double before = page_->scrollView()->position()->pixels();
    QTest::keyClick(page_.get(), Qt::Key_PageDown);
    // The key starts an animated scroll, which moves only with clock_. After 960 ms it must have
    // come to rest exactly at its target: from 2,800 to 3,200.
    for (int i = 0; i < 60; ++i) {
        clock_.advance(16);
        drainEvents();
    }
    EXPECT_EQ(page_->scrollView()->position()->pixels(), before + page_->scrollView()->viewportExtent());
}

TEST_F(ComicStripTest, TheScrollbarSettingPutsTheReaderScrollBarOverTheStrip)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll"));
    QList<QImage> pictures;
    for (int i = 0; i < 12; ++i) {
        pictures.append(pattern(QSize(30, 40), i));
    }
    const Book book = addPictureComic(pictures);
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        setting(QStringLiteral("showScrollModeScrollbar"), shown ? QStringLiteral("true") : QStringLiteral("false"));
        open(book);
        settleStrip();
        // The bar is expected in both passes: the setting decides whether it is enabled, not
        // whether it exists.
        auto* bar = page_->findChild<ReaderScrollbar*>();
        ASSERT_NE(bar, nullptr);
        ComicScrollView* strip = page_->scrollView();
        EXPECT_EQ(strip->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << "never the platform's bar";
        EXPECT_EQ(bar->scrollbarEnabled(), shown);
        // Qt's own scroll bar is hidden by its policy but still carries range and value, so
        // setting it scrolls the strip. Half of the maximum is well away from the start.
        strip->verticalScrollBar()->setValue(strip->verticalScrollBar()->maximum() / 2);
        drainEvents();
        EXPECT_GT(strip->position()->pixels(), 0);
        EXPECT_EQ(bar->thumbShown(), shown) << "the thumb wakes when the strip scrolls";
        page_.reset();
        drainEvents();
    }
}

TEST_F(ComicStripTest, TheHorizontalStripRunsFromTheRightForRightToLeft)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("horizontalScroll"));
    setting(QStringLiteral("readDirection"), QStringLiteral("rtl"));
    QList<QImage> pictures;
    for (int i = 0; i < 4; ++i) {
        QImage image(40, 80, QImage::Format_RGB32);
        // Only the first page is red, so the colour at either edge of the viewport tells which
        // page was drawn there.
        image.fill(i == 0 ? Qt::red : Qt::blue);
        pictures.append(image);
    }
    open(addPictureComic(pictures));
    settleStrip();
    ComicScrollView* strip = page_->scrollView();
    ASSERT_EQ(strip->axis(), ComicScrollView::Axis::horizontal);
    // Each page is as wide as the viewport's height asks: 40 x 80 at 400 high is 200 wide.
    EXPECT_EQ(controller().getItemHeight(0), 200);
    const QRectF first = strip->itemRect(0);
    // The first page starts flush with the right edge. In the 300 px viewport it covers x 100 to
    // 300 and the second page shows in the 100 px left of it, so a sample near the right is red
    // and one near the left is blue.
    EXPECT_EQ(first.right(), strip->viewport()->width());
    const QImage shot = strip->viewport()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(shot.width() - 10, shot.height() / 2)), QColor(Qt::red));
    EXPECT_EQ(QColor(shot.pixel(10, shot.height() / 2)), QColor(Qt::blue));
}

TEST_F(ComicStripTest, ASplicedPageEqualsTheTwoPagesDrawnSideBySide)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    const QImage a = pattern(QSize(40, 60), 1);
    const QImage b = pattern(QSize(30, 50), 2);
    const QImage c = pattern(QSize(20, 60), 3);
    // All three sizes matter. Joining b with a gives 40 + 30 = 70 px in width, while joining it
    // with c would give 50, so the size alone shows which neighbour was taken.
    const Book book = addPictureComic({a, b, c});
    for (const bool rtl : {false, true}) {
        SCOPED_TRACE(rtl ? "rtl" : "ltr");
        setting(QStringLiteral("readDirection"), rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"));
        open(book);
        // Makes b the current page directly, without a page turn. The argument true then asks for
        // the join with the page before it, a.
        controller().lastRead = 1;
        const std::optional<QByteArray> png = runTask(page_->splicePage(true));
        ASSERT_TRUE(png.has_value());
        const QImage spliced = QImage::fromData(*png).convertToFormat(QImage::Format_ARGB32);
        // Reading order decides the sides: the earlier page a is on the left from left to right,
        // and on the right from right to left.
        const QImage& left = rtl ? b : a;
        const QImage& right = rtl ? a : b;
        ASSERT_EQ(spliced.size(), QSize(70, 60));
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 70; ++x) {
                const QImage& from = x < left.width() ? left : right;
                const int sx = x < left.width() ? x : x - left.width();
                // The shorter page is centred vertically. For b, 50 high in 60, five rows stay
                // transparent above and below: y = 3 gives sy = -2, which is outside the picture,
                // and y = 10 gives sy = 5.
                const int sy = y - (60 - from.height()) / 2;
                const QRgb expected = sy >= 0 && sy < from.height() ? from.pixel(sx, sy) : qRgba(0, 0, 0, 0);
                ASSERT_EQ(spliced.pixel(x, y), expected) << x << "," << y;
            }
        }
        page_.reset();
        drainEvents();
    }
}

TEST_F(ComicStripTest, TheSpliceSheetOffersOnlyNeighboursThatExistAndShowsTheResult)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    open(addPictureComic({pattern(QSize(20, 30), 1), pattern(QSize(20, 30), 2)}));
    std::optional<QByteArray> shown;
    // With this callback set the finished PNG is handed to the test, which can then check its size
    // directly.
    page_->onSpliced = [&](QByteArray png) { shown = png; };
    controller().showMenu();
    drainEvents();
    page_->findChild<QPushButton*>(QStringLiteral("comicMenuSplice"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(page_.get()) != nullptr; }));
    DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page_.get());
    // The book is open at its first page, so there is nothing before it to join and the button
    // must be absent, not merely disabled.
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("comicSpliceWithPrevious")), nullptr);
    QPushButton* next = sheet->findChild<QPushButton*>(QStringLiteral("comicSpliceWithNext"));
    ASSERT_NE(next, nullptr);
    next->click();
    ASSERT_TRUE(processEventsUntil([&] { return shown.has_value(); }));
    EXPECT_EQ(QImage::fromData(*shown).size(), QSize(40, 30));
}

TEST_F(ComicStripTest, AZoomedStripPansInsteadOfScrollingDecodesWiderAndADoubleTapReturnsToOne)
{
    setting(QStringLiteral("pdfComicDoubleTapZoom"), QStringLiteral("true"));
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    for (const char* mode : {"verticalScroll", "horizontalScroll"}) {
        SCOPED_TRACE(mode);
        setting(QStringLiteral("readPageMode"), QString::fromLatin1(mode));
        QList<QImage> pictures;
        for (int i = 0; i < 8; ++i) {
            pictures.append(pattern(QSize(30, 40), i));
        }
        open(addPictureComic(pictures));
        settleStrip();
        ComicScrollView* strip = page_->scrollView();
        auto* zoom = page_->findChild<ZoomablePage*>();
        ASSERT_NE(zoom, nullptr);
        ASSERT_TRUE(zoom->isAncestorOf(strip));
        const int item = strip->visibleItems().value(0);
        // Taken at scale 1 as the base for the check below; decodeWidth() leaves the zoom out, so
        // the doubling is written out there.
        const int unzoomed = decodeWidth(item);

        zoom->handleZoomSignal(2.0, QPointF(zoom->width() / 2.0, zoom->height() / 2.0));
        drainEvents();
        ASSERT_TRUE(page_->isZoomed());
        EXPECT_FALSE(strip->dragEnabled());
        // Twice the scale: twice the pixels decoded for the pages on screen.
        EXPECT_TRUE(processEventsUntil(
            [&] { return DecodedImageCache::shared().contains({controller().imagePaths[item], 2 * unzoomed}); }));

        // A drag pans the zoomed picture; the strip stays where it was.
        const double before = strip->position()->pixels();
        QWidget* viewport = strip->viewport();
        const QPoint from(viewport->width() / 2, viewport->height() / 2);
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        // The pointer travels 30 px each way in five moves, ending where the button is released.
        // The strip would scroll on such a drag if it still took drags itself.
        for (int step = 1; step <= 5; ++step) {
            QTest::mouseMove(viewport, from + QPoint(step * 6, step * 6));
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(30, 30));
        drainEvents();
        EXPECT_EQ(strip->position()->pixels(), before);
        EXPECT_NE(zoom->transformation()->value().translation, QPointF());

        // Neither a right click nor a long press offers the page menu while zoomed.
        const QPoint centre = viewport->mapToGlobal(from);
        zoom->onSecondaryTapUp({centre, zoom->mapFromGlobal(QPointF(centre))});
        zoom->onLongPressStart(zoom->mapFromGlobal(QPointF(centre)));
        drainEvents();
        // The same right click is repeated at scale 1 further down and must open the menu there,
        // which shows that it is the zoom that holds it back here.
        EXPECT_EQ(DesktopDialog::topmostOver(page_.get()), nullptr);

        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(from), QPointF(centre), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &dbl);
        // The way back to scale 1 is animated, so the clock is stepped through 480 ms before the
        // scale is compared exactly.
        for (int i = 0; i < 30; ++i) {
            clock_.advance(16);
            drainEvents();
        }
        EXPECT_EQ(zoom->scale(), 1.0);
        EXPECT_FALSE(page_->isZoomed());
        EXPECT_TRUE(strip->dragEnabled());
        // Zooming, panning and returning must leave the reading position untouched.
        EXPECT_EQ(strip->position()->pixels(), before);
        EXPECT_EQ(decodeWidth(item), unzoomed);

        // At scale 1 a right click opens the page menu of the page under the pointer.
        zoom->onSecondaryTapUp({centre, zoom->mapFromGlobal(QPointF(centre))});
        drainEvents();
        DesktopDialog* dialog = DesktopDialog::topmostOver(page_.get());
        ASSERT_NE(dialog, nullptr);
        // Closed and drained before the page goes, so the next mode starts without a dialog left
        // from this one.
        dialog->close();
        drainEvents();
        page_.reset();
        drainEvents();
    }
}

TEST_F(ComicStripTest, ResizingAStripKeepsThePageOnScreen)
{
    for (const char* mode : {"verticalScroll", "horizontalScroll"}) {
        SCOPED_TRACE(mode);
        setting(QStringLiteral("readPageMode"), QString::fromLatin1(mode));
        QList<QImage> pictures;
        for (int i = 0; i < 12; ++i) {
            pictures.append(pattern(QSize(30, 40), i));
        }
        open(addPictureComic(pictures));
        settleStrip();
        controller().jumpToPage(6);
        settleStrip();
        ASSERT_EQ(controller().lastRead, 6);
        // The first size changes the width, the second the height, and the last returns to the
        // start. In the vertical strip page 6 begins at about 4,000 px when 500 wide and at 2,400
        // when 300 wide; in the horizontal one at 3,150 when 700 high and at 1,800 when 400 high.
        // A kept pixel offset would land on another page.
        for (const QSize size : {QSize(500, 400), QSize(300, 700), QSize(300, 400)}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            page_->resize(size);
            settleStrip();
            EXPECT_EQ(controller().lastRead, 6);
            EXPECT_EQ(page_->scrollView()->position()->pixels(), controller().cumulativeOffset(6));
        }
        page_.reset();
        drainEvents();
    }
}

TEST_F(ComicStripTest, ASavedSpliceIsThePngOfBothPagesAndLandsOnlyInTheChosenFolder)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    const QImage a = pattern(QSize(20, 30), 1);
    const QImage b = pattern(QSize(24, 30), 2);
    const Book book = addPictureComic({a, b});
    QTemporaryDir saveDir;
    // The dialog's name is cleaned; the folder is the one chosen.
    chooseSavePath(saveDir.filePath(QStringLiteral("my:splice?.png")));
    open(book);
    // Listed after the page has opened, so that whatever opening writes is already in it.
    // Comparing again after the save shows that nothing was added to the documents folder.
    const QStringList documentsBefore = QDir(documents()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    controller().showMenu();
    drainEvents();
    page_->findChild<QPushButton*>(QStringLiteral("comicMenuSplice"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(page_.get()) != nullptr; }));
    DefaultModalBottomSheet::openOver(page_.get())->findChild<QPushButton*>(QStringLiteral("comicSpliceWithNext"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return page_->window()->findChild<FullscreenImagePreviewer*>() != nullptr; }));
    FullscreenImagePreviewer* preview = page_->window()->findChild<FullscreenImagePreviewer*>();
    preview->zoomablePage()->onSecondaryTapUp({});

    ASSERT_TRUE(processEventsUntil([&] { return !QDir(saveDir.path()).entryList(QDir::Files).isEmpty(); }));
    drainEvents();
    // Hidden files are listed as well, so a temporary file left behind by the save would make the
    // comparison fail. The colon and the question mark are dropped from the name.
    const QStringList saved = QDir(saveDir.path()).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(saved, QStringList{QStringLiteral("mysplice.png")});
    QFile file(saveDir.filePath(saved[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Checks the signature in the raw bytes, so that the file is a PNG by content and not just by
    // its extension.
    ASSERT_TRUE(bytes.startsWith("\x89PNG"));
    const QImage image = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_ARGB32);
    // 20 + 24 = 44 px wide. Both pages are 30 high, so there is no transparent margin here.
    QImage expected(44, 30, QImage::Format_ARGB32);
    expected.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is compared. Both pages are opaque, so
        // drawing them over the transparent ground keeps their pixel values unchanged.
        QPainter painter(&expected);
        painter.drawImage(0, 0, a);
        painter.drawImage(20, 0, b);
    }
    EXPECT_EQ(image, expected);
    EXPECT_EQ(QDir(documents()).entryList(QDir::Files | QDir::NoDotAndDotDot), documentsBefore);

    setSaveFileDialog({});
    preview->closePreview();
    // The save's toast must not outlive the test.
    for (int i = 0; i < 400 && (ToastService::instance().current() || ToastService::instance().pendingCount() > 0); ++i) {
        clock_.advance(25);
        drainEvents();
    }
}

TEST_F(ComicStripTest, TheNavigationSheetJumpsByContentsAndBookmarks)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    // Nothing in this test advances clock_, so page turns must not depend on an animation.
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    QList<QImage> pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.append(pattern(QSize(20, 30), i));
    }
    const Book book = addPictureComic(pictures);
    open(book);
    // Launched without waiting for it, because the opener goes on until its sheet is closed and
    // the test has to work in the sheet meanwhile.
    launchDetached(page_->showToc(), QStringLiteral("test"));
    ASSERT_TRUE(processEventsUntil([&] { return page_->window()->findChild<ComicNavigationPanel*>() != nullptr; }));
    auto* panel = page_->window()->findChild<ComicNavigationPanel*>();
    // The thumbnails of all six images, the one being read marked.
    ComicTocGrid* grid = panel->grid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(currentThumbnails(*grid), QList<int>{0});
    // No bookmarks yet.
    auto* stack = panel->emptyBookmarks()->parentWidget();
    // The cast is unchecked: it relies on the notice being a direct child of the stack that also
    // chooses what is shown in its place.
    EXPECT_EQ(static_cast<QStackedWidget*>(stack)->currentWidget(), panel->emptyBookmarks());
    EXPECT_TRUE(static_cast<QLabel*>(panel->emptyBookmarks())->text().contains(QStringLiteral("No Bookmark")));

    // Choosing another page records where the jump started.
    const QRectF fifth = grid->thumbnailRect(4);
    ASSERT_FALSE(fifth.isEmpty());
    grid->verticalScrollBar()->setValue(static_cast<int>(fifth.top()));
    // The thumbnail's rectangle is in content coordinates, so the scroll offset is taken off to
    // get a point in the viewport. The bar's value is read back rather than assumed, because it
    // stops at its maximum when the thumbnail is near the end.
    const QPoint at = (fifth.center() - QPointF(0, grid->verticalScrollBar()->value())).toPoint();
    ASSERT_TRUE(grid->viewport()->rect().contains(at)) << at.x() << "," << at.y() << " in " << grid->viewport()->width() << "x"
                                                       << grid->viewport()->height();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(processEventsUntil([&] { return controller().lastRead == 4; }));
    EXPECT_EQ(controller().jumpBackPage, 0);
    EXPECT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(page_.get()) == nullptr; }));

    // The menu's toggle marks page 5; the sheet lists it and jumps back to it.
    runTask(controller().toggleBookmark());
    // Moves off the bookmarked page first; otherwise choosing the bookmark would change nothing
    // and the last wait would pass at once.
    controller().jumpToPage(1);
    ASSERT_TRUE(processEventsUntil([&] { return controller().lastRead == 1; }));
    launchDetached(page_->showToc(), QStringLiteral("test"));
    ASSERT_TRUE(processEventsUntil([&] { return page_->window()->findChild<ComicNavigationPanel*>() != nullptr; }));
    // The pointer from the first sheet must not be used again, since that sheet has closed; the
    // panel is looked up afresh.
    panel = page_->window()->findChild<ComicNavigationPanel*>();
    // The grid opens at the page being read now.
    ASSERT_NE(panel->grid(), nullptr);
    EXPECT_EQ(currentThumbnails(*panel->grid()), QList<int>{1});
    ASSERT_EQ(panel->bookmarkList()->count(), 1);
    panel->selectBookmark(0);
    ASSERT_TRUE(processEventsUntil([&] { return controller().lastRead == 4; }));
    EXPECT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(page_.get()) == nullptr; }));
}

TEST_F(ComicStripTest, UnreadablePagesShowAtPageSizeWithTheirErrorAndABrokenThumbnail)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll"));
    open(addComic(Fixture::mixedFormats));
    ComicScrollView* strip = page_->scrollView();
    ASSERT_NE(strip, nullptr);
    // The broken pages lie beyond the decoding extent of the strip's top: they are only
    // tried once the strip shows them.
    strip->position()->jumpTo(strip->itemRect(3).top() - strip->itemRect(0).top());
    // An empty file and a signature over zeros: both fail, and only they do.
    ASSERT_TRUE(processEventsUntil([&] { return strip->pendingLoads() == 0 && strip->failure(3) && strip->failure(4); }));
    EXPECT_FALSE(strip->failure(2));
    EXPECT_FALSE(strip->failure(5));

    // A broken page is as tall as a readable one and carries its mark and text: far more
    // than a stray glyph of ink in its box.
    EXPECT_NEAR(strip->itemRect(3).height(), strip->itemRect(0).height(), 1.0);
    drainEvents();
    const QImage shot = strip->viewport()->grab().toImage();
    const QRect box = strip->itemRect(3).toAlignedRect().intersected(shot.rect());
    // Makes sure enough of the page is on screen for the ink count below to mean something.
    ASSERT_GT(box.height(), 100);
    // Sampled two pixels inside the corner, clear of the edge. Every pixel of another colour then
    // counts as ink, since the comparison adds 1 for each.
    const QRgb background = shot.pixel(box.left() + 2, box.top() + 2);
    int ink = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            ink += shot.pixel(x, y) != background;
        }
    }
    EXPECT_GT(ink, 600) << "the broken page is drawn";

    // The contents mark the two pages as broken instead of leaving grey tiles.
    launchDetached(page_->showToc(), QStringLiteral("test"));
    ASSERT_TRUE(processEventsUntil([&] { return page_->window()->findChild<ComicNavigationPanel*>() != nullptr; }));
    ComicTocGrid* grid = page_->window()->findChild<ComicNavigationPanel*>()->grid();
    ASSERT_NE(grid, nullptr);
    // The grid is repainted on every poll, so the result does not hang on a paint event coming by
    // itself. The exact list also means that no readable page is marked as broken.
    ASSERT_TRUE(processEventsUntil([&] {
        grid->viewport()->repaint();
        return grid->brokenThumbnails() == QList<int>({3, 4});
    }));
}

TEST_F(ComicStripTest, PagesOnScreenShowTheirFilteredCopyAndTheirEnhancedCopyWithTheBadgeWhileItWorks)
{
    // The service keeps its results for the whole process. Starting empty ensures that the copies
    // found below were made by this test.
    ImageResampleService::resetForTesting();
    setting(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll"));
    setting(QStringLiteral("smoothFilter"), QStringLiteral("true"));
    setting(QStringLiteral("smoothFilterAlgorithm"), QStringLiteral("lanczos"));
    QList<QImage> pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.append(pattern(QSize(600, 900), i)); // twice the strip's width
    }
    const Book book = addPictureComic(pictures);
    open(book);
    settleStrip();
    ComicScrollView* strip = page_->scrollView();
    ResampledImage* filter = strip->resampler(0);
    ASSERT_NE(filter, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return !filter->image().isNull(); }));
    EXPECT_EQ(filter->image().width(), decodeWidth(0));
    EXPECT_TRUE(filter->resampleKey().endsWith(QStringLiteral("|lanczos")));
    // The strip draws the filtered copy, pixel for pixel, not the plain decode.
    const QImage shot = strip->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage copy = filter->image().convertToFormat(QImage::Format_RGB32);
    // The lookup is dereferenced without a check; settleStrip() has just waited until this page is
    // in the cache at this width.
    const QImage plain = DecodedImageCache::shared().find({controller().imagePaths[0], decodeWidth(0)})->convertToFormat(QImage::Format_RGB32);
    // Every third pixel of row 100 is compared. The count of differences from the plain decode
    // guards the test itself: if the two copies were alike, matching the filtered one would prove
    // nothing.
    int differsFromPlain = 0;
    for (int x = 0; x < copy.width(); x += 3) {
        ASSERT_EQ(shot.pixel(x, 100), copy.pixel(x, 100)) << x;
        differsFromPlain += shot.pixel(x, 100) != plain.pixel(x, 100);
    }
    EXPECT_GT(differsFromPlain, 0) << "the plain decode would pass as the filtered copy";
    // Once the strip rests after a turn of the wheel, the next pages are filtered ahead.
    QWheelEvent wheel(QPointF(150, 200), strip->viewport()->mapToGlobal(QPointF(150, 200)), QPoint(0, -10), QPoint(0, -12),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip->viewport(), &wheel);
    // Pages are 450 px high in a 400 px viewport, so after this small turn page 0 still fills it.
    // Copies of pages 1 and 2 can therefore only come from filtering ahead.
    for (int item : {1, 2}) {
        const QString key = ImageResampleService::fileKey(controller().imagePaths[item], decodeWidth(item), ResampleAlgorithm::lanczos);
        EXPECT_TRUE(processEventsUntil([&] { return ImageResampleService::getFromCache(key).has_value(); })) << item;
    }
    page_.reset();
    // Tasks already running are let finish before the service is reset, so that none of them
    // delivers a result into the emptied state.
    processEventsUntil([] { return ImageResampleService::activeTaskCount() == 0; });
    ImageResampleService::resetForTesting();

    setting(QStringLiteral("smoothFilter"), QStringLiteral("false"));
    setting(QStringLiteral("waifu2xEnhance"), QStringLiteral("true"));
    open(reload(book.bookId));
    settleStrip();
    strip = page_->scrollView();
    EnhancedPageState* enhanced = strip->enhancement(0);
    ASSERT_NE(enhanced, nullptr);
    EXPECT_EQ(enhanced->inputs().key, QStringLiteral("waifu2x:") + controller().imagePaths[0]);
    // settleStrip() waits only for the plain decodes, so the enhancement is expected to be still
    // under way here, with its badge showing.
    EXPECT_TRUE(enhanced->isProcessing());
    const QRectF badge = strip->badgeRect(0);
    ASSERT_FALSE(badge.isEmpty());
    EXPECT_NEAR(badge.right(), strip->itemRect(0).right(), 8) << "the top-right corner of the page";
    ASSERT_TRUE(processEventsUntil([&] { return !enhanced->enhanced().isNull() && !enhanced->isProcessing(); }));
    EXPECT_TRUE(strip->badgeRect(0).isEmpty());
    // Scrolled away, the page lets its copy go; back on screen the cached copy shows in the
    // first frame, with no badge and no wait.
    strip->position()->jumpTo(controller().cumulativeOffset(4));
    settleStrip();
    // repaint() paints at once instead of queueing an event, so the strip has drawn its new
    // position when the next line looks at page 0.
    strip->viewport()->repaint();
    EXPECT_EQ(strip->enhancement(0), nullptr);
    strip->position()->jumpTo(0);
    strip->viewport()->repaint();
    // No events are processed between the jump back and these checks, so the copy has to come
    // straight from the cache. The state is asked for again because the one held in enhanced was
    // let go when the page left the screen.
    ASSERT_NE(strip->enhancement(0), nullptr);
    EXPECT_FALSE(strip->enhancement(0)->enhanced().isNull());
    EXPECT_FALSE(strip->enhancement(0)->isProcessing());
    EXPECT_FALSE(strip->enhancement(0)->isWaiting());
    page_.reset();
    // Released after the page is gone, so that no strip is left to ask the worker for more.
    runTask(Waifu2xService::releaseWorker());
}
