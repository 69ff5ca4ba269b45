/*
 * Forwards each settings read and write to the main controller, which is looked up in the registry
 * anew on every call, so nothing is cached here. The coroutines take their strings by value and so
 * own them until the forwarded call has finished.
 */
#include "app/service/reader_tts_settings_store.h"

#include "app/service/main_controller.h"
#include "platform/controller_registry.h"

namespace {

MainController& ttsMainController()
{
    return *ControllerRegistry::instance().find<MainController>();
}

} // namespace

QCoro::Task<QString> ReaderTtsSettingsStore::getData(QString key, QString defaultValue)
{
    co_return co_await ttsMainController().getData(key, defaultValue);
}

QCoro::Task<> ReaderTtsSettingsStore::putData(QString key, QString value)
{
    co_await ttsMainController().putData(key, value);
}

QCoro::Task<QString> ReaderTtsSettingsStore::getSecureData(QString key, QString defaultValue)
{
    co_return co_await ttsMainController().getSecureData(key, defaultValue);
}

QCoro::Task<> ReaderTtsSettingsStore::putSecureData(QString key, QString value)
{
    co_await ttsMainController().putSecureData(key, value);
}
