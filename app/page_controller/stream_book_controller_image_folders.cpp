// Image-folder comics: a remote folder that directly holds enough images reads as one
// comic, with its row, its cover and its image list kept in the stream cache.
#include "app/page_controller/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/stream_preload_config.h"
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/flat_metadata_progress_store.h"
#include "app/service/main_controller.h"
#include "platform/preferences_store.h"
#include "platform/app_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>


namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// An image list of many thousand pages stays far below this.
constexpr qint64 imageFolderIndexMaxBytes = 32LL * 1024 * 1024;

// Lets Qt do the escaping: the text is written as a one-element array and the brackets are cut
// off. For a"b the array is ["a\"b"], and what remains is "a\"b" with its quotes.
QString imageFolderJsonText(const QString& text)
{
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
}

// toInteger() gives 0 for a number with a fraction, so 12.5 is compared with 0 and refused, while
// 12 equals 12 and passes. Text, null and missing values fail isDouble().
bool imageFolderIsInteger(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

} // namespace

qint64 StreamBookController::ImageFolderAnalysis::totalImageSize() const
{
    qint64 total = 0;
    for (const CloudFileInfo& image : images) {
        // A negative size counts as zero instead of lowering the sum: 100, -1 and 50 give 150.
        total += std::max<qint64>(image.size, 0);
    }
    return total;
}

bool StreamBookController::isImageFileName(const QString& name)
{
    // The entries carry their leading dot, as getExtension returns it. The set is built once, on
    // the first call.
    static const QSet<QString> extensions{QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                          QStringLiteral(".gif"),  QStringLiteral(".webp"), QStringLiteral(".avif"),
                                          QStringLiteral(".bmp"),  QStringLiteral(".heic"), QStringLiteral(".tif"),
                                          QStringLiteral(".tiff")};
    return extensions.contains(getExtension(name));
}

void StreamBookController::sortComicImageFiles(QList<CloudFileInfo>& images)
{
    // The one reading order of image folders: images that isCoverFile accepts come first, then the
    // rest. Within both groups naturalCompare decides, and the stable sort leaves names that
    // compare equal in listing order. Page numbers depend on this order, so saved and fresh lists
    // both pass through here.
    std::stable_sort(images.begin(), images.end(), [](const CloudFileInfo& a, const CloudFileInfo& b) {
        const bool coverA = ComicFileSorter::isCoverFile(a.name);
        const bool coverB = ComicFileSorter::isCoverFile(b.name);
        if (coverA != coverB) {
            return coverA;
        }
        return ComicFileSorter::naturalCompare(a.name, b.name) < 0;
    });
}

bool StreamBookController::isImageFolderComicEnabledForMount(const CloudMount& mount) const
{
    // The setting is stored as text. A missing value means on, and any text other than "true"
    // means off.
    return isFileTreeType(mount.type) &&
           MainController::cachedPrefs().getString(QStringLiteral("streamImageFolderComicEnabled")).value_or(QStringLiteral("true")) ==
               QLatin1String("true");
}

int StreamBookController::imageFolderComicThreshold()
{
    return StreamImageFolderComicConfig::parseThreshold(
        MainController::cachedPrefs().getString(QStringLiteral("streamImageFolderComicThreshold")).value_or(QStringLiteral("10")));
}

QString StreamBookController::imageFolderComicIndexFile(const QString& key) const
{
    // An empty documentsPath_ falls back to the app's documents folder. The name starts with the
    // key, which is how deleteStreamBookFiles finds the list when the comic is deleted.
    const QString documents = documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_;
    return QDir(documents).filePath(QStringLiteral("stream_cache/") + key + QStringLiteral("_images.json"));
}

// Writes the page list that loadImageFolderComicIndex reads, so that opening the comic again needs
// no listing. The two must agree on member names and on null standing for an unknown size or time.
void StreamBookController::saveImageFolderComicIndex(const QString& key, const QList<CloudFileInfo>& images) const
{
    // An empty list is not written: the loader treats one as no list, and an empty key would give
    // a file name shared by everything without a key.
    if (images.isEmpty() || key.isEmpty()) {
        return;
    }
    // Written by hand: the members keep their order.
    QStringList items;
    for (const CloudFileInfo& image : images) {
        // A size of zero or less is treated as unknown and written as null; the loader turns that
        // back into 0.
        const QString size = image.size > 0 ? QString::number(image.size) : QStringLiteral("null");
        const QString modified =
            image.modifiedTime.isValid() ? QString::number(image.modifiedTime.toMSecsSinceEpoch()) : QStringLiteral("null");
        // All six values go into a single arg() call, which replaces the markers in one pass. With
        // chained calls, an image named "a%2.jpg" would have its "%2" replaced by the next value.
        items.append(QStringLiteral("{\"name\":%1,\"path\":%2,\"size\":%3,\"modifiedTime\":%4,\"isICloudItem\":%5,"
                                    "\"isICloudDownloaded\":%6}")
                         .arg(imageFolderJsonText(image.name), imageFolderJsonText(image.path), size, modified,
                              image.isICloudItem ? QStringLiteral("true") : QStringLiteral("false"),
                              image.isICloudDownloaded ? QStringLiteral("true") : QStringLiteral("false")));
    }
    const QByteArray text = (QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']')).toUtf8();
    // A list that failed to save is made again from the listing next time.
    replaceFileContents(imageFolderComicIndexFile(key), text);
}

// Returns a list only if it can be used as it is. A missing, oversized, unreadable or empty file
// gives none, and the caller then lists the folder again. The size is checked before reading, so a
// huge file is not loaded into memory.
std::optional<QList<CloudFileInfo>> StreamBookController::loadImageFolderComicIndex(const QString& key) const
{
    QFile file(imageFolderComicIndexFile(key));
    if (!file.exists() || file.size() > imageFolderIndexMaxBytes || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().isEmpty()) {
        return std::nullopt;
    }
    QList<CloudFileInfo> images;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject item = element.toObject();
        const QJsonValue name = item.value(QStringLiteral("name"));
        const QJsonValue path = item.value(QStringLiteral("path"));
        // An entry without a name or path cannot be shown and is skipped; the others still count.
        if (name.isUndefined() || path.isUndefined()) {
            continue;
        }
        if (!name.isString() || !path.isString()) {
            return std::nullopt; // a value of the wrong kind: the file is no list of ours
        }
        CloudFileInfo image;
        image.name = name.toString();
        image.path = path.toString();
        const QJsonValue size = item.value(QStringLiteral("size"));
        const QJsonValue modified = item.value(QStringLiteral("modifiedTime"));
        // Null and missing are fine for both numbers. Anything else that is not a whole number,
        // such as 12.5 or a text, rejects the whole file, as a name of the wrong kind does.
        if ((!size.isNull() && !size.isUndefined() && !imageFolderIsInteger(size)) ||
            (!modified.isNull() && !modified.isUndefined() && !imageFolderIsInteger(modified))) {
            return std::nullopt;
        }
        // Unknown and negative sizes become 0, the value for "not known" that the saving side also
        // uses.
        image.size = imageFolderIsInteger(size) ? std::max<qint64>(size.toInteger(), 0) : 0;
        if (imageFolderIsInteger(modified)) {
            image.modifiedTime = QDateTime::fromMSecsSinceEpoch(modified.toInteger());
        }
        image.isICloudItem = item.value(QStringLiteral("isICloudItem")).toBool(false);
        // An entry without this member counts as downloaded, so it is not passed over when a cover
        // is chosen.
        image.isICloudDownloaded = item.value(QStringLiteral("isICloudDownloaded")).toBool(true);
        images.append(image);
    }
    // Reached when every element was skipped. Returning none makes the caller list the folder,
    // where an empty result would read as a comic without pages.
    if (images.isEmpty()) {
        return std::nullopt;
    }
    // Sorted again after loading, so the order inside the file does not matter and a change of the
    // sorting rule also reaches saved lists.
    sortComicImageFiles(images);
    return images;
}

// Lists the folder itself, without its subfolders, and collects its visible images. With a
// threshold it stops collecting once enough are found, which is all that is needed to decide
// whether the folder is a comic; without one it collects them all.
QCoro::Task<StreamBookController::ImageFolderAnalysis> StreamBookController::analyzeImageFolder(QString folderPath,
                                                                                                 std::optional<int> threshold)
{
    ImageFolderAnalysis analysis;
    // Held locally so that the connector survives the wait for the listing.
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!connector) {
        co_return analysis;
    }
    try {
        const QList<CloudFileInfo> listed = co_await connector->listFiles(folderPath);
        for (const CloudFileInfo& item : listed) {
            // With a threshold of 10 and 25 images, the first 10 in listing order are taken. They
            // are sorted only afterwards, so they are not necessarily the first 10 pages.
            if (threshold && analysis.images.size() >= *threshold) {
                break;
            }
            if (!item.isFolder && !isHidden(item.name) && isImageFileName(item.name)) {
                analysis.images.append(item);
            }
        }
    } catch (const std::exception&) {
        co_return ImageFolderAnalysis{}; // a folder that cannot be read is no comic
    }
    sortComicImageFiles(analysis.images);
    analysis.hasImages = !analysis.images.isEmpty();
    // Reaching the threshold means that more images may follow. At a threshold of 10, 4 images are
    // complete and 10 are not, even if the folder holds exactly 10, because the loop cannot tell.
    analysis.isComplete = !threshold || analysis.images.size() < *threshold;
    co_return analysis;
}

// The page list for the reader: the saved list if it can be used, otherwise a fresh listing that
// is saved for next time. The saved list is not compared with the server;
// resolveImageFolderComicBook with forceRefresh is what replaces it.
QCoro::Task<QList<CloudFileInfo>> StreamBookController::listImageFolderComicImages(QString folderPath, QString key)
{
    if (std::optional<QList<CloudFileInfo>> saved = loadImageFolderComicIndex(key)) {
        auto result = *saved;
        co_return result;
    }
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!connector) {
        throw StateError(QStringLiteral("Cloud service not connected"));
    }
    QPointer<StreamBookController> self(this);
    // A failed listing passes on: the reader says why instead of "no images".
    const QList<CloudFileInfo> listed = co_await connector->listFiles(folderPath);
    QList<CloudFileInfo> images;
    for (const CloudFileInfo& item : listed) {
        if (!item.isFolder && !isHidden(item.name) && isImageFileName(item.name)) {
            images.append(item);
        }
    }
    sortComicImageFiles(images);
    // Saving needs the controller, the result does not: if it was destroyed during the listing,
    // the images are still returned.
    if (self && !images.isEmpty()) {
        saveImageFolderComicIndex(key, images);
    }
    co_return images;
}

// Downloads one image of the folder and stores it as the comic's cover. Returns true only when a
// new cover was saved; an existing cover, an empty download or an error gives false, and the comic
// works without one.
QCoro::Task<bool> StreamBookController::saveImageFolderComicCover(QString key, QList<CloudFileInfo> images)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!connector || images.isEmpty() || getCoverPath(key)) {
        co_return false;
    }
    std::optional<CloudFileInfo> chosen;
    std::optional<CloudFileInfo> firstShown;
    for (const CloudFileInfo& image : images) {
        // An iCloud image that is not on the device yet is passed over here, since another image
        // may be at hand.
        if (image.isICloudItem && !image.isICloudDownloaded) {
            continue;
        }
        if (!firstShown) {
            firstShown = image;
        }
        if (ComicFileSorter::isCoverFile(image.name)) {
            chosen = image;
            break;
        }
    }
    // Falls back in steps: a downloaded cover image, the first downloaded image, then the first
    // image whatever its state. If the cover image is not downloaded but 1.jpg is, 1.jpg is used.
    // The list is not empty here, so front() is valid.
    const CloudFileInfo cover = chosen.value_or(firstShown.value_or(images.front()));
    QPointer<StreamBookController> self(this);
    try {
        const QByteArray bytes = co_await connector->downloadFileToBytes(cover.path);
        if (!self || bytes.isEmpty()) {
            co_return false;
        }
        // mid(1) drops the dot, ".jpg" becoming "jpg".
        const std::optional<SavedCover> saved = co_await saveStreamCover(key, bytes, getExtension(cover.name).mid(1));
        if (!self || !saved) {
            co_return false;
        }
        // The key may have been noted as having no cover; that note would now be wrong.
        missingCovers_.remove(key);
        co_return true;
    } catch (const std::exception&) {
        co_return false; // the tile keeps its folder picture
    }
}

// Makes sure the database has a row for the folder as a comic, then brings the page list, the
// library entry and the cover in line with it. The caller passes an analysis made without a
// threshold, because its images become the saved page list and their sum the file size.
QCoro::Task<StreamBook> StreamBookController::ensureImageFolderComicBook(CloudFileInfo folder, CloudMount mount,
                                                                         ImageFolderAnalysis analysis)
{
    QPointer<StreamBookController> self(this);
    const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
    std::optional<StreamBook> row = co_await storedRow(key);
    const qint64 size = analysis.totalImageSize();
    if (row && isImageFolderComicBook(*row)) {
        // An existing comic row keeps everything, including reading progress. Only a changed total
        // size is written, and only if the row has an id to update by.
        if (row->fileSize != size && row->streamBookId) {
            QVariantMap changes;
            changes.insert(QStringLiteral("fileSize"), size);
            co_await StreamOps::updateStreamBook(*row->streamBookId, std::move(changes));
            row->fileSize = size;
        }
    } else {
        StreamBook book;
        book.uniqueId = key;
        book.mountId = mount.numericId().value_or(0);
        book.name = getFolderName(folder.path, folder.name);
        book.remotePath = folder.path;
        book.type = QStringLiteral("folder");
        book.openMode = QStringLiteral("comic");
        // These three columns get the text "null", not an SQL NULL.
        book.lastRead = QStringLiteral("null");
        book.themeColor = QStringLiteral("null");
        book.md5 = QStringLiteral("null");
        book.lastTime = QStringLiteral("000000");
        book.readStatus = QStringLiteral("unread");
        book.fileSize = size;
        book.joinTime = StreamBook::joinStamp(QDateTime::currentDateTime());
        book.metadataStatus = QStringLiteral("ready");
        // 0 stands for an unknown folder date.
        book.modifiedAt = folder.modifiedTime.isValid() ? folder.modifiedTime.toMSecsSinceEpoch() : 0;
        co_await StreamOps::insertStreamBook(book.toMap());
        // Read back after the insert, since the local record has no row id. If the read finds
        // nothing, the local record is used so that the folder can still be opened.
        row = co_await storedRow(key);
        if (!row) {
            row = book;
        }
    }
    // The row is stored already, so it is returned even without the controller; the steps below
    // all use its members.
    if (!self) {
        auto result = *row;
        co_return result;
    }
    saveImageFolderComicIndex(key, analysis.images);
    library_.putRow(*row);
    // Remembers the path as that of a comic, as resolveImageFolderComicBook also does for a row it
    // finds in the database.
    imageFolderComicPaths_.insert(folder.path);
    if (!getCoverPath(key)) {
        co_await saveImageFolderComicCover(key, analysis.images);
    }
    auto result = *row;
    co_return result;
}

// Decides whether a folder opens as a comic. It asks the cheapest source first: the library in
// memory, then the database, then the server. None means that the folder is to be treated as an
// ordinary folder. forceRefresh skips both stored answers and lists the folder again.
QCoro::Task<std::optional<StreamBook>> StreamBookController::resolveImageFolderComicBook(CloudFileInfo folder, CloudMount mount,
                                                                                        bool forceRefresh)
{
    if (!folder.isFolder || !isImageFolderComicEnabledForMount(mount)) {
        co_return std::nullopt;
    }
    QPointer<StreamBookController> self(this);
    const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
    if (!forceRefresh) {
        if (const std::optional<StreamBook> cached = library_.row(key); cached && isImageFolderComicBook(*cached)) {
            co_return cached;
        }
        const std::optional<StreamBook> stored = co_await storedRow(key);
        if (!self) {
            co_return std::nullopt;
        }
        if (stored && isImageFolderComicBook(*stored)) {
            // The stored row goes into the library, so the next call is answered from memory.
            library_.putRow(*stored);
            imageFolderComicPaths_.insert(folder.path);
            co_return stored;
        }
    }
    const int threshold = imageFolderComicThreshold();
    const ImageFolderAnalysis first = co_await analyzeImageFolder(folder.path, threshold);
    // A folder that could not be read gives an empty analysis and normally ends here as well.
    if (!self || first.images.size() < threshold) {
        co_return std::nullopt;
    }
    ImageFolderAnalysis complete = first;
    // The first pass stopped at the threshold, so it may hold only some of the pages. The second
    // pass has no limit and supplies the full list.
    if (!first.isComplete) {
        complete = co_await analyzeImageFolder(folder.path, std::nullopt);
    }
    if (!self) {
        co_return std::nullopt;
    }
    // The old page list goes before the new one is written. Saving can fail without notice, and
    // then no list is better than an outdated one: the reader lists the folder again.
    QFile::remove(imageFolderComicIndexFile(key));
    const StreamBook book = co_await ensureImageFolderComicBook(folder, mount, complete);
    co_return book;
}
