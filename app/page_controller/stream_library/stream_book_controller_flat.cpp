// What the scans share with a flat library: the placeholder rows of a walk's books, the
// identity that names a library's flags and progress file, the monitor's error and the
// metadata switch, and the scan state a new connection drops.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/flat_metadata_progress_store.h"
#include "app/service/main_controller.h"
#include "platform/preferences_store.h"
#include "platform/app_paths.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/limited_concurrency.h"
#include "platform/tarvo_error.h"

#include <QDateTime>

#include <chrono>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// As many rows as one statement of the placeholder upsert takes.
constexpr int flatPlaceholderChunk = StreamOps::idChunk;

} // namespace

// The result is the mount id, an underscore and a hash. Without a stable library id the hash
// covers the id and path, so mount 7 on /books gives "7_" plus the hash of "7:/books". Changing
// either form gives the library a new identity, and whatever was stored under the old one is no
// longer found.
QString StreamBookController::flatScanIdentity(const CloudMount& mount)
{
    const QString source =
        mount.libraryStableId.isEmpty() ? mount.id + QLatin1Char(':') + mount.libraryPath : mount.libraryStableId;
    return mount.id + QLatin1Char('_') + StreamBook::md5Hash(source);
}

void StreamBookController::reportFlatBackgroundError(const QString& words)
{
    scan_.lastError = words;
    emitScanUpdate(true);
}

// Writes the entries chunk by chunk, one upsert for each. The arguments are taken by value because
// the coroutine outlives the call that started it.
QCoro::Task<> StreamBookController::saveScanPlaceholders(QList<CloudFileInfo> entries, CloudMount mount, QString seenAt,
                                                         bool reportProgress, std::function<bool()> shouldContinue)
{
    QPointer<StreamBookController> self(this);
    if (reportProgress) {
        scan_.phase = QStringLiteral("indexing");
        // The total counts every entry, including folders that a library outside flat mode skips
        // below, so the progress still ends at the total.
        scan_.total = static_cast<int>(entries.size());
        scan_.processed = 0;
        emitScanUpdate(true);
    }
    const bool flat = mount.flatMode;
    for (qsizetype start = 0; start < entries.size(); start += flatPlaceholderChunk) {
        // Asked before each chunk, with self first because the awaits of the last round may have
        // outlived the controller. Stopping here keeps the chunks already written.
        if (!self || scan_.cancelRequested || (shouldContinue && !shouldContinue())) {
            co_return;
        }
        QList<QVariantMap> rows;
        QList<std::pair<QString, CloudFileInfo>> comics;
        for (qsizetype i = start; i < std::min(entries.size(), start + flatPlaceholderChunk); ++i) {
            const CloudFileInfo& entry = entries[i];
            // Folders get a row only in a flat library, where they stand for image-folder comics.
            if (entry.isFolder && !flat) {
                continue;
            }
            // The same three parts make the key in ensureImageFolderComicBook, so both reach the
            // same row for a folder.
            const QString key = StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount());
            StreamBook book = createPlaceholderStreamBook(entry, key);
            book.mountId = mount.numericId().value_or(0);
            book.modifiedAt = entry.modifiedTime.isValid() ? entry.modifiedTime.toMSecsSinceEpoch() : 0;
            book.metadataStatus = QStringLiteral("pending");
            // A folder row is complete as it stands and goes in as "ready", while a file stays
            // "pending" with an open mode chosen from its name.
            if (entry.isFolder) {
                book.type = QStringLiteral("folder");
                book.openMode = QStringLiteral("comic");
                book.name = getFolderName(entry.path, entry.name);
                book.author.clear();
                book.describe.clear();
                book.readStatus = QStringLiteral("unread");
                book.fileSize = entry.size;
                book.metadataStatus = QStringLiteral("ready");
                comics.append({key, entry});
            } else {
                book.openMode = getDefaultOpenMode(entry.name, &scanOptions_, &entry, &mount);
            }
            QVariantMap row = book.toMap();
            // Every row of one call carries the same stamp, whichever chunk it falls in.
            row.insert(QStringLiteral("last_seen_at"), seenAt);
            rows.append(row);
        }
        co_await StreamOps::upsertStreamBookPlaceholders(rows);
        if (!self) {
            co_return;
        }
        // Image lists are saved after their rows are written, and only for folders whose earlier
        // scan result found images.
        for (const auto& [key, entry] : comics) {
            if (const std::optional<StreamImageFolders::Analysis> seen = imageFolders_.scanned(entry.path);
                seen && seen->hasImages) {
                imageFolders_.saveIndex(key, seen->images);
                imageFolders_.markComic(entry.path);
            }
        }
        if (reportProgress) {
            // The minimum holds the last, shorter chunk to the real count: if a chunk took 500
            // rows, 1200 entries would report 500, 1000 and 1200.
            scan_.processed = static_cast<int>(std::min(entries.size(), start + flatPlaceholderChunk));
            emitScanUpdate();
        }
        // Gives the event loop a turn between chunks, so a long list does not hold up the
        // interface.
        co_await nextEventLoopTurn();
    }
}

QCoro::Task<> StreamBookController::updateScanMetadataEnabled(bool enabled)
{
    // The switch stays as it is while a full or automatic scan runs, or with no mount connected.
    if (scan_.fullScanning || scan_.autoScanning || !mount_) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    const std::optional<qint64> id = mount_->numericId();
    if (!mounts || !id) {
        co_return;
    }
    // A mount with a parent is a library under it and has its own update call; one without a
    // parent is updated as a mount.
    if (mount_->parentMountId) {
        co_await mounts->updateCloudMountLibraryScanMetadataEnabled(*id, enabled);
    } else {
        co_await mounts->updateMountScanMetadataEnabled(*id, enabled);
    }
    // The copy in memory follows only once the stored value is written, so an exception from the
    // update leaves it unchanged. The mount is tested again because the connection may have ended
    // during the wait.
    if (self && mount_) {
        mount_->scanMetadataEnabled = enabled;
        emitScanUpdate(true);
        emit connectionChanged();
    }
}

void StreamBookController::resetScanState()
{
    flat_.fill().reset();
    stopScanMonitor();
    scanState_.reset();
    // Scan results are looked up by path alone in saveScanPlaceholders, so those of the last
    // connection must not answer for an equal path in the next.
    imageFolders_.reset();
}
