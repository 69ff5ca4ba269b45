// Fetched metadata onto stream rows, with the tags and series it names, and the tag
// settings of stream series.
#include "app/database_controller/database_controller_stream_library_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sql_id_chunks.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/database_controller/stored_ids.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/model/serise.h"
#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using Ops = DatabaseControllerStreamLibraryOperations;

namespace {

QString lit(const char* text)
{
    return QString::fromLatin1(text);
}

// An empty callback means there is no objection. It is asked again after awaited reads, since the
// answer may change while the coroutine is suspended.
bool declined(const Ops::ShouldSave& shouldSave)
{
    return shouldSave && !shouldSave();
}

// The queries behind these texts have no ORDER BY, so sorting is what makes two snapshots of the
// same state equal as strings: "b", "a" and "a", "b" both give ["a","b"]. The list is taken by
// value, so the caller's order is untouched.
QString jsonTexts(QStringList texts)
{
    std::sort(texts.begin(), texts.end());
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

// Unlike jsonTexts it keeps the given order. This is the form in which series_tag_ids is stored,
// for example [3,1].
QString jsonIds(const QList<qint64>& ids)
{
    QJsonArray array;
    for (qint64 id : ids) {
        array.append(id);
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The fetched columns onto a stored row. The lock is tested by the writing statement
// itself, so a hand edit that locked the row is never overwritten, whatever was read
// before; `keepUserColumns` keeps name, author and description as well.
QCoro::Task<void> writeFetchedColumns(SqliteTransaction& txn, qint64 id, const QVariantMap& row, bool wasReady,
                                      bool keepUserColumns)
{
    // A missing time is written as 0 rather than keeping the old one. The deletion of unseen books
    // reads 0 as unknown and will not match files by it.
    const QVariant modified = row.value(lit("modified_at"));
    const QString author = row.value(lit("author")).toString();
    const QString describe = row.value(lit("describe")).toString();
    const QString password = row.value(lit("filePassword")).toString();
    // COALESCE keeps the stored value where the fetched one is null. The placeholders are
    // positional, so each clause added below must append its argument at the same moment.
    QString sql = lit("UPDATE StreamBooks SET mount_id = COALESCE(?, mount_id), remote_path = COALESCE(?, remote_path), "
                      "type = COALESCE(?, type), fileSize = COALESCE(?, fileSize), md5 = COALESCE(?, md5), modified_at = ?, "
                      "metadata_status = 'ready'");
    QVariantList arguments{row.value(lit("mount_id")), row.value(lit("remote_path")), row.value(lit("type")),
                           row.value(lit("fileSize")), row.value(lit("md5")),
                           modified.isValid() && !modified.isNull() ? modified : QVariant(0)};
    if (!keepUserColumns) {
        sql += lit(", name = CASE WHEN metadata_locked = 1 THEN name ELSE ? END");
        arguments.append(row.value(lit("name")));
        // The first fetch writes the author even if it is empty. On a row that was ready before,
        // an empty result keeps the stored author: "Ann" survives a later fetch that finds none.
        // The description follows the same rule.
        if (!wasReady || !author.isEmpty()) {
            sql += lit(", author = CASE WHEN metadata_locked = 1 THEN author ELSE ? END");
            arguments.append(author);
        }
        if (!wasReady || !describe.isEmpty()) {
            sql += lit(", describe = CASE WHEN metadata_locked = 1 THEN describe ELSE ? END");
            arguments.append(describe);
        }
    }
    // The password depends on neither the lock nor `keepUserColumns`, but an empty one does not
    // erase a stored one.
    if (!password.isEmpty()) {
        sql += lit(", filePassword = ?");
        arguments.append(password);
    }
    sql += lit(" WHERE stream_book_id = ?");
    arguments.append(id);
    co_await txn.rawUpdate(sql, arguments);
}

// Returns the id of the row it wrote, or nothing when it wrote none: the caller declined, the row
// is missing but required, it already has metadata and only missing metadata was wanted, or the
// insert was ignored.
QCoro::Task<std::optional<qint64>> saveMetadata(SqliteTransaction& txn, QVariantMap row, bool onlyIfMetadataMissing,
                                                bool requireExisting, const Ops::ShouldSave& shouldSave,
                                                const std::optional<QVariantMap>& expected)
{
    std::optional<qint64> saved;
    const SqlRows stored = co_await txn.rawQuery(
        lit("SELECT stream_book_id, metadata_status, metadata_locked FROM StreamBooks WHERE unique_id = ? LIMIT 1"),
        sqlArgs(row.value(lit("unique_id"))));
    // Asked after the read, so a caller that gave up while the query ran still prevents the write.
    if (declined(shouldSave)) {
        co_return saved;
    }
    if (stored.isEmpty()) {
        if (requireExisting) {
            co_return saved;
        }
        row.insert(lit("metadata_status"), lit("ready"));
        // The map's keys become column names, so it may hold nothing but columns of StreamBooks. A
        // conflicting row makes the insert do nothing, and the result then stays empty.
        const qint64 id = co_await txn.insert(lit("StreamBooks"), sqlValuesFromMap(row), ConflictAlgorithm::ignore);
        if (id > 0) {
            saved = id;
        }
        co_return saved;
    }
    const QVariant status = stored.front().value(lit("metadata_status"));
    // A null status counts as ready, so such a row is skipped when only missing metadata is
    // wanted.
    const bool wasReady = status.isNull() || status.toString() == QLatin1String("ready");
    if (onlyIfMetadataMissing && wasReady) {
        co_return saved;
    }
    const qint64 id = stored.front().value(lit("stream_book_id")).toLongLong();
    bool keepUserColumns = false;
    if (expected) {
        // The user changed the book's tags or series while its metadata was fetched: the
        // book is being edited by hand, and the fetched name gives way.
        const QVariantMap current = co_await Ops::streamMetadataAssociationSnapshot(txn, id);
        // Any difference in tags or series protects all three columns, name, author and
        // description. File data such as path, size and md5 is still updated.
        keepUserColumns = current != *expected;
    }
    co_await writeFetchedColumns(txn, id, row, wasReady, keepUserColumns);
    saved = id;
    co_return saved;
}

// Trims, drops empty names and repeats, and keeps the order of first appearance. The compare
// respects case: "Action", " Action " and "action" become "Action" and "action".
QStringList normalisedTagNames(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty() && !out.contains(trimmed)) {
            out.append(trimmed);
        }
    }
    return out;
}

// Filled by position in applyStreamBookMetadataAssociations, so the order of the fields must match
// the initialiser there.
struct Associations {
    // Also used as library_id for the tags and series.
    qint64 mountId = 0;
    std::optional<double> seriesIndex;
    QString seriesName;
    QStringList tagNames;
    QString uniqueId;
    // The tags and series as they stood before the fetch; without it the fetched names are applied
    // unchecked.
    std::optional<QVariantMap> expected;
};

// The series the book was put in, for its automatic tags after the commit.
QCoro::Task<std::optional<qint64>> applyAssociations(SqliteTransaction& txn, Associations a, const Ops::ShouldSave& shouldSave,
                                                     qint64* bookIdOut)
{
    std::optional<qint64> resolved;
    if (declined(shouldSave)) {
        co_return resolved;
    }
    const SqlRows books = co_await txn.rawQuery(
        lit("SELECT stream_book_id FROM StreamBooks WHERE unique_id = ? AND mount_id = ?"), sqlArgs(a.uniqueId, a.mountId));
    if (books.isEmpty() || declined(shouldSave)) {
        co_return resolved;
    }
    // The row found by unique id and mount decides, not the id the caller passed in. The caller
    // receives it through `bookIdOut` and uses it for the automatic tags.
    const qint64 bookId = books.front().value(lit("stream_book_id")).toLongLong();
    *bookIdOut = bookId;
    // Tags and series are judged apart here. If the user changed just the tags, the fetched tags
    // are dropped and the fetched series is still applied. `a` is the coroutine's own copy, so
    // clearing its fields does not affect the caller.
    if (a.expected) {
        const QVariantMap current = co_await Ops::streamMetadataAssociationSnapshot(txn, bookId);
        if (current.value(lit("tags")) != a.expected->value(lit("tags"))) {
            a.tagNames.clear();
        }
        if (current.value(lit("series")) != a.expected->value(lit("series"))) {
            a.seriesName.clear();
        }
    }
    // The last time the caller is asked. From here on the writes run to their end, so a refusal
    // cannot leave half of the tags linked.
    if (declined(shouldSave)) {
        co_return resolved;
    }
    for (const QString& name : a.tagNames) {
        const SqlValues tag{{lit("library_id"), a.mountId}, {lit("tag_name"), name}};
        co_await txn.insert(lit("StreamTags"), tag, ConflictAlgorithm::ignore);
        // The id is read back by name because an ignored insert does not yield the id of the tag
        // that was already there.
        const SqlRows tags = co_await txn.rawQuery(lit("SELECT tag_id FROM StreamTags WHERE library_id = ? AND tag_name = ? LIMIT 1"),
                                                   sqlArgs(a.mountId, name));
        if (tags.isEmpty()) {
            // Throwing leaves the transaction with an error instead of linking the book to a tag
            // without an id.
            throw StateError(lit("Failed to resolve stream metadata tag: ") + name);
        }
        const SqlValues link{{lit("stream_book_id"), bookId}, {lit("tag_id"), tags.front().value(lit("tag_id"))}};
        co_await txn.insert(lit("StreamBookTags"), link, ConflictAlgorithm::ignore);
    }
    if (a.seriesName.isEmpty()) {
        co_return resolved;
    }
    // The book becomes the cover only if the series is new. For a name the library already has,
    // the insert is ignored and the existing cover stays.
    const SqlValues newSeries{{lit("library_id"), a.mountId}, {lit("series_name"), a.seriesName}, {lit("cover_id"), bookId}};
    co_await txn.insert(lit("StreamSeries"), newSeries, ConflictAlgorithm::ignore);
    const SqlRows series = co_await txn.rawQuery(
        lit("SELECT series_id, cover_id FROM StreamSeries WHERE library_id = ? AND series_name = ? LIMIT 1"),
        sqlArgs(a.mountId, a.seriesName));
    if (series.isEmpty()) {
        throw StateError(lit("Failed to resolve stream metadata series: ") + a.seriesName);
    }
    const qint64 seriesId = series.front().value(lit("series_id")).toLongLong();
    // Gathers each series whose books change, the new one and those the book leaves, because
    // either kind may need another cover.
    QList<qint64> touched{seriesId};
    const SqlRows links =
        co_await txn.rawQuery(lit("SELECT series_id FROM StreamBookSeries WHERE stream_book_id = ?"), sqlArgs(bookId));
    for (const SqlRow& link : links) {
        const qint64 other = link.value(lit("series_id")).toLongLong();
        // Metadata puts a book in one series, so links to others go. A book in series 3 and 8
        // whose metadata names 8 loses the link to 3, and `touched` becomes {8, 3}.
        if (other != seriesId) {
            touched.append(other);
            co_await txn.rawUpdate(lit("DELETE FROM StreamBookSeries WHERE stream_book_id = ? AND series_id = ?"),
                                   sqlArgs(bookId, other));
        }
    }
    const std::optional<qint64> subSeries = co_await SubSeriesOperations::defaultSubSeriesId(txn, seriesId, true);
    const SqlValues link{{lit("stream_book_id"), bookId},
                         {lit("series_id"), seriesId},
                         {lit("sub_series_id"), subSeries ? QVariant(*subSeries) : QVariant()},
                         {lit("sort_order"), 0}};
    // When the link conflicts with a stored one, the stored one stays with its sub-series and sort
    // order. A new link starts at order 0, and a fetched index then sets its place below.
    co_await txn.insert(lit("StreamBookSeries"), link, ConflictAlgorithm::ignore);
    if (a.seriesIndex) {
        co_await SubSeriesOperations::applyMetadataOrderInTransaction(txn, seriesId, bookId, *a.seriesIndex, true);
    }
    // Has to follow the link changes, since the repair chooses covers from the links as they stand
    // now.
    co_await Ops::repairStreamSeriesCovers(txn, touched);
    resolved = seriesId;
    co_return resolved;
}

// With `override` the books end up with exactly `tagIds`; without it the tags are added to what
// they have. For a book with tags 1 and 2 and the ids 2 and 3, overriding drops 1, keeps 2 and
// adds 3.
QCoro::Task<void> linkTags(SqliteTransaction& txn, const QList<qint64>& bookIds, const QList<qint64>& tagIds, bool override)
{
    SqlBatch batch;
    for (qint64 bookId : bookIds) {
        if (override) {
            QString sql = lit("DELETE FROM StreamBookTags WHERE stream_book_id = ?");
            QVariantList arguments{bookId};
            // With no tags to keep, the condition is left out and the delete clears all tags of
            // the book.
            if (!tagIds.isEmpty()) {
                sql += lit(" AND tag_id NOT IN (") + sqlPlaceholders(tagIds.size()) + QLatin1Char(')');
                arguments.append(sqlVariants(tagIds));
            }
            batch.rawUpdate(sql, arguments);
        }
        for (qint64 tagId : tagIds) {
            batch.insert(lit("StreamBookTags"), SqlValues{{lit("stream_book_id"), bookId}, {lit("tag_id"), tagId}},
                         ConflictAlgorithm::ignore);
        }
    }
    // The batch stays empty when there are no books, or no tags and no override.
    if (!batch.isEmpty()) {
        co_await txn.commitBatch(std::move(batch));
    }
}

QCoro::Task<QVariantMap> snapshotByKey(SqliteTransaction& txn, QString uniqueId)
{
    const SqlRows rows =
        co_await txn.rawQuery(lit("SELECT stream_book_id FROM StreamBooks WHERE unique_id = ? LIMIT 1"), sqlArgs(uniqueId));
    if (rows.isEmpty()) {
        // An unknown book gives an empty map. That differs from a known book without tags or
        // series, whose snapshot has both keys with the text [].
        co_return QVariantMap();
    }
    co_return co_await Ops::streamMetadataAssociationSnapshot(txn, rows.front().value(lit("stream_book_id")).toLongLong());
}

} // namespace

QCoro::Task<std::optional<qint64>> Ops::saveStreamBookMetadata(QVariantMap row, bool onlyIfMetadataMissing,
                                                               bool requireExisting, ShouldSave shouldSave,
                                                               std::optional<QVariantMap> expectedAssociations)
{
    // The id is left to the database: an insert must not bring one from elsewhere, and an existing
    // row is found by its unique id.
    row.remove(lit("stream_book_id"));
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->transaction<std::optional<qint64>>([&](SqliteTransaction& txn) {
        return saveMetadata(txn, row, onlyIfMetadataMissing, requireExisting, shouldSave, expectedAssociations);
    });
}

// Describes the tags and series of a book as two texts that can be compared directly. Take it
// before a fetch and pass it back as the expected state; a difference on saving means that
// something changed in between. This overload reads within the caller's transaction, so the check
// and the write see the same state.
QCoro::Task<QVariantMap> Ops::streamMetadataAssociationSnapshot(SqlExecutor& txn, qint64 streamBookId)
{
    const SqlRows tags = co_await txn.rawQuery(lit("SELECT t.tag_name FROM StreamTags t JOIN StreamBookTags bt ON bt.tag_id = "
                                                   "t.tag_id WHERE bt.stream_book_id = ?"),
                                               sqlArgs(streamBookId));
    const SqlRows series = co_await txn.rawQuery(lit("SELECT s.series_name, bs.sub_series_id FROM StreamSeries s JOIN "
                                                     "StreamBookSeries bs ON bs.series_id = s.series_id WHERE "
                                                     "bs.stream_book_id = ?"),
                                                 sqlArgs(streamBookId));
    QStringList tagNames;
    for (const SqlRow& tag : tags) {
        tagNames.append(tag.value(lit("tag_name")).toString());
    }
    QStringList seriesTexts;
    for (const SqlRow& link : series) {
        const QVariant sub = link.value(lit("sub_series_id"));
        // The sub-series is part of the text, so moving a book within its series counts as a
        // change: "Saga:null" becomes "Saga:4".
        seriesTexts.append(link.value(lit("series_name")).toString() + QLatin1Char(':') +
                           (sub.isNull() ? lit("null") : QString::number(sub.toLongLong())));
    }
    QVariantMap snapshot{{lit("tags"), jsonTexts(tagNames)}, {lit("series"), jsonTexts(seriesTexts)}};
    co_return snapshot;
}

// For callers without a transaction. It opens one so that the id lookup and both reads see the
// same state.
QCoro::Task<QVariantMap> Ops::streamMetadataAssociationSnapshot(QString uniqueId)
{
    auto db = co_await DatabaseController::instance().database();
    co_return co_await db->transaction<QVariantMap>(
        [&uniqueId](SqliteTransaction& txn) { return snapshotByKey(txn, uniqueId); });
}

QCoro::Task<void> Ops::applyStreamBookMetadataAssociations(qint64 mountId, qint64 streamBookId,
                                                           std::optional<double> seriesIndex,
                                                           std::optional<QString> seriesName, ShouldSave shouldSave,
                                                           QStringList tagNames, QString uniqueId,
                                                           std::optional<QVariantMap> expectedAssociations)
{
    // Names are cleaned before the test below, so a series name of blanks counts as none and no
    // transaction is opened for it.
    Associations a{mountId, seriesIndex, seriesName.value_or(QString()).trimmed(), normalisedTagNames(tagNames), uniqueId,
                   expectedAssociations};
    if (a.tagNames.isEmpty() && a.seriesName.isEmpty()) {
        co_return;
    }
    // Just a starting value; applyAssociations replaces it with the id it finds.
    qint64 bookId = streamBookId;
    auto db = co_await DatabaseController::instance().database();
    const std::optional<qint64> seriesId = co_await db->transaction<std::optional<qint64>>(
        [&](SqliteTransaction& txn) { return applyAssociations(txn, a, shouldSave, &bookId); });
    // Follows the commit because the automatic tags use a transaction of their own. With no series
    // resolved, whether none was named or the user had changed it, the step is skipped.
    if (seriesId) {
        const QList<qint64> books{bookId};
        co_await applyStreamSeriesAutoTagsToBooks(*seriesId, books);
    }
}

// Gives the books the tags set on their series, if the series has that switched on. With
// overriding on, tags outside the series' list are removed, including those just linked from
// fetched metadata.
QCoro::Task<void> Ops::applyStreamSeriesAutoTagsToBooks(qint64 seriesId, QList<qint64> streamBookIds)
{
    if (streamBookIds.isEmpty()) {
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    const SqlRows rows = co_await db->query(lit("StreamSeries"), lit("series_id = ?"), sqlArgs(seriesId));
    if (rows.isEmpty()) {
        co_return;
    }
    const Serise series = Serise::fromMap(rows.front());
    if (!series.autoAddTags) {
        co_return;
    }
    // Ids of tags that no longer exist are weeded out first, so that linkTags does not link a book
    // to a missing tag.
    const QList<qint64> kept =
        co_await cleanStreamSeriesTagIds(seriesId, rows.front().value(lit("library_id")).toLongLong(), series.seriesTagIds);
    // An empty list still matters when overriding, because it then means that the books should
    // have no tags at all.
    if (kept.isEmpty() && !series.overrideBookTags) {
        co_return;
    }
    const bool override = series.overrideBookTags;
    co_await db->transaction<void>([&](SqliteTransaction& txn) { return linkTags(txn, streamBookIds, kept, override); });
}

// Drops repeated ids and ids the library no longer has, and returns the rest. With [5, 9, 5] and a
// library that has 5 but not 9, the result is [5], which is also stored on the series.
QCoro::Task<QList<qint64>> Ops::cleanStreamSeriesTagIds(qint64 seriesId, qint64 libraryId, QList<qint64> tagIds)
{
    if (tagIds.isEmpty()) {
        co_return tagIds;
    }
    auto db = co_await DatabaseController::instance().database();
    const SqlRows tags = co_await db->rawQuery(lit("SELECT tag_id FROM StreamTags WHERE library_id = ?"), sqlArgs(libraryId));
    QSet<qint64> existing;
    for (const SqlRow& tag : tags) {
        existing.insert(tag.value(lit("tag_id")).toLongLong());
    }
    QList<qint64> kept;
    for (qint64 id : uniqueIntList(tagIds)) {
        if (existing.contains(id)) {
            kept.append(id);
        }
    }
    // Writes only when something differs, so reading clean settings costs no update. This means
    // that a call can change the series row although the caller merely asked for a list.
    if (kept != tagIds) {
        co_await db->rawUpdate(lit("UPDATE StreamSeries SET series_tag_ids = ? WHERE series_id = ?"),
                               sqlArgs(jsonIds(kept), seriesId));
    }
    co_return kept;
}

// Stores the settings and leaves the books alone; their tags change through
// applyStreamSeriesTagDiffToBooks or applyStreamSeriesAutoTagsToBooks.
QCoro::Task<void> Ops::updateStreamSeriesTagSettings(qint64 seriesId, QList<qint64> tagIds, bool autoAddTags,
                                                     bool overrideBookTags)
{
    auto db = co_await DatabaseController::instance().database();
    co_await db->rawUpdate(
        lit("UPDATE StreamSeries SET series_tag_ids = ?, auto_add_tags = ?, override_book_tags = ? WHERE series_id = ?"),
        sqlArgs(jsonIds(uniqueIntList(tagIds)), autoAddTags ? 1 : 0, overrideBookTags ? 1 : 0, seriesId));
}

// Applies one change of tags to all books of the series in a single batch. Tags in neither list
// are left as they are, unlike with overriding.
QCoro::Task<void> Ops::applyStreamSeriesTagDiffToBooks(qint64 seriesId, QList<qint64> addTagIds, QList<qint64> removeTagIds)
{
    const SqlRows books = co_await queryStreamSeriesBooks(seriesId);
    if (books.isEmpty()) {
        co_return;
    }
    const QList<qint64> added = uniqueIntList(addTagIds);
    const QList<qint64> removed = uniqueIntList(removeTagIds);
    SqlBatch batch;
    for (const SqlRow& book : books) {
        const qint64 bookId = book.value(lit("stream_book_id")).toLongLong();
        // For each book the additions come before the removals, so an id in both lists ends up
        // removed. Adding a tag the book already has is ignored.
        for (qint64 tagId : added) {
            batch.insert(lit("StreamBookTags"), SqlValues{{lit("stream_book_id"), bookId}, {lit("tag_id"), tagId}},
                         ConflictAlgorithm::ignore);
        }
        for (qint64 tagId : removed) {
            batch.deleteRows(lit("StreamBookTags"), lit("stream_book_id = ? AND tag_id = ?"), sqlArgs(bookId, tagId));
        }
    }
    // Books were found but both tag lists were empty, so there is nothing to commit.
    if (batch.isEmpty()) {
        co_return;
    }
    auto db = co_await DatabaseController::instance().database();
    co_await db->commitBatch(std::move(batch));
}
