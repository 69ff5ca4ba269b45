/*
 * Turns the convenience calls into SqlStatement values and passes them to the virtual run, one
 * statement per call, then hands back the one field of the result that the caller wants. The
 * static builders make the INSERT, UPDATE and DELETE texts and are shared with SqlBatch, so direct
 * and batched writes produce the same SQL. Values travel as bound arguments in the order of their
 * question marks, while where and orderBy are pasted in as SQL text.
 */
#include "app/database_controller/sql_executor.h"

#include "platform/tarvo_error.h"

namespace {

// Each clause starts with a space so that it fits straight after INSERT or UPDATE; none adds
// nothing, which leaves the table's own conflict handling in force.
QString conflictClause(ConflictAlgorithm conflict)
{
    switch (conflict) {
    case ConflictAlgorithm::none:
        return {};
    case ConflictAlgorithm::rollback:
        return QStringLiteral(" OR ROLLBACK");
    case ConflictAlgorithm::abort:
        return QStringLiteral(" OR ABORT");
    case ConflictAlgorithm::fail:
        return QStringLiteral(" OR FAIL");
    case ConflictAlgorithm::ignore:
        return QStringLiteral(" OR IGNORE");
    case ConflictAlgorithm::replace:
        return QStringLiteral(" OR REPLACE");
    }
    return {};
}

SqlStatement single(SqlStatement::Kind kind, QString sql, QVariantList arguments)
{
    return SqlStatement{kind, std::move(sql), std::move(arguments)};
}

} // namespace

// An inner quote is doubled so that it does not end the identifier early: a"b becomes "a""b".
QString quoteSqlIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A QVariantMap iterates in key order, so {b: 1, a: 2} gives a first, then b; build SqlValues
// directly where another order matters.
SqlValues sqlValuesFromMap(const QVariantMap& map)
{
    SqlValues values;
    values.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        values.append({it.key(), it.value()});
    }
    return values;
}

QCoro::Task<void> SqlExecutor::execute(QString sql, QVariantList arguments)
{
    co_await run(QList<SqlStatement>() << single(SqlStatement::Kind::execute, std::move(sql), std::move(arguments)));
}

QCoro::Task<SqlRows> SqlExecutor::rawQuery(QString sql, QVariantList arguments)
{
    auto results = co_await run(QList<SqlStatement>() << single(SqlStatement::Kind::query, std::move(sql), std::move(arguments)));
    // One statement was sent, so front() relies on run returning one result for each statement.
    co_return std::move(results.front().rows);
}

QCoro::Task<SqlTable> SqlExecutor::rawTable(QString sql, QVariantList arguments)
{
    auto results = co_await run(QList<SqlStatement>() << single(SqlStatement::Kind::table, std::move(sql), std::move(arguments)));
    co_return std::move(results.front().table);
}

QCoro::Task<int> SqlExecutor::rawUpdate(QString sql, QVariantList arguments)
{
    auto results = co_await run(QList<SqlStatement>() << single(SqlStatement::Kind::update, std::move(sql), std::move(arguments)));
    co_return std::move(results.front().changes);
}

QCoro::Task<qint64> SqlExecutor::rawInsert(QString sql, QVariantList arguments)
{
    auto results = co_await run(QList<SqlStatement>() << single(SqlStatement::Kind::insert, std::move(sql), std::move(arguments)));
    co_return std::move(results.front().insertId);
}

// For table books, where "id = ?", order "name", limit 1 and column id this builds SELECT "id"
// FROM "books" WHERE id = ? ORDER BY name LIMIT 1. Columns are quoted as names, so an expression
// such as count(*) needs rawQuery instead.
QCoro::Task<SqlRows> SqlExecutor::query(QString table, QString where, QVariantList whereArguments, QString orderBy,
                                         std::optional<int> limit, QStringList columns)
{
    QStringList quotedColumns;
    for (const QString& column : columns) {
        quotedColumns.append(quoteSqlIdentifier(column));
    }
    QString sql = QStringLiteral("SELECT ") + (columns.isEmpty() ? QStringLiteral("*") : quotedColumns.join(QStringLiteral(", ")))
        + QStringLiteral(" FROM ") + quoteSqlIdentifier(table);
    if (!where.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where;
    }
    if (!orderBy.isEmpty()) {
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    }
    // A limit of 0 is still written and yields no rows; only an absent limit means all rows.
    if (limit) {
        sql += QStringLiteral(" LIMIT ") + QString::number(*limit);
    }
    co_return co_await rawQuery(std::move(sql), std::move(whereArguments));
}

SqlStatement SqlExecutor::insertStatement(const QString& table, const SqlValues& values, ConflictAlgorithm conflict)
{
    SqlStatement statement;
    statement.kind = SqlStatement::Kind::insert;
    QString sql = QStringLiteral("INSERT") + conflictClause(conflict) + QStringLiteral(" INTO ") + quoteSqlIdentifier(table);
    // SQL has no empty column list, so a row without values is spelled DEFAULT VALUES.
    if (values.isEmpty()) {
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList names;
        QStringList marks;
        // Names, marks and arguments grow in the same pass, which keeps the nth question mark
        // matched with the nth value.
        for (const auto& [column, value] : values) {
            names.append(quoteSqlIdentifier(column));
            marks.append(QStringLiteral("?"));
            statement.arguments.append(value);
        }
        sql += QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
            + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    statement.sql = sql;
    return statement;
}

SqlStatement SqlExecutor::updateStatement(const QString& table, const SqlValues& values, const QString& where,
                                          const QVariantList& whereArguments, ConflictAlgorithm conflict)
{
    // SET with nothing after it is not valid SQL, so this is refused before any text is built.
    if (values.isEmpty()) {
        throw ArgumentError(QStringLiteral("An update needs at least one column"));
    }
    SqlStatement statement;
    statement.kind = SqlStatement::Kind::update;
    QStringList sets;
    for (const auto& [column, value] : values) {
        sets.append(quoteSqlIdentifier(column) + QStringLiteral(" = ?"));
        statement.arguments.append(value);
    }
    statement.sql = QStringLiteral("UPDATE") + conflictClause(conflict) + QLatin1Char(' ') + quoteSqlIdentifier(table)
        + QStringLiteral(" SET ") + sets.join(QStringLiteral(", "));
    if (!where.isEmpty()) {
        statement.sql += QStringLiteral(" WHERE ") + where;
    }
    // Marks are numbered from left to right and SET precedes WHERE, so the where arguments must
    // come last: SET "a" = ?, "b" = ? WHERE id = ? takes a, b, id. A numbered mark such as ?1 in
    // where would therefore refer to the first SET value.
    statement.arguments.append(whereArguments);
    return statement;
}

// Uses the update kind because that is what makes the changed-row count available. An empty where
// deletes every row of the table.
SqlStatement SqlExecutor::deleteStatement(const QString& table, const QString& where, const QVariantList& whereArguments)
{
    SqlStatement statement{SqlStatement::Kind::update, QStringLiteral("DELETE FROM ") + quoteSqlIdentifier(table),
                           whereArguments};
    if (!where.isEmpty()) {
        statement.sql += QStringLiteral(" WHERE ") + where;
    }
    return statement;
}

QCoro::Task<qint64> SqlExecutor::insert(QString table, SqlValues values, ConflictAlgorithm conflict)
{
    auto results = co_await run(QList<SqlStatement>() << insertStatement(table, values, conflict));
    co_return std::move(results.front().insertId);
}

QCoro::Task<int> SqlExecutor::update(QString table, SqlValues values, QString where, QVariantList whereArguments,
                                     ConflictAlgorithm conflict)
{
    auto results = co_await run(QList<SqlStatement>() << updateStatement(table, values, where, whereArguments, conflict));
    co_return std::move(results.front().changes);
}

QCoro::Task<int> SqlExecutor::deleteRows(QString table, QString where, QVariantList whereArguments)
{
    auto results = co_await run(QList<SqlStatement>() << deleteStatement(table, where, whereArguments));
    co_return std::move(results.front().changes);
}

QCoro::Task<QStringList> SqlExecutor::tableColumns(QString table)
{
    const SqlRows rows = co_await rawQuery(QStringLiteral("PRAGMA table_info(") + quoteSqlIdentifier(table) + QLatin1Char(')'));
    QStringList names;
    for (const SqlRow& row : rows) {
        names.append(row.value(QStringLiteral("name")).toString());
    }
    co_return names;
}
