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

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Folder paths end with "/" so that keys and sort ids agree however a path was written.
QString normalisedFolder(QString path)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        path.prepend(QLatin1Char('/'));
    }
    if (!path.endsWith(QLatin1Char('/'))) {
        path.append(QLatin1Char('/'));
    }
    return path;
}

qint64 readTimeKey(const QString& lastTime)
{
    try {
        return RecentReadingOrder::timeKey(lastTime);
    } catch (const FormatError&) {
        return 0; // a damaged time reads as never
    }
}

} // namespace

StreamBookController::StreamBookController(QObject* parent)
    : QObject(parent),
      metadataLoads_([this](const QString& key, const CloudFileInfo& file, const CloudMount& mount) {
          loadMetadata(key, file, mount);
      })
{
    library_.setOnChanged([this]() { emit changed(); });
    library_.setOnDeleted([this](const MountedEntry& entry) { return forgetEntry(entry.remotePath); });
    library_.setPlaceholderSource([this](const QString& key) { return listedPlaceholder(key); });
    library_.setBookServerProgress(
        [this](StreamBook book, int percent, bool completed) {
            // The menus speak in percent; the server counts pages, kept with the book.
            const int pages = QJsonDocument::fromJson(book.md5.value_or(QString()).toUtf8())
                                  .object()
                                  .value(QStringLiteral("pageCount"))
                                  .toInt(0);
            const int page = pages > 0 ? (completed ? pages - 1 : int(std::lround(percent / 100.0 * (pages - 1)))) : 0;
            return syncKomgaReadProgress(std::move(book), page, completed);
        },
        [this](StreamBook book) { return deleteKomgaReadProgress(std::move(book)); });
    metadataQueueTimer_.setSingleShot(true);
    connect(&metadataQueueTimer_, &QTimer::timeout, this, &StreamBookController::processMetadataQueue);
    progressTimer_.setSingleShot(true);
    progressTimer_.setInterval(komgaProgressDelayMs);
    connect(&progressTimer_, &QTimer::timeout, this,
            [this] { launchDetached(flushPendingKomgaReadProgress(), QStringLiteral("Book server progress")); });
}

std::optional<StreamBook> StreamBookController::listedPlaceholder(const QString& key) const
{
    bool numbered = false;
    const qint64 mountId = mount_ ? mount_->id.toLongLong(&numbered) : 0;
    if (!numbered) {
        return std::nullopt;
    }
    const auto build = [&](const CloudFileInfo& file) {
        StreamBook book = createPlaceholderStreamBook(file, key);
        book.mountId = mountId;
        book.modifiedAt = file.modifiedTime.isValid() ? file.modifiedTime.toMSecsSinceEpoch() : 0;
        // Nothing fetched yet: the metadata queue fills it in.
        book.metadataStatus = QStringLiteral("pending");
        return book;
    };
    for (const CloudFileInfo& file : files_) {
        if (bookKey(file.path) == key) {
            return build(file);
        }
    }
    for (const QList<CloudFileInfo>& entries : folders_) {
        for (const CloudFileInfo& file : entries) {
            if (bookKey(file.path) == key) {
                return build(file);
            }
        }
    }
    return std::nullopt;
}

QCoro::Task<bool> StreamBookController::connectToMount(CloudMount mount)
{
    QPointer<StreamBookController> self(this);
    const int connection = ++connection_;
    // Listings handed over by the pages' tests stand in for a server.
    const bool standIn = !folders_.isEmpty() || !failures_.isEmpty();
    mount_ = mount;
    currentPath_ = QStringLiteral("/");
    pathStack_.clear();
    scrollOffsets_.clear();
    pendingScrollOffset_.reset();
    files_.clear();
    if (!standIn) {
        connector_.reset();
        connectorLibraryId_.reset();
        streamCache_.reset();
        errorMessage_.reset();
        isLoading_ = true;
        emit changed();
        std::shared_ptr<CloudInterface> service;
        QString failure;
        try {
            if (CloudMountController* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
                service = co_await mounts->connectMount(mount);
            }
        } catch (const std::exception& error) {
            const auto* own = dynamic_cast<const TarvoError*>(&error);
            failure = own ? own->message() : QString::fromUtf8(error.what());
        }
        if (!self || connection != connection_) {
            co_return false;
        }
        if (!service) {
            errorMessage_ = failure.isEmpty() ? S::current().connnectFailed() : failure;
            isLoading_ = false;
            emit changed();
            co_return hasFlatCachedContent();
        }
        setConnector(service, mount.isBookServer() ? BookServerService::libraryIdOfPath(mount.libraryPath) : std::nullopt);
    }
    co_await loadFileList();
    if (!self || connection != connection_) {
        co_return false;
    }
    co_await loadRecentStreamBooks();
    co_return self && connection == connection_;
}

std::shared_ptr<StreamCacheService> StreamBookController::getStreamCacheService()
{
    if (!mount_ || documentsPath_.isEmpty()) {
        return nullptr;
    }
    if (streamCache_ && streamCacheConnection_ == connection_) {
        streamCache_->setMaxSizeMb(mount_->streamCacheSize);
        return streamCache_;
    }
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
    // Until a mount hands its connector over (setConnector), reading data and lookups work
    // and a download says that the mount is not connected.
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
    cancelAllMetadataRequests(QStringLiteral("disconnect"));
    visibleRequests_.clear();
    metadataService_.reset();
    ++connection_;
    connector_.reset();
    connectorLibraryId_.reset();
    streamCache_.reset();
    mount_.reset();
    currentPath_ = QStringLiteral("/");
    pathStack_.clear();
    scrollOffsets_.clear();
    pendingScrollOffset_.reset();
    files_.clear();
    recentStreamBooks_.clear();
    errorMessage_.reset();
    isLoading_ = false;
    emit changed();
}

QCoro::Task<> StreamBookController::requestFlatAutoScan(bool force)
{
    Q_UNUSED(force);
    ++flatScans_;
    co_return;
}

bool StreamBookController::forgetEntry(const QString& remotePath)
{
    bool held = false;
    for (QList<CloudFileInfo>& entries : folders_) {
        held = entries.removeIf([&](const CloudFileInfo& e) { return e.path == remotePath; }) > 0 || held;
    }
    folders_.remove(normalisedFolder(remotePath)); // a deleted folder's own listing
    if (files_.removeIf([&](const CloudFileInfo& e) { return e.path == remotePath; }) > 0) {
        emit changed();
    }
    return held;
}

void StreamBookController::putFolder(const QString& path, QList<CloudFileInfo> entries)
{
    failures_.remove(normalisedFolder(path));
    folders_.insert(normalisedFolder(path), std::move(entries));
}

void StreamBookController::failFolder(const QString& path, const QString& message)
{
    failures_.insert(normalisedFolder(path), message);
}

QCoro::Task<QList<CloudFileInfo>> StreamBookController::listFolder(QString path)
{
    const QString folder = normalisedFolder(path);
    if (const std::shared_ptr<CloudInterface> connector = connector_; connector && folders_.isEmpty() && failures_.isEmpty()) {
        QList<CloudFileInfo> listed = co_await connector->listFiles(path);
        co_return listed;
    }
    if (failures_.contains(folder)) {
        throw StateError(failures_.value(folder));
    }
    if (!folders_.contains(folder)) {
        throw StateError(QStringLiteral("Folder not found: ") + path);
    }
    QList<CloudFileInfo> entries = folders_.value(folder);
    co_return entries;
}

QCoro::Task<bool> StreamBookController::loadFileList()
{
    QPointer<StreamBookController> self(this);
    const int connection = connection_;
    isLoading_ = true;
    errorMessage_.reset();
    emit changed();
    bool listed = false;
    try {
        QList<CloudFileInfo> entries = co_await listFolder(currentPath_);
        if (!self || connection != connection_) {
            co_return false;
        }
        files_ = std::move(entries);
        listed = co_await sortCurrentFiles();
        if (!self || connection != connection_) {
            co_return false;
        }
    } catch (const std::exception& error) {
        if (!self || connection != connection_) {
            co_return false;
        }
        // The page shows the server's words, not the kind of failure.
        const auto* own = dynamic_cast<const TarvoError*>(&error);
        errorMessage_ = own ? own->message() : QString::fromUtf8(error.what());
    }
    isLoading_ = false;
    emit changed();
    co_return listed;
}

QCoro::Task<bool> StreamBookController::enterFolder(QString path, std::optional<double> scrollOffset)
{
    if (isNavigating_) {
        co_return true;
    }
    QPointer<StreamBookController> self(this);
    isNavigating_ = true;
    if (scrollOffset) {
        scrollOffsets_.insert(currentPath_, *scrollOffset);
    }
    pathStack_.append(currentPath_);
    currentPath_ = path;
    pendingScrollOffset_.reset();
    bool entered = false;
    try {
        entered = co_await loadFileList();
    } catch (...) {
        if (self) {
            isNavigating_ = false;
        }
        throw;
    }
    if (!self) {
        co_return false;
    }
    if (!entered && !pathStack_.isEmpty()) {
        // The folder that could be listed last is current again; its entries stay.
        currentPath_ = pathStack_.takeLast();
    }
    isNavigating_ = false;
    co_return entered;
}

QCoro::Task<> StreamBookController::goBack(double scrollOffset)
{
    if (isNavigating_ || pathStack_.isEmpty()) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    isNavigating_ = true;
    scrollOffsets_.insert(currentPath_, scrollOffset);
    currentPath_ = pathStack_.takeLast();
    pendingScrollOffset_ = scrollOffsets_.value(currentPath_, 0.0);
    try {
        co_await loadFileList();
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
    if (mount_) {
        co_await loadFileList();
    }
}

QCoro::Task<bool> StreamBookController::sortCurrentFiles()
{
    QPointer<StreamBookController> self(this);
    const int connection = connection_;
    const QString path = currentPath_;
    const StreamFolderSortSettings::State state = co_await folderSortSettings().read();
    // Gone, or moved to another folder or mount while the setting was read.
    if (!self || connection != connection_ || path != currentPath_) {
        co_return false;
    }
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
    emit changed();
    co_await applySortSettings();
}

QList<CloudFileInfo> StreamBookController::sortFiles(QList<CloudFileInfo> entries, const QString& method,
                                                     bool ascending, const QHash<QString, qint64>& readTimes)
{
    const NaturalSort::Comparator byName = NaturalSort::pinyinComparator();
    auto compareBy = [&](const CloudFileInfo& a, const CloudFileInfo& b) -> int {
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
        return byName(a.name, b.name);
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const CloudFileInfo& a, const CloudFileInfo& b) {
        if (a.isFolder != b.isFolder) {
            return a.isFolder;
        }
        int result = compareBy(a, b);
        if (result == 0 && method != QLatin1String("name")) {
            result = byName(a.name, b.name);
        }
        if (result == 0) {
            result = QString::compare(a.path, b.path);
        }
        return ascending ? result < 0 : result > 0;
    });
    return entries;
}

std::optional<QString> StreamBookController::folderSortId() const
{
    if (!mount_ || pathStack_.isEmpty() || isFlatMode() || isKomgaMount()) {
        return std::nullopt;
    }
    return StreamBook::generateUniqueId(mount_->identityUrl(), normalisedFolder(currentPath_), mount_->identityAccount());
}

std::optional<QString> StreamBookController::legacyFolderSortId() const
{
    // Without a stable mount id the legacy form is the same formula.
    return folderSortId();
}

StreamFolderSortSettings StreamBookController::folderSortSettings() const
{
    return StreamFolderSortSettings(folderSortId(), legacyFolderSortId(),
                                    mount_ && mount_->type == QLatin1String("local_folder"));
}

QCoro::Task<bool> StreamBookController::checkAndHandleMissingFolder(QString path)
{
    if (!mount_) {
        co_return false;
    }
    const QString folder = normalisedFolder(path);
    const bool missing = !folders_.contains(folder) && !failures_.contains(folder);
    bool numbered = false;
    const qint64 mountId = mount_->id.toLongLong(&numbered);
    if (missing && numbered) {
        // What was stored of a gone folder is no more found.
        co_await DatabaseControllerStreamLibraryOperations::deleteStreamBooksByPathPrefix(mountId, folder);
    }
    co_return missing;
}

QCoro::Task<> StreamBookController::loadRecentStreamBooks()
{
    QList<StreamBook> recent;
    if (mount_) {
        const qint64 mountId = mount_->id.toLongLong();
        for (const StreamBook& book : library_.rows()) {
            if (book.mountId == mountId && readTimeKey(book.lastTime) > 0) {
                recent.append(book);
            }
        }
        std::stable_sort(recent.begin(), recent.end(), [](const StreamBook& a, const StreamBook& b) {
            const qint64 ta = readTimeKey(a.lastTime);
            const qint64 tb = readTimeKey(b.lastTime);
            return ta != tb ? ta > tb : a.streamBookId.value_or(0) < b.streamBookId.value_or(0);
        });
    }
    recentStreamBooks_ = recent;
    emit changed();
    co_return;
}

QCoro::Task<> StreamBookController::deleteRecentReadBook(StreamBook book)
{
    QPointer<StreamBookController> self(this);
    QVariantMap fields{{QStringLiteral("lastTime"), QStringLiteral("000000")}};
    if (book.streamBookId) {
        co_await library_.updateStreamBook(*book.streamBookId, fields);
    }
    if (!self) {
        co_return;
    }
    library_.refreshCachedBookField(book.uniqueId, fields);
    co_await loadRecentStreamBooks();
}

QString StreamBookController::bookKey(const QString& remotePath) const
{
    return mount_ ? StreamBook::generateUniqueId(mount_->identityUrl(), remotePath, mount_->identityAccount()) : QString();
}

std::optional<QString> StreamBookController::getFolderCoverPath(const QString& key) const
{
    const auto it = coverPaths_.constFind(QStringLiteral("folder|") + key);
    return it == coverPaths_.cend() ? std::nullopt : *it;
}

QString StreamBookController::getExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot).toLower();
}

QString StreamBookController::getFileNameWithoutExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? fileName : fileName.left(dot);
}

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

StreamBook StreamBookController::createPlaceholderStreamBook(const CloudFileInfo& file, const QString& key)
{
    StreamBook book;
    book.uniqueId = key;
    book.remotePath = file.path;
    book.fileSize = file.size;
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
        book.lastRead = file.readPage ? QString::number(*file.readPage) : QStringLiteral("null");
        book.md5 = komgaServerMetadata(file);
    }
    book.joinTime = StreamBook::joinStamp(QDateTime::currentDateTime());
    return book;
}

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

QCoro::Task<QList<CloudFileInfo>> StreamBookController::searchCatalogue(QString text)
{
    // The connector is held for the whole search: a disconnect meanwhile drops only ours.
    const std::shared_ptr<CloudInterface> connector = connector_;
    const std::optional<QString> libraryId = connectorLibraryId_;
    QList<CloudFileInfo> found;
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

bool StreamBookController::shouldDirectReadStreamFile(const CloudFileInfo& file, bool singleClickDirectRead) const
{
    Q_UNUSED(file);
    // Folders open at once, and every file listed so far has a single open mode.
    return singleClickDirectRead;
}

bool StreamBookController::isImageFolderComicBook(const StreamBook& book)
{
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
        books = co_await server->listBooksByTags(connectorLibraryId_, tags, {});
        if (self) {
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
        series = co_await server->listSeries(connectorLibraryId_, {}, BookServerService::defaultSeriesSort(), tags, {});
    }
    co_return series;
}

QCoro::Task<StreamBookController::AuthorItems> StreamBookController::loadKomgaAuthorItems(QString author, bool groupSeries)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    auto* server = dynamic_cast<BookServerService*>(connector.get());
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

