#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/tarvo_error.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/support/async_test.h"

namespace {

class DatabaseConnectionTest : public dbtest::DatabaseTest {};

DatabaseController& heldController()
{
    return DatabaseController::instance();
}

TEST_F(DatabaseConnectionTest, SerialCallsGetTheHeldConnection)
{
    // Only the controller keeps the connection between the calls.
    const std::weak_ptr<SqliteDatabase> first = runTask(heldController().database());
    for (int call = 2; call <= 6; ++call) {
        SCOPED_TRACE(call);
        const auto db = runTask(heldController().database());
        ASSERT_FALSE(first.expired());
        EXPECT_EQ(db, first.lock());
        EXPECT_TRUE(db->isOpen());
    }
}

TEST_F(DatabaseConnectionTest, CloseAfterRepeatedCallsClosesTheOneConnection)
{
    // Two and three calls: an even and an odd number of returns of the held connection.
    for (int calls : {2, 3}) {
        SCOPED_TRACE(calls);
        std::vector<std::shared_ptr<SqliteDatabase>> handed;
        for (int i = 0; i < calls; ++i) {
            handed.push_back(runTask(heldController().database()));
        }
        runTask(heldController().closeDatabase());
        for (const auto& db : handed) {
            EXPECT_EQ(db.get(), handed.front().get());
            EXPECT_FALSE(db->isOpen());
            EXPECT_THROW(runTask(db->rawQuery(QStringLiteral("SELECT 1"))), StateError);
        }
        // The next call opens a new connection, which is then the held one.
        const auto reopened = runTask(heldController().database());
        EXPECT_TRUE(reopened->isOpen());
        EXPECT_EQ(runTask(heldController().database()).get(), reopened.get());
        runTask(heldController().closeDatabase());
        EXPECT_FALSE(reopened->isOpen());
    }
}

TEST_F(DatabaseConnectionTest, ATableQueryGivesItsRowsByColumnPlace)
{
    const auto db = runTask(heldController().database());
    const SqlTable table = runTask(db->rawTable(QStringLiteral("SELECT 1 AS a, 'x' AS b UNION ALL SELECT 2, NULL")));
    EXPECT_EQ(table.columns, QStringList({u"a"_qs, u"b"_qs}));
    ASSERT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.value(0, u"b"_qs), QVariant(u"x"_qs));
    EXPECT_EQ(table.value(1, 0).toLongLong(), 2);
    EXPECT_TRUE(table.value(1, u"b"_qs).isNull());
    EXPECT_TRUE(table.value(0, u"missing"_qs).isNull());
    // A repeated name reads as its last column, as a row map keeps it.
    const SqlTable repeated = runTask(db->rawTable(QStringLiteral("SELECT 1 AS a, 2 AS a")));
    EXPECT_EQ(repeated.value(0, u"a"_qs).toLongLong(), 2);
    EXPECT_EQ(runTask(db->rawTable(QStringLiteral("SELECT 1 WHERE 0"))).rowCount(), 0);
    // Statements of one text that give different columns cannot share a table.
    EXPECT_THROW(runTask(db->rawTable(QStringLiteral("SELECT 1 AS a; SELECT 1 AS a, 2 AS b"))), ArgumentError);
    runTask(heldController().closeDatabase());
}

TEST_F(DatabaseConnectionTest, ATableHoldsTheSameValuesAsItsRowMapsWhereTextsRepeat)
{
    // Short texts that repeat are shared between rows; every row must still read its own
    // value, whatever comes before it: repeats, near misses, long texts, other kinds.
    const auto db = runTask(heldController().database());
    const QString sql = QStringLiteral(
        "WITH v(a, b) AS (VALUES ('null', 1), ('null', 'null'), ('nul', x'6e756c6c'), ('', NULL), ('null ', 2.5),"
        " ('Ünïcode €', 'Ünïcode €'), ('%1', '%1'), ('%1', '%1x'), ('000000', '000000'), ('null', '')) SELECT a, b FROM v")
                            .arg(QString(40, QLatin1Char('y')));
    const SqlTable table = runTask(db->rawTable(sql));
    const SqlRows rows = runTask(db->rawQuery(sql));
    ASSERT_EQ(table.rowCount(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (const QString& column : {u"a"_qs, u"b"_qs}) {
            SCOPED_TRACE(QStringLiteral("row %1, %2").arg(r).arg(column).toStdString());
            const QVariant fromTable = table.value(r, column);
            const QVariant fromMap = rows[r].value(column);
            EXPECT_EQ(fromTable.typeId(), fromMap.typeId());
            EXPECT_EQ(fromTable, fromMap);
        }
    }
    runTask(heldController().closeDatabase());
}

namespace {

// The rows a reader is handed, one table of one row each, kept as plain values.
QCoro::Task<void> keepRowsRead(SqliteTransaction& transaction, QString sql, QList<QVariantList>& kept,
                               QStringList& columns, int throwAtRow)
{
    co_await transaction.readRows(std::move(sql), sqlArgs(2), [&kept, &columns, throwAtRow](const SqlTable& row) {
        if (kept.size() == throwAtRow) {
            throw FormatError(QStringLiteral("a bad row"));
        }
        columns = row.columns;
        EXPECT_EQ(row.rowCount(), 1);
        kept.append(row.values);
    });
}

} // namespace

TEST_F(DatabaseConnectionTest, RowsReadAsTheyAreSteppedHoldWhatTheirTableHolds)
{
    const auto db = runTask(heldController().database());
    const QString sql = QStringLiteral(
        "WITH v(a, b) AS (VALUES ('null', 1), ('null', 'null'), ('', NULL), ('%1', 2.5), ('%1', x'6e756c6c'),"
        " ('null', '')) SELECT a, b FROM v WHERE ?")
                            .arg(QString(40, QLatin1Char('y')));
    const SqlTable table = runTask(db->rawTable(sql, sqlArgs(2)));
    QList<QVariantList> kept;
    QStringList columns;
    runTask(db->transaction<void>([&](SqliteTransaction& txn) { return keepRowsRead(txn, sql, kept, columns, -1); },
                                  TransactionMode::deferred));
    EXPECT_EQ(columns, table.columns);
    ASSERT_EQ(kept.size(), table.rowCount());
    for (qsizetype r = 0; r < kept.size(); ++r) {
        ASSERT_EQ(kept[r].size(), 2);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(QStringLiteral("row %1, column %2").arg(r).arg(c).toStdString());
            EXPECT_EQ(kept[r][c].typeId(), table.value(r, c).typeId());
            EXPECT_EQ(kept[r][c], table.value(r, c));
        }
    }
    // A reader that throws ends the transaction with its error; the connection goes on.
    kept.clear();
    EXPECT_THROW(runTask(db->transaction<void>(
                     [&](SqliteTransaction& txn) { return keepRowsRead(txn, sql, kept, columns, 3); })),
                 FormatError);
    EXPECT_EQ(kept.size(), 3);
    EXPECT_EQ(runTask(db->rawTable(sql, sqlArgs(2))).rowCount(), table.rowCount());
    runTask(heldController().closeDatabase());
}

} // namespace
