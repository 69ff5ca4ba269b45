#pragma once

#include "app/service/reader_tts_engine.h"
#include "platform/native_speech_channel.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

// The system engine's side of the native speech channel: one "speak" per utterance with
// an id "instance:sequence" unique in the process, and the native events of the current
// utterance only, turned into the engine callbacks.
class NativeSystemSpeech {
public:
    explicit NativeSystemSpeech(std::shared_ptr<NativeSpeechChannel> channel);
    ~NativeSystemSpeech();
    NativeSystemSpeech(const NativeSystemSpeech&) = delete;
    NativeSystemSpeech& operator=(const NativeSystemSpeech&) = delete;

    void initialize(ReaderTtsCallbacks callbacks);
    QCoro::Task<> speak(QString text, std::optional<QMap<QString, QString>> voice, double rate);
    // Forgets the current utterance first, so its events (its cancel too) call nothing.
    QCoro::Task<> stop();
    QCoro::Task<> close();

    int instanceNumber() const { return instance_; }
    const std::optional<QString>& currentUtteranceId() const { return currentId_; }

private:
    void onMethodCall(const QString& method, const QVariant& arguments);

    std::shared_ptr<NativeSpeechChannel> channel_;
    ReaderTtsCallbacks callbacks_;
    int instance_;
    int sequence_ = 0;
    std::optional<QString> currentId_;
    bool closed_ = false;
};
