/*
 * Runs the browsing of one mounted cloud library, from connecting the mount to showing, entering
 * and leaving its folders. Connecting, cancelling, disconnecting and closing raise connection_; a
 * coroutine notes that number before it waits and drops its result when the number has moved,
 * while a QPointer tells it whether the controller still exists. A listing is fetched by
 * listCurrentPathFiles and then filtered, stored and sorted by applyCurrentPathFiles; loadFileList
 * and enterFolder wrap that pair with the loading flag, the error text and what Retry needs.
 * Helper objects for the listing, covers, scans and the book server are built on this controller
 * and share its state.
 */
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/generated/l10n.h"
#include "app/service/user_error_text.h"
#include "platform/controller_registry.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "platform/background_task.h"

#include "app/database_controller/database_controller_stream_library_operations.h"

#include "app/service/archive/natural_sort.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/recent_reading_order.h"
#include "platform/tarvo_error.h"
#include "app/errors/cloud_http_error.h"
#include "app/service/main_controller.h"
#include "app/service/stream_sort_store.h"
#include "platform/app_paths.h"
#include "platform/preferences_store.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

qint64 readTimeKey(const QString& lastTime)
{
    // Only a malformed time is turned into 0; another kind of exception still reaches the caller.
    try {
        return RecentReadingOrder::timeKey(lastTime);
    } catch (const FormatError&) {
        return 0; // a damaged time reads as never
    }
}

// The page shows the server's words, not the kind of failure; the system's own reasons
// in the user's language.
QString streamErrorWords(const std::exception& error)
{
    // The app's own errors carry their text as a QString; for others what() gives plain bytes,
    // read here as UTF-8.
    const auto* own = dynamic_cast<const TarvoError*>(&error);
    return withReasonsInUsersWords(own ? own->message() : QString::fromUtf8(error.what()));
}

QString listingFailureText(const QString& folder, const std::exception& error)
{
    return S::current().couldNotListFolder() + folder + QStringLiteral(": ") + streamErrorWords(error);
}

} // namespace

// Gives folder paths one form, with forward slashes and a closing slash, so that they can be
// compared as text. "a\b" becomes "a/b/", "/" stays as it is, and an empty path stays empty rather
// than turning into the root. The backslashes go first, or a path ending in one would get a second
// slash.
QString StreamBookController::normalizedDirectoryPath(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) {
        path.append(QLatin1Char('/'));
    }
    return path;
}

// Keeps the closing slash so that the result compares equal to a normalizedDirectoryPath value:
// "/books/a.epub" gives "/books/". A name without a slash gives an empty string, and a path that
// already ends in a slash gives itself, not the folder above.
QString StreamBookController::parentDirectoryPath(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

StreamBookController::~StreamBookController() = default;

// The helpers receive this controller while it is still being built, so their constructors must
// not reach into members that are declared after them. The callbacks below hold a bare this
// without a guard and must not be called once the controller is gone.
StreamBookController::StreamBookController(QObject* parent)
    : QObject(parent), listing_(*this),
      metadataLoads_([this](const QString& key, const CloudFileInfo& file, const CloudMount& mount) {
          loadMetadata(key, file, mount);
      }),
      folderCovers_(*this), home_(*this), bookServer_(*this), imageFolders_(*this), scan_(*this), flat_(*this)
{
    library_.setOnChanged([this](const QString& key) { listing_.notifyRowChanged(key); });
    library_.setOnDeleted([this](const MountedEntry& entry) { return forgetEntry(entry.remotePath); });
    library_.setMountedFileDeleter([this](std::optional<StreamBook> book, MountedEntry entry) {
        // The listed entry is preferred because it holds more than the mounted one, such as size
        // and time. When the path is no longer listed, a blank entry is filled with just the path,
        // the folder flag and the name.
        CloudFileInfo file = listing_.entry(entry.remotePath).value_or(CloudFileInfo());
        file.path = entry.remotePath;
        file.isFolder = entry.isFolder;
        if (file.name.isEmpty()) {
            file.name = entry.name;
        }
        return deleteMountedBookFile(std::move(book), std::move(file));
    });
    library_.setPlaceholderSource([this](const QString& key) { return listedPlaceholder(key); });
    library_.setBookServerProgress(
        [this](StreamBook book, int percent, bool completed) {
            // The menus speak in percent; the server counts pages, kept with the book.
            return bookServer_.syncReadPercent(std::move(book), percent, completed);
        },
        [this](StreamBook book) { return bookServer_.deleteReadProgress(std::move(book)); });
    // One start gives one pass over the queue; a further pass needs the timer started again.
    metadataQueueTimer_.setSingleShot(true);
    connect(&metadataQueueTimer_, &QTimer::timeout, this, &StreamBookController::processMetadataQueue);
    connect(&metadataLoads_, &StreamMetadataLoads::resumed, this, &StreamBookController::wakeVisibleStreamLoads);
}

// The listing holds paths and not keys, so the key of one entry after another is worked out until
// it matches; the cost grows with the length of the listing. An unlisted key or a mount without a
// numeric id gives nothing.
std::optional<StreamBook> StreamBookController::listedPlaceholder(const QString& key) const
{
    if (!mount_ || !mount_->numericId()) {
        return std::nullopt;
    }
    for (const CloudFileInfo& file : listing_.entries()) {
        if (bookKey(file.path) == key) {
            return placeholderRow(file);
        }
    }
    return std::nullopt;
}

StreamBook StreamBookController::placeholderRow(const CloudFileInfo& file) const
{
    StreamBook book = createPlaceholderStreamBook(file, bookKey(file.path));
    book.mountId = mount_ ? mount_->numericId().value_or(0) : 0;
    // A store that reports no time leaves 0 here, since an invalid date has no usable
    // milliseconds.
    book.modifiedAt = file.modifiedTime.isValid() ? file.modifiedTime.toMSecsSinceEpoch() : 0;
    if (!file.isFolder) {
        // createPlaceholderStreamBook has already picked a mode from the file alone; this second
        // choice also knows the scan options and the mount, and replaces it.
        book.openMode = getDefaultOpenMode(file.name, &scanOptions_, &file, mount_ ? &*mount_ : nullptr);
    }
    // Nothing fetched yet: the metadata queue fills it in.
    book.metadataStatus = QStringLiteral("pending");
    return book;
}

// Tells where browsing of a mount begins, and also what undoEnter is given as the starting point.
// A catalogue of type "opds" starts at "/" whatever its library path says, an empty library path
// counts as "/", and a book server's path is brought into its virtual form.
QString StreamBookController::startPathOf(const CloudMount& mount) const
{
    if (mount.type == QLatin1String("opds")) {
        return QStringLiteral("/");
    }
    const QString path = mount.libraryPath.isEmpty() ? QStringLiteral("/") : mount.libraryPath;
    return mount.isBookServer() ? normalizeKomgaVirtualPath(path) : path;
}

QCoro::Task<bool> StreamBookController::connectToMount(CloudMount mount)
{
    const bool connected = co_await connectAndList(std::move(mount), std::nullopt);
    co_return connected;
}

// Gives the coming load a token of its own, so that an earlier cancel cannot stop it. The previous
// token is replaced, not cancelled: a listing already running keeps its copy, and cancelLoading
// acts on the newest one.
CancelToken StreamBookController::beginLoad()
{
    loadCancel_ = CancelToken();
    return loadCancel_;
}

void StreamBookController::resetScanState()
{
    flat_.fill().reset();
    scan_.reset();
    imageFolders_.reset();
}

// Clears what belonged to the previous mount, connects, and shows the first listing. With resumeAt
// the folder and the way back are kept, as retry needs; without it browsing starts at the mount's
// start path. The result is false when a newer connection took over, and can be true without a
// connector when a flat library has stored rows to show.
QCoro::Task<bool> StreamBookController::connectAndList(CloudMount mount, std::optional<StreamBrowsingState> resumeAt)
{
    QPointer<StreamBookController> self(this);
    // The number goes up before anything else, so coroutines of the former connection that wake
    // during the steps below find themselves outdated.
    const int generation = ++connection_;
    beginLoad();
    cancelAllMetadataRequests(QStringLiteral("mount_changed"));
    resetScanState();
    listing_.setLoading(true);
    listing_.setError(std::nullopt);
    listing_.notifyEntriesReset();
    if (documentsPath_.isEmpty()) {
        documentsPath_ = AppPaths::documentsDir();
    }
    QDir().mkpath(QDir(documentsPath_).filePath(QStringLiteral("stream_covers")));

    mount_ = mount;
    scanOptions_ = StreamMountScanOptions{mount.multiThreadScan, mount.scanThreadCount, mount.libraryType,
                                          mount.importOptions.useFilename()};
    connector_.reset();
    connectorLibraryId_.reset();
    metadataService_.reset();
    streamCache_.reset();
    isConnecting_ = true;
    connectionError_.reset();
    listing_.setEntries({});
    if (resumeAt) {
        browsing_ = *resumeAt;
        // The state may have been saved in the middle of a navigation. Left on, the flag would
        // make enterFolder and goBack return at once from then on.
        browsing_.setNavigating(false);
    } else {
        browsing_.reset(startPathOf(mount));
        failedFolder_.reset();
    }
    enteringFolder_.reset();
    library_.clearRows();
    coverPaths_.clear();
    missingCovers_.clear();
    metadataFailures_.clear();
    metadataQueue_.forgetVisible();
    resetStreamLoadState();
    metadataLoads_.endHold();
    emit connectionChanged();
    launchDetached(folderCovers_.loadStored(mount, true), QStringLiteral("Stored folder covers"));

    // The attempt is shared so that ensureMountConnected can wait for this same one instead of
    // starting a second connection.
    SharedFuture<bool> connection = share(runConnection(mount, generation));
    pendingConnection_ = connection;
    // A flat library shows what it stored while the server is asked.
    if (isFlatMode()) {
        co_await loadFlatRows();
        if (!self || generation != connection_) {
            co_return false;
        }
    }
    const bool connected = co_await connection;
    if (!self || generation != connection_) {
        co_return false;
    }
    if (!connected) {
        listing_.setLoading(false);
        // Stored rows stay on the page when the server cannot be reached, so the error is set just
        // when there is nothing else to show.
        if (!hasFlatCachedContent()) {
            // The page's error state names the folder that could not be shown, with Retry.
            listing_.setError(S::current().couldNotListFolder() + browsing_.currentPath() + QStringLiteral(": ") +
                              connectionError_.value_or(S::current().connnectFailed()));
        }
        listing_.notifyEntriesReset();
        co_return hasFlatCachedContent();
    }
    if (isFlatMode()) {
        if (!hasFlatCachedContent() && !flat_.isScanInitialized()) {
            // The first scan is the listing: its books show as it finds them, its failure is
            // the page's error, and no root folder shows beside it.
            launchDetached(flat_.runFirstScan(generation), QStringLiteral("first flat scan"));
            co_await home_.loadRecentBooks(false);
            co_return self && generation == connection_;
        } else {
            // The flat scan keeps a scanned library in step in the background.
            launchDetached(flat_.requestAutoScan(false), QStringLiteral("flat scan"));
        }
    } else {
        co_await loadFileList(true);
        if (!self || generation != connection_) {
            co_return false;
        }
    }
    listing_.setLoading(false);
    listing_.notifyEntriesReset();
    co_await home_.loadRecentBooks(false);
    co_return self && generation == connection_;
}

// Stops a connection or a listing in progress and settles the page at once, without waiting for
// the coroutine that was running. It does nothing when no load is under way. An established
// connector is kept, so Retry then lists again without reconnecting.
void StreamBookController::cancelLoading()
{
    if (!mount_ || !listing_.isLoading()) {
        return;
    }
    loadCancel_.cancel();
    // Whatever the connector does with the cancel, its late answer is dropped.
    ++connection_;
    const QString cancelled = S::current().reasonOperationCancelled();
    if (isConnecting_) {
        pendingConnection_.reset();
        isConnecting_ = false;
        connectionError_ = cancelled;
    }
    // Once its number is outdated, enterFolder returns without putting anything back, so the step
    // back, the navigating flag and enteringFolder_ are settled here. Cancelling the way from "/a"
    // into "/a/b" makes "/a" current again, while the error names "/a/b" and Retry enters it.
    if (enteringFolder_) {
        failedFolder_ = enteringFolder_;
        browsing_.undoEnter(startPathOf(*mount_));
    } else {
        failedFolder_.reset();
    }
    browsing_.setNavigating(false);
    const QString folder = failedFolder_.value_or(browsing_.currentPath());
    enteringFolder_.reset();
    resetScanState();
    listing_.setLoading(false);
    if (!hasFlatCachedContent()) {
        listing_.setError(S::current().couldNotListFolder() + folder + QStringLiteral(": ") + cancelled);
    }
    emit connectionChanged();
    listing_.notifyEntriesReset();
}

// Picks up at the step that failed: without a connector it reconnects, an unfinished first flat
// scan is run again, a folder that could not be entered is entered, and otherwise the current
// folder is listed again.
QCoro::Task<> StreamBookController::retry()
{
    if (!mount_ || isConnecting_) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    if (!connector_) {
        // Copied before reconnecting, because a successful listing of the current folder on the
        // way clears failedFolder_.
        const std::optional<QString> folder = failedFolder_;
        const bool connected = co_await connectAndList(*mount_, browsing_);
        // A true result is not enough here: a flat library with stored rows reports success
        // without a connector, and entering a folder would then list nothing.
        if (self && connected && folder && connector_ && !listing_.error()) {
            failedFolder_.reset();
            co_await enterFolder(*folder);
        }
        co_return;
    }
    if (isFlatMode() && !flat_.isScanInitialized()) {
        co_await flat_.retryInitialScan();
        co_return;
    }
    // The folder is taken out before entering; enterFolder stores it again if it fails once more.
    if (const std::optional<QString> folder = std::exchange(failedFolder_, std::nullopt)) {
        co_await enterFolder(*folder);
        co_return;
    }
    co_await refreshFileList();
}

// Does the connecting for connectAndList and turns a failure into false plus a text in
// connectionError_, so that those who wait on the shared result need not catch it. An outdated
// attempt leaves the controller's state alone and lets go of the service it obtained.
QCoro::Task<bool> StreamBookController::runConnection(CloudMount mount, int generation)
{
    QPointer<StreamBookController> self(this);
    std::shared_ptr<CloudInterface> service;
    std::optional<QString> failure;
    try {
        if (CloudMountController* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
            service = co_await mounts->connectMount(mount);
        }
    } catch (const std::exception& error) {
        failure = streamErrorWords(error);
    }
    if (!self || generation != connection_) {
        co_return false;
    }
    if (service) {
        setConnector(service, mount.isBookServer() ? BookServerService::libraryIdOfPath(mount.libraryPath) : std::nullopt);
    } else {
        // connectMount can also come back empty without throwing. The reason is then asked of the
        // mount controller under the mount's selection key, and a general text stands in when it
        // has none.
        if (!failure) {
            if (CloudMountController* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
                failure = mounts->takeConnectFailure(mount.selectionKey());
            }
        }
        connectionError_ = failure.value_or(S::current().connnectFailed());
    }
    isConnecting_ = false;
    emit connectionChanged();
    co_return connector_ != nullptr;
}

// Waits for the connection of the current mount but does not start one. Another mount, or no
// attempt to wait for, gives false. The number is compared again after the wait, since the mount
// may have been changed meanwhile.
QCoro::Task<bool> StreamBookController::ensureMountConnected(CloudMount mount)
{
    if (!mount_ || mount_->selectionKey() != mount.selectionKey()) {
        co_return false;
    }
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    if (connector_) {
        co_return true;
    }
    if (!pendingConnection_) {
        co_return false;
    }
    // A copy of the shared result, because cancelLoading and disconnect reset pendingConnection_
    // while this coroutine waits.
    const SharedFuture<bool> pending = *pendingConnection_;
    const bool connected = co_await pending;
    co_return self && generation == connection_ && connected && connector_ != nullptr;
}

// Outdates running coroutines and stops the metadata work, then sends the reading progress still
// waiting. Unlike disconnect it leaves the mount, the connector and the rows in place.
void StreamBookController::onClose()
{
    ++connection_;
    cancelAllMetadataRequests(QStringLiteral("controller_closed"));
    metadataQueueTimer_.stop();
    bookServer_.sendPendingProgress();
}

// Makes the cache service on first use and keeps it for one connection; a raised connection number
// or a new connector leads to a new service. Gives null while there is no mount or the documents
// folder is not yet known.
std::shared_ptr<StreamCacheService> StreamBookController::getStreamCacheService()
{
    if (!mount_ || documentsPath_.isEmpty()) {
        return nullptr;
    }
    if (streamCache_ && streamCacheConnection_ == connection_) {
        // The limit is set again on each request, so a size changed in mount_ reaches a service
        // that already exists.
        streamCache_->setMaxSizeMb(mount_->streamCacheSize);
        return streamCache_;
    }
    StreamCacheService::ReadAloud readAloud;
    // The speech session is looked up when the cache asks and not when the cache is made, because
    // read-aloud may start or end during the life of the service.
    readAloud.bookId = [] {
        const ReaderSpeechSessionController* speech = ReaderSpeechSessionController::activeOrNull();
        return speech ? speech->streamCacheId() : std::nullopt;
    };
    readAloud.stop = []() -> QCoro::Task<> {
        if (ReaderSpeechSessionController* speech = ReaderSpeechSessionController::activeOrNull()) {
            co_await speech->stop(false);
        }
    };
    // While the connection runs, reading data and lookups work and a download says that
    // the mount is not connected.
    streamCache_ = std::make_shared<StreamCacheService>(connector_, QDir(documentsPath_).filePath(QStringLiteral("stream_cache")),
                                                        mount_->streamCacheSize, std::move(readAloud));
    streamCacheConnection_ = connection_;
    return streamCache_;
}

void StreamBookController::disconnect()
{
    // What was read goes out before the connection does; nothing fetched arrives late.
    bookServer_.sendPendingProgress();
    metadataQueueTimer_.stop();
    cancelAllMetadataRequests(QStringLiteral("disconnect"));
    metadataQueue_.forgetVisible();
    metadataService_.reset();
    ++connection_;
    resetScanState();
    pendingConnection_.reset();
    isConnecting_ = false;
    connectionError_.reset();
    connector_.reset();
    connectorLibraryId_.reset();
    streamCache_.reset();
    // The steps above may still use the mount; from here bookKey gives an empty string, and
    // browsing falls back to the plain root because no start path can be asked for.
    mount_.reset();
    browsing_.reset(QStringLiteral("/"));
    listing_.clear();
    library_.clearRows();
    coverPaths_.clear();
    missingCovers_.clear();
    metadataFailures_.clear();
    resetStreamLoadState();
    emit connectionChanged();
    listing_.notifyEntriesReset();
}

QCoro::Task<> StreamBookController::loadFlatRows()
{
    if (mount_) {
        co_await flat_.loadFileList(*mount_);
    }
}

bool StreamBookController::forgetEntry(const QString& remotePath)
{
    return forgetListedPaths([&](const CloudFileInfo& e) { return e.path == remotePath; });
}

// Takes the matching entries out of the shown listing and redraws it just when something was
// removed, so a caller may pass paths that are not listed. Stored rows are not touched here.
bool StreamBookController::forgetListedPaths(const std::function<bool(const CloudFileInfo&)>& gone)
{
    const bool forgotten = listing_.forget(gone);
    if (forgotten) {
        listing_.notifyEntriesReset();
    }
    return forgotten;
}

// Fetches the raw entries of the current folder in the way its connector and path call for, and
// leaves filtering and sorting to applyCurrentPathFiles. Connector, path and token are copied
// first, since a disconnect or a navigation can replace them during the wait; the held connector
// also keeps the plain server pointer below valid. Without a connector the list is empty, and
// failures pass to the caller.
QCoro::Task<QList<CloudFileInfo>> StreamBookController::listCurrentPathFiles()
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    const QString path = browsing_.currentPath();
    const CancelToken token = loadCancel_;
    QList<CloudFileInfo> entries;
    if (!connector) {
        co_return entries;
    }
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    const QString virtualPath = server ? normalizeKomgaVirtualPath(path) : path;
    if (server && isKomgaLibraryPath(virtualPath)) {
        const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
        QString sort = BookServerService::defaultSeriesSort();
        // Of the global sort methods, only the read time is asked of the server. Progress still
        // waiting is sent first, or the server would order by dates that miss the latest reading.
        // A descending setting gives "readDate,desc".
        if (global.method() == QLatin1String("readTime")) {
            co_await bookServer_.flushReadProgress();
            sort = QStringLiteral("readDate,") + (global.ascending() ? QStringLiteral("asc") : QStringLiteral("desc"));
        }
        entries = co_await server->listSeries(komgaLibraryIdFromPath(virtualPath), bookServer_.readStatusFilter(), sort,
                                              bookServer_.tagFilter(), token);
    } else if (server && isKomgaSeriesPath(virtualPath)) {
        entries = co_await server->listBooks(komgaSeriesIdFromPath(virtualPath), bookServer_.readStatusFilter(),
                                             bookServer_.tagFilter(), token);
    } else if (connector->capabilities().streamedListing && listing_.isLoading()) {
        // A long catalogue shows its first pages while the rest arrives; the whole
        // listing then goes through the usual steps. A silent reload keeps its tiles.
        QPointer<StreamBookController> self(this);
        const int generation = connection_;
        // Gathers the batches for showArrivingEntries, so a second batch of 50 after a first of 50
        // shows 100 entries. The callback shares ownership, which keeps the list alive for as long
        // as a batch can arrive.
        auto arrived = std::make_shared<QList<CloudFileInfo>>();
        const CloudInterface::ListingBatch onBatch = [self, generation, path, token, arrived](const QList<CloudFileInfo>& batch) {
            // Entering another folder does not raise the connection number, so the path is
            // compared too; otherwise a late batch would overwrite the listing of the folder
            // entered since.
            if (self && generation == self->connection_ && path == self->browsing_.currentPath() && !token.isCancelled()) {
                self->showArrivingEntries(*arrived, batch);
            }
        };
        entries = co_await connector->listFilesInBatches(path, onBatch, token);
    } else {
        entries = co_await connector->listFiles(path, token);
    }
    co_return entries;
}

// Shows all that has arrived so far, in arrival order, and ends the loading state with the first
// entry worth showing. From then on cancelLoading has nothing to act on. While the batches bring
// just hidden or unsupported entries, the page keeps loading.
void StreamBookController::showArrivingEntries(QList<CloudFileInfo>& arrived, const QList<CloudFileInfo>& batch)
{
    for (const CloudFileInfo& entry : batch) {
        if (!isHidden(entry.name) && (entry.isFolder || isSupportedBook(entry.name))) {
            arrived.append(entry);
        }
    }
    if (arrived.isEmpty()) {
        return;
    }
    listing_.setEntries(arrived);
    listing_.setLoading(false);
    listing_.notifyEntriesReset();
}

// Turns fetched entries into the shown listing: old metadata requests are dropped, entries are
// filtered, file stores have their rows brought in step, stored rows are loaded, and the result is
// sorted. False means that a newer connection took over or that the sort did not complete.
QCoro::Task<bool> StreamBookController::applyCurrentPathFiles(QList<CloudFileInfo> entries, bool preserveVisibleLoads)
{
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    cancelAllMetadataRequests(QStringLiteral("path_changed"), preserveVisibleLoads);
    imageFolders_.beginListing();
    QList<CloudFileInfo> shown;
    QList<CloudFileInfo> series;
    const bool seriesPath = isKomgaSeriesView();
    for (const CloudFileInfo& entry : entries) {
        if (isHidden(entry.name)) {
            continue;
        }
        // In the series view only entries the server marks as "series" count, and the
        // supported-file test does not apply to them.
        if (seriesPath) {
            if (entry.serverItemType == QLatin1String("series")) {
                series.append(entry);
            }
            continue;
        }
        if (entry.isFolder || isSupportedBook(entry.name)) {
            shown.append(entry);
        }
    }
    // The view draws the series as the library's tiles.
    listing_.setEntries(seriesPath ? series : shown, series);
    // Has to come before sortEntries, which rearranges the entries; afterwards the order the
    // server sent could no longer be read from them.
    listing_.rememberServerOrder();
    // The new placeholders are written before the stored rows are read below, so a file listed for
    // the first time already has its row in the database.
    if (!seriesPath && isFileSystemMount()) {
        co_await persistCurrentDirectoryBooks();
        if (!self || generation != connection_) {
            co_return false;
        }
    }
    co_await loadCachedMetadataForFiles(listing_.entries());
    if (!self || generation != connection_) {
        co_return false;
    }
    const bool sorted = co_await listing_.sortEntries();
    // Image folders are looked at only after a completed sort.
    if (sorted && !seriesPath) {
        imageFolders_.prepareCandidates();
        imageFolders_.checkShownListing();
    }
    co_return sorted;
}

// Brings the stored rows of the current folder in step with its listing: listed files get
// placeholder rows, and rows of files that have gone are deleted. listing_ must hold the whole
// folder at this point, because a stored book directly in it that is not listed counts as gone; a
// partial listing would delete rows of books that still exist.
QCoro::Task<> StreamBookController::persistCurrentDirectoryBooks()
{
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    const std::optional<qint64> mountId = mount_ ? mount_->numericId() : std::nullopt;
    if (!mountId) {
        co_return;
    }
    const QString folder = normalizedDirectoryPath(browsing_.currentPath());
    QSet<QString> listed;
    QList<QVariantMap> rows;
    const QString seenAt = QDateTime::currentDateTime().toString(Qt::ISODate);
    for (const CloudFileInfo& entry : listing_.entries()) {
        // Folders are noted as listed as well, though they get no placeholder row.
        listed.insert(entry.path);
        if (entry.isFolder) {
            continue;
        }
        QVariantMap row = placeholderRow(entry).toMap();
        row.insert(QStringLiteral("last_seen_at"), seenAt);
        rows.append(row);
    }
    co_await DatabaseControllerStreamLibraryOperations::upsertStreamBookPlaceholders(rows);
    if (!self || generation != connection_) {
        co_return;
    }
    // The query goes by path prefix and so also finds books further down. For "/books/", the row
    // "/books/a.epub" has that very parent and is checked against the listing, while
    // "/books/x/b.epub" has the parent "/books/x/" and is left alone.
    const SqlRows stored = co_await DatabaseControllerStreamLibraryOperations::queryStreamBooksByPathPrefix(*mountId, folder);
    if (!self || generation != connection_) {
        co_return;
    }
    QList<StreamBook> vanished;
    for (const SqlRow& row : stored) {
        StreamBook book = StreamBook::fromMap(row);
        // Books of sub-folders are not in this listing; image-folder comics are folders.
        if (parentDirectoryPath(book.remotePath) == folder && !listed.contains(book.remotePath) &&
            !isImageFolderComicBook(book)) {
            vanished.append(std::move(book));
        }
    }
    co_await deleteStreamBooksAndCaches(vanished, false, false);
}

// Lists the current folder again. With showLoading the page shows progress, the load gets a fresh
// cancel token and long catalogues may arrive in batches; without it the shown tiles stay until
// the new listing is ready. A failure becomes the page's error, and is also thrown on when rethrow
// is set.
QCoro::Task<bool> StreamBookController::loadFileList(bool showLoading, bool rethrow)
{
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    if (showLoading) {
        listing_.setLoading(true);
        beginLoad();
    }
    listing_.setError(std::nullopt);
    listing_.notifyEntriesReset();
    bool listed = false;
    std::exception_ptr failure;
    const QString listedPath = browsing_.currentPath();
    try {
        QList<CloudFileInfo> entries = co_await listCurrentPathFiles();
        if (!self || generation != connection_) {
            co_return false;
        }
        if (listedPath != browsing_.currentPath()) {
            // A folder of the first batches was entered meanwhile: its listing is the one shown.
            co_return false;
        }
        // A silent reload of the same folder keeps what its tiles on screen asked for.
        listed = co_await applyCurrentPathFiles(std::move(entries), !showLoading);
        if (!self || generation != connection_) {
            co_return false;
        }
    } catch (const std::exception& error) {
        // An error of an outdated connection says nothing about what is shown now, so it is
        // dropped, even when rethrow is set.
        if (!self || generation != connection_) {
            co_return false;
        }
        // A failed listing is no empty folder: the page shows why, with Retry.
        listing_.setError(listingFailureText(browsing_.currentPath(), error));
        // Kept instead of thrown at once, so that the loading flag is cleared and the page redrawn
        // before the caller sees the error.
        failure = std::current_exception();
    }
    if (!failure) {
        failedFolder_.reset();
    }
    listing_.setLoading(false);
    listing_.notifyEntriesReset();
    if (failure && rethrow) {
        std::rethrow_exception(failure);
    }
    co_return listed;
}

QCoro::Task<bool> StreamBookController::reloadFileList()
{
    const bool listed = co_await loadFileList(false);
    co_return listed;
}

// Steps into a folder and lists it, or goes back to where the tap happened if that fails. A call
// during another navigation is ignored and still answers true. Without a connector the path
// changes but nothing is listed, also with true.
QCoro::Task<bool> StreamBookController::enterFolder(QString path, std::optional<double> scrollOffset)
{
    if (browsing_.isNavigating()) {
        co_return true;
    }
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    browsing_.setNavigating(true);
    browsing_.enter(path, scrollOffset);
    if (!connector_) {
        browsing_.setNavigating(false);
        co_return true;
    }
    // Kept so that a failed entry can show the earlier tiles again.
    const QList<CloudFileInfo> previous = listing_.entries();
    listing_.setLoading(true);
    listing_.setError(std::nullopt);
    listing_.notifyEntriesReset();
    beginLoad();
    // Tells cancelLoading that a step into a folder is under way and has to be undone.
    enteringFolder_ = path;
    std::exception_ptr failure;
    try {
        QList<CloudFileInfo> entries = co_await listCurrentPathFiles();
        if (self && generation == connection_) {
            co_await applyCurrentPathFiles(std::move(entries));
        }
    } catch (...) {
        // A coroutine cannot wait inside a catch block, so the error is kept and dealt with below,
        // where the records of a vanished folder may have to be deleted.
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    // The side that raised the number has already settled the page, so the flags are not touched:
    // they may belong to a newer load.
    if (generation != connection_) {
        co_return false;
    }
    enteringFolder_.reset();
    if (!failure) {
        failedFolder_.reset();
        listing_.setLoading(false);
        browsing_.setNavigating(false);
        listing_.notifyEntriesReset();
        co_return true;
    }
    // The folder where the tap happened is current again.
    browsing_.undoEnter(startPathOf(*mount_));
    QString reason;
    try {
        std::rethrow_exception(failure);
    } catch (const CloudHttpError& error) {
        reason = error.message();
    } catch (const std::exception& error) {
        reason = streamErrorWords(error);
    }
    const bool gone = cloudErrorKind(failure) == CloudErrorKind::notFound;
    // A folder the store no longer has is not worth a Retry: its stored contents are deleted and
    // the folder above, current again since undoEnter, is listed afresh.
    if (gone && mount_) {
        const CloudMount mount = *mount_;
        try {
            co_await deleteStreamFolderAndContents(path, mount);
            if (self && generation == connection_) {
                co_await loadFileList(true);
            }
        } catch (...) {
            if (self) {
                browsing_.setNavigating(false);
            }
            throw;
        }
    } else {
        // Retry lists this folder again, not the one shown under the error.
        failedFolder_ = path;
        listing_.setError(S::current().couldNotListFolder() + path + QStringLiteral(": ") + withReasonsInUsersWords(reason));
        listing_.setEntries(previous);
        listing_.setLoading(false);
        listing_.notifyEntriesReset();
    }
    if (self) {
        browsing_.setNavigating(false);
    }
    co_return false;
}

// Returns to the previous folder and lists it again, handing over the scroll offset of the folder
// being left. The navigating flag holds off a second step or an enter until the listing ends; it
// is cleared on the error path too, or browsing would stay locked.
QCoro::Task<> StreamBookController::goBack(double scrollOffset)
{
    if (browsing_.isNavigating() || !browsing_.canGoBack()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    browsing_.setNavigating(true);
    browsing_.goBack(scrollOffset);
    try {
        co_await loadFileList(true);
    } catch (...) {
        if (self) {
            browsing_.setNavigating(false);
        }
        throw;
    }
    if (self) {
        browsing_.setNavigating(false);
    }
}

// Where a flat library has stored content, only the stored rows are read again and no folder is
// asked of the server. Otherwise earlier image-folder results are forgotten first, so that the new
// listing has these folders examined again.
QCoro::Task<> StreamBookController::refreshFileList()
{
    if (!mount_) {
        co_return;
    }
    if (hasFlatCachedContent()) {
        // The controller may go while the rows load (the app closing under a series mark).
        QPointer<StreamBookController> self(this);
        co_await loadFlatRows();
        if (self) {
            listing_.notifyEntriesReset();
        }
        co_return;
    }
    imageFolders_.forgetAnalyses();
    co_await loadFileList(true);
}

qint64 StreamBookController::lastTimeKey(const QString& lastTime)
{
    return readTimeKey(lastTime);
}

// Asks the store whether a folder still exists and deletes its stored contents if not. The result
// is true just for a folder found missing; without a mount or a connector it is false.
QCoro::Task<bool> StreamBookController::checkAndHandleMissingFolder(QString path)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!mount_ || !connector) {
        co_return false;
    }
    QPointer<StreamBookController> self(this);
    // Copied before the wait, since disconnect clears mount_ and the deletion must go to the mount
    // that was asked.
    const CloudMount mount = *mount_;
    bool missing = false;
    try {
        const bool exists = co_await connector->checkFileExist(path);
        missing = !exists;
    } catch (const std::exception& error) {
        // Only a store that says "not there" counts; one that could not tell keeps the folder.
        missing = cloudErrorKind(error) == CloudErrorKind::notFound;
    }
    if (missing && self) {
        co_await deleteStreamFolderAndContents(path, mount);
    }
    co_return missing;
}

// Derives the key under which a book's row is kept from the mount's identity address and account
// together with the path. Without a mount the key is empty.
QString StreamBookController::bookKey(const QString& remotePath) const
{
    return mount_ ? StreamBook::generateUniqueId(mount_->identityUrl(), remotePath, mount_->identityAccount()) : QString();
}

// Keeps the dot and lowers the case: "Book.EPUB" gives ".epub" and "a.tar.gz" gives ".gz". A name
// without a dot gives an empty string.
QString StreamBookController::getExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot).toLower();
}

QString StreamBookController::getFileNameWithoutExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is part of the name, so ".notes" stays whole, while "vol.1.cbz" loses
    // only its last part and gives "vol.1".
    return dot <= 0 ? fileName : fileName.left(dot);
}

// Prefers the last part of the path to the listed name: "/comics/One/" gives "One". For "/" or a
// path ending in "." the listed name is used, without slashes and outer spaces, and if that is
// empty too, the path itself.
QString StreamBookController::getFolderName(const QString& remotePath, const QString& listedName)
{
    const QString listed = QString(listedName).remove(QLatin1Char('/')).trimmed();
    QString path = remotePath;
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QString last = path.section(QLatin1Char('/'), -1);
    if (!last.isEmpty() && last != QLatin1String(".")) {
        return last;
    }
    return listed.isEmpty() ? remotePath : listed;
}

// Builds a row from a listed entry alone, without asking the mount or the database; placeholderRow
// adds what depends on the mount. The title, author and summary from a book server win over those
// of the listing, and a missing title falls back to the folder or file name.
StreamBook StreamBookController::createPlaceholderStreamBook(const CloudFileInfo& file, const QString& key)
{
    StreamBook book;
    book.uniqueId = key;
    book.remotePath = file.path;
    book.fileSize = file.size;
    // The extension comes with its dot, which is cut off here: ".epub" is stored as "epub".
    // Folders and names without a dot get an empty type.
    book.type = file.isFolder ? QString() : getExtension(file.name).mid(1);
    const QString listed = !file.serverTitle.isEmpty() ? file.serverTitle : file.title;
    book.name = !listed.isEmpty() ? listed
                                  : (file.isFolder ? getFolderName(file.path, file.name) : getFileNameWithoutExtension(file.name));
    book.author = !file.serverAuthor.isEmpty() ? file.serverAuthor : file.author;
    book.describe = !file.serverSummary.isEmpty() ? file.serverSummary : file.summary;
    book.readStatus = QStringLiteral("unread");
    if (!file.isFolder) {
        book.openMode = getDefaultOpenMode(file.name, nullptr, &file);
    }
    // A book server's entry brings its reading state and its own record.
    if (!file.serverId.isEmpty()) {
        book.readPercent = komgaReadPercent(file);
        book.readStatus = komgaReadStatus(file);
        // The page is kept as text: page 12 becomes "12", and an unknown page becomes the word
        // "null" and not an empty string, which readers of lastRead have to expect.
        book.lastRead = file.readPage ? QString::number(*file.readPage) : QStringLiteral("null");
        // For these books the md5 field holds the server's record, so it must not be compared as a
        // checksum of the file.
        book.md5 = komgaServerMetadata(file);
    }
    book.joinTime = StreamBook::joinStamp(QDateTime::currentDateTime());
    return book;
}

// Names the stores whose listings are taken as the truth about which files exist. Adding a type
// here means that, after each listing of a folder, persistCurrentDirectoryBooks deletes the rows
// of books missing from it.
bool StreamBookController::isFileTreeType(const QString& type)
{
    static const QStringList fileTrees = {"webdav", "cloudreve", "smb", "ftp", "baidu_netdisk", "onedrive", "dropbox",
                                          "local_folder"};
    return fileTrees.contains(type);
}

bool StreamBookController::isFileSystemMount() const
{
    return mount_ && isFileTreeType(mount_->type);
}

// Puts a new connector in place together with what is built on it. Metadata requests still running
// through a different, earlier connector are cancelled first, and a null connector leaves no
// metadata service.
void StreamBookController::setConnector(std::shared_ptr<CloudInterface> connector, std::optional<QString> libraryId)
{
    if (connector_ && connector_ != connector) {
        cancelAllMetadataRequests(QStringLiteral("mount_changed"));
    }
    connector_ = std::move(connector);
    connectorLibraryId_ = std::move(libraryId);
    metadataService_ = connector_ ? std::make_shared<StreamMetadataService>(connector_, false) : nullptr;
    // The cache downloads through the connector: the next caller gets one made with this one.
    streamCache_.reset();
}

// Looks for a text in the connected catalogue. No connector, a connector without search and a
// failed search all give the same empty list, so the caller cannot tell them apart.
QCoro::Task<QList<CloudFileInfo>> StreamBookController::searchCatalogue(QString text)
{
    // The connector is held for the whole search: a disconnect meanwhile drops only ours.
    const std::shared_ptr<CloudInterface> connector = connector_;
    const std::optional<QString> libraryId = connectorLibraryId_;
    QList<CloudFileInfo> found;
    if (!connector || !connector->capabilities().search) {
        co_return found;
    }
    try {
        // A book server searches within the mount's library.
        if (auto* server = dynamic_cast<BookServerService*>(connector.get())) {
            found = co_await server->searchFilesInLibrary(text, libraryId);
        } else {
            found = co_await connector->searchFiles(text);
        }
    } catch (const std::exception&) {
        found.clear(); // a failed search shows no results
    }
    co_return found;
}


// Such a book is a folder that has a row of its own. A plain folder's placeholder has an empty
// type and does not match.
bool StreamBookController::isImageFolderComicBook(const StreamBook& book)
{
    return book.type == QLatin1String("folder") && book.openMode == QLatin1String("comic");
}

QCoro::Task<QStringList> StreamBookController::loadKomgaTags()
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    QStringList tags;
    // The plain pointer stays valid during the wait because the local connector shares ownership.
    // Any other kind of connector yields no tags.
    if (auto* server = dynamic_cast<BookServerService*>(connector.get())) {
        try {
            tags = co_await server->listTags();
        } catch (const std::exception&) {
            tags.clear(); // the tag page shows none
        }
    }
    co_return tags;
}

// Gives the books with one tag within the mount's library and loads their stored rows, so that
// progress and covers can be found by key. Unlike loadKomgaTags, it lets a server failure reach
// the caller; without a book server the list is empty.
QCoro::Task<QList<CloudFileInfo>> StreamBookController::loadKomgaTagBooks(QString tagName)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    QList<CloudFileInfo> books;
    if (auto* server = dynamic_cast<BookServerService*>(connector.get())) {
        const QStringList tags{tagName};
        QPointer<StreamBookController> self(this);
        books = co_await server->listBooksByTags(connectorLibraryId_, tags, {});
        if (self) {
            co_await loadCachedMetadataForFiles(books);
        }
    }
    co_return books;
}

// Asks for the series with one tag in the default series order. Stored rows are not loaded, and a
// failure of the server passes to the caller.
QCoro::Task<QList<CloudFileInfo>> StreamBookController::loadKomgaTagSeries(QString tagName)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    QList<CloudFileInfo> series;
    if (auto* server = dynamic_cast<BookServerService*>(connector.get())) {
        const QStringList tags{tagName};
        series = co_await server->listSeries(connectorLibraryId_, {}, BookServerService::defaultSeriesSort(), tags, {});
    }
    co_return series;
}

QCoro::Task<StreamBookController::AuthorItems> StreamBookController::loadKomgaAuthorItems(QString author, bool groupSeries)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    // The tag lists answer a missing book server with an empty list; here it is an error the
    // caller has to handle.
    if (!server) {
        throw StateError(QStringLiteral("Komga library is not connected"));
    }
    QPointer<StreamBookController> self(this);
    const BookServerService::AuthorItems items = co_await server->listAuthorItems(author, connectorLibraryId_, groupSeries);
    if (self) {
        co_await loadCachedMetadataForFiles(items.books);
    }
    co_return AuthorItems{items.books, items.items};
}

// Reads the stored rows of the given files with one query and puts them into the library. Folders
// are left out, files without a stored row are simply not filled in, and with no keys the database
// is not asked.
QCoro::Task<> StreamBookController::loadCachedMetadataForFiles(QList<CloudFileInfo> files)
{
    QPointer<StreamBookController> self(this);
    QStringList keys;
    for (const CloudFileInfo& file : files) {
        if (!file.isFolder && mount_) {
            keys.append(bookKey(file.path));
        }
    }
    if (keys.isEmpty()) {
        co_return;
    }
    const SqlRows rows = co_await DatabaseControllerStreamLibraryOperations::queryStreamBooksByUniqueIds(keys);
    if (!self) {
        co_return;
    }
    for (const SqlRow& row : rows) {
        library_.putRow(StreamBook::fromMap(row));
    }
}

