/*
 * Brings settings and library tables from a downloaded backend database into the local one, on a
 * transaction the caller has already begun. Every local replacement or copy sits in a savepoint,
 * so a failed one takes back its own rows and leaves the transaction usable. The settings imports
 * open the backend file themselves and let their failures reach the caller. The library copies
 * work on a source that is already open, log their failures, and pass them on only when a series
 * table is involved.
 */
#include "app/page_controller/sync/sync_table_imports.h"

#include "app/database_controller/settings_table_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/model/app_color_theme.h"
#include "app/model/native_text_rule_settings.h"
#include "app/model/stream_sort_setting.h"
#include "app/service/import_log_service.h"
#include "app/service/main_controller.h"
#include "platform/preferences_store.h"
#include "app/service/stream_sort_store.h"
#include "platform/tarvo_error.h"

namespace {

const QString importsColorThemes = QStringLiteral("AppColorThemes");
const QString importsTextRules = QStringLiteral("NativeTextRuleSettings");
const QString importsSortSettings = QStringLiteral("StreamSortSettings");

// The copies whose failure ends the merge: stream rows and books point into them.
bool importsIsSeriesTable(const QString& table)
{
    static const QStringList series{QStringLiteral("Series"), QStringLiteral("SubSeries"), QStringLiteral("StreamSeries"),
                                    QStringLiteral("StreamSubSeries"), QStringLiteral("StreamBookSeries")};
    return series.contains(table);
}

// Rows that `where` leaves in place can still collide with the new ones, and `conflict` settles
// it: with `ignore` the row already there stays and the new one is skipped.
QCoro::Task<> importsReplaceRows(SqliteTransaction& txn, QString table, QString where, QVariantList arguments,
                                 QList<QVariantMap> rows, ConflictAlgorithm conflict)
{
    co_await txn.deleteRows(table, where, arguments);
    for (const QVariantMap& row : rows) {
        co_await txn.insert(table, sqlValuesFromMap(row), conflict);
    }
}

// One replacement in a savepoint of the merge's transaction.
QCoro::Task<> importsReplaceInSavepoint(SqliteTransaction& txn, QString table, QString where, QVariantList arguments,
                                        QList<QVariantMap> rows, ConflictAlgorithm conflict = ConflictAlgorithm::none)
{
    // Capturing the reference with [=] would try to copy the transaction object itself; the
    // pointer keeps the lambda on the caller's transaction.
    SqliteTransaction* on = &txn;
    // Named first: g++ 12 mishandles a lambda converted at a coroutine call.
    const std::function<QCoro::Task<>()> replace = [=]() {
        return importsReplaceRows(*on, table, where, arguments, rows, conflict);
    };
    co_await txn.savepoint(replace);
}

// Every row of the source table (those matching `where`), in one batch, "replace" on
// conflicts. The columns are the source's own: a column the target lacks fails it. Rows
// of the same columns share one statement text, which the connection prepares once.
QCoro::Task<> importsCopyRows(SqliteDatabase& source, QString table, SqliteTransaction& target, QString where,
                              SyncTableImports::RowTransformer rowTransformer)
{
    // `where` is pasted in as SQL text with no bound arguments, so it has to be a finished
    // condition with its values already in it.
    const QString filter = where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where;
    const SqlTable rows = co_await source.rawTable(QStringLiteral("SELECT * FROM ") + quoteSqlIdentifier(table) + filter);
    const qsizetype count = rows.rowCount();
    // An empty source table sends nothing to the target. Rows already there stay unless the caller
    // cleared them, as importsClearAndCopy() does.
    if (count == 0) {
        co_return;
    }
    const qsizetype width = rows.columns.size();
    QList<SqlStatement> statements;
    statements.reserve(count);
    QStringList lastColumns;
    QString lastSql;
    for (qsizetype r = 0; r < count; ++r) {
        SqlValues values;
        if (rowTransformer) {
            // A transformer works on rows keyed by column name and may drop, add or rename
            // columns, so the column list is taken from what it returns, row by row. Without one,
            // the values go straight over in the source's column order and no map is built.
            SqlRow row;
            for (qsizetype c = 0; c < width; ++c) {
                row.insert(rows.columns[c], rows.value(r, int(c)));
            }
            values = sqlValuesFromMap(rowTransformer(row));
        } else {
            values.reserve(width);
            for (qsizetype c = 0; c < width; ++c) {
                values.append({rows.columns[c], rows.value(r, int(c))});
            }
        }
        QStringList columns;
        QVariantList arguments;
        columns.reserve(values.size());
        arguments.reserve(values.size());
        for (const auto& [column, value] : values) {
            columns.append(column);
            arguments.append(value);
        }
        // Only the last column list is remembered. 500 rows with the same columns build the text
        // once; rows whose columns alternate A, B, A build it three times, which costs time but
        // gives the same result.
        if (lastSql.isEmpty() || columns != lastColumns) {
            lastSql = SqlExecutor::insertStatement(table, values, ConflictAlgorithm::replace).sql;
            lastColumns = columns;
        }
        // The arguments were collected in the order of `columns`, the same order the statement was
        // built from; sorting or filtering one without the other would put values into the wrong
        // columns.
        statements.append({SqlStatement::Kind::insert, lastSql, std::move(arguments)});
    }
    co_await target.run(std::move(statements));
}

QCoro::Task<> importsClearAndCopy(SqliteTransaction& txn, SqliteDatabase& cloud, QStringList clears, QStringList copies,
                                  QString where, SyncTableImports::RowTransformer rowTransformer, QString* failedTable)
{
    // One filter serves every table in both lists, so each of them must have the columns it names.
    const QString filter = where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where;
    // The name is stored before each statement runs, because after an exception it is all the
    // caller has to tell which table failed.
    for (const QString& table : clears) {
        *failedTable = table;
        co_await txn.execute(QStringLiteral("DELETE FROM ") + quoteSqlIdentifier(table) + filter);
    }
    // Copying starts after every table is cleared. Clearing and copying table by table could let a
    // later delete take rows that were just copied, for instance through a cascading foreign key.
    for (const QString& table : copies) {
        *failedTable = table;
        co_await importsCopyRows(cloud, table, txn, where, rowTransformer);
    }
}

QCoro::Task<> importsLogCopyFailure(QString table, QString source, std::exception_ptr failure)
{
    co_await ImportLogService::instance().addLog(QStringLiteral("migrateTableData"),
                                                 QStringLiteral("table=") + table + QStringLiteral(", source=") + source +
                                                     QStringLiteral(", error=") + errorText(failure));
}

} // namespace

namespace {

// There is no fallback from the device here, unlike the other two settings tables: an empty
// backend table simply gives an empty replacement list.
QCoro::Task<> importsColorThemesBody(SqliteTransaction& txn, SqliteDatabase& cloudDb)
{
    SqliteDatabase* cloud = &cloudDb;
    const SqlRows rows = co_await cloud->query(importsColorThemes);
    QList<QVariantMap> themes;
    for (const SqlRow& row : rows) {
        // All rows pass through the model before the savepoint begins, so one that cannot be read
        // ends the import with the local themes still in place.
        themes.append(AppColorTheme::fromMap(row).toMap());
    }
    co_await importsReplaceInSavepoint(txn, importsColorThemes, QString(), QVariantList(), themes);
}

// The number of backend rows decides the direction: none writes this device's rules into the
// backend copy, one replaces the local row, and more than one throws before anything local
// changes.
QCoro::Task<> importsTextRulesBody(SqliteTransaction& txn, SqliteDatabase& cloudDb)
{
    SqliteDatabase* cloud = &cloudDb;
    const SqlRows rows = co_await cloud->query(importsTextRules);
    if (rows.isEmpty()) {
        // The backend copy gets this device's rules (the older preference keys when
        // the table has none yet); the local ones stay as they are.
        const SqlRows local = co_await txn.query(importsTextRules);
        std::optional<NativeTextRuleSettings> settings;
        if (!local.isEmpty()) {
            settings = NativeTextRuleSettings::fromMap(local.front());
        } else {
            PreferencesStore& preferences = MainController::cachedPrefs();
            // "[]" is an empty JSON list, so a device that never set the older keys contributes no
            // rules rather than an unreadable value.
            const QString empty = QStringLiteral("[]");
            settings.emplace(preferences.getString(NativeTextRuleSettings::rulesKey).value_or(empty),
                             preferences.getString(NativeTextRuleSettings::enabledKey).value_or(empty));
        }
        // This goes through the backend copy's own connection, outside `txn`; rolling back the
        // merge does not take it back.
        co_await cloud->insert(importsTextRules, sqlValuesFromMap(settings->toMap()));
    } else {
        if (rows.size() > 1) {
            throw FormatError(QStringLiteral("The backend copy has more than one text rule row"));
        }
        const NativeTextRuleSettings settings = NativeTextRuleSettings::fromMap(rows.front());
        const QList<QVariantMap> replacement{settings.toMap()};
        co_await importsReplaceInSavepoint(txn, importsTextRules, QString(), QVariantList(), replacement);
    }
}

// Works in either direction like the text rules, but with many rows, one of which must have the
// scope "global".
QCoro::Task<> importsSortSettingsBody(SqliteTransaction& txn, SqliteDatabase& cloudDb)
{
    SqliteDatabase* cloud = &cloudDb;
    const SqlRows rows = co_await cloud->query(importsSortSettings);
    if (rows.isEmpty()) {
        // The backend copy gets this device's synced rows, with the global one from the
        // older preference keys while the table has none.
        const SqlRows local = co_await txn.query(importsSortSettings, QStringLiteral("local_only = 0"));
        QList<StreamSortSetting> settings;
        bool hasGlobal = false;
        for (const SqlRow& row : local) {
            settings.append(StreamSortSetting::fromMap(row));
            hasGlobal = hasGlobal || settings.back().scopeId() == QLatin1String("global");
        }
        // The branch below refuses a backend copy without a "global" row, so one is always put in
        // here; otherwise the next import of this copy would fail.
        if (!hasGlobal) {
            // Inside the merge's transaction: the table is read above, the keys here; a
            // read through the store would wait on this transaction.
            settings.prepend(StreamSortStore::legacyGlobal(MainController::cachedPrefs()));
        }
        for (const StreamSortSetting& setting : settings) {
            co_await cloud->insert(importsSortSettings, sqlValuesFromMap(setting.toMap()));
        }
    } else {
        // Each row is checked and converted before the savepoint, so a local-only row or a missing
        // "global" throws while the local table is still untouched.
        bool hasGlobal = false;
        QList<QVariantMap> settings;
        for (const SqlRow& row : rows) {
            const StreamSortSetting setting = StreamSortSetting::fromMap(row);
            if (setting.localOnly()) {
                throw FormatError(QStringLiteral("Invalid synced stream sorting"));
            }
            hasGlobal = hasGlobal || setting.scopeId() == QLatin1String("global");
            settings.append(setting.toMap());
        }
        if (!hasGlobal) {
            throw FormatError(QStringLiteral("Invalid synced stream sorting"));
        }
        // A scope that is local-only here keeps its local row.
        co_await importsReplaceInSavepoint(txn, importsSortSettings, QStringLiteral("local_only = ?"), sqlArgs(0),
                                           settings, ConflictAlgorithm::ignore);
    }
}

// The settings imports read the backend copy on a connection of their own, closed when
// they end, also on a failure, which then goes on unchanged.
using ImportsBody = std::function<QCoro::Task<>(SqliteDatabase&)>;

QCoro::Task<> importsOnOwnConnection(QString cloudPath, ImportsBody body)
{
    // Opened outside the try: if this throws there is no connection to close yet.
    std::shared_ptr<SqliteDatabase> cloud = co_await SqliteDatabase::open(cloudPath);
    // A co_await is not allowed inside a catch block, so the exception is kept here until the
    // connection has been closed and is thrown again after that.
    std::exception_ptr failure;
    try {
        co_await body(*cloud);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await cloud->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

QCoro::Task<> SyncTableImports::importAppColorThemesFromCloud(SqliteTransaction& txn, QString cloudPath)
{
    SqliteTransaction* on = &txn;
    // The lambda holds just a pointer to the transaction, so it must not outlive this call;
    // awaiting the next line to its end sees to that.
    const ImportsBody body = [on](SqliteDatabase& cloud) { return importsColorThemesBody(*on, cloud); };
    co_await importsOnOwnConnection(cloudPath, body);
}

QCoro::Task<> SyncTableImports::importNativeTextRulesFromCloud(SqliteTransaction& txn, QString cloudPath)
{
    SqliteTransaction* on = &txn;
    const ImportsBody body = [on](SqliteDatabase& cloud) { return importsTextRulesBody(*on, cloud); };
    co_await importsOnOwnConnection(cloudPath, body);
}

QCoro::Task<> SyncTableImports::importStreamSortSettingsFromCloud(SqliteTransaction& txn, QString cloudPath)
{
    SqliteTransaction* on = &txn;
    const ImportsBody body = [on](SqliteDatabase& cloud) { return importsSortSettingsBody(*on, cloud); };
    co_await importsOnOwnConnection(cloudPath, body);
}

// Nothing is cleared first: local rows whose keys the source lacks stay, and rows with the same
// key are replaced.
QCoro::Task<> SyncTableImports::migrateTableData(SqliteDatabase& source, QString table, SqliteTransaction& target,
                                                      RowTransformer rowTransformer)
{
    std::exception_ptr failure;
    try {
        SqliteTransaction* on = &target;
        SqliteDatabase* from = &source;
        // The table name and transformer are captured by value, while source and target are
        // captured as pointers and have to live until the savepoint ends.
        const std::function<QCoro::Task<>()> copy = [on, from, table, rowTransformer]() {
            return importsCopyRows(*from, table, *on, QString(), rowTransformer);
        };
        co_await target.savepoint(copy);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    co_await importsLogCopyFailure(table, source.path(), failure);
    // The savepoint has already been rolled back here. A failed "StreamSeries" therefore stops the
    // merge, while a table outside the series list keeps its earlier local rows and the merge goes
    // on.
    if (importsIsSeriesTable(table)) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> SyncTableImports::clearAndCopyTables(SqliteTransaction& txn, SqliteDatabase& cloud, QStringList clears,
                                                        QStringList copies, QString where, RowTransformer rowTransformer)
{
    std::exception_ptr failure;
    QString failedTable;
    // Points into this coroutine's frame, which stays alive while the savepoint is awaited, so the
    // name can still be read after the failure.
    QString* failedAt = &failedTable;
    SqliteTransaction* on = &txn;
    SqliteDatabase* from = &cloud;
    try {
        const std::function<QCoro::Task<>()> item = [on, from, clears, copies, where, rowTransformer, failedAt]() {
            return importsClearAndCopy(*on, *from, clears, copies, where, rowTransformer, failedAt);
        };
        co_await txn.savepoint(item);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // The item is rolled back: the local rows stay rather than an emptied table.
    co_await importsLogCopyFailure(failedTable, cloud.path(), failure);
    // The whole item is judged, not the table that failed. If `clears` names "StreamBookSeries"
    // and the copy of another table breaks, the failure still goes on, because the series rows
    // were rolled back with it.
    for (const QString& table : clears + copies) {
        if (importsIsSeriesTable(table)) {
            std::rethrow_exception(failure);
        }
    }
}
