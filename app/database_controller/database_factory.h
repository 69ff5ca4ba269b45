#pragma once

#include "app/database_controller/sqlite_database.h"

#include <QHash>

#include <functional>
#include <memory>

struct DatabaseOpenOptions {
    int version = 1;
    std::function<QCoro::Task<void>(SqlExecutor&)> onCreate;
    std::function<QCoro::Task<void>(SqlExecutor&, int)> onUpgrade;
    std::function<QCoro::Task<void>(SqlExecutor&)> onOpen;
};

// Opens SQLite files, each on its own worker thread, and keeps at most one open
// connection per file.
class DatabaseFactory {
public:
    // Creates or upgrades the schema in one exclusive transaction when the stored version
    // is below `version`; a file of a newer version is opened as it is, its version kept.
    QCoro::Task<std::shared_ptr<SqliteDatabase>> openDatabase(QString path, DatabaseOpenOptions options);

private:
    QHash<QString, std::weak_ptr<SqliteDatabase>> open_;
};

DatabaseFactory& appDatabaseFactory();
