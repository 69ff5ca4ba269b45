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

    // Runs `body` in a savepoint of this transaction: when it throws, its statements are
    // undone and the error goes on, while the transaction stays open for the caller.
    QCoro::Task<void> savepoint(std::function<QCoro::Task<void>()> body);

    void end() { ended_ = true; }

private:
    std::shared_ptr<SqliteDatabase> database_;
    bool ended_ = false;
    int savepoints_ = 0;
};
