#pragma once

#include "app/database_controller/sql_batch.h"
#include "app/database_controller/sql_executor.h"

#include <memory>

class SqliteDatabase;

// The statements of one running transaction. They go to the connection ahead of
// everything that waits for the transaction to end. Using it after the end fails.
class SqliteTransaction : public SqlExecutor {
public:
    explicit SqliteTransaction(std::shared_ptr<SqliteDatabase> database) : database_(std::move(database)) {}

    QCoro::Task<QList<SqlResult>> run(QList<SqlStatement> statements) override;
    // Runs the batch's statements inside this transaction.
    QCoro::Task<QList<SqlResult>> commitBatch(SqlBatch batch);

    void end() { ended_ = true; }

private:
    std::shared_ptr<SqliteDatabase> database_;
    bool ended_ = false;
};
