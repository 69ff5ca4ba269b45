#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>

// The channel "top.tarvo.reader/native_speech" between the system speech engine and the
// speech code of the host: calls "speak" and "stop" go out, calls "event" come back.
class NativeSpeechChannel {
public:
    // A handler that throws fails only that call; the native side logs it.
    using MethodCallHandler = std::function<void(const QString& method, const QVariant& arguments)>;

    virtual ~NativeSpeechChannel() = default;
    // Completes when the native side accepted the call; fails with its error otherwise.
    virtual QCoro::Task<> invokeMethod(QString method, QVariantMap arguments) = 0;
    // An empty handler removes it.
    virtual void setMethodCallHandler(MethodCallHandler handler) = 0;
};

// The system's speech synthesis as far as the voice list and stopping go.
class SpeechSynthesisFacility {
public:
    virtual ~SpeechSynthesisFacility() = default;
    // A list of voice maps ("name", "locale", optionally "identifier").
    virtual QCoro::Task<QVariant> getVoices() = 0;
    virtual QCoro::Task<> stop() = 0;
};
