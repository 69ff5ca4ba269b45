/*
 * Removes mounts and libraries from the database in a caller's transaction, then cleans up what
 * lives outside it. The two removal methods fill one MergeRemovals with ids, library records and
 * file keys while the rows still exist, and several calls may add to the same one.
 * finishMergeRemovals takes no transaction and reads none of those rows: it works from the
 * collected lists to reset the selection, delete files and drop secrets and drive sessions.
 */
#include "app/page_controller/cloud_mount_controller.h"

#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/reading_list_operations.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/diagnostics.h"

#include <QPointer>
#include <QSet>

using MountOps = DatabaseControllerCloudMountOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

// The cover and cache keys of what one stream mount holds, read on the transaction
// before its rows go.
QCoro::Task<> mountSyncCollectFileKeys(SqliteTransaction& txn, qint64 streamMountId,
                                       CloudMountController::MergeRemovals& removals)
{
    const SqlRows books = co_await txn.rawQuery(QStringLiteral("SELECT unique_id FROM StreamBooks WHERE mount_id = ?"),
                                                sqlArgs(streamMountId));
    for (const SqlRow& row : books) {
        const QString key = row.value(QStringLiteral("unique_id")).toString();
        if (!key.isEmpty()) {
            // A book's id names both its cover and its cache, so it goes into both lists; the
            // folder rows below add covers only. A folder row with folder "a1" and book "b2" gives
            // the cover keys "folder_a1" and "b2". Repeats are fine here, as finishMergeRemovals
            // reduces the lists to sets.
            removals.coverKeys.append(key);
            removals.bookKeys.append(key);
        }
    }
    const SqlRows folders = co_await txn.rawQuery(
        QStringLiteral("SELECT folder_unique_id, book_unique_id FROM StreamFolderCovers WHERE mount_id = ?"),
        sqlArgs(streamMountId));
    for (const SqlRow& row : folders) {
        const QString folder = row.value(QStringLiteral("folder_unique_id")).toString();
        if (!folder.isEmpty()) {
            removals.coverKeys.append(QStringLiteral("folder_") + folder);
        }
        const QString book = row.value(QStringLiteral("book_unique_id")).toString();
        if (!book.isEmpty()) {
            removals.coverKeys.append(book);
        }
    }
}

} // namespace

// A mount id with no row returns with the removals untouched, so naming the same mount twice adds
// nothing the second time.
QCoro::Task<> CloudMountController::removeMountForMerge(SqliteTransaction& txn, qint64 mountId, MergeRemovals& removals)
{
    const SqlRows rows = co_await txn.rawQuery(QStringLiteral("SELECT type FROM CloudMounts WHERE mount_id = ?"),
                                               sqlArgs(mountId));
    if (rows.isEmpty()) {
        co_return;
    }
    const QString type = rows.front().value(QStringLiteral("type")).toString();
    const SqlRows libraryRows = co_await txn.rawQuery(
        QStringLiteral("SELECT * FROM CloudMountLibraries WHERE mount_id = ? ORDER BY sort_order, library_id"),
        sqlArgs(mountId));
    // The ids under which the stream tables hold this mount's data. Mount 5 with libraries 12 and
    // 13 gives 12 and 13; an opds mount 5, or one without libraries, gives just 5.
    QList<qint64> streamMounts;
    for (const SqlRow& row : libraryRows) {
        const CloudMountLibrary library = CloudMountLibrary::fromMap(row);
        removals.libraries.append(library);
        if (library.id && type != QLatin1String("opds")) {
            streamMounts.append(*library.id);
        }
    }
    if (streamMounts.isEmpty()) {
        streamMounts.append(mountId);
    }
    for (const qint64 id : streamMounts) {
        // The keys must be read before the delete on the next line, which takes the rows they come
        // from.
        co_await mountSyncCollectFileKeys(txn, id, removals);
        co_await StreamOps::deleteStreamDataOfMount(txn, id);
    }
    co_await MountOps::deleteCloudMount(txn, mountId);
    for (const CloudMountLibrary& library : removals.libraries) {
        // The list may already hold libraries of other mounts from earlier calls on the same
        // removals, so the mount id is compared before deleting.
        if (library.id && library.mountId == mountId) {
            co_await MountOps::deleteCloudMountLibrary(txn, *library.id);
        }
    }
    removals.mountIds.append(mountId);
}

// The library id itself serves as the stream tables' mount id. The parent mount's row stays and
// its id is not put in mountIds, so finishMergeRemovals keeps its secrets and drive session.
QCoro::Task<> CloudMountController::removeLibraryForMerge(SqliteTransaction& txn, qint64 libraryId, MergeRemovals& removals)
{
    const SqlRows rows = co_await txn.rawQuery(QStringLiteral("SELECT * FROM CloudMountLibraries WHERE library_id = ?"),
                                               sqlArgs(libraryId));
    if (rows.isEmpty()) {
        co_return;
    }
    removals.libraries.append(CloudMountLibrary::fromMap(rows.front()));
    co_await mountSyncCollectFileKeys(txn, libraryId, removals);
    co_await StreamOps::deleteStreamDataOfMount(txn, libraryId);
    co_await MountOps::deleteCloudMountLibrary(txn, libraryId);
    removals.libraryIds.append(libraryId);
}

// Takes the removals by value, so the coroutine keeps its own lists across every suspension.
QCoro::Task<> CloudMountController::finishMergeRemovals(MergeRemovals removals)
{
    QPointer<CloudMountController> self(this);
    if (selectedStreamMount_) {
        const std::optional<qint64> selected = selectedStreamMount_->numericId();
        bool gone = false;
        for (const qint64 id : removals.mountIds) {
            gone = gone || selectionOf(id).has_value() || selected == id;
        }
        for (const CloudMountLibrary& library : removals.libraries) {
            // The check on library.id matters: with no numeric selection, two empty optionals
            // would compare equal and count as a removed selection.
            gone = gone || (library.id && selected == library.id);
        }
        if (gone) {
            // Nothing of a removed library may stay selected.
            fallbackToLocal();
        }
    }
    if (!removals.mountIds.isEmpty() || !removals.libraryIds.isEmpty()) {
        ReadingListOperations::notifyChanged();
    }
    for (const CloudMountLibrary& library : removals.libraries) {
        clearFlatScanState(library);
    }
    StreamFileKeys files;
    const QSet<QString> covers(removals.coverKeys.cbegin(), removals.coverKeys.cend());
    const QSet<QString> books(removals.bookKeys.cbegin(), removals.bookKeys.cend());
    files.coverKeys = QStringList(covers.cbegin(), covers.cend());
    files.bookKeys = QStringList(books.cbegin(), books.cend());
    co_await deleteStreamFiles(files);
    for (const qint64 mountId : removals.mountIds) {
        // The controller may have been destroyed during an await, and the secrets and sessions are
        // reached through it.
        if (!self) {
            co_return;
        }
        // A removal that fails now is retried by the next load's sweep.
        try {
            // Caught per mount, so one failing keychain call neither stops the other mounts'
            // cleanup nor keeps this mount's drive session.
            co_await removeMountSecrets(mountId);
        } catch (const std::exception& error) {
            debugLog(QStringLiteral("mounts"), QStringLiteral("Secure values of a removed mount stay until the next load: ") +
                                                   QString::fromUtf8(error.what()));
        }
        if (self) {
            driveSessions_.remove(mountId);
        }
    }
}
