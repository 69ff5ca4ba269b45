#pragma once

#include "reader_core/src/speech/reader_speech_player.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class TtsServiceController;

// Speaks the player's utterances through the speech service: converts the Chinese script
// when the reader asks for it, turns the service's per-utterance callbacks into events of
// the utterance's id, and binds the system media controls to the player.
class NativeReaderSpeechDriver : public ReaderSpeechDriver {
public:
    NativeReaderSpeechDriver(TtsServiceController& controller, std::function<QString()> conversionMode);
    ~NativeReaderSpeechDriver() override;

    QCoro::Task<> speak(QString text, QString utteranceId) override;
    QCoro::Task<> preload(QString text) override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> stopForTransition() override;
    // Unbinds every callback of the service; the event stream ends.
    QCoro::Task<> close();
    void bindMediaControls(ReaderSpeechPlayer& player, std::function<QCoro::Task<>()> play);

    bool isClosed() const { return closed_; }

private:
    void unbind();
    QString converted(const QString& text) const;
    void report(const QString& id, ReaderSpeechEventType type, std::exception_ptr error = nullptr);

    QPointer<TtsServiceController> controller_;
    std::function<QString()> conversionMode_;
    std::optional<QString> speakingId_;
    bool closed_ = false;
};
