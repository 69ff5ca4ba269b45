/*
 * Runs whole syncs against a WebDAV test server and checks what they leave on the backend, in the
 * local library, in the preferences and in the recorded notices. The fixture gives a test its own
 * server folder with two clients on it: the controller being tested, and a peer that acts as
 * another device by uploading databases and reads back what was published. Step hooks let a test
 * follow the phases of a run or end the process at a chosen one. A run that will ask something is
 * started first, answered through the notice recorder while events are pumped, and awaited last.
 * The final test also starts this executable again as a child that dies in mid-run, then recovers
 * in the parent.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/page_controller/sync/sync_crash_guard.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/import_log_service.h"
#include "app/service/cloud/webdav_service.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/child_test_environment.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/sqlite_cli.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

// Set, it marks the process as the crash child, and its value is the step at which that child
// exits. Unset or empty means an ordinary test process.
constexpr const char* syncCrashRole = "TARVO_SYNC_CRASH_AT";

// The run's merge as the test sees it: the merge type is recorded, the local side kept.
class RecordingSync : public SyncServiceController {
public:
    // Grows in call order over the controller's life, so a test that looks at one run clears it
    // first.
    QStringList merges;

public:
    QCoro::Task<QStringList> mergeData(SyncMergeKind kind, SqlRows onlyInLocal, SqlRows onlyInCloud, QString cloudPath,
                                       QString localPath) override
    {
        merges.append(syncMergeKindText(kind));
        // Ending here with an empty list keeps the peer's rows out of the local library, so later
        // steps still work on the books the test added. The other kinds go on to the real merge.
        if (kind == SyncMergeKind::fromCloud) {
            co_return QStringList(); // the merge itself is not this test's
        }
        co_return co_await SyncServiceController::mergeData(kind, onlyInLocal, onlyInCloud, cloudPath, localPath);
    }
};

// Asks a separate read-only sqlite3 process, so the answer is what the file shows to an outsider,
// not what the application's own connection holds. Only standard output is read: a failed query
// gives an empty string, which cannot pass for an expected "0" or "ok". Several rows come back
// separated by newlines.
QString syncQueryOne(const QString& path, const QString& sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), path, sql});
    shell.waitForFinished(60000);
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

// A file that cannot be opened reads as empty bytes. The decision table relies on this: before the
// first upload there is no remote file, so whatever is then published counts as a change.
QByteArray syncFileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SyncRunTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        // A crash child works on its parent's library and server folder.
        const bool child = !qEnvironmentVariableIsEmpty(syncCrashRole);
        // Read before the base set-up and written back after it, so the child starts from exactly
        // the bytes its parent left, whatever the base set-up does to the library file.
        const QByteArray kept = child ? syncFileBytes(DatabaseController::databasePath()) : QByteArray();
        SettingsControllerFixture::SetUp();
        if (child) {
            // WriteOnly truncates, so nothing of the file made in between remains. Leaving this
            // block closes the file and flushes it before set-up goes on.
            QFile live(DatabaseController::databasePath());
            ASSERT_TRUE(live.open(QIODevice::WriteOnly));
            live.write(kept);
        }
        webdav = qEnvironmentVariable("TARVO_TEST_WEBDAV");
        if (webdav.isEmpty()) {
            // Skipping here leaves the test body out, but TearDown still runs, with `notice` and
            // `sync` still null.
            GTEST_SKIP() << "the WebDAV test server is not running (scripts/test-services.sh)";
        }
        if (!child) {
            // Tests assert that the run files are gone and the guard is free after a run, so files
            // left by an earlier process would spoil those checks. The child leaves this to its
            // parent.
            for (const QString& name : {QStringLiteral("auto_sync_in_progress.lock"), QStringLiteral("bookData_auto_sync_backup.db"),
                                        QStringLiteral("bookData_sync.db"), QStringLiteral("cloudDb.db")}) {
                QFile::remove(QDir(AppPaths::documentsDir()).filePath(name));
            }
        }
        // A folder of its own on the shared server.
        folder = child ? qEnvironmentVariable("TARVO_SYNC_CRASH_FOLDER")
                       : QStringLiteral("sync-") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/');
        // This client connects above the test's folder, because the folder has to exist before
        // `peer` can connect inside it. The child skips the creation: its parent has already made
        // the folder and passes on its name.
        WebdavService root;
        ASSERT_TRUE(runTask(root.connect(webdav, user(), password())));
        if (!child) {
            runTask(root.createFolder(QLatin1Char('/') + folder));
        }
        // Plain concatenation: the server address has to end in a slash, and the folder name
        // brings its own. From here on, a path such as "/tarvo_reader/" on `peer` lies inside this
        // test's folder.
        webdav += folder;
        ASSERT_TRUE(runTask(peer.connect(webdav, user(), password())));
        if (!child) {
            runTask(peer.createFolder(QStringLiteral("/tarvo_reader/")));
        }
        notice = RecordingUserNotice::install();
        // Registered under the base type, so a lookup of SyncServiceController finds the recording
        // subclass. The registry owns the object; `sync` is a borrowed pointer that must not be
        // used after TearDown removes the controller.
        sync = static_cast<RecordingSync*>(
            ControllerRegistry::instance().put(std::unique_ptr<SyncServiceController>(new RecordingSync)));
        // Automatic runs start without their usual wait. The cooldown test raises the delay again
        // where it needs a run that is still waiting.
        sync->setAutoSyncDelayForTesting(0);
        runTask(secure->putSecureData(QStringLiteral("webdavUrl"), webdav));
        runTask(secure->putSecureData(QStringLiteral("webdavAccount"), user()));
        runTask(secure->putSecureData(QStringLiteral("webdavPassword"), password()));
        store(QStringLiteral("syncState"), QStringLiteral("true"));
        store(QStringLiteral("syncType"), QStringLiteral("webdav"));
    }
    void TearDown() override
    {
        // Null when SetUp stopped early, for instance at the skip.
        if (notice) {
            notice->uninstall();
        }
        ControllerRegistry::instance().remove<SyncServiceController>();
        SettingsControllerFixture::TearDown();
    }
    static QString user() { return qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"); }
    static QString password() { return qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"); }

    // The rule is stored before start(), the order the tests also follow when they change it
    // later. With "ask" a changed backend leads to a question, with "fromLocal" to a merge without
    // one. EXPECT is used because ASSERT cannot return from a function that has a result.
    SettingsPageController& startConnected(const QString& rule = QStringLiteral("ask"))
    {
        store(QStringLiteral("syncConflictResolution"), rule);
        SettingsPageController& settings = start();
        EXPECT_TRUE(runTask(sync->initCloudService(true)));
        return settings;
    }
    // A book with its file, which the run's file side uploads.
    qint64 addBook(const QString& name, const QString& password = {})
    {
        // The row comes first because its id names the file. "Mine" gets the md5 "md5-Mine" and a
        // file "<id>.epub" that holds "book Mine", so books with different names differ in both.
        const qint64 id = runTask(Ops::insertData(name, QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(),
                                                  QStringLiteral("0xFF888888"), QStringLiteral("epub"), QStringLiteral("md5-") + name, password));
        QDir().mkpath(AppPaths::documentsDir() + QStringLiteral("/book"));
        QFile file(AppPaths::documentsDir() + QStringLiteral("/book/%1.epub").arg(id));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("book " + name.toUtf8());
        return id;
    }
    // The backend's database, downloaded; empty when there is none.
    QString remoteDatabase()
    {
        // The counter is shared with peerLibrary and rises on each call, found or not, so a new
        // download does not overwrite a file that a test still compares.
        const QString path = scratch.filePath(QStringLiteral("remote-%1.db").arg(++downloads));
        if (!runTask(peer.checkFileExist(QStringLiteral("/tarvo_reader/book.db")))) {
            return {};
        }
        runTask(peer.downloadFile(QStringLiteral("/tarvo_reader/book.db"), path, CancelToken()));
        return path;
    }
    // Another device's publication: the given file becomes the backend's database.
    void publishAsPeer(const QString& file) { runTask(peer.uploadFile(QStringLiteral("/tarvo_reader/book.db"), file, CancelToken())); }
    // A library of another device: our snapshot with one book more.
    QString peerLibrary(const QString& bookName)
    {
        // Starting from our own snapshot gives the peer's file the current schema and version. The
        // extra row is what makes its content differ from the local library.
        const QString path = scratch.filePath(QStringLiteral("peer-%1.db").arg(++downloads));
        runTask(SyncDatabaseFiles::writeSnapshot(path));
        sqliteCli(path, QStringLiteral("INSERT INTO Books(name, author, joinTime, describe, themeColor, type, md5) "
                                       "VALUES('%1', 'B', '2024', '', 'null', 'epub', 'peer');").arg(bookName));
        return path;
    }
    static void markSynced(qint64 bookId)
    {
        // Writes the status straight into the library, which puts the book in its after-sync state
        // without a run.
        const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
        runTask(db->execute(QStringLiteral("UPDATE Books SET syncStatus = 'both' WHERE book_id = ?"), sqlArgs(bookId)));
    }
    QStringList remoteNames() { return runTask(peer.getFileNameList(QStringLiteral("/tarvo_reader/"))); }
    // The fallback text tells a key that was never stored from one stored as an empty string.
    QString pref(const QString& key) { return MainController::cachedPreference(key, QStringLiteral("(absent)")); }

    // The server's address until SetUp appends `folder`; after that, the address of this test's
    // own folder, which is also what the controller is given.
    QString webdav;
    QString folder;
    WebdavService peer;
    QTemporaryDir scratch;
    int downloads = 0;
    std::shared_ptr<RecordingUserNotice> notice;
    RecordingSync* sync = nullptr;
};

// The change check: which side changed decides between publishing, asking and files only.
TEST_F(SyncRunTest, TheChangeCheckFollowsTheDecisionTable)
{
    startConnected();
    // The password is there to be looked for later: it must be missing from what is published and
    // still present in the local library.
    addBook(QStringLiteral("Mine"), QStringLiteral("comic-secret"));
    // The window's dialogs need a page to open over; the run has none of its own.
    QWidget page;
    main().setContext(&page);

    struct Step {
        const char* what;
        std::function<void()> before;
        // 0 is Cover Cloud and 1 is Cover Local, the order of the answers checked on the question
        // below.
        std::optional<int> answer; // index of the conflict answer, none to dismiss
        bool asks;
        bool publishes;
        QStringList merges;
        // Compared as one string joined by spaces, so a phase too many, missing or out of order
        // fails. A run that must not upload shows it by having no "publishing" here.
        const char* phases; // the phases the run enters, in order
    };
    // The steps share one library and one backend, and each starts from what the one before left,
    // so their order matters. Cover Cloud has nothing to prepare because the dismissed question
    // before it left the peer's database on the backend, still unresolved.
    const QList<Step> steps = {
        {"no backend database: first upload", [] {}, std::nullopt, false, true, {},
         "preparing readingBackend merging transferringFiles publishing cleaningUp"},
        {"nothing changed: files only", [] {}, std::nullopt, false, false, {},
         "preparing readingBackend comparing transferringFiles cleaningUp"},
        {"only local changed: from local without asking", [this] { addBook(QStringLiteral("Second")); }, std::nullopt, false,
         true, {QStringLiteral("fromLocal")}, "preparing readingBackend comparing merging transferringFiles publishing cleaningUp"},
        {"backend changed, question dismissed: nothing happens",
         [this] { publishAsPeer(peerLibrary(QStringLiteral("Peer"))); }, std::nullopt, true, false, {},
         "preparing readingBackend comparing asking cleaningUp"},
        {"backend changed, Cover Cloud: local overwrites the backend", [] {}, 0, true, true, {QStringLiteral("fromLocal")},
         "preparing readingBackend comparing asking merging transferringFiles publishing cleaningUp"},
        {"backend changed, Cover Local: merge from the backend",
         [this] { publishAsPeer(peerLibrary(QStringLiteral("Peer2"))); }, 1, true, false, {QStringLiteral("fromCloud")},
         "preparing readingBackend comparing asking merging transferringFiles cleaningUp"},
    };
    // Declared outside the loop because the hook keeps a reference to it for all the steps; each
    // step clears it instead of installing a new hook.
    QStringList phases;
    sync->setStepHookForTesting([&phases](QString step) -> QCoro::Task<> {
        // The named points inside the phases are other tests' business.
        if (!QStringList{QStringLiteral("downloaded"), QStringLiteral("merged"), QStringLiteral("publish"), QStringLiteral("write")}
                 .contains(step)) {
            phases.append(step);
        }
        co_return;
    });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        sync->merges.clear();
        phases.clear();
        // Questions pile up over the steps, so a new one is recognised by the count rising above
        // this mark.
        const int asked = notice->questions.size();
        // Taken after before(), so a database uploaded there by the peer is part of the starting
        // point and is not mistaken for a publication by the run.
        const QByteArray before = syncFileBytes(remoteDatabase());
        const QString cloudMd5 = pref(QStringLiteral("cloudMd5"));
        notice->toasts.clear();
        // Not awaited yet: a run that asks cannot finish until the dialog is answered, so waiting
        // for it here would never end.
        QCoro::Task<> run = sync->startSync();
        if (step.asks) {
            // ASSERT, because the lines below read the last question, which would be an earlier
            // step's or none at all if no new one came.
            ASSERT_TRUE(processEventsUntil([&] { return notice->questions.size() > asked; }));
            EXPECT_EQ(notice->questions.last().title, QStringLiteral("Data Conflict"));
            EXPECT_EQ(notice->questions.last().answers, (QStringList{QStringLiteral("Cover Cloud"), QStringLiteral("Cover Local")}));
            EXPECT_EQ(notice->questions.last().context, &page);
            // Only the beginning and the end of the text are compared; what stands between them is
            // left open.
            EXPECT_TRUE(notice->questions.last().text.startsWith(QStringLiteral("Data conflict, please choose the merge method.\nLocal : ")));
            // The question says what the backend's side costs this device.
            EXPECT_TRUE(notice->questions.last().text.endsWith(
                QStringLiteral("\nCover Local replaces this device's library with the server's; books imported here and not "
                               "yet uploaded are removed.")))
                << notice->questions.last().text.toStdString();
            auto* shown = static_cast<RecordingUserNotice::RecordedShown*>(notice->open.last().get());
            if (step.answer) {
                shown->choose(*step.answer);
            } else {
                // An invalid QVariant closes the dialog without a choice, which is how a dismissal
                // looks to the run.
                shown->close(QVariant());
            }
        }
        runTask(std::move(run));
        EXPECT_EQ(notice->questions.size() > asked, step.asks);
        EXPECT_EQ(sync->merges, step.merges);
        EXPECT_EQ(phases.join(u' '), QString::fromLatin1(step.phases));
        const QString remote = remoteDatabase();
        ASSERT_FALSE(remote.isEmpty());
        EXPECT_EQ(syncFileBytes(remote) != before, step.publishes);
        if (step.publishes) {
            // The stored checksum must match the file now on the backend. The next run can then
            // tell its own publication from a peer's, which the files-only step right after the
            // first upload depends on.
            EXPECT_EQ(pref(QStringLiteral("cloudMd5")), SyncDatabaseFiles::fileMd5(remote));
            EXPECT_EQ(syncQueryOne(remote, QStringLiteral("SELECT count(*) FROM Books WHERE filePassword <> ''")), QStringLiteral("0"));
        } else if (step.merges != QStringList{QStringLiteral("fromCloud")}) {
            // Nothing was published, so the recorded checksum stays as it was, also after a
            // dismissed question. The fromCloud run makes no claim about it.
            EXPECT_EQ(pref(QStringLiteral("cloudMd5")), cloudMd5);
        }
        // A dismissal is the one outcome without the "Sync Complete" toast, yet it is no failure
        // either: the error list must be empty in that case too.
        const bool dismissed = step.asks && !step.answer;
        EXPECT_EQ(notice->toasts.contains(QStringLiteral("Sync Complete")), !dismissed) << notice->toasts.join(u'|').toStdString();
        EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
        // No staging name and no local run file outlives the run.
        for (const QString& name : remoteNames()) {
            EXPECT_FALSE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
        }
        EXPECT_FALSE(QFile::exists(QDir(AppPaths::documentsDir()).filePath(QStringLiteral("bookData_sync.db"))));
        EXPECT_FALSE(QFile::exists(QDir(AppPaths::documentsDir()).filePath(QStringLiteral("cloudDb.db"))));
        EXPECT_FALSE(SyncCrashGuard::isHeld());
    }
    // The file password never left the device, and stays on it.
    EXPECT_EQ(runTask(Ops::queryAllBook()).front().value(QStringLiteral("filePassword")).toString(), QStringLiteral("comic-secret"));
}

// A run after one that changed nothing writes no copy of the library and takes no backup
// of it; a change made after it, here or by another process on the same file, is what the
// next run publishes.
TEST_F(SyncRunTest, AnUnchangedRunCopiesNothingAndTheNextChangeIsPublished)
{
    startConnected();
    const qint64 id = addBook(QStringLiteral("Mine"));
    runTask(sync->startSync()); // the first upload
    // The first upload's clean-up writes to the library itself, so it takes this second run to
    // settle before a later run can count as unchanged.
    runTask(sync->startSync());
    bool copied = false;
    sync->setStepHookForTesting([&copied](QString step) -> QCoro::Task<> {
        // Looked at in mid-run because the run removes these files before it ends. The flag is
        // assigned afresh by each run that reaches this phase, so it needs no reset between runs.
        if (step == QLatin1String("transferringFiles")) {
            copied = QFile::exists(QDir(AppPaths::documentsDir()).filePath(QStringLiteral("bookData_sync.db")))
                     || QFile::exists(SyncCrashGuard::paths().backupFile);
        }
        co_return;
    });
    struct Change {
        const char* what;
        std::function<void()> make;
        const char* name; // the book's title on the server after the next run
    };
    const QList<Change> changes = {
        {"a title changed here", [id] { runTask(Ops::updateData(id, QVariantMap{{QStringLiteral("name"), QStringLiteral("Here")}})); },
         "Here"},
        {"a title changed by another process",
         [] { sqliteCli(DatabaseController::databasePath(), QStringLiteral("UPDATE Books SET name = 'Outside';")); }, "Outside"},
    };
    // Each round makes three runs: one with nothing changed that must not copy, one after the
    // change that must copy and publish, and one that settles the library for the next round.
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        runTask(sync->startSync());
        EXPECT_FALSE(copied) << "a run with nothing changed copied the library";
        EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();

        c.make();
        runTask(sync->startSync());
        EXPECT_TRUE(copied) << "the changed library was not copied";
        EXPECT_EQ(syncQueryOne(remoteDatabase(), QStringLiteral("SELECT name FROM Books")), QString::fromLatin1(c.name));
        runTask(sync->startSync()); // what the publication's own clean-up wrote settles
    }
}

TEST_F(SyncRunTest, TheRuleAppliesWheneverTheBackendChangedAndABadRuleFailsTheRun)
{
    startConnected(QStringLiteral("fromLocal"));
    addBook(QStringLiteral("Mine"));
    runTask(sync->startSync());
    publishAsPeer(peerLibrary(QStringLiteral("Peer")));
    runTask(sync->startSync());
    EXPECT_TRUE(notice->questions.isEmpty());
    // Two runs but one entry: the first upload records no merge type, and the second follows the
    // rule without a question.
    EXPECT_EQ(sync->merges, QStringList{QStringLiteral("fromLocal")});
    EXPECT_EQ(syncQueryOne(remoteDatabase(), QStringLiteral("SELECT count(*) FROM Books WHERE name = 'Peer'")), QStringLiteral("0"));

    // A never-synced device always meets the rule, even with nothing changed locally.
    runTask(MainController::cachedPrefs().setString(QStringLiteral("cloudMd5"), QStringLiteral("null")));
    // Not a rule the controller accepts, so the run has to fail and its error has to name the
    // value.
    store(QStringLiteral("syncConflictResolution"), QStringLiteral("newest"));
    start();
    runTask(sync->startSync());
    ASSERT_EQ(notice->errors.size(), 1);
    EXPECT_TRUE(notice->errors.front().contains(QStringLiteral("newest")));
    EXPECT_FALSE(sync->isConnected()); // the next run connects first
    QStringList logged;
    for (const ImportErrorLog& entry : runTask(ImportLogService::instance().getLogs())) {
        // The log is shared with other operations; for sync runs the file name field holds the
        // operation instead of a file.
        if (entry.fileName == QLatin1String("startSync")) {
            logged.append(entry.reason);
        }
    }
    ASSERT_FALSE(logged.isEmpty());
    // A manual run has no trigger, so the reason is empty, and the run fails before a merge type
    // is settled, so that is logged as null. The error text after the prefix is left open.
    EXPECT_TRUE(logged.front().startsWith(QStringLiteral("mode=manual, reason=, mergeType=null, serverState=true, error=")))
        << logged.front().toStdString();
}

TEST_F(SyncRunTest, ANewerBackendIsRefusedAndAnOlderOneUpgradedOnlyAfterConfirm)
{
    startConnected(QStringLiteral("fromLocal"));
    addBook(QStringLiteral("Mine"));
    struct Case {
        int version;
        std::optional<int> answer; // the button pressed, none to dismiss
        QString title;
        bool fails;
    };
    // The versions are measured against 51, the one our own snapshots carry. 52 is newer and is
    // refused whatever is pressed. 50 and 16 are older and bring up the update question, where
    // only answer 1 lets the run go on; it then leaves a database of version 51 on the backend.
    const QList<Case> cases = {
        {52, 0, QStringLiteral("App Version Too Low"), true},
        {50, 0, QStringLiteral("Database Update"), true},           // Cancel
        {50, std::nullopt, QStringLiteral("Database Update"), true}, // dismissed
        {16, 1, QStringLiteral("Database Update"), false},         // Confirm
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const QString old = peerLibrary(QStringLiteral("Old"));
        // Only the version number is rewritten; the tables stay as our snapshot made them.
        sqliteCli(old, QStringLiteral("PRAGMA user_version = %1;").arg(c.version));
        publishAsPeer(old);
        // Kept to show that a refused or cancelled run leaves the peer's file on the backend byte
        // for byte.
        const QByteArray published = syncFileBytes(old);
        notice->errors.clear();
        const int asked = notice->questions.size();
        QCoro::Task<> run = sync->startSync();
        // The rule is "fromLocal", so the question awaited here is the one about the version, not
        // the conflict question.
        ASSERT_TRUE(processEventsUntil([&] { return notice->questions.size() > asked; }));
        EXPECT_EQ(notice->questions.last().title, c.title);
        auto* shown = static_cast<RecordingUserNotice::RecordedShown*>(notice->open.last().get());
        c.answer ? shown->choose(*c.answer) : shown->close(QVariant());
        runTask(std::move(run));
        const QString remote = remoteDatabase();
        if (c.fails) {
            EXPECT_EQ(notice->errors, QStringList{QStringLiteral("Sync Failed")});
            EXPECT_EQ(syncFileBytes(remote), published);
            EXPECT_TRUE(sync->isConnected()); // a refusal is no connection fault
        } else {
            EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
            EXPECT_EQ(syncQueryOne(remote, QStringLiteral("PRAGMA user_version")), QStringLiteral("51"));
        }
    }

    // An automatic run in the background never asks: it waits for the foreground.
    const QString old = peerLibrary(QStringLiteral("Old"));
    sqliteCli(old, QStringLiteral("PRAGMA user_version = 50;"));
    publishAsPeer(old);
    store(QStringLiteral("autoSyncState"), QStringLiteral("true"));
    start();
    // In the background the run must end by itself, with no new question and the old database
    // untouched.
    sync->setForegroundForTesting(false);
    const int asked = notice->questions.size();
    runTask(sync->tryAutoSync(QStringLiteral("launch"), true));
    EXPECT_EQ(notice->questions.size(), asked);
    EXPECT_EQ(syncFileBytes(remoteDatabase()), syncFileBytes(old));
    sync->setForegroundForTesting(true);
    // Back in the foreground, the run that was held back is taken up and now asks. Answer 1
    // confirms, and the backend moves from version 50 to 51.
    QCoro::Task<> resumed = sync->resumeSync();
    ASSERT_TRUE(processEventsUntil([&] { return notice->questions.size() > asked; }));
    EXPECT_EQ(notice->questions.last().title, QStringLiteral("Database Update"));
    static_cast<RecordingUserNotice::RecordedShown*>(notice->open.last().get())->choose(1);
    runTask(std::move(resumed));
    EXPECT_EQ(syncQueryOne(remoteDatabase(), QStringLiteral("PRAGMA user_version")), QStringLiteral("51"));
}

TEST_F(SyncRunTest, AutomaticRunsKeepTheirCooldownAndNeverSpeak)
{
    store(QStringLiteral("autoSyncState"), QStringLiteral("true"));
    startConnected(QStringLiteral("fromLocal"));
    // Time moves only when the test moves it. The controller reads this variable through a
    // reference, so it has to stay alive as long as runs are made.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    sync->setClockForTesting([&clock] { return clock; });
    addBook(QStringLiteral("Mine"));
    runTask(sync->tryAutoSync(QStringLiteral("launch")));
    const QString first = remoteDatabase();
    ASSERT_FALSE(first.isEmpty());
    addBook(QStringLiteral("Later"));
    // 600 seconds after the launch run the cooldown still holds: the second book stays local and
    // the backend keeps one.
    clock = clock.addSecs(600);
    runTask(sync->tryAutoSync(QStringLiteral("resume")));
    EXPECT_EQ(syncQueryOne(remoteDatabase(), QStringLiteral("SELECT count(*) FROM Books")), QStringLiteral("1"));
    runTask(sync->tryAutoSyncAfterBookExit()); // a closed book bypasses the cooldown
    EXPECT_EQ(syncQueryOne(remoteDatabase(), QStringLiteral("SELECT count(*) FROM Books")), QStringLiteral("2"));
    addBook(QStringLiteral("Third"));
    // Now 901 seconds after the run that followed the closed book and 1501 after the launch, so
    // the cooldown is over and the third book goes up.
    clock = clock.addSecs(901);
    runTask(sync->tryAutoSync(QStringLiteral("resume")));
    EXPECT_EQ(syncQueryOne(remoteDatabase(), QStringLiteral("SELECT count(*) FROM Books")), QStringLiteral("3"));
    EXPECT_TRUE(notice->toasts.isEmpty()) << notice->toasts.join(u'|').toStdString();
    EXPECT_FALSE(sync->isBusy());

    // A manual run while an automatic one holds the controller is refused.
    sync->setAutoSyncDelayForTesting(50);
    // A QCoro coroutine runs inside the call up to its first suspension, so the busy flag is
    // already set on the next line. The delay of 50 then keeps this run waiting while the manual
    // one is tried.
    QCoro::Task<> automatic = sync->tryAutoSync(QStringLiteral("app_color_theme"), true);
    EXPECT_TRUE(sync->isAutoSyncing());
    runTask(sync->startSync());
    EXPECT_TRUE(notice->toasts.contains(QStringLiteral("Task Not Finished")));
    // Finished before the test ends, because the waiting run still uses the controller that
    // TearDown removes.
    runTask(std::move(automatic));
}

// A snapshot is taken while the library keeps writing: it is always a whole database.
TEST_F(SyncRunTest, ASnapshotTakenWhileTheLibraryWritesIsWholeAndKeepsLocalDataHome)
{
    start();
    addBook(QStringLiteral("First"), QStringLiteral("pw"));
    const QString live = DatabaseController::databasePath();
    // Closed so that the rows below are written from outside with no connection of the application
    // open.
    runTask(DatabaseController::instance().closeDatabase());
    // Two chains, one to stay home and one to travel: mount 7 is a local folder with library 70
    // and book 'a', mount 8 is WebDAV with library 80 and book 'b'. The mount_id of a stream book
    // holds the library's id, so dropping mount 7 has to reach 'a' through library 70. A snapshot
    // then keeps "Away", one library and "remote".
    sqliteCli(live, QStringLiteral(
                        "INSERT INTO CloudMounts(mount_id, alias, type) VALUES(7, 'Here', 'local_folder'), (8, 'Away', 'webdav');"
                        "INSERT INTO CloudMountLibraries(library_id, mount_id, alias, path) VALUES(70, 7, 'L', '/'), (80, 8, 'R', '/');"
                        "INSERT INTO StreamBooks(unique_id, mount_id, name, remote_path, joinTime, filePassword) "
                        "VALUES('a', 70, 'local', '/a.epub', '2024', 'spw'), ('b', 80, 'remote', '/b.epub', '2024', '');"));
    bool writing = true;
    bool stopped = false;
    int written = 0;
    // The pointers are passed as arguments because a coroutine copies its parameters into its own
    // frame, while captures would stay in the lambda object. They point at locals of this test,
    // which must outlive the loop.
    auto writer = [](bool* on, int* count, bool* done) -> QCoro::Task<> {
        while (*on) {
            co_await Ops::insertData(QStringLiteral("Loop"), QStringLiteral("A"), QStringLiteral("2024"), QString(),
                                     QStringLiteral("null"), QStringLiteral("epub"), QStringLiteral("loop"));
            ++*count;
        }
        *done = true;
    };
    // Nobody awaits this task, so `stopped` is the only sign that it has ended.
    launchDetached(writer(&writing, &written, &stopped), QStringLiteral("test writer"));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const QString snapshot = scratch.filePath(QStringLiteral("snap-%1.db").arg(round));
        // Waiting for the snapshot lets other coroutines go on, so the inserts can fall between
        // its steps. Eight rounds give them different moments to do so.
        runTask(SyncDatabaseFiles::writeSnapshot(snapshot));
        EXPECT_EQ(syncQueryOne(snapshot, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        EXPECT_EQ(syncQueryOne(snapshot, QStringLiteral("SELECT group_concat(alias) FROM CloudMounts")), QStringLiteral("Away"));
        EXPECT_EQ(syncQueryOne(snapshot, QStringLiteral("SELECT group_concat(name) FROM StreamBooks")), QStringLiteral("remote"));
        EXPECT_EQ(syncQueryOne(snapshot, QStringLiteral("SELECT count(*) FROM CloudMountLibraries")), QStringLiteral("1"));
        EXPECT_EQ(syncQueryOne(snapshot, QStringLiteral("SELECT count(*) FROM Books WHERE filePassword <> ''")), QStringLiteral("0"));
        EXPECT_EQ(syncQueryOne(snapshot, QStringLiteral("PRAGMA user_version")), QStringLiteral("51"));
    }
    writing = false;
    // The writer must be done before its locals go out of scope, and before the comparison below,
    // which needs a library at rest.
    ASSERT_TRUE(processEventsUntil([&] { return stopped; }));
    // Without a single insert the rounds above would have passed with nothing written beside them.
    EXPECT_GT(written, 0);
    // An unchanged library gives the same snapshot, byte for byte.
    runTask(SyncDatabaseFiles::writeSnapshot(scratch.filePath(QStringLiteral("same-1.db"))));
    runTask(SyncDatabaseFiles::writeSnapshot(scratch.filePath(QStringLiteral("same-2.db"))));
    // Runs compare checksums, so a snapshot whose bytes varied by themselves would make an
    // unchanged library look changed.
    EXPECT_EQ(SyncDatabaseFiles::fileMd5(scratch.filePath(QStringLiteral("same-1.db"))),
              SyncDatabaseFiles::fileMd5(scratch.filePath(QStringLiteral("same-2.db"))));
    // Rows and passwords are removed from the copy alone; the live library keeps the local book
    // with its password.
    EXPECT_EQ(syncQueryOne(live, QStringLiteral("SELECT filePassword FROM StreamBooks WHERE unique_id = 'a'")), QStringLiteral("spw"));
}

// The application killed during a run: from the start of its merge until its changes
// committed the backup comes back at the next start; before the merge there is nothing
// to put back (and no backup was taken), after the commit nothing is restored.
TEST_F(SyncRunTest, ARunKilledBeforeItsCommitIsRestoredAndOneKilledAfterItIsNot)
{
    // One test body plays both roles: the parent finds this empty and goes on to the cases, while
    // the child runs a single sync and dies in it.
    const QString crashAt = qEnvironmentVariable(syncCrashRole);
    if (!crashAt.isEmpty()) {
        store(QStringLiteral("autoSyncState"), QStringLiteral("true"));
        startConnected(QStringLiteral("fromLocal"));
        sync->setStepHookForTesting([crashAt](QString step) -> QCoro::Task<> {
            if (step == crashAt) {
                // Ends the process with no destructors, exit handlers or buffer flushing, as a
                // kill would. The code 3 lets the parent tell this end from a test run that passed
                // or failed normally.
                std::_Exit(3);
            }
            co_return;
        });
        // The book only on another server: the user removes it when asked.
        QCoro::Task<> run = sync->tryAutoSync(QStringLiteral("launch"), true);
        processEventsUntil([&] {
            for (const auto& shown : notice->open) {
                shown->close(QStringLiteral("remove"));
            }
            return run.isReady();
        });
        // Reached only if the run ended without meeting the crash step. The child then exits in
        // the usual way and the parent's check for code 3 fails.
        runTask(std::move(run));
        return;
    }
    startConnected(QStringLiteral("fromLocal"));
    struct Case {
        QString at;
        bool backendHasDatabase;
        bool restored; // the guard was held, and its backup goes back
        bool goneKept;
    };
    // At "downloaded" the merge has not begun: no guard is held and both books are as before. At
    // "merging" the guard is held and recovery puts the backup back. At "publish", in a first
    // upload, the changes are already committed, so "Gone" stays removed.
    for (const Case& c : {Case{QStringLiteral("downloaded"), true, false, true}, Case{QStringLiteral("merging"), true, true, true},
                          Case{QStringLiteral("publish"), false, false, false}}) {
        SCOPED_TRACE(c.at.toStdString());
        removeLibraryDatabase();
        start();
        markSynced(addBook(QStringLiteral("Synced")));
        // Only on the backend, and its file is not there: a first upload drops the row once
        // the user, asked, removes it.
        const qint64 gone = addBook(QStringLiteral("Gone"));
        {
            const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
            runTask(db->execute(QStringLiteral("UPDATE Books SET syncStatus = 'remote' WHERE book_id = ?"), sqlArgs(gone)));
        }
        // The backend keeps its state from one case to the next, so each sets it explicitly: a
        // peer's database for the two merge cases, none for the first upload.
        if (c.backendHasDatabase) {
            publishAsPeer(peerLibrary(QStringLiteral("Peer")));
        } else if (runTask(peer.checkFileExist(QStringLiteral("/tarvo_reader/book.db")))) {
            runTask(peer.deleteFile(QStringLiteral("/tarvo_reader/book.db")));
        }
        const QString home = qEnvironmentVariable("TARVO_HOME");
        MainController::cachedPrefs().flush();
        // The child copies only the main database file. Closing the last connection lets SQLite
        // fold its write-ahead log into that file, so the books added above are not left behind in
        // the log.
        runTask(DatabaseController::instance().closeDatabase());
        QProcess child;
        QProcessEnvironment environment = childTestEnvironment();
        // The first variable switches the child to its role and names its step. The others point
        // it at this process's home and server folder, so it works on the same files.
        environment.insert(QString::fromLatin1(syncCrashRole), c.at);
        environment.insert(QStringLiteral("TARVO_KEEP_HOME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TARVO_HOME"), home);
        environment.insert(QStringLiteral("TARVO_SYNC_CRASH_FOLDER"), folder);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The filter keeps the child to this one test; the others would run with the crash role
        // set as well.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SyncRunTest.ARunKilledBeforeItsCommitIsRestoredAndOneKilledAfterItIsNot")});
        ASSERT_TRUE(child.waitForFinished(300000));
        EXPECT_EQ(child.exitCode(), 3) << child.readAll().toStdString();
        ASSERT_TRUE(SyncCrashGuard::isHeld() == c.restored);
        // Called in all cases, as at the next start of the application. Where no guard is held it
        // must leave the library alone.
        runTask(SyncServiceController::recoverUnfinishedAutoSync());
        EXPECT_FALSE(SyncCrashGuard::isHeld());
        EXPECT_FALSE(QFile::exists(SyncCrashGuard::paths().backupFile));
        const QString status = syncQueryOne(DatabaseController::databasePath(),
                                            QStringLiteral("SELECT syncStatus FROM Books WHERE name = 'Synced'"));
        // The first upload dropped the remote-only row, made the book "local" and sent its
        // file ("both" again), and committed; a restore would bring the row back.
        EXPECT_EQ(status, QStringLiteral("both"));
        // The status above is "both" in all three cases, so this row is what shows whether the old
        // library or the committed one is in place.
        EXPECT_EQ(syncQueryOne(DatabaseController::databasePath(), QStringLiteral("SELECT count(*) FROM Books WHERE name = 'Gone'")),
                  c.goneKept ? QStringLiteral("1") : QStringLiteral("0"));
        if (c.restored) {
            EXPECT_EQ(syncQueryOne(DatabaseController::databasePath(), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            // SQLite would apply a log left by the interrupted merge to the restored file at its
            // next opening, and so bring back changes the restore had undone.
            EXPECT_FALSE(QFile::exists(DatabaseController::databasePath() + QStringLiteral("-wal")));
        }
    }
}

} // namespace
