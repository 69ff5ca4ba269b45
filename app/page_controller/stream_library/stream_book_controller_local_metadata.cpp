// Metadata of a remote book read from its downloaded copy (a library-only mount, or a
// comic read from the cache) and from an archive once its password is known. Both fill
// only what the row lacks or may take, never a title the user locked by editing it.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/stream_reading/local_file_cloud_adapter.h"
#include "app/service/stream_reading/stream_file_password.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "platform/app_paths.h"
#include "reader_core/src/metadata/native_book_metadata_service.h"

#include <QFileInfo>
#include <QPointer>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

const QString kLocalMetadataNoColor = QStringLiteral("0xFF888888");

bool localMetadataReadsAsNovel(const QString& type, const QString& openMode)
{
    static const QStringList markdown{"md", "markdown"};
    static const QStringList ebooks{"epub", "mobi", "azw", "azw2", "azw3", "azw4"};
    return markdown.contains(type) || (ebooks.contains(type) && openMode == QLatin1String("novel"));
}

bool localMetadataReadsByRanges(const QString& type)
{
    static const QStringList kinds{"epub", "txt", "zip", "cbz", "rar", "cbr"};
    return kinds.contains(type);
}

bool localMetadataIsSevenZip(const QString& type)
{
    return type == QLatin1String("7z") || type == QLatin1String("cb7");
}

std::optional<QString> localMetadataText(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return text->trimmed();
}

} // namespace

bool StreamBookController::keepsScannedFileTitle(const StreamBook& book) const
{
    if (!mount_ || mount_->numericId() != std::optional<qint64>(book.mountId) || !isFileTreeType(mount_->type)) {
        return false;
    }
    return book.metadataStatus == QLatin1String("ready") || scanOptions_.useFilename;
}

QCoro::Task<StreamBookController::LocalMetadata> StreamBookController::extractLocalMetadata(StreamBook book, QString path)
{
    LocalMetadata result;
    QPointer<StreamBookController> self(this);
    const QFileInfo file(path);
    // A 7z comic is read from the folder it was extracted into.
    const bool extracted = file.isDir() && localMetadataIsSevenZip(book.type.toLower());
    if (!file.isFile() && !extracted) {
        co_return result;
    }
    // The stored row decides what may be written (an edit since the open locked it).
    const std::optional<StreamBook> current = co_await storedRow(book.uniqueId);
    if (!self) {
        co_return result;
    }
    if (current) {
        book = *current;
    }
    const QString type = book.type.toLower();
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> description;
    std::optional<QByteArray> cover;
    std::optional<QString> coverType;
    try {
        if (extracted) {
            const StreamMetadataResult read = co_await StreamMetadataService::fetchExtractedMetadata(path);
            title = read.title;
            author = read.author;
            description = read.description;
            cover = read.coverBytes;
            coverType = read.coverExtension;
        } else if (localMetadataReadsAsNovel(type, book.openMode)) {
            const NativeBookMetadata read = co_await NativeBookMetadataService::parseFile(path);
            title = read.title;
            author = read.author;
            description = read.description;
            cover = read.coverBytes;
        } else if (localMetadataReadsByRanges(type)) {
            const QString password = co_await StreamFilePassword::load(book);
            const StreamMetadataService reader(std::make_shared<LocalFileCloudAdapter>(path), false);
            const StreamMetadataResult read = co_await reader.fetchMetadata(path, QStringLiteral("book.") + type, file.size(),
                                                                            password, false);
            title = read.title;
            author = read.author;
            description = read.description;
            cover = read.coverBytes;
            coverType = read.coverExtension;
        } else {
            co_return result; // PDF, and MOBI read as a comic: their copies say nothing more
        }
    } catch (const std::exception&) {
        co_return result; // a damaged copy keeps the row as it was
    }
    if (!self) {
        co_return result;
    }
    title = localMetadataText(title);
    author = localMetadataText(author);
    description = localMetadataText(description);
    if (title && (*title == file.completeBaseName() || *title == QLatin1String("Unknown Title"))) {
        title.reset();
    }
    if (author && (*author == QLatin1String("Unknown Author") || *author == NativeBookMetadataService::unknownAuthor)) {
        author.reset();
    }
    try {
        if (cover && !cover->isEmpty()) {
            const std::optional<SavedCover> saved = co_await saveStreamCover(book.uniqueId, *cover, coverType, false, false);
            if (!self) {
                co_return result;
            }
            if (saved) {
                result.coverPath = saved->path;
            }
            // Named first: see "conditional in a co_await" in docs/ARCHITECTURE.md.
            const QByteArray coverBytes = saved ? saved->bytes : *cover;
            const QString color = co_await BookRoomPageController::getColor(coverBytes);
            if (!self) {
                co_return result;
            }
            if (color != kLocalMetadataNoColor) {
                result.themeColor = color;
            }
        }
        if (book.streamBookId) {
            QVariantMap fields{{QStringLiteral("metadata_status"), QStringLiteral("ready")}};
            if (!book.metadataLocked) {
                if (title && !keepsScannedFileTitle(book)) {
                    fields.insert(QStringLiteral("name"), *title);
                }
                if (author) {
                    fields.insert(QStringLiteral("author"), *author);
                }
                if (description) {
                    fields.insert(QStringLiteral("describe"), *description);
                }
            }
            if (result.themeColor) {
                fields.insert(QStringLiteral("themeColor"), *result.themeColor);
            }
            co_await StreamOps::updateStreamBook(*book.streamBookId, fields);
        }
        const std::optional<StreamBook> stored = co_await storedRow(book.uniqueId);
        if (!self) {
            co_return result;
        }
        if (stored) {
            library_.putRow(*stored);
            home_.replaceRecentBook(*stored);
        }
        listing_.notifyRowChanged(book.uniqueId);
        listing_.notifyCoverChanged(book.uniqueId);
    } catch (const std::exception&) {
        result.themeColor.reset();
    }
    co_return result;
}

QCoro::Task<StreamBook> StreamBookController::completeUnlockedStreamMetadata(StreamBook book,
                                                                             std::optional<QByteArray> coverBytes,
                                                                             std::optional<QString> coverExtension,
                                                                             std::optional<QString> title,
                                                                             std::optional<QString> author,
                                                                             std::optional<QString> description)
{
    if (!book.streamBookId) {
        co_return book;
    }
    QPointer<StreamBookController> self(this);
    if (documentsPath_.isEmpty()) {
        documentsPath_ = AppPaths::documentsDir();
    }
    // What the row holds now decides what may still be filled.
    const std::optional<StreamBook> current = co_await storedRow(book.uniqueId);
    if (!self || !current) {
        co_return book;
    }
    book = *current;
    QVariantMap changes{{QStringLiteral("metadata_status"), QStringLiteral("ready")}};
    const QString fileTitle = getFileNameWithoutExtension(book.remotePath.section(QLatin1Char('/'), -1));
    title = localMetadataText(title);
    author = localMetadataText(author);
    description = localMetadataText(description);
    if (!book.metadataLocked) {
        if (title && *title != book.name && (book.name.isEmpty() || book.name == fileTitle) &&
            !keepsScannedFileTitle(book)) {
            changes.insert(QStringLiteral("name"), *title);
        }
        if (author && *author != book.author && book.author.isEmpty()) {
            changes.insert(QStringLiteral("author"), *author);
        }
        if (description && *description != book.describe && book.describe.isEmpty()) {
            changes.insert(QStringLiteral("describe"), *description);
        }
    }
    co_await StreamOps::updateStreamBook(*book.streamBookId, changes);
    if (!self) {
        co_return book;
    }
    const bool rowChanged = book.metadataStatus != QLatin1String("ready") || changes.size() > 1;
    bool coverSaved = false;
    if (coverBytes && !coverBytes->isEmpty() && coverExtension && !getCoverPath(book.uniqueId)) {
        const std::optional<SavedCover> saved = co_await saveStreamCover(book.uniqueId, *coverBytes, coverExtension);
        if (!self) {
            co_return book;
        }
        coverSaved = saved.has_value();
        if (coverSaved) {
            missingCovers_.remove(book.uniqueId);
        }
    }
    if (!coverSaved && !rowChanged) {
        co_return book;
    }
    const std::optional<StreamBook> stored = co_await storedRow(book.uniqueId);
    if (!self) {
        co_return book;
    }
    StreamBook row = stored.value_or(book);
    library_.putRow(row);
    home_.replaceRecentBook(row);
    listing_.notifyRowChanged(row.uniqueId);
    listing_.notifyCoverChanged(row.uniqueId);
    co_return row;
}

