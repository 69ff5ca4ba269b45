#include "app/service/main_controller.h"
#include "app/service/keychain_store.h"
#include "app/service/secure_storage_service.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/child_test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

namespace {

// Counts the whole-store reads it is asked for.
class CountingKeychainStore : public KeychainStore {
public:
    using KeychainStore::KeychainStore;
    QCoro::Task<ReadResult> read() override
    {
        ++reads;
        co_return co_await KeychainStore::read();
    }
    int reads = 0;
};

class SecureStorageServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainController::setCachedPrefs(runTask(PreferencesStore::open(dir.filePath(QStringLiteral("p.ini")))));
    }
    void TearDown() override { MainController::setCachedPrefs(nullptr); }

    // A store over this test's own keychain entry; later calls see what earlier ones wrote.
    std::shared_ptr<CountingKeychainStore> keychain()
    {
        return std::make_shared<CountingKeychainStore>(service, QStringLiteral("secure_storage"));
    }

    QTemporaryDir dir;
    const QString service = QStringLiteral("tarvo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

#define REQUIRE_SECRET_SERVICE()                                                                                \
    if (qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {                                             \
        GTEST_SKIP() << "No test Secret Service: run scripts/services/secret-service.sh start and export its lines"; \
    }

TEST_F(SecureStorageServiceTest, ValuesRoundTripThroughTheKeychain)
{
    REQUIRE_SECRET_SERVICE();
    SecureStorageService first(keychain());
    runTask(first.initialize());
    EXPECT_TRUE(first.unavailableReason().isEmpty());
    EXPECT_EQ(runTask(first.getSecureData(QStringLiteral("privacyPassword"), QStringLiteral("none"))),
              QStringLiteral("none"));
    runTask(first.putSecureData(QStringLiteral("privacyPassword"), QStringLiteral("s3cret ü")));
    runTask(first.putSecureData(QStringLiteral("webdavToken"), QStringLiteral("t")));
    runTask(first.putSecureData(QStringLiteral("emptyValue"), QString()));
    runTask(first.removeSecureData(QStringLiteral("webdavToken")));

    // A fresh service (the next start) reads what reached the keychain.
    SecureStorageService second(keychain());
    EXPECT_EQ(runTask(second.getSecureData(QStringLiteral("privacyPassword"), {})), QStringLiteral("s3cret ü"));
    EXPECT_EQ(runTask(second.getSecureData(QStringLiteral("webdavToken"), QStringLiteral("gone"))),
              QStringLiteral("gone"));
    // Stored empty is an answer, not a miss.
    EXPECT_EQ(runTask(second.getSecureData(QStringLiteral("emptyValue"), QStringLiteral("default"))), QString());
    // Nothing secret ends up in the preferences.
    EXPECT_TRUE(MainController::cachedPrefs().keys().isEmpty());
}

TEST_F(SecureStorageServiceTest, LegacyPreferenceValuesMoveIntoTheKeychainAtTheirFirstRead)
{
    REQUIRE_SECRET_SERVICE();
    PreferencesStore& prefs = MainController::cachedPrefs();
    runTask(prefs.setString(QStringLiteral("syncPassword"), QStringLiteral("old-secret")));
    runTask(prefs.setString(QStringLiteral("blankPassword"), QString()));

    SecureStorageService service(keychain());
    EXPECT_EQ(runTask(service.getSecureData(QStringLiteral("syncPassword"), {})), QStringLiteral("old-secret"));
    EXPECT_FALSE(prefs.containsKey(QStringLiteral("syncPassword")));
    prefs.flush();
    prefs.reload();
    EXPECT_FALSE(prefs.containsKey(QStringLiteral("syncPassword")));
    // An empty legacy value answers the default and stays where it is.
    EXPECT_EQ(runTask(service.getSecureData(QStringLiteral("blankPassword"), QStringLiteral("d"))),
              QStringLiteral("d"));
    EXPECT_EQ(prefs.getString(QStringLiteral("blankPassword")), QString());

    SecureStorageService nextStart(keychain());
    EXPECT_EQ(runTask(nextStart.getSecureData(QStringLiteral("syncPassword"), {})), QStringLiteral("old-secret"));
}

TEST_F(SecureStorageServiceTest, ConcurrentFirstCallersShareOneReadAndConcurrentWritesAllLand)
{
    REQUIRE_SECRET_SERVICE();
    {
        SecureStorageService seed(keychain());
        runTask(seed.putSecureData(QStringLiteral("k"), QStringLiteral("v")));
    }
    auto store = keychain();
    SecureStorageService service(store);
    std::vector<SharedFuture<QString>> reads;
    for (int i = 0; i < 20; ++i) {
        reads.push_back(share(service.getSecureData(QStringLiteral("k"), {})));
    }
    for (auto& read : reads) {
        EXPECT_EQ(runAwait(read), QStringLiteral("v"));
    }
    EXPECT_EQ(store->reads, 1);

    // Writes issued together each keep the others' values.
    std::vector<SharedFuture<void>> writes;
    for (int i = 0; i < 5; ++i) {
        writes.push_back(share(service.putSecureData(QStringLiteral("key%1").arg(i), QString::number(i))));
    }
    for (auto& write : writes) {
        runAwait(write);
    }
    SecureStorageService nextStart(keychain());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(runTask(nextStart.getSecureData(QStringLiteral("key%1").arg(i), {})), QString::number(i));
    }
}

TEST_F(SecureStorageServiceTest, LibrariesRunningAtOnceKeepTheirOwnValuesApartAndEachOthersToo)
{
    REQUIRE_SECRET_SERVICE();
    const QString firstId(32, u'a');
    const QString secondId(32, u'b');
    // Two processes on two library folders: both read the entry before either writes.
    SecureStorageService first(keychain(), firstId);
    SecureStorageService second(keychain(), secondId);
    runTask(first.initialize());
    runTask(second.initialize());
    runTask(first.putSecureData(QStringLiteral("mount_1_password"), QStringLiteral("first's")));
    runTask(second.putSecureData(QStringLiteral("mount_1_password"), QStringLiteral("second's")));
    runTask(second.putSecureData(QStringLiteral("privacyPassword"), QStringLiteral("the user's")));
    // A write from a copy that never saw the second's values keeps them.
    runTask(first.putSecureData(QStringLiteral("mount_2_url"), QStringLiteral("dav://first")));
    EXPECT_EQ(runTask(first.secureKeys(QStringLiteral("mount_"))),
              (QStringList{QStringLiteral("mount_1_password"), QStringLiteral("mount_2_url")}));
    EXPECT_EQ(runTask(second.secureKeys(QStringLiteral("mount_"))), QStringList{QStringLiteral("mount_1_password")});

    SecureStorageService firstAgain(keychain(), firstId);
    SecureStorageService secondAgain(keychain(), secondId);
    SecureStorageService older(keychain());
    EXPECT_EQ(runTask(firstAgain.getSecureData(QStringLiteral("mount_1_password"), {})), QStringLiteral("first's"));
    EXPECT_EQ(runTask(secondAgain.getSecureData(QStringLiteral("mount_1_password"), {})), QStringLiteral("second's"));
    // The user's own values are one for every library.
    EXPECT_EQ(runTask(firstAgain.getSecureData(QStringLiteral("privacyPassword"), {})), QStringLiteral("the user's"));
    // A version before library ids sees neither library's mount values.
    EXPECT_EQ(runTask(older.getSecureData(QStringLiteral("mount_1_password"), QStringLiteral("none"))), QStringLiteral("none"));
    EXPECT_TRUE(runTask(older.secureKeys(QStringLiteral("mount_"))).isEmpty());
    runTask(secondAgain.removeSecureData(QStringLiteral("mount_1_password")));
    SecureStorageService firstLater(keychain(), firstId);
    EXPECT_EQ(runTask(firstLater.getSecureData(QStringLiteral("mount_1_password"), {})), QStringLiteral("first's"));
}

TEST_F(SecureStorageServiceTest, WritesOfLibrariesRunningAtOnceAllLandWhenTheyMeet)
{
    REQUIRE_SECRET_SERVICE();
    // Two processes writing the user's shared values at the same moment: each reads the
    // entry, adds its value and writes it back, so without turns the later write drops
    // what the earlier one added, its own process's copy included.
    SecureStorageService first(keychain(), QString(32, u'a'));
    SecureStorageService second(keychain(), QString(32, u'b'));
    runTask(first.initialize());
    runTask(second.initialize());
    std::vector<SharedFuture<void>> writes;
    for (int i = 0; i < 4; ++i) {
        writes.push_back(share(first.putSecureData(QStringLiteral("first%1").arg(i), QString::number(i))));
        writes.push_back(share(second.putSecureData(QStringLiteral("second%1").arg(i), QString::number(i))));
    }
    for (auto& write : writes) {
        runAwait(write);
    }
    SecureStorageService nextStart(keychain());
    for (int i = 0; i < 4; ++i) {
        for (const QString& name : {QStringLiteral("first%1"), QStringLiteral("second%1")}) {
            EXPECT_EQ(runTask(nextStart.getSecureData(name.arg(i), {})), QString::number(i)) << name.arg(i).toStdString();
        }
    }
    EXPECT_EQ(runTask(first.getSecureData(QStringLiteral("first3"), {})), QStringLiteral("3"));
    EXPECT_EQ(runTask(second.getSecureData(QStringLiteral("second3"), {})), QStringLiteral("3"));
}

// Runs in a child process whose session bus points nowhere: a process keeps its first
// bus connection, so this cannot share a process with the tests above.
TEST_F(SecureStorageServiceTest, WithoutAnyKeychainTheStoreStartsEmptyAndWritesFailClearly)
{
    if (qEnvironmentVariableIsEmpty("TARVO_SECURE_STORAGE_CHILD")) {
        QProcess child;
        QProcessEnvironment environment = childTestEnvironment();
        environment.insert(QStringLiteral("TARVO_SECURE_STORAGE_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SecureStorageServiceTest.WithoutAnyKeychainTheStoreStartsEmptyAndWritesFailClearly")});
        // A whole second run of the sanitized test program: on a loaded machine its start
        // alone can take half a minute.
        ASSERT_TRUE(child.waitForFinished(300000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        return;
    }
    runTask(MainController::cachedPrefs().setString(QStringLiteral("legacyToken"), QStringLiteral("abc")));
    SecureStorageService service(keychain());
    runTask(service.initialize()); // the start goes on
    EXPECT_FALSE(service.unavailableReason().isEmpty());
    EXPECT_EQ(runTask(service.getSecureData(QStringLiteral("privacyPassword"), QStringLiteral("d"))), QStringLiteral("d"));
    // A legacy value still reads, and stays where it is: there is nowhere to move it.
    EXPECT_EQ(runTask(service.getSecureData(QStringLiteral("legacyToken"), {})), QStringLiteral("abc"));
    EXPECT_EQ(MainController::cachedPrefs().getString(QStringLiteral("legacyToken")), QStringLiteral("abc"));
    const QString failure = failureOf(service.putSecureData(QStringLiteral("privacyPassword"), QStringLiteral("x")));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Bad state: Cannot save to the secure store: no system keychain")))
        << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral("x\""))); // the value is never part of the message
    EXPECT_EQ(runTask(service.getSecureData(QStringLiteral("privacyPassword"), QStringLiteral("d"))), QStringLiteral("d"));
}

} // namespace
