/*
 * Holds the state of one open mount: its connector, the folder on screen, the way back, the stored
 * rows and their sort order. A listing runs from loadFileList or enterFolder through
 * listCurrentPathFiles and applyCurrentPathFiles to sortCurrentFiles, and changed() tells the view
 * to read again. Much of this suspends, so methods remember connection_ and a QPointer to the
 * controller and compare both after an await. connectToMount, disconnect and onClose raise
 * connection_, which makes older work drop its result. listingGeneration_ plays the same part for
 * sorts within one connection.
 */
#include "app/page_controller/stream_book_controller.h"

#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/generated/l10n.h"
#include "platform/controller_registry.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "platform/background_task.h"

#include "app/database_controller/database_controller_stream_library_operations.h"

#include "app/service/archive/natural_sort.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/cloud/opds_service.h"
#include "app/service/recent_reading_order.h"
#include "platform/tarvo_error.h"
#include "app/errors/cloud_http_error.h"
#include "app/service/main_controller.h"
#include "app/service/stream_sort_store.h"
#include "platform/app_paths.h"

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
    try {
        return RecentReadingOrder::timeKey(lastTime);
    } catch (const FormatError&) {
        return 0; // a damaged time reads as never
    }
}

// The page shows the server's words, not the kind of failure.
QString streamErrorWords(const std::exception& error)
{
    // A TarvoError carries its text in message(); for other exceptions what() is read as UTF-8.
    const auto* own = dynamic_cast<const TarvoError*>(&error);
    return own ? own->message() : QString::fromUtf8(error.what());
}

QString listingFailureText(const QString& folder, const std::exception& error)
{
    return S::current().couldNotListFolder() + folder + QStringLiteral(": ") + streamErrorWords(error);
}

} // namespace

QString StreamBookController::normalizedDirectoryPath(QString path)
{
    // "\books\new" becomes "/books/new/", and an empty path stays empty. The closing slash matters
    // where the result serves as a prefix: "/books/new/" does not match "/books/newer/x.epub".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) {
        path.append(QLatin1Char('/'));
    }
    return path;
}

QString StreamBookController::parentDirectoryPath(QString path)
{
    // Keeps the slash, so the result can be compared with normalizedDirectoryPath: "/a/b.epub"
    // gives "/a/", "b.epub" gives an empty string. A folder path that already ends in a slash
    // comes back as itself.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

StreamBookController::~StreamBookController() = default;

StreamBookController::StreamBookController(QObject* parent)
    : QObject(parent),
      metadataLoads_([this](const QString& key, const CloudFileInfo& file, const CloudMount& mount) {
          loadMetadata(key, file, mount);
      })
{
    library_.setOnChanged([this]() { emit changed(); });
    library_.setOnDeleted([this](const MountedEntry& entry) { return forgetEntry(entry.remotePath); });
    library_.setMountedFileDeleter([this](std::optional<StreamBook> book, MountedEntry entry) {
        // A listed file brings its size, time and server fields along; one that is not in the
        // current listing is built from the entry alone. Path and folder flag are taken from the
        // entry in both cases.
        CloudFileInfo file = getCurrentFileSnapshot(entry.remotePath).value_or(CloudFileInfo());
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
            return syncKomgaReadPercent(std::move(book), percent, completed);
        },
        [this](StreamBook book) { return deleteKomgaReadProgress(std::move(book)); });
    metadataQueueTimer_.setSingleShot(true);
    connect(&metadataQueueTimer_, &QTimer::timeout, this, &StreamBookController::processMetadataQueue);
    connect(&metadataLoads_, &StreamMetadataLoads::resumed, this, &StreamBookController::wakeVisibleStreamLoads);
    progressTimer_.setSingleShot(true);
    progressTimer_.setInterval(komgaProgressDelayMs);
    connect(&progressTimer_, &QTimer::timeout, this,
            [this] { launchDetached(flushPendingKomgaReadProgress(), QStringLiteral("Book server progress")); });
}

std::optional<StreamBook> StreamBookController::listedPlaceholder(const QString& key) const
{
    // Without a numeric mount id there is no value for the row's mountId, so no placeholder is
    // offered.
    if (!mount_ || !mount_->numericId()) {
        return std::nullopt;
    }
    for (const CloudFileInfo& file : files_) {
        // The key is computed from each listed path until one matches, so a lookup costs up to one
        // pass over the listing.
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
    book.modifiedAt = file.modifiedTime.isValid() ? file.modifiedTime.toMSecsSinceEpoch() : 0;
    if (!file.isFolder) {
        // Replaces the mode that createPlaceholderStreamBook chose without the scan options and
        // the mount; here both are known and can influence the choice.
        book.openMode = getDefaultOpenMode(file.name, &scanOptions_, &file, mount_ ? &*mount_ : nullptr);
    }
    // Nothing fetched yet: the metadata queue fills it in.
    book.metadataStatus = QStringLiteral("pending");
    return book;
}

QString StreamBookController::startPathOf(const CloudMount& mount) const
{
    // A catalogue starts at "/" whatever its library path says. A book server's path is brought
    // into the virtual form that the library and series path tests are given elsewhere.
    if (mount.type == QLatin1String("opds")) {
        return QStringLiteral("/");
    }
    const QString path = mount.libraryPath.isEmpty() ? QStringLiteral("/") : mount.libraryPath;
    return mount.isBookServer() ? normalizeKomgaVirtualPath(path) : path;
}

QCoro::Task<bool> StreamBookController::connectToMount(CloudMount mount)
{
    QPointer<StreamBookController> self(this);
    // Raised before anything else, so that work still suspended for the previous mount finds a
    // different number when it resumes and leaves the new state alone. The method answers true
    // when the mount can be shown, which includes stored rows without a connection, and false when
    // a later connect, disconnect or close overtook it.
    const int generation = ++connection_;
    cancelAllMetadataRequests(QStringLiteral("mount_changed"));
    resetScanState();
    isLoading_ = true;
    errorMessage_.reset();
    emit changed();
    if (documentsPath_.isEmpty()) {
        documentsPath_ = AppPaths::documentsDir();
    }
    QDir().mkpath(QDir(documentsPath_).filePath(QStringLiteral("stream_covers")));

    mount_ = mount;
    scanOptions_ = StreamMountScanOptions{mount.multiThreadScan, mount.scanThreadCount, mount.libraryType,
                                          mount.importOptions.useFilename()};
    // What belonged to the previous mount goes before the new connection starts; otherwise its
    // files, covers or scroll offsets could show up under the new one.
    connector_.reset();
    connectorLibraryId_.reset();
    metadataService_.reset();
    streamCache_.reset();
    isConnecting_ = true;
    connectionError_.reset();
    files_.clear();
    komgaSeries_.clear();
    recentStreamBooks_.clear();
    currentPath_ = startPathOf(mount);
    pathStack_.clear();
    scrollOffsets_.clear();
    pendingScrollOffset_.reset();
    isNavigating_ = false;
    // A sort still waiting for its settings sees the new number and gives up.
    ++listingGeneration_;
    library_.clearRows();
    coverPaths_.clear();
    missingCovers_.clear();
    metadataFailures_.clear();
    visibleRequests_.clear();
    resetStreamLoadState();
    launchDetached(batchLoadFolderCoverDb(mount, true), QStringLiteral("Stored folder covers"));

    // Started before the stored rows are read, so the server is asked while the database works.
    // The future is shared because ensureMountConnected may wait for the same attempt.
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
        isLoading_ = false;
        // With stored rows to show, a failed connection is no error for the page: the rows stay
        // usable and the method answers true. Without them the reason from runConnection becomes
        // the page's message.
        if (!hasFlatCachedContent()) {
            errorMessage_ = connectionError_;
        }
        emit changed();
        co_return hasFlatCachedContent();
    }
    // Two ways to fill the page: stored flat rows are already there and just get a background
    // scan; otherwise the current folder is listed, and a flat library also starts its first scan
    // alongside.
    if (hasFlatCachedContent()) {
        // The flat scan keeps a scanned library in step in the background.
        launchDetached(requestFlatAutoScan(false), QStringLiteral("flat scan"));
    } else {
        if (isFlatMode()) {
            launchDetached(requestFlatAutoScan(true), QStringLiteral("first flat scan"));
        }
        co_await loadFileList(true);
        if (!self || generation != connection_) {
            co_return false;
        }
    }
    isLoading_ = false;
    emit changed();
    co_await loadRecentStreamBooks(false);
    co_return self && generation == connection_;
}

// Ends with either connector_ or connectionError_ set, unless it was overtaken. Failures derived
// from std::exception are turned into text here, so the callers that share this future get a plain
// false.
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
    // Checked before anything is stored: a connection that arrives late for an old mount must not
    // become the connector of the new one.
    if (!self || generation != connection_) {
        co_return false;
    }
    if (service) {
        // The library id is kept beside the connector because search, tag and author requests pass
        // it on to stay within the mounted library. Other kinds of mount have none.
        setConnector(service, mount.isBookServer() ? BookServerService::libraryIdOfPath(mount.libraryPath) : std::nullopt);
    } else {
        connectionError_ = failure.value_or(S::current().connnectFailed());
    }
    isConnecting_ = false;
    emit changed();
    co_return connector_ != nullptr;
}

// Starts no connection of its own. It answers at once when the connector is there, waits when
// connectToMount has an attempt under way, and gives false for any mount other than the current
// one.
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
    // A copy, because disconnect may reset pendingConnection_ while this coroutine waits on it.
    const SharedFuture<bool> pending = *pendingConnection_;
    const bool connected = co_await pending;
    co_return self && generation == connection_ && connected && connector_ != nullptr;
}

void StreamBookController::onClose()
{
    ++connection_;
    cancelAllMetadataRequests(QStringLiteral("controller_closed"));
    metadataQueueTimer_.stop();
    progressTimer_.stop();
    // The timer that would have sent this progress has just been stopped, so it is sent now.
    if (pendingProgress_) {
        launchDetached(flushPendingKomgaReadProgress(), QStringLiteral("Book server progress"));
    }
}

std::shared_ptr<StreamCacheService> StreamBookController::getStreamCacheService()
{
    if (!mount_ || documentsPath_.isEmpty()) {
        return nullptr;
    }
    // A cache is reused within one connection, with its size limit set again in case the mount's
    // setting has changed. After a reconnect the number differs and a new cache is built around
    // the new connector.
    if (streamCache_ && streamCacheConnection_ == connection_) {
        streamCache_->setMaxSizeMb(mount_->streamCacheSize);
        return streamCache_;
    }
    // The callbacks look the speech session up each time they are called, since a session can
    // start or end during the life of the cache.
    StreamCacheService::ReadAloud readAloud;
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
    if (pendingProgress_) {
        launchDetached(flushPendingKomgaReadProgress(), QStringLiteral("Book server progress"));
    }
    progressTimer_.stop();
    metadataQueueTimer_.stop();
    cancelAllMetadataRequests(QStringLiteral("disconnect"));
    visibleRequests_.clear();
    metadataService_.reset();
    // Suspended coroutines still hold the old number and return without writing into the state
    // cleared below.
    ++connection_;
    resetScanState();
    ++listingGeneration_;
    // With no pending attempt left, ensureMountConnected answers false instead of waiting for a
    // connection that has been given up.
    pendingConnection_.reset();
    isConnecting_ = false;
    connectionError_.reset();
    connector_.reset();
    connectorLibraryId_.reset();
    streamCache_.reset();
    mount_.reset();
    currentPath_ = QStringLiteral("/");
    pathStack_.clear();
    scrollOffsets_.clear();
    pendingScrollOffset_.reset();
    isNavigating_ = false;
    files_.clear();
    komgaSeries_.clear();
    recentStreamBooks_.clear();
    library_.clearRows();
    coverPaths_.clear();
    missingCovers_.clear();
    metadataFailures_.clear();
    resetStreamLoadState();
    errorMessage_.reset();
    isLoading_ = false;
    emit changed();
}

QCoro::Task<> StreamBookController::loadFlatRows()
{
    if (mount_) {
        co_await loadFlatFileList(*mount_);
    }
}

// Returns a copy, so the caller's file outlives the next listing, which replaces files_. Nothing
// is returned for a path that is not on the current page.
std::optional<CloudFileInfo> StreamBookController::getCurrentFileSnapshot(const QString& path) const
{
    for (const CloudFileInfo& file : files_) {
        if (file.path == path) {
            return file;
        }
    }
    return std::nullopt;
}

// The answer tells whether the entry was on the page, read from the change in the list's length.
bool StreamBookController::forgetEntry(const QString& remotePath)
{
    const qsizetype before = files_.size();
    forgetListedPaths([&](const CloudFileInfo& e) { return e.path == remotePath; });
    return files_.size() != before;
}

void StreamBookController::forgetListedPaths(const std::function<bool(const CloudFileInfo&)>& gone)
{
    // A sort that is waiting for its settings was started for the longer list; the new number
    // makes it give up.
    ++listingGeneration_;
    if (files_.removeIf(gone) > 0) {
        emit changed();
    }
    komgaSeries_.removeIf(gone);
}

QCoro::Task<QList<CloudFileInfo>> StreamBookController::listCurrentPathFiles()
{
    // The local shared pointer keeps the service alive across the awaits when disconnect drops
    // connector_. The raw server pointer below depends on it.
    const std::shared_ptr<CloudInterface> connector = connector_;
    const QString path = currentPath_;
    QList<CloudFileInfo> entries;
    if (!connector) {
        co_return entries;
    }
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    // The shape of the virtual path decides what is asked for: a library path lists its series, a
    // series path its books, and anything else goes to the general listFiles with the path as it
    // stands.
    const QString virtualPath = server ? normalizeKomgaVirtualPath(path) : path;
    if (server && isKomgaLibraryPath(virtualPath)) {
        const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
        QString sort = BookServerService::defaultSeriesSort();
        if (global.method() == QLatin1String("readTime")) {
            // The server does this ordering, so progress still held back here has to reach it
            // first. Otherwise a series just read would come back in its old place.
            co_await flushPendingKomgaReadProgress();
            sort = QStringLiteral("readDate,") + (global.ascending() ? QStringLiteral("asc") : QStringLiteral("desc"));
        }
        entries = co_await server->listSeries(komgaLibraryIdFromPath(virtualPath), komgaReadStatusFilter_, sort,
                                              komgaTagFilter_, {});
    } else if (server && isKomgaSeriesPath(virtualPath)) {
        entries = co_await server->listBooks(komgaSeriesIdFromPath(virtualPath), komgaReadStatusFilter_, komgaTagFilter_, {});
    } else {
        entries = co_await connector->listFiles(path);
    }
    co_return entries;
}

// Takes over a fetched listing in a fixed order: cancel, filter, store, read the stored rows,
// sort. It gives false when the connection changed meanwhile or when its sort was overtaken.
QCoro::Task<bool> StreamBookController::applyCurrentPathFiles(QList<CloudFileInfo> entries, bool preserveVisibleLoads)
{
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    // Done before files_ is replaced, since the waiting requests were made for the old list. The
    // flag lets requests from tiles on screen survive a reload of the same folder.
    cancelAllMetadataRequests(QStringLiteral("path_changed"), preserveVisibleLoads);
    beginImageFolderListing();
    QList<CloudFileInfo> shown;
    QList<CloudFileInfo> series;
    // A book server's library page shows series and nothing else, so other kinds of entry are
    // dropped there. Elsewhere folders and supported book files are kept.
    const bool seriesPath = isKomgaMount() && isKomgaLibraryPath(normalizeKomgaVirtualPath(currentPath_));
    for (const CloudFileInfo& entry : entries) {
        if (isHidden(entry.name)) {
            continue;
        }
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
    ++listingGeneration_;
    komgaSeries_ = series;
    // The view draws the series as the library's tiles.
    files_ = seriesPath ? series : shown;
    // The order as delivered is recorded before any sorting, because sortCurrentFiles needs it to
    // put a catalogue back into its own order.
    listedOrder_.clear();
    for (const CloudFileInfo& entry : files_) {
        listedOrder_.append(entry.path);
    }
    // Storing a listing also deletes rows of files that are absent from it. That conclusion is
    // drawn for file trees alone, not for catalogues or book servers.
    if (!seriesPath && isFileSystemMount()) {
        co_await persistCurrentDirectoryBooks();
        if (!self || generation != connection_) {
            co_return false;
        }
    }
    // Comes after the rows were stored, so new placeholders are loaded too, and before the sort,
    // because sorting by reading time looks at the cached rows.
    co_await loadCachedMetadataForFiles(files_);
    if (!self || generation != connection_) {
        co_return false;
    }
    const bool sorted = co_await sortCurrentFiles();
    if (sorted && !seriesPath) {
        prepareImageFolderComicAutoAnalyze();
        startImageFolderComicAutoAnalyzeForCurrentList();
    }
    co_return sorted;
}

// Brings the stored rows in step with the folder on screen: listed files are inserted as
// placeholders with the time they were seen, then stored books that were directly in this folder
// but are no longer listed are deleted.
QCoro::Task<> StreamBookController::persistCurrentDirectoryBooks()
{
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    const std::optional<qint64> mountId = mount_ ? mount_->numericId() : std::nullopt;
    if (!mountId) {
        co_return;
    }
    const QString folder = normalizedDirectoryPath(currentPath_);
    QSet<QString> listed;
    QList<QVariantMap> rows;
    const QString seenAt = QDateTime::currentDateTime().toString(Qt::ISODate);
    for (const CloudFileInfo& entry : files_) {
        // Folders get no row but are noted as listed, so a stored row with a folder's path is not
        // taken for vanished.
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
    const SqlRows stored = co_await DatabaseControllerStreamLibraryOperations::queryStreamBooksByPathPrefix(*mountId, folder);
    if (!self || generation != connection_) {
        co_return;
    }
    // The prefix query also returns deeper books. With the folder "/a/", an unlisted "/a/x.epub"
    // has vanished, while "/a/b/y.epub" has the parent "/a/b/" and is left alone.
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

// Lists the current folder again and reports failure through errorMessage_ and a false result; a
// caller that passes rethrow gets the exception as well.
QCoro::Task<bool> StreamBookController::loadFileList(bool showLoading, bool rethrow)
{
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    if (showLoading) {
        isLoading_ = true;
    }
    errorMessage_.reset();
    emit changed();
    bool listed = false;
    std::exception_ptr failure;
    try {
        QList<CloudFileInfo> entries = co_await listCurrentPathFiles();
        if (!self || generation != connection_) {
            co_return false;
        }
        // A silent reload of the same folder keeps what its tiles on screen asked for.
        listed = co_await applyCurrentPathFiles(std::move(entries), !showLoading);
        if (!self || generation != connection_) {
            co_return false;
        }
    } catch (const std::exception& error) {
        // An error from a connection that has been given up says nothing about the current page
        // and is dropped.
        if (!self || generation != connection_) {
            co_return false;
        }
        // A failed listing is no empty folder: the page shows why, with Retry.
        errorMessage_ = listingFailureText(currentPath_, error);
        // Kept until the loading flag is cleared and changed() is out, so the page is up to date
        // before a rethrow.
        failure = std::current_exception();
    }
    isLoading_ = false;
    emit changed();
    if (failure && rethrow) {
        std::rethrow_exception(failure);
    }
    co_return listed;
}

// Makes the folder current, lists it and takes the step back when that fails. False means the
// folder was not entered or the connection changed on the way.
QCoro::Task<bool> StreamBookController::enterFolder(QString path, std::optional<double> scrollOffset)
{
    // A second tap during a running navigation is swallowed and counted as handled; otherwise it
    // would push the half-entered folder onto the stack.
    if (isNavigating_) {
        co_return true;
    }
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    isNavigating_ = true;
    if (scrollOffset) {
        scrollOffsets_.insert(currentPath_, *scrollOffset);
    }
    // The path changes before the request because listCurrentPathFiles reads currentPath_. The
    // pushed entry is what a failure returns to.
    pathStack_.append(currentPath_);
    currentPath_ = path;
    pendingScrollOffset_.reset();
    // The path stays entered though nothing is listed yet; loadFileList reads currentPath_ when it
    // next runs.
    if (!connector_) {
        isNavigating_ = false;
        co_return true;
    }
    // Kept for the failure case: applyCurrentPathFiles can replace files_ and still fail in a
    // later step.
    const QList<CloudFileInfo> previous = files_;
    isLoading_ = true;
    errorMessage_.reset();
    emit changed();
    std::exception_ptr failure;
    try {
        QList<CloudFileInfo> entries = co_await listCurrentPathFiles();
        if (self && generation == connection_) {
            co_await applyCurrentPathFiles(std::move(entries));
        }
    } catch (...) {
        // Stored instead of handled here, because C++ allows no co_await inside a catch block and
        // the recovery below has to await.
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    // connectToMount and disconnect clear isNavigating_ themselves. It may already belong to a
    // navigation in the new connection, so this call leaves it alone.
    if (generation != connection_) {
        co_return false;
    }
    if (!failure) {
        isLoading_ = false;
        isNavigating_ = false;
        emit changed();
        co_return true;
    }
    // The folder where the tap happened is current again.
    currentPath_ = pathStack_.isEmpty() ? startPathOf(*mount_) : pathStack_.takeLast();
    QString reason;
    try {
        std::rethrow_exception(failure);
    } catch (const CloudHttpError& error) {
        reason = error.message();
    } catch (const std::exception& error) {
        reason = streamErrorWords(error);
    }
    // "Not found" is treated as proof that the folder is gone: its stored contents are deleted and
    // the parent is listed again. With other errors the folder may still exist, so the previous
    // list returns with a message.
    const bool gone = cloudErrorKind(failure) == CloudErrorKind::notFound;
    if (gone && mount_) {
        // A copy, since mount_ can be replaced or reset while the deletion is awaited.
        const CloudMount mount = *mount_;
        try {
            co_await deleteStreamFolderAndContents(path, mount);
            if (self && generation == connection_) {
                co_await loadFileList(true);
            }
        } catch (...) {
            if (self) {
                isNavigating_ = false;
            }
            throw;
        }
    } else {
        errorMessage_ = S::current().couldNotListFolder() + path + QStringLiteral(": ") + reason;
        files_ = previous;
        komgaSeries_.clear();
        isLoading_ = false;
        emit changed();
    }
    if (self) {
        isNavigating_ = false;
    }
    co_return false;
}

QCoro::Task<> StreamBookController::goBack(double scrollOffset)
{
    if (isNavigating_ || pathStack_.isEmpty()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    isNavigating_ = true;
    // Offsets are kept per path. If "/" was left at 120 and "/a/" is now at 300, 300 is stored for
    // "/a/" and 120 becomes the pending offset for "/"; a folder without a stored offset starts at
    // 0.
    scrollOffsets_.insert(currentPath_, scrollOffset);
    currentPath_ = pathStack_.takeLast();
    pendingScrollOffset_ = scrollOffsets_.value(currentPath_, 0.0);
    try {
        co_await loadFileList(true);
    } catch (...) {
        if (self) {
            isNavigating_ = false;
        }
        throw;
    }
    if (self) {
        isNavigating_ = false;
    }
}

QCoro::Task<> StreamBookController::refreshFileList()
{
    if (!mount_) {
        co_return;
    }
    // A flat library is refreshed from its stored rows without asking the server; other views
    // fetch their listing again.
    if (hasFlatCachedContent()) {
        // The controller may go while the rows load (the app closing under a series mark).
        QPointer<StreamBookController> self(this);
        co_await loadFlatRows();
        if (self) {
            emit changed();
        }
        co_return;
    }
    forgetImageFolderAnalyses();
    co_await loadFileList(true);
}

// Puts files_ in order and says whether it did. It sends no signal itself: loadFileList,
// enterFolder and applySortSettings emit changed() after it.
QCoro::Task<bool> StreamBookController::sortCurrentFiles()
{
    QPointer<StreamBookController> self(this);
    const int connection = connection_;
    // Taking a new number makes a sort that started earlier and is still waiting give up, so the
    // last one asked for decides the order.
    const int listing = ++listingGeneration_;
    const QString path = currentPath_;
    const StreamFolderSortSettings::State state = co_await folderSortSettings().read();
    // Gone, or moved to another folder, mount or listing while the setting was read.
    if (!self || connection != connection_ || path != currentPath_ || listing != listingGeneration_) {
        co_return false;
    }
    if (isKomgaSeriesView()) {
        // A library's series follow the global sort; by reading time the server's order.
        const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
        if (!self || connection != connection_ || path != currentPath_ || listing != listingGeneration_) {
            co_return false;
        }
        sortKomgaSeriesList(files_, global.method(), global.ascending());
        // komgaSeries_ mirrors the series on screen, so it takes over the new order as well.
        komgaSeries_ = files_;
        co_return true;
    }
    if (isOpdsMount() && state.useGlobal) {
        // A catalogue means its order (newest first, a series in reading order): it gives
        // way only to a sort picked for this folder.
        QHash<QString, qsizetype> position;
        for (qsizetype i = 0; i < listedOrder_.size(); ++i) {
            position.insert(listedOrder_[i], i);
        }
        // Files missing from the recorded order get position.size(), which puts them at the end in
        // the order they already had.
        std::stable_sort(files_.begin(), files_.end(), [&position](const CloudFileInfo& a, const CloudFileInfo& b) {
            return position.value(a.path, position.size()) < position.value(b.path, position.size());
        });
        co_return true;
    }
    // Filled just for this sort method. A file without a cached row gets no entry and counts as 0
    // in sortFiles, the same as a damaged time.
    QHash<QString, qint64> readTimes;
    if (state.method == QLatin1String("readTime")) {
        for (const CloudFileInfo& entry : files_) {
            if (const auto row = getCachedMetadata(bookKey(entry.path))) {
                readTimes.insert(entry.path, readTimeKey(row->lastTime));
            }
        }
    }
    files_ = sortFiles(files_, state.method, state.ascending, readTimes);
    co_return true;
}

QCoro::Task<> StreamBookController::applySortSettings()
{
    if (isKomgaMount() && isKomgaLibraryPath(normalizeKomgaVirtualPath(currentPath_))) {
        // The server sorts its series by read date; by name they sort here.
        const StreamSortSetting global = co_await StreamSortStore::readGlobal(MainController::cachedPrefs());
        if (global.method() == QLatin1String("readTime")) {
            // This order has to come from the server, so the listing is fetched again.
            // loadFileList emits changed(), which is why the method can return here.
            co_await loadFileList(false);
            co_return;
        }
    }
    // Awaited into a local: g++ 12 resumes a dead frame after a co_await in a condition.
    const bool sorted = co_await sortCurrentFiles();
    if (sorted) {
        emit changed();
    }
}

QCoro::Task<> StreamBookController::refreshSortSettingsAfterSync()
{
    if (!mount_) {
        co_return;
    }
    ++sortSettingsRevision_;
    // Sent here as well, since applySortSettings stays silent when its sort is overtaken.
    emit changed();
    co_await applySortSettings();
}

QList<CloudFileInfo> StreamBookController::sortFiles(QList<CloudFileInfo> entries, const QString& method,
                                                     bool ascending, const QHash<QString, qint64>& readTimes)
{
    const NaturalSort::Comparator byName = NaturalSort::pinyinComparator();
    auto compareBy = [&](const CloudFileInfo& a, const CloudFileInfo& b) -> int {
        // Compares instead of subtracting, because the difference of two 64-bit sizes or times may
        // not fit the int that is returned.
        auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
        if (method == QLatin1String("size")) {
            return order(a.size, b.size);
        }
        if (method == QLatin1String("modifiedTime")) {
            return order(a.modifiedTime.toMSecsSinceEpoch(), b.modifiedTime.toMSecsSinceEpoch());
        }
        if (method == QLatin1String("readTime")) {
            return order(readTimes.value(a.path, 0), readTimes.value(b.path, 0));
        }
        // Serves "name" and any method not matched above.
        return byName(a.name, b.name);
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const CloudFileInfo& a, const CloudFileInfo& b) {
        // Folders come first in both directions, which is why this test stands before the
        // direction is applied.
        if (a.isFolder != b.isFolder) {
            return a.isFolder;
        }
        int result = compareBy(a, b);
        // Equal values fall back to the name and then to the path, so the result does not depend
        // on the order of delivery. The direction covers the fallbacks too: b and a of size 5 and
        // c of size 9 sort as a, b, c ascending and c, b, a descending.
        if (result == 0 && method != QLatin1String("name")) {
            result = byName(a.name, b.name);
        }
        if (result == 0) {
            result = QString::compare(a.path, b.path);
        }
        // Both directions use a strict comparison. Negating the ascending result instead would
        // place an item before its equal and break the ordering that std::stable_sort requires.
        return ascending ? result < 0 : result > 0;
    });
    return entries;
}

// No value means that the place on screen has no sort of its own: no mount, a flat library, a book
// server, or the root of anything but a catalogue.
std::optional<QString> StreamBookController::folderSortId() const
{
    // A catalogue's root has a sort of its own too: the global one would re-sort its feeds.
    if (!mount_ || (pathStack_.isEmpty() && !isOpdsMount()) || isFlatMode() || isKomgaMount()) {
        return std::nullopt;
    }
    return folderSortIdOf(*mount_, currentPath_);
}

QString StreamBookController::folderSortIdOf(const CloudMount& mount, const QString& path)
{
    // A stable id keeps a folder's sort when the server's address changes.
    const QString folder = normalizedDirectoryPath(path);
    // With a stable id the address and account stay out of the result. The library is part of it,
    // so equal folder paths in two libraries of one server keep separate sorts.
    if (mount.stableId && !mount.stableId->isEmpty()) {
        const QString library = mount.libraryStableId.isEmpty() ? mount.libraryPath : mount.libraryStableId;
        return StreamBook::generateUniqueId(*mount.stableId + QLatin1Char('|') + library, folder, QString());
    }
    return legacyFolderSortIdOf(mount, path);
}

QString StreamBookController::legacyFolderSortIdOf(const CloudMount& mount, const QString& path)
{
    // Built from address, folder and account, so it changes with the address. The folder is
    // normalized first, which makes "/a" and "/a/" one folder.
    return StreamBook::generateUniqueId(mount.identityUrl(), normalizedDirectoryPath(path), mount.identityAccount());
}

qint64 StreamBookController::lastTimeKey(const QString& lastTime)
{
    return readTimeKey(lastTime);
}

std::optional<QString> StreamBookController::legacyFolderSortId() const
{
    // Follows the conditions of folderSortId, which has a value only while a mount is set; that is
    // what allows reading *mount_ below.
    if (!folderSortId()) {
        return std::nullopt;
    }
    return legacyFolderSortIdOf(*mount_, currentPath_);
}

StreamFolderSortSettings StreamBookController::folderSortSettings() const
{
    // Made anew for the path that is current at the call, so a caller that awaits read() has to
    // check afterwards that the path is still the same.
    return StreamFolderSortSettings(folderSortId(), legacyFolderSortId(),
                                    mount_ && mount_->type == QLatin1String("local_folder"));
}

QCoro::Task<bool> StreamBookController::checkAndHandleMissingFolder(QString path)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!mount_ || !connector) {
        co_return false;
    }
    QPointer<StreamBookController> self(this);
    // The deletion must concern the mount that was asked, even when another one has been opened by
    // the time the answer comes.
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

// Reads the recently read books of the mount, caches their rows and asks for covers still missing.
// refreshSortOrder also puts the folder in order again, for when a reading time may have changed.
QCoro::Task<> StreamBookController::loadRecentStreamBooks(bool refreshSortOrder)
{
    QPointer<StreamBookController> self(this);
    const int generation = connection_;
    const std::optional<qint64> mountId = mount_ ? mount_->numericId() : std::nullopt;
    if (!mountId) {
        co_return;
    }
    const SqlRows rows = co_await DatabaseControllerStreamLibraryOperations::queryRecentStreamBooks(*mountId);
    if (!self || generation != connection_) {
        co_return;
    }
    QList<StreamBook> recent;
    for (const SqlRow& row : rows) {
        recent.append(StreamBook::fromMap(row));
    }
    // Newest first; a time that can't be read counts as 0 and ends up last.
    std::stable_sort(recent.begin(), recent.end(), [](const StreamBook& a, const StreamBook& b) {
        return readTimeKey(a.lastTime) > readTimeKey(b.lastTime);
    });
    recentStreamBooks_ = recent;
    for (const StreamBook& book : recent) {
        library_.putRow(book);
    }
    bool resorted = false;
    if (refreshSortOrder) {
        const StreamFolderSortSettings::State state = co_await folderSortSettings().read();
        if (!self || generation != connection_) {
            co_return;
        }
        // Only an order by reading time can be affected by new reading times. applySortSettings
        // does its own signalling, so the plain changed() below is left out.
        if (state.method == QLatin1String("readTime")) {
            co_await applySortSettings();
            resorted = true;
        }
    }
    if (!self || generation != connection_) {
        co_return;
    }
    if (!resorted) {
        emit changed();
    }
    // The covers still missing are asked for; the queue fetches only the cover of a ready row.
    static const QStringList textTypes{"txt", "md", "markdown"};
    // Image-folder comics, plain text files and books that already have a cover are passed over.
    for (const StreamBook& book : recent) {
        if (isImageFolderComicBook(book) || textTypes.contains(book.type.toLower()) || getCoverPath(book.uniqueId)) {
            continue;
        }
        missingCovers_.insert(book.uniqueId);
        CloudFileInfo entry;
        // Rebuilds a file name from title and type, so that a row can be queued even when the
        // server gives no details: "Dune" with type "epub" becomes "Dune.epub".
        entry.name = book.name + QLatin1Char('.') + book.type;
        entry.path = book.remotePath;
        entry.size = book.fileSize >= 1 ? book.fileSize : 0;
        if (const std::shared_ptr<CloudInterface> connector = connector_) {
            // Caught inside the loop, so that one failed lookup does not keep the other books from
            // their covers.
            try {
                const QString built = entry.name;
                entry = co_await connector->getFileInfo(book.remotePath);
                // A server answer without a name (a bare size and time) keeps the row's:
                // the scan takes the book's name and type from it.
                if (dynamic_cast<OpdsService*>(connector.get()) || entry.name.isEmpty()) {
                    entry.name = built;
                }
                if (entry.path.isEmpty()) {
                    entry.path = book.remotePath;
                }
            } catch (const std::exception&) {
                // the built entry stands in (also when the server has none)
            }
            if (!self || generation != connection_) {
                co_return;
            }
        }
        // mount_ can be read here because an unchanged connection_ means that neither disconnect
        // nor a new connect has run since the check at the top.
        requestMetadataLoad(book.uniqueId, entry, *mount_);
    }
}

// Takes a book off the recent list without deleting its row: lastTime is overwritten and the list
// is read again.
QCoro::Task<> StreamBookController::deleteRecentReadBook(StreamBook book)
{
    QPointer<StreamBookController> self(this);
    QVariantMap fields{{QStringLiteral("lastTime"), QStringLiteral("000000")}};
    // A row without a database id has nothing to update there; the cached copy below is changed
    // either way.
    if (book.streamBookId) {
        co_await library_.updateStreamBook(*book.streamBookId, fields);
    }
    if (!self) {
        co_return;
    }
    library_.refreshCachedBookField(book.uniqueId, fields);
    co_await loadRecentStreamBooks(true);
}

QString StreamBookController::bookKey(const QString& remotePath) const
{
    // The key depends on address, path and account, so one file seen through two accounts has two
    // rows. Without a mount it is empty.
    return mount_ ? StreamBook::generateUniqueId(mount_->identityUrl(), remotePath, mount_->identityAccount()) : QString();
}

std::optional<QString> StreamBookController::getFolderCoverPath(const QString& key) const
{
    // The prefix keeps folder covers apart from other keys in the same map.
    const auto it = coverPaths_.constFind(QStringLiteral("folder|") + key);
    return it == coverPaths_.cend() ? std::nullopt : *it;
}

QString StreamBookController::getExtension(const QString& fileName)
{
    // Keeps the dot and takes the last one: "Book.EPUB" gives ".epub", "a.tar.gz" gives ".gz", and
    // a name without a dot gives an empty string.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot).toLower();
}

QString StreamBookController::getFileNameWithoutExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot in first place is part of the name, so ".notes" stays whole, while "a.tar.gz" becomes
    // "a.tar".
    return dot <= 0 ? fileName : fileName.left(dot);
}

QString StreamBookController::getFolderName(const QString& remotePath, const QString& listedName)
{
    const QString listed = QString(listedName).remove(QLatin1Char('/')).trimmed();
    QString path = remotePath;
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    // The path counts for more than the listed name: "/Comics/One/" gives "One". For "/" the last
    // part is empty, so the listed name stands in, or the path itself when that is empty too.
    const QString last = path.section(QLatin1Char('/'), -1);
    if (!last.isEmpty() && last != QLatin1String(".")) {
        return last;
    }
    return listed.isEmpty() ? remotePath : listed;
}

StreamBook StreamBookController::createPlaceholderStreamBook(const CloudFileInfo& file, const QString& key)
{
    StreamBook book;
    book.uniqueId = key;
    book.remotePath = file.path;
    book.fileSize = file.size;
    // mid(1) drops the dot that getExtension keeps, so ".epub" is stored as "epub"; a file without
    // an extension gets an empty type.
    book.type = file.isFolder ? QString() : getExtension(file.name).mid(1);
    // The server's title goes before the listed title, and the file or folder name is the last
    // resort. Author and description follow the same preference but may stay empty.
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
        // The page is stored as text, with the word "null" when the server has no page for the
        // book.
        book.lastRead = file.readPage ? QString::number(*file.readPage) : QStringLiteral("null");
        // For a book server's entry the md5 field holds the server's record, not a checksum, so
        // code that reads the field has to know where the row came from.
        book.md5 = komgaServerMetadata(file);
    }
    book.joinTime = StreamBook::joinStamp(QDateTime::currentDateTime());
    return book;
}

bool StreamBookController::isFileTreeType(const QString& type)
{
    // Being in this list has a consequence: applyCurrentPathFiles deletes stored rows of files
    // missing from such a mount's listing. A type that is not named here is treated as no file
    // tree.
    static const QStringList fileTrees = {"webdav", "cloudreve", "smb", "ftp", "baidu_netdisk", "onedrive", "dropbox",
                                          "local_folder"};
    return fileTrees.contains(type);
}

bool StreamBookController::isFileSystemMount() const
{
    return mount_ && isFileTreeType(mount_->type);
}

void StreamBookController::setConnector(std::shared_ptr<CloudInterface> connector, std::optional<QString> libraryId)
{
    // Requests made through another connector would bring results from the old one, so they are
    // cancelled before the swap.
    if (connector_ && connector_ != connector) {
        cancelAllMetadataRequests(QStringLiteral("mount_changed"));
    }
    connector_ = std::move(connector);
    connectorLibraryId_ = std::move(libraryId);
    metadataService_ = connector_ ? std::make_shared<StreamMetadataService>(connector_, false) : nullptr;
    // The cache downloads through the connector: the next caller gets one made with this one.
    streamCache_.reset();
}

QCoro::Task<QList<CloudFileInfo>> StreamBookController::searchCatalogue(QString text)
{
    // The connector is held for the whole search: a disconnect meanwhile drops only ours.
    const std::shared_ptr<CloudInterface> connector = connector_;
    const std::optional<QString> libraryId = connectorLibraryId_;
    QList<CloudFileInfo> found;
    // A null connector makes both casts null, so a search without a connection gives an empty
    // list. The same holds for mounts that are neither a book server nor a catalogue.
    try {
        if (auto* server = dynamic_cast<BookServerService*>(connector.get())) {
            found = co_await server->searchFilesInLibrary(text, libraryId);
        } else if (auto* opds = dynamic_cast<OpdsService*>(connector.get())) {
            found = co_await opds->searchFiles(text);
        }
    } catch (const std::exception&) {
        found.clear(); // a failed search shows no results
    }
    co_return found;
}


bool StreamBookController::isImageFolderComicBook(const StreamBook& book)
{
    // Both parts are needed: the type alone says that the book is a folder, the mode that its
    // images are read as a comic.
    return book.type == QLatin1String("folder") && book.openMode == QLatin1String("comic");
}

QCoro::Task<QStringList> StreamBookController::loadKomgaTags()
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    QStringList tags;
    if (auto* server = dynamic_cast<BookServerService*>(connector.get())) {
        try {
            tags = co_await server->listTags();
        } catch (const std::exception&) {
            tags.clear(); // the tag page shows none
        }
    }
    co_return tags;
}

QCoro::Task<QList<CloudFileInfo>> StreamBookController::loadKomgaTagBooks(QString tagName)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    QList<CloudFileInfo> books;
    if (auto* server = dynamic_cast<BookServerService*>(connector.get())) {
        const QStringList tags{tagName};
        QPointer<StreamBookController> self(this);
        // A failure here reaches the caller, unlike in loadKomgaTags, which turns it into an empty
        // list.
        books = co_await server->listBooksByTags(connectorLibraryId_, tags, {});
        if (self) {
            // Awaited before the books are returned, so their stored rows are cached by the time
            // the caller shows them.
            co_await loadCachedMetadataForFiles(books);
        }
    }
    co_return books;
}

QCoro::Task<QList<CloudFileInfo>> StreamBookController::loadKomgaTagSeries(QString tagName)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    QList<CloudFileInfo> series;
    if (auto* server = dynamic_cast<BookServerService*>(connector.get())) {
        const QStringList tags{tagName};
        // Asked without a read-status filter and in the default order, so the filter and sort of
        // the library page have no influence here.
        series = co_await server->listSeries(connectorLibraryId_, {}, BookServerService::defaultSeriesSort(), tags, {});
    }
    co_return series;
}

QCoro::Task<StreamBookController::AuthorItems> StreamBookController::loadKomgaAuthorItems(QString author, bool groupSeries)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    auto* server = dynamic_cast<BookServerService*>(connector.get());
    if (!server) {
        // Without a book server this throws, where the tag loaders return an empty list, so the
        // caller has to be ready for an exception.
        throw StateError(QStringLiteral("Komga library is not connected"));
    }
    QPointer<StreamBookController> self(this);
    const BookServerService::AuthorItems items = co_await server->listAuthorItems(author, connectorLibraryId_, groupSeries);
    if (self) {
        co_await loadCachedMetadataForFiles(items.books);
    }
    co_return AuthorItems{items.books, items.items};
}

QCoro::Task<> StreamBookController::loadCachedMetadataForFiles(QList<CloudFileInfo> files)
{
    QPointer<StreamBookController> self(this);
    QStringList keys;
    for (const CloudFileInfo& file : files) {
        // Folders are skipped, and without a mount there are no keys to look up.
        if (!file.isFolder && mount_) {
            keys.append(bookKey(file.path));
        }
    }
    if (keys.isEmpty()) {
        co_return;
    }
    // One query covers the whole listing instead of one per file. Files without a stored row are
    // simply absent from the answer and leave the cache as it was.
    const SqlRows rows = co_await DatabaseControllerStreamLibraryOperations::queryStreamBooksByUniqueIds(keys);
    if (!self) {
        co_return;
    }
    for (const SqlRow& row : rows) {
        library_.putRow(StreamBook::fromMap(row));
    }
}

