#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/home_library_section.h"
#include "app/model/stream_book.h"
#include "app/page_controller/stream_library/stream_book_server.h"
#include "app/page_controller/stream_library/stream_browsing_state.h"
#include "app/page_controller/stream_library/stream_flat_library.h"
#include "app/page_controller/stream_library/stream_folder_covers.h"
#include "app/page_controller/stream_library/stream_image_folders.h"
#include "app/page_controller/stream_library/stream_library_home.h"
#include "app/page_controller/stream_library/stream_library_scan.h"
#include "app/page_controller/stream_library/stream_listing.h"
#include "app/page_controller/stream_library/stream_metadata_loads.h"
#include "app/page_controller/stream_library/stream_metadata_queue.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/stream_folder_sort_settings.h"
#include "app/service/stream_library_service.h"
#include "app/service/stream_reading/stream_metadata_result.h"
#include "platform/cancel_token.h"
#include "platform/serial_chain.h"
#include "platform/shared_future.h"
#include "platform/turn_end_call.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class BookServerService;
class StreamCacheService;
class StreamMetadataService;

// What the mount settings say about scanning one mount's books: how many metadata fetches
// may run at once (multi-threaded scanning, capped at 5), the library's kind ("mixed",
// "comic", "novel", "server") for the open mode of EPUB and MOBI books, and whether the
// file name is the title.
struct StreamMountScanOptions {
    bool multiThreadedScan = false;
    int scanThreadCount = 1;
    QString libraryType = QStringLiteral("mixed");
    bool useFilename = false;
};

// The stream library controller, registered once at start-up: the connection to the
// selected mount (the connector the mount controller connects, `connectToMount`, and the
// stream cache) and the flows that move its parts: listing a folder and moving through
// the tree, the metadata queue, edits and deletions. What the views show lives in the
// parts (`listing`, `browsing`, `folderCovers`, `home`, `bookServer`, `scan` with the full
// scan and its monitor's state, and `flat` with a flat library's index, selection and
// background fill). One generation counter guards every asynchronous step: a newer
// connect or a disconnect makes older work write nothing.
class StreamBookController : public QObject {
    Q_OBJECT
    // The library's parts run on the metadata engine's private steps.
    friend class StreamFolderCovers;
    friend class StreamLibraryHome;
    friend class StreamBookServer;
    friend class StreamImageFolders;
    friend class StreamFlatLibrary;
    friend class StreamFlatFill;
    friend class StreamLibraryScan;

public:
    explicit StreamBookController(QObject* parent = nullptr);
    ~StreamBookController() override;

    // True when connected (also when its listing failed) or when a flat library shows its
    // stored rows; false when it failed with nothing to show or a newer connect or
    // disconnect overtook it.
    virtual QCoro::Task<bool> connectToMount(CloudMount mount);
    // True once the given mount (the selected one) has its connector; waits for a
    // connection still running.
    QCoro::Task<bool> ensureMountConnected(CloudMount mount);
    virtual void disconnect();
    // The end of the controller: nothing started before it writes afterwards.
    void onClose();

    const std::optional<CloudMount>& mount() const { return mount_; }
    // The shown folder's entries, their order and what changed of them (the grids' model).
    StreamListing& listing() { return listing_; }
    const StreamListing& listing() const { return listing_; }
    // The folder shown, the way back and the offsets the folders were left at.
    const StreamBrowsingState& browsing() const { return browsing_; }
    bool isConnecting() const { return isConnecting_; }
    const std::optional<QString>& connectionError() const { return connectionError_; }
    // The books read last and the flat library's home lists.
    StreamLibraryHome& home() { return home_; }
    const StreamLibraryHome& home() const { return home_; }
    int generation() const { return connection_; }
    const QString& documentsPath() const { return documentsPath_; }
    void setDocumentsPath(QString path) { documentsPath_ = std::move(path); }

    // Saves `scrollOffset` for the folder left and lists `path`; on failure the previous
    // folder is current again with the error set, and the answer is false.
    QCoro::Task<bool> enterFolder(QString path, std::optional<double> scrollOffset = std::nullopt);
    // Back to the parent, whose saved offset becomes the pending one.
    QCoro::Task<> goBack(double scrollOffset);
    QCoro::Task<> refreshFileList();
    // Leaves the loading state at once: a listing stops at the network, a connection's
    // late answer is dropped, and the page shows the error state with Retry.
    void cancelLoading();
    // Retry of the error state: connects again when the connection failed (keeping the
    // folder that was shown), runs a flat library's first scan again when it never
    // finished, or lists the folder whose listing failed.
    QCoro::Task<> retry();
    // The folder whose listing failed last, while the error shows.
    const std::optional<QString>& failedFolder() const { return failedFolder_; }
    // Lists the current path again without the loading state (a re-sort the server makes).
    QCoro::Task<bool> reloadFileList();
    std::optional<double> takePendingScrollOffset() { return browsing_.takePendingScrollOffset(); }
    // True, after forgetting what was stored under it, when the folder is gone.
    QCoro::Task<bool> checkAndHandleMissingFolder(QString path);

    // The stream cache of the connected mount: "stream_cache" of the documents folder within
    // the mount's limit, one service per connection (its queue and its open books are
    // shared by every reader of the mount). None while no mount is connected.
    std::shared_ptr<StreamCacheService> getStreamCacheService();

    // The key of a listed entry on the selected mount.
    QString bookKey(const QString& remotePath) const;
    std::optional<StreamBook> getCachedMetadata(const QString& key) const { return library_.row(key); }
    // The stored cover (remembered once looked up); a book that should have one joins the
    // missing-cover set, so its cell asks for the cover even when its row is ready.
    std::optional<QString> getCoverPath(const QString& uniqueId) const;

    bool isFlatMode() const { return mount_ && mount_->flatMode && isFileSystemMount(); }
    // A flat library with books to show while its server cannot be reached.
    bool hasFlatCachedContent() const { return isFlatMode() && (!listing_.entries().isEmpty() || !flat_.seriesRows().isEmpty()); }
    bool isKomgaMount() const { return mount_ && mount_->isBookServer(); }
    bool isOpdsMount() const { return mount_ && mount_->type == QLatin1String("opds"); }
    bool isFileSystemMount() const;
    // The mount types whose libraries are folder trees; the others are catalogue servers.
    static bool isFileTreeType(const QString& type);
    // ".epub" of "Book.EPUB": from the last dot, lower-cased; empty without a dot.
    static QString getExtension(const QString& fileName);
    // "a.b" of "a.b.cbz"; the name itself without a dot or when its only dot leads.
    static QString getFileNameWithoutExtension(const QString& fileName);
    // The shown name of an image folder: the path's last segment, else the listed name
    // (slashes removed), else the path.
    static QString getFolderName(const QString& remotePath, const QString& listedName);
    // A file-tree mount with its connector: its files can be deleted on the server.
    bool canDeleteMountedFiles() const { return isFileSystemMount() && connector_ != nullptr; }
    // A mount used as a library only (library mode on, streaming off): its books are
    // read from their downloaded copies and nothing is fetched for the tiles.
    bool isLibraryOnlyMode() const
    {
        return mount_ && mount_->type != QLatin1String("local_folder") && mount_->type != QLatin1String("opds") &&
               mount_->libraryMode && !mount_->streamEnabled;
    }
    // Open at once on a tap (with "singleClickDirectRead" on): a folder, a file with one
    // open mode, or a library whose type decides the mode.
    bool shouldDirectReadStreamFile(const CloudFileInfo& file, bool singleClickDirectRead) const;
    static QStringList getAvailableOpenModes(const QString& fileName);
    // The book's stored mode when the file offers it, else the default of its kind.
    QString defaultOpenModeForStreamFile(const CloudFileInfo& file, const std::optional<StreamBook>& book) const;
    // The listed entry of a stored book, else one made from its row.
    CloudFileInfo cachedStreamFileInfo(const StreamBook& book) const;
    // The server's entry of a stored book; the row's entry when the server cannot be
    // asked; none (and the book forgotten) when a local folder no longer has the file.
    QCoro::Task<std::optional<CloudFileInfo>> resolveStreamFileInfo(StreamBook book);
    // The folder's books and sub-folders, sorted as the folder is, for reading on into
    // the next book. StateError "Cloud service not connected" without a connector.
    QCoro::Task<QList<CloudFileInfo>> loadReadingFolder(CloudMount mount, QString folder);
    // Stamps the book's last reading time ("2024-03-05-09:07:02").
    QCoro::Task<> updateStreamBookLastTime(StreamBook book);
    static QString lastTimeStamp(const QDateTime& time);
    std::optional<StreamBook> getCachedBookByDatabaseId(qint64 streamBookId) const;
    static bool isSupportedBook(const QString& fileName);
    static bool isHidden(const QString& fileName) { return fileName.startsWith(QLatin1Char('.')); }
    // The order of a stored "lastTime"; 0 for never or a damaged one.
    static qint64 lastTimeKey(const QString& lastTime);
    // Slashes only, one at the end (an empty path stays empty).
    static QString normalizedDirectoryPath(QString path);
    // Up to and including the last slash; empty without one.
    static QString parentDirectoryPath(QString path);

    // ---- deleting ------------------------------------------------------------------------
    // Deletes the file or folder on the server, then forgets it here. False when the
    // server still has it (nothing local is touched); StateError "Current mount does not
    // support file deletion" when this mount cannot delete.
    QCoro::Task<bool> deleteMountedBookFile(std::optional<StreamBook> book, CloudFileInfo entry);
    // Forgets a file that is gone: its row, covers, caches and list entries.
    QCoro::Task<> removeMissingStreamFile(std::optional<StreamBook> book, std::optional<CloudFileInfo> entry,
                                          std::optional<CloudMount> mount);
    QCoro::Task<> deleteStreamBookAndCache(StreamBook book);
    // Every stored book of the mount under the folder, with its files, and the folder's
    // cover; the listing forgets the folder.
    QCoro::Task<> deleteStreamFolderAndContents(QString folderPath, CloudMount mount);
    // The same for a folder of the selected mount that stays on the server and in the
    // listing: only what this device keeps of its books goes.
    QCoro::Task<> removeStreamFolderOnlyHere(QString folderPath);
    // The stored books under a folder of the selected mount (the folder question counts them).
    QCoro::Task<int> countStoredBooksUnder(QString folderPath);
    static bool isImageFolderComicBook(const StreamBook& book);
    // A remote book from its listing alone, not stored: the key, the name from the
    // server's or the listed title (else the file name), the extension as its type.
    static StreamBook createPlaceholderStreamBook(const CloudFileInfo& file, const QString& key);

    // The connected store of the selected mount and the library its path binds it to. The
    // mounts hand it over once they connect one (`createCatalogueConnector`); the
    // catalogue calls below reach a book server or an OPDS catalogue through it.
    void setConnector(std::shared_ptr<CloudInterface> connector, std::optional<QString> libraryId = std::nullopt);
    const std::shared_ptr<CloudInterface>& connector() const { return connector_; }
    // The reader of the connected mount's books (not strict), none while none is connected.
    const std::shared_ptr<StreamMetadataService>& metadataService() const { return metadataService_; }
    void setMountScanOptions(StreamMountScanOptions options) { scanOptions_ = std::move(options); }
    const StreamMountScanOptions& mountScanOptions() const { return scanOptions_; }

    // Book server (Komga, Kavita) catalogue: tag names, and the books or series that carry
    // a tag. Each answers nothing while no book server is connected.
    virtual QCoro::Task<QStringList> loadKomgaTags();
    virtual QCoro::Task<QList<CloudFileInfo>> loadKomgaTagBooks(QString tagName);
    virtual QCoro::Task<QList<CloudFileInfo>> loadKomgaTagSeries(QString tagName);
    struct AuthorItems {
        QList<CloudFileInfo> books;
        // The books, or with series grouping each series of two or more of them as one
        // series record (its size the count) at its first book's place.
        QList<CloudFileInfo> entries;
    };
    // A catalogue server's search over the mount's library: series, folders and files.
    // Nothing while no catalogue server is connected, and nothing when the search fails.
    virtual QCoro::Task<QList<CloudFileInfo>> searchCatalogue(QString text);
    // StateError "Komga library is not connected" without a book server.
    virtual QCoro::Task<AuthorItems> loadKomgaAuthorItems(QString author, bool groupSeries);

    // The rows of the mount's books and the menus' actions on them.
    StreamLibraryService& library() { return library_; }
    // The listings forget a file that is gone from the server; true when one held it.
    bool forgetListedEntry(const QString& remotePath) { return forgetEntry(remotePath); }

    // The metadata of the grids' visible cells, held while a grid scrolls fast or a page
    // opened above holds them (see `StreamMetadataLoads`); what goes out joins the
    // metadata queue below.
    void requestMetadataLoad(const QString& key, const CloudFileInfo& file, const CloudMount& mount)
    {
        metadataLoads_.request(key, file, mount);
    }
    void releaseMetadataLoad(const QString& key, const QString& reason)
    {
        metadataLoads_.release(key, reason);
        cancelMetadataLoad(key, reason);
    }
    void onScrollStart() { metadataLoads_.scrollStart(); }
    void onScrollUpdate(double offset) { metadataLoads_.scrollUpdate(offset); }
    void onScrollEnd() { metadataLoads_.scrollEnd(); }
    void cancelTransientLoads(bool keepVisible = false)
    {
        metadataLoads_.cancelTransient(keepVisible);
        cancelAllMetadataRequests(QStringLiteral("page_closed"), keepVisible);
    }
    void resumeVisibleMetadataLoads()
    {
        metadataLoads_.resume();
        scheduleMetadataQueue(defaultMetadataQueueDelayMs);
    }
    StreamMetadataLoads& metadataLoads() { return metadataLoads_; }

    // ---- the metadata queue --------------------------------------------------------------
    // One request per key; the newest visible request is taken first, at most
    // `metadataConcurrency` fetches run at once, and the queue runs on one timer.
    static constexpr int defaultMetadataQueueDelayMs = 350;
    // The request leaves the queue and its fetch (if running) is cancelled with `reason`.
    void cancelMetadataLoad(const QString& key, const QString& reason = QStringLiteral("item_disposed"));
    // Every request and running fetch; a new generation makes their late results stale.
    // With `keepVisible` the visible requests stay recorded, with fresh tokens.
    void cancelAllMetadataRequests(const QString& reason, bool keepVisible = false);
    void scheduleMetadataQueue(int delayMs = defaultMetadataQueueDelayMs);
    // 1, or the mount's scan threads (at most 5) with multi-threaded scanning on.
    int metadataConcurrency() const;
    static int metadataConcurrencyFor(const StreamMountScanOptions& options);
    int metadataInFlight() const { return metadataQueue_.runningCount(); }
    int metadataGeneration() const { return metadataQueue_.generation(); }
    int metadataFetchesStarted() const { return metadataQueue_.fetchesStarted(); }
    // The waiting keys, the one taken next last.
    QStringList queuedMetadataKeys() const;
    bool isCoverMissing(const QString& key) const { return missingCovers_.contains(key); }
    // Why the book's last fetch failed (the server's words), empty when it did not.
    QString metadataFailure(const QString& key) const { return metadataFailures_.value(key); }

    // ---- fetching one book's metadata ----------------------------------------------------
    // One way for every reader of a book's metadata: a visible tile's fetch, a scan's step,
    // a folder's or a book's cover search.
    struct MetadataPasswordResult {
        StreamMetadataResult metadata;
        QString filePassword; // the one that opened the file; empty when none was needed
        bool savedPasswordRejected = false;
    };
    // The kept password first, then (with the password library on for scans) none and the
    // library's passwords; StreamMetadataPasswordException when nothing opens the file.
    QCoro::Task<MetadataPasswordResult> fetchMetadataWithPasswordLibrary(CloudFileInfo file, QString savedPassword,
                                                                         CancelToken token,
                                                                         std::shared_ptr<StreamMetadataService> service = nullptr);
    // The listing of a book server or a catalogue, else the file's own bytes.
    QCoro::Task<StreamMetadataResult> readBookMetadata(CloudFileInfo file, CancelToken token, QString filePassword = {},
                                                       std::shared_ptr<StreamMetadataService> service = nullptr,
                                                       bool reportPasswordRequired = false);
    // The kept password of a book, for PDF, ZIP/CBZ and RAR/CBR files only.
    QCoro::Task<QString> keptFilePassword(CloudFileInfo file, std::optional<StreamBook> existing);
    // The setting "usePasswordLibraryForScan"; off without a settings controller.
    static bool usePasswordLibraryForScan();
    // "comic", "pdf" or "novel"; EPUB and MOBI by the library's kind.
    static QString getDefaultOpenMode(const QString& fileName, const StreamMountScanOptions* options = nullptr,
                                      const CloudFileInfo* file = nullptr, const CloudMount* mount = nullptr);

    // ---- covers --------------------------------------------------------------------------
    struct SavedCover {
        QByteArray bytes;
        QString extension;
        QString path;
    };
    // Stores a fetched cover as "stream_covers/<key>.<ext>" (WebP and AVIF as JPEG 600 px
    // wide); a custom cover is never replaced. With `shouldSave`, a withdrawn request
    // writes nothing.
    QCoro::Task<std::optional<SavedCover>> saveStreamCover(QString key, QByteArray bytes, std::optional<QString> extension,
                                                           bool onlyIfMetadataMissing = false,
                                                           bool preprocessThemeColor = true,
                                                           std::function<bool()> shouldSave = {});
    // The book's cover, fetched when it has none yet.
    QCoro::Task<std::optional<QString>> ensureStreamBookCover(QString key, CloudFileInfo file, CancelToken token = CancelToken(),
                                                              bool preprocessThemeColor = true);
    static QString guessImageExtension(const QByteArray& bytes);

    // ---- metadata of a downloaded or unlocked copy ---------------------------------------
    struct LocalMetadata {
        std::optional<QString> coverPath;
        std::optional<QString> themeColor;
    };
    // Title, author, description and cover read from the book's local copy into its row
    // ("ready"; a locked row keeps its texts). Never fails: a copy that cannot be read
    // leaves the row as it was.
    QCoro::Task<LocalMetadata> extractLocalMetadata(StreamBook book, QString path);
    // After an archive was unlocked: "ready", the empty (or file-named) name, author and
    // description filled unless locked, and the cover saved when the book has none. The
    // row as read again; the book itself when it has no row.
    QCoro::Task<StreamBook> completeUnlockedStreamMetadata(StreamBook book, std::optional<QByteArray> coverBytes,
                                                           std::optional<QString> coverExtension,
                                                           std::optional<QString> title = std::nullopt,
                                                           std::optional<QString> author = std::nullopt,
                                                           std::optional<QString> description = std::nullopt);

    // ---- book servers --------------------------------------------------------------------
    static int komgaReadPercent(const CloudFileInfo& file);
    static QString komgaReadStatus(const CloudFileInfo& file);
    // The JSON text kept in the row's md5 column of a book-server book; none for others.
    static std::optional<QString> komgaServerMetadata(const CloudFileInfo& file);
    static std::optional<QString> komgaBookTypeFromFile(const CloudFileInfo* file);
    static QString normalizeKomgaVirtualPath(const QString& path);
    static bool isKomgaLibraryPath(const QString& path);
    static QString komgaLibraryIdFromPath(const QString& path);
    // A book server's series, filters and reading progress (see `StreamBookServer`).
    StreamBookServer& bookServer() { return bookServer_; }
    const StreamBookServer& bookServer() const { return bookServer_; }


    // Series and progress ------------------------------------------------------------------
    // The server's root ("/" exactly, not normalised) and a library's series list.
    bool isKomgaLibraryRootView() const { return isKomgaMount() && browsing_.currentPath() == QLatin1String("/"); }
    bool isKomgaSeriesView() const { return isKomgaMount() && isKomgaLibraryPath(browsing_.currentPath()); }
    static bool isKomgaSeriesPath(const QString& path) { return !komgaSeriesIdFromPath(path).isEmpty(); }
    // The id after "/series/", empty for any other path.
    static QString komgaSeriesIdFromPath(const QString& path);
    // A book server whose books open as its library says ("server" library type).
    static bool isKomgaFollowCloudLibrary(const CloudMount& mount);
    // The shown title of a server entry: its server title, else its title, else its name.
    static QString komgaEntryTitle(const CloudFileInfo& entry);
    // Deletes each book of a stream series (or of one of its sub-series) on the server, one
    // at a time under the overlay, then the series itself (or dissolves the emptied
    // sub-series) and lists again. Stops at the first book the server keeps, with
    // "Failed to delete series book"; books deleted before it stay deleted.
    QCoro::Task<> deleteSeriesBooks(qint64 seriesId, bool subSeriesOnly, std::optional<qint64> subSeriesId);
    QCoro::Task<> deleteSubSeriesAndBooks(qint64 seriesId, std::optional<qint64> subSeriesId);

    // Folder and book-server series covers (see `StreamFolderCovers`).
    StreamFolderCovers& folderCovers() { return folderCovers_; }
    const StreamFolderCovers& folderCovers() const { return folderCovers_; }
    // The visible tiles' requests go out again (a scroll ended, a page above closed).
    void wakeVisibleStreamLoads();
    // After a sync merged the database: every cover lookup starts again from the rows.
    QCoro::Task<> refreshMountedCoverCaches();
    // The last reason each key's cover or metadata request was cancelled with.
    QString lastCancelReason(const QString& key) const { return cancelReasons_.value(key); }
    // Whether the key's fetch has started and not ended yet.
    bool isMetadataLoadRunning(const QString& key) const { return metadataQueue_.isRunning(key); }

    // Edits of stream books. A row the user edited is locked: fetched metadata keeps off it.
    // Reads the book's metadata again (its fetched covers go, a custom one stays).
    QCoro::Task<> refetchBookMetadata(QString key, CloudFileInfo file, CloudMount mount);
    QCoro::Task<std::optional<StreamBook>> updateBookMetadata(StreamBook book, QString name, QString author,
                                                              QString description);
    // A picked or shown image as the book's own cover, JPEG 600 px wide; "This image cannot
    // be used as a cover" when it does not decode within the pipeline's limits.
    QCoro::Task<> setMountedBookCoverFromImage(StreamBook book, QByteArray bytes);
    // The row and its hash are written first; a failed install puts them back.
    QCoro::Task<> setMountedBookCover(StreamBook book, QByteArray jpegBytes);
    // The custom cover and its hash go; the fetched cover comes back.
    QCoro::Task<> clearMountedBookCover(StreamBook book, CloudFileInfo file);
    // Marks every book of a stream series read or unread, then lists again.
    QCoro::Task<> setSeriesReadStatus(qint64 seriesId, bool read);

    // A flat library's index, its publishing, its background metadata fill, the selection
    // of its books and what the selection does (see `StreamFlatLibrary`).
    StreamFlatLibrary& flat() { return flat_; }
    const StreamFlatLibrary& flat() const { return flat_; }
    // Full scans of the selected mount and what the scan monitor shows of them or of a flat
    // library's fill (see `StreamLibraryScan`).
    StreamLibraryScan& scan() { return scan_; }
    const StreamLibraryScan& scan() const { return scan_; }

    // Image-folder comics: a folder holding enough images directly is one comic (see
    // `StreamImageFolders`).
    StreamImageFolders& imageFolders() { return imageFolders_; }
    const StreamImageFolders& imageFolders() const { return imageFolders_; }

signals:
    // The mount, its connection or its failure to connect changed.
    void connectionChanged();

protected:
    // The entries of the current path: a folder, or a book server's library or series.
    virtual QCoro::Task<QList<CloudFileInfo>> listCurrentPathFiles();
    // A visible cell's request goes out: it joins the metadata queue.
    virtual void loadMetadata(const QString& key, const CloudFileInfo& file, const CloudMount& mount);

private:
    // The entries of a listing's batches so far (`arrived`, with `batch` added) shown in
    // place of the loading state, in the store's order, until the whole listing is in.
    void showArrivingEntries(QList<CloudFileInfo>& arrived, const QList<CloudFileInfo>& batch);
    // Lists the current path into `files`; a failure sets the error and passes on when
    // `rethrow` is set. False when the controller moved on meanwhile.
    QCoro::Task<bool> loadFileList(bool showLoading = true, bool rethrow = false);
    // Requests of the old listing are cancelled; with `preserveVisibleLoads` the visible
    // ones stay recorded.
    QCoro::Task<bool> applyCurrentPathFiles(QList<CloudFileInfo> entries, bool preserveVisibleLoads = false);
    // The folder's rows follow the listing: placeholders for new files, vanished ones
    // deleted with their files.
    QCoro::Task<> persistCurrentDirectoryBooks();
    QCoro::Task<bool> runConnection(CloudMount mount, int generation);
    // connectToMount, with the folders walked before kept when `resumeAt` is given.
    QCoro::Task<bool> connectAndList(CloudMount mount, std::optional<StreamBrowsingState> resumeAt);
    // A fresh cancel for the next listing or connection; cancelLoading fires it.
    CancelToken beginLoad();
    QCoro::Task<> deleteStreamBooksAndCaches(QList<StreamBook> books, bool removeFromFileList, bool emitUpdate);
    // Cover files and cache entries of the keys; a speech session reading one stops first.
    QCoro::Task<> deleteStreamBookFiles(QStringList keys);
    bool forgetListedPaths(const std::function<bool(const CloudFileInfo&)>& gone);
    QString startPathOf(const CloudMount& mount) const;
    // A listed file's row before anything was fetched: status "pending", the library's mode.
    StreamBook placeholderRow(const CloudFileInfo& file) const;
    // A flat library's stored books as its listing.
    QCoro::Task<> loadFlatRows();
    // The row a listed file of the mount gets when an action first needs one.
    std::optional<StreamBook> listedPlaceholder(const QString& key) const;
    // A deleted file or folder leaves the listings; true when one held it.
    bool forgetEntry(const QString& remotePath);

    std::optional<CloudMount> mount_;
    StreamBrowsingState browsing_;
    StreamListing listing_;
    int connection_ = 0;
    QString documentsPath_;
    std::shared_ptr<StreamCacheService> streamCache_;
    int streamCacheConnection_ = -1;
    StreamLibraryService library_;
    mutable QHash<QString, std::optional<QString>> coverPaths_;
    std::shared_ptr<CloudInterface> connector_;
    std::optional<QString> connectorLibraryId_;
    bool isConnecting_ = false;
    std::optional<QString> connectionError_;
    std::optional<SharedFuture<bool>> pendingConnection_;
    CancelToken loadCancel_;
    std::optional<QString> failedFolder_;
    std::optional<QString> enteringFolder_; // an enterFolder's listing under way
    StreamMetadataLoads metadataLoads_;

    // The metadata queue (its book-keeping in `metadataQueue_`).
    using MetadataRequest = StreamMetadataQueue::Request;
    bool shouldSkipMetadataLoad(const QString& key) const;
    void enqueueMetadataRequest(MetadataRequest request);
    void processMetadataQueue();
    void finishMetadataFetch(const MetadataRequest& request, int generation);
    bool isMetadataRequestWanted(const MetadataRequest& request) const;
    static QCoro::Task<> runMetadataFetch(QPointer<StreamBookController> self, MetadataRequest request, int generation);
    QCoro::Task<> fetchMetadata(MetadataRequest request);
    QCoro::Task<> fetchBookServerMetadata(MetadataRequest request, bool coverOnly);
    QCoro::Task<> fetchCatalogueMetadata(MetadataRequest request, bool coverOnly);
    QCoro::Task<StreamMetadataResult> metadataFromCloudFile(CloudFileInfo file, CancelToken token);
    QCoro::Task<StreamBook> saveScrapedStreamBook(StreamBook book, StreamMetadataResult metadata);
    QCoro::Task<> cacheMetadataFailure(MetadataRequest request, QString reason);
    // What a fetch's failure leaves: nothing for a cancellation or an unwanted request, the
    // missing-cover mark dropped for a cover-only fetch, else the failure recorded.
    QCoro::Task<> endFailedMetadataFetch(MetadataRequest request, bool coverOnly, std::exception_ptr failure);
    // A fetched row into the metadata cache, while its request is still wanted.
    void acceptFetchedRow(const MetadataRequest& request, const StreamBook& stored);
    QCoro::Task<> recordStreamBookPassword(QString key, QString password);
    QCoro::Task<> clearSavedStreamBookPassword(StreamBook book);
    // The row a fetched book gets: its key, mount, listing and the fetched values.
    StreamBook scrapedRecord(const MetadataRequest& request, const std::optional<StreamBook>& existing,
                             const StreamMetadataResult& metadata) const;
    QCoro::Task<> preprocessStreamCoverThemeColor(QString key, std::optional<QByteArray> coverBytes,
                                                  std::function<bool()> shouldSave);
    QCoro::Task<std::optional<StreamBook>> storedRow(QString key);
    // A file-tree mount keeps the title a scan took from the file (or its name option).
    bool keepsScannedFileTitle(const StreamBook& book) const;
    QCoro::Task<> forgetStreamFolderRows(QString folderPath, CloudMount mount, bool forgetListing);
    // The connector when it is a book server.
    BookServerService* connectedBookServer() const;
    // The stored rows of listed books into the metadata cache.
    QCoro::Task<> loadCachedMetadataForFiles(QList<CloudFileInfo> files);

    std::shared_ptr<StreamMetadataService> metadataService_;
    StreamMountScanOptions scanOptions_;
    StreamMetadataQueue metadataQueue_;
    QHash<QString, QString> metadataFailures_;
    QTimer metadataQueueTimer_;
    mutable QSet<QString> missingCovers_;


    // A new mount or none: the stored folder rows, the selection and the cover queues go.
    void resetStreamLoadState();
    void noteCancelReason(const QString& key, const QString& reason) { cancelReasons_.insert(key, reason); }
    // The book's cover lookups are forgotten, and with them every folder's.
    void invalidateMountedCover(const QString& key, bool coverMissing);
    QCoro::Task<> afterCustomCoverChange(QString key, std::optional<QByteArray> installed);
    // The stored row of a book whose cover is edited, its load cancelled with `reason`;
    // StateError "Mounted book has no database record" without one.
    QCoro::Task<StreamBook> coverEditRow(StreamBook book, QString reason);
    bool isFastScrolling() const { return metadataLoads_.isPaused(); }
    QHash<QString, QString> cancelReasons_;
    StreamFolderCovers folderCovers_;
    StreamLibraryHome home_;
    StreamBookServer bookServer_;
    StreamImageFolders imageFolders_;

    // A new connection or none: no scan state of the old one stays.
    void resetScanState();
    StreamLibraryScan scan_;
    StreamFlatLibrary flat_;
};
