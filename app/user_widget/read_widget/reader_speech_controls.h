#pragma once

#include "app/service/reader_speech_player.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class PcReaderMenuIconAction;
class ReaderTtsPauseTimer;
class TtsPauseTimerButton;
class TtsSpeechRateControl;

// The row of the speech submenu: rate, voice and pause timer on the left, then previous,
// play or pause, stop and next. It holds no state of its own; the page says what to show.
class ReaderSpeechControls : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(double)> onRate;
        std::function<void()> onVoice;
        std::function<void(int)> onPauseMinutes;
        std::function<void()> onPrevious;
        std::function<void()> onPlayPause;
        std::function<void()> onStop;
        std::function<void()> onNext;
    };
    struct State {
        double rate = 0.5;
        std::optional<QString> voiceName;
        // The page's own player's phase; none when the session serves no player of its.
        std::optional<ReaderSpeechPhase> phase;
    };

    explicit ReaderSpeechControls(Actions actions, QWidget* parent = nullptr);

    void sync(const State& state, const ReaderTtsPauseTimer& timer);

    TtsSpeechRateControl* rate() const { return rate_; }
    PcReaderMenuIconAction* voice() const { return voice_; }
    TtsPauseTimerButton* pauseTimer() const { return pauseTimer_; }
    PcReaderMenuIconAction* playPause() const { return playPause_; }

private:
    TtsSpeechRateControl* rate_;
    PcReaderMenuIconAction* voice_;
    TtsPauseTimerButton* pauseTimer_;
    PcReaderMenuIconAction* playPause_;
};
