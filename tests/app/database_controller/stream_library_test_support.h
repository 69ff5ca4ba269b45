#pragma once

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/stream_book.h"
#include "tests/app/database_controller/database_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/sqlite_cli.h"

using StreamOps = DatabaseControllerStreamLibraryOperations;

// A library file made by the project's migrations, with stream rows written by the
// operations or, in bulk, by the sqlite3 shell.
class StreamLibraryTest : public dbtest::DatabaseTest {
protected:
    void SetUp() override
    {
        dbtest::DatabaseTest::SetUp();
        db = runTask(DatabaseController::instance().database());
    }

    // A complete placeholder row of a file, as a scan builds it.
    static StreamBook placeholder(const QString& key, qint64 mountId, const QString& path = {})
    {
        StreamBook book;
        book.uniqueId = key;
        book.mountId = mountId;
        book.name = key;
        book.remotePath = path.isEmpty() ? QStringLiteral("/") + key + QStringLiteral(".epub") : path;
        book.type = QStringLiteral("epub");
        book.joinTime = QStringLiteral("2024-1-1-0:0:0");
        book.metadataStatus = QStringLiteral("pending");
        return book;
    }
    qint64 insert(const StreamBook& book) { return runTask(StreamOps::insertStreamBook(book.toMap())).value_or(0); }
    qint64 insert(const QString& key, qint64 mountId, const QString& path = {})
    {
        return insert(placeholder(key, mountId, path));
    }

    void sql(const QString& text) { runTask(db->execute(text)); }
    // Many statements at once, through the shell, as another program would write them.
    void shell(const QString& text) { sqliteCli(path(), text); }
    QVariant value(const QString& text) { return dbtest::scalar(path(), text); }
    qlonglong count(const QString& where) { return value(QStringLiteral("SELECT COUNT(*) FROM ") + where).toLongLong(); }

    std::shared_ptr<SqliteDatabase> db;
};
