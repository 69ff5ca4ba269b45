// Stream book rows seen from their files: open modes, the entry of a stored book, the
// reading folder and the reading stamps.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/cloud/opds_service.h"
#include "app/service/cloud/local_folder_service.h"
#include "platform/tarvo_error.h"

#include <QDateTime>
#include <QPointer>

namespace {

bool rowsIsTwoModeBook(const QString& extension)
{
    return extension == QLatin1String(".epub") || extension == QLatin1String(".mobi");
}

} // namespace

// Holds the same sixteen extensions as isScanBookFile. A type added to one list alone would show
// in the reading folder but be passed over by scans, or the other way round.
bool StreamBookController::isSupportedBook(const QString& fileName)
{
    static const QStringList books{".epub", ".mobi", ".azw", ".azw2", ".azw3", ".azw4", ".cbz", ".zip",
                                   ".7z",   ".cb7",  ".rar", ".cbr",  ".pdf",  ".txt",  ".md",   ".markdown"};
    return books.contains(getExtension(fileName));
}

// The list is never empty: an extension that matches none of the tests falls through to novel.
// Callers rely on this, since a single entry means there is nothing to choose.
QStringList StreamBookController::getAvailableOpenModes(const QString& fileName)
{
    const QString extension = getExtension(fileName);
    if (rowsIsTwoModeBook(extension)) {
        return {QStringLiteral("novel"), QStringLiteral("comic")};
    }
    static const QStringList archives{".cbz", ".zip", ".7z", ".cb7", ".rar", ".cbr"};
    if (archives.contains(extension)) {
        return {QStringLiteral("comic")};
    }
    if (extension == QLatin1String(".pdf")) {
        return {QStringLiteral("pdf")};
    }
    return {QStringLiteral("novel")};
}

QString StreamBookController::defaultOpenModeForStreamFile(const CloudFileInfo& file, const std::optional<StreamBook>& book) const
{
    const QStringList modes = file.isFolder ? QStringList{QStringLiteral("comic")} : getAvailableOpenModes(file.name);
    // A library that follows the server takes the server's type, whatever was stored.
    const bool followsServer = isKomgaMount() && mount_->libraryType == QLatin1String("server");
    // A stored mode counts only while the file still offers it. An .epub stored as comic opens as
    // comic; a .pdf stored as novel is passed over and gets its mode from the default below.
    if (!followsServer && book && modes.contains(book->openMode)) {
        return book->openMode;
    }
    if (file.isFolder) {
        return QStringLiteral("comic");
    }
    return getDefaultOpenMode(file.name, &scanOptions_, &file, mount_ ? &*mount_ : nullptr);
}

// With the setting on, the answer is yes when the mode is already settled: a folder, a file with
// one mode, or a library type that fixes it. An .epub in a library of another type gives no.
bool StreamBookController::shouldDirectReadStreamFile(const CloudFileInfo& file, bool singleClickDirectRead) const
{
    if (!singleClickDirectRead) {
        return false;
    }
    if (file.isFolder || getAvailableOpenModes(file.name).size() <= 1) {
        return true;
    }
    const QString type = mount_ ? mount_->libraryType : QString();
    return type == QLatin1String("comic") || type == QLatin1String("novel") ||
           (isKomgaMount() && type == QLatin1String("server"));
}

CloudFileInfo StreamBookController::cachedStreamFileInfo(const StreamBook& book) const
{
    if (const std::optional<CloudFileInfo> listed = listing_.entry(book.remotePath)) {
        return *listed;
    }
    CloudFileInfo entry;
    const bool folderComic = isImageFolderComicBook(book);
    // The row keeps name and type apart. The name Dune with type epub becomes Dune.epub, which the
    // extension checks need; with no type the name stands alone.
    entry.name = folderComic ? getFolderName(book.remotePath, book.name)
                             : (book.type.isEmpty() ? book.name : book.name + QLatin1Char('.') + book.type);
    entry.path = book.remotePath;
    entry.isFolder = folderComic;
    entry.size = book.fileSize >= 1 ? book.fileSize : 0;
    if (book.modifiedAt > 0) {
        entry.modifiedTime = QDateTime::fromMSecsSinceEpoch(book.modifiedAt);
    }
    return entry;
}

// Comes back empty in one case alone: a local folder reports the file as not found, and then the
// row and its cache are deleted while the controller lives. Other failures, or an empty answer
// without an error, give the entry built from the row.
QCoro::Task<std::optional<CloudFileInfo>> StreamBookController::resolveStreamFileInfo(StreamBook book)
{
    const CloudFileInfo fallback = cachedStreamFileInfo(book);
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!connector) {
        co_return fallback;
    }
    QPointer<StreamBookController> self(this);
    std::optional<CloudFileInfo> answer;
    bool missing = false;
    try {
        answer = co_await connector->getFileInfo(book.remotePath);
    } catch (const std::exception& error) {
        // co_await is not allowed inside a catch block, so the handler only notes the kind of
        // error and the deletion happens afterwards.
        missing = cloudErrorKind(error) == CloudErrorKind::notFound;
    }
    if (!answer) {
        if (missing && dynamic_cast<LocalFolderService*>(connector.get())) {
            if (self) {
                co_await deleteStreamBookAndCache(book);
            }
            co_return std::nullopt;
        }
        co_return fallback; // an unreachable server: the row stands in
    }
    if (dynamic_cast<OpdsService*>(connector.get())) {
        answer->name = fallback.name;
    }
    co_return answer;
}

QCoro::Task<QList<CloudFileInfo>> StreamBookController::loadReadingFolder(CloudMount mount, QString folder)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!connector) {
        throw StateError(S::current().cloudNotConnected());
    }
    QPointer<StreamBookController> self(this);
    const QList<CloudFileInfo> listed = co_await connector->listFiles(folder);
    QList<CloudFileInfo> kept;
    QStringList keys;
    for (const CloudFileInfo& entry : listed) {
        if (!isHidden(entry.name) && (entry.isFolder || isSupportedBook(entry.name))) {
            kept.append(entry);
            keys.append(StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount()));
        }
    }
    // The rows of the whole folder come in one query and go into library_, where the read-time
    // sort below looks them up.
    const SqlRows rows = co_await DatabaseControllerStreamLibraryOperations::queryStreamBooksByUniqueIds(keys);
    if (!self) {
        co_return kept;
    }
    QHash<QString, qint64> readTimes;
    for (const SqlRow& row : rows) {
        const StreamBook book = StreamBook::fromMap(row);
        library_.putRow(book);
    }
    std::optional<QString> folderId;
    std::optional<QString> legacyId;
    const QString root = normalizedDirectoryPath(mount.libraryPath.isEmpty() ? QStringLiteral("/") : mount.libraryPath);
    // For the library root both ids stay empty. A subfolder gets its current id and the legacy
    // one, and the settings object receives both.
    if (normalizedDirectoryPath(folder) != root) {
        const QString path = normalizedDirectoryPath(folder);
        folderId = StreamListing::folderSortIdOf(mount, path);
        legacyId = StreamListing::legacyFolderSortIdOf(mount, path);
    }
    const StreamFolderSortSettings settings(folderId, legacyId, mount.type == QLatin1String("local_folder"));
    const StreamFolderSortSettings::State state = co_await settings.read();
    if (self && state.method == QLatin1String("readTime")) {
        for (const CloudFileInfo& entry : kept) {
            const QString key = StreamBook::generateUniqueId(mount.identityUrl(), entry.path, mount.identityAccount());
            if (const std::optional<StreamBook> row = library_.row(key)) {
                readTimes.insert(entry.path, lastTimeKey(row->lastTime));
            }
        }
    }
    co_return StreamListing::sortFiles(kept, state.method, state.ascending, readTimes);
}

// The fields run from year to second with fixed widths, so comparing stamps as text orders them by
// time: 2024-03-05-09:07:02 comes before 2024-03-05-10:00:00.
QString StreamBookController::lastTimeStamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd-HH:mm:ss"));
}

QCoro::Task<> StreamBookController::updateStreamBookLastTime(StreamBook book)
{
    if (!book.streamBookId) {
        co_return;
    }
    QPointer<StreamBookController> self(this);
    const QVariantMap fields{{QStringLiteral("lastTime"), lastTimeStamp(QDateTime::currentDateTime())}};
    // The database is written first. The cached row changes only after that write has come back,
    // and with the same map, so both hold the same stamp.
    co_await DatabaseControllerStreamLibraryOperations::updateStreamBook(*book.streamBookId, fields);
    if (self) {
        library_.refreshCachedBookField(book.uniqueId, fields);
    }
}

// Searches the cached rows one by one. An empty result means the row is not in the cache, which
// says nothing about the database.
std::optional<StreamBook> StreamBookController::getCachedBookByDatabaseId(qint64 streamBookId) const
{
    for (const StreamBook& book : library_.rows()) {
        if (book.streamBookId == streamBookId) {
            return book;
        }
    }
    return std::nullopt;
}
