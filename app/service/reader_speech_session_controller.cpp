#include "app/service/reader_speech_session_controller.h"

#include "platform/controller_registry.h"

ReaderSpeechSessionController& ReaderSpeechSessionController::instance()
{
    auto& registry = ControllerRegistry::instance();
    if (auto* found = registry.tryFind<ReaderSpeechSessionController>()) {
        return *found;
    }
    return *registry.put(std::make_unique<ReaderSpeechSessionController>());
}

bool ReaderSpeechSessionController::hasActiveSession()
{
    auto* found = ControllerRegistry::instance().tryFind<ReaderSpeechSessionController>();
    return found && found->isActive();
}

QCoro::Task<> ReaderSpeechSessionController::prepareForBook(QString bookKey)
{
    if (isActive() && this->bookKey() != bookKey) {
        co_await stop(false);
    }
}

QCoro::Task<> ReaderSpeechSessionController::stop(bool autoSync)
{
    Q_UNUSED(autoSync);
    co_return;
}
