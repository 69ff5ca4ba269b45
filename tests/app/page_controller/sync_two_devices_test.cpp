/*
 * Checks what happens when two devices publish their library to the same WebDAV folder at nearly
 * the same time. The test body runs in two processes: the parent is our device, and it starts this
 * binary again, filtered to the same test, as the other one. Environment variables tell the child
 * its role, address, keychain and data folder, and playOtherDevice() sends it down its own branch.
 * A step hook in the parent's sync starts the child at a chosen moment, and the database bytes on
 * the server then show whose publication survived.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/page_controller/sync_database_files.h"
#include "app/page_controller/sync_service_controller.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/keychain_store.h"
#include "platform/app_paths.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/child_test_environment.h"
#include "tests/support/recording_user_notice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

namespace {

// Set in the child process that plays the other device: the book it adds.
constexpr const char* twoDevicesRole = "TARVO_SYNC_OTHER_DEVICE_BOOK";

// A file that cannot be opened gives the same empty result as an empty one; callers read both as
// "nothing there".
QByteArray twoDevicesBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two devices: this process with its own data folder and keychain, and the other one,
// run as a child of this test binary with a data folder (TARVO_HOME) and a keychain
// service of its own, kept from one of its runs to the next.
class SyncTwoDevicesTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        // The role decides the rest of SetUp: the parent creates names and folders, the child
        // takes them from its environment. The old library is read before the fixture's own SetUp
        // runs and written back after it.
        const bool other = !qEnvironmentVariableIsEmpty(twoDevicesRole);
        // The other device's library stays from one of its runs to the next.
        const QByteArray kept = other ? twoDevicesBytes(DatabaseController::databasePath()) : QByteArray();
        SettingsControllerFixture::SetUp();
        if (qEnvironmentVariableIsEmpty("TARVO_TEST_WEBDAV") || qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
            // A skip here leaves SetUp early, but TearDown still runs, with notice still null.
            GTEST_SKIP() << "the WebDAV server or the test Secret Service is not running (scripts/test-services.sh)";
        }
        if (other && !kept.isEmpty()) {
            // Closed first, so that no open connection works on a file whose contents are replaced
            // beneath it.
            runTask(DatabaseController::instance().closeDatabase());
            QFile live(DatabaseController::databasePath());
            ASSERT_TRUE(live.open(QIODevice::WriteOnly));
            live.write(kept);
        }
        path = QDir(AppPaths::documentsDir()).filePath(QStringLiteral("device-preferences.ini"));
        reopenPreferences();
        address = other ? qEnvironmentVariable("TARVO_SYNC_OTHER_DEVICE_ADDRESS") : QString();
        // A fresh id keeps runs of the tests apart in the keychain. The child must not make up its
        // own, or its second run would not find what its first one stored.
        keychainService = other ? qEnvironmentVariable("TARVO_SYNC_OTHER_DEVICE_KEYCHAIN")
                                : QStringLiteral("tarvo-test-device-") + QUuid::createUuid().toString(QUuid::Id128);
        if (!other) {
            WebdavService root;
            ASSERT_TRUE(runTask(root.connect(qEnvironmentVariable("TARVO_TEST_WEBDAV"), user(), password())));
            const QString folder = QStringLiteral("devices-") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/');
            runTask(root.createFolder(QLatin1Char('/') + folder));
            // Joined without a separator, so the configured base address has to end in a slash;
            // the folder name brings its own closing slash.
            address = qEnvironmentVariable("TARVO_TEST_WEBDAV") + folder;
            otherKeychain = keychainService + QStringLiteral("-other");
        }
        // The test's own connection, used to look at the server independently of the controller
        // under test.
        ASSERT_TRUE(runTask(server.connect(address, user(), password())));
        // Each device keeps the target's password in its own keychain.
        secure = std::make_unique<SecureStorageService>(std::make_shared<KeychainStore>(keychainService, QStringLiteral("secure_storage")));
        runTask(secure->initialize());
        ASSERT_TRUE(secure->unavailableReason().isEmpty()) << secure->unavailableReason().toStdString();
        runTask(secure->putSecureData(QStringLiteral("webdavUrl"), address));
        runTask(secure->putSecureData(QStringLiteral("webdavAccount"), user()));
        runTask(secure->putSecureData(QStringLiteral("webdavPassword"), password()));
        store(QStringLiteral("syncState"), QStringLiteral("true"));
        store(QStringLiteral("syncType"), QStringLiteral("webdav"));
        notice = RecordingUserNotice::install();
        // The registry owns the controller; this pointer is good until TearDown removes it.
        sync = ControllerRegistry::instance().put(std::make_unique<SyncServiceController>());
    }
    void TearDown() override
    {
        if (notice) {
            notice->uninstall();
        }
        ControllerRegistry::instance().remove<SyncServiceController>();
        SettingsControllerFixture::TearDown();
    }
    static QString user() { return qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"); }
    static QString password() { return qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"); }

    // The rule is stored before start(), and connecting comes last. A failed assertion here ends
    // this helper, not the test that called it.
    void startConnected(const QString& rule)
    {
        store(QStringLiteral("syncConflictResolution"), rule);
        start();
        ASSERT_TRUE(runTask(sync->initCloudService(true)));
    }
    void addBook(const QString& name)
    {
        // Adds a database row without writing a book file. The hash is made from the name, "Mine"
        // giving "md5-Mine", so books with different names also differ in their hash.
        runTask(DatabaseControllerLocalLibraryOperations::insertData(name, QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(),
                                                                     QStringLiteral("null"), QStringLiteral("epub"),
                                                                     QStringLiteral("md5-") + name));
    }
    // The library as the server holds it now, or empty if none has been published. The counter
    // gives each download a fresh file: remote-1.db, remote-2.db and so on.
    QByteArray remoteBytes()
    {
        const QString remote = SyncServiceController::syncRootPath + SyncServiceController::databaseFileName;
        if (!runTask(server.checkFileExist(remote))) {
            return {};
        }
        const QString local = scratch.filePath(QStringLiteral("remote-%1.db").arg(++downloads));
        runTask(server.downloadFile(remote, local, CancelToken()));
        return twoDevicesBytes(local);
    }
    // The other device adds a book and syncs with "Always cover cloud"; what it published.
    QByteArray syncOtherDevice(const QString& book)
    {
        QProcess child;
        QProcessEnvironment environment = childTestEnvironment();
        environment.insert(QString::fromLatin1(twoDevicesRole), book);
        environment.insert(QStringLiteral("TARVO_SYNC_OTHER_DEVICE_ADDRESS"), address);
        environment.insert(QStringLiteral("TARVO_SYNC_OTHER_DEVICE_KEYCHAIN"), otherKeychain);
        environment.insert(QStringLiteral("TARVO_KEEP_HOME"), QStringLiteral("1"));
        // The folder belongs to the parent's fixture, so the child's successive runs within one
        // test find the same library.
        environment.insert(QStringLiteral("TARVO_HOME"), otherHome.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name())
                         + QLatin1Char('.') + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())});
        // This blocks the parent's event loop. Called from a step hook, it therefore holds our
        // sync at that step until the other device has finished.
        EXPECT_TRUE(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // Exit code 0 is not enough, since a skipped test also ends with it; this line shows that
        // the child's test really ran.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return remoteBytes();
    }
    // The other device's side of a test: one sync of its library with one book more.
    bool playOtherDevice()
    {
        // The variable is set in the child alone, so the parent gets false and goes on. A test
        // must call this first and return on true, or the child would play the parent's part and
        // start children itself.
        const QString book = qEnvironmentVariable(twoDevicesRole);
        if (book.isEmpty()) {
            return false;
        }
        // With this rule the child's library replaces the server's without a question, which
        // nobody in the child would answer.
        startConnected(QStringLiteral("fromLocal"));
        addBook(book);
        runTask(sync->startSync());
        EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
        EXPECT_TRUE(notice->toasts.contains(QStringLiteral("Sync Complete")));
        return true;
    }

    QString address;
    QString keychainService;
    QString otherKeychain;
    QTemporaryDir otherHome;
    WebdavService server;
    QTemporaryDir scratch;
    int downloads = 0;
    std::shared_ptr<RecordingUserNotice> notice;
    SyncServiceController* sync = nullptr;
};

// The other device publishes while we are between our download and our publication.
TEST_F(SyncTwoDevicesTest, APublicationOfTheOtherDeviceDuringOursIsNeverOverwrittenUnseen)
{
    if (playOtherDevice()) {
        return;
    }
    startConnected(QStringLiteral("ask"));
    addBook(QStringLiteral("Mine"));
    // Mode "first": the other device publishes while we wait to; we start over and ask.
    QByteArray otherBytes;
    // The publish step comes round again when our sync starts over. The check on otherBytes lets
    // the child publish the first time only, so the second attempt can get as far as the question.
    sync->setStepHookForTesting([this, &otherBytes](QString step) -> QCoro::Task<> {
        if (step == QLatin1String("publish") && otherBytes.isEmpty()) {
            otherBytes = syncOtherDevice(QStringLiteral("FromOther"));
        }
        co_return;
    });
    // Not awaited here, because the run stops at a question that the test itself has to answer;
    // events are processed until it appears.
    QCoro::Task<> run = sync->startSync();
    ASSERT_TRUE(processEventsUntil([&] { return !notice->questions.isEmpty(); }));
    EXPECT_EQ(notice->questions.last().title, QStringLiteral("Data Conflict"));
    // An empty answer dismisses the question, after which the server must still hold the other
    // device's library.
    static_cast<RecordingUserNotice::RecordedShown*>(notice->open.last().get())->close(QVariant());
    runTask(std::move(run));
    ASSERT_FALSE(otherBytes.isEmpty());
    EXPECT_EQ(remoteBytes(), otherBytes);

    // The other device publishes at every pause: we give up with a message, its file stays.
    store(QStringLiteral("syncConflictResolution"), QStringLiteral("fromLocal"));
    start();
    int publications = 0;
    QByteArray last;
    // Unlike the first hook, this one has no check, so each attempt meets a new publication:
    // Other1, Other2, Other3.
    sync->setStepHookForTesting([this, &publications, &last](QString step) -> QCoro::Task<> {
        if (step == QLatin1String("publish")) {
            last = syncOtherDevice(QStringLiteral("Other%1").arg(++publications));
        }
        co_return;
    });
    runTask(sync->startSync());
    // Three publications mean three attempts before the sync gave up.
    EXPECT_EQ(publications, 3);
    EXPECT_EQ(notice->errors, QStringList{QStringLiteral("The library on the server keeps changing; try again later")});
    EXPECT_EQ(remoteBytes(), last);
    // The abandoned attempts must not leave temporary files beside the library.
    for (const QString& name : runTask(server.getFileNameList(SyncServiceController::syncRootPath))) {
        EXPECT_FALSE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
    }
}

} // namespace
