/*
 * Checks that older files reach the current schema with their data intact, and that damage is
 * either repaired or refused as a whole. The upgrade tests place a fixture or an altered file at
 * path() before opening it, because the open through the controller is what runs the steps. The
 * repair tests begin with a current file, damage it while it is closed and then ask for the repair
 * themselves. The remaining tests call the migration functions directly, either on plain text or
 * on a small database that holds only the tables a step needs.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_migrations.h"
#include "app/database_controller/sqlite_transaction.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/app/database_controller/written_schema_test_support.h"
#include "tests/support/async_test.h"

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

using detail::DatabaseControllerMigrations;

namespace {

class DatabaseUpgradeTest : public dbtest::DatabaseTest {
protected:
    // The schema a brand-new file gets, made once.
    static const dbtest::SchemaDump& freshSchema()
    {
        // The static local runs its initialiser once per process. It calls createSchema directly
        // and not through the controller, so the reference never passes through the upgrade steps
        // it is compared with.
        static const dbtest::SchemaDump dump = [] {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("fresh.db"));
            auto db = runTask(SqliteDatabase::open(path));
            runTask(db->transaction<void>(
                [](SqliteTransaction& txn) { return DatabaseControllerMigrations::createSchema(txn); }));
            runTask(db->close());
            return dbtest::dumpSchema(path);
        }();
        return dump;
    }

    // `columnsBefore`: the columns of the file before its upgrade, which stay first.
    void expectFreshSchema(const QMap<QString, QStringList>& columnsBefore = {})
    {
        const auto dump = dbtest::dumpSchema(path());
        EXPECT_EQ(dump.tables, freshSchema().tables);
        EXPECT_EQ(dump.triggers, freshSchema().triggers);
        // Comparing the names first catches extra indexes as well as missing ones; the loop then
        // compares the statements by meaning, since their spelling may differ.
        EXPECT_EQ(dump.indices.keys(), freshSchema().indices.keys());
        for (const QString& name : freshSchema().indices.keys()) {
            EXPECT_EQ(DatabaseControllerMigrations::normalizeSchemaSql(dump.indices.value(name)),
                      DatabaseControllerMigrations::normalizeSchemaSql(freshSchema().indices.value(name)))
                << name.toStdString();
        }
        EXPECT_EQ(dbtest::scalar(path(), QStringLiteral("PRAGMA user_version")).toInt(), 51);
        dbtest::expectWrittenSchema(path(), columnsBefore);
    }

    QVariant value(const QString& sql) { return dbtest::scalar(path(), sql); }
};

TEST_F(DatabaseUpgradeTest, EveryOldVersionReachesTheSchemaOfANewFileAndKeepsItsRows)
{
    for (const char* fixture : {"v1.db", "v16.db", "v30.db"}) {
        SCOPED_TRACE(fixture);
        // The controller still holds the file of the previous round. It has to let go before the
        // fixture is copied over it, or the next call would hand back the old connection and no
        // upgrade would run.
        runTask(DatabaseController::instance().closeDatabase());
        dbtest::copyFixture(QString::fromUtf8(fixture), path());
        // Recorded between the copy and the open, since the open adds columns.
        const auto before = dbtest::columnOrders(path());
        auto db = runTask(DatabaseController::instance().database());
        expectFreshSchema(before);
        EXPECT_EQ(value(QStringLiteral("SELECT name FROM Books WHERE book_id = 1")), QStringLiteral("First"));
        // This is the text "null" and not an SQL NULL, and the upgrade must leave it as text.
        EXPECT_EQ(value(QStringLiteral("SELECT md5 FROM Books WHERE book_id = 2")), QStringLiteral("null"));
        EXPECT_EQ(value(QStringLiteral("SELECT series_tag_ids FROM Series WHERE series_id = 1")), QStringLiteral("[]"));
        EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Book_Tags")).toInt(), 1);
        // The default themes are seeded by the last step.
        EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Themes WHERE isDefault = 1")).toInt(), 3);
    }
}

TEST_F(DatabaseUpgradeTest, VersionOneGetsTheBuiltInRecognitionRules)
{
    dbtest::copyFixture(QStringLiteral("v1.db"), path());
    runTask(DatabaseController::instance().database());
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM RecognitionRegexRules")).toInt(), 11);
    EXPECT_EQ(value(QStringLiteral("SELECT groupIndex FROM RecognitionRegexRules WHERE rule_id = 'default_author_file_name'"))
                  .toInt(),
              2);
}

TEST_F(DatabaseUpgradeTest, VersionSixteenGivesMountsTheirDefaultLibraries)
{
    dbtest::copyFixture(QStringLiteral("v16.db"), path());
    runTask(DatabaseController::instance().database());
    const auto libraries = dbtest::rows(path(), QStringLiteral("SELECT library_id, mount_id, path, stable_id, alias, "
                                                               "library_type FROM CloudMountLibraries ORDER BY mount_id"));
    ASSERT_EQ(libraries.size(), 2); // the "opds" mount gets none
    EXPECT_EQ(libraries[0].value(QStringLiteral("library_id")).toInt(), 2);
    EXPECT_EQ(libraries[0].value(QStringLiteral("path")), QStringLiteral("/"));
    // The id is the mount's own stable id, a bar and the library path, so "abc" with "/" gives
    // "abc|/".
    EXPECT_EQ(libraries[0].value(QStringLiteral("stable_id")), QStringLiteral("abc|/"));
    EXPECT_EQ(libraries[0].value(QStringLiteral("library_type")), QStringLiteral("mixed"));
    EXPECT_EQ(libraries[1].value(QStringLiteral("alias")), QStringLiteral("Comics"));
    EXPECT_EQ(libraries[1].value(QStringLiteral("path")), QStringLiteral("/"));
    // The credentials are kept as they were.
    EXPECT_EQ(value(QStringLiteral("SELECT enc_url FROM CloudMounts WHERE mount_id = 2")), QStringLiteral("secret-url"));
}

TEST_F(DatabaseUpgradeTest, VersionThirtyShiftsStreamSeriesPositionsAndKeepsItsOwnRules)
{
    dbtest::copyFixture(QStringLiteral("v30.db"), path());
    runTask(DatabaseController::instance().database());
    const auto positions = dbtest::rows(path(), QStringLiteral("SELECT sort_order FROM StreamBookSeries ORDER BY stream_book_id"));
    ASSERT_EQ(positions.size(), 3);
    // The rows must read 1, 2 and 3, so positions count from 1 after the upgrade.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(positions[i].value(QStringLiteral("sort_order")).toInt(), i + 1);
    }
    // The count is 1 and not the 11 built-in rules, because rules are filled in only where the
    // table is empty.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM RecognitionRegexRules")).toInt(), 1);
    // The komga mount got its library from its own path; the webdav one kept its library.
    EXPECT_EQ(value(QStringLiteral("SELECT path FROM CloudMountLibraries WHERE mount_id = 3")), QStringLiteral("/libs/x/"));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM CloudMountLibraries")).toInt(), 2);
}

TEST_F(DatabaseUpgradeTest, VersionFiftyRunsOnlyTheThemeStepAndTheRepair)
{
    // Opening and closing once makes a current file, which the statements below turn back into one
    // of version 50.
    runTask(DatabaseController::instance().database());
    runTask(DatabaseController::instance().closeDatabase());
    // The file gets a Themes table without isDefault, a library table without its import options,
    // and the old version number. The "white" row has the id of a built-in theme but colours of
    // its own, so overwriting it would show. The position 4 is a marker: a second run of the step
    // that shifts positions would change it.
    dbtest::exec(path(), QStringLiteral(
        "DROP TABLE Themes;"
        "CREATE TABLE Themes (uniqueId TEXT UNIQUE, fontColor TEXT NOT NULL, bgColor TEXT NOT NULL, fontOpacity TEXT NOT "
        "NULL DEFAULT '100', backgroundImage TEXT NOT NULL DEFAULT '', backgroundImageTransparency TEXT NOT NULL DEFAULT "
        "'0', pageTexture TEXT NOT NULL DEFAULT 'none');"
        "INSERT INTO Themes (uniqueId, fontColor, bgColor) VALUES ('white', 'dark', '000000');"
        "ALTER TABLE CloudMountLibraries DROP COLUMN import_metadata_options;"
        "INSERT INTO StreamBookSeries (stream_book_id, series_id, sort_order) VALUES (1, 1, 4);"
        "PRAGMA user_version = 50;"));
    runTask(DatabaseController::instance().database());
    expectFreshSchema();
    // Step 31 did not run again; "white" kept its row and stayed a user theme.
    EXPECT_EQ(value(QStringLiteral("SELECT sort_order FROM StreamBookSeries")).toInt(), 4);
    const auto themes = dbtest::rows(path(), QStringLiteral("SELECT uniqueId, isDefault, bgColor FROM Themes ORDER BY uniqueId"));
    // Two seeded themes join the kept row, making three. Sorted by id, "grey" comes first and
    // "white" last; the seed for "white" was skipped because its id was taken.
    ASSERT_EQ(themes.size(), 3);
    EXPECT_EQ(themes[0].value(QStringLiteral("uniqueId")), QStringLiteral("grey"));
    EXPECT_EQ(themes[0].value(QStringLiteral("isDefault")).toInt(), 1);
    EXPECT_EQ(themes[2].value(QStringLiteral("uniqueId")), QStringLiteral("white"));
    EXPECT_EQ(themes[2].value(QStringLiteral("isDefault")).toInt(), 0);
    EXPECT_EQ(themes[2].value(QStringLiteral("bgColor")), QStringLiteral("000000"));
}

TEST_F(DatabaseUpgradeTest, AFailingRepairLeavesTheStoredVersionSoTheNextOpenTriesAgain)
{
    dbtest::copyFixture(QStringLiteral("v30.db"), path());
    // The repair cannot add this column back, so the upgrade fails there each time the file is
    // opened.
    dbtest::exec(path(), QStringLiteral("ALTER TABLE Annotations DROP COLUMN createTime"));
    // The second round shows that the first failure left nothing behind that would let a later
    // open pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            runTask(DatabaseController::instance().database());
            // Needed because an open that succeeds throws nothing, and the test would otherwise
            // pass without having checked the message.
            ADD_FAILURE() << "the open should fail";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Cannot safely restore Annotations.createTime"));
        }
        // Both the version and the missing wordCount column, which a full upgrade adds to Books,
        // show that the work done before the failure was undone too.
        EXPECT_EQ(value(QStringLiteral("PRAGMA user_version")).toInt(), 30);
        EXPECT_FALSE(dbtest::columnOrder(path(), QStringLiteral("Books")).contains(QStringLiteral("wordCount")));
    }
}

TEST_F(DatabaseUpgradeTest, TheCredentialColumnsAreTestedOneByOne)
{
    dbtest::copyFixture(QStringLiteral("v1.db"), path());
    // The table already has enc_account but none of the other credential columns. A test of that
    // one column for the whole group would leave the rest out, and adding the group blindly would
    // fail, as SQLite refuses a column name that exists.
    dbtest::exec(path(), QStringLiteral("CREATE TABLE CloudMounts (mount_id INTEGER PRIMARY KEY AUTOINCREMENT, alias TEXT NOT "
                                        "NULL, type TEXT NOT NULL DEFAULT 'webdav', enc_account TEXT NOT NULL DEFAULT '');"
                                        "PRAGMA user_version = 11;"));
    const auto before = dbtest::columnOrders(path());
    runTask(DatabaseController::instance().database());
    expectFreshSchema(before);
}

class RepairPassTest : public dbtest::DatabaseTest {
protected:
    void SetUp() override
    {
        dbtest::DatabaseTest::SetUp();
        // This makes the current file that each test starts from.
        runTask(DatabaseController::instance().database());
    }
    int repair() { return runTask(DatabaseController::instance().repairDatabaseSchema()); }
    // Gives the message of a failed repair, or an empty text when the repair went through. Only
    // StateError is caught, so an error of another kind reaches the test.
    QString failure()
    {
        try {
            repair();
        } catch (const StateError& error) {
            return error.message();
        }
        return {};
    }
    void damage(const QString& sql)
    {
        // The damage is done with the controller closed, so no live connection works with a schema
        // that changed under it. Opening again is harmless to the damage: the stored version is
        // current, so no repair runs and the fault is still there for the test. Only the reading
        // log's day index would be put back by the open itself.
        runTask(DatabaseController::instance().closeDatabase());
        dbtest::exec(path(), sql);
        runTask(DatabaseController::instance().database());
    }
};

TEST_F(RepairPassTest, AHealthyDatabaseNeedsNoRepair)
{
    EXPECT_EQ(repair(), 0);
    // The second call shows that a pass which finds nothing to do also leaves nothing to do.
    EXPECT_EQ(repair(), 0);
}

TEST_F(RepairPassTest, EachRestorableDamageCountsOnce)
{
    struct Case {
        const char* damage;
        int repairs;
    };
    // An index of the right name on the wrong column counts as damage, while the same index
    // written with other case, quotes and spacing counts 0. Of the two mounts inserted, only the
    // webdav one lacks a library, as OPDS mounts get none, so that case counts 1. Two dropped
    // tables count 2.
    const Case cases[] = {
        {"DROP TABLE Fonts", 1},
        {"ALTER TABLE Books DROP COLUMN wordCount", 1},
        {"ALTER TABLE Themes DROP COLUMN pageTexture", 1},
        {"DROP INDEX idx_books_seriesId; CREATE INDEX idx_books_seriesId ON Books(name)", 1},
        {"DROP INDEX idx_books_seriesId; create index if not exists \"idx_books_seriesId\"   ON books( seriesid );", 0},
        {"DROP INDEX idx_sub_series_default", 1},
        {"INSERT INTO CloudMounts (mount_id, alias, type) VALUES (7, 'w', 'webdav'), (8, 'o', 'opds')", 1},
        {"DROP TABLE ReadingListBooks; DROP TABLE ReadingLists", 2},
    };
    // The cases share one file and build on each other, so each must leave it fully repaired. The
    // second repair, with its result of 0, checks that before the next damage is done.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        damage(QString::fromUtf8(c.damage));
        EXPECT_EQ(repair(), c.repairs);
        EXPECT_EQ(repair(), 0);
    }
    // Mount 7 was inserted without a path, and its library gets the root.
    EXPECT_EQ(dbtest::scalar(path(), QStringLiteral("SELECT path FROM CloudMountLibraries WHERE mount_id = 7")),
              QStringLiteral("/"));
}

TEST_F(RepairPassTest, ADroppedRuleTableComesBackWithTheBuiltInRules)
{
    damage(QStringLiteral("DROP TABLE RecognitionRegexRules"));
    // Making the table and filling it with its rules count as one repair together.
    EXPECT_EQ(repair(), 1);
    EXPECT_EQ(dbtest::scalar(path(), QStringLiteral("SELECT COUNT(*) FROM RecognitionRegexRules")).toInt(), 11);
}

TEST_F(RepairPassTest, ColumnsThatCannotBeAddedSafelyFailTheRepairAndChangeNothing)
{
    // A missing Fonts table alone could be restored, as the cases above show. It is dropped here
    // too so that its absence afterwards proves that the failed repair kept no part of its work.
    damage(QStringLiteral("ALTER TABLE Books DROP COLUMN name; DROP TABLE Fonts"));
    EXPECT_EQ(failure(), QStringLiteral("Cannot safely restore Books.name"));
    EXPECT_FALSE(dbtest::dumpSchema(path()).tables.contains(QStringLiteral("Fonts")));
}

TEST_F(RepairPassTest, ADamagedFileReportsEveryIntegrityLine)
{
    // With writable_schema on, the stored definition of the index is changed to column b while its
    // entries still come from column a. The index then holds 1 and 2 where the rows say 10 and 20.
    // The definition takes effect when the file is opened again, which damage() does.
    damage(QStringLiteral("CREATE TABLE Extra (a INTEGER, b INTEGER); CREATE INDEX extra_a ON Extra(a);"
                          "INSERT INTO Extra VALUES (1, 10), (2, 20);"
                          "PRAGMA writable_schema = ON;"
                          "UPDATE sqlite_master SET sql = 'CREATE INDEX extra_a ON Extra(b)' WHERE name = 'extra_a';"));
    const QString message = failure();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Database integrity check failed: "))) << message.toStdString();
    // The lines of the check are joined by "; ", so one separator means that at least two lines
    // were reported and not just the first.
    EXPECT_GE(message.count(QStringLiteral("; ")), 1) << message.toStdString();
}

TEST(DatabaseSchemaRules, ColumnsAreAddedOnlyWhenSQLiteCanFillThem)
{
    // A column added to a table with rows needs a value for those rows. NOT NULL therefore passes
    // only with a constant default, while keys, unique columns and CURRENT_TIMESTAMP are refused.
    // The last case shows that the keywords are matched in lower case too.
    const std::pair<const char*, bool> cases[] = {
        {"INTEGER", true},
        {"TEXT NOT NULL DEFAULT 'none'", true},
        {"TEXT NOT NULL", false},
        {"INTEGER PRIMARY KEY AUTOINCREMENT", false},
        {"TEXT UNIQUE", false},
        {"TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP", false},
        {"text not null default 0", true},
    };
    for (const auto& [definition, allowed] : cases) {
        EXPECT_EQ(DatabaseControllerMigrations::canSafelyAddColumn(QString::fromUtf8(definition)), allowed) << definition;
    }
}

TEST(DatabaseSchemaRules, LibraryPathsAreNormalised)
{
    // The result starts and ends with a slash, and a run of slashes becomes one. For "
    // books\comics " the outer spaces go, the backslash turns into a slash and both ends are
    // added, giving "/books/comics/". An empty path and "///" both come down to the root.
    const std::pair<const char*, const char*> cases[] = {
        {"", "/"}, {" books\\comics ", "/books/comics/"}, {"a//b", "/a/b/"}, {"/", "/"}, {"///", "/"}, {"/x/", "/x/"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(DatabaseControllerMigrations::normalizeCloudLibraryPath(QString::fromUtf8(input)), QString::fromUtf8(expected))
            << input;
    }
}

// Opens a database directly, without the controller, so it starts with no tables and a test
// creates just what its step reads.
class MigrationStepTest : public ::testing::Test {
protected:
    void SetUp() override { db = runTask(SqliteDatabase::open(dir.filePath(QStringLiteral("steps.db")))); }
    void TearDown() override { runTask(db->close()); }
    // Declared before the connection and so destroyed after it: the directory is not removed while
    // the database object still exists.
    QTemporaryDir dir;
    std::shared_ptr<SqliteDatabase> db;
};

TEST_F(MigrationStepTest, SubSeriesOrderPutsTheDefaultFirstThenAscendingIds)
{
    // Series 7 has the default 3 and the others 5 and 9, so they get 0, 1 and 2 although 3 is not
    // first in the insert. Series 8 starts again at 0 with its only entry, 2.
    runTask(db->execute(QStringLiteral(
        "CREATE TABLE SubSeries (sub_series_id INTEGER PRIMARY KEY, series_id INTEGER, is_default INTEGER);"
        "CREATE TABLE StreamSubSeries (sub_series_id INTEGER PRIMARY KEY, series_id INTEGER, is_default INTEGER);"
        "INSERT INTO SubSeries VALUES (5, 7, 0), (3, 7, 1), (9, 7, 0), (2, 8, 0)")));
    runTask(DatabaseControllerMigrations::ensureSubSeriesOrderColumn(*db));
    const auto rows = runTask(db->rawQuery(QStringLiteral("SELECT sub_series_id, sort_order FROM SubSeries ORDER BY sub_series_id")));
    QMap<int, int> order;
    for (const auto& row : rows) {
        order.insert(row.value(QStringLiteral("sub_series_id")).toInt(), row.value(QStringLiteral("sort_order")).toInt());
    }
    EXPECT_EQ(order, (QMap<int, int>{{2, 0}, {3, 0}, {5, 1}, {9, 2}}));
}

TEST_F(MigrationStepTest, AMountWhoseIdIsTakenStillGetsItsLibraryUnderANewId)
{
    // Mount 1 has no type, stable id or path, and still gets a library like the others.
    runTask(db->execute(QStringLiteral(
        "CREATE TABLE CloudMounts (mount_id INTEGER PRIMARY KEY, alias TEXT, type TEXT, stable_id TEXT, mount_path TEXT);"
        "INSERT INTO CloudMounts VALUES (1, 'one', NULL, NULL, NULL), (2, 'two', 'kavita', 'k', '');")));
    runTask(DatabaseControllerMigrations::ensureCloudMountLibraries(*db));
    // A new library normally takes the id of its mount. Moving the library of mount 2 to id 3
    // occupies the id that mount 3 would get.
    runTask(db->execute(QStringLiteral("INSERT INTO CloudMounts VALUES (3, 'three', 'webdav', '', '/d');"
                                       "UPDATE CloudMountLibraries SET library_id = 3 WHERE mount_id = 2")));
    // Mounts 1 and 2 have their libraries from the first run, so only mount 3 is served and the
    // step returns 1.
    EXPECT_EQ(runTask(DatabaseControllerMigrations::ensureCloudMountLibraries(*db)), 1);
    const auto rows = runTask(db->rawQuery(QStringLiteral("SELECT library_id, mount_id, stable_id FROM CloudMountLibraries "
                                                          "ORDER BY mount_id")));
    ASSERT_EQ(rows.size(), 3);
    // Mount 2 has the stable id "k" and an empty path, which is normalised to "/" before the two
    // are joined.
    EXPECT_EQ(rows[1].value(QStringLiteral("stable_id")), QStringLiteral("k|/"));
    EXPECT_EQ(rows[2].value(QStringLiteral("mount_id")).toInt(), 3);
    EXPECT_NE(rows[2].value(QStringLiteral("library_id")).toInt(), 3);
}

TEST_F(MigrationStepTest, TheRuleStepFillsOnlyAnEmptyTable)
{
    runTask(DatabaseControllerMigrations::ensureRecognitionRegexRules(*db));
    // One rule is kept, so the table is not empty and the second run must not bring the deleted
    // rules back.
    runTask(db->execute(QStringLiteral("DELETE FROM RecognitionRegexRules WHERE rule_id != 'default_title_label'")));
    runTask(DatabaseControllerMigrations::ensureRecognitionRegexRules(*db));
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT * FROM RecognitionRegexRules"))).size(), 1);
}

} // namespace
