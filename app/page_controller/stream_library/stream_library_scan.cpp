// Full scans of a mount: the walk over its folder tree, the scan state the monitor shows,
// the per-book metadata step and the removal of books the server no longer has.
#include "app/page_controller/stream_library/stream_library_scan.h"

#include "app/page_controller/cloud_mount_controller.h"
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
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/limited_concurrency.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <algorithm>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;
using Controller = StreamBookController;

// Books are handed on once this many have gathered, so a folder with 600 new books goes out as
// 250, 250 and a last 100.
constexpr int scanBatchSize = 250;
// Counts the visible entries of one listing: after entry 256, 512 and so on the walk lets the
// event loop run, so a very large folder does not block the interface.
constexpr int scanYieldEvery = 256;
// A scan that would remove more than half of a library, and more than this many books,
// asks first.
constexpr int scanLargeRemovalMinimum = 20;
// As many rows as one statement of the placeholder upsert takes.
constexpr int placeholderChunk = StreamOps::idChunk;

// Both fields must match. The remote path of such a row names a folder, so callers look it up
// among the folders seen and not among the files.
bool scanIsFolderComicRow(const QVariantMap& row)
{
    return row.value(QStringLiteral("type")).toString() == QLatin1String("folder") &&
           row.value(QStringLiteral("open_mode")).toString() == QLatin1String("comic");
}

} // namespace

StreamLibraryScan::StreamLibraryScan(StreamBookController& owner, QObject* parent) : QObject(parent), owner_(owner) {}

// The state of one scan listing, shared by the walk's visits.
struct StreamLibraryScan::Walk {
    // Becomes null when the scan object is destroyed. Visits outlive it through their shared Walk,
    // so this has to be tested before the scan is used after a wait.
    QPointer<StreamLibraryScan> scan;
    // The connection number at the start of the walk; once the owner's number differs, the results
    // belong to an older connection.
    int generation = 0;
    std::shared_ptr<CloudInterface> connector;
    CloudMount mount;
    QString root;
    bool forceRefresh = false;
    bool detection = false;
    int threshold = 0;
    Listing listing;
    QList<CloudFileInfo> result;
    // Also serves as the list of folders already queued, so a path found twice is visited once.
    // The root is never added, and visitFolder therefore never takes the root for a comic.
    QHash<QString, CloudFileInfo> folderEntries;
    QSet<QString> seenFiles;
    // Stored comics by remote path, with the stored size that is reported when such a folder is
    // not listed again.
    QHash<QString, qint64> knownComics;
    // Folders (with their trailing slash) that hold stored books: an empty listing of one
    // is taken for a server fault, not for books that went.
    QSet<QString> storedFolders;
    ScanWalkGuard guard;

    // The scan pointer comes first because the next two tests go through it. A bound reached by
    // the guard stops the walk just as a cancel does; listFiles tells the two apart afterwards
    // with boundWords.
    bool cancelled() const
    {
        return !scan || scan->owner_.generation() != generation || scan->progress_.cancelRequested ||
               guard.stop() != ScanWalkGuard::Stop::none || (listing.shouldContinue && !listing.shouldContinue());
    }
    QCoro::Task<> handOn(QList<CloudFileInfo> batch)
    {
        if (batch.isEmpty()) {
            co_return;
        }
        // The result takes its copy before the batch is moved into the callback, so this order
        // must stay.
        result.append(batch);
        if (listing.onDiscovered) {
            co_await listing.onDiscovered(std::move(batch));
        }
    }
};

// Gives the words for the bound that ended a walk, with its limit filled in, or nothing when the
// guard did not stop it. listFiles throws these words as a StateError.
std::optional<QString> StreamLibraryScan::boundWords(const ScanWalkGuard& guard)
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

// The dynamic cast finds the program's own errors, which carry their message as a QString; other
// exceptions offer only the bytes of what(), read here as UTF-8.
QString StreamLibraryScan::errorWordsOf(const std::exception& error)
{
    const auto* own = dynamic_cast<const TarvoError*>(&error);
    return own ? own->message() : QString::fromUtf8(error.what());
}

// Decides by the extension alone, dot included. Loose images are not books here; they count only
// through the image-folder detection in visitFolder.
bool StreamLibraryScan::isBookFile(const QString& fileName)
{
    static const QSet<QString> extensions{
        QStringLiteral(".epub"), QStringLiteral(".mobi"), QStringLiteral(".azw"),  QStringLiteral(".azw2"),
        QStringLiteral(".azw3"), QStringLiteral(".azw4"), QStringLiteral(".cbz"),  QStringLiteral(".zip"),
        QStringLiteral(".7z"),   QStringLiteral(".cb7"),  QStringLiteral(".rar"),  QStringLiteral(".cbr"),  QStringLiteral(".pdf"),
        QStringLiteral(".txt"),  QStringLiteral(".md"),   QStringLiteral(".markdown")};
    return extensions.contains(Controller::getExtension(fileName));
}

void StreamLibraryScan::startMonitor()
{
    // What an earlier walk noted must not answer for this one: processFile and savePlaceholders
    // trust the noted analyses instead of listing a folder again.
    owner_.imageFolders_.forgetScanned();
    state_.startMonitor();
}

void StreamLibraryScan::stopMonitor()
{
    state_.stopMonitor();
    owner_.imageFolders_.forgetScanned();
}

// Leaves cancelRequested and the last error alone, because finish calls this first and still has
// to read whether the scan was cancelled.
void StreamLibraryScan::endRun()
{
    stopMonitor();
    progress_.fullScanning = false;
    progress_.phase = QStringLiteral("idle");
    progress_.active.clear();
}

void StreamLibraryScan::begin(const CloudMount& mount)
{
    // The visible books wait: the scan reads them itself, and its end wakes the ones that
    // still need it. Running fetches stop at their next step.
    owner_.metadataQueue_.clearWaiting();
    owner_.metadataQueueTimer_.stop();
    // Set before start reaches its first wait, so a second call to start returns at its opening
    // test and does not run beside this scan.
    progress_.fullScanning = true;
    progress_.cancelRequested = false;
    progress_.processed = 0;
    progress_.total = 0;
    progress_.phase = QStringLiteral("listing");
    progress_.emptyListingOfKnownFolder = false;
    startMonitor();
    // A stored count of 0 becomes 1 and a count of 12 becomes 5; without multi-threaded scanning
    // it is 1 whatever the count says.
    progress_.threads = mount.multiThreadScan ? std::clamp(mount.scanThreadCount, 1, 5) : 1;
    progress_.active.clear();
    state_.notify(true);
}

// Reads the preference that finish writes, one key for each mount. The word none stands for a
// mount with no stored time.
QCoro::Task<> StreamLibraryScan::loadLastTime()
{
    if (!owner_.mount_) {
        co_return;
    }
    progress_.lastTime = MainController::cachedPrefs()
                         .getString(QStringLiteral("lastFullScanTime_") + owner_.mount_->id)
                         .value_or(QStringLiteral("none"));
    state_.notify(true);
}

// Cancelling is a request, not an immediate stop: running steps notice the flag at their next
// test, and for a full scan finish clears it.
void StreamLibraryScan::cancel()
{
    if (progress_.autoScanning) {
        // The background fill pauses: its running books end, no new one starts, and its
        // progress file keeps what it did.
        owner_.flat_.fill().pause();
        progress_.cancelRequested = true;
        state_.notify(true);
        owner_.flat_.fill().settle();
        return;
    }
    if (progress_.fullScanning) {
        progress_.cancelRequested = true;
        state_.notify(true);
    }
}

// Walks the tree from the root and returns the books, and the folders taken as comics, that it
// found. An empty list is also the answer when there is no connector or the walk was stopped
// early, so a caller has to check for cancellation before it reads the result as an empty library.
// A bound that was reached and a failed listing come out as exceptions.
QCoro::Task<QList<CloudFileInfo>> StreamLibraryScan::listFiles(QString root, bool forceRefresh, CloudMount mount,
                                                              Listing listing)
{
    if (!owner_.connector_) {
        co_return QList<CloudFileInfo>();
    }
    QPointer<StreamLibraryScan> self(this);
    // Several visits can run at once and each holds a share, so the state lives until the last of
    // them has ended.
    auto walk = std::make_shared<Walk>();
    walk->scan = self;
    walk->generation = owner_.connection_;
    walk->connector = owner_.connector_;
    walk->mount = mount;
    // An empty root means the top of the mount.
    walk->root = root.isEmpty() ? QStringLiteral("/") : root;
    walk->forceRefresh = forceRefresh;
    walk->listing = std::move(listing);
    walk->guard = ScanWalkGuard(bounds_, walk->root);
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
            QString folder = Controller::parentDirectoryPath(
                scanIsFolderComicRow(row) ? path.chopped(path.endsWith(QLatin1Char('/'))) : path);
            // A book at /Comics/A/b.cbz adds /Comics/A/ and then /Comics/ and so on upwards. The
            // loop can stop at a folder already in the set, since that folder's own parents went
            // in with it. For a comic the trailing slash is cut first, so that its parent is the
            // folder above and not the comic itself.
            while (!folder.isEmpty() && !walk->storedFolders.contains(folder)) {
                walk->storedFolders.insert(folder);
                folder = Controller::parentDirectoryPath(folder.chopped(1));
            }
        }
    }
    // An unforced scan of a mount that is not flat looks for no new comics and only recognises the
    // stored ones.
    walk->detection = (forceRefresh || mount.flatMode) && owner_.imageFolders_.isEnabledFor(mount);
    // Read once, so that the whole walk judges folders by one number even if the setting changes
    // meanwhile.
    walk->threshold = walk->detection ? StreamImageFolders::threshold() : 0;
    if (walk->cancelled()) {
        co_return QList<CloudFileInfo>();
    }
    // Stands for the root. Each visit adds one for every subfolder it queues, so the total grows
    // as the tree is discovered.
    progress_.total = 1;
    const std::function<bool()> keepGoing = [walk]() { return !walk->cancelled(); };
    const MountScanTraversal::Visit<QString> visit = [walk](QString path) { return visitFolder(walk, std::move(path)); };
    co_await MountScanTraversal::walk<QString>(walk->root, progress_.threads, keepGoing, visit);
    // Repeated folders are only logged; they do not make the scan fail.
    if (walk->guard.repeatedFolders() > 0) {
        debugLog(QStringLiteral("scan"), S::texts().scanRepeatedFolders(walk->guard.repeatedFolders()));
    }
    if (const std::optional<QString> bound = boundWords(walk->guard)) {
        // What was found stays; nothing is taken for gone from a walk that did not end.
        throw StateError(*bound);
    }
    auto result = walk->result;
    co_return result;
}

// Handles one folder and returns the subfolders to visit next. A stored comic in an unforced scan
// is passed on without a listing; a folder with enough images is passed on as a new comic; any
// other folder gives its books and its subfolders. Both comic cases return no children, so nothing
// below a comic is walked.
QCoro::Task<QList<QString>> StreamLibraryScan::visitFolder(std::shared_ptr<Walk> walk, QString path)
{
    QList<QString> children;
    if (!walk->scan) {
        co_return children;
    }
    walk->scan->state_.setActive(path, path);
    walk->scan->state_.notify();
    // A failure is held back until the folder has been counted and taken off the active list, then
    // thrown on to the walk.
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
            // The connection can change or the scan object can go during this wait. The
            // cancelled() test below has to come before walk->scan is used again.
            QList<CloudFileInfo> listed = co_await walk->connector->listFiles(path);
            const bool repeated = !walk->guard.admitListing(path, listed);
            if (repeated) {
                listed.clear(); // the same folder again, by another way
            }
            if (!walk->cancelled()) {
                // An empty reply for a folder that held stored books only raises a flag here;
                // mayRemoveUnseen then refuses to remove anything. Repeated folders are left out
                // because their listing was emptied on purpose just above.
                if (!repeated && listed.isEmpty() &&
                    walk->storedFolders.contains(Controller::normalizedDirectoryPath(path))) {
                    walk->scan->progress_.emptyListingOfKnownFolder = true;
                }
                bool comic = false;
                if (entry && walk->detection) {
                    StreamImageFolders::Analysis analysis;
                    // Only visible images directly in the folder count. With a threshold of 5,
                    // four visible images and a hidden fifth leave it an ordinary folder.
                    for (const CloudFileInfo& item : listed) {
                        if (!item.isFolder && !Controller::isHidden(item.name) &&
                            StreamImageFolders::isImageFileName(item.name)) {
                            analysis.images.append(item);
                        }
                    }
                    if (analysis.images.size() >= walk->threshold) {
                        StreamImageFolders::sortImages(analysis.images);
                        analysis.hasImages = true;
                        // Keeps the sorted images for the later steps, which then need no second
                        // listing of this folder.
                        walk->scan->owner_.imageFolders().noteScanned(path, analysis);
                        comic = true;
                        QList<CloudFileInfo> batch;
                        batch.append(entry->copyWith(std::nullopt, analysis.totalImageSize()));
                        co_await walk->handOn(std::move(batch));
                    } else {
                        // An empty analysis records that the folder was looked at and is no comic.
                        // With no record at all, processFile would list it again in a forced scan.
                        walk->scan->owner_.imageFolders().noteScanned(path, StreamImageFolders::Analysis{});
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
                        if (Controller::isHidden(item.name)) {
                            continue;
                        }
                        if (!item.isFolder) {
                            // The guard is asked last, so files of other types and paths already
                            // seen never reach it.
                            if (isBookFile(item.name) && !walk->seenFiles.contains(item.path) &&
                                walk->guard.admitBook()) {
                                walk->seenFiles.insert(item.path);
                                pending.append(item);
                                // The exchange leaves an empty list behind, and the next books
                                // start a new batch.
                                if (pending.size() == scanBatchSize) {
                                    co_await walk->handOn(std::exchange(pending, {}));
                                }
                            }
                        } else if (Controller::normalizedDirectoryPath(item.path) !=
                                       Controller::normalizedDirectoryPath(walk->root) &&
                                   !walk->folderEntries.contains(item.path) && walk->guard.admitFolder(path, item.path)) {
                            // Recorded at once and before any wait, so that another visit running
                            // at the same time does not queue the same folder. The root test above
                            // compares normalized paths, which keeps a listing that names the root
                            // itself from starting the walk over.
                            walk->folderEntries.insert(item.path, item);
                            if (walk->listing.allFolders) {
                                walk->listing.allFolders->append(item);
                            }
                            children.append(item.path);
                            if (walk->scan) {
                                ++walk->scan->progress_.total;
                            }
                        }
                        // Hidden entries were skipped before this point and do not count towards
                        // the pause.
                        if (++counted % scanYieldEvery == 0) {
                            if (walk->scan) {
                                walk->scan->state_.notify();
                            }
                            co_await nextEventLoopTurn();
                        }
                    }
                    // A last partial batch is dropped once the walk has been stopped.
                    if (!walk->cancelled()) {
                        co_await walk->handOn(std::move(pending));
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A walk a newer connection overtook counts nothing: the state shows another scan now.
    if (walk->scan && walk->scan->owner_.generation() == walk->generation &&
        (!walk->listing.shouldContinue || walk->listing.shouldContinue())) {
        // A failed folder and one stopped by the user's cancel are counted too, so the active list
        // does not keep a folder that is no longer being read.
        ++walk->scan->progress_.processed;
        walk->scan->state_.clearActive(path);
        walk->scan->state_.notify();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return children;
}

// Runs a full scan in fixed steps: walk the tree, write placeholder rows, read the metadata,
// remove what was not seen, refresh folder covers when forced, then finish. Flat libraries go to
// their own scan instead. The call does nothing while another scan runs, without a connection, or
// for a book server.
QCoro::Task<> StreamLibraryScan::start(bool forceRefresh)
{
    if (progress_.fullScanning || progress_.autoScanning || !owner_.connector_ || !owner_.metadataService_ ||
        !owner_.mount_ || owner_.mount_->isBookServer()) {
        co_return;
    }
    // A copy, because the owner's mount can be replaced during the waits below.
    const CloudMount mount = *owner_.mount_;
    if (owner_.isFlatMode()) {
        co_await owner_.flat_.runScan(mount, false, mount.scanMetadataEnabled, forceRefresh);
        co_return;
    }
    QPointer<StreamLibraryScan> self(this);
    const int generation = owner_.connection_;
    // When this turns false the progress belongs to another connection or the object is gone, so
    // the code returns at once without calling finish.
    const std::function<bool()> current = [self, generation]() { return self && self->owner_.connection_ == generation; };
    // Also false after a cancel. The long steps take this one so that they end early.
    const std::function<bool()> running = [self, generation]() {
        return self && self->owner_.connection_ == generation && !self->progress_.cancelRequested;
    };
    begin(mount);
    bool succeeded = true;
    bool failedFinish = false;
    try {
        const qint64 mountId = mount.numericId().value_or(-1);
        // The rows before the scan: a book seen under a new path takes over one of them.
        QSet<QString> previousKeys;
        // Read before the walk, so that rows written by this scan's own placeholder step cannot be
        // counted among the older rows that may be removed.
        const QList<QVariantMap> before = co_await StreamOps::queryAllStreamBooks(mountId);
        for (const QVariantMap& row : before) {
            previousKeys.insert(row.value(QStringLiteral("unique_id")).toString());
        }
        if (!current()) {
            co_return;
        }
        QList<CloudFileInfo> folders;
        Listing listing;
        listing.allFolders = &folders;
        const QString root = mount.libraryPath.isEmpty() ? QStringLiteral("/") : mount.libraryPath;
        const QList<CloudFileInfo> books = co_await listFiles(root, forceRefresh, mount, listing);
        if (!current()) {
            co_return;
        }
        // Has to come before the books are used: a cancelled walk can return an empty or partial
        // list, and the cleanup would take the rest of the library for gone.
        if (progress_.cancelRequested) {
            co_await finish(mount, false);
            co_return;
        }
        const bool fileTree = Controller::isFileTreeType(mount.type);
        if (fileTree) {
            // Rows exist before any metadata is read, so the books are already stored when their
            // files are opened one by one, and the cleanup below finds them when it reads the
            // table again.
            co_await savePlaceholders(books, mount, QDateTime::currentDateTime().toString(Qt::ISODate), true, running);
            if (!current()) {
                co_return;
            }
        }
        const int threads = progress_.threads;
        // The metadata switch counts only for file-tree mounts; the other types always run this
        // step.
        const bool metadataOn = !fileTree || mount.scanMetadataEnabled;
        // During the walk the total counted folders; from here on it counts books.
        progress_.total = static_cast<int>(books.size());
        if (metadataOn) {
            progress_.phase = QStringLiteral("metadata");
            progress_.processed = 0;
            state_.notify(true);
            const LimitedConcurrency::Action<CloudFileInfo> step = [self, mount, forceRefresh,
                                                                  running](CloudFileInfo book) -> QCoro::Task<void> {
                // The step has to return a task even when the scan object is gone, and a single
                // event loop turn serves as the empty one.
                return self ? self->fileStep(book, mount, forceRefresh, nullptr, running) : nextEventLoopTurn();
            };
            co_await LimitedConcurrency::forEach<CloudFileInfo>(books, threads, step, running);
        } else {
            progress_.processed = progress_.total;
            state_.notify(true);
        }
        if (!current()) {
            co_return;
        }
        if (progress_.cancelRequested) {
            co_await finish(mount, false);
            co_return;
        }
        progress_.phase = QStringLiteral("cleanup");
        // Puts back the count read before the metadata step.
        progress_.threads = threads;
        state_.notify(true);

        QSet<QString> seenFiles;
        for (const CloudFileInfo& book : books) {
            seenFiles.insert(book.path);
        }
        QSet<QString> seenFolders;
        QSet<QString> seenFolderKeys;
        for (const CloudFileInfo& folder : folders) {
            seenFolders.insert(folder.path);
            // Folder covers are stored under these keys, built from the mount's identity and the
            // folder path in the same way as book keys.
            seenFolderKeys.insert(StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount()));
        }
        const QList<QVariantMap> rows = co_await StreamOps::queryAllStreamBooks(mountId);
        if (!running()) {
            co_await finish(mount, false);
            co_return;
        }
        QSet<QString> seenKeys;
        for (const QVariantMap& row : rows) {
            const QString path = row.value(QStringLiteral("remote_path")).toString();
            // A comic row stays as long as its folder exists, even if the folder now holds too few
            // images; a forced scan settles that case in processFile.
            if (scanIsFolderComicRow(row) ? seenFolders.contains(path) : seenFiles.contains(path)) {
                seenKeys.insert(row.value(QStringLiteral("unique_id")).toString());
            }
        }
        // With a, b and c stored before and b, c and d seen now, only a is left. A new book such
        // as d can never be in the difference.
        const QSet<QString> unseenKeys = previousKeys - seenKeys;
        if (!unseenKeys.isEmpty()) {
            // The user may be asked here, so the wait can be long and the connection is tested
            // again before anything is deleted.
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
                // The database rows are gone by now; this removes their files and their traces in
                // memory.
                co_await forgetScannedRows(gone);
            } else {
                // Declined by the user, the scan still counts; after a listing fault it does not.
                succeeded = !progress_.emptyListingOfKnownFolder && !books.isEmpty();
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
            // After a listing fault the walk's folder list proves nothing, so the recorded error
            // keeps the covers in place.
            if (!seenFolderKeys.contains(folderKey) && !progress_.lastError) {
                if (cover.value(QStringLiteral("is_standalone")).toInt() == 1) {
                    // Only a standalone cover has files of its own to remove.
                    owner_.folderCovers_.removeStandaloneFiles(folderKey);
                }
                co_await StreamOps::deleteStreamFolderCover(folderKey);
                if (!current()) {
                    co_return;
                }
                owner_.folderCovers_.forgetStored(folderKey);
            }
        }
        if (!current()) {
            co_return;
        }
        if (forceRefresh && metadataOn && !progress_.cancelRequested) {
            co_await refetchFolderCovers(folders, mount, static_cast<int>(books.size()), threads, running);
            if (!current()) {
                co_return;
            }
        }
        // The count is set only by a scan that ended well, so a cancelled or faulty one leaves the
        // previous number standing.
        if (succeeded && !progress_.cancelRequested && !progress_.lastError) {
            progress_.finishedBooks = static_cast<int>(books.size());
        }
        co_await finish(mount, succeeded);
    } catch (const std::exception& error) {
        if (!current()) {
            co_return;
        }
        progress_.lastError = errorWordsOf(error);
        owner_.listing_.setError(progress_.lastError);
        // A coroutine cannot wait inside a catch block, so the handler only sets this flag and
        // finish is awaited after it.
        failedFinish = true;
    }
    if (failedFinish && current()) {
        co_await finish(mount, false);
    }
}

// Picks the folders whose cover may be replaced, forgets their stored covers, then searches for
// new ones with the scan's number of threads. When no folder qualifies, neither the phase nor the
// counters change.
QCoro::Task<> StreamLibraryScan::refetchFolderCovers(QList<CloudFileInfo> folders, CloudMount mount, int books,
                                                     int threads, std::function<bool()> running)
{
    QList<CloudFileInfo> queued;
    for (const CloudFileInfo& folder : folders) {
        if (!running()) {
            co_return;
        }
        if (owner_.imageFolders_.isComicPath(folder.path)) {
            continue; // a comic's cover is its own first page
        }
        const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
        if (owner_.folderCovers_.storedRow(key).value(QStringLiteral("is_manual")).toInt() == 1) {
            continue; // chosen by hand
        }
        owner_.folderCovers_.forgetStored(key);
        queued.append(folder);
    }
    if (queued.isEmpty()) {
        co_return;
    }
    progress_.phase = QStringLiteral("folderCover");
    // The processed count goes on from the books: after 200 books, 10 folders give a total of 210
    // and the display continues at 200.
    progress_.total = books + static_cast<int>(queued.size());
    progress_.threads = threads;
    state_.notify(true);
    QPointer<StreamLibraryScan> self(this);
    const LimitedConcurrency::Action<CloudFileInfo> step = [self, mount, running](CloudFileInfo folder) -> QCoro::Task<void> {
        if (!self) {
            return nextEventLoopTurn();
        }
        const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
        return self->folderCoverStep(key, std::move(folder), mount, running);
    };
    co_await LimitedConcurrency::forEach<CloudFileInfo>(queued, threads, step, running);
}

// Searches one folder's cover and keeps the progress display in step with it.
QCoro::Task<> StreamLibraryScan::folderCoverStep(QString key, CloudFileInfo folder, CloudMount mount,
                                                 std::function<bool()> running)
{
    if (!running()) {
        co_return;
    }
    QPointer<StreamLibraryScan> self(this);
    const int generation = owner_.generation();
    state_.setActive(folder.path, folder.name);
    state_.notify();
    co_await owner_.folderCovers_.search(key, folder, mount);
    // After a change of connection the counters show something else, so nothing may be counted
    // here.
    if (!self || owner_.generation() != generation) {
        co_return;
    }
    state_.clearActive(folder.path);
    if (!progress_.cancelRequested && progress_.processed < progress_.total) {
        ++progress_.processed;
    }
    state_.notify();
}

// Decides whether the unseen books may be removed. Suspicious listings are refused first, then
// small removals pass, and what is left needs the user's consent. With 100 stored books, removing
// 50 passes and removing 51 asks; with 30 stored, removing 20 passes although it is more than
// half.
QCoro::Task<bool> StreamLibraryScan::mayRemoveUnseen(int removing, int stored, int found, bool manual)
{
    // Finding no book at all while some are stored is treated like the empty listing of a known
    // folder: an error is recorded and everything stays.
    if (progress_.emptyListingOfKnownFolder || (found == 0 && stored > 0)) {
        progress_.lastError = S::current().streamScanListedNoBooks();
        co_return false;
    }
    if (removing * 2 <= stored || removing <= scanLargeRemovalMinimum) {
        co_return true;
    }
    if (!manual) {
        // Kept until a scan the user started confirms it.
        co_return false;
    }
    if (removalQuestion_) {
        // Called through a local copy, which stays valid during the wait even if the member is
        // replaced.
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
    // If the question could not be shown, nobody has agreed, and the books stay.
    if (!shown) {
        co_return false;
    }
    const QVariant answer = co_await awaitShared(shown->result());
    // An answer without a value turns into false, so only the remove button leads to a removal.
    co_return answer.toBool();
}

// Clears the files, cached rows, comic marks and recent entries of removed books. It does not
// delete the database rows; start does that before the call and processFile after it.
QCoro::Task<> StreamLibraryScan::forgetScannedRows(QList<StreamBook> rows)
{
    if (rows.isEmpty()) {
        co_return;
    }
    QPointer<StreamLibraryScan> self(this);
    QStringList keys;
    // The keys are gathered first because the file removal takes them all in one call.
    for (const StreamBook& row : rows) {
        keys.append(row.uniqueId);
    }
    // Covers, cached files and image lists.
    co_await owner_.deleteStreamBookFiles(keys);
    if (!self) {
        co_return;
    }
    const QSet<QString> keySet(keys.cbegin(), keys.cend());
    for (const StreamBook& row : rows) {
        owner_.library_.removeRow(row.uniqueId);
        owner_.imageFolders_.unmarkComic(row.remotePath);
    }
    owner_.home_.forgetRecentBooks(keySet);
}

// Every scan that still owns its connection ends here, whether it succeeded, failed or was
// cancelled. The order matters: the run is closed first, the time is stored only for an
// uncancelled success, and the cancel flag is cleared only after it has been read. The listing and
// the recent books are then loaded again, and the visible books whose waiting requests begin
// dropped are woken last.
QCoro::Task<> StreamLibraryScan::finish(CloudMount mount, bool succeeded)
{
    QPointer<StreamLibraryScan> self(this);
    endRun();
    if (succeeded && !progress_.cancelRequested) {
        // Milliseconds since the epoch, kept as text under the key that loadLastTime reads.
        const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
        co_await MainController::cachedPrefs().setString(QStringLiteral("lastFullScanTime_") + mount.id, now);
        if (!self) {
            co_return;
        }
        progress_.lastTime = now;
    }
    progress_.cancelRequested = false;
    state_.notify(true);
    co_await owner_.loadFileList(false);
    if (!self) {
        co_return;
    }
    co_await owner_.home_.loadRecentBooks(false);
    if (self) {
        owner_.wakeVisibleStreamLoads();
    }
}

// Wraps processFile with the progress display. A step that comes up after the scan has stopped
// returns before it shows itself as active.
QCoro::Task<> StreamLibraryScan::fileStep(CloudFileInfo entry, CloudMount mount, bool forceRefresh,
                                          std::shared_ptr<FlatMetadataProgressStore> progress,
                                          std::function<bool()> running)
{
    if (!running()) {
        co_return;
    }
    QPointer<StreamLibraryScan> self(this);
    const int generation = owner_.generation();
    state_.setActive(entry.path, entry.name);
    state_.notify();
    // Held back so that a failed book still leaves the active list and is counted before the
    // exception goes on.
    std::exception_ptr failure;
    try {
        co_await processFile(entry, mount, forceRefresh, progress, running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tests the connection and not running(), so a cancelled scan still clears this book from the
    // active list; only the count is then left alone.
    if (self && owner_.generation() == generation) {
        state_.clearActive(entry.path);
        if (!progress_.cancelRequested && progress_.processed < progress_.total) {
            ++progress_.processed;
        }
        state_.notify();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Brings one book or comic folder up to date. False means that a book's failure was written to its
// row; true also covers books that were skipped and work that was stopped. Errors from the folder
// branch are not caught here and reach fileStep. The row is read again after the slow fetch,
// because it can change in the meantime.
QCoro::Task<bool> StreamLibraryScan::processFile(CloudFileInfo entry, CloudMount mount, bool forceRefresh,
                                                 std::shared_ptr<FlatMetadataProgressStore> progress,
                                                 std::function<bool()> current)
{
    QPointer<StreamLibraryScan> self(this);
    const QString key = StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount());
    const bool flat = mount.flatMode && Controller::isFileTreeType(mount.type);
    const std::optional<StreamBook> existing = co_await owner_.storedRow(key);
    if (!self || !current()) {
        co_return true;
    }
    const bool existingReady = existing && existing->metadataStatus == QLatin1String("ready");
    if (!entry.isFolder && !forceRefresh) {
        // A flat library skips a book whose metadata is ready or was already fetched according to
        // the progress store, even when its cover is missing.
        if (flat && (existingReady || (progress && progress->hasFetchedMetadata(key)))) {
            co_return true;
        }
        static const QSet<QString> textTypes{QStringLiteral(".txt"), QStringLiteral(".md"), QStringLiteral(".markdown")};
        // Elsewhere a ready book is skipped only if it has a cover, except for text files, which
        // are not expected to have one.
        if (existingReady && (textTypes.contains(Controller::getExtension(entry.name)) || owner_.getCoverPath(key))) {
            co_return true;
        }
    }
    const QString documents = owner_.documentsPath_.isEmpty() ? AppPaths::documentsDir() : owner_.documentsPath_;
    if (forceRefresh) {
        // A cover the user set is marked by its hash and survives a forced scan.
        if (!existing || existing->customCoverHash.isEmpty()) {
            co_await MountedBookCoverService::deleteCachedCover(documents, key);
            if (!self) {
                co_return true;
            }
            owner_.coverPaths_.remove(key);
        }
        if (entry.isFolder) {
            // listImages prefers the saved list, so the old one has to go before the folder is
            // read again.
            QFile::remove(owner_.imageFolders_.indexFile(key));
        }
    }
    if (entry.isFolder) {
        if (forceRefresh) {
            const int threshold = StreamImageFolders::threshold();
            const std::optional<StreamImageFolders::Analysis> seen = owner_.imageFolders_.scanned(entry.path);
            // A noted empty analysis is an answer too and means that the folder is no comic. Only
            // a folder with no note at all is listed now.
            StreamImageFolders::Analysis analysis = seen.value_or(StreamImageFolders::Analysis{});
            if (!seen) {
                analysis = co_await owner_.imageFolders_.analysisOf(entry.path, true, false, threshold);
            }
            if (!self || !current()) {
                co_return true;
            }
            // Enough images make the folder a comic, or keep it one. Too few remove a stored
            // comic: first its files and cached traces, then its row.
            if (analysis.hasImages && analysis.images.size() >= threshold) {
                owner_.imageFolders_.markComic(entry.path);
                co_await owner_.imageFolders_.ensureBook(entry, mount, analysis);
            } else if (existing && Controller::isImageFolderComicBook(*existing)) {
                QList<StreamBook> gone;
                gone.append(*existing);
                co_await forgetScannedRows(std::move(gone));
                if (existing->streamBookId) {
                    co_await StreamOps::deleteStreamBook(*existing->streamBookId);
                }
            }
        } else if (existing && Controller::isImageFolderComicBook(*existing)) {
            // An unforced scan takes the stored comic as it is and reads its image list only when
            // the cover is missing.
            owner_.library_.putRow(*existing);
            owner_.imageFolders_.markComic(entry.path);
            if (!owner_.getCoverPath(key)) {
                const QList<CloudFileInfo> images = co_await owner_.imageFolders_.listImages(entry.path, key);
                if (self && current()) {
                    co_await owner_.imageFolders_.saveCover(key, images);
                }
            }
        }
        co_return true;
    }

    // Filled by the handler below and used after it, since a coroutine cannot wait inside a catch
    // block.
    QString failedKey;
    QString failedWords;
    try {
        const QString saved = co_await owner_.keptFilePassword(entry, existing);
        if (!self || !current()) {
            co_return true;
        }
        const Controller::MetadataPasswordResult fetched =
            co_await owner_.fetchMetadataWithPasswordLibrary(entry, saved, CancelToken());
        if (!self || !current()) {
            co_return true;
        }
        // Read again after the fetch, so that the choices below rest on the row as it is now and
        // not as it was before the download.
        std::optional<StreamBook> book = co_await owner_.storedRow(key);
        if (!self || !current()) {
            co_return true;
        }
        // Another task completed this book meanwhile, so the fetched data is not needed.
        if (flat && !forceRefresh && book && book->metadataStatus == QLatin1String("ready")) {
            co_return true;
        }
        // A password the file refused is cleared first; the branches below then record the one
        // that was found to work.
        if (fetched.savedPasswordRejected && book) {
            co_await owner_.clearSavedStreamBookPassword(*book);
            if (!self || !current()) {
                co_return true;
            }
        }
        const StreamMetadataResult& metadata = fetched.metadata;
        // Bytes and extension are both needed. The save is given the stop test as well, so it can
        // be called off late.
        if (metadata.coverBytes && metadata.coverExtension) {
            const std::function<bool()> shouldSave = current;
            co_await owner_.saveStreamCover(key, *metadata.coverBytes, metadata.coverExtension, false, true, shouldSave);
            if (!self || !current()) {
                co_return true;
            }
        }
        Controller::MetadataRequest request{key, entry, mount, std::nullopt, 0};
        const StreamBook record = owner_.scrapedRecord(request, book, metadata);
        // A forced scan changes single columns of the existing row, so whatever is not listed in
        // the changes stays as it was.
        if (forceRefresh && book && book->streamBookId) {
            QVariantMap changes;
            changes.insert(QStringLiteral("metadata_status"), QStringLiteral("ready"));
            // A locked book keeps its name, author and description. For an unlocked one, empty
            // scraped texts do not overwrite stored ones, and a file-tree book that was already
            // ready keeps its name.
            if (!book->metadataLocked) {
                if (!Controller::isFileTreeType(mount.type) || book->metadataStatus != QLatin1String("ready")) {
                    changes.insert(QStringLiteral("name"), record.name);
                }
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
            co_await owner_.recordStreamBookPassword(key, fetched.filePassword);
            if (const std::optional<StreamBook> reread = co_await owner_.storedRow(key); self && reread) {
                owner_.library_.putRow(*reread);
            }
        } else if (book && book->metadataStatus == QLatin1String("ready")) {
            co_await owner_.recordStreamBookPassword(key, fetched.filePassword);
            if (self) {
                owner_.library_.putRow(*book);
            }
        } else if (!flat || forceRefresh) {
            co_await owner_.recordStreamBookPassword(key, fetched.filePassword);
            const StreamBook stored = co_await owner_.saveScrapedStreamBook(record, metadata);
            if (self) {
                owner_.library_.putRow(stored);
            }
        } else {
            // This branch is for the unforced scan of a flat library. The save is handed the stop
            // test, and a missing id ends the step before the password, the theme colour and the
            // associations are written.
            const StreamOps::ShouldSave shouldSave = current;
            const std::optional<qint64> id = co_await StreamOps::saveStreamBookMetadata(record.toMap(), true, false, shouldSave);
            if (!id || !self || !current()) {
                co_return true;
            }
            co_await owner_.recordStreamBookPassword(key, fetched.filePassword);
            co_await owner_.preprocessStreamCoverThemeColor(key, std::nullopt, shouldSave);
            if (!self || !current()) {
                co_return true;
            }
            const MountImportOptions options = mount.importOptions;
            // Tags and series are written only as far as the mount's import options allow; what is
            // switched off is passed as empty.
            if (options.tags() || options.series()) {
                co_await StreamOps::applyStreamBookMetadataAssociations(
                    mount.numericId().value_or(-1), *id, options.seriesOrder() ? metadata.seriesIndex : std::nullopt,
                    options.series() ? metadata.series : std::nullopt, shouldSave,
                    options.tags() ? metadata.tags : QStringList(), key);
            }
            if (const std::optional<StreamBook> reread = co_await owner_.storedRow(key); self && reread) {
                owner_.library_.putRow(*reread);
            }
        }
    } catch (const std::exception& error) {
        // One book's failure does not fail the scan: its row says so.
        if (self && current()) {
            failedKey = key;
            failedWords = errorWordsOf(error);
        }
    }
    if (!failedKey.isEmpty()) {
        co_await StreamOps::markStreamBookMetadataFailed(failedKey);
        if (self) {
            // The row keeps only the failed state; the words for it live in memory under the same
            // key.
            owner_.metadataFailures_.insert(failedKey, failedWords);
            if (const std::optional<StreamBook> reread = co_await owner_.storedRow(failedKey); self && reread) {
                owner_.library_.putRow(*reread);
            }
        }
        co_return false;
    }
    co_return true;
}

void StreamLibraryScan::reportBackgroundError(const QString& words)
{
    progress_.lastError = words;
    state_.notify(true);
}

// Writes a row for every listed book in chunks, before any file is opened. Between chunks it tests
// for a stop and lets the event loop run, so a stopped run leaves whole chunks behind and never
// half of one row set prepared here.
QCoro::Task<> StreamLibraryScan::savePlaceholders(QList<CloudFileInfo> entries, CloudMount mount, QString seenAt,
                                                  bool reportProgress, std::function<bool()> shouldContinue)
{
    QPointer<StreamLibraryScan> self(this);
    if (reportProgress) {
        progress_.phase = QStringLiteral("indexing");
        progress_.total = static_cast<int>(entries.size());
        progress_.processed = 0;
        state_.notify(true);
    }
    const bool flat = mount.flatMode;
    for (qsizetype start = 0; start < entries.size(); start += placeholderChunk) {
        if (!self || progress_.cancelRequested || (shouldContinue && !shouldContinue())) {
            co_return;
        }
        QList<QVariantMap> rows;
        QList<std::pair<QString, CloudFileInfo>> comics;
        for (qsizetype i = start; i < std::min(entries.size(), start + placeholderChunk); ++i) {
            const CloudFileInfo& entry = entries[i];
            // Outside flat libraries, comic folders get their rows from processFile, not from
            // here.
            if (entry.isFolder && !flat) {
                continue;
            }
            const QString key = StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount());
            StreamBook book = Controller::createPlaceholderStreamBook(entry, key);
            book.mountId = mount.numericId().value_or(0);
            // A server without a valid time gives 0.
            book.modifiedAt = entry.modifiedTime.isValid() ? entry.modifiedTime.toMSecsSinceEpoch() : 0;
            book.metadataStatus = QStringLiteral("pending");
            if (entry.isFolder) {
                // A comic folder has no metadata file to open, so its row is complete at once:
                // ready, unread and sized from the walk's total.
                book.type = QStringLiteral("folder");
                book.openMode = QStringLiteral("comic");
                book.name = Controller::getFolderName(entry.path, entry.name);
                book.author.clear();
                book.describe.clear();
                book.readStatus = QStringLiteral("unread");
                book.fileSize = entry.size;
                book.metadataStatus = QStringLiteral("ready");
                comics.append({key, entry});
            } else {
                book.openMode = Controller::getDefaultOpenMode(entry.name, &owner_.scanOptions_, &entry, &mount);
            }
            QVariantMap row = book.toMap();
            row.insert(QStringLiteral("last_seen_at"), seenAt);
            rows.append(row);
        }
        co_await StreamOps::upsertStreamBookPlaceholders(rows);
        if (!self) {
            co_return;
        }
        // Runs after the rows are written. A stored comic that the walk did not list again has no
        // noted images, so its saved list stays untouched.
        for (const auto& [key, entry] : comics) {
            if (const std::optional<StreamImageFolders::Analysis> seen = owner_.imageFolders_.scanned(entry.path);
                seen && seen->hasImages) {
                owner_.imageFolders_.saveIndex(key, seen->images);
                owner_.imageFolders_.markComic(entry.path);
            }
        }
        if (reportProgress) {
            // The minimum keeps the last, shorter chunk from reporting more books than there are.
            progress_.processed = static_cast<int>(std::min(entries.size(), start + placeholderChunk));
            state_.notify();
        }
        co_await nextEventLoopTurn();
    }
}

QCoro::Task<> StreamLibraryScan::setMetadataEnabled(bool enabled)
{
    // The switch is refused during a scan, which works with a copy of the mount and would not see
    // the change.
    if (progress_.fullScanning || progress_.autoScanning || !owner_.mount_) {
        co_return;
    }
    QPointer<StreamLibraryScan> self(this);
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    const std::optional<qint64> id = owner_.mount_->numericId();
    if (!mounts || !id) {
        co_return;
    }
    // A mount with a parent is a library within another mount, and its setting is stored by a
    // separate call.
    if (owner_.mount_->parentMountId) {
        co_await mounts->updateCloudMountLibraryScanMetadataEnabled(*id, enabled);
    } else {
        co_await mounts->updateMountScanMetadataEnabled(*id, enabled);
    }
    if (self && owner_.mount_) {
        owner_.mount_->scanMetadataEnabled = enabled;
        state_.notify(true);
        emit owner_.connectionChanged();
    }
}

// Stopping the monitor also drops the folder analyses of the last walk; the state is cleared after
// that.
void StreamLibraryScan::reset()
{
    stopMonitor();
    state_.reset();
}
