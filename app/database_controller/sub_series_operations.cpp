/*
 * Puts books into series and sub-series, and reorders, dissolves and edits those groups, for two
 * libraries with different tables. The `isStream` flag picks a Family of table and column names,
 * so most statements are written once and the code branches where storage differs. Public
 * operations that write several rows open a transaction and pass it down to the helpers, so an
 * exception partway rolls back the whole change. Methods taking a SqlExecutor open no transaction
 * themselves and rely on the caller's. Assigning, detaching and dissolving finish with
 * repairSubSeriesCovers, which has to see the memberships in their final state.
 */
#include "app/database_controller/sub_series_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/tarvo_error.h"

#include <QSet>

namespace {

// The tables and columns of one family of series.
struct Family {
    QString seriesTable;
    QString subTable;
    // Where membership is recorded. A local book carries it in its own row, so this equals
    // bookTable there; stream books use a separate link table.
    QString memberTable;
    QString memberId;
    QString seriesColumn;
    // Position within the group, counted from 1; 0 means the member has not been placed.
    QString orderColumn;
    QString bookTable;
    bool stream;
};

// Both records are function statics, so a reference to one stays valid across every co_await of
// the caller.
const Family& family(bool isStream)
{
    static const Family local{QStringLiteral("Series"), QStringLiteral("SubSeries"), QStringLiteral("Books"),
                              QStringLiteral("book_id"), QStringLiteral("seriesId"), QStringLiteral("seriesLevel"),
                              QStringLiteral("Books"), false};
    static const Family stream{QStringLiteral("StreamSeries"), QStringLiteral("StreamSubSeries"),
                               QStringLiteral("StreamBookSeries"), QStringLiteral("stream_book_id"),
                               QStringLiteral("series_id"), QStringLiteral("sort_order"), QStringLiteral("StreamBooks"),
                               true};
    return isStream ? stream : local;
}

// Local series ids are stored as decimal text, stream ones as integers.
QVariant storedSeriesId(const Family& f, qint64 seriesId)
{
    return f.stream ? QVariant(seriesId) : QVariant(QString::number(seriesId));
}

// Text that is not a number gives no id, which covers the "null" a local book stores when it has
// no series: "12" gives 12, "null" gives nothing.
std::optional<qint64> parseId(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 id = value.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// An absent id becomes an invalid QVariant, which stands for SQL NULL in the values and arguments
// below.
QVariant idOrNull(std::optional<qint64> id)
{
    return id ? QVariant(*id) : QVariant();
}

// Keeps the first occurrence in order: 8, 3, 8, 5 becomes 8, 3, 5. Comparing sizes before and
// after also serves as a duplicate test when an ordering is saved.
QList<qint64> distinct(const QList<qint64>& ids)
{
    QList<qint64> out;
    QSet<qint64> seen;
    for (qint64 id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    }
    return out;
}

// In SQL `= NULL` is never true, so the missing id needs its own test. That form has no
// placeholder; pair this with withSubSeries, which adds an argument only when there is one to
// bind.
QString subSeriesTest(std::optional<qint64> subSeriesId)
{
    return subSeriesId ? QStringLiteral("sub_series_id = ?") : QStringLiteral("sub_series_id IS NULL");
}

// The id goes last, so the sub-series test must hold the last placeholder of the condition.
QVariantList withSubSeries(QVariantList arguments, std::optional<qint64> subSeriesId)
{
    if (subSeriesId) {
        arguments.append(*subSeriesId);
    }
    return arguments;
}

// Takes the scope's or the listed members out of the series.
QCoro::Task<void> clearMembership(SqlExecutor& txn, const Family& f, QString where, QVariantList arguments)
{
    // A stream membership is a row of its own and can be deleted. A local one lives in the book's
    // row, which must survive, so its columns are reset instead.
    if (f.stream) {
        co_await txn.deleteRows(f.memberTable, where, arguments);
        co_return;
    }
    // The series column takes the text "null" while the sub-series becomes a real NULL, which is
    // what the IS NULL test looks for.
    const SqlValues cleared{{QStringLiteral("seriesId"), QStringLiteral("null")},
                            {QStringLiteral("sub_series_id"), QVariant()},
                            {QStringLiteral("seriesLevel"), 0},
                            {QStringLiteral("seriesIndex"), QVariant()}};
    co_await txn.update(f.memberTable, cleared, where, arguments);
}

QCoro::Task<void> requireSeries(SqlExecutor& txn, const Family& f, qint64 seriesId)
{
    const SqlRows rows = co_await txn.query(f.seriesTable, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    if (rows.isEmpty()) {
        throw StateError(QStringLiteral("Series no longer exists"));
    }
}

// A missing sub-series id stands for the whole series, and is accepted only while the series has
// no sub-series. Otherwise the caller's view is outdated, and going on would act on books outside
// any group. A given id must still be among the series' own.
QCoro::Task<void> validateRemovalScope(SqlExecutor& txn, const Family& f, qint64 seriesId,
                                       std::optional<qint64> subSeriesId)
{
    co_await requireSeries(txn, f, seriesId);
    const SqlRows subRows = co_await txn.query(f.subTable, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    bool valid = subSeriesId ? false : subRows.isEmpty();
    if (subSeriesId) {
        for (const SqlRow& row : subRows) {
            if (row.value(QStringLiteral("sub_series_id")).toLongLong() == *subSeriesId) {
                valid = true;
            }
        }
    }
    if (!valid) {
        throw StateError(QStringLiteral("Sub-series no longer belongs to series"));
    }
}

QCoro::Task<SqlRows> scopeMembers(SqlExecutor& txn, const Family& f, qint64 seriesId, std::optional<qint64> subSeriesId)
{
    // The link table's sort_order is returned as seriesLevel, the name local rows use, so callers
    // read the position the same way for both libraries. The trailing `bs.` qualifies the column
    // name with which either form of the test begins.
    if (f.stream) {
        co_return co_await txn.rawQuery(
            QStringLiteral("SELECT b.*, bs.sort_order AS seriesLevel, bs.sub_series_id FROM StreamBooks b JOIN "
                           "StreamBookSeries bs ON bs.stream_book_id = b.stream_book_id WHERE bs.series_id = ? AND bs.")
                + subSeriesTest(subSeriesId),
            withSubSeries(sqlArgs(seriesId), subSeriesId));
    }
    co_return co_await txn.query(QStringLiteral("Books"), QStringLiteral("seriesId = ? AND ") + subSeriesTest(subSeriesId),
                                 withSubSeries(sqlArgs(seriesId), subSeriesId));
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> connection()
{
    co_return co_await DatabaseController::instance().database();
}

} // namespace

// Returns nothing when the series has no default. Two defaults raise an error rather than letting
// row order decide where books land.
QCoro::Task<std::optional<qint64>> SubSeriesOperations::defaultSubSeriesId(SqlExecutor& txn, qint64 seriesId, bool isStream)
{
    const Family& f = family(isStream);
    const SqlRows rows = co_await txn.query(f.subTable, QStringLiteral("series_id = ? AND is_default = 1"), sqlArgs(seriesId),
                                            {}, std::nullopt, sqlNames("sub_series_id"));
    if (rows.size() > 1) {
        throw StateError(QStringLiteral("Series has more than one default sub-series"));
    }
    co_return rows.isEmpty() ? std::nullopt : parseId(rows.front().value(QStringLiteral("sub_series_id")));
}

// Checks the series, the target group and each book before writing that book. A failure on a later
// book throws after earlier ones were written, so the caller's transaction is what makes the
// assignment all or nothing.
QCoro::Task<void> SubSeriesOperations::assignInTransaction(SqlExecutor& txn, qint64 seriesId, QList<qint64> memberIds,
                                                           bool isStream, std::optional<qint64> subSeriesId)
{
    const Family& f = family(isStream);
    const SqlRows seriesRows = co_await txn.query(f.seriesTable, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    if (seriesRows.isEmpty()) {
        throw StateError(QStringLiteral("Series no longer exists"));
    }
    // Without an explicit sub-series the default one is used; if there is none either, the books
    // join the series directly with a NULL sub-series.
    std::optional<qint64> target = subSeriesId;
    if (!target) {
        target = co_await defaultSubSeriesId(txn, seriesId, isStream);
    }
    // Checking both columns stops a sub-series of another series from being paired with this one.
    if (target) {
        const SqlRows owned = co_await txn.query(f.subTable, QStringLiteral("sub_series_id = ? AND series_id = ?"),
                                                 sqlArgs(*target, seriesId));
        if (owned.isEmpty()) {
            throw StateError(QStringLiteral("Sub-series does not belong to series"));
        }
    }
    // Collects the series that may need new covers, including those the books leave. Moving books
    // from series 3 and 5 into 8 gives 8, 3, 5; repeats are dropped by the repair.
    QList<qint64> affected{seriesId};
    for (qint64 memberId : distinct(memberIds)) {
        const SqlRows books = co_await txn.query(f.bookTable, f.memberId + QStringLiteral(" = ?"), sqlArgs(memberId));
        if (books.isEmpty()) {
            throw StateError(QStringLiteral("Book does not belong to the target library"));
        }
        // For a local book its own row already holds the membership. For a stream book this is
        // replaced below by the link row, or by an empty row when it has no series yet.
        SqlRow membership = books.front();
        if (isStream) {
            // Stream books must come from the same library as the series, which the two tables
            // record under different column names.
            if (books.front().value(QStringLiteral("mount_id")).toLongLong()
                != seriesRows.front().value(QStringLiteral("library_id")).toLongLong()) {
                throw StateError(QStringLiteral("Book does not belong to the target library"));
            }
            const SqlRows current = co_await txn.query(f.memberTable, QStringLiteral("stream_book_id = ?"), sqlArgs(memberId));
            membership = current.isEmpty() ? SqlRow() : current.front();
        }
        const std::optional<qint64> currentSeries = parseId(membership.value(f.seriesColumn));
        const std::optional<qint64> currentSub = parseId(membership.value(QStringLiteral("sub_series_id")));
        if (currentSeries) {
            affected.append(*currentSeries);
        }
        // A book already in the right place is skipped, so assigning it again keeps its position
        // and number. The writes below reset both, since they described its place in the old
        // group.
        if (currentSeries == seriesId && currentSub == target) {
            continue;
        }
        if (isStream) {
            const SqlValues row{{QStringLiteral("stream_book_id"), memberId},
                                {QStringLiteral("series_id"), seriesId},
                                {QStringLiteral("sub_series_id"), idOrNull(target)},
                                {QStringLiteral("sort_order"), 0},
                                {QStringLiteral("seriesIndex"), QVariant()}};
            // Replace lets the new link take the place of a stored row it conflicts with, instead
            // of failing on the constraint.
            co_await txn.insert(f.memberTable, row, ConflictAlgorithm::replace);
        } else {
            const SqlValues row{{QStringLiteral("seriesId"), QString::number(seriesId)},
                                {QStringLiteral("sub_series_id"), idOrNull(target)},
                                {QStringLiteral("seriesLevel"), 0},
                                {QStringLiteral("seriesIndex"), QVariant()}};
            co_await txn.update(f.memberTable, row, QStringLiteral("book_id = ?"), sqlArgs(memberId));
        }
    }
    co_await repairSubSeriesCovers(txn, affected, isStream);
}

// Stores the series number for one member, then renumbers its group from that. The member must
// already be in the series; its group is read from its row, so other sub-series keep their
// positions.
QCoro::Task<void> SubSeriesOperations::applyMetadataOrderInTransaction(SqlExecutor& txn, qint64 seriesId, qint64 memberId,
                                                                       double seriesNumber, bool isStream)
{
    const Family& f = family(isStream);
    const QString memberTest = f.memberId + QStringLiteral(" = ? AND ") + f.seriesColumn + QStringLiteral(" = ?");
    const SqlRows rows = co_await txn.query(f.memberTable, memberTest, sqlArgs(memberId, seriesId), {}, std::nullopt,
                                            sqlNames("sub_series_id"));
    if (rows.size() != 1) {
        throw StateError(QStringLiteral("Series member no longer belongs to series"));
    }
    const std::optional<qint64> subSeriesId = parseId(rows.front().value(QStringLiteral("sub_series_id")));
    const SqlValues number{{QStringLiteral("seriesIndex"), seriesNumber}};
    // Has to come before the ordering query, which sorts by the number written here.
    co_await txn.update(f.memberTable, number, memberTest, sqlArgs(memberId, seriesId));
    const QString order = f.orderColumn;
    // Members with neither a number nor a position are left out and stay at 0, so setting one
    // book's number does not place books that were never ordered.
    QString where = f.seriesColumn + QStringLiteral(" = ? AND ") + subSeriesTest(subSeriesId)
        + QStringLiteral(" AND (seriesIndex IS NOT NULL OR ") + order + QStringLiteral(" != 0)");
    if (!isStream) {
        where += QStringLiteral(" AND state = 'default'");
    }
    // Numbered members come first by number, the rest follow in their existing order. The CASE
    // gives numbered rows a constant, so equal numbers are settled by id and not by an old
    // position.
    const QString orderBy = QStringLiteral("seriesIndex IS NULL ASC, seriesIndex ASC, CASE WHEN seriesIndex IS NULL THEN ")
        + order + QStringLiteral(" ELSE 0 END ASC, ") + f.memberId + QStringLiteral(" ASC");
    const SqlRows ordered = co_await txn.query(f.memberTable, where, withSubSeries(sqlArgs(seriesId), subSeriesId), orderBy,
                                               std::nullopt, sqlNames(f.memberId));
    SqlBatch batch;
    // Example: id 9 has number 2, id 4 has number 1, id 7 has no number but position 5, and id 8
    // has neither. Ids 4, 9 and 7 get positions 1, 2 and 3, while 8 keeps 0.
    int position = 1;
    for (const SqlRow& row : ordered) {
        batch.update(f.memberTable, SqlValues{{order, position++}}, memberTest, sqlArgs(row.value(f.memberId), seriesId));
    }
    if (!batch.isEmpty()) {
        co_await txn.run(batch.statements());
    }
}

// Makes the cover of each listed series and its sub-series point at a current member. A cover that
// still does is kept, otherwise the first member in display order takes over, or 0 when none is
// left.
QCoro::Task<void> SubSeriesOperations::repairSubSeriesCovers(SqlExecutor& txn, QList<qint64> seriesIds, bool isStream)
{
    const Family& f = family(isStream);
    for (qint64 seriesId : distinct(seriesIds)) {
        const SqlRows subRows = co_await txn.query(f.subTable, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
        const SqlRows members = co_await txn.rawQuery(
            isStream ? QStringLiteral("SELECT bs.stream_book_id AS id, bs.sub_series_id FROM StreamBookSeries bs JOIN StreamBooks b "
                                      "ON b.stream_book_id = bs.stream_book_id WHERE bs.series_id = ? ORDER BY bs.sort_order, "
                                      "b.stream_book_id")
                     : QStringLiteral("SELECT book_id AS id, sub_series_id FROM Books WHERE seriesId = ? AND state = 'default' "
                                      "ORDER BY seriesLevel, book_id"),
            sqlArgs(seriesId));
        // All members, whatever their sub-series, can supply the cover of the series itself.
        QList<qint64> allIds;
        for (const SqlRow& member : members) {
            allIds.append(member.value(QStringLiteral("id")).toLongLong());
        }
        for (const SqlRow& sub : subRows) {
            const QVariant subId = sub.value(QStringLiteral("sub_series_id"));
            QList<qint64> ids;
            for (const SqlRow& member : members) {
                // Comparing parsed ids makes the test independent of how the values are typed.
                // Members with no sub-series match no group here and count only for the series.
                if (parseId(member.value(QStringLiteral("sub_series_id"))) == parseId(subId)) {
                    ids.append(member.value(QStringLiteral("id")).toLongLong());
                }
            }
            // With members 7 and 12, a cover of 12 stays; once 12 has left, the cover becomes 7.
            if (ids.contains(sub.value(QStringLiteral("cover_id")).toLongLong())) {
                continue;
            }
            const SqlValues cover{{QStringLiteral("cover_id"), ids.isEmpty() ? 0 : ids.front()}};
            co_await txn.update(f.subTable, cover, QStringLiteral("sub_series_id = ?"), sqlArgs(subId));
        }
        const SqlRows seriesRows = co_await txn.query(f.seriesTable, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
        // The row can be gone, because a book's former series id is taken from its membership
        // without checking that the series still exists.
        if (!seriesRows.isEmpty() && !allIds.contains(seriesRows.front().value(QStringLiteral("cover_id")).toLongLong())) {
            const SqlValues cover{{QStringLiteral("cover_id"), allIds.isEmpty() ? 0 : allIds.front()}};
            co_await txn.update(f.seriesTable, cover, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
        }
    }
}

QCoro::Task<QList<SubSeries>> SubSeriesOperations::querySubSeries(qint64 seriesId, bool isStream)
{
    auto db = co_await connection();
    // Default first among equal positions, then by id, so the order is the same on every read.
    const SqlRows rows = co_await db->query(family(isStream).subTable, QStringLiteral("series_id = ?"), sqlArgs(seriesId),
                                            QStringLiteral("sort_order ASC, is_default DESC, sub_series_id ASC"));
    QList<SubSeries> result;
    for (const SqlRow& row : rows) {
        result.append(SubSeries::fromMap(row));
    }
    co_return result;
}

QCoro::Task<void> SubSeriesOperations::assignBooksToSeries(qint64 seriesId, QList<qint64> memberIds,
                                                           std::optional<qint64> subSeriesId, bool isStream)
{
    if (memberIds.isEmpty()) {
        co_return;
    }
    auto db = co_await connection();
    // The lambda refers to this coroutine's parameters, which stay alive because the coroutine is
    // suspended until the transaction is over.
    co_await db->transaction<void>([&](SqliteTransaction& txn) {
        return assignInTransaction(txn, seriesId, memberIds, isStream, subSeriesId);
    });
    // Tags are applied once the transaction has ended, so an error here leaves the assignment in
    // place. They cover every listed book, including those that were already in the group.
    if (isStream) {
        co_await DatabaseControllerStreamLibraryOperations::applyStreamSeriesAutoTagsToBooks(seriesId, memberIds);
    } else {
        co_await DatabaseControllerLocalLibraryOperations::applySeriesAutoTagsToBooks(seriesId, memberIds);
    }
}

QCoro::Task<SqlRows> SubSeriesOperations::querySubSeriesMembers(qint64 seriesId, std::optional<qint64> subSeriesId,
                                                                bool isStream)
{
    auto db = co_await connection();
    // Check and read share one transaction, so the group cannot be dissolved through this
    // connection between the two.
    co_return co_await db->transaction<SqlRows>([&](SqliteTransaction& txn) -> QCoro::Task<SqlRows> {
        const Family& f = family(isStream);
        co_await validateRemovalScope(txn, f, seriesId, subSeriesId);
        co_return co_await scopeMembers(txn, f, seriesId, subSeriesId);
    });
}

// Removes a group's memberships and then the sub-series row. With no id the scope is every member
// of a series without sub-series, and the series row itself stays. The books are not deleted in
// either case.
QCoro::Task<void> SubSeriesOperations::dissolveSubSeries(qint64 seriesId, std::optional<qint64> subSeriesId, bool isStream,
                                                         bool requireEmpty)
{
    auto db = co_await connection();
    co_await db->transaction<void>([&](SqliteTransaction& txn) -> QCoro::Task<void> {
        const Family& f = family(isStream);
        co_await validateRemovalScope(txn, f, seriesId, subSeriesId);
        const QString scope = f.seriesColumn + QStringLiteral(" = ? AND ") + subSeriesTest(subSeriesId);
        const QVariantList scopeArguments = withSubSeries(sqlArgs(storedSeriesId(f, seriesId)), subSeriesId);
        // Tested inside the transaction, so a book added after the caller last looked still stops
        // the removal. One row is enough to decide, hence the limit of 1.
        if (requireEmpty) {
            const SqlRows left = co_await txn.query(f.memberTable, scope, scopeArguments, {}, 1);
            if (!left.isEmpty()) {
                throw StateError(QStringLiteral("Sub-series still contains books"));
            }
        }
        // Members are released before their sub-series row goes, so none is left pointing at a
        // deleted id.
        co_await clearMembership(txn, f, scope, scopeArguments);
        if (subSeriesId) {
            co_await txn.deleteRows(f.subTable, QStringLiteral("series_id = ? AND sub_series_id = ?"),
                                    sqlArgs(seriesId, *subSeriesId));
            const SqlRows remaining = co_await txn.query(f.subTable, QStringLiteral("series_id = ?"), sqlArgs(seriesId),
                                                         QStringLiteral("sort_order ASC, sub_series_id ASC"));
            bool hasDefault = false;
            for (const SqlRow& row : remaining) {
                hasDefault = hasDefault || row.value(QStringLiteral("is_default")).toLongLong() == 1;
            }
            // Keeps a default in a series that still has sub-series, as new books are sent there.
            // If default 4 is dissolved and 6 and 9 remain in that order, 6 gets the flag.
            if (!remaining.isEmpty() && !hasDefault) {
                const SqlValues flag{{QStringLiteral("is_default"), 1}};
                co_await txn.update(f.subTable, flag, QStringLiteral("sub_series_id = ?"),
                                    sqlArgs(remaining.front().value(QStringLiteral("sub_series_id"))));
            }
        }
        co_await repairSubSeriesCovers(txn, QList<qint64>() << seriesId, isStream);
    });
}

QCoro::Task<void> SubSeriesOperations::detachBooksFromSeries(qint64 seriesId, QList<qint64> memberIds, bool isStream)
{
    auto db = co_await connection();
    co_await db->transaction<void>([&](SqliteTransaction& txn) -> QCoro::Task<void> {
        const Family& f = family(isStream);
        // Testing the series as well as the book leaves alone a book that has meanwhile moved to
        // another series. It also makes a repeated id harmless, since the second pass matches
        // nothing.
        const QString where = f.seriesColumn + QStringLiteral(" = ? AND ") + f.memberId + QStringLiteral(" = ?");
        for (qint64 memberId : memberIds) {
            co_await clearMembership(txn, f, where, sqlArgs(storedSeriesId(f, seriesId), memberId));
        }
        // Runs once after the loop, so a cover is not handed to a book that is about to be removed
        // too.
        co_await repairSubSeriesCovers(txn, QList<qint64>() << seriesId, isStream);
    });
}

QCoro::Task<void> SubSeriesOperations::updateSubSeriesSort(qint64 seriesId, qint64 subSeriesId, QString sortMethod,
                                                           QString sortAscending, bool isStream)
{
    auto db = co_await connection();
    const SqlValues values{{QStringLiteral("sort_method"), sortMethod}, {QStringLiteral("sort_ascending"), sortAscending}};
    const int changed = co_await db->update(family(isStream).subTable, values,
                                            QStringLiteral("sub_series_id = ? AND series_id = ?"),
                                            sqlArgs(subSeriesId, seriesId));
    // The update itself shows whether the pair still exists: SQLite counts matched rows even when
    // the values stay the same, so saving an unchanged sort also gives 1.
    if (changed != 1) {
        throw StateError(QStringLiteral("Sub-series no longer exists"));
    }
}

namespace {

// Rejects input that is wrong whatever the database holds. Names are compared trimmed, as they are
// stored, so "A" and "A " count as duplicates.
void checkEditorEntries(const QString& name, const QList<SubSeries>& entries)
{
    const FormatError invalid(QStringLiteral("Invalid sub-series names or default"));
    if (name.trimmed().isEmpty()) {
        throw invalid;
    }
    QSet<QString> names;
    QSet<qint64> ids;
    int defaults = 0;
    for (const SubSeries& entry : entries) {
        const QString trimmed = entry.name.trimmed();
        // Ids must differ for new entries too: each carries a temporary id below 1, such as -1 and
        // -2, which memberOrders uses to refer to it before a row exists.
        if (trimmed.isEmpty() || names.contains(trimmed) || ids.contains(entry.subSeriesId)) {
            throw invalid;
        }
        names.insert(trimmed);
        ids.insert(entry.subSeriesId);
        defaults += entry.isDefault ? 1 : 0;
    }
    // A series may have no sub-series at all, but once it has some, exactly one is the default.
    if (!entries.isEmpty() && defaults != 1) {
        throw invalid;
    }
}

// The steps depend on their order: compare with the stored groups, free changed names, write the
// groups, then place the members. Placing needs the real ids of new groups and the members already
// moved into them.
QCoro::Task<void> saveDetailsInTransaction(SqlExecutor& txn, qint64 seriesId, const QString& name,
                                           const QString& description, const QList<SubSeries>& entries,
                                           const QHash<qint64, QList<qint64>>& memberOrders, bool isStream)
{
    const Family& f = family(isStream);
    const SqlRows seriesRows = co_await txn.query(f.seriesTable, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    if (seriesRows.isEmpty()) {
        throw StateError(QStringLiteral("Series no longer exists"));
    }
    const SqlRow series = seriesRows.front();
    const SqlRows storedRows = co_await txn.query(f.subTable, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    QHash<qint64, QString> storedNames;
    for (const SqlRow& row : storedRows) {
        storedNames.insert(row.value(QStringLiteral("sub_series_id")).toLongLong(), row.value(QStringLiteral("name")).toString());
    }
    QSet<qint64> listed;
    for (const SubSeries& entry : entries) {
        const bool stored = entry.subSeriesId >= 1;
        if (entry.seriesId != seriesId || (stored && !storedNames.contains(entry.subSeriesId))) {
            throw StateError(QStringLiteral("Sub-series changed while editing"));
        }
        if (stored) {
            listed.insert(entry.subSeriesId);
        }
    }
    // Every listed id was found among the stored ones, so equal counts mean equal sets. A stored
    // sub-series missing from the entries is therefore an error, not a request to delete it;
    // dissolveSubSeries does that.
    if (listed.size() != storedNames.size()) {
        throw StateError(QStringLiteral("Sub-series changed while editing"));
    }
    const SqlValues seriesValues{{QStringLiteral("series_name"), name.trimmed()}, {QStringLiteral("description"), description}};
    co_await txn.update(f.seriesTable, seriesValues, QStringLiteral("series_id = ?"), sqlArgs(seriesId));

    // Names are unique per series: park every renamed entry on a free placeholder first.
    QSet<QString> reserved;
    // Placeholders must avoid both the stored names and the wanted ones, as either may be in the
    // table while the entries are being rewritten.
    for (const QString& stored : storedNames) {
        reserved.insert(stored);
    }
    for (const SubSeries& entry : entries) {
        reserved.insert(entry.name.trimmed());
    }
    // Swapping "A" and "B" directly would fail at the first update, because the other row still
    // has that name. New and unchanged entries need no parking.
    for (const SubSeries& entry : entries) {
        if (entry.subSeriesId < 1 || storedNames.value(entry.subSeriesId) == entry.name.trimmed()) {
            continue;
        }
        QString placeholder = QStringLiteral("__sub_series_") + QString::number(entry.subSeriesId);
        // If "__sub_series_7" is taken, "__sub_series_7_" is tried next, and so on until a name is
        // free.
        while (reserved.contains(placeholder)) {
            placeholder += QLatin1Char('_');
        }
        reserved.insert(placeholder);
        const SqlValues parked{{QStringLiteral("name"), placeholder}};
        co_await txn.update(f.subTable, parked, QStringLiteral("sub_series_id = ? AND series_id = ?"),
                            sqlArgs(entry.subSeriesId, seriesId));
    }

    // Leads from the editor's ids to stored ones. Existing groups map to themselves, while a new
    // entry -1 inserted as row 15 maps to 15.
    QHash<qint64, qint64> mapped;
    for (int i = 0; i < entries.size(); ++i) {
        const SubSeries& entry = entries[i];
        if (entry.subSeriesId >= 1) {
            const SqlValues values{{QStringLiteral("name"), entry.name.trimmed()},
                                   {QStringLiteral("description"), entry.description},
                                   {QStringLiteral("sort_order"), i}};
            co_await txn.update(f.subTable, values, QStringLiteral("sub_series_id = ? AND series_id = ?"),
                                sqlArgs(entry.subSeriesId, seriesId));
            mapped.insert(entry.subSeriesId, entry.subSeriesId);
            continue;
        }
        // True for the default entry when a series gets its first sub-series. That group inherits
        // the series' cover and sort settings, so the books keep their presentation; other new
        // groups start without them.
        const bool first = entry.isDefault && storedNames.isEmpty();
        const SqlValues values{
            {QStringLiteral("series_id"), seriesId},
            {QStringLiteral("name"), entry.name.trimmed()},
            {QStringLiteral("description"), entry.description},
            {QStringLiteral("cover_id"), first ? series.value(QStringLiteral("cover_id")).toLongLong() : 0},
            {QStringLiteral("is_default"), entry.isDefault ? 1 : 0},
            {QStringLiteral("sort_order"), i},
            {QStringLiteral("sort_method"), first ? series.value(QStringLiteral("sort_method")).toString() : QString()},
            {QStringLiteral("sort_ascending"), first ? series.value(QStringLiteral("sort_ascending")).toString() : QString()}};
        const qint64 newId = co_await txn.insert(f.subTable, values);
        mapped.insert(entry.subSeriesId, newId);
        if (first) {
            // Books that sat directly in the series move into its first default group. The
            // ordering below looks for them under the new id and would not find them otherwise.
            const SqlValues joined{{QStringLiteral("sub_series_id"), newId}};
            co_await txn.update(f.memberTable, joined, f.seriesColumn + QStringLiteral(" = ? AND sub_series_id IS NULL"),
                                sqlArgs(storedSeriesId(f, seriesId)));
        }
    }

    for (auto it = memberOrders.cbegin(); it != memberOrders.cend(); ++it) {
        // Without sub-series the scope stays empty and the map's key is ignored, since the members
        // belong to the series itself.
        std::optional<qint64> scope;
        if (!entries.isEmpty()) {
            if (!mapped.contains(it.key())) {
                throw StateError(QStringLiteral("Unknown ordering sub-series"));
            }
            scope = mapped.value(it.key());
        }
        // A repeated book would be written twice and end at its later position, leaving a gap at
        // the earlier one.
        if (distinct(it.value()).size() != it.value().size()) {
            throw StateError(QStringLiteral("Duplicate ordering member"));
        }
        for (int j = 0; j < it.value().size(); ++j) {
            const SqlValues position{{f.orderColumn, j + 1}};
            // `IS ?` matches a bound NULL as well as an id, so one statement serves both scopes,
            // unlike `= ?`. List index 0 is stored as position 1, because 0 means unplaced.
            const int changed = co_await txn.update(
                f.memberTable, position,
                f.memberId + QStringLiteral(" = ? AND ") + f.seriesColumn + QStringLiteral(" = ? AND sub_series_id IS ?"),
                sqlArgs(it.value()[j], storedSeriesId(f, seriesId), idOrNull(scope)));
            // No matching row means the book left the group while it was being edited; throwing
            // undoes the names and positions already written.
            if (changed != 1) {
                throw StateError(QStringLiteral("Ordering member no longer belongs to sub-series"));
            }
        }
    }
}

} // namespace

QCoro::Task<void> SubSeriesOperations::saveSeriesDetails(qint64 seriesId, QString name, QString description,
                                                         QList<SubSeries> subSeries, QHash<qint64, QList<qint64>> memberOrders,
                                                         bool isStream)
{
    // Runs before a connection is requested, so malformed input fails without starting a
    // transaction.
    checkEditorEntries(name, subSeries);
    auto db = co_await connection();
    co_await db->transaction<void>([&](SqliteTransaction& txn) {
        return saveDetailsInTransaction(txn, seriesId, name, description, subSeries, memberOrders, isStream);
    });
}
