/*
 * Gives tests their own way into a SQLite file, apart from the controller's connection. Each exec
 * or rows call opens the file, runs the SQL and closes it again, so no handle outlives a call;
 * scalar, dumpSchema and columnOrder are built on rows. Failing to open a file or compile a query
 * is recorded as a test failure and not thrown, so the caller goes on with an empty result. The
 * fixture closes the controller and deletes the library file around each test.
 */
#include "tests/app/database_controller/database_test_support.h"

#include "app/database_controller/database_controller.h"
#include "tests/support/async_test.h"

#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

namespace dbtest {

namespace {

struct Handle {
    sqlite3* db = nullptr;
    explicit Handle(const QString& path)
    {
        if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path.toStdString();
        }
    }
    // SQLite normally hands back a handle even when opening fails, so it is closed on that path
    // too; closing a null handle does nothing.
    ~Handle() { sqlite3_close(db); }
};

// Makes SQL comparable whatever its layout, so a statement spread over indented lines equals the
// same one on a single line. White space inside quoted literals shrinks as well.
QString collapse(QString sql)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return sql.replace(space, QStringLiteral(" ")).trimmed();
}

} // namespace

void exec(const QString& path, const QString& sql)
{
    Handle handle(path);
    char* error = nullptr;
    if (sqlite3_exec(handle.db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << sql.toStdString() << ": " << (error ? error : "");
        // SQLite allocates the message and leaves it to the caller to free.
        sqlite3_free(error);
    }
}

// Runs the first statement in sql; text after it is ignored. Rows are maps keyed by column name,
// so two result columns of one name leave a single entry, and entries are sorted by name, not in
// SELECT order.
QList<QVariantMap> rows(const QString& path, const QString& sql)
{
    Handle handle(path);
    sqlite3_stmt* statement = nullptr;
    QList<QVariantMap> result;
    if (sqlite3_prepare_v2(handle.db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << sql.toStdString() << ": " << sqlite3_errmsg(handle.db);
        return result;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QVariantMap row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            QVariant value;
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER:
                value = static_cast<qlonglong>(sqlite3_column_int64(statement, c));
                break;
            case SQLITE_FLOAT:
                value = sqlite3_column_double(statement, c);
                break;
            // NULL stays an invalid QVariant, so callers can tell it from 0 or empty text with
            // isNull().
            case SQLITE_NULL:
                break;
            default:
                value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
            }
            row.insert(QString::fromUtf8(sqlite3_column_name(statement, c)), value);
        }
        result.append(row);
    }
    sqlite3_finalize(statement);
    return result;
}

// Takes the first entry by column name: SELECT 2 AS b, 1 AS a gives 1. Without a row the result is
// an invalid QVariant.
QVariant scalar(const QString& path, const QString& sql)
{
    const auto result = rows(path, sql);
    return result.isEmpty() || result.front().isEmpty() ? QVariant() : result.front().first();
}

SchemaDump dumpSchema(const QString& path)
{
    SchemaDump dump;
    for (const auto& row : rows(path, QStringLiteral("SELECT type, name, sql FROM sqlite_master"))) {
        const QString type = row.value(QStringLiteral("type")).toString();
        const QString name = row.value(QStringLiteral("name")).toString();
        // SQLite reserves this prefix for its own objects, such as sqlite_sequence and automatic
        // indices.
        if (name.startsWith(QStringLiteral("sqlite_"))) {
            continue;
        }
        if (type == QStringLiteral("index")) {
            dump.indices.insert(name, collapse(row.value(QStringLiteral("sql")).toString()));
        } else if (type == QStringLiteral("trigger")) {
            dump.triggers.insert(name, collapse(row.value(QStringLiteral("sql")).toString()));
        } else if (type == QStringLiteral("table")) {
            QStringList columns;
            for (const auto& column : rows(path, QStringLiteral("PRAGMA table_info(\"%1\")").arg(name))) {
                columns.append(QStringList{column.value(QStringLiteral("name")).toString(),
                                           column.value(QStringLiteral("type")).toString(),
                                           column.value(QStringLiteral("notnull")).toString(),
                                           column.value(QStringLiteral("dflt_value")).toString(),
                                           column.value(QStringLiteral("pk")).toString()}
                                   .join(QLatin1Char('|')));
            }
            // Sorted so that files whose columns were added in a different order still compare
            // equal; columnOrder keeps the real order.
            columns.sort();
            dump.tables.insert(name, columns);
        }
    }
    return dump;
}

QStringList columnOrder(const QString& path, const QString& table)
{
    QStringList names;
    for (const auto& column : rows(path, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) {
        names.append(column.value(QStringLiteral("name")).toString());
    }
    return names;
}

QString fixturePath(const QString& name)
{
    return QStringLiteral(TARVO_TEST_FIXTURES) + QStringLiteral("/database/") + name;
}

void copyFixture(const QString& name, const QString& to)
{
    // QFile::copy does not overwrite an existing file.
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(fixturePath(name), to)) << name.toStdString();
    // The copy takes over the source's permissions, so a read-only fixture would yield a database
    // that cannot be written.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

void DatabaseTest::SetUp()
{
    // Closing comes before removing, since some platforms refuse to delete an open file.
    runTask(DatabaseController::instance().closeDatabase());
    QFile::remove(path());
}

void DatabaseTest::TearDown()
{
    runTask(DatabaseController::instance().closeDatabase());
    QFile::remove(path());
}

QString DatabaseTest::path() const
{
    return DatabaseController::databasePath();
}

} // namespace dbtest
