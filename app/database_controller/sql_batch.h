#pragma once

#include "app/database_controller/sql_executor.h"

// Statements collected and then run in one request. Committed on a connection, the batch
// runs inside a transaction of its own; on a transaction, inside that one.
class SqlBatch {
public:
    void execute(QString sql, QVariantList arguments = {});
    void rawUpdate(QString sql, QVariantList arguments = {});
    void insert(const QString& table, const SqlValues& values, ConflictAlgorithm conflict = ConflictAlgorithm::none);
    void update(const QString& table, const SqlValues& values, const QString& where, const QVariantList& whereArguments,
                ConflictAlgorithm conflict = ConflictAlgorithm::none);
    void deleteRows(const QString& table, const QString& where, const QVariantList& whereArguments);

    bool isEmpty() const { return statements_.isEmpty(); }
    const QList<SqlStatement>& statements() const { return statements_; }

private:
    QList<SqlStatement> statements_;
};
