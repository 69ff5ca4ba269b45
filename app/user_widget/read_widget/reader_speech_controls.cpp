#include "app/user_widget/read_widget/reader_speech_controls.h"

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
    voice_ = new PcReaderMenuIconAction(style()->standardIcon(QStyle::SP_MediaVolume), texts.ttsVoice(),
                                        std::move(actions.onVoice), false, this);
    voice_->setObjectName(QStringLiteral("reader-tts-voice-button"));
    row->addWidget(voice_);
    pauseTimer_ = new TtsPauseTimerButton(std::move(actions.onPauseMinutes), this);
    row->addWidget(pauseTimer_);
    row->addStretch(1);
    const auto button = [&](QStyle::StandardPixmap icon, const QString& label, std::function<void()> onPressed,
                            const char* name, bool selected = false) {
        auto* action = new PcReaderMenuIconAction(style()->standardIcon(icon), label, std::move(onPressed), selected, this);
        action->setObjectName(QLatin1String(name));
        row->addWidget(action);
        return action;
    };
    button(QStyle::SP_MediaSkipBackward, texts.ttsPreviousSentence(), std::move(actions.onPrevious), "reader-tts-previous");
    playPause_ = button(QStyle::SP_MediaPlay, texts.ttsPlay(), std::move(actions.onPlayPause), "reader-tts-play", true);
    button(QStyle::SP_MediaStop, texts.ttsStop(), std::move(actions.onStop), "reader-tts-stop");
    button(QStyle::SP_MediaSkipForward, texts.ttsNextSentence(), std::move(actions.onNext), "reader-tts-next");
}

void ReaderSpeechControls::sync(const State& state, const ReaderTtsPauseTimer& timer)
{
    const S& texts = S::texts();
    rate_->setRate(state.rate);
    const QString voice = texts.ttsVoice() + QStringLiteral(": ") + state.voiceName.value_or(texts.ttsVoiceNotSelected());
    voice_->setToolTip(voice);
    voice_->setAccessibleName(voice);
    pauseTimer_->sync(timer);
    const bool speaking = state.phase == ReaderSpeechPhase::speaking;
    const bool paused = state.phase == ReaderSpeechPhase::paused;
    const QString label = speaking ? texts.ttsPause() : paused ? texts.ttsResume() : texts.ttsPlay();
    playPause_->setIcon(style()->standardIcon(speaking ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    playPause_->setToolTip(label);
    playPause_->setAccessibleName(label);
}
