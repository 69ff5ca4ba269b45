#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The library schema as tests/fixtures/database/schema_v51.sql writes it down, and a
// comparison of a database file with it that sees what a column list alone misses:
// UNIQUE groups, foreign keys, CHECK constraints, AUTOINCREMENT and column order.
namespace dbtest {

struct TableShape {
    QStringList columns;     // "name|type|notnull|default|pk", in the file's order
    QStringList uniques;     // the columns of each UNIQUE constraint, sorted
    QStringList foreignKeys; // "column -> Parent(key) ON DELETE action", sorted
    QStringList checks;      // CHECK bodies, white space collapsed
    bool autoincrement = false;

    QStringList columnNames() const;
};

struct SchemaShape {
    QMap<QString, TableShape> tables;
    QMap<QString, QString> indices;  // name -> creation text, normalized
    QMap<QString, QString> triggers; // name -> creation text, normalized
};

SchemaShape schemaShape(const QString& path);

// The shape of a file made from the written schema alone.
const SchemaShape& writtenSchema();

// Expects the file at `path` to hold the written schema. A new file has each table's
// columns in the written order, except the few that its creation adds last. A file that
// was upgraded keeps the columns it had (`columnsBefore`, by table) first and in their
// old order; the upgrade only adds columns after them. The tables an upgrade creates
// have the order of the steps that built them, which nothing fixes.
void expectWrittenSchema(const QString& path, const QMap<QString, QStringList>& columnsBefore = {});

// Each table's column names in the file's order.
QMap<QString, QStringList> columnOrders(const QString& path);

} // namespace dbtest
