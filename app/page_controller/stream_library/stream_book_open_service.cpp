/*
 * Opens a remote book: a request is turned into a resolved file, a database row, a reading mode
 * and finally one of the readers. startStreamRead wraps run and translates its failures, while run
 * fills a shared Open state step by step, each step relying on what earlier ones stored there. The
 * remaining methods answer questions about a book's row, cached copy and mode, or keep the
 * database, the file cache and the controller's cached rows in step. The controller is looked up
 * per call and held weakly, so code that awaits has to test it again before using it.
 */
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/page_controller/stream_library/stream_book_open_state.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/stream_reading/stream_cache_service.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <utility>

// The open of a remote book, up to the reader of its kind (stream_book_open_service_readers.cpp).

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// No rows gives an empty optional rather than a default book, which is how callers tell an unknown
// book from a stored one.
std::optional<StreamBook> streamOpenFirstRow(const QList<QVariantMap>& rows)
{
    std::optional<StreamBook> found;
    if (!rows.isEmpty()) {
        found = StreamBook::fromMap(rows.first());
    }
    return found;
}

QCoro::Task<std::optional<StreamBook>> streamOpenStoredRow(QString uniqueId)
{
    const QList<QVariantMap> rows = co_await StreamOps::queryStreamBookByUniqueId(uniqueId);
    const std::optional<StreamBook> found = streamOpenFirstRow(rows);
    co_return found;
}

// Wider than streamOpenIsBookServer by OPDS. resolveFile uses this set to forgive a failed file
// description, while page images and the revision check in run go by the narrower one.
bool streamOpenIsCatalogue(const QString& mountType)
{
    return mountType == QLatin1String("komga") || mountType == QLatin1String("kavita") ||
           mountType == QLatin1String("opds");
}

bool streamOpenIsBookServer(const QString& mountType)
{
    return mountType == QLatin1String("komga") || mountType == QLatin1String("kavita");
}

// Trailing slashes go first, or a folder would be named as its own parent: "/books/a/" becomes
// "/books/a" and gives "/books". For "/a" the slash is at 0, and for "a" there is none (-1); both
// give the root.
QString streamOpenParentFolder(const QString& remotePath)
{
    QString path = remotePath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

// ---- the rules ------------------------------------------------------------------------------

bool StreamBookOpenService::isSupportedImageBytes(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    // The signature tests below index the first bytes directly, so shorter input has to be turned
    // away first.
    if (n < 4) {
        return false;
    }
    // Compares the bytes at an offset with a signature and answers false when the signature would
    // run past the end. The signature is read as a C string, so it can't contain a zero byte.
    const auto at = [&](qsizetype offset, const char* magic) {
        const QByteArray m(magic);
        return offset + m.size() <= n && bytes.mid(offset, m.size()) == m;
    };
    // Plain char may be signed, in which case the byte 0xFF would compare as -1 and a JPEG would
    // not be recognised without the cast.
    if (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8) {
        return true;
    }
    if (n >= 8 && at(0, "\x89PNG")) {
        return true;
    }
    if (at(0, "GIF")) {
        return true;
    }
    // RIFF is a container shared with other formats such as WAV, so the form name at offset 8 has
    // to say WEBP too.
    if (n >= 12 && at(0, "RIFF") && at(8, "WEBP")) {
        return true;
    }
    if (at(0, "BM")) {
        return true;
    }
    // In this family of formats the first four bytes hold the length of the box, so its name
    // stands at offset 4. The brand that follows is not looked at.
    return n >= 12 && at(4, "ftyp");
}

// PDF mode accepts a PDF and nothing else; comic mode accepts the other types the server can serve
// as pages. An EPUB in comic mode is true on Komga and false on Kavita, and novel mode is false
// everywhere.
bool StreamBookOpenService::shouldUseKomgaPageImages(const StreamBook& row, const QString& mountType, const QString& mode)
{
    const QString type = row.type.toLower();
    if (!streamOpenIsBookServer(mountType)) {
        return false;
    }
    if (mode == QLatin1String("pdf")) {
        return type == QLatin1String("pdf");
    }
    if (mode != QLatin1String("comic") || type == QLatin1String("pdf")) {
        return false;
    }
    if (mountType == QLatin1String("komga")) {
        static const QStringList served{QStringLiteral("cbz"), QStringLiteral("zip"), QStringLiteral("7z"),
                                        QStringLiteral("rar"), QStringLiteral("cbr"), QStringLiteral("epub")};
        return served.contains(type);
    }
    return type != QLatin1String("epub") && BookServerService::supportsPageImages(type);
}

bool StreamBookOpenService::shouldFallbackKomgaComicToLocal(const StreamBook& row, const QString& mountType,
                                                            const QString& mode)
{
    // run asks this after shouldUseKomgaPageImages has agreed, which for an EPUB in comic mode
    // happens on Komga. There it decides whether a book without page images goes on to openComic
    // or ends in an error.
    return streamOpenIsBookServer(mountType) && mode == QLatin1String("comic") && row.type.toLower() == QLatin1String("epub");
}

QString StreamBookOpenService::revisionOf(const CloudFileInfo& file)
{
    // Milliseconds, as the stream comic readers keep their indexes under: one revision
    // per file, whoever stores it first.
    const qint64 size = std::max<qint64>(0, file.size);
    // An invalid time becomes 0 and a negative size was raised to 0, so unknown values still give
    // a stable text. A size of 2048 changed one second after the epoch gives "2048:1000", and
    // without a time "2048:0".
    const qint64 time = file.modifiedTime.isValid() ? file.modifiedTime.toMSecsSinceEpoch() : 0;
    return QString::number(size) + QLatin1Char(':') + QString::number(time);
}

bool StreamBookOpenService::isKnownBookType(const QString& type)
{
    return StreamBook::isBookType(type);
}

// The fields run from year to second at fixed width, so sorting these stamps as text sorts them by
// time, as long as they share a time zone.
QString StreamBookOpenService::lastTimeStamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd-HH:mm:ss"));
}

// A text book counts as legacy once its reading position, a bookmark or an annotation starts with
// "epubcfi(". The position is tested first because it is already in the row; the two database
// queries run when it doesn't settle the matter.
QCoro::Task<bool> StreamBookOpenService::isLegacyTxt(StreamBook row)
{
    if (row.type.toLower() != QLatin1String("txt")) {
        co_return false;
    }
    const QLatin1String cfi("epubcfi(");
    if (row.lastRead.startsWith(cfi)) {
        co_return true;
    }
    // Bookmarks and annotations are found by the row's id, so a book not stored yet has none to
    // look through.
    if (!row.streamBookId) {
        co_return false;
    }
    const QList<QVariantMap> marks = co_await StreamOps::queryStreamBookmarks(*row.streamBookId);
    for (const QVariantMap& mark : marks) {
        if (mark.value(QStringLiteral("bookmark_cfi")).toString().startsWith(cfi)) {
            co_return true;
        }
    }
    const QList<QVariantMap> notes = co_await StreamOps::queryStreamAnnotations(*row.streamBookId);
    for (const QVariantMap& note : notes) {
        if (note.value(QStringLiteral("cfi")).toString().startsWith(cfi)) {
            co_return true;
        }
    }
    co_return false;
}

// ---- the page's questions ------------------------------------------------------------------

QPointer<StreamBookController> StreamBookOpenService::controller() const
{
    // The result is null when no controller is registered and turns null when the controller is
    // destroyed, so a caller has to test it again after each co_await.
    return QPointer<StreamBookController>(ControllerRegistry::instance().tryFind<StreamBookController>());
}

QCoro::Task<QList<QVariantMap>> StreamBookOpenService::getStreamTagsByBookId(qint64 streamBookId)
{
    const QList<QVariantMap> rows = co_await StreamOps::getStreamTagsByBookId(streamBookId);
    co_return rows;
}

// Only the first series row is returned when the query gives several; a book outside any series
// gives an empty optional.
QCoro::Task<std::optional<QVariantMap>> StreamBookOpenService::getStreamSeriesByBookId(qint64 streamBookId)
{
    const QList<QVariantMap> rows = co_await StreamOps::getStreamSeriesByBookId(streamBookId);
    std::optional<QVariantMap> first;
    if (!rows.isEmpty()) {
        first = rows.first();
    }
    co_return first;
}

QCoro::Task<QList<QVariantMap>> StreamBookOpenService::queryStreamBookByUniqueId(QString uniqueId)
{
    const QList<QVariantMap> rows = co_await StreamOps::queryStreamBookByUniqueId(uniqueId);
    co_return rows;
}

QCoro::Task<> StreamBookOpenService::updateStreamBook(qint64 streamBookId, QVariantMap values)
{
    co_await StreamOps::updateStreamBook(streamBookId, values);
}

std::optional<StreamBook> StreamBookOpenService::getCachedMetadata(const QString& uniqueId) const
{
    const QPointer<StreamBookController> stream = controller();
    return stream ? stream->getCachedMetadata(uniqueId) : std::nullopt;
}

std::optional<QString> StreamBookOpenService::refreshCoverPath(const QString& uniqueId)
{
    const QPointer<StreamBookController> stream = controller();
    return stream ? stream->getCoverPath(uniqueId) : std::nullopt;
}

// Changes the library's cached row and leaves the database alone; updateStreamBook is the one that
// stores. Without a controller nothing happens.
void StreamBookOpenService::updateCachedThemeColor(const QString& uniqueId, const QString& colour)
{
    if (const QPointer<StreamBookController> stream = controller()) {
        stream->library().refreshCachedBookField(uniqueId, {{QStringLiteral("themeColor"), colour}});
    }
}

std::optional<QString> StreamBookOpenService::cachedFilePath(const QString& uniqueId, const QString& type)
{
    const QPointer<StreamBookController> stream = controller();
    const std::shared_ptr<StreamCacheService> cache = stream ? stream->getStreamCacheService() : nullptr;
    // The id and type pick the file in the cache, so both are checked before the look-up. The type
    // is lowered as in downloadAndCache, so "EPUB" and "epub" lead to the same copy.
    if (!cache || !StreamCacheService::isValidCacheId(uniqueId) || type.isEmpty()) {
        return std::nullopt;
    }
    return cache->getCachedFilePath(uniqueId, type.toLower());
}

// The file's own kind is asked before the library's: a PDF in a novel library still opens as pdf
// and a CBZ as comic. The library decides for the other extensions.
QString StreamBookOpenService::defaultOpenModeForStreamFile(const CloudFileInfo& file, const std::optional<CloudMount>& mount,
                                                            const std::optional<StreamBook>&)
{
    // The first character, the dot, is cut off so that ".pdf" compares as "pdf". A folder gets no
    // extension, since a dot in its name says nothing about its type.
    const QString extension = file.isFolder ? QString() : StreamBookController::getExtension(file.name).mid(1);
    if (file.isFolder) {
        return QStringLiteral("comic");
    }
    if (extension == QLatin1String("pdf")) {
        return QStringLiteral("pdf");
    }
    static const QStringList archives{QStringLiteral("cbz"), QStringLiteral("zip"), QStringLiteral("cbr"),
                                      QStringLiteral("rar"), QStringLiteral("7z"), QStringLiteral("cb7")};
    if (archives.contains(extension)) {
        return QStringLiteral("comic");
    }
    // EPUB and MOBI follow the library's kind; a book server's books are comics.
    const QString kind = mount ? mount->libraryType : QStringLiteral("mixed");
    if (mount && mount->isBookServer() && kind != QLatin1String("novel")) {
        return QStringLiteral("comic");
    }
    // Without a mount the kind is "mixed", so an EPUB opens as novel. On a plain mount "comic" is
    // the one kind that changes this.
    return kind == QLatin1String("comic") ? QStringLiteral("comic") : QStringLiteral("novel");
}

QCoro::Task<std::optional<CloudFileInfo>> StreamBookOpenService::loadKomgaSeriesInfo(CloudFileInfo seriesFolder)
{
    const QPointer<StreamBookController> stream = controller();
    const std::shared_ptr<BookServerService> server =
        stream ? std::dynamic_pointer_cast<BookServerService>(stream->connector()) : nullptr;
    // The cast gives null for a connector that isn't a book server, so a plain mount, a missing
    // connection and a folder without a series id all end here before any request is made.
    if (!server || seriesFolder.seriesId.isEmpty()) {
        co_return std::nullopt;
    }
    // An empty library id is turned into "no library", so the server call isn't asked for a
    // library with an empty name.
    const std::optional<QString> library =
        seriesFolder.libraryId.isEmpty() ? std::nullopt : std::optional<QString>(seriesFolder.libraryId);
    std::optional<CloudFileInfo> answer = co_await server->getSeriesInfo(seriesFolder.seriesId, library);
    co_return answer;
}

// True means the given mount is the selected one and has a connector. An existing connector is
// taken as it stands, without a request to test it.
QCoro::Task<bool> StreamBookOpenService::ensureMountConnected(std::optional<CloudMount> mount)
{
    QPointer<StreamBookController> stream = controller();
    if (!stream || !mount) {
        co_return false;
    }
    // Only the selected mount: another mount's book waits until its library is chosen.
    if (!stream->mount() || stream->mount()->id != mount->id) {
        co_return false;
    }
    if (stream->connector()) {
        co_return true;
    }
    // Copied before the wait, because the controller's selection may change while the connection
    // is being made.
    const CloudMount selected = *stream->mount();
    co_await stream->connectToMount(selected);
    // The controller may have gone during the wait, and connecting may have left no connector, so
    // both are tested afresh.
    co_return stream && stream->connector() != nullptr;
}

// Finds the book's row by its key or inserts one, then applies the asked mode and the server's
// fields. After each change the row is read again, so the caller gets what the database holds. An
// empty result means no controller, no mount, an unusable key or no row found on rereading.
QCoro::Task<std::optional<StreamBook>> StreamBookOpenService::ensureStreamBook(CloudFileInfo file,
                                                                                std::optional<CloudMount> mount,
                                                                                QString mode)
{
    QPointer<StreamBookController> stream = controller();
    if (!stream || !mount) {
        co_return std::nullopt;
    }
    const QString key = stream->bookKey(file.path);
    if (!StreamCacheService::isValidCacheId(key)) {
        co_return std::nullopt;
    }
    std::optional<StreamBook> row = co_await streamOpenStoredRow(key);
    if (!row) {
        // A row made here holds only what the listing said: its metadata is still to come.
        StreamBook placeholder = StreamBookController::createPlaceholderStreamBook(file, key);
        placeholder.metadataStatus = QStringLiteral("pending");
        // Metadata already cached for this key is preferred to the bare placeholder. The identity
        // fields below are then overwritten from the request, so a cached copy can't carry another
        // key, mount or path into the database.
        StreamBook made = stream ? stream->getCachedMetadata(key).value_or(placeholder) : placeholder;
        made.uniqueId = key;
        made.mountId = mount->numericId().value_or(0);
        made.remotePath = file.path;
        // A size of 0 or less means the listing didn't know it, so a size from the cached metadata
        // is kept.
        if (file.size > 0) {
            made.fileSize = file.size;
        }
        if (file.isFolder) {
            made.type = QStringLiteral("folder");
        }
        // "default" is a request to use the row's own mode, not a mode to store; run replaces it
        // with the row's value afterwards.
        if (mode != QLatin1String("default")) {
            made.openMode = mode;
        }
        if (made.joinTime.isEmpty()) {
            made.joinTime = StreamBook::joinStamp(QDateTime::currentDateTime());
        }
        co_await StreamOps::insertStreamBook(made.toMap());
        // The inserted object doesn't know the id the database gave it; reading the row back
        // supplies the streamBookId that later updates need.
        row = co_await streamOpenStoredRow(key);
        if (row && stream) {
            stream->library().putRow(*row);
        }
        co_return row;
    }
    // A novel at 40 percent reopened as comic goes back to 0, with its position set to the text
    // "null" and its style emptied. "default" passes without a reset. The same values go to the
    // database and the cached row so the two don't disagree.
    if (mode != QLatin1String("default") && row->openMode != mode && row->streamBookId) {
        // Another mode reads another book: its progress starts again.
        const QVariantMap reset{{QStringLiteral("open_mode"), mode},
                                {QStringLiteral("lastRead"), QStringLiteral("null")},
                                {QStringLiteral("readPercent"), 0},
                                {QStringLiteral("bookStyle"), QString()}};
        co_await StreamOps::updateStreamBook(*row->streamBookId, reset);
        if (stream) {
            stream->library().refreshCachedBookField(key, reset);
        }
        row = co_await streamOpenStoredRow(key);
    }
    // A book server's row kept from before takes what the server lists now.
    if (stream && row && (!file.serverId.isEmpty() || !file.serverTitle.isEmpty())) {
        co_await stream->bookServer().syncBookFields(*row, file);
        row = co_await streamOpenStoredRow(key);
    }
    co_return row;
}

QCoro::Task<> StreamBookOpenService::downloadAndCache(StreamBook row, CancelToken cancel, TransferProgress onProgress)
{
    QPointer<StreamBookController> stream = controller();
    // Holding the cache by shared pointer keeps it alive through the download even if the
    // controller goes away meanwhile.
    const std::shared_ptr<StreamCacheService> cache = stream ? stream->getStreamCacheService() : nullptr;
    if (!cache) {
        throw StreamNotConnectedError();
    }
    const QString type = row.type.toLower();
    // Settled before the download starts, because the cache is told through its last argument
    // whether this text book has positions of the older kind.
    const bool legacy = co_await isLegacyTxt(row);
    // The caller may pass no progress callback, and calling an empty std::function would throw, so
    // the wrapper tests it on each report.
    const CloudInterface::Progress progress = [onProgress](qint64 received, qint64 total) {
        if (onProgress) {
            onProgress(received, total);
        }
    };
    co_await cache->downloadAndCache(row.remotePath, row.uniqueId, type, cancel, progress, legacy);
}

QCoro::Task<> StreamBookOpenService::deleteCachedFile(QString uniqueId)
{
    QPointer<StreamBookController> stream = controller();
    const std::shared_ptr<StreamCacheService> cache = stream ? stream->getStreamCacheService() : nullptr;
    if (cache && StreamCacheService::isValidCacheId(uniqueId)) {
        co_await cache->deleteCachedFile(uniqueId);
    }
}

// Removes the traces of a book that is gone: its database row, its cached file and its entry in
// the listing. Missing identifiers are worked out first, since each of the three is found by a
// different one.
QCoro::Task<> StreamBookOpenService::forgetMissingStreamBook(StreamBook row)
{
    QPointer<StreamBookController> stream = controller();
    if (row.uniqueId.isEmpty() && stream && !row.remotePath.isEmpty()) {
        row.uniqueId = stream->bookKey(row.remotePath);
    }
    std::optional<StreamBook> stored = row;
    // A row that came from a listing may lack its database id, so the stored row is looked up by
    // key. If there is none, the deletion is skipped and the cached file and listing are still
    // cleared.
    if (!row.streamBookId && !row.uniqueId.isEmpty()) {
        stored = co_await streamOpenStoredRow(row.uniqueId);
    }
    if (stored && stored->streamBookId) {
        co_await StreamOps::deleteStreamBook(*stored->streamBookId);
    }
    co_await deleteCachedFile(row.uniqueId);
    if (stream && !row.remotePath.isEmpty()) {
        stream->forgetListedEntry(row.remotePath);
    }
}

// Returns normally when the folder that held the path still answers and throws
// StreamFolderMissingError otherwise. For "/books/a/x.cbz" it asks about "/books/a".
QCoro::Task<> StreamBookOpenService::checkParentFolder(std::shared_ptr<CloudInterface> cloud, QString remotePath)
{
    const QString parent = streamOpenParentFolder(remotePath);
    bool there = false;
    try {
        if (parent == QLatin1String("/")) {
            // The mount's root: listing it says whether the base path still stands.
            co_await cloud->listFiles(parent);
            there = true;
        } else {
            co_await cloud->getFileInfo(parent);
            there = true;
        }
    } catch (const std::exception&) {
        there = false;
    }
    if (!there) {
        throw StreamFolderMissingError((parent + QStringLiteral(" not found on the server")).toStdString());
    }
}

// ---- the open -------------------------------------------------------------------------------

QCoro::Task<> StreamBookOpenService::startStreamRead(OpenRequest request)
{
    // Shared so that the state outlives each suspended step and can also be held by the scope
    // guard in run.
    auto open = std::make_shared<Open>();
    open->request = std::move(request);
    open->stream = controller();
    open->mountType = open->request.mount ? open->request.mount->type : QString();
    // C++ forbids co_await inside a catch handler, and the folder check below has to wait for the
    // server, so the exception is carried out of the handler first.
    std::exception_ptr failure;
    try {
        co_await run(open);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    // A reader still in preparation is released before the folder check and before any error
    // leaves, whatever the kind of failure.
    if (open->preparing) {
        open->preparing->dispose();
        open->preparing.reset();
    }
    // Other kinds of failure, a cancelled open and one without a connection keep their own error.
    // For a book that is not found, a missing folder is reported by checkParentFolder, and a
    // standing one leads to the missing-file error.
    if (cloudErrorKind(failure) == CloudErrorKind::notFound && open->cloud && !open->cancelled()) {
        // A 404 names a missing book only while its folder still stands.
        co_await checkParentFolder(open->cloud, open->request.file.path);
        throw StreamFileNotFoundError("missing");
    }
    std::rethrow_exception(failure);
}

bool StreamBookOpenService::hasCachedCopy(const std::shared_ptr<Open>& open)
{
    // Only the selected mount's copy: another mount's book has its own keys.
    const std::optional<CloudMount>& asked = open->request.mount;
    if (!open->stream || !open->stream->mount() || !asked || open->stream->mount()->id != asked->id) {
        return false;
    }
    // Goes by the row that came with the request, because run asks this before it has settled its
    // own. A request without a row has no type and so counts as not cached. The cache field must
    // be filled in beforehand.
    const QString key = open->request.row ? open->request.row->uniqueId : QString();
    const QString type = open->request.row ? open->request.row->type.toLower() : QString();
    return open->cache && StreamCacheService::isValidCacheId(key) && !type.isEmpty() &&
           open->cache->getCachedFilePath(key, type).has_value();
}

QCoro::Task<CloudFileInfo> StreamBookOpenService::resolveFile(std::shared_ptr<Open> open)
{
    // Stays false on each path that falls back to the listing's entry. run trusts the size and
    // derives a revision only when it is true, so old listing data can't pass for a change on the
    // server.
    open->freshFileInfo = false;
    const CloudFileInfo pageFile = open->request.file;
    if (!open->cloud) {
        // Not connected: the cached copy is read as the listing described it.
        co_return pageFile;
    }
    std::optional<CloudFileInfo> described;
    std::exception_ptr failure;
    try {
        described = co_await open->cloud->getFileInfo(pageFile.path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (streamOpenIsCatalogue(open->mountType)) {
            // A catalogue's description of one file is a courtesy; its listing's entry stands.
            co_return pageFile;
        }
        // Not found is passed on even when a cached copy exists, so startStreamRead can tell a
        // missing book from a missing folder.
        if (cloudErrorKind(failure) == CloudErrorKind::notFound) {
            std::rethrow_exception(failure);
        }
        // An unreachable server: the cached copy can still be read.
        if (hasCachedCopy(open)) {
            co_return pageFile;
        }
        std::rethrow_exception(failure);
    }
    open->freshFileInfo = true;
    CloudFileInfo answer = *described;
    // The page's name is kept because its extension picks the default mode, and the server may
    // describe the file under another name.
    answer.name = pageFile.name;
    if (answer.path.isEmpty()) {
        answer.path = pageFile.path;
    }
    co_return answer;
}

// Carries one open from connection to reader. The order matters: the file is resolved before the
// row, the row before the mode is final, and the cache is brought up to date before it is
// searched. Cancellation is checked after the waits, so an abandoned open stops before its next
// step.
QCoro::Task<> StreamBookOpenService::run(std::shared_ptr<Open> open)
{
    if (!open->stream) {
        throw StreamNotConnectedError();
    }
    // Remembered once, so the guard below lifts exactly the hold this call took, even if the
    // controller has changed its mount by then.
    const bool holdsLoads = open->stream->isKomgaMount();
    if (holdsLoads) {
        open->stream->cancelTransientLoads(true);
    }
    // An open that fails, is cancelled or reads a downloaded copy leaves no hold behind.
    const auto lift = qScopeGuard([open, holdsLoads]() {
        if (holdsLoads && !open->readerHoldsLoads && open->stream) {
            open->stream->resumeVisibleMetadataLoads();
        }
    });
    // Only the selected mount's connection reads its books; another mount's book waits
    // until its library is chosen.
    const std::optional<CloudMount>& asked = open->request.mount;
    const bool selected = open->stream->mount() && asked && open->stream->mount()->id == asked->id;
    open->cloud = selected ? open->stream->connector() : nullptr;
    open->cache = open->stream->getStreamCacheService();
    // Being offline is no error in itself: with a cached copy the open goes on with a null
    // connection, which the later steps have to allow for.
    if (!open->cloud && !hasCachedCopy(open)) {
        throw StreamNotConnectedError();
    }
    open->coverPath = open->request.coverPath;

    // The file as the server has it now.
    open->resolved = co_await resolveFile(open);
    open->checkCancelled();
    // Without a fresh answer the revision stays unset, and the cache is then not compared with
    // anything.
    if (open->freshFileInfo) {
        open->revision = revisionOf(open->resolved);
    }
    open->mode = open->request.mode;
    const QStringList& modes = open->request.availableModes;
    // A mode the request doesn't offer is replaced by the file's default, and by the first offered
    // mode if that isn't on the list either. With comic and pdf offered, an EPUB in a novel
    // library asked for as novel opens as comic.
    if (!modes.isEmpty() && !modes.contains(open->mode)) {
        open->mode = defaultOpenModeForStreamFile(open->resolved, open->request.mount, open->request.row);
        if (!modes.contains(open->mode)) {
            open->mode = modes.first();
        }
    }
    // A library of kind "server" can mix kinds of books, so unless the mode was chosen explicitly
    // each file's own default applies. The page is told through modeResolved only when this
    // changes the mode.
    if (!open->request.modeChosen && open->request.mount && open->request.mount->isBookServer() &&
        open->request.mount->libraryType == QLatin1String("server")) {
        const QString own = defaultOpenModeForStreamFile(open->resolved, open->request.mount, open->request.row);
        if (open->request.availableModes.contains(own) && own != open->mode) {
            open->mode = own;
            if (open->request.modeResolved) {
                open->request.modeResolved(own);
            }
        }
    }
    // Its row in this mode (another mode resets the progress).
    std::optional<StreamBook> row = co_await ensureStreamBook(open->resolved, open->request.mount, open->mode);
    open->checkCancelled();
    if (!row) {
        throw StateError(QStringLiteral("The book has no row"));
    }
    open->row = *row;
    // Can't be done earlier: the stored mode is known only once ensureStreamBook has returned the
    // row.
    if (open->mode == QLatin1String("default")) {
        open->mode = open->row.openMode;
    }
    // A size the row does not know yet.
    if (open->freshFileInfo && open->resolved.size > 0 && open->resolved.size != open->row.fileSize &&
        open->row.streamBookId) {
        // The database, the cached row and this open's copy all take the new size. Leaving one
        // behind would bring the old number back when the copies are merged further down.
        const QVariantMap size{{QStringLiteral("fileSize"), open->resolved.size}};
        co_await StreamOps::updateStreamBook(*open->row.streamBookId, size);
        if (open->stream) {
            open->stream->library().refreshCachedBookField(open->row.uniqueId, size);
        }
        open->row.fileSize = open->resolved.size;
        open->checkCancelled();
    }
    // A changed file clears what the cache kept of the old one.
    if (open->freshFileInfo && open->revision && !streamOpenIsBookServer(open->mountType) && !open->resolved.isFolder &&
        open->cache && StreamCacheService::isValidCacheId(open->row.uniqueId)) {
        // Has to come before the look-up of a cached copy below, or a copy of the old file could
        // be found and read as the current one.
        co_await open->cache->prepareBookRevision(open->row.uniqueId, *open->revision);
        open->checkCancelled();
    }
    if (open->request.restoreFolderContext && open->stream) {
        restoreFolderContext(open);
    }
    // The series' style preset of a flat library.
    std::optional<qint64> seriesId = open->request.currentStreamSeriesId;
    // The series the page is showing wins; the database is asked only when the request names none,
    // and its first series is taken.
    if (!seriesId && open->row.streamBookId) {
        const QList<QVariantMap> series = co_await StreamOps::getStreamSeriesByBookId(*open->row.streamBookId);
        if (!series.isEmpty()) {
            seriesId = series.first().value(QStringLiteral("series_id")).toLongLong();
        }
    }
    // A preset is loaded for a flat mount that isn't a book server. Modes other than comic and pdf
    // share the preset stored under "novel".
    if (seriesId && open->request.mount && open->request.mount->flatMode && !open->request.mount->isBookServer()) {
        const QString readerType = open->mode == QLatin1String("comic") || open->mode == QLatin1String("pdf")
                                       ? open->mode
                                       : QStringLiteral("novel");
        open->seriesStyle = co_await DatabaseControllerLocalLibraryOperations::querySeriesStylePresetData(*seriesId, readerType,
                                                                                                        true);
    }
    open->checkCancelled();

    // An injected clock takes the place of the system time when one is set, which makes the stored
    // stamp predictable.
    const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTime();
    // The parameters are taken by value so that the coroutine owns them while it waits; references
    // could outlive what they point to. A row without an id is left alone.
    const auto storeLastTime = [](StreamBook stored, QString stamp, QPointer<StreamBookController> stream) -> QCoro::Task<> {
        if (stored.streamBookId) {
            const QVariantMap values{{QStringLiteral("lastTime"), stamp}};
            co_await StreamOps::updateStreamBook(*stored.streamBookId, values);
            if (stream) {
                stream->library().refreshCachedBookField(stored.uniqueId, values);
            }
        }
    };
    // A folder of images leaves here, before the merge, the type check and the cache look-up,
    // which are about books held in a single file.
    if (open->row.type == QLatin1String("folder") && open->mode == QLatin1String("comic")) {
        co_await storeLastTime(open->row, lastTimeStamp(now), open->stream);
        open->checkCancelled();
        co_await openImageFolderComic(open);
        co_return;
    }
    if (open->stream) {
        if (const std::optional<StreamBook> cached = open->stream->getCachedMetadata(open->row.uniqueId)) {
            // The listing's copy holds what the scans learned; the row's own state wins.
            StreamBook current = *cached;
            current.streamBookId = open->row.streamBookId;
            current.openMode = open->row.openMode;
            current.lastRead = open->row.lastRead;
            current.readPercent = open->row.readPercent;
            current.bookStyle = open->row.bookStyle;
            current.fileSize = open->row.fileSize;
            current.remotePath = open->row.remotePath.isEmpty() ? current.remotePath : open->row.remotePath;
            open->row = current;
        }
    }
    // Stored before the type check and the reader, so the book counts as opened even if one of
    // them fails.
    co_await storeLastTime(open->row, lastTimeStamp(now), open->stream);
    open->checkCancelled();

    const QString type = open->row.type.toLower();
    // The type names the cache's file: only a book type this reader knows.
    if (!isKnownBookType(type)) {
        // The type is cut to 16 characters so that an odd value from a row can't flood the
        // message.
        throw FormatError(type.isEmpty() ? QStringLiteral("The book's file type is unknown")
                                         : QStringLiteral("Unsupported book type: ") + type.left(16));
    }
    // Looked up again rather than through hasCachedCopy, because that goes by the request's row,
    // while the key and type may have come from the row settled since.
    const bool cached = open->cache && StreamCacheService::isValidCacheId(open->row.uniqueId) && !type.isEmpty() &&
                        open->cache->getCachedFilePath(open->row.uniqueId, type).has_value();
    const bool streaming = open->request.mount && open->request.mount->streamEnabled;
    // A cached copy wins over streaming, so a downloaded book is read from the cache even on a
    // mount with streaming on.
    if (streaming && !cached) {
        if (shouldUseKomgaPageImages(open->row, open->mountType, open->mode)) {
            const bool fallback = shouldFallbackKomgaComicToLocal(open->row, open->mountType, open->mode);
            const bool opened = co_await openKomgaPageImages(open, fallback);
            open->checkCancelled();
            if (opened) {
                co_return;
            }
            // A Komga CBZ without page images ends in this error, while an EPUB there goes on to
            // openComic with the same argument as the branch that doesn't stream.
            if (!fallback) {
                throw StateError(QStringLiteral("The server gives no page images of this book"));
            }
            co_await openComic(open, true);
            co_return;
        }
        if (open->mode == QLatin1String("comic")) {
            co_await openComic(open, false);
        } else if (open->mode == QLatin1String("pdf")) {
            co_await openPdf(open);
        } else {
            co_await openNovel(open);
        }
        co_return;
    }
    // Reached with a cached copy or with streaming off. Comics and PDFs take a different route
    // from the streaming branch, while a novel goes to the same openNovel in both.
    if (open->mode == QLatin1String("comic")) {
        co_await openComic(open, true);
    } else if (open->mode == QLatin1String("pdf")) {
        co_await openPdfDownload(open);
    } else {
        co_await openNovel(open);
    }
}
