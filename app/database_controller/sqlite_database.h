#pragma once

#include "app/database_controller/sql_batch.h"
#include "app/database_controller/sql_executor.h"
#include "platform/shared_future.h"

#include <deque>
#include <functional>
#include <memory>

class SqliteTransaction;
class WorkerThread;

namespace detail {
struct SqliteJob;
}

enum class TransactionMode { deferred, immediate, exclusive };

// One connection to one SQLite file. SQLite itself runs on the connection's worker
// thread; every request from the owner's thread is queued there and answered in the
// order issued. While a transaction is open, requests from outside it wait on this side
// and are sent, still in their order, once it has ended.
class SqliteDatabase : public SqlExecutor, public std::enable_shared_from_this<SqliteDatabase> {
public:
    // Opens (creating when missing) the file on a new worker thread.
    static QCoro::Task<std::shared_ptr<SqliteDatabase>> open(QString path);
    ~SqliteDatabase() override;

    const QString& path() const { return path_; }
    bool isOpen() const { return !closing_; }

    QCoro::Task<QList<SqlResult>> run(QList<SqlStatement> statements) override;

    // Runs the body in a transaction: committed when it returns, rolled back when it throws.
    template <typename T>
    QCoro::Task<T> transaction(std::function<QCoro::Task<T>(SqliteTransaction&)> body,
                               TransactionMode mode = TransactionMode::immediate);

    QCoro::Task<QList<SqlResult>> commitBatch(SqlBatch batch);

    // Ends the connection after every request already issued; later requests fail.
    QCoro::Task<void> close();

private:
    friend class SqliteTransaction;
    explicit SqliteDatabase(QString path);

    QCoro::Task<void> runTransaction(std::function<QCoro::Task<void>(SqliteTransaction&)> body, TransactionMode mode);
    template <typename T>
    static QCoro::Task<void> storeResult(std::function<QCoro::Task<T>(SqliteTransaction&)>& body,
                                         SqliteTransaction& transaction, std::optional<T>& out);

    // Sends straight to the worker, bypassing the wait for a running transaction.
    SharedFuture<QList<SqlResult>> send(std::shared_ptr<detail::SqliteJob> job);
    // Sends when no transaction is running, else queues behind it.
    SharedFuture<QList<SqlResult>> sendInOrder(std::shared_ptr<detail::SqliteJob> job);
    SharedFuture<QList<SqlResult>> sendFromTransaction(QList<SqlStatement> statements);
    SharedFuture<void> acquireTransactionTurn();
    void releaseTransactionTurn();
    void receive(const QVariant& message);
    void failInFlight(const QString& reason);

    QString path_;
    std::unique_ptr<WorkerThread> worker_;
    std::deque<std::shared_ptr<detail::SqliteJob>> inFlight_;
    bool transactionRunning_ = false;
    // Requests and transactions waiting for the running transaction to end, in order.
    std::deque<std::function<void()>> waiting_;
    bool closing_ = false;
    SharedFuture<void> closed_;
};

template <typename T>
QCoro::Task<void> SqliteDatabase::storeResult(std::function<QCoro::Task<T>(SqliteTransaction&)>& body,
                                              SqliteTransaction& transaction, std::optional<T>& out)
{
    out.emplace(co_await body(transaction));
}

template <typename T>
QCoro::Task<T> SqliteDatabase::transaction(std::function<QCoro::Task<T>(SqliteTransaction&)> body, TransactionMode mode)
{
    if constexpr (std::is_void_v<T>) {
        co_await runTransaction(std::move(body), mode);
    } else {
        std::optional<T> result;
        co_await runTransaction(
            [&body, &result](SqliteTransaction& transaction) { return storeResult<T>(body, transaction, result); }, mode);
        co_return std::move(*result);
    }
}
