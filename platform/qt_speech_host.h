#pragma once

#include "platform/native_speech_channel.h"

#include <QObject>
#include <QPointer>
#include <QTextToSpeech>

#include <optional>

// The host side of the native speech channel over Qt TextToSpeech (speech-dispatcher on
// Linux). Qt reports only a state, with neither utterance ids nor a queue, so this side
// keeps the one current utterance and turns the state changes into exactly one "start"
// and one of "complete", "cancel" or "error" for it. The synthesizer is opened at its
// first use, so an app that never speaks never starts the speech daemon.
class QtSpeechHost : public QObject, public NativeSpeechChannel, public SpeechSynthesisFacility {
    Q_OBJECT
public:
    explicit QtSpeechHost(QObject* parent = nullptr);
    ~QtSpeechHost() override;

    QCoro::Task<> invokeMethod(QString method, QVariantMap arguments) override;
    void setMethodCallHandler(MethodCallHandler handler) override { handler_ = std::move(handler); }

    QCoro::Task<QVariant> getVoices() override;
    QCoro::Task<> stop() override;

    // The app's rate 0.1..3.0 (0.5 normal) on Qt's -1..1 (0 normal): 0.1 is -1, 1.5 and
    // above are 1.
    static double nativeRate(double rate);

private:
    struct Utterance {
        QString id;
        bool started = false;
    };

    QTextToSpeech& synthesizer();
    void speak(const QVariantMap& arguments);
    void useVoice(const QVariantMap& voice);
    // Ends the current utterance with an event of this type.
    void finish(const QString& type, const QString& error = {});
    void send(QVariantMap event);
    void onState(QTextToSpeech::State state);

    QPointer<QTextToSpeech> synthesizer_;
    MethodCallHandler handler_;
    std::optional<Utterance> current_;
};
