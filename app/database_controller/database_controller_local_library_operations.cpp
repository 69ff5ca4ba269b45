/*
 * Holds the statements for books, series, tags, tag groups and fonts. Simple calls go through
 * small helpers that fetch the shared connection and run one statement, while changes that must
 * hold together run in a transaction, in the functions ending in InTransaction. A book's series is
 * kept as text in seriesId, with the word 'null' for none, and its sub-series, level and index
 * have to follow when it changes. SubSeriesOperations moves books into a series and repairs
 * sub-series covers. The tag rules of a series are applied separately, after the transaction that
 * added the books.
 */
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/series_tag_settings_operations.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_table_schema.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/database_controller/stored_ids.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/model/serise.h"
#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

const QString books = QStringLiteral("Books");

QCoro::Task<std::shared_ptr<SqliteDatabase>> connection()
{
    co_return co_await DatabaseController::instance().database();
}

// The values in arguments fill the question marks of the condition in order. No state filter is
// added, so a caller who wants only 'default' books must say so.
QCoro::Task<SqlRows> booksWhere(QString where, QVariantList arguments = {})
{
    auto db = co_await connection();
    co_return co_await db->query(books, where, arguments);
}


// The order counts: {1, 2} and {2, 1} are different lists.
bool sameIntList(const QList<qint64>& a, const QList<qint64>& b)
{
    return a == b;
}

// Gives the form stored in series_tag_ids, for example "[3,7]". JSON numbers are doubles here,
// which hold whole numbers exactly up to 2^53.
QString jsonIntList(const QList<qint64>& ids)
{
    QJsonArray array;
    for (qint64 id : ids) {
        array.append(static_cast<double>(id));
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Builds a complete row for a synced book: each synced column is written, and one that the map
// lacks becomes NULL. It is therefore no tool for partial updates.
SqlValues syncedValues(qint64 bookId, const QVariantMap& values, const QString& syncStatus, bool withId)
{
    SqlValues out;
    if (withId) {
        out.append({QStringLiteral("book_id"), bookId});
    }
    for (const QString& column : Ops::syncedBookColumns()) {
        QVariant value = values.value(column);
        if (column == QStringLiteral("isPrivate")) {
            // Brings the different forms of the flag to an integer: true, 1 and "1" become 1,
            // while 0 or a missing value becomes 0 and not NULL.
            value = (value.toBool() || value.toLongLong() == 1) ? 1 : 0;
        }
        out.append({column, value});
    }
    out.append({QStringLiteral("syncStatus"), syncStatus});
    return out;
}

// The columns that take a book out of its series. They are set together, because a sub-series,
// level or index left behind would refer to a series the book is no longer in. The word 'null' is
// what queryAllDefault looks for.
const SqlValues& leaveSeriesValues()
{
    static const SqlValues values{{QStringLiteral("seriesId"), QStringLiteral("null")},
                                  {QStringLiteral("sub_series_id"), QVariant()},
                                  {QStringLiteral("seriesLevel"), 0},
                                  {QStringLiteral("seriesIndex"), QVariant()}};
    return values;
}

// Changes one book and keeps its series data in step. A changed seriesId that names a series goes
// through SubSeriesOperations, one that names none clears the dependent columns, and the other
// values are written as they are.
QCoro::Task<void> updateBookInTransaction(SqliteTransaction& txn, qint64 bookId, QVariantMap values)
{
    const SqlRows rows = co_await txn.query(books, QStringLiteral("book_id = ?"), sqlArgs(bookId));
    // An unknown book is not an error; nothing is written.
    if (rows.isEmpty()) {
        co_return;
    }
    // Read before the update, which may overwrite it; the repair at the end still needs it.
    const std::optional<qint64> formerSeries = parseStoredId(rows.front().value(QStringLiteral("seriesId")));
    QVariantMap copy = values;
    const QString key = QStringLiteral("seriesId");
    // Compared as text, so the number 5 equals a stored "5". Setting the series a book already has
    // is no move and leaves its sub-series alone.
    if (copy.contains(key) && copy.value(key).toString() != rows.front().value(key).toString()) {
        const std::optional<qint64> target = parseStoredId(copy.value(key));
        // No id in the new value means that the book leaves its series. seriesId itself stays in
        // the copy and is written with the cleared columns.
        if (!target) {
            copy.insert(QStringLiteral("sub_series_id"), QVariant());
            copy.insert(QStringLiteral("seriesLevel"), 0);
            copy.insert(QStringLiteral("seriesIndex"), QVariant());
        } else {
            // The assignment takes care of the membership, so seriesId is dropped from the copy.
            // Other columns still in the copy are written afterwards and win over what the
            // assignment set.
            co_await SubSeriesOperations::assignInTransaction(txn, *target, QList<qint64>() << bookId);
            copy.remove(key);
        }
    }
    // Empty when the move into a series was the only change.
    if (!copy.isEmpty()) {
        co_await txn.update(books, sqlValuesFromMap(copy), QStringLiteral("book_id = ?"), sqlArgs(bookId));
    }
    // Runs for a book that was in a series even if it did not move, because a change of state
    // comes this way too. It follows the writes so that it sees the new rows.
    if (formerSeries) {
        co_await SubSeriesOperations::repairSubSeriesCovers(txn, QList<qint64>() << *formerSeries);
    }
}

QCoro::Task<void> deleteBookInTransaction(SqliteTransaction& txn, qint64 bookId)
{
    const SqlRows rows = co_await txn.query(books, QStringLiteral("book_id = ?"), sqlArgs(bookId));
    // Taken from the row before it is deleted; afterwards nothing would tell which series needs
    // its covers repaired.
    const std::optional<qint64> formerSeries =
        rows.isEmpty() ? std::nullopt : parseStoredId(rows.front().value(QStringLiteral("seriesId")));
    co_await txn.deleteRows(books, QStringLiteral("book_id = ?"), sqlArgs(bookId));
    if (formerSeries) {
        co_await SubSeriesOperations::repairSubSeriesCovers(txn, QList<qint64>() << *formerSeries);
    }
}

// Runs an insert or update whose failure (a name that exists) the caller answers with false.
template <typename T>
QCoro::Task<bool> succeeds(QCoro::Task<T> write)
{
    // A failure inside the task surfaces at this wait, so it is caught here although the caller
    // created the task. Any std::exception gives false, not only a name conflict.
    try {
        co_await write;
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<qint64> insertRow(QString table, SqlValues values, ConflictAlgorithm conflict)
{
    auto db = co_await connection();
    co_return co_await db->insert(table, values, conflict);
}

// Answers the number of changed rows, which saveBookWordCount uses to see whether its conditions
// held.
QCoro::Task<qint64> updateRows(QString table, SqlValues values, QString where, QVariantList arguments,
                               ConflictAlgorithm conflict = ConflictAlgorithm::none)
{
    auto db = co_await connection();
    co_return co_await db->update(table, values, where, arguments, conflict);
}

// An empty condition deletes all rows of the table; clearTable depends on that.
QCoro::Task<qint64> deleteWhere(QString table, QString where, QVariantList arguments)
{
    auto db = co_await connection();
    co_return co_await db->deleteRows(table, where, arguments);
}

QCoro::Task<SqlRows> rawRows(QString sql, QVariantList arguments = {})
{
    auto db = co_await connection();
    co_return co_await db->rawQuery(sql, arguments);
}

QCoro::Task<SqlRows> tableRows(QString table, QString where = {}, QVariantList arguments = {}, QString orderBy = {})
{
    auto db = co_await connection();
    co_return co_await db->query(table, where, arguments, orderBy);
}

// Series with the number of their 'default' books. The state test stands in the join and not in a
// WHERE, so a series without such books still appears, with a count of 0. The cast is needed
// because seriesId is text. The caller must append GROUP BY s.series_id, or the count would fold
// all series into one row.
const QString seriesWithCount = QStringLiteral(
    "SELECT s.*, COUNT(b.book_id) AS book_count FROM Series s LEFT JOIN Books b ON b.seriesId = CAST(s.series_id AS TEXT) "
    "AND b.state = 'default'");

struct MetadataResult {
    std::optional<qint64> seriesId;
};

// Links the book to its tags and its series, creating those that do not exist yet. Names must
// arrive trimmed and without blanks, as applyBookMetadataAssociations prepares them. Answers the
// series id, or nothing when no series was named.
QCoro::Task<std::optional<qint64>> applyMetadataInTransaction(SqliteTransaction& txn, qint64 bookId, bool isPrivate,
                                                              std::optional<double> seriesNumber, QString seriesName,
                                                              QStringList tagNames)
{
    for (const QString& tagName : tagNames) {
        const SqlValues tag{{QStringLiteral("tag_name"), tagName}};
        // Inserting with ignore and then looking the name up gives the id in both cases, whether
        // the tag is new or was already there.
        co_await txn.insert(QStringLiteral("Tags"), tag, ConflictAlgorithm::ignore);
        const SqlRows found = co_await txn.query(QStringLiteral("Tags"), QStringLiteral("tag_name = ?"), sqlArgs(tagName), {}, 1);
        if (found.isEmpty()) {
            // The exception leaves the transaction, so tags and links added before it are not
            // kept.
            throw StateError(QStringLiteral("Failed to resolve metadata tag: ") + tagName);
        }
        const SqlValues link{{QStringLiteral("book_id"), bookId}, {QStringLiteral("tag_id"), found.front().value(QStringLiteral("tag_id"))}};
        co_await txn.insert(QStringLiteral("Book_Tags"), link, ConflictAlgorithm::ignore);
    }
    // The tags are already linked at this point; only the series part is skipped, and with it the
    // series number.
    if (seriesName.isEmpty()) {
        co_return std::nullopt;
    }
    const SqlValues series{{QStringLiteral("series_name"), seriesName},
                           {QStringLiteral("cover_id"), bookId},
                           {QStringLiteral("isPrivate"), isPrivate ? 1 : 0}};
    // When the name exists, the row is left as it is, so cover and privacy from this book apply
    // only to a new series.
    co_await txn.insert(QStringLiteral("Series"), series, ConflictAlgorithm::ignore);
    const SqlRows found = co_await txn.query(QStringLiteral("Series"), QStringLiteral("series_name = ?"), sqlArgs(seriesName), {},
                                             1, sqlNames("series_id", "cover_id"));
    if (found.isEmpty()) {
        throw StateError(QStringLiteral("Failed to resolve metadata series: ") + seriesName);
    }
    const qint64 seriesId = found.front().value(QStringLiteral("series_id")).toLongLong();
    const QVariant cover = found.front().value(QStringLiteral("cover_id"));
    // A series made by insertEmptySeries has cover 0. The first book that arrives through its
    // metadata becomes the cover, while an existing cover is kept.
    if (cover.isNull() || cover.toLongLong() == 0) {
        const SqlValues newCover{{QStringLiteral("cover_id"), bookId}};
        co_await txn.update(QStringLiteral("Series"), newCover, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    }
    // The book has to be in the series before its number can place it there.
    co_await SubSeriesOperations::assignInTransaction(txn, seriesId, QList<qint64>() << bookId);
    if (seriesNumber) {
        co_await SubSeriesOperations::applyMetadataOrderInTransaction(txn, seriesId, bookId, *seriesNumber);
    }
    co_return seriesId;
}

} // namespace

// The columns a synced book carries. insertBookById and updateBookData write all of them, so a
// column added here is at once set to NULL for incoming books that lack it. book_id and syncStatus
// are added by syncedValues, and state is not carried at all.
const QStringList& Ops::syncedBookColumns()
{
    static const QStringList columns{
        QStringLiteral("name"),          QStringLiteral("author"),        QStringLiteral("joinTime"),
        QStringLiteral("describe"),      QStringLiteral("themeColor"),    QStringLiteral("type"),
        QStringLiteral("md5"),           QStringLiteral("lastRead"),      QStringLiteral("readPercent"),
        QStringLiteral("lastTime"),      QStringLiteral("seriesId"),      QStringLiteral("setCover"),
        QStringLiteral("readStatus"),    QStringLiteral("finishedDate"),  QStringLiteral("readTime"),
        QStringLiteral("seriesLevel"),   QStringLiteral("isPrivate"),     QStringLiteral("bookStyle"),
        QStringLiteral("bookTextRules"), QStringLiteral("filePassword"),  QStringLiteral("rating"),
        QStringLiteral("review"),        QStringLiteral("wordCount"),     QStringLiteral("sub_series_id"),
        QStringLiteral("seriesIndex")};
    return columns;
}

QCoro::Task<SqlRows> Ops::queryAllBook()
{
    co_return co_await booksWhere(QStringLiteral("state = 'default'"));
}

QCoro::Task<SqlTable> Ops::queryAllBookFiles()
{
    auto db = co_await connection();
    // Reads three columns instead of whole rows, as the result covers the entire library.
    co_return co_await db->rawTable(QStringLiteral("SELECT book_id, type, syncStatus FROM Books WHERE state = 'default'"));
}

QCoro::Task<SqlRows> Ops::queryAllReadBook()
{
    // A NULL lastTime fails this comparison too, so such books are left out as well.
    co_return co_await booksWhere(QStringLiteral("state = 'default'  AND lastTime != '000000'"));
}

QCoro::Task<SqlRows> Ops::queryAllDefault()
{
    // This is the text 'null', as leaveSeriesValues writes it, not the SQL NULL; a row holding a
    // real NULL would not be found.
    co_return co_await booksWhere(QStringLiteral("state = 'default' AND seriesId = 'null'"));
}

QCoro::Task<SqlRows> Ops::queryData(qint64 bookId)
{
    co_return co_await booksWhere(QStringLiteral("book_id = ? AND state = 'default'"), sqlArgs(bookId));
}

QCoro::Task<SqlRows> Ops::queryBookByTag()
{
    // Selects by the read status and does not look at Book_Tags. Books of any state are included.
    co_return co_await booksWhere(QStringLiteral("readStatus = ?"), sqlArgs(QStringLiteral("read")));
}

QCoro::Task<SqlRows> Ops::getLocalBooks()
{
    // This query and the next three do not filter on state, unlike queryAllBook.
    co_return co_await booksWhere(QStringLiteral("syncStatus = 'local'"));
}

QCoro::Task<SqlRows> Ops::getRemoteBooks()
{
    co_return co_await booksWhere(QStringLiteral("syncStatus = 'remote'"));
}

QCoro::Task<SqlRows> Ops::getSyncedLocalBooks()
{
    co_return co_await booksWhere(QStringLiteral("syncStatus = 'both'"));
}

QCoro::Task<SqlRows> Ops::getMd5NullBooks()
{
    // Again the text 'null'; an SQL NULL does not match.
    co_return co_await booksWhere(QStringLiteral("md5 = 'null'"));
}

QCoro::Task<qint64> Ops::insertData(QString name, QString author, QString joinTime, QString describe, QString themeColor,
                                    QString type, QString md5, QString filePassword)
{
    // wordCount starts as NULL because saveBookWordCount fills in only a missing count. No book_id
    // is given, so SQLite assigns it, and it is the answer.
    const SqlValues values{{QStringLiteral("name"), name},         {QStringLiteral("author"), author},
                           {QStringLiteral("joinTime"), joinTime}, {QStringLiteral("describe"), describe},
                           {QStringLiteral("themeColor"), themeColor}, {QStringLiteral("type"), type},
                           {QStringLiteral("md5"), md5},           {QStringLiteral("filePassword"), filePassword},
                           {QStringLiteral("wordCount"), QVariant()}};
    co_return co_await insertRow(books, values, ConflictAlgorithm::replace);
}

QCoro::Task<void> Ops::insertBookById(qint64 bookId, QVariantMap values)
{
    // The book keeps the id it has elsewhere. An existing row with this id is replaced as a whole,
    // so columns outside the synced list fall back to their defaults.
    co_await insertRow(books, syncedValues(bookId, values, QStringLiteral("remote"), true), ConflictAlgorithm::replace);
}

QCoro::Task<void> Ops::updateBookData(qint64 bookId, QVariantMap values, QString syncStatus)
{
    // Unlike insertBookById this keeps the row, and with it the columns outside the synced list.
    // The series columns are stored as they arrive, without going through SubSeriesOperations.
    co_await updateRows(books, syncedValues(bookId, values, syncStatus, false), QStringLiteral("book_id = ?"), sqlArgs(bookId),
                        ConflictAlgorithm::replace);
}

QCoro::Task<void> Ops::updateData(qint64 bookId, QVariantMap values)
{
    // The keys become column names in the statement and cannot be bound as arguments, so they are
    // checked before anything is written.
    requireDatabaseColumns(books, values.keys());
    // Only a change of series or state can affect sub-series and their covers. Everything else,
    // such as a new rating, takes the short way of one plain update.
    if (!values.contains(QStringLiteral("seriesId")) && !values.contains(QStringLiteral("state"))) {
        if (!values.isEmpty()) {
            co_await updateRows(books, sqlValuesFromMap(values), QStringLiteral("book_id = ?"), sqlArgs(bookId));
        }
        co_return;
    }
    auto db = co_await connection();
    // The lambda may capture by reference, because this coroutine keeps its parameters alive until
    // the transaction has ended.
    co_await db->transaction<void>(
        [&](SqliteTransaction& txn) { return updateBookInTransaction(txn, bookId, values); });
}

// Removes the book row and repairs the covers of its series. Bookmarks and the reading log are
// handled only by deleteBookRows.
QCoro::Task<void> Ops::deleteBook(qint64 bookId)
{
    auto db = co_await connection();
    co_await db->transaction<void>([&](SqliteTransaction& txn) { return deleteBookInTransaction(txn, bookId); });
}

// Runs on the caller's transaction, so the book, its bookmarks and its log disappear together with
// whatever else the caller does there.
QCoro::Task<void> Ops::deleteBookRows(SqliteTransaction& txn, qint64 bookId)
{
    co_await deleteBookInTransaction(txn, bookId);
    co_await txn.deleteRows(QStringLiteral("Bookmarks"), QStringLiteral("book_id = ?"), sqlArgs(bookId));
    // The type is part of the condition because the log can hold entries of other kinds of books
    // under the same number.
    co_await txn.execute(QStringLiteral("DELETE FROM ReadingLog WHERE book_id = ? AND book_type = 'local'"), sqlArgs(bookId));
}

namespace {

QCoro::Task<void> deleteAndResetInTransaction(SqliteTransaction& txn, QList<qint64> bookIds)
{
    for (qint64 bookId : bookIds) {
        co_await deleteBookInTransaction(txn, bookId);
    }
    const SqlValues values{{QStringLiteral("syncStatus"), QStringLiteral("local")}};
    // Runs after the deletions, so only the remaining books are changed. Rows marked 'remote' keep
    // their status.
    co_await txn.update(books, values, QStringLiteral("syncStatus = 'both'"), {});
}

} // namespace

// Deleting the books and resetting the others share one transaction, so a failure cannot leave
// some books gone and the rest still marked 'both'.
QCoro::Task<void> Ops::deleteBooksAndResetAllStatus(QList<qint64> bookIds)
{
    auto db = co_await connection();
    // Named, not a temporary: g++ 12 destroys lambda temporaries of a co_await expression twice.
    const std::function<QCoro::Task<void>(SqliteTransaction&)> work = [bookIds](SqliteTransaction& txn) {
        return deleteAndResetInTransaction(txn, bookIds);
    };
    co_await db->transaction<void>(work);
}

QCoro::Task<void> Ops::resetAllStatus()
{
    const SqlValues values{{QStringLiteral("syncStatus"), QStringLiteral("local")}};
    co_await updateRows(books, values, QStringLiteral("syncStatus = 'both'"), {});
}

QCoro::Task<bool> Ops::saveBookWordCount(qint64 bookId, QString md5, QString type, qint64 wordCount)
{
    const SqlValues values{{QStringLiteral("wordCount"), wordCount}};
    // The conditions make sure that the count still fits the book. If its md5 changed from "a" to
    // "b" during the counting, no row matches and the answer is false. A count that is already
    // stored is not overwritten either.
    const qint64 changed = co_await updateRows(
        books, values,
        QStringLiteral("book_id = ? AND md5 = ? AND type = ? AND wordCount IS NULL AND syncStatus != 'remote'"),
        sqlArgs(bookId, md5, type));
    co_return changed == 1;
}

QCoro::Task<void> Ops::clearTable(QString tableName)
{
    // A table name cannot be bound as an argument, so it must pass this check before it enters the
    // statement.
    requireDatabaseTable(tableName);
    // Both conditions are empty, so all rows go while the table itself stays.
    co_await deleteWhere(tableName, {}, {});
}

QCoro::Task<SqlRows> Ops::queryAllFonts()
{
    co_return co_await tableRows(QStringLiteral("Fonts"));
}

QCoro::Task<bool> Ops::insertFont(QString name, QString fileId)
{
    // The connection is fetched outside succeeds, so a library that cannot be opened raises an
    // error instead of answering false. The other calls of succeeds are built the same way.
    auto db = co_await connection();
    const SqlValues values{{QStringLiteral("name"), name}, {QStringLiteral("fileId"), fileId}};
    co_return co_await succeeds(db->insert(QStringLiteral("Fonts"), values, ConflictAlgorithm::rollback));
}

QCoro::Task<void> Ops::deleteFont(QString name, QString fileId)
{
    co_await deleteWhere(QStringLiteral("Fonts"), QStringLiteral("name = ? AND fileId = ?"), sqlArgs(name, fileId));
}

QCoro::Task<SqlRows> Ops::queryAllSeries()
{
    // The grouping completes seriesWithCount and gives one row for each series, empty ones
    // included.
    co_return co_await rawRows(seriesWithCount + QStringLiteral(" GROUP BY s.series_id"));
}

QCoro::Task<SqlRows> Ops::getSeries(qint64 seriesId)
{
    co_return co_await tableRows(QStringLiteral("Series"), QStringLiteral("series_id = ?"), sqlArgs(seriesId));
}

QCoro::Task<SqlRows> Ops::querySeriesData(qint64 seriesId, bool includeAllStates)
{
    co_return co_await booksWhere(QStringLiteral("seriesId = ?") + (includeAllStates ? QString() : QStringLiteral(" AND state = 'default'")),
                                  sqlArgs(seriesId));
}

namespace {

// Inserts the series and moves the books into it. bookIds must not be empty, since its first entry
// becomes the cover. The new id goes back through the reference, which has to outlive the
// transaction.
QCoro::Task<void> createSeriesInTransaction(SqliteTransaction& txn, const QString& name, const QList<qint64>& bookIds,
                                            bool isPrivate, qint64& seriesId)
{
    const SqlValues values{{QStringLiteral("series_name"), name},
                           {QStringLiteral("cover_id"), bookIds.front()},
                           {QStringLiteral("isPrivate"), isPrivate ? 1 : 0},
                           {QStringLiteral("description"), QString()}};
    // No conflict algorithm is named, so a name that is taken does not quietly reuse the old
    // series.
    seriesId = co_await txn.insert(QStringLiteral("Series"), values);
    for (qint64 bookId : bookIds) {
        QVariantMap change{{QStringLiteral("seriesId"), QString::number(seriesId)}};
        // Going through the normal book update also repairs the covers of the series each book
        // came from.
        co_await updateBookInTransaction(txn, bookId, change);
    }
}

} // namespace

QCoro::Task<bool> Ops::insertSeries(QString name, QList<qint64> bookIds, bool isPrivate)
{
    auto db = co_await connection();
    // A series without books has no cover to take; insertEmptySeries is the way to make one.
    if (bookIds.isEmpty()) {
        co_return false;
    }
    // The series and every move of a book into it commit together, or not at all.
    qint64 seriesId = 0;
    try {
        co_await db->transaction<void>([&](SqliteTransaction& txn) {
            return createSeriesInTransaction(txn, name, bookIds, isPrivate, seriesId);
        });
    } catch (const std::exception&) {
        co_return false;
    }
    try {
        // The rules work on the shared connection and not on the transaction, so they follow the
        // commit. If they fail, the answer is false while the series and its books remain.
        co_await applySeriesAutoTagsToBooks(seriesId, bookIds);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<qint64>> Ops::insertEmptySeries(QString name, bool isPrivate)
{
    auto db = co_await connection();
    // Cover 0 stands for no cover yet; applyMetadataInTransaction recognises it and fills it in.
    const SqlValues values{{QStringLiteral("series_name"), name},
                           {QStringLiteral("cover_id"), 0},
                           {QStringLiteral("isPrivate"), isPrivate ? 1 : 0},
                           {QStringLiteral("description"), QString()}};
    try {
        co_return co_await db->insert(QStringLiteral("Series"), values, ConflictAlgorithm::rollback);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

namespace {

// Takes the books out first, then deletes the sub-series and last the series, so that no row is
// left pointing at something already deleted. The books themselves stay in the library.
QCoro::Task<void> deleteSeriesInTransaction(SqliteTransaction& txn, qint64 seriesId)
{
    co_await txn.update(books, leaveSeriesValues(), QStringLiteral("seriesId = ?"), sqlArgs(seriesId));
    co_await txn.deleteRows(QStringLiteral("SubSeries"), QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    co_await txn.deleteRows(QStringLiteral("Series"), QStringLiteral("series_id = ?"), sqlArgs(seriesId));
}

} // namespace

QCoro::Task<void> Ops::deleteSeries(qint64 seriesId)
{
    auto db = co_await connection();
    co_await db->transaction<void>([&](SqliteTransaction& txn) { return deleteSeriesInTransaction(txn, seriesId); });
}

QCoro::Task<void> Ops::setSeriesCover(qint64 bookId, qint64 seriesId)
{
    const SqlValues values{{QStringLiteral("cover_id"), bookId}};
    co_await updateRows(QStringLiteral("Series"), values, QStringLiteral("series_id = ?"), sqlArgs(seriesId),
                        ConflictAlgorithm::replace);
}

QCoro::Task<void> Ops::updateSeriesSortMethod(qint64 seriesId, QString sortMethod, QString sortAscending)
{
    const SqlValues values{{QStringLiteral("sort_method"), sortMethod}, {QStringLiteral("sort_ascending"), sortAscending}};
    co_await updateRows(QStringLiteral("Series"), values, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
}

QCoro::Task<void> Ops::updateSeriesTagSettings(qint64 seriesId, QList<qint64> tagIds, bool autoAddTags, bool overrideBookTags)
{
    // Duplicates are dropped before storing: {4, 4} becomes "[4]". Only the settings are saved
    // here; the tags of the books do not change.
    const SqlValues values{{QStringLiteral("series_tag_ids"), jsonIntList(uniqueIntList(tagIds))},
                           {QStringLiteral("auto_add_tags"), autoAddTags ? 1 : 0},
                           {QStringLiteral("override_book_tags"), overrideBookTags ? 1 : 0}};
    co_await updateRows(QStringLiteral("Series"), values, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
}

// Drops ids whose tag no longer exists, since deleteTag does not touch the lists stored with the
// series. With only tag 5 left, {2, 5, 5} becomes {5}, and "[5]" is stored. The caller should pass
// the list as stored, because the comparison with it decides whether a write is needed.
QCoro::Task<QList<qint64>> Ops::cleanSeriesTagIds(qint64 seriesId, QList<qint64> tagIds)
{
    if (tagIds.isEmpty()) {
        co_return tagIds;
    }
    const SqlRows tags = co_await queryAllTags();
    QSet<qint64> existing;
    for (const SqlRow& tag : tags) {
        existing.insert(tag.value(QStringLiteral("tag_id")).toLongLong());
    }
    QList<qint64> cleaned;
    for (qint64 id : uniqueIntList(tagIds)) {
        if (existing.contains(id)) {
            cleaned.append(id);
        }
    }
    // Writes only when something was dropped, so an unchanged list does not count as a change of
    // the library.
    if (!sameIntList(cleaned, tagIds)) {
        const SqlValues values{{QStringLiteral("series_tag_ids"), jsonIntList(cleaned)}};
        co_await updateRows(QStringLiteral("Series"), values, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    }
    co_return cleaned;
}

// Gives the books the tags of their series if the series asks for it. With overrideBookTags, a
// book tagged {1, 2} in a series with {2, 3} loses 1, keeps 2 and gains 3; without it the book
// ends with {1, 2, 3}.
QCoro::Task<void> Ops::applySeriesAutoTagsToBooks(qint64 seriesId, QList<qint64> bookIds)
{
    if (bookIds.isEmpty()) {
        co_return;
    }
    const SqlRows rows = co_await getSeries(seriesId);
    if (rows.isEmpty()) {
        co_return;
    }
    const Serise series = Serise::fromMap(rows.front());
    if (!series.autoAddTags) {
        co_return;
    }
    const QList<qint64> cleaned = co_await cleanSeriesTagIds(seriesId, series.seriesTagIds);
    // An empty list ends the work only without override. With it the loop still runs and removes
    // all tags from the given books.
    if (cleaned.isEmpty() && !series.overrideBookTags) {
        co_return;
    }
    for (qint64 bookId : bookIds) {
        if (series.overrideBookTags) {
            const SqlRows links = co_await tableRows(QStringLiteral("Book_Tags"), QStringLiteral("book_id = ?"), sqlArgs(bookId));
            for (const SqlRow& link : links) {
                const qint64 tagId = link.value(QStringLiteral("tag_id")).toLongLong();
                if (!cleaned.contains(tagId)) {
                    co_await deleteBookTag(tagId, bookId);
                }
            }
        }
        for (qint64 tagId : cleaned) {
            // Existing links are ignored by the insert, so a tag the book already has needs no
            // check.
            co_await insertBookTag(bookId, tagId);
        }
    }
}

namespace {

// Only queues the changes for each member; nothing is written until the caller commits the batch.
// The removals are queued after the additions, so a tag in both lists ends up removed.
void addSeriesTagDiff(SqlBatch& batch, const SqlRows& members, const QList<qint64>& addedTagIds,
                      const QList<qint64>& removedTagIds)
{
    for (const SqlRow& member : members) {
        const QVariant bookId = member.value(QStringLiteral("book_id"));
        for (qint64 tagId : uniqueIntList(addedTagIds)) {
            batch.insert(QStringLiteral("Book_Tags"), SqlValues{{QStringLiteral("book_id"), bookId}, {QStringLiteral("tag_id"), tagId}},
                         ConflictAlgorithm::ignore);
        }
        for (qint64 tagId : uniqueIntList(removedTagIds)) {
            batch.deleteRows(QStringLiteral("Book_Tags"), QStringLiteral("tag_id = ? AND book_id = ?"), sqlArgs(tagId, bookId));
        }
    }
}

} // namespace

QCoro::Task<void> Ops::applySeriesTagDiffToBooks(qint64 seriesId, QList<qint64> addedTagIds, QList<qint64> removedTagIds)
{
    const SqlRows members = co_await querySeriesData(seriesId);
    // Without members the batch would be empty.
    if (members.isEmpty()) {
        co_return;
    }
    SqlBatch batch;
    addSeriesTagDiff(batch, members, addedTagIds, removedTagIds);
    auto db = co_await connection();
    co_await db->commitBatch(batch);
}

// Saves the tag settings of a series and the resulting changes to its books in one batch, where
// updateSeriesTagSettings and applySeriesTagDiffToBooks would need two separate writes.
QCoro::Task<void> saveSeriesTagSettings(qint64 seriesId, QList<qint64> tagIds, bool autoAddTags, bool overrideBookTags,
                                             QList<qint64> addedTagIds, QList<qint64> removedTagIds)
{
    SqlBatch batch;
    const SqlValues values{{QStringLiteral("series_tag_ids"), jsonIntList(uniqueIntList(tagIds))},
                           {QStringLiteral("auto_add_tags"), autoAddTags ? 1 : 0},
                           {QStringLiteral("override_book_tags"), overrideBookTags ? 1 : 0}};
    batch.update(QStringLiteral("Series"), values, QStringLiteral("series_id = ?"), sqlArgs(seriesId));
    // The members are read only if there is a difference to apply to them.
    if (!addedTagIds.isEmpty() || !removedTagIds.isEmpty()) {
        const SqlRows members = co_await Ops::querySeriesData(seriesId);
        addSeriesTagDiff(batch, members, addedTagIds, removedTagIds);
    }
    auto db = co_await connection();
    co_await db->commitBatch(batch);
}

QCoro::Task<void> Ops::applyBookMetadataAssociations(qint64 bookId, bool isPrivate, std::optional<double> seriesNumber,
                                                     std::optional<QString> seriesName, QStringList tagNames)
{
    QStringList tags;
    // Names are trimmed, and blank or repeated ones are dropped: " Drama ", "Drama" and "" give
    // one tag. The comparison is case-sensitive, so "drama" would be a second one.
    for (const QString& name : tagNames) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty() && !tags.contains(trimmed)) {
            tags.append(trimmed);
        }
    }
    // A missing name and a blank one both become empty, which the transaction reads as no series.
    const QString series = seriesName ? seriesName->trimmed() : QString();
    if (tags.isEmpty() && series.isEmpty()) {
        co_return;
    }
    auto db = co_await connection();
    const std::optional<qint64> seriesId = co_await db->transaction<std::optional<qint64>>([&](SqliteTransaction& txn) {
        return applyMetadataInTransaction(txn, bookId, isPrivate, seriesNumber, series, tags);
    });
    // Follows the commit, because the tag rules use the shared connection and need the series row
    // to be there.
    if (seriesId) {
        co_await applySeriesAutoTagsToBooks(*seriesId, QList<qint64>() << bookId);
    }
}

QCoro::Task<SqlRows> Ops::queryAllTags()
{
    co_return co_await tableRows(QStringLiteral("Tags"));
}

QCoro::Task<SqlRows> Ops::queryAllTagGroups()
{
    co_return co_await tableRows(QStringLiteral("TagGroups"));
}

QCoro::Task<bool> Ops::insertTag(QString name)
{
    auto db = co_await connection();
    const SqlValues values{{QStringLiteral("tag_name"), name}, {QStringLiteral("description"), QString()}};
    co_return co_await succeeds(db->insert(QStringLiteral("Tags"), values, ConflictAlgorithm::rollback));
}

namespace {

QCoro::Task<qint64> renameTagAndLink(std::shared_ptr<SqliteDatabase> db, QString name, qint64 tagId, QList<qint64> bookIds)
{
    const SqlValues values{{QStringLiteral("tag_name"), name}};
    // The rename comes first, so a name that is taken stops the work before any link is added.
    co_await db->update(QStringLiteral("Tags"), values, QStringLiteral("tag_id = ?"), sqlArgs(tagId), ConflictAlgorithm::rollback);
    for (qint64 bookId : bookIds) {
        co_await Ops::insertBookTag(bookId, tagId);
    }
    co_return 1;
}

} // namespace

// Adds links for the given books and removes none, so books that already carry the tag keep it
// even if they are not in the list.
QCoro::Task<bool> Ops::updateTag(QString name, qint64 tagId, QList<qint64> bookIds)
{
    auto db = co_await connection();
    co_return co_await succeeds(renameTagAndLink(db, name, tagId, bookIds));
}

QCoro::Task<bool> Ops::updateTagFull(qint64 tagId, QString name, QString color, qint64 groupId, QString description)
{
    auto db = co_await connection();
    // All four columns are overwritten, so the caller must pass the current value of those it does
    // not change. A groupId of 0 means no group, as in deleteTagGroup.
    const SqlValues values{{QStringLiteral("tag_name"), name},
                           {QStringLiteral("tag_color"), color},
                           {QStringLiteral("group_id"), groupId},
                           {QStringLiteral("description"), description}};
    co_return co_await succeeds(
        db->update(QStringLiteral("Tags"), values, QStringLiteral("tag_id = ?"), sqlArgs(tagId), ConflictAlgorithm::rollback));
}

QCoro::Task<void> Ops::deleteTag(qint64 tagId)
{
    co_await deleteWhere(QStringLiteral("Tags"), QStringLiteral("tag_id = ?"), sqlArgs(tagId));
}

QCoro::Task<bool> Ops::insertTagGroup(QString name)
{
    auto db = co_await connection();
    const SqlValues values{{QStringLiteral("group_name"), name}};
    co_return co_await succeeds(db->insert(QStringLiteral("TagGroups"), values, ConflictAlgorithm::rollback));
}

QCoro::Task<bool> Ops::updateTagGroup(QString name, qint64 groupId)
{
    auto db = co_await connection();
    const SqlValues values{{QStringLiteral("group_name"), name}};
    co_return co_await succeeds(db->update(QStringLiteral("TagGroups"), values, QStringLiteral("group_id = ?"), sqlArgs(groupId),
                                           ConflictAlgorithm::rollback));
}

QCoro::Task<void> Ops::deleteTagGroup(qint64 groupId)
{
    // The tags are kept and moved to group 0 before the group is deleted, so at no point does a
    // tag name a group that is gone.
    const SqlValues values{{QStringLiteral("group_id"), 0}};
    co_await updateRows(QStringLiteral("Tags"), values, QStringLiteral("group_id = ?"), sqlArgs(groupId));
    co_await deleteWhere(QStringLiteral("TagGroups"), QStringLiteral("group_id = ?"), sqlArgs(groupId));
}

QCoro::Task<void> Ops::insertBookTag(qint64 bookId, qint64 tagId)
{
    const SqlValues values{{QStringLiteral("book_id"), bookId}, {QStringLiteral("tag_id"), tagId}};
    // Adding a link twice is harmless; updateTag and applySeriesAutoTagsToBooks call this without
    // looking first.
    co_await insertRow(QStringLiteral("Book_Tags"), values, ConflictAlgorithm::ignore);
}

// The tag comes first here and the book second, the reverse of insertBookTag. Both are plain
// numbers, so the compiler will not notice a swap.
QCoro::Task<void> Ops::deleteBookTag(qint64 tagId, qint64 bookId)
{
    co_await deleteWhere(QStringLiteral("Book_Tags"), QStringLiteral("tag_id = ? AND book_id = ?"), sqlArgs(tagId, bookId));
}

QCoro::Task<SqlRows> Ops::getTagsByBookId(qint64 bookId)
{
    co_return co_await rawRows(
        QStringLiteral("SELECT t.* FROM Tags t JOIN Book_Tags bt ON bt.tag_id = t.tag_id WHERE bt.book_id = ?"), sqlArgs(bookId));
}

QCoro::Task<SqlRows> Ops::getBooksByTagId(qint64 tagId)
{
    // The books come in any state, since the query does not filter on it.
    co_return co_await rawRows(
        QStringLiteral("SELECT b.* FROM Books b JOIN Book_Tags bt ON bt.book_id = b.book_id WHERE bt.tag_id = ?"), sqlArgs(tagId));
}

QCoro::Task<SqlRows> Ops::getBooksNotInTag(qint64 tagId)
{
    // Books without any tag are part of the result, again in any state.
    co_return co_await booksWhere(QStringLiteral("book_id NOT IN (SELECT book_id FROM Book_Tags WHERE tag_id = ?)"),
                                  sqlArgs(tagId));
}

// Puts a backslash before each character that LIKE treats specially, so "50%_a" becomes "50\%\_a".
// The backslash itself is escaped too, or a typed one would change the meaning of the next
// character. It works only in a statement with a matching ESCAPE clause.
QString Ops::escapeLikeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) {
            out.append(QLatin1Char('\\'));
        }
        out.append(c);
    }
    return out;
}

// A typed "%" or "_" is a character to find, not a wildcard.
QCoro::Task<SqlRows> Ops::searchBooks(QString text)
{
    // The surrounding wildcards are added in the SQL, after the escaping, so they keep their
    // meaning. An empty text finds each book that has a name. By default LIKE ignores case for
    // ASCII letters only.
    co_return co_await booksWhere(QStringLiteral("name LIKE '%' || ? || '%' ESCAPE '\\'"), sqlArgs(escapeLikeText(text)));
}

QCoro::Task<SqlRows> Ops::searchAuthors(QString text)
{
    co_return co_await booksWhere(QStringLiteral("author LIKE '%' || ? || '%' ESCAPE '\\'"), sqlArgs(escapeLikeText(text)));
}

QCoro::Task<SqlTable> Ops::searchBooksOrAuthors(QString text)
{
    auto db = co_await connection();
    // Returns each hit with two flags that tell where the text was found: 1 and 0 for a match in
    // the name alone. Both tests share the argument ?1, so it is bound once. A NULL author does
    // not hide a book whose name matches.
    co_return co_await db->rawTable(
        QStringLiteral("SELECT *, name LIKE '%' || ?1 || '%' ESCAPE '\\' AS matchesName, "
                       "author LIKE '%' || ?1 || '%' ESCAPE '\\' AS matchesAuthor FROM Books "
                       "WHERE matchesName OR matchesAuthor ORDER BY rowid"),
        sqlArgs(escapeLikeText(text)));
}

QCoro::Task<SqlRows> Ops::searchSeries(QString text)
{
    // The filter looks only at the series name, so the counts stay the same as in queryAllSeries.
    co_return co_await rawRows(
        seriesWithCount + QStringLiteral(" WHERE s.series_name LIKE '%' || ? || '%' ESCAPE '\\' GROUP BY s.series_id"),
        sqlArgs(escapeLikeText(text)));
}

QCoro::Task<SqlRows> Ops::getBooksByAuthor(QString author)
{
    auto db = co_await connection();
    // Both sides are trimmed, so a stored " Ann " is found for "Ann". The id settles the order of
    // books with the same joinTime.
    co_return co_await db->query(books, QStringLiteral("state = 'default' AND TRIM(author) = ?"), sqlArgs(author.trimmed()),
                                 QStringLiteral("joinTime ASC, book_id ASC"));
}
