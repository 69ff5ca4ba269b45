// A flat library's scan: the walk of the whole library, its placeholder rows written while
// the walk goes on (in the background: the walk queues each batch and moves on, one writer
// at a time takes everything queued since its last write into one transaction, so the
// library shows at once and a slow disk makes fewer, larger writes rather than a stalled
// walk), the rows of vanished books removed, and the fill prepared after it; and the first
// scan a connect starts while nothing is stored, which the listing waits on.
#include "app/page_controller/stream_library/stream_flat_library.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/flat_metadata_progress_store.h"
#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/limited_concurrency.h"
#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"

#include <QDateTime>
#include <QPointer>

#include <utility>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// Milliseconds, compared with stored epoch times: a request 299999 ms after the last finished scan
// only prepares the fill, one at 300000 ms scans again.
constexpr qint64 flatRescanIntervalMs = 5 * 60 * 1000;

} // namespace

QString StreamFlatLibrary::scanIdentity(const CloudMount& mount)
{
    // Without a stable id the path takes part in the hash, so another path on the same mount gives
    // another identity and starts with none of the stored flags. Mount "7" at "/Books" hashes
    // "7:/Books" and puts "7_" in front.
    const QString source =
        mount.libraryStableId.isEmpty() ? mount.id + QLatin1Char(':') + mount.libraryPath : mount.libraryStableId;
    return mount.id + QLatin1Char('_') + StreamBook::md5Hash(source);
}

bool StreamFlatLibrary::isScanInitialized() const
{
    if (!owner_.mount_ || !MainController::hasCachedPrefs()) {
        return false;
    }
    const std::optional<QString> stored =
        MainController::cachedPrefs().getString(QStringLiteral("flatScanInitialized_") + scanIdentity(*owner_.mount_));
    // A flag that was never stored is an empty optional, which compares unequal, so it counts as
    // not initialized just as any text other than "true" does.
    return stored == QLatin1String("true");
}

QCoro::Task<> StreamFlatLibrary::runFirstScan(int generation)
{
    QPointer<StreamFlatLibrary> self(this);
    co_await requestAutoScan(true);
    // After the wait the loading state may belong to a newer connect, or the first books may have
    // ended it already; in both cases it is left alone.
    if (self && generation == owner_.connection_ && owner_.listing_.isLoading()) {
        owner_.listing_.setLoading(false);
        owner_.listing_.notifyEntriesReset();
    }
}

// Chooses between a first scan, a due rescan and the fill alone. A call made while any scan runs
// is dropped, not queued, though it still counts in `scanRequests_`.
QCoro::Task<> StreamFlatLibrary::requestAutoScan(bool force)
{
    ++scanRequests_;
    if (!owner_.isFlatMode() || owner_.scan_.isFullScanning() || owner_.scan_.isAutoScanning() || !owner_.mount_) {
        co_return;
    }
    QPointer<StreamFlatLibrary> self(this);
    const int generation = owner_.connection_;
    const CloudMount mount = *owner_.mount_;
    const QString identity = scanIdentity(mount);
    const bool initialized = StreamFlatFill::storedPreference(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("false")) ==
                             QLatin1String("true");
    // Until a scan has finished once the five minutes do not apply, so a failed or cancelled first
    // scan is tried again at the next request.
    if (!initialized) {
        // The first scan shows its failure on the page when nothing is stored yet.
        const bool done = co_await runScan(mount, true, false, false, false, true);
        // The scan was told not to refresh after itself (`refreshAfterScan` is false), so the
        // recent books and the fill follow here, and only if it completed with no error on the
        // page.
        if (done && self && generation == owner_.connection_ && !owner_.listing_.error()) {
            co_await owner_.home_.loadRecentBooks(false);
            if (self && generation == owner_.connection_) {
                co_await fill_.prepare(mount);
            }
        }
        co_return;
    }
    // With nothing stored the time reads as 0, which makes the age huge and the rescan due at
    // once.
    const qint64 last = StreamFlatFill::storedPreference(QStringLiteral("flatLastAutoScan_") + identity, QStringLiteral("0")).toLongLong();
    if (force || QDateTime::currentMSecsSinceEpoch() - last >= flatRescanIntervalMs) {
        co_await runScan(mount, true, false, false);
    } else {
        co_await fill_.prepare(mount);
    }
}

QCoro::Task<> StreamFlatLibrary::retryInitialScan()
{
    if (!owner_.isFlatMode() || !owner_.mount_) {
        co_await owner_.refreshFileList();
        co_return;
    }
    QPointer<StreamFlatLibrary> self(this);
    const CloudMount mount = *owner_.mount_;
    // The old error goes and loading shows before the scan starts, so the page changes as soon as
    // Retry is used. Loading ends below whether or not the scan succeeded.
    owner_.listing_.setLoading(true);
    owner_.listing_.setError(std::nullopt);
    owner_.listing_.notifyEntriesReset();
    const bool done = co_await runScan(mount, true, false, false, false, true);
    if (!self) {
        co_return;
    }
    if (done && owner_.mount_ && owner_.mount_->selectionKey() == mount.selectionKey()) {
        co_await owner_.home_.loadRecentBooks(false);
        if (self) {
            co_await fill_.prepare(mount);
        }
    }
    if (self) {
        owner_.listing_.setLoading(false);
        owner_.listing_.notifyEntriesReset();
    }
}

// Runs in fixed stages: note the known rows, walk, write placeholders, read metadata (foreground
// only), remove vanished books, store the times, then show the result. Exceptions end up in
// `failure`, except a cancel, which just skips the remaining stages. After each longer wait the
// connection is checked again before shared state is touched.
QCoro::Task<bool> StreamFlatLibrary::runScan(CloudMount mount, bool background, bool withMetadata, bool forceRefresh,
                                             bool refreshAfterScan, bool showErrors)
{
    if (owner_.scan_.isFullScanning() || owner_.scan_.isAutoScanning() || !owner_.connector_ || !owner_.metadataService_) {
        co_return false;
    }
    QPointer<StreamFlatLibrary> self(this);
    const int generation = owner_.connection_;
    // `current` fails only when the object is gone or a newer connection took over; `running`
    // fails on a cancel request too. A cancelled scan must still end its run and reload the rows,
    // so the closing steps test `current`.
    const std::function<bool()> current = [self, generation]() { return self && self->owner_.connection_ == generation; };
    const std::function<bool()> running = [self, generation]() {
        return self && self->owner_.connection_ == generation && !self->owner_.scan_.progress_.cancelRequested;
    };
    fill_.invalidate();
    const bool metadataNeeded = withMetadata || mount.importOptions.tags() || mount.importOptions.series();
    owner_.scan_.begin(mount);
    const QString identity = scanIdentity(mount);
    // One time for the whole scan: every placeholder it writes carries the same seen time, however
    // long the walk takes.
    const QString startedAt = QDateTime::currentDateTime().toString(Qt::ISODate);
    const QString documents = owner_.documentsPath_.isEmpty() ? AppPaths::documentsDir() : owner_.documentsPath_;
    const qint64 mountId = mount.numericId().value_or(-1);
    bool completed = false;
    std::optional<QString> failure;
    try {
        // Taken before the walk writes anything. Only books known at this point can be removed
        // later, so rows added during the scan are not candidates.
        QSet<QString> previous;
        const QList<QVariantMap> before = co_await StreamOps::queryAllStreamBooks(mountId);
        for (const QVariantMap& row : before) {
            previous.insert(row.value(QStringLiteral("unique_id")).toString());
        }
        if (!current()) {
            co_return false;
        }
        StreamLibraryScan::Listing listing;
        listing.shouldContinue = current;
        std::shared_ptr<ScannedBatchWriter> writer;
        if (background) {
            // The first books show while the walk goes on; a failed write stops the walk.
            writer = std::make_shared<ScannedBatchWriter>();
            writer->mount = mount;
            writer->seenAt = startedAt;
            writer->running = running;
            // Replaces the plain connection check: once a write has failed, walking on would only
            // find books that cannot be stored.
            listing.shouldContinue = [current, writer]() { return current() && !writer->failure; };
            // The callback has to return a task even when the library is gone, so it then hands
            // back one that just yields to the event loop.
            listing.onDiscovered = [self, writer](QList<CloudFileInfo> batch) -> QCoro::Task<> {
                return self ? self->queueScannedBatch(writer, std::move(batch)) : nextEventLoopTurn();
            };
        }
        const QString root = mount.libraryPath.isEmpty() ? QStringLiteral("/") : mount.libraryPath;
        QList<CloudFileInfo> entries;
        // A handler cannot contain `co_await`, so the exception is kept until the writer has been
        // waited for and is thrown again after that.
        std::exception_ptr walkFailure;
        try {
            entries = co_await owner_.scan_.listFiles(root, forceRefresh, mount, listing);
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
        // A cancelled walk may have returned only part of the library. Leaving here keeps the
        // cleanup from taking the books it did not reach for vanished ones.
        if (!running()) {
            throw CancelledError();
        }
        if (!background) {
            co_await owner_.scan_.savePlaceholders(entries, mount, startedAt, true, running);
            if (!running()) {
                throw CancelledError();
            }
        }
        owner_.scan_.progress_.total = static_cast<int>(entries.size());
        // A background scan leaves metadata to the fill, so its progress counts as complete right
        // after the walk, even when the mount imports tags or series.
        if (background || !metadataNeeded) {
            owner_.scan_.progress_.processed = owner_.scan_.progress_.total;
        } else {
            std::shared_ptr<FlatMetadataProgressStore> store;
            // With `forceRefresh` the store stays null, so the steps get no record of earlier
            // progress and no entry is passed over on its account.
            if (!forceRefresh) {
                store = std::make_shared<FlatMetadataProgressStore>(co_await FlatMetadataProgressStore::open(documents, identity));
            }
            owner_.scan_.progress_.phase = QStringLiteral("metadata");
            owner_.scan_.progress_.processed = 0;
            owner_.scan_.state_.notify(true);
            const LimitedConcurrency::Action<CloudFileInfo> step = [self, mount, forceRefresh, store,
                                                                  running](CloudFileInfo entry) -> QCoro::Task<void> {
                return self ? self->owner_.scan_.fileStep(entry, mount, forceRefresh, store, running) : nextEventLoopTurn();
            };
            co_await LimitedConcurrency::forEach<CloudFileInfo>(entries, owner_.scan_.progress_.threads, step, running);
        }
        owner_.scan_.state_.notify(true);
        // The metadata loop is given `running` and may return early, so a cancel is checked once
        // more before anything is removed.
        if (!running()) {
            throw CancelledError();
        }
        owner_.scan_.progress_.phase = QStringLiteral("cleanup");
        owner_.scan_.state_.notify(true);
        QSet<QString> seen;
        for (const CloudFileInfo& entry : entries) {
            seen.insert(StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount()));
        }
        // Known before but not found now. With A, B, C stored and B, C, D walked, only A is
        // unseen; D is new and plays no part.
        const QSet<QString> unseen = previous - seen;
        bool listingFault = false;
        if (!unseen.isEmpty()) {
            // The counts let the scan state judge whether so many missing books are believable;
            // without its consent no row is deleted.
            if (co_await owner_.scan_.mayRemoveUnseen(static_cast<int>(unseen.size()), static_cast<int>(previous.size()),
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
                co_await owner_.scan_.forgetScannedRows(gone);
                if (!current()) {
                    co_return false;
                }
            } else {
                // A refused removal fails the scan only if the listing itself is doubtful. With
                // 200 known books and an empty listing no time is stored, so the next request is
                // not held off; with 150 found and no flag set, the scan completes and the 50
                // unseen rows stay.
                listingFault = owner_.scan_.progress_.emptyListingOfKnownFolder || entries.isEmpty();
            }
        }
        if (listingFault) {
            failure = owner_.scan_.progress_.lastError;
        } else {
            fill_.setScannedFiles(entries);
            const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
            PreferencesStore& prefs = MainController::cachedPrefs();
            // Stored only after the cleanup, so a cancelled or failed scan leaves the earlier
            // times and flags as they were.
            co_await prefs.setString(QStringLiteral("flatLastAutoScan_") + identity, now);
            co_await prefs.setString(QStringLiteral("lastFullScanTime_") + mount.id, now);
            co_await prefs.setString(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("true"));
            // Only a foreground scan has read the metadata itself; a background one must not mark
            // the import as done, since the fill still has it to do.
            if (!background && mount.importOptions.tags()) {
                co_await prefs.setString(QStringLiteral("flatMetadataTagsImported_") + identity, QStringLiteral("true"));
            }
            if (!background && mount.importOptions.series()) {
                co_await prefs.setString(QStringLiteral("flatMetadataSeriesImported_") + identity, QStringLiteral("true"));
            }
            if (current()) {
                owner_.scan_.progress_.lastTime = now;
                owner_.scan_.progress_.finishedBooks = static_cast<int>(entries.size());
                completed = true;
            }
        }
    } catch (const CancelledError&) {
        // Placeholders written so far stay; nothing is removed and no time stored.
    } catch (const std::exception& error) {
        failure = StreamLibraryScan::errorWordsOf(error);
    }
    if (!current()) {
        co_return false;
    }
    if (failure) {
        owner_.scan_.progress_.lastError = failure;
        // Books already stored stay on the page in place of the error; the failure is then kept
        // only as the scan's last error.
        if ((showErrors || !background) && !owner_.hasFlatCachedContent()) {
            owner_.listing_.setError(failure);
        }
    }
    owner_.scan_.endRun();
    // A cancel request left set would make `running` false from the start of the next scan.
    owner_.scan_.progress_.cancelRequested = false;
    owner_.scan_.state_.notify(true);
    // Reached after success, failure and cancel alike, because placeholders may have been written
    // in each case.
    co_await owner_.loadFlatRows();
    if (!current()) {
        co_return false;
    }
    owner_.listing_.notifyEntriesReset();
    if (completed && refreshAfterScan && owner_.mount_ && owner_.mount_->selectionKey() == mount.selectionKey()) {
        co_await owner_.home_.loadRecentBooks(false);
        if (current() && background && !owner_.listing_.error()) {
            co_await fill_.prepare(mount);
        }
    }
    if (current()) {
        owner_.wakeVisibleStreamLoads();
    }
    // The refresh above also waits, so a connect that came in meanwhile turns a completed scan
    // into false for the caller.
    co_return completed && current();
}

QCoro::Task<> StreamFlatLibrary::publishScannedBatch(QList<CloudFileInfo> batch, CloudMount mount, QString seenAt,
                                                     std::function<bool()> running)
{
    if (!running()) {
        co_return;
    }
    QPointer<StreamFlatLibrary> self(this);
    co_await owner_.scan_.savePlaceholders(batch, mount, seenAt, false, running);
    // The write may have outlasted the scan or the object. The rows stay stored, but an overtaken
    // or cancelled scan publishes no index for them.
    if (!self || !running()) {
        co_return;
    }
    scheduleIndexPublish(mount);
    // The delayed publication is enough once something shows; an empty library publishes right
    // after the write instead of waiting out the delay.
    if (!owner_.hasFlatCachedContent()) {
        // The first books show while the walk goes on.
        co_await publishIndex(mount, owner_.connection_);
    }
}

QCoro::Task<> StreamFlatLibrary::queueScannedBatch(std::shared_ptr<ScannedBatchWriter> writer, QList<CloudFileInfo> batch)
{
    writer->waiting.append(std::move(batch));
    // The flag is set before the writer starts, so a batch that arrives during a write only joins
    // the queue and no second writer runs beside the first.
    if (!writer->writing) {
        writer->writing = true;
        launchDetached(writeScannedBatches(writer), QStringLiteral("flat scan placeholders"));
    }
    co_return;
}

QCoro::Task<> StreamFlatLibrary::writeScannedBatches(std::shared_ptr<ScannedBatchWriter> writer)
{
    QPointer<StreamFlatLibrary> self(this);
    try {
        while (self && !writer->waiting.isEmpty() && writer->running()) {
            // Takes the whole queue and leaves it empty for new batches. If three batches of 50
            // arrive during one write, the next write holds 150 books.
            QList<CloudFileInfo> batch = std::exchange(writer->waiting, {});
            ++scannedBatchWrites_;
            co_await publishScannedBatch(std::move(batch), writer->mount, writer->seenAt, writer->running);
        }
    } catch (...) {
        // The writer runs detached, so nobody awaits its exception. It is kept here, where the
        // walk's continue check and `finishScannedBatches` find it.
        writer->failure = std::current_exception();
    }
    // A stopped scan writes nothing more.
    writer->waiting.clear();
    writer->writing = false;
    // Completing may resume the waiter at once, so `writing` is already false and the completer is
    // moved out and cleared before it is called.
    if (writer->idle) {
        Completer<void> idle = std::move(*writer->idle);
        writer->idle.reset();
        idle.complete();
    }
}

QCoro::Task<> StreamFlatLibrary::finishScannedBatches(std::shared_ptr<ScannedBatchWriter> writer)
{
    // Tested again after each wake-up, because a batch queued in between may have started a new
    // writer. If no writer runs, there is nothing to wait for.
    while (writer->writing) {
        if (!writer->idle) {
            writer->idle = Completer<void>();
        }
        const SharedFuture<void> idle = writer->idle->future();
        co_await idle;
    }
    if (writer->failure) {
        std::rethrow_exception(writer->failure);
    }
}
