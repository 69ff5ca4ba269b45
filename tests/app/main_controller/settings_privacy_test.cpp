#include "app/service/keychain_store.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/child_test_environment.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QUuid>

namespace {

class SettingsPrivacyTest : public SettingsControllerFixture {
protected:
    // Set, a change refused for a wrong old password, a change, and the next start: the
    // same whichever keychain holds the values.
    void setChangeAndRestart(const std::function<QString()>& storedPassword)
    {
        SettingsPageController& settings = start();
        EXPECT_FALSE(settings.hasPrivacyPassword());
        QSignalSpy notified(&settings, &SettingsPageController::changed);
        runTask(settings.setPrivacyPassword(QStringLiteral(" s3cret ")));
        EXPECT_TRUE(settings.hasPrivacyPassword());
        EXPECT_EQ(notified.size(), 1);
        EXPECT_EQ(storedPassword(), QStringLiteral(" s3cret ")); // exactly as typed

        EXPECT_FALSE(runTask(settings.changePrivacyPassword(QStringLiteral("s3cret"), QStringLiteral("new"))));
        EXPECT_EQ(storedPassword(), QStringLiteral(" s3cret "));
        EXPECT_TRUE(runTask(settings.changePrivacyPassword(QStringLiteral(" s3cret "), QStringLiteral("nëw"))));
        EXPECT_EQ(storedPassword(), QStringLiteral("nëw"));
        EXPECT_FALSE(runTask(settings.verifyPrivacyPassword(QStringLiteral(" s3cret "))));
        EXPECT_TRUE(runTask(settings.verifyPrivacyPassword(QStringLiteral("nëw"))));

        EXPECT_TRUE(start().hasPrivacyPassword());
        EXPECT_FALSE(MainController::cachedPrefs().getString(SettingsPageController::privacyPasswordKey).has_value());
    }
};

TEST_F(SettingsPrivacyTest, PasswordIsSetChangedOnlyWithTheRightOldOneAndFoundAgainAtStart)
{
    setChangeAndRestart([this]() { return runTask(secure->getSecureData(SettingsPageController::privacyPasswordKey, {})); });
}

TEST_F(SettingsPrivacyTest, PasswordLivesInTheSystemKeychain)
{
    if (qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
        GTEST_SKIP() << "No test Secret Service: run scripts/services/secret-service.sh start and export its lines";
    }
    const QString service = QStringLiteral("tarvo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto keychainStore = [service]() { return std::make_shared<KeychainStore>(service, QStringLiteral("secure_storage")); };
    secure = std::make_unique<SecureStorageService>(keychainStore());
    runTask(secure->initialize());
    ASSERT_TRUE(secure->unavailableReason().isEmpty());
    // What a fresh run of the application reads from the keychain.
    setChangeAndRestart([&keychainStore]() {
        SecureStorageService reader(keychainStore());
        runTask(reader.initialize());
        return runTask(reader.getSecureData(SettingsPageController::privacyPasswordKey, {}));
    });
}

TEST_F(SettingsPrivacyTest, WithoutAKeychainSettingThePasswordFailsWithItsReasonAndWritesNothing)
{
    if (qEnvironmentVariableIsEmpty("TARVO_PRIVACY_NO_KEYCHAIN_CHILD")) {
        QProcess child;
        QProcessEnvironment environment = childTestEnvironment();
        environment.insert(QStringLiteral("TARVO_PRIVACY_NO_KEYCHAIN_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SettingsPrivacyTest.WithoutAKeychainSettingThePasswordFailsWithItsReasonAndWritesNothing")});
        // A whole second run of the sanitized test program: on a loaded machine its start
        // alone can take half a minute.
        ASSERT_TRUE(child.waitForFinished(300000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        return;
    }
    secure = std::make_unique<SecureStorageService>(std::make_shared<KeychainStore>(
        QStringLiteral("tarvo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("secure_storage")));
    runTask(secure->initialize());
    SettingsPageController& settings = start();
    const QString failure = failureOf(settings.setPrivacyPassword(QStringLiteral("pw-4711")));
    EXPECT_TRUE(failure.contains(QStringLiteral("no system keychain"))) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral("pw-4711")));
    EXPECT_FALSE(settings.hasPrivacyPassword());
    EXPECT_FALSE(runTask(settings.verifyPrivacyPassword(QStringLiteral("pw-4711"))));
    MainController::cachedPrefs().flush();
    QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("pw-4711")) << file.fileName().toStdString();
    }
}

TEST_F(SettingsPrivacyTest, FingerprintsCountAsAvailableOnlyWithAReaderAndAnEnrolledFinger)
{
    struct Case {
        bool enrolled, supported, fails, available;
    };
    const Case cases[] = {
        {true, true, false, true},
        {true, false, false, false},
        {false, true, false, false},
        {true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enrolled << c.supported << c.fails);
        biometrics.enrolled = c.enrolled;
        biometrics.supported = c.supported;
        biometrics.fails = c.fails;
        EXPECT_EQ(start().biometricAvailable(), c.available);
    }
    // The prompt carries the reason and its answer is the check's.
    biometrics.matches = true;
    EXPECT_TRUE(runTask(start().authenticateWithBiometric()));
    EXPECT_EQ(biometrics.reasons.value(0), QStringLiteral("Please verify your identity to continue"));
}

TEST_F(SettingsPrivacyTest, PrivacyAndFingerprintSwitchesHoldNotifyAndLoadAgain)
{
    SettingsPageController& settings = start();
    EXPECT_FALSE(settings.privacyEnabled());
    EXPECT_FALSE(settings.biometricEnabled());
    runTask(settings.setPrivacyEnabled(true));
    runTask(settings.setBiometricEnabled(true));
    EXPECT_TRUE(settings.privacyEnabled());
    EXPECT_TRUE(main().privacyEnabled());
    main().enterPrivacyMode();
    SettingsPageController& again = start();
    EXPECT_TRUE(again.privacyEnabled());
    EXPECT_TRUE(again.biometricEnabled());
    main().enterPrivacyMode();
    runTask(again.setPrivacyEnabled(false));
    EXPECT_FALSE(main().privacyModeActive()); // turning it off leaves privacy mode at once
    EXPECT_FALSE(start().privacyEnabled());
}

} // namespace
