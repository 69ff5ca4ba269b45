#pragma once

#include "app/database_controller/sql_batch.h"
#include "app/database_controller/sql_executor.h"

#include <functional>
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
    // Steps a query on the database thread and hands each row, there and then, to `read`
    // as a one-row table (refilled for the next row). What `read` keeps is the result:
    // thousands of rows become their own values as they come, with no table of every row
    // between. `read` runs on the database thread, so it touches only what it owns.
    QCoro::Task<void> readRows(QString sql, QVariantList arguments, std::function<void(const SqlTable&)> read);

    void end() { ended_ = true; }

private:
    std::shared_ptr<SqliteDatabase> database_;
    bool ended_ = false;
};
