#include "app/page_controller/settings_page_controller.h"
#include "app/service/secure_storage_service.h"
#include "tests/app/main_controller/main_controller_test_support.h"
#include "tests/support/memory_keychain.h"

#include <optional>

namespace {

// Notes the launch checks instead of asking the update service.
class RecordingSettings : public SettingsPageController {
public:
    std::vector<bool> checks;

protected:
    void checkUpdateAtLaunch(bool showOptionalUpdate) override { checks.push_back(showOptionalUpdate); }
};

} // namespace

TEST_F(MainControllerTest, LoadedSettingsCheckForUpdatesOnceShowingOptionalOnesOnlyWhenAsked)
{
    // A required update shows whatever the setting says; it decides only on optional ones.
    const std::vector<std::pair<std::optional<QString>, bool>> cases = {
        {std::nullopt, true}, {QStringLiteral("true"), true}, {QStringLiteral("false"), false}};
    for (const auto& [stored, showOptional] : cases) {
        SCOPED_TRACE(stored.value_or(QStringLiteral("(absent)")).toStdString());
        storeOnly(stored ? Settings{{QStringLiteral("autoCheckUpdate"), *stored}} : Settings{});
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        {
            // The load makes the instance id; it stays out of the system keychain.
            SecureStorageService secure(std::make_shared<MemoryKeychain>());
            RecordingSettings settings;
            settings.setSecureStorageForTesting(&secure);
            runTask(awaitShared(settings.initialDataReady()));
            EXPECT_EQ(settings.checks, std::vector<bool>{showOptional});
        }
        ControllerRegistry::instance().remove<MainController>();
    }
}
