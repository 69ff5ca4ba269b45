// Adding, editing and deleting mounts and their libraries through the mount controller,
// against a WebDAV server of the test's own (rclone, stopped by its PID where a case
// needs a dead server) and the test Secret Service when it runs (a keychain in memory
// otherwise). Book rows are put directly, as a scan would leave them.

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/errors/cloud_oauth_exception.h"
#include "app/generated/l10n.h"
#include "app/model/stream_book.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/cloud/cloud_oauth_credentials.h"
#include "app/service/keychain_store.h"
#include "app/service/main_controller.h"
#include "app/service/mount_credential_crypto.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/memory_keychain.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>

using MountOps = DatabaseControllerCloudMountOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

// rclone serving a folder of the test on a free port of 127.0.0.1.
class OwnWebdav {
public:
    // Returns false when rclone is not on the PATH, when the temporary folder could not be made,
    // or when the process does not come up. The last step only ends well once the port accepts a
    // connection, so callers can use url() straight after true. The cases turn false into a skip.
    bool start()
    {
        const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (rclone.isEmpty() || !root.isValid()) {
            return false;
        }
        // Listening without a port number makes the system choose a free one. It has to be read
        // before close(), since serverPort() is 0 on a closed server, and the probe has to be
        // closed before rclone can bind the same port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
        probe.close();
        // The user and password given here are the ones the cases must pass to addMount. Pointing
        // the config at /dev/null keeps the rclone settings of the machine out of the run.
        server.start(rclone, {QStringLiteral("serve"), QStringLiteral("webdav"), root.path(), QStringLiteral("--addr"),
                              QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--user"), QStringLiteral("reader"),
                              QStringLiteral("--pass"), QStringLiteral("dav-pass"), QStringLiteral("--config"),
                              QStringLiteral("/dev/null")});
        if (!server.waitForStarted(60000)) {
            return false;
        }
        // A started process is not yet a listening one. Each round tries a fresh socket for up to
        // 200 ms, and the first connection that succeeds ends the wait.
        return processEventsUntil([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200);
        });
    }
    // Waiting after the kill matters: when this returns, the process has gone and its port refuses
    // connections, which the dead-server cases count on. On a process that is not running both
    // calls do nothing, so a case may stop the server and leave the destructor to do it again.
    void stop()
    {
        server.kill();
        server.waitForFinished(60000);
    }
    // Runs before the members are destroyed, so rclone has ended by the time the folder it serves
    // is deleted.
    ~OwnWebdav() { stop(); }
    // Holds a usable address only after start(), because the port is 0 until then. The trailing
    // slash is part of the URL that goes into the book keys and the stable id.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }
    // Paths come in the form libraries use, with a leading slash. Cutting it makes "/comics/" into
    // "comics/", relative to the served folder; uncut, mkpath would take it as an absolute path of
    // the machine.
    void makeFolder(const QString& path) { QDir(root.path()).mkpath(path.mid(1)); }
    // The first character is cut whatever it is, so the path must begin with a slash. With the
    // slash left on, QTemporaryDir::filePath would return an empty string, which QDir reads as the
    // working directory, and that would be the folder removed.
    void removeFolder(const QString& path) { QDir(root.filePath(path.mid(1))).removeRecursively(); }

    QTemporaryDir root;
    QProcess server;
    quint16 port = 0;
};

// Gives each case an empty database, an empty documents folder, its own preferences and its own
// secret store. All of these outlive a single controller, so a case can call start() twice and see
// what a restart makes of the state left on disk and in the keychain.
class CloudMountEditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeLibraryDatabase();
        // Covers, cache files and a rekey.json left by an earlier case would answer the
        // QFile::exists checks of this one. The folder is deleted whole, so a run must have
        // AppPaths pointing at a folder it can lose.
        QDir(AppPaths::documentsDir()).removeRecursively();
        MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(u"p.ini"_qs))));
        ControllerRegistry::instance().put(std::make_unique<MainController>());
        // install() hands back the notice that was active, and TearDown puts it back. In between,
        // toasts land in a list the cases compare word for word.
        previousNotice = UserNotice::install(notice);
        if (!qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
            // The test Secret Service, under a collection name of this case.
            secure = std::make_unique<SecureStorageService>(std::make_shared<KeychainStore>(
                u"tarvo-test-"_qs + QUuid::createUuid().toString(QUuid::WithoutBraces), u"secure_storage"_qs));
        } else {
            // A keychain in memory starts empty with every case, just as the random collection
            // name above does for the real service.
            secure = std::make_unique<SecureStorageService>(std::make_shared<MemoryKeychain>());
        }
        // Only a raw pointer is handed over; the fixture stays the owner and TearDown has to take
        // the pointer back before the storage is destroyed.
        SyncCredentialCrypto::setSecureStorageForTesting(secure.get());
        // Toasts, default aliases and error messages are compared with their English text, so the
        // language is fixed here.
        runAwait(S::load(LocaleCode(u"en"_qs)));
        runTask(DatabaseController::instance().database());
    }
    void TearDown() override
    {
        // Controllers go first, while the secret storage, the notice and the preferences they may
        // use are still in place. The storage itself is destroyed later, with the fixture's
        // members.
        ControllerRegistry::instance().clear();
        SyncCredentialCrypto::setSecureStorageForTesting(nullptr);
        UserNotice::install(previousNotice);
        removeLibraryDatabase();
        MainController::setCachedPrefs(nullptr);
    }

    // Stands for an app launch: the old controller is dropped and a new one loads from the same
    // database, files and keychain. The registry owns the controller, so a reference from an
    // earlier call is dead after the next one and must not be used again.
    CloudMountController& start()
    {
        ControllerRegistry::instance().remove<CloudMountController>();
        auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
        // Has to come before the wait below, so that the start-up work being waited for is done
        // against the keychain of the test.
        mounts->setSecureStorageForTesting(secure.get());
        runAwait(mounts->initialDataReady());
        return *mounts;
    }
    // A missing secret and one stored as an empty string both read as empty here. Where the
    // difference matters, mountKeys() shows whether the key exists.
    QString get(const QString& key) { return runTask(secure->getSecureData(key, QString())); }
    // The underscore after the number closes the prefix: for mount 1 it is "mount_1_", which does
    // not match the keys of mount 12.
    QStringList mountKeys(qint64 id)
    {
        return runTask(secure->secureKeys(u"mount_"_qs + QString::number(id) + u"_"_qs));
    }

    // A book of the library as a scan stores it, with a fetched cover file.
    QString putBook(const CloudMount& library, const QString& remotePath, const QString& type = u"epub"_qs,
                    const QString& coverExtension = u"jpg"_qs)
    {
        // The mount passed in must be one made by asLibraryMount(), because its numeric id is
        // stored as the owner of the book and keysOf() later looks books up by library id.
        StreamBook book;
        // The key mixes the library's identity URL, the path and the account. A change of URL or
        // account therefore gives the same file another key, which is what the re-keying cases
        // work out on their own and compare.
        book.uniqueId = StreamBook::generateUniqueId(library.identityUrl(), remotePath, library.identityAccount());
        book.mountId = library.numericId().value_or(0);
        book.name = remotePath.section(QLatin1Char('/'), -1);
        book.remotePath = remotePath;
        book.type = type;
        book.openMode = u"novel"_qs;
        // The place and percentage are markers: a book that still reads "42" was left alone, one
        // that was reset reads "null" and 0. The open mode starts as novel for every type, even
        // for a CBZ.
        book.lastRead = u"42"_qs;
        book.readPercent = 42;
        book.joinTime = u"2026-1-1-0:0:0"_qs;
        // EXPECT is used since ASSERT returns without a value and cannot stand in a function that
        // returns the key.
        EXPECT_TRUE(runTask(StreamOps::insertStreamBook(book.toMap())));
        // An empty extension leaves the book without a cover file.
        if (!coverExtension.isEmpty()) {
            writeFile(coverPath(book.uniqueId, coverExtension), "cover of " + remotePath.toUtf8());
        }
        return book.uniqueId;
    }
    // Covers are found by book key alone, so a re-keyed book loses its cover unless the file is
    // renamed. Folder covers share the directory, with "folder_" and a hash in place of the key.
    static QString coverPath(const QString& key, const QString& extension = u"jpg"_qs)
    {
        return AppPaths::documentsDir() + u"/stream_covers/"_qs + key + u"."_qs + extension;
    }
    // A failed ASSERT leaves only this helper, not the case that called it. The parent folder is
    // made each time because SetUp removed the whole tree, and the bytes are flushed when the
    // QFile goes out of scope.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Takes the id of a library, not of a mount. For the first library of a new mount the two are
    // usually equal, which is why some cases pass the mount id. Sorting makes the result
    // comparable whatever order the query returns.
    static QStringList keysOf(qint64 streamMountId)
    {
        QStringList keys;
        for (const QVariantMap& row : runTask(StreamOps::queryAllStreamBooks(streamMountId))) {
            keys.append(row.value(u"unique_id"_qs).toString());
        }
        keys.sort();
        return keys;
    }
    static QList<CloudMountLibrary> librariesOf(CloudMountController& mounts, qint64 id)
    {
        return mounts.librariesForMount(id);
    }
    // Without an id the entry is matched by its place in the list or becomes a new library; with
    // an id it names an existing row, even when its path has changed.
    static CloudMountLibrary entry(const QString& path, const QString& alias = {}, std::optional<qint64> id = {})
    {
        CloudMountLibrary library;
        library.id = id;
        library.path = path;
        library.alias = alias;
        return library;
    }

    QTemporaryDir prefs;
    // Owned here and lent as a raw pointer to the controller and to SyncCredentialCrypto. It must
    // survive a second start() so that the next controller finds the secrets of the first.
    std::unique_ptr<SecureStorageService> secure;
    std::shared_ptr<RecordingUserNotice> notice = std::make_shared<RecordingUserNotice>();
    std::shared_ptr<UserNotice> previousNotice;
};

// The alias that follows this text is that of the mount already there, not of the one being
// refused.
const QString duplicateText = u"A mount with the same URL and account already exists: "_qs;

} // namespace

// A mount is a duplicate when URL and account both match an existing one, whatever its kind. The
// cases run in order on one database, so every mount accepted along the way stays and takes part
// in the later comparisons.
TEST_F(CloudMountEditingTest, TheDuplicateRuleHoldsForEveryFamily)
{
    CloudMountController& mounts = start();
    // Password and remaining options are the same in every call, so only alias, type, URL and
    // account can decide the outcome.
    const auto addUrl = [&mounts](const QString& alias, const QString& type, const QString& url, const QString& account) {
        return runTask(mounts.addMount(alias, type, url, account, u"pw"_qs, {}, {}, {}, false));
    };
    ASSERT_TRUE(addUrl(u"Shelf"_qs, u"webdav"_qs, u"https://dav.example/books/"_qs, u"ann"_qs));
    ASSERT_TRUE(runTask(mounts.addLocalFolderMount(u"Disk"_qs, u"/srv/books"_qs, u"Books"_qs, true, {}, false, 2, 512, true)));
    ASSERT_TRUE(addUrl(u"Open FTP"_qs, u"ftp"_qs, u"ftp://files.example/"_qs, QString()));
    notice->toasts.clear();

    struct Case {
        const char* name;
        std::function<bool()> add; // true when a mount was made
        // Doubles as the expected result: an empty toast means the add must succeed, a filled one
        // that it must be refused.
        QString toast;             // empty: none
    };
    // Examples of the rule: "Ann" differs from "ann" and is accepted, an SMB mount with the URL
    // and account of Shelf is refused, and two FTP mounts without an account may share one URL.
    // For local folders the path takes the place of the URL, and a new alias does not help.
    const Case cases[] = {
        {"same URL and account of another kind", [&] { return addUrl(u"Again"_qs, u"smb"_qs, u"https://dav.example/books/"_qs, u"ann"_qs).has_value(); },
         duplicateText + u"Shelf"_qs},
        {"same URL, another account", [&] { return addUrl(u"Bob"_qs, u"webdav"_qs, u"https://dav.example/books/"_qs, u"bob"_qs).has_value(); }, {}},
        {"the account compared is the text as typed", [&] { return addUrl(u"ANN"_qs, u"webdav"_qs, u"https://dav.example/books/"_qs, u"Ann"_qs).has_value(); }, {}},
        {"no account never clashes", [&] { return addUrl(u"FTP 2"_qs, u"ftp"_qs, u"ftp://files.example/"_qs, QString()).has_value(); }, {}},
        {"a local folder already mounted", [&] {
             return runTask(mounts.addLocalFolderMount(u"Disk 2"_qs, u"/srv/books"_qs, {}, true, {}, false, 2, 512, true)).has_value();
         }, duplicateText + u"Disk"_qs},
        {"another local folder", [&] {
             return runTask(mounts.addLocalFolderMount(u"Disk 3"_qs, u"/srv/comics"_qs, {}, true, {}, false, 2, 512, true)).has_value();
         }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notice->toasts.clear();
        // Counted in the database rather than in the controller's list, so a row written before
        // the refusal would show up.
        const int before = runTask(MountOps::queryAllCloudMounts()).size();
        const bool made = c.add();
        EXPECT_EQ(made, c.toast.isEmpty());
        EXPECT_EQ(runTask(MountOps::queryAllCloudMounts()).size(), before + (made ? 1 : 0)) << "a refused add writes no row";
        EXPECT_EQ(notice->toasts, c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
    }
}

// Mounts saved before the credential sync key existed carry no sealed password; once a
// key is set, the next sync seals them so that another device receives them.
TEST_F(CloudMountEditingTest, PasswordsSavedBeforeTheSyncKeyAreSealedOnceItIsSet)
{
    CloudMountController& mounts = start();
    // The case needs to begin without a key, whatever the storage holds, or the first add would
    // already seal the password.
    runTask(secure->removeSecureData(SyncCredentialCrypto::syncKeyKey));
    const std::optional<CloudMount> dav =
        runTask(mounts.addMount(u"Dav"_qs, u"webdav"_qs, u"https://dav.example/"_qs, u"ann"_qs, u"pw-1"_qs, {}, {}, {}, false));
    // The mount without a password is the control: with the key set, the sealing run must count
    // one mount, not two.
    const std::optional<CloudMount> open =
        runTask(mounts.addMount(u"Open"_qs, u"webdav"_qs, u"https://open.example/"_qs, u"ann"_qs, QString(), {}, {}, {}, false));
    ASSERT_TRUE(dav && open);
    // Reads the envelope from the table, since that is the copy a sync would carry. A mount that
    // is not found gives an empty string, the same as one without an envelope.
    const auto envelopeOf = [](const CloudMount& mount) {
        for (const SqlRow& row : runTask(MountOps::queryAllCloudMounts())) {
            if (row.value(u"mount_id"_qs).toString() == mount.id) {
                return row.value(u"enc_credentials"_qs).toString();
            }
        }
        return QString();
    };
    EXPECT_TRUE(envelopeOf(*dav).isEmpty()) << "without a key the password stays on this device";
    EXPECT_EQ(runTask(mounts.sealPasswordsWithSyncKey()), 0) << "nothing to seal with";

    runTask(SyncCredentialCrypto::saveSyncKey(u"a key set later"_qs));
    EXPECT_EQ(runTask(mounts.sealPasswordsWithSyncKey()), 1) << "only the mount with a password";
    // Opening the envelope again proves that it holds the password from the keychain, sealed with
    // the key just saved, and not merely some text.
    const std::optional<QJsonObject> sealed = runTask(SyncCredentialCrypto::decryptJson(envelopeOf(*dav)));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->value(u"password"_qs).toString(), u"pw-1"_qs);
    EXPECT_TRUE(envelopeOf(*open).isEmpty());
    // A second run finds nothing to do, so it can be repeated before every sync without rewriting
    // rows.
    EXPECT_EQ(runTask(mounts.sealPasswordsWithSyncKey()), 0) << "a sealed mount is left as it is";
}

// An account is known by its provider uid. The same uid with the same binding renews the tokens of
// the existing mount, while the same uid with another binding is refused as a duplicate.
TEST_F(CloudMountEditingTest, DriveAndBaiduAccountsAreAddedOncePerAccount)
{
    CloudMountController& mounts = start();
    CloudOAuthResult dropbox;
    dropbox.accessToken = u"access-1"_qs;
    dropbox.refreshToken = u"refresh-1"_qs;
    dropbox.expiresAt = 4102444800;
    dropbox.providerUid = u"dbid:42"_qs;
    dropbox.bindingId = u"binding-a"_qs;
    dropbox.displayName = u"Ann"_qs;
    // A try block is used instead of EXPECT_THROW because the error code has to be checked too.
    // FAIL() returns from the case, so nothing below runs if the add goes through.
    try {
        runTask(mounts.addOAuthMount(u"dropbox"_qs, dropbox));
        FAIL() << "a drive mount needs the sync key";
    } catch (const CloudOAuthException& error) {
        EXPECT_EQ(error.code(), u"CREDENTIAL_SYNC_KEY_REQUIRED"_qs);
    }
    EXPECT_TRUE(runTask(MountOps::queryAllCloudMounts()).isEmpty());

    runTask(SyncCredentialCrypto::saveSyncKey(u"a sync key of this test"_qs));
    const std::optional<CloudMount> first = runTask(mounts.addOAuthMount(u"dropbox"_qs, dropbox));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->alias, u"Dropbox"_qs);
    // The size is asserted first because front() on an empty list is undefined.
    ASSERT_EQ(librariesOf(mounts, *first->numericId()).size(), 1);
    EXPECT_TRUE(librariesOf(mounts, *first->numericId()).front().flatMode) << "a new drive starts flat";

    // Only the access token differs from the first add, so a returned mount with the same id means
    // an update and not a second row.
    dropbox.accessToken = u"access-2"_qs;
    const std::optional<CloudMount> again = runTask(mounts.addOAuthMount(u"dropbox"_qs, dropbox));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id) << "the same account and binding: its tokens renewed";
    EXPECT_EQ(again->oauthCredentials->value(u"access_token"_qs).toString(), u"access-2"_qs);

    dropbox.bindingId = u"binding-b"_qs;
    notice->toasts.clear();
    EXPECT_FALSE(runTask(mounts.addOAuthMount(u"dropbox"_qs, dropbox)));
    EXPECT_EQ(notice->toasts, QStringList{duplicateText + u"Dropbox"_qs});

    BaiduOAuthResult baidu;
    baidu.accessToken = u"bd-access"_qs;
    baidu.refreshToken = u"bd-refresh"_qs;
    baidu.providerUid = u"9001"_qs;
    baidu.bindingId = u"bd-binding"_qs;
    const std::optional<CloudMount> netdisk = runTask(mounts.addBaiduMount(baidu));
    ASSERT_TRUE(netdisk);
    // Baidu tokens lie under the mount's own key prefix, where a deletion or the sweep at start
    // finds them by mount id.
    EXPECT_EQ(get(CloudMountController::secureKey(*netdisk->numericId(), u"baidu_accessToken"_qs)), u"bd-access"_qs);
    baidu.bindingId = u"another-binding"_qs;
    notice->toasts.clear();
    EXPECT_FALSE(runTask(mounts.addBaiduMount(baidu))) << "one Baidu mount per account, whatever its binding";
    EXPECT_EQ(notice->toasts, QStringList{duplicateText + u"Baidu Netdisk"_qs});
}

// Covers the pure helpers first, which need no controller, and then what a save makes of the same
// untidy input.
TEST_F(CloudMountEditingTest, LibraryPathsNamesAndTypesHaveOneNormalForm)
{
    struct Path {
        QString given;
        QString normal;
        QString name;
    };
    // "  comics " is trimmed and gets a slash at both ends, "a//b" loses the doubled slash and
    // becomes "/a/b/", and backslashes turn into slashes. Nothing but slashes, or nothing at all,
    // means the root. The name is the last segment of the path and is taken from the raw input,
    // not from the normal form.
    const Path paths[] = {
        {u""_qs, u"/"_qs, u"/"_qs},
        {u"  comics "_qs, u"/comics/"_qs, u"comics"_qs},
        {u"a//b"_qs, u"/a/b/"_qs, u"b"_qs},
        {u"\\books\\novels"_qs, u"/books/novels/"_qs, u"novels"_qs},
        {u"/comics/manga/"_qs, u"/comics/manga/"_qs, u"manga"_qs},
        {u"///"_qs, u"/"_qs, u"/"_qs},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.given.toStdString());
        EXPECT_EQ(CloudMountLibrary::normalizePath(p.given), p.normal);
        EXPECT_EQ(CloudMountController::libraryNameFromPath(p.given), p.name);
    }
    // The last pair is a type the function does not know: it comes back unchanged instead of as an
    // empty name.
    const std::pair<const char*, QString> aliases[] = {
        {"webdav", u"WebDAV"_qs},  {"komga", u"Komga"_qs},           {"smb", u"SMB"_qs},
        {"kavita", u"Kavita"_qs},  {"cloudreve", u"Cloudreve"_qs},   {"onedrive", u"OneDrive"_qs},
        {"dropbox", u"Dropbox"_qs}, {"baidu_netdisk", u"Baidu Netdisk"_qs}, {"local_folder", u"Local Mount Folder"_qs},
        {"gopher", u"gopher"_qs},
    };
    for (const auto& [type, alias] : aliases) {
        EXPECT_EQ(CloudMountController::defaultLibraryAliasForType(QString::fromLatin1(type)), alias) << type;
    }

    // The rail names four WebDAV mounts apart: by the mount, and a named library beside it.
    const CloudMount nas{u"7"_qs, u"Home NAS"_qs, u"webdav"_qs};
    // The first three aliases add nothing to the mount's name: the default of its type, none at
    // all, and the same name again. Only "Comics" tells the user more, so only it is appended.
    const std::pair<QString, QString> shown[] = {
        {u"WebDAV"_qs, u"Home NAS"_qs},
        {QString(), u"Home NAS"_qs},
        {u"Home NAS"_qs, u"Home NAS"_qs},
        {u"Comics"_qs, u"Home NAS · Comics"_qs},
    };
    for (const auto& [libraryAlias, name] : shown) {
        CloudMountLibrary library;
        library.id = 70;
        library.alias = libraryAlias;
        EXPECT_EQ(CloudMountController::shownName(nas.asLibraryMount(library)), name) << libraryAlias.toStdString();
    }
    EXPECT_EQ(CloudMountController::shownName(CloudMount{u"8"_qs, u"Calibre"_qs, u"opds"_qs}), u"Calibre"_qs)
        << "a catalogue is shown as itself";

    // What a save stores: blank aliases named after the path, types a mount can hold,
    // no flat mode on a book server, stable ids from the mount's.
    CloudMountController& mounts = start();
    const std::optional<CloudMount> dav =
        runTask(mounts.addMount(u"Dav"_qs, u"webdav"_qs, u"https://dav.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false));
    const std::optional<CloudMount> komga =
        runTask(mounts.addMount(u"K"_qs, u"komga"_qs, u"https://komga.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false));
    ASSERT_TRUE(dav && komga);
    // value(0) returns a default library when the list is empty, so a missing one fails the
    // comparison instead of crashing the run.
    EXPECT_EQ(librariesOf(mounts, *dav->numericId()).value(0).alias, u"WebDAV"_qs);
    EXPECT_TRUE(librariesOf(mounts, *dav->numericId()).value(0).flatMode) << "a new file mount starts flat";
    EXPECT_FALSE(librariesOf(mounts, *komga->numericId()).value(0).flatMode);

    // Everything about this entry needs putting right: the path lacks its outer slashes, the alias
    // is only spaces, and the type below belongs to a book server while the mount is WebDAV.
    CloudMountLibrary blank = entry(u"books/novels"_qs, u"   "_qs);
    blank.libraryType = u"server"_qs;
    CloudMountLibrary manga = entry(u"/manga"_qs, u"Manga"_qs);
    manga.libraryType = u"manga"_qs;
    runTask(mounts.replaceLibrariesForMount(*dav->numericId(), {blank, manga}));
    const QList<CloudMountLibrary> stored = librariesOf(mounts, *dav->numericId());
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].alias, u"novels"_qs);
    EXPECT_EQ(stored[0].path, u"/books/novels/"_qs);
    EXPECT_EQ(stored[0].libraryType, u"mixed"_qs) << "server only on a book server";
    EXPECT_EQ(stored[1].libraryType, u"mixed"_qs) << "an unknown type";
    // A library's stable id is the mount's stable id, a bar and the normal path. It depends on no
    // row number of this database, but it changes when the library moves.
    EXPECT_EQ(stored[0].stableId, *dav->stableId + u"|/books/novels/"_qs);
    EXPECT_EQ(stored[0].id, librariesOf(mounts, *dav->numericId()).value(0).id);

    // The opposite of the WebDAV entry: on a Komga mount the server type is kept, while the flat
    // mode asked for is dropped.
    CloudMountLibrary flatServer = entry(u"/series/"_qs, u"Series"_qs);
    flatServer.flatMode = true;
    flatServer.libraryType = u"server"_qs;
    runTask(mounts.replaceLibrariesForMount(*komga->numericId(), {flatServer}));
    EXPECT_FALSE(librariesOf(mounts, *komga->numericId()).value(0).flatMode);
    EXPECT_EQ(librariesOf(mounts, *komga->numericId()).value(0).libraryType, u"server"_qs);
}

// The lists passed to replaceLibrariesForMount are complete: a library that is not in the new list
// is removed together with its books, covers and cache files. Each step below builds on the rows
// the one before it left.
TEST_F(CloudMountEditingTest, LibraryListsKeepIdsByPlaceAndClearWhatMovesOrGoes)
{
    CloudMountController& mounts = start();
    const std::optional<CloudMount> dav = runTask(mounts.addMount(u"Dav"_qs, u"webdav"_qs, u"https://dav.example/"_qs,
                                                                 u"ann"_qs, u"pw"_qs, {}, {}, {}, false, QList{entry(u"/comics/"_qs)}));
    ASSERT_TRUE(dav);
    const qint64 mountId = *dav->numericId();
    const qint64 comicsId = *librariesOf(mounts, mountId).value(0).id;
    EXPECT_EQ(comicsId, mountId) << "the first library of a new mount shares its id";

    // Two entries without ids: the first rewrites the row at its place, the second is new.
    runTask(mounts.replaceLibrariesForMount(mountId, {entry(u"/comics/"_qs, u"Comics"_qs), entry(u"/novels/"_qs)}));
    QList<CloudMountLibrary> libraries = librariesOf(mounts, mountId);
    ASSERT_EQ(libraries.size(), 2);
    EXPECT_EQ(libraries[0].id, comicsId);
    EXPECT_EQ(libraries[0].alias, u"Comics"_qs);
    const qint64 novelsId = *libraries[1].id;
    EXPECT_NE(novelsId, comicsId);

    // Each of these mounts stands for one library: it carries the library's id as its own and the
    // library's path as part of its identity, which is what the book rows and keys are built from.
    const CloudMount comics = dav->asLibraryMount(libraries[0]);
    const CloudMount novels = dav->asLibraryMount(libraries[1]);
    // The PNG cover checks that files are found by key with whatever extension they have, not only
    // as JPG.
    const QString epub = putBook(comics, u"/comics/a.epub"_qs, u"epub"_qs, u"png"_qs);
    const QString cbz = putBook(comics, u"/comics/b.cbz"_qs, u"cbz"_qs);
    const QString novel = putBook(novels, u"/novels/c.txt"_qs, u"txt"_qs);
    // The CBZ is switched to comic before the library type changes. It then already has the mode
    // the change asks for and should keep its place, unlike the EPUB.
    runTask(StreamOps::updateStreamBookOpenMode(*StreamBook::fromMap(runTask(StreamOps::queryStreamBookByUniqueId(cbz)).value(0)).streamBookId,
                                                u"comic"_qs));
    // Two cache files begin with the same key. Only the one where a known ending follows the key
    // belongs to the book, so clearing by bare prefix would wrongly take the second as well.
    writeFile(AppPaths::documentsDir() + u"/stream_cache/"_qs + novel + u".txt"_qs, "cached");
    writeFile(AppPaths::documentsDir() + u"/stream_cache/"_qs + novel + u"x"_qs, "another name");

    // The type turns comic: EPUB opens as a comic and forgets its place; the CBZ was right.
    CloudMountLibrary asComic = libraries[0];
    // The copy keeps the library's id and path, so the save below sees a change of type only and
    // no book is cleared or re-keyed.
    asComic.libraryType = u"comic"_qs;
    runTask(mounts.replaceLibrariesForMount(mountId, {asComic, libraries[1]}));
    const StreamBook turned = StreamBook::fromMap(runTask(StreamOps::queryStreamBookByUniqueId(epub)).value(0));
    EXPECT_EQ(turned.openMode, u"comic"_qs);
    // The cleared place is the text "null", not an empty or missing value.
    EXPECT_EQ(turned.lastRead, u"null"_qs);
    EXPECT_EQ(turned.readPercent, 0);
    EXPECT_EQ(StreamBook::fromMap(runTask(StreamOps::queryStreamBookByUniqueId(cbz)).value(0)).lastRead, u"42"_qs)
        << "a book already in its mode is not written";

    // The novels library goes and the comics one moves: both lose their stream data, the
    // moved one keeps its id; cache entries of other names stay.
    runTask(mounts.replaceLibrariesForMount(mountId, {entry(u"/manga/"_qs, {}, comicsId)}));
    libraries = librariesOf(mounts, mountId);
    ASSERT_EQ(libraries.size(), 1);
    EXPECT_EQ(libraries[0].id, comicsId);
    EXPECT_EQ(libraries[0].path, u"/manga/"_qs);
    EXPECT_EQ(libraries[0].stableId, *dav->stableId + u"|/manga/"_qs);
    EXPECT_TRUE(keysOf(comicsId).isEmpty());
    EXPECT_TRUE(keysOf(novelsId).isEmpty());
    EXPECT_FALSE(QFile::exists(coverPath(epub, u"png"_qs)));
    EXPECT_FALSE(QFile::exists(coverPath(novel)));
    EXPECT_FALSE(QFile::exists(AppPaths::documentsDir() + u"/stream_cache/"_qs + novel + u".txt"_qs));
    EXPECT_TRUE(QFile::exists(AppPaths::documentsDir() + u"/stream_cache/"_qs + novel + u"x"_qs));

    // The selected library removed: the selection falls back to the local library.
    runTask(mounts.updateMountLibraryMode(mountId, true));
    runTask(mounts.replaceLibrariesForMount(mountId, {entry(u"/manga/"_qs, {}, comicsId), entry(u"/extra/"_qs)}));
    // Every library of the mount is offered as a stream mount of its own, so the added one stands
    // second. The next assertion guards that position before the entry is selected.
    const CloudMount extra = mounts.activatedMounts().value(1);
    ASSERT_EQ(extra.libraryPath, u"/extra/"_qs);
    mounts.selectStreamMount(extra);
    runTask(mounts.replaceLibrariesForMount(mountId, {entry(u"/manga/"_qs, {}, comicsId)}));
    EXPECT_FALSE(mounts.selectedStreamMount());
}

// One mount goes through its whole life here: added, moved to another account with its libraries
// kept, moved back without them, and deleted while selected. A false from start() skips the case
// rather than failing it.
TEST_F(CloudMountEditingTest, AWebdavMountIsAddedReKeyedClearedAndDeleted)
{
    OwnWebdav server;
    if (!server.start()) {
        GTEST_SKIP() << "rclone is not installed";
    }
    server.makeFolder(u"/comics/"_qs);
    CloudMountController& mounts = start();

    // Added: its secrets in the keychain only, its root library flat.
    const std::optional<CloudMount> added =
        runTask(mounts.addMount(u"Home"_qs, u"webdav"_qs, server.url(), u"reader"_qs, u"dav-pass"_qs, {}, {}, {}, false));
    ASSERT_TRUE(added);
    const qint64 id = *added->numericId();
    runTask(mounts.updateMountLibraryMode(id, true));
    EXPECT_EQ(get(CloudMountController::secureKey(id, u"password"_qs)), u"dav-pass"_qs);
    const QVariantMap row = runTask(MountOps::queryCloudMount(id)).value(0);
    // The row travels with a sync and the keychain does not, so a password in this column would
    // leave the device unsealed.
    EXPECT_TRUE(row.value(u"enc_password"_qs).toString().isEmpty()) << "no password in the synced row";
    // Type, URL and account give the stable id, so the expected value can be worked out here
    // without reading it from the mount.
    EXPECT_EQ(row.value(u"stable_id"_qs).toString(), MountCredentialCrypto::generateStableId(u"webdav"_qs, server.url(), u"reader"_qs));
    runTask(mounts.replaceLibrariesForMount(id, {entry(u"/"_qs, u"All"_qs), entry(u"/comics/"_qs)}));
    QList<CloudMountLibrary> libraries = librariesOf(mounts, id);
    ASSERT_EQ(libraries.size(), 2);
    // A copy, taken while the account is still "reader". The books below therefore get the old
    // keys, and later edits do not change this object.
    const CloudMount mount = mounts.mounts().value(0);
    ASSERT_EQ(mount.numericId(), id);
    const QString rootBook = putBook(mount.asLibraryMount(libraries[0]), u"/a.epub"_qs);
    const QString comicBook = putBook(mount.asLibraryMount(libraries[1]), u"/comics/b.cbz"_qs, u"cbz"_qs, u"png"_qs);
    // Cached image lists are named after the book key too, so this file has to be renamed along
    // with the cover.
    writeFile(AppPaths::documentsDir() + u"/stream_cache/"_qs + comicBook + u"_images.json"_qs, "[]");
    // The folder cover refers to a book by its key and would point at nothing once that key
    // changes. This is why the edit drops both the row and the file instead of renaming them.
    runTask(StreamOps::upsertStreamFolderCover(StreamBook::md5Hash(u"folder"_qs), *libraries[1].id, comicBook, u"jpg"_qs));
    writeFile(coverPath(u"folder_"_qs + StreamBook::md5Hash(u"folder"_qs)), "folder cover");

    // The account changes and the libraries are kept: every book gets its new key and
    // its files follow; the folder covers of a re-keyed library are dropped.
    ASSERT_TRUE(mounts.mountKeyChanges(id, server.url(), u"other"_qs));
    EXPECT_FALSE(mounts.mountKeyChanges(id, server.url(), u"reader"_qs));
    // The last argument keeps the libraries and their data. They are passed with their ids, so the
    // rows stay and only the book keys change.
    EXPECT_EQ(runTask(mounts.updateMount(id, u"Home"_qs, server.url(), u"other"_qs, u"dav-pass"_qs, {}, {}, {}, false,
                                         libraries, true)),
              id);
    // The root library is identified by the plain server URL, any other by the URL with
    // "|library:" and its path added. The same file seen through both libraries thus has two
    // different keys.
    const QString newRoot = StreamBook::generateUniqueId(server.url(), u"/a.epub"_qs, u"other"_qs);
    const QString newComic = StreamBook::generateUniqueId(server.url() + u"|library:/comics/"_qs, u"/comics/b.cbz"_qs, u"other"_qs);
    EXPECT_EQ(keysOf(*libraries[0].id), QStringList{newRoot});
    EXPECT_EQ(keysOf(*libraries[1].id), QStringList{newComic});
    EXPECT_TRUE(QFile::exists(coverPath(newRoot)));
    EXPECT_FALSE(QFile::exists(coverPath(rootBook)));
    EXPECT_TRUE(QFile::exists(coverPath(newComic, u"png"_qs)));
    EXPECT_TRUE(QFile::exists(AppPaths::documentsDir() + u"/stream_cache/"_qs + newComic + u"_images.json"_qs));
    EXPECT_TRUE(runTask(StreamOps::queryStreamFolderCoversByMount(*libraries[1].id)).isEmpty());
    EXPECT_FALSE(QFile::exists(coverPath(u"folder_"_qs + StreamBook::md5Hash(u"folder"_qs))));
    EXPECT_EQ(get(CloudMountController::secureKey(id, u"account"_qs)), u"other"_qs);
    EXPECT_EQ(librariesOf(mounts, id).size(), 2);

    // Changed again, not kept: the stream data goes and the default library is left.
    EXPECT_EQ(runTask(mounts.updateMount(id, u"Home"_qs, server.url(), u"reader"_qs, u"dav-pass"_qs, {}, {}, {}, false,
                                         libraries, false)),
              id);
    // The variable still holds the ids from before the save, which is what makes this check
    // possible; it is reloaded a few lines further down.
    EXPECT_TRUE(keysOf(*libraries[0].id).isEmpty());
    EXPECT_TRUE(keysOf(*libraries[1].id).isEmpty());
    EXPECT_FALSE(QFile::exists(coverPath(newRoot)));
    EXPECT_FALSE(QFile::exists(coverPath(newComic, u"png"_qs)));
    libraries = librariesOf(mounts, id);
    ASSERT_EQ(libraries.size(), 1);
    EXPECT_EQ(libraries[0].path, u"/"_qs);
    EXPECT_FALSE(libraries[0].flatMode) << "the defaults of an existing mount are not flat";

    // Deleted while selected: the selection first, then rows, files and every secret.
    const QString last = putBook(mounts.activatedMounts().value(0), u"/c.txt"_qs, u"txt"_qs);
    mounts.selectStreamMount(mounts.activatedMounts().value(0));
    runTask(mounts.deleteMount(id));
    EXPECT_FALSE(mounts.selectedStreamMount());
    EXPECT_TRUE(runTask(MountOps::queryCloudMount(id)).isEmpty());
    EXPECT_TRUE(runTask(MountOps::queryCloudMountLibraries(id)).isEmpty());
    EXPECT_TRUE(keysOf(*libraries[0].id).isEmpty());
    EXPECT_FALSE(QFile::exists(coverPath(last)));
    // Asking by prefix catches each secret of the mount, whichever kind it is, and not just the
    // password.
    EXPECT_EQ(mountKeys(id), QStringList());
    EXPECT_TRUE(mounts.mounts().isEmpty());
}

// Book keys must be unique, so all new keys are checked for clashes before rows, files or the
// keychain are touched. After the refusal all three must be as they were.
TEST_F(CloudMountEditingTest, AKeyAnotherBookHoldsStopsTheEditBeforeAnythingIsWritten)
{
    CloudMountController& mounts = start();
    const std::optional<CloudMount> first =
        runTask(mounts.addMount(u"One"_qs, u"webdav"_qs, u"https://one.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false));
    const std::optional<CloudMount> second =
        runTask(mounts.addMount(u"Two"_qs, u"webdav"_qs, u"https://two.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false));
    ASSERT_TRUE(first && second);
    CloudMount one = first->asLibraryMount(librariesOf(mounts, *first->numericId()).value(0));
    // A book of the second mount already holds the key the first one's book would get:
    // two rows of the same server under two ids (as a synced database can bring).
    CloudMount twoAsOne = one;
    twoAsOne.id = QString::number(*librariesOf(mounts, *second->numericId()).value(0).id);
    twoAsOne.url = u"https://moved.example/"_qs;
    const QString kept = putBook(one, u"/a.epub"_qs);
    putBook(twoAsOne, u"/a.epub"_qs);

    const QString before = get(CloudMountController::secureKey(*first->numericId(), u"url"_qs));
    // The message is part of what is checked, since it has to name the path of the book in the
    // way.
    try {
        runTask(mounts.updateMount(*first->numericId(), u"One"_qs, u"https://moved.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {},
                                   false, std::nullopt, true));
        FAIL() << "a taken key must stop the edit";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), u"Another book already has this address: /a.epub"_qs);
    }
    // The mount id serves as the library id here, because the first library of the first mount
    // shares it.
    EXPECT_EQ(keysOf(*first->numericId()), QStringList{kept});
    EXPECT_TRUE(QFile::exists(coverPath(kept)));
    EXPECT_EQ(get(CloudMountController::secureKey(*first->numericId(), u"url"_qs)), before);
}

// Rows change in one commit, but files are renamed one by one afterwards. The list of renames is
// therefore written to rekey.json, so that an interrupted edit can be finished later.
TEST_F(CloudMountEditingTest, ACrashAfterTheCommitLeavesTheRenamesToTheNextStart)
{
    CloudMountController& mounts = start();
    const std::optional<CloudMount> added =
        runTask(mounts.addMount(u"Dav"_qs, u"webdav"_qs, u"https://dav.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false));
    ASSERT_TRUE(added);
    const qint64 id = *added->numericId();
    const QString old = putBook(added->asLibraryMount(librariesOf(mounts, id).value(0)), u"/a.epub"_qs);
    // Makes the controller throw right after the commit, at the point where a crash would leave
    // new keys in the database and old names on disk.
    mounts.setStopAfterCommitForTesting(true);
    EXPECT_THROW(runTask(mounts.updateMount(id, u"Dav"_qs, u"https://dav.example/"_qs, u"bob"_qs, u"pw"_qs, {}, {}, {}, false,
                                            std::nullopt, true)),
                 StateError);
    // The key is worked out with "bob", the account the interrupted edit was saving.
    const QString renamed = StreamBook::generateUniqueId(u"https://dav.example/"_qs, u"/a.epub"_qs, u"bob"_qs);
    EXPECT_EQ(keysOf(id), QStringList{renamed}) << "the rows were committed";
    EXPECT_TRUE(QFile::exists(coverPath(old))) << "the files were not reached";
    EXPECT_TRUE(QFile::exists(AppPaths::documentsDir() + u"/stream_covers/rekey.json"_qs));

    // The new controller finds rekey.json, carries out the renames and then removes the file. Were
    // it to stay, the next start would take up the same renames again. The reference above is dead
    // from here on.
    start(); // the next launch
    EXPECT_TRUE(QFile::exists(coverPath(renamed)));
    EXPECT_FALSE(QFile::exists(coverPath(old)));
    EXPECT_FALSE(QFile::exists(AppPaths::documentsDir() + u"/stream_covers/rekey.json"_qs));
}

TEST_F(CloudMountEditingTest, SecretsOfADeletedMountLeftBehindAreSweptAtTheNextStart)
{
    CloudMountController& mounts = start();
    const std::optional<CloudMount> added =
        runTask(mounts.addMount(u"Dav"_qs, u"webdav"_qs, u"https://dav.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false));
    ASSERT_TRUE(added);
    const qint64 id = *added->numericId();
    // The row went, its secrets did not (the keychain failed after the commit).
    runTask(MountOps::deleteCloudMount(id));
    // A WebDAV mount has no Baidu token of its own, so the sweep has to go by the mount id in the
    // key and not by the secrets its type would have.
    runTask(secure->putSecureData(CloudMountController::secureKey(id, u"baidu_accessToken"_qs), u"t"_qs));
    // Without this check the case would also pass if the secrets had never been there.
    ASSERT_FALSE(mountKeys(id).isEmpty());
    // The control: a sweep that removed too much would take this password too. The checks at the
    // end need this mount to have another id than the deleted one, or they would contradict each
    // other.
    const std::optional<CloudMount> other =
        runTask(mounts.addMount(u"Other"_qs, u"webdav"_qs, u"https://other.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false));
    ASSERT_TRUE(other);
    start();
    EXPECT_EQ(mountKeys(id), QStringList());
    EXPECT_EQ(get(CloudMountController::secureKey(*other->numericId(), u"password"_qs)), u"pw"_qs);
}

// A folder counts as missing only when the server answers and says so. A server that cannot be
// reached proves nothing, and dropping libraries then would cost the user their reading places.
TEST_F(CloudMountEditingTest, TheServerCheckDropsOnlyFoldersItReportsMissing)
{
    OwnWebdav server;
    if (!server.start()) {
        GTEST_SKIP() << "rclone is not installed";
    }
    server.makeFolder(u"/comics/"_qs);
    server.makeFolder(u"/novels/"_qs);
    CloudMountController& mounts = start();
    const std::optional<CloudMount> added =
        runTask(mounts.addMount(u"Home"_qs, u"webdav"_qs, server.url(), u"reader"_qs, u"dav-pass"_qs, {}, {}, {}, false,
                                QList{entry(u"/comics/"_qs), entry(u"/novels/"_qs)}));
    ASSERT_TRUE(added);
    const qint64 id = *added->numericId();
    QList<CloudMountLibrary> libraries = librariesOf(mounts, id);
    const CloudMount mount = *std::find_if(mounts.mounts().cbegin(), mounts.mounts().cend(),
                                           [id](const CloudMount& m) { return m.numericId() == id; });
    const QString novel = putBook(mount.asLibraryMount(libraries[1]), u"/novels/n.txt"_qs, u"txt"_qs);
    const QString comic = putBook(mount.asLibraryMount(libraries[0]), u"/comics/c.cbz"_qs, u"cbz"_qs);

    // Removed on the server between two saves: dropped, its data cleared.
    server.removeFolder(u"/novels/"_qs);
    // More than a query: a library whose folder is gone is left out of the result, and its books
    // and covers are deleted on the way.
    const QList<CloudMountLibrary> checked = runTask(mounts.existingLibrariesForServer(mount, libraries));
    ASSERT_EQ(checked.size(), 1);
    EXPECT_EQ(checked[0].path, u"/comics/"_qs);
    EXPECT_TRUE(keysOf(*libraries[1].id).isEmpty());
    EXPECT_EQ(keysOf(*libraries[0].id), QStringList{comic});
    EXPECT_FALSE(QFile::exists(coverPath(novel)));

    // The server gone (stopped by its PID): no connection, the list as it was.
    server.stop();
    // The list still contains /novels/, which the first check had dropped. Getting it back in full
    // shows that nothing was filtered at all once the connection failed.
    EXPECT_EQ(runTask(mounts.existingLibrariesForServer(mount, libraries)), libraries);
    EXPECT_EQ(keysOf(*libraries[0].id), QStringList{comic});
}

// A connection that answers, then a server that fails every check listing.
class FailingCheckMounts : public CloudMountController {
public:
    // The real connection is made first and the server stopped afterwards, so the failure falls on
    // the listing of the folders and not on connecting. The mount is taken by value because a
    // coroutine's reference parameter could dangle across the co_await.
    QCoro::Task<std::shared_ptr<CloudInterface>> connectMount(CloudMount mount) override
    {
        std::shared_ptr<CloudInterface> service = co_await CloudMountController::connectMount(mount);
        if (server) {
            server->stop();
        }
        co_return service;
    }
    // Not owned, and null at first. While it is null the class behaves like its base, which lets
    // the case add its mount on a living server.
    OwnWebdav* server = nullptr;
};

// The connection succeeds here and the listing fails, whereas the case before lost the connection
// itself. The outcome for the library is the same, but the user is told which one could not be
// checked.
TEST_F(CloudMountEditingTest, ALibraryWhoseCheckFailsStaysWithItsData)
{
    OwnWebdav server;
    if (!server.start()) {
        GTEST_SKIP() << "rclone is not installed";
    }
    server.makeFolder(u"/comics/"_qs);
    // Repeats the steps of start(), which would put the plain controller in the registry.
    ControllerRegistry::instance().remove<CloudMountController>();
    // The raw pointer is kept to reach the server field; the registry takes over ownership in the
    // next line.
    auto* mounts = new FailingCheckMounts;
    ControllerRegistry::instance().put(std::unique_ptr<CloudMountController>(mounts));
    mounts->setSecureStorageForTesting(secure.get());
    runAwait(mounts->initialDataReady());
    const std::optional<CloudMount> added =
        runTask(mounts->addMount(u"Home"_qs, u"webdav"_qs, server.url(), u"reader"_qs, u"dav-pass"_qs, {}, {}, {}, false,
                                 QList{entry(u"/comics/"_qs)}));
    ASSERT_TRUE(added);
    const QList<CloudMountLibrary> libraries = mounts->librariesForMount(*added->numericId());
    const CloudMount mount = mounts->mounts().value(0);
    const QString comic = putBook(mount.asLibraryMount(libraries[0]), u"/comics/c.cbz"_qs, u"cbz"_qs);
    // Set only now, since addMount above may need a connection that stays up.
    mounts->server = &server;
    notice->toasts.clear();
    EXPECT_EQ(runTask(mounts->existingLibrariesForServer(mount, libraries)), libraries);
    EXPECT_EQ(keysOf(*libraries[0].id), QStringList{comic});
    EXPECT_EQ(notice->toasts, QStringList{u"Could not check library /comics/"_qs});
}

// When the folder behind a mount changes, the keep flag decides whether its libraries and books
// stay or one default library is left. The Komga mount has no such flag: its old single-library
// path is reset and the data goes.
TEST_F(CloudMountEditingTest, FolderPathChangesKeepOrStartTheLibrariesOver)
{
    CloudMountController& mounts = start();
    struct Case {
        const char* name;
        QString type;
        bool keep;
        // What is expected of the book, its cover and the number of libraries, all three together.
        bool dataStays;
    };
    const Case cases[] = {
        {"a local folder moved, libraries kept", u"local_folder"_qs, true, true},
        {"a local folder moved, libraries reset", u"local_folder"_qs, false, false},
        {"a Baidu folder changed, libraries kept", u"baidu_netdisk"_qs, true, true},
        {"a Baidu folder changed, libraries reset", u"baidu_netdisk"_qs, false, false},
        {"a Komga mount that pointed at one library, saved without a list", u"komga"_qs, false, false},
    };
    // Goes into the folder, account or URL of each case, because the mounts of earlier cases
    // remain and an equal one would be refused as a duplicate.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        std::optional<CloudMount> made;
        if (c.type == u"local_folder"_qs) {
            made = runTask(mounts.addLocalFolderMount(u"Disk"_qs, u"/srv/books-"_qs + QString::number(n), {}, true,
                                                      {entry(u"/"_qs), entry(u"/comics/"_qs)}, false, 2, 512, true));
        } else if (c.type == u"baidu_netdisk"_qs) {
            BaiduOAuthResult account;
            account.accessToken = u"at"_qs;
            account.refreshToken = u"rt"_qs;
            account.providerUid = u"uid-"_qs + QString::number(n);
            account.bindingId = u"binding"_qs;
            made = runTask(mounts.addBaiduMount(account));
            ASSERT_TRUE(made);
            // addBaiduMount takes only the account, so the two libraries are put in by a second
            // save.
            runTask(mounts.replaceLibrariesForMount(*made->numericId(), {entry(u"/"_qs), entry(u"/comics/"_qs)}));
        } else {
            made = runTask(mounts.addMount(u"K"_qs, u"komga"_qs, u"https://komga-"_qs + QString::number(n) + u".example/"_qs,
                                           u"ann"_qs, u"pw"_qs, {}, {}, {}, false));
            ASSERT_TRUE(made);
            // Writes the columns directly, to get a mount that points at one library. The
            // controller does not see such a write, hence the reload that follows.
            runTask(MountOps::updateCloudMountPath(*made->numericId(), u"/series-1/"_qs));
            runTask(MountOps::updateCloudMountLibraryMode(*made->numericId(), true));
            runTask(mounts.loadMounts());
        }
        ASSERT_TRUE(made);
        const qint64 id = *made->numericId();
        const CloudMount mount = *std::find_if(mounts.mounts().cbegin(), mounts.mounts().cend(),
                                               [id](const CloudMount& m) { return m.numericId() == id; });
        const QList<CloudMountLibrary> before = librariesOf(mounts, id);
        // The book goes into the last library: /comics/ where there are two, the only one for
        // Komga. The list from before the save is kept because its ids are needed to look for the
        // book afterwards.
        const QString book = putBook(mount.asLibraryMount(before.back()), u"/comics/x.cbz"_qs, u"cbz"_qs);

        if (c.type == u"local_folder"_qs) {
            runTask(mounts.updateLocalFolderMountSettings(id, u"Disk"_qs, {}, true, std::nullopt, false, c.keep,
                                                          u"/srv/moved-"_qs + QString::number(n), 9, 512, true));
            EXPECT_EQ(mount.type, u"local_folder"_qs);
            // The thread count is held between 1 and 5: 9 is stored as 5 here, and 0 as 1 in the
            // Baidu case.
            EXPECT_EQ(runTask(MountOps::queryCloudMount(id)).value(0).value(u"scanThreadCount"_qs).toInt(), 5) << "9 is kept as 5";
        } else if (c.type == u"baidu_netdisk"_qs) {
            runTask(mounts.updateBaiduMountSettings(id, u"Netdisk"_qs, true, std::nullopt, u"/apps/reader/"_qs, false, c.keep,
                                                    0, 512, true));
            EXPECT_EQ(runTask(MountOps::queryCloudMount(id)).value(0).value(u"scanThreadCount"_qs).toInt(), 1) << "0 is kept as 1";
        } else {
            runTask(mounts.updateKomgaMountSettings(id, u"K"_qs, true, std::nullopt, 512, true));
            EXPECT_EQ(runTask(MountOps::queryCloudMount(id)).value(0).value(u"mount_path"_qs).toString(), u"/"_qs);
        }
        // The search is for the old key, so where the libraries are kept a changed folder must not
        // re-key the book either.
        EXPECT_EQ(keysOf(*before.back().id).contains(book), c.dataStays);
        EXPECT_EQ(QFile::exists(coverPath(book)), c.dataStays);
        EXPECT_EQ(librariesOf(mounts, id).size(), c.dataStays ? before.size() : 1);
    }

    // The selected local folder saved with streaming and library mode off: deselected.
    const std::optional<CloudMount> disk =
        runTask(mounts.addLocalFolderMount(u"Chosen"_qs, u"/srv/chosen"_qs, {}, true, {}, false, 2, 512, true));
    ASSERT_TRUE(disk);
    const QList<CloudMount> offered = mounts.activatedMounts();
    // Looked up by parent mount, because the mounts of the cases above may be offered as well and
    // a fixed index would depend on them. The size of the list is not checked; the assertion below
    // keeps a missing entry from being dereferenced.
    const auto chosen = std::find_if(offered.cbegin(), offered.cend(),
                                     [&disk](const CloudMount& m) { return m.parentMountId == disk->numericId(); });
    ASSERT_NE(chosen, offered.cend());
    mounts.selectStreamMount(*chosen);
    // The path is unchanged and the libraries are kept, so only the two modes switched off can be
    // what ends the selection.
    runTask(mounts.updateLocalFolderMountSettings(*disk->numericId(), u"Chosen"_qs, {}, false, std::nullopt, false, true,
                                                  u"/srv/chosen"_qs, 2, 512, false));
    EXPECT_FALSE(mounts.selectedStreamMount());
}

// A database that refuses the library rows half way through a save (a real trigger):
// an add leaves no row and no keychain entry, a settings save leaves the mount's
// columns, libraries and keychain as they were.
TEST_F(CloudMountEditingTest, ASaveTheDatabaseRefusesHalfWayLeavesEverythingAsItWas)
{
    CloudMountController& mounts = start();
    auto db = runTask(DatabaseController::instance().database());
    // RAISE(ABORT) undoes just the failing insert and leaves earlier statements of the transaction
    // in force. The mount row written before it disappears only if the save itself rolls back. The
    // trigger stays in the database until it is dropped, so every "true" needs its "false".
    const auto refuseNewLibraries = [&db](bool on) {
        runTask(db->execute(on ? u"CREATE TRIGGER refuse_libraries BEFORE INSERT ON CloudMountLibraries "
                                 u"BEGIN SELECT RAISE(ABORT, 'library refused'); END"_qs
                               : u"DROP TRIGGER refuse_libraries"_qs));
    };
    const auto allMountKeys = [this] { return runTask(secure->secureKeys(u"mount_"_qs)); };

    refuseNewLibraries(true);
    EXPECT_ANY_THROW(runTask(mounts.addMount(u"Dav"_qs, u"webdav"_qs, u"https://dav.example/"_qs, u"ann"_qs, u"pw"_qs,
                                             {}, {}, {}, false)));
    EXPECT_ANY_THROW(runTask(mounts.addLocalFolderMount(u"Disk"_qs, u"/srv/books"_qs, u"Books"_qs, true,
                                                        {entry(u"/comics/"_qs)}, false, 2, 512, true)));
    // Four places have to be empty: both tables, the keychain and the controller's own list. An
    // entry in the list without a row would be shown until the next load.
    EXPECT_TRUE(runTask(MountOps::queryAllCloudMounts()).isEmpty());
    EXPECT_TRUE(runTask(MountOps::queryAllCloudMountLibraries()).isEmpty());
    EXPECT_EQ(allMountKeys(), QStringList());
    EXPECT_TRUE(mounts.mounts().isEmpty());
    refuseNewLibraries(false);

    // One mount of each kind with its own settings save, each with one library.
    const std::optional<CloudMount> local =
        runTask(mounts.addLocalFolderMount(u"Disk"_qs, u"/srv/books"_qs, u"Books"_qs, true, {}, false, 2, 512, true));
    const std::optional<CloudMount> komga = runTask(
        mounts.addMount(u"K"_qs, u"komga"_qs, u"https://komga.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false));
    BaiduOAuthResult account;
    account.accessToken = u"at"_qs;
    account.refreshToken = u"rt"_qs;
    account.providerUid = u"uid"_qs;
    account.bindingId = u"binding"_qs;
    const std::optional<CloudMount> baidu = runTask(mounts.addBaiduMount(account));
    ASSERT_TRUE(local && komga && baidu);
    // The mounts have one library each, so /comics/ needs a new row, and that insert is what the
    // trigger refuses.
    const QList<CloudMountLibrary> grown{entry(u"/"_qs), entry(u"/comics/"_qs)};

    struct Case {
        const char* name;
        qint64 id;
        std::function<void()> save;
    };
    const qint64 localId = *local->numericId();
    const qint64 komgaId = *komga->numericId();
    const qint64 baiduId = *baidu->numericId();
    // Each save changes the name as well, and the path or other settings with it, so that a column
    // written before the refusal would differ from the row read beforehand.
    const Case cases[] = {
        {"a local folder moved", localId,
         [&] {
             runTask(mounts.updateLocalFolderMountSettings(localId, u"Moved"_qs, u"Books"_qs, true, grown, false, true,
                                                           u"/srv/moved"_qs, 2, 512, true));
         }},
        {"a Komga mount", komgaId,
         [&] { runTask(mounts.updateKomgaMountSettings(komgaId, u"Renamed"_qs, true, grown, 1024, true)); }},
        {"a Baidu folder", baiduId,
         [&] {
             runTask(mounts.updateBaiduMountSettings(baiduId, u"Renamed"_qs, true, grown, u"/apps/reader/"_qs, false,
                                                     true, 2, 1024, true));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole rows are compared instead of chosen columns, so a column added later is covered
        // without touching this case.
        const QVariantMap rowBefore = runTask(MountOps::queryCloudMount(c.id)).value(0);
        const SqlRows librariesBefore = runTask(MountOps::queryCloudMountLibraries(c.id));
        const QString urlBefore = get(CloudMountController::secureKey(c.id, u"url"_qs));
        refuseNewLibraries(true);
        EXPECT_ANY_THROW(c.save());
        // EXPECT does not leave the loop, so the trigger is dropped even when the save did not
        // throw, and the next round can create it again.
        refuseNewLibraries(false);
        EXPECT_EQ(runTask(MountOps::queryCloudMount(c.id)).value(0), rowBefore) << "no column changed";
        EXPECT_EQ(runTask(MountOps::queryCloudMountLibraries(c.id)), librariesBefore);
        EXPECT_EQ(get(CloudMountController::secureKey(c.id, u"url"_qs)), urlBefore);
    }
}

// A new mount's first library takes the mount's id; when another mount's library already
// holds that id, the insert was ignored and the root library lost.
TEST_F(CloudMountEditingTest, ANewMountKeepsItsFirstLibraryWhenItsIdIsTaken)
{
    CloudMountController& mounts = start();
    // Three libraries under the first mount push the library ids ahead of the mount ids. With both
    // counted from 1, /comics/ of One would hold id 2, the very id that the first library of Two
    // would want.
    const std::optional<CloudMount> first =
        runTask(mounts.addMount(u"One"_qs, u"webdav"_qs, u"https://one.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false,
                                QList{entry(u"/"_qs), entry(u"/comics/"_qs), entry(u"/novels/"_qs)}));
    const std::optional<CloudMount> second =
        runTask(mounts.addMount(u"Two"_qs, u"webdav"_qs, u"https://two.example/"_qs, u"ann"_qs, u"pw"_qs, {}, {}, {}, false,
                                QList{entry(u"/"_qs), entry(u"/manga/"_qs)}));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(runTask(MountOps::queryAllCloudMountLibraries()).size() >= 3);
    QStringList paths;
    for (const CloudMountLibrary& library : librariesOf(mounts, *second->numericId())) {
        paths << library.path;
    }
    // Both paths have to be there and in the order given. Had the taken id cost the root library
    // its row, only "/manga/" would be left.
    EXPECT_EQ(paths, QStringList({"/", "/manga/"}));
    // The clash must not be solved at the other mount's expense either: One still has all three of
    // its libraries.
    EXPECT_EQ(librariesOf(mounts, *first->numericId()).size(), 3);
}
