// Full scans of a mount: the walk over its folder tree, the scan state the monitor shows,
// the per-book metadata step and the removal of books the server no longer has.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/flat_metadata_progress_store.h"
#include "app/service/main_controller.h"
#include "platform/preferences_store.h"
#include "app/service/mount_scan_traversal.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "app/service/user_notice.h"
#include "platform/app_paths.h"
#include "platform/async_timers.h"
#include "platform/diagnostics.h"
#include "platform/limited_concurrency.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// visitScanFolder hands books on in lists of this size: a folder with 600 new books gives 250, 250
// and a last 100.
constexpr int scanBatchSize = 250;
// After this many entries that are not hidden, the loop over a listing lets the event loop run, so
// a huge folder does not freeze the interface.
constexpr int scanYieldEvery = 256;
// A scan that would remove more than half of a library, and more than this many books,
// asks first.
constexpr int scanLargeRemovalMinimum = 20;

bool scanIsFolderComicRow(const QVariantMap& row)
{
    return row.value(QStringLiteral("type")).toString() == QLatin1String("folder") &&
           row.value(QStringLiteral("open_mode")).toString() == QLatin1String("comic");
}

} // namespace

// The state of one scan listing, shared by the walk's visits.
struct StreamBookController::ScanWalk {
    // Guarded pointer: a visit lasts over many event loop turns, and the controller may be
    // destroyed between two of them. The pointer reads as null then, and cancelled() turns true.
    QPointer<StreamBookController> controller;
    // The value of connection_ when the walk began. Once the two differ, the walk belongs to an
    // earlier connection and counts as cancelled.
    int generation = 0;
    std::shared_ptr<CloudInterface> connector;
    CloudMount mount;
    QString root;
    bool forceRefresh = false;
    bool detection = false;
    int threshold = 0;
    ScanListing listing;
    QList<CloudFileInfo> result;
    // Serves two purposes: it gives the entry a path was found as, and it marks the folder as
    // already queued. The root is never put in, so its visit has no entry and the root is never
    // taken for an image comic.
    QHash<QString, CloudFileInfo> folderEntries;
    QSet<QString> seenFiles;
    // Path of a stored folder comic to its stored size, which stands in for a new listing on an
    // ordinary scan.
    QHash<QString, qint64> knownComics;
    // Folders (with their trailing slash) that hold stored books: an empty listing of one
    // is taken for a server fault, not for books that went.
    QSet<QString> storedFolders;
    ScanWalkGuard guard;

    // A reached bound of the guard counts as cancelled too, so the walk runs out without an error.
    // listScanFiles must therefore ask the guard afterwards to tell a bound from an ordinary end.
    bool cancelled() const
    {
        return !controller || controller->connection_ != generation || controller->scan_.cancelRequested ||
               guard.stop() != ScanWalkGuard::Stop::none || (listing.shouldContinue && !listing.shouldContinue());
    }
    // The copy into result comes first, since the batch is then moved into the callback and is
    // empty for this method.
    QCoro::Task<> handOn(QList<CloudFileInfo> batch)
    {
        if (batch.isEmpty()) {
            co_return;
        }
        result.append(batch);
        if (listing.onDiscovered) {
            co_await listing.onDiscovered(std::move(batch));
        }
    }
};

// Empty when no bound was reached. The walk then either ran to its end or was stopped for another
// reason, which the caller has to check for itself.
std::optional<QString> StreamBookController::scanBoundWords(const ScanWalkGuard& guard)
{
    const S& s = S::texts();
    switch (guard.stop()) {
    case ScanWalkGuard::Stop::depth:
        return s.scanBoundDepth(guard.bounds().maxDepth);
    case ScanWalkGuard::Stop::folders:
        return s.scanBoundFolders(guard.bounds().maxFolders);
    case ScanWalkGuard::Stop::books:
        return s.scanBoundBooks(guard.bounds().maxBooks);
    case ScanWalkGuard::Stop::none:
        break;
    }
    return std::nullopt;
}

QString StreamBookController::errorWordsOf(const std::exception& error)
{
    const auto* own = dynamic_cast<const TarvoError*>(&error);
    return own ? own->message() : QString::fromUtf8(error.what());
}

bool StreamBookController::isScanBookFile(const QString& fileName)
{
    static const QSet<QString> extensions{
        QStringLiteral(".epub"), QStringLiteral(".mobi"), QStringLiteral(".azw"),  QStringLiteral(".azw2"),
        QStringLiteral(".azw3"), QStringLiteral(".azw4"), QStringLiteral(".cbz"),  QStringLiteral(".zip"),
        QStringLiteral(".7z"),   QStringLiteral(".cb7"),  QStringLiteral(".rar"),  QStringLiteral(".cbr"),  QStringLiteral(".pdf"),
        QStringLiteral(".txt"),  QStringLiteral(".md"),   QStringLiteral(".markdown")};
    return extensions.contains(getExtension(fileName));
}

// The folder analyses are forgotten at the start and again at the stop, so processFullScanFile can
// reuse only what the walk of the present scan noted.
void StreamBookController::startScanMonitor()
{
    imageFolders_.forgetScanned();
    scanState_.startMonitor();
}

void StreamBookController::stopScanMonitor()
{
    scanState_.stopMonitor();
    imageFolders_.forgetScanned();
}

void StreamBookController::beginScanState(const CloudMount& mount)
{
    // The visible books wait: the scan reads them itself, and its end wakes the ones that
    // still need it. Running fetches stop at their next step.
    metadataQueue_.clearWaiting();
    metadataQueueTimer_.stop();
    scan_.fullScanning = true;
    // A flag left over from an earlier cancel would make the new walk count as cancelled at its
    // first check.
    scan_.cancelRequested = false;
    scan_.processed = 0;
    scan_.total = 0;
    scan_.phase = QStringLiteral("listing");
    scan_.emptyListingOfKnownFolder = false;
    startScanMonitor();
    // Held between one and five: a stored count of 8 gives 5 and a count of 0 gives 1. With
    // multi-threaded scanning off it is one.
    scan_.threads = mount.multiThreadScan ? std::clamp(mount.scanThreadCount, 1, 5) : 1;
    scan_.active.clear();
    emitScanUpdate(true);
}

QCoro::Task<> StreamBookController::loadLastFullScanTime()
{
    if (!mount_) {
        co_return;
    }
    // The stored value is the text finishFullScan wrote, in milliseconds since 1970. A mount
    // without a successful scan reads as none.
    scan_.lastTime = MainController::cachedPrefs()
                         .getString(QStringLiteral("lastFullScanTime_") + mount_->id)
                         .value_or(QStringLiteral("none"));
    emitScanUpdate(true);
}

void StreamBookController::cancelFullScan()
{
    if (scan_.autoScanning) {
        // The background fill pauses: its running books end, no new one starts, and its
        // progress file keeps what it did.
        flat_.fill().pause();
        scan_.cancelRequested = true;
        emitScanUpdate(true);
        flat_.fill().settle();
        return;
    }
    if (scan_.fullScanning) {
        // Only the flag is set here. The running scan sees it at a later check and leaves through
        // finishFullScan, which resets the state and clears the flag.
        scan_.cancelRequested = true;
        emitScanUpdate(true);
    }
}

// Reads the stored rows, walks the tree with visitScanFolder and returns what the visits
// collected. After a cancel during the walk the list is partial, so the caller must look at
// cancelRequested before it takes absent books for gone. A reached bound is thrown as an error
// instead.
QCoro::Task<QList<CloudFileInfo>> StreamBookController::listScanFiles(QString root, bool forceRefresh, CloudMount mount,
                                                                       ScanListing listing)
{
    if (!connector_) {
        co_return QList<CloudFileInfo>();
    }
    QPointer<StreamBookController> self(this);
    // Shared, because the two functions given to the traversal and the visits in progress hold it
    // at the same time.
    auto walk = std::make_shared<ScanWalk>();
    walk->controller = self;
    walk->generation = connection_;
    walk->connector = connector_;
    walk->mount = mount;
    walk->root = root.isEmpty() ? QStringLiteral("/") : root;
    walk->forceRefresh = forceRefresh;
    walk->listing = std::move(listing);
    walk->guard = ScanWalkGuard(scanBounds_, walk->root);
    if (const std::optional<qint64> mountId = mount.numericId()) {
        const QList<QVariantMap> rows = co_await StreamOps::queryAllStreamBooks(*mountId);
        if (!self || walk->cancelled()) {
            co_return QList<CloudFileInfo>();
        }
        for (const QVariantMap& row : rows) {
            const QString path = row.value(QStringLiteral("remote_path")).toString();
            if (scanIsFolderComicRow(row)) {
                walk->knownComics.insert(path, row.value(QStringLiteral("fileSize")).toLongLong());
            }
            // Every folder above the book, up to the root, held it.
            QString folder = parentDirectoryPath(scanIsFolderComicRow(row) ? path.chopped(path.endsWith(QLatin1Char('/')))
                                                                           : path);
            // A folder already in the set ends the climb, as its parents were put in with it. For
            // /A/B/c.epub the set gains /A/B/ and then /A/; a second book in the same folder stops
            // at once. chopped(1) takes off the trailing slash, so the next step goes up a level.
            while (!folder.isEmpty() && !walk->storedFolders.contains(folder)) {
                walk->storedFolders.insert(folder);
                folder = parentDirectoryPath(folder.chopped(1));
            }
        }
    }
    // Images are looked for only on a forced scan or in flat mode. An ordinary scan of another
    // mount relies on the comics in knownComics and finds no new ones.
    walk->detection = (forceRefresh || mount.flatMode) && imageFolders_.isEnabledFor(mount);
    walk->threshold = walk->detection ? StreamImageFolders::threshold() : 0;
    if (walk->cancelled()) {
        co_return QList<CloudFileInfo>();
    }
    // Progress counts folders during the listing. The root is the first, and each folder admitted
    // later raises the total, so the total grows while the walk runs.
    scan_.total = 1;
    const std::function<bool()> keepGoing = [walk]() { return !walk->cancelled(); };
    const MountScanTraversal::Visit<QString> visit = [walk](QString path) { return visitScanFolder(walk, std::move(path)); };
    co_await MountScanTraversal::walk<QString>(walk->root, scan_.threads, keepGoing, visit);
    if (walk->guard.repeatedFolders() > 0) {
        debugLog(QStringLiteral("scan"), S::texts().scanRepeatedFolders(walk->guard.repeatedFolders()));
    }
    if (const std::optional<QString> bound = scanBoundWords(walk->guard)) {
        // What was found stays; nothing is taken for gone from a walk that did not end.
        throw StateError(*bound);
    }
    auto result = walk->result;
    co_return result;
}

// Handles one folder and returns its subfolders for the traversal to visit next. Several visits
// can be in progress on the shared walk, so cancelled() is asked again after the listing and
// inside the loop. Books leave through handOn. A folder taken as a comic returns no children, so
// the walk does not go below it.
QCoro::Task<QList<QString>> StreamBookController::visitScanFolder(std::shared_ptr<ScanWalk> walk, QString path)
{
    QList<QString> children;
    if (!walk->controller) {
        co_return children;
    }
    walk->controller->setScanActive(path, path);
    walk->controller->emitScanUpdate();
    std::exception_ptr failure;
    try {
        const std::optional<CloudFileInfo> entry =
            walk->folderEntries.contains(path) ? std::optional(walk->folderEntries.value(path)) : std::nullopt;
        const bool known = walk->knownComics.contains(path);
        if (entry && !walk->forceRefresh && known) {
            // A stored comic is not listed again: its stored size stands.
            QList<CloudFileInfo> batch;
            batch.append(entry->copyWith(std::nullopt, walk->knownComics.value(path)));
            co_await walk->handOn(std::move(batch));
        } else {
            QList<CloudFileInfo> listed = co_await walk->connector->listFiles(path);
            // A folder reached a second time is emptied, so its contents are not taken twice and a
            // loop in the tree comes to an end. It does not count as a suspicious empty listing
            // below.
            const bool repeated = !walk->guard.admitListing(path, listed);
            if (repeated) {
                listed.clear(); // the same folder again, by another way
            }
            if (!walk->cancelled()) {
                if (!repeated && listed.isEmpty() && walk->storedFolders.contains(normalizedDirectoryPath(path))) {
                    // One such folder is enough: mayRemoveUnseen then refuses every removal of
                    // this scan.
                    walk->controller->scan_.emptyListingOfKnownFolder = true;
                }
                bool comic = false;
                if (entry && walk->detection) {
                    StreamImageFolders::Analysis analysis;
                    for (const CloudFileInfo& item : listed) {
                        if (!item.isFolder && !isHidden(item.name) && StreamImageFolders::isImageFileName(item.name)) {
                            analysis.images.append(item);
                        }
                    }
                    if (analysis.images.size() >= walk->threshold) {
                        // Reaching the threshold exactly is enough. The images are sorted before
                        // the analysis is noted, because processFullScanFile takes it over as it
                        // stands instead of having the folder analysed again.
                        StreamImageFolders::sortImages(analysis.images);
                        analysis.hasImages = true;
                        walk->controller->imageFolders_.noteScanned(path, analysis);
                        comic = true;
                        QList<CloudFileInfo> batch;
                        batch.append(entry->copyWith(std::nullopt, analysis.totalImageSize()));
                        co_await walk->handOn(std::move(batch));
                    } else {
                        // An empty analysis is noted as well. It tells processFullScanFile that
                        // the folder was looked at and is no comic; without it the folder would
                        // count as not examined and be analysed once more.
                        walk->controller->imageFolders_.noteScanned(path, StreamImageFolders::Analysis{});
                    }
                }
                if (!comic) {
                    QList<CloudFileInfo> pending;
                    // A stored comic that may no longer be one is handed on, so its step can
                    // remove it; its contents are listed as well.
                    if (entry && walk->forceRefresh && known && !walk->mount.flatMode) {
                        pending.append(*entry);
                    }
                    int counted = 0;
                    for (const CloudFileInfo& item : listed) {
                        if (walk->cancelled()) {
                            break;
                        }
                        if (isHidden(item.name)) {
                            continue;
                        }
                        if (!item.isFolder) {
                            // The order of the tests matters: admitBook comes last, so entries
                            // that are no books, or were seen before, do not use up the bound on
                            // books.
                            if (isScanBookFile(item.name) && !walk->seenFiles.contains(item.path) &&
                                walk->guard.admitBook()) {
                                walk->seenFiles.insert(item.path);
                                pending.append(item);
                                if (pending.size() == scanBatchSize) {
                                    // std::exchange leaves an empty list behind before the wait
                                    // begins, so the loop goes on with a fresh batch.
                                    co_await walk->handOn(std::exchange(pending, {}));
                                }
                            }
                        } else if (normalizedDirectoryPath(item.path) != normalizedDirectoryPath(walk->root) &&
                                   !walk->folderEntries.contains(item.path) && walk->guard.admitFolder(path, item.path)) {
                            // Entered when the folder is found, not when it is visited, so another
                            // visit that lists the same path in the meantime does not queue it
                            // again.
                            walk->folderEntries.insert(item.path, item);
                            if (walk->listing.allFolders) {
                                walk->listing.allFolders->append(item);
                            }
                            children.append(item.path);
                            if (walk->controller) {
                                ++walk->controller->scan_.total;
                            }
                        }
                        if (++counted % scanYieldEvery == 0) {
                            if (walk->controller) {
                                walk->controller->emitScanUpdate();
                            }
                            co_await nextEventLoopTurn();
                        }
                    }
                    // After a cancel the unfinished batch is dropped; batches handed on earlier
                    // stay in the result.
                    if (!walk->cancelled()) {
                        co_await walk->handOn(std::move(pending));
                    }
                }
            }
        }
    } catch (...) {
        // Held back until the folder has been counted and taken off the active list, then thrown
        // on to the traversal.
        failure = std::current_exception();
    }
    // cancelled() would be the wrong test here: after the user's cancel or a reached bound the
    // folder must still leave the active list. Only a walk given up through shouldContinue leaves
    // the scan state alone.
    if (walk->controller && (!walk->listing.shouldContinue || walk->listing.shouldContinue())) {
        ++walk->controller->scan_.processed;
        walk->controller->clearScanActive(path);
        walk->controller->emitScanUpdate();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return children;
}

// Runs in phases: listing, metadata, cleanup, folder covers on a forced scan, and then
// finishFullScan. Does nothing while another scan runs, without a mount, connection or metadata
// service, or for a book server. Rows are removed only after a listing that was neither cancelled
// nor stopped by a bound.
QCoro::Task<> StreamBookController::startFullScan(bool forceRefresh)
{
    if (scan_.fullScanning || scan_.autoScanning || !connector_ || !metadataService_ || !mount_ || mount_->isBookServer()) {
        co_return;
    }
    const CloudMount mount = *mount_;
    // Flat mounts have a scan of their own, so beginScanState and the phases below are not used
    // for them.
    if (isFlatMode()) {
        co_await flat_.runScan(mount, false, mount.scanMetadataEnabled, forceRefresh);
        co_return;
    }
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    // Two tests for two ways of stopping. When current() fails, the controller is gone or another
    // connection has taken over, and scan_ is no longer this scan's to change. When only the
    // cancel flag makes running() fail, finishFullScan must still reset the state.
    const std::function<bool()> current = [self, generation]() { return self && self->connection_ == generation; };
    const std::function<bool()> running = [self, generation]() {
        return self && self->connection_ == generation && !self->scan_.cancelRequested;
    };
    // Comes before the first co_await of this path, so a second call finds fullScanning set and
    // returns.
    beginScanState(mount);
    bool succeeded = true;
    bool failedFinish = false;
    try {
        const qint64 mountId = mount.numericId().value_or(-1);
        // The rows before the scan: a book seen under a new path takes over one of them.
        QSet<QString> previousKeys;
        const QList<QVariantMap> before = co_await StreamOps::queryAllStreamBooks(mountId);
        for (const QVariantMap& row : before) {
            previousKeys.insert(row.value(QStringLiteral("unique_id")).toString());
        }
        if (!current()) {
            co_return;
        }
        QList<CloudFileInfo> folders;
        ScanListing listing;
        listing.allFolders = &folders;
        const QString root = mount.libraryPath.isEmpty() ? QStringLiteral("/") : mount.libraryPath;
        // listing holds a pointer to the local folders list, which this coroutine's frame keeps
        // alive until the walk has come back.
        const QList<CloudFileInfo> books = co_await listScanFiles(root, forceRefresh, mount, listing);
        if (!current()) {
            co_return;
        }
        // The list is partial after a cancel. Going on to the cleanup with it would take books in
        // folders not yet reached for deleted ones.
        if (scan_.cancelRequested) {
            co_await finishFullScan(mount, false);
            co_return;
        }
        const bool fileTree = isFileTreeType(mount.type);
        if (fileTree) {
            co_await saveScanPlaceholders(books, mount, QDateTime::currentDateTime().toString(Qt::ISODate), true, running);
            if (!current()) {
                co_return;
            }
        }
        const int threads = scan_.threads;
        // scanMetadataEnabled matters for file trees alone; other mounts run the metadata step
        // whatever it says.
        const bool metadataOn = !fileTree || mount.scanMetadataEnabled;
        // From here on progress counts books, no longer folders.
        scan_.total = static_cast<int>(books.size());
        if (metadataOn) {
            scan_.phase = QStringLiteral("metadata");
            scan_.processed = 0;
            emitScanUpdate(true);
            // The lambda is no coroutine itself: it passes its arguments by value to
            // fullScanFileStep and returns that task, so a suspended step does not read the
            // captures. With the controller gone it returns a bare event loop turn, as some task
            // must be returned.
            const LimitedConcurrency::Action<CloudFileInfo> step = [self, mount, forceRefresh,
                                                                  running](CloudFileInfo book) -> QCoro::Task<void> {
                return self ? self->fullScanFileStep(book, mount, forceRefresh, nullptr, running) : nextEventLoopTurn();
            };
            co_await LimitedConcurrency::forEach<CloudFileInfo>(books, threads, step, running);
        } else {
            // No step will run, so progress is shown as complete at once.
            scan_.processed = scan_.total;
            emitScanUpdate(true);
        }
        if (!current()) {
            co_return;
        }
        if (scan_.cancelRequested) {
            co_await finishFullScan(mount, false);
            co_return;
        }
        scan_.phase = QStringLiteral("cleanup");
        scan_.threads = threads;
        emitScanUpdate(true);

        QSet<QString> seenFiles;
        for (const CloudFileInfo& book : books) {
            seenFiles.insert(book.path);
        }
        QSet<QString> seenFolders;
        QSet<QString> seenFolderKeys;
        for (const CloudFileInfo& folder : folders) {
            seenFolders.insert(folder.path);
            // Stored covers are known by the unique id of their folder, not by its path, so the
            // cleanup below needs the folders in that form.
            seenFolderKeys.insert(StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount()));
        }
        // Read again, because the steps since the first query may have added or changed rows.
        const QList<QVariantMap> rows = co_await StreamOps::queryAllStreamBooks(mountId);
        if (!running()) {
            co_await finishFullScan(mount, false);
            co_return;
        }
        QSet<QString> seenKeys;
        for (const QVariantMap& row : rows) {
            const QString path = row.value(QStringLiteral("remote_path")).toString();
            // Comic rows are looked up among the folders, the rest among the files. A stored comic
            // thus counts as seen while its folder exists, even with fewer images than before; on
            // a forced scan processFullScanFile deals with that case.
            if (scanIsFolderComicRow(row) ? seenFolders.contains(path) : seenFiles.contains(path)) {
                seenKeys.insert(row.value(QStringLiteral("unique_id")).toString());
            }
        }
        // Only rows from before the scan can be removed. With a, b and c stored before and b, c
        // and d seen now, the difference is a; d is new and never a candidate.
        const QSet<QString> unseenKeys = previousKeys - seenKeys;
        if (!unseenKeys.isEmpty()) {
            if (co_await mayRemoveUnseen(static_cast<int>(unseenKeys.size()), static_cast<int>(previousKeys.size()),
                                         static_cast<int>(books.size()), true)) {
                if (!current()) {
                    co_return;
                }
                // Rows that reappear under a new path hand their state over first.
                const SqlRows removed = co_await StreamOps::deleteStreamBooksNotSeen(mountId, seenKeys, previousKeys);
                if (!current()) {
                    co_return;
                }
                QList<StreamBook> gone;
                for (const SqlRow& row : removed) {
                    gone.append(StreamBook::fromMap(row));
                }
                co_await forgetScannedRows(gone);
            } else {
                // Declined by the user, the scan still counts; after a listing fault it does not.
                succeeded = !scan_.emptyListingOfKnownFolder && !books.isEmpty();
            }
            if (!current()) {
                co_return;
            }
        }
        // Covers of folders that are gone.
        const SqlRows covers = co_await StreamOps::queryStreamFolderCoversByMount(mountId);
        for (const SqlRow& cover : covers) {
            if (!running()) {
                break;
            }
            const QString folderKey = cover.value(QStringLiteral("folder_unique_id")).toString();
            // mayRemoveUnseen sets lastError when it meets a listing fault. The covers stay then,
            // since the list of folders cannot be relied on either.
            if (!seenFolderKeys.contains(folderKey) && !scan_.lastError) {
                if (cover.value(QStringLiteral("is_standalone")).toInt() == 1) {
                    folderCovers_.removeStandaloneFiles(folderKey);
                }
                co_await StreamOps::deleteStreamFolderCover(folderKey);
                if (!current()) {
                    co_return;
                }
                folderCovers_.forgetStored(folderKey);
            }
        }
        if (!current()) {
            co_return;
        }
        if (forceRefresh && metadataOn && !scan_.cancelRequested) {
            co_await refetchScannedFolderCovers(folders, mount, static_cast<int>(books.size()), threads, running);
            if (!current()) {
                co_return;
            }
        }
        if (succeeded && !scan_.cancelRequested && !scan_.lastError) {
            scan_.finishedBooks = static_cast<int>(books.size());
        }
        co_await finishFullScan(mount, succeeded);
    } catch (const std::exception& error) {
        if (!current()) {
            co_return;
        }
        scan_.lastError = errorWordsOf(error);
        listing_.setError(scan_.lastError);
        // Finishing has to be awaited, which a catch block does not allow, so the handler leaves a
        // flag for the code after it.
        failedFinish = true;
    }
    if (failedFinish && current()) {
        co_await finishFullScan(mount, false);
    }
}

QCoro::Task<> StreamBookController::refetchScannedFolderCovers(QList<CloudFileInfo> folders, CloudMount mount, int books,
                                                               int threads, std::function<bool()> running)
{
    QList<CloudFileInfo> queued;
    for (const CloudFileInfo& folder : folders) {
        if (!running()) {
            co_return;
        }
        if (imageFolders_.isComicPath(folder.path)) {
            continue; // a comic's cover is its own first page
        }
        const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
        if (folderCovers_.storedRow(key).value(QStringLiteral("is_manual")).toInt() == 1) {
            continue; // chosen by hand
        }
        folderCovers_.forgetStored(key);
        queued.append(folder);
    }
    if (queued.isEmpty()) {
        co_return;
    }
    scan_.phase = QStringLiteral("folderCover");
    // The processed count is not reset, so progress goes on from the books: with 120 books counted
    // and 30 folders queued it runs from 120 to 150.
    scan_.total = books + static_cast<int>(queued.size());
    scan_.threads = threads;
    emitScanUpdate(true);
    QPointer<StreamBookController> self(this);
    const LimitedConcurrency::Action<CloudFileInfo> step = [self, mount, running](CloudFileInfo folder) -> QCoro::Task<void> {
        if (!self) {
            return nextEventLoopTurn();
        }
        const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
        return self->scanFolderCoverStep(key, std::move(folder), mount, running);
    };
    co_await LimitedConcurrency::forEach<CloudFileInfo>(queued, threads, step, running);
}

QCoro::Task<> StreamBookController::scanFolderCoverStep(QString key, CloudFileInfo folder, CloudMount mount,
                                                       std::function<bool()> running)
{
    if (!running()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    setScanActive(folder.path, folder.name);
    emitScanUpdate();
    co_await folderCovers_.search(key, folder, mount);
    if (!self) {
        co_return;
    }
    clearScanActive(folder.path);
    // A step that ends after a cancel is not counted, and the count cannot pass the total.
    if (!scan_.cancelRequested && scan_.processed < scan_.total) {
        ++scan_.processed;
    }
    emitScanUpdate();
}

// A listing fault refuses the removal and sets lastError, a small removal passes, and a large one
// needs the user's consent. With 100 stored rows, removing 50 passes and 51 asks. With 30 stored,
// removing 18 passes although it is more than half, because it is not more than 20.
QCoro::Task<bool> StreamBookController::mayRemoveUnseen(int removing, int stored, int found, bool manual)
{
    if (scan_.emptyListingOfKnownFolder || (found == 0 && stored > 0)) {
        scan_.lastError = S::current().streamScanListedNoBooks();
        co_return false;
    }
    if (removing * 2 <= stored || removing <= scanLargeRemovalMinimum) {
        co_return true;
    }
    if (!manual) {
        // Kept until a scan the user started confirms it.
        co_return false;
    }
    // When set, this function takes the place of the notice below. It is copied first, so that
    // replacing the member during the wait does not destroy the function while its call is
    // running.
    if (removalQuestion_) {
        const RemovalQuestion question = removalQuestion_;
        co_return co_await question(removing);
    }
    const S& s = S::current();
    UserNotice::Question question;
    question.title = s.fullScan();
    question.text = s.streamScanRemoveMissing(removing);
    question.answers.append(UserNotice::Answer{s.cancel(), false});
    question.answers.append(UserNotice::Answer{s.remove(), true});
    const std::shared_ptr<UserNotice::Shown> shown = UserNotice::current().ask(nullptr, std::move(question));
    // Where no question can be shown there is no consent, so nothing is removed.
    if (!shown) {
        co_return false;
    }
    const QVariant answer = co_await awaitShared(shown->result());
    // An invalid QVariant converts to false, so a result without a value counts as no.
    co_return answer.toBool();
}

// Clears files, caches and recent entries for rows that go. Deleting the database rows is the
// caller's part: startFullScan does it before this call, processFullScanFile after it.
QCoro::Task<> StreamBookController::forgetScannedRows(QList<StreamBook> rows)
{
    if (rows.isEmpty()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    QStringList keys;
    for (const StreamBook& row : rows) {
        keys.append(row.uniqueId);
    }
    // Covers, cached files and image lists.
    co_await deleteStreamBookFiles(keys);
    if (!self) {
        co_return;
    }
    const QSet<QString> keySet(keys.cbegin(), keys.cend());
    for (const StreamBook& row : rows) {
        library_.removeRow(row.uniqueId);
        imageFolders_.unmarkComic(row.remotePath);
    }
    home_.forgetRecentBooks(keySet);
}

// The common end of scans that succeeded, failed or were cancelled. The state is reset first, then
// the file list and the recent books are loaded again. The visible loads that beginScanState put
// off are woken last, so they work from the reloaded list.
QCoro::Task<> StreamBookController::finishFullScan(CloudMount mount, bool succeeded)
{
    QPointer<StreamBookController> self(this);
    stopScanMonitor();
    scan_.fullScanning = false;
    scan_.phase = QStringLiteral("idle");
    scan_.active.clear();
    // The time is stored only for a scan that counts. The cancel flag is read here and cleared
    // further down, so the two must keep this order.
    if (succeeded && !scan_.cancelRequested) {
        const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
        co_await MainController::cachedPrefs().setString(QStringLiteral("lastFullScanTime_") + mount.id, now);
        if (!self) {
            co_return;
        }
        scan_.lastTime = now;
    }
    scan_.cancelRequested = false;
    emitScanUpdate(true);
    co_await loadFileList(false);
    if (!self) {
        co_return;
    }
    co_await home_.loadRecentBooks(false);
    if (self) {
        wakeVisibleStreamLoads();
    }
}

// Puts the progress shown to the user around processFullScanFile. The bool that method returns is
// not looked at, so a book whose metadata failed counts as processed as well.
QCoro::Task<> StreamBookController::fullScanFileStep(CloudFileInfo entry, CloudMount mount, bool forceRefresh,
                                                     std::shared_ptr<FlatMetadataProgressStore> progress,
                                                     std::function<bool()> running)
{
    if (!running()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    setScanActive(entry.path, entry.name);
    emitScanUpdate();
    std::exception_ptr failure;
    try {
        co_await processFullScanFile(entry, mount, forceRefresh, progress, running);
    } catch (...) {
        // Kept until the active entry is cleared; thrown on directly, it would leave the book
        // shown as being worked on.
        failure = std::current_exception();
    }
    if (self) {
        clearScanActive(entry.path);
        if (!scan_.cancelRequested && scan_.processed < scan_.total) {
            ++scan_.processed;
        }
        emitScanUpdate();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Returns false only after a failure was recorded for the book. True also covers a skipped book
// and a scan that stopped midway, so it does not prove that metadata was stored. Folders are
// settled in the first half; files go on to the fetch and the save. current is asked again between
// steps, so a stopped scan does not go on writing.
QCoro::Task<bool> StreamBookController::processFullScanFile(CloudFileInfo entry, CloudMount mount, bool forceRefresh,
                                                            std::shared_ptr<FlatMetadataProgressStore> progress,
                                                            std::function<bool()> current)
{
    QPointer<StreamBookController> self(this);
    const QString key = StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount());
    const bool flat = mount.flatMode && isFileTreeType(mount.type);
    const std::optional<StreamBook> existing = co_await storedRow(key);
    if (!self || !current()) {
        co_return true;
    }
    const bool existingReady = existing && existing->metadataStatus == QLatin1String("ready");
    if (!entry.isFolder && !forceRefresh) {
        // In flat mode a ready row or an entry in the progress store is enough, so a paused fill
        // skips what it has already fetched.
        if (flat && (existingReady || (progress && progress->hasFetchedMetadata(key)))) {
            co_return true;
        }
        static const QSet<QString> textTypes{QStringLiteral(".txt"), QStringLiteral(".md"), QStringLiteral(".markdown")};
        // A ready text file is done without a cover, while a ready .epub whose cover is not there
        // is fetched again.
        if (existingReady && (textTypes.contains(getExtension(entry.name)) || getCoverPath(key))) {
            co_return true;
        }
    }
    const QString documents = documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_;
    if (forceRefresh) {
        // A custom cover stays even on a forced scan. Any other is deleted from disk and dropped
        // from coverPaths_, so the old picture does not stand in the way of the new one.
        if (!existing || existing->customCoverHash.isEmpty()) {
            co_await MountedBookCoverService::deleteCachedCover(documents, key);
            if (!self) {
                co_return true;
            }
            coverPaths_.remove(key);
        }
        if (entry.isFolder) {
            QFile::remove(imageFolders_.indexFile(key));
        }
    }
    if (entry.isFolder) {
        if (forceRefresh) {
            const int threshold = StreamImageFolders::threshold();
            const std::optional<StreamImageFolders::Analysis> seen = imageFolders_.scanned(entry.path);
            StreamImageFolders::Analysis analysis = seen.value_or(StreamImageFolders::Analysis{});
            // The walk noted its analysis for the folders it examined, so the images are analysed
            // here only when there is none.
            if (!seen) {
                analysis = co_await imageFolders_.analysisOf(entry.path, true, false, threshold);
            }
            if (!self || !current()) {
                co_return true;
            }
            if (analysis.hasImages && analysis.images.size() >= threshold) {
                imageFolders_.markComic(entry.path);
                co_await imageFolders_.ensureBook(entry, mount, analysis);
            } else if (existing && isImageFolderComicBook(*existing)) {
                // The folder was a comic and no longer has enough images. existing is this
                // coroutine's own copy, so its id can still be read after the cached row is gone.
                QList<StreamBook> gone;
                gone.append(*existing);
                co_await forgetScannedRows(std::move(gone));
                if (existing->streamBookId) {
                    co_await StreamOps::deleteStreamBook(*existing->streamBookId);
                }
            }
        } else if (existing && isImageFolderComicBook(*existing)) {
            // Without a forced refresh a stored comic only goes back into the caches. Its images
            // are listed just when its cover is not there.
            library_.putRow(*existing);
            imageFolders_.markComic(entry.path);
            if (!getCoverPath(key)) {
                const QList<CloudFileInfo> images = co_await imageFolders_.listImages(entry.path, key);
                if (self && current()) {
                    co_await imageFolders_.saveCover(key, images);
                }
            }
        }
        co_return true;
    }

    QString failedKey;
    QString failedWords;
    try {
        const QString saved = co_await savedPasswordForFullScan(entry, existing);
        if (!self || !current()) {
            co_return true;
        }
        const MetadataPasswordResult fetched = co_await fetchMetadataWithPasswordLibrary(entry, saved, CancelToken());
        if (!self || !current()) {
            co_return true;
        }
        // Read again, as the row may have changed while the fetch was running. The choice of how
        // to save rests on this reading, not on existing.
        std::optional<StreamBook> book = co_await storedRow(key);
        if (!self || !current()) {
            co_return true;
        }
        if (flat && !forceRefresh && book && book->metadataStatus == QLatin1String("ready")) {
            co_return true;
        }
        // The rejected password is cleared before the branches below record the one that came with
        // the fetch; the other way round the new one would be wiped.
        if (fetched.savedPasswordRejected && book) {
            co_await clearSavedStreamBookPassword(*book);
            if (!self || !current()) {
                co_return true;
            }
        }
        const StreamMetadataResult& metadata = fetched.metadata;
        if (metadata.coverBytes && metadata.coverExtension) {
            const std::function<bool()> shouldSave = current;
            co_await saveStreamCover(key, *metadata.coverBytes, metadata.coverExtension, false, true, shouldSave);
            if (!self || !current()) {
                co_return true;
            }
        }
        MetadataRequest request{key, entry, mount, std::nullopt, 0};
        const StreamBook record = scrapedRecord(request, book, metadata);
        // The result is stored in one of four ways. A forced scan updates single columns of a
        // stored row. A row that is ready by now keeps its data. Outside flat mode, or on a forced
        // scan without a stored row, the record is saved whole. What is left is a flat mount
        // without force, whose save is tied to the scan still running.
        if (forceRefresh && book && book->streamBookId) {
            QVariantMap changes;
            changes.insert(QStringLiteral("metadata_status"), QStringLiteral("ready"));
            // A locked row keeps its name, author and description; status, size and time are still
            // brought up to date.
            if (!book->metadataLocked) {
                // A file tree book that was already ready keeps its name, so only its first
                // successful fetch renames it. Books of other mounts take the fetched name on
                // every forced scan.
                if (!isFileTreeType(mount.type) || book->metadataStatus != QLatin1String("ready")) {
                    changes.insert(QStringLiteral("name"), record.name);
                }
                // An empty author counts as no answer and leaves the stored one in place; the
                // description is treated the same way.
                if (!record.author.isEmpty()) {
                    changes.insert(QStringLiteral("author"), record.author);
                }
                if (!record.describe.isEmpty()) {
                    changes.insert(QStringLiteral("describe"), record.describe);
                }
            }
            if (entry.size != book->fileSize) {
                changes.insert(QStringLiteral("fileSize"), entry.size);
            }
            changes.insert(QStringLiteral("modified_at"), record.modifiedAt);
            co_await StreamOps::updateStreamBook(*book->streamBookId, changes);
            if (!self || !current()) {
                co_return true;
            }
            co_await recordStreamBookPassword(key, fetched.filePassword);
            // self is tested in the same condition but after the co_await, since the controller
            // may have gone during the read.
            if (const std::optional<StreamBook> reread = co_await storedRow(key); self && reread) {
                library_.putRow(*reread);
            }
        } else if (book && book->metadataStatus == QLatin1String("ready")) {
            co_await recordStreamBookPassword(key, fetched.filePassword);
            if (self) {
                library_.putRow(*book);
            }
        } else if (!flat || forceRefresh) {
            co_await recordStreamBookPassword(key, fetched.filePassword);
            const StreamBook stored = co_await saveScrapedStreamBook(record, metadata);
            if (self) {
                library_.putRow(stored);
            }
        } else {
            const StreamOps::ShouldSave shouldSave = current;
            const std::optional<qint64> id = co_await StreamOps::saveStreamBookMetadata(record.toMap(), true, false, shouldSave);
            // Without an id there is no row for the password, the colour and the associations to
            // belong to, so the step ends here.
            if (!id || !self || !current()) {
                co_return true;
            }
            co_await recordStreamBookPassword(key, fetched.filePassword);
            co_await preprocessStreamCoverThemeColor(key, std::nullopt, shouldSave);
            if (!self || !current()) {
                co_return true;
            }
            const MountImportOptions options = mount.importOptions;
            if (options.tags() || options.series()) {
                // A part switched off in the import options goes in as an empty value. With series
                // on and series order off, for example, the series is passed without its index.
                co_await StreamOps::applyStreamBookMetadataAssociations(
                    mount.numericId().value_or(-1), *id, options.seriesOrder() ? metadata.seriesIndex : std::nullopt,
                    options.series() ? metadata.series : std::nullopt, shouldSave,
                    options.tags() ? metadata.tags : QStringList(), key);
            }
            if (const std::optional<StreamBook> reread = co_await storedRow(key); self && reread) {
                library_.putRow(*reread);
            }
        }
    } catch (const std::exception& error) {
        // One book's failure does not fail the scan: its row says so.
        if (self && current()) {
            failedKey = key;
            failedWords = errorWordsOf(error);
        }
    }
    // Done after the handler, where co_await is allowed again. The row gets the failed state, the
    // words go into metadataFailures_ under the same key, and the cached row is replaced by a
    // fresh reading.
    if (!failedKey.isEmpty()) {
        co_await StreamOps::markStreamBookMetadataFailed(failedKey);
        if (self) {
            metadataFailures_.insert(failedKey, failedWords);
            if (const std::optional<StreamBook> reread = co_await storedRow(failedKey); self && reread) {
                library_.putRow(*reread);
            }
        }
        co_return false;
    }
    co_return true;
}
