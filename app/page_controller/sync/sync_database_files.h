#pragma once

#include "app/database_controller/sql_executor.h"

#include <QString>

// The files a sync run makes of the library database: the snapshot it publishes, the
// backend copy it checks and compares, and the MD5 that tells whether either changed.
// Each file is opened on a connection of its own, never on the live one.
class SyncDatabaseFiles {
public:
    static constexpr int schemaVersion = 51;

    // A consistent copy of the live database at `snapshotPath` (VACUUM INTO on the live
    // connection, so a write committing meanwhile is either wholly in it or not at all),
    // without local-folder mount data and without stored file passwords.
    static QCoro::Task<> writeSnapshot(QString snapshotPath);
    // Deletes the rows of "local_folder" mounts and the local-only sort settings, and
    // clears the `filePassword` columns: none of it may leave this device.
    static QCoro::Task<> removeLocalFolderData(QString path);
    static void deleteFile(const QString& path);

    // Lower-case hexadecimal MD5 of the whole file, read in pieces; empty when unreadable.
    static QString fileMd5(const QString& path);

    // Empty when SQLite's quick check finds the file whole; otherwise what is wrong with
    // it, as SQLite says it ("file is not a database", the first problem it lists).
    static QCoro::Task<QString> damageOf(QString path);
    // The number of `Books` rows of the file.
    static QCoro::Task<qint64> bookCount(QString path);

    // SQLite's user_version of the file; 0 when never set.
    static QCoro::Task<int> readSchemaVersion(QString path);
    // Brings an older file to the current schema in one transaction; a failing step
    // leaves it at its old version.
    static QCoro::Task<> upgradeToCurrentSchema(QString path);

    // The `Books` rows whose `book_id` only the first, or only the second, file holds.
    struct Comparison {
        SqlRows onlyInFirst;
        SqlRows onlyInSecond;
    };
    static QCoro::Task<Comparison> compareBooks(QString firstPath, QString secondPath);
    // Every `StreamBooks` row of the file, read on a connection closed afterwards.
    static QCoro::Task<SqlRows> streamBookRows(QString path);
};
