#include "app/page_controller/tts_service_controller.h"

#include "app/main_controller.h"
#include "platform/controller_registry.h"

#include <algorithm>
#include <cmath>

TtsServiceController::TtsServiceController(QObject* parent) : QObject(parent)
{
    bool ok = false;
    const double stored = MainController::cachedPreference(QStringLiteral("ttsSpeechRate"), QString()).toDouble(&ok);
    if (ok && std::isfinite(stored)) {
        speechRate_ = stored;
    }
}

TtsServiceController& TtsServiceController::instance()
{
    auto& registry = ControllerRegistry::instance();
    if (auto* found = registry.tryFind<TtsServiceController>()) {
        return *found;
    }
    return *registry.put(std::make_unique<TtsServiceController>());
}

void TtsServiceController::selectVoice(std::optional<ReaderTtsVoice> voice)
{
    selectedVoice_ = std::move(voice);
    emit changed();
}

double TtsServiceController::normalizeSpeechRate(double rate)
{
    if (!std::isfinite(rate)) {
        return defaultSpeechRate;
    }
    return std::round(std::clamp(rate, 0.1, 3.0) * 10.0) / 10.0;
}

QCoro::Task<> TtsServiceController::setSpeechRate(double rate)
{
    const double normalized = normalizeSpeechRate(rate);
    if (std::abs(normalized - speechRate_) < 0.001) {
        co_return;
    }
    speechRate_ = normalized;
    emit changed();
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(QStringLiteral("ttsSpeechRate"), QString::number(normalized, 'f', 2));
    }
}
