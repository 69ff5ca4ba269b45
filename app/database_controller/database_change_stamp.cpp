/*
 * Reads both change counters with one SELECT, so they belong to one moment, and turns its row into
 * a two-element list, changes first, that compares by value.
 */
#include "app/database_controller/database_change_stamp.h"

QCoro::Task<QVariantList> DatabaseChangeStamp::read(SqlExecutor& db)
{
    const SqlRows rows = co_await db.rawQuery(
        QStringLiteral("SELECT total_changes() AS changes, data_version AS version FROM pragma_data_version"));
    co_return fromRows(rows);
}

QVariantList DatabaseChangeStamp::fromRows(const SqlRows& rows)
{
    QVariantList stamp;
    if (!rows.isEmpty()) {
        stamp << rows.first().value(QStringLiteral("changes")) << rows.first().value(QStringLiteral("version"));
    }
    return stamp;
}
