#pragma once

#include <QWidget>

class TtsServiceController;
class TtsSpeechRateControl;
class TtsVoiceSelectionSheet;

// The speech settings: the voice list and the speech rate. Embedded (in a sheet) they
// show without a frame and title of their own.
class TtsSettings : public QWidget {
    Q_OBJECT
public:
    TtsSettings(TtsServiceController& service, bool embedded, QWidget* parent = nullptr);

    TtsVoiceSelectionSheet* voices() const { return voices_; }
    TtsSpeechRateControl* rate() const { return rate_; }

private:
    TtsVoiceSelectionSheet* voices_;
    TtsSpeechRateControl* rate_;
};
