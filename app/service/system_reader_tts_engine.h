#pragma once

#include "app/service/native_system_speech.h"
#include "app/service/reader_tts_engine.h"
#include "platform/native_speech_channel.h"

#include <memory>

class QtSpeechHost;

// The engine "system": the voices of the operating system, spoken over the native speech
// channel. Nothing to preload; pause stops, as the controller resumes by speaking again.
class SystemReaderTtsEngine : public ReaderTtsEngine {
public:
    // With the Qt speech host as both the facility and the channel's native side.
    SystemReaderTtsEngine();
    SystemReaderTtsEngine(std::shared_ptr<SpeechSynthesisFacility> facility, std::shared_ptr<NativeSpeechChannel> channel);
    ~SystemReaderTtsEngine() override;

    QCoro::Task<> init(ReaderTtsCallbacks callbacks) override;
    QCoro::Task<> applySettings(ReaderTtsSettings settings) override;
    QCoro::Task<QList<ReaderTtsEngineOption>> getEngines() override;
    // The facility's voices with a non-empty name, sorted by locale, then name.
    QCoro::Task<QList<ReaderTtsVoice>> getVoices() override;
    QCoro::Task<> speak(QString text) override;
    QCoro::Task<> preload(QString text) override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;

    NativeSystemSpeech& nativeSpeech() { return speech_; }

private:
    explicit SystemReaderTtsEngine(const std::shared_ptr<QtSpeechHost>& host);

    std::shared_ptr<SpeechSynthesisFacility> facility_;
    NativeSystemSpeech speech_;
    bool initialized_ = false;
    std::optional<ReaderTtsSettings> settings_;
};
