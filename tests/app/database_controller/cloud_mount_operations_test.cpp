/*
 * Runs the cloud mount queries and the credential crypto of the sync key against a test database,
 * with an in-memory keychain behind the secure storage. The fixture opens the database, lends its
 * storage to the crypto class and withdraws it again before the base teardown. The first test
 * follows mounts and their libraries through insert, copy, default creation and update. The second
 * follows encrypted credentials through a refused and an accepted change of the sync key, reading
 * the stored envelopes back from the mount rows.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"

#include <QJsonObject>

using MountOps = DatabaseControllerCloudMountOperations;

namespace {

class CloudMountOperationsTest : public dbtest::DatabaseTest {
protected:
    void SetUp() override
    {
        dbtest::DatabaseTest::SetUp();
        runTask(DatabaseController::instance().database());
        SyncCredentialCrypto::setSecureStorageForTesting(&secure);
    }
    void TearDown() override
    {
        // SetUp handed out the address of a member of this fixture, so the setting is cleared
        // before the fixture is destroyed; otherwise it would point at storage that is gone.
        SyncCredentialCrypto::setSecureStorageForTesting(nullptr);
        dbtest::DatabaseTest::TearDown();
    }
    // An id without a row gives an empty map, because value(0) of an empty list is a default one,
    // so a check on it fails by comparison and does not crash.
    QVariantMap mount(qint64 id) { return runTask(MountOps::queryCloudMount(id)).value(0); }
    qint64 addMount(const QString& alias, const QString& type = u"webdav"_qs)
    {
        return runTask(MountOps::insertCloudMount(alias, type)).value_or(0);
    }

    // GoogleTest builds a new fixture object for each test, so a sync key saved in one test is not
    // found by the next.
    SecureStorageService secure{std::make_shared<MemoryKeychain>()};
};

} // namespace

TEST_F(CloudMountOperationsTest, RowsAndLibrariesAreWrittenAsTheTablesSay)
{
    const qint64 id = addMount(u"Shelf"_qs);
    ASSERT_GT(id, 0);
    const QVariantMap row = mount(id);
    // Only the alias and the type were given to the insert, so these five values are the defaults
    // of a new mount.
    EXPECT_EQ(row.value(u"useBackupUrl"_qs), 0);
    EXPECT_EQ(row.value(u"streamEnabled"_qs), 0);
    EXPECT_EQ(row.value(u"streamCacheSize"_qs), 512);
    EXPECT_EQ(row.value(u"scanThreadCount"_qs), 2);
    EXPECT_EQ(row.value(u"scanMetadataEnabled"_qs), 1);

    QVariantMap copied = row;
    copied.insert(u"alias"_qs, u"Copy"_qs);
    const std::optional<qint64> copy = runTask(MountOps::insertCloudMountFull(copied));
    ASSERT_TRUE(copy);
    EXPECT_NE(*copy, id) << "a synced row gets an id of its own";
    // Three mounts exist from here on: the first, its copy with the same webdav type, and this
    // one.
    const qint64 opds = addMount(u"Feed"_qs, u"opds"_qs);

    // Every mount but the OPDS one gets its default library.
    EXPECT_EQ(runTask(MountOps::ensureDefaultCloudMountLibraries()), 2);
    EXPECT_TRUE(runTask(MountOps::queryCloudMountLibraries(opds)).isEmpty());
    CloudMountLibrary second;
    second.mountId = id;
    second.alias = u"Manga"_qs;
    second.path = u"/Manga/"_qs;
    second.sortOrder = -1;
    // Options that are set but empty differ from options never set: the initialisation with 3
    // below leaves this row at 0, while the default library of the same mount takes 3.
    second.importOptions = MountImportOptions();
    const std::optional<qint64> secondId = runTask(MountOps::insertCloudMountLibrary(second));
    ASSERT_TRUE(secondId);
    runTask(MountOps::initializeCloudMountImportOptions(MountImportOptions::fromBits(3)));
    const SqlRows all = runTask(MountOps::queryAllCloudMountLibraries());
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.at(0).value(u"library_id"_qs), *secondId) << "by mount, then sort order";
    EXPECT_EQ(all.at(0).value(u"import_metadata_options"_qs), 0) << "options of 0 are a decision";
    EXPECT_EQ(all.at(1).value(u"import_metadata_options"_qs), 3);

    // The update must write the alias but not the mount: the row is still looked up under the
    // first mount afterwards, although `moved` names the OPDS one.
    CloudMountLibrary moved = CloudMountLibrary::fromMap(all.at(0));
    moved.mountId = opds;
    moved.alias = u"Comics"_qs;
    runTask(MountOps::updateCloudMountLibrary(moved));
    const QVariantMap updated = runTask(MountOps::queryCloudMountLibraries(id)).value(0);
    EXPECT_EQ(updated.value(u"alias"_qs), u"Comics"_qs);

    runTask(MountOps::updateCloudMountEncryptedCredentials(id, u"{}"_qs));
    runTask(MountOps::updateCloudMountOAuthInfo(*copy, {u"s"_qs, u"/"_qs, u"Ann"_qs, u"a"_qs, u"uid"_qs, u"b"_qs, u""_qs, 0}));
    const QVariantMap enveloped = mount(id);
    EXPECT_EQ(enveloped.value(u"credential_schema_version"_qs), 1);
    EXPECT_EQ(enveloped.value(u"stable_id"_qs), QString()) << "only the envelope was given";
    EXPECT_EQ(mount(*copy).value(u"binding_id"_qs), u"b"_qs);
}

TEST_F(CloudMountOperationsTest, ChangingTheSyncKeyRewritesEveryEnvelopeOrNone)
{
    const qint64 first = addMount(u"One"_qs, u"onedrive"_qs);
    const qint64 second = addMount(u"Two"_qs, u"dropbox"_qs);
    const QJsonObject a{{u"access_token"_qs, u"a"_qs}};
    const QJsonObject b{{u"access_token"_qs, u"b"_qs}};
    runTask(SyncCredentialCrypto::saveSyncKey(u"old"_qs));
    // encryptJson takes no key and works with the saved one, so the key has to be stored before
    // this line.
    runTask(MountOps::updateCloudMountEncryptedCredentials(first, runTask(SyncCredentialCrypto::encryptJson(a))));
    const QString secondEnvelope = runTask(SyncCredentialCrypto::encryptJsonWithKey(b, u"someone else's"_qs));
    runTask(MountOps::updateCloudMountEncryptedCredentials(second, secondEnvelope));
    EXPECT_FALSE(runTask(SyncCredentialCrypto::canDecryptSavedCredentials()));
    EXPECT_FALSE(runTask(SyncCredentialCrypto::changeSyncKey(u"new"_qs))) << "one envelope does not open";
    EXPECT_EQ(runTask(SyncCredentialCrypto::getSyncKey()), u"old"_qs);
    EXPECT_EQ(mount(second).value(u"enc_credentials"_qs), secondEnvelope) << "nothing changed";

    // With the second envelope sealed under the saved key as well, the change refused above goes
    // through.
    runTask(MountOps::updateCloudMountEncryptedCredentials(second, runTask(SyncCredentialCrypto::encryptJson(b))));
    EXPECT_TRUE(runTask(SyncCredentialCrypto::canDecryptSavedCredentials()));
    ASSERT_TRUE(runTask(SyncCredentialCrypto::changeSyncKey(u"new"_qs)));
    EXPECT_EQ(runTask(SyncCredentialCrypto::getSyncKey()), u"new"_qs);
    // Getting the fallback text back shows that no previous key stays in the storage once the
    // change is complete.
    EXPECT_EQ(runTask(secure.getSecureData(SyncCredentialCrypto::previousSyncKeyKey, u"gone"_qs)), u"gone"_qs);
    EXPECT_EQ(runTask(SyncCredentialCrypto::decryptJsonWithKey(mount(first).value(u"enc_credentials"_qs).toString(), u"new"_qs)), a);
    EXPECT_EQ(runTask(SyncCredentialCrypto::decryptJsonWithKey(mount(second).value(u"enc_credentials"_qs).toString(), u"new"_qs)), b);

    ASSERT_TRUE(runTask(SyncCredentialCrypto::changeSyncKey(QString())));
    EXPECT_EQ(mount(first).value(u"enc_credentials"_qs), QString()) << "no key: the copies are dropped";
}
