#pragma once

#include "app/database_controller/sql_executor.h"

#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

class SqliteDatabase;

// What moves whenever the library file changes: every row this connection writes
// (total_changes, rolled back or not) and every commit of another connection
// (data_version). Two equal stamps of one connection mean nothing was written between
// them, so a result read under the first still holds. Empty when it cannot be read.
struct DatabaseChangeStamp {
    static QCoro::Task<QVariantList> read(SqlExecutor& db);
    // The stamp from a query's "changes" and "version" columns.
    static QVariantList fromRows(const SqlRows& rows);
};

// A result kept until the library changes: found again only for the same connection,
// the same key (what the result was asked about) and the same stamp. Used on the
// owner's thread. Read the stamp before the result, so a write in between only makes
// the next reader read again.
template <typename T>
class KeptUntilChange {
public:
    std::optional<T> find(const std::shared_ptr<SqliteDatabase>& db, const QString& key, const QVariantList& stamp) const
    {
        if (stamp.isEmpty() || !value_ || db_.lock() != db || key_ != key || stamp_ != stamp) {
            return std::nullopt;
        }
        return value_;
    }
    void keep(const std::shared_ptr<SqliteDatabase>& db, const QString& key, const QVariantList& stamp, const T& value)
    {
        db_ = db;
        key_ = key;
        stamp_ = stamp;
        value_ = value;
    }

private:
    std::weak_ptr<SqliteDatabase> db_;
    QString key_;
    QVariantList stamp_;
    std::optional<T> value_;
};
