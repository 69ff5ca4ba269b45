/*
 * Exercises the tools laid over the PDF reading page: zooming, the corner menu button, swipes,
 * setting a cover, margin trimming, style presets and the colour picker. Most tests open a page,
 * wait until it has renderers, send synthetic mouse events or call the page's handlers, and then
 * check the widgets, the files or the database. Two tests need no page and check the pure geometry
 * of the trimming frame, which the split and trim tests then verify on live frames. Dialogs and
 * sheets open asynchronously and may delete themselves, so they are looked up again or watched
 * through guarded pointers.
 */
#include "app/database_controller/database_controller.h"
#include "app/generated/l10n.h"
#include "platform/locale_code.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/stream_library_service.h"
#include "app/user_page/pdf_read_page.h"
#include "app/user_page/read_pages/edit_pdf_style_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/pc_reader_corner_menu_trigger.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/read_widget/pdf_page_renderer.h"
#include "app/user_page/read_pages/reader_theme_editor.h"
#include "app/user_page/read_pages/reader_background_theme_settings.h"
#include "app/user_widget/read_widget/reader_page_color_picker.h"
#include "app/user_widget/read_widget/pdf_scroll_view.h"
#include "app/user_widget/read_widget/pdf_trimmed_page_frame.h"
#include "app/user_widget/read_widget/reader_page_menu.h"
#include "app/user_widget/style_preset_sheet.h"
#include "app/user_widget/zoomable_page.h"
#include "platform/controller_registry.h"
#include "tests/app/page_controller/pdf_reader/pdf_reader_test_support.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

namespace {

// The view can already be the reading one while no renderer exists yet. Waiting for both lets the
// tests use the first renderer without checking for null.
bool reading(PdfReadPage& page)
{
    return page.view() == PdfReadPage::View::reading && !page.pageRenderers().empty();
}

// Sends mouse events to a widget at screen points fixed when it is made: the widget may
// move under the pointer.
auto sender(QWidget* target)
{
    // Taken once, when the sender is made. If it were mapped again for each event, a page that
    // follows the pointer would shift the screen point too and the distance dragged would come out
    // wrong.
    const QPointF screen = target->mapToGlobal(QPointF(0, 0));
    return [target, screen](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        // A move is caused by no button, so its own button is none while the held ones are passed
        // separately; press and release name the left button. The event is delivered directly, so
        // the widget has handled it when the call returns.
        QMouseEvent event(type, at, screen + at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
        QApplication::sendEvent(target, &event);
    };
}

// A left-button drag over the widget, from a point by an offset, in three moves.
void drag(QWidget* target, QPointF from, QPointF by)
{
    const auto send = sender(target);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // An offset of -120 is sent as moves to -40, -80 and -120. The intermediate moves let the
    // gesture be recognised before it reaches its end.
    for (int step = 1; step <= 3; ++step) {
        send(QEvent::MouseMove, from + by * step / 3, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
}

// A move with no button held, which is a hover and not a drag. The screen point is mapped anew for
// each call because nothing moves under the pointer here.
void hover(QWidget* target, QPointF at)
{
    QMouseEvent event(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(target, &event);
}

// Replaces margin detection with a constant result and ignores the pixels. The order is left, top,
// right, bottom, so a page keeps 1 - 0.1 - 0.2 = 0.7 of its width and 0.9 of its height.
QCoro::Task<PageTrimBounds> fixedTrim(PdfRawPixels, EdgeTrimColor, bool)
{
    PageTrimBounds bounds;
    bounds.page = TrimRect{0.1, 0.05, 0.2, 0.05};
    co_return bounds;
}

} // namespace

TEST_F(PdfReaderTest, AZoomedStripHoldsStillUnderDragsAndTheWheelAndRendersSharper)
{
    setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("verticalScroll"));
    const Book book = addBook(QStringLiteral("sixty_pages.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    page.resize(500, 700);
    page.show();
    // The scroll view belongs to the vertical mode set above, so it is awaited together with the
    // renderers.
    ASSERT_TRUE(processEventsUntil([&] { return reading(page) && page.scrollView(); }));
    PdfScrollView* strip = page.scrollView();
    auto* zoom = qobject_cast<ZoomablePage*>(page.pageView());
    ASSERT_NE(zoom, nullptr) << "the strip sits in a zoomable page";
    ReaderScrollPosition* position = strip->position();

    // Not zoomed, a drag moves the strip.
    drag(strip->itemAt(0), QPointF(200, 400), QPointF(0, -120));
    // Dragging up by 120 moves the strip forward by 120. This shows that the drag works at all,
    // without which standing still under zoom would prove nothing.
    EXPECT_NEAR(position->pixels(), 120, 1);

    zoom->handleZoomSignal(2.0, QPointF(250, 350));
    ASSERT_TRUE(processEventsUntil([&] { return page.isZoomed(); }));
    // The render level is what makes the pages sharper: enlarging the finished images alone would
    // leave each renderer at scale 1.
    EXPECT_EQ(page.renderZoomLevel(), 2);
    for (PdfPageRenderer* renderer : page.pageRenderers()) {
        EXPECT_EQ(renderer->config().zoomScale, 2) << "the pages render at the zoom";
    }
    // Read after the zoom, so that a shift caused by zooming itself is not mistaken for scrolling.
    const double held = position->pixels();
    const int shown = strip->itemIndexAt(QPointF(250, 350));
    // There may be no page under the point, and the index must be valid before it is used to fetch
    // the item.
    ASSERT_GE(shown, 0);
    drag(strip->itemAt(shown), QPointF(200, 400), QPointF(0, -60));
    // An angle of -240 is two notches of an ordinary mouse wheel, which would clearly scroll a
    // strip that is not held.
    QWheelEvent wheel(QPointF(250, 350), strip->mapToGlobal(QPointF(250, 350)), {}, QPoint(0, -240), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(strip, &wheel);
    drainEvents();
    // Compared exactly: a held strip must not move by even a fraction of a pixel.
    EXPECT_EQ(position->pixels(), held);

    // Back at scale 1 the strip moves and the pages render plainly again.
    zoom->handleZoomSignal(0.1, QPointF(250, 350));
    // The signal of 0.1 asks for much less than the plain size, yet the page settles at scale 1,
    // so zooming out stops there.
    ASSERT_TRUE(processEventsUntil([&] { return !page.isZoomed(); }));
    EXPECT_EQ(page.renderZoomLevel(), 1);
    drag(strip->itemAt(strip->itemIndexAt(QPointF(250, 350))), QPointF(200, 400), QPointF(0, -50));
    // Counted from the held position: only the new 50 arrive, so the drag and the wheel turn made
    // under zoom were dropped and not saved up.
    EXPECT_NEAR(position->pixels(), held + 50, 1);
}

TEST_F(PdfReaderTest, TheCornerButtonShowsNearTheCornerAndOpensTheMenu)
{
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 1), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return reading(page); }));
    PcReaderCornerMenuTrigger* trigger = page.cornerMenuTrigger();
    ASSERT_NE(trigger, nullptr);
    // The button reacts to moves over the area around the page view, so the hover events go to the
    // parent and not to the page itself.
    QWidget* area = page.pageView()->parentWidget();
    hover(area, QPointF(250, 350));
    EXPECT_FALSE(trigger->isShown()) << "away from the corner";
    // 40 pixels in from the right and bottom edges, close enough for the button to appear. The
    // same point is used again below, so the later checks differ only in the state of the page.
    hover(area, QPointF(area->width() - 40, area->height() - 40));
    ASSERT_TRUE(trigger->isShown());
    QTest::mouseClick(trigger->action(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().showReadMenu(); }));
    EXPECT_FALSE(trigger->isShown()) << "an open menu puts it away";

    // Toggles the menu away, so the button may come back at the next move near the corner.
    page.controller().showMenu();
    hover(area, QPointF(area->width() - 40, area->height() - 40));
    EXPECT_TRUE(trigger->isShown());
    // The page's zoom handler is called directly; no real zoom is needed to see the button go.
    page.handleZoomChanged(true);
    EXPECT_FALSE(trigger->isShown()) << "a zoomed page puts it away";
}

TEST_F(PdfReaderTest, AVerticalSwipeMovesThePageWithThePointerAndRunsItsAction)
{
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("readerSwipeUpAction"), QStringLiteral("menu"));
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 2), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return reading(page); }));
    QWidget* view = page.pageView();
    QWidget* renderer = page.pageRenderer();
    // The position is noted before the press, as every later position is measured from it.
    const QPoint origin = view->pos();
    // Made before the first move, because the view is about to slide under the pointer and the
    // screen points must stay those of a steady hand.
    const auto send = sender(renderer);
    const QPointF start(150, 400);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPointF(0, -20), Qt::LeftButton);
    send(QEvent::MouseMove, start + QPointF(0, -60), Qt::LeftButton);
    // The full 60 from the press, so the first 20 are not lost while the gesture is still being
    // recognised.
    EXPECT_EQ(view->pos(), origin + QPoint(0, -60)) << "the page follows the pointer";
    ASSERT_NE(page.swipeGesture(), nullptr);
    EXPECT_TRUE(page.swipeGesture()->indicator()->isVisible());
    // The hint beside the moving page names the action that letting go would run.
    EXPECT_EQ(page.swipeGesture()->indicator()->text(), page.swipeGesture()->actionLabel());
    send(QEvent::MouseMove, start + QPointF(0, -150), Qt::LeftButton);
    EXPECT_EQ(view->pos(), origin + QPoint(0, -150));
    send(QEvent::MouseButtonRelease, start + QPointF(0, -150), Qt::NoButton);
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().showReadMenu(); }));
    // Checked as soon as the menu is open: had the action run first, the view would still be away
    // from its origin here.
    EXPECT_EQ(view->pos(), origin) << "it springs back before the action runs";
    EXPECT_EQ(page.pageRenderer()->config().virtualPage, 2) << "a vertical swipe turns no page";
}

TEST_F(PdfReaderTest, APageSetAsTheCoverBecomesTheBooksCoverInTheLibrary)
{
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    // The library controller has to be registered and filled before the page makes its change, as
    // the test compares the image key it gives for this book.
    auto* library = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
    runAwait(library->initialDataReady());
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    const QString cover = documents() + QStringLiteral("/image/%1.jpg").arg(book.bookId);
    // With any earlier cover file out of the way, the existence of the file proves that this run
    // wrote it.
    QFile::remove(cover);
    // The key has to change with the cover; a new file under an unchanged key could leave the old
    // picture on the shelf.
    const QString keyBefore = library->imageKeyForBook(book.bookId);
    PdfReadPage page(pdfPageRequest(book, documents(), 1), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return reading(page); }));

    // The long press handler is called with the page index, which skips the press and its delay.
    page.handlePageLongPress(1);
    ASSERT_TRUE(processEventsUntil([&] { return DesktopDialog::topmostOver(&page) != nullptr; }));
    auto* menu = qobject_cast<ReaderPageMenu*>(DesktopDialog::topmostOver(&page)->content());
    ASSERT_NE(menu, nullptr);
    // The menu may be deleted once the cover is set, so it is watched through a guarded pointer
    // that turns null instead of dangling.
    QPointer<ReaderPageMenu> guarded(menu);
    QTest::mouseClick(menu->coverRow(), Qt::LeftButton);
    // The wait ends on success or on a visible error, so that a failure is reported with its own
    // text and not as a timeout. Success needs both the file and the new image key.
    ASSERT_TRUE(processEventsUntil([&] {
        return (QFileInfo::exists(cover) && library->imageKeyForBook(book.bookId) != keyBefore)
               || (guarded && guarded->errorLine()->isVisible());
    }));
    // The condition is true only while the menu is still alive, so the message can read the error
    // line without a further check.
    ASSERT_FALSE(guarded && guarded->errorLine()->isVisible()) << guarded->errorLine()->text().toStdString();
    const QImage stored(cover);
    ASSERT_FALSE(stored.isNull());
    // The page itself: the shape of page 2 of the book.
    const QSizeF pageSize = page.controller().getReadingPageSize(1);
    // Proportions are compared, not pixels, with some room for rounding to whole pixels.
    EXPECT_NEAR(static_cast<double>(stored.width()) / stored.height(), pageSize.width() / pageSize.height(), 0.02);
    // The dialog may already have closed itself after a success.
    if (DesktopDialog* open = DesktopDialog::topmostOver(&page)) {
        open->close();
    }
    drainEvents();
    // The registry outlives the test, so the controller is removed for the tests that follow.
    ControllerRegistry::instance().remove<BookRoomPageController>();
}

TEST(PdfTrimmedPageFrameTest, PlacesThePageSoThatExactlyTheMarginsFallOutside)
{
    // The expected boxes fill the area's full width before being fitted to its height. With 0.2
    // cut on the left, the remaining 0.8 fills 100, so the page is 125 wide and 250 high and
    // starts at -25. Fitting to the height of 200 scales by 0.8: a clip of 80 x 200 and a page of
    // 100 x 200 at -20.
    struct Case {
        const char* name;
        TrimRect trim;
        QRectF clip;
        QRectF content;
    };
    // A 100 x 200 page in a 100 x 200 area.
    const Case cases[] = {
        {"no trim", {}, {0, 0, 100, 200}, {0, 0, 100, 200}},
        {"left only", {0.2, 0, 0, 0}, {0, 0, 100, 250}, {-25, 0, 125, 250}},
        {"both sides", {0.1, 0, 0.3, 0}, {0, 0, 100, 333.333}, {-16.667, 0, 166.667, 333.333}},
        {"clamped", {0.9, 0.9, 0, 0}, {0, 0, 100, 200}, {-66.667, -133.333, 166.667, 333.333}},
    };
    // In the clamped case a cut of 0.9 is treated as 0.4: 0.6 of the page fills the width of 100,
    // so the page is 166.667 wide and starts 0.4 of that, 66.667, to the left. Something of the
    // page therefore remains visible however large the trim is.
    for (const Case& c : cases) {
        const PdfTrimmedPageFrame::Placement placement = PdfTrimmedPageFrame::place(QSizeF(100, 200), QSizeF(100, 200), c.trim);
        // Fitted into the area: the taller shapes are scaled down to its height.
        const double fit = std::min(100 / c.clip.width(), 200 / c.clip.height());
        EXPECT_NEAR(placement.clip.width(), c.clip.width() * fit, 0.01) << c.name;
        EXPECT_NEAR(placement.clip.height(), c.clip.height() * fit, 0.01) << c.name;
        EXPECT_NEAR(placement.content.x(), c.content.x() * fit, 0.01) << c.name;
        EXPECT_NEAR(placement.content.y(), c.content.y() * fit, 0.01) << c.name;
        EXPECT_NEAR(placement.content.width(), c.content.width() * fit, 0.01) << c.name;
        EXPECT_NEAR(placement.content.height(), c.content.height() * fit, 0.01) << c.name;
    }
}

TEST(PdfTrimmedPageFrameTest, AHalfShowsOnlyItsSideOfTheWholePage)
{
    // The trim is a fraction of the half, the shown region one of the whole page. A cut of 0.2 on
    // the left half takes 0.1 of the page and leaves 0.1 to 0.5. That 0.4 fills the width of 100,
    // so the page is 250 x 125 and starts at -25; the right half starts at the fold, at -125.
    struct Case {
        const char* name;
        bool leftHalf;
        TrimRect trim;
        QRectF shown;   // of the page, in fractions
        QRectF content; // in the clip box
    };
    // A 200 x 100 page in a 100 x 100 area: an untrimmed half fills it.
    const Case cases[] = {
        {"left half", true, {}, {0, 0, 0.5, 1}, {0, 0, 200, 100}},
        {"right half", false, {}, {0.5, 0, 0.5, 1}, {-100, 0, 200, 100}},
        {"left half less its outer margin", true, {0.2, 0, 0, 0}, {0.1, 0, 0.4, 1}, {-25, 0, 250, 125}},
        {"right half less its outer margin", false, {0, 0, 0.2, 0}, {0.5, 0, 0.4, 1}, {-125, 0, 250, 125}},
    };
    for (const Case& c : cases) {
        const QRectF shown = PdfTrimmedPageFrame::shownRegion(c.trim, c.leftHalf);
        EXPECT_NEAR(shown.x(), c.shown.x(), 1e-9) << c.name;
        EXPECT_NEAR(shown.width(), c.shown.width(), 1e-9) << c.name;
        EXPECT_NEAR(shown.height(), c.shown.height(), 1e-9) << c.name;
        const PdfTrimmedPageFrame::Placement placement = PdfTrimmedPageFrame::place(QSizeF(100, 100), QSizeF(200, 100), c.trim, c.leftHalf);
        // The visible part is the page's size times the shown fraction: 250 x 0.4 = 100 wide and
        // 125 high, so the trimmed halves are scaled by 0.8 to fit the height of 100.
        const double fit = std::min(100 / (c.content.width() * c.shown.width()), 100 / (c.content.height() * c.shown.height()));
        EXPECT_NEAR(placement.content.x(), c.content.x() * fit, 0.01) << c.name;
        EXPECT_NEAR(placement.content.width(), c.content.width() * fit, 0.01) << c.name;
        EXPECT_NEAR(placement.content.height(), c.content.height() * fit, 0.01) << c.name;
    }
}

// With splitting and real margin detection on a wide spread with white margins, each half
// shows without its outer margin, and the two halves together show what the trimmed whole
// page would: they share the page's one detection.
TEST_F(PdfReaderTest, SplitHalvesShareOnePageDetectionAndTogetherShowTheTrimmedPage)
{
    struct Case {
        const char* direction;
        bool firstIsLeft;
    };
    // Read left to right, the left half is virtual page 0 and the right half is 1; read right to
    // left it is the other way round. The expectations below pick the index by this flag.
    for (const Case& c : {Case{"ltr", true}, Case{"rtl", false}}) {
        SCOPED_TRACE(c.direction);
        setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
        setting(QStringLiteral("pdfReadPageMode"), QStringLiteral("singlePage"));
        setting(QStringLiteral("pdfReadDirection"), QString::fromLatin1(c.direction));
        setting(QStringLiteral("pdfSplitPage"), QStringLiteral("true"));
        setting(QStringLiteral("pdfEdgeTrim"), QStringLiteral("true"));
        const Book book = addBook(QStringLiteral("wide_spread.pdf"));
        PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
        page.resize(500, 700);
        page.show();
        PdfReadPageController& reader = page.controller();
        // Finds the visible frame of the first virtual page once its trim has arrived. A top
        // margin above 0 is the sign of that, because a frame starts out untrimmed and is updated
        // when the detection is done.
        const auto shownFrame = [&]() -> PdfTrimmedPageFrame* {
            for (PdfTrimmedPageFrame* frame : page.trimmedFrames()) {
                if (frame->isVisible() && frame->objectName() == QLatin1String("pdfTrimmedPage_0") && frame->trim().top > 0) {
                    return frame;
                }
            }
            return nullptr;
        };
        // The lookup is repeated on each pass, as the frames may be replaced while the page loads.
        ASSERT_TRUE(processEventsUntil([&] { return reading(page) && shownFrame() != nullptr; }));
        ASSERT_EQ(reader.totalPages(), 4) << "two wide pages, two halves each";
        PdfTrimmedPageFrame* shown = shownFrame();
        EXPECT_EQ(shown->half(), std::optional<bool>(c.firstIsLeft));

        // The spread's margins: 100 of 800 pt at the sides, 50 of 500 pt above and below.
        const TrimRect whole = reader.getTrimRect(0, std::nullopt);
        // 100 of 800 is 0.125 and 50 of 500 is 0.1. These are fractions of the whole spread,
        // before it is divided into halves.
        EXPECT_NEAR(whole.left, 0.125, 0.02);
        EXPECT_NEAR(whole.right, 0.125, 0.02);
        EXPECT_NEAR(whole.top, 0.1, 0.02);
        // The reading variant takes a virtual page and gives the trim relative to that half. A
        // half is 400 pt wide, so the same margin of 100 pt becomes 0.25, and the inner edge at
        // the fold has no margin.
        const TrimRect left = reader.getReadingTrimRect(c.firstIsLeft ? 0 : 1, true);
        const TrimRect right = reader.getReadingTrimRect(c.firstIsLeft ? 1 : 0, false);
        EXPECT_NEAR(left.left, 0.25, 0.02) << "a half's outer margin is a quarter of it";
        EXPECT_NEAR(left.right, 0, 0.02) << "the plate runs across the fold";
        EXPECT_NEAR(right.right, 0.25, 0.02);
        EXPECT_NEAR(right.left, 0, 0.02);
        // Virtual pages 2 and 3 are the halves of the second wide page. With no side given, both
        // have to return exactly the same value.
        EXPECT_EQ(reader.getReadingTrimRect(2, std::nullopt), reader.getReadingTrimRect(3, std::nullopt))
            << "the second spread's halves read one detection too";

        // Each half's frame, in fractions of the page, from where its clip box cuts the
        // whole rendered page.
        const auto region = [&](int virtualPage) {
            // An empty widget is enough as content, since only the geometry is read and nothing is
            // drawn.
            PdfTrimmedPageFrame frame(&reader, virtualPage, new QWidget);
            frame.resize(400, 600);
            frame.show(); // a hidden frame lays out only when shown
            // The content is the whole page, placed so that its hidden part lies outside the clip
            // box. A page 800 wide at x -100 behind a clip 300 wide shows the region from 0.125 to
            // 0.5.
            const QRectF clip = frame.clipRect();
            const QRectF all = frame.content()->geometry();
            return QRectF(-all.x() / all.width(), -all.y() / all.height(), clip.width() / all.width(), clip.height() / all.height());
        };
        const QRectF leftShown = region(c.firstIsLeft ? 0 : 1);
        const QRectF rightShown = region(c.firstIsLeft ? 1 : 0);
        // Without a half this is the region of the trimmed whole page, against which the outer
        // edges of both halves are compared.
        const QRectF trimmed = PdfTrimmedPageFrame::shownRegion(whole);
        EXPECT_NEAR(leftShown.left(), trimmed.left(), 0.01);
        EXPECT_NEAR(leftShown.right(), 0.5, 0.01) << "the left half ends at the fold";
        EXPECT_NEAR(rightShown.left(), 0.5, 0.01);
        EXPECT_NEAR(rightShown.right(), trimmed.right(), 0.01);
        // Splitting cuts only across the width, so both halves keep the full height of the trimmed
        // page. Halves of different heights would jump when turning from one to the other.
        for (const QRectF& half : {leftShown, rightShown}) {
            EXPECT_NEAR(half.top(), trimmed.top(), 0.01);
            EXPECT_NEAR(half.bottom(), trimmed.bottom(), 0.01);
        }
        // The frame in the live page has a different size from the ones built above, so only the
        // ratio of clip to page can be compared.
        const QRect clip = shown->clipRect();
        const QRect all = shown->content()->geometry();
        EXPECT_NEAR(static_cast<double>(clip.width()) / all.width(), c.firstIsLeft ? leftShown.width() : rightShown.width(), 0.01);
    }
}

TEST_F(PdfReaderTest, WithEdgeTrimmingThePageShowsInAFrameSmallerThanThePage)
{
    setting(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("pdfEdgeTrim"), QStringLiteral("true"));
    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    // Set before the page is shown, so that the first detection already uses the fixed margins and
    // the numbers below are exact.
    page.controller().setTrimDetector(fixedTrim);
    page.resize(500, 700);
    page.show();
    // A visible frame may exist before its trim is known, so the wait is for a trimmed one. It
    // also guarantees that the loop below has at least one frame to check.
    ASSERT_TRUE(processEventsUntil([&] {
        if (!reading(page)) {
            return false;
        }
        for (PdfTrimmedPageFrame* frame : page.trimmedFrames()) {
            if (frame->trim().left > 0 && frame->isVisible()) {
                return true;
            }
        }
        return false;
    }));
    for (PdfTrimmedPageFrame* frame : page.trimmedFrames()) {
        // Frames that are hidden or not yet trimmed have no cut to measure.
        if (!frame->isVisible() || frame->trim().left == 0) {
            continue;
        }
        const QRect clip = frame->clipRect();
        const QRect whole = frame->content()->geometry();
        EXPECT_LT(clip.width(), whole.width());
        EXPECT_LT(clip.height(), whole.height());
        // The left and right cuts leave 0.7: a page laid out 700 wide shows 490 of it and starts
        // 70 to the left of the clip. Two pixels are allowed for rounding.
        EXPECT_NEAR(clip.width(), whole.width() * 0.7, 2);
        EXPECT_NEAR(-whole.x(), whole.width() * 0.1, 2) << "the left margin falls outside";
        EXPECT_NEAR(-whole.y(), whole.height() * 0.05, 2);
    }

    // Off again: the page shows whole.
    runTask(page.controller().setEdgeTrim(false));
    // Turning it off removes the frames altogether; they do not stay behind with a trim of 0.
    ASSERT_TRUE(processEventsUntil([&] { return reading(page) && page.trimmedFrames().empty(); }));
}

TEST_F(PdfReaderTest, TheStyleSheetOffersThePresetsOfPdfReadingAndAChosenOneStoresItsValues)
{
    auto db = runTask(DatabaseController::instance().database());
    // Stores one preset row directly and returns its id. The data is saved as given, which is how
    // text that does not parse can be put in.
    const auto preset = [&](const QString& name, const QString& type, const QString& data) {
        return runTask(db->insert(QStringLiteral("StylePresets"), SqlValues{{QStringLiteral("name"), name},
                                                                             {QStringLiteral("reader_type"), type},
                                                                             {QStringLiteral("style_data"), data}}));
    };
    // A preset of another reader, which must not appear in the list.
    preset(QStringLiteral("Comic night"), QStringLiteral("comic"), QStringLiteral(R"({"comicReadDirection":"rtl"})"));
    // An array that is never closed. It has to be listed all the same and must do no harm when it
    // is applied.
    preset(QStringLiteral("Broken"), QStringLiteral("pdf"), QStringLiteral("[1, 2"));
    // The last key belongs to another reader and is there to show that it is left out when the
    // preset is applied.
    const qint64 night = preset(QStringLiteral("Night"), QStringLiteral("pdf"),
                                QStringLiteral(R"({"pdfReadDirection":"rtl","pdfShowPageNumber":"false","novelFontSize":"30"})"));

    const Book book = addBook(QStringLiteral("outline_text.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return reading(page); }));
    page.showEditPdfStylePage();
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    auto* item = DefaultModalBottomSheet::openOver(&page)->findChild<QWidget*>(QStringLiteral("stylePresets"));
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
    StylePresetSheet* sheet = nullptr;
    // The preset sheet opens over the style sheet. Until it does, the topmost sheet has no such
    // child, the lookup gives null and the wait goes on; after that it still has to finish loading
    // its rows.
    ASSERT_TRUE(processEventsUntil([&] {
        DefaultModalBottomSheet* top = DefaultModalBottomSheet::openOver(&page);
        sheet = top ? top->findChild<StylePresetSheet*>() : nullptr;
        return sheet && sheet->isLoaded();
    }));
    QStringList names;
    for (QPushButton* button : sheet->presetButtons()) {
        names << button->text();
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Night"), QStringLiteral("Broken")})) << "newest first, PDF presets only";

    // Applied on its own: the values land in the settings; other readers' keys do not.
    runTask(StylePresetSheet::applyPreset(StylePresetReaderType::pdf, night));
    EXPECT_EQ(runTask(main_->getData(QStringLiteral("pdfReadDirection"), QString())), QStringLiteral("rtl"));
    EXPECT_EQ(runTask(main_->getData(QStringLiteral("pdfShowPageNumber"), QString())), QStringLiteral("false"));
    // The fallback comes back only if nothing is stored under the key, so it proves that the
    // foreign value was not written.
    EXPECT_EQ(runTask(main_->getData(QStringLiteral("novelFontSize"), QStringLiteral("unset"))), QStringLiteral("unset"));
    // A preset whose stored text is no object changes nothing and still completes.
    const qint64 broken = sheet->presetButtons().at(1)->property("presetId").toLongLong();
    runTask(StylePresetSheet::applyPreset(StylePresetReaderType::pdf, broken));
    // Still the value from the preset before it, so the broken one neither changed nor cleared it.
    EXPECT_EQ(runTask(main_->getData(QStringLiteral("pdfReadDirection"), QString())), QStringLiteral("rtl"));
    // The sheets are stacked, so they are closed from the top down. The events are drained after
    // each one so that the next lookup finds the sheet beneath and not the one just closed.
    while (DefaultModalBottomSheet* open = DefaultModalBottomSheet::openOver(&page)) {
        open->close();
        drainEvents();
    }
}

TEST_F(PdfReaderTest, TheThemeEditorsEyedropperTakesTheBackgroundFromThePage)
{
    const Book book = addBook(QStringLiteral("mixed_pages.pdf"));
    PdfReadPage page(pdfPageRequest(book, documents(), 0), engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return reading(page); }));
    // The picker works on what the page shows, so the page needs its image before the picker is
    // opened.
    ASSERT_TRUE(processEventsUntil([&] { return !page.pageRenderers().front()->pageImage().isNull(); }));
    page.showEditPdfStylePage();
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    auto* style = qobject_cast<EditPdfStylePage*>(DefaultModalBottomSheet::openOver(&page)->content());
    ASSERT_NE(style, nullptr);
    // The style page rebuilds its rows whenever the reader changes (the first progress
    // save does), so the theme panel is looked up again each time.
    QPointer<ReaderBackgroundThemeSettings> theme;
    ASSERT_TRUE(processEventsUntil([&] {
        theme = style->themeSettings();
        return theme && theme->isLoaded();
    }));
    ReaderThemeEditor* editor = theme->openEditor(QStringLiteral("grey"));
    drainEvents();
    auto* dropper = editor->findChild<QToolButton*>(QStringLiteral("reader-page-color-pick"));
    ASSERT_NE(dropper, nullptr);
    EXPECT_EQ(dropper->toolTip(), S::texts().readerPickPageColor());
    dropper->click();
    ReaderPageColorPicker* picker = nullptr;
    // The wait ends on a capture or on its failure; the assertion after it then tells the two
    // apart at once and no timeout is needed.
    ASSERT_TRUE(processEventsUntil([&] {
        picker = page.window()->findChild<ReaderPageColorPicker*>();
        return picker && (picker->isCaptured() || picker->captureFailed());
    }));
    ASSERT_TRUE(picker->isCaptured());
    // The longer side of the captured image is limited to 1600, whatever the size of the window.
    EXPECT_LE(std::max(picker->image().width(), picker->image().height()), 1600);
    EXPECT_FALSE(picker->confirmButton()->isEnabled()) << "nothing picked yet";
    // A press beyond the image takes the edge pixel, without its alpha.
    QTest::mouseClick(picker->imageArea(), Qt::LeftButton, {}, QPoint(1, 1)); // a null point would mean the centre
    // The click is outside the image but inside its area, and it is moved to the nearest pixel,
    // here the top left one.
    EXPECT_EQ(picker->selectedPixel(), QPoint(0, 0));
    // The picked colour is always opaque, so the expected one gets full alpha before the
    // comparison.
    QColor corner = picker->image().pixelColor(0, 0);
    corner.setAlpha(255);
    EXPECT_EQ(picker->currentColor(), corner);
    // The first arrow key starts from the centre.
    QTest::mouseClick(picker->imageArea(), Qt::LeftButton, {}, picker->imageArea()->rect().center());
    // A click in the middle gives a selection with a known value to start from, so the optional
    // can be read directly.
    const QPoint centre = *picker->selectedPixel();
    // An arrow key moves the selection by one pixel of the image, which makes single pixels
    // reachable when the image is shown scaled.
    QTest::keyClick(picker->imageArea(), Qt::Key_Down);
    EXPECT_EQ(picker->selectedPixel(), centre + QPoint(0, 1));
    QTest::mouseClick(picker->imageArea(), Qt::LeftButton, {}, QPoint(1, 1)); // a null point would mean the centre
    // The name has the form #a1b2c3; without its first character and in capitals it becomes
    // A1B2C3, the form in which the table holds it. The swatch shows the same text with the # in
    // front.
    const QString hex = corner.name(QColor::HexRgb).mid(1).toUpper();
    picker->confirmButton()->click();
    // The swatch is looked up on each pass, as the editor may rebuild its rows when the colour
    // changes.
    ASSERT_TRUE(processEventsUntil([&] {
        auto* row = editor->findChild<QWidget*>(QStringLiteral("theme-background-swatch"));
        return row && row->toolTip() == QLatin1Char('#') + hex;
    }));
    editor->findChild<QPushButton*>(QStringLiteral("theme-save"))->click();
    auto db = runTask(DatabaseController::instance().database());
    // Saving goes on after the click returns, so the row is read again until it holds the new
    // colour.
    ASSERT_TRUE(processEventsUntil([&] {
        const SqlRows rows = runTask(db->rawQuery(QStringLiteral("SELECT bgColor, fontColor FROM Themes WHERE uniqueId = 'grey'")));
        return !rows.isEmpty() && rows.front().value(QStringLiteral("bgColor")).toString() == hex;
    }));
    while (DefaultModalBottomSheet* open = DefaultModalBottomSheet::openOver(&page)) {
        open->close();
        drainEvents();
    }
}

// A remote PDF's record carries its stream row's id, which a local book may share: the page
// made the cover goes to the remote book's row, and the local book keeps its cover.
TEST_F(PdfReaderTest, APageSetAsCoverOfARemotePdfLeavesTheLocalBookOfTheSameIdAlone)
{
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    auto* library = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
    runAwait(library->initialDataReady());
    auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    // The stream controller is given the same documents folder as the page, so both work out the
    // same cover paths.
    stream->setDocumentsPath(documents());
    const Book local = addBook(QStringLiteral("mixed_pages.pdf"));
    const QString copy = documents() + QStringLiteral("/book/") + QString::number(local.bookId) + QStringLiteral(".pdf");
    // The remote record gets the size of the local copy, so that the file handed to the reader
    // agrees with it.
    StreamBook remote = addStreamBook(QFileInfo(copy).size());
    auto db = runTask(DatabaseController::instance().database());
    remote.uniqueId = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Gives the stream row the same id as the local book. This is the clash under test: code that
    // looked at the id alone would change the wrong book.
    runTask(db->execute(QStringLiteral("UPDATE StreamBooks SET stream_book_id = ?, unique_id = ?"), {local.bookId, remote.uniqueId}));
    // The record in memory is brought in line with the changed row, as the request below is built
    // from it.
    remote.streamBookId = local.bookId;
    remote.type = QStringLiteral("pdf");
    remote.remotePath = QStringLiteral("/r.pdf");
    const QString localCover = documents() + QStringLiteral("/image/%1.jpg").arg(local.bookId);
    QDir().mkpath(QFileInfo(localCover).absolutePath());
    // The local book gets a cover of its own that is easy to tell from a rendered page, so
    // overwriting it could not go unnoticed.
    QImage kept(30, 40, QImage::Format_RGB32);
    kept.fill(Qt::red);
    ASSERT_TRUE(kept.save(localCover, "JPG"));
    QFile before(localCover);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // The raw bytes are kept because saving a JPEG again could change the file while the picture
    // still looked the same.
    const QByteArray localBytes = before.readAll();
    before.close();
    // The path is built from the unique id, so it has to be asked for after that id was set. Being
    // independent of the numeric id, it cannot meet the local book's cover.
    const std::optional<QString> remoteCover = StreamLibraryService::mountedCoverPath(documents(), remote.uniqueId);
    ASSERT_TRUE(remoteCover);

    // As the open hands a downloaded remote PDF to its reader.
    ReaderPageRequest request = pdfPageRequest(detailsBookOf(remote), documents(), 1);
    // The details record has the shared id, so the file and the stream record are set on the
    // request explicitly; the stream record is what marks the book as remote.
    request.filePath = copy;
    request.streamBook = remote;
    PdfReadPage page(request, engine_);
    page.resize(500, 700);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return reading(page); }));
    page.handlePageLongPress(1);
    ASSERT_TRUE(processEventsUntil([&] { return DesktopDialog::topmostOver(&page) != nullptr; }));
    auto* menu = qobject_cast<ReaderPageMenu*>(DesktopDialog::topmostOver(&page)->content());
    ASSERT_NE(menu, nullptr);
    QPointer<ReaderPageMenu> guarded(menu);
    QTest::mouseClick(menu->coverRow(), Qt::LeftButton);
    // As with a local book the wait ends on success or on a visible error, but here the file has
    // to appear at the remote book's path.
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo::exists(*remoteCover) || (guarded && guarded->errorLine()->isVisible()); }));
    ASSERT_FALSE(guarded && guarded->errorLine()->isVisible()) << guarded->errorLine()->text().toStdString();
    // The page itself: the shape of page 2 of the book.
    const QImage stored(*remoteCover);
    ASSERT_FALSE(stored.isNull());
    const QSizeF pageSize = page.controller().getReadingPageSize(1);
    EXPECT_NEAR(static_cast<double>(stored.width()) / stored.height(), pageSize.width() / pageSize.height(), 0.02);
    // The stream row has to record the new cover too; a file alone would leave the database
    // unaware of it.
    EXPECT_FALSE(runTask(db->rawQuery(QStringLiteral("SELECT custom_cover_hash FROM StreamBooks")))
                     .value(0)
                     .value(QStringLiteral("custom_cover_hash"))
                     .toString()
                     .isEmpty());
    QFile after(localCover);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // Identical bytes show that the local cover was not written to at all, not even with the same
    // picture.
    EXPECT_EQ(after.readAll(), localBytes);
    // Changing a cover can also touch the colour stored with a book, so the local row is checked
    // as well as the file.
    EXPECT_EQ(bookRow(local.bookId).value(QStringLiteral("themeColor")).toString(), QStringLiteral("0xFF888888"));
    if (DesktopDialog* open = DesktopDialog::topmostOver(&page)) {
        open->close();
    }
    drainEvents();
    // Both controllers were registered by this test and would otherwise still be found by the next
    // one.
    ControllerRegistry::instance().remove<BookRoomPageController>();
    ControllerRegistry::instance().remove<StreamBookController>();
}
