/*
 * Merges the library database with the backend's copy in either direction. From local, this
 * device's rows win: one transaction marks them for upload and collects the backend files to
 * delete, which the caller gets as a list. From the backend, covers and fonts are first downloaded
 * into a staging folder, then one transaction replaces the rows, and only after the commit do
 * files move into place or go. A work object carries what the transaction decided to the steps
 * behind the commit. The static rule tables say how stream rows change their ids to clear the
 * local-folder rows this device keeps.
 */
#include "app/page_controller/sync/sync_database_merge.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/generated/l10n.h"
#include "app/model/book.h"
#include "app/model/stream_book.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/mounted_cover_cache_refresh.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/sync/sync_crash_guard.h"
#include "app/page_controller/sync/sync_file_names.h"
#include "app/page_controller/sync/sync_kept_copies.h"
#include "app/page_controller/sync/sync_mount_mapping.h"
#include "app/page_controller/sync/sync_preferences.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/sync/sync_table_imports.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/import_log_service.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/service/reading_list_sync.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/limited_concurrency.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QUuid>

namespace {

// Gives an empty string for a null as well as for a column the row lacks, so two rows that both
// miss a value compare as equal.
QString mergeText(const SqlRow& row, const char* column)
{
    const QVariant value = row.value(QString::fromLatin1(column));
    return value.isNull() ? QString() : value.toString();
}

// Null, missing and non-numeric values all come out as 0, because toLongLong reports failure that
// way.
qint64 mergeId(const SqlRow& row, const char* column)
{
    return row.value(QString::fromLatin1(column)).toLongLong();
}

// A name part from a synced row that may become part of a backend path.
bool mergePlainName(const QString& part)
{
    // Refusing a leading dot rules out "." and ".." along with hidden names; refusing both
    // separators keeps the part inside its folder. So "a1b2" passes, while "../a1b2", "x/y" and an
    // empty part do not.
    return !part.isEmpty() && !part.contains(u'/') && !part.contains(u'\\') && !part.startsWith(u'.');
}

// What the merges compare of a book row, read as the texts they are: a row whose other
// columns this version cannot read still takes part.
Book mergeBookOf(const SqlRow& row)
{
    // Only the columns read here are filled; the remaining fields stay as Book's constructor
    // leaves them. The result is for comparing and for naming files, and must not be written back
    // as a whole row.
    Book book;
    book.bookId = mergeId(row, "book_id");
    book.name = mergeText(row, "name");
    book.type = mergeText(row, "type");
    book.md5 = mergeText(row, "md5");
    book.themeColor = mergeText(row, "themeColor");
    book.syncStatus = mergeText(row, "syncStatus");
    return book;
}

SqlValues mergeLocalStatus()
{
    return SqlValues{{QStringLiteral("syncStatus"), QStringLiteral("local")}};
}

// Comics are stored as zip files on the backend, so the types "Comic" and "zip" lead to the same
// file name there. Other types are their own extension.
QString mergeExtension(const QString& type)
{
    return type == QLatin1String("Comic") ? QStringLiteral("zip") : type;
}

// Where a merge from the backend puts what it downloads until its commit.
QString mergeStagingFolder()
{
    // Lies beside the image and font folders of the documents directory and repeats their layout,
    // so a staged file differs from its final path only by this prefix.
    return AppPaths::documentsDir() + QStringLiteral("/sync_merge_staging");
}

// For book 42 and "jpg" this is "image/42.jpg" under the documents directory. Local covers go by
// book id, whereas the backend's go by md5.
QString mergeImage(qint64 bookId, const QString& extension)
{
    return AppPaths::documentsDir() + QStringLiteral("/image/") + QString::number(bookId) + QLatin1Char('.') + extension;
}

// The staged twin of mergeImage: stageCover downloads to this path and mergeInstallStaged moves
// from it, so the two functions have to build the name alike.
QString mergeStagedImage(qint64 bookId, const QString& extension)
{
    return mergeStagingFolder() + QStringLiteral("/image/") + QString::number(bookId) + QLatin1Char('.') + extension;
}

// Replaces `target` by `staged`; a missing staged file removes the target.
void mergeMoveIntoPlace(const QString& staged, const QString& target)
{
    // The target goes first because QFile::rename refuses to overwrite an existing file. A failed
    // move is logged and not thrown, as the rows are already committed by the time this runs.
    QFile::remove(target);
    if (QFileInfo::exists(staged)) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::rename(staged, target)) {
            debugLog(QStringLiteral("sync"), QStringLiteral("A merged file could not be moved into place: ") + target);
        }
    }
}

// What a merge from the backend staged for its commit: the books whose covers and the
// fonts that go into place. Written inside the merge's transaction; read after the commit,
// and at the next start when the application ended between the two.
constexpr qint64 mergeStagedListLargest = 16LL << 20;

QString mergeStagedListPath()
{
    return mergeStagingFolder() + QStringLiteral("/staged.json");
}

void mergeWriteStagedList(const QSet<qint64>& covers, const QStringList& fontIds)
{
    // The list looks like {"covers":[42],"fonts":["ab12"]}. finishStagedMerge reads the same two
    // keys, so a change of format has to be made in both.
    QJsonArray coverIds;
    for (const qint64 id : covers) {
        coverIds.append(id);
    }
    QDir().mkpath(mergeStagingFolder());
    // QSaveFile writes to a temporary file and renames it on commit(), so a reader finds either
    // the complete list or none.
    QSaveFile file(mergeStagedListPath());
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("covers"), coverIds}, {QStringLiteral("fonts"), QJsonArray::fromStringList(fontIds)}})
            .toJson(QJsonDocument::Compact);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        // Throwing here, still inside the transaction's function, turns the run into a failed
        // merge: without the list a later start could not tell which staged files belong in place.
        throw FileSystemError(QStringLiteral("Cannot write the merge's staging list"), mergeStagedListPath());
    }
}

// Staged covers and fonts into place; a cover the backend lacks removes this device's.
void mergeInstallStaged(const QList<qint64>& covers, const QStringList& fontIds)
{
    // Both cover variants of each book are handled, even if only one was downloaded. With "42.jpg"
    // staged but no "42.bak", the new jpg arrives and an old bak of book 42 is removed. The cached
    // image is invalidated after the file changed, so that a reload reads the new one.
    for (const qint64 bookId : covers) {
        for (const char* extension : {"jpg", "bak"}) {
            const QString target = mergeImage(bookId, QString::fromLatin1(extension));
            mergeMoveIntoPlace(mergeStagedImage(bookId, QString::fromLatin1(extension)), target);
            MountedBookCoverService::invalidateImage(target);
        }
    }
    for (const QString& fileId : fontIds) {
        // The id becomes part of a path in the documents directory, and it may come from the list
        // on disk as well as from a synced row, so it is checked once more at the point of use.
        if (mergePlainName(fileId)) {
            mergeMoveIntoPlace(mergeStagingFolder() + QStringLiteral("/font/") + fileId,
                               AppPaths::documentsDir() + QStringLiteral("/font/") + fileId);
        }
    }
}

// A file the merge takes away is moved aside for a while; only one that cannot be moved
// is deleted, so that no later book of this id finds it in its place.
void mergeRemoveBookFile(qint64 bookId, const QString& type, const QDateTime& now)
{
    // No path for this id and type means there is nothing to take away. The type has to be the one
    // the file was stored under, which is why callers pass the local row's type and not the
    // backend's.
    const std::optional<QString> path = BookRoomPageController::bookFilePath(AppPaths::documentsDir(), bookId, type);
    if (!path || SyncKeptCopies::moveBookFileAside(*path, now)) {
        return;
    }
    const QFileInfo info(*path);
    // isDir() follows symbolic links, so a link to a folder would look like a folder here. Only a
    // real folder is emptied recursively; for a link, just the link itself is removed.
    if (info.isDir() && !info.isSymLink()) {
        // A book may be a whole folder, which QFile::remove cannot delete.
        QDir(*path).removeRecursively();
    } else if (info.exists() || info.isSymLink()) {
        // exists() is false for a link whose target is gone, hence the extra isSymLink() in the
        // condition: a dangling link would otherwise stay behind.
        QFile::remove(*path);
    }
}

// The columns a per-book decision takes from the backend row.
const char* const mergeBookColumns[] = {"name",       "author",      "joinTime",    "describe",      "themeColor", "type",
                                        "md5",        "lastRead",    "readPercent", "lastTime",      "seriesId",   "setCover",
                                        "readStatus", "finishedDate", "readTime",   "seriesLevel",   "isPrivate",  "bookStyle",
                                        "bookTextRules", "rating",   "review",      "sub_series_id", "seriesIndex"};

// A count of 3 gives "(?, ?, ?)". The callers make sure the count is above zero and bind exactly
// as many arguments.
QString mergeInList(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i) {
        marks.append(QStringLiteral("?"));
    }
    return QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QVariantList mergeIdArguments(const QList<qint64>& ids)
{
    QVariantList arguments;
    for (const qint64 id : ids) {
        arguments.append(id);
    }
    return arguments;
}

// SQLite's parameter limit; longer id lists go in parts.
constexpr int mergeIdsPerStatement = 500;

// Runs one DELETE per part: 1200 ids go as 500, 500 and 200. The table, column and extra texts are
// pasted into the statement, so they must be constants of this code. A non-empty extra has to end
// in "AND " and may hold no placeholder of its own, since only the ids are bound. An empty id list
// executes nothing.
QCoro::Task<> mergeDeleteByIds(SqliteTransaction& txn, QString table, QString column, QList<qint64> ids, QString extra)
{
    for (int start = 0; start < ids.size(); start += mergeIdsPerStatement) {
        const QList<qint64> part = ids.mid(start, mergeIdsPerStatement);
        co_await txn.execute(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") + extra + column +
                                 QStringLiteral(" IN ") + mergeInList(int(part.size())),
                             mergeIdArguments(part));
    }
}

// "owner NOT IN (...)" for the local-only ids, or true when there are none.
QString mergeNotLocalOnly(const QString& column, const QSet<qint64>& localOnly)
{
    // The constant 1 makes the WHERE clause match every row and takes no argument, which fits the
    // empty list mergeLocalOnlyArguments returns for the same set.
    if (localOnly.isEmpty()) {
        return QStringLiteral("1");
    }
    return column + QStringLiteral(" NOT IN ") + mergeInList(int(localOnly.size()));
}

// Has to be bound wherever mergeNotLocalOnly supplies the condition, with the same set, so that
// placeholders and arguments agree in number. The set's arbitrary order does not matter to NOT IN.
QVariantList mergeLocalOnlyArguments(const QSet<qint64>& localOnly)
{
    return mergeIdArguments(QList<qint64>(localOnly.cbegin(), localOnly.cend()));
}

// Reads the stream books of either database, leaving out those whose mount is in `except`. A row
// that StreamBook::fromMap rejects is logged and skipped, so one bad row costs its cover handling
// and not the merge.
QCoro::Task<QList<StreamBook>> mergeStreamCoverRows(SqlExecutor& on, QSet<qint64> except)
{
    const SqlRows rows = co_await on.rawQuery(QStringLiteral("SELECT * FROM StreamBooks"));
    QList<StreamBook> books;
    for (const SqlRow& row : rows) {
        if (!except.contains(mergeId(row, "mount_id"))) {
            try {
                books.append(StreamBook::fromMap(row));
            } catch (const std::exception& error) {
                debugLog(QStringLiteral("sync"), QStringLiteral("A stream row without a readable cover: ") +
                                                     QString::fromUtf8(error.what()));
            }
        }
    }
    co_return books;
}

// Adds the offset to an id column in place. Null or missing values are left alone, so an absent
// reference stays absent. With onlyPositive, zero and negative values stay too: with offset 40, a
// cover_id of 3 becomes 43 but a cover_id of 0 remains 0 and does not start pointing at row 40.
void mergeShift(SqlRow& row, const char* column, qint64 offset, bool onlyPositive = false)
{
    const QString name = QString::fromLatin1(column);
    const QVariant value = row.value(name);
    if (value.isNull() || !row.contains(name)) {
        return;
    }
    const qint64 number = value.toLongLong();
    if (onlyPositive && number <= 0) {
        return;
    }
    row.insert(name, number + offset);
}

// Replaces a backend mount id by the one this device uses for the same mount. An id the mapping
// does not hold is kept unchanged.
void mergeMap(SqlRow& row, const char* column, const SyncMountIdMapping& mapping)
{
    const QString name = QString::fromLatin1(column);
    const qint64 id = row.value(name).toLongLong();
    if (mapping.contains(id)) {
        row.insert(name, mapping.value(id));
    }
}

// A JSON list of tag ids moved by T; anything but a list stays as it is.
QVariant mergeShiftTagIds(const QVariant& value, qint64 offset)
{
    // A null counts as an empty list and is stored as "[]". Text that is not JSON at all throws,
    // while valid JSON of another shape is handed back untouched.
    const QString text = value.isNull() ? QStringLiteral("[]") : value.toString();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw FormatError(QStringLiteral("Invalid series tag ids"), text);
    }
    if (!document.isArray()) {
        return value;
    }
    QJsonArray shifted;
    // With an offset of 10, "[1,4]" becomes "[11,14]". Entries that are not numbers are left out
    // of the result.
    for (const QJsonValue& entry : document.array()) {
        if (entry.isDouble()) {
            shifted.append(static_cast<qint64>(entry.toDouble()) + offset);
        }
    }
    return QString::fromUtf8(QJsonDocument(shifted).toJson(QJsonDocument::Compact));
}

// The offsets the synced stream rows move by, past this device's local-folder rows.
struct MergeOffsets {
    qint64 b = 0; // stream books
    qint64 s = 0; // series
    qint64 u = 0; // sub-series
    qint64 t = 0; // tags
    qint64 g = 0; // tag groups
    // Translates the letters used in the rule table. 'G' has no case of its own and falls to the
    // default, so a new letter needs a case here or it would silently move by the tag group
    // offset.
    qint64 of(char letter) const
    {
        switch (letter) {
        case 'B':
            return b;
        case 'S':
            return s;
        case 'U':
            return u;
        case 'T':
            return t;
        default:
            return g;
        }
    }
};

// One id column and the offset it moves by. A key and the columns referring to it must name the
// same letter, or the copied rows lose each other. onlyPositive is for references where zero or
// less is not a row id.
struct MergeShiftRule {
    const char* column;
    char offset; // a letter of MergeOffsets
    bool onlyPositive = false;
};

// How each backend row of a stream table changes before it is inserted.
struct MergeStreamRule {
    // These pointers refer to string literals, which live as long as the program; that is what
    // lets a rule be copied into a transformer without copying its texts.
    const char* table;
    QList<const char*> mapped; // through the mount id mapping
    QList<MergeShiftRule> shifted;
    const char* dropped = nullptr; // the local database gives a new one
    bool tagIds = false;           // series_tag_ids moved by T
};

// The stream tables in the order they are copied: a table comes after those it refers to.
const QList<MergeStreamRule>& mergeStreamRules()
{
    // Built once, on first use. StreamSeries comes after StreamTags and StreamBooks because it
    // holds tag ids and a cover id; the two linking tables come last, when both of their sides are
    // there. A table added here also has to be cleared in _deleteSyncedStreamDataExcept, or its
    // old synced rows would remain beside the new ones.
    static const QList<MergeStreamRule> rules{
        {"StreamBooks", {"mount_id"}, {{"stream_book_id", 'B'}}},
        {"StreamBookmarks", {}, {{"stream_book_id", 'B'}}},
        {"StreamAnnotations", {}, {{"stream_book_id", 'B'}}, "annotation_id"},
        {"StreamDimensionCache", {}, {{"stream_book_id", 'B'}}},
        {"StreamTagGroups", {"library_id"}, {{"group_id", 'G'}}},
        {"StreamTags", {"library_id"}, {{"tag_id", 'T'}, {"group_id", 'G', true}}},
        {"StreamSeries", {"library_id"}, {{"series_id", 'S'}, {"cover_id", 'B', true}}, nullptr, true},
        {"StreamSubSeries", {}, {{"sub_series_id", 'U'}, {"series_id", 'S'}, {"cover_id", 'B', true}}},
        {"StreamBookTags", {}, {{"stream_book_id", 'B'}, {"tag_id", 'T'}}},
        {"StreamBookSeries", {}, {{"stream_book_id", 'B'}, {"series_id", 'S'}, {"sub_series_id", 'U'}}},
    };
    return rules;
}

// Copied after the reading lists.
const MergeStreamRule mergeFolderCoverRule{"StreamFolderCovers", {"mount_id"}, {}};

std::function<SqlRow(SqlRow)> mergeStreamTransformer(const MergeStreamRule& rule, const SyncMountIdMapping& mapping,
                                                     const MergeOffsets& offsets)
{
    // Everything is captured by value, so the transformer does not depend on the lifetime of the
    // arguments it was made from.
    return [rule, mapping, offsets](SqlRow row) {
        if (rule.dropped != nullptr) {
            // Without the column the insert lets SQLite assign a fresh key, which cannot collide
            // with a kept row's.
            row.remove(QString::fromLatin1(rule.dropped));
        }
        for (const char* column : rule.mapped) {
            mergeMap(row, column, mapping);
        }
        for (const MergeShiftRule& shift : rule.shifted) {
            mergeShift(row, shift.column, offsets.of(shift.offset), shift.onlyPositive);
        }
        const QString tagIds = QStringLiteral("series_tag_ids");
        // The tag ids sit inside a text column, out of reach of the plain shift, but must move by
        // the same offset as StreamTags.tag_id.
        if (rule.tagIds && row.contains(tagIds)) {
            row.insert(tagIds, mergeShiftTagIds(row.value(tagIds), offsets.t));
        }
        return row;
    };
}

} // namespace

// ---- shared ---------------------------------------------------------------------------

void SyncDatabaseMerge::_queueCloudBookDeletion(const Book& cloudBook, const QList<Book>& localBooks,
                                                    QStringList& deletions)
{
    // Backend files are named by md5, so several books can share one. A file is still in use if a
    // local book has the same md5 and extension; a cover is in use if the md5 alone matches.
    // Example: the backend has md5 "ab12" as "epub" and a local book has "ab12" as "pdf":
    // "ab12.epub" is queued, both covers stay.
    const QString extension = mergeExtension(cloudBook.type);
    const bool fileUsed = std::any_of(localBooks.cbegin(), localBooks.cend(), [&](const Book& book) {
        return book.md5 == cloudBook.md5 && mergeExtension(book.type) == extension;
    });
    const bool coverUsed = std::any_of(localBooks.cbegin(), localBooks.cend(),
                                       [&](const Book& book) { return book.md5 == cloudBook.md5; });
    // A name that is not plain never becomes a path on the backend.
    if (!mergePlainName(cloudBook.md5) || !mergePlainName(extension)) {
        return;
    }
    if (!fileUsed) {
        deletions.append(SyncServiceController::bookFolderPath() + cloudBook.md5 + QLatin1Char('.') + extension);
    }
    if (!coverUsed) {
        deletions.append(SyncServiceController::coverFolderPath() + cloudBook.md5 + QStringLiteral(".jpg"));
        deletions.append(SyncServiceController::coverFolderPath() + cloudBook.md5 + QStringLiteral(".bak"));
    }
}

QCoro::Task<> SyncDatabaseMerge::fixNullData(SqlRows books)
{
    // Gives every row it receives a random md5, whatever the row held before, so the caller has to
    // pass only rows without one. The value is no hash of the file; it just has to be unique, so
    // that two such books are not taken for the same file. Hexadecimal digits and hyphens also
    // pass mergePlainName.
    for (const SqlRow& row : books) {
        const QVariantMap values{{QStringLiteral("md5"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        co_await DatabaseControllerLocalLibraryOperations::updateData(mergeId(row, "book_id"), values);
    }
}

// Both directions call this directly after their transaction. It suspends, so a caller has to
// check its QPointer before touching sync_ again.
QCoro::Task<> SyncDatabaseMerge::mergeCommitted()
{
    // The rows are in. A crash from here on must not put the old library back under the
    // files this merge moves, deletes and uploads: the backup goes now, not at the run's end.
    co_await SyncCrashGuard::finish(false);
    co_await sync_.stepHook(QStringLiteral("merged"));
}

// Deals with a staging folder a merge left behind. If the merge had committed, the staged covers
// and fonts are put in place by the list; if not, they belong to rows that were never written and
// are just deleted. Without a staging folder it does nothing.
void SyncDatabaseMerge::finishStagedMerge(bool committed)
{
    const QString folder = mergeStagingFolder();
    if (!QFileInfo(folder).isDir()) {
        return;
    }
    QFile file(mergeStagedListPath());
    // The size limit of 16 MiB is checked before readAll(), so an oversized list is not pulled
    // into memory. Unparsable content gives an empty object and therefore moves nothing.
    if (committed && file.open(QIODevice::ReadOnly) && file.size() <= mergeStagedListLargest) {
        const QJsonObject list = QJsonDocument::fromJson(file.readAll()).object();
        QList<qint64> covers;
        for (const QJsonValue& id : list.value(QStringLiteral("covers")).toArray()) {
            // Ids of zero or less and entries of another type are skipped: each id kept here makes
            // mergeInstallStaged replace or remove image files.
            if (id.isDouble() && id.toInteger() > 0) {
                covers.append(id.toInteger());
            }
        }
        QStringList fontIds;
        for (const QJsonValue& id : list.value(QStringLiteral("fonts")).toArray()) {
            fontIds.append(id.toString());
        }
        mergeInstallStaged(covers, fontIds);
        debugLog(QStringLiteral("sync"), QStringLiteral("Moved what a committed merge left staged: %1 covers, %2 fonts")
                                             .arg(covers.size())
                                             .arg(fontIds.size()));
    }
    // Closed before the folder goes, as Windows does not delete a file that is still open.
    file.close();
    QDir(folder).removeRecursively();
}

// ---- from local -----------------------------------------------------------------------

QCoro::Task<> SyncDatabaseMerge::mergeFromLocalRows(SqliteTransaction& txn, SqliteDatabase& cloud, SqlRows onlyInLocal,
                                                        SqlRows onlyInCloud, QStringList fontNames, FromLocalWork& work)
{
    // Comes before the local books are read below: a "remote" row deleted here must not appear in
    // localBooks, where it would keep its backend file looking used. The rows that stay become
    // "local", because the backend has no such book yet.
    for (const SqlRow& row : onlyInLocal) {
        const Book book = mergeBookOf(row);
        if (book.syncStatus == QLatin1String("remote")) {
            // Neither the backend copy nor this device has its file.
            co_await DatabaseControllerLocalLibraryOperations::deleteBookRows(txn, book.bookId);
            // Only noted: files on disk cannot be rolled back with the transaction, so they are
            // removed after the commit.
            work.removedBooks.append({book.bookId, book.type});
        } else {
            co_await txn.update(QStringLiteral("Books"), mergeLocalStatus(), QStringLiteral("book_id = ?"), sqlArgs(book.bookId));
        }
    }
    const SqlRows localRows = co_await txn.rawQuery(QStringLiteral("SELECT * FROM Books WHERE state = 'default'"));
    QList<Book> localBooks;
    for (const SqlRow& row : localRows) {
        localBooks.append(mergeBookOf(row));
    }
    sync_.changeStatus(S::current().syncChanges());
    for (const SqlRow& row : onlyInCloud) {
        _queueCloudBookDeletion(mergeBookOf(row), localBooks, work.deletions);
    }
    // Compares the books both sides have. Same file, other theme colour: only the cover is
    // uploaded. Another md5 or type: the backend's old file is queued for deletion unless some
    // local book still uses it, and the local row becomes "local" again. Example: local "cd34"
    // against backend "ab12" queues the files of "ab12".
    for (const Book& local : localBooks) {
        const SqlRows found = co_await cloud.rawQuery(QStringLiteral("SELECT * FROM Books WHERE book_id = ?"), sqlArgs(local.bookId));
        if (found.isEmpty()) {
            continue;
        }
        const Book backend = mergeBookOf(found.front());
        if (backend.md5 == local.md5 && backend.type == local.type) {
            if (backend.themeColor != local.themeColor) {
                work.coverUploads.append(local);
            }
            continue;
        }
        _queueCloudBookDeletion(backend, localBooks, work.deletions);
        // A "remote" row means this device has no file for the book, so there is nothing to upload
        // in place of the backend's differing one. The exception ends the merge before the queued
        // deletions are returned to anyone.
        if (local.syncStatus == QLatin1String("remote")) {
            throw StateError(QStringLiteral("Cannot upload missing local book ") + QString::number(local.bookId));
        }
        co_await txn.update(QStringLiteral("Books"), mergeLocalStatus(), QStringLiteral("book_id = ?"), sqlArgs(local.bookId));
    }
    // Rows of local-only mounts are left out of the kept list because they are not published; a
    // cover that only such a row has does not count as needed on the backend.
    const QSet<qint64> localOnly = co_await SyncMountMapping::_localOnlyMountIds(txn);
    const QList<StreamBook> kept = co_await mergeStreamCoverRows(txn, localOnly);
    const QList<StreamBook> backendRows = co_await mergeStreamCoverRows(cloud, {});
    for (const QString& name : MountedBookCoverService::obsoleteRemoteNames(backendRows, kept)) {
        work.deletions.append(SyncServiceController::coverFolderPath() + name);
    }
    const SqlRows fonts = co_await txn.rawQuery(QStringLiteral("SELECT fileId FROM Fonts"));
    QSet<QString> fileIds;
    for (const SqlRow& row : fonts) {
        fileIds.insert(mergeText(row, "fileId"));
    }
    // The names come from the backend's folder listing and are compared with the fileId column,
    // not with the font's display name. Names that are not plain are skipped and stay on the
    // backend.
    for (const QString& name : fontNames) {
        if (!fileIds.contains(name) && mergePlainName(name)) {
            work.deletions.append(SyncServiceController::fontFolderPath() + name);
        }
    }
}

// Makes this device's library the one to publish. It changes rows, removes local leftovers and
// uploads changed covers, but deletes nothing on the backend: the returned paths are for the
// caller to delete later. If the sync controller is destroyed meanwhile, the result is an empty
// list.
QCoro::Task<QStringList> SyncDatabaseMerge::mergeDatabaseFromLocal(SqlRows onlyInLocal, SqlRows onlyInCloud, QString cloudPath,
                                                                   QString localPath)
{
    Q_UNUSED(localPath)
    QPointer<SyncServiceController> self(&sync_);
    std::shared_ptr<SqliteDatabase> cloud = co_await SqliteDatabase::open(cloudPath);
    // The exception is kept and rethrown below because C++ allows no co_await inside a catch
    // block, and the backend copy has to be closed on both the good and the failing path.
    std::exception_ptr failure;
    FromLocalWork work;
    try {
        // Before: the one listing the merge needs from the backend.
        QStringList fontNames;
        // Without a connected backend the list stays empty, and no font is queued for deletion.
        if (const std::shared_ptr<CloudInterface> backend = sync_.cloudService()) {
            fontNames = co_await backend->getFileNameList(SyncServiceController::fontFolderPath());
        }
        auto db = co_await DatabaseController::instance().database();
        SqliteDatabase* backendCopy = cloud.get();
        FromLocalWork* into = &work;
        // The lambda is no coroutine itself; it only starts one, which takes the row lists by
        // value. The captured pointers refer to objects in this coroutine's frame, which outlives
        // the awaited transaction.
        const std::function<QCoro::Task<>(SqliteTransaction&)> rows = [this, backendCopy, onlyInLocal, onlyInCloud, fontNames,
                                                                         into](SqliteTransaction& txn) {
            return mergeFromLocalRows(txn, *backendCopy, onlyInLocal, onlyInCloud, fontNames, *into);
        };
        co_await db->transaction<void>(rows);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await cloud->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!self) {
        co_return QStringList();
    }
    co_await mergeCommitted();
    if (!self) {
        co_return QStringList();
    }
    // After the commit. The server's files go once the publication no longer names them.
    QStringList deletions;
    for (const QString& path : work.deletions) {
        // One path can be queued more than once, for example when two backend books share an md5
        // that no local book has. The first occurrence keeps its place.
        if (!deletions.contains(path)) {
            deletions.append(path);
        }
    }
    for (const auto& [bookId, type] : work.removedBooks) {
        mergeRemoveBookFile(bookId, type, sync_.now());
        sync_.fileTransfers().deleteCover(bookId);
    }
    for (const Book& book : work.coverUploads) {
        co_await sync_.fileTransfers().uploadCover(book.bookId, book.md5, book.name, 1, 1);
        // Each upload suspends, and the controller may be gone when it resumes; sync_ must not be
        // used after that.
        if (!self) {
            co_return QStringList();
        }
    }
    co_return deletions;
}

// ---- from the backend -----------------------------------------------------------------

QCoro::Task<qint64> SyncDatabaseMerge::_currentMaxTableId(SqlExecutor& on, QString table, QString column)
{
    const SqlRows rows = co_await on.rawQuery(QStringLiteral("SELECT MAX(") + quoteSqlIdentifier(column) +
                                              QStringLiteral(") AS max_id FROM ") + quoteSqlIdentifier(table));
    co_return rows.isEmpty() ? 0 : rows.front().value(QStringLiteral("max_id")).toLongLong();
}

// Clears the stream tables for the copy that follows, but spares everything owned by the mounts in
// localOnly. Books are found through mount_id, the library tables through library_id, and
// sub-series through their series.
QCoro::Task<> SyncDatabaseMerge::_deleteSyncedStreamDataExcept(SqliteTransaction& txn, QSet<qint64> localOnly)
{
    const QVariantList owners = mergeLocalOnlyArguments(localOnly);
    const SqlRows synced = co_await txn.rawQuery(QStringLiteral("SELECT stream_book_id FROM StreamBooks WHERE ") +
                                                     mergeNotLocalOnly(QStringLiteral("mount_id"), localOnly),
                                                 owners);
    QList<qint64> ids;
    for (const SqlRow& row : synced) {
        ids.append(mergeId(row, "stream_book_id"));
    }
    // StreamBooks comes last, after the tables that refer to its ids.
    const QStringList bookTables{QStringLiteral("StreamBookTags"), QStringLiteral("StreamBookSeries"),
                                 QStringLiteral("StreamDimensionCache"), QStringLiteral("StreamAnnotations"),
                                 QStringLiteral("StreamBookmarks"), QStringLiteral("StreamReadingListBooks"),
                                 QStringLiteral("StreamBooks")};
    if (!ids.isEmpty()) {
        co_await mergeDeleteByIds(txn, QStringLiteral("ReadingLog"), QStringLiteral("book_id"), ids,
                                  QStringLiteral("book_type = 'stream' AND "));
        for (const QString& table : bookTables) {
            co_await mergeDeleteByIds(txn, table, QStringLiteral("stream_book_id"), ids, {});
        }
    } else if (localOnly.isEmpty()) {
        co_await txn.execute(QStringLiteral("DELETE FROM ReadingLog WHERE book_type = 'stream'"));
        for (const QString& table : bookTables) {
            co_await txn.execute(QStringLiteral("DELETE FROM ") + table);
        }
    }
    co_await txn.execute(QStringLiteral("DELETE FROM StreamFolderCovers WHERE ") +
                             mergeNotLocalOnly(QStringLiteral("mount_id"), localOnly),
                         owners);
    // Has to run before StreamSeries is cleared, since the subquery finds the sub-series to delete
    // through the series rows.
    co_await txn.execute(QStringLiteral("DELETE FROM StreamSubSeries WHERE series_id IN (SELECT series_id FROM "
                                        "StreamSeries WHERE ") +
                             mergeNotLocalOnly(QStringLiteral("library_id"), localOnly) + QLatin1Char(')'),
                         owners);
    for (const char* table : {"StreamSeries", "StreamTags", "StreamTagGroups"}) {
        co_await txn.execute(QStringLiteral("DELETE FROM ") + QString::fromLatin1(table) + QStringLiteral(" WHERE ") +
                                 mergeNotLocalOnly(QStringLiteral("library_id"), localOnly),
                             owners);
    }
}

// Runs inside the transaction and makes the synced rows those of the backend copy. It touches no
// book, cover or font file in place: what has to happen on disk is collected in `work`, and
// mergeDatabaseFromCloud acts on it after the commit. The stream part depends on its order: build
// the mapping, delete the synced rows, measure the offsets, copy.
QCoro::Task<> SyncDatabaseMerge::mergeFromCloudRows(SqliteTransaction& txn, SqliteDatabase& cloud, SqlRows onlyInLocal,
                                                        SqlRows onlyInCloud, const SyncMergeBefore& before,
                                                        FromCloudWork& work)
{
    // Backend-only books, as "remote".
    for (const SqlRow& row : onlyInCloud) {
        // The book arrives without its file, hence "remote", and filePassword is emptied whatever
        // the backend row carries. A row that conflicts on a key is replaced and does not fail the
        // merge.
        SqlRow copy = row;
        copy.insert(QStringLiteral("syncStatus"), QStringLiteral("remote"));
        copy.insert(QStringLiteral("filePassword"), QString());
        co_await txn.insert(QStringLiteral("Books"), sqlValuesFromMap(copy), ConflictAlgorithm::replace);
        work.stagedCovers.insert(mergeId(row, "book_id"));
    }
    // Local-only books go: the user chose the backend's side.
    for (const SqlRow& row : onlyInLocal) {
        const qint64 bookId = mergeId(row, "book_id");
        co_await DatabaseControllerLocalLibraryOperations::deleteBookRows(txn, bookId);
        work.removedBooks.append({bookId, mergeText(row, "type")});
    }
    // Per-book decisions, the local rows read at once and the updates sent as one batch.
    const SqlRows backendBooks = co_await cloud.rawQuery(QStringLiteral("SELECT * FROM Books ORDER BY rowid"));
    const SqlRows localBooks = co_await txn.rawQuery(QStringLiteral("SELECT * FROM Books WHERE state = 'default'"));
    // Read after the inserts and deletions above, so it also holds the backend-only books just
    // added. They equal their backend row, count as the same file and therefore keep the status
    // "remote".
    QHash<qint64, SqlRow> localById;
    for (const SqlRow& row : localBooks) {
        localById.insert(mergeId(row, "book_id"), row);
    }
    SqlBatch updates;
    for (const SqlRow& backend : backendBooks) {
        const qint64 bookId = mergeId(backend, "book_id");
        const auto found = localById.constFind(bookId);
        // Books in another state than 'default' are not in the table and get no update.
        if (found == localById.cend()) {
            continue;
        }
        const SqlRow& local = *found;
        // A book whose md5 and type agree keeps its file and its syncStatus. If either differs,
        // the local file is outdated: it is noted for removal and the book becomes "remote", to be
        // fetched again. The cover needs the theme colour to match as well. This test has to agree
        // with the one in stageCloudFiles, because a book put into stagedCovers without a
        // downloaded cover loses the one it has.
        const bool sameFile = mergeText(local, "md5") == mergeText(backend, "md5") &&
                              mergeText(local, "type") == mergeText(backend, "type");
        const bool sameCover = sameFile && mergeText(local, "themeColor") == mergeText(backend, "themeColor");
        if (!sameCover) {
            work.stagedCovers.insert(bookId);
        }
        if (!sameFile) {
            // The local type is recorded here, as the batch below overwrites it and the old file
            // could no longer be found by the new one.
            work.deletedFiles.append({bookId, mergeText(local, "type")});
        }
        SqlValues values;
        for (const char* column : mergeBookColumns) {
            values.append({QString::fromLatin1(column), backend.value(QString::fromLatin1(column))});
        }
        values.append({QStringLiteral("syncStatus"), sameFile ? local.value(QStringLiteral("syncStatus"))
                                                              : QVariant(QStringLiteral("remote"))});
        // A backend row without a word count does not erase a count made here, provided the file
        // is the same: backend null and local 80000 gives 80000. For a changed file the local
        // number describes other content, so null is stored.
        const QVariant words = backend.value(QStringLiteral("wordCount"));
        values.append({QStringLiteral("wordCount"), words.isNull() && sameFile ? local.value(QStringLiteral("wordCount")) : words});
        updates.update(QStringLiteral("Books"), values, QStringLiteral("book_id = ?"), sqlArgs(bookId));
    }
    if (!updates.isEmpty()) {
        co_await txn.commitBatch(std::move(updates));
    }
    // Fonts: the downloaded ones arrive, the ones the backend lacks go.
    for (const auto& [name, fileId] : work.stagedFonts) {
        const SqlValues values{{QStringLiteral("name"), name}, {QStringLiteral("fileId"), fileId}};
        co_await txn.insert(QStringLiteral("Fonts"), values, ConflictAlgorithm::replace);
    }
    const SqlRows backendFonts = co_await cloud.rawQuery(QStringLiteral("SELECT fileId FROM Fonts"));
    QSet<QString> backendFontIds;
    for (const SqlRow& row : backendFonts) {
        backendFontIds.insert(mergeText(row, "fileId"));
    }
    // Includes the fonts just inserted; they come from the same backend table and so are not
    // dropped again.
    const SqlRows localFonts = co_await txn.rawQuery(QStringLiteral("SELECT name, fileId FROM Fonts"));
    for (const SqlRow& row : localFonts) {
        const QString fileId = mergeText(row, "fileId");
        if (!backendFontIds.contains(fileId)) {
            work.droppedFontIds.append(fileId);
            // IS in place of = lets the condition also match a row whose name is null.
            co_await txn.execute(QStringLiteral("DELETE FROM Fonts WHERE fileId = ? AND name IS ?"),
                                 sqlArgs(fileId, row.value(QStringLiteral("name"))));
        }
    }
    // Library tables, each item in a savepoint. Transformers are named before the calls:
    // g++ 12 mishandles a lambda converted at a coroutine call.
    const SyncTableImports::RowTransformer noChange;
    // The first list names the tables to clear, the second those to copy. Where tables refer to
    // each other the two lists run in opposite order: Book_Tags is cleared before Tags and
    // TagGroups, and copied after them.
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("Bookmarks"), sqlNames("Bookmarks"), QString(), noChange);
    co_await SyncTableImports::importStreamSortSettingsFromCloud(txn, cloud.path());
    co_await SyncTableImports::importNativeTextRulesFromCloud(txn, cloud.path());
    co_await SyncTableImports::importAppColorThemesFromCloud(txn, cloud.path());
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("Themes"), sqlNames("Themes"), QString(), noChange);
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("StylePresets"), sqlNames("StylePresets"), QString(), noChange);
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("SubSeries", "Series"), sqlNames("Series", "SubSeries"), QString(), noChange);
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("ReadTime"), sqlNames("ReadTime"), QString(), noChange);
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("Annotations"), sqlNames("Annotations"), QString(), noChange);
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("Book_Tags", "Tags", "TagGroups"), sqlNames("TagGroups", "Tags", "Book_Tags"), QString(),
                                noChange);
    // The reading log of local books here; that of stream books goes with the stream tables.
    const SyncTableImports::RowTransformer newLogId = [](SqlRow row) {
        // New ids: an old one may be a kept local-folder row's.
        row.remove(QStringLiteral("log_id"));
        return row;
    };
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("ReadingLog"), sqlNames("ReadingLog"), QStringLiteral("book_type = 'local'"),
                                newLogId);
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("PasswordLibrary"), sqlNames("PasswordLibrary"), QString(), noChange);
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, sqlNames("RecognitionRegexRules"), sqlNames("RecognitionRegexRules"), QString(), noChange);

    // Stream data: the previous custom covers, the mounts, then the synced tables moved
    // past this device's local-folder rows.
    work.previousCoverRows = co_await mergeStreamCoverRows(txn, co_await SyncMountMapping::_localOnlyMountIds(txn));
    const SyncMountIdMapping mapping = co_await sync_.mountMapping()._buildMountIdMapping(txn, cloud, before, work.after);
    // Read again after the mapping step, which works on the same transaction, so that the deletion
    // goes by the mounts as they now stand.
    const QSet<qint64> localOnly = co_await SyncMountMapping::_localOnlyMountIds(txn);
    co_await _deleteSyncedStreamDataExcept(txn, localOnly);
    // Measured after the deletion, so only kept local-folder rows count. If their largest
    // stream_book_id is 40, backend book 3 becomes 43, and its bookmarks, tags and log entries
    // move by the same 40 and still point at it.
    const qint64 b = co_await _currentMaxTableId(txn, QStringLiteral("StreamBooks"), QStringLiteral("stream_book_id"));
    const qint64 s = co_await _currentMaxTableId(txn, QStringLiteral("StreamSeries"), QStringLiteral("series_id"));
    const qint64 u = co_await _currentMaxTableId(txn, QStringLiteral("StreamSubSeries"), QStringLiteral("sub_series_id"));
    const qint64 t = co_await _currentMaxTableId(txn, QStringLiteral("StreamTags"), QStringLiteral("tag_id"));
    const qint64 g = co_await _currentMaxTableId(txn, QStringLiteral("StreamTagGroups"), QStringLiteral("group_id"));
    // Kept for the time after the commit, when the backend's stream rows are read once more and
    // need the same shift to match the new ids.
    work.streamBookOffset = b;
    const MergeOffsets offsets{b, s, u, t, g};
    for (const MergeStreamRule& rule : mergeStreamRules()) {
        const SyncTableImports::RowTransformer change = mergeStreamTransformer(rule, mapping, offsets);
        co_await SyncTableImports::migrateTableData(cloud, QString::fromLatin1(rule.table), txn, change);
    }
    // The reading log of the synced stream books, pointing at their new ids.
    const SyncTableImports::RowTransformer streamLog = [b](SqlRow row) {
        row.remove(QStringLiteral("log_id"));
        mergeShift(row, "book_id", b);
        return row;
    };
    // The empty first list means nothing is cleared: the log rows of synced stream books went in
    // _deleteSyncedStreamDataExcept, and those of kept local-folder books must stay.
    co_await SyncTableImports::clearAndCopyTables(txn, cloud, QStringList(), sqlNames("ReadingLog"), QStringLiteral("book_type = 'stream'"),
                                streamLog);
    co_await ReadingListSync::importFromCloud(mapping, localOnly, cloud, b, txn);
    work.after.readingListsChanged = true;
    const SyncTableImports::RowTransformer folderCovers = mergeStreamTransformer(mergeFolderCoverRule, mapping, offsets);
    co_await SyncTableImports::migrateTableData(cloud, QStringLiteral("StreamFolderCovers"), txn, folderCovers);
    // Last before the commit: a start after a kill past the commit finds what to move.
    QStringList fontIds;
    for (const auto& [name, fileId] : work.stagedFonts) {
        fontIds.append(fileId);
    }
    mergeWriteStagedList(work.stagedCovers, fontIds);
}

// Downloads what the merge will need, before the transaction opens, so that no slow transfer holds
// the live database. It fills work.stagedFonts; which covers are used is decided by
// mergeFromCloudRows, by the same comparison. A failed download is thrown on, and the caller then
// drops the staging folder with no row changed.
QCoro::Task<> SyncDatabaseMerge::stageCloudFiles(SqliteDatabase& cloud, SqlRows onlyInCloud, FromCloudWork& work)
{
    QPointer<SyncServiceController> self(&sync_);
    const std::shared_ptr<CloudInterface> backend = sync_.cloudService();
    if (!backend) {
        throw StateError(QStringLiteral("The sync backend is not connected"));
    }
    // The covers the merge will show: those of backend-only books and of books whose
    // cover or file the backend changed.
    QList<std::pair<qint64, QString>> covers; // book id, backend md5
    QList<QString> names;
    const SqlRows backendBooks = co_await cloud.rawQuery(QStringLiteral("SELECT book_id, md5, type, themeColor, name FROM Books"));
    auto db = co_await DatabaseController::instance().database();
    const SqlRows localBooks =
        co_await db->rawQuery(QStringLiteral("SELECT book_id, md5, type, themeColor FROM Books WHERE state = 'default'"));
    QHash<qint64, SqlRow> localById;
    for (const SqlRow& row : localBooks) {
        localById.insert(mergeId(row, "book_id"), row);
    }
    for (const SqlRow& row : backendBooks) {
        const qint64 id = mergeId(row, "book_id");
        const auto local = localById.constFind(id);
        // A book missing on this device counts as different. md5, type and theme colour all have
        // to match for the present cover to be kept.
        const bool same = local != localById.cend() && mergeText(*local, "md5") == mergeText(row, "md5") &&
                          mergeText(*local, "type") == mergeText(row, "type") &&
                          mergeText(*local, "themeColor") == mergeText(row, "themeColor");
        if (!same) {
            // The md5 becomes part of a backend path in stageCover, so it goes through the name
            // check first.
            SyncFileNames::checkNamePart(mergeText(row, "md5"));
            covers.append({id, mergeText(row, "md5")});
            names.append(mergeText(row, "name"));
        }
    }
    Q_UNUSED(onlyInCloud)
    QDir().mkpath(mergeStagingFolder() + QStringLiteral("/image"));
    if (!covers.isEmpty()) {
        const QString label = S::current().coverDownloading();
        sync_.beginParallelStage(label, int(covers.size()));
        std::exception_ptr failure;
        try {
            QList<int> indexes;
            // The workers get indexes, not books, because `covers` and `names` are parallel lists:
            // index i is the same book in both.
            for (int i = 0; i < covers.size(); ++i) {
                indexes.append(i);
            }
            const LimitedConcurrency::Action<int> download = [this, covers, names, label](int index) {
                return stageCover(covers.at(index).second, covers.at(index).first, label + QStringLiteral(" : ") + names.at(index));
            };
            co_await LimitedConcurrency::forEach<int>(indexes, sync_.transferWorkers(), download, {}, sync_.transferCancelToken());
        } catch (...) {
            failure = std::current_exception();
        }
        // The stage is cleared on success and on failure alike, but only while the controller
        // still exists.
        if (self) {
            sync_.clearParallelStage();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    // Fonts the backend has and this device lacks.
    const SqlRows backendFonts = co_await cloud.rawQuery(QStringLiteral("SELECT name, fileId FROM Fonts"));
    const SqlRows localFonts = co_await db->rawQuery(QStringLiteral("SELECT fileId FROM Fonts"));
    QSet<QString> localIds;
    for (const SqlRow& row : localFonts) {
        localIds.insert(mergeText(row, "fileId"));
    }
    for (const SqlRow& row : backendFonts) {
        const QString fileId = mergeText(row, "fileId");
        if (localIds.contains(fileId)) {
            continue;
        }
        // The file id is used in a backend path and in a local one, so it is checked before either
        // is built.
        SyncFileNames::checkNamePart(fileId);
        QDir().mkpath(mergeStagingFolder() + QStringLiteral("/font"));
        const QString key = QStringLiteral("cloud_font_") + fileId;
        sync_.beginParallelItem(key, S::current().fontDownloading());
        std::exception_ptr failure;
        try {
            // Progress may be reported while the controller is being torn down; the guarded
            // pointer turns such a late call into nothing.
            const CloudInterface::Progress onProgress = [self, key](qint64 done, qint64 total) {
                if (self) {
                    self->updateParallelItem(key, done, total);
                }
            };
            co_await backend->downloadFile(SyncServiceController::fontFolderPath() + fileId, mergeStagingFolder() + QStringLiteral("/font/") + fileId,
                                           sync_.transferCancelToken(), onProgress);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self) {
            sync_.finishParallelItem(key);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        // Added only once the download has finished, so each entry stands for a file that is in
        // the staging folder when the transaction inserts its row.
        work.stagedFonts.append({mergeText(row, "name"), fileId});
    }
}

// Fetches the jpg and the bak of one book, stored on the backend by md5 and staged here by book
// id. Both files report progress under one key, one after the other, and the item is finished even
// when a download fails.
QCoro::Task<> SyncDatabaseMerge::stageCover(QString md5, qint64 bookId, QString label)
{
    QPointer<SyncServiceController> self(&sync_);
    const QString key = QStringLiteral("cloud_cover_") + QString::number(bookId);
    sync_.beginParallelItem(key, label);
    const std::shared_ptr<CloudInterface> backend = sync_.cloudService();
    std::exception_ptr failure;
    const CloudInterface::Progress onProgress = [self, key](qint64 done, qint64 total) {
        if (self) {
            self->updateParallelItem(key, done, total);
        }
    };
    try {
        for (const char* extension : {"jpg", "bak"}) {
            try {
                co_await backend->downloadFile(SyncServiceController::coverFolderPath() + md5 + QLatin1Char('.') + QLatin1String(extension),
                                               mergeStagedImage(bookId, QString::fromLatin1(extension)), sync_.transferCancelToken(),
                                               onProgress);
            } catch (const TarvoError& error) {
                // A cover the backend lacks is no error. It leaves no staged file, and
                // mergeMoveIntoPlace then removes this device's old one. Any other failure goes on
                // to the outer handler and fails the merge.
                if (error.kind() != CloudErrorKind::notFound) {
                    throw;
                }
                // a book without this cover
            }
            // Checked after each file, so that a cancelled run also stops when the download ended
            // normally or found nothing.
            sync_.transferCancelToken().throwIfCancelled();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        sync_.finishParallelItem(key);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Takes over the backend's library in three phases: stage the downloads, change the rows in one
// transaction, then move files and refresh what is shown. Up to the commit a failure is rethrown
// with the staging folder removed; after it, cover and refresh problems further down are logged so
// that they do not undo a merge already made.
QCoro::Task<> SyncDatabaseMerge::mergeDatabaseFromCloud(SqlRows onlyInLocal, SqlRows onlyInCloud, QString cloudPath,
                                                            QString localPath)
{
    Q_UNUSED(localPath)
    QPointer<SyncServiceController> self(&sync_);
    // Leftovers of an earlier run would otherwise be installed as if this run had downloaded them.
    QDir(mergeStagingFolder()).removeRecursively();
    std::shared_ptr<SqliteDatabase> cloud = co_await SqliteDatabase::open(cloudPath);
    std::exception_ptr failure;
    FromCloudWork work;
    try {
        // Before: the downloads and the key prompt, outside any transaction.
        co_await stageCloudFiles(*cloud, onlyInCloud, work);
        const SqlRows backendMounts = co_await cloud->rawQuery(QStringLiteral("SELECT * FROM CloudMounts"));
        const SyncMergeBefore before = co_await sync_.mountMapping().prepareCloudMounts(backendMounts);
        // The last check for cancellation before the transaction begins.
        sync_.transferCancelToken().throwIfCancelled();
        // Then: every row change in one transaction.
        auto db = co_await DatabaseController::instance().database();
        SqliteDatabase* backendCopy = cloud.get();
        FromCloudWork* into = &work;
        const SyncMergeBefore* prepared = &before;
        const std::function<QCoro::Task<>(SqliteTransaction&)> rows = [this, backendCopy, onlyInLocal, onlyInCloud, prepared,
                                                                         into](SqliteTransaction& txn) {
            return mergeFromCloudRows(txn, *backendCopy, onlyInLocal, onlyInCloud, *prepared, *into);
        };
        co_await db->transaction<void>(rows);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing was committed, so the staged files belong to no row and go, together with the list
    // that may already have been written.
    if (failure) {
        co_await cloud->close();
        QDir(mergeStagingFolder()).removeRecursively();
        std::rethrow_exception(failure);
    }
    co_await mergeCommitted();
    if (!self) {
        co_return;
    }
    // Read before the backend copy is closed; the cover step near the end works on these rows in
    // memory.
    const SqlRows backendStreamRows = co_await cloud->rawQuery(QStringLiteral("SELECT * FROM StreamBooks"));
    co_await cloud->close();
    // After the commit: files into place, then keychain, mounts and views.
    for (const auto& [bookId, type] : work.removedBooks) {
        mergeRemoveBookFile(bookId, type, sync_.now());
        sync_.fileTransfers().deleteCover(bookId);
    }
    // These books stay in the library as "remote" and only lose their outdated file. Their covers
    // are dealt with by the staged ones.
    for (const auto& [bookId, type] : work.deletedFiles) {
        mergeRemoveBookFile(bookId, type, sync_.now());
    }
    QStringList fontIds;
    for (const auto& [name, fileId] : work.stagedFonts) {
        fontIds.append(fileId);
    }
    for (const qint64 bookId : work.stagedCovers) {
        sync_.noteCoverChanged(bookId);
    }
    // Has to come before the staging folder is deleted, as it moves the files out of it.
    mergeInstallStaged(work.stagedCovers.values(), fontIds);
    QDir(mergeStagingFolder()).removeRecursively();
    const QString font = SyncPreferences::get(QStringLiteral("font"), QStringLiteral("null"));
    // The selected font was dropped by the merge, so the setting returns to the text "null", which
    // is also its default.
    if (work.droppedFontIds.contains(font)) {
        co_await SyncPreferences::put(QStringLiteral("font"), QStringLiteral("null"));
    }
    // Detached, so the merge does not wait for the list; it is skipped when no settings controller
    // is registered.
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        launchDetached(settings->refreshFontList(), QStringLiteral("font list after a merge"));
    }
    co_await sync_.mountMapping().finishMergeAfterCommit(work.after);
    if (!self) {
        co_return;
    }
    // Custom covers of stream books: verified, then installed.
    QList<StreamBook> backendCovers;
    for (const SqlRow& row : backendStreamRows) {
        try {
            // The shift works on a copy and uses the offset from the transaction, so the cover is
            // fetched for the id the row has here: with offset 40, backend book 3 is handled as
            // 43.
            SqlRow moved = row;
            mergeShift(moved, "stream_book_id", work.streamBookOffset);
            backendCovers.append(StreamBook::fromMap(moved));
        } catch (const std::exception&) {
            // a row without a readable cover has nothing to download
        }
    }
    // The merge is committed: a cover that fails now is logged and fetched by a later run,
    // rather than failing a run whose rows the crash guard would then put back.
    const QPointer<SyncServiceController> guard = self;
    // Held until after the catch block, because writing the log entry needs a co_await.
    std::exception_ptr coverFailure;
    try {
        const MountedBookCoverService::BookProgress onBook = [guard](const QString& name) {
            if (guard) {
                guard->changeStatus(S::current().coverDownloading() + QStringLiteral(" : ") + name);
            }
        };
        co_await MountedBookCoverService::download(AppPaths::documentsDir(), sync_.transferCancelToken(), sync_.cloudService(), SyncServiceController::coverFolderPath(),
                                                   backendCovers, onBook, work.previousCoverRows);
    } catch (...) {
        coverFailure = std::current_exception();
    }
    if (coverFailure) {
        co_await ImportLogService::instance().addLog(QStringLiteral("mergeDatabaseFromCloud"),
                                                     QStringLiteral("covers, error=") + errorText(coverFailure));
    }
    if (!self) {
        co_return;
    }
    try {
        co_await MountedCoverCacheRefresh::run();
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("sync"), QStringLiteral("Stream cover caches not refreshed: ") + QString::fromUtf8(error.what()));
    }
    if (!self) {
        co_return;
    }
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        try {
            // The recent books are reloaded only if a stream mount is selected. A failure here
            // leaves just the view out of date, so it is logged and the merge still counts as
            // done.
            auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
            if (mounts && mounts->selectedStreamMount()) {
                co_await stream->home().loadRecentBooks();
            }
        } catch (const std::exception& error) {
            debugLog(QStringLiteral("sync"), QStringLiteral("Recent stream books not reloaded: ") + QString::fromUtf8(error.what()));
        }
    }
}
