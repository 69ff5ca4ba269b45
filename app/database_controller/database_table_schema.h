#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace detail {

// One table of the library schema: its columns in canonical order with their definition
// text (the SQL after the column name), then its table constraints.
struct DatabaseTableSchema {
    QList<std::pair<QString, QString>> columns;
    QStringList constraints;

    // CREATE TABLE IF NOT EXISTS "name" ("col" def, …, constraints…)
    QString createStatement(const QString& tableName) const;
    bool hasColumn(const QString& name) const;
    QString definitionOf(const QString& column) const;
};

} // namespace detail

// The schema at the current version, in the order the repair pass walks it.
const QList<std::pair<QString, detail::DatabaseTableSchema>>& databaseTableSchemas();
// The schema entry of a table; a name outside the schema is a programming error.
const detail::DatabaseTableSchema& databaseTableSchema(const QString& tableName);
bool isDatabaseTable(const QString& tableName);
// Index name to creation text (without IF NOT EXISTS), in order.
const QList<std::pair<QString, QString>>& databaseIndexDefinitions();
QString databaseIndexDefinition(const QString& indexName);

// Guards for table and column names that arrive in maps (a downloaded database fills
// them): anything outside the schema is refused with an ArgumentError.
void requireDatabaseTable(const QString& tableName);
void requireDatabaseColumns(const QString& tableName, const QStringList& columns);
