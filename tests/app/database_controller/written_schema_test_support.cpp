#include "tests/app/database_controller/written_schema_test_support.h"

#include "tests/app/database_controller/database_test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace dbtest {

namespace {

// One spelling for SQL texts that mean the same: no quotes, single spaces, none inside
// brackets, no "IF NOT EXISTS".
QString normalizeSql(QString sql)
{
    // The steps depend on their order: the last pattern holds single spaces, so white space must
    // be collapsed before it. For example, CREATE TABLE IF NOT EXISTS "A" ( x , y ) ends as CREATE
    // TABLE A(x, y).
    sql.remove(QLatin1Char('"'));
    sql.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    sql.replace(QRegularExpression(QStringLiteral("\\s*\\(\\s*")), QStringLiteral("("));
    sql.replace(QRegularExpression(QStringLiteral("\\s*\\)")), QStringLiteral(")"));
    sql.replace(QRegularExpression(QStringLiteral("\\s*,\\s*")), QStringLiteral(", "));
    sql.replace(QRegularExpression(QStringLiteral("\\s*;\\s*")), QStringLiteral("; "));
    sql.remove(QRegularExpression(QStringLiteral("IF NOT EXISTS "), QRegularExpression::CaseInsensitiveOption));
    return sql.trimmed();
}

// The bodies of the CHECK constraints of a creation text.
QStringList checksOf(const QString& sql)
{
    QStringList checks;
    static const QRegularExpression check(QStringLiteral("\\bCHECK\\s*\\("), QRegularExpression::CaseInsensitiveOption);
    for (auto it = check.globalMatch(sql); it.hasNext();) {
        const auto match = it.next();
        // The match ends just after the opening bracket, so the count starts at 1 and the loop
        // stops one past the bracket that closes it. For CHECK (a IN (1, 2)) the depth goes 1, 2,
        // 1, 0, and the final - 1 in the length drops the last bracket, leaving a IN(1, 2).
        int depth = 1;
        qsizetype end = match.capturedEnd();
        while (end < sql.size() && depth > 0) {
            depth += sql[end] == QLatin1Char('(') ? 1 : sql[end] == QLatin1Char(')') ? -1 : 0;
            ++end;
        }
        checks.append(normalizeSql(sql.mid(match.capturedEnd(), end - match.capturedEnd() - 1)));
    }
    return checks;
}

// Lists print as one line in a failure.
std::string text(const QStringList& list)
{
    return list.join(QStringLiteral(", ")).toStdString();
}

QString pragma(const char* name, const QString& table)
{
    return QStringLiteral("PRAGMA %1(\"%2\")").arg(QLatin1String(name), table);
}

// The columns that a new file's creation adds after the creating statement.
const QMap<QString, QString>& columnsAddedLast()
{
    static const QMap<QString, QString> added = {
        {QStringLiteral("Books"), QStringLiteral("sub_series_id")},
        {QStringLiteral("Themes"), QStringLiteral("isDefault")},
        {QStringLiteral("CloudMountLibraries"), QStringLiteral("import_metadata_options")},
        {QStringLiteral("StreamBookSeries"), QStringLiteral("sub_series_id")},
    };
    return added;
}

} // namespace

// Relies on the name being the first field of each column entry that schemaShape builds.
QStringList TableShape::columnNames() const
{
    QStringList names;
    for (const QString& column : columns) {
        names.append(column.section(QLatin1Char('|'), 0, 0));
    }
    return names;
}

SchemaShape schemaShape(const QString& path)
{
    SchemaShape shape;
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have no creation text and are
    // left out here; the UNIQUE ones come back through index_list below.
    for (const auto& row : rows(path, QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL"))) {
        const QString type = row.value(QStringLiteral("type")).toString();
        const QString name = row.value(QStringLiteral("name")).toString();
        const QString sql = row.value(QStringLiteral("sql")).toString();
        // Internal tables such as sqlite_sequence do have a creation text, so the query alone does
        // not remove them.
        if (name.startsWith(QStringLiteral("sqlite_"))) {
            continue;
        }
        if (type == QStringLiteral("index")) {
            shape.indices.insert(name, normalizeSql(sql));
        } else if (type == QStringLiteral("trigger")) {
            shape.triggers.insert(name, normalizeSql(sql));
        } else if (type == QStringLiteral("table")) {
            TableShape table;
            for (const auto& column : rows(path, pragma("table_info", name))) {
                // A column n INTEGER NOT NULL DEFAULT 0 becomes n|INTEGER|1|0|0.
                table.columns.append(QStringList{column.value(QStringLiteral("name")).toString(),
                                                 column.value(QStringLiteral("type")).toString(),
                                                 column.value(QStringLiteral("notnull")).toString(),
                                                 column.value(QStringLiteral("dflt_value")).toString(),
                                                 column.value(QStringLiteral("pk")).toString()}
                                         .join(QLatin1Char('|')));
            }
            for (const auto& index : rows(path, pragma("index_list", name))) {
                // Origin "u" marks a UNIQUE constraint. Those from CREATE INDEX are already in
                // shape.indices, and primary keys show in the pk field of the columns.
                if (index.value(QStringLiteral("origin")) != QStringLiteral("u")) {
                    continue;
                }
                QStringList columns;
                for (const auto& info : rows(path, pragma("index_info", index.value(QStringLiteral("name")).toString()))) {
                    columns.append(info.value(QStringLiteral("name")).toString());
                }
                table.uniques.append(columns.join(QStringLiteral(", ")));
            }
            // Only the list of constraints is sorted; the columns within one keep their order, so
            // UNIQUE (a, b) and UNIQUE (b, a) still differ.
            table.uniques.sort();
            for (const auto& key : rows(path, pragma("foreign_key_list", name))) {
                table.foreignKeys.append(QStringLiteral("%1 -> %2(%3) ON DELETE %4")
                                             .arg(key.value(QStringLiteral("from")).toString(),
                                                  key.value(QStringLiteral("table")).toString(),
                                                  key.value(QStringLiteral("to")).toString(),
                                                  key.value(QStringLiteral("on_delete")).toString()));
            }
            table.foreignKeys.sort();
            table.checks = checksOf(sql);
            table.autoincrement = sql.contains(QStringLiteral("AUTOINCREMENT"), Qt::CaseInsensitive);
            shape.tables.insert(name, table);
        }
    }
    return shape;
}

const SchemaShape& writtenSchema()
{
    // Built on the first call and kept for the whole process. If the fixture cannot be read, the
    // failure is recorded in the test that called first and the empty shape is what later callers
    // get.
    static const SchemaShape shape = [] {
        QFile file(QStringLiteral(TARVO_TEST_FIXTURES) + QStringLiteral("/database/schema_v51.sql"));
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read the written schema";
            return SchemaShape{};
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("written.db"));
        exec(path, QString::fromUtf8(file.readAll()));
        // The shape holds copies of everything it read, so it stays valid after the temporary
        // directory is deleted on return.
        return schemaShape(path);
    }();
    return shape;
}

// The result has the form that expectWrittenSchema takes as columnsBefore, so it has to be read
// before an upgrade changes the file.
QMap<QString, QStringList> columnOrders(const QString& path)
{
    QMap<QString, QStringList> orders;
    const SchemaShape shape = schemaShape(path);
    for (auto it = shape.tables.cbegin(); it != shape.tables.cend(); ++it) {
        orders.insert(it.key(), it.value().columnNames());
    }
    return orders;
}

void expectWrittenSchema(const QString& path, const QMap<QString, QStringList>& columnsBefore)
{
    const SchemaShape actual = schemaShape(path);
    const SchemaShape& written = writtenSchema();
    EXPECT_EQ(text(actual.tables.keys()), text(written.tables.keys()));
    for (auto it = written.tables.cbegin(); it != written.tables.cend(); ++it) {
        const QString& name = it.key();
        SCOPED_TRACE(name.toStdString());
        const TableShape& expected = it.value();
        // A table missing from the file gives an empty shape, so its checks fail under its name
        // and the loop goes on to the other tables.
        const TableShape table = actual.tables.value(name);
        QStringList expectedColumns = expected.columns;
        QStringList actualColumns = table.columns;
        // Sorted copies, so this check finds missing or altered columns only; the order is judged
        // further down.
        expectedColumns.sort();
        actualColumns.sort();
        EXPECT_EQ(text(actualColumns), text(expectedColumns));
        EXPECT_EQ(text(table.uniques), text(expected.uniques));
        EXPECT_EQ(text(table.foreignKeys), text(expected.foreignKeys));
        EXPECT_EQ(text(table.checks), text(expected.checks));
        EXPECT_EQ(table.autoincrement, expected.autoincrement);

        const QStringList order = table.columnNames();
        // With a, b before the upgrade, a, b, c passes and a, c, b fails. A table absent from a
        // filled columnsBefore meets neither branch, so its order is not checked.
        if (columnsBefore.contains(name)) {
            const QStringList& kept = columnsBefore.value(name);
            EXPECT_EQ(text(order.mid(0, kept.size())), text(kept)) << "the columns the file had stay first, in their order";
        } else if (columnsBefore.isEmpty()) {
            QStringList expectedOrder = expected.columnNames();
            if (columnsAddedLast().contains(name)) {
                // Moves the late column to the end: a written order of a, late, b becomes a, b,
                // late.
                expectedOrder.removeOne(columnsAddedLast().value(name));
                expectedOrder.append(columnsAddedLast().value(name));
            }
            EXPECT_EQ(text(order), text(expectedOrder));
        }
    }
    EXPECT_EQ(actual.indices, written.indices);
    EXPECT_EQ(actual.triggers, written.triggers);
}

} // namespace dbtest
