#include "app/database_controller/database_controller.h"
#include "platform/tarvo_error.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/support/async_test.h"

#include <QThread>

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

TEST_F(DatabaseConnectionTest, AReadHandsEachRowOnTheDatabaseThreadAsItsRowMapHasIt)
{
    const auto db = runTask(heldController().database());
    runTask(db->execute(QStringLiteral("CREATE TABLE t (k INTEGER, a, b)")));
    runTask(db->execute(QStringLiteral(
        "INSERT INTO t VALUES (1, 'null', 1), (2, 'null', 'null'), (3, 'nul', x'6e756c6c'), (4, '', NULL),"
        " (5, 'null ', 2.5), (6, 'Ünïcode €', 'Ünïcode €'), (7, '%1', '%1x'), (8, 'null', '')")
                                .arg(QString(40, QLatin1Char('y'))))));
    const SqlRows rows = runTask(db->rawQuery(QStringLiteral("SELECT * FROM t WHERE k > ?"), sqlArgs(1)));
    QList<QVariantMap> read;
    bool elsewhere = true;
    const QThread* caller = QThread::currentThread();
    runTask(db->readTable(
        QStringLiteral("t"),
        [&](const SqlTable& row) {
            elsewhere = elsewhere && QThread::currentThread() != caller;
            EXPECT_EQ(row.rowCount(), 1);
            QVariantMap values;
            for (const QString& column : row.columns) {
                values.insert(column, row.value(0, column));
            }
            read.append(values);
        },
        QStringLiteral("k > ?"), sqlArgs(1)));
    EXPECT_TRUE(elsewhere);
    ASSERT_EQ(read.size(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (const QString& column : {u"k"_qs, u"a"_qs, u"b"_qs}) {
            SCOPED_TRACE(QStringLiteral("row %1, %2").arg(r).arg(column).toStdString());
            EXPECT_EQ(read[r].value(column).typeId(), rows[r].value(column).typeId());
            EXPECT_EQ(read[r].value(column), rows[r].value(column));
        }
    }
    // A reader's error ends the read and comes back to the caller; the connection goes on.
    int handed = 0;
    EXPECT_THROW(runTask(db->readTable(QStringLiteral("t"),
                                       [&handed](const SqlTable&) {
                                           if (++handed == 3) {
                                               throw FormatError(QStringLiteral("bad row"));
                                           }
                                       })),
                 FormatError);
    EXPECT_EQ(handed, 3);
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM t"))).front().value(u"n"_qs).toInt(), 8);
    runTask(heldController().closeDatabase());
}

} // namespace
