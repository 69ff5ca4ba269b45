// Start-up of the settings controller: construction to `initialDataReady` over a
// preferences file that holds every setting the controller loads and a secure store with
// the translation keys and the instance id, as on a machine in long use. The time per
// iteration is one full load, the one the start-up step "settings" waits for.
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/settings_table.h"
#include "app/service/secure_storage_service.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

namespace {

class QuietSettings : public SettingsPageController {
protected:
    void checkUpdateAtLaunch(bool) override {}
};

void BM_SettingsInitialLoad(benchmark::State& state)
{
    QTemporaryDir dir;
    MainController::setCachedPrefs(runTask(PreferencesStore::open(dir.filePath(QStringLiteral("preferences.ini")))));
    PreferencesStore& prefs = MainController::cachedPrefs();
    for (const SettingSpec& spec : SettingsTable::all()) {
        runTask(prefs.setString(spec.key, spec.defaultText.isEmpty() ? QStringLiteral("x") : spec.defaultText));
    }
    runTask(prefs.setString(QStringLiteral("readerTapZoneActions"),
                            QStringLiteral(R"(["next","menu","previous","next","menu","previous","none","none","none"])")));
    runTask(prefs.setString(QStringLiteral("novelInfoBarTopRight"), QStringLiteral("time")));
    ControllerRegistry::instance().put(std::make_unique<MainController>());
    SecureStorageService secure(std::make_shared<MemoryKeychain>());
    runTask(secure.initialize());
    for (const char* key : {"baiduAppId", "baiduAppKey", "bingAppKey", "bingRegion", "googleAppKey", "appUniqueId"}) {
        runTask(secure.putSecureData(QLatin1String(key), QStringLiteral("0123456789abcdefABCDEF0123456789")));
    }
    for (auto _ : state) {
        QuietSettings settings;
        settings.setSecureStorageForTesting(&secure);
        runAwait(settings.initialDataReady());
        benchmark::DoNotOptimize(settings.fontSize());
    }
    ControllerRegistry::instance().remove<MainController>();
    MainController::setCachedPrefs(nullptr);
}
BENCHMARK(BM_SettingsInitialLoad)->Unit(benchmark::kMillisecond);

} // namespace
