#include "app/user_page/native_read_page.h"

#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "app/user_widget/pc_reader_submenu_overlay.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/read_widget/reader_speech_controls.h"
#include "app/user_widget/read_widget/tts_pause_timer_button.h"
#include "app/user_widget/read_widget/tts_speech_rate_control.h"
#include "app/user_widget/read_widget/tts_voice_group_list.h"
#include "tests/app/user_page/native_read_page_test_support.h"
#include "tests/support/tts_voice_list_driver.h"
#include "tests/support/text_literal.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>

namespace {

// Both overrides finish without suspending, so the new phase is already set when the returned task
// reaches the caller. The public setPhase lets the session below move the player to speaking,
// which the player never does by itself.
class FakePlayer : public ReaderSpeechPlayer {
public:
    FakePlayer() : ReaderSpeechPlayer(nullptr) {}
    using ReaderSpeechPlayer::setPhase;
    QCoro::Task<> pause() override
    {
        setPhase(ReaderSpeechPhase::paused);
        co_return;
    }
    QCoro::Task<> stop() override
    {
        setPhase(ReaderSpeechPhase::stopped);
        co_return;
    }
};

// Reading aloud as the page sees it, with a player that only changes phase.
class FakeSpeechSession : public ReaderSpeechSessionController {
public:
    // Counts every attempt, including those that fail or are still waiting at the gate, so a test
    // can tell a shared preparation from a repeated one.
    int attaches = 0;
    // How many of the next attach calls throw; each failure uses up one, so a value of 1 fails
    // once and lets the following attempt through.
    int failingAttaches = 0;
    // While set, attaching waits for it.
    std::optional<Completer<void>> gate;
    // The start location of each play call in order; an empty optional means the caller named no
    // location, which is how resuming shows up here.
    QList<std::optional<QString>> plays;
    QList<int> skips;
    QList<bool> stops;

    QCoro::Task<> attachReader(ReaderSpeechAttachment attachment) override
    {
        ++attaches;
        if (failingAttaches > 0) {
            --failingAttaches;
            throw StateError(QStringLiteral("speech engine broke"));
        }
        // The wait comes before the base class is called, so until the gate completes the session
        // has neither the new owner nor its attachment, and callers stay in the middle of
        // preparing.
        if (gate) {
            co_await gate->future();
        }
        // The base class does the actual attaching, so owner(), attachment() and player() answer
        // as they would in the application.
        co_await ReaderSpeechSessionController::attachReader(std::move(attachment));
    }
    // Needs a player, so an attach must have succeeded first; otherwise fake() is null and setting
    // the phase would dereference it. The base class is not called, so no text is spoken and the
    // phase stays at speaking until something pauses or stops it.
    QCoro::Task<> play(std::optional<QString> location) override
    {
        plays << location;
        setActive(true);
        fake()->setPhase(ReaderSpeechPhase::speaking);
        co_return;
    }
    QCoro::Task<> skip(int delta) override
    {
        skips << delta;
        co_return;
    }
    QCoro::Task<> stop(bool autoSync) override
    {
        // Recorded before the base class runs, so the argument is kept even if stopping suspends
        // or throws.
        stops << autoSync;
        co_await ReaderSpeechSessionController::stop(autoSync);
    }
    // The unchecked cast holds because createPlayer below makes nothing but FakePlayer objects.
    // The result is null while the session has no player, so a caller that may run after a stop
    // has to test it.
    FakePlayer* fake() const { return static_cast<FakePlayer*>(player()); }
    using ReaderSpeechSessionController::attachment;

protected:
    // The driver is ignored, which cuts the session off from the speech engine at this point.
    std::unique_ptr<ReaderSpeechPlayer> createPlayer(const ReaderSpeechAttachment&, ReaderSpeechDriver&,
                                                     ReaderSpeechPlayer::UtteranceHandler) override
    {
        return std::make_unique<FakePlayer>();
    }
};

// A speech service whose engine offers one voice.
class OneVoiceTts : public TtsServiceController {
public:
    QList<ReaderTtsVoice> voices() const override
    {
        return {ReaderTtsVoice{lit("v1"), lit("Alice"), lit("en-GB"), {}}};
    }
};

} // namespace

// The speech submenu of the text reading page over a real EPUB in a real library, with
// reading aloud stood in for by a session whose player only changes phase.
class NativeReadPageSpeechTest : public NativeReadPageFixture {
protected:
    // Call this before opening the book, so that the page finds this session. The reference is
    // taken before ownership moves to the registry and is good only as long as the registry keeps
    // the object. The base type is named explicitly so that it is registered under the type the
    // application asks for.
    FakeSpeechSession& fakeSpeech()
    {
        auto fake = std::make_unique<FakeSpeechSession>();
        FakeSpeechSession& session = *fake;
        ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::move(fake));
        return session;
    }

    // Throws with the object name when the button is missing, so the test fails with a readable
    // reason instead of dereferencing null.
    static QToolButton* control(NativeReadPage& page, const char* name)
    {
        auto* button = page.speechControls()->findChild<QToolButton*>(lit(name));
        if (!button) {
            throw std::runtime_error(name);
        }
        return button;
    }
    static QString playLabel(NativeReadPage& page) { return page.speechControls()->playPause()->toolTip(); }
    // Draining handles only what is already pending. Results that need further turns of the event
    // loop still have to be awaited with processEventsUntil.
    static void press(NativeReadPage& page, const char* name)
    {
        control(page, name)->click();
        drainEvents();
    }
    // Opens the speech submenu the way the reader does: menu, then "Text-to-Speech".
    static void openSpeechMenu(NativeReadPage& page)
    {
        // This works only while the page has no speech of its own speaking or paused, since a menu
        // request then brings up the speech menu directly and skips the read menu.
        page.menuRequest();
        page.menu()->findChild<QToolButton*>(lit("speechReading"))->click();
        EXPECT_TRUE(page.controls().showTtsMenu);
        EXPECT_TRUE(page.speechMenu()->menuVisible());
    }

    NativeReadPage& openBook() { return open(addTextBook()); }
};

// The first press attaches the page but finds no voice, so it opens the settings and records no
// play. After a voice is chosen, the second press reuses that attachment, which is why attaches
// stays at 1 throughout.
TEST_F(NativeReadPageSpeechTest, PlayWithoutAVoiceOpensTheSpeechSettingsAndOnceOneIsChosenStartsAtThePage)
{
    FakeSpeechSession& speech = fakeSpeech();
    auto* tts = ControllerRegistry::instance().put<TtsServiceController>(std::make_unique<OneVoiceTts>());
    NativeReadPage& page = openBook();
    openSpeechMenu(page);
    EXPECT_EQ(control(page, "reader-tts-voice-button")->toolTip(), lit("Voice: Not selected"));
    EXPECT_EQ(playLabel(page), lit("Play"));

    press(page, "reader-tts-play");
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(&page);
    EXPECT_EQ(sheet->title(), lit("Text-to-Speech"));
    EXPECT_EQ(speech.attaches, 1) << "the page attached itself before asking for a voice";
    EXPECT_TRUE(speech.plays.isEmpty()) << "nothing starts without a voice";
    EXPECT_TRUE(page.controls().touchBlocked);

    auto* voices = sheet->content()->findChild<TtsVoiceGroupList*>();
    ASSERT_NE(voices, nullptr) << "the embedded settings hold the voice list";
    ASSERT_EQ(voiceRowStates(*voices).size(), 1);
    chooseVoiceRow(*voices, voiceRowStates(*voices).first().id);
    ASSERT_TRUE(tts->selectedVoice().has_value());
    sheet->close();
    // Touch stays blocked for as long as the sheet is open, so the block lifting is the sign that
    // the page has finished with it and the next press will count.
    ASSERT_TRUE(processEventsUntil([&] { return !page.controls().touchBlocked; }));
    EXPECT_EQ(control(page, "reader-tts-voice-button")->toolTip(), lit("Voice: Alice"));

    press(page, "reader-tts-play");
    ASSERT_TRUE(processEventsUntil([&] { return !speech.plays.isEmpty(); }));
    EXPECT_EQ(speech.plays, (QList<std::optional<QString>>{where(page)})) << "reading starts at the page shown";
    EXPECT_EQ(speech.attaches, 1) << "an attached page prepares no more";
    EXPECT_EQ(playLabel(page), lit("Pause"));

    // The voice button opens the voice list on its own, the chosen voice ticked.
    press(page, "reader-tts-voice-button");
    ASSERT_TRUE(processEventsUntil([&] { return DefaultModalBottomSheet::openOver(&page) != nullptr; }));
    sheet = DefaultModalBottomSheet::openOver(&page);
    EXPECT_EQ(sheet->title(), lit("Voice"));
    voices = sheet->content()->findChild<TtsVoiceGroupList*>();
    ASSERT_NE(voices, nullptr);
    // The rows may not be there as soon as the sheet is, so the test waits for the single voice
    // before it reads the first row.
    ASSERT_TRUE(processEventsUntil([&] { return voiceRowStates(*voices).size() == 1; }));
    EXPECT_TRUE(voiceRowStates(*voices).first().selected);
}

TEST_F(NativeReadPageSpeechTest, WhileSpeakingTheMenuRequestBringsTheSpeechMenuAndPauseResumeAndStopFollowThePlayer)
{
    FakeSpeechSession& speech = fakeSpeech();
    TtsServiceController::instance().selectVoice(ReaderTtsVoice{lit("v1"), lit("Alice"), {}, {}});
    NativeReadPage& page = openBook();
    // Starts without the button or a menu; with a voice already selected no settings sheet gets in
    // the way.
    runTask(page.playSpeech());
    ASSERT_EQ(speech.plays.size(), 1);

    page.menuRequest();
    EXPECT_TRUE(page.controls().showTtsMenu) << "speaking: the speech menu instead of the read menu";
    EXPECT_FALSE(page.controls().showReadMenu);

    // The spoken sentence is marked while the session follows the page.
    runTask(speech.attachment().follow(where(page)));
    EXPECT_NE(page.readerView()->params().speechRange, nullptr);

    press(page, "reader-tts-play");
    ASSERT_TRUE(processEventsUntil([&] { return playLabel(page) == lit("Resume"); }));
    // Menus are closed first so that the next request decides afresh which one to open, rather
    // than finding the speech menu still showing.
    page.controls().closeAllMenus();
    page.menuRequest();
    EXPECT_TRUE(page.controls().showTtsMenu) << "paused counts too";
    press(page, "reader-tts-play");
    ASSERT_TRUE(processEventsUntil([&] { return speech.plays.size() == 2; }));
    EXPECT_EQ(speech.plays.last(), std::nullopt) << "resuming goes on where it paused, not at the page";

    // Stop also switches a running pause timer off, and the mark goes.
    speech.pauseTimer().setMinutes(30);
    press(page, "reader-tts-stop");
    ASSERT_TRUE(processEventsUntil([&] { return playLabel(page) == lit("Play"); }));
    EXPECT_EQ(speech.stops, QList<bool>{false}) << "no automatic sync";
    EXPECT_FALSE(speech.pauseTimer().isRunning());
    EXPECT_EQ(page.readerView()->params().speechRange, nullptr);
    page.controls().closeAllMenus();
    page.menuRequest();
    EXPECT_TRUE(page.controls().showReadMenu) << "stopped: the read menu again";
}

TEST_F(NativeReadPageSpeechTest, ASessionServingAnotherReaderShowsPlayAndPressingItAttachesThisPage)
{
    FakeSpeechSession& speech = fakeSpeech();
    TtsServiceController::instance().selectVoice(ReaderTtsVoice{lit("v1"), lit("Alice"), {}, {}});
    // An earlier reader of the same book left reading aloud running.
    const Book book = addTextBook();
    ReaderSpeechAttachment earlier;
    // Only the address matters: it serves as an identity that differs from the page's own style
    // owner. It must outlive the attachment's use of it.
    const char earlierReader = 0;
    earlier.owner = &earlierReader;
    // The matching book id is what makes the takeover below keep the session going rather than
    // stop it.
    earlier.book.bookId = book.bookId;
    // This counts as the first attach and the next line as the first play, so the takeover by the
    // page must bring attaches to 2 and leave plays at 1.
    runTask(speech.attachReader(earlier));
    runTask(speech.play(lit("elsewhere")));
    NativeReadPage& page = open(book);
    openSpeechMenu(page);
    EXPECT_EQ(page.speech(), nullptr);
    EXPECT_EQ(playLabel(page), lit("Play")) << "another reader's speech is not this page's state";
    page.controls().closeAllMenus();
    page.menuRequest();
    EXPECT_TRUE(page.controls().showReadMenu);

    // Pressing it attaches this page; the session, already speaking, now follows it.
    page.controls().openTtsMenu();
    press(page, "reader-tts-play");
    ASSERT_TRUE(processEventsUntil([&] { return speech.owner() == page.controller().styleOwner(); }));
    EXPECT_EQ(speech.attaches, 2);
    EXPECT_TRUE(speech.stops.isEmpty()) << "the same book's session goes on";
    EXPECT_EQ(speech.plays.size(), 1) << "a speaking player is not started again";
    EXPECT_EQ(page.speech(), speech.player());
    EXPECT_EQ(playLabel(page), lit("Pause"));
}

TEST_F(NativeReadPageSpeechTest, AFailedPreparationIsReportedAndTheNextPressPreparesAgain)
{
    FakeSpeechSession& speech = fakeSpeech();
    // Only the first preparation fails: that is attach 1, and the two presses further down share
    // attach 2.
    speech.failingAttaches = 1;
    NativeReadPage& page = openBook();
    openSpeechMenu(page);
    press(page, "reader-tts-next");
    ASSERT_TRUE(processEventsUntil([&] { return page.errorBanner()->isVisible(); }));
    EXPECT_TRUE(page.errorBanner()->findChild<QLabel*>()->text().contains(lit("speech engine broke")));
    EXPECT_TRUE(speech.skips.isEmpty());

    // Presses during one preparation share it.
    speech.gate.emplace();
    press(page, "reader-tts-previous");
    press(page, "reader-tts-next");
    EXPECT_EQ(speech.attaches, 2);
    EXPECT_TRUE(speech.skips.isEmpty());
    speech.gate->complete();
    ASSERT_TRUE(processEventsUntil([&] { return speech.skips.size() == 2; }));
    EXPECT_EQ(speech.attaches, 2);
    // Both waiting presses go on once the preparation is done, in the order they were made:
    // previous gives -1, then next gives 1.
    EXPECT_EQ(speech.skips, (QList<int>{-1, 1}));
}

TEST_F(NativeReadPageSpeechTest, AVoicedPlayThatTheSpeechServiceRefusesFailsWithItsReason)
{
    // The real session and player over the page's book, with a driver that refuses the
    // way the service does when its voice is gone.
    class RefusingDriver : public ReaderSpeechDriver {
    public:
        QCoro::Task<> speak(QString, QString) override
        {
            throw StateError(QStringLiteral("Speech voice is not configured"));
            // Never reached, but its presence makes the function a coroutine. The exception is
            // therefore stored in the task and surfaces when it is awaited, instead of being
            // thrown straight out of the call.
            co_return;
        }
        QCoro::Task<> preload(QString) override { co_return; }
        QCoro::Task<> pause() override { co_return; }
        QCoro::Task<> stop() override { co_return; }
        QCoro::Task<> stopForTransition() override { co_return; }
    };
    class RefusingSession : public ReaderSpeechSessionController {
    protected:
        // Replacing the driver rather than the player keeps the real player in the path, so the
        // test covers how a refusal travels from the driver up to the page's error banner.
        std::unique_ptr<ReaderSpeechDriver> createDriver(std::function<QString()>) override
        {
            return std::make_unique<RefusingDriver>();
        }
    };
    ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::make_unique<RefusingSession>());
    TtsServiceController::instance().selectVoice(ReaderTtsVoice{lit("v1"), lit("Alice"), {}, {}});
    NativeReadPage& page = openBook();
    openSpeechMenu(page);
    press(page, "reader-tts-play");
    ASSERT_TRUE(processEventsUntil([&] { return page.errorBanner()->isVisible(); }));
    EXPECT_TRUE(page.errorBanner()->findChild<QLabel*>()->text().contains(lit("Speech voice is not configured")));
    // The banner and the end of the session are separate events, so the label is read only once
    // the session is no longer active.
    ASSERT_TRUE(processEventsUntil([&] { return !ReaderSpeechSessionController::hasActiveSession(); }));
    drainEvents();
    EXPECT_EQ(playLabel(page), lit("Play"));
}

TEST_F(NativeReadPageSpeechTest, TheRateMenuShowsTheNearestListedRateAndStoresTheChosenOne)
{
    struct Case {
        double rate;
        double shown;
    };
    // A rate very close to a listed one gives that one, so 1.2009 becomes 1.2. Rates between two
    // steps, such as 1.234, and rates outside 0.1 to 3.0, such as 0.05 or 3.2, give 0.5.
    for (const Case& c : {Case{1.234, 0.5}, Case{1.2, 1.2}, Case{1.2009, 1.2}, Case{3.0, 3.0}, Case{0.1, 0.1},
                          Case{0.05, 0.5}, Case{3.2, 0.5}}) {
        EXPECT_DOUBLE_EQ(TtsSpeechRateControl::selectedRate(c.rate), c.shown) << c.rate;
    }
    EXPECT_EQ(TtsSpeechRateControl::rates().size(), 30u);
    EXPECT_EQ(TtsSpeechRateControl::label(TtsSpeechRateControl::rates().front()), lit("0.1x"));
    EXPECT_EQ(TtsSpeechRateControl::label(TtsSpeechRateControl::rates().back()), lit("3.0x"));

    // Stored before the page is opened, so that the menu starts from this value.
    setting(lit("ttsSpeechRate"), lit("1.234"));
    fakeSpeech();
    NativeReadPage& page = openBook();
    QComboBox* menu = page.speechControls()->rate()->menu();
    EXPECT_EQ(menu->currentText(), lit("1.2x")) << "a stored rate off the list reads as the nearest listed one";
    // QComboBox emits activated only when a user picks an entry, not when the index is set in
    // code, so the test emits it to take the same path as a user's choice.
    emit menu->activated(menu->findText(lit("1.5x")));
    // The stored text has two decimals while the label has one: choosing 1.5x stores 1.50.
    ASSERT_TRUE(processEventsUntil([&] { return main().cachedPreference(lit("ttsSpeechRate"), {}) == lit("1.50"); }));
    EXPECT_DOUBLE_EQ(TtsServiceController::instance().speechRate(), 1.5);
    EXPECT_EQ(menu->currentText(), lit("1.5x"));
}

TEST_F(NativeReadPageSpeechTest, ThePauseTimerCountsDownInItsTooltipAndPausesReadingWhenItRunsOut)
{
    FakeSpeechSession& speech = fakeSpeech();
    TtsServiceController::instance().selectVoice(ReaderTtsVoice{lit("v1"), lit("Alice"), {}, {}});
    NativeReadPage& page = openBook();
    runTask(page.playSpeech());
    auto* timer = page.speechControls()->pauseTimer();
    EXPECT_EQ(timer->toolTip(), lit("Pause Timer"));
    // Finds a menu entry by the minutes kept in its data, with 0 standing for off, so the lookup
    // does not depend on the wording or order of the entries.
    const auto entry = [timer](int minutes) {
        for (QAction* action : timer->choiceMenu()->actions()) {
            if (action->data().toInt() == minutes) {
                return action;
            }
        }
        throw std::runtime_error("no entry");
    };
    EXPECT_EQ(entry(0)->text(), lit("Off"));
    EXPECT_EQ(entry(45)->text(), lit("Pause after 45 min"));
    EXPECT_TRUE(entry(0)->isChecked());

    entry(15)->trigger();
    drainEvents();
    EXPECT_EQ(timer->toolTip(), lit("Pause Timer: 15 min remaining"));
    EXPECT_TRUE(entry(15)->isChecked());
    EXPECT_FALSE(entry(0)->isChecked());
    // One millisecond past the first minute leaves 839,999 of 900,000 ms, just under 14 minutes,
    // which the tooltip rounds up to 14.
    clock_.advance(60'000.0 + 1);
    drainEvents();
    EXPECT_EQ(timer->toolTip(), lit("Pause Timer: 14 min remaining")) << "the ticks keep the minutes current";
    // Another 840,000 ms brings the total to 900,001, one past the 15 minutes, so the timer has
    // certainly run out.
    clock_.advance(14 * 60'000.0);
    ASSERT_TRUE(processEventsUntil([&] { return playLabel(page) == lit("Resume"); })) << "running out pauses";
    EXPECT_EQ(timer->toolTip(), lit("Pause Timer"));
    EXPECT_EQ(speech.fake()->phase(), ReaderSpeechPhase::paused);
}

// Checks the exclusion in both directions on one page: the page turn is started over running
// speech, then speech over the running page turn.
TEST_F(NativeReadPageSpeechTest, ReadingAloudAndTheAutoPageTurnNeverRunTogether)
{
    FakeSpeechSession& speech = fakeSpeech();
    auto* autoTurn = ControllerRegistry::instance().put(std::make_unique<AutoPageTurnController>());
    TtsServiceController::instance().selectVoice(ReaderTtsVoice{lit("v1"), lit("Alice"), {}, {}});
    NativeReadPage& page = openBook();
    runTask(page.playSpeech());
    ASSERT_EQ(speech.fake()->phase(), ReaderSpeechPhase::speaking);

    // Starting the auto page turn from its menu stops this page's player first.
    page.controls().openAutoPageTurnMenu();
    page.autoPageTurnMenu()->playAction()->click();
    ASSERT_TRUE(processEventsUntil([&] { return autoTurn->isRunning(); }));
    // A stopped session lets go of its player.
    EXPECT_TRUE(!speech.fake() || speech.fake()->phase() == ReaderSpeechPhase::stopped);

    // Starting to read aloud stops the auto page turn.
    page.controls().openTtsMenu();
    press(page, "reader-tts-play");
    // The first play came from playSpeech above, so a second entry shows that this press started
    // reading again after the session had been stopped.
    ASSERT_TRUE(processEventsUntil([&] { return speech.plays.size() == 2; }));
    EXPECT_FALSE(autoTurn->isRunning());
    EXPECT_EQ(speech.fake()->phase(), ReaderSpeechPhase::speaking);
}
