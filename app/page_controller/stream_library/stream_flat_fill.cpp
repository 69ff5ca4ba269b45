// A flat library's background fill: the books whose tags or series are not done, read
// one by one behind the visible tiles, with the progress file that lets a pass cut short
// go on where it stopped.
#include "app/page_controller/stream_library/stream_flat_fill.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/flat_metadata_progress_store.h"
#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/preferences_store.h"

#include <QDateTime>
#include <QPointer>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// The progress file is written at most this often while the fill runs, and at its end.
constexpr qint64 flatProgressFlushIntervalMs = 1000;

// Builds the version string the progress store is asked with: size, a colon, then the modification
// time in milliseconds. A size of 2048 changed at 1000 ms gives "2048:1000". A negative size and
// an invalid time both count as 0, so an entry without them still has a stable version.
QString flatVersionOf(const CloudFileInfo& entry)
{
    const qint64 modified = entry.modifiedTime.isValid() ? entry.modifiedTime.toMSecsSinceEpoch() : 0;
    return QString::number(std::max<qint64>(entry.size, 0)) + QLatin1Char(':') + QString::number(modified);
}

} // namespace

QString StreamFlatFill::storedPreference(const QString& key, const QString& fallback)
{
    return MainController::cachedPrefs().getString(key).value_or(fallback);
}

// One book the pass has to read. The due flags are set once in `prepare` and later decide which
// generations `fillItem` records as complete, so a part that was not due is not written again.
struct StreamFlatFill::Item {
    QString key;
    CloudFileInfo entry;
    QString version;
    bool tagsDue = false;
    bool seriesDue = false;
};

// The state of one pass. Coroutines hold their own shared pointer to it and compare that with
// `session_` after a wait: a different pointer means the pass was dropped or replaced while they
// were suspended.
struct StreamFlatFillSession {
    using Item = StreamFlatFill::Item;
    CloudMount mount;
    std::shared_ptr<FlatMetadataProgressStore> store;
    int tagsGeneration = 0;
    int seriesGeneration = 0;
    QList<Item> items;
    QHash<QString, qsizetype> itemIndex; // key -> position in items
    // Holds every book that was tried, the failed ones too, so `failed` is a subset of it. A book
    // in here is not queued again in the same pass.
    QSet<QString> processed;
    QSet<QString> failed;
    qint64 lastFlushMs = 0;
};

StreamFlatFill::StreamFlatFill(StreamBookController& owner, QObject* parent) : QObject(parent), owner_(owner) {}

StreamFlatFill::~StreamFlatFill() = default;

int StreamFlatFill::total() const
{
    return session_ ? static_cast<int>(session_->items.size()) : 0;
}

int StreamFlatFill::processed() const
{
    return session_ ? static_cast<int>(session_->processed.size()) : 0;
}

int StreamFlatFill::failures() const
{
    return session_ ? static_cast<int>(session_->failed.size()) : 0;
}

bool StreamFlatFill::isIncomplete() const
{
    // Failures are asked for separately because failed books count as processed: 10 of 10
    // processed with 2 failed is still incomplete.
    return session_ && (processed() < total() || failures() > 0);
}

void StreamFlatFill::invalidate()
{
    // A `prepare` still waiting on the store or the database compares this number when it resumes
    // and gives up, so it cannot install its session after this call.
    ++generation_;
    if (session_ && session_->store) {
        const std::shared_ptr<FlatMetadataProgressStore> store = session_->store;
        QPointer<StreamBookController> owner(&owner_);
        using Store = std::shared_ptr<FlatMetadataProgressStore>;
        // The store and the owner come in as parameters, not captures: the coroutine keeps its
        // parameters in its own frame, while captures would go with the temporary lambda at the
        // first suspension.
        launchDetached([](Store old, QPointer<StreamBookController> owner) -> QCoro::Task<> {
            try {
                co_await old->flush();
            } catch (const std::exception& error) {
                if (owner) {
                    owner->scan_.reportBackgroundError(StreamLibraryScan::errorWordsOf(error));
                }
            }
        }(store, owner), QStringLiteral("flat progress"));
    }
    // The session must go before `settle`: without one, `settle` skips its early return, clears
    // the monitor's progress and releases whoever waits for idle, even while visible tiles still
    // load.
    session_.reset();
    owner_.flat_.clearMetadataPublish();
    queue_.clear();
    settle();
}

void StreamFlatFill::pause()
{
    paused_ = true;
    // Nothing is lost by emptying the queue, since `requeue` can rebuild it from the session's
    // unprocessed items. The session itself stays, so the counts still show what is left.
    queue_.clear();
}

void StreamFlatFill::reset()
{
    invalidate();
    paused_ = false;
    scannedFiles_.reset();
}

void StreamFlatFill::discard(const QString& mountId)
{
    if (session_ && session_->mount.id == mountId) {
        // The progress file goes with the library's data: nothing more is written to it.
        owner_.cancelAllMetadataRequests(QStringLiteral("library_reset"), true);
        ++generation_;
        session_.reset();
        queue_.clear();
        settle();
    }
    // Dropped whichever library was named, so the next pass builds its entries from the database
    // rows unless a scan hands over a new list.
    scannedFiles_.reset();
}

QCoro::Task<> StreamFlatFill::waitUntilIdle()
{
    if (!owner_.scan_.isAutoScanning()) {
        co_return;
    }
    // Waiters share one completer as long as it is open. A completed one belongs to an earlier
    // pass and would let a new waiter through at once, so it is replaced.
    if (!idle_ || idle_->isCompleted()) {
        idle_ = Completer<void>();
    }
    const SharedFuture<void> idle = idle_->future();
    co_await idle;
}

QStringList StreamFlatFill::queuedKeys() const
{
    QStringList keys;
    for (const Request& request : queue_) {
        keys.append(request.key);
    }
    return keys;
}

bool StreamFlatFill::isReady() const
{
    // Held while the grid flies or a page above it holds the loads, like the tiles' own
    // (their end wakes the queue).
    return !queue_.isEmpty() && !paused_ && !owner_.scan_.isFullScanning() && !owner_.metadataLoads_.isPaused();
}

bool StreamFlatFill::isFillRequest(const QString& key) const
{
    // A processed key no longer counts as the fill's, so a later request for the same book is
    // treated as one from the tiles.
    return session_ && !paused_ && session_->itemIndex.contains(key) &&
           !session_->processed.contains(key);
}

void StreamFlatFill::requeue()
{
    if (!session_ || paused_) {
        return;
    }
    // Taken from the end: the first waiting item last.
    QList<Request> queue;
    // Walks the items backwards because `takeNext` takes from the end. With items A, B, C and B
    // processed, the queue becomes C, A and A goes first. Running books are left out so that they
    // are not fetched twice.
    for (auto item = session_->items.crbegin(); item != session_->items.crend(); ++item) {
        if (!session_->processed.contains(item->key) && !owner_.metadataQueue_.isRunning(item->key)) {
            queue.append(Request{item->key, item->entry, session_->mount, std::nullopt, 0});
        }
    }
    queue_ = std::move(queue);
}

// Called whenever work may have run out. With a session it does nothing until the metadata queue
// has neither waiting nor running requests and the fill has no books left or is paused; then it
// clears the monitor and hands over to `end`.
void StreamFlatFill::settle()
{
    const StreamMetadataQueue& metadata = owner_.metadataQueue_;
    const bool idle = !metadata.hasWaiting() && metadata.runningCount() == 0 && (paused_ || queue_.isEmpty());
    if (!idle && session_) {
        return;
    }
    if (owner_.scan_.isAutoScanning()) {
        // Cleared before `end` is launched: a further `settle` while `end` is still writing finds
        // no automatic scan and does not launch it a second time.
        owner_.scan_.progress_.autoScanning = false;
        owner_.scan_.progress_.cancelRequested = false;
        owner_.scan_.progress_.processed = 0;
        owner_.scan_.progress_.total = 0;
        owner_.scan_.progress_.phase = QStringLiteral("idle");
        owner_.scan_.progress_.active.clear();
        owner_.scan_.state_.notify(true);
        if (const std::shared_ptr<StreamFlatFillSession> session = session_) {
            launchDetached(end(session), QStringLiteral("flat fill"));
            // The idle waiters are left to `end`, which releases them after the flush and the
            // reload. Completing them here would let them go on before the progress is written.
            return;
        }
    }
    if (idle_ && !idle_->isCompleted()) {
        idle_->complete();
    }
}

// Closes a pass in order: progress file, rows, then the notice to the listing. A failed flush is
// reported but does not keep the rows from being loaded.
QCoro::Task<> StreamFlatFill::end(std::shared_ptr<StreamFlatFillSession> session)
{
    QPointer<StreamFlatFill> self(this);
    const int generation = owner_.connection_;
    try {
        co_await session->store->flush();
    } catch (const std::exception& error) {
        if (self) {
            owner_.scan_.reportBackgroundError(StreamLibraryScan::errorWordsOf(error));
        }
    }
    // `self` is tested first because the flush may outlive this object. A new connection or a
    // replaced session skips the reload, whose rows would belong to a pass no longer shown.
    if (self && self->owner_.connection_ == generation && session_ == session) {
        co_await owner_.loadFlatRows();
        if (self && self->owner_.connection_ == generation) {
            owner_.listing_.notifyEntriesReset();
        }
    }
    // Done even when the reload was skipped, as a waiter would otherwise stay suspended.
    if (self && idle_ && !idle_->isCompleted()) {
        idle_->complete();
    }
}

// Collects the books still to do into a new session, installs it and starts the queue. Everything
// before the installation works on locals, so a pass overtaken while it loads leaves the current
// session as it was.
QCoro::Task<> StreamFlatFill::prepare(CloudMount mount)
{
    QPointer<StreamFlatFill> self(this);
    const int backfill = ++generation_;
    const int generation = owner_.connection_;
    // True while this is the newest pass on the same connection and the shown mount still has the
    // same selection key and import options. Changing the tag or series option during the load
    // therefore ends this pass.
    const auto valid = [self, backfill, generation, mount]() {
        if (!self || self->generation_ != backfill || self->owner_.connection_ != generation) {
            return false;
        }
        const std::optional<CloudMount>& shown = self->owner_.mount_;
        return shown && shown->selectionKey() == mount.selectionKey() && shown->importOptions == mount.importOptions;
    };
    if (!valid() || !owner_.connector_) {
        co_return;
    }
    const MountImportOptions options = mount.importOptions;
    if (!options.tags() && !options.series()) {
        co_return; // such a library gets metadata as its tiles show
    }
    auto session = std::make_shared<StreamFlatFillSession>();
    session->mount = mount;
    // A missing preference reads as "0", and text that is no number also becomes 0 through
    // `toInt`.
    session->tagsGeneration = storedPreference(QStringLiteral("flatMetadataTagsGeneration"), QStringLiteral("0")).toInt();
    session->seriesGeneration = storedPreference(QStringLiteral("flatMetadataSeriesGeneration"), QStringLiteral("0")).toInt();
    const QString documents = owner_.documentsPath_.isEmpty() ? AppPaths::documentsDir() : owner_.documentsPath_;
    const QString identity = StreamFlatLibrary::scanIdentity(mount);
    session->store = std::make_shared<FlatMetadataProgressStore>(co_await FlatMetadataProgressStore::open(documents, identity));
    const QList<QVariantMap> rows = co_await StreamOps::queryAllStreamBooks(mount.numericId().value_or(-1));
    // Checked after both waits and before any member is changed.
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
    // A scan's list wins over the rows, in the scan's order. It is copied and not consumed, so a
    // retry can use it again.
    if (scannedFiles_) {
        entries = *scannedFiles_;
    } else {
        // In the database's order, not the hash's.
        for (const StreamBook& book : inRowOrder) {
            CloudFileInfo entry;
            // Takes the last part of the path, skipping empty ones: "/Comics/A/one.cbz" gives
            // "one.cbz" and "/Comics/A/" gives "A".
            entry.name = book.remotePath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
            entry.path = book.remotePath;
            entry.isFolder = StreamBookController::isImageFolderComicBook(book);
            entry.size = book.fileSize;
            // With no stored time the entry's time stays invalid, which `flatVersionOf` writes as
            // 0.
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
        // Recorded before any of the skips below, so the set passed to `retain` covers the
        // finished books as well as those still due.
        seen.insert(key);
        const auto row = stored.constFind(key);
        // A ready row settles the book without a look at tags or series. Marking it in the store
        // carries that knowledge into the progress file.
        if (row != stored.cend() && row->metadataStatus == QLatin1String("ready")) {
            store.markMetadataFetched(key);
            continue;
        }
        if (store.hasFetchedMetadata(key)) {
            continue;
        }
        const QString version = flatVersionOf(entry);
        // Each part is asked for with its own generation, so raising only the tags generation need
        // not make the series due. A part the library does not import is never due.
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
        // Must come before the append: the size at this moment is the position the item is about
        // to take, 0 for the first.
        session->itemIndex.insert(key, session->items.size());
        session->items.append({key, entry, version, tagsDue, seriesDue});
    }
    store.retain(seen);
    // No wait lies between the last `valid()` check and this line, so no newer pass can have
    // slipped in.
    session_ = session;
    owner_.scan_.progress_.lastError.reset();
    requeue();
    // While paused or during a full scan the session is kept for its counts, but nothing is
    // started.
    if (!queue_.isEmpty() && !paused_ && !owner_.scan_.isFullScanning()) {
        // The fill shows as the background metadata pass; the queue takes its books after
        // whatever the tiles on screen ask for.
        if (!owner_.scan_.isAutoScanning()) {
            owner_.scan_.progress_.autoScanning = true;
            owner_.scan_.progress_.cancelRequested = false;
            owner_.scan_.progress_.processed = 0;
            owner_.scan_.progress_.total = static_cast<int>(session->items.size());
            owner_.scan_.progress_.phase = QStringLiteral("metadata");
            owner_.scan_.progress_.active.clear();
        }
        owner_.scan_.progress_.threads = owner_.metadataConcurrency();
        owner_.scheduleMetadataQueue(StreamBookController::defaultMetadataQueueDelayMs);
    }
    owner_.scan_.state_.notify(true);
    // Uses the local pointer, since `session_` may already be another pass when this resumes.
    co_await session->store->flush();
}

QCoro::Task<> StreamFlatFill::fill(Request request)
{
    const std::shared_ptr<StreamFlatFillSession> session = session_;
    if (!session || !session->itemIndex.contains(request.key)) {
        co_return;
    }
    QPointer<StreamFlatFill> self(this);
    const int generation = owner_.connection_;
    const CloudMount mount = session->mount;
    // Asked before the read, handed to `processFile`, and asked again afterwards. It turns false
    // on a new connection, another session, a pause, changed import options or a request no longer
    // wanted; `self` comes first because the other tests read through it.
    const std::function<bool()> current = [self, session, generation, request, mount]() {
        if (!self || self->owner_.connection_ != generation || self->session_ != session || self->paused_) {
            return false;
        }
        const std::optional<CloudMount>& shown = self->owner_.mount_;
        return self->owner_.isMetadataRequestWanted(request) && shown && shown->importOptions == mount.importOptions;
    };
    // A copy, so the book's data lives in the coroutine and not in the session's list.
    const Item item = session->items.at(session->itemIndex.value(request.key));
    co_await fillItem(session, item, current);
}

QCoro::Task<> StreamFlatFill::fillItem(std::shared_ptr<StreamFlatFillSession> session, Item item,
                                        std::function<bool()> current)
{
    QPointer<StreamFlatFill> self(this);
    if (!current()) {
        co_return;
    }
    owner_.scan_.state_.setActive(item.key, item.entry.name);
    owner_.scan_.state_.notify();
    const bool fetched = co_await owner_.scan_.processFile(item.entry, session->mount, false, session->store, current);
    if (!self) {
        co_return;
    }
    // Comes before the `current()` test so that a cancelled book also leaves the monitor's list of
    // active ones.
    owner_.scan_.state_.clearActive(item.key);
    if (!current()) {
        // Cancelled or overtaken: not done, so the queue (or the next fill) takes it again.
        co_return;
    }
    // Entered for failures too, which keeps a broken book from being queued over and over in this
    // pass.
    session->processed.insert(item.key);
    if (fetched) {
        // Only a fetched book is completed in the store. A failed one is not recorded as done, so
        // a later `prepare` can find it due again.
        session->store->complete(item.key, item.version,
                                 item.seriesDue ? std::optional(session->seriesGeneration) : std::nullopt,
                                 item.tagsDue ? std::optional(session->tagsGeneration) : std::nullopt);
    } else {
        session->failed.insert(item.key);
        owner_.scan_.progress_.lastError = owner_.metadataFailure(item.key);
    }
    if (owner_.scan_.isAutoScanning()) {
        owner_.scan_.progress_.processed = static_cast<int>(session->processed.size());
    }
    owner_.scan_.state_.notify();
    owner_.flat_.scheduleMetadataPublish();
    if (stepHook_) {
        stepHook_(static_cast<int>(session->processed.size()));
    }
    // Written at most once a second while the fill runs, and at its end.
    const qint64 now = progressClock_ ? progressClock_() : QDateTime::currentMSecsSinceEpoch();
    if (now - session->lastFlushMs >= flatProgressFlushIntervalMs) {
        // Set before the wait, so another book finishing during this write does not start one of
        // its own. With the last write at 5000 ms, a book done at 5600 is not written yet and one
        // done at 6000 is.
        session->lastFlushMs = now;
        co_await session->store->flush();
    }
}

QCoro::Task<> StreamFlatFill::retry()
{
    if (!owner_.mount_ || !owner_.isFlatMode() || owner_.scan_.isFullScanning()) {
        co_return;
    }
    QPointer<StreamFlatFill> self(this);
    // A copy, because the owner's mount may change while `prepare` waits.
    const CloudMount mount = *owner_.mount_;
    // The old fill's running books stop at their next step; the visible tiles keep theirs.
    owner_.cancelAllMetadataRequests(QStringLiteral("flat_backfill_retry"), true);
    invalidate();
    // Cleared before `prepare`, whose `requeue` returns without queuing anything while the fill is
    // paused.
    paused_ = false;
    try {
        co_await prepare(mount);
    } catch (const std::exception& error) {
        if (self) {
            owner_.scan_.reportBackgroundError(StreamLibraryScan::errorWordsOf(error));
        }
    }
    // Runs after a failed `prepare` as well, so the visible tiles go on loading and the monitor
    // shows the reported error.
    if (self) {
        owner_.wakeVisibleStreamLoads();
        owner_.scan_.state_.notify(true);
    }
}
