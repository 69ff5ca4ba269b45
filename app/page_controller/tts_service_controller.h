#pragma once

#include "app/model/reader_tts_voice.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

// The speech service, registered once at start-up: the voices the speech engine offers,
// the chosen voice and the speech rate. Read-aloud brings the engines; without one there
// are no voices, so nothing can be chosen and reading aloud does not start.
class TtsServiceController : public QObject {
    Q_OBJECT
public:
    static constexpr double defaultSpeechRate = 0.5;

    // Reads the stored "ttsSpeechRate" when the settings are open.
    explicit TtsServiceController(QObject* parent = nullptr);

    // The registered service, registered when missing.
    static TtsServiceController& instance();

    virtual QList<ReaderTtsVoice> voices() const { return {}; }
    const std::optional<ReaderTtsVoice>& selectedVoice() const { return selectedVoice_; }
    void selectVoice(std::optional<ReaderTtsVoice> voice);

    double speechRate() const { return speechRate_; }
    // Not a finite number: 0.5; else held to 0.1..3.0 and rounded to one decimal.
    static double normalizeSpeechRate(double rate);
    // Stores "ttsSpeechRate" with two decimals when the normalised rate differs from the
    // current one by 0.001 or more.
    QCoro::Task<> setSpeechRate(double rate);

signals:
    void changed();

private:
    std::optional<ReaderTtsVoice> selectedVoice_;
    double speechRate_ = defaultSpeechRate;
};
