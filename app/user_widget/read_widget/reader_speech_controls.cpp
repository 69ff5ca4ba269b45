/*
 * Lays out one horizontal row of speech controls and keeps it in step with the player. The
 * constructor moves each callback out of the given Actions into the widget that uses it, so input
 * reaches the owner without passing through this class. State comes back the other way, through
 * sync, which rewrites the rate, voice, timer and play button in place. No code here changes an
 * icon or label on a press; that waits for the next sync.
 */
#include "app/user_widget/read_widget/reader_speech_controls.h"

#include "app/ui/reader_menu_icons.h"

#include "app/generated/l10n.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/read_widget/tts_pause_timer_button.h"
#include "app/user_widget/read_widget/tts_speech_rate_control.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QStyle>

ReaderSpeechControls::ReaderSpeechControls(Actions actions, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reader-speech-controls"));
    const S& texts = S::texts();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    // The callbacks are moved, not copied, so each member of actions can be used only once in this
    // constructor. Passing this as the parent leaves deletion to Qt.
    rate_ = new TtsSpeechRateControl(std::move(actions.onRate), this);
    rate_->setFixedWidth(260);
    row->addWidget(rate_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedSize(1, 36);
    divider->setStyleSheet(QStringLiteral("color: palette(mid);"));
    row->addSpacing(14);
    row->addWidget(divider);
    row->addSpacing(14);
    voice_ = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::voice), texts.ttsVoice(),
                                        std::move(actions.onVoice), false, this);
    voice_->setObjectName(QStringLiteral("reader-tts-voice-button"));
    row->addWidget(voice_);
    pauseTimer_ = new TtsPauseTimerButton(std::move(actions.onPauseMinutes), this);
    row->addWidget(pauseTimer_);
    row->addStretch(1);
    // Appends in call order, so the sequence of the four calls below is the order in the row. The
    // widget is returned for playPause_, the only one of the four that sync changes.
    const auto button = [&](ReaderMenuIcon icon, const QString& label, std::function<void()> onPressed,
                            const char* name, bool selected = false) {
        auto* action = new PcReaderMenuIconAction(readerMenuIcon(icon), label, std::move(onPressed), selected, this);
        action->setObjectName(QLatin1String(name));
        row->addWidget(action);
        return action;
    };
    button(ReaderMenuIcon::skipBackward, texts.ttsPreviousSentence(), std::move(actions.onPrevious), "reader-tts-previous");
    playPause_ = button(ReaderMenuIcon::play, texts.ttsPlay(), std::move(actions.onPlayPause), "reader-tts-play", true);
    button(ReaderMenuIcon::stop, texts.ttsStop(), std::move(actions.onStop), "reader-tts-stop");
    button(ReaderMenuIcon::skipForward, texts.ttsNextSentence(), std::move(actions.onNext), "reader-tts-next");
}

void ReaderSpeechControls::sync(const State& state, const ReaderTtsPauseTimer& timer)
{
    const S& texts = S::texts();
    rate_->setRate(state.rate);
    const QString voice = texts.ttsVoice() + QStringLiteral(": ") + state.voiceName.value_or(texts.ttsVoiceNotSelected());
    voice_->setToolTip(voice);
    voice_->setAccessibleName(voice);
    pauseTimer_->sync(timer);
    // An empty phase equals neither value, so without a player the button reads as play. Paused
    // shares the play icon but is labelled resume.
    const bool speaking = state.phase == ReaderSpeechPhase::speaking;
    const bool paused = state.phase == ReaderSpeechPhase::paused;
    const QString label = speaking ? texts.ttsPause() : paused ? texts.ttsResume() : texts.ttsPlay();
    playPause_->setMenuIcon(readerMenuIcon(speaking ? ReaderMenuIcon::pause : ReaderMenuIcon::play));
    playPause_->setToolTip(label);
    playPause_->setAccessibleName(label);
}
