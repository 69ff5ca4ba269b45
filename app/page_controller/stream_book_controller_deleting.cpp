// Deleting stream books, folders and mounted files: the rows, covers, caches and list
// entries of what is gone. A speech session reading one of them stops first.
#include "app/page_controller/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/errors/cloud_http_error.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "platform/app_paths.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// The key part of a cache entry: a file named by the key (then an extension or more),
// or a reading folder named by the key up to its first "_".
bool deletingCacheEntryMatches(const QFileInfo& entry, const QSet<QString>& keys)
{
    // Books leave both folders and files in the cache under their key, and the two need different
    // cuts. A folder "KEY_x" is cut at the first "_"; a folder name without "_" is compared whole.
    const QString name = entry.fileName();
    if (entry.isDir()) {
        return keys.contains(name.section(QLatin1Char('_'), 0, 0));
    }
    // A 32-character key may run straight into a suffix. "KEY_images.json" has the stem
    // "KEY_images", and its first 32 characters are the key again. A stem shorter than 32
    // characters is not a cache file of this kind and stays.
    const QString stem = name.section(QLatin1Char('.'), 0, 0);
    return stem.size() >= 32 && keys.contains(stem.left(32));
}

// Takes the set by value because the coroutine can suspend while stopping speech, and a copy in
// its own frame outlives whatever the caller passed.
QCoro::Task<> deletingStopSpeechOf(QSet<QString> keys)
{
    ReaderSpeechSessionController* speech = ReaderSpeechSessionController::activeOrNull();
    if (!speech) {
        co_return;
    }
    const std::optional<QString> reading = speech->streamCacheId();
    // A session without a stream cache id, or one reading another book, keeps running.
    if (reading && keys.contains(*reading)) {
        // Awaited so that the stop has finished before the caller starts removing the files being
        // read.
        co_await speech->stop(false);
    }
}

} // namespace

// Removes what is stored on disk for the keys and the cover entries in memory; database rows and
// library entries are left to the callers. Speech stops first, then covers go, then cache entries.
// It also serves keys that have no row at all, as in removeMissingStreamFile.
QCoro::Task<> StreamBookController::deleteStreamBookFiles(QStringList keys)
{
    // The set drops duplicate keys, so each cover is deleted once and every cache entry is
    // compared with one lookup.
    const QSet<QString> keySet(keys.cbegin(), keys.cend());
    if (keySet.isEmpty()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    co_await deletingStopSpeechOf(keySet);
    const QString documents = documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_;
    for (const QString& key : keySet) {
        // A value that isCoverKey refuses is not used to delete a cover, but it still takes part
        // in the steps below.
        if (MountedBookCoverService::isCoverKey(key)) {
            co_await MountedBookCoverService::deleteCachedCover(documents, key);
        }
    }
    // The awaits above may outlast the controller. Its maps are touched only while it exists; the
    // cache clearing below works on local values and goes on either way.
    if (self) {
        for (const QString& key : keySet) {
            coverPaths_.remove(key);
            missingCovers_.remove(key);
        }
    }
    const QDir cache(QDir(documents).filePath(QStringLiteral("stream_cache")));
    if (!cache.exists()) {
        co_return;
    }
    // Hidden and System are listed too, so that entries such as dot files, or on Unix links whose
    // target is gone, are matched as well.
    const QFileInfoList entries = cache.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!deletingCacheEntryMatches(entry, keySet)) {
            continue;
        }
        // isDir() is also true for a link to a folder. Such a link is removed as a file, which
        // deletes the link itself; removeRecursively would work on the contents of the folder it
        // points to.
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.absoluteFilePath()).removeRecursively();
        } else {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

// The common path for one book or many: files first, then database rows, then the lists in memory.
// removeFromFileList also drops the listing entries, and emitUpdate sends one changed() for the
// whole batch. forgetStreamFolderRows passes false for both because it edits the listing by folder
// and signals by itself.
QCoro::Task<> StreamBookController::deleteStreamBooksAndCaches(QList<StreamBook> books, bool removeFromFileList,
                                                               bool emitUpdate)
{
    if (books.isEmpty()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    QStringList keys;
    QSet<QString> paths;
    QList<qint64> ids;
    for (const StreamBook& book : books) {
        keys.append(book.uniqueId);
        paths.insert(book.remotePath);
        // A book without a row id still has its files and list entries removed; there is just no
        // row to delete for it.
        if (book.streamBookId) {
            ids.append(*book.streamBookId);
        }
    }
    co_await deleteStreamBookFiles(keys);
    co_await StreamOps::deleteStreamBooksByIds(ids);
    // The rows and files are gone by now even if the controller is too; everything below edits its
    // members.
    if (!self) {
        co_return;
    }
    const QSet<QString> keySet(keys.cbegin(), keys.cend());
    for (const QString& key : keys) {
        library_.removeRow(key);
    }
    recentStreamBooks_.removeIf([&](const StreamBook& b) { return keySet.contains(b.uniqueId); });
    if (removeFromFileList) {
        // The counter moves together with the edit of files_, so that a generation number taken
        // before the deletion no longer matches.
        ++listingGeneration_;
        files_.removeIf([&](const CloudFileInfo& e) { return paths.contains(e.path); });
    }
    if (emitUpdate) {
        emit changed();
    }
}

QCoro::Task<> StreamBookController::deleteStreamBookAndCache(StreamBook book)
{
    // The list is a local of this coroutine and is moved on, so nothing refers to the caller's
    // book while the deletion is suspended.
    QList<StreamBook> one{std::move(book)};
    co_await deleteStreamBooksAndCaches(std::move(one), true, true);
}

// Forgets a file that is no longer on the server, using the best information at hand. A known book
// goes through the full deletion; an entry alone is turned into a key and looked up; without any
// mount only the listing entry can be dropped. Without book and entry nothing happens.
QCoro::Task<> StreamBookController::removeMissingStreamFile(std::optional<StreamBook> book,
                                                            std::optional<CloudFileInfo> entry,
                                                            std::optional<CloudMount> mount)
{
    if (book) {
        co_await deleteStreamBookAndCache(*book);
        co_return;
    }
    if (!entry) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    // The caller's mount wins over the current one, which may have changed since the caller noted
    // the file.
    const std::optional<CloudMount> owner = mount ? mount : mount_;
    if (owner) {
        // The key has to be built from the same three parts as when the book was stored, otherwise
        // neither the row nor the files are found.
        const QString key = StreamBook::generateUniqueId(owner->identityUrl(), entry->path, owner->identityAccount());
        const SqlRows rows = co_await StreamOps::queryStreamBookByUniqueId(key);
        if (!self) {
            co_return;
        }
        if (!rows.isEmpty()) {
            co_await deleteStreamBookAndCache(StreamBook::fromMap(rows.front()));
            co_return;
        }
        // Without a row there can still be a cover or cache files under the key, so these are
        // cleared by key alone.
        const QStringList keys{key};
        co_await deleteStreamBookFiles(keys);
        if (!self) {
            co_return;
        }
        library_.removeRow(key);
    }
    const QString path = entry->path;
    forgetListedPaths([&](const CloudFileInfo& e) { return e.path == path; });
    emit changed();
}

// Counts the stored rows at or below a folder of the current mount. Without a mount, or with one
// that has no numeric id, the answer is 0.
QCoro::Task<int> StreamBookController::countStoredBooksUnder(QString folderPath)
{
    const std::optional<qint64> mountId = mount_ ? mount_->numericId() : std::nullopt;
    if (!mountId) {
        co_return 0;
    }
    QString base = normalizedDirectoryPath(folderPath);
    // Relies on the normalized path ending in one slash: "/Comics/A/" becomes "/Comics/A".
    base.chop(1);
    const SqlRows rows = co_await StreamOps::queryStreamBooksByPathPrefix(*mountId, base);
    int count = 0;
    for (const SqlRow& row : rows) {
        const QString path = row.value(QStringLiteral("remote_path")).toString();
        // The prefix query can also return a neighbour. With the base "/Comics/A",
        // "/Comics/A/1.cbz" counts and "/Comics/AB/1.cbz" does not.
        count += (path == base || path.startsWith(base + QLatin1Char('/'))) ? 1 : 0;
    }
    co_return count;
}

QCoro::Task<> StreamBookController::deleteStreamFolderAndContents(QString folderPath, CloudMount mount)
{
    co_await forgetStreamFolderRows(std::move(folderPath), std::move(mount), true);
}

QCoro::Task<> StreamBookController::removeStreamFolderOnlyHere(QString folderPath)
{
    if (!mount_) {
        throw StateError(QStringLiteral("Cloud service not connected"));
    }
    // A copy, because the current mount can change while the coroutine waits.
    const CloudMount mount = *mount_;
    co_await forgetStreamFolderRows(std::move(folderPath), mount, false);
}

// Deletes the stored books under a folder, then the folder's own cover row, then, if forgetListing
// is set, the listing entries. The mount is passed in, so the work stays with the mount it began
// on even if the user switches.
QCoro::Task<> StreamBookController::forgetStreamFolderRows(QString folderPath, CloudMount mount, bool forgetListing)
{
    QPointer<StreamBookController> self(this);
    const std::optional<qint64> mountId = mount.numericId();
    // "/Comics/A" and what lies under "/Comics/A/", never "/Comics/AB".
    QString base = normalizedDirectoryPath(folderPath);
    base.chop(1);
    QList<StreamBook> books;
    // Rows are tied to a numeric mount id. Without one the book list stays empty and the deletion
    // below returns at once, while the cover and the listing are still handled.
    if (mountId) {
        const SqlRows rows = co_await StreamOps::queryStreamBooksByPathPrefix(*mountId, base);
        for (const SqlRow& row : rows) {
            StreamBook book = StreamBook::fromMap(row);
            if (book.remotePath == base || book.remotePath.startsWith(base + QLatin1Char('/'))) {
                books.append(std::move(book));
            }
        }
    }
    co_await deleteStreamBooksAndCaches(books, false, false);
    if (!self) {
        co_return;
    }
    // Built from the path as it was passed in, not from the normalized base, since the key depends
    // on the exact text of the path.
    const QString folderKey = StreamBook::generateUniqueId(mount.identityUrl(), folderPath, mount.identityAccount());
    co_await StreamOps::deleteStreamFolderCover(folderKey);
    if (!self) {
        co_return;
    }
    coverPaths_.remove(QStringLiteral("folder|") + folderKey);
    if (!forgetListing) {
        // The folder stays on the server and in the listing; its books come back as new
        // placeholders when it is entered again.
        emit changed();
        co_return;
    }
    const QString under = base + QLatin1Char('/');
    forgetListedPaths([&](const CloudFileInfo& e) {
        // Paths are brought to one form before comparing: backslashes become slashes and a folder
        // gets a closing slash. The folder "/Comics/A" becomes "/Comics/A/" and so matches itself,
        // while "/Comics/AB/" does not.
        QString path = e.path;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (e.isFolder && !path.endsWith(QLatin1Char('/'))) {
            path.append(QLatin1Char('/'));
        }
        return path.startsWith(under);
    });
    emit changed();
}

// Deletes a file or folder on the server and forgets it locally only once it is known to be gone.
// False means that this is not known, or that the controller went away meanwhile. Errors of the
// delete call itself do not reach the caller; they lead to a second look at the entry.
QCoro::Task<bool> StreamBookController::deleteMountedBookFile(std::optional<StreamBook> book, CloudFileInfo entry)
{
    // The shared pointer keeps the connector alive through the awaits even if the controller
    // changes to another one.
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!connector || !mount_ || !canDeleteMountedFiles()) {
        throw StateError(QStringLiteral("Current mount does not support file deletion"));
    }
    QPointer<StreamBookController> self(this);
    const CloudMount mount = *mount_;
    bool failed = false;
    try {
        co_await connector->deleteFile(entry.path);
    } catch (const std::exception&) {
        // Only a flag is set here, because C++ allows no co_await inside a catch handler and the
        // check below has to wait for the server.
        failed = true;
    }
    bool gone = false;
    if (failed) {
        // A failed listing can look like an empty folder: only the file's own entry tells,
        // and a check that fails counts as the file still being there.
        try {
            co_await connector->getFileInfo(entry.path);
            gone = false;
        } catch (const std::exception& error) {
            // A delete that reported an error may still have worked, or the file was gone before.
            // Only "not found" proves that; a timeout, for instance, leaves gone false and the
            // local data untouched.
            gone = cloudErrorKind(error) == CloudErrorKind::notFound;
        }
    } else {
        try {
            gone = co_await connector->confirmFileDeleted(entry.path);
        } catch (const TarvoError& error) {
            // "Not found" while confirming is the wanted answer. Other errors of this type pass on
            // to the caller, and nothing local has been removed at that point.
            if (error.kind() != CloudErrorKind::notFound) {
                throw;
            }
            gone = true;
        }
    }
    if (!gone || !self) {
        co_return false;
    }
    if (entry.isFolder) {
        co_await deleteStreamFolderAndContents(entry.path, mount);
    } else {
        // The optional book may be empty; the entry and mount then let removeMissingStreamFile
        // find the row by key.
        const std::optional<CloudFileInfo> listed = entry;
        const std::optional<CloudMount> owner = mount;
        co_await removeMissingStreamFile(book, listed, owner);
    }
    // The listing is read again only if it still shows the mount the file was deleted from. After
    // a switch, or in flat mode, a refresh would concern something else.
    if (self && !isFlatMode() && mount_ && mount_->selectionKey() == mount.selectionKey()) {
        co_await refreshFileList();
    }
    co_return true;
}
