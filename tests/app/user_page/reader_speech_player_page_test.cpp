/*
 * Exercises the speech player page and the mini player against a session that goes on playing
 * after its reader has left, down to the session's end. SetUp creates a library book, attaches a
 * reader, starts playback and takes the reader away again; each page test then opens the player on
 * a real navigator and looks at what it shows. Speech moves on when a test ends the current
 * sentence at the driver and drains the events that follow. Action failures and the size
 * arithmetic are checked without that fixture.
 */
#include "app/service/reader_book_route.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/user_page/reader_speech_player_page.h"
#include "app/user_widget/speech/blurred_bar_surface.h"
#include "app/user_widget/speech/reader_speech_mini_player.h"
#include "app/user_widget/speech/run_reader_speech_action.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/app/user_page/quiet_speech_session_test_support.h"
#include "tests/support/comic_test_library.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/text_literal.h"
#include "tests/support/toast_recorder.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace {

} // namespace

// The player page and the mini player over a session reading a real EPUB without its
// reader, in a real library, speaking through a driver the test ends sentences of.
class ReaderSpeechPlayerPageTest : public ComicLibraryTest {
protected:
    void SetUp() override
    {
        ComicLibraryTest::SetUp();
        // The book row has to exist before the attachment is built, because reload(bookId_) reads
        // it back by the id returned here.
        auto db = runTask(DatabaseController::instance().database());
        bookId_ = runTask(db->insert(lit("Books"), SqlValues{{lit("name"), lit("Speech Test")},
                                                             {lit("author"), lit("Test Writer")},
                                                             {lit("joinTime"), lit("2024-1-1")},
                                                             {lit("type"), lit("epub")},
                                                             {lit("themeColor"), lit("0xFF888888")},
                                                             {lit("readStatus"), lit("unread")}}));
        // The session is registered under its base type while the object is a QuietSession, which
        // is what lets quiet() cast it back. Ownership goes to the registry, so session_ is a
        // borrowed pointer.
        session_ = ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::make_unique<QuietSession>());
        ReaderSpeechAttachment attachment;
        // The address of reader_ serves as the owner's identity. beginReaderExit() below has to be
        // given the same address, or it would be speaking for a different reader.
        attachment.owner = &reader_;
        attachment.book = reload(bookId_);
        attachment.publication = runTask(PublicationLoader::open(fixturePath(lit("speech/speech.epub"))));
        attachment.documentsPath = documents();
        runTask(session_->attachReader(std::move(attachment)));
        // Playback starts while the reader is still attached. The exit then takes two steps, begin
        // and finish, and begin must return true for the tests to start from a session that plays
        // with no reader.
        runTask(session_->play(std::nullopt));
        EXPECT_TRUE(runTask(session_->beginReaderExit(&reader_, true)));
        runTask(session_->finishReaderExit());
        navigator_ = std::make_unique<PageNavigator>();
        // A plain root widget lies at the bottom of the stack, so the player page is pushed above
        // something and closing it has a page to return to.
        navigator_->push(new QWidget, lit("/"));
        navigator_->resize(900, 700);
        navigator_->show();
        // The route keeps using this navigator until it is told otherwise, so TearDown clears it
        // before the navigator is destroyed.
        ReaderBookRoute::setNavigator(navigator_.get());
    }
    void TearDown() override
    {
        // Speech stops first, while the page and the session still exist. The route then lets go
        // of the navigator before reset() deletes it, and the drain runs what the deletion left in
        // the event queue before the library goes.
        runTask(session_->stop(false));
        ReaderBookRoute::setNavigator(nullptr);
        navigator_.reset();
        drainEvents();
        ComicLibraryTest::TearDown();
    }
    QuietSession& quiet() { return static_cast<QuietSession&>(*session_); }
    void nextSentence()
    {
        // Ending the sentence at the driver only queues work. The first drain delivers it to the
        // session, settle() waits for the player to finish reacting, and the second drain lets the
        // page show the new sentence.
        quiet().driver->finish();
        drainEvents();
        runTask(session_->player()->settle());
        drainEvents();
    }
    ReaderSpeechPlayerPage* openPage()
    {
        openReaderSpeechPlayerPage();
        drainEvents();
        // The cast gives null when something other than the player page is on top, which is why
        // the tests assert on the result before using it.
        return qobject_cast<ReaderSpeechPlayerPage*>(navigator_->topPage());
    }

    qint64 bookId_ = 0;
    // Its value is never read; the address is the reader's identity for attaching and leaving.
    const char reader_ = 0;
    ReaderSpeechSessionController* session_ = nullptr;
    std::unique_ptr<PageNavigator> navigator_;
};

// Every player and mini-player button runs through this wrapper: its toast is read by the
// user, so the error's kind ("Bad state: ") stays in the log.
TEST(ReaderSpeechPlayerPageActions, AFailedActionToastsTheMessageAndLogsTheErrorKind)
{
    // The recorder has to exist before the action runs. Its lines hold the logged text as well as
    // the toasts, so the checks below tell the two apart by their wording.
    ToastRecorder recorder;
    auto failing = []() -> QCoro::Task<> {
        // The co_return below is never reached, but it makes the lambda a coroutine. The exception
        // is therefore kept in the task and surfaces where the wrapper awaits it, not at the call
        // to failing().
        throw StateError(QStringLiteral("Speech voice is not configured"));
        co_return;
    };
    runTask(runReaderSpeechAction(failing()));
    EXPECT_TRUE(recorder.saw(lit("Load Failed: Speech voice is not configured"))) << recorder.lines.join(u'\n').toStdString();
    // Only the toast line may not name the kind. Checking all lines would fail on the log entry
    // that the last expectation requires.
    for (const QString& line : recorder.lines) {
        if (line.contains(lit("Load Failed"))) {
            EXPECT_FALSE(line.contains(lit("Bad state"))) << line.toStdString();
        }
    }
    EXPECT_TRUE(std::any_of(recorder.lines.begin(), recorder.lines.end(),
                            [](const QString& line) { return line.contains(lit("Bad state: Speech voice")); }))
        << "the log keeps the detail";
}

TEST(ReaderSpeechPlayerPageSizes, CoverHeightsAndPercentages)
{
    struct Case {
        int width;
        int height;
        int cover;
    };
    // One pixel of width switches the rule: at height 500 the cover is 140 tall in a width of 799
    // but 428 in a width of 800. Below 800 the height is tried at 500, 700 and 900, giving 140,
    // 290 and 360.
    for (const Case c : {Case{799, 500, 140}, Case{799, 900, 360}, Case{799, 700, 290}, Case{800, 600, 480},
                         Case{800, 500, 428}}) {
        EXPECT_EQ(ReaderSpeechPlayerPage::largeCoverHeight(c.width, c.height), c.cover) << c.width << "x" << c.height;
    }
    // 0.125 is exact in binary, so this is a true half: 12.5 has to round up to 13, where cutting
    // off would give 12.
    EXPECT_EQ(ReaderSpeechPlayerPage::percentText(0.125), lit("13%"));
    EXPECT_EQ(ReaderSpeechPlayerPage::percentText(0.0), lit("0%"));
    EXPECT_EQ(ReaderSpeechPlayerPage::percentText(1.0), lit("100%"));
}

TEST_F(ReaderSpeechPlayerPageTest, TheCoverViewPlacesCoverAndDetailsAtEveryWindowSize)
{
    ReaderSpeechPlayerPage* page = openPage();
    ASSERT_NE(page, nullptr);
    // Two windows are wider than the 800 at which the cover rule changes and one is narrower, so
    // both arrangements are laid out on the same page, one after the other.
    for (const QSize window : {QSize(900, 700), QSize(600, 800), QSize(1200, 640)}) {
        navigator_->resize(window);
        drainEvents();
        // geometry() is relative to the parent widget. The cover's parent is therefore the frame
        // in which cover and details are compared, and its size, not the window's, goes into the
        // expected cover height.
        QWidget* body = page->largeCover()->parentWidget();
        const QRect inside(QPoint(0, 0), body->size());
        const QRect cover = page->largeCover()->geometry();
        const QRect details = page->coverDetails()->geometry();
        EXPECT_EQ(cover.height(), ReaderSpeechPlayerPage::largeCoverHeight(body->width(), body->height())) << window.width();
        EXPECT_TRUE(inside.contains(cover)) << window.width();
        EXPECT_GT(details.height(), 100) << window.width() << ": the title, slider and buttons show";
        EXPECT_TRUE(inside.contains(details)) << window.width();
        EXPECT_FALSE(cover.intersects(details)) << window.width();
    }
}

TEST_F(ReaderSpeechPlayerPageTest, TheTextViewFollowsTheSentenceUntilTheUserScrollsAndTheButtonBringsItBack)
{
    ReaderSpeechPlayerPage* page = openPage();
    ASSERT_NE(page, nullptr);
    page->toggleText();
    drainEvents();
    ASSERT_TRUE(page->isShowingText());
    // The button exists while the page follows the speech but stays hidden, so it is looked up
    // once here and its visibility is checked through the rest of the test.
    auto* current = page->findChild<QToolButton*>(lit("reader-speech-current-sentence"));
    ASSERT_NE(current, nullptr);
    EXPECT_FALSE(current->isVisible());
    ASSERT_NE(page->currentRow(), nullptr);
    EXPECT_EQ(page->currentRow()->font().weight(), QFont::Bold);
    keepScreenshot(*navigator_, lit("player-text-900"));
    // The sentences lie on the page's backdrop, not on a box of their own.
    QWidget* viewport = page->textView()->viewport();
    // A point 8 pixels in from the viewport's bottom right corner, where no sentence text is
    // expected. It is mapped to page coordinates because the grabs below paint the whole page.
    const QPoint empty = viewport->mapTo(page, QPoint(viewport->width() - 8, viewport->height() - 8));
    const QColor over = page->grab().toImage().pixelColor(empty);
    // With the content widget hidden, the second grab shows what lies behind it. Equal colours at
    // the point mean the widget paints no background; it is shown again afterwards because the row
    // checks need it laid out.
    page->textView()->widget()->hide();
    const QColor bare = page->grab().toImage().pixelColor(empty);
    page->textView()->widget()->show();
    EXPECT_EQ(over.name().toStdString(), bare.name().toStdString());
    // Sentences at 30 from a window 800 wide, else 25, each line 1.6 times as tall, 12 above and below.
    for (const int width : {800, 799}) {
        navigator_->resize(width, 700);
        drainEvents();
        const int size = width >= 800 ? 30 : 25;
        // At 800 a line is 30 * 1.6 = 48 pixels, at 799 it is 25 * 1.6 = 40. A sentence of two
        // lines at 800 is then 24 + 96 = 120 tall, and (120 - 24) % 48 leaves 0.
        const int line = int(std::lround(size * 1.6));
        // The row is asked for again after the resize, so the check does not depend on the row
        // widget surviving a new layout.
        QWidget* row = page->currentRow();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->font().pixelSize(), size) << width;
        EXPECT_GE(row->height(), 24 + line) << width;
        EXPECT_EQ((row->height() - 24) % line, 0) << width << ": " << row->height();
    }
    keepScreenshot(*navigator_, lit("player-text-799"));
    navigator_->resize(900, 700);
    drainEvents();

    // The user scrolls: following stops and the current-sentence button shows.
    page->textView()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // triggerAction() emits actionTriggered, which a plain setValue() does not, so the step above
    // reaches the page the way a person's scrolling would and not like a scroll made by code.
    drainEvents();
    EXPECT_FALSE(page->isFollowing());
    EXPECT_TRUE(current->isVisible());
    nextSentence();
    EXPECT_FALSE(page->isFollowing()) << "speech moving on does not bring it back";
    current->click();
    drainEvents();
    EXPECT_TRUE(page->isFollowing());
    EXPECT_FALSE(current->isVisible());
}

TEST_F(ReaderSpeechPlayerPageTest, ThePageClosesItselfOnceWhenTheSessionEndsAndTheMiniPlayerGoesWithIt)
{
    ReaderSpeechMiniPlayer mini(*session_);
    // The compact form ends at 240: a bar 239 wide is compact and one a single pixel wider is not.
    mini.resize(239, ReaderSpeechMiniPlayer::barHeight);
    EXPECT_TRUE(mini.isCompact());
    mini.resize(240, ReaderSpeechMiniPlayer::barHeight);
    EXPECT_FALSE(mini.isCompact());
    auto* stop = mini.findChild<QToolButton*>(lit("reader-speech-mini-stop"));
    ASSERT_NE(stop, nullptr);

    ReaderSpeechPlayerPage* page = openPage();
    ASSERT_NE(page, nullptr);
    QPointer<ReaderSpeechPlayerPage> watched(page);
    // Taken with the player page already on the stack, so one close gives depth - 1 and a second
    // close would show as a smaller number.
    const int depth = navigator_->depth();
    stop->click();
    // The click only starts the stop, which finishes over later events. The depth is read after
    // the session has gone inactive and the page has had a drain in which to close.
    ASSERT_TRUE(processEventsUntil([&] { return !session_->isActive(); }));
    drainEvents();
    EXPECT_EQ(navigator_->depth(), depth - 1) << "closed once";
    EXPECT_FALSE(session_->showMiniPlayer());
}
