#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/keychain_store.h"
#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/child_test_environment.h"
#include "tests/support/recording_user_notice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <signal.h>
#include <unistd.h>
#include <tuple>

// Two devices of one user, each with its own data folder and keychain, syncing through
// one real server of scripts/services/. Each scenario checks what the user was told and
// that every book file, note and progress value that existed on either device before
// the runs still exists afterwards: on a device, on the server, or in a kept copy.

namespace {

// Set in the child process that plays the other device: the books it adds, then syncs
// with "Always overwrite cloud data". "-" adds none.
constexpr const char* otherDeviceBooks = "TARVO_NOTHING_LOST_OTHER_BOOKS";
// Set in the child process that plays this device in a run killed mid-upload: the books
// it adds before the run.
constexpr const char* killedRunBooks = "TARVO_NOTHING_LOST_KILLED_BOOKS";

struct SyncBackend {
    const char* name;
    const char* type;     // the "syncType" setting
    const char* variable; // the server's address, set by scripts/services/
    const char* user;
    const char* password;
    const char* urlKey;   // where the settings keep the target
    const char* accountKey;
    const char* passwordKey;
};

const SyncBackend syncBackends[] = {
    {"RcloneWebdav", "webdav", "TARVO_TEST_WEBDAV", "TARVO_TEST_WEBDAV_USER", "TARVO_TEST_WEBDAV_PASSWORD", "webdavUrl",
     "webdavAccount", "webdavPassword"},
    {"ApacheDigest", "webdav", "TARVO_TEST_APACHE_DAV", "TARVO_TEST_APACHE_DAV_USER", "TARVO_TEST_APACHE_DAV_PASSWORD", "webdavUrl",
     "webdavAccount", "webdavPassword"},
    {"Samba", "smb", "TARVO_TEST_SMB", "TARVO_TEST_SMB_USER", "TARVO_TEST_SMB_PASSWORD", "syncSmbUrl", "syncSmbAccount",
     "syncSmbPassword"},
    {"Ftp", "ftp", "TARVO_TEST_FTP", "TARVO_TEST_FTP_USER", "TARVO_TEST_FTP_PASSWORD", "syncFtpUrl", "syncFtpAccount",
     "syncFtpPassword"},
};

QByteArray lostBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void lostWrite(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// What a book of a scenario holds: its file's bytes, its cover's, its note and progress.
// A "Big" book is 12 MiB, long enough for an upload to be caught half-way.
QByteArray bookBytes(const QString& title)
{
    const QByteArray line = "book file of " + title.toUtf8();
    if (!title.startsWith(QLatin1String("Big"))) {
        return line;
    }
    // Made once per process and without temporaries: a case asks for it several times,
    // and made line by line each time it was two thirds of these cases' CPU under the
    // sanitizers.
    static QHash<QString, QByteArray> made;
    QByteArray& bytes = made[title];
    if (bytes.isEmpty()) {
        bytes.reserve(12 << 20);
        for (quint32 n = 0; bytes.size() < (12 << 20); ++n) {
            bytes.append(line).append(' ').append(QByteArray::number(n)).append('\n');
        }
    }
    return bytes;
}

QString bookMd5(const QString& title)
{
    return QString::fromLatin1(QCryptographicHash::hash(bookBytes(title), QCryptographicHash::Md5).toHex());
}

std::shared_ptr<CloudInterface> lostConnector(const QString& type)
{
    if (type == QLatin1String("smb")) {
        return std::make_shared<SmbService>();
    }
    if (type == QLatin1String("ftp")) {
        return std::make_shared<FtpService>();
    }
    return std::make_shared<WebdavService>();
}

class SyncNothingLostFixture : public SettingsControllerFixture {
protected:
    virtual const SyncBackend& backend() const = 0;

    void SetUp() override
    {
        const bool other = !qEnvironmentVariableIsEmpty(otherDeviceBooks) || !qEnvironmentVariableIsEmpty(killedRunBooks);
        // The other device's library stays from one of its runs to the next.
        const QByteArray kept = other ? lostBytes(DatabaseController::databasePath()) : QByteArray();
        SettingsControllerFixture::SetUp();
        if (qEnvironmentVariableIsEmpty(backend().variable) || qEnvironmentVariableIsEmpty("TARVO_TEST_SECRET_SERVICE")) {
            GTEST_SKIP() << backend().variable << " or the test Secret Service is not running (scripts/test-services.sh)";
        }
        if (other && !kept.isEmpty()) {
            runTask(DatabaseController::instance().closeDatabase());
            QFile live(DatabaseController::databasePath());
            ASSERT_TRUE(live.open(QIODevice::WriteOnly));
            live.write(kept);
        }
        path = QDir(AppPaths::documentsDir()).filePath(QStringLiteral("device-preferences.ini"));
        if (!other) {
            // One data folder serves every test of this process: each starts as a new device.
            const QDir documents(AppPaths::documentsDir());
            QFile::remove(path);
            QFile::remove(documents.filePath(QStringLiteral("bookData_last_sync.db")));
            for (const char* folder : {"sync_kept", "book", "image"}) {
                QDir(documents.filePath(QString::fromLatin1(folder))).removeRecursively();
            }
        }
        reopenPreferences();
        keychainService = other ? qEnvironmentVariable("TARVO_NOTHING_LOST_KEYCHAIN")
                                : QStringLiteral("tarvo-test-device-") + QUuid::createUuid().toString(QUuid::Id128);
        if (other) {
            address = qEnvironmentVariable("TARVO_NOTHING_LOST_ADDRESS");
        } else {
            address = newFolder();
            otherKeychain = keychainService + QStringLiteral("-other");
        }
        server = lostConnector(QString::fromLatin1(backend().type));
        ASSERT_TRUE(runTask(server->connect(address, user(), password())));
        secure = std::make_unique<SecureStorageService>(std::make_shared<KeychainStore>(keychainService, QStringLiteral("secure_storage")));
        runTask(secure->initialize());
        ASSERT_TRUE(secure->unavailableReason().isEmpty()) << secure->unavailableReason().toStdString();
        pointAt(address);
        store(QStringLiteral("syncState"), QStringLiteral("true"));
        store(QStringLiteral("syncType"), QString::fromLatin1(backend().type));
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
    QString user() const { return qEnvironmentVariable(backend().user); }
    QString password() const { return qEnvironmentVariable(backend().password); }

    // A folder of its own on the server, as a sync target address.
    QString newFolder()
    {
        QString base = qEnvironmentVariable(backend().variable);
        if (!base.endsWith(u'/')) {
            base += u'/';
        }
        const std::shared_ptr<CloudInterface> root = lostConnector(QString::fromLatin1(backend().type));
        EXPECT_TRUE(runTask(root->connect(base, user(), password())));
        const QString folder = QStringLiteral("devices-") + QUuid::createUuid().toString(QUuid::Id128);
        runTask(root->createFolder(QLatin1Char('/') + folder));
        return base + folder + QLatin1Char('/');
    }
    void pointAt(const QString& target)
    {
        runTask(secure->putSecureData(QString::fromLatin1(backend().urlKey), target));
        runTask(secure->putSecureData(QString::fromLatin1(backend().accountKey), user()));
        runTask(secure->putSecureData(QString::fromLatin1(backend().passwordKey), password()));
    }
    void startConnected(const QString& rule)
    {
        store(QStringLiteral("syncConflictResolution"), rule);
        start();
        ASSERT_TRUE(runTask(sync->initCloudService(true)));
    }
    // A book with its file, cover, one note and its progress, as an import leaves it.
    qint64 addBook(const QString& title)
    {
        const qint64 id = runTask(DatabaseControllerLocalLibraryOperations::insertData(
            title, QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(), QStringLiteral("0xFF336699"), QStringLiteral("epub"),
            bookMd5(title)));
        const QString documents = AppPaths::documentsDir();
        lostWrite(documents + QStringLiteral("/book/%1.epub").arg(id), bookBytes(title));
        lostWrite(documents + QStringLiteral("/image/%1.jpg").arg(id), "cover of " + title.toUtf8());
        auto db = runTask(DatabaseController::instance().database());
        runTask(db->execute(QStringLiteral("INSERT INTO Annotations (book_id, cfi, type, color, note) VALUES (?, '/4/2', 'note', "
                                           "'#ff0', ?)"),
                            sqlArgs(id, QStringLiteral("note on ") + title)));
        runTask(db->execute(QStringLiteral("UPDATE Books SET readPercent = 61 WHERE book_id = ?"), sqlArgs(id)));
        return id;
    }
    // "title:syncStatus:note:progress" of every book of this library, by title, joined by "|".
    std::string library()
    {
        auto db = runTask(DatabaseController::instance().database());
        const SqlRows rows = runTask(db->rawQuery(QStringLiteral(
            "SELECT b.name || ':' || b.syncStatus || ':' || IFNULL((SELECT group_concat(note) FROM Annotations a WHERE "
            "a.book_id = b.book_id), '') || ':' || b.readPercent AS line FROM Books b ORDER BY b.name")));
        QStringList lines;
        for (const SqlRow& row : rows) {
            lines.append(row.value(QStringLiteral("line")).toString());
        }
        return lines.join(u'|').toStdString();
    }
    // Whether the server holds the book's file and cover.
    bool serverHasBook(const QString& title)
    {
        return runTask(server->checkFileExist(SyncServiceController::bookFolderPath() + bookMd5(title) + QStringLiteral(".epub")))
               && runTask(server->checkFileExist(SyncServiceController::coverFolderPath() + bookMd5(title) + QStringLiteral(".jpg")));
    }
    QString serverDatabase()
    {
        const QString local = scratch.filePath(QStringLiteral("server-%1.db").arg(++downloads));
        runTask(server->downloadFile(SyncServiceController::syncRootPath + SyncServiceController::databaseFileName, local, CancelToken()));
        return local;
    }
    // One run, each question answered in turn (an empty answer dismisses it); the titles
    // of the questions asked.
    QStringList syncAnswering(const QStringList& answers = {})
    {
        askedTexts.clear();
        QCoro::Task<> run = sync->startSync();
        QStringList asked;
        int answered = 0;
        const bool ended = processEventsUntil([&] {
            while (answered < notice->open.size()) {
                asked.append(notice->questions.at(answered).title);
                askedTexts.append(notice->questions.at(answered).text);
                const QString answer = answered < answers.size() ? answers.at(answered) : QString();
                notice->open.at(answered)->close(answer.isEmpty() ? QVariant() : QVariant(answer));
                ++answered;
            }
            return run.isReady();
        });
        if (!ended) {
            sync->cancelSync();
            processEventsUntil([&] { return run.isReady(); });
        }
        EXPECT_TRUE(ended) << "the run did not end";
        runTask(std::move(run));
        notice->open.clear();
        notice->questions.clear();
        return asked;
    }
    // The other device adds `books` (comma-separated, "-" for none) and publishes its
    // library with "Always overwrite cloud data".
    void syncOtherDevice(const QString& books, const QString& target = {})
    {
        QProcess child;
        QProcessEnvironment environment = childTestEnvironment();
        environment.insert(QString::fromLatin1(otherDeviceBooks), books);
        environment.insert(QStringLiteral("TARVO_NOTHING_LOST_ADDRESS"), target.isEmpty() ? address : target);
        environment.insert(QStringLiteral("TARVO_NOTHING_LOST_KEYCHAIN"), otherKeychain);
        environment.insert(QStringLiteral("TARVO_KEEP_HOME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TARVO_HOME"), otherHome.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QString::fromLatin1(test->test_suite_name()) + QLatin1Char('.')
                         + QString::fromLatin1(test->name())});
        EXPECT_TRUE(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
    // The other device's side of a test.
    bool playOtherDevice()
    {
        const QString books = qEnvironmentVariable(otherDeviceBooks);
        if (books.isEmpty()) {
            return false;
        }
        startConnected(QStringLiteral("fromLocal"));
        if (books != QLatin1String("-")) {
            for (const QString& title : books.split(u',')) {
                addBook(title);
            }
        }
        runTask(sync->startSync());
        EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
        EXPECT_TRUE(notice->toasts.contains(QStringLiteral("Sync Complete")));
        return true;
    }
    // One value of the other device's library, read by the sqlite3 shell.
    QString otherDeviceValue(const QString& select) const
    {
        QProcess shell;
        const QString file = QDir(otherHome.path()).filePath(QDir(qEnvironmentVariable("TARVO_HOME")).relativeFilePath(DatabaseController::databasePath()));
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), file, select});
        EXPECT_TRUE(shell.waitForFinished(60000)) << "sqlite3 is needed";
        return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
    }

    QString address;
    QString keychainService;
    QString otherKeychain;
    QTemporaryDir otherHome;
    std::shared_ptr<CloudInterface> server;
    QTemporaryDir scratch;
    int downloads = 0;
    QStringList askedTexts; // the texts of the last run's questions
    std::shared_ptr<RecordingUserNotice> notice;
    SyncServiceController* sync = nullptr;
};

// ---- the first run of a device ------------------------------------------------------

class SyncFirstRunTest : public SyncNothingLostFixture,
                         public ::testing::WithParamInterface<std::tuple<SyncBackend, const char*>> {
protected:
    const SyncBackend& backend() const override { return std::get<0>(GetParam()); }
};

// A new device without a book takes the server's library whatever the conflict rule,
// asks nothing, deletes nothing there, and gets every book's file and cover back whole.
TEST_P(SyncFirstRunTest, AnEmptyDeviceTakesTheServersLibraryWithoutAQuestion)
{
    if (playOtherDevice()) {
        return;
    }
    syncOtherDevice(QStringLiteral("Theirs one,Theirs two"));
    startConnected(QString::fromLatin1(std::get<1>(GetParam())));

    EXPECT_EQ(syncAnswering(), QStringList());

    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    EXPECT_EQ(library(), "Theirs one:remote:note on Theirs one:61|Theirs two:remote:note on Theirs two:61");
    EXPECT_TRUE(serverHasBook(QStringLiteral("Theirs one")));
    EXPECT_TRUE(serverHasBook(QStringLiteral("Theirs two")));
    // The round trip: every book of the other device arrives here whole.
    runTask(sync->downloadAllRemoteBooks());
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    auto db = runTask(DatabaseController::instance().database());
    const SqlRows rows = runTask(db->rawQuery(QStringLiteral("SELECT book_id, name, syncStatus FROM Books")));
    ASSERT_EQ(rows.size(), 2);
    for (const SqlRow& row : rows) {
        const QString title = row.value(QStringLiteral("name")).toString();
        EXPECT_EQ(row.value(QStringLiteral("syncStatus")).toString(), QStringLiteral("both")) << title.toStdString();
        EXPECT_EQ(lostBytes(AppPaths::documentsDir() + QStringLiteral("/book/%1.epub").arg(row.value(QStringLiteral("book_id")).toLongLong())),
                  bookBytes(title));
    }
}

// A new device with a book of its own that answers "Cover Cloud" publishes its library,
// and every file of the other device's books stays on the server for that device.
TEST_P(SyncFirstRunTest, CoverCloudOnANewDeviceDeletesNoBookOfTheOtherDevice)
{
    if (playOtherDevice()) {
        return;
    }
    syncOtherDevice(QStringLiteral("Theirs"));
    startConnected(QString::fromLatin1(std::get<1>(GetParam())));
    addBook(QStringLiteral("Mine"));

    const QStringList asked = syncAnswering({QStringLiteral("fromLocal")});

    EXPECT_EQ(asked.isEmpty(), std::get<1>(GetParam()) != QLatin1String("ask"));
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    EXPECT_EQ(library(), "Mine:both:note on Mine:61");
    EXPECT_TRUE(serverHasBook(QStringLiteral("Mine")));
    EXPECT_TRUE(serverHasBook(QStringLiteral("Theirs")));
    // The other device, which changed nothing, still has its book whole.
    syncOtherDevice(QStringLiteral("-"));
    EXPECT_EQ(otherDeviceValue(QStringLiteral("SELECT name || ':' || readPercent FROM Books")), QStringLiteral("Theirs:61"));
    EXPECT_EQ(otherDeviceValue(QStringLiteral("SELECT note FROM Annotations")), QStringLiteral("note on Theirs"));
    EXPECT_TRUE(serverHasBook(QStringLiteral("Theirs")));
    EXPECT_TRUE(serverHasBook(QStringLiteral("Mine")));
}

// "Cover Local" on a device with a book of its own: the server's library replaces this
// one, and what it replaced stays restorable here: the library as it was, with its note,
// and the book's only file, moved aside rather than deleted. "Cover Cloud" keeps the
// server's previous library beside the one it publishes.
TEST_P(SyncFirstRunTest, WhatEitherAnswerReplacesIsKept)
{
    if (playOtherDevice()) {
        return;
    }
    if (std::get<1>(GetParam()) != QLatin1String("ask")) {
        GTEST_SKIP() << "the answers are the question's";
    }
    syncOtherDevice(QStringLiteral("Theirs"));
    const QByteArray theirs = lostBytes(serverDatabase());
    startConnected(QStringLiteral("ask"));
    const qint64 mine = addBook(QStringLiteral("Mine"));

    EXPECT_EQ(syncAnswering({QStringLiteral("fromCloud")}), QStringList{QStringLiteral("Data Conflict")});

    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    EXPECT_EQ(library(), "Theirs:remote:note on Theirs:61");
    const QDir kept(AppPaths::documentsDir() + QStringLiteral("/sync_kept"));
    const QStringList copies = kept.entryList({QStringLiteral("library-*.db")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), kept.filePath(copies.front()),
                                            QStringLiteral("SELECT b.name || ':' || a.note FROM Books b JOIN Annotations a USING (book_id)")});
    ASSERT_TRUE(shell.waitForFinished(60000)) << "sqlite3 is needed";
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()).trimmed(), QStringLiteral("Mine:note on Mine"));
    const QStringList days = kept.entryList({QStringLiteral("books-*")}, QDir::Dirs);
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(lostBytes(kept.filePath(days.front() + QStringLiteral("/%1.epub").arg(mine))), bookBytes(QStringLiteral("Mine")));

    // "Cover Cloud" now: the server's library it replaces stays beside it.
    addBook(QStringLiteral("Mine again"));
    const QByteArray before = lostBytes(serverDatabase());
    EXPECT_EQ(before, theirs);
    EXPECT_EQ(syncAnswering({QStringLiteral("fromLocal")}), QStringList());
    const QString previous = scratch.filePath(QStringLiteral("previous.db"));
    runTask(server->downloadFile(SyncServiceController::syncRootPath + SyncServiceController::databaseFileName
                                     + QStringLiteral(".previous"),
                                 previous, CancelToken()));
    EXPECT_EQ(lostBytes(previous), theirs);
    EXPECT_TRUE(serverHasBook(QStringLiteral("Theirs")));
    EXPECT_TRUE(serverHasBook(QStringLiteral("Mine again")));
}

// What this device itself removed since its last run still goes from the server.
TEST_P(SyncFirstRunTest, ABookRemovedHereSinceTheLastRunLeavesTheServerToo)
{
    startConnected(QString::fromLatin1(std::get<1>(GetParam())));
    addBook(QStringLiteral("Kept"));
    const qint64 gone = addBook(QStringLiteral("Removed"));
    EXPECT_EQ(syncAnswering(), QStringList());
    ASSERT_TRUE(serverHasBook(QStringLiteral("Removed")));

    runTask(DatabaseControllerLocalLibraryOperations::deleteBook(gone));
    EXPECT_EQ(syncAnswering(), QStringList());

    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    EXPECT_TRUE(serverHasBook(QStringLiteral("Kept")));
    EXPECT_FALSE(runTask(server->checkFileExist(SyncServiceController::bookFolderPath() + bookMd5(QStringLiteral("Removed"))
                                                + QStringLiteral(".epub"))));
}

std::string firstRunName(const ::testing::TestParamInfo<std::tuple<SyncBackend, const char*>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncFirstRunTest,
                         ::testing::Combine(::testing::ValuesIn(syncBackends), ::testing::Values("ask", "fromLocal")),
                         firstRunName);

// ---- a change of server ---------------------------------------------------------------

class SyncChangeOfServerTest : public SyncNothingLostFixture,
                               public ::testing::WithParamInterface<std::tuple<SyncBackend, const char*>> {
protected:
    const SyncBackend& backend() const override { return std::get<0>(GetParam()); }
};

// Books whose files are only on the previous server stay, as not downloaded with their
// notes and progress, unless the user, told which, removes them; and going back to the
// previous server deletes none of their files there.
TEST_P(SyncChangeOfServerTest, BooksOnlyOnThePreviousServerStayUnlessTheUserRemovesThem)
{
    if (playOtherDevice()) {
        return;
    }
    const QString answer = QString::fromLatin1(std::get<1>(GetParam()));
    const QString previous = address;
    syncOtherDevice(QStringLiteral("Theirs"));
    startConnected(QStringLiteral("fromLocal"));
    EXPECT_EQ(syncAnswering(), QStringList());
    ASSERT_EQ(library(), "Theirs:remote:note on Theirs:61");

    pointAt(newFolder());
    startConnected(QStringLiteral("fromLocal"));
    const QStringList asked = syncAnswering({answer});

    EXPECT_EQ(asked, QStringList{QStringLiteral("Books Not on This Server")});
    ASSERT_EQ(askedTexts.size(), 1);
    EXPECT_TRUE(askedTexts.front().startsWith(QStringLiteral("1 books of this library are neither on this server nor on this device:\nTheirs\n")))
        << askedTexts.front().toStdString();
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    if (answer == QLatin1String("remove")) {
        EXPECT_EQ(library(), "");
    } else {
        EXPECT_EQ(library(), "Theirs:remote:note on Theirs:61");
    }

    pointAt(previous);
    startConnected(QStringLiteral("fromLocal"));
    syncAnswering();
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    EXPECT_TRUE(serverHasBook(QStringLiteral("Theirs")));
    EXPECT_EQ(otherDeviceValue(QStringLiteral("SELECT name FROM Books")), QStringLiteral("Theirs"));
}

std::string changeOfServerName(const ::testing::TestParamInfo<std::tuple<SyncBackend, const char*>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + (*std::get<1>(info.param) ? std::get<1>(info.param) : "dismissed");
}

// "" dismisses the question.
INSTANTIATE_TEST_SUITE_P(Backends, SyncChangeOfServerTest,
                         ::testing::Combine(::testing::ValuesIn(syncBackends), ::testing::Values("keep", "remove", "")),
                         changeOfServerName);

// ---- a damaged server library ---------------------------------------------------------

struct DamagedCase {
    const char* name;
    bool publish; // the user's answer: publish this library in its place, or not
    bool brokenPage; // a file that opens but fails the check, else random bytes
};

class SyncDamagedServerTest : public SyncNothingLostFixture,
                              public ::testing::WithParamInterface<std::tuple<SyncBackend, DamagedCase>> {
protected:
    const SyncBackend& backend() const override { return std::get<0>(GetParam()); }

    // A library database whose header and schema read well and one of whose table pages
    // is overwritten: made by the sqlite3 shell, then broken in place.
    QByteArray brokenPageDatabase()
    {
        const QString file = scratch.filePath(QStringLiteral("broken.db"));
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {file, QStringLiteral("CREATE TABLE Books(book_id INTEGER PRIMARY KEY, name TEXT); "
                                                                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                                     "WHERE i < 2000) INSERT INTO Books SELECT i, hex(randomblob(40)) "
                                                                     "FROM n;")});
        EXPECT_TRUE(shell.waitForFinished(60000)) << "sqlite3 is needed";
        QByteArray bytes = lostBytes(file);
        EXPECT_GT(bytes.size(), 4 * 4096);
        for (int i = 3 * 4096 + 16; i < 3 * 4096 + 400; ++i) {
            bytes[i] = static_cast<char>(0xA5);
        }
        return bytes;
    }
};

// A server library SQLite does not find whole is never merged: the user is told, and
// either it stays as it is and nothing here changes, or it is kept aside under a dated
// name and this library is published in its place.
TEST_P(SyncDamagedServerTest, ADamagedServerLibraryIsToldAndKeptAside)
{
    const DamagedCase scenario = std::get<1>(GetParam());
    startConnected(QStringLiteral("fromLocal"));
    addBook(QStringLiteral("Mine"));
    EXPECT_EQ(syncAnswering(), QStringList());
    QByteArray damaged = scenario.brokenPage ? brokenPageDatabase() : QByteArray(64 * 1024, '\0');
    if (!scenario.brokenPage) {
        QRandomGenerator bytes(7);
        for (char& byte : damaged) {
            byte = static_cast<char>(bytes.bounded(256));
        }
    }
    const QString upload = scratch.filePath(QStringLiteral("damaged.db"));
    lostWrite(upload, damaged);
    const QString remote = SyncServiceController::syncRootPath + SyncServiceController::databaseFileName;
    runTask(server->deleteFile(remote));
    runTask(server->uploadFile(remote, upload, CancelToken()));
    addBook(QStringLiteral("Mine later"));

    const QStringList asked = syncAnswering({scenario.publish ? QStringLiteral("publish") : QStringLiteral("cancel")});

    EXPECT_EQ(asked, QStringList{QStringLiteral("Damaged Library on the Server")});
    EXPECT_EQ(sync->lastRunResult().outcome,
              scenario.publish ? SyncRunResult::Outcome::completed : SyncRunResult::Outcome::failed);
    EXPECT_EQ(library(), scenario.publish ? "Mine:both:note on Mine:61|Mine later:both:note on Mine later:61"
                                          : "Mine:both:note on Mine:61|Mine later:local:note on Mine later:61");
    QStringList kept;
    for (const QString& name : runTask(server->getFileNameList(SyncServiceController::syncRootPath))) {
        if (name.startsWith(QStringLiteral("book.db.damaged-"))) {
            kept.append(name);
        }
    }
    if (!scenario.publish) {
        ASSERT_EQ(notice->errors.size(), 1);
        EXPECT_TRUE(notice->errors.front().startsWith(QStringLiteral("The library on the server cannot be read ("))) << notice->errors.front().toStdString();
        EXPECT_EQ(lostBytes(serverDatabase()), damaged);
        EXPECT_EQ(kept, QStringList());
        return;
    }
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    ASSERT_EQ(kept.size(), 1);
    const QString keptCopy = scratch.filePath(QStringLiteral("kept.db"));
    runTask(server->downloadFile(SyncServiceController::syncRootPath + kept.front(), keptCopy, CancelToken()));
    EXPECT_EQ(lostBytes(keptCopy), damaged);
    const QString published = serverDatabase();
    EXPECT_EQ(runTask(SyncDatabaseFiles::damageOf(published)), QString());
    EXPECT_EQ(runTask(SyncDatabaseFiles::bookCount(published)), 2);
}

const DamagedCase damagedCases[] = {
    {"RandomBytesLeft", false, false},
    {"RandomBytesReplaced", true, false},
    {"BrokenPageLeft", false, true},
    {"BrokenPageReplaced", true, true},
};

std::string damagedName(const ::testing::TestParamInfo<std::tuple<SyncBackend, DamagedCase>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncDamagedServerTest,
                         ::testing::Combine(::testing::ValuesIn(syncBackends), ::testing::ValuesIn(damagedCases)), damagedName);

// ---- a run killed mid-upload ----------------------------------------------------------

class SyncKilledRunTest : public SyncNothingLostFixture, public ::testing::WithParamInterface<SyncBackend> {
protected:
    const SyncBackend& backend() const override { return GetParam(); }

    // This device, in a process of its own: it adds the books and syncs, and is killed
    // (SIGKILL, as `kill -9`) once one upload is half sent.
    void playKilledRun()
    {
        startConnected(QStringLiteral("fromLocal"));
        for (const QString& title : qEnvironmentVariable(killedRunBooks).split(u',')) {
            addBook(title);
        }
        QCoro::Task<> run = sync->startSync();
        processEventsUntil([&] {
            for (const SyncTaskProgress& item : sync->activeTransferProgresses()) {
                if (item.total > 0 && item.progress > 0 && item.progress < item.total / 2) {
                    ::kill(::getpid(), SIGKILL);
                }
            }
            return run.isReady();
        });
        ADD_FAILURE() << "the run ended before an upload was caught half-way";
    }
    // Runs this device's killed run in a child on this data folder and keychain.
    void killedRun(const QString& books)
    {
        MainController::cachedPrefs().flush();
        runTask(DatabaseController::instance().closeDatabase());
        QProcess child;
        QProcessEnvironment environment = childTestEnvironment();
        environment.insert(QString::fromLatin1(killedRunBooks), books);
        environment.insert(QStringLiteral("TARVO_NOTHING_LOST_ADDRESS"), address);
        environment.insert(QStringLiteral("TARVO_NOTHING_LOST_KEYCHAIN"), keychainService);
        environment.insert(QStringLiteral("TARVO_KEEP_HOME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TARVO_HOME"), qEnvironmentVariable("TARVO_HOME"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QString::fromLatin1(test->test_suite_name()) + QLatin1Char('.')
                         + QString::fromLatin1(test->name())});
        EXPECT_TRUE(child.waitForFinished(300000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();
        reopenPreferences();
    }
};

// The application killed while a book goes up: at the next start and run every book,
// note and progress value is here and on the server, both libraries read whole, and the
// user is asked nothing and told of no failure.
TEST_P(SyncKilledRunTest, ARunKilledMidUploadLosesNothingAtTheNextRun)
{
    if (!qEnvironmentVariableIsEmpty(killedRunBooks)) {
        playKilledRun();
        return;
    }
    startConnected(QStringLiteral("fromLocal"));
    addBook(QStringLiteral("Mine"));
    EXPECT_EQ(syncAnswering(), QStringList());
    ASSERT_TRUE(serverHasBook(QStringLiteral("Mine")));

    killedRun(QStringLiteral("Big one,Small"));
    // As the next start does before anything reads the library.
    runTask(SyncServiceController::recoverUnfinishedAutoSync());
    auto db = runTask(DatabaseController::instance().database());
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("PRAGMA integrity_check"))).front().value(QStringLiteral("integrity_check")),
              QStringLiteral("ok"));
    // The book cut off stays to be sent; one sent before the kill may already say so.
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT syncStatus FROM Books WHERE name = 'Big one'"))).front().value(
                  QStringLiteral("syncStatus")),
              QStringLiteral("local"));

    EXPECT_EQ(syncAnswering(), QStringList());

    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    EXPECT_EQ(sync->lastRunResult().outcome, SyncRunResult::Outcome::completed);
    EXPECT_EQ(library(), "Big one:both:note on Big one:61|Mine:both:note on Mine:61|Small:both:note on Small:61");
    for (const QString title : {QStringLiteral("Mine"), QStringLiteral("Big one"), QStringLiteral("Small")}) {
        EXPECT_TRUE(serverHasBook(title)) << title.toStdString();
    }
    const QString published = serverDatabase();
    EXPECT_EQ(runTask(SyncDatabaseFiles::damageOf(published)), QString());
    EXPECT_EQ(runTask(SyncDatabaseFiles::bookCount(published)), 3);
    // The half-sent file never took the book's name: what the server holds is whole.
    const QString big = scratch.filePath(QStringLiteral("big.epub"));
    runTask(server->downloadFile(SyncServiceController::bookFolderPath() + bookMd5(QStringLiteral("Big one")) + QStringLiteral(".epub"),
                                 big, CancelToken()));
    EXPECT_EQ(lostBytes(big), bookBytes(QStringLiteral("Big one")));
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncKilledRunTest, ::testing::ValuesIn(syncBackends),
                         [](const ::testing::TestParamInfo<SyncBackend>& info) { return std::string(info.param.name); });

// ---- what interrupted uploads leave -----------------------------------------------------

class SyncStagingTest : public SyncNothingLostFixture, public ::testing::WithParamInterface<SyncBackend> {
protected:
    const SyncBackend& backend() const override { return GetParam(); }
};

// A staging upload cut short stays while a run might still be writing it, and goes once
// it is a day old; files that only look alike stay.
TEST_P(SyncStagingTest, StagingFilesOfInterruptedUploadsGoOnceADayOld)
{
    startConnected(QStringLiteral("fromLocal"));
    addBook(QStringLiteral("Mine"));
    EXPECT_EQ(syncAnswering(), QStringList());
    const QString scrap = scratch.filePath(QStringLiteral("scrap"));
    lostWrite(scrap, QByteArray(1000, 'x'));
    const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const QStringList staging{SyncServiceController::syncRootPath + QStringLiteral("book.db.") + uuid + QStringLiteral(".tmp"),
                              SyncServiceController::bookFolderPath() + QStringLiteral("abc.epub.") + uuid + QStringLiteral(".tmp")};
    const QString lookalike = SyncServiceController::syncRootPath + QStringLiteral("notes.tmp");
    for (const QString& file : staging + QStringList{lookalike}) {
        runTask(server->uploadFile(file, scrap, CancelToken()));
    }

    EXPECT_EQ(syncAnswering(), QStringList());
    for (const QString& file : staging) {
        EXPECT_TRUE(runTask(server->checkFileExist(file))) << file.toStdString();
    }

    const QDateTime later = QDateTime::currentDateTimeUtc().addDays(2);
    sync->setClockForTesting([later] { return later; });
    EXPECT_EQ(syncAnswering(), QStringList());
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    for (const QString& file : staging) {
        EXPECT_FALSE(runTask(server->checkFileExist(file))) << file.toStdString();
    }
    EXPECT_TRUE(runTask(server->checkFileExist(lookalike)));
    EXPECT_TRUE(serverHasBook(QStringLiteral("Mine")));
    EXPECT_TRUE(runTask(server->checkFileExist(SyncServiceController::syncRootPath + SyncServiceController::databaseFileName)));
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncStagingTest, ::testing::ValuesIn(syncBackends),
                         [](const ::testing::TestParamInfo<SyncBackend>& info) { return std::string(info.param.name); });

} // namespace
