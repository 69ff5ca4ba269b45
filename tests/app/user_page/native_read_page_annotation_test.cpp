/*
 * Drives the menu that appears over a selected passage and checks what its buttons leave behind in
 * the Annotations table, the page's controls, the clipboard and the address handed to the browser.
 * Each test opens a book through the fixture, selects text with selectOnPage and works on the menu
 * that comes back. Stores run on a chain kept by the page's controls, so settleStores has to come
 * between a tap and reading the rows with stored. The last test goes through three languages and
 * measures the menu's entries against the card of the selection bubble.
 */
#include "app/database_controller/database_controller.h"
#include "app/generated/l10n.h"
#include "app/page_controller/native_read_page_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/user_page/native_read_page.h"
#include "app/user_page/translate_page.h"
#include "app/user_widget/choice_button.h"
#include "app/user_page/read_pages/annotation_menu.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/read_widget/reader_selection_bubble.h"
#include "platform/locale_code.h"
#include "platform/shared_future.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/layout/reader_selection_bubble/reader_selection_bubble_layout.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "tests/app/user_page/native_read_page_test_support.h"
#include "tests/support/keep_screenshot.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>

namespace {

QString annotationText(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// The annotation menu over a selection of a real book, storing into the real library.
class AnnotationMenuTest : public NativeReadPageFixture {
protected:
    // Selects the current page's first text and waits for the menu.
    AnnotationMenu* selectOnPage(NativeReadPage& page)
    {
        // The range comes from the fragments of the page the session holds now, so the helper
        // works wherever the test has gone.
        NativeReaderSession* session = page.controller().session();
        const std::optional<SourceRange> range = fragmentRange(session->page()->fragments);
        // An ASSERT macro needs a function that returns void, so a missing range is recorded here
        // and handed on as nullptr; the callers stop on it with ASSERT_NE.
        EXPECT_TRUE(range);
        if (!range) {
            return nullptr;
        }
        // Awaited to the end, because the flag is read straight after it.
        runAwait(page.controller().select(session->select(*range)));
        EXPECT_TRUE(page.controls().showAnnotationMenu);
        settle();
        // Looked up again for every selection; callers take the new pointer instead of keeping the
        // one from an earlier selection.
        return page.findChild<AnnotationMenu*>();
    }
    static void settleStores(NativeReadPage& page)
    {
        // A tap or keystroke returns before its store is done. Reading the table without waiting
        // for the chain could find the state before the tap.
        runAwait(page.controls().annotationChain());
        drainEvents();
    }
    // The library holds this one book.
    SqlRows stored(const NativeReadPage&)
    {
        // The query has no filter: the number of rows is part of what the tests check, so a second
        // row left by a change of type would show up.
        auto db = runTask(DatabaseController::instance().database());
        return runTask(db->rawQuery(QStringLiteral("SELECT type, color, note FROM Annotations")));
    }
};

// The cases share one open page and differ in their taps, so each clears the table and selects
// afresh before it starts.
TEST_F(AnnotationMenuTest, TypeAndColourChoicesStoreAnAnnotationOnlyWhileATypeIsChosen)
{
    NativeReadPage& page = open(addTextBook());
    // Unscoped, so the names fit bare into the table below. They stand for tile positions in the
    // two choosers, which the switch spells out.
    enum Tap { type0, type1, transparent, green, blue };
    const struct {
        const char* name;
        std::vector<Tap> taps;
        const char* type; // nullptr: nothing stored
        const char* colour;
    } cases[] = {
        {"highlight at once, in yellow", {type0}, "highlight", "yellow"},
        {"underline", {type1}, "underline", "yellow"},
        {"the chosen type tapped again deletes", {type0, type0}, nullptr, nullptr},
        {"transparent on a fresh selection is a highlight", {transparent}, "highlight", "transparent"},
        {"a colour alone stores nothing", {green}, nullptr, nullptr},
        {"a colour then a type", {green, type1}, "underline", "green"},
        {"a type then a hex colour", {type0, blue}, "highlight", "#2196f3"},
        {"switching the type keeps one row", {type0, type1}, "underline", "yellow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = runTask(DatabaseController::instance().database());
        // Emptied directly in the database, so a row from the case before is not counted in this
        // one. The new selection must then start without a type and in yellow, whatever colour the
        // last case ended with.
        runTask(db->rawQuery(QStringLiteral("DELETE FROM Annotations")));
        AnnotationMenu* menu = selectOnPage(page);
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(page.controls().annotationType) << "a fresh selection has no type";
        EXPECT_EQ(page.controls().annotationColor, annotationText("yellow"));
        for (Tap tap : c.taps) {
            // Tiles are tapped by index: in the colour chooser 0 is transparent, 2 is green and 3
            // is the hex colour. Reordering the tiles changes what these cases test.
            switch (tap) {
            case type0: menu->typeChooser()->tap(0); break;
            case type1: menu->typeChooser()->tap(1); break;
            case transparent: menu->colourChooser()->tap(0); break;
            case green: menu->colourChooser()->tap(2); break;
            case blue: menu->colourChooser()->tap(3); break;
            }
            // Waited for after each tap, so the second tap of a pair meets the stored result of
            // the first: in the deleting case there is already a row to delete.
            settleStores(page);
        }
        const SqlRows rows = stored(page);
        // With no type expected the table must be empty, and the row checks below are skipped
        // because front() needs a row.
        if (!c.type) {
            EXPECT_TRUE(rows.isEmpty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.front().value(annotationText("type")).toString(), annotationText(c.type));
        EXPECT_EQ(rows.front().value(annotationText("color")).toString(), annotationText(c.colour));
        EXPECT_EQ(page.controls().annotations.size(), 1) << "the page's list follows";
    }
    // The stored annotation is painted on the page.
    EXPECT_TRUE(processEventsUntil([&] { return !page.controller().highlights().empty(); }));
}

// A note needs an annotation to belong to, so the test looks for the stored highlight before it
// types a letter, and for the complete text afterwards.
TEST_F(AnnotationMenuTest, ANoteFirstMakesAHighlightAndFiftyQuickEditsLandInOrder)
{
    NativeReadPage& page = open(addTextBook());
    AnnotationMenu* menu = selectOnPage(page);
    ASSERT_NE(menu, nullptr);
    menu->button(annotationText("annotation-note"))->click();
    AnnotationNoteEditor* editor = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        // The sheet does not have to be there right after the click, so it is looked up on each
        // pass. The cast keeps a sheet with other content from passing as the editor.
        DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(&page);
        editor = sheet ? qobject_cast<AnnotationNoteEditor*>(sheet->content()) : nullptr;
        return editor != nullptr;
    }));
    EXPECT_EQ(DefaultModalBottomSheet::openOver(&page)->title(), S::texts().editNote());
    EXPECT_TRUE(page.controls().touchBlocked) << "the page takes no input under the editor";
    settleStores(page);
    SqlRows rows = stored(page);
    ASSERT_EQ(rows.size(), 1) << "the note belongs to a highlight stored first";
    EXPECT_EQ(rows.front().value(annotationText("type")).toString(), annotationText("highlight"));
    EXPECT_EQ(rows.front().value(annotationText("color")).toString(), annotationText("yellow"));
    EXPECT_EQ(editor->field()->placeholderText(), S::texts().noteHint());

    // Fifty keystrokes without waiting: each version is stored in turn, the last one wins.
    QString typed;
    for (int i = 0; i < 50; ++i) {
        // The letters run from a to z and start again: i = 25 gives z, i = 26 gives a, and the
        // last, i = 49, gives x. Each version is one letter longer, so an older one stored last
        // would differ from the typed text.
        const QChar letter(u'a' + i % 26);
        typed += letter;
        QTest::keyClick(editor->field(), letter.toLatin1());
    }
    // The controls hold the full text at once, before the stores have settled; the row is compared
    // only after the wait.
    EXPECT_EQ(page.controls().annotationNote, typed);
    settleStores(page);
    rows = stored(page);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().value(annotationText("note")).toString(), typed);
    DefaultModalBottomSheet::openOver(&page)->close();
    // The closing is waited out through this flag, so the next selection is made on a page that
    // takes input again.
    ASSERT_TRUE(processEventsUntil([&] { return !page.controls().touchBlocked; }));

    // Chosen again, the passage brings its note back into the editor.
    menu = selectOnPage(page);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(page.controls().annotationNote, typed);
}

TEST_F(AnnotationMenuTest, WebSearchAddressesEncodeTheTextAsAComponent)
{
    // A space becomes %20 and a plus in the text becomes %2B, so "a+b" cannot be read back as "a
    // b". The apostrophe, the brackets and the exclamation mark stay as they are.
    const struct {
        const char* engine;
        const char* text;
        const char* address; // nullptr: no address
    } cases[] = {
        {"bing", "tide lamp", "https://www.bing.com/search?q=tide%20lamp"},
        {"google", "salt & pepper", "https://www.google.com/search?q=salt%20%26%20pepper"},
        {"baidu", "灯塔 light", "https://www.baidu.com/s?wd=%E7%81%AF%E5%A1%94%20light"},
        {"google", "a+b=c?#d/e", "https://www.google.com/search?q=a%2Bb%3Dc%3F%23d%2Fe"},
        {"bing", "it's (fine)!", "https://www.bing.com/search?q=it's%20(fine)!"},
        {"duck", "tide", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Static, so the table runs without a page. An engine name it does not know, such as
        // "duck", gives no address at all.
        const std::optional<QUrl> url = AnnotationMenu::searchAddress(annotationText(c.engine), annotationText(c.text));
        if (!c.address) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        // The fully encoded form is needed here: the default form of toString may show %20 as a
        // space and hide the difference under test.
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), annotationText(c.address));
    }

    // Through the menu, with the engine setting.
    NativeReadPage& page = open(addTextBook());
    // Written after the page has opened, so the menu cannot rely on a value taken while the page
    // was opening.
    runTask(main().putData(annotationText("searchEngine"), annotationText("google")));
    AnnotationMenu* menu = selectOnPage(page);
    ASSERT_NE(menu, nullptr);
    UrlOpener browser;
    // Takes https addresses in place of a browser. The handler points to a local object, so it is
    // removed right after the click, which also means the address has to be opened within click()
    // itself.
    QDesktopServices::setUrlHandler(annotationText("https"), &browser, "open");
    menu->button(annotationText("annotation-search"))->click();
    QDesktopServices::unsetUrlHandler(annotationText("https"));
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_TRUE(browser.opened.front().toString().startsWith(annotationText("https://www.google.com/search?q=")))
        << browser.opened.front().toString().toStdString();
    EXPECT_EQ(browser.opened.front(), AnnotationMenu::searchAddress(annotationText("google"), page.controls().selectedText));
    EXPECT_TRUE(page.controls().showAnnotationMenu) << "the menu stays open";
}

TEST_F(AnnotationMenuTest, CopyClosesOnlyOverItsOwnSelectionAndTranslateOpensItsSheet)
{
    NativeReadPage& page = open(addTextBook());
    AnnotationMenu* menu = selectOnPage(page);
    ASSERT_NE(menu, nullptr);
    keepScreenshot(page, annotationText("annotation-menu"));
    EXPECT_TRUE(page.readerView()->selectionBubble()->card()) << "the menu shows in the bubble";
    // Kept now, because the copy further down must still deliver this text after the selection's
    // location has changed.
    const QString text = page.controls().selectedText;

    menu->button(annotationText("annotation-translate"))->click();
    TranslatePage* translate = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(&page);
        translate = sheet ? qobject_cast<TranslatePage*>(sheet->content()) : nullptr;
        return translate != nullptr;
    }));
    EXPECT_EQ(translate->originalField()->toPlainText(), text);
    EXPECT_EQ(DefaultModalBottomSheet::openOver(&page)->title(), S::texts().translate());
    DefaultModalBottomSheet::openOver(&page)->close();
    ASSERT_TRUE(processEventsUntil([&] { return !page.controls().touchBlocked; }));
    EXPECT_TRUE(page.controls().showAnnotationMenu) << "translate leaves the menu open";

    // The selection changed meanwhile: the copy goes out, the menu stays.
    page.controls().selectionLocation = annotationText("elsewhere");
    // Cleared first, so the text found below comes from this copy.
    QGuiApplication::clipboard()->clear();
    runTask(menu->copy());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_TRUE(page.controls().showAnnotationMenu);
    EXPECT_TRUE(page.controller().session()->selection());

    // Selecting again replaces the made-up location, so this copy runs over its own selection and
    // both the menu and the selection go.
    menu = selectOnPage(page);
    ASSERT_NE(menu, nullptr);
    runTask(menu->copy());
    EXPECT_FALSE(page.controls().showAnnotationMenu);
    EXPECT_FALSE(page.controller().session()->selection());

    // The copy closed the menu, so the close button needs a new selection to work on.
    menu = selectOnPage(page);
    ASSERT_NE(menu, nullptr);
    menu->button(annotationText("annotation-close"))->click();
    EXPECT_FALSE(page.controls().showAnnotationMenu);
    EXPECT_FALSE(page.controller().session()->selection());
    EXPECT_TRUE(stored(page).isEmpty()) << "nothing was annotated";
}

// The selection card is at most 350 wide: every type, colour and action of the menu shows
// whole inside it, in the languages whose words run longest.
TEST_F(AnnotationMenuTest, EveryEntryShowsWholeInsideTheSelectionCard)
{
    // Added once and opened again in each language, so every page is built after its texts have
    // been loaded.
    const Book book = addTextBook();
    for (const char* language : {"en", "ja", "zh"}) {
        SCOPED_TRACE(language);
        runAwait(S::load(LocaleCode(QString::fromLatin1(language))));
        NativeReadPage& page = open(book);
        AnnotationMenu* menu = selectOnPage(page);
        ASSERT_NE(menu, nullptr);
        keepScreenshot(page, annotationText("annotation-menu-whole-") + QString::fromLatin1(language));
        const std::optional<QRectF> card = page.readerView()->selectionBubble()->card();
        ASSERT_TRUE(card);
        EXPECT_LE(card->width(), ReaderSelectionBubbleLayout::maxCardWidth);
        // Rounds outwards to whole pixels: a card from 10.4 to 359.6 counts as 10 to 360, so an
        // entry at its edge does not fail over a fraction.
        const QRect inside = card->toAlignedRect();
        // ASSERT_NE leaves only this lambda, not the test. The loops go on after a missing entry,
        // which is why the button is tested for null again below.
        const auto whole = [&](QWidget* entry, const QString& what) {
            ASSERT_NE(entry, nullptr) << what.toStdString();
            EXPECT_TRUE(entry->isVisible()) << what.toStdString();
            // Moved into the reader view's coordinates before the comparison with the card; mapTo
            // needs the view to be an ancestor of the entry.
            const QRect shown(entry->mapTo(page.readerView(), QPoint(0, 0)), entry->size());
            EXPECT_TRUE(inside.contains(shown)) << what.toStdString() << " lies outside the card";
        };
        for (int i = 0; i < 2; ++i) {
            whole(menu->typeChooser()->tile(i), QStringLiteral("type %1").arg(i));
        }
        // The number of colours comes from the menu, so a new colour is covered by itself. The two
        // types above and the button names below are fixed lists that must be extended by hand.
        for (int i = 0; i < int(AnnotationMenu::colours().size()); ++i) {
            whole(menu->colourChooser()->tile(i), QStringLiteral("colour %1").arg(i));
        }
        for (const char* name : {"annotation-copy", "annotation-search", "annotation-translate", "annotation-note", "annotation-close"}) {
            QToolButton* button = menu->button(annotationText(name));
            whole(button, annotationText(name));
            if (button) {
                // Lying inside the card is not enough: a squeezed button would still cut its
                // label, so the text is measured in the button's own font.
                EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width()) << name << " is cut";
            }
        }
        EXPECT_TRUE(menu->findChildren<QScrollBar*>().isEmpty() ||
                    std::none_of(menu->findChildren<QScrollBar*>().cbegin(), menu->findChildren<QScrollBar*>().cend(),
                                 [](QScrollBar* bar) { return bar->isVisible(); }))
            << "no entry hides behind a scroll bar";
        // The page is closed and taken off the navigator before the next language opens its own.
        runAwait(page.close());
        navigator_->pop();
        drainEvents();
    }
    // The loaded texts are shared by the whole process, so English is put back for the tests that
    // follow.
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
}
