// Reading aloud on the text reading page: the speech submenu's controls, attaching the
// page to the speech session, starting, pausing, skipping and stopping, and following
// the session's phases.
#include "app/user_page/native_read_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/tts_service_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/pc_reader_submenu_overlay.h"
#include "app/user_widget/read_widget/reader_speech_controls.h"
#include "app/user_widget/read_widget/tts_settings.h"
#include "app/user_widget/read_widget/tts_voice_selection_sheet.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

// Connects the page to the app's one speech session and drives it from the speech submenu. The
// session has an owner, and the page treats the player as its own only while that owner matches
// its controller's. Play and skip therefore prepare first, which attaches the page, and calls made
// meanwhile share one preparation. Phases, timer ticks and voice changes come back as signals that
// rebuild the page.
void NativeReadPage::buildSpeechMenu()
{
    const S& texts = S::texts();
    QPointer<NativeReadPage> self(this);
    ReaderSpeechControls::Actions actions;
    actions.onRate = [this](double rate) { action(TtsServiceController::instance().setSpeechRate(rate)); };
    actions.onVoice = [this] { showTtsVoiceSelection(); };
    actions.onPauseMinutes = [](int minutes) {
        ReaderSpeechSessionController::instance().pauseTimer().setMinutes(minutes);
    };
    actions.onPrevious = [this] { action(skipSpeechRun(QPointer<NativeReadPage>(this), -1)); };
    actions.onNext = [this] { action(skipSpeechRun(QPointer<NativeReadPage>(this), 1)); };
    actions.onPlayPause = [this] {
        ReaderSpeechPlayer* player = speech();
        // No player means that the session is not this page's, which is handled like silence:
        // playing prepares and takes it over.
        if (!player || !player->isSpeaking()) {
            action(playSpeechRun(QPointer<NativeReadPage>(this)));
        } else {
            action(player->pause());
        }
    };
    actions.onStop = [this] {
        // The lambda captures nothing, so its coroutine can go on after the temporary lambda is
        // gone. The timer is cancelled before the stop is awaited, so it cannot run out in
        // between.
        action([]() -> QCoro::Task<> {
            ReaderSpeechSessionController& session = ReaderSpeechSessionController::instance();
            session.pauseTimer().cancel();
            co_await session.stop(false);
        }());
    };
    speechControls_ = new ReaderSpeechControls(std::move(actions));
    speechMenu_ = new PcReaderSubmenuOverlay(texts.ttsMenu(), texts.tapZoneMenu(),
                                             [this] { controls_->switchTtsMenuToReadMenu(); }, speechControls_, this);
    speechMenu_->setObjectName(QStringLiteral("reader-speech-menu"));

    // The page follows the session from the start: the timer's ticks keep the remaining
    // minutes current, and every phase rebuilds the play button and the menu choice.
    ReaderSpeechSessionController& session = ReaderSpeechSessionController::instance();
    connect(&session.pauseTimer(), &ReaderTtsPauseTimer::changed, this, &NativeReadPage::rebuild);
    speechPhases_ = session.states().listen([self](const ReaderSpeechPhase& phase) {
        if (self) {
            self->onSpeechPhase(phase);
        }
    });
    connect(&TtsServiceController::instance(), &TtsServiceController::changed, this, &NativeReadPage::rebuild);
}

// Copies the present state into the submenu. Before the menu is built it does nothing, and without
// a voice or a player of its own the state keeps its defaults.
void NativeReadPage::syncSpeech()
{
    if (!speechMenu_) {
        return;
    }
    speechMenu_->setMenuVisible(controls_->showTtsMenu, reduceMotion());
    const TtsServiceController& tts = TtsServiceController::instance();
    ReaderSpeechControls::State state;
    state.rate = tts.speechRate();
    if (tts.selectedVoice()) {
        state.voiceName = tts.selectedVoice()->name;
    }
    if (const ReaderSpeechPlayer* player = speech()) {
        state.phase = player->phase();
    }
    speechControls_->sync(state, ReaderSpeechSessionController::instance().pauseTimer());
}

void NativeReadPage::onSpeechPhase(ReaderSpeechPhase phase)
{
    if (disposed_) {
        return;
    }
    // Only an ended reading loses its marked range; pausing keeps it, so the place stays visible
    // until reading goes on.
    if (phase == ReaderSpeechPhase::stopped || phase == ReaderSpeechPhase::completed) {
        controller_->clearSpeechRange();
    }
    rebuild();
}

// Gives the player only when the session belongs to this page, otherwise null. Callers have to ask
// again after an await, since ownership can change meanwhile.
ReaderSpeechPlayer* NativeReadPage::speech() const
{
    const auto* session = ControllerRegistry::instance().tryFind<ReaderSpeechSessionController>();
    return session && session->owner() == controller_->styleOwner() ? session->player() : nullptr;
}

// Attaches the page to the session once, however often it is asked: already attached gives a
// finished future, a run under way is shared, and otherwise a new one starts.
SharedFuture<void> NativeReadPage::prepareSpeech()
{
    const ReaderSpeechSessionController& session = ReaderSpeechSessionController::instance();
    if (session.owner() == controller_->styleOwner() && session.player()) {
        return SharedFuture<void>::ready();
    }
    if (speechPreparation_) {
        return *speechPreparation_;
    }
    // Counted up before the run starts, because the coroutine begins at once and compares its
    // number when it ends.
    const int generation = ++speechPreparations_;
    SharedFuture<void> run = share(initializeSpeechRun(QPointer<NativeReadPage>(this), generation));
    // A run that ended at once has nothing left to share.
    if (!run.await_ready()) {
        // Storing a finished run would hand its old result, even a failure, to later callers, as
        // its own forget step has already passed.
        speechPreparation_ = run;
    }
    return run;
}

QCoro::Task<> NativeReadPage::initializeSpeechRun(QPointer<NativeReadPage> self, int generation)
{
    // Clears the stored future only if no newer run has begun: run 1 ending when the counter is at
    // 2 leaves run 2's future in place. Capturing self by reference is fine here, as both live in
    // this coroutine's frame.
    const auto forget = [&self, generation] {
        if (self && self->speechPreparations_ == generation) {
            self->speechPreparation_.reset();
        }
    };
    try {
        const NativeReaderSession* session = self->controller_->session();
        if (!session || !session->location()) {
            throw StateError(QStringLiteral("Reader has no location"));
        }
        std::shared_ptr<NativeReadPageController> controller = self->controller_;
        co_await controller->prepareSpeech();
    } catch (...) {
        // Forgotten on failure too, so that the next request tries again; the rethrow still tells
        // those waiting.
        forget();
        throw;
    }
    forget();
    // The session's player is this page's now: its controls show the player's phase.
    if (self && !self->disposed_) {
        self->rebuild();
    }
}

QCoro::Task<> NativeReadPage::playSpeech()
{
    return playSpeechRun(QPointer<NativeReadPage>(this));
}

QCoro::Task<> NativeReadPage::playSpeechRun(QPointer<NativeReadPage> self)
{
    // Reading aloud and the auto page turn never run together.
    if (auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>()) {
        autoTurn->stop();
    }
    co_await self->prepareSpeech();
    if (!self || self->gone()) {
        co_return;
    }
    const ReaderSpeechPlayer* player = self->speech();
    // Already speaking or getting ready, so a second request changes nothing.
    if (player && (player->phase() == ReaderSpeechPhase::speaking || player->phase() == ReaderSpeechPhase::preparing)) {
        co_return;
    }
    TtsServiceController& tts = TtsServiceController::instance();
    // Without a voice the settings open instead and this request ends; playing has to be asked for
    // again once a voice is chosen.
    if (!tts.selectedVoice()) {
        QPointer<TtsServiceController> service(&tts);
        self->sheet(S::texts().speechReading(), [service]() -> QWidget* {
            return service ? static_cast<QWidget*>(new TtsSettings(*service, true)) : new QWidget;
        });
        co_return;
    }
    ReaderSpeechSessionController& session = ReaderSpeechSessionController::instance();
    if (player && player->phase() == ReaderSpeechPhase::paused) {
        // A paused player is continued without a location. Passing the page's location would start
        // from there rather than where the voice left off.
        co_await session.play(std::nullopt);
        co_return;
    }
    const NativeReaderSession* reader = self->controller_->session();
    if (!reader || !reader->location()) {
        throw StateError(QStringLiteral("Reader has no location"));
    }
    // Copied into a local so that the text does not depend on the session's location object during
    // the await.
    const QString location = reader->location()->location;
    co_await session.play(location);
}

QCoro::Task<> NativeReadPage::skipSpeechRun(QPointer<NativeReadPage> self, int delta)
{
    // Prepared first, so that skipping also works before anything has been played. The page can
    // disappear meanwhile, hence the check that follows.
    co_await self->prepareSpeech();
    if (!self || self->gone()) {
        co_return;
    }
    co_await ReaderSpeechSessionController::instance().skip(delta);
}

// The counterpart of the stop in playSpeechRun: the voice is stopped and awaited before pages
// begin to turn. If this page has no player, turning starts straight away.
QCoro::Task<> NativeReadPage::stopSpeechThenAutoTurn(QPointer<NativeReadPage> self)
{
    if (ReaderSpeechPlayer* player = self ? self->speech() : nullptr) {
        co_await player->stop();
    }
    co_await startAutoPageTurn();
}

void NativeReadPage::showTtsVoiceSelection()
{
    QPointer<TtsServiceController> service(&TtsServiceController::instance());
    sheet(S::texts().ttsVoice(), [service]() -> QWidget* {
        // The sheet builds its content later, so the service is held by a guarded pointer, with a
        // blank widget as the fallback.
        return service ? static_cast<QWidget*>(new TtsVoiceSelectionSheet(*service)) : new QWidget;
    }, {}, 0.7);
}
