/*
 * Swaps the SQLite library file under the running database controller and checks what becomes of a
 * request that arrives during the swap. A hook that runs inside the replacement launches a
 * detached write, turns the event loop until the write is counted as waiting, then returns so the
 * replacement can go on. Helpers, hook and tests share the process-wide controller, so a test
 * begins with the library removed and ends with the hook cleared and the database closed. Names
 * are read back by the sqlite3 tool after closing, which shows the file's content and not the
 * controller's view.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/page_controller/sync/sync_crash_guard.h"
#include "platform/background_task.h"
#include "tests/support/async_test.h"
#include "tests/support/removed_library_database.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace {

// Asks the controller for the database on each call rather than taking a handle, so the write
// passes the point where requests are held during a replacement.
QCoro::Task<> crashGuardWrite(QString name)
{
    const std::shared_ptr<SqliteDatabase> db = co_await DatabaseController::instance().database();
    co_await db->execute(QStringLiteral("INSERT INTO GuardProbe(name) VALUES(?)"), sqlArgs(name));
}

QString crashGuardNames(const QString& path)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), path,
                                            QStringLiteral("SELECT group_concat(name, ',') FROM (SELECT name FROM GuardProbe ORDER BY id)")});
    shell.waitForFinished(60000);
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

// The hook captures a test's locals by reference, so it is cleared first; the database is closed
// before the guard's files are removed.
class SyncCrashGuardTest : public ::testing::Test {
protected:
    void SetUp() override { removeLibraryDatabase(); }
    void TearDown() override
    {
        DatabaseController::instance().setReplacementHookForTesting({});
        runTask(DatabaseController::instance().closeDatabase());
        QFile::remove(SyncCrashGuard::paths().lockFile);
        QFile::remove(SyncCrashGuard::paths().backupFile);
    }
};

// A request that comes while the backup is put back waits for it, then writes to the
// restored file; it never reopens the file on its way out.
TEST_F(SyncCrashGuardTest, ARequestDuringTheRestoreWaitsAndWritesToTheRestoredFile)
{
    DatabaseController& controller = DatabaseController::instance();
    const std::shared_ptr<SqliteDatabase> db = runTask(controller.database());
    runTask(db->execute(QStringLiteral("CREATE TABLE GuardProbe(id INTEGER PRIMARY KEY, name TEXT)")));
    runTask(crashGuardWrite(QStringLiteral("kept")));
    // The backup is taken between the two writes, so it holds "kept" and not "undone"; the final
    // "kept,during" proves the restore.
    ASSERT_TRUE(runTask(SyncCrashGuard::begin()));
    runTask(crashGuardWrite(QStringLiteral("undone")));

    bool written = false;
    // -1 tells a hook that never ran from one that found no request waiting, which would give 0.
    int waited = -1;
    controller.setReplacementHookForTesting([&]() -> QCoro::Task<> {
        // The library is closed and its file not yet replaced: a request comes now.
        launchDetached([](bool* done) -> QCoro::Task<> {
            co_await crashGuardWrite(QStringLiteral("during"));
            *done = true;
        }(&written), QStringLiteral("request during the restore"));
        // The hook cannot await the write: the write waits for the replacement, which waits for
        // the hook.
        EXPECT_TRUE(processEventsUntil([&] { return written || controller.requestsAwaitingReplacement() > 0; }));
        waited = controller.requestsAwaitingReplacement();
        co_return;
    });
    EXPECT_TRUE(runTask(SyncCrashGuard::finish(true)));
    EXPECT_EQ(waited, 1);
    ASSERT_TRUE(processEventsUntil([&] { return written; }));
    EXPECT_EQ(controller.requestsAwaitingReplacement(), 0);
    runTask(controller.closeDatabase());
    EXPECT_EQ(crashGuardNames(DatabaseController::databasePath()), QStringLiteral("kept,during"));
    EXPECT_FALSE(SyncCrashGuard::isHeld());
    EXPECT_FALSE(QFile::exists(SyncCrashGuard::paths().backupFile));
}

// A replacement that fails lets the waiting requests through to the file that is there.
TEST_F(SyncCrashGuardTest, AFailedReplacementPassesOnAndReleasesTheRequests)
{
    DatabaseController& controller = DatabaseController::instance();
    const std::shared_ptr<SqliteDatabase> db = runTask(controller.database());
    runTask(db->execute(QStringLiteral("CREATE TABLE GuardProbe(id INTEGER PRIMARY KEY, name TEXT)")));
    bool written = false;
    controller.setReplacementHookForTesting([&]() -> QCoro::Task<> {
        launchDetached([](bool* done) -> QCoro::Task<> {
            co_await crashGuardWrite(QStringLiteral("after"));
            *done = true;
        }(&written), QStringLiteral("request during the replacement"));
        EXPECT_TRUE(processEventsUntil([&] { return written || controller.requestsAwaitingReplacement() > 0; }));
        co_return;
    });
    // The error has to reach the caller and still release the waiting write, which finds its table
    // in the unreplaced file.
    EXPECT_THROW(runTask(controller.replaceDatabaseFile([] { throw StateError(QStringLiteral("disk gone")); })), StateError);
    ASSERT_TRUE(processEventsUntil([&] { return written; }));
    runTask(controller.closeDatabase());
    EXPECT_EQ(crashGuardNames(DatabaseController::databasePath()), QStringLiteral("after"));
}

} // namespace
