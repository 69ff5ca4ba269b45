/*
 * Opens the reading page's sheets over a text book, acts on them as a reader would, and checks
 * that the page's controls, its controller and the stored settings agree afterwards. Sheet,
 * submenu and page share one search state in the controls, so a test can close the sheet and go on
 * from the results it left there. Choices take effect through the event loop, so most checks wait
 * for a condition. Touches are blocked while a sheet is open, which is why tests close it before
 * they tap or turn the page.
 */
#include "app/generated/l10n.h"
#include "app/page_controller/read_page_controller.h"
#include "app/user_page/read_pages/edit_style_page.h"
#include "app/user_page/read_pages/native_text_rules_sheet.h"
#include "app/user_widget/style_preset_sheet.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/pc_reader_menu_action.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "app/user_widget/read_widget/reader_search_page.h"
#include "app/user_widget/reader_search_menu.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "app/user_widget/read_widget/theme_item.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/select_menu.h"
#include "tests/app/user_page/native_read_page_test_support.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/text_literal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

namespace {

} // namespace

// The reading page's sheets over a real book: the search with its submenu, and the style
// sheet with its background picture.
class NativeReadPageSheetsTest : public NativeReadPageFixture {
protected:
    // Waits for a sheet to open and answers null when none does in time, so callers have to check
    // the result.
    static DefaultModalBottomSheet* sheetOver(NativeReadPage& page)
    {
        DefaultModalBottomSheet* sheet = nullptr;
        processEventsUntil([&] { return (sheet = DefaultModalBottomSheet::openOver(&page)) != nullptr; });
        return sheet;
    }
    // Null stands both for no sheet and for a sheet with other content, so one assertion in the
    // caller covers the two.
    template <typename Content>
    static Content* contentOf(NativeReadPage& page)
    {
        DefaultModalBottomSheet* sheet = sheetOver(page);
        return sheet ? qobject_cast<Content*>(sheet->content()) : nullptr;
    }
    static void closeSheet(NativeReadPage& page)
    {
        DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(&page);
        ASSERT_NE(sheet, nullptr);
        sheet->close();
        // Waits until the page takes touches again, not merely until the sheet is out of sight, so
        // a tap right after this call reaches the page. It therefore suits the last open sheet,
        // not one stacked on another.
        ASSERT_TRUE(processEventsUntil([&] { return !page.controls().touchBlocked; }));
    }
    // Opens the search sheet, searches and waits for the stream to end.
    static ReaderSearchPage* search(NativeReadPage& page, const char* query)
    {
        page.showSearch();
        auto* sheet = contentOf<ReaderSearchPage>(page);
        // An ASSERT would need a function returning void, so the failure is recorded here and null
        // is returned for the caller to assert on.
        EXPECT_NE(sheet, nullptr);
        if (!sheet) {
            return nullptr;
        }
        // A sheet opened again still shows the last query, and typing would add to it.
        sheet->field()->clear();
        QTest::keyClicks(sheet->field(), lit(query));
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        EXPECT_TRUE(processEventsUntil([sheet] { return !sheet->isSearching(); }));
        return sheet;
    }
    // A setting with no stored value reads as an empty string, the default passed here, so tests
    // can compare a setting never made in the same way as one cleared.
    QString stored(const char* key) { return runTask(main().getData(lit(key), QString())); }
};

TEST_F(NativeReadPageSheetsTest, ASearchStreamsItsHitsAndAChosenHitIsJumpedToAndHighlighted)
{
    NativeReadPage& page = open(addTextBook());
    // Taken before the search, so the jump at the end can be told by a greater section index.
    const int firstSection = page.controller().session()->location()->sectionIndex;
    ReaderSearchPage* sheet = search(page, "Lantern");
    ASSERT_NE(sheet, nullptr);

    const QList<QVariantMap> hits = sheet->results();
    // Several hits are needed for the last one to lie in a later chapter than the page now open.
    ASSERT_GT(hits.size(), 5);
    EXPECT_EQ(page.controls().searchResults, hits) << "the page keeps what the sheet found";
    EXPECT_EQ(page.controls().searchQuery, lit("Lantern"));
    EXPECT_TRUE(page.controls().searching);
    EXPECT_EQ(sheet->list()->count(), hits.size());
    EXPECT_EQ(sheet->statusText(), S::texts().searchResultCount(hits.size()));
    for (const QVariantMap& hit : hits) {
        const QVariantMap excerpt = hit.value(lit("excerpt")).toMap();
        // Lowered before comparing, because the excerpt holds the word as the book writes it, with
        // or without a capital.
        EXPECT_EQ(excerpt.value(lit("match")).toString().toLower(), lit("lantern"));
        EXPECT_FALSE(hit.value(lit("cfi")).toString().isEmpty());
    }
    EXPECT_FALSE(page.controller().searchHighlight().has_value()) << "nothing is highlighted before a choice";

    // The last hit lies in a later chapter: choosing it jumps there, highlights it and
    // swaps the sheet for the search submenu.
    const int last = static_cast<int>(hits.size()) - 1;
    const QString location = hits.at(last).value(lit("cfi")).toString();
    // The list's own signal is emitted in place of a key or double click, so the row need not be
    // scrolled into view first.
    sheet->list()->itemActivated(sheet->list()->item(last));
    ASSERT_TRUE(processEventsUntil([&] { return !page.controls().touchBlocked; })) << "the sheet closed itself";
    EXPECT_EQ(page.controls().selectedSearchResult, last);
    EXPECT_EQ(page.controller().searchHighlight(), location);
    EXPECT_TRUE(page.controls().showSearchMenu);
    EXPECT_TRUE(page.searchMenu()->menuVisible());
    // The selected index and the highlight are set by the time the sheet has closed, but the move
    // to the hit's section is still under way and has to be awaited.
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().session()->location()->sectionIndex > firstSection; }));
    // A separate wait, since the marks can only be looked up for a page once the book has reached
    // it.
    ASSERT_TRUE(processEventsUntil([&] { return !page.controller().highlights().empty(); }))
        << "the hit is painted on its page";
    // Compares what the view was given to paint with what the controller holds, so marks that
    // never reached the view are noticed.
    EXPECT_EQ(page.readerView()->params().highlights->size(), page.controller().highlights().size());
    EXPECT_EQ(page.controls().searchResults, hits) << "closing after a choice keeps the results";
}

TEST_F(NativeReadPageSheetsTest, TheSearchSubmenuStepsThroughTheHitsWrappingAtBothEnds)
{
    NativeReadPage& page = open(addTextBook());
    ASSERT_NE(search(page, "lantern"), nullptr);
    closeSheet(page);
    // Cutting the results to five fixes where the wrapping happens, at 4 and 0, however many hits
    // the book has.
    QList<QVariantMap> five = page.controls().searchResults.mid(0, 5);
    ASSERT_EQ(five.size(), 5);
    page.controls().setSearchResults(lit("lantern"), five);

    struct Step {
        int selected;
        int step;
        int expected;
    };
    // The second row is the one plain wrapping gets wrong: (-1 - 1 + 5) % 5 is 3, while the last
    // hit is 4. Stepping back with nothing selected therefore needs a case of its own; stepping
    // forward does not, as -1 + 1 is already 0.
    const Step steps[] = {
        {-1, +1, 0},  // none selected: next is the first
        {-1, -1, 4},  // none selected: previous is the last
        {4, +1, 0},   // past the end
        {0, -1, 4},   // before the start
        {2, +1, 3},
        {2, -1, 1},
    };
    for (const Step& s : steps) {
        // The starting point is written directly, so each row stands alone and does not depend on
        // where the one before it ended.
        page.controls().selectedSearchResult = s.selected;
        runTask(page.navigateSearchResult(s.step));
        const QString location = five.at(s.expected).value(lit("cfi")).toString();
        EXPECT_EQ(page.controls().selectedSearchResult, s.expected) << s.selected << " by " << s.step;
        EXPECT_EQ(page.controller().searchHighlight(), location) << s.selected << " by " << s.step;
    }

    // The submenu's buttons do the same, and its cancel leaves the search.
    page.controls().selectedSearchResult = -1;
    page.menuRequest();
    ASSERT_TRUE(page.controls().showSearchMenu) << "a menu request while searching brings the submenu";
    // From no selection, next gives hit 0, and previous then wraps from 0 to 4, so the two clicks
    // cover both special cases through the buttons.
    page.searchMenu()->nextAction()->click();
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().selectedSearchResult == 0; }));
    page.searchMenu()->previousAction()->click();
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().selectedSearchResult == 4; }));
    // Both the cancel button and the panel's back button, "Cancel" too, leave the search.
    auto* back = page.searchMenu()->findChild<PcReaderMenuIconAction*>(lit("pc-reader-submenu-back-action"));
    ASSERT_NE(back, nullptr);
    // The texts come from the generated translations, so the check holds in whichever language the
    // test runs.
    EXPECT_EQ(back->toolTip(), S::texts().cancel());
    for (PcReaderMenuIconAction* leave : {page.searchMenu()->cancelAction(), back}) {
        // The first button has already emptied the search, so the second needs the results, a
        // highlighted hit and an open submenu put back before it has anything to leave.
        if (leave == back) {
            page.controls().setSearchResults(lit("lantern"), five);
            runTask(page.navigateSearchResult(1));
            page.menuRequest();
            ASSERT_TRUE(page.controls().showSearchMenu);
        }
        leave->click();
        EXPECT_FALSE(page.controls().searching) << leave->objectName().toStdString();
        EXPECT_TRUE(page.controls().searchResults.isEmpty()) << leave->objectName().toStdString();
        EXPECT_FALSE(page.controls().showSearchMenu) << leave->objectName().toStdString();
        EXPECT_FALSE(page.controller().searchHighlight().has_value()) << leave->objectName().toStdString();
    }

    // With no results the steps do nothing.
    runTask(page.navigateSearchResult(1));
    // The search was left just above, so the list is empty here; the selection must stay at -1 and
    // not become an index into nothing.
    EXPECT_EQ(page.controls().selectedSearchResult, -1);
}

// Wherever a hit lies on its page, the submenu that steps to it leaves its line in sight.
TEST_F(NativeReadPageSheetsTest, TheSearchSubmenuNeverCoversTheHitItStepsTo)
{
    // A wide window shows two pages side by side.
    navigator_->resize(1400, 900);
    NativeReadPage& page = open(addTextBook());
    ASSERT_NE(search(page, "lantern"), nullptr);
    // Closing keeps the results that were found, and the submenu works on those.
    closeSheet(page);
    page.menuRequest();
    ASSERT_TRUE(page.controls().showSearchMenu);
    const int count = static_cast<int>(page.controls().searchResults.size());
    // More than five hits are wanted so that they fall at different heights and on both pages of
    // the spread.
    ASSERT_GT(count, 5);
    NativeReaderView* view = page.readerView();

    // The search hit's boxes on the page the view shows, in the page's coordinates.
    auto hitBoxes = [&] {
        QList<QRect> boxes;
        if (const auto shown = view->displayPage()) {
            for (const SourceRange& range : page.controller().searchHitRanges()) {
                for (const auto& fragment : shown->fragments) {
                    for (const QRectF& r : fragment->selection(range)) {
                        // Moved from the view's coordinates to the page's, the same ones the
                        // panel's rectangle is given in below. Comparing them unmapped would be
                        // wrong wherever the view does not start at the page's corner.
                        boxes << QRect(view->mapTo(&page, r.toRect().topLeft()), r.toRect().size());
                    }
                }
            }
        }
        return boxes;
    };
    // Captured by reference, so a failure reported from inside the signal names the step under way
    // at that moment.
    QString step;
    int covers = 0;
    auto checkClear = [&](const char* when) {
        QWidget* panel = page.searchMenu()->panel();
        // A hidden panel covers nothing, and its last geometry must not count.
        if (!panel->isVisible()) {
            return;
        }
        const QRect covered(panel->mapTo(&page, QPoint()), panel->size());
        for (const QRect& box : hitBoxes()) {
            if (covered.intersects(box)) {
                // Counted and reported without stopping, so one run lists each covered hit with
                // its position.
                ++covers;
                ADD_FAILURE() << step.toStdString() << ", " << when << ": the hit at y " << box.y()
                              << " under the panel at y " << covered.y() << ".." << covered.bottom();
            }
        }
    };
    // Whenever the view shows a page, the page has placed the panel for it already: not
    // only once the step that moved the book has finished.
    QObject watching; // ends the watch with this test's scope; the page lives on until tear-down
    // The check runs inside the signal, before the step that moved the book goes on. A panel moved
    // only afterwards would be caught here even though the check after the step passes.
    QObject::connect(view, &NativeReaderView::pageShown, &watching, [&] { checkClear("as the page was shown"); });
    QSignalSpy shown(view, &NativeReaderView::pageShown);

    // Each hit as the submenu's "next" steps to it, then the first ones chosen in the sheet.
    const int chosen = std::min(count, 8);
    // With 20 hits, i runs from 0 to 27: 0 to 19 press "next" for hits 0 to 19, and 20 to 27
    // choose hits 0 to 7 in the sheet. Nothing is selected at the start, so the first "next" lands
    // on hit 0.
    for (int i = 0; i < count + chosen; ++i) {
        const int hit = i < count ? i : i - count;
        const QString location = page.controls().searchResults.at(hit).value(lit("cfi")).toString();
        step = (i < count ? lit("next to hit %1") : lit("hit %1 chosen")).arg(hit);
        // Counted before the action, because a page shown while the click is still being handled
        // must be included.
        const qsizetype shownBefore = shown.count();
        if (i < count) {
            page.searchMenu()->nextAction()->click();
        } else {
            page.showSearch();
            auto* sheet = contentOf<ReaderSearchPage>(page);
            ASSERT_NE(sheet, nullptr);
            // The reopened sheet has to list the kept results before a row is taken from it; until
            // then the item asked for might not exist.
            ASSERT_TRUE(processEventsUntil([&] { return sheet->list()->count() == count; }));
            sheet->list()->itemActivated(sheet->list()->item(hit));
            ASSERT_TRUE(processEventsUntil([&] { return !page.controls().touchBlocked; })) << step.toStdString();
        }
        // The selection and the highlight are checked before any waiting: they change with the
        // step itself, while the move of the book is still queued.
        ASSERT_EQ(page.controls().selectedSearchResult, hit) << step.toStdString();
        ASSERT_EQ(page.controller().searchHighlight(), location) << step.toStdString();
        // The step's move is queued on the controller's work: once work queued after it is
        // done, the move, and the marks looked up for the page it reached, are done too.
        const SharedFuture<void> moved = page.controller().run([]() -> QCoro::Task<> { co_return; });
        ASSERT_TRUE(processEventsUntil([&] { return moved.isDone(); })) << step.toStdString();
        // Another page, or the same page with the hit now marked: the view says so.
        ASSERT_TRUE(processEventsUntil([&] { return shown.count() > shownBefore; })) << step.toStdString();
        // Without a drawn hit there would be no boxes, and the check for covering would pass
        // without having tested anything.
        EXPECT_FALSE(hitBoxes().isEmpty()) << step.toStdString() << ": the hit is drawn on the page shown";
        checkClear("once the step was done");
        // Numbers are padded to two digits, so step 3 is saved as 03 and the pictures sort in the
        // order of the steps.
        keepScreenshot(*page.window(), lit("search-step-%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    EXPECT_EQ(covers, 0);
}

TEST_F(NativeReadPageSheetsTest, TurningAPageLeavesTheSearch)
{
    NativeReadPage& page = open(addTextBook());
    ASSERT_NE(search(page, "lantern"), nullptr);
    closeSheet(page);
    runTask(page.navigateSearchResult(1));
    // Makes sure there is a highlight to lose, or its absence after the turn would prove nothing.
    ASSERT_TRUE(page.controller().searchHighlight().has_value());
    // With the submenu out of the way, the arrow key goes to the page as an ordinary turn.
    page.controls().closeAllMenus();

    const QString before = where(page);
    QTest::keyClick(page.readerView(), Qt::Key_Right);
    ASSERT_TRUE(processEventsUntil([&] { return where(page) != before; }));
    EXPECT_FALSE(page.controls().searching);
    EXPECT_TRUE(page.controls().searchQuery.isEmpty());
    EXPECT_FALSE(page.controller().searchHighlight().has_value());
}

TEST_F(NativeReadPageSheetsTest, ClosingTheSearchSheetForgetsAFruitlessQueryAndKeepsFoundHits)
{
    NativeReadPage& page = open(addTextBook());
    ReaderSearchPage* sheet = search(page, "qqzzxx");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->results().isEmpty());
    EXPECT_EQ(sheet->statusText(), S::texts().noSearchResult());
    // The query is still held while the sheet is open, which shows that it is the closing that
    // forgets it.
    EXPECT_EQ(page.controls().searchQuery, lit("qqzzxx"));
    closeSheet(page);
    EXPECT_TRUE(page.controls().searchQuery.isEmpty());
    EXPECT_FALSE(page.controls().searching);

    sheet = search(page, "harbour");
    ASSERT_NE(sheet, nullptr);
    const QList<QVariantMap> hits = sheet->results();
    ASSERT_FALSE(hits.isEmpty());
    closeSheet(page);
    EXPECT_EQ(page.controls().searchQuery, lit("harbour"));
    EXPECT_EQ(page.controls().searchResults, hits);
    EXPECT_TRUE(page.controls().searching);

    // Opened again, the sheet shows the last search as it was.
    page.showSearch();
    sheet = contentOf<ReaderSearchPage>(page);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->field()->text(), lit("harbour"));
    // No key is pressed in the reopened sheet, so the hits it shows come from the page's kept
    // search and not from a new one.
    EXPECT_EQ(sheet->results(), hits);
    EXPECT_EQ(sheet->list()->count(), hits.size());

    // Clearing the field clears the page's search too.
    sheet->field()->clear();
    // Checked without waiting: the page's search is emptied as part of the change to the field,
    // not by a later event.
    EXPECT_TRUE(page.controls().searchQuery.isEmpty());
    EXPECT_TRUE(page.controls().searchResults.isEmpty());
    EXPECT_FALSE(page.controls().searching);
    closeSheet(page);
}

TEST_F(NativeReadPageSheetsTest, WhileAnySheetIsOpenTapsTurnNoPageAndPrefetchingRests)
{
    NativeReadPage& page = open(addTextBook());
    // Each opener is kept as a function and run inside the loop, so one sheet is open at a time
    // and all three go through the same checks. The contents come from a swipe action, the other
    // two from the buttons of the reading menu.
    const std::pair<const char*, std::function<void()>> sheets[] = {
        {"contents", [&page] { runTask(page.swipeAction(ReaderSwipeAction::toc)); }},
        {"search", [&page] { page.menu()->findChild<PcReaderMenuIconAction*>(lit("searchInBook"))->click(); }},
        {"style", [&page] { page.menu()->findChild<PcReaderMenuAction*>(lit("styleEdit"))->click(); }},
    };
    for (const auto& [name, openSheet] : sheets) {
        openSheet();
        ASSERT_NE(sheetOver(page), nullptr) << name;
        EXPECT_TRUE(page.controls().touchBlocked) << name;
        EXPECT_TRUE(page.controller().session()->prefetchPaused()) << name;
        const QString before = where(page);
        // The same tap is repeated after the sheet is closed, where it must turn the page. That
        // second tap shows that the first was blocked and did not simply land on a spot that never
        // turns.
        click(page, 0.9);
        settle();
        EXPECT_EQ(where(page), before) << name << ": a tap under the sheet turns nothing";
        closeSheet(page);
        // A page turn pauses prefetching of its own while it runs; the sheet's pause must end.
        EXPECT_TRUE(processEventsUntil([&] { return !page.controller().session()->prefetchPaused(); })) << name;
        click(page, 0.9);
        EXPECT_TRUE(processEventsUntil([&] { return where(page) != before; })) << name << ": taps turn again";
        // Waits for the turn's own pause to end, so that the next round's check sees the pause of
        // its sheet and not one left from this turn.
        EXPECT_TRUE(processEventsUntil([&] { return !page.controller().session()->prefetchPaused(); })) << name;
    }
}

TEST_F(NativeReadPageSheetsTest, TheStyleSheetStoresEachChoice)
{
    NativeReadPage& page = open(addTextBook());
    page.showStyle();
    EditStylePage* editor = contentOf<EditStylePage>(page);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->tag(), page.tag());
    // Looks the row up by its name at each call. The result is null when there is no such row or
    // when it is of another kind, so callers assert before using it.
    const auto selection = [editor](const char* key) {
        return qobject_cast<SelectionSettingsItem*>(editor->row(lit("style-") + lit(key)));
    };
    ASSERT_NE(selection("pageAnimMode"), nullptr);
    // The starting values are checked first: no animation and tap to turn switched on. Both are
    // changed below, so the stored results cannot be mere defaults.
    EXPECT_EQ(selection("pageAnimMode")->menu()->selected().toString(), lit("none"));
    auto* tapToTurn = qobject_cast<SwitchSettingsItem*>(editor->row(lit("style-tapToTurnPage")));
    ASSERT_NE(tapToTurn, nullptr);
    EXPECT_TRUE(tapToTurn->toggle()->isChecked());
    settle();
    keepScreenshot(*page.window(), lit("style-appearance"));
    editor->tabs()->setCurrentIndex(1);
    settle();
    keepScreenshot(*page.window(), lit("style-typography"));
    // Back to the first tab, where the rows and the palette used from here on are.
    editor->tabs()->setCurrentIndex(0);

    // Rows of the background and page groups, the reader's own among them.
    const struct {
        const char* value;
        const char* key;
    } choices[] = {
        {"slide", "pageAnimMode"},
        {"followMenu", "showTopInfoBar"},
        {"false", "showBottomInfoBar"},
        {"rtl", "nativeReadDirection"},
        {"stretch", "bgImageFillMode"},
    };
    for (const auto& choice : choices) {
        SelectionSettingsItem* row = selection(choice.key);
        ASSERT_NE(row, nullptr) << choice.key;
        // The menu's signal is emitted directly, so no popup has to be opened. Values are compared
        // as strings, with "false" spelled out, because that is how they are read back from the
        // store.
        emit row->menu()->picked(QVariant(lit(choice.value)));
        EXPECT_TRUE(processEventsUntil([&] { return stored(choice.key) == lit(choice.value); })) << choice.key;
    }
    // Switching a bar keeps the page's margins as they were.
    EXPECT_EQ(stored("nativeBodyTop").toDouble(), page.controller().stylePadding().number(lit("nativeBodyTop")));

    // The palette replaces the old theme list: a tap on a swatch stores its theme.
    QList<ThemeItem*> swatches;
    // The swatches may appear after the sheet has opened, so the list is fetched again at each
    // poll until at least three are there.
    ASSERT_TRUE(processEventsUntil([&] { return (swatches = editor->appearance()->findChildren<ThemeItem*>()).size() >= 3; }));
    // The swatch is told by its translated tooltip, not by its place in the palette, so the order
    // of the themes is free to change.
    const auto grey = std::find_if(swatches.begin(), swatches.end(), [](ThemeItem* item) { return item->toolTip() == S::texts().grey(); });
    ASSERT_NE(grey, swatches.end());
    QTest::mouseClick(*grey, Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return stored("readTheme") == lit("grey"); }));
    // Storing the theme and applying it to the page are separate effects, so each has its own
    // wait.
    EXPECT_TRUE(processEventsUntil([&] { return page.controls().themeUniqueId == lit("grey"); }));

    qobject_cast<SwitchSettingsItem*>(editor->row(lit("style-tapToTurnPage")))->toggle()->click();
    // The choice has to be stored before the sheet is closed, or the tap below could still be
    // taken under the old setting.
    ASSERT_TRUE(processEventsUntil([&] { return stored("tapToTurnPage") == lit("false"); }));
    closeSheet(page);
    const QString before = where(page);
    click(page, 0.9);
    settle();
    EXPECT_EQ(where(page), before) << "without tap to turn the side opens the menu";
    EXPECT_TRUE(page.controls().showReadMenu);
}

TEST_F(NativeReadPageSheetsTest, APickedBackgroundIsCopiedInAndACancelledPickChangesNothing)
{
    NativeReadPage& page = open(addTextBook());
    // A directory of its own, apart from the documents, so a file found among the backgrounds can
    // only be a copy. It is deleted when the test ends.
    QTemporaryDir outside;
    // The capitals in the extension are on purpose: the stored name is expected to end in ".png",
    // so the extension has to be lowered on the way in.
    const QString picture = outside.filePath(lit("Paper.PNG"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture, "PNG"));
    QString picked;
    // The answer is captured by reference and read at each call, so one hook serves the cancelled
    // pick first and the real one once the variable is filled.
    page.pickImage = [&picked] { return picked; };
    const QDir backgrounds(documents() + lit("/backgrounds"));

    page.showStyle();
    EditStylePage* editor = contentOf<EditStylePage>(page);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->removeBackgroundButton(), nullptr) << "nothing to clear yet";

    // Cancelled: nothing copied, nothing stored.
    editor->pickBackgroundButton()->click();
    // There is no condition to wait for when nothing should happen, so the event loop is given
    // time for a wrong copy or store to show itself.
    settle();
    EXPECT_EQ(stored("bgImagePath"), QString());
    EXPECT_TRUE(backgrounds.entryList(QDir::Files).isEmpty());

    picked = picture;
    editor->pickBackgroundButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !page.controller().backgroundImagePath().isEmpty(); }));
    const QString path = stored("bgImagePath");
    EXPECT_TRUE(path.startsWith(lit("backgrounds/reader_"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(lit(".png"))) << path.toStdString();
    const QString copy = documents() + lit("/") + path;
    // The setting keeps a path relative to the documents, while the controller gives the full one:
    // "backgrounds/reader_..." is stored, and the documents directory is put before it.
    EXPECT_EQ(page.controller().backgroundImagePath(), copy);
    QFile a(picture);
    QFile b(copy);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // Compared byte for byte, which shows that the file was copied as it is and not decoded and
    // saved again.
    EXPECT_EQ(a.readAll(), b.readAll());
    EXPECT_TRUE(QFile::exists(picture)) << "the picked file stays where it was";
    ASSERT_TRUE(processEventsUntil([&] { return editor->removeBackgroundButton() != nullptr; }))
        << "the editor follows the new background";
    ASSERT_TRUE(processEventsUntil([&] { return !page.readerView()->backgroundPicture().isNull(); }))
        << "the page paints the picture behind the text";
    // The picture was filled with one colour, so a single pixel is enough to tell that this file
    // is the one painted.
    EXPECT_EQ(page.readerView()->backgroundPicture().pixel(0, 0), QColor(Qt::darkCyan).rgb());

    // The button is asked for again at each use, as it exists only while there is a background to
    // remove.
    editor->removeBackgroundButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return page.controller().backgroundImagePath().isEmpty(); }));
    EXPECT_EQ(stored("bgImagePath"), QString());
    EXPECT_TRUE(processEventsUntil([&] { return page.readerView()->backgroundPicture().isNull(); }));
    EXPECT_TRUE(processEventsUntil([&] { return editor->removeBackgroundButton() == nullptr; }));
    closeSheet(page);
}

TEST_F(NativeReadPageSheetsTest, TheStyleEditorIgnoresControllerNewsThatLeaveTheBackgroundAlone)
{
    NativeReadPage& page = open(addTextBook());
    page.showStyle();
    EditStylePage* editor = contentOf<EditStylePage>(page);
    ASSERT_NE(editor, nullptr);
    // The number of refreshes so far is the baseline, since opening the editor may have caused
    // some already.
    const int refreshes = editor->refreshes();
    emit page.controller().changed();
    // A real style refresh follows the bare signal, so the editor is tried with the kind of news
    // that comes from any style change while the background stays the same.
    runAwait(page.controller().refreshStyle());
    // Gives a refresh that was only queued the time to run; the count compared too early would
    // miss it.
    settle();
    EXPECT_EQ(editor->refreshes(), refreshes);
    closeSheet(page);
}

TEST_F(NativeReadPageSheetsTest, TheStyleSheetReachesTheTextRulesAndTheStylePresets)
{
    NativeReadPage& page = open(addTextBook());
    ReaderTextRule rule;
    rule.id = lit("lantern");
    rule.name = lit("Lantern");
    rule.pattern = lit("Lantern");
    rule.replacement = lit("Lamp");
    // Saved before the style sheet opens, so the rules sheet finds the rule when it loads. Saving
    // does not switch it on; the test does that in the sheet.
    runTask(NativeTextRulesService(main(), NativeTextRuleFonts()).save({rule}));
    page.showStyle();
    EditStylePage* editor = contentOf<EditStylePage>(page);
    ASSERT_NE(editor, nullptr);

    QTest::mouseClick(editor->row(lit("style-typography-text-rules")), Qt::LeftButton);
    NativeTextRulesSheet* rules = nullptr;
    // The style sheet is on top until the rules sheet opens, and its content fails the cast, which
    // keeps the wait going. The content is tested for null before it is asked whether it has
    // loaded.
    ASSERT_TRUE(processEventsUntil([&] {
        DefaultModalBottomSheet* top = DefaultModalBottomSheet::openOver(&page);
        rules = top ? qobject_cast<NativeTextRulesSheet*>(top->content()) : nullptr;
        return rules && rules->isLoaded();
    }));
    EXPECT_EQ(DefaultModalBottomSheet::openOver(&page)->title(), S::texts().nativeTextRules());
    // Switched on, the rule reaches the open book's layout; the sheet settles without an error.
    rules->setRuleEnabled(lit("lantern"), true);
    // Both conditions are needed: the rule may be listed as enabled while the layout is still
    // being redone, and an error would be known only once the sheet is no longer busy.
    ASSERT_TRUE(processEventsUntil([&] { return !rules->isBusy() && rules->enabledIds() == QStringList{lit("lantern")}; }));
    EXPECT_FALSE(rules->error()) << rules->error().value_or(QString()).toStdString();
    // Closed directly and not through closeSheet, which waits for touches to be allowed again: the
    // style sheet is still open underneath.
    DefaultModalBottomSheet::openOver(&page)->close();
    drainEvents();

    // The editor is still valid here because its sheet stayed open below the rules sheet.
    QTest::mouseClick(editor->row(lit("style-presets")), Qt::LeftButton);
    StylePresetSheet* presets = nullptr;
    // The same kind of wait as for the rules: poll whichever sheet is on top until it holds the
    // presets and they have loaded.
    ASSERT_TRUE(processEventsUntil([&] {
        DefaultModalBottomSheet* top = DefaultModalBottomSheet::openOver(&page);
        presets = top ? qobject_cast<StylePresetSheet*>(top->content()) : nullptr;
        return presets && presets->isLoaded();
    }));
    EXPECT_FALSE(presets->isSelectionMode());
    DefaultModalBottomSheet::openOver(&page)->close();
    drainEvents();
    // Only the style sheet is left now, so the helper that waits for the page to take touches
    // again can be used.
    closeSheet(page);
}
