/*
 * Removes a cloud mount, or only the stream data stored under one id, along with what belongs to
 * it outside the database: cover and cache files, flat scan state and secure values. Both
 * deletions follow the same path: speech reading an affected book is stopped, file keys are read
 * from the rows, the rows go in one transaction, and the files follow after the commit. The keys
 * must be collected first, because file names are derived from the rows. The fields libraries_ and
 * driveSessions_ are touched only while a QPointer shows that the controller still exists. Secure
 * values go last, and a sweep over the stored ids removes leftovers.
 */
#include "app/page_controller/cloud_mount_controller.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/reading_list_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/database_controller/sqlite_transaction.h"
#include "app/model/stream_book.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/cloud_oauth_credentials.h"
#include "app/service/main_controller.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/service/secure_storage_service.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

using MountOps = DatabaseControllerCloudMountOperations;
using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

// updateMountSteps stores its secure values under these same six names. A name added there has to
// be added here too, or deleting a mount leaves that value behind until a sweep.
const char* const deletingSecureSuffixes[] = {"url", "account", "password", "backupUrl", "backupAccount", "backupPassword"};
const char* const deletingBaiduSuffixes[] = {"baidu_accessToken", "baidu_refreshToken", "baidu_expiresAt",
                                             "baidu_refreshGeneration", "baidu_bindingId", "baidu_avatarUrl",
                                             "baidu_backendUrl"};

// The list keeps first-seen order while the set answers the lookup, so a list and its set must be
// passed as a pair. Adding "a", "", "b", "a" leaves "a", "b".
void deletingAppendOnce(QStringList& list, QSet<QString>& seen, const QString& value)
{
    if (!value.isEmpty() && !seen.contains(value)) {
        seen.insert(value);
        list.append(value);
    }
}

// The id part of a stream cache entry: its first 32 characters, then nothing or "." / "_".
bool deletingCacheEntryOf(const QString& name, const QSet<QString>& keys)
{
    // The length test comes first so that index 32 is read only when it exists. With a known
    // 32-character key K, "K", "K.part" and "K_1" match, while "Kx" does not, so a longer name
    // that merely begins with a key is left alone.
    if (name.size() < 32 || !keys.contains(name.left(32))) {
        return false;
    }
    return name.size() == 32 || name.at(32) == QLatin1Char('.') || name.at(32) == QLatin1Char('_');
}

} // namespace

// Has to run before the rows of this id are deleted, since afterwards nothing tells which files
// belonged to them. Both callers await it ahead of their transaction.
QCoro::Task<CloudMountController::StreamFileKeys> CloudMountController::streamFileKeys(qint64 streamMountId)
{
    StreamFileKeys keys;
    QSet<QString> covers;
    QSet<QString> books;
    const QList<QVariantMap> rows = co_await StreamOps::queryAllStreamBooks(streamMountId);
    for (const QVariantMap& row : rows) {
        const QString key = row.value(QStringLiteral("unique_id")).toString();
        deletingAppendOnce(keys.coverKeys, covers, key);
        deletingAppendOnce(keys.bookKeys, books, key);
    }
    const SqlRows folders = co_await StreamOps::queryStreamFolderCoversByMount(streamMountId);
    for (const SqlRow& row : folders) {
        const QString folder = row.value(QStringLiteral("folder_unique_id")).toString();
        // The prefix makes the string non-empty, so deletingAppendOnce would accept a bare
        // "folder_". The empty id must be caught here.
        if (!folder.isEmpty()) {
            deletingAppendOnce(keys.coverKeys, covers, QStringLiteral("folder_") + folder);
        }
        // This id goes to the cover keys only: a folder row gives a reason to delete a cover, not
        // a book's cache entry. An id already added from the book rows is dropped as a duplicate.
        deletingAppendOnce(keys.coverKeys, covers, row.value(QStringLiteral("book_unique_id")).toString());
    }
    co_return keys;
}

// Covers are deleted by exact name, cache entries by matching the directory listing against the
// book keys. The keys come by value, so the coroutine owns them across its suspensions. Results of
// the removals are not checked, so a file that is already gone does not stop the rest.
QCoro::Task<> CloudMountController::deleteStreamFiles(StreamFileKeys keys)
{
    const QString documents = AppPaths::documentsDir();
    for (const QString& key : keys.coverKeys) {
        if (MountedBookCoverService::isCoverKey(key)) {
            co_await MountedBookCoverService::deleteCachedCover(documents, key);
            continue;
        }
        // A folder cover ("folder_" + a key): the same seven names, never a path.
        if (!key.startsWith(QLatin1String("folder_")) || !MountedBookCoverService::isCoverKey(key.mid(7))) {
            // The prefix has 7 characters, so mid(7) turns "folder_K" into "K", and that part must
            // pass the same key test as a book cover. Without the test, text from the database
            // would go into a file path unchecked.
            continue;
        }
        for (const QString& extension : MountedBookCoverService::coverExtensions()) {
            const QString path = documents + QStringLiteral("/stream_covers/") + key + QLatin1Char('.') + extension;
            // This runs for every candidate extension, whether or not a file with that name
            // exists.
            MountedBookCoverService::invalidateImage(path);
            QFile::remove(path);
        }
    }
    const QSet<QString> books(keys.bookKeys.cbegin(), keys.bookKeys.cend());
    const QDir cache(documents + QStringLiteral("/stream_cache"));
    // With no book keys no entry could match, so the directory is not listed.
    if (books.isEmpty() || !cache.exists()) {
        co_return;
    }
    // Hidden entries are left out by default, and QDir lists links whose target is missing only
    // with the System flag. Without these flags such entries would stay on disk.
    const QFileInfoList entries = cache.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!deletingCacheEntryOf(entry.fileName(), books)) {
            continue;
        }
        // isDir() follows links, so a link to a directory also answers true. The isSymLink() test
        // sends it to the branch below, where the link itself is removed and not the contents of
        // its target.
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.absoluteFilePath()).removeRecursively();
        } else if (entry.isFile() || entry.isSymLink()) {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

// The stored scan state is named by library id plus a hash of its stable id. Without a stable id
// the hash input is id and path: library 7 at "/books" hashes "7:/books" and the identity is "7_"
// followed by that hash. This must match the identity under which the state was saved.
void CloudMountController::clearFlatScanState(const CloudMountLibrary& library)
{
    if (!library.id) {
        return;
    }
    const QString id = QString::number(*library.id);
    const QString source = library.stableId.isEmpty() ? id + QLatin1Char(':') + library.path : library.stableId;
    const QString identity = id + QLatin1Char('_') + StreamBook::md5Hash(source);
    // Either controller may be absent from the registry; its part is then skipped and the progress
    // file is still removed.
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        stream->flat().fill().discard(id);
    }
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        for (const char* prefix : {"flatScanInitialized_", "flatLastAutoScan_", "flatMetadataTagsImported_",
                                   "flatMetadataSeriesImported_"}) {
            main->removeData(QString::fromLatin1(prefix) + identity);
        }
    }
    QFile::remove(AppPaths::documentsDir() + QStringLiteral("/flat_metadata_progress/") + identity + QStringLiteral(".json"));
}

// Clears the stream data of one id and keeps the mount and library rows. The id may be that of a
// library, as the loop over libraries_ shows.
QCoro::Task<> CloudMountController::clearStreamDataForMount(qint64 streamMountId)
{
    QPointer<CloudMountController> self(this);
    if (ReaderSpeechSessionController* speech = ReaderSpeechSessionController::activeOrNull()) {
        if (const std::optional<QString> reading = speech->streamCacheId()) {
            const QList<QVariantMap> rows = co_await StreamOps::queryAllStreamBooks(streamMountId);
            for (const QVariantMap& row : rows) {
                if (row.value(QStringLiteral("unique_id")).toString() == *reading) {
                    // Playback is stopped before the rows and files of the book being read
                    // disappear.
                    co_await speech->stop(false);
                    break;
                }
            }
        }
    }
    const StreamFileKeys files = co_await streamFileKeys(streamMountId);
    auto db = co_await DatabaseController::instance().database();
    // A local for the body: g++ 12 hands a lambda's copy of a coroutine parameter garbage.
    const qint64 clearedId = streamMountId;
    // A failed transaction throws out of here, so the files below are deleted only after the rows
    // are really gone.
    co_await db->transaction<void>(
        [clearedId](SqliteTransaction& txn) { return StreamOps::deleteStreamDataOfMount(txn, clearedId); });
    ReadingListOperations::notifyChanged();
    if (self) {
        for (const CloudMountLibrary& library : libraries_) {
            if (library.id == streamMountId) {
                clearFlatScanState(library);
            }
        }
    }
    co_await deleteStreamFiles(files);
}

// Deletes the mount with its libraries, files and secrets. The library rows are read up front into
// a local list, because later steps still need them after the rows and the loaded state are gone.
QCoro::Task<> CloudMountController::deleteMount(qint64 mountId)
{
    QPointer<CloudMountController> self(this);
    if (selectionOf(mountId)) {
        // Nothing of the mount may be shown while it goes.
        fallbackToLocal();
    }
    const SqlRows rows = co_await MountOps::queryCloudMount(mountId);
    if (rows.isEmpty() || !self) {
        co_return;
    }
    const QString type = rows.front().value(QStringLiteral("type")).toString();
    const SqlRows libraryRows = co_await MountOps::queryCloudMountLibraries(mountId);
    QList<CloudMountLibrary> libraries;
    for (const SqlRow& row : libraryRows) {
        libraries.append(CloudMountLibrary::fromMap(row));
    }
    QList<qint64> streamMounts;
    // Stream data hangs on library ids, except for an opds mount or one without library rows,
    // where it hangs on the mount id. Mount 3 with libraries 11 and 12 gives {11, 12}; as opds it
    // gives {3}.
    if (type == QLatin1String("opds") || libraries.isEmpty()) {
        streamMounts.append(mountId);
    } else {
        for (const CloudMountLibrary& library : libraries) {
            if (library.id) {
                streamMounts.append(*library.id);
            }
        }
    }
    if (ReaderSpeechSessionController* speech = ReaderSpeechSessionController::activeOrNull()) {
        if (const std::optional<QString> reading = speech->streamCacheId()) {
            for (const qint64 id : streamMounts) {
                const QList<QVariantMap> books = co_await StreamOps::queryAllStreamBooks(id);
                const bool found = std::any_of(books.cbegin(), books.cend(), [&reading](const QVariantMap& row) {
                    return row.value(QStringLiteral("unique_id")).toString() == *reading;
                });
                if (found) {
                    co_await speech->stop(false);
                    // Leaves the loop over the ids: the session reads one book, so the remaining
                    // ids need no query.
                    break;
                }
            }
        }
    }
    StreamFileKeys files;
    for (const qint64 id : streamMounts) {
        const StreamFileKeys keys = co_await streamFileKeys(id);
        // The lists are joined without removing duplicates. A key shared by two libraries is
        // simply tried twice for covers, and the book keys become a set in deleteStreamFiles.
        files.coverKeys += keys.coverKeys;
        files.bookKeys += keys.bookKeys;
    }
    // The stream data, the mount row and its library rows go together or not at all.
    auto db = co_await DatabaseController::instance().database();
    const qint64 deletedId = mountId; // see clearStreamDataForMount
    // The reference captures are valid because this coroutine's frame holds both lists until the
    // awaited transaction ends.
    co_await db->transaction<void>([&streamMounts, &libraries, deletedId](SqliteTransaction& txn) -> QCoro::Task<void> {
        for (const qint64 id : streamMounts) {
            co_await StreamOps::deleteStreamDataOfMount(txn, id);
        }
        co_await MountOps::deleteCloudMount(txn, deletedId);
        for (const CloudMountLibrary& library : libraries) {
            if (library.id) {
                co_await MountOps::deleteCloudMountLibrary(txn, *library.id);
            }
        }
    });
    ReadingListOperations::notifyChanged();
    for (const CloudMountLibrary& library : libraries) {
        clearFlatScanState(library);
    }
    co_await deleteStreamFiles(files);
    if (!self) {
        co_return;
    }
    // After the commit: a removal that fails now is retried by the next load's sweep.
    try {
        co_await removeMountSecrets(mountId);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("mounts"), QStringLiteral("Secure values of a deleted mount stay until the next load: ") +
                                               QString::fromUtf8(error.what()));
    }
    if (!self) {
        co_return;
    }
    driveSessions_.remove(mountId);
    co_await loadMounts();
}

// Names are removed whatever the mount's type. An exception ends the run at that name and leaves
// the later ones, so the caller has to handle it.
QCoro::Task<> CloudMountController::removeMountSecrets(qint64 mountId)
{
    for (const char* suffix : deletingSecureSuffixes) {
        co_await secure().removeSecureData(secureKey(mountId, QString::fromLatin1(suffix)));
    }
    for (const char* suffix : deletingBaiduSuffixes) {
        co_await secure().removeSecureData(secureKey(mountId, QString::fromLatin1(suffix)));
    }
    co_await secure().removeSecureData(CloudOAuthCredentials::key(mountId));
}

// storedIds must contain the id of every mount that still exists: a numbered key whose id is
// missing from the set is deleted, and an empty set would delete them all.
QCoro::Task<> CloudMountController::sweepOrphanedSecrets(QSet<qint64> storedIds)
{
    // "mount_12_url" yields 12. A key that starts with "mount_" but has no number and underscore
    // after it does not match and is kept.
    static const QRegularExpression mountKey(QStringLiteral("^mount_(\\d+)_"));
    // The store outlives the controller; a controller closed meanwhile stops the sweep.
    QPointer<CloudMountController> self(this);
    SecureStorageService& store = secure();
    const QStringList keys = co_await store.secureKeys(QStringLiteral("mount_"));
    for (const QString& key : keys) {
        if (!self) {
            co_return;
        }
        const QRegularExpressionMatch match = mountKey.match(key);
        if (match.hasMatch() && !storedIds.contains(match.captured(1).toLongLong())) {
            co_await store.removeSecureData(key);
        }
    }
}
