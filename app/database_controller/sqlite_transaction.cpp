/*
 * Forwards a transaction's statements to its connection by the path that skips waiting requests,
 * and nests savepoints within it.
 */
#include "app/database_controller/sqlite_transaction.h"

#include "app/database_controller/sqlite_database.h"
#include "platform/tarvo_error.h"

QCoro::Task<QList<SqlResult>> SqliteTransaction::run(QList<SqlStatement> statements)
{
    if (ended_) {
        throw StateError(QStringLiteral("Transaction has already ended"));
    }
    co_return co_await database_->sendFromTransaction(std::move(statements));
}

QCoro::Task<QList<SqlResult>> SqliteTransaction::commitBatch(SqlBatch batch)
{
    co_return co_await run(batch.statements());
}

QCoro::Task<void> SqliteTransaction::savepoint(std::function<QCoro::Task<void>()> body)
{
    const QString name = QStringLiteral("step_") + QString::number(++savepoints_);
    co_await execute(QStringLiteral("SAVEPOINT ") + name);
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    // C++ forbids co_await inside a catch handler, so the error is carried out here and rethrown
    // after the undo.
    if (failure) {
        co_await execute(QStringLiteral("ROLLBACK TO ") + name);
        // ROLLBACK TO undoes the statements but leaves the savepoint open; RELEASE removes it.
        co_await execute(QStringLiteral("RELEASE ") + name);
        std::rethrow_exception(failure);
    }
    co_await execute(QStringLiteral("RELEASE ") + name);
}
