/*
 * Drives the EPUB reading page with keys, clicks, wheel signals, menus, links and the automatic
 * page turn, then checks what is on screen and what the Books table keeps. The fixture tests add a
 * book and open it through BookOpenService. The session's location string stands for the place: a
 * test notes it, sends an input and runs the event loop until it changes. Saving runs in
 * coroutines, so after a page is closed or popped the tests poll lastRead instead of reading it
 * once. The last test needs no page and checks only the wording of error texts.
 */
#include "app/user_page/native_read_page.h"

#include "app/errors/reader_error_text.h"
#include "app/database_controller/database_controller.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/ui/reader_loading_overlay.h"
#include "app/user_page/reader_page_turn_keyboard_listener.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/model/reader_scroll_position.h"
#include "platform/animation_clock.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "tests/app/user_page/native_read_page_test_support.h"
#include "tests/support/auto_sync_recorder.h"
#include "tests/support/text_literal.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace {

// The place stored for `bookId`, as a sync run starting now would upload it.
QCoro::Task<> readStoredPlace(qint64 bookId, QString* place, bool* read)
{
    // Both results go out through pointers, so the caller's variables must outlive the coroutine.
    // The flag is set last: a test that polls it finds the place already filled in. A book without
    // a row gives an empty place, not a failure.
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->query(QStringLiteral("Books"), QStringLiteral("book_id = ?"), sqlArgs(bookId));
    *place = rows.isEmpty() ? QString() : rows.front().value(QStringLiteral("lastRead")).toString();
    *read = true;
}

} // namespace

// The text reading page over a real EPUB in a real library: opened from the library the
// way the book opener does it, turned by every input, closed and opened again.
class NativeReadPageTest : public NativeReadPageFixture {
protected:
    // Runs the input and waits for the place to move off `before` (or for a deadline to
    // show that it never does).
    static bool movedFrom(NativeReadPage& page, const QString& before)
    {
        // The return value is the result of the wait: false means the place was still the same
        // after 60 seconds. Callers therefore wrap it in ASSERT_TRUE.
        return processEventsUntil([&] { return where(page) != before; }, std::chrono::seconds(60));
    }
    // Sends one wheel event to the middle of the view, synchronously. The angle is in eighths of a
    // degree, so -120 is one 15 degree notch of an ordinary mouse wheel, turned towards the user.
    // The pixel delta stays empty, as with a wheel that reports only angles.
    void wheel(NativeReadPage& page, int angle)
    {
        QWidget* view = page.readerView();
        const QPoint centre(view->width() / 2, view->height() / 2);
        QWheelEvent event(centre, view->mapToGlobal(centre), {}, QPoint(0, angle), Qt::NoButton, {}, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(view, &event);
    }
};

TEST_F(NativeReadPageTest, ABookOpensFromTheLibraryTurnsByEveryInputAndReopensAtTheSamePlace)
{
    const Book book = addTextBook();
    NativeReadPage& page = open(book);
    // Split at underscores, the tag is "native", "reader", the book id and a remainder. The
    // remainder is copied from the tag itself, so only the prefix is really compared: for book 7
    // it must be "native_reader_7_".
    EXPECT_EQ(page.tag(), lit("native_reader_%1_").arg(book.bookId) + page.tag().section(QLatin1Char('_'), 3));
    EXPECT_FALSE(page.loadingOverlay()->shown()) << "the cover gives way to the page";
    EXPECT_EQ(page.controls().pageInChapter, 1);

    // Right arrow: one page; holding it (repeats) turns no more.
    QString before = where(page);
    // keyClick sends a press and a release that are not marked as repeats, so this counts as a
    // fresh key press.
    QTest::keyClick(page.readerView(), Qt::Key_Right);
    ASSERT_TRUE(movedFrom(page, before));
    before = where(page);
    for (int i = 0; i < 5; ++i) {
        // The last argument marks the event as an auto-repeat, which is what a held key produces.
        // QTest::keyClick cannot set it, so the event is built by hand.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(page.readerView(), &repeat);
    }
    // A check that nothing happened means something only after the queued work has run. Without
    // this, a turn still under way would go unnoticed.
    settle();
    EXPECT_EQ(where(page), before) << "key repeats turn nothing";
    QTest::keyClick(page.readerView(), Qt::Key_Left);
    ASSERT_TRUE(movedFrom(page, before));

    // The right third of the page turns forward, the left third back.
    before = where(page);
    click(page, 0.9);
    ASSERT_TRUE(movedFrom(page, before));
    before = where(page);
    click(page, 0.1);
    ASSERT_TRUE(movedFrom(page, before));

    // A burst of wheel signals turns one page; after a pause the next one turns again.
    qint64 now = 1000;
    // The wheel lock reads its time from this clock, so the test decides how far apart two signals
    // are, however slowly the machine runs. The lambda refers to the local variable, which has to
    // live as long as the page uses it.
    page.keyboard()->clock = [&now] { return now; };
    before = where(page);
    wheel(page, -120);
    ASSERT_TRUE(movedFrom(page, before));
    const QString afterWheel = where(page);
    // The clock goes from 1000 to 1150 in five steps of 30 ms, and none of these signals may add a
    // turn to the one at 1000.
    for (int i = 0; i < 5; ++i) {
        now += 30;
        wheel(page, -120);
    }
    settle();
    EXPECT_EQ(where(page), afterWheel) << "signals 30 ms apart belong to one turn";
    // Steps over the lock by 50 ms, so that the next signal counts as a new turn whatever the
    // value of wheelLock is.
    now += ReaderPageTurnKeyboardListener::wheelLock + 50;
    wheel(page, -120);
    ASSERT_TRUE(movedFrom(page, afterWheel));

    // The middle opens the menu; its close button hides it, and taps reach the page again.
    click(page, 0.5);
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().showReadMenu; }));
    EXPECT_TRUE(page.menu()->menuVisible());
    auto* close = page.menu()->findChild<QToolButton*>(lit("pc-reader-menu-close-action"));
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(page.controls().showReadMenu);
    EXPECT_FALSE(page.menu()->menuVisible());

    // Leaving through the menu closes the book and pops the route.
    const QString there = where(page);
    click(page, 0.5);
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().showReadMenu; }));
    // The page is destroyed when its route is popped, and the QPointer then turns null by itself.
    // From that moment the reference `page` must not be used, which is why the checks below work
    // with the guard, the book id and the copied place.
    QPointer<NativeReadPage> guard(&page);
    page.menu()->findChild<QToolButton*>(lit("pc-reader-menu-leave-action"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return !guard; })) << "the route was popped";
    // The row is polled because the popped route alone does not tell that the place has reached
    // the database.
    ASSERT_TRUE(processEventsUntil([&] { return row(lit("SELECT lastRead FROM Books WHERE book_id = ?"), {book.bookId})
                                                    .value(lit("lastRead"))
                                                    .toString() == there; }));

    // A second page with a new session: its place can come only from what was stored, since
    // nothing of the first page is left.
    NativeReadPage& again = open(book);
    EXPECT_EQ(where(again), there);
}

TEST_F(NativeReadPageTest, APageRemovedWithoutLeavingStillSavesItsPlace)
{
    const Book book = addTextBook();
    NativeReadPage& page = open(book);
    const QString before = where(page);
    click(page, 0.9);
    ASSERT_TRUE(movedFrom(page, before));
    const QString there = where(page);
    // Pops the route directly, with neither the menu's leave action nor a call of close(), so
    // saving has to follow from the removal itself.
    navigator_->pop();
    ASSERT_TRUE(processEventsUntil([&] { return row(lit("SELECT lastRead FROM Books WHERE book_id = ?"), {book.bookId})
                                                    .value(lit("lastRead"))
                                                    .toString() == there; }));
}

TEST_F(NativeReadPageTest, ClosingABookAsksTheSyncForItsRunOnceThePlaceIsSaved)
{
    // The recorder is registered under the type SyncServiceController, so code that looks up the
    // sync service gets this one. It goes in before the book is opened, and the registry owns it
    // while the test keeps a plain pointer.
    auto* sync = static_cast<AutoSyncRecorder*>(
        ControllerRegistry::instance().put<SyncServiceController>(std::make_unique<AutoSyncRecorder>()));
    const Book book = addTextBook();
    QString uploaded;
    bool asked = false;
    // The stored place is read at the moment the sync is asked to run, not at the end of the test.
    // A run requested before the save would thus pick up the old place and fail the last
    // comparison. The lambda only starts a free coroutine, whose arguments live in its own frame,
    // so nothing depends on the lambda's captures after the first suspension.
    sync->onAsked = [&uploaded, &asked, id = book.bookId]() { return readStoredPlace(id, &uploaded, &asked); };
    NativeReadPage& page = open(book);
    const QString before = where(page);
    click(page, 0.9);
    ASSERT_TRUE(movedFrom(page, before));
    const QString there = where(page);
    EXPECT_TRUE(sync->reasons.isEmpty()) << "no run while the book is read";
    navigator_->pop();
    ASSERT_TRUE(processEventsUntil([&asked] { return asked; }));
    EXPECT_EQ(sync->reasons, QStringList{QStringLiteral("book_exit")});
    EXPECT_EQ(uploaded, there) << "the run starts after the reader saved its place";
}

TEST_F(NativeReadPageTest, TheAutoPageTurnRunsFromItsMenuAndTheMenuRequestReturnsToIt)
{
    auto* autoTurn = ControllerRegistry::instance().put(std::make_unique<AutoPageTurnController>());
    const Book book = addTextBook();
    NativeReadPage& page = open(book);
    ASSERT_NE(page.autoPageTurnMenu(), nullptr);
    // No automatic turn is running yet, so the request leads to the ordinary menu, whose button
    // then opens the automatic turn's own menu.
    page.menuRequest();
    page.menu()->findChild<QToolButton*>(lit("autoPageTurn"))->click();
    EXPECT_TRUE(page.controls().showAutoPageTurnMenu);
    EXPECT_TRUE(page.autoPageTurnMenu()->menuVisible());
    page.autoPageTurnMenu()->playAction()->click();
    ASSERT_TRUE(processEventsUntil([&] { return autoTurn->isRunning(); }));

    const QString before = where(page);
    // Fires the timer's handler by hand, so the test need not wait for a whole interval.
    autoTurn->pageTimerFired();
    ASSERT_TRUE(movedFrom(page, before));
    // With all menus closed first, a menu flag that is set afterwards can come only from the new
    // request.
    page.controls().closeAllMenus();
    page.menuRequest();
    EXPECT_TRUE(page.controls().showAutoPageTurnMenu) << "a running auto turn brings its own menu back";

    // Here close() is awaited before the pop, the orderly way out. The controller lives in the
    // registry and outlasts the page, so it has to stop once its page is gone.
    runAwait(page.close());
    navigator_->pop();
    EXPECT_TRUE(processEventsUntil([&] { return !autoTurn->isRunning(); })) << "the closed page detached itself";
}

TEST_F(NativeReadPageTest, AScrolledBookScrollsByTheWheelAcrossAChapterAndReopensAtThePlace)
{
    // Both settings are stored before the book is opened, so that the page comes up in the
    // scrolled flow.
    setting(lit("flowMode"), lit("scrolled"));
    setting(lit("showScrollModeScrollbar"), lit("true"));
    const Book book = addTextBook();
    NativeReadPage& page = open(book);
    ASSERT_NE(page.readerView()->scrollPosition(), nullptr) << "the scrolled flow shows as a scroll";
    EXPECT_TRUE(page.readerView()->params().showScrollModeScrollbar);
    const int firstSection = page.controller().session()->location()->sectionIndex;

    // Wheel signals scroll the view a little at a time instead of turning pages; the
    // session follows the scroll into the next chapter.
    qint64 now = 1000;
    page.keyboard()->clock = [&now] { return now; };
    const auto section = [&page] { return page.controller().session()->location()->sectionIndex; };
    double pixels = page.readerView()->scrollPosition()->pixels();
    const QString before = where(page);
    wheel(page, -120);
    // Lets the scroll that the notch started take effect before its distance is measured.
    settle();
    EXPECT_GT(page.readerView()->scrollPosition()->pixels(), pixels);
    EXPECT_LT(page.readerView()->scrollPosition()->pixels(), pixels + page.height()) << "a notch is not a page";
    // Stops at the first chapter change. The limit of 400 notches keeps a view that no longer
    // scrolls from looping forever; the section check after the loop then reports it.
    for (int notch = 0; notch < 400 && section() == firstSection; ++notch) {
        // Moves the clock beyond the wheel lock before each notch, so that no notch can be taken
        // for part of the one before.
        now += ReaderPageTurnKeyboardListener::wheelLock + 50;
        wheel(page, -120);
        // The preload the session's timer would run keeps the scroll window ahead.
        runAwait(page.controller().session()->flush());
        runAwait(page.controller().session()->prefetchAdjacentSections());
        settle();
    }
    ASSERT_NE(where(page), before);
    ASSERT_EQ(section(), firstSection + 1) << "the wheel crossed into the next chapter";

    const QString there = where(page);
    runAwait(page.close());
    navigator_->pop();
    ASSERT_TRUE(processEventsUntil([&] { return row(lit("SELECT lastRead FROM Books WHERE book_id = ?"), {book.bookId})
                                                    .value(lit("lastRead"))
                                                    .toString() == there; }));
    drainEvents();
    NativeReadPage& again = open(book);
    ASSERT_NE(again.readerView()->scrollPosition(), nullptr);
    EXPECT_EQ(where(again), there);
}

TEST_F(NativeReadPageTest, TheAutoPageTurnScrollsAScrolledBookByItsShareOfAPage)
{
    auto* autoTurn = ControllerRegistry::instance().put(std::make_unique<AutoPageTurnController>());
    setting(lit("flowMode"), lit("scrolled"));
    const Book book = addTextBook();
    NativeReadPage& page = open(book);
    // start() is awaited, so the controller's state can be checked right after it.
    runTask(autoTurn->start());
    ASSERT_TRUE(autoTurn->isRunning());
    ASSERT_TRUE(autoTurn->playsContinuously());
    ReaderScrollPosition* position = page.readerView()->scrollPosition();
    ASSERT_NE(position, nullptr);

    // Frames of an injected clock, fed with no event processing in between so that the
    // controller's own frame timer cannot interleave: a quarter of the interval scrolls a
    // quarter of the view, at once.
    const double start = position->pixels();
    const double view = position->viewportDimension();
    const auto interval = std::chrono::microseconds(std::chrono::seconds(autoTurn->intervalSeconds()));
    // The ticks carry the time since the start, not the time since the previous tick, and the
    // first one at zero sets the base. In a view 800 pixels high, interval / 4 brings the scroll
    // to 200 and interval / 2 to 400; if the values were added up, the second would give 600.
    autoTurn->frameTick(std::chrono::microseconds(0));
    autoTurn->frameTick(interval / 4);
    EXPECT_NEAR(position->pixels(), start + view / 4, 0.01);
    autoTurn->frameTick(interval / 2);
    EXPECT_NEAR(position->pixels(), start + view / 2, 0.01);

    // A page that may not turn now (touch blocked) swallows the frame.
    page.controls().touchBlocked = true;
    // A full interval would bring the scroll to a whole view height. The position stays at half,
    // so the blocked frame moved nothing.
    autoTurn->frameTick(interval);
    EXPECT_NEAR(position->pixels(), start + view / 2, 0.01);
    page.controls().touchBlocked = false;

    // The session follows the scroll; stopped first, so that the turn's own frames do not
    // scroll on while the session catches up.
    autoTurn->stop();
    const double scrolled = position->pixels();
    // The session learns of the scroll later than the view does, so its offset is polled, and half
    // a pixel of difference is allowed for rounding.
    EXPECT_TRUE(processEventsUntil(
        [&] { return std::abs(page.controller().session()->seamlessOffset() - scrolled) < 0.5; }));

    runAwait(page.close());
    navigator_->pop();
}

TEST_F(NativeReadPageTest, OutsideLinksOpenOnlyForWebAndMailAddressesTheReaderConfirmed)
{
    // URL handlers are global to the process, hence the loop at the end that unregisters each
    // scheme again. The file and javascript schemes get a handler too: if such an address were
    // opened, it would show up in `opened` instead of reaching the system.
    UrlOpener browser;
    QDesktopServices::setUrlHandler(lit("http"), &browser, "open");
    QDesktopServices::setUrlHandler(lit("https"), &browser, "open");
    QDesktopServices::setUrlHandler(lit("mailto"), &browser, "open");
    QDesktopServices::setUrlHandler(lit("file"), &browser, "open");
    QDesktopServices::setUrlHandler(lit("javascript"), &browser, "open");
    const Book book = addTextBook();
    NativeReadPage& page = open(book);
    QStringList asked;
    bool agree = false;
    // Replaces the confirmation question. It records each address it is asked about and answers
    // with the current value of `agree`, which is captured by reference, so the test can change
    // the answer between two links.
    page.confirmLink = [&](const QString& address) {
        asked << address;
        return agree;
    };
    // The link handler takes a hit with a source point. The body of the first visible document
    // serves as that point, since only the address matters here.
    const ReaderNode* tapped = page.controller().session()->visibleDocuments().begin()->second->body();
    const auto follow = [&](const char* href) { runTask(page.followLink(ReaderHit(SourcePoint(tapped), lit(href)))); };

    follow("https://example.org/a");
    EXPECT_EQ(asked, QStringList{lit("https://example.org/a")});
    EXPECT_TRUE(browser.opened.isEmpty()) << "declined";
    agree = true;
    follow("mailto:someone@example.org");
    follow("file:///etc/passwd");
    follow("javascript:alert(1)");
    // Two questions for four links: the https address that was declined and the mailto address
    // that was accepted.
    EXPECT_EQ(asked.size(), 2) << "other schemes are refused before anyone is asked";
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened.first(), QUrl(lit("mailto:someone@example.org")));
    for (const char* scheme : {"http", "https", "mailto", "file", "javascript"}) {
        QDesktopServices::unsetUrlHandler(lit(scheme));
    }
}

TEST_F(NativeReadPageTest, EscapeClosesTheOpenMenu)
{
    NativeReadPage& page = open(addTextBook());
    click(page, 0.5);
    ASSERT_TRUE(processEventsUntil([&] { return page.controls().showReadMenu; }));
    // The key goes to the view, not to the menu, so Escape has to work while the page receives the
    // keys.
    QTest::keyClick(page.readerView(), Qt::Key_Escape);
    EXPECT_FALSE(page.controls().showReadMenu);
    EXPECT_FALSE(page.menu()->menuVisible());
    EXPECT_TRUE(page.isVisible()) << "the reader stays open";
}

// A book that starts like a ZIP but has no directory: the banner names the fault once and
// the book by its name, not the path of the file under the library.
TEST_F(NativeReadPageTest, ABrokenBookSaysWhatIsWrongOnceAndNamesTheBook)
{
    const Book book = addTextBook(lit("A Broken Book"));
    // Overwrites the copy in the library after the row exists, so the book is found as usual and
    // fails only when its file is read. The 4 signature bytes and 4092 filler bytes make 4096
    // bytes without any ZIP directory.
    QFile file(documents() + lit("/book/%1.epub").arg(book.bookId));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("PK\x03\x04") + QByteArray(4092, 'x'));
    file.close();
    // The fixture's open() is not used here, because it reports a controller error as a test
    // failure, and the error is what this test waits for.
    QWidget context;
    runTask(BookOpenService::openBook(&context, documents(), reload(book.bookId)));
    auto* page = qobject_cast<NativeReadPage*>(navigator_->currentWidget());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(processEventsUntil([page] { return page->errorBanner()->isVisible(); }));
    const QString shown = page->errorBanner()->findChild<QLabel*>()->text();
    EXPECT_TRUE(shown.contains(lit("Not a ZIP archive"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(lit("A Broken Book"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(documents())) << shown.toStdString();
    // These prefixes name the kind of exception and tell a reader nothing, so they must not reach
    // the banner.
    for (const char* kind : {"Bad state: ", "FormatException"}) {
        EXPECT_FALSE(shown.contains(lit(kind))) << shown.toStdString();
    }
}

// Leading exception names are removed, even two in a row. A path on a line of its own is dropped
// and the book's name added in brackets; a path inside the sentence is replaced by the name. A
// text without a path gets no name: "RangeError: section out of range: 7" becomes "section out of
// range: 7".
TEST(ReaderErrorText, KeepsOneMessageAndPutsTheBookForPaths)
{
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"Bad state: FormatException: Not a ZIP archive: no end of central directory\n/tmp/tarvo-x/book.epub",
         "Not a ZIP archive: no end of central directory (Moby)"},
        {"FormatException: Unexpected end of document (at offset 120)\n/home/a/Books/b.epub",
         "Unexpected end of document (at offset 120) (Moby)"},
        {"Bad state: Cannot open /tmp/tarvo-x/copy.epub for reading", "Cannot open Moby for reading"},
        {"RangeError: section out of range: 7", "section out of range: 7"},
        {"Publication has no readable sections", "Publication has no readable sections"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(readerErrorText(QString::fromUtf8(test.text), lit("Moby")), QString::fromUtf8(test.shown)) << test.text;
    }
}
