// Series, tags and tag groups of stream libraries. Names are unique within a library;
// a taken name aborts its statement, and the transaction around it rolls back whole.
#include "app/database_controller/database_controller_stream_library_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/database_controller/sub_series_operations.h"

using Ops = DatabaseControllerStreamLibraryOperations;

namespace {

// SQL text and column names in this file are ASCII literals, so reading them as Latin-1 is exact.
// Values from callers travel as bound arguments and never pass through here.
QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// Turns a write that throws into a yes or no answer and drops the value the write produced. Any
// std::exception gives false, a taken name as well as any other database failure.
template <typename T>
QCoro::Task<bool> writeSucceeds(QCoro::Task<T> write)
{
    try {
        // A QCoro task hands over its exception when it is awaited, so the co_await has to sit
        // inside the try.
        co_await write;
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Inserts the series and then its books in the caller's transaction, so a failure in either leaves
// neither. The first book becomes the cover: books 7 and 3 give cover_id 7, an empty list gives 0,
// which is also the column's default. The reference parameters must stay alive until the task
// ends, and insertStreamSeries sees to that by awaiting it.
QCoro::Task<std::optional<qint64>> createSeries(SqliteTransaction& txn, qint64 libraryId, const QString& name,
                                                const QList<qint64>& bookIds)
{
    const SqlValues values{{lit("library_id"), libraryId},
                           {lit("series_name"), name},
                           {lit("description"), QStringLiteral("")},
                           {lit("cover_id"), bookIds.isEmpty() ? 0 : bookIds.front()}};
    std::optional<qint64> id = co_await txn.insert(lit("StreamSeries"), values, ConflictAlgorithm::abort);
    if (!bookIds.isEmpty()) {
        // The links need the new series id, so this can only follow the insert.
        co_await SubSeriesOperations::assignInTransaction(txn, *id, bookIds, true);
    }
    co_return id;
}

// Removes one book's link and then has the series cover repaired. cover_id has no foreign key, so
// the delete alone would leave it naming a book that is gone from the series.
QCoro::Task<void> removeFromSeries(SqliteTransaction& txn, qint64 seriesId, qint64 bookId)
{
    co_await txn.rawUpdate(lit("DELETE FROM StreamBookSeries WHERE series_id = ? AND stream_book_id = ?"),
                           sqlArgs(seriesId, bookId));
    const QList<qint64> series{seriesId};
    // Runs after the delete and in the same transaction, so the repair sees the series without the
    // removed book.
    co_await Ops::repairStreamSeriesCovers(txn, series);
}

// Deletes a group but keeps its tags. StreamTags.group_id has no foreign key, so SQLite would not
// reset it: with tags 10 and 11 in group 4, both first get group_id 0, the column's default, and
// then row 4 goes.
QCoro::Task<void> ungroupAndDelete(SqliteTransaction& txn, qint64 groupId)
{
    const SqlValues values{{lit("group_id"), 0}};
    co_await txn.update(lit("StreamTags"), values, lit("group_id = ?"), sqlArgs(groupId));
    co_await txn.deleteRows(lit("StreamTagGroups"), lit("group_id = ?"), sqlArgs(groupId));
}

} // namespace

// The LEFT JOIN keeps series without books. Counting bs.stream_book_id skips the NULL of such a
// row and gives 0, where COUNT(*) would give 1.
QCoro::Task<SqlRows> Ops::queryStreamSeries(qint64 libraryId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(lit("SELECT s.*, COUNT(bs.stream_book_id) AS book_count FROM StreamSeries s "
                                        "LEFT JOIN StreamBookSeries bs ON bs.series_id = s.series_id WHERE s.library_id = ? "
                                        "GROUP BY s.series_id ORDER BY s.series_id ASC"),
                                    sqlArgs(libraryId));
}

QCoro::Task<SqlRows> Ops::getStreamSeries(qint64 seriesId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(lit("SELECT * FROM StreamSeries WHERE series_id = ?"), sqlArgs(seriesId));
}

// A book has at most one row in StreamBookSeries, since stream_book_id is its primary key. The
// library id of a series is matched against the book's mount_id, so a link to a series of another
// library gives no row.
QCoro::Task<SqlRows> Ops::getStreamSeriesByBookId(qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(lit("SELECT s.* FROM StreamSeries s JOIN StreamBookSeries bs ON bs.series_id = s.series_id "
                                        "JOIN StreamBooks b ON b.stream_book_id = bs.stream_book_id "
                                        "WHERE bs.stream_book_id = ? AND s.library_id = b.mount_id LIMIT 1"),
                                    sqlArgs(streamBookId));
}

// sort_order comes back as seriesLevel, the name of the matching column in the local Books table.
// Books with an equal sort_order follow by name, ignoring ASCII case.
QCoro::Task<SqlRows> Ops::queryStreamSeriesBooks(qint64 seriesId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(lit("SELECT b.*, bs.sort_order AS seriesLevel, bs.sub_series_id FROM StreamBooks b "
                                        "JOIN StreamBookSeries bs ON bs.stream_book_id = b.stream_book_id "
                                        "WHERE bs.series_id = ? ORDER BY bs.sort_order ASC, b.name COLLATE NOCASE ASC"),
                                    sqlArgs(seriesId));
}

// Runs createSeries in one transaction and returns the new id; a taken name throws to the caller.
QCoro::Task<std::optional<qint64>> Ops::insertStreamSeries(qint64 libraryId, QString name, QList<qint64> streamBookIds)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->transaction<std::optional<qint64>>(
        [&](SqliteTransaction& txn) { return createSeries(txn, libraryId, name, streamBookIds); });
}

QCoro::Task<void> Ops::setStreamBooksSeries(qint64 seriesId, QList<qint64> streamBookIds, std::optional<qint64> subSeriesId)
{
    // With no books to assign, the database is not touched.
    if (streamBookIds.isEmpty()) {
        co_return;
    }
    // The assignment gives the books the series' automatic tags after its commit.
    co_await SubSeriesOperations::assignBooksToSeries(seriesId, streamBookIds, subSeriesId, true);
}

// The lambda is no coroutine itself: it copies both ids into the task of removeFromSeries, which
// therefore does not depend on the lambda's captures.
QCoro::Task<void> Ops::removeStreamBookFromSeries(qint64 seriesId, qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->transaction<void>(
        [seriesId, streamBookId](SqliteTransaction& txn) { return removeFromSeries(txn, seriesId, streamBookId); });
}

// The EXISTS test lets only a book of the series become its cover; for any other book no row
// changes and no error is raised. For series 5 and book 9 the arguments run 9, 5, 5, 9, in the
// order of the placeholders.
QCoro::Task<void> Ops::setStreamSeriesCover(qint64 seriesId, qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->rawUpdate(lit("UPDATE StreamSeries SET cover_id = ? WHERE series_id = ? AND EXISTS (SELECT 1 FROM "
                               "StreamBookSeries WHERE series_id = ? AND stream_book_id = ?)"),
                           sqlArgs(streamBookId, seriesId, seriesId, streamBookId));
}

QCoro::Task<void> Ops::updateStreamSeriesSortMethod(qint64 seriesId, QString sortMethod, QString sortAscending)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{lit("sort_method"), sortMethod}, {lit("sort_ascending"), sortAscending}};
    co_await db->update(lit("StreamSeries"), values, lit("series_id = ?"), sqlArgs(seriesId));
}

// Deletes only the series row. The schema's ON DELETE CASCADE then removes its StreamBookSeries
// and StreamSubSeries rows, provided foreign keys are enabled on the connection; the books
// themselves stay.
QCoro::Task<void> Ops::deleteStreamSeries(qint64 seriesId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(lit("StreamSeries"), lit("series_id = ?"), sqlArgs(seriesId));
}

QCoro::Task<SqlRows> Ops::queryStreamTags(qint64 libraryId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->query(lit("StreamTags"), lit("library_id = ?"), sqlArgs(libraryId), lit("tag_id ASC"));
}

QCoro::Task<SqlRows> Ops::queryStreamTagGroups(qint64 libraryId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->query(lit("StreamTagGroups"), lit("library_id = ?"), sqlArgs(libraryId), lit("group_id ASC"));
}

// Applies the same library match as getStreamSeriesByBookId. The rows have no fixed order.
QCoro::Task<SqlRows> Ops::getStreamTagsByBookId(qint64 streamBookId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->rawQuery(lit("SELECT t.* FROM StreamTags t JOIN StreamBookTags bt ON bt.tag_id = t.tag_id "
                                        "JOIN StreamBooks b ON b.stream_book_id = bt.stream_book_id "
                                        "WHERE bt.stream_book_id = ? AND t.library_id = b.mount_id"),
                                    sqlArgs(streamBookId));
}

// Colour and group are left to the column defaults, empty text and 0. A taken name throws here,
// whereas insertStreamTagGroup reports it as false.
QCoro::Task<qint64> Ops::insertStreamTag(qint64 libraryId, QString name)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{lit("library_id"), libraryId}, {lit("tag_name"), name}, {lit("description"), QStringLiteral("")}};
    co_return co_await db->insert(lit("StreamTags"), values, ConflictAlgorithm::abort);
}

// Writes all four fields at once, so the caller must pass the current value of those it wants
// kept. A taken name gives false.
QCoro::Task<bool> Ops::updateStreamTag(qint64 tagId, QString color, QString description, qint64 groupId, QString name)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{lit("tag_name"), name}, {lit("tag_color"), color}, {lit("group_id"), groupId},
                           {lit("description"), description}};
    co_return co_await writeSucceeds(
        db->update(lit("StreamTags"), values, lit("tag_id = ?"), sqlArgs(tagId), ConflictAlgorithm::abort));
}

// The tag's links in StreamBookTags go by cascade, under the same foreign key setting as in
// deleteStreamSeries.
QCoro::Task<void> Ops::deleteStreamTag(qint64 tagId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(lit("StreamTags"), lit("tag_id = ?"), sqlArgs(tagId));
}

// Gives each book each tag: 2 books and 3 tags make 6 inserts in one batch.
QCoro::Task<void> Ops::addStreamBookTags(QList<qint64> streamBookIds, QList<qint64> tagIds)
{
    if (streamBookIds.isEmpty() || tagIds.isEmpty()) {
        co_return;
    }
    SqlBatch batch;
    for (qint64 bookId : streamBookIds) {
        for (qint64 tagId : tagIds) {
            // A pair that exists already hits the primary key and is skipped, so adding a tag
            // twice is harmless. Ignore does not cover foreign keys: an unknown book or tag still
            // fails the statement when they are enforced.
            batch.insert(lit("StreamBookTags"), SqlValues{{lit("stream_book_id"), bookId}, {lit("tag_id"), tagId}},
                         ConflictAlgorithm::ignore);
        }
    }
    auto db = co_await DatabaseController::instance().database();
    co_await db->commitBatch(std::move(batch));
}

QCoro::Task<void> Ops::deleteStreamBookTag(qint64 streamBookId, qint64 tagId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->deleteRows(lit("StreamBookTags"), lit("stream_book_id = ? AND tag_id = ?"), sqlArgs(streamBookId, tagId));
}

QCoro::Task<bool> Ops::insertStreamTagGroup(qint64 libraryId, QString name)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{lit("library_id"), libraryId}, {lit("group_name"), name}};
    co_return co_await writeSucceeds(db->insert(lit("StreamTagGroups"), values, ConflictAlgorithm::abort));
}

QCoro::Task<bool> Ops::updateStreamTagGroup(qint64 groupId, QString name)
{
    auto db = co_await DatabaseController::instance().database();
    const SqlValues values{{lit("group_name"), name}};
    co_return co_await writeSucceeds(
        db->update(lit("StreamTagGroups"), values, lit("group_id = ?"), sqlArgs(groupId), ConflictAlgorithm::abort));
}

// The reset of the tags and the delete share one transaction, so no tag is ever committed with the
// id of a deleted group.
QCoro::Task<void> Ops::deleteStreamTagGroup(qint64 groupId)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->transaction<void>([groupId](SqliteTransaction& txn) { return ungroupAndDelete(txn, groupId); });
}
