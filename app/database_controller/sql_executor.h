#pragma once

#include "app/model/sql_table.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

// One row as SQLite delivers it: column name to value (qlonglong, double, QString,
// QByteArray, or a null QVariant).
using SqlRow = QVariantMap;
using SqlRows = QList<SqlRow>;

enum class ConflictAlgorithm { none, rollback, abort, fail, ignore, replace };

struct SqlStatement {
    // `table` is a query whose rows come as one SqlTable rather than a map a row.
    enum class Kind { execute, query, insert, update, table };
    Kind kind = Kind::execute;
    QString sql;
    QVariantList arguments;
};

struct SqlResult {
    SqlRows rows;
    // The rows of a `table` statement.
    SqlTable table;
    // Row id of an insert that added a row, else 0.
    qint64 insertId = 0;
    // Rows changed by an insert, update or delete.
    int changes = 0;
};

// Columns and values to write, in the order given: the order of a QVariantMap would
// sort the columns, and some callers rely on their order.
using SqlValues = QList<std::pair<QString, QVariant>>;

// What a connection and a transaction both offer. Every value is bound as a parameter;
// table and column names are quoted as identifiers.
class SqlExecutor {
public:
    virtual ~SqlExecutor() = default;

    // Runs the statements one after another on the connection, in one request.
    virtual QCoro::Task<QList<SqlResult>> run(QList<SqlStatement> statements) = 0;

    QCoro::Task<void> execute(QString sql, QVariantList arguments = {});
    QCoro::Task<SqlRows> rawQuery(QString sql, QVariantList arguments = {});
    QCoro::Task<SqlTable> rawTable(QString sql, QVariantList arguments = {});
    // Changed-row count of a raw UPDATE or DELETE.
    QCoro::Task<int> rawUpdate(QString sql, QVariantList arguments = {});
    QCoro::Task<qint64> rawInsert(QString sql, QVariantList arguments = {});

    QCoro::Task<SqlRows> query(QString table, QString where = {}, QVariantList whereArguments = {},
                               QString orderBy = {}, std::optional<int> limit = std::nullopt,
                               QStringList columns = {});
    QCoro::Task<qint64> insert(QString table, SqlValues values,
                               ConflictAlgorithm conflict = ConflictAlgorithm::none);
    QCoro::Task<int> update(QString table, SqlValues values, QString where = {}, QVariantList whereArguments = {},
                            ConflictAlgorithm conflict = ConflictAlgorithm::none);
    QCoro::Task<int> deleteRows(QString table, QString where = {}, QVariantList whereArguments = {});

    // The column names of a table, read with PRAGMA table_info.
    QCoro::Task<QStringList> tableColumns(QString table);

    static SqlStatement insertStatement(const QString& table, const SqlValues& values, ConflictAlgorithm conflict);
    static SqlStatement updateStatement(const QString& table, const SqlValues& values, const QString& where,
                                        const QVariantList& whereArguments, ConflictAlgorithm conflict);
    static SqlStatement deleteStatement(const QString& table, const QString& where, const QVariantList& whereArguments);
};

// Argument lists for statements issued inside coroutines: g++ 12 cannot keep a braced
// list alive across a suspension in the same full expression, so lists are built by a
// plain function call instead.
template <typename... Values>
QVariantList sqlArgs(Values&&... values)
{
    return QVariantList{QVariant(std::forward<Values>(values))...};
}

inline QString sqlName(const char* text)
{
    return QString::fromUtf8(text);
}

inline QString sqlName(const QString& text)
{
    return text;
}

template <typename... Texts>
QStringList sqlNames(const Texts&... texts)
{
    return QStringList{sqlName(texts)...};
}

// "name" with inner double quotes doubled.
QString quoteSqlIdentifier(const QString& name);
SqlValues sqlValuesFromMap(const QVariantMap& map);
