/*
 * Turns a prepared open into a reader request for a comic, a PDF or a text book, choosing between
 * remote reads and a cached copy. The steps share one Open object, kept alive by shared pointers
 * across waits; they read its row, connection and cache, and may replace its row and cover. A
 * comic's page source is parked in `preparing` until the reader request takes over. All kinds end
 * in openReader, which checks for a cancel once more before it closes the details and pushes the
 * route. A row refreshed from a downloaded copy must be in place before the request is filled.
 */
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/page_controller/stream_library/stream_book_open_state.h"

#include "app/generated/l10n.h"
#include "app/model/continuous_reading_context.h"
#include "app/page_controller/book_open_service.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/reader_pages.h"
#include "app/service/stream_reading/local_file_cloud_adapter.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "app/service/stream_reading/stream_comic_opener.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/service/stream_reading/stream_file_password.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QCollator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

// The readers of a remote book: comics on a stream page source, PDF by ranges or from the
// cache's copy, text books from the cache's copy.

namespace {

// Comics and PDFs keep their place as a plain page number: "12" opens page 12, while an empty
// text, "0", "-3" or a text book's location all give 0.
int streamReaderEntryPage(const StreamBook& row)
{
    bool ok = false;
    const int page = row.lastRead.toInt(&ok);
    return ok && page > 0 ? page : 0;
}

// A page of a book server: the first page fetched to test the book is handed over once.
QCoro::Task<QByteArray> streamReaderServerPage(std::weak_ptr<BookServerService> server, QString path, int index,
                                               std::shared_ptr<std::optional<QByteArray>> first)
{
    // The test fetch in openKomgaPageImages already holds page 0, so its first request costs no
    // second download. The holder is reset after the move, because a moved-from optional still
    // counts as filled; a later request for page 0 then goes to the server.
    if (index == 0 && first && *first) {
        QByteArray bytes = std::move(**first);
        first->reset();
        co_return bytes;
    }
    // Page requests do not keep the connection alive between them, but this local pointer holds it
    // for the length of one fetch.
    const std::shared_ptr<BookServerService> alive = server.lock();
    if (!alive) {
        throw StateError(QStringLiteral("The server connection is closed"));
    }
    const std::optional<QByteArray> bytes = co_await alive->fetchPageImage(path, index);
    if (!bytes) {
        throw StateError(QStringLiteral("Page could not be loaded"));
    }
    QByteArray answer = *bytes;
    co_return answer;
}

// The page count a book server's row keeps in its "md5" column.
int streamReaderServerPageCount(const StreamBook& row)
{
    if (!row.md5) {
        return 0;
    }
    // The column is read as JSON: {"pageCount": 24} gives 24. An ordinary hash is not a JSON
    // object and gives 0, as do a missing or non-numeric count and a negative one.
    const QJsonDocument document = QJsonDocument::fromJson(row.md5->toUtf8());
    return document.isObject() ? std::max(0, document.object().value(QStringLiteral("pageCount")).toInt()) : 0;
}

} // namespace

// The downloaded copy's metadata, then the row as the library now holds it.
QCoro::Task<> StreamBookOpenService::fillFromLocalCopy(std::shared_ptr<Open> open, QString path)
{
    // The controller is held weakly because it can go away during the wait; a missing one leaves
    // the row and cover as they were.
    const QPointer<StreamBookController> stream = open->stream;
    if (!stream) {
        co_return;
    }
    const StreamBookController::LocalMetadata read = co_await stream->extractLocalMetadata(open->row, path);
    open->checkCancelled();
    // A copy without a cover keeps the cover path already known.
    if (read.coverPath) {
        open->coverPath = *read.coverPath;
    }
    // The whole row is replaced, so callers must read name, place and style from open->row after
    // this call and not before it.
    if (const std::optional<StreamBook> cached = stream->getCachedMetadata(open->row.uniqueId)) {
        open->row = *cached;
    }
}

namespace {

// An archive that needed its password could not be read for the tiles: now that the
// keychain holds the password, its metadata and cover are read once more and fill the row.
QCoro::Task<> streamReaderCompleteUnlocked(QPointer<StreamBookController> stream, std::shared_ptr<CloudInterface> cloud,
                                           StreamBook row, QString remotePath, qint64 size)
{
    // This runs detached while the book is already opening, so an error here must not reach the
    // user; every standard exception is dropped.
    try {
        // Without a stored password a second read could do no better than the first.
        const QString password = co_await StreamFilePassword::load(row);
        if (!stream || password.isEmpty()) {
            co_return;
        }
        const StreamMetadataService reader(cloud, false);
        // The name given to the reader carries only the type: "CBZ" becomes "book.cbz". It does
        // not depend on how remotePath ends, which may be the path of a local copy.
        const StreamMetadataResult read = co_await reader.fetchMetadata(remotePath, QStringLiteral("book.") + row.type.toLower(),
                                                                        size, password, false);
        if (!stream) {
            co_return;
        }
        // A placeholder or a title equal to the bare file name says nothing new and is dropped:
        // for "/comics/Saga.cbz" the title "Saga" is reset to none.
        std::optional<QString> title = read.title;
        if (title && (*title == QLatin1String("Unknown Title") ||
                      *title == StreamBookController::getFileNameWithoutExtension(remotePath.section(QLatin1Char('/'), -1)))) {
            title.reset();
        }
        std::optional<QString> author = read.author;
        // Both placeholder spellings count as no author.
        if (author && (*author == QLatin1String("Unknown Author") || *author == QStringLiteral("未知"))) {
            author.reset();
        }
        co_await stream->completeUnlockedStreamMetadata(row, read.coverBytes, read.coverExtension, title, author,
                                                        read.description);
    } catch (const std::exception&) {
        // the row stays as it was
    }
}

} // namespace

// The shared last step of every reader here. The caller sets the kind, the source and the place;
// the book, styles and documents path are filled in from the open, so they reflect a row refreshed
// on the way.
QCoro::Task<> StreamBookOpenService::openReader(std::shared_ptr<Open> open, ReaderPageRequest request)
{
    // The last point at which a cancel can stop the open with the details still showing.
    open->checkCancelled();
    request.book = detailsBookOf(open->row);
    // The controller may be gone by now; the request's own path stands in for it.
    request.documentsPath = open->stream ? open->stream->documentsPath() : open->request.documentsPath;
    request.streamBook = open->row;
    request.bookStyle = open->row.bookStyle;
    request.seriesStyle = open->seriesStyle;
    BookOpenService::OpenOptions options;
    options.replaceCurrentReader = open->request.replaceCurrentReader;
    options.readerTransition = open->request.readerTransition;
    // Called before the reader is built. For an open with the overlay this also marks the overlay
    // closed, so that later progress does not show it again.
    if (open->request.closeDetails) {
        open->request.closeDetails();
    }
    // The reader owns the page source from here on.
    open->preparing.reset();
    QWidget* reader = ReaderPages::build(request);
    if (reader && open->stream && open->stream->isKomgaMount()) {
        // A book server's reader holds the grids' loads (see run): they go on once it closes,
        // or the grid under it would never ask for its covers again.
        const QPointer<StreamBookController> stream = open->stream;
        // The controller is the receiver, so Qt drops the connection if the controller is
        // destroyed before the reader.
        QObject::connect(reader, &QObject::destroyed, stream, [stream]() {
            if (stream) {
                stream->resumeVisibleMetadataLoads();
            }
        });
        // Set only when the connection above was made: from then on the closing reader resumes the
        // loads.
        open->readerHoldsLoads = true;
    }
    // The route's key joins "stream:" and the unique id, which sets it apart from a key without
    // that prefix.
    co_await BookOpenService::openReaderRoute(reader, QStringLiteral("stream:") + open->row.uniqueId, options);
}

// Three ways lead to a page source: ranges read straight from the server, a downloaded copy read
// in place, and a downloaded 7z that is extracted into the cache. `forceDownload` rules out the
// first.
QCoro::Task<> StreamBookOpenService::openComic(std::shared_ptr<Open> open, bool forceDownload)
{
    const QString type = open->row.type.toLower();
    const bool bookServer = open->request.mount && open->request.mount->isBookServer();
    StreamComicOpener::Request opening;
    opening.book = open->row;
    opening.modifiedTime = open->resolved.modifiedTime;
    opening.ignoreKindleMagnificationImages = !bookServer;
    if (open->request.mount) {
        opening.hostName = QUrl(open->request.mount->url.value_or(QString())).host();
    }
    const bool rar = type == QLatin1String("rar") || type == QLatin1String("cbr");
    // The progress callback travels with the opening request. A weak pointer keeps it from holding
    // the whole open for as long as the callback lives.
    const std::weak_ptr<Open> weak = open;
    opening.onProgress = [weak, rar](int done, int total) {
        if (const std::shared_ptr<Open> alive = weak.lock()) {
            alive->progress(done, total, rar ? std::optional<QString>(S::texts().parsingArchiveHeaders()) : std::nullopt);
        }
    };
    const bool sevenZip = type == QLatin1String("7z") || type == QLatin1String("cb7");
    // Ranges are used only when all of these hold: no forced download, not a 7z, the library is
    // not in its library-only mode, and the connector can read ranges. Otherwise the book is
    // downloaded first.
    const bool remote = !forceDownload && !sevenZip && !open->stream->isLibraryOnlyMode() && open->cloud->capabilities().rangeReads;
    if (remote) {
        // The fresh description's size comes first, then the one stored in the row. Reading by
        // ranges needs a real size, so the open stops when both are zero or less.
        const qint64 size = open->resolved.size > 0 ? open->resolved.size : open->row.fileSize;
        if (size <= 0) {
            throw StateError(QStringLiteral("The server gives no size for this book"));
        }
        opening.cloud = open->cloud;
        opening.book.fileSize = size;
        // A book server's comic gets no cache here.
        opening.cache = bookServer ? nullptr : open->cache;
    } else {
        // Both download ways need the cache to write to.
        if (!open->cache) {
            throw StreamNotConnectedError();
        }
        const CloudInterface::Progress progress = Open::transferProgress(open);
        const QString path = co_await open->cache->downloadAndCache(open->row.remotePath, open->row.uniqueId, type,
                                                                    open->request.cancel, progress);
        open->checkCancelled();
        // A 7z keeps its remote path, connection and cache in the request. The other types are
        // redirected to the local file.
        if (sevenZip) {
            // The opener extracts it into the cache once and reads the images from there.
            opening.cloud = open->cloud;
            opening.cache = open->cache;
        } else {
            // Must come before the name is copied, as it may replace open->row.
            co_await fillFromLocalCopy(open, path);
            opening.book.name = open->row.name;
            // The copy is read in place; its indexes are not worth keeping.
            opening.cloud = std::make_shared<LocalFileCloudAdapter>(path);
            // `opening.book` is a copy of the row, so pointing it at the local file leaves the
            // remote path in open->row for the reader and the saved data. The size is taken from
            // the file on disk to match the path.
            opening.book.remotePath = path;
            opening.book.fileSize = QFileInfo(path).size();
        }
    }
    std::shared_ptr<StreamComicReaderService> source = co_await StreamComicOpener::open(opening);
    // Parked before the cancel check, so the open already holds the source if the check ends it.
    open->preparing = source;
    open->checkCancelled();
    if (sevenZip) {
        // Extracted into the cache by now: its ComicInfo and cover fill the row as a ZIP's do.
        co_await fillFromLocalCopy(open, open->cache->cacheDirPath() + QLatin1Char('/') + open->row.uniqueId);
    }
    // The first page is loaded before the reader appears, while the overlay can still show
    // progress. A total of 0 with a label shows the label without a percent, in place of the last
    // header count.
    if (rar) {
        open->progress(0, 0, S::texts().loading());
        co_await source->loadImageSync(0);
        open->checkCancelled();
    }
    // Only a row stored in the library can be completed, hence the id. The connection, path and
    // size all come from `opening`, so for a downloaded copy they name the local file and its
    // adapter together. It is launched detached, and the reader does not wait for it.
    if (source->hasEncryptedEntries() && open->row.streamBookId && opening.cloud) {
        launchDetached(streamReaderCompleteUnlocked(open->stream, opening.cloud, open->row, opening.book.remotePath,
                                                    opening.book.fileSize),
                       QStringLiteral("unlocked stream metadata"));
    }
    co_await openComicReader(open, source);
}

// The source moves into the request; `preparing` keeps its own reference until openReader drops
// it.
QCoro::Task<> StreamBookOpenService::openComicReader(std::shared_ptr<Open> open,
                                                     std::shared_ptr<StreamComicReaderService> source)
{
    ReaderPageRequest request;
    request.kind = ReaderPageRequest::Kind::comic;
    request.entryPage = streamReaderEntryPage(open->row);
    request.streamComic = std::move(source);
    co_await openReader(open, request);
}

// Answers false when the server's page images cannot be used. That happens before the details are
// closed or a reader is built, so the caller can still open the book another way. Errors outside
// the test fetch are thrown on.
QCoro::Task<bool> StreamBookOpenService::openKomgaPageImages(std::shared_ptr<Open> open, bool allowFallback)
{
    const std::shared_ptr<BookServerService> server = std::dynamic_pointer_cast<BookServerService>(open->cloud);
    if (!server) {
        co_return false;
    }
    const QString path = open->row.remotePath;
    // The server's list comes first. When it is empty, names are made from the page count kept in
    // the row; with no count either, the answer is false.
    QStringList names = co_await server->listPageNames(path);
    open->checkCancelled();
    if (names.isEmpty()) {
        const int count = streamReaderServerPageCount(open->row);
        if (count > 0) {
            names = BookServerService::defaultPageNames(count);
        }
    }
    if (names.isEmpty()) {
        co_return false;
    }
    // Shared with the page callback below. Without the test fetch it stays empty, and page 0 is
    // fetched like the others.
    auto first = std::make_shared<std::optional<QByteArray>>();
    if (allowFallback) {
        // An EPUB the server cannot render shows an error page instead of an image.
        std::optional<QByteArray> bytes;
        try {
            // A failed fetch means the server cannot show the book and leads to the fallback, but
            // a cancel must end the open and is passed on.
            bytes = co_await server->fetchPageImage(path, 0);
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception&) {
            bytes.reset();
        }
        open->checkCancelled();
        // The content is tested by its first bytes, since an error page arrives as a successful
        // answer.
        if (!bytes || !isSupportedImageBytes(*bytes)) {
            co_return false;
        }
        *first = std::move(bytes);
    }
    StreamComicReaderService::Options options;
    if (open->request.mount) {
        options.hostName = QUrl(open->request.mount->url.value_or(QString())).host();
    }
    auto source = std::make_shared<StreamComicReaderService>(server, path, open->row.fileSize, options);
    open->preparing = source;
    const std::function<void(qint64, qint64)> progress = Open::transferProgress(open);
    source->onProgress = [progress](int done, int total) { progress(done, total); };
    const std::weak_ptr<BookServerService> weakServer = server;
    // The lambda is no coroutine itself: it passes its captures by value to one, so a running
    // fetch owns copies and does not depend on the lambda still existing.
    source->initRemoteImages([weakServer, path, first](int index) { return streamReaderServerPage(weakServer, path, index, first); },
                             names);
    co_await openComicReader(open, source);
    co_return true;
}

QCoro::Task<> StreamBookOpenService::openImageFolderComic(std::shared_ptr<Open> open)
{
    QList<CloudFileInfo> images;
    if (open->stream) {
        // The library's saved image list, else the folder's listing (then saved).
        images = co_await open->stream->imageFolders().listImages(open->row.remotePath, open->row.uniqueId);
    } else {
        // Without the controller the folder is listed directly. Subfolders, hidden files and files
        // that are not images are left out, and the rest is sorted, because this order becomes the
        // page order.
        const QList<CloudFileInfo> listed = co_await open->cloud->listFiles(open->row.remotePath);
        for (const CloudFileInfo& entry : listed) {
            if (!entry.isFolder && StreamImageFolders::isImageFileName(entry.name) &&
                !StreamBookController::isHidden(entry.name)) {
                images.append(entry);
            }
        }
        StreamImageFolders::sortImages(images);
    }
    open->checkCancelled();
    // Stops before a reader with no pages would be built.
    if (images.isEmpty()) {
        throw StateError(QStringLiteral("The folder holds no images"));
    }
    StreamComicOpener::Request opening;
    opening.cloud = open->cloud;
    opening.book = open->row;
    opening.cache = open->cache;
    opening.modifiedTime = open->resolved.modifiedTime;
    // The list is handed over with the folder path, so the pages are these files and not the
    // entries of an archive.
    opening.folderImages = images;
    opening.folderPath = open->row.remotePath;
    const std::function<void(qint64, qint64)> progress = Open::transferProgress(open);
    opening.onProgress = [progress](int done, int total) { progress(done, total); };
    std::shared_ptr<StreamComicReaderService> source = co_await StreamComicOpener::open(opening);
    open->preparing = source;
    co_await openComicReader(open, source);
}

// With ranges the reader gets the connection itself and fetches parts as needed; nothing is
// downloaded here. A connector without range reads, or a row whose size is below 1, takes the
// download instead.
QCoro::Task<> StreamBookOpenService::openPdf(std::shared_ptr<Open> open)
{
    if (!open->cloud->capabilities().rangeReads || open->row.fileSize < 1) {
        co_await openPdfDownload(open);
        co_return;
    }
    ReaderPageRequest request;
    request.kind = ReaderPageRequest::Kind::pdf;
    request.entryPage = streamReaderEntryPage(open->row);
    request.streamCloud = open->cloud;
    request.remotePath = open->row.remotePath;
    request.remoteFileSize = open->row.fileSize;
    request.streamCache = open->cache;
    // An unknown revision is passed as an empty text.
    request.cacheRevision = open->revision.value_or(QString());
    co_await openReader(open, request);
}

QCoro::Task<> StreamBookOpenService::openPdfDownload(std::shared_ptr<Open> open)
{
    if (!open->cache) {
        throw StreamNotConnectedError();
    }
    const CloudInterface::Progress progress = Open::transferProgress(open);
    const QString path = co_await open->cache->downloadAndCache(open->row.remotePath, open->row.uniqueId,
                                                                QStringLiteral("pdf"), open->request.cancel, progress);
    open->checkCancelled();
    // The copy is read for metadata only in library-only mode; otherwise the row stays as it is.
    if (open->stream && open->stream->isLibraryOnlyMode()) {
        co_await fillFromLocalCopy(open, path);
    }
    // Built after the possible refresh, because the entry page comes from the row's saved place.
    ReaderPageRequest request;
    request.kind = ReaderPageRequest::Kind::pdf;
    request.entryPage = streamReaderEntryPage(open->row);
    request.filePath = path;
    co_await openReader(open, request);
}

QCoro::Task<> StreamBookOpenService::openNovel(std::shared_ptr<Open> open)
{
    if (!open->cache) {
        throw StreamNotConnectedError();
    }
    // Settled before the download, since the cache has to be told whether to hand back the
    // converted copy.
    const bool legacy = co_await isLegacyTxt(open->row);
    open->checkCancelled();
    const CloudInterface::Progress progress = Open::transferProgress(open);
    const QString path = co_await open->cache->downloadAndCache(open->row.remotePath, open->row.uniqueId,
                                                                open->row.type.toLower(), open->request.cancel, progress,
                                                                legacy);
    open->checkCancelled();
    if (open->stream && open->stream->isLibraryOnlyMode()) {
        co_await fillFromLocalCopy(open, path);
    }
    ReaderPageRequest request;
    request.kind = ReaderPageRequest::Kind::text;
    request.filePath = path;
    // A text book's place is passed on as stored text, not turned into a page number. The target,
    // when there is one, travels beside it.
    request.location = open->row.lastRead;
    request.targetLocation = open->request.targetLocation;
    request.coverPath = open->coverPath;
    co_await openReader(open, request);
}

void StreamBookOpenService::restoreFolderContext(const std::shared_ptr<Open>& open)
{
    if (!open->stream || !open->request.mount) {
        return;
    }
    // The books listed beside this one, in the listing's order.
    QList<ContinuousReadingItem> items;
    // Stays -1 until the open book is met in the listing.
    int current = -1;
    for (const CloudFileInfo& entry : open->stream->listing().entries()) {
        const QString key = open->stream->bookKey(entry.path);
        const std::optional<StreamBook> row = open->stream->getCachedMetadata(key);
        // Folders take part only as the image-folder comics the library made of them.
        if (entry.isFolder && !(row && StreamBookController::isImageFolderComicBook(*row))) {
            // A plain subfolder is skipped, so the positions count only the items kept.
            continue;
        }
        if (entry.path == open->row.remotePath) {
            // Taken before the append, so it is the index the book is about to get: with two items
            // already kept it is 2.
            current = items.size();
        }
        // The open book goes in with the open's own row, which may be newer than the cached one;
        // its neighbours use the cached row, or none. An entry without a row is listed under its
        // file name.
        items.append(ContinuousReadingItem::stream(entry.path, *open->request.mount,
                                                   entry.path == open->row.remotePath ? std::optional<StreamBook>(open->row) : row,
                                                   row ? row->name : entry.name, open->stream->getCoverPath(key)));
    }
    // When the listing does not hold the book, the reading context set earlier is left untouched.
    if (current < 0) {
        return;
    }
    ContinuousReadingContext context;
    // Mount and folder together name the source: mount "3" at "/comics" gives
    // "stream_folder_3_/comics", so equal paths on two mounts stay apart.
    context.sourceKey = QStringLiteral("stream_folder_") + open->request.mount->id + QLatin1Char('_') +
                        open->stream->browsing().currentPath();
    context.documentsPath = open->stream->documentsPath();
    context.items = items;
    context.currentIndex = current;
    ContinuousReadingService::setContext(context);
}
