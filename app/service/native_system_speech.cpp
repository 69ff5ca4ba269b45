/*
 * Sends speak and stop calls over a shared channel and turns the channel's "event" calls into the
 * callbacks given to initialize. The id of the current utterance ties the two directions together:
 * speak sets it, and an event with another id is dropped. Events reach the object only after
 * initialize, and once it is closed speak throws and events are ignored.
 */
#include "app/service/native_system_speech.h"

#include "platform/tarvo_error.h"

#include <atomic>

namespace {

std::atomic<int> nextNativeSpeechInstance{1};

} // namespace

NativeSystemSpeech::NativeSystemSpeech(std::shared_ptr<NativeSpeechChannel> channel)
    : channel_(std::move(channel)), instance_(nextNativeSpeechInstance.fetch_add(1))
{
}

NativeSystemSpeech::~NativeSystemSpeech()
{
    // The handler captures this, so it must not outlive the object. After close it is already
    // gone, and clearing again could remove one set since by another user of the channel.
    if (!closed_) {
        channel_->setMethodCallHandler(nullptr);
    }
}

void NativeSystemSpeech::initialize(ReaderTtsCallbacks callbacks)
{
    callbacks_ = std::move(callbacks);
    channel_->setMethodCallHandler([this](const QString& method, const QVariant& arguments) {
        onMethodCall(method, arguments);
    });
}

QCoro::Task<> NativeSystemSpeech::speak(QString text, std::optional<QMap<QString, QString>> voice, double rate)
{
    if (closed_) {
        throw StateError(QStringLiteral("System speech is closed"));
    }
    // The first two calls on instance 2 get "2:0" and "2:1".
    const QString id = QString::number(instance_) + QLatin1Char(':') + QString::number(sequence_++);
    // Set before the call, so an event that arrives while the call is still awaited already
    // matches.
    currentId_ = id;
    QVariantMap voiceMap;
    if (voice) {
        for (auto it = voice->cbegin(); it != voice->cend(); ++it) {
            voiceMap.insert(it.key(), it.value());
        }
    }
    QVariantMap arguments;
    arguments.insert(QStringLiteral("id"), id);
    arguments.insert(QStringLiteral("text"), text);
    arguments.insert(QStringLiteral("rate"), rate);
    arguments.insert(QStringLiteral("voice"), voiceMap);
    arguments.insert(QStringLiteral("engine"), QString());
    try {
        co_await channel_->invokeMethod(QStringLiteral("speak"), arguments);
    } catch (...) {
        // Another speak may have set a newer id during the await; that one must stay.
        if (currentId_ == id) {
            currentId_.reset();
        }
        throw;
    }
}

QCoro::Task<> NativeSystemSpeech::stop()
{
    currentId_.reset();
    if (!closed_) {
        co_await channel_->invokeMethod(QStringLiteral("stop"), {});
    }
}

QCoro::Task<> NativeSystemSpeech::close()
{
    if (closed_) {
        co_return;
    }
    // Must come before closed_ is set, because stop skips the channel once closed. If it throws,
    // closed_ stays false and the destructor still removes the handler.
    co_await stop();
    closed_ = true;
    channel_->setMethodCallHandler(nullptr);
}

void NativeSystemSpeech::onMethodCall(const QString& method, const QVariant& arguments)
{
    if (closed_ || method != QLatin1String("event")) {
        return;
    }
    if (arguments.typeId() != QMetaType::QVariantMap) {
        throw ArgumentError(QStringLiteral("Speech event arguments are not a map"));
    }
    const QVariantMap event = arguments.toMap();
    const QString id = event.value(QStringLiteral("id")).toString();
    if (!currentId_ || *currentId_ != id) {
        return;
    }
    const QString type = event.value(QStringLiteral("type")).toString();
    // Any type but start ends the utterance, an unknown one too. The id is cleared before the
    // callback runs, so a callback that starts the next speak keeps its new id.
    if (type != QLatin1String("start")) {
        currentId_.reset();
    }
    if (type == QLatin1String("start")) {
        if (callbacks_.onStart) {
            callbacks_.onStart();
        }
    } else if (type == QLatin1String("complete")) {
        if (callbacks_.onComplete) {
            callbacks_.onComplete();
        }
    } else if (type == QLatin1String("cancel")) {
        if (callbacks_.onCancel) {
            callbacks_.onCancel();
        }
    } else if (type == QLatin1String("error")) {
        const QVariant error = event.value(QStringLiteral("error"));
        const QString message = error.isNull() || !error.isValid() ? QStringLiteral("System speech failed") : error.toString();
        if (callbacks_.onError) {
            callbacks_.onError(std::make_exception_ptr(StateError(message)));
        }
    }
}
