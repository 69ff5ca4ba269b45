/*
 * Drives a reading page over a text book with synthetic mouse and key events, then checks the
 * place, selection, menus and toasts that come of it. Targets are found by scanning the displayed
 * page for a wanted hit, so a position holds only for the page it was found on. Input reaches the
 * session through the event loop: the helpers settle it and flush the session before a place is
 * read, and slower effects are awaited as conditions. The flow is a stored setting, written before
 * a page opens or followed by a style refresh on an open one.
 */
#include "app/user_page/native_read_page.h"

#include "app/user_widget/read_widget/text_toc_tree.h"

#include "app/page_controller/read_page_controller.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_page/read_pages/annotation_menu.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/model/reader_scroll_position.h"
#include "app/user_widget/read_widget/reader_search_page.h"
#include "app/user_widget/read_widget/reader_selection_bubble.h"
#include "app/user_widget/reader_search_menu.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "tests/app/user_page/native_read_page_test_support.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/toast_recorder.h"
#include "tests/support/text_literal.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>

namespace {

// Takes the button that changed and the buttons held as separate arguments, because they differ by
// event: a press has the left button in both, a move has no changed button while the left is held,
// and a release names the left button with none held. sendEvent delivers at once, so the view's
// handler has run on return.
void send(QWidget* view, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, {});
    QApplication::sendEvent(view, &event);
}

// The first view position whose hit answers `wanted`, scanning the page line by line
// between the two fractions of its width.
std::optional<QPointF> findOnPage(NativeReadPage& page, const std::function<bool(const ReaderHit&)>& wanted,
                                  double fromX = 0.125, double toX = 0.875)
{
    // Without a displayed page the answer is the same as for a page with no match, so callers can
    // use the search directly as a loop condition.
    const auto shown = page.readerView()->displayPage();
    if (!shown) {
        return std::nullopt;
    }
    const QSize size = page.readerView()->size();
    // The top and bottom eighths are left out. In a view 800 high the rows run from 100 to 696 in
    // steps of 4, small against a line of text.
    for (int y = size.height() / 8; y < size.height() * 7 / 8; y += 4) {
        for (int x = int(size.width() * fromX); x < int(size.width() * toX); x += 3) {
            if (const auto hit = shown->hit(QPointF(x, y)); hit && wanted(*hit)) {
                return QPointF(x, y);
            }
        }
    }
    return std::nullopt;
}

// A point inside a word: a letter with letters on both sides.
bool insideWord(const ReaderHit& hit)
{
    // Text inside a link is refused as well, so a press at the point found is not one on a link.
    const ReaderNode* node = hit.point().node();
    if (!node || !node->isText() || hit.href()) {
        return false;
    }
    const QString& text = node->text();
    const int at = hit.point().offset();
    // The bounds are tested first, which keeps both neighbour lookups inside the text. In a node
    // holding just "lantern", offsets 1 to 5 pass, while 0 and 6 fail for want of a letter on one
    // side.
    return at > 0 && at + 1 < text.size() && text[at - 1].isLetter() && text[at].isLetter() && text[at + 1].isLetter();
}

} // namespace

// What a reader meets on the text reading page of a real pandoc book: selecting words and
// acting on them, the end of the book, the scrolled flow's keys, changing the flow, links
// that lead out of the book and lists that jump on one click.
class NativeReadPageReadingTest : public NativeReadPageFixture {
protected:
    // The scroll's reports reach the session, and the session its neighbour sections.
    static void catchUp(NativeReadPage& page)
    {
        // The first settle lets the view's reports arrive before the flush; the second delivers
        // whatever the flush and the prefetch set going. A place read earlier could still be the
        // old one.
        settle();
        runAwait(page.controller().session()->flush());
        runAwait(page.controller().session()->prefetchAdjacentSections());
        settle();
    }
    static void key(NativeReadPage& page, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(page.readerView(), key, modifiers);
        catchUp(page);
    }
    // Needs a view that has a scroll position; the test that uses it asserts this before its first
    // call.
    static double pixels(NativeReadPage& page) { return page.readerView()->scrollPosition()->pixels(); }
    static QWidget* openSheet(NativeReadPage& page)
    {
        QWidget* sheet = nullptr;
        // The predicate stores what it finds, so the last poll supplies the result. It stays null
        // when no sheet opens in time, and callers must check for that.
        processEventsUntil([&] { return (sheet = DefaultModalBottomSheet::openOver(&page)) != nullptr; });
        return sheet;
    }
    static void clickRow(QAbstractItemView* list, const QRect& row)
    {
        // Item rectangles are in the viewport's coordinates, so the click goes to the viewport and
        // not to the list itself. The row has to be scrolled into view beforehand.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    }
};

// The steps build on each other: the drag's selection serves both ways of copying, the bubble's
// Copy clears it, and the double click then starts without a selection at the same word.
TEST_F(NativeReadPageReadingTest, ADragOrADoubleClickShowsTheAnnotationMenuWhoseActionsCopyAndSearchTheWeb)
{
    ToastRecorder toasts;
    NativeReadPage& page = open(addTextBook());
    NativeReaderView* view = page.readerView();
    // In the page's middle, where a single click opens the menu rather than turning, and in
    // a paragraph, whose line goes on past the drag (a title's line may end right after it).
    const auto inParagraph = [](const ReaderHit& hit) {
        // The parent is asked for only after insideWord has shown that the hit has a node.
        const ReaderNode* parent = insideWord(hit) ? hit.point().node()->parent() : nullptr;
        return parent && parent->localName() == u"p";
    };
    const auto middleWord = [&page, &inParagraph] { return findOnPage(page, inParagraph, 0.4, 0.6); };
    // The opening pages may hold no paragraph in the middle strip, so up to three turns are
    // allowed. The search runs again after each turn, and the assertion below reports a book where
    // none was found.
    for (int turn = 0; turn < 3 && !middleWord(); ++turn) {
        key(page, Qt::Key_Right);
    }
    const std::optional<QPointF> word = middleWord();
    ASSERT_TRUE(word) << "a page of text";

    // A drag along the line selects from where the button went down, and the bubble
    // offers what can be done with the words.
    send(view, QEvent::MouseButtonPress, *word, Qt::LeftButton, Qt::LeftButton);
    // The pointer travels in two moves, 60 and then 150 pixels from the press, so the selection
    // has to be extended by a later move as well as begun by the first. Both stay at the height of
    // the press, on the same line.
    send(view, QEvent::MouseMove, *word + QPointF(60, 0), Qt::NoButton, Qt::LeftButton);
    send(view, QEvent::MouseMove, *word + QPointF(150, 0), Qt::NoButton, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, *word + QPointF(150, 0), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().showAnnotationMenu; }));
    settle();
    ASSERT_TRUE(view->selectionBubble()->card()) << "the bubble shows beside the selection";
    keepScreenshot(page, lit("selection-bubble"));
    const QString dragged = page.controller().session()->selection()->text;
    // A space in the text proves that the drag went past the word it began in.
    EXPECT_TRUE(dragged.contains(QLatin1Char(' '))) << dragged.toStdString();
    auto* copy = view->selectionBubble()->findChild<QToolButton*>(lit("annotation-copy"));
    auto* search = view->selectionBubble()->findChild<QToolButton*>(lit("annotation-search"));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(copy->isVisible());
    EXPECT_TRUE(search->isVisible());

    // Ctrl+C says what it did; the bubble's Copy does the same and ends the selection.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), dragged);
    EXPECT_TRUE(toasts.saw(lit("Copied")));
    // Emptied again, or the text left by Ctrl+C would satisfy the check on the Copy button.
    QGuiApplication::clipboard()->clear();
    copy->click();
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), dragged);
    EXPECT_FALSE(page.controller().session()->selection());
    EXPECT_FALSE(view->selectionBubble()->card());

    // A double click picks the whole word under it; the menu its first click opened
    // gives way.
    const QString before = where(page);
    // Qt reports a double click as press, release, double click, release, with the double click in
    // place of a second press. The full sequence matters here because the first click has an
    // effect of its own.
    send(view, QEvent::MouseButtonPress, *word, Qt::LeftButton, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, *word, Qt::LeftButton, Qt::NoButton);
    send(view, QEvent::MouseButtonDblClick, *word, Qt::LeftButton, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, *word, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().showAnnotationMenu; }));
    settle();
    const QString picked = page.controller().session()->selection()->text;
    // Checked before the letters are, since all_of also holds for an empty text.
    ASSERT_FALSE(picked.isEmpty());
    EXPECT_TRUE(std::all_of(picked.begin(), picked.end(), [](QChar c) { return c.isLetter(); })) << picked.toStdString();
    EXPECT_FALSE(page.controls().showReadMenu);
    EXPECT_TRUE(view->selectionBubble()->card());

    // Search opens the web search for the word; the menu stays.
    UrlOpener browser;
    // The handler catches https addresses in the test's own object, so no real browser starts. It
    // is removed right after the click because that object lives on this test's stack.
    QDesktopServices::setUrlHandler(lit("https"), &browser, "open");
    search->click();
    QDesktopServices::unsetUrlHandler(lit("https"));
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened.front(), AnnotationMenu::searchAddress(lit("bing"), picked));
    EXPECT_TRUE(page.controller().session()->selection());
    EXPECT_TRUE(page.controls().showAnnotationMenu);
    // The place was noted before the double click, so this covers both the clicks and the search:
    // neither may turn the page.
    EXPECT_EQ(where(page), before);
}

TEST_F(NativeReadPageReadingTest, OneClickOnAContentsEntryOrASearchResultJumpsThere)
{
    NativeReadPage& page = open(addTextBook());
    // Reads the session afresh at each call, which lets the last wait of the test watch the
    // section change.
    const auto section = [&page] { return page.controller().session()->location()->sectionIndex; };

    runTask(page.swipeAction(ReaderSwipeAction::toc));
    QWidget* sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    auto* tree = sheet->findChild<TextTocTree*>(lit("reader-toc-tree"));
    ASSERT_NE(tree, nullptr);
    // Stays -1 when no label matches, which the assertion after the loop catches. The loop does
    // not stop at a match, so the last matching row is the one used.
    int third = -1;
    for (int row = 0; row < tree->rowCount(); ++row) {
        if (tree->labelAt(row).startsWith(lit("Chapter 3"))) {
            third = row;
        }
    }
    ASSERT_GE(third, 0);
    // A row outside the visible part would have a rectangle outside the viewport, and the click at
    // its centre would miss it.
    tree->view()->scrollTo(tree->view()->model()->index(third, 0));
    clickRow(tree->view(), tree->view()->visualRect(tree->view()->model()->index(third, 0)));
    ASSERT_TRUE(processEventsUntil([&] { return !DefaultModalBottomSheet::openOver(&page); })) << "the sheet closed";
    // The jump may finish after the sheet has gone. The section is read only once the title has
    // changed, or the old section could be taken for that of chapter 3.
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().chapterTitle.startsWith(lit("Chapter 3")); }));
    const int chapterThree = section();

    page.showSearch(lit("lantern"));
    sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    auto* results = sheet->findChild<ReaderSearchPage*>();
    // Rows arrive while the search runs, so the list is read only after it has ended.
    ASSERT_TRUE(processEventsUntil([&] { return !results->isSearching() && results->list()->count() > 1; }));
    QListWidget* list = results->list();
    int first = -1;
    // Rows without valid user data are passed over; the first that carries some is the one
    // clicked.
    for (int row = 0; row < list->count() && first < 0; ++row) {
        if (list->item(row)->data(Qt::UserRole).isValid()) {
            first = row;
        }
    }
    ASSERT_GE(first, 0);
    clickRow(list, list->visualItemRect(list->item(first)));
    ASSERT_TRUE(processEventsUntil([&] { return !DefaultModalBottomSheet::openOver(&page); })) << "the sheet closed";
    EXPECT_GE(page.controls().selectedSearchResult, 0);
    // Starting from chapter 3 makes this jump visible: a hit in the same section would leave the
    // section index as it was.
    EXPECT_TRUE(processEventsUntil([&] { return section() != chapterThree; })) << "the first hit lies before chapter 3";
}

TEST_F(NativeReadPageReadingTest, TheLastPageIsTheWholeBookAndTurningOnSaysTheBookHasEnded)
{
    for (const char* flow : {"paginated", "scrolled"}) {
        SCOPED_TRACE(flow);
        // A new recorder for each flow, so the toast seen in the first round cannot satisfy the
        // second.
        ToastRecorder toasts;
        setting(lit("flowMode"), lit(flow));
        const Book book = addTextBook();
        NativeReadPage& page = open(book);
        // Going to fraction 1.0 need not land where the book counts as ended, so page keys cover
        // what is left. The limit of 40 turns a book that never ends into a failed assertion
        // instead of an endless loop.
        runAwait(page.controller().goToFraction(1.0));
        catchUp(page);
        for (int i = 0; i < 40 && !page.controls().atBookEnd; ++i) {
            key(page, Qt::Key_PageDown);
        }
        ASSERT_TRUE(page.controls().atBookEnd);
        EXPECT_DOUBLE_EQ(page.controls().percent, 100);

        // Both keys are pressed at the end already reached, and neither may move the place.
        const QString last = where(page);
        key(page, Qt::Key_PageDown);
        key(page, Qt::Key_Space);
        EXPECT_TRUE(toasts.saw(lit("This is the end of the book")));
        EXPECT_EQ(where(page), last);

        // The page is closed and the close awaited before the row is read, so the check sees what
        // closing leaves in the database. Popping the page also clears the way for the next flow's
        // round.
        runAwait(page.close());
        navigator_->pop();
        drainEvents();
        const QVariantMap stored = row(lit("SELECT readPercent, readStatus FROM Books WHERE book_id = ?"), {book.bookId});
        EXPECT_EQ(stored.value(lit("readPercent")).toInt(), 100);
        EXPECT_EQ(stored.value(lit("readStatus")).toString(), lit("read"));
    }
}

TEST_F(NativeReadPageReadingTest, InTheScrolledFlowThePageKeysMoveByAScreenAndUpAndDownByALine)
{
    setting(lit("flowMode"), lit("scrolled"));
    NativeReadPage& page = open(addTextBook());
    ASSERT_NE(page.readerView()->scrollPosition(), nullptr);
    // Bounds for the moves are taken from this height. With a viewport of 800, a page key must
    // move more than 640 and at most 800, so no text is skipped, and a line key more than 5 and
    // less than 200.
    const double screen = page.readerView()->scrollPosition()->viewportDimension();
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int direction;
        bool byScreen;
    };
    // The order matters: the three downward moves come first, so each upward one has room above it
    // and is not cut short at the top of the book.
    const Case cases[] = {
        {"Page Down", Qt::Key_PageDown, {}, 1, true},   {"Space", Qt::Key_Space, {}, 1, true},
        {"Down", Qt::Key_Down, {}, 1, false},           {"Up", Qt::Key_Up, {}, -1, false},
        {"Page Up", Qt::Key_PageUp, {}, -1, true},      {"Shift+Space", Qt::Key_Space, Qt::ShiftModifier, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double from = pixels(page);
        key(page, c.key, c.modifiers);
        // The sign is folded in so that one pair of bounds serves both ways: going from 500 to 480
        // with direction -1 gives 20. A move the wrong way comes out negative and fails.
        const double moved = (pixels(page) - from) * c.direction;
        if (c.byScreen) {
            EXPECT_GT(moved, screen * 0.8);
            EXPECT_LE(moved, screen);
        } else {
            EXPECT_GT(moved, 5);
            EXPECT_LT(moved, screen / 4);
        }
    }
}

TEST_F(NativeReadPageReadingTest, ChangingTheFlowKeepsTheReadingPlace)
{
    setting(lit("flowMode"), lit("scrolled"));
    NativeReadPage& page = open(addTextBook());
    // Returns a copy, so the places kept below stay as they were while the session moves on.
    const auto located = [&page] { return *page.controller().session()->location(); };
    // Six screens take the place away from the start of the book, where a flow change that lost it
    // would go unnoticed.
    for (int i = 0; i < 6; ++i) {
        key(page, Qt::Key_PageDown);
    }
    const ReaderLocation scrolled = located();
    ASSERT_GT(scrolled.bookFraction, 0.1);

    // Each flow lands on the page that holds the place the other one showed.
    setting(lit("flowMode"), lit("paginated"));
    // The setting is only stored by the line above; this refresh makes the open page take it up,
    // and it must be awaited before the place is read.
    runAwait(page.controller().refreshStyle());
    catchUp(page);
    const ReaderLocation paged = located();
    EXPECT_EQ(paged.sectionIndex, scrolled.sectionIndex);
    // Falling back to the start of the chapter would still pass the section check, so the page
    // index has to rule it out.
    EXPECT_GT(paged.pageIndex, 0) << "not the chapter's first page";
    // A page's fraction is that of its start, so the scrolled place lies within one page.
    key(page, Qt::Key_PageDown);
    // The tolerance is measured, not guessed. If this page starts at 0.30 and the next at 0.32,
    // the scrolled place may differ from 0.30 by at most 0.02.
    const double onePage = located().bookFraction - paged.bookFraction;
    key(page, Qt::Key_PageUp);
    // Confirms that the measuring turn was undone, as the switch back to the scrolled flow starts
    // from this page.
    ASSERT_EQ(located().location, paged.location);
    ASSERT_GT(onePage, 0);
    EXPECT_NEAR(paged.bookFraction, scrolled.bookFraction, onePage);

    setting(lit("flowMode"), lit("scrolled"));
    runAwait(page.controller().refreshStyle());
    catchUp(page);
    EXPECT_EQ(located().sectionIndex, paged.sectionIndex);
    EXPECT_NEAR(located().bookFraction, paged.bookFraction, 0.05);
}

TEST_F(NativeReadPageReadingTest, ALinkToAFileOutsideTheBookIsAToastAndReadingGoesOn)
{
    ToastRecorder toasts;
    NativeReadPage& page = open(addTextBook(lit("Two Pages"), std::nullopt, lit("reader_session/link-out.epub")));
    const auto linkTo = [](const char* href) {
        // Compares the end of the address, so whatever path the book puts before it does not
        // matter. The link is tested for first, because most text has none.
        return [href](const ReaderHit& hit) { return hit.href() && hit.href()->endsWith(QString::fromUtf8(href)); };
    };
    for (int turn = 0; turn < 4 && !findOnPage(page, linkTo("page2.html")); ++turn) {
        // A turn into the next section waits for its layout: on a loaded machine that is
        // more than one pass of the event loop.
        const QString from = where(page);
        QTest::keyClick(page.readerView(), Qt::Key_Right);
        EXPECT_TRUE(processEventsUntil([&] { return where(page) != from; })) << "turn " << turn;
        settle();
    }
    // Searched again because the loop keeps only whether the link was found, not where.
    const std::optional<QPointF> outside = findOnPage(page, linkTo("page2.html"));
    ASSERT_TRUE(outside) << "the page with the links";
    const QString before = where(page);
    QTest::mouseClick(page.readerView(), Qt::LeftButton, {}, outside->toPoint());
    ASSERT_TRUE(processEventsUntil([&] { return toasts.saw(lit("This link leads outside the book")); }));
    settle();
    // The toast must be the whole consequence: no error shown, none kept by the controller, and
    // the same page still open.
    EXPECT_TRUE(page.errorBanner()->isHidden());
    EXPECT_FALSE(page.controller().error());
    EXPECT_EQ(where(page), before);

    // The book's own link still leads on.
    const std::optional<QPointF> inside = findOnPage(page, linkTo("#page-two"));
    // Found without turning, since the click on the outside link has left the page as it was.
    ASSERT_TRUE(inside);
    QTest::mouseClick(page.readerView(), Qt::LeftButton, {}, inside->toPoint());
    EXPECT_TRUE(processEventsUntil([&] { return page.controls().chapterTitle == lit("Page Two"); }));
    EXPECT_TRUE(page.errorBanner()->isHidden());
}

TEST_F(NativeReadPageReadingTest, TheRunningHeadOfASpreadNamesTheHeadingInForceOnItsFirstPage)
{
    // At this height the chapter's opening page ends just before the second scene.
    navigator_->resize(1400, 720);
    NativeReadPage& page = open(addTextBook());
    // A precondition for the rest: the halves of the view's width stand for the left and right
    // page only while there are two columns.
    ASSERT_EQ(page.controller().session()->settings().columns, 2) << "a wide window shows spreads";
    QString chapterFour;
    for (const QVariantMap& entry : page.controls().toc) {
        if (entry.value(lit("label")).toString().startsWith(lit("Chapter 4"))) {
            chapterFour = entry.value(lit("href")).toString();
        }
    }
    ASSERT_FALSE(chapterFour.isEmpty());
    runAwait(page.controller().goTo(chapterFour));
    settle();
    // The spread opens the chapter on its left page and begins a scene on its right one.
    const auto sceneHeading = [](const ReaderHit& hit) {
        return hit.point().node() && hit.point().node()->isText() && hit.point().node()->text().contains(lit("Scene 4.2"));
    };
    // The scans reach from 0.05 to 0.95 of the width, wider than the default, to take in more of
    // both pages. Finding the heading only on the right is what gives the title check its meaning,
    // since two headings then compete for it.
    ASSERT_FALSE(findOnPage(page, sceneHeading, 0.05, 0.5)) << "the left page holds no second scene";
    const std::optional<QPointF> scene = findOnPage(page, sceneHeading, 0.5, 0.95);
    ASSERT_TRUE(scene) << "the second scene's heading lies on the right page";
    EXPECT_TRUE(page.controls().chapterTitle.startsWith(lit("Chapter 4"))) << page.controls().chapterTitle.toStdString();
}

TEST_F(NativeReadPageReadingTest, ASearchHitNearTheFootOfThePageStaysClearOfTheSearchBar)
{
    NativeReadPage& page = open(addTextBook());
    page.showSearch(lit("lantern"));
    QWidget* sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    auto* results = sheet->findChild<ReaderSearchPage*>();
    // Waits for the end of the search and for at least five hits, so the steps below have several
    // positions on the page to meet.
    ASSERT_TRUE(processEventsUntil([&] { return !results->isSearching() && results->list()->count() > 4; }));
    // Closing the sheet after a search that found something leaves the search on, which the check
    // on the controls confirms before the bar is opened.
    static_cast<DefaultModalBottomSheet*>(sheet)->close();
    ASSERT_TRUE(processEventsUntil([&] { return !DefaultModalBottomSheet::openOver(&page); }));
    ASSERT_TRUE(page.controls().searching);
    page.controls().openSearchMenu();

    // Every hit the steps land on lies off the bar, the low ones by moving the bar up.
    bool low = false;
    // Never more steps than hits, so the index below stays in range and the stepping does not wrap
    // round to a hit already seen.
    const int steps = std::min<int>(12, static_cast<int>(page.controls().searchResults.size()));
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE(step);
        // Nothing is selected yet, so the first step lands on hit 0 and step n on hit n.
        const QString hit = page.controls().searchResults.at(step).value(lit("cfi")).toString();
        runTask(page.navigateSearchResult(1));
        // The highlight alone is not enough: the ranges must have been looked up too, or the loops
        // below would have nothing to test.
        ASSERT_TRUE(processEventsUntil([&] {
            return page.controller().searchHighlight() == hit && !page.controller().searchHitRanges().empty();
        }));
        settle();
        ASSERT_TRUE(page.searchMenu()->menuVisible());
        const QRectF bar = page.searchMenu()->panel()->geometry();
        // A hit can be drawn as several rectangles, for instance when it breaks across lines, and
        // each of them has to be clear of the bar.
        for (const SourceRange& range : page.controller().searchHitRanges()) {
            for (const auto& fragment : page.readerView()->displayPage()->fragments) {
                for (const QRectF& rect : fragment->selection(range)) {
                    EXPECT_FALSE(bar.intersects(rect));
                    // On a page 800 high this means a hit reaching below 600. The flag keeps the
                    // screenshot to the first such hit and proves at the end that the hard case
                    // came up at all.
                    if (rect.bottom() > page.height() - 200 && !low) {
                        low = true;
                        keepScreenshot(page, lit("search-hit-low"));
                    }
                }
            }
        }
    }
    EXPECT_TRUE(low) << "one of the hits lay where the bar stands at the foot";
}
