/*
 * Reads the four reading list tables from the cloud database in full, then rewrites the local ones
 * inside a savepoint. Lists of local books are copied as they are, while stream lists get new ids,
 * mapped library ids and shifted book ids. The map from old to new list ids, built while the
 * stream lists are inserted, is what lets their book rows follow.
 */
#include "app/service/reading_list_sync.h"

#include "app/database_controller/sqlite_transaction.h"
#include "platform/tarvo_error.h"

namespace {

SqlValues readingListSyncValues(const SqlRow& row)
{
    return sqlValuesFromMap(row);
}

QCoro::Task<> readingListSyncWrite(QHash<qint64, qint64> mapping, QSet<qint64> localOnlyIds, SqlRows lists,
                                   SqlRows listBooks, SqlRows streamLists, SqlRows streamListBooks, qint64 offset,
                                   SqliteTransaction& local)
{
    // Book rows are deleted before their lists and inserted after them, so at no step does a book
    // row point at a list that is gone or not yet there.
    co_await local.deleteRows(QStringLiteral("ReadingListBooks"));
    co_await local.deleteRows(QStringLiteral("ReadingLists"));
    for (const SqlRow& row : lists) {
        co_await local.insert(QStringLiteral("ReadingLists"), readingListSyncValues(row));
    }
    for (const SqlRow& row : listBooks) {
        co_await local.insert(QStringLiteral("ReadingListBooks"), readingListSyncValues(row));
    }
    const SqlRows localStreamLists =
        co_await local.rawQuery(QStringLiteral("SELECT list_id, library_id FROM StreamReadingLists"));
    for (const SqlRow& row : localStreamLists) {
        // Lists of local-only libraries are kept. For the others the book rows go first, as above.
        if (localOnlyIds.contains(row.value(QStringLiteral("library_id")).toLongLong())) {
            continue;
        }
        const QVariantList id = sqlArgs(row.value(QStringLiteral("list_id")));
        co_await local.deleteRows(QStringLiteral("StreamReadingListBooks"), QStringLiteral("list_id = ?"), id);
        co_await local.deleteRows(QStringLiteral("StreamReadingLists"), QStringLiteral("list_id = ?"), id);
    }
    QHash<qint64, qint64> listIds;
    for (const SqlRow& row : streamLists) {
        const qint64 library = row.value(QStringLiteral("library_id")).toLongLong();
        // The cloud's library id must have a counterpart here, and that counterpart must not be
        // local-only. With mapping 3 to 7, a cloud list of library 3 is written under 7, but it is
        // refused if 7 is in localOnlyIds, since those lists were kept above.
        if (!mapping.contains(library) || localOnlyIds.contains(mapping.value(library))) {
            throw StateError(QStringLiteral("Missing or local-only reading list library mapping"));
        }
        SqlRow copy = row;
        // The cloud's list_id is dropped so that the insert assigns a new one; a list kept above
        // may already use the same number.
        copy.remove(QStringLiteral("list_id"));
        copy.insert(QStringLiteral("library_id"), mapping.value(library));
        const qint64 newId = co_await local.insert(QStringLiteral("StreamReadingLists"), readingListSyncValues(copy));
        listIds.insert(row.value(QStringLiteral("list_id")).toLongLong(), newId);
    }
    for (const SqlRow& row : streamListBooks) {
        const qint64 list = row.value(QStringLiteral("list_id")).toLongLong();
        // A book row whose list was not among the cloud's lists stops the import instead of being
        // skipped.
        if (!listIds.contains(list)) {
            throw StateError(QStringLiteral("Missing reading list mapping"));
        }
        SqlRow copy = row;
        copy.insert(QStringLiteral("list_id"), listIds.value(list));
        // With an offset of 1000, cloud book 12 becomes 1012.
        copy.insert(QStringLiteral("stream_book_id"), row.value(QStringLiteral("stream_book_id")).toLongLong() + offset);
        co_await local.insert(QStringLiteral("StreamReadingListBooks"), readingListSyncValues(copy));
    }
}

} // namespace

QCoro::Task<> ReadingListSync::importFromCloud(QHash<qint64, qint64> mapping, QSet<qint64> localOnlyIds, SqlExecutor& cloud,
                                               qint64 streamBookOffset, SqliteTransaction& local)
{
    const SqlRows lists = co_await cloud.rawQuery(QStringLiteral("SELECT * FROM ReadingLists ORDER BY rowid"));
    const SqlRows listBooks = co_await cloud.rawQuery(QStringLiteral("SELECT * FROM ReadingListBooks ORDER BY rowid"));
    const SqlRows streamLists = co_await cloud.rawQuery(QStringLiteral("SELECT * FROM StreamReadingLists ORDER BY rowid"));
    const SqlRows streamListBooks =
        co_await cloud.rawQuery(QStringLiteral("SELECT * FROM StreamReadingListBooks ORDER BY rowid"));
    // A pointer is captured because [=] would try to copy the transaction itself if it were named
    // through the reference.
    SqliteTransaction* target = &local;
    // Named first: g++ 12 mishandles a lambda converted at a coroutine call.
    const std::function<QCoro::Task<>()> write = [=]() {
        return readingListSyncWrite(mapping, localOnlyIds, lists, listBooks, streamLists, streamListBooks, streamBookOffset,
                                    *target);
    };
    co_await local.savepoint(write);
}
