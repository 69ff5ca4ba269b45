#pragma once

#include "app/database_controller/sql_executor.h"

#include <QString>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

class SqliteDatabase;
class SqliteTransaction;

// The table copies of a merge from the server, on the merge's transaction: the settings
// tables (colour themes, text rules, stream sort settings) with their fallbacks, and the
// library tables item by item, each in a savepoint of its own.
class SyncTableImports {
public:
    static QCoro::Task<> importAppColorThemesFromCloud(SqliteTransaction& txn, QString cloudPath);
    static QCoro::Task<> importNativeTextRulesFromCloud(SqliteTransaction& txn, QString cloudPath);
    static QCoro::Task<> importStreamSortSettingsFromCloud(SqliteTransaction& txn, QString cloudPath);
    // Copies every row of `table` with "replace" on conflicts, in a savepoint. A failure is
    // logged; it ends the merge only for the five series tables.
    using RowTransformer = std::function<SqlRow(SqlRow)>;
    static QCoro::Task<> migrateTableData(SqliteDatabase& source, QString table, SqliteTransaction& target,
                                          RowTransformer rowTransformer = {});
    // Clears the tables (children first) and copies the server's rows (parents first),
    // all in one savepoint; `where` limits both. A failed copy rolls the item back,
    // keeping the local rows, and is logged; it ends the merge for the series tables.
    static QCoro::Task<> clearAndCopyTables(SqliteTransaction& txn, SqliteDatabase& cloud, QStringList clears,
                                            QStringList copies, QString where = {}, RowTransformer rowTransformer = {});
};
