// Two library folders on one keychain entry, each started as the app starts it (its own
// TARVO_HOME, database and library id), adding and reading back mounts through the
// mount controller and connecting them to the test WebDAV and FTP servers. The keychain
// is the test Secret Service when it runs, an entry in memory otherwise. A start "of an
// older version" is a store without the library's id: keys as those versions wrote them.

#include "app/database_controller/database_controller.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/keychain_store.h"
#include "app/service/library_identity.h"
#include "app/service/main_controller.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>

namespace {

struct Server {
    QString url;
    QString account;
    QString password;
};

class CloudMountLibrarySecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TARVO_TEST_WEBDAV") || qEnvironmentVariableIsEmpty("TARVO_TEST_FTP")) {
            GTEST_SKIP() << "No test WebDAV and FTP servers: run scripts/test-services.sh start and export its lines";
        }
        home = qEnvironmentVariable("TARVO_HOME");
        if (!qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
            keychain = std::make_shared<KeychainStore>(u"tarvo-test-"_qs + QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                       u"secure_storage"_qs);
        } else {
            keychain = std::make_shared<MemoryKeychain>();
        }
        runAwait(S::load(LocaleCode(u"en"_qs)));
    }
    void TearDown() override
    {
        ControllerRegistry::instance().clear();
        SyncCredentialCrypto::setSecureStorageForTesting(nullptr);
        if (!home.isEmpty()) {
            runTask(DatabaseController::instance().replaceDatabaseFile([this] { qputenv("TARVO_HOME", home.toUtf8()); }));
        }
        MainController::setCachedPrefs(nullptr);
    }

    // The app's start on the library in `folder`: its database, preferences and id.
    CloudMountController& start(const QTemporaryDir& folder, bool olderVersion = false)
    {
        ControllerRegistry::instance().clear();
        runTask(DatabaseController::instance().replaceDatabaseFile([&folder] { qputenv("TARVO_HOME", folder.path().toUtf8()); }));
        MainController::setCachedPrefs(runTask(PreferencesStore::open(AppPaths::preferencesFile())));
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        store = std::make_unique<SecureStorageService>(keychain,
                                                       olderVersion ? QString() : LibraryIdentity::load(AppPaths::supportDir()));
        SyncCredentialCrypto::setSecureStorageForTesting(store.get());
        auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
        mounts->setSecureStorageForTesting(store.get());
        runAwait(mounts->initialDataReady());
        return *mounts;
    }
    static std::optional<CloudMount> add(CloudMountController& mounts, const QString& alias, const QString& type,
                                         const Server& server)
    {
        return runTask(mounts.addMount(alias, type, server.url, server.account, server.password, {}, {}, {}, false));
    }
    static CloudMount mountNamed(const CloudMountController& mounts, const QString& alias)
    {
        for (const CloudMount& mount : mounts.mounts()) {
            if (mount.alias == alias) {
                return mount;
            }
        }
        ADD_FAILURE() << "no mount " << alias.toStdString();
        return {};
    }
    // What the controller read back, and whether the server takes it.
    static void expectReads(CloudMountController& mounts, const QString& alias, const Server& server)
    {
        SCOPED_TRACE(alias.toStdString());
        const CloudMount mount = mountNamed(mounts, alias);
        EXPECT_EQ(mount.url, server.url);
        EXPECT_EQ(mount.account, server.account);
        EXPECT_EQ(mount.password, server.password);
        const MountTestResult result = runTask(mounts.testMountConnection(mount));
        EXPECT_TRUE(result.connected) << result.failures.join(u"; "_qs).toStdString();
    }
    QStringList keys() { return runTask(store->secureKeys(u"mount_"_qs)); }

    const Server dav{qEnvironmentVariable("TARVO_TEST_WEBDAV"), qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                     qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD")};
    const Server ftp{qEnvironmentVariable("TARVO_TEST_FTP"), qEnvironmentVariable("TARVO_TEST_FTP_USER"),
                     qEnvironmentVariable("TARVO_TEST_FTP_PASSWORD")};
    const Server ftpReader{qEnvironmentVariable("TARVO_TEST_FTP"), qEnvironmentVariable("TARVO_TEST_FTP_READER"),
                           qEnvironmentVariable("TARVO_TEST_FTP_READER_PASSWORD")};
    QString home;
    std::shared_ptr<KeychainStore> keychain;
    std::unique_ptr<SecureStorageService> store;
    QTemporaryDir first;
    QTemporaryDir second;
};

} // namespace

TEST_F(CloudMountLibrarySecretsTest, EachLibraryReadsSweepsAndDeletesOnlyItsOwnMountSecrets)
{
    {
        CloudMountController& mounts = start(first);
        ASSERT_TRUE(add(mounts, u"Shelf"_qs, u"webdav"_qs, dav));
        ASSERT_TRUE(add(mounts, u"Files"_qs, u"ftp"_qs, ftp));
    }
    {
        // A new library: its start sweeps, and its first mount is a mount 1 too.
        CloudMountController& mounts = start(second);
        EXPECT_TRUE(keys().isEmpty());
        const std::optional<CloudMount> own = add(mounts, u"Reader"_qs, u"ftp"_qs, ftpReader);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->numericId(), 1);
    }
    {
        CloudMountController& mounts = start(first);
        expectReads(mounts, u"Shelf"_qs, dav);
        expectReads(mounts, u"Files"_qs, ftp);
        EXPECT_EQ(keys().size(), 6);
    }
    {
        CloudMountController& mounts = start(second);
        expectReads(mounts, u"Reader"_qs, ftpReader);
        EXPECT_EQ(keys(), (QStringList{u"mount_1_account"_qs, u"mount_1_password"_qs, u"mount_1_url"_qs}));
        runTask(mounts.deleteMount(1));
        EXPECT_TRUE(keys().isEmpty());
    }
    CloudMountController& mounts = start(first);
    expectReads(mounts, u"Shelf"_qs, dav);
    expectReads(mounts, u"Files"_qs, ftp);
}

TEST_F(CloudMountLibrarySecretsTest, OlderVersionsSharedValuesGoOnlyToTheLibraryWhoseRowsWroteThem)
{
    // An older version: the first library's WebDAV mount 1 and its password.
    {
        CloudMountController& mounts = start(first, true);
        ASSERT_TRUE(add(mounts, u"Shelf"_qs, u"webdav"_qs, dav));
    }
    // The first start of this version keeps it.
    {
        CloudMountController& mounts = start(first);
        expectReads(mounts, u"Shelf"_qs, dav);
        EXPECT_TRUE(runTask(store->sharedLibraryValues()).isEmpty());
    }
    // An older version on the second library: its mount 1 (an FTP account) in the shared
    // set, and the older sweep, which no longer sees the first library's keys.
    {
        CloudMountController& mounts = start(second, true);
        ASSERT_TRUE(add(mounts, u"Reader"_qs, u"ftp"_qs, ftpReader));
    }
    // A third library of that older version whose mount 1 is a WebDAV account again,
    // written last: the second library's values are gone from the shared set, as that
    // version left them, and this one's are there.
    QTemporaryDir third;
    {
        CloudMountController& mounts = start(third, true);
        ASSERT_TRUE(add(mounts, u"Other shelf"_qs, u"webdav"_qs, Server{dav.url, dav.account, u"not this password"_qs}));
    }
    // The second library's start takes nothing of another's mount 1: its address is
    // the row's own, the password none (the older version had lost it), never the third's.
    {
        CloudMountController& mounts = start(second);
        const CloudMount mount = mountNamed(mounts, u"Reader"_qs);
        EXPECT_EQ(mount.url, ftpReader.url);
        EXPECT_EQ(mount.account, ftpReader.account);
        EXPECT_EQ(mount.password, std::nullopt);
    }
    {
        CloudMountController& mounts = start(third);
        EXPECT_EQ(mountNamed(mounts, u"Other shelf"_qs).password, u"not this password"_qs);
        EXPECT_TRUE(runTask(store->sharedLibraryValues()).isEmpty());
    }
    // And the first library still has its own.
    CloudMountController& mounts = start(first);
    expectReads(mounts, u"Shelf"_qs, dav);
}
