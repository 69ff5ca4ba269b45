#include "app/database_controller/database_factory.h"

#include "app/database_controller/sqlite_transaction.h"

#include <QFileInfo>

namespace {

QCoro::Task<int> readUserVersion(SqliteDatabase& db)
{
    const SqlRows rows = co_await db.rawQuery(QStringLiteral("PRAGMA user_version"));
    co_return rows.isEmpty() ? 0 : static_cast<int>(rows.front().value(QStringLiteral("user_version")).toLongLong());
}

QCoro::Task<void> migrate(SqliteTransaction& transaction, const DatabaseOpenOptions& options, int stored)
{
    // SQLite reports 0 for a file whose version was never set, so 0 selects creation.
    if (stored == 0) {
        if (options.onCreate) {
            co_await options.onCreate(transaction);
        }
    } else if (options.onUpgrade) {
        co_await options.onUpgrade(transaction, stored);
    }
    co_await transaction.execute(QStringLiteral("PRAGMA user_version = ") + QString::number(options.version));
}

} // namespace

QCoro::Task<std::shared_ptr<SqliteDatabase>> DatabaseFactory::openDatabase(QString path, DatabaseOpenOptions options)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    // The map holds weak pointers, so a connection that was released or closed counts as a miss.
    if (auto existing = open_.value(key).lock(); existing && existing->isOpen()) {
        co_return existing;
    }
    std::shared_ptr<SqliteDatabase> db = co_await SqliteDatabase::open(key);
    std::exception_ptr failure;
    try {
        const int stored = co_await readUserVersion(*db);
        if (stored < options.version) {
            co_await db->transaction<void>(
                [&options, stored](SqliteTransaction& transaction) { return migrate(transaction, options, stored); },
                TransactionMode::exclusive);
        }
        if (options.onOpen) {
            co_await options.onOpen(*db);
        }
    } catch (...) {
        // C++ forbids co_await inside a catch block, so the exception is kept and the close
        // happens after it.
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await db->close();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    open_.insert(key, db);
    co_return db;
}

DatabaseFactory& appDatabaseFactory()
{
    static DatabaseFactory factory;
    return factory;
}
