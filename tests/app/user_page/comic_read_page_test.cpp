/*
 * Opens the comic reader page on small test books, sends it keys, clicks, wheel turns and drags,
 * and checks the result in three places: the controller's state, the colours in a grab of the
 * widget, and the rows in the database. The fixture holds one page at a time together with a
 * manual clock, so animations advance only when a test calls settle(). The usual order is to write
 * the settings, add a book, open it, act, settle and then compare. Database writes and decoding
 * finish later, so they are awaited with processEventsUntil. Tests that open several books destroy
 * the page between them. A second fixture adds auto page turning and vertical swipes on top of the
 * first.
 */
#include "app/ui/reader_menu_icons.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/read_widget/reader_progress_slider.h"
#include "app/user_widget/reader_page_jump_button.h"
#include "app/user_widget/reader_page_jump_dialog.h"
#include "app/user_page/comic_read_page.h"

#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/user_widget/waifu2x_image.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/user_page/reader_hot_corners.h"
#include "app/user_page/reader_swipe_gesture.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/model/reader_scroll_controller.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/reader_pages.h"
#include "app/generated/l10n.h"
#include "app/service/save_image.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/read_widget/reader_page_menu.h"
#include "app/user_widget/zoomable_page.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/image_resample_service.h"
#include "app/service/page_turn_sound_service.h"
#include "app/service/volume_key_service.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "app/model/pager_controller.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "platform/animation_clock.h"
#include "platform/locale_code.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/continuous_reading_test_support.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace {

// The fixture's pages by colour, in reading order; the wide page 02 is green | blue.
const QRgb red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, yellow = 0xFFFFFF00, magenta = 0xFFFF00FF,
           cyan = 0xFF00FFFF;

// Scaling and lossy formats shift colours a little, so each channel may be off by up to 39: a red
// of 230 matches 255, one of 215 does not. Alpha is ignored. The fixture colours differ from each
// other by 255 in at least one channel, so two of them can't be confused.
bool near(QRgb a, QRgb b)
{
    // qAbs-style differences are taken per channel rather than summed, so one channel that is far
    // off fails the match even when the other two are exact.
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40 && std::abs(qBlue(a) - qBlue(b)) < 40;
}


} // namespace

// Base fixture for the page tests. It owns the open page and the clock that moves it, and its
// helpers all work on page_, so open() has to come before any of them.
class ComicPageTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        // The library fixture goes first because the settings written below are stored through it.
        ComicLibraryTest::SetUp();
        // From here on animation time stands still until settle() advances clock_. This has to be
        // in place before a page is created.
        AnimationClock::setDefaultClock(&clock_);
        // The cache is shared by the whole process, so without this a test could start with
        // pictures that an earlier one decoded.
        DecodedImageCache::shared().clear();
        // Taps report at once instead of waiting for a second tap.
        setting(QStringLiteral("pdfComicDoubleTapZoom"), QStringLiteral("false"));
    }
    void TearDown() override
    {
        // The page goes first, while its clock and the library under it still exist. The events it
        // left behind are run next, and only then is the clock taken away.
        page_.reset();
        drainEvents();
        // The default clock is a pointer to a member of this fixture, so it must not stay set once
        // the fixture is destroyed.
        AnimationClock::setDefaultClock(nullptr);
        ComicLibraryTest::TearDown();
    }

    // Opens the book at its stored lastRead and returns only when the page has loaded or failed,
    // the page sizes are known and the pictures are ready. The new page is built before the
    // assignment destroys a previous one, so tests that open several books call page_.reset()
    // first to avoid having two alive. The reference returned is valid until then.
    ComicReadPage& open(const Book& book, QSize size = QSize(400, 300))
    {
        page_ = std::make_unique<ComicReadPage>(ComicReadPage::Arguments{book, documents(), book.lastRead.toInt(), {}, {}});
        page_->onLeave = [this] { ++leaves_; };
        page_->resize(size);
        page_->show();
        // A failed load also ends this wait, since any state other than "loading" will do; tests
        // that care check stateName() themselves.
        EXPECT_TRUE(processEventsUntil([this] { return page_->stateName() != QLatin1String("loading"); }));
        // The sizes are measured after the first pages show.
        EXPECT_TRUE(processEventsUntil([this] {
            // A comic that can't be read never gets its sizes, so an error has to end the wait as
            // well.
            return page_->initError() || controller().sourceImageDimensions.size() == controller().sourceImagePaths.size();
        }));
        settle();
        return *page_;
    }

    // Goes through page_ on each call, so it follows the page opened last and must not be used
    // after page_.reset().
    ComicReadPageController& controller() { return *page_->controller(); }

    // Runs animations to their end and lets the pictures decode.
    void settle()
    {
        // Gives animations 100 frames of 16, 1600 on the manual clock, and runs the events after
        // each frame so that whatever one step posts is handled before the next.
        for (int i = 0; i < 100; ++i) {
            clock_.advance(16);
            drainEvents();
        }
        // Decoding doesn't follow the manual clock, so it is awaited separately. The list is
        // fetched anew on each try because a turn can change which images are shown. With no
        // images at all, as in the failure view, the wait ends at once. The broken pages of the
        // mixed-format comic pass through here too, so a failed picture has to count as ready.
        EXPECT_TRUE(processEventsUntil([this] {
            const QList<ComicPageImage*> shown = page_->shownImages();
            return std::all_of(shown.begin(), shown.end(), [](ComicPageImage* image) { return image->isReady(); });
        }));
        drainEvents();
    }

    // The colour at the middle of each half of the page, as drawn.
    QList<QRgb> halves()
    {
        // The probes sit at a quarter and three quarters of the width, the middles of the two
        // slots of a spread: x = 100 and 300 in a window 400 wide. The first value is the left one
        // on the screen, whatever the reading direction.
        const QImage shot = page_->grab().toImage();
        const int y = shot.height() / 2;
        return {shot.pixel(shot.width() / 4, y), shot.pixel(3 * shot.width() / 4, y)};
    }
    QRgb centre()
    {
        // Meant for single pages. In a spread this point lies on the line where the two pages
        // meet, so halves() is used there.
        const QImage shot = page_->grab().toImage();
        return shot.pixel(shot.width() / 2, shot.height() / 2);
    }

    // Synthetic events are handed straight to a widget, so the one under the point has to be found
    // first. Where no child covers the point the page itself receives them.
    QWidget* target(QPoint point)
    {
        QWidget* child = page_->childAt(point);
        return child ? child : page_.get();
    }
    // Clicks at mid height at a fraction of the width: in a window 400 wide 0.1 is x = 40, 0.5 is
    // 200 and 0.9 is 360, which the tests use as the left, middle and right tap zones.
    void tap(double xFraction)
    {
        const QPoint point(static_cast<int>(page_->width() * xFraction), page_->height() / 2);
        QWidget* w = target(point);
        // The point is given in the page's coordinates but the click needs the receiver's, hence
        // the mapFrom.
        QTest::mouseClick(w, Qt::LeftButton, {}, w->mapFrom(page_.get(), point));
    }
    void wheel(bool forward)
    {
        // One wheel notch is an angle delta of 120; a negative one scrolls down, which counts as
        // forward. It is sent at the centre of the page.
        const QPointF point(page_->width() / 2.0, page_->height() / 2.0);
        QWidget* w = target(point.toPoint());
        QWheelEvent event(w->mapFrom(page_.get(), point.toPoint()), page_->mapToGlobal(point.toPoint()), {},
                          QPoint(0, forward ? -120 : 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        event.setTimestamp(++timestamp_); // a repeat of one event is told apart by its time
        QApplication::sendEvent(w, &event);
    }
    // Drags sideways from the centre by a fraction of the width. With -0.6 in a window 400 wide
    // the pointer goes from x = 200 to -40, past the edge; every event still goes to the widget
    // that took the press, as it would with a grabbed mouse.
    void drag(double dxFraction)
    {
        const QPoint from(page_->width() / 2, page_->height() / 2);
        const QPoint to = from + QPoint(static_cast<int>(page_->width() * dxFraction), 0);
        QWidget* w = target(from);
        QTest::mousePress(w, Qt::LeftButton, {}, w->mapFrom(page_.get(), from));
        // The way is covered in ten equal moves, so a gesture sees a gradual drag and not one
        // jump.
        for (int step = 1; step <= 10; ++step) {
            const QPoint at = from + (to - from) * step / 10;
            // During a move no button changes state, so the button is NoButton while the held
            // buttons still list the left one.
            QMouseEvent move(QEvent::MouseMove, w->mapFrom(page_.get(), at), page_->mapToGlobal(at), Qt::NoButton,
                             Qt::LeftButton, {});
            move.setTimestamp(++timestamp_);
            QApplication::sendEvent(w, &move);
        }
        QTest::mouseRelease(w, Qt::LeftButton, {}, w->mapFrom(page_.get(), to));
    }

    // The ways to turn a page. The numeric value appears in the failure traces, so "path 3" there
    // means swipe.
    enum class Path { key, tap, wheel, swipe };
    // Turns one page or spread and lets it come to rest. "Forward" is in reading order, not a
    // screen direction.
    void turn(Path path, bool forward)
    {
        // The test forward != rtl picks the right-hand side: forward in left to right gives true
        // and so the Right key, forward in right to left gives false and so the Left key, and
        // turning back swaps both.
        const bool rtl = controller().isRightToLeft;
        switch (path) {
        case Path::key:
            QTest::keyClick(page_.get(), forward != rtl ? Qt::Key_Right : Qt::Key_Left);
            break;
        case Path::tap:
            tap(forward != rtl ? 0.9 : 0.1);
            break;
        case Path::wheel:
            // The wheel has no left or right, so it isn't mirrored for right to left books.
            wheel(forward);
            break;
        case Path::swipe:
            // A swipe moves the paper, so the right-hand page is pulled in by dragging left: the
            // sign is the opposite of the side that key and tap use.
            drag(forward != rtl ? -0.6 : 0.6);
            break;
        }
        settle();
    }

    // Declared before page_, so it is destroyed after it and a page still open never outlives its
    // clock.
    ManualAnimationClock clock_;
    std::unique_ptr<ComicReadPage> page_;
    // Counts the page's requests to be left. Nothing closes the page in answer; tests only compare
    // the number.
    int leaves_ = 0;
    // Shared by the wheel, by drag moves and by the vertical drags of the derived fixture, and
    // only ever increased, so no two of these events carry the same time.
    quint64 timestamp_ = 0;
};

// Walks each combination from the first page to the last, tries one turn too many, and walks back.
// With 5 displays that is 4 turns, 1 that must do nothing, and 4 back. The whole table runs once
// per reading direction.
TEST_F(ComicPageTest, EveryModeAndTurnPathReadsToTheEndAndBack)
{
    struct Case {
        const char* mode;
        const char* style;
        Path path;
        int displayCount; // pages or spreads
    };
    // The book has five pages, so single pages give 5 displays and spreads give 3: pages 1-2, 3-4
    // and 5 alone.
    const Case cases[] = {
        {"singlePage", "none", Path::key, 5},       {"singlePage", "none", Path::tap, 5},
        {"singlePage", "none", Path::wheel, 5},     {"singlePage", "none", Path::swipe, 5},
        {"singlePage", "smooth", Path::key, 5},     {"singlePage", "smooth", Path::tap, 5},
        {"singlePage", "smooth", Path::wheel, 5},   {"singlePage", "smooth", Path::swipe, 5},
        {"singlePage", "simulated", Path::key, 5},  {"singlePage", "simulated", Path::tap, 5},
        {"singlePage", "simulated", Path::wheel, 5}, {"doublePage", "none", Path::key, 3},
        {"doublePage", "none", Path::swipe, 3},     {"doublePage", "smooth", Path::tap, 3},
        {"doublePage", "smooth", Path::swipe, 3},   {"doublePage", "simulated", Path::key, 3},
    };
    for (const bool rtl : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + " " + c.style + " path " + std::to_string(static_cast<int>(c.path))
                         + (rtl ? " rtl" : " ltr"));
            // The page picks its settings up as it loads, so they are written before open().
            setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
            setting(QStringLiteral("pageTurnStyle"), QLatin1String(c.style));
            setting(QStringLiteral("readDirection"), rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"));
            // A new book for each case starts unread and without progress, so the two database
            // checks below can't be met by what an earlier case stored.
            const Book book = addComic(Fixture::cbz);
            open(book);
            const bool twoUp = controller().isLandscape();
            // In a spread lastRead may be either of its two pages, and the integer division maps
            // both to the same spread: 2 and 3 give 1, 4 gives 2.
            const auto display = [&] { return twoUp ? controller().lastRead / 2 : controller().lastRead; };
            ASSERT_EQ(page_->stateName(), "pages");
            for (int expected = 1; expected < c.displayCount; ++expected) {
                turn(c.path, true);
                // Fatal on purpose: after one missed turn all later expected positions would be
                // off too.
                ASSERT_EQ(display(), expected);
            }
            turn(c.path, true); // the last page stays
            // Not stepping past the end is also what lets the way back start at displayCount - 2.
            EXPECT_EQ(display(), c.displayCount - 1);
            EXPECT_TRUE(processEventsUntil([&] {
                // The status is written in the background after the last page was reached, so the
                // row is polled, not read once.
                return row("SELECT readStatus FROM Books WHERE book_id = ?", {book.bookId}).value("readStatus") == "read";
            }));
            for (int expected = c.displayCount - 2; expected >= 0; --expected) {
                turn(c.path, false);
                ASSERT_EQ(display(), expected);
            }
            EXPECT_TRUE(processEventsUntil([&] {
                // Coming back to the first spread stores its second page, index 1, while single
                // pages store 0.
                return row("SELECT lastRead FROM Books WHERE book_id = ?", {book.bookId}).value("lastRead") == (twoUp ? "1" : "0");
            }));
            // Closes the book before the next case changes the settings, then runs what the closed
            // page left in the event queue.
            page_.reset();
            drainEvents();
        }
    }
}

// Checks the pixels themselves, so a right page number with the wrong picture, the wrong half or
// swapped sides still fails.
TEST_F(ComicPageTest, ThePagesOnScreenShowTheRightPicturesAndHalves)
{
    struct Case {
        const char* mode;
        const char* split;
        const char* direction;
        // With splitting on, the entry counts halves as pages. Left to right the list is red 0,
        // green 1, blue 2, yellow 3, magenta 4, cyan 5, so entry 2 is blue there but yellow
        // without splitting. Right to left the two halves change places, and entry 2 is green.
        int entry;
        QList<QRgb> colours; // left and right half of the window, or the centre alone
    };
    const Case cases[] = {
        {"singlePage", "false", "ltr", 0, {red}},
        {"singlePage", "false", "ltr", 2, {yellow}},
        {"singlePage", "true", "ltr", 2, {blue}},   // right half of the wide page
        {"singlePage", "true", "rtl", 2, {green}},  // right to left, the second half is the left one
        {"doublePage", "false", "ltr", 2, {yellow, magenta}},
        {"doublePage", "false", "rtl", 2, {magenta, yellow}},
        {"doublePage", "true", "ltr", 1, {red, green}},
        {"doublePage", "true", "ltr", 2, {blue, yellow}},
        {"doublePage", "false", "ltr", 4, {cyan}}, // the last page alone: left slot only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " split " + c.split + " " + c.direction + " page " + std::to_string(c.entry));
        setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
        setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
        setting(QStringLiteral("splitPage"), QLatin1String(c.split));
        setting(QStringLiteral("readDirection"), QLatin1String(c.direction));
        open(addComic(Fixture::cbz, {{"lastRead", QString::number(c.entry)}}));
        // A single page is centred in the window and one probe is enough. No single-page case uses
        // the unsplit wide page, whose middle is the border between green and blue.
        if (c.colours.size() == 1 && QLatin1String(c.mode) == QLatin1String("singlePage")) {
            EXPECT_TRUE(near(centre(), c.colours[0])) << std::hex << centre();
        } else if (c.colours.size() == 1) {
            EXPECT_TRUE(near(halves()[0], c.colours[0])) << std::hex << halves()[0];
            // The slot beside the last page has to stay empty; a lone page centred in the window
            // or drawn twice would fail here.
            EXPECT_FALSE(near(halves()[1], c.colours[0]));
        } else {
            EXPECT_TRUE(near(halves()[0], c.colours[0])) << std::hex << halves()[0];
            EXPECT_TRUE(near(halves()[1], c.colours[1])) << std::hex << halves()[1];
        }
        page_.reset();
        drainEvents();
    }
}

// Opens the book anew on each of its six pages, so each format is tested as the page shown first,
// and a broken file must fail on its own page without failing the book.
TEST_F(ComicPageTest, AvifAndWebpPagesShowAndBrokenPagesFailAloneAmongGoodOnes)
{
    struct Case {
        int entry;
        std::optional<QRgb> colour; // none: the page shows its failure
    };
    // 01 png, 02 avif, 03 webp, 04 empty, 05 corrupt png, 06 jpeg.
    const Case cases[] = {{0, red}, {1, green}, {2, blue}, {3, std::nullopt}, {4, std::nullopt}, {5, yellow}};
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    {
        for (const Case& c : cases) {
            SCOPED_TRACE("page " + std::to_string(c.entry));
            // Makes each round decode its pictures again instead of finding them in the cache from
            // the round before.
            DecodedImageCache::shared().clear();
            open(addComic(Fixture::mixedFormats, {{"lastRead", QString::number(c.entry)}}));
            ASSERT_EQ(page_->stateName(), "pages");
            // Files that can't be decoded still count as pages; dropping them would shift the
            // numbers of those after them.
            ASSERT_EQ(controller().sourceImagePaths.size(), 6);
            // Opening on a broken page must stay there and not slide to the next good one.
            EXPECT_EQ(controller().lastRead, c.entry);
            const QList<ComicPageImage*> shown = page_->shownImages();
            ASSERT_FALSE(shown.isEmpty());
            // The list may hold more than the current page, so the image is picked by its path and
            // not by its place in the list.
            const auto current = std::find_if(shown.begin(), shown.end(), [&](ComicPageImage* image) {
                return image->source().path == controller().imagePaths[c.entry];
            });
            ASSERT_NE(current, shown.end());
            if (c.colour) {
                EXPECT_TRUE((*current)->errorText().isEmpty()) << (*current)->errorText().toStdString();
                EXPECT_TRUE(near(centre(), *c.colour)) << std::hex << centre();
            } else {
                // Only the start of the text is compared, as the details after it depend on the
                // failure.
                EXPECT_TRUE((*current)->errorText().startsWith(S::texts().loadFailed()));
            }
            // The pages sizes are measured for every format; a broken page has none.
            const ImageDimension size = controller().sourceImageDimensions[c.entry];
            // A broken page has an entry of 0 by 0 rather than no entry, since open() waits until
            // there are as many sizes as pages.
            EXPECT_EQ(QSize(size.width, size.height), c.colour ? QSize(60, 80) : QSize(0, 0));
            page_.reset();
            drainEvents();
        }
    }
}

TEST_F(ComicPageTest, TheUnanimatedPageKeepsThePreviousPictureUntilTheNextHasDecoded)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    open(addComic(Fixture::cbz, {{"lastRead", "2"}}));
    ASSERT_TRUE(near(centre(), yellow));
    // No settle() here: the next grab has to fall in the gap between the turn and the arrival of
    // the new picture.
    QTest::keyClick(page_.get(), Qt::Key_Right);
    // Before the decode has come back the old page is still drawn, never a blank one.
    const QRgb during = centre();
    // Either picture is accepted because the decode may already be done by now. A blank window
    // would match neither colour.
    EXPECT_TRUE(near(during, yellow) || near(during, magenta)) << std::hex << during;
    settle();
    EXPECT_TRUE(near(centre(), magenta));
}

TEST_F(ComicPageTest, QualityEnhancementLaysTheEnhancedPageOverThePicture)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("waifu2xEnhance"), QStringLiteral("true"));
    // One page ahead is to be enhanced, which is what puts the result for page 3 in the cache
    // while page 2 is on screen.
    setting(QStringLiteral("waifu2xPreloadCount"), QStringLiteral("1"));
    open(addComic(Fixture::cbz, {{"lastRead", "2"}}));
    const QList<ComicPageImage*> shown = page_->shownImages();
    // With neither animation nor spread a single image is shown, so first() is surely the current
    // page.
    ASSERT_EQ(shown.size(), 1);
    auto* view = shown.first()->findChild<Waifu2xImage*>();
    ASSERT_NE(view, nullptr);
    // Both conditions are needed: the enhanced picture must exist and the work on it must be over
    // before the colour is checked.
    ASSERT_TRUE(processEventsUntil([&] { return !view->enhanced().isNull() && !view->isProcessing(); }));
    EXPECT_TRUE(near(centre(), yellow));
    // The next page is enhanced ahead and waits in the cache.
    const QString next = QStringLiteral("waifu2x:") + controller().imagePaths.value(3);
    // Results are found by a key made of the prefix and the image path, together with the
    // enhancement method. Waiting here makes sure that the turn below can be served from the
    // cache.
    EXPECT_TRUE(processEventsUntil([&] { return Waifu2xService::hasCachedResult(next, ImageEnhancementMethod::sharpen); }));
    QTest::keyClick(page_.get(), Qt::Key_Right);
    settle();
    // Looked up again because the turn may have put another widget on screen; the old pointer must
    // not be used.
    view = page_->shownImages().first()->findChild<Waifu2xImage*>();
    ASSERT_NE(view, nullptr);
    // There is no wait for the enhancement this time: with the result cached it has to be there
    // once the turn has settled.
    EXPECT_FALSE(view->enhanced().isNull());
    EXPECT_FALSE(view->isProcessing());
    // Closing the book lets the enhancement worker go; its thread ends before the process does.
    page_.reset();
    runTask(Waifu2xService::releaseWorker());
}

// One long session on one open book; each step starts from the page and menu state that the step
// before it left, so the order matters.
TEST_F(ComicPageTest, TapZonesTurnOrOpenTheMenuAndTheMenuShowsAndJumps)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    const Book book = addComic(Fixture::cbz);
    open(book);
    EXPECT_TRUE(page_->pageBadge()->isVisible());
    // The badge counts from 1 while lastRead counts from 0, so "1 / 5" goes with lastRead 0.
    EXPECT_EQ(page_->pageBadge()->text(), "1 / 5");
    tap(0.5);
    settle();
    EXPECT_TRUE(controller().menuVisible);
    EXPECT_TRUE(page_->menu()->isVisible());
    EXPECT_FALSE(page_->pageBadge()->isVisible()) << "the badge hides under the menu";
    // Progress runs from 0 to 1, and 1.0 means the last page: index 4 of five.
    controller().jumpToProgress(1.0);
    settle();
    EXPECT_EQ(controller().lastRead, 4);
    EXPECT_TRUE(controller().menuVisible) << "the slider lives in the menu";
    auto* back = page_->findChild<QPushButton*>(QStringLiteral("comicJumpBack"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible());
    // A jump remembers the page it started from, and this button goes back there.
    back->click();
    settle();
    EXPECT_EQ(controller().lastRead, 0);
    EXPECT_EQ(page_->pageBadge()->text(), "1 / 5");
    auto* jump = page_->findChild<ReaderPageJumpButton*>(QStringLiteral("comicPageJump"));
    ASSERT_NE(jump, nullptr);
    // The button depends on the page count being known, so a click before that would do nothing.
    ASSERT_TRUE(jump->isEnabled()) << "the pages are counted";
    jump->click();
    ASSERT_TRUE(processEventsUntil([jump] { return jump->dialog() != nullptr; }));
    detail::ReaderPageJumpDialog* dialog = jump->dialog();
    EXPECT_EQ(dialog->field()->supportingText(), QStringLiteral("Page range: 1\u20135"));
    // Selecting everything first makes the insert replace what the field holds; otherwise the 4
    // would be added to it.
    dialog->input()->selectAll();
    dialog->input()->insert(QStringLiteral("4"));
    dialog->submit();
    // The dialog goes away some time after submit(), and the button is usable again only then, so
    // both are awaited before the result is read.
    ASSERT_TRUE(processEventsUntil([jump] { return !jump->dialogOpen() && jump->isEnabled(); }));
    settle();
    EXPECT_EQ(controller().lastRead, 3) << "page number 4";
    // The place to go back to is the page before this jump, 0, and not the one from the earlier
    // jump.
    EXPECT_EQ(controller().jumpBackPage, 0);
    back->click();
    settle();
    EXPECT_EQ(controller().lastRead, 0);
    // The menu is still open at this point, so the tap shows that the edge zones turn the page
    // even then.
    tap(0.9);
    settle();
    EXPECT_EQ(controller().lastRead, 1);
    EXPECT_FALSE(controller().menuVisible) << "a page turn closes the menu";

    setting(QStringLiteral("tapToTurnPage"), QStringLiteral("false"));
    // The page is already open, so the controller has to read its settings again for the change to
    // count.
    runTask(controller().initSettings());
    // The toggle is compared with the state before the tap, so the check holds whether the menu
    // was open or closed.
    const bool before = controller().menuVisible;
    tap(0.9);
    settle();
    EXPECT_NE(controller().menuVisible, before) << "without tap turning every tap toggles the menu";
    EXPECT_EQ(controller().lastRead, 1);
}

TEST_F(ComicPageTest, ABrokenComicShowsTheFailureViewAndLeaves)
{
    Book book = addComic(Fixture::infoFolder);
    // Takes the pages away but keeps the book's row, so the reader is asked to open a book whose
    // files are gone.
    QDir(documents() + QStringLiteral("/book/") + QString::number(book.bookId)).removeRecursively();
    open(book);
    EXPECT_EQ(page_->stateName(), "failed");
    auto* text = page_->findChild<QLabel*>(QStringLiteral("comicLoadFailedText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().startsWith("Load Failed: ")) << text->text().toStdString();
    page_->findChild<QPushButton*>(QStringLiteral("comicLoadFailedExit"))->click();
    // The exit button reports to the owner of the page through onLeave, exactly once.
    EXPECT_EQ(leaves_, 1);
}

TEST_F(ComicPageTest, ProgressSurvivesClosingAndReopeningThePage)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("smooth"));
    const Book book = addComic(Fixture::sevenZip);
    open(book);
    turn(Path::key, true);
    turn(Path::key, true);
    // Awaited before the page is closed, which shows that turning alone stores the place and that
    // closing isn't needed for it.
    EXPECT_TRUE(processEventsUntil(
        [&] { return row("SELECT lastRead FROM Books WHERE book_id = ?", {book.bookId}).value("lastRead") == "2"; }));
    page_.reset();
    drainEvents();
    // Closing the page fills in the end time of the reading log. Waiting for it also makes sure
    // that this write is done before the book is opened again.
    EXPECT_TRUE(processEventsUntil([&] {
        return !row("SELECT end_time FROM ReadingLog WHERE book_id = ?", {book.bookId}).value("end_time").toString().isEmpty();
    }));
    // The book object from above still has the place it was added with, so the row is read again
    // to get the stored one.
    open(reload(book.bookId));
    EXPECT_EQ(controller().lastRead, 2);
    EXPECT_TRUE(near(centre(), yellow));
    // The pager starts on the page itself instead of starting at 0 and moving there.
    EXPECT_EQ(page_->pager()->controller()->initialPage(), 2);
}

TEST_F(ComicPageTest, TheReadingTimerAddsTimeWhileThePageIsOpen)
{
    const Book book = addComic(Fixture::infoFolder);
    open(book);
    // The interval is in milliseconds: one tick for each 20 seconds of reading.
    EXPECT_EQ(page_->readingTimer().interval(), 20000);
    EXPECT_TRUE(page_->readingTimer().isActive());
    int ticks = 0;
    // Counts the ticks that really happen, since their number depends on how long the waits below
    // take. The connection ends with the page, before the local counter could be used too late.
    QObject::connect(&page_->readingTimer(), &QTimer::timeout, page_.get(), [&ticks] { ++ticks; });
    // Restarting with 1 ms only makes the ticks come faster; each of them still adds the full 20
    // seconds.
    page_->readingTimer().start(1); // the ticks come at once
    EXPECT_TRUE(processEventsUntil(
        [&] { return row("SELECT readTime FROM Books WHERE book_id = ?", {book.bookId}).value("readTime").toInt() >= 20; }));
    // Stopped before the totals are compared, or ticks would go on rising while the writes are
    // being awaited.
    page_->readingTimer().stop();
    // A tick's last write adds its 20 seconds to the log: the writes of every tick end
    // here, not on the next test's database.
    EXPECT_TRUE(processEventsUntil([&] {
        // The sum must match exactly, so that a write that is lost or made twice shows up: 3 ticks
        // have to give 60 seconds, not 40 or 80.
        return row("SELECT SUM(duration) AS seconds FROM ReadingLog WHERE book_id = ?", {book.bookId}).value("seconds").toInt() ==
               20 * ticks;
    }));
    const int seconds = row("SELECT readTime FROM Books WHERE book_id = ?", {book.bookId}).value("readTime").toInt();
    // The book's total may only grow in whole ticks, so a remainder would mean that some other
    // amount was added.
    EXPECT_EQ(seconds % 20, 0);
}

// Without the environment variable this only checks that each mode can be drawn; with it the
// pictures are also written to that folder, one PNG per case, named after the case.
TEST_F(ComicPageTest, ScreenshotsOfEachMode)
{
    const QString folder = qEnvironmentVariable("TARVO_COMIC_SCREENSHOTS");
    struct Case {
        const char* name;
        const char* mode;
        const char* style;
        const char* split;
        int entry;
        bool menu;
    };
    const Case cases[] = {{"single", "singlePage", "smooth", "false", 0, false},
                          {"double", "doublePage", "none", "false", 0, true},
                          {"split", "singlePage", "none", "true", 1, false},
                          {"curl", "doublePage", "simulated", "false", 2, false}};
    for (const Case& c : cases) {
        setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
        setting(QStringLiteral("pageTurnStyle"), QLatin1String(c.style));
        setting(QStringLiteral("splitPage"), QLatin1String(c.split));
        open(addComic(Fixture::cbz, {{"lastRead", QString::number(c.entry)}}), QSize(480, 320));
        if (c.menu) {
            controller().showMenu();
            settle();
        }
        const QImage shot = page_->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        if (!folder.isEmpty()) {
            // Creates missing parent folders as well, and does nothing if the folder is there
            // already.
            QDir().mkpath(folder);
            shot.save(folder + QLatin1Char('/') + QLatin1String(c.name) + QStringLiteral(".png"));
        }
        page_.reset();
        drainEvents();
    }
}

// The layout changes twice under an open book: first the window shape switches it from single
// pages to spreads, then splitting changes how pages are numbered. The page being read has to
// survive both.
TEST_F(ComicPageTest, ChangingTheLayoutKeepsThePlace)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("auto"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("smooth"));
    open(addComic(Fixture::cbz, {{"lastRead", "3"}}), QSize(300, 400)); // portrait: one page
    ASSERT_FALSE(controller().isLandscape());
    EXPECT_TRUE(near(centre(), magenta));
    // Wider than high, so the "auto" mode now shows spreads.
    page_->resize(600, 400);
    settle();
    ASSERT_TRUE(controller().isLandscape());
    EXPECT_EQ(controller().lastRead, 3);
    // The pager counts spreads here: page 3 is in spread 3 / 2 = 1, next to page 2, and therefore
    // on the right-hand side.
    EXPECT_EQ(page_->pager()->controller()->initialPage(), 1) << "the spread of page 3";
    EXPECT_TRUE(near(halves()[1], magenta));

    // Split pages switched on elsewhere: under smart split only the wide page doubles, so
    // the page on screen stays (doubling the page number would show another one).
    page_->resize(300, 400);
    settle();
    controller().splitPage = true;
    // The field was set directly, so the page has to be told of the change by hand.
    emit controller().changed();
    settle();
    // The wide page 1 now takes two numbers, so each page after it moves up by one: 3 becomes 4.
    // Doubling would give 6.
    EXPECT_EQ(controller().lastRead, 4);
    EXPECT_TRUE(near(centre(), magenta));
}

// The modes are fixed here, so the window's shape must not change the layout; only the size
// differs.
TEST_F(ComicPageTest, ResizingWithinTheSameLayoutKeepsThePageInEveryStyle)
{
    struct Case {
        const char* mode;
        const char* style;
        int entry;
        QList<QRgb> colours; // the centre, or the two halves of a spread
    };
    const Case cases[] = {
        {"singlePage", "none", 3, {magenta}},       {"singlePage", "smooth", 3, {magenta}},
        {"singlePage", "simulated", 3, {magenta}},  {"doublePage", "none", 2, {yellow, magenta}},
        {"doublePage", "smooth", 2, {yellow, magenta}}, {"doublePage", "simulated", 2, {yellow, magenta}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.style);
        setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
        setting(QStringLiteral("pageTurnStyle"), QLatin1String(c.style));
        open(addComic(Fixture::cbz, {{"lastRead", QString::number(c.entry)}}));
        // A larger size, then a portrait one, then the size the book was opened with. In the 260
        // wide window a spread has slots of 130, and the probes at 65 and 195 still hit their
        // middles.
        for (const QSize size : {QSize(520, 360), QSize(260, 420), QSize(400, 300)}) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            page_->resize(size);
            settle();
            EXPECT_EQ(controller().lastRead, c.entry);
            if (c.colours.size() == 1) {
                EXPECT_TRUE(near(centre(), c.colours[0])) << std::hex << centre();
            } else {
                EXPECT_TRUE(near(halves()[0], c.colours[0])) << std::hex << halves()[0];
                EXPECT_TRUE(near(halves()[1], c.colours[1])) << std::hex << halves()[1];
            }
        }
        page_.reset();
        drainEvents();
    }
}

// Builds the page through the reader's route instead of open(), because open() returns only after
// loading and the state before the first frame is what matters here.
TEST_F(ComicPageTest, TheReaderRouteOpensComicsAfterTheFirstFrameAndTheMenuLeaves)
{
    const Book book = addComic(Fixture::infoFolder, {{"lastRead", "2"}});
    ReaderPageRequest request;
    request.kind = ReaderPageRequest::Kind::comic;
    request.book = book;
    request.documentsPath = documents();
    request.entryPage = 2;
    // The fixture takes ownership of the page; the cast gives null if the route built some other
    // kind of page.
    page_.reset(qobject_cast<ComicReadPage*>(ComicReadPage::fromRequest(request)));
    ASSERT_NE(page_, nullptr);
    EXPECT_TRUE(controller().isLoading) << "nothing is read before the first frame";
    EXPECT_EQ(page_->stateName(), "loading");
    // Set by hand since open() isn't used; without it the leave button at the end would count
    // nothing.
    page_->onLeave = [this] { ++leaves_; };
    page_->resize(300, 400);
    page_->show();
    EXPECT_TRUE(processEventsUntil([this] { return page_->stateName() == QLatin1String("pages"); }));
    settle();
    EXPECT_EQ(controller().lastRead, 2);
    EXPECT_TRUE(near(centre(), 0xFF008080)) << "page 10.png, the third in natural order";
    controller().showMenu();
    settle();
    page_->findChild<QPushButton*>(QStringLiteral("comicMenuLeave"))->click();
    EXPECT_EQ(leaves_, 1);
}

// Two volumes share a series. The test reads the first to its end and expects that only the turn
// after the last page asks for the second.
TEST_F(ComicPageTest, TurningPastTheLastPageOpensTheNextComicOfTheSeries)
{
    // The service and the record of what was opened are static, so both are emptied before the
    // test and the service again after it.
    ContinuousReadingService::reset();
    nextOpened().reset();
    // Replaces the real opening of a book by a function that only notes its id, so no second
    // reader appears.
    ContinuousReadingService::setLocalOpener(recordNextOpen);
    auto db = runTask(DatabaseController::instance().database());
    const qint64 series = runTask(db->insert(QStringLiteral("Series"), SqlValues{{QStringLiteral("series_name"), QStringLiteral("S")},
                                                                                 {QStringLiteral("cover_id"), 0},
                                                                                 {QStringLiteral("sort_method"), QStringLiteral("sort")},
                                                                                 {QStringLiteral("sort_ascending"), QStringLiteral("true")}}));
    const Book first = addComic(Fixture::cbz, {{QStringLiteral("name"), QStringLiteral("Vol 1")},
                                               {QStringLiteral("seriesId"), QString::number(series)}});
    const Book second = addComic(Fixture::cbz, {{QStringLiteral("name"), QStringLiteral("Vol 2")},
                                                {QStringLiteral("seriesId"), QString::number(series)}});
    open(first);
    // The next volume is looked up in the background after the page opens; turning earlier could
    // reach the end before the service knows the series.
    ASSERT_TRUE(processEventsUntil([] { return ContinuousReadingService::current().has_value(); }));
    EXPECT_EQ(page_->readingBoundary(), ContinuousReadingBoundary::start);
    turn(Path::key, false); // before the first volume there is nothing
    EXPECT_FALSE(nextOpened());
    while (page_->readingBoundary() != ContinuousReadingBoundary::end) {
        const int before = controller().lastRead;
        turn(Path::key, true);
        // Each turn has to move the reader. Without this fatal check a turn that did nothing would
        // keep the loop running for ever.
        ASSERT_NE(controller().lastRead, before);
    }
    // Arriving on the last page isn't enough to move on; it takes one more turn.
    EXPECT_FALSE(nextOpened());
    turn(Path::key, true);
    ASSERT_TRUE(processEventsUntil([] { return nextOpened().has_value(); }));
    EXPECT_EQ(*nextOpened(), second.bookId);
    ContinuousReadingService::reset();
}

TEST_F(ComicPageTest, ALongPressSavesTheShownPageAsItsImageFile)
{
    QTemporaryDir saveDir;
    const QString chosen = saveDir.filePath(QStringLiteral("kept.png"));
    // Answers the save dialog with this path so that no real dialog opens. The replacement is
    // global and is taken out again at the end.
    chooseSavePath(chosen);
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    open(addComic(Fixture::cbz));
    auto* zoom = page_->findChild<ZoomablePage*>();
    ASSERT_TRUE(zoom);
    // Calls the handler directly, so the test needn't hold a button down for the time a long press
    // takes.
    zoom->onLongPress();
    drainEvents();
    DesktopDialog* dialog = DesktopDialog::topmostOver(page_.get());
    ASSERT_TRUE(dialog);
    auto* menu = qobject_cast<ReaderPageMenu*>(dialog->content());
    ASSERT_TRUE(menu);
    menu->saveSelectedRow()->click();
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(chosen).size() > 0; }));
    // The page number on screen is a virtual one, since splitting or a blank page can shift it, so
    // it is mapped back to the image before the file is looked up.
    QFile shown(controller().originalImagePaths()[controller().virtualToOriginalImage(controller().lastRead)]);
    ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
    QFile saved(chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Byte for byte the same, so the page was copied as a file and not decoded and encoded again.
    EXPECT_EQ(saved.readAll(), shown.readAll());
    setSaveFileDialog({});
}

// Opens the page menu of a virtual page; the menu, or null when none opened.
static ReaderPageMenu* pageMenuOf(ComicReadPage& page, int virtualPage)
{
    page.handleComicPageLongPress(virtualPage);
    drainEvents();
    DesktopDialog* dialog = DesktopDialog::topmostOver(&page);
    // The cast also gives null when the topmost dialog holds something other than the page menu.
    return dialog ? qobject_cast<ReaderPageMenu*>(dialog->content()) : nullptr;
}

// Saves a spread as one picture and compares it with the screen, for each way of fitting a page
// and for both directions.
TEST_F(ComicPageTest, SavingTheCurrentSpreadKeepsBothPagesAsDrawn)
{
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    // A black band on top of the first page and a blue one under the second show the crop.
    QImage first(60, 90, QImage::Format_RGB32);
    first.fill(yellow);
    QImage second(60, 90, QImage::Format_RGB32);
    second.fill(magenta);
    // The bands are 10 of 90 rows: rows 0 to 9 on the first page and 80 to 89 on the second.
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 60; ++x) {
            first.setPixel(x, y, 0xFF000000);
            second.setPixel(x, 89 - y, blue);
        }
    }
    struct Case {
        const char* fill; // none, crop (cover) or stretch (fill)
        const char* direction;
        QRectF drawn;     // the union of both pages in the 400x200 view
        QSize saved;      // fitted within 120x90
        QRgb topLeft;     // a quarter in, just under the top edge
    };
    // Each page of 60x90 has a slot of 200x200. Fitted whole it is 400/3 = 133.3 wide, so the two
    // meet at x = 200 and cover 266.7x200, which fits 120x90. Cropped, a page becomes 200x300 and
    // loses 50 at the top, 15 of its own rows and so the whole band, which leaves yellow.
    // Stretched, the band stays as 22 of 200 rows. Both filled forms are 2:1 and fit 120x60.
    const Case cases[] = {
        {"none", "ltr", QRectF(200 - 400.0 / 3, 0, 800.0 / 3, 200), QSize(120, 90), 0xFF000000},
        {"crop", "ltr", QRectF(0, 0, 400, 200), QSize(120, 60), yellow},
        {"stretch", "ltr", QRectF(0, 0, 400, 200), QSize(120, 60), 0xFF000000},
        {"none", "rtl", QRectF(200 - 400.0 / 3, 0, 800.0 / 3, 200), QSize(120, 90), magenta},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fill) + " " + c.direction);
        QTemporaryDir saveDir;
        // Separators and wildcards in the chosen name are cleaned away.
        chooseSavePath(saveDir.filePath(QStringLiteral("sp:r*ead?")));
        setting(QStringLiteral("readPageMode"), QStringLiteral("doublePage"));
        setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
        setting(QStringLiteral("readDirection"), QLatin1String(c.direction));
        // One word in the table sets two settings: whether to fill at all, and how. For "none" the
        // second one is still written, as stretch, but filling is off.
        setting(QStringLiteral("fillEntirePage"), QLatin1String(QLatin1String(c.fill) == QLatin1String("none") ? "false" : "true"));
        setting(QStringLiteral("pageFillMode"), QLatin1String(QLatin1String(c.fill) == QLatin1String("crop") ? "crop" : "stretch"));
        open(addPictureComic({first, second}), QSize(400, 200));
        // The drawn rectangles in the table hold for exactly this size, so the view must have no
        // margin or bar taken off it.
        ASSERT_EQ(page_->pageView()->size(), QSize(400, 200));
        // Grabbed before the menu opens, so that only the pages are in the picture.
        const QImage screen = page_->pageView()->grab().toImage();

        ReaderPageMenu* menu = pageMenuOf(*page_, 1);
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->saveSelectedRow()->text(), S::texts().saveSelectedPage());
        ASSERT_TRUE(menu->saveCurrentRow());
        EXPECT_EQ(menu->saveCurrentRow()->text(), S::texts().saveCurrentPage());
        menu->saveCurrentRow()->click();
        const QDir folder(saveDir.path());
        ASSERT_TRUE(processEventsUntil([&] { return !folder.entryList(QDir::Files).isEmpty(); }));
        // Hidden files are listed too, so a temporary file left beside the result would make the
        // count wrong.
        const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(files[0].endsWith(QLatin1String(".png")));
        EXPECT_FALSE(files[0].contains(u':') || files[0].contains(u'*') || files[0].contains(u'?')) << files[0].toStdString();
        // A separator in the chosen name must not lead out of the folder, so nothing may turn up
        // in the one above it.
        EXPECT_FALSE(QFileInfo::exists(saveDir.path() + QStringLiteral("/../") + files[0]));

        const QImage saved(folder.filePath(files[0]));
        ASSERT_EQ(saved.size(), c.saved);
        // The row 2 pixels down lies inside the band wherever it is kept: 10 rows of 90 when
        // fitted whole, and 6 to 7 of 60 when stretched.
        EXPECT_TRUE(near(saved.pixel(saved.width() / 4, 2), c.topLeft)) << std::hex << saved.pixel(saved.width() / 4, 2);
        // Every sampled point of the saved spread shows what the screen shows there.
        const double scale = saved.width() / c.drawn.width();
        // 0.45 and 0.55 lie on either side of the line between the pages, and 0.03 and 0.97 fall
        // in the bands, so a shifted or swapped page is noticed.
        for (double fx : {0.1, 0.3, 0.45, 0.55, 0.7, 0.9}) {
            for (double fy : {0.03, 0.3, 0.5, 0.7, 0.97}) {
                const QPoint at(static_cast<int>(fx * saved.width()), static_cast<int>(fy * saved.height()));
                // Half a pixel is added to map pixel centres and not corners. Fitted whole, fx =
                // 0.1 gives x = 12, and 66.7 + 12.5 / 0.45 is about 94 on screen.
                const QPointF onScreen = c.drawn.topLeft() + QPointF(at.x() + 0.5, at.y() + 0.5) / scale;
                const QRgb shown = screen.pixel(onScreen.toPoint());
                EXPECT_TRUE(near(saved.pixel(at), shown)) << fx << "," << fy << " saved " << std::hex << saved.pixel(at)
                                                          << " shown " << shown;
            }
        }
        setSaveFileDialog({});
        page_.reset();
        drainEvents();
    }
}

// A spread shows pages 2 and 3. Left to right, page 2 is on the left; right to left, it is on the
// right, so the same point has to save the other page.
TEST_F(ComicPageTest, ARightClickOrLongPressOnASpreadSavesThePageUnderThePointer)
{
    struct Case {
        const char* direction;
        double x; // fraction of the window's width
        bool longPress; // else a right click
        int expected;   // virtual page
    };
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    const Case cases[] = {
        {"ltr", 0.25, false, 2}, {"ltr", 0.75, true, 3}, {"rtl", 0.25, true, 3}, {"rtl", 0.75, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + " " + std::to_string(c.x) + (c.longPress ? " long press" : " right click"));
        QTemporaryDir saveDir;
        chooseSavePath(saveDir.filePath(QStringLiteral("kept"))); // the extension follows the bytes
        setting(QStringLiteral("readPageMode"), QStringLiteral("doublePage"));
        setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
        setting(QStringLiteral("readDirection"), QLatin1String(c.direction));
        open(addComic(Fixture::cbz, {{"lastRead", QStringLiteral("2")}}));
        const QPoint global = page_->mapToGlobal(QPoint(static_cast<int>(page_->width() * c.x), page_->height() / 2));
        ZoomablePage* zoom = nullptr;
        // A spread can have more than one zoomable area, and hidden ones may exist as well, so the
        // one that is visible under the point is chosen.
        for (ZoomablePage* candidate : page_->findChildren<ZoomablePage*>()) {
            if (candidate->isVisible() && candidate->rect().contains(candidate->mapFromGlobal(global))) {
                zoom = candidate;
            }
        }
        ASSERT_TRUE(zoom);
        const QPointF local = zoom->mapFromGlobal(QPointF(global));
        // The two handlers are called directly. The long press takes a point inside the area, the
        // right click takes the global point as well.
        c.longPress ? zoom->onLongPressStart(local) : zoom->onSecondaryTapUp({global, local});
        drainEvents();
        DesktopDialog* dialog = DesktopDialog::topmostOver(page_.get());
        ASSERT_TRUE(dialog);
        auto* menu = qobject_cast<ReaderPageMenu*>(dialog->content());
        ASSERT_TRUE(menu);
        menu->saveSelectedRow()->click();
        const QDir folder(saveDir.path());
        ASSERT_TRUE(processEventsUntil([&] { return !folder.entryList(QDir::Files).isEmpty(); }));
        QFile pressed(controller().imagePaths[controller().virtualToOriginal(c.expected)]);
        ASSERT_TRUE(pressed.open(QIODevice::ReadOnly));
        // The name is read from the folder because the extension was added during saving and isn't
        // the one that was asked for.
        QFile saved(folder.filePath(folder.entryList(QDir::Files).value(0)));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), pressed.readAll());
        setSaveFileDialog({});
        page_.reset();
        drainEvents();
    }
}

// The spread can be saved only if two whole pages stand side by side and the view has a size; in
// the other cases the menu has just the one save row.
TEST_F(ComicPageTest, APressedPageWithoutAWholeSpreadBesideItOffersOnlyItself)
{
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    struct Case {
        const char* name;
        const char* mode;
        const char* split;
        const char* firstSolo;
        int pressed;
        bool laidOut;
        bool offersSpread;
    };
    // With splitting on, page 0 is red and page 1 the green half beside it, so neither of them
    // offers the spread. With the first page set apart, page 0 is blank and page 1 stands next to
    // it. Page 4 is the last of five and has no partner.
    const Case cases[] = {
        {"single page", "singlePage", "false", "false", 2, true, false},
        {"whole spread", "doublePage", "false", "false", 2, true, true},
        {"half of a split page", "doublePage", "true", "false", 1, true, false},
        {"whole page beside a split half", "doublePage", "true", "false", 0, true, false},
        {"last page alone", "doublePage", "false", "false", 4, true, false},
        {"blank first page beside it", "doublePage", "false", "true", 1, true, false},
        {"not laid out", "doublePage", "false", "false", 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
        setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
        setting(QStringLiteral("splitPage"), QLatin1String(c.split));
        setting(QStringLiteral("firstPageSolo"), QLatin1String(c.firstSolo));
        setting(QStringLiteral("readDirection"), QStringLiteral("ltr"));
        open(addComic(Fixture::cbz, {{"lastRead", QString::number(c.pressed)}}));
        if (!c.laidOut) {
            // An empty view stands for a page that hasn't been laid out yet, where there is no
            // drawn spread to save.
            page_->pageView()->resize(0, 0);
        }
        ReaderPageMenu* menu = pageMenuOf(*page_, c.pressed);
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->saveCurrentRow() != nullptr, c.offersSpread);
        // With only one row there is nothing to tell apart, so it carries the plain save text.
        EXPECT_EQ(menu->saveSelectedRow()->text(), c.offersSpread ? S::texts().saveSelectedPage() : S::texts().save());
        // Closed before the page goes, so the next case can't find this dialog as the topmost one.
        DesktopDialog::topmostOver(page_.get())->close();
        page_.reset();
        drainEvents();
    }
    // A blank page or one outside the book opens nothing.
    setting(QStringLiteral("readPageMode"), QStringLiteral("doublePage"));
    setting(QStringLiteral("firstPageSolo"), QStringLiteral("true"));
    open(addComic(Fixture::cbz));
    // Makes sure that page 0 really is the blank one; otherwise the first round below would test
    // nothing.
    ASSERT_TRUE(controller().isBlankPage(0));
    // The blank page, then one index before the first page, then the first index past the last.
    for (int pressed : {0, -1, controller().totalPages()}) {
        EXPECT_FALSE(pageMenuOf(*page_, pressed)) << pressed;
    }
}

// Adds an auto page turn controller and the vertical drag, and starts each test with single pages
// and no animation; a test may override these settings before it opens a book.
class ComicPageServicesTest : public ComicPageTest {
protected:
    void SetUp() override
    {
        ComicPageTest::SetUp();
        setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
        setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
        // Registered before any page is opened, since a page attaches to it when it opens.
        autoTurn_ = ControllerRegistry::instance().put(std::make_unique<AutoPageTurnController>());
    }

    // A mouse drag straight up or down over the page, as the swipe gesture sees it.
    void verticalDrag(int dy)
    {
        // The gesture's parent is the widget it watches, so the events are sent there and not to
        // the child under the pointer.
        QWidget* area = qobject_cast<QWidget*>(page_->swipeGesture()->parent());
        // The area follows the pointer: positions are fixed on the screen.
        const QPoint from = area->mapToGlobal(QPoint(area->width() / 2, area->height() / 2));
        // The local position is worked out anew for each event: when the area moves with the drag,
        // the same screen point becomes another local one. The times are 10 apart, so the drag
        // lasts 110 from press to release and has a plain, finite speed.
        const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, area->mapFromGlobal(at), at, button, buttons, {});
            event.setTimestamp(timestamp_ += 10);
            QApplication::sendEvent(area, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 10; ++step) {
            send(QEvent::MouseMove, from + QPoint(0, dy * step / 10), Qt::NoButton, Qt::LeftButton);
        }
        // By the time of a release the button is no longer held, so the set of held buttons is
        // empty.
        send(QEvent::MouseButtonRelease, from + QPoint(0, dy), Qt::LeftButton, Qt::NoButton);
        settle();
    }

    // Not owned: the registry holds the controller, this is only a way to reach it.
    AutoPageTurnController* autoTurn_ = nullptr;
};

TEST_F(ComicPageServicesTest, HotCornersAndSwipesRunTheirBoundActions)
{
    setting(QStringLiteral("readerHotCornersEnabled"), QStringLiteral("true"));
    setting(QStringLiteral("readerHotCornerTopRightAction"), QStringLiteral("next"));
    setting(QStringLiteral("readerHotCornerTopLeftAction"), QStringLiteral("previous"));
    setting(QStringLiteral("readerHotCornerBottomLeftAction"), QStringLiteral("menu"));
    // Single-page layout has no first page to set apart: that corner is left out.
    setting(QStringLiteral("readerHotCornerBottomRightAction"), QStringLiteral("firstPageSolo"));
    setting(QStringLiteral("readerSwipeUpAction"), QStringLiteral("next"));
    open(addComic(Fixture::cbz));
    ReaderHotCorners* corners = page_->hotCorners();
    ASSERT_TRUE(corners->isVisible());
    // The corner has an action bound to it, but the action has no meaning in this layout, so the
    // corner must not take clicks.
    EXPECT_FALSE(corners->target(ReaderHotCorner::bottomRight)->isVisible());

    corners->target(ReaderHotCorner::topRight)->click();
    settle();
    EXPECT_EQ(controller().lastRead, 1);
    corners->target(ReaderHotCorner::topLeft)->click();
    settle();
    EXPECT_EQ(controller().lastRead, 0);

    // Up: the bound turn. Down: the default, a bookmark on the shown page. A short drag
    // springs back and does nothing.
    verticalDrag(-200);
    EXPECT_EQ(controller().lastRead, 1);
    verticalDrag(-30);
    EXPECT_EQ(controller().lastRead, 1);
    // Checked before the downward drag, so that the bookmark found afterwards is surely its work.
    EXPECT_FALSE(controller().currentBookmarkPage);
    verticalDrag(200);
    // The bookmark is stored in the background, so the list is polled.
    ASSERT_TRUE(processEventsUntil([&] { return controller().bookmarks.size() == 1; }));
    EXPECT_TRUE(controller().currentBookmarkPage);

    // Volume keys turn too where the platform reports them.
    emit VolumeKeyService::instance().volumeKeyEvent(QStringLiteral("volume_up"));
    settle();
    EXPECT_EQ(controller().lastRead, 0);
    emit VolumeKeyService::instance().volumeKeyEvent(QStringLiteral("volume_down"));
    settle();
    EXPECT_EQ(controller().lastRead, 1);

    corners->target(ReaderHotCorner::bottomLeft)->click();
    settle();
    EXPECT_TRUE(controller().menuVisible);
    // With the menu open the corners and swipes rest.
    EXPECT_FALSE(corners->isVisible());
    verticalDrag(-200);
    EXPECT_EQ(controller().lastRead, 1);
}

// Time isn't waited for: the test fires the page timer and the frame ticks itself, first for
// single pages and then for a vertical strip.
TEST_F(ComicPageServicesTest, AutoPageTurnTurnsPagesAndScrollsStripsByItsClock)
{
    open(addComic(Fixture::cbz));
    // Shows that opening the page attached it; the turns below reach the page through this link.
    ASSERT_TRUE(autoTurn_->isAttached(page_.get()));
    controller().showMenu();
    page_->findChild<QPushButton*>(QStringLiteral("comicMenuAutoPageTurn"))->click();
    settle();
    EXPECT_FALSE(controller().menuVisible);
    ASSERT_TRUE(controller().autoPageTurnMenuVisible);
    page_->autoPageTurnMenu()->playAction()->click();
    // Play starts the turning in the background, so the running state is awaited.
    ASSERT_TRUE(processEventsUntil([&] { return autoTurn_->isRunning(); }));
    controller().showMenu(); // closes the auto page turn menu
    settle();

    autoTurn_->pageTimerFired();
    settle();
    EXPECT_EQ(controller().lastRead, 1);
    autoTurn_->pageTimerFired();
    settle();
    EXPECT_EQ(controller().lastRead, 2);
    EXPECT_FALSE(page_->hotCorners()->isVisible()) << "corners rest while pages turn by themselves";

    // The menu asked for while it turns is its own; pausing there stops the turning.
    tap(0.5);
    settle();
    ASSERT_TRUE(controller().autoPageTurnMenuVisible);
    EXPECT_FALSE(controller().menuVisible);
    page_->autoPageTurnMenu()->playAction()->click();
    EXPECT_FALSE(autoTurn_->isRunning());
    // A tick that still arrives after the pause must not turn the page.
    autoTurn_->pageTimerFired();
    settle();
    EXPECT_EQ(controller().lastRead, 2);

    // A strip scrolls by a share of a page per frame instead.
    controller().showMenu();
    // Switches the open page to a vertical strip through the controller, and the signal after it
    // makes the page rebuild its view.
    controller().readMode = ReadMode::verticalScroll;
    emit controller().changed();
    settle();
    ASSERT_NE(page_->scrollView(), nullptr);
    // The pause above is still in force, so turning has to be started again for the strip.
    runTask(autoTurn_->start());
    ASSERT_TRUE(autoTurn_->playsContinuously());
    ReaderScrollPosition* position = controller().verticalScrollController()->singlePosition();
    ASSERT_NE(position, nullptr);
    const double before = position->pixels();
    const double viewport = position->viewportDimension();
    // Half of the interval in microseconds: with 10 seconds per page this is 5,000,000.
    const std::chrono::microseconds half(autoTurn_->intervalSeconds() * 500'000LL);
    // The first tick only sets the starting time. The second comes half an interval later, so the
    // strip moves by half a screen: 150 for a viewport of 300, with 1 pixel allowed for rounding.
    autoTurn_->frameTick(std::chrono::microseconds(0));
    autoTurn_->frameTick(half);
    EXPECT_NEAR(position->pixels() - before, viewport / 2, 1.0);
    page_.reset();
    EXPECT_FALSE(autoTurn_->isRunning()) << "closing the page detaches it";
}

// Counts the calls to play on a fake player, so that a turn which sounds twice or not at all is
// noticed without any audio.
TEST_F(ComicPageServicesTest, ATurnSoundsOnceInTheUnanimatedAndSlidingStyles)
{
    int plays = 0;
    PageTurnSoundService::Player fake;
    fake.setSource = [](const QString&) {};
    fake.isIdle = [] { return false; };
    // Reports progress as soon as something has been played, so the sound counts as really
    // started.
    fake.isAdvanced = [&plays] { return plays > 0; };
    fake.seekToStart = [] {};
    fake.play = [&plays] { ++plays; };
    fake.stop = [] {};
    PageTurnSoundService::setPlayer(fake);
    QTemporaryDir dir;
    const QString picked = dir.filePath(QStringLiteral("click.mp3"));
    {
        // The inner block closes the file, which writes its bytes to disk before store() reads
        // them.
        QFile file(picked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ID3");
    }
    ASSERT_TRUE(runTask(PageTurnSoundService::store(picked)));
    setting(QStringLiteral("pageTurnSoundEnabled"), QStringLiteral("true"));

    for (const char* style : {"none", "smooth"}) {
        SCOPED_TRACE(style);
        setting(QStringLiteral("pageTurnStyle"), QString::fromLatin1(style));
        open(addComic(Fixture::cbz));
        // Reset after opening, so that only turns are counted and not anything played while the
        // book loads.
        plays = 0;
        turn(Path::key, true);
        ASSERT_EQ(controller().lastRead, 1);
        // The sound starts in the background, so the count is awaited.
        EXPECT_TRUE(processEventsUntil([&] { return plays == 1; }));
        turn(Path::key, false);
        ASSERT_EQ(controller().lastRead, 0);
        EXPECT_TRUE(processEventsUntil([&] { return plays == 2; }));
        if (QLatin1String(style) == QLatin1String("none")) {
            // Before the first page nothing turns and nothing sounds.
            turn(Path::key, false);
            drainEvents();
            EXPECT_EQ(plays, 2);
        }
        page_.reset();
    }
    // The fake refers to the local counter, so it has to be taken out before the test returns.
    PageTurnSoundService::setPlayer({});
    // Removes the stored copy of the sound, which would otherwise stay for later tests.
    QDir(PageTurnSoundService::folder()).removeRecursively();
}

TEST_F(ComicPageTest, ASpreadKeepsOneLabelAndTheBookmarkButtonShowsItsState)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("doublePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    open(addComic(Fixture::cbz));
    ASSERT_TRUE(controller().isLandscape());
    // The first spread reads the same at opening and after paging back to it.
    const QString opened = page_->pageBadge()->text();
    // The book opens at page 0, but paging back leaves lastRead at the second page of the spread,
    // 1. The label has to name the whole spread in both cases.
    EXPECT_EQ(opened, QStringLiteral("1-2 / 5"));
    turn(Path::key, true);
    EXPECT_EQ(page_->pageBadge()->text(), QStringLiteral("3-4 / 5"));
    turn(Path::key, false);
    EXPECT_EQ(page_->pageBadge()->text(), opened);

    // Marking the page changes the button's face, not only its pressed state.
    auto* button = page_->findChild<QPushButton*>(QStringLiteral("comicMenuBookmark"));
    ASSERT_NE(button, nullptr);
    // Both faces come from the readers' own drawn set, in the menu's white ink.
    auto face = [](ReaderMenuIcon icon) {
        // Draws the icon on a button of its own at the same size, so that the two pictures can be
        // compared pixel by pixel.
        QPushButton drawn;
        setReaderMenuIcon(drawn, icon, Qt::white);
        return drawn.icon().pixmap(16).toImage();
    };
    const QImage unmarked = button->icon().pixmap(16).toImage();
    EXPECT_EQ(unmarked, face(ReaderMenuIcon::bookmark));
    runTask(controller().toggleBookmark());
    settle();
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(button->font().bold());
    EXPECT_NE(button->icon().pixmap(16).toImage(), unmarked);
    EXPECT_EQ(button->icon().pixmap(16).toImage(), face(ReaderMenuIcon::bookmarkFilled));
    // The second toggle takes the bookmark away again, and the button has to return to exactly the
    // picture it began with.
    runTask(controller().toggleBookmark());
    settle();
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(button->font().bold());
    EXPECT_EQ(button->icon().pixmap(16).toImage(), unmarked);
}

TEST_F(ComicPageTest, TheSmoothFilterTheEdgeColourAndTrimmingReachThePageOnScreen)
{
    // The service keeps its state for the whole process, so it is reset here and again at the end.
    ImageResampleService::resetForTesting();
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    setting(QStringLiteral("smoothFilter"), QStringLiteral("true"));
    setting(QStringLiteral("smoothFilterAlgorithm"), QStringLiteral("lanczos"));
    setting(QStringLiteral("smartBackgroundColor"), QStringLiteral("true"));
    setting(QStringLiteral("edgeTrim"), QStringLiteral("true"));
    // A window narrower than the 60 px pages, so that resampling has work to do.
    open(addComic(Fixture::cbz), QSize(40, 60));
    ComicPageImage* shown = page_->shownImages().value(0);
    ASSERT_TRUE(shown);
    // Resampling runs in the background, after the picture itself is ready, so settle() doesn't
    // cover it.
    ASSERT_TRUE(processEventsUntil([&] { return !shown->resampler()->image().isNull(); }));
    // The result has to have the width that the page asked for, or it would be scaled a second
    // time when drawn.
    EXPECT_EQ(shown->resampler()->image().width(), shown->source().decodeWidth);
    // The algorithm is part of the key, so changing it can't bring up a picture made by another
    // one.
    EXPECT_TRUE(shown->resampler()->resampleKey().endsWith(QStringLiteral("|lanczos")));
    // The red page's edges colour what is around it.
    EXPECT_TRUE(processEventsUntil([&] { return page_->palette().color(QPalette::Window) == QColor(red); }));
    // The pages around the current one are measured (plain colour to the edges: no trim).
    EXPECT_TRUE(processEventsUntil([&] { return !controller().trimBoundsByImage().isEmpty(); }));
    // Bounds were measured, but a page in one plain colour has no border to cut, so the trim stays
    // at its default.
    EXPECT_EQ(shown->trim(), TrimRect());
    page_.reset();
    // The page is closed first so that it asks for nothing new; the tasks still running are then
    // waited for, since resetting under them would mix their results into the fresh state.
    processEventsUntil([] { return ImageResampleService::activeTaskCount() == 0; });
    ImageResampleService::resetForTesting();
}

TEST_F(ComicPageTest, TheProgressSliderFollowsTheReaderAndStepsByImageFolder)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    QList<QImage> pictures;
    // Hues of 0, 60, 120, 180 and 240 make five pictures that differ from each other.
    for (int i = 0; i < 5; ++i) {
        QImage picture(60, 90, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 60, 200, 200));
        pictures.append(picture);
    }
    // Two chapters: the folders "a" (pages 1-2) and "b" (pages 3-5).
    open(addPictureComic(pictures, {"a/01.png", "a/02.png", "b/01.png", "b/02.png", "b/03.png"}));
    ASSERT_EQ(controller().totalPages(), 5);
    tap(0.5);
    settle();
    auto* slider = page_->findChild<ReaderProgressSlider*>(QStringLiteral("comicProgressSlider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_FALSE(slider->leftButton()->isEnabled()) << "no chapter before the first";
    ASSERT_TRUE(slider->rightButton()->isEnabled());
    // Goes from page 0 in folder a to the start of folder b, index 2, and not just one page on.
    slider->rightButton()->click();
    settle();
    EXPECT_EQ(controller().lastRead, 2) << "the first page of folder b";
    EXPECT_FALSE(slider->rightButton()->isEnabled()) << "b is the last chapter";
    controller().jumpToProgress(1.0);
    settle();
    EXPECT_EQ(controller().lastRead, 4);
    // The thumb may reach its place a little after the page does, so its value is awaited.
    EXPECT_TRUE(processEventsUntil([&] { return slider->localValue() == 1.0; })) << "the thumb follows the page";
    // From page 4 the button goes to the start of the chapter before, index 0, and doesn't stop at
    // the start of b, index 2.
    slider->leftButton()->click();
    settle();
    EXPECT_EQ(controller().lastRead, 0) << "the first page of folder a";
}
