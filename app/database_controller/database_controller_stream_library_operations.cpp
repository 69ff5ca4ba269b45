#include "app/database_controller/database_controller_stream_library_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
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

namespace {

const QString flatSeriesBooks = QStringLiteral(
    "SELECT b.*, s.series_id AS flat_series_id, s.series_name AS flat_series_name, s.cover_id AS flat_series_cover_id "
    "FROM StreamBooks b LEFT JOIN StreamBookSeries bs ON bs.stream_book_id = b.stream_book_id "
    "LEFT JOIN StreamSeries s ON s.series_id = bs.series_id ");

template <typename T>
QCoro::Task<bool> writeSucceeds(QCoro::Task<T> write)
{
    try {
        co_await write;
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

} // namespace

QCoro::Task<SqlRows> DatabaseControllerStreamLibraryOperations::queryStreamAnnotations(qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->query(QStringLiteral("StreamAnnotations"), QStringLiteral("stream_book_id = ?"),
                                 sqlArgs(streamBookId), QStringLiteral("annotation_id ASC"));
}

QCoro::Task<SqlRows> DatabaseControllerStreamLibraryOperations::queryStreamTags(qint64 libraryId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->query(QStringLiteral("StreamTags"), QStringLiteral("library_id = ?"), sqlArgs(libraryId),
                                 QStringLiteral("tag_id ASC"));
}

QCoro::Task<SqlRows> DatabaseControllerStreamLibraryOperations::queryStreamTagGroups(qint64 libraryId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->query(QStringLiteral("StreamTagGroups"), QStringLiteral("library_id = ?"), sqlArgs(libraryId),
                                 QStringLiteral("group_id ASC"));
}

QCoro::Task<SqlRows> DatabaseControllerStreamLibraryOperations::queryStreamBooksByTag(qint64 tagId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(flatSeriesBooks +
                                        QStringLiteral("JOIN StreamBookTags t ON t.stream_book_id = b.stream_book_id "
                                                       "WHERE t.tag_id = ? ORDER BY b.name COLLATE NOCASE ASC, "
                                                       "b.stream_book_id ASC"),
                                    sqlArgs(tagId));
}

QCoro::Task<SqlRows> DatabaseControllerStreamLibraryOperations::queryStreamBooksByAuthor(qint64 mountId, QString author)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(flatSeriesBooks + QStringLiteral("WHERE b.mount_id = ? AND TRIM(b.author) = ? "
                                                                     "ORDER BY b.joinTime ASC, b.stream_book_id ASC"),
                                    sqlArgs(mountId, author.trimmed()));
}

QCoro::Task<qint64> DatabaseControllerStreamLibraryOperations::insertStreamTag(qint64 libraryId, QString name)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{QStringLiteral("library_id"), libraryId},
                           {QStringLiteral("tag_name"), name},
                           {QStringLiteral("description"), QString()}};
    co_return co_await db->insert(QStringLiteral("StreamTags"), values, ConflictAlgorithm::abort);
}

QCoro::Task<bool> DatabaseControllerStreamLibraryOperations::updateStreamTag(qint64 tagId, QString color, QString description,
                                                                             qint64 groupId, QString name)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{QStringLiteral("tag_name"), name},
                           {QStringLiteral("tag_color"), color},
                           {QStringLiteral("group_id"), groupId},
                           {QStringLiteral("description"), description}};
    co_return co_await writeSucceeds(db->update(QStringLiteral("StreamTags"), values, QStringLiteral("tag_id = ?"),
                                                sqlArgs(tagId), ConflictAlgorithm::abort));
}

QCoro::Task<void> DatabaseControllerStreamLibraryOperations::deleteStreamTag(qint64 tagId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(QStringLiteral("StreamTags"), QStringLiteral("tag_id = ?"), sqlArgs(tagId));
}

QCoro::Task<bool> DatabaseControllerStreamLibraryOperations::insertStreamTagGroup(qint64 libraryId, QString name)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{QStringLiteral("library_id"), libraryId}, {QStringLiteral("group_name"), name}};
    co_return co_await writeSucceeds(db->insert(QStringLiteral("StreamTagGroups"), values, ConflictAlgorithm::abort));
}

QCoro::Task<bool> DatabaseControllerStreamLibraryOperations::updateStreamTagGroup(qint64 groupId, QString name)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{QStringLiteral("group_name"), name}};
    co_return co_await writeSucceeds(db->update(QStringLiteral("StreamTagGroups"), values, QStringLiteral("group_id = ?"),
                                                sqlArgs(groupId), ConflictAlgorithm::abort));
}

namespace {

QCoro::Task<void> ungroupAndDelete(SqliteTransaction& txn, qint64 groupId)
{
    const SqlValues values{{QStringLiteral("group_id"), 0}};
    co_await txn.update(QStringLiteral("StreamTags"), values, QStringLiteral("group_id = ?"), sqlArgs(groupId));
    co_await txn.deleteRows(QStringLiteral("StreamTagGroups"), QStringLiteral("group_id = ?"), sqlArgs(groupId));
}

} // namespace

QCoro::Task<void> DatabaseControllerStreamLibraryOperations::deleteStreamTagGroup(qint64 groupId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->transaction<void>([groupId](SqliteTransaction& txn) { return ungroupAndDelete(txn, groupId); });
}

QCoro::Task<SqlRows> DatabaseControllerStreamLibraryOperations::searchStreamBooks(qint64 mountId, QString text)
{
    auto db = co_await DatabaseController::instance().database();
    const QString like = DatabaseControllerLocalLibraryOperations::escapeLikeText(text);
    co_return co_await db->rawQuery(QStringLiteral("SELECT * FROM StreamBooks WHERE mount_id = ? AND "
                                                   "(name LIKE '%' || ? || '%' ESCAPE '\\' OR author LIKE '%' || ? || '%' ESCAPE '\\') "
                                                   "ORDER BY stream_book_id"),
                                    sqlArgs(mountId, like, like));
}

QCoro::Task<QStringList> DatabaseControllerStreamLibraryOperations::searchStreamFolders(qint64 mountId, QString text)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->rawQuery(
        QStringLiteral("SELECT remote_path FROM StreamBooks WHERE mount_id = ? ORDER BY stream_book_id"), sqlArgs(mountId));
    const QString needle = text.toLower();
    QStringList found;
    QSet<QString> seen;
    for (const QVariantMap& row : rows) {
        const QString path = row.value(QStringLiteral("remote_path")).toString();
        // Each "/" after the first closes one folder above the book.
        for (qsizetype end = path.indexOf(QLatin1Char('/'), 1); end > 0; end = path.indexOf(QLatin1Char('/'), end + 1)) {
            QString folder = path.left(end + 1);
            if (!folder.startsWith(QLatin1Char('/'))) {
                folder.prepend(QLatin1Char('/'));
            }
            if (seen.contains(folder)) {
                continue;
            }
            seen.insert(folder);
            const QString segment = folder.section(QLatin1Char('/'), -2, -2);
            if (!segment.isEmpty() && segment.toLower().contains(needle)) {
                found.append(folder);
            }
        }
    }
    co_return found;
}

QCoro::Task<void> DatabaseControllerStreamLibraryOperations::deleteStreamBooksInFolder(qint64 mountId, QString folder)
{
    auto db = co_await DatabaseController::instance().database();
    // A prefix compare, not LIKE: a folder's name may hold "%" or "_".
    co_await db->rawUpdate(QStringLiteral("DELETE FROM StreamBooks WHERE mount_id = ? AND substr(remote_path, 1, length(?)) = ?"),
                           sqlArgs(mountId, folder, folder));
}
