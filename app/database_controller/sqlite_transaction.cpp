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
