// Flat libraries: their scans with placeholder rows written at once, the background fill
// of their metadata with its progress file, and the scan state while it runs.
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
// The progress file is written at most this often while the fill runs, and at its end.
constexpr qint64 flatProgressFlushIntervalMs = 1000;

QString flatPref(const QString& key, const QString& fallback)
{
    return MainController::cachedPrefs().getString(key).value_or(fallback);
}

QString flatVersionOf(const CloudFileInfo& entry)
{
    const qint64 modified = entry.modifiedTime.isValid() ? entry.modifiedTime.toMSecsSinceEpoch() : 0;
    return QString::number(std::max<qint64>(entry.size, 0)) + QLatin1Char(':') + QString::number(modified);
}

} // namespace

struct StreamBookController::FlatMetadataItem {
    QString key;
    CloudFileInfo entry;
    QString version;
    bool tagsDue = false;
    bool seriesDue = false;
};

struct StreamFlatFillSession {
    using FlatMetadataItem = StreamBookController::FlatMetadataItem;
    using Item = FlatMetadataItem;
    CloudMount mount;
    std::shared_ptr<FlatMetadataProgressStore> store;
    int tagsGeneration = 0;
    int seriesGeneration = 0;
    QList<Item> items;
    QHash<QString, qsizetype> itemIndex; // key -> position in items
    QSet<QString> processed;
    QSet<QString> failed;
    qint64 lastFlushMs = 0;
};

QString StreamBookController::flatScanIdentity(const CloudMount& mount)
{
    const QString source =
        mount.libraryStableId.isEmpty() ? mount.id + QLatin1Char(':') + mount.libraryPath : mount.libraryStableId;
    return mount.id + QLatin1Char('_') + StreamBook::md5Hash(source);
}

int StreamBookController::flatMetadataTotal() const
{
    return flatSession_ ? static_cast<int>(flatSession_->items.size()) : 0;
}

int StreamBookController::flatMetadataProcessed() const
{
    return flatSession_ ? static_cast<int>(flatSession_->processed.size()) : 0;
}

int StreamBookController::flatMetadataFailures() const
{
    return flatSession_ ? static_cast<int>(flatSession_->failed.size()) : 0;
}

bool StreamBookController::flatMetadataIncomplete() const
{
    return flatSession_ && (flatMetadataProcessed() < flatMetadataTotal() || flatMetadataFailures() > 0);
}

void StreamBookController::reportFlatBackgroundError(const QString& words)
{
    scan_.lastError = words;
    emitScanUpdate(true);
}

void StreamBookController::invalidateFlatBackfill()
{
    ++flatBackfillGeneration_;
    if (flatSession_ && flatSession_->store) {
        const std::shared_ptr<FlatMetadataProgressStore> store = flatSession_->store;
        QPointer<StreamBookController> self(this);
        launchDetached([](std::shared_ptr<FlatMetadataProgressStore> old, QPointer<StreamBookController> owner) -> QCoro::Task<> {
            try {
                co_await old->flush();
            } catch (const std::exception& error) {
                if (owner) {
                    owner->reportFlatBackgroundError(errorWordsOf(error));
                }
            }
        }(store, self), QStringLiteral("flat progress"));
    }
    flatSession_.reset();
    flat_.clearMetadataPublish();
    backfillQueue_.clear();
    settleFlatFill();
}

void StreamBookController::discardFlatMetadataBackfill(const QString& mountId)
{
    if (flatSession_ && flatSession_->mount.id == mountId) {
        // The progress file goes with the library's data: nothing more is written to it.
        cancelAllMetadataRequests(QStringLiteral("library_reset"), true);
        ++flatBackfillGeneration_;
        flatSession_.reset();
        backfillQueue_.clear();
        settleFlatFill();
    }
    flatScanFiles_.reset();
}

QCoro::Task<> StreamBookController::waitForFlatMetadataBackfill()
{
    if (!scan_.autoScanning) {
        co_return;
    }
    if (!flatFillIdle_ || flatFillIdle_->isCompleted()) {
        flatFillIdle_ = Completer<void>();
    }
    const SharedFuture<void> idle = flatFillIdle_->future();
    co_await idle;
}

QStringList StreamBookController::queuedBackfillKeys() const
{
    QStringList keys;
    for (const MetadataRequest& request : backfillQueue_) {
        keys.append(request.key);
    }
    return keys;
}

bool StreamBookController::backfillReady() const
{
    // Held while the grid flies or a page above it holds the loads, like the tiles' own
    // (their end wakes the queue).
    return !backfillQueue_.isEmpty() && !metadataPaused_ && !scan_.fullScanning && !metadataLoads_.isPaused();
}

bool StreamBookController::isFlatFillRequest(const QString& key) const
{
    return flatSession_ && !metadataPaused_ && flatSession_->itemIndex.contains(key) &&
           !flatSession_->processed.contains(key);
}

void StreamBookController::requeueFlatBackfill()
{
    if (!flatSession_ || metadataPaused_) {
        return;
    }
    // Taken from the end: the first waiting item last.
    QList<MetadataRequest> queue;
    for (auto item = flatSession_->items.crbegin(); item != flatSession_->items.crend(); ++item) {
        if (!flatSession_->processed.contains(item->key) && !metadataQueue_.isRunning(item->key)) {
            queue.append(MetadataRequest{item->key, item->entry, flatSession_->mount, std::nullopt, 0});
        }
    }
    backfillQueue_ = std::move(queue);
}

void StreamBookController::settleFlatFill()
{
    const bool idle = !metadataQueue_.hasWaiting() && metadataQueue_.runningCount() == 0 && (metadataPaused_ || backfillQueue_.isEmpty());
    if (!idle && flatSession_) {
        return;
    }
    if (scan_.autoScanning) {
        scan_.autoScanning = false;
        scan_.cancelRequested = false;
        scan_.processed = 0;
        scan_.total = 0;
        scan_.phase = QStringLiteral("idle");
        scan_.active.clear();
        emitScanUpdate(true);
        if (const std::shared_ptr<FlatMetadataSession> session = flatSession_) {
            launchDetached(endFlatFill(session), QStringLiteral("flat fill"));
            return;
        }
    }
    if (flatFillIdle_ && !flatFillIdle_->isCompleted()) {
        flatFillIdle_->complete();
    }
}

QCoro::Task<> StreamBookController::endFlatFill(std::shared_ptr<FlatMetadataSession> session)
{
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    try {
        co_await session->store->flush();
    } catch (const std::exception& error) {
        if (self) {
            reportFlatBackgroundError(errorWordsOf(error));
        }
    }
    if (self && self->connection_ == generation && flatSession_ == session) {
        co_await loadFlatRows();
        if (self && self->connection_ == generation) {
            listing_.notifyEntriesReset();
        }
    }
    if (self && flatFillIdle_ && !flatFillIdle_->isCompleted()) {
        flatFillIdle_->complete();
    }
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
                co_await prepareFlatMetadataBackfill(mount);
            }
        }
        co_return;
    }
    const qint64 last = flatPref(QStringLiteral("flatLastAutoScan_") + identity, QStringLiteral("0")).toLongLong();
    if (force || QDateTime::currentMSecsSinceEpoch() - last >= flatRescanIntervalMs) {
        co_await runFlatScan(mount, true, false, false);
    } else {
        co_await prepareFlatMetadataBackfill(mount);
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
            co_await prepareFlatMetadataBackfill(mount);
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
    invalidateFlatBackfill();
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
            flatScanFiles_ = entries;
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
            co_await prepareFlatMetadataBackfill(mount);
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

QCoro::Task<> StreamBookController::prepareFlatMetadataBackfill(CloudMount mount)
{
    QPointer<StreamBookController> self(this);
    const int backfill = ++flatBackfillGeneration_;
    const int generation = connection_;
    const auto valid = [self, backfill, generation, mount]() {
        return self && self->flatBackfillGeneration_ == backfill && self->connection_ == generation && self->mount_ &&
               self->mount_->selectionKey() == mount.selectionKey() && self->mount_->importOptions == mount.importOptions;
    };
    if (!valid() || !connector_) {
        co_return;
    }
    const MountImportOptions options = mount.importOptions;
    if (!options.tags() && !options.series()) {
        co_return; // such a library gets metadata as its tiles show
    }
    auto session = std::make_shared<FlatMetadataSession>();
    session->mount = mount;
    session->tagsGeneration = flatPref(QStringLiteral("flatMetadataTagsGeneration"), QStringLiteral("0")).toInt();
    session->seriesGeneration = flatPref(QStringLiteral("flatMetadataSeriesGeneration"), QStringLiteral("0")).toInt();
    const QString documents = documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_;
    session->store =
        std::make_shared<FlatMetadataProgressStore>(co_await FlatMetadataProgressStore::open(documents, flatScanIdentity(mount)));
    const QList<QVariantMap> rows = co_await StreamOps::queryAllStreamBooks(mount.numericId().value_or(-1));
    if (!valid()) {
        co_return;
    }
    QHash<QString, StreamBook> stored;
    QList<StreamBook> inRowOrder;
    for (const QVariantMap& row : rows) {
        const StreamBook book = StreamBook::fromMap(row);
        stored.insert(book.uniqueId, book);
        inRowOrder.append(book);
    }
    QList<CloudFileInfo> entries;
    if (flatScanFiles_) {
        entries = *flatScanFiles_;
    } else {
        // In the database's order, not the hash's.
        for (const StreamBook& book : inRowOrder) {
            CloudFileInfo entry;
            entry.name = book.remotePath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
            entry.path = book.remotePath;
            entry.isFolder = isImageFolderComicBook(book);
            entry.size = book.fileSize;
            if (book.modifiedAt >= 1) {
                entry.modifiedTime = QDateTime::fromMSecsSinceEpoch(book.modifiedAt);
            }
            entries.append(entry);
        }
    }
    FlatMetadataProgressStore& store = *session->store;
    QSet<QString> seen;
    for (const CloudFileInfo& entry : entries) {
        const QString key = StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount());
        seen.insert(key);
        const auto row = stored.constFind(key);
        if (row != stored.cend() && row->metadataStatus == QLatin1String("ready")) {
            store.markMetadataFetched(key);
            continue;
        }
        if (store.hasFetchedMetadata(key)) {
            continue;
        }
        const QString version = flatVersionOf(entry);
        const bool tagsDue =
            options.tags() && !store.isDone(key, version, QStringLiteral("tags"), session->tagsGeneration);
        const bool seriesDue =
            options.series() && !store.isDone(key, version, QStringLiteral("series"), session->seriesGeneration);
        if (!tagsDue && !seriesDue) {
            continue;
        }
        if (entry.isFolder) {
            // An image folder has nothing to read.
            store.complete(key, version, seriesDue ? std::optional(session->seriesGeneration) : std::nullopt,
                           tagsDue ? std::optional(session->tagsGeneration) : std::nullopt);
            continue;
        }
        session->itemIndex.insert(key, session->items.size());
        session->items.append({key, entry, version, tagsDue, seriesDue});
    }
    store.retain(seen);
    flatSession_ = session;
    scan_.lastError.reset();
    requeueFlatBackfill();
    if (!backfillQueue_.isEmpty() && !metadataPaused_ && !scan_.fullScanning) {
        // The fill shows as the background metadata pass; the queue takes its books after
        // whatever the tiles on screen ask for.
        if (!scan_.autoScanning) {
            scan_.autoScanning = true;
            scan_.cancelRequested = false;
            scan_.processed = 0;
            scan_.total = static_cast<int>(session->items.size());
            scan_.phase = QStringLiteral("metadata");
            scan_.active.clear();
        }
        scan_.threads = metadataConcurrency();
        scheduleMetadataQueue(defaultMetadataQueueDelayMs);
    }
    emitScanUpdate(true);
    co_await session->store->flush();
}

QCoro::Task<> StreamBookController::fillFlatMetadataRequest(MetadataRequest request)
{
    const std::shared_ptr<FlatMetadataSession> session = flatSession_;
    if (!session || !session->itemIndex.contains(request.key)) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    const CloudMount mount = session->mount;
    const std::function<bool()> current = [self, session, generation, request, mount]() {
        return self && self->connection_ == generation && self->flatSession_ == session && !self->metadataPaused_ &&
               self->isMetadataRequestWanted(request) && self->mount_ && self->mount_->importOptions == mount.importOptions;
    };
    const FlatMetadataItem item = session->items.at(session->itemIndex.value(request.key));
    co_await fillFlatMetadataItem(session, item, current);
}

QCoro::Task<> StreamBookController::fillFlatMetadataItem(std::shared_ptr<FlatMetadataSession> session,
                                                         FlatMetadataItem item, std::function<bool()> current)
{
    QPointer<StreamBookController> self(this);
    if (!current()) {
        co_return;
    }
    setScanActive(item.key, item.entry.name);
    emitScanUpdate();
    const bool fetched = co_await processFullScanFile(item.entry, session->mount, false, session->store, current);
    if (!self) {
        co_return;
    }
    clearScanActive(item.key);
    if (!current()) {
        // Cancelled or overtaken: not done, so the queue (or the next fill) takes it again.
        co_return;
    }
    session->processed.insert(item.key);
    if (fetched) {
        session->store->complete(item.key, item.version,
                                 item.seriesDue ? std::optional(session->seriesGeneration) : std::nullopt,
                                 item.tagsDue ? std::optional(session->tagsGeneration) : std::nullopt);
    } else {
        session->failed.insert(item.key);
        scan_.lastError = metadataFailure(item.key);
    }
    if (scan_.autoScanning) {
        scan_.processed = static_cast<int>(session->processed.size());
    }
    emitScanUpdate();
    flat_.scheduleMetadataPublish();
    if (flatFillStepHook_) {
        flatFillStepHook_(static_cast<int>(session->processed.size()));
    }
    // Written at most once a second while the fill runs, and at its end.
    const qint64 now = flatProgressClock_ ? flatProgressClock_() : QDateTime::currentMSecsSinceEpoch();
    if (now - session->lastFlushMs >= flatProgressFlushIntervalMs) {
        session->lastFlushMs = now;
        co_await session->store->flush();
    }
}

QCoro::Task<> StreamBookController::retryFlatMetadataBackfill()
{
    if (!mount_ || !isFlatMode() || scan_.fullScanning) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    const CloudMount mount = *mount_;
    // The old fill's running books stop at their next step; the visible tiles keep theirs.
    cancelAllMetadataRequests(QStringLiteral("flat_backfill_retry"), true);
    invalidateFlatBackfill();
    metadataPaused_ = false;
    try {
        co_await prepareFlatMetadataBackfill(mount);
    } catch (const std::exception& error) {
        if (self) {
            reportFlatBackgroundError(errorWordsOf(error));
        }
    }
    if (self) {
        wakeVisibleStreamLoads();
        emitScanUpdate(true);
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
    invalidateFlatBackfill();
    stopScanMonitor();
    scanState_.reset();
    metadataPaused_ = false;
    flatScanFiles_.reset();
    imageFolders_.reset();
}
