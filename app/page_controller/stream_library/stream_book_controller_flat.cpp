// Flat libraries: their scans with placeholder rows written at once, and the scan state
// while one runs (the background fill of their metadata is `StreamFlatFill`'s).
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

constexpr qint64 flatRescanIntervalMs = 5 * 60 * 1000;
// As many rows as one statement of the placeholder upsert takes.
constexpr int flatPlaceholderChunk = StreamOps::idChunk;

QString flatPref(const QString& key, const QString& fallback)
{
    return MainController::cachedPrefs().getString(key).value_or(fallback);
}

} // namespace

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

QCoro::Task<> StreamBookController::requestFlatAutoScan(bool force)
{
    ++flatScans_;
    if (!isFlatMode() || scan_.fullScanning || scan_.autoScanning || !mount_) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    const CloudMount mount = *mount_;
    const QString identity = flatScanIdentity(mount);
    const bool initialized = flatPref(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("false")) ==
                             QLatin1String("true");
    if (!initialized) {
        // The first scan shows its failure on the page when nothing is stored yet.
        const bool done = co_await runFlatScan(mount, true, false, false, false, true);
        if (done && self && generation == connection_ && !listing_.error()) {
            co_await home_.loadRecentBooks(false);
            if (self && generation == connection_) {
                co_await flat_.fill().prepare(mount);
            }
        }
        co_return;
    }
    const qint64 last = flatPref(QStringLiteral("flatLastAutoScan_") + identity, QStringLiteral("0")).toLongLong();
    if (force || QDateTime::currentMSecsSinceEpoch() - last >= flatRescanIntervalMs) {
        co_await runFlatScan(mount, true, false, false);
    } else {
        co_await flat_.fill().prepare(mount);
    }
}

QCoro::Task<> StreamBookController::retryFlatInitialScan()
{
    if (!isFlatMode() || !mount_) {
        co_await refreshFileList();
        co_return;
    }
    QPointer<StreamBookController> self(this);
    const CloudMount mount = *mount_;
    listing_.setLoading(true);
    listing_.setError(std::nullopt);
    listing_.notifyEntriesReset();
    const bool done = co_await runFlatScan(mount, true, false, false, false, true);
    if (!self) {
        co_return;
    }
    if (done && mount_ && mount_->selectionKey() == mount.selectionKey()) {
        co_await home_.loadRecentBooks(false);
        if (self) {
            co_await flat_.fill().prepare(mount);
        }
    }
    if (self) {
        listing_.setLoading(false);
        listing_.notifyEntriesReset();
    }
}

QCoro::Task<> StreamBookController::saveScanPlaceholders(QList<CloudFileInfo> entries, CloudMount mount, QString seenAt,
                                                         bool reportProgress, std::function<bool()> shouldContinue)
{
    QPointer<StreamBookController> self(this);
    if (reportProgress) {
        scan_.phase = QStringLiteral("indexing");
        scan_.total = static_cast<int>(entries.size());
        scan_.processed = 0;
        emitScanUpdate(true);
    }
    const bool flat = mount.flatMode;
    for (qsizetype start = 0; start < entries.size(); start += flatPlaceholderChunk) {
        if (!self || scan_.cancelRequested || (shouldContinue && !shouldContinue())) {
            co_return;
        }
        QList<QVariantMap> rows;
        QList<std::pair<QString, CloudFileInfo>> comics;
        for (qsizetype i = start; i < std::min(entries.size(), start + flatPlaceholderChunk); ++i) {
            const CloudFileInfo& entry = entries[i];
            if (entry.isFolder && !flat) {
                continue;
            }
            const QString key = StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount());
            StreamBook book = createPlaceholderStreamBook(entry, key);
            book.mountId = mount.numericId().value_or(0);
            book.modifiedAt = entry.modifiedTime.isValid() ? entry.modifiedTime.toMSecsSinceEpoch() : 0;
            book.metadataStatus = QStringLiteral("pending");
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
            row.insert(QStringLiteral("last_seen_at"), seenAt);
            rows.append(row);
        }
        co_await StreamOps::upsertStreamBookPlaceholders(rows);
        if (!self) {
            co_return;
        }
        for (const auto& [key, entry] : comics) {
            if (const std::optional<StreamImageFolders::Analysis> seen = imageFolders_.scanned(entry.path);
                seen && seen->hasImages) {
                imageFolders_.saveIndex(key, seen->images);
                imageFolders_.markComic(entry.path);
            }
        }
        if (reportProgress) {
            scan_.processed = static_cast<int>(std::min(entries.size(), start + flatPlaceholderChunk));
            emitScanUpdate();
        }
        co_await nextEventLoopTurn();
    }
}

QCoro::Task<bool> StreamBookController::runFlatScan(CloudMount mount, bool background, bool withMetadata, bool forceRefresh,
                                                    bool refreshAfterScan, bool showErrors)
{
    if (scan_.fullScanning || scan_.autoScanning || !connector_ || !metadataService_) {
        co_return false;
    }
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    const std::function<bool()> current = [self, generation]() { return self && self->connection_ == generation; };
    const std::function<bool()> running = [self, generation]() {
        return self && self->connection_ == generation && !self->scan_.cancelRequested;
    };
    flat_.fill().invalidate();
    const bool metadataNeeded = withMetadata || mount.importOptions.tags() || mount.importOptions.series();
    beginScanState(mount);
    const QString identity = flatScanIdentity(mount);
    const QString startedAt = QDateTime::currentDateTime().toString(Qt::ISODate);
    const QString documents = documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_;
    const qint64 mountId = mount.numericId().value_or(-1);
    bool completed = false;
    std::optional<QString> failure;
    try {
        QSet<QString> previous;
        const QList<QVariantMap> before = co_await StreamOps::queryAllStreamBooks(mountId);
        for (const QVariantMap& row : before) {
            previous.insert(row.value(QStringLiteral("unique_id")).toString());
        }
        if (!current()) {
            co_return false;
        }
        ScanListing listing;
        listing.shouldContinue = current;
        std::shared_ptr<ScannedBatchWriter> writer;
        if (background) {
            // The first books show while the walk goes on; a failed write stops the walk.
            writer = std::make_shared<ScannedBatchWriter>();
            writer->mount = mount;
            writer->seenAt = startedAt;
            writer->running = running;
            listing.shouldContinue = [current, writer]() { return current() && !writer->failure; };
            listing.onDiscovered = [self, writer](QList<CloudFileInfo> batch) -> QCoro::Task<> {
                return self ? self->queueScannedBatch(writer, std::move(batch)) : nextEventLoopTurn();
            };
        }
        const QString root = mount.libraryPath.isEmpty() ? QStringLiteral("/") : mount.libraryPath;
        QList<CloudFileInfo> entries;
        std::exception_ptr walkFailure;
        try {
            entries = co_await listScanFiles(root, forceRefresh, mount, listing);
        } catch (...) {
            walkFailure = std::current_exception();
        }
        if (writer) {
            // Nothing of this scan is written after it ended.
            co_await finishScannedBatches(writer);
        }
        if (walkFailure) {
            std::rethrow_exception(walkFailure);
        }
        if (!running()) {
            throw CancelledError();
        }
        if (!background) {
            co_await saveScanPlaceholders(entries, mount, startedAt, true, running);
            if (!running()) {
                throw CancelledError();
            }
        }
        scan_.total = static_cast<int>(entries.size());
        if (background || !metadataNeeded) {
            scan_.processed = scan_.total;
        } else {
            std::shared_ptr<FlatMetadataProgressStore> store;
            if (!forceRefresh) {
                store = std::make_shared<FlatMetadataProgressStore>(co_await FlatMetadataProgressStore::open(documents, identity));
            }
            scan_.phase = QStringLiteral("metadata");
            scan_.processed = 0;
            emitScanUpdate(true);
            const LimitedConcurrency::Action<CloudFileInfo> step = [self, mount, forceRefresh, store,
                                                                  running](CloudFileInfo entry) -> QCoro::Task<void> {
                return self ? self->fullScanFileStep(entry, mount, forceRefresh, store, running) : nextEventLoopTurn();
            };
            co_await LimitedConcurrency::forEach<CloudFileInfo>(entries, scan_.threads, step, running);
        }
        emitScanUpdate(true);
        if (!running()) {
            throw CancelledError();
        }
        scan_.phase = QStringLiteral("cleanup");
        emitScanUpdate(true);
        QSet<QString> seen;
        for (const CloudFileInfo& entry : entries) {
            seen.insert(StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount()));
        }
        const QSet<QString> unseen = previous - seen;
        bool listingFault = false;
        if (!unseen.isEmpty()) {
            if (co_await mayRemoveUnseen(static_cast<int>(unseen.size()), static_cast<int>(previous.size()),
                                         static_cast<int>(entries.size()), !background)) {
                if (!current()) {
                    co_return false;
                }
                const SqlRows removed = co_await StreamOps::deleteStreamBooksNotSeen(mountId, seen, previous);
                if (!current()) {
                    co_return false;
                }
                QList<StreamBook> gone;
                for (const SqlRow& row : removed) {
                    gone.append(StreamBook::fromMap(row));
                }
                co_await forgetScannedRows(gone);
                if (!current()) {
                    co_return false;
                }
            } else {
                listingFault = scan_.emptyListingOfKnownFolder || entries.isEmpty();
            }
        }
        if (listingFault) {
            failure = scan_.lastError;
        } else {
            flat_.fill().setScannedFiles(entries);
            const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
            PreferencesStore& prefs = MainController::cachedPrefs();
            co_await prefs.setString(QStringLiteral("flatLastAutoScan_") + identity, now);
            co_await prefs.setString(QStringLiteral("lastFullScanTime_") + mount.id, now);
            co_await prefs.setString(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("true"));
            if (!background && mount.importOptions.tags()) {
                co_await prefs.setString(QStringLiteral("flatMetadataTagsImported_") + identity, QStringLiteral("true"));
            }
            if (!background && mount.importOptions.series()) {
                co_await prefs.setString(QStringLiteral("flatMetadataSeriesImported_") + identity, QStringLiteral("true"));
            }
            if (current()) {
                scan_.lastTime = now;
                scan_.finishedBooks = static_cast<int>(entries.size());
                completed = true;
            }
        }
    } catch (const CancelledError&) {
        // Placeholders written so far stay; nothing is removed and no time stored.
    } catch (const std::exception& error) {
        failure = errorWordsOf(error);
    }
    if (!current()) {
        co_return false;
    }
    if (failure) {
        scan_.lastError = failure;
        if ((showErrors || !background) && !hasFlatCachedContent()) {
            listing_.setError(failure);
        }
    }
    stopScanMonitor();
    scan_.fullScanning = false;
    scan_.phase = QStringLiteral("idle");
    scan_.active.clear();
    scan_.cancelRequested = false;
    emitScanUpdate(true);
    co_await loadFlatRows();
    if (!current()) {
        co_return false;
    }
    listing_.notifyEntriesReset();
    if (completed && refreshAfterScan && mount_ && mount_->selectionKey() == mount.selectionKey()) {
        co_await home_.loadRecentBooks(false);
        if (current() && background && !listing_.error()) {
            co_await flat_.fill().prepare(mount);
        }
    }
    if (current()) {
        wakeVisibleStreamLoads();
    }
    co_return completed && current();
}

QCoro::Task<> StreamBookController::publishScannedBatch(QList<CloudFileInfo> batch, CloudMount mount, QString seenAt,
                                                        std::function<bool()> running)
{
    if (!running()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    co_await saveScanPlaceholders(batch, mount, seenAt, false, running);
    if (!self || !running()) {
        co_return;
    }
    flat_.scheduleIndexPublish(mount);
    if (!hasFlatCachedContent()) {
        // The first books show while the walk goes on.
        co_await flat_.publishIndex(mount, connection_);
    }
}

QCoro::Task<> StreamBookController::updateScanMetadataEnabled(bool enabled)
{
    if (scan_.fullScanning || scan_.autoScanning || !mount_) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    const std::optional<qint64> id = mount_->numericId();
    if (!mounts || !id) {
        co_return;
    }
    if (mount_->parentMountId) {
        co_await mounts->updateCloudMountLibraryScanMetadataEnabled(*id, enabled);
    } else {
        co_await mounts->updateMountScanMetadataEnabled(*id, enabled);
    }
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
    imageFolders_.reset();
}
