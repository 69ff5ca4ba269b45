#include "app/page_controller/native_reader_speech_driver.h"

#include "app/page_controller/tts_service_controller.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/chinese_conversion/reader_chinese_conversion.h"

NativeReaderSpeechDriver::NativeReaderSpeechDriver(TtsServiceController& controller,
                                                   std::function<QString()> conversionMode)
    : controller_(&controller), conversionMode_(std::move(conversionMode))
{
}

NativeReaderSpeechDriver::~NativeReaderSpeechDriver()
{
    unbind();
}

void NativeReaderSpeechDriver::unbind()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    speakingId_.reset();
    if (controller_) {
        TtsServiceController& controller = *controller_;
        controller.onReadingUtteranceComplete = nullptr;
        controller.onReadingError = nullptr;
        controller.onReadingCancel = nullptr;
        controller.onMediaPlay = nullptr;
        controller.onMediaPause = nullptr;
        controller.onMediaStop = nullptr;
        controller.onMediaSkipNext = nullptr;
        controller.onMediaSkipPrevious = nullptr;
    }
    events_.close();
}

QString NativeReaderSpeechDriver::converted(const QString& text) const
{
    return ReaderChineseConversion::convert(text, conversionMode_ ? conversionMode_() : QString());
}

void NativeReaderSpeechDriver::report(const QString& id, ReaderSpeechEventType type, std::exception_ptr error)
{
    if (closed_ || speakingId_ != id) {
        return;
    }
    speakingId_.reset();
    events_.add(ReaderSpeechEvent{id, type, error});
}

QCoro::Task<> NativeReaderSpeechDriver::speak(QString text, QString utteranceId)
{
    if (closed_ || !controller_) {
        throw StateError(QStringLiteral("Speech driver is closed"));
    }
    speakingId_ = utteranceId;
    TtsServiceController& controller = *controller_;
    // Each utterance rebinds the callbacks, so only the latest can report.
    controller.onReadingUtteranceComplete = [this, utteranceId]() -> QCoro::Task<> {
        report(utteranceId, ReaderSpeechEventType::completed);
        co_return;
    };
    controller.onReadingError = [this, utteranceId](std::exception_ptr error) {
        report(utteranceId, ReaderSpeechEventType::failed, error);
    };
    controller.onReadingCancel = [this, utteranceId] { report(utteranceId, ReaderSpeechEventType::cancelled); };
    QPointer<TtsServiceController> service = controller_;
    const bool spoken = co_await controller.speakText(converted(text), true);
    if (spoken || speakingId_ != utteranceId) {
        co_return;
    }
    speakingId_.reset();
    const QString reason = service ? service->lastError() : QString();
    throw StateError(reason.isEmpty() ? QStringLiteral("Speech voice is not configured") : reason);
}

QCoro::Task<> NativeReaderSpeechDriver::preload(QString text)
{
    if (closed_ || !controller_) {
        co_return;
    }
    co_await controller_->preloadText(converted(text));
}

QCoro::Task<> NativeReaderSpeechDriver::pause()
{
    speakingId_.reset();
    if (controller_) {
        co_await controller_->pause();
    }
}

QCoro::Task<> NativeReaderSpeechDriver::stop()
{
    speakingId_.reset();
    if (controller_) {
        co_await controller_->stop(true);
    }
}

QCoro::Task<> NativeReaderSpeechDriver::stopForTransition()
{
    speakingId_.reset();
    if (controller_) {
        co_await controller_->stop(false);
    }
}

QCoro::Task<> NativeReaderSpeechDriver::close()
{
    unbind();
    co_return;
}

void NativeReaderSpeechDriver::bindMediaControls(ReaderSpeechPlayer& player, std::function<QCoro::Task<>()> play)
{
    if (!controller_) {
        return;
    }
    QPointer<ReaderSpeechPlayer> target(&player);
    TtsServiceController& controller = *controller_;
    controller.onMediaPlay = std::move(play);
    controller.onMediaPause = [target]() -> QCoro::Task<> {
        if (target && !target->isClosed()) {
            co_await target->pause();
        }
    };
    controller.onMediaStop = [target]() -> QCoro::Task<> {
        if (target && !target->isClosed()) {
            co_await target->stop();
        }
    };
    controller.onMediaSkipNext = [target]() -> QCoro::Task<> {
        if (target && !target->isClosed()) {
            co_await target->skip(1);
        }
    };
    controller.onMediaSkipPrevious = [target]() -> QCoro::Task<> {
        if (target && !target->isClosed()) {
            co_await target->skip(-1);
        }
    };
}
