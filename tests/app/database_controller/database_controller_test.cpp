/*
 * Exercises the opening, closing and use of the connection that the controller holds, on a
 * database file at path(). The schema tests compare a newly made file with one built straight from
 * the definitions, then try its cascades, triggers and constraints. The tests of open and close
 * start several tasks before waiting for the first, which fixes what callers get while another
 * call is pending. The later ones cover transactions, bound values and repeated statements on one
 * connection. Checks that go through the dbtest helpers read the file by its path, so they see
 * what was really stored.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_migrations.h"
#include "app/database_controller/database_error.h"
#include "app/database_controller/database_table_schema.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/async_timers.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using detail::DatabaseControllerMigrations;

namespace {

class DatabaseOpenTest : public dbtest::DatabaseTest {};

DatabaseController& controller()
{
    return DatabaseController::instance();
}

// SQLite keeps this setting for each connection and not in the file, so it has to be asked of the
// connection under test; a helper that opens the file by path would report its own setting.
qlonglong foreignKeys(SqliteDatabase& db)
{
    return runTask(db.rawQuery(QStringLiteral("PRAGMA foreign_keys"))).front().first().toLongLong();
}

// The schema of a file made only from the schema map, the index map and the reading-list triggers.
dbtest::SchemaDump schemaFromMaps()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reference.db"));
    QStringList statements;
    for (const auto& [name, schema] : databaseTableSchemas()) {
        statements.append(schema.createStatement(name));
    }
    // The indexes come after the tables, since SQLite refuses an index on a table that does not
    // exist yet.
    for (const auto& index : databaseIndexDefinitions()) {
        statements.append(index.second);
    }
    dbtest::exec(path, statements.join(QStringLiteral(";\n")));
    // The reading-list triggers are not in the two maps but are made by migration code, which
    // needs an open SqliteDatabase; hence the second opening of the same file.
    auto db = runTask(SqliteDatabase::open(path));
    runTask(DatabaseControllerMigrations::ensureReadingListSchema(*db));
    runTask(db->close());
    return dbtest::dumpSchema(path);
}

TEST_F(DatabaseOpenTest, NewFileHoldsExactlyTheCurrentSchemaWithItsSeeds)
{
    auto db = runTask(controller().database());
    EXPECT_EQ(foreignKeys(*db), 1);

    const auto dump = dbtest::dumpSchema(path());
    const auto reference = schemaFromMaps();
    // The fixed counts catch an entry lost from the maps themselves. Such a loss would shrink the
    // new file and the reference alike, and the comparisons below would still agree.
    EXPECT_EQ(dump.tables.size(), 35);
    EXPECT_EQ(dump.indices.size(), 13);
    EXPECT_EQ(dump.triggers.size(), 7);
    EXPECT_EQ(dump.tables, reference.tables);
    EXPECT_EQ(dump.triggers, reference.triggers);
    // Index statements may differ in spelling, so both sides are normalised before they are
    // compared. The loop walks the reference, and a name absent from the new file yields an empty
    // text that does not match; an extra index is caught by the count above.
    for (auto it = reference.indices.cbegin(); it != reference.indices.cend(); ++it) {
        EXPECT_EQ(DatabaseControllerMigrations::normalizeSchemaSql(dump.indices.value(it.key())),
                  DatabaseControllerMigrations::normalizeSchemaSql(it.value()))
            << it.key().toStdString();
    }
    EXPECT_EQ(dbtest::scalar(path(), QStringLiteral("PRAGMA user_version")).toInt(), 51);
    // Columns added after the creating statement stand last.
    EXPECT_EQ(dbtest::columnOrder(path(), QStringLiteral("Books")).last(), QStringLiteral("sub_series_id"));
    EXPECT_EQ(dbtest::columnOrder(path(), QStringLiteral("Themes")).last(), QStringLiteral("isDefault"));
    EXPECT_EQ(dbtest::columnOrder(path(), QStringLiteral("CloudMountLibraries")).last(),
              QStringLiteral("import_metadata_options"));

    // Ordering by rowid gives the order of insertion, so places 0 to 2 below are the order in
    // which the themes were seeded.
    const auto themes = dbtest::rows(path(), QStringLiteral("SELECT uniqueId, bgColor, fontColor, fontOpacity, pageTexture, "
                                                            "isDefault FROM Themes ORDER BY rowid"));
    ASSERT_EQ(themes.size(), 3);
    EXPECT_EQ(themes[0].value(QStringLiteral("uniqueId")), QStringLiteral("orange"));
    EXPECT_EQ(themes[1].value(QStringLiteral("bgColor")), QStringLiteral("444448"));
    EXPECT_EQ(themes[2].value(QStringLiteral("fontColor")), QStringLiteral("light"));
    for (const auto& theme : themes) {
        EXPECT_EQ(theme.value(QStringLiteral("isDefault")).toInt(), 1);
        EXPECT_EQ(theme.value(QStringLiteral("fontOpacity")), QStringLiteral("100"));
        EXPECT_EQ(theme.value(QStringLiteral("pageTexture")), QStringLiteral("none"));
    }
    EXPECT_EQ(dbtest::scalar(path(), QStringLiteral("SELECT COUNT(*) FROM RecognitionRegexRules")).toInt(), 11);
    EXPECT_EQ(dbtest::scalar(path(), QStringLiteral("SELECT pattern FROM RecognitionRegexRules WHERE rule_id = "
                                                    "'default_title_brackets'")),
              QString::fromUtf8("^《(.+)》\\s*$"));
}

TEST_F(DatabaseOpenTest, SchemaCascadesAndTriggersKeepMembershipsConsistent)
{
    auto db = runTask(controller().database());
    // Both books carry tag 1 and stand in list 1, so deleting one book must leave one row in each
    // link table. Parents are inserted before their children because foreign keys are enforced.
    // The inserts also show what the constraints permit: two lists named L that differ in
    // is_private, and one default beside two other sub-series in the same series.
    const QString setup = QStringLiteral(
        "INSERT INTO Books (book_id, name, author, joinTime) VALUES (1, 'a', 'b', 'j'), (2, 'c', 'd', 'j');"
        "INSERT INTO Tags (tag_id, tag_name) VALUES (1, 't');"
        "INSERT INTO Book_Tags VALUES (1, 1), (2, 1);"
        "INSERT INTO Annotations (book_id, cfi, type, color) VALUES (1, 'x', 'h', 'red');"
        "INSERT INTO Bookmarks (bookmark_cfi, book_id, percent, title) VALUES ('x', 1, 0.5, 't');"
        "INSERT INTO ReadingLists (list_id, name, is_private, created_at) VALUES (1, 'L', 0, 'n'), (2, 'L', 1, 'n');"
        "INSERT INTO ReadingListBooks VALUES (1, 1, 'n'), (1, 2, 'n');"
        "INSERT INTO CloudMounts (mount_id, alias) VALUES (5, 'm');"
        "INSERT INTO CloudMountLibraries (library_id, mount_id, alias) VALUES (9, 5, 'lib');"
        "INSERT INTO StreamReadingLists (list_id, name, library_id, created_at) VALUES (3, 'S', 9, 'n');"
        "INSERT INTO Series (series_id, cover_id, series_name) VALUES (1, 0, 's');"
        "INSERT INTO SubSeries (series_id, name, is_default) VALUES (1, 'a', 1), (1, 'b', 0), (1, 'c', 0)");
    runTask(db->execute(setup));

    // Book 1 takes its own rows along: Book_Tags goes from 2 rows to 1, Annotations from 1 to 0
    // and ReadingListBooks from 2 to 1.
    runTask(db->execute(QStringLiteral("DELETE FROM Books WHERE book_id = 1")));
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT * FROM Book_Tags"))).size(), 1);
    EXPECT_TRUE(runTask(db->rawQuery(QStringLiteral("SELECT * FROM Annotations"))).isEmpty());
    // The only bookmark belongs to the deleted book and still remains, so bookmarks do not follow
    // their book.
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT * FROM Bookmarks"))).size(), 1);
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT * FROM ReadingListBooks"))).size(), 1);

    // An update of other columns keeps the book listed; leaving the normal state does not.
    runTask(db->execute(QStringLiteral("UPDATE Books SET name = 'renamed' WHERE book_id = 2")));
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT * FROM ReadingListBooks"))).size(), 1);
    runTask(db->execute(QStringLiteral("UPDATE Books SET state = 'hidden' WHERE book_id = 2")));
    EXPECT_TRUE(runTask(db->rawQuery(QStringLiteral("SELECT * FROM ReadingListBooks"))).isEmpty());

    // List 3 names only library 9, and library 9 names mount 5. The list goes with the mount while
    // the library row stays, so the removal cannot be a cascade from the library.
    runTask(db->execute(QStringLiteral("DELETE FROM CloudMounts WHERE mount_id = 5")));
    EXPECT_TRUE(runTask(db->rawQuery(QStringLiteral("SELECT * FROM StreamReadingLists"))).isEmpty());
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT * FROM CloudMountLibraries"))).size(), 1);

    // Series 1 already has 'a' as its default, and a second default for the same series is
    // refused.
    EXPECT_THROW(runTask(db->execute(QStringLiteral("INSERT INTO SubSeries (series_id, name, is_default) VALUES (1, 'd', 1)"))),
                 DatabaseError);
    EXPECT_THROW(runTask(db->execute(QStringLiteral("INSERT INTO NativeTextRuleSettings VALUES (2, '[]', '[]')"))),
                 DatabaseError);
}

TEST_F(DatabaseOpenTest, ConcurrentFirstCallersShareOneOpen)
{
    // Both calls are made before the first result is awaited, so the second meets an open that has
    // not been handed out yet.
    auto first = controller().database();
    auto second = controller().database();
    auto a = runTask(std::move(first));
    auto b = runTask(std::move(second));
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(runTask(controller().database()).get(), a.get());
}

TEST_F(DatabaseOpenTest, CloseDuringThePendingOpenHandsWaitersAFreshConnection)
{
    // The order of these three calls is the case under test: a caller asks first, then two closes
    // arrive before it has its result. The caller must still end up with an open connection, and
    // the second close must finish as well.
    auto waiting = controller().database();
    auto closing = controller().closeDatabase();
    auto alsoClosing = controller().closeDatabase();
    auto db = runTask(std::move(waiting));
    runTask(std::move(closing));
    runTask(std::move(alsoClosing));
    ASSERT_TRUE(db->isOpen());
    EXPECT_EQ(foreignKeys(*db), 1);
    // The waiter's connection is also the one the controller now holds, so no second connection to
    // the file is left beside it.
    EXPECT_EQ(runTask(controller().database()).get(), db.get());
}

TEST_F(DatabaseOpenTest, ReopeningAnUpToDateFileRunsNoStepsAndTurnsForeignKeysOn)
{
    // This pointer outlives the close on purpose. It shows that the old object refuses queries,
    // and because it keeps that object alive, its address cannot be reused by the new connection
    // compared with it below.
    auto db = runTask(controller().database());
    runTask(controller().closeDatabase());
    EXPECT_FALSE(db->isOpen());
    EXPECT_THROW(runTask(db->rawQuery(QStringLiteral("SELECT 1"))), StateError);

    // A library of this version made before the reading log's day index gets it on open.
    dbtest::exec(path(), QStringLiteral("DROP TABLE Fonts; DROP INDEX idx_reading_log_day"));
    auto reopened = runTask(controller().database());
    EXPECT_TRUE(dbtest::dumpSchema(path()).indices.contains(QStringLiteral("idx_reading_log_day")));
    EXPECT_NE(reopened.get(), db.get());
    EXPECT_EQ(foreignKeys(*reopened), 1);
    // No repair ran on open: the dropped table stays dropped until a repair is asked for.
    EXPECT_FALSE(dbtest::dumpSchema(path()).tables.contains(QStringLiteral("Fonts")));
    // Only the missing Fonts table counts here; the day index was already put back by the open.
    EXPECT_EQ(runTask(controller().repairDatabaseSchema()), 1);
    EXPECT_TRUE(dbtest::dumpSchema(path()).tables.contains(QStringLiteral("Fonts")));
}

TEST_F(DatabaseOpenTest, AFileOfANewerVersionIsOpenedUntouched)
{
    // The stored version 60 is above the 51 of a current file. The table list must stay at just
    // Future, which shows that neither missing tables nor seeds were added.
    dbtest::exec(path(), QStringLiteral("CREATE TABLE Future (x INTEGER); PRAGMA user_version = 60;"));
    auto db = runTask(controller().database());
    EXPECT_EQ(dbtest::scalar(path(), QStringLiteral("PRAGMA user_version")).toInt(), 60);
    EXPECT_EQ(dbtest::dumpSchema(path()).tables.keys(), QStringList{QStringLiteral("Future")});
    // The setup of the connection still applies, since it changes nothing in the file.
    EXPECT_EQ(foreignKeys(*db), 1);
}

TEST_F(DatabaseOpenTest, AFailedOpenReachesEveryWaiterAndTheNextCallTriesAgain)
{
    // A file that is no database at all.
    QFile file(path());
    // The bad content must be in place before the first call below, as that call is what opens the
    // file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();

    // Both callers wait before the failure is known, and each must receive the error itself; a
    // waiter left without a result would hang.
    auto first = controller().database();
    auto second = controller().database();
    EXPECT_THROW(runTask(std::move(first)), DatabaseError);
    EXPECT_THROW(runTask(std::move(second)), DatabaseError);

    // The failure is not remembered: with the bad file out of the way, the next call makes and
    // opens a new one.
    QFile::remove(path());
    auto db = runTask(controller().database());
    EXPECT_TRUE(db->isOpen());
}

TEST_F(DatabaseOpenTest, ATransactionMakesLaterStatementsWaitAndEverythingRunsInOrder)
{
    auto db = runTask(controller().database());
    QStringList seen;
    // The pause between the two inserts keeps the transaction open while the statements below are
    // issued. Without it, they might arrive only after the commit and the test would show nothing
    // about waiting.
    auto transaction = db->transaction<void>([&](SqliteTransaction& txn) -> QCoro::Task<void> {
        co_await txn.execute(QStringLiteral("INSERT INTO Fonts (name, fileId) VALUES ('a', '1')"));
        co_await delay(30ms);
        co_await txn.execute(QStringLiteral("INSERT INTO Fonts (name, fileId) VALUES ('b', '2')"));
        seen.append(QStringLiteral("transaction"));
    });
    // Issued while the transaction is open: runs after it and sees both rows.
    auto outside = db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM Fonts"));
    auto insertAfter = db->rawInsert(QStringLiteral("INSERT INTO Fonts (name, fileId) VALUES ('c', '3')"));
    // The count is awaited first although the transaction was started first. If the query could
    // overtake, "outside" would come first in the list, or the count would be below 2; a count of
    // 3 would mean that the insert issued after it had run before it.
    const auto counted = runTask(std::move(outside));
    seen.append(QStringLiteral("outside"));
    runTask(std::move(transaction));
    EXPECT_GT(runTask(std::move(insertAfter)), 0);
    EXPECT_EQ(counted.front().value(QStringLiteral("n")).toInt(), 2);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("transaction"), QStringLiteral("outside")}));
}

TEST_F(DatabaseOpenTest, AFailingTransactionRollsBackAndLetsTheNextOneRun)
{
    auto db = runTask(controller().database());
    auto failing = db->transaction<void>([](SqliteTransaction& txn) -> QCoro::Task<void> {
        co_await txn.execute(QStringLiteral("INSERT INTO Fonts (name, fileId) VALUES ('a', '1')"));
        // The throw comes after a successful insert, so there is a row to roll back.
        throw StateError(QStringLiteral("stop"));
    });
    // Issued before the failure is collected, so it has to wait its turn behind the failing
    // transaction. Fonts starts empty in a new file, and a count of 0 therefore means that the row
    // was undone.
    auto next = db->transaction<int>([](SqliteTransaction& txn) -> QCoro::Task<int> {
        const auto rows = co_await txn.rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM Fonts"));
        co_return rows.front().value(QStringLiteral("n")).toInt();
    });
    EXPECT_THROW(runTask(std::move(failing)), StateError);
    EXPECT_EQ(runTask(std::move(next)), 0);
}

TEST_F(DatabaseOpenTest, ValuesAreBoundAsParametersAndReadBackWithTheirTypes)
{
    auto db = runTask(controller().database());
    // The quote and the statement inside this name would end the literal if values were pasted
    // into the SQL text. Reading it back unchanged shows that it was bound.
    const QString name = QStringLiteral("Robert'); DROP TABLE Books; --");
    const qint64 id = runTask(db->insert(QStringLiteral("Books"),
                                         SqlValues{{QStringLiteral("name"), name},
                                                   {QStringLiteral("author"), QString::fromUtf8("作者")},
                                                   {QStringLiteral("joinTime"), QStringLiteral("j")},
                                                   {QStringLiteral("seriesIndex"), 2.5},
                                                   {QStringLiteral("wordCount"), QVariant()}}));
    const auto rows = runTask(db->query(QStringLiteral("Books"), QStringLiteral("book_id = ?"), sqlArgs(id)));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("name")), name);
    EXPECT_EQ(rows[0].value(QStringLiteral("author")), QString::fromUtf8("作者"));
    // The types are checked besides the values because a QVariant may compare equal across number
    // types: 2.5 must return as a double and the id as a 64-bit integer.
    EXPECT_EQ(rows[0].value(QStringLiteral("seriesIndex")).typeId(), QMetaType::Double);
    EXPECT_EQ(rows[0].value(QStringLiteral("book_id")).typeId(), QMetaType::LongLong);
    EXPECT_TRUE(rows[0].value(QStringLiteral("wordCount")).isNull());
    // This column was not part of the insert, so its default is what is read, with the zeros kept
    // as text.
    EXPECT_EQ(rows[0].value(QStringLiteral("lastTime")), QStringLiteral("000000"));
    // SQLite itself would treat an unbound parameter as NULL and simply find no row; the wrapper
    // reports the missing argument instead.
    EXPECT_THROW(runTask(db->rawQuery(QStringLiteral("SELECT * FROM Books WHERE book_id = ?"))), ArgumentError);
}

// A request of many statements prepares a repeated text once: each still binds its own
// values and gives its own rows, and a failing one leaves the next request sound.
TEST_F(DatabaseOpenTest, AStatementRepeatedInOneRequestRunsOnceForEachOfItsArgumentLists)
{
    auto db = runTask(controller().database());
    // Column v has no declared type, so SQLite stores each value in the kind it was bound as, and
    // typeof below tells how the binding went.
    runTask(db->execute(QStringLiteral("CREATE TABLE repeated (k INTEGER PRIMARY KEY, v)")));
    const QString insert = QStringLiteral("INSERT INTO repeated (k, v) VALUES (?, ?)");
    const QString select = QStringLiteral("SELECT v, typeof(v) AS t FROM repeated WHERE k = ?");
    const auto statement = [](SqlStatement::Kind kind, const QString& sql, QVariantList arguments) {
        return SqlStatement{kind, sql, std::move(arguments)};
    };
    // Results keep the order of the statements: 0 to 2 are the inserts and 3 to 6 the queries,
    // which is why the loop below reads place 3 + i. The last query asks for key 4, which has no
    // row yet, and must come back empty instead of repeating the row of key 3.
    const QList<SqlResult> results = runTask(db->run({
        statement(SqlStatement::Kind::insert, insert, sqlArgs(1, QStringLiteral("a"))),
        statement(SqlStatement::Kind::insert, insert, sqlArgs(2, QVariant())),
        statement(SqlStatement::Kind::insert, insert, sqlArgs(3, QByteArray("\0\1", 2))),
        statement(SqlStatement::Kind::query, select, sqlArgs(1)),
        statement(SqlStatement::Kind::query, select, sqlArgs(2)),
        statement(SqlStatement::Kind::query, select, sqlArgs(3)),
        statement(SqlStatement::Kind::query, select, sqlArgs(4)),
    }));
    ASSERT_EQ(results.size(), 7);
    EXPECT_EQ(results[1].insertId, 2);
    const QStringList types{QStringLiteral("text"), QStringLiteral("null"), QStringLiteral("blob")};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(results[3 + i].rows.size(), 1) << i;
        EXPECT_EQ(results[3 + i].rows[0].value(QStringLiteral("t")), types[i]);
    }
    EXPECT_EQ(results[3].rows[0].value(QStringLiteral("v")), QStringLiteral("a"));
    EXPECT_TRUE(results[6].rows.isEmpty());

    // A repeated insert that fails ends its batch, which is undone; the same text runs again after.
    SqlBatch failing;
    // Key 4 is free and key 1 is taken, so the first insert works before the second fails. The
    // later insert of key 4 would collide if the first one had been kept.
    failing.rawUpdate(insert, sqlArgs(4, QStringLiteral("d")));
    failing.rawUpdate(insert, sqlArgs(1, QStringLiteral("taken")));
    EXPECT_THROW(runTask(db->commitBatch(failing)), DatabaseError);
    SqlBatch wrongCount;
    wrongCount.rawUpdate(insert, sqlArgs(5, QStringLiteral("e")));
    // One argument for two placeholders: the batch fails, and key 5 from the line before must
    // vanish with it.
    wrongCount.rawUpdate(insert, sqlArgs(6));
    EXPECT_THROW(runTask(db->commitBatch(wrongCount)), ArgumentError);
    runTask(db->run({statement(SqlStatement::Kind::insert, insert, sqlArgs(4, QStringLiteral("d")))}));
    // The inner query sorts the keys before they are joined. The result has neither 5 nor 6, and 4
    // comes from the single run just above.
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT group_concat(k) AS ks FROM (SELECT k FROM repeated ORDER BY k)")))
                  .front()
                  .value(QStringLiteral("ks")),
              QStringLiteral("1,2,3,4"));
}

} // namespace
