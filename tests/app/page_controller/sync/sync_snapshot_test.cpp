#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_database.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_snapshot.h"
#include "tests/support/async_test.h"
#include "tests/support/removed_library_database.h"
#include "tests/support/sqlite_cli.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

// The snapshot a run compares and publishes is made again only when the library may have
// changed: every way the library changes must be seen, or a change here would never be
// published; nothing changed, the last run's record stands in and no file is written.

namespace {

QCoro::Task<> snapshotLiveWrite(QString sql)
{
    const std::shared_ptr<SqliteDatabase> db = co_await DatabaseController::instance().database();
    co_await db->execute(sql);
}

QString snapshotQueryOne(const QString& path, const QString& sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), path, sql});
    shell.waitForFinished(60000);
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

class SyncSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { freshLibrary(); }
    void TearDown() override { runTask(DatabaseController::instance().closeDatabase()); }

    // A library of one book, "Kept".
    static void freshLibrary()
    {
        removeLibraryDatabase();
        runTask(snapshotLiveWrite(QStringLiteral("INSERT INTO Books(name, author, joinTime, describe, themeColor, type, md5) "
                                                 "VALUES('Kept', 'A', '2024', '', '0xFF888888', 'epub', 'kept')")));
    }

    QString ownPath() const { return scratch.filePath(QStringLiteral("run.db")); }
    QString recordPath() const { return scratch.filePath(QStringLiteral("record.db")); }
    // What the last run kept: a snapshot moved to the record's place.
    SyncSnapshot::Copy keptRecord()
    {
        SyncSnapshot last(scratch.filePath(QStringLiteral("last-run.db")));
        runTask(last.refresh());
        last.md5();
        const std::optional<SyncSnapshot::Copy> kept = last.moveTo(recordPath());
        EXPECT_TRUE(kept.has_value());
        EXPECT_FALSE(QFile::exists(scratch.filePath(QStringLiteral("last-run.db"))));
        return kept.value_or(SyncSnapshot::Copy());
    }

    QTemporaryDir scratch;
};

TEST_F(SyncSnapshotTest, TheLastRecordStandsInUntilTheLibraryChanges)
{
    struct Case {
        const char* what;
        std::function<void(const QString& record)> change;
        bool copied; // a new snapshot is written
        const char* books; // the titles the snapshot holds
    };
    const QList<Case> cases = {
        {"nothing changed", [](const QString&) {}, false, "Kept"},
        {"a row written on the live connection",
         [](const QString&) { runTask(snapshotLiveWrite(QStringLiteral("UPDATE Books SET name = 'Renamed'"))); }, true, "Renamed"},
        {"a row written by another process",
         [](const QString&) { sqliteCli(DatabaseController::databasePath(), QStringLiteral("UPDATE Books SET name = 'Outside';")); },
         true, "Outside"},
        {"a table added", [](const QString&) { runTask(snapshotLiveWrite(QStringLiteral("CREATE TABLE Added(x)"))); }, true, "Kept"},
        {"the library closed and opened again",
         [](const QString&) {
             runTask(DatabaseController::instance().closeDatabase());
             runTask(DatabaseController::instance().database());
         },
         true, "Kept"},
        {"the record itself rewritten", [](const QString& record) {
             sqliteCli(record, QStringLiteral("UPDATE Books SET name = 'Forged';"));
         }, true, "Kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshLibrary();
        const SyncSnapshot::Copy record = keptRecord();
        c.change(recordPath());

        SyncSnapshot snapshot(ownPath());
        runTask(snapshot.refresh(record));

        EXPECT_EQ(QFile::exists(ownPath()), c.copied);
        EXPECT_EQ(snapshot.path(), c.copied ? ownPath() : recordPath());
        EXPECT_EQ(snapshotQueryOne(snapshot.path(), QStringLiteral("SELECT group_concat(name) FROM Books")),
                  QString::fromLatin1(c.books));
        EXPECT_EQ(snapshot.md5(), SyncDatabaseFiles::fileMd5(snapshot.path()));
        // The run ends: its own file goes, a record that stood in stays.
        snapshot.remove();
        EXPECT_FALSE(QFile::exists(ownPath()));
        EXPECT_TRUE(QFile::exists(recordPath()));
    }
}

// Within a run: the copy at hand serves each look until the library moves, and a look after
// a change makes a copy that holds it.
TEST_F(SyncSnapshotTest, ARunCopiesAgainOnlyAfterAChange)
{
    SyncSnapshot snapshot(ownPath());
    runTask(snapshot.refresh());
    const QString first = snapshot.md5();
    ASSERT_TRUE(QFile::exists(ownPath()));
    // A copy made again would be a new file, with the usual permissions.
    QFile::setPermissions(ownPath(), QFileDevice::ReadOwner);

    runTask(snapshot.refresh());
    EXPECT_EQ(snapshot.md5(), first);
    EXPECT_EQ(QFileInfo(ownPath()).permissions() & QFileDevice::WriteOwner, 0);

    runTask(snapshotLiveWrite(QStringLiteral("UPDATE Books SET name = 'Later'")));
    runTask(snapshot.refresh());
    EXPECT_NE(snapshot.md5(), first);
    EXPECT_EQ(snapshotQueryOne(snapshot.path(), QStringLiteral("SELECT name FROM Books")), QStringLiteral("Later"));

    // Kept as the record, the copy still is what the next run compares.
    const QString beforeMove = snapshot.md5();
    const std::optional<SyncSnapshot::Copy> kept = snapshot.moveTo(recordPath());
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(QFile::exists(ownPath()));
    EXPECT_EQ(kept->md5, beforeMove);
    EXPECT_EQ(SyncDatabaseFiles::fileMd5(recordPath()), beforeMove);
}

} // namespace
