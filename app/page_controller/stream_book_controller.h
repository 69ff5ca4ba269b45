#pragma once

#include "app/model/cloud_file_info.h"
#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/page_controller/stream_metadata_loads.h"
#include "app/service/cloud_interface.h"
#include "app/service/stream_folder_sort_settings.h"
#include "app/service/stream_library_service.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class StreamCacheService;

// The stream library controller, registered once at start-up: the browsing state of the
// selected mount (folder, parent stack, scroll offsets, listing, loading and error), its
// sort, and its recent books. The stream storage brings the real listings behind
// `listFolder`: the connector the mount controller connects (`connectToMount`), or the
// folders a page test handed over (`putFolder`).
class StreamBookController : public QObject {
    Q_OBJECT
public:
    explicit StreamBookController(QObject* parent = nullptr);

    // True when connected; false when it failed or a newer connect or disconnect overtook it.
    virtual QCoro::Task<bool> connectToMount(CloudMount mount);
    virtual void disconnect();
    virtual QCoro::Task<> requestFlatAutoScan(bool force = false);

    int flatScanRequests() const { return flatScans_; }

    const std::optional<CloudMount>& mount() const { return mount_; }
    const QString& currentPath() const { return currentPath_; }
    bool canGoBack() const { return !pathStack_.isEmpty(); }
    const QList<CloudFileInfo>& files() const { return files_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // The books of the mount opened last, newest first.
    const QList<StreamBook>& recentStreamBooks() const { return recentStreamBooks_; }
    // Raised each time a sync changed the sort settings.
    int sortSettingsRevision() const { return sortSettingsRevision_; }
    const QString& documentsPath() const { return documentsPath_; }
    void setDocumentsPath(QString path) { documentsPath_ = std::move(path); }

    // Saves `scrollOffset` for the folder left and lists `path`; on failure the previous
    // folder is current again with the error set, and the answer is false.
    QCoro::Task<bool> enterFolder(QString path, std::optional<double> scrollOffset = std::nullopt);
    // Back to the parent, whose saved offset becomes the pending one.
    QCoro::Task<> goBack(double scrollOffset);
    QCoro::Task<> refreshFileList();
    // Sorts the listing again with the stored settings of the current folder.
    QCoro::Task<> applySortSettings();
    // After a sync replaced the sort settings.
    QCoro::Task<> refreshSortSettingsAfterSync();
    std::optional<double> takePendingScrollOffset() { return std::exchange(pendingScrollOffset_, std::nullopt); }
    // None at the library root, in a flat library and on a book server.
    std::optional<QString> folderSortId() const;
    std::optional<QString> legacyFolderSortId() const;
    StreamFolderSortSettings folderSortSettings() const;
    // True, after forgetting what was stored under it, when the folder is gone.
    QCoro::Task<bool> checkAndHandleMissingFolder(QString path);
    QCoro::Task<> loadRecentStreamBooks();
    // Forgets the book's last reading; it stays in the library.
    QCoro::Task<> deleteRecentReadBook(StreamBook book);

    // The stream cache of the connected mount: "stream_cache" of the documents folder within
    // the mount's limit, one service per connection (its queue and its open books are
    // shared by every reader of the mount). None while no mount is connected.
    std::shared_ptr<StreamCacheService> getStreamCacheService();

    // The key of a listed entry on the selected mount.
    QString bookKey(const QString& remotePath) const;
    std::optional<StreamBook> getCachedMetadata(const QString& key) const { return library_.row(key); }
    std::optional<QString> getCoverPath(const QString& uniqueId) const;
    std::optional<QString> getFolderCoverPath(const QString& key) const;

    bool isFlatMode() const { return mount_ && mount_->flatMode && isFileSystemMount(); }
    // A flat library with books to show while its server cannot be reached.
    bool hasFlatCachedContent() const { return isFlatMode() && !files_.isEmpty(); }
    bool isKomgaMount() const { return mount_ && mount_->isBookServer(); }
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
    bool canDeleteMountedFiles() const { return isFileSystemMount(); }
    bool isLibraryOnlyMode() const { return false; }
    bool shouldDirectReadStreamFile(const CloudFileInfo& file, bool singleClickDirectRead) const;
    static bool isImageFolderComicBook(const StreamBook& book);
    // A remote book from its listing alone, not stored: the key, the name from the
    // server's or the listed title (else the file name), the extension as its type.
    static StreamBook createPlaceholderStreamBook(const CloudFileInfo& file, const QString& key);
    // Folders first, then by the method ("name", "size", "modifiedTime", "readTime");
    // ties by name and path. `readTimes` holds the last-opened key of an entry's path.
    static QList<CloudFileInfo> sortFiles(QList<CloudFileInfo> entries, const QString& method, bool ascending,
                                          const QHash<QString, qint64>& readTimes);

    // The connected store of the selected mount and the library its path binds it to. The
    // mounts hand it over once they connect one (`createCatalogueConnector`); the
    // catalogue calls below reach a book server or an OPDS catalogue through it.
    void setConnector(std::shared_ptr<CloudInterface> connector, std::optional<QString> libraryId = std::nullopt);
    const std::shared_ptr<CloudInterface>& connector() const { return connector_; }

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

    // The metadata of the grids' visible cells, held while a grid scrolls fast or a page
    // opened above holds them (see `StreamMetadataLoads`).
    void requestMetadataLoad(const QString& key, const CloudFileInfo& file, const CloudMount& mount)
    {
        metadataLoads_.request(key, file, mount);
    }
    void releaseMetadataLoad(const QString& key, const QString& reason) { metadataLoads_.release(key, reason); }
    void onScrollStart() { metadataLoads_.scrollStart(); }
    void onScrollUpdate(double offset) { metadataLoads_.scrollUpdate(offset); }
    void onScrollEnd() { metadataLoads_.scrollEnd(); }
    void cancelTransientLoads(bool keepVisible = false) { metadataLoads_.cancelTransient(keepVisible); }
    void resumeVisibleMetadataLoads() { metadataLoads_.resume(); }
    StreamMetadataLoads& metadataLoads() { return metadataLoads_; }

    // The stand-in's listings: what a folder holds, or the error listing it gives.
    void putFolder(const QString& path, QList<CloudFileInfo> entries);
    void failFolder(const QString& path, const QString& message);
    void putCoverPath(const QString& uniqueId, const QString& path) { coverPaths_.insert(uniqueId, path); }

signals:
    void changed();

protected:
    virtual QCoro::Task<QList<CloudFileInfo>> listFolder(QString path);
    // Fetches a book's metadata and cover; the stream storage brings it, until then none.
    virtual void loadMetadata(const QString& key, const CloudFileInfo& file, const CloudMount& mount);

private:
    QCoro::Task<bool> loadFileList();
    // The row a listed file of the mount gets when an action first needs one.
    std::optional<StreamBook> listedPlaceholder(const QString& key) const;
    // A deleted file or folder leaves the listings; true when one held it.
    bool forgetEntry(const QString& remotePath);
    // False when the controller moved on while the setting was read.
    QCoro::Task<bool> sortCurrentFiles();

    int flatScans_ = 0;
    std::optional<CloudMount> mount_;
    QString currentPath_ = QStringLiteral("/");
    QList<QString> pathStack_;
    QHash<QString, double> scrollOffsets_;
    std::optional<double> pendingScrollOffset_;
    bool isNavigating_ = false;
    QList<CloudFileInfo> files_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    QList<StreamBook> recentStreamBooks_;
    int sortSettingsRevision_ = 0;
    int connection_ = 0;
    QString documentsPath_;
    std::shared_ptr<StreamCacheService> streamCache_;
    int streamCacheConnection_ = -1;
    StreamLibraryService library_;
    QHash<QString, QString> coverPaths_;
    std::shared_ptr<CloudInterface> connector_;
    std::optional<QString> connectorLibraryId_;
    QHash<QString, QList<CloudFileInfo>> folders_;
    QHash<QString, QString> failures_;
    StreamMetadataLoads metadataLoads_;
};
