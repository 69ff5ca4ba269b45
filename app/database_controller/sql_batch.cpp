/*
 * Collects statements in call order without touching a connection: raw texts are stored with their
 * arguments, while table operations are turned into SQL at once by SqlExecutor's static builders,
 * so an update without columns throws during collection and adds nothing to the batch.
 */
#include "app/database_controller/sql_batch.h"

void SqlBatch::execute(QString sql, QVariantList arguments)
{
    statements_.append({SqlStatement::Kind::execute, std::move(sql), std::move(arguments)});
}

void SqlBatch::rawUpdate(QString sql, QVariantList arguments)
{
    statements_.append({SqlStatement::Kind::update, std::move(sql), std::move(arguments)});
}

void SqlBatch::insert(const QString& table, const SqlValues& values, ConflictAlgorithm conflict)
{
    statements_.append(SqlExecutor::insertStatement(table, values, conflict));
}

void SqlBatch::update(const QString& table, const SqlValues& values, const QString& where,
                      const QVariantList& whereArguments, ConflictAlgorithm conflict)
{
    statements_.append(SqlExecutor::updateStatement(table, values, where, whereArguments, conflict));
}

void SqlBatch::deleteRows(const QString& table, const QString& where, const QVariantList& whereArguments)
{
    statements_.append(SqlExecutor::deleteStatement(table, where, whereArguments));
}
