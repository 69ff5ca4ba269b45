/*
 * Opens books in the reading page and checks what surrounds the text: the info bars, the bookmark
 * ribbon, the jump buttons and the change to the next book of a series. The tests act through
 * keys, clicks or the controller and then poll with processEventsUntil, because turns and
 * refreshes finish later. Animations are moved on by hand through clock_. The battery level and
 * the opening of the next book go through static hooks, which TearDown clears. For one screenshot
 * a message handler also counts a painter warning from Qt.
 */
#include "app/user_page/native_read_page.h"

#include "app/model/readable_colour.h"
#include "app/user_widget/read_widget/text_toc_tree.h"

#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/reader_battery_service.h"
#include "app/service/reader_book_route.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "app/user_widget/read_widget/continuous_reading_button.h"
#include "app/user_widget/reader_jump_back_button.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/reader_page_jump_button.h"
#include "app/user_widget/reader_page_jump_dialog.h"
#include "app/user_widget/read_widget/native_reader_info_bar.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/read_widget/reader_bookmark_indicator.h"
#include "app/ui/reader_loading_overlay.h"
#include "platform/animation_clock.h"
#include "platform/page_navigator.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "tests/support/continuous_reading_test_support.h"
#include "tests/support/keep_screenshot.h"
#include "tests/app/user_page/native_read_page_test_support.h"
#include "tests/support/text_literal.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTreeWidget>

namespace {

// Qt's warnings that a paint device already had a painter, counted while installed.
int doublePainterWarnings = 0;
// What qInstallMessageHandler returned: countDoublePainters passes messages on to it, and the test
// puts it back afterwards.
QtMessageHandler earlierHandler = nullptr;

// Sits in front of the earlier handler and passes each message on, so counting does not swallow
// any output. Qt takes a plain function pointer here, which is why the counter and the earlier
// handler live at namespace scope.
void countDoublePainters(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("painted by one painter at a time"))) {
        ++doublePainterWarnings;
    }
    if (earlierHandler) {
        earlierHandler(type, context, message);
    }
}

} // namespace

// The reading page's bars, ribbon, jump buttons, battery and continuous reading, over a
// real EPUB in a real library, opened the way the library opens it.
class NativeReadPageBarsTest : public NativeReadPageFixture {
protected:
    // The source is in place before a test opens a page. It reads battery_ at the time of the
    // call, so a test sets its level before open(), and one that sets nothing runs without a
    // battery.
    void SetUp() override
    {
        NativeReadPageFixture::SetUp();
        battery_.reset();
        ReaderBatteryService::setSource([this]() -> QCoro::Task<std::optional<int>> {
            const std::optional<int> level = battery_;
            co_return level;
        });
    }
    void TearDown() override
    {
        // The hooks are static and would outlive the test, and the battery source captures this.
        // They are cleared after the fixture has wound down, so they still answer while it does.
        NativeReadPageFixture::TearDown();
        ReaderBatteryService::setSource({});
        ContinuousReadingService::setLocalOpener({});
        ContinuousReadingService::reset();
    }

    // A local series of two books, in order.
    std::pair<Book, Book> addSeries()
    {
        // The series row goes in first, because both books are stored with its id.
        auto db = runTask(DatabaseController::instance().database());
        const qint64 series = runTask(db->insert(lit("Series"), SqlValues{{lit("series_name"), lit("Lanterns")},
                                                                          {lit("cover_id"), 0},
                                                                          {lit("sort_method"), lit("sort")},
                                                                          {lit("sort_ascending"), lit("true")}}));
        // A braced list is evaluated from left to right, so "Lanterns 1" is added before "Lanterns
        // 2".
        return {addTextBook(lit("Lanterns 1"), series), addTextBook(lit("Lanterns 2"), series)};
    }

    // One page forward by the right arrow; false when the place did not move.
    static bool step(NativeReadPage& page, bool forward = true)
    {
        // The result is returned and not asserted, so the caller decides whether staying in place
        // is a failure.
        const QString before = where(page);
        QTest::keyClick(page.readerView(), forward ? Qt::Key_Right : Qt::Key_Left);
        const bool moved = processEventsUntil([&] { return where(page) != before; });
        // The rest of the turn (closing the menus, refreshing the marks) runs on the chain.
        runAwait(page.controller().run([]() -> QCoro::Task<> { co_return; }));
        drainEvents();
        return moved;
    }
    // Makes the listeners of the controls look again after a test has written a setting, and runs
    // the events that follow, so visibility and texts can be read at once.
    static void refresh(NativeReadPage& page)
    {
        page.controls().notify();
        drainEvents();
    }

    // Empty stands for a device without a battery; otherwise the level in percent.
    std::optional<int> battery_;
};

// Follows the two bars through a turn of the page, then through each display mode of the top bar
// with the menu closed and open, and last through a changed slot.
TEST_F(NativeReadPageBarsTest, TheBarsShowTheChapterAndPageAndFollowATurnAndTheirDisplaySetting)
{
    battery_ = 57;
    NativeReadPage& page = open(addTextBook());
    ASSERT_TRUE(step(page)) << "past the title page into the first chapter";
    drainEvents();
    NativeReaderInfoBar* top = page.topInfoBar();
    NativeReaderInfoBar* bottom = page.bottomInfoBar();
    ASSERT_TRUE(top->isVisible());
    ASSERT_TRUE(bottom->isVisible());
    const QString chapter = page.controls().chapterTitle;
    // texts() gives a bar's slots by index. Slot 2 of the top bar is its right one, as the setting
    // at the end of the test shows.
    EXPECT_EQ(top->texts()[0], chapter);
    EXPECT_FALSE(chapter.isEmpty());
    // Battery, chapter progress and the clock, by default.
    EXPECT_EQ(bottom->texts()[0], lit("57%"));
    const int pages = page.controls().chapterPages;
    // With four pages in the chapter the text has to begin with "1/4 - "; what follows the dash is
    // left open.
    EXPECT_TRUE(bottom->texts()[1].startsWith(lit("1/%1 - ").arg(pages))) << bottom->texts()[1].toStdString();
    // Only the hour is compared with the clock: the minutes are taken from the bar itself, so a
    // bar at 14:06 passes when it is already 14:07.
    EXPECT_EQ(bottom->texts()[2], QDateTime::currentDateTime().toString(lit("HH:mm")).left(2) + bottom->texts()[2].mid(2));
    // The theme's bar colour (black at 54 % by default), more opaque where the page colour
    // needs it to read 4.5:1.
    const QColor ink = bottom->params().color;
    const QColor theme = page.controls().fontColor;
    const QColor ground = page.controls().backgroundColor;
    // The mask drops the alpha byte: the hue must be the theme's, while the opacity may be higher.
    EXPECT_EQ(ink.rgb() & 0xFFFFFFu, theme.rgb() & 0xFFFFFFu);
    EXPECT_GE(ink.alpha(), theme.alpha());
    // A translucent colour has no contrast of its own, so the ink is first laid over the page
    // colour and the result is measured against that colour.
    EXPECT_GE(ReadableColour::contrast(ReadableColour::over(ink, ground), ground), 4.5);
    EXPECT_EQ(top->params().color, ink);
    // Within the page, the top bar above the bottom one, and the pointer passes through.
    EXPECT_TRUE(page.rect().contains(top->geometry()));
    EXPECT_TRUE(page.rect().contains(bottom->geometry()));
    // Strictly less, so the bars do not share a single row of pixels.
    EXPECT_LT(top->geometry().bottom(), bottom->geometry().top());
    EXPECT_TRUE(top->testAttribute(Qt::WA_TransparentForMouseEvents));

    // A turn moves the page number on; the title of the chapter stays.
    ASSERT_GT(pages, 1) << "the first chapter takes more than one page";
    ASSERT_TRUE(step(page));
    drainEvents();
    // Only the page number has moved; the count is the one read before the turn.
    EXPECT_TRUE(bottom->texts()[1].startsWith(lit("2/%1 - ").arg(pages))) << bottom->texts()[1].toStdString();
    EXPECT_EQ(top->texts()[0], page.controls().chapterTitle);

    // The display setting: "followMenu" shows with the read menu only, "false" never.
    struct Case {
        // A text and not a bool, because the setting has three states.
        const char* mode;
        bool withoutMenu;
        bool withMenu;
    };
    // "true" comes last, which leaves the top bar showing for the slot check after the loop.
    for (const Case& c : {Case{"followMenu", false, true}, Case{"false", false, false}, Case{"true", true, true}}) {
        SCOPED_TRACE(c.mode);
        setting(lit("showTopInfoBar"), lit(c.mode));
        // The menu of the round before is still open here. Without closing it, the first check
        // would measure the wrong state.
        page.controls().closeAllMenus();
        refresh(page);
        EXPECT_EQ(top->isVisible(), c.withoutMenu);
        // The setting belongs to the top bar alone, so the bottom one must stay in every mode.
        EXPECT_TRUE(bottom->isVisible());
        page.controls().showMenu();
        drainEvents();
        EXPECT_EQ(top->isVisible(), c.withMenu);
    }

    // Slots chosen in the settings replace the defaults.
    setting(lit("novelInfoBarTopRight"), lit("bookTitle"));
    refresh(page);
    EXPECT_EQ(top->texts()[2], lit("The Lantern Keeper"));
}

// The bookmark is set on the page the book opens on; the test then leaves that page and returns,
// so the ribbon has to follow the place.
TEST_F(NativeReadPageBarsTest, TheRibbonShowsOnABookmarkedPageOnlyAndNeverOnItsText)
{
    NativeReadPage& page = open(addTextBook());
    ReaderBookmarkIndicator* ribbon = page.bookmarkIndicator();
    EXPECT_FALSE(ribbon->isVisible());

    runAwait(page.controller().toggleBookmark());
    // Polled even though the toggle was awaited, as the ribbon may follow the stored bookmark a
    // little later.
    ASSERT_TRUE(processEventsUntil([&] { return ribbon->isVisible(); }));
    EXPECT_EQ(ribbon->width(), 30);
    EXPECT_LE(ribbon->height(), 90);
    EXPECT_EQ(ribbon->y(), 0);
    // QRect::right() is the last pixel inside, so 1 is added to get the edge. On a page 800 wide
    // the edge belongs at 772, give or take one pixel.
    EXPECT_NEAR(ribbon->geometry().right() + 1, page.width() * (1 - 0.035), 1.0) << "at the top right";
    EXPECT_TRUE(ribbon->testAttribute(Qt::WA_TransparentForMouseEvents));
    keepScreenshot(page, lit("ribbon"));
    // The margin is narrower than the ribbon: it stops above the first line.
    for (const auto& fragment : page.readerView()->displayPage()->fragments) {
        EXPECT_FALSE(QRectF(ribbon->geometry()).intersects(fragment->bounds()));
    }

    ASSERT_TRUE(step(page));
    EXPECT_TRUE(processEventsUntil([&] { return !ribbon->isVisible(); })) << "the next page has no bookmark";
    ASSERT_TRUE(step(page, false));
    EXPECT_TRUE(processEventsUntil([&] { return ribbon->isVisible(); })) << "back on the bookmarked page";
}

// A bookmark set with the menu's button shows while the menu is still open: the ribbon
// hangs below the menu's header, where a person sees it, and goes back up as the menu closes.
TEST_F(NativeReadPageBarsTest, ABookmarkSetFromTheMenuShowsItsRibbonAtOnce)
{
    // The menu slides in: the mark is set while the header is still on its way.
    setting(lit("reduceVisualEffects"), lit("false"));
    NativeReadPage& page = open(addTextBook());
    ReaderBookmarkIndicator* ribbon = page.bookmarkIndicator();
    page.menuRequest();
    drainEvents();
    QWidget* header = page.menu()->header();
    ASSERT_TRUE(header->isVisible());
    auto* button = page.menu()->findChild<QWidget*>(lit("bookmark"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(processEventsUntil([&] { return ribbon->isVisible(); }));
    // The clock moves only as the test tells it to, so the slide is carried past its end here,
    // before the header's final place is measured.
    clock_.advance(1000);
    drainEvents();
    // Ribbon and header can have different parents, so both are brought into the page's
    // coordinates. A header 56 high at the top of the page ends at 56, and a ribbon starting at 56
    // passes.
    const QRect shown(ribbon->mapTo(&page, QPoint()), ribbon->size());
    EXPECT_GE(shown.top(), header->mapTo(&page, QPoint(0, header->height())).y()) << "below the header";
    // What is drawn there is the ribbon's red, not the header (once the cover the book
    // opened under has faded away).
    clock_.advance(1000);
    ASSERT_TRUE(processEventsUntil([&] { return page.loadingOverlay()->isHidden() || page.loadingOverlay()->opacity() == 0; }));
    // The screenshot is in device pixels while the ribbon's place is in logical ones: at a ratio
    // of 2 the point 300, 80 is read at 600, 160.
    const QImage shot = page.grab().toImage();
    const QPoint middle = shown.center() * shot.devicePixelRatio();
    EXPECT_EQ(shot.pixelColor(middle).rgb() & 0xFFFFFF, 0xE0464Eu) << "at " << middle.x() << "," << middle.y();
    keepScreenshot(page, lit("ribbon-under-menu"));

    page.controls().closeAllMenus();
    drainEvents();
    EXPECT_TRUE(processEventsUntil([&] { return ribbon->isVisible() && ribbon->y() == 0; })) << "back at the top";
}

// Checks the button against two conditions, a recent jump and an open menu, then uses it, and
// finally counts moves until the offer runs out.
TEST_F(NativeReadPageBarsTest, TheJumpBackButtonOffersTheWayBackForTenMovesWhileTheMenuIsOpen)
{
    NativeReadPage& page = open(addTextBook());
    ReaderJumpBackButton* back = page.jumpBackButton();
    EXPECT_TRUE(back->isHidden()) << "no jump yet";
    const QString origin = where(page);

    // A jump from the contents to the last chapter.
    ASSERT_FALSE(page.controls().toc.isEmpty());
    // The last entry lies far from the opening page, so the place is sure to change.
    runAwait(page.controller().goTo(page.controls().toc.last().value(lit("href")).toString()));
    ASSERT_TRUE(processEventsUntil([&] { return where(page) != origin; }));
    drainEvents();
    const QString target = where(page);
    // The two checks ask different things: isHidden() is false as soon as there is a jump to go
    // back from, while shown() also needs the menu to be open.
    EXPECT_FALSE(back->isHidden()) << "in the stack after the jump";
    EXPECT_FALSE(back->shown()) << "but only shown with the menu";
    EXPECT_TRUE(back->testAttribute(Qt::WA_TransparentForMouseEvents));
    page.menuRequest();
    drainEvents();
    ASSERT_TRUE(back->shown());
    // It fades inside the header's own fade, and paints without a warning.
    clock_.advance(1000);
    // The cover from opening the book has to be gone, or the screenshot would show it instead of
    // the header.
    ASSERT_TRUE(processEventsUntil([&] { return page.loadingOverlay()->isHidden() || page.loadingOverlay()->opacity() == 0; }));
    // Reset just before the screenshot, and the handler is taken out right after it, so warnings
    // from other painting are not counted.
    doublePainterWarnings = 0;
    earlierHandler = qInstallMessageHandler(countDoublePainters);
    const QImage drawn = page.grab().toImage();
    qInstallMessageHandler(earlierHandler);
    EXPECT_EQ(doublePainterWarnings, 0);
    QSet<QRgb> colours;
    const QRect drawnAt(back->mapTo(&page, QPoint()) * drawn.devicePixelRatio(), back->size() * drawn.devicePixelRatio());
    // Every second pixel in both directions is enough: a plain surface gives one or two colours,
    // while the smoothed edges of letters add shades between them.
    for (int y = drawnAt.top(); y <= drawnAt.bottom(); y += 2) {
        for (int x = drawnAt.left(); x <= drawnAt.right(); x += 2) {
            colours.insert(drawn.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 2) << "its label is drawn";
    const QRect placed(back->mapTo(&page, QPoint()), back->size());
    EXPECT_TRUE(page.menu()->header()->geometry().contains(placed)) << "in the header, off the chapter heading";
    keepScreenshot(page, lit("go-back"));
    EXPECT_EQ(back->opacity(), 1.0) << "reduced visual effects show it at once";
    EXPECT_FALSE(back->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(back->text(), lit("GO Back"));
    EXPECT_EQ(back->objectName(), lit("native-reader-jump-back"));

    // The button takes the reader back to where the jump started.
    QTest::mouseClick(back, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return where(page) == origin; }));
    EXPECT_TRUE(processEventsUntil([&] { return !back->isVisible(); })) << "used up";

    // Jump again and page on (back and forth, every move counts): ten moves keep it, the
    // eleventh takes it away, and after fifteen it leaves the stack.
    page.controls().closeAllMenus();
    runAwait(page.controller().goTo(target));
    ASSERT_TRUE(processEventsUntil([&] { return where(page) == target; }));
    // The jump itself counts as the first move, so the loop starts with the second.
    ASSERT_EQ(page.controls().movesSinceJump, 1);
    // Even moves go back and odd ones forward, so the place swings between two neighbouring pages
    // and never runs into the end of the book.
    for (int move = 2; move <= 16; ++move) {
        SCOPED_TRACE(move);
        // Each round turns the page with the menu closed and opens it again afterwards, because
        // shown() can be true only with the menu open.
        page.controls().closeAllMenus();
        drainEvents();
        ASSERT_TRUE(step(page, move % 2 == 1));
        page.menuRequest();
        drainEvents();
        EXPECT_EQ(page.controls().movesSinceJump, move);
        // Through move 10 the button is shown, from 11 to 15 it is out of sight but not hidden,
        // and at 16 it is hidden as well.
        EXPECT_EQ(back->shown(), move <= 10);
        EXPECT_EQ(!back->isHidden(), move <= 15);
    }
}

// Covers the button before and after the pages are counted, then the dialog with a number too
// large, with a valid one and when cancelled.
TEST_F(NativeReadPageBarsTest, ThePageJumpWaitsForTheCountedPagesThenGoesToTheChosenPage)
{
    NativeReadPage& page = open(addTextBook());
    ReaderPageJumpButton* jump = page.pageJumpButton();
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->objectName(), lit("reader-page-jump-action"));
    // The pages are counted while the test runs and may already be done, so the disabled state is
    // checked only if they are not.
    if (page.controller().pageJumpTotalPages() < 1) {
        EXPECT_FALSE(jump->isEnabled());
        EXPECT_EQ(jump->toolTip(), lit("Available after all book pages have been calculated"));
    }
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().pageJumpTotalPages() > 0 && jump->isEnabled(); }));
    const int total = page.controller().pageJumpTotalPages();
    // The test jumps to page 3, so the book needs at least that many.
    ASSERT_GE(total, 3);
    EXPECT_EQ(jump->toolTip(), lit("Jump to page"));
    page.menuRequest();
    drainEvents();
    jump->click();
    drainEvents();
    detail::ReaderPageJumpDialog* dialog = jump->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(jump->isEnabled()) << "held while the dialog is open";
    EXPECT_EQ(dialog->input()->text(), lit("1"));
    EXPECT_EQ(dialog->field()->supportingText(), lit("Page range: 1\u2013") + QString::number(total));
    keepScreenshot(page, lit("native-read-page-page-jump"));
    // insert() replaces what is selected. Without this the new number would be joined to the old
    // one.
    dialog->input()->selectAll();
    // The smallest number out of range. The dialog has to stay open with its error, since the next
    // lines type into the same field.
    dialog->input()->insert(QString::number(total + 1));
    QTest::keyClick(dialog->input(), Qt::Key_Return);
    EXPECT_EQ(dialog->field()->errorText(), lit("Enter a page number from 1 to ") + QString::number(total));
    dialog->input()->selectAll();
    dialog->input()->insert(lit("3"));
    QTest::keyClick(dialog->input(), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().bookPage == 3 && jump->isEnabled(); }));
    EXPECT_EQ(jump->dialog(), nullptr);

    // A cancelled dialog goes nowhere, and starts on the page being read.
    const QString there = where(page);
    jump->click();
    drainEvents();
    // Fetched again, because the first dialog is gone and the button makes a new one for each
    // click.
    dialog = jump->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->input()->text(), lit("3"));
    // The first action is the one that cancels: the place stays the same and the button is free
    // again.
    dialog->actions().first()->click();
    drainEvents();
    EXPECT_EQ(where(page), there);
    EXPECT_TRUE(jump->isEnabled());
}

// Both footer settings are written before the page opens, so the first layout already uses them.
TEST_F(NativeReadPageBarsTest, ALowBatteryShowsInTheErrorColourAndTheFooterKeepsItsDividerAndSides)
{
    battery_ = 15;
    setting(lit("nativeFooterDivider"), lit("true"));
    setting(lit("nativeFooterLeft"), lit("10"));
    NativeReadPage& page = open(addTextBook());
    ASSERT_TRUE(step(page));
    drainEvents();
    NativeReaderInfoBar* bottom = page.bottomInfoBar();
    ASSERT_TRUE(bottom->isVisible());
    EXPECT_EQ(bottom->texts()[0], lit("15%"));
    // The setting is a percentage of the page width: 10 puts the left edge at 80 on a page 800
    // wide. The right side was not set and keeps its 3.5 percent, with the edge at 772.
    EXPECT_NEAR(bottom->geometry().left(), page.width() * 0.10, 1.0) << "the left side from the style";
    EXPECT_NEAR(bottom->geometry().right() + 1, page.width() * (1 - 0.035), 1.0);
    EXPECT_TRUE(bottom->hasDivider());
    keepScreenshot(page, lit("native-read-page-low-battery"));

    const QImage shown = bottom->grab().toImage();
    const QColor error = bottom->params().lowColor;
    // An invalid QColor reads as black, and dark text could then be counted as the charge bar.
    ASSERT_TRUE(error.isValid());
    int charged = 0;
    for (int y = 0; y < shown.height(); ++y) {
        // Only the left end of the bar is searched, where the battery slot lies.
        for (int x = 0; x < 30; ++x) {
            const QColor pixel = shown.pixelColor(x, y);
            // The comparison is made before the addition, so a pixel adds 1 or 0. It matches when
            // its three channel differences sum to less than 40: 10 in each gives 30 and counts,
            // 15 in each gives 45 and does not.
            charged += std::abs(pixel.red() - error.red()) + std::abs(pixel.green() - error.green())
                               + std::abs(pixel.blue() - error.blue()) < 40;
        }
    }
    EXPECT_GT(charged, 3) << "the charge bar is drawn in the error colour";
}

// battery_ stays as SetUp left it, so the source answers with no level.
TEST_F(NativeReadPageBarsTest, WithoutABatteryTheBarShowsNoLevelAndThePageKeepsWorking)
{
    NativeReadPage& page = open(addTextBook());
    EXPECT_FALSE(page.batteryLevel().has_value());
    EXPECT_EQ(page.bottomInfoBar()->texts()[0], QString()) << "the battery slot stays free";
    ASSERT_TRUE(step(page));
    ASSERT_TRUE(step(page));

    drainEvents();
    EXPECT_TRUE(page.bottomInfoBar()->isVisible());
    // The first turn leaves the title page for page 1 of the chapter, and the second reaches page
    // 2.
    EXPECT_TRUE(page.bottomInfoBar()->texts()[1].startsWith(lit("2/")));
}

// Tries both ends of the first book, then switches to the button mode on the same page, which is
// still at the end.
TEST_F(NativeReadPageBarsTest, TurningPastTheLastPageOfATwoBookSeriesOpensTheNextBook)
{
    // The record is shared between tests, so it is emptied before the hook that fills it is set.
    nextOpened().reset();
    ContinuousReadingService::setLocalOpener(recordNextOpen);
    const auto [first, second] = addSeries();
    NativeReadPage& page = open(first);
    // The book's neighbours are found after the page has opened; a turn made before that would
    // have nowhere to go.
    ASSERT_TRUE(processEventsUntil([] { return ContinuousReadingService::current().has_value(); }));
    EXPECT_EQ(page.readingBoundary(), ContinuousReadingBoundary::start);
    ASSERT_NE(page.continuousReadingTurn(), nullptr);

    // Before the first book there is nothing: the turn back stays put.
    QTest::keyClick(page.readerView(), Qt::Key_Left);
    drainEvents();
    EXPECT_FALSE(nextOpened());

    runAwait(page.controller().goToFraction(1.0));
    ASSERT_TRUE(processEventsUntil([&] { return page.readingBoundary() == ContinuousReadingBoundary::end; }));
    drainEvents();
    // Arriving at the end opens nothing by itself: it takes one more turn forward.
    EXPECT_FALSE(nextOpened());
    QTest::keyClick(page.readerView(), Qt::Key_Right);
    // The page slides out on the animation clock before the next book opens.
    ASSERT_TRUE(processEventsUntil([&] {
        // The clock is moved inside the condition, a small step on each pass, because the slide
        // would otherwise stand still and the wait could not end.
        clock_.advance(16);
        return nextOpened().has_value();
    }));
    EXPECT_EQ(*nextOpened(), second.bookId);

    // In the button mode the end of the book offers the next one at the bottom left, also
    // while the menu is open.
    ContinuousReadingButton* button = page.continuousReadingButton();
    EXPECT_FALSE(button->isVisible()) << "the turn mode shows no button";
    setting(lit("continuousReadingMode"), lit("button"));
    page.menuRequest();
    drainEvents();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->detail(), lit("Lanterns 2"));
    EXPECT_LT(button->x(), page.width() / 2);
    // bottom() is the last row inside, so 1 is added for the edge: on a page 600 high it has to be
    // at 544.
    EXPECT_EQ(button->geometry().bottom() + 1, page.height() - 24 - 32);
}

TEST_F(NativeReadPageBarsTest, TheAutoPageTurnOfAScrolledBookHandsOverToTheNextBookAtTheEnd)
{
    nextOpened().reset();
    ContinuousReadingService::setLocalOpener(recordNextOpen);
    // Registered before the page opens, so the page can find it. The registry owns the controller
    // and the test keeps a plain pointer to it.
    auto* autoTurn = ControllerRegistry::instance().put(std::make_unique<AutoPageTurnController>());
    setting(lit("flowMode"), lit("scrolled"));
    const auto [first, second] = addSeries();
    NativeReadPage& page = open(first);
    ASSERT_TRUE(processEventsUntil([] { return ContinuousReadingService::current().has_value(); }));
    runAwait(page.controller().goToFraction(1.0));
    ASSERT_TRUE(processEventsUntil([&] { return page.readingBoundary() == ContinuousReadingBoundary::end; }));
    drainEvents();
    runTask(autoTurn->start());
    ASSERT_TRUE(autoTurn->playsContinuously());
    // Brought into the unit frameTick takes: an interval of 20 seconds becomes 20000000
    // microseconds, and its quarter 5000000.
    const auto interval = std::chrono::microseconds(std::chrono::seconds(autoTurn->intervalSeconds()));
    // Time is fed in by hand, first a tick at 0 and then one a quarter of the interval later. The
    // book already stands at its end, so the change of book must not need a full interval.
    autoTurn->frameTick(std::chrono::microseconds(0));
    autoTurn->frameTick(interval / 4);
    // The page slides out on the animation clock before the next book opens.
    ASSERT_TRUE(processEventsUntil([&] {
        clock_.advance(16);
        return nextOpened().has_value();
    }));
    EXPECT_EQ(*nextOpened(), second.bookId);
    // Stopped before the test ends, so it does not go on playing into the teardown.
    autoTurn->stop();
}

TEST_F(NativeReadPageBarsTest, AChapterChosenInTheContentsOpensThereAndOffersTheWayBack)
{
    NativeReadPage& page = open(addTextBook());
    const QString origin = where(page);
    runTask(page.swipeAction(ReaderSwipeAction::toc));
    TextTocTree* tree = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        // Searched from the window and not from the page, so the tree is found even if its sheet
        // is not a child of the page.
        tree = page.window()->findChild<TextTocTree*>(lit("reader-toc-tree"));
        return tree && tree->isVisible();
    }));
    // Ends up as the last row of the top level: with depths 0, 1, 0, 1 it is row 2. It stays at -1
    // when there is no such row, which the check below catches.
    int last = -1;
    for (int row = 0; row < tree->rowCount(); ++row) {
        if (tree->depthAt(row) == 0) {
            last = row;
        }
    }
    ASSERT_GE(last, 0);
    // Copied before the selection, because the tree goes away with its sheet and must not be asked
    // afterwards.
    const QString chapter = tree->labelAt(last);
    tree->select(last); // the sheet closes with its tree
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().chapterTitle == chapter; }));
    // Polled apart from the title, since the way back need not be recorded at the same moment as
    // the new chapter.
    EXPECT_TRUE(processEventsUntil([&] { return page.controls().jumpBackLocation == origin; }));
    EXPECT_FALSE(page.controller().error());
}
