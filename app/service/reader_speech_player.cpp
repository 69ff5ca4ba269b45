/*
 * Keeps the phase of reading aloud and emits phaseChanged only when it differs; pausing acts only
 * while speaking or preparing, stopping from any phase.
 */
#include "app/service/reader_speech_player.h"

QCoro::Task<> ReaderSpeechPlayer::pause()
{
    if (phase_ == ReaderSpeechPhase::speaking || phase_ == ReaderSpeechPhase::preparing) {
        setPhase(ReaderSpeechPhase::paused);
    }
    co_return;
}

QCoro::Task<> ReaderSpeechPlayer::stop()
{
    setPhase(ReaderSpeechPhase::stopped);
    co_return;
}

void ReaderSpeechPlayer::setPhase(ReaderSpeechPhase phase)
{
    if (phase_ == phase) {
        return;
    }
    phase_ = phase;
    emit phaseChanged(phase);
}
