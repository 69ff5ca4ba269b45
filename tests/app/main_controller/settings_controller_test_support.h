/*
 * Provides the fixture for settings controller tests, with a scripted fingerprint service and an
 * in-memory keychain. SetUp() prepares the stores and the English texts, and start() then builds a
 * main controller and a settings controller in the shared registry. Calling start() again imitates
 * a restart, because preferences, keychain and recording database belong to the fixture and
 * outlive the controllers.
 */
#pragma once

#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/biometric_auth_service.h"
#include "app/service/secure_storage_service.h"
#include "platform/locale_code.h"
#include "tests/app/main_controller/main_controller_test_support.h"
#include "tests/support/memory_keychain.h"

// Answers the fingerprint questions as a test sets them.
class ScriptedBiometrics : public BiometricAuthService {
public:
    QCoro::Task<bool> canCheckBiometrics() override
    {
        if (fails) {
            // Thrown inside a coroutine, the exception surfaces where the task is awaited, not at
            // the call.
            throw std::runtime_error("no reader");
        }
        co_return enrolled;
    }
    QCoro::Task<bool> isDeviceSupported() override { co_return supported; }
    QCoro::Task<bool> authenticate(QString reason, QPointer<QWidget>) override
    {
        reasons.append(reason);
        co_return matches;
    }
    bool enrolled = false;
    bool supported = false;
    bool fails = false;
    bool matches = false;
    QStringList reasons;
};

// The settings controller registered over a main controller, both on this test's stores.
class SettingsControllerFixture : public MainControllerTest {
protected:
    class Quiet : public SettingsPageController {
    protected:
        // Keeps the launch of a test controller from running the update check.
        void checkUpdateAtLaunch(bool) override {}
    };

    void SetUp() override
    {
        MainControllerTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(secure->initialize());
    }
    void TearDown() override
    {
        // The controllers hold pointers to the fixture's storage and biometric service, so they go
        // before those members do, and before the base class closes the database and drops the
        // preferences.
        ControllerRegistry::instance().remove<SettingsPageController>();
        ControllerRegistry::instance().remove<MainController>();
        MainControllerTest::TearDown();
    }
    // A start of the application over what the stores hold now.
    SettingsPageController& start()
    {
        ControllerRegistry::instance().remove<SettingsPageController>();
        ControllerRegistry::instance().remove<MainController>();
        ControllerRegistry::instance().put(std::make_unique<MainController>(database));
        auto* settings = ControllerRegistry::instance().put(std::unique_ptr<SettingsPageController>(new Quiet));
        settings->setSecureStorageForTesting(secure.get());
        settings->setBiometricServiceForTesting(&biometrics);
        runAwait(settings->initialDataReady());
        drainEvents(); // the biometric check runs after the first load
        return *settings;
    }
    // Needs a registered main controller, so start() or an equivalent must have run.
    MainController& main() { return *ControllerRegistry::instance().find<MainController>(); }

    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    // Declared after keychain because its initializer uses it.
    std::unique_ptr<SecureStorageService> secure = std::make_unique<SecureStorageService>(keychain);
    ScriptedBiometrics biometrics;
};
