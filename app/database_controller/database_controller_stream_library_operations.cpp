#include "app/database_controller/database_controller_stream_library_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/model/serise.h"

#include <QSet>

namespace {

QCoro::Task<void> linkTags(SqliteTransaction& txn, const QList<qint64>& bookIds, const QList<qint64>& tagIds, bool override)
{
    SqlBatch batch;
    for (qint64 bookId : bookIds) {
        if (override) {
            QStringList marks;
            QVariantList arguments{bookId};
            for (qint64 tagId : tagIds) {
                marks.append(QStringLiteral("?"));
                arguments.append(tagId);
            }
            QString sql = QStringLiteral("DELETE FROM StreamBookTags WHERE stream_book_id = ?");
            if (!marks.isEmpty()) {
                sql += QStringLiteral(" AND tag_id NOT IN (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
            }
            batch.rawUpdate(sql, arguments);
        }
        for (qint64 tagId : tagIds) {
            batch.insert(QStringLiteral("StreamBookTags"),
                         SqlValues{{QStringLiteral("stream_book_id"), bookId}, {QStringLiteral("tag_id"), tagId}},
                         ConflictAlgorithm::ignore);
        }
    }
    if (!batch.isEmpty()) {
        co_await txn.commitBatch(batch);
    }
}

} // namespace

QCoro::Task<void> DatabaseControllerStreamLibraryOperations::applyStreamSeriesAutoTagsToBooks(qint64 seriesId,
                                                                                              QList<qint64> streamBookIds)
{
    if (streamBookIds.isEmpty()) {
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->query(QStringLiteral("StreamSeries"), QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    if (rows.isEmpty()) {
        co_return;
    }
    const Serise series = Serise::fromMap(rows.front());
    if (!series.autoAddTags) {
        co_return;
    }
    const SqlRows tags = co_await db->query(QStringLiteral("StreamTags"), QStringLiteral("library_id = ?"),
                                            sqlArgs(rows.front().value(QStringLiteral("library_id"))), {}, std::nullopt,
                                            sqlNames("tag_id"));
    QSet<qint64> existing;
    for (const SqlRow& tag : tags) {
        existing.insert(tag.value(QStringLiteral("tag_id")).toLongLong());
    }
    QList<qint64> kept;
    for (qint64 id : series.seriesTagIds) {
        if (existing.contains(id) && !kept.contains(id)) {
            kept.append(id);
        }
    }
    if (kept.isEmpty() && !series.overrideBookTags) {
        co_return;
    }
    const bool override = series.overrideBookTags;
    co_await db->transaction<void>([&](SqliteTransaction& txn) { return linkTags(txn, streamBookIds, kept, override); });
}

QCoro::Task<QList<QVariantMap>> DatabaseControllerStreamLibraryOperations::queryAllStreamBooks(qint64 mountId)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->rawQuery(QStringLiteral("SELECT * FROM StreamBooks WHERE mount_id = ?"), sqlArgs(mountId));
    co_return rows;
}

QCoro::Task<void> DatabaseControllerStreamLibraryOperations::updateStreamBook(qint64 streamBookId, QVariantMap values)
{
    if (values.isEmpty()) {
        co_return;
    }
    SqlValues columns;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        columns.append({it.key(), it.value()});
    }
    auto db = co_await DatabaseController::instance().database();
    co_await db->update(QStringLiteral("StreamBooks"), columns, QStringLiteral("stream_book_id = ?"), sqlArgs(streamBookId));
}

QCoro::Task<std::optional<QString>> DatabaseControllerStreamLibraryOperations::loadStreamDimensions(qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->query(QStringLiteral("StreamDimensionCache"), QStringLiteral("stream_book_id = ?"),
                                            sqlArgs(streamBookId));
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    std::optional<QString> dimensions = rows.first().value(QStringLiteral("dimensions")).toString();
    co_return dimensions;
}

QCoro::Task<void> DatabaseControllerStreamLibraryOperations::saveStreamDimensions(qint64 streamBookId, QString dimensions)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{QStringLiteral("stream_book_id"), streamBookId}, {QStringLiteral("dimensions"), dimensions}};
    co_await db->insert(QStringLiteral("StreamDimensionCache"), values, ConflictAlgorithm::replace);
}
