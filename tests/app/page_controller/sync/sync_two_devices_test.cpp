#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/page_controller/sync/sync_crash_guard.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/keychain_store.h"
#include "platform/app_paths.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/child_test_environment.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/test_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdlib>

namespace {

// Set in the child process that plays the other device: the book it adds.
constexpr const char* twoDevicesRole = "TARVO_SYNC_OTHER_DEVICE_BOOK";
// What that child does: "publishes" its book with "Always cover cloud", "dies" right after
// its merge from the server commits, "downloads" the server's library and every book, or
// only "starts" again.
constexpr const char* twoDevicesMode = "TARVO_SYNC_OTHER_DEVICE_MODE";
constexpr int twoDevicesDeathCode = 86;

QByteArray twoDevicesBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void twoDevicesWrite(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every file below a folder, by its relative path, with its MD5.
QMap<QString, QByteArray> twoDevicesTree(const QString& folder)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(folder).relativeFilePath(path), QCryptographicHash::hash(twoDevicesBytes(path), QCryptographicHash::Md5));
    }
    return tree;
}

// Two devices: this process with its own data folder and keychain, and the other one,
// run as a child of this test binary with a data folder (TARVO_HOME) and a keychain
// service of its own, kept from one of its runs to the next.
class SyncTwoDevicesTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        const bool other = !qEnvironmentVariableIsEmpty(twoDevicesRole);
        // The other device's library stays from one of its runs to the next.
        const QByteArray kept = other ? twoDevicesBytes(DatabaseController::databasePath()) : QByteArray();
        SettingsControllerFixture::SetUp();
        if (qEnvironmentVariableIsEmpty("TARVO_TEST_WEBDAV") || qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
            GTEST_SKIP() << "the WebDAV server or the test Secret Service is not running (scripts/test-services.sh)";
        }
        if (other && !kept.isEmpty()) {
            runTask(DatabaseController::instance().closeDatabase());
            QFile live(DatabaseController::databasePath());
            ASSERT_TRUE(live.open(QIODevice::WriteOnly));
            live.write(kept);
        }
        path = QDir(AppPaths::documentsDir()).filePath(QStringLiteral("device-preferences.ini"));
        reopenPreferences();
        address = other ? qEnvironmentVariable("TARVO_SYNC_OTHER_DEVICE_ADDRESS") : QString();
        keychainService = other ? qEnvironmentVariable("TARVO_SYNC_OTHER_DEVICE_KEYCHAIN")
                                : QStringLiteral("tarvo-test-device-") + QUuid::createUuid().toString(QUuid::Id128);
        if (!other) {
            WebdavService root;
            ASSERT_TRUE(runTask(root.connect(qEnvironmentVariable("TARVO_TEST_WEBDAV"), user(), password())));
            const QString folder = QStringLiteral("devices-") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/');
            runTask(root.createFolder(QLatin1Char('/') + folder));
            address = qEnvironmentVariable("TARVO_TEST_WEBDAV") + folder;
            otherKeychain = keychainService + QStringLiteral("-other");
        }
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

    void startConnected(const QString& rule)
    {
        store(QStringLiteral("syncConflictResolution"), rule);
        start();
        ASSERT_TRUE(runTask(sync->initCloudService(true)));
    }
    void addBook(const QString& name)
    {
        runTask(DatabaseControllerLocalLibraryOperations::insertData(name, QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(),
                                                                     QStringLiteral("null"), QStringLiteral("epub"),
                                                                     QStringLiteral("md5-") + name));
    }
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
    // The other device adds a book and syncs (see twoDevicesMode); what the server holds then.
    QByteArray syncOtherDevice(const QString& book, const QString& mode = QStringLiteral("publishes"))
    {
        const bool dies = mode == QLatin1String("dies");
        QProcess child;
        QProcessEnvironment environment = childTestEnvironment();
        environment.insert(QString::fromLatin1(twoDevicesRole), book);
        environment.insert(QStringLiteral("TARVO_SYNC_OTHER_DEVICE_ADDRESS"), address);
        environment.insert(QStringLiteral("TARVO_SYNC_OTHER_DEVICE_KEYCHAIN"), otherKeychain);
        environment.insert(QStringLiteral("TARVO_KEEP_HOME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TARVO_HOME"), otherHome.path());
        environment.insert(QString::fromLatin1(twoDevicesMode), mode);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name())
                         + QLatin1Char('.') + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())});
        EXPECT_TRUE(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), dies ? twoDevicesDeathCode : 0) << output.toStdString();
        EXPECT_EQ(output.contains("[  PASSED  ] 1 test"), !dies) << output.toStdString();
        return remoteBytes();
    }
    // A run a failed check leaves behind is ended before the test's locals and the
    // controller go, which its hook and its frame point into: cancelled, its questions
    // dismissed. One that never ends stops the program here instead of running on later.
    struct RunEndsHere {
        SyncTwoDevicesTest& test;
        QCoro::Task<>& run;
        ~RunEndsHere() { test.endRun(run); }
    };
    void endRun(QCoro::Task<>& run)
    {
        if (run.isReady()) {
            return;
        }
        sync->cancelSync();
        const auto dismiss = [this]() {
            for (const auto& shown : notice->open) {
                shown->close(QVariant());
            }
        };
        dismiss();
        const bool ended = processEventsUntil([&] {
            dismiss();
            return run.isReady();
        });
        if (!ended) {
            qFatal("a sync run outlived its test");
        }
    }
    // Our first run, with a book of ours, to an empty server.
    void publishFirst(const QString& rule)
    {
        startConnected(rule);
        addBook(QStringLiteral("Mine"));
        runTask(sync->startSync());
        EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    }
    // One value read from the other device's library by the sqlite3 shell.
    QString otherDeviceValue(const QString& select) const
    {
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), otherDeviceFile(DatabaseController::databasePath()), select});
        EXPECT_TRUE(shell.waitForFinished(60000)) << "sqlite3 is needed";
        return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
    }
    // A file of the other device's data folder, where this device keeps its own.
    QString otherDeviceFile(const QString& ours) const
    {
        return QDir(otherHome.path()).filePath(QDir(qEnvironmentVariable("TARVO_HOME")).relativeFilePath(ours));
    }
    // The other device's side of a test: one sync of its library with one book more.
    bool playOtherDevice()
    {
        const QString book = qEnvironmentVariable(twoDevicesRole);
        if (book.isEmpty()) {
            return false;
        }
        const QString mode = qEnvironmentVariable(twoDevicesMode);
        if (mode == QLatin1String("starts")) {
            // The application's start, as far as the sync goes.
            runTask(SyncServiceController::recoverUnfinishedAutoSync());
            return true;
        }
        startConnected(mode == QLatin1String("publishes") ? QStringLiteral("fromLocal") : QStringLiteral("fromCloud"));
        if (mode == QLatin1String("downloads")) {
            runTask(sync->startSync());
            runTask(sync->downloadAllRemoteBooks());
            EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
            return true;
        }
        addBook(book);
        if (mode == QLatin1String("dies")) {
            sync->setStepHookForTesting([](QString step) -> QCoro::Task<> {
                if (step == QLatin1String("merged")) {
                    std::_Exit(twoDevicesDeathCode);
                }
                co_return;
            });
        }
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
    sync->setStepHookForTesting([this, &otherBytes](QString step) -> QCoro::Task<> {
        if (step == QLatin1String("publish") && otherBytes.isEmpty()) {
            otherBytes = syncOtherDevice(QStringLiteral("FromOther"));
        }
        co_return;
    });
    QCoro::Task<> run = sync->startSync();
    const RunEndsHere ends{*this, run};
    // The other device's run holds the loop inside the hook, under its own deadline: the
    // wait for our question starts once that run is over.
    ASSERT_TRUE(processEventsUntil([&] { return !otherBytes.isEmpty() || run.isReady(); }));
    ASSERT_TRUE(processEventsUntil([&] { return !notice->questions.isEmpty() || run.isReady(); }));
    ASSERT_FALSE(notice->questions.isEmpty());
    EXPECT_EQ(notice->questions.last().title, QStringLiteral("Data Conflict"));
    static_cast<RecordingUserNotice::RecordedShown*>(notice->open.last().get())->close(QVariant());
    runTask(std::move(run));
    ASSERT_FALSE(otherBytes.isEmpty());
    EXPECT_EQ(remoteBytes(), otherBytes);

    // The other device publishes at every pause: we give up with a message, its file stays.
    store(QStringLiteral("syncConflictResolution"), QStringLiteral("fromLocal"));
    start();
    int publications = 0;
    QByteArray last;
    sync->setStepHookForTesting([this, &publications, &last](QString step) -> QCoro::Task<> {
        if (step == QLatin1String("publish")) {
            last = syncOtherDevice(QStringLiteral("Other%1").arg(++publications));
        }
        co_return;
    });
    runTask(sync->startSync());
    EXPECT_EQ(publications, 3);
    EXPECT_EQ(notice->errors, QStringList{QStringLiteral("The library on the server keeps changing; try again later")});
    EXPECT_EQ(remoteBytes(), last);
    for (const QString& name : runTask(server.getFileNameList(SyncServiceController::syncRootPath))) {
        EXPECT_FALSE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
    }
}

// The other device publishes while we are paused right after our merge from local: we
// start over, and the conflict rule decides between the two libraries.
TEST_F(SyncTwoDevicesTest, APublicationDuringThePauseAfterOurMergeIsDecidedByTheRule)
{
    if (playOtherDevice()) {
        return;
    }
    publishFirst(QStringLiteral("fromCloud"));
    addBook(QStringLiteral("Mine later"));
    QByteArray otherBytes;
    QStringList steps;
    sync->setStepHookForTesting([this, &otherBytes, &steps](QString step) -> QCoro::Task<> {
        steps.append(step);
        if (step == QLatin1String("merged") && otherBytes.isEmpty()) {
            otherBytes = syncOtherDevice(QStringLiteral("FromOther"));
        }
        co_return;
    });

    runTask(sync->startSync());

    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    EXPECT_TRUE(notice->questions.isEmpty());
    ASSERT_FALSE(otherBytes.isEmpty());
    // Our merge from local, our publication refused, then the server's side by the rule.
    EXPECT_EQ(steps.count(QStringLiteral("merged")), 2) << steps.join(u',').toStdString();
    EXPECT_EQ(remoteBytes(), otherBytes);
    auto db = runTask(DatabaseController::instance().database());
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT name FROM Books"))),
              (SqlRows{{{QStringLiteral("name"), QStringLiteral("FromOther")}}}));
}

// The other device dies right after its merge from the server commits: at its next start
// nothing is put back, its library is the merged one, and the cover and font the merge
// had staged are moved into place.
TEST_F(SyncTwoDevicesTest, ADeviceKilledAfterTheCommitRestoresNothing)
{
    if (playOtherDevice()) {
        return;
    }
    startConnected(QStringLiteral("fromLocal"));
    const QByteArray book = twoDevicesBytes(fixturePath(QStringLiteral("epub/pandoc-epub3.epub")));
    ASSERT_FALSE(book.isEmpty());
    const qint64 mine = runTask(DatabaseControllerLocalLibraryOperations::insertData(
        QStringLiteral("Mine"), QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(), QStringLiteral("0xFF336699"),
        QStringLiteral("epub"), QString::fromLatin1(QCryptographicHash::hash(book, QCryptographicHash::Md5).toHex())));
    const QString documents = AppPaths::documentsDir();
    twoDevicesWrite(documents + QStringLiteral("/book/%1.epub").arg(mine), book);
    const QString cover = documents + QStringLiteral("/image/%1.jpg").arg(mine);
    const QString font = documents + QStringLiteral("/font/serif.ttf");
    twoDevicesWrite(cover, "cover of Mine");
    twoDevicesWrite(font, "font bytes");
    auto db = runTask(DatabaseController::instance().database());
    runTask(db->execute(QStringLiteral("INSERT INTO Fonts (name, fileId) VALUES ('Serif', 'serif.ttf')")));
    runTask(sync->startSync());
    ASSERT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();

    syncOtherDevice(QStringLiteral("Theirs"), QStringLiteral("dies"));

    EXPECT_FALSE(QFile::exists(otherDeviceFile(SyncCrashGuard::paths().lockFile)));
    EXPECT_FALSE(QFile::exists(otherDeviceFile(SyncCrashGuard::paths().backupFile)));
    EXPECT_EQ(otherDeviceValue(QStringLiteral("SELECT name || ':' || syncStatus FROM Books")), QStringLiteral("Mine:remote"));
    const QString staging = otherDeviceFile(documents + QStringLiteral("/sync_merge_staging"));
    EXPECT_TRUE(QFile::exists(staging + QStringLiteral("/staged.json")));
    EXPECT_FALSE(QFile::exists(otherDeviceFile(cover)));

    syncOtherDevice(QStringLiteral("-"), QStringLiteral("starts"));

    EXPECT_EQ(twoDevicesBytes(otherDeviceFile(cover)), QByteArray("cover of Mine"));
    EXPECT_EQ(twoDevicesBytes(otherDeviceFile(font)), QByteArray("font bytes"));
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_EQ(otherDeviceValue(QStringLiteral("SELECT name || ':' || syncStatus FROM Books")), QStringLiteral("Mine:remote"));
}

// A run cut short before its merge committed keeps its lock: the next start puts the
// library back and drops what that merge staged, moving nothing.
TEST_F(SyncTwoDevicesTest, StagedFilesOfAMergeThatNeverCommittedAreDroppedAtTheNextStart)
{
    const QString documents = AppPaths::documentsDir();
    const QString staging = documents + QStringLiteral("/sync_merge_staging");
    const QString cover = documents + QStringLiteral("/image/4.jpg");
    twoDevicesWrite(cover, "kept cover");
    twoDevicesWrite(staging + QStringLiteral("/image/4.jpg"), "staged cover");
    twoDevicesWrite(staging + QStringLiteral("/staged.json"), R"({"covers":[4],"fonts":["../escape"]})");
    runTask(DatabaseController::instance().database());
    ASSERT_TRUE(runTask(SyncCrashGuard::begin()));

    runTask(SyncServiceController::recoverUnfinishedAutoSync());

    EXPECT_EQ(twoDevicesBytes(cover), QByteArray("kept cover"));
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_FALSE(SyncCrashGuard::isHeld());

    // Committed (no lock): the list is followed, and a name that is not plain is skipped.
    twoDevicesWrite(staging + QStringLiteral("/image/4.jpg"), "staged cover");
    twoDevicesWrite(staging + QStringLiteral("/staged.json"), R"({"covers":[4,"x",-1],"fonts":["../escape"]})");
    twoDevicesWrite(documents + QStringLiteral("/escape"), "outside");
    runTask(SyncServiceController::recoverUnfinishedAutoSync());
    EXPECT_EQ(twoDevicesBytes(cover), QByteArray("staged cover"));
    EXPECT_EQ(twoDevicesBytes(documents + QStringLiteral("/escape")), QByteArray("outside"));
    EXPECT_FALSE(QFileInfo::exists(staging));
}

// Two data folders, one server: what this device sends, a new device gets back whole once
// it has taken the server's library and downloaded every book.
TEST_F(SyncTwoDevicesTest, BookFilesCoversAndComicsMoveBetweenTwoDataFolders)
{
    if (playOtherDevice()) {
        return;
    }
    startConnected(QStringLiteral("fromLocal"));
    const QString documents = AppPaths::documentsDir();
    QStringList files; // below the documents folder
    for (const QString& fixture : {QStringLiteral("epub/pandoc-epub3.epub"), QStringLiteral("pdf/latex_outline.pdf"),
                                   QStringLiteral("txt/sample-bmp.utf8.txt")}) {
        const QByteArray bytes = twoDevicesBytes(fixturePath(fixture));
        ASSERT_FALSE(bytes.isEmpty()) << fixture.toStdString();
        const QString type = QFileInfo(fixture).suffix();
        const qint64 id = runTask(DatabaseControllerLocalLibraryOperations::insertData(
            QFileInfo(fixture).baseName(), QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(), QStringLiteral("0xFF888888"),
            type, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())));
        files.append(QStringLiteral("book/%1.%2").arg(id).arg(type));
        twoDevicesWrite(documents + QLatin1Char('/') + files.last(), bytes);
        files.append(QStringLiteral("image/%1.jpg").arg(id));
        twoDevicesWrite(documents + QLatin1Char('/') + files.last(), "cover of " + fixture.toUtf8());
    }
    const qint64 comic = runTask(DatabaseControllerLocalLibraryOperations::insertData(
        QStringLiteral("Strip"), QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(), QStringLiteral("0xFF888888"),
        QStringLiteral("Comic"), QStringLiteral("md5-strip")));
    const QString comicFolder = documents + QStringLiteral("/book/") + QString::number(comic);
    twoDevicesWrite(comicFolder + QStringLiteral("/001.jpg"), twoDevicesBytes(fixturePath(QStringLiteral("covers/ratio_0_5.jpg"))));
    twoDevicesWrite(comicFolder + QStringLiteral("/extra/002.jpg"), "page two");
    twoDevicesWrite(comicFolder + QStringLiteral("/.tarvo_comic_image_index.json"), "[\"001.jpg\",\"extra/002.jpg\"]");
    runTask(sync->startSync());
    ASSERT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();

    syncOtherDevice(QStringLiteral("none"), QStringLiteral("downloads"));

    for (const QString& file : files) {
        EXPECT_EQ(QCryptographicHash::hash(twoDevicesBytes(otherDeviceFile(documents + QLatin1Char('/') + file)), QCryptographicHash::Md5),
                  QCryptographicHash::hash(twoDevicesBytes(documents + QLatin1Char('/') + file), QCryptographicHash::Md5))
            << file.toStdString();
    }
    EXPECT_EQ(twoDevicesTree(otherDeviceFile(comicFolder)), twoDevicesTree(comicFolder));
    EXPECT_EQ(twoDevicesTree(otherDeviceFile(comicFolder)).size(), 3);
    EXPECT_EQ(otherDeviceValue(QStringLiteral("SELECT group_concat(syncStatus) FROM (SELECT syncStatus FROM Books ORDER BY book_id)")),
              QStringLiteral("both,both,both,both"));
}

} // namespace
