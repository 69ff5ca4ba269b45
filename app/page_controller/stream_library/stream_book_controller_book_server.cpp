// Books of book servers (Komga, Kavita) and OPDS catalogues: their rows come from the
// listing's own fields, their covers from the server's thumbnail or the catalogue's cover
// link, and a book server hears of the reading position once the reader pauses.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/cloud/kavita_service.h"
#include "app/service/cloud/opds_service.h"
#include "platform/background_task.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// Picks the fallback only for an empty first value; when both are empty the result is empty too,
// so callers test it before using it.
QString bookServerNonEmpty(const QString& first, const QString& second)
{
    return !first.isEmpty() ? first : second;
}

} // namespace

// The completed flag wins over the page position, and a book without a page count or a read page
// stays at 0. Page 5 of an 11-page book gives 5 / 10, so 50.
int StreamBookController::komgaReadPercent(const CloudFileInfo& file)
{
    if (file.readCompleted.value_or(false)) {
        return 100;
    }
    if (!file.pageCount) {
        return 0;
    }
    const int pages = *file.pageCount;
    // The page counts from zero, so the last one, pages - 1, comes out as 100. One-page books are
    // kept out because the divisor would be 0; they stay at 0 until the server flags them
    // completed.
    if (pages > 1 && file.readPage) {
        // A page outside the book is pulled to its nearest end: page 20 of 11 counts as page 10
        // and gives 100.
        const int page = std::clamp(*file.readPage, 0, pages - 1);
        const double percent = std::round(double(page) / double(pages - 1) * 100.0); // halves away from zero
        return std::clamp(int(percent), 0, 100);
    }
    return 0;
}

QString StreamBookController::komgaReadStatus(const CloudFileInfo& file)
{
    const int percent = komgaReadPercent(file);
    // From 98 percent on, a book counts as read without the completed flag. With 101 pages, page
    // 97 is still "reading" and page 98 is "read".
    if (file.readCompleted.value_or(false) || percent > 97) {
        return QStringLiteral("read");
    }
    // The percentage is already rounded, so the first pages of a long book may still count as
    // unread: page 1 of 300 is 0.33, rounded to 0, while page 2 is 0.67, rounded to 1, and gives
    // "reading".
    return percent < 1 ? QStringLiteral("unread") : QStringLiteral("reading");
}

// Gives the JSON the fetch methods below keep in the row's md5 field. Metadata that came with the
// listing is passed on unchanged; otherwise a small object is built from the id and page count.
// Without a server id there is none, and the callers store the text "null".
std::optional<QString> StreamBookController::komgaServerMetadata(const CloudFileInfo& file)
{
    if (file.serverId.isEmpty()) {
        return std::nullopt;
    }
    if (!file.serverMetadata.isEmpty()) {
        return file.serverMetadata;
    }
    // Written by hand so that "id" comes before "pageCount", as the stored form always had.
    const QString id = QString::fromUtf8(QJsonDocument(QJsonObject{{"id", file.serverId}}).toJson(QJsonDocument::Compact));
    const QString count = file.pageCount ? QString::number(*file.pageCount) : QStringLiteral("null");
    // The closing brace of the compact object is cut off and the count appended. Id "7" with 12
    // pages becomes {"id":"7","pageCount":12}; an unknown count becomes a JSON null. The id itself
    // goes through QJsonDocument so that quotes in it are escaped.
    return id.left(id.size() - 1) + QStringLiteral(",\"pageCount\":") + count + QLatin1Char('}');
}

// The file's own type comes first, then the one inside its server JSON. Both places accept just
// "comic" and "novel"; other values, like a null file, give no type.
std::optional<QString> StreamBookController::komgaBookTypeFromFile(const CloudFileInfo* file)
{
    if (!file) {
        return std::nullopt;
    }
    if (file->bookType == QLatin1String("comic") || file->bookType == QLatin1String("novel")) {
        return file->bookType;
    }
    if (!file->serverMetadata.isEmpty()) {
        const QJsonDocument decoded = QJsonDocument::fromJson(file->serverMetadata.toUtf8());
        // Text that does not parse yields a null document, which is not an object, so broken
        // metadata ends as "no type" and not as an error.
        if (decoded.isObject()) {
            const QString type = decoded.object().value(QStringLiteral("bookType")).toString();
            if (type == QLatin1String("comic") || type == QLatin1String("novel")) {
                return type;
            }
        }
    }
    return std::nullopt;
}

// Brings a path to one form: leading slash, single forward slashes, no trailing slash.
// "\libraries\\7/" becomes "/libraries/7", and an empty path becomes "/".
QString StreamBookController::normalizeKomgaVirtualPath(const QString& path)
{
    QString normal = path.trimmed();
    normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // One pass is not enough, since replacing pairs in "////" still leaves "//".
    while (normal.contains(QLatin1String("//"))) {
        normal.replace(QLatin1String("//"), QLatin1String("/"));
    }
    if (!normal.startsWith(QLatin1Char('/'))) {
        normal.prepend(QLatin1Char('/'));
    }
    // The size test keeps the root "/" from being cut to an empty string.
    while (normal.size() > 1 && normal.endsWith(QLatin1Char('/'))) {
        normal.chop(1);
    }
    return normal;
}

bool StreamBookController::isKomgaLibraryPath(const QString& path)
{
    return !komgaLibraryIdFromPath(path).isEmpty();
}

// Answers for the library folder itself and not for what lies below it: "/libraries/7" gives "7",
// "/libraries/7/series" gives an empty string. A bare "/libraries/" loses its last slash in
// normalizing, so it misses the prefix and is empty as well.
QString StreamBookController::komgaLibraryIdFromPath(const QString& path)
{
    const QString normal = normalizeKomgaVirtualPath(path);
    static const QString prefix = QStringLiteral("/libraries/");
    if (!normal.startsWith(prefix)) {
        return {};
    }
    const QString id = normal.mid(prefix.size());
    return id.contains(QLatin1Char('/')) ? QString() : id;
}

QCoro::Task<StreamMetadataResult> StreamBookController::metadataFromCloudFile(CloudFileInfo file, CancelToken token)
{
    StreamMetadataResult result;
    const QString address = bookServerNonEmpty(file.thumbnailUrl, file.coverUrl);
    // The local shared pointer keeps the connector alive over the wait, even if connector_ is
    // replaced meanwhile.
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!address.isEmpty() && connector && connector->capabilities().thumbnails) {
        try {
            const std::optional<QByteArray> bytes = co_await connector->fetchThumbnailBytes(address, token);
            if (bytes && !bytes->isEmpty()) {
                result.coverBytes = bytes;
                result.coverExtension = guessImageExtension(*bytes);
            }
        } catch (...) {
            // No cover: the book is still ready, its cell asks for the cover again.
        }
    }
    const QString title = bookServerNonEmpty(file.serverTitle, file.title);
    const QString author = bookServerNonEmpty(file.serverAuthor, file.author);
    const QString summary = bookServerNonEmpty(file.serverSummary, file.summary);
    // Empty values are left unset instead of stored as empty text, which lets
    // fetchBookServerMetadata fall back to the file name for the title.
    if (!title.isEmpty()) {
        result.title = title;
    }
    if (!author.isEmpty()) {
        result.author = author;
    }
    if (!summary.isEmpty()) {
        result.description = summary;
    }
    co_return result;
}

// Stores the cover first, then the row. After each wait up to the saving of the row it asks again
// whether the request is still wanted, because the controller may be gone or the request dropped
// by then.
QCoro::Task<> StreamBookController::fetchBookServerMetadata(MetadataRequest request, bool coverOnly)
{
    QPointer<StreamBookController> self(this);
    const auto wanted = [self, request]() { return self && self->isMetadataRequestWanted(request); };
    const QString key = request.key;
    const CloudFileInfo file = request.file;
    // C++ does not allow co_await inside a catch block, so the exception is kept here and handled
    // after the try.
    std::exception_ptr failure;
    try {
        if (!wanted()) {
            co_return;
        }
        const StreamMetadataResult metadata = co_await metadataFromCloudFile(file, *request.token);
        if (!wanted()) {
            co_return;
        }
        if (metadata.coverBytes && metadata.coverExtension) {
            const std::function<bool()> shouldSave = wanted; // named: see saveStreamCover's other callers
            co_await saveStreamCover(key, *metadata.coverBytes, metadata.coverExtension, false, true, shouldSave);
        }
        if (!wanted()) {
            co_return;
        }
        // A cover-only request ends before the row is touched. The missing mark goes whether or
        // not a cover arrived.
        if (coverOnly) {
            missingCovers_.remove(key);
            listing_.notifyCoverChanged(key);
            co_return;
        }
        StreamBook book = scrapedRecord(request, std::nullopt, metadata);
        book.name = metadata.title.value_or(getFileNameWithoutExtension(file.name));
        book.readPercent = komgaReadPercent(file);
        // The page is kept as text, and an unknown page as the word "null", not as an empty
        // string.
        book.lastRead = file.readPage ? QString::number(*file.readPage) : QStringLiteral("null");
        book.readStatus = komgaReadStatus(file);
        book.md5 = komgaServerMetadata(file).value_or(QStringLiteral("null"));
        const StreamMetadataResult listed;
        const StreamBook stored = co_await saveScrapedStreamBook(book, listed);
        // The row is stored by now, so only the controller's existence is tested before it is
        // handed on.
        if (self) {
            acceptFetchedRow(request, stored);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        co_await endFailedMetadataFetch(request, coverOnly, failure);
    }
}

// Same course as fetchBookServerMetadata, except that name, author and description come straight
// from the catalogue entry and no reading position is set.
QCoro::Task<> StreamBookController::fetchCatalogueMetadata(MetadataRequest request, bool coverOnly)
{
    QPointer<StreamBookController> self(this);
    const auto wanted = [self, request]() { return self && self->isMetadataRequestWanted(request); };
    const QString key = request.key;
    const CloudFileInfo file = request.file;
    std::exception_ptr failure;
    try {
        if (!wanted()) {
            co_return;
        }
        const std::shared_ptr<CloudInterface> connector = connector_;
        // A connector of another kind, or an entry without a cover link, skips the cover but still
        // gets its row. The plain pointer stays valid over the wait because the shared pointer
        // above owns the service.
        if (auto* opds = dynamic_cast<OpdsService*>(connector.get()); opds && !file.coverUrl.isEmpty()) {
            const std::optional<QByteArray> cover = co_await opds->fetchCoverBytes(file.coverUrl, *request.token);
            if (!wanted()) {
                co_return;
            }
            if (cover && !cover->isEmpty()) {
                const std::function<bool()> shouldSave = wanted;
                const std::optional<QString> extension = guessImageExtension(*cover);
                co_await saveStreamCover(key, *cover, extension, false, true, shouldSave);
            }
        }
        if (!wanted()) {
            co_return;
        }
        if (coverOnly) {
            missingCovers_.remove(key);
            listing_.notifyCoverChanged(key);
            co_return;
        }
        StreamMetadataResult metadata;
        StreamBook book = scrapedRecord(request, std::nullopt, metadata);
        book.name = bookServerNonEmpty(file.title, getFileNameWithoutExtension(file.name));
        book.author = file.author;
        book.describe = file.summary;
        book.md5 = komgaServerMetadata(file).value_or(QStringLiteral("null"));
        const StreamBook stored = co_await saveScrapedStreamBook(book, metadata);
        if (self) {
            acceptFetchedRow(request, stored);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        co_await endFailedMetadataFetch(request, coverOnly, failure);
    }
}
