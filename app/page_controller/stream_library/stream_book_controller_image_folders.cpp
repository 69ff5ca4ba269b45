// Image-folder comics: a remote folder that directly holds enough images reads as one
// comic, with its row, its cover and its image list kept in the stream cache.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/stream_preload_config.h"
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/flat_metadata_progress_store.h"
#include "app/service/main_controller.h"
#include "platform/preferences_store.h"
#include "platform/app_paths.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <vector>


namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// An image list of many thousand pages stays far below this.
constexpr qint64 imageFolderIndexMaxBytes = 32LL * 1024 * 1024;

// Gives the text as a quoted and escaped JSON string. A QJsonDocument takes only an array or
// object at its top, so the text goes into a one-element array and the two brackets are cut off:
// a"b becomes ["a\"b"] and then "a\"b".
QString imageFolderJsonText(const QString& text)
{
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
}

// JSON numbers arrive as doubles, and toInteger() gives 0 for one with a fraction. So 1.5 is
// compared with 0 and refused, while 2048 and 0 pass.
bool imageFolderIsInteger(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

} // namespace

// Adds up the images held in this analysis, which is less than the folder's size when the listing
// stopped at a threshold. Negative sizes count as 0.
qint64 StreamBookController::ImageFolderAnalysis::totalImageSize() const
{
    qint64 total = 0;
    for (const CloudFileInfo& image : images) {
        total += std::max<qint64>(image.size, 0);
    }
    return total;
}

bool StreamBookController::isImageFileName(const QString& name)
{
    static const QSet<QString> extensions{QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                          QStringLiteral(".gif"),  QStringLiteral(".webp"), QStringLiteral(".avif"),
                                          QStringLiteral(".bmp"),  QStringLiteral(".heic"), QStringLiteral(".tif"),
                                          QStringLiteral(".tiff")};
    return extensions.contains(getExtension(name));
}

// Cover files come first, and the rest follow in natural name order. The sort is stable, so images
// that compare equal keep the order they had.
void StreamBookController::sortComicImageFiles(QList<CloudFileInfo>& images)
{
    std::stable_sort(images.begin(), images.end(), [](const CloudFileInfo& a, const CloudFileInfo& b) {
        const bool coverA = ComicFileSorter::isCoverFile(a.name);
        const bool coverB = ComicFileSorter::isCoverFile(b.name);
        if (coverA != coverB) {
            return coverA;
        }
        return ComicFileSorter::naturalCompare(a.name, b.name) < 0;
    });
}

// The switch counts as on until a preference is stored, and any stored text other than "true"
// turns it off. Mounts that are not of a file-tree type never qualify.
bool StreamBookController::isImageFolderComicEnabledForMount(const CloudMount& mount) const
{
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
    // A set documentsPath_ takes the place of the application's documents folder.
    const QString documents = documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_;
    return QDir(documents).filePath(QStringLiteral("stream_cache/") + key + QStringLiteral("_images.json"));
}

// Keeps the page list so that listImageFolderComicImages can open the comic without asking the
// server.
void StreamBookController::saveImageFolderComicIndex(const QString& key, const QList<CloudFileInfo>& images) const
{
    // An empty list is not written, so an index saved earlier for the key stays.
    if (images.isEmpty() || key.isEmpty()) {
        return;
    }
    // Written by hand: the members keep their order.
    QStringList items;
    for (const CloudFileInfo& image : images) {
        // A size of 0 or less and an invalid time are written as null; loadImageFolderComicIndex
        // reads them back as 0 and as no time.
        const QString size = image.size > 0 ? QString::number(image.size) : QStringLiteral("null");
        const QString modified =
            image.modifiedTime.isValid() ? QString::number(image.modifiedTime.toMSecsSinceEpoch()) : QStringLiteral("null");
        // All six values go in through one arg() call. With chained calls a file name such as
        // "a%3.jpg" would have its own %3 replaced by the next value.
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

// Gives the saved list or nothing, and nothing sends listImageFolderComicImages to the server.
// Items lacking a name or path are passed over one by one, but a value of the wrong kind rejects
// the whole file.
std::optional<QList<CloudFileInfo>> StreamBookController::loadImageFolderComicIndex(const QString& key) const
{
    QFile file(imageFolderComicIndexFile(key));
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (!file.exists() || file.size() > imageFolderIndexMaxBytes || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // An empty array counts as no index, so a folder is listed again instead of showing as a comic
    // without pages.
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
        // Null and missing values are accepted as unknown. Text or a fraction such as 1.5 is not.
        if ((!size.isNull() && !size.isUndefined() && !imageFolderIsInteger(size)) ||
            (!modified.isNull() && !modified.isUndefined() && !imageFolderIsInteger(modified))) {
            return std::nullopt;
        }
        // An unknown size becomes 0, and a negative one is raised to 0.
        image.size = imageFolderIsInteger(size) ? std::max<qint64>(size.toInteger(), 0) : 0;
        if (imageFolderIsInteger(modified)) {
            image.modifiedTime = QDateTime::fromMSecsSinceEpoch(modified.toInteger());
        }
        image.isICloudItem = item.value(QStringLiteral("isICloudItem")).toBool(false);
        // A missing flag counts as downloaded, so saveImageFolderComicCover does not pass such an
        // image over.
        image.isICloudDownloaded = item.value(QStringLiteral("isICloudDownloaded")).toBool(true);
        images.append(image);
    }
    if (images.isEmpty()) {
        return std::nullopt;
    }
    // Sorted again after loading, so the pages follow the present sort rules and not the order in
    // the file.
    sortComicImageFiles(images);
    return images;
}

// Lists the folder's direct content and collects visible images, stopping at the threshold when
// one is given. A listing that throws yields an empty analysis, not an error.
QCoro::Task<StreamBookController::ImageFolderAnalysis> StreamBookController::analyzeImageFolder(QString folderPath,
                                                                                                 std::optional<int> threshold)
{
    ImageFolderAnalysis analysis;
    // The local shared pointer keeps the connector alive through the wait, even if the controller
    // switches to another connection.
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!connector) {
        co_return analysis;
    }
    try {
        const QList<CloudFileInfo> listed = co_await connector->listFiles(folderPath);
        for (const CloudFileInfo& item : listed) {
            // Checked before an image is added, so the result never holds more than the threshold.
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
    // Below the threshold the whole listing was looked at. With a threshold of 10, 7 images make a
    // complete analysis, while 10 make an incomplete one even if the folder holds exactly ten.
    analysis.isComplete = !threshold || analysis.images.size() < *threshold;
    co_return analysis;
}

// The pages for the reader: from the saved index if there is one, otherwise from the server and
// then saved for the next time.
QCoro::Task<QList<CloudFileInfo>> StreamBookController::listImageFolderComicImages(QString folderPath, QString key)
{
    // Read before the connector is looked at, so a comic with a saved index gets its page list
    // without a connection.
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
    // A folder without images leaves no index, and the next call lists it again.
    if (self && !images.isEmpty()) {
        saveImageFolderComicIndex(key, images);
    }
    co_return images;
}

// Downloads one image and stores it as the comic's cover. True means that a cover was saved by
// this call; false also stands for one that was already there.
QCoro::Task<bool> StreamBookController::saveImageFolderComicCover(QString key, QList<CloudFileInfo> images)
{
    const std::shared_ptr<CloudInterface> connector = connector_;
    if (!connector || images.isEmpty() || getCoverPath(key)) {
        co_return false;
    }
    std::optional<CloudFileInfo> chosen;
    std::optional<CloudFileInfo> firstShown;
    for (const CloudFileInfo& image : images) {
        // An iCloud image that is not on the device would have to be fetched first, so it is
        // passed over while another can serve.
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
    // The choice falls on a downloaded cover file, then on the first downloaded image, then on the
    // first image of all. If the cover file is still in iCloud and 001.jpg is local, 001.jpg is
    // taken.
    const CloudFileInfo cover = chosen.value_or(firstShown.value_or(images.front()));
    QPointer<StreamBookController> self(this);
    try {
        const QByteArray bytes = co_await connector->downloadFileToBytes(cover.path);
        if (!self || bytes.isEmpty()) {
            co_return false;
        }
        // The extension comes with its dot, which mid(1) cuts off.
        const std::optional<SavedCover> saved = co_await saveStreamCover(key, bytes, getExtension(cover.name).mid(1));
        if (!self || !saved) {
            co_return false;
        }
        // The key leaves the set of missing covers only after the save went through.
        missingCovers_.remove(key);
        co_return true;
    } catch (const std::exception&) {
        co_return false; // the tile keeps its folder picture
    }
}

// Answers from the cache, then from a run already under way for the folder, and only then starts a
// listing of its own. This lets several callers share one request to the server.
QCoro::Task<StreamBookController::ImageFolderAnalysis>
StreamBookController::imageFolderAnalysisOf(QString folderPath, bool forceRefresh, bool requireComplete,
                                            std::optional<int> threshold)
{
    // Dropping the running entry too makes a refresh start anew instead of joining an older
    // listing. Callers already waiting on that one hold their own copy of the future.
    if (forceRefresh) {
        imageFolderAnalysisCache_.remove(folderPath);
        imageFolderAnalysesRunning_.remove(folderPath);
    }
    // Decides whether an analysis is enough for this caller. An incomplete one with 10 images
    // serves a threshold of 5 or 10, but not 20, and never a caller that needs the complete list.
    const auto answers = [&](const ImageFolderAnalysis& analysis) {
        if (requireComplete && !analysis.isComplete) {
            return false;
        }
        return !(threshold && !analysis.isComplete && analysis.images.size() < *threshold);
    };
    if (const auto cached = imageFolderAnalysisCache_.constFind(folderPath);
        cached != imageFolderAnalysisCache_.cend() && answers(*cached)) {
        auto result = *cached;
        co_return result;
    }
    QPointer<StreamBookController> self(this);
    if (const auto running = imageFolderAnalysesRunning_.constFind(folderPath); running != imageFolderAnalysesRunning_.cend()) {
        const SharedFuture<ImageFolderAnalysis> pending = *running;
        const ImageFolderAnalysis analysis = co_await pending;
        // The run joined may have stopped at a lower threshold than this caller needs. In that
        // case a new listing follows below.
        if (answers(analysis)) {
            co_return analysis;
        }
        if (!self) {
            co_return ImageFolderAnalysis{};
        }
    }
    // A complete list is asked for without a threshold, even if the caller passed one.
    const SharedFuture<ImageFolderAnalysis> started =
        share(analyzeImageFolder(folderPath, requireComplete ? std::nullopt : threshold));
    // Entered before the wait, so a second caller for the same folder finds this run and joins it.
    imageFolderAnalysesRunning_.insert(folderPath, started);
    ImageFolderAnalysis analysis;
    try {
        analysis = co_await started;
    } catch (...) {
        // The entry may belong to a newer run that replaced this one during the wait, and one
        // still working must stay in the table.
        if (self && imageFolderAnalysesRunning_.value(folderPath).isDone()) {
            imageFolderAnalysesRunning_.remove(folderPath);
        }
        throw;
    }
    if (self) {
        // As in the failing case, a newer run still at work keeps its place.
        if (imageFolderAnalysesRunning_.value(folderPath).isDone()) {
            imageFolderAnalysesRunning_.remove(folderPath);
        }
        imageFolderAnalysisCache_.insert(folderPath, analysis);
    }
    co_return analysis;
}

// Drops the cached analyses, the candidates and the planned check. Raising the generation makes a
// check that is already running stop at its next test, since it carries the old number.
void StreamBookController::forgetImageFolderAnalyses()
{
    imageFolderAnalysisCache_.clear();
    imageFolderAnalysesRunning_.clear();
    imageFolderCandidates_.clear();
    pendingImageFolderRun_.reset();
    imageFolderAnalyzeTimer_.stop();
    ++imageFolderAnalysisGeneration_;
}

// Makes the missing cover of a known comic, listing the whole folder first if the analysis at hand
// is partial. True only if a new cover was saved.
QCoro::Task<bool> StreamBookController::completeImageFolderComicCover(QString key, QString folderPath,
                                                                      std::optional<ImageFolderAnalysis> analysis)
{
    if (getCoverPath(key)) {
        co_return false;
    }
    QPointer<StreamBookController> self(this);
    ImageFolderAnalysis complete;
    // A partial analysis holds the first images in the server's order, so the cover file or the
    // first page may be absent from it.
    if (analysis && analysis->isComplete) {
        complete = *analysis;
    } else {
        complete = co_await imageFolderAnalysisOf(folderPath, false, true, std::nullopt);
        if (!self) {
            co_return false;
        }
    }
    const bool saved = co_await saveImageFolderComicCover(key, complete.images);
    co_return saved;
}

// Looks in memory first and then in the database, without asking the server. A row found either
// way also marks the folder's path as a comic; a row that is not an image-folder comic counts as
// not found.
QCoro::Task<std::optional<StreamBook>> StreamBookController::loadKnownImageFolderComic(CloudFileInfo folder, QString key)
{
    if (const std::optional<StreamBook> cached = library_.row(key); cached && isImageFolderComicBook(*cached)) {
        imageFolderComicPaths_.insert(folder.path);
        co_return cached;
    }
    QPointer<StreamBookController> self(this);
    const std::optional<StreamBook> stored = co_await storedRow(key);
    if (!self || !stored || !isImageFolderComicBook(*stored)) {
        co_return std::nullopt;
    }
    library_.putRow(*stored);
    imageFolderComicPaths_.insert(folder.path);
    // Remembers that this stored comic still lacks its cover.
    if (!getCoverPath(key)) {
        missingCovers_.insert(key);
    }
    co_return stored;
}

// Gives the folder its row, creating one if needed, and completes what belongs to it. The
// lightweight way settles for a partial analysis and sees only to the cover; the full way also
// saves the image list and brings a changed size up to date.
QCoro::Task<StreamBook> StreamBookController::ensureImageFolderComicBook(CloudFileInfo folder, CloudMount mount,
                                                                         ImageFolderAnalysis analysis, bool lightweight)
{
    QPointer<StreamBookController> self(this);
    // The saved image list has to name every page, so the full way cannot work from a listing cut
    // at the threshold.
    if (!lightweight && !analysis.isComplete) {
        analysis = co_await imageFolderAnalysisOf(folder.path, false, true, std::nullopt);
        if (!self) {
            co_return StreamBook{};
        }
    }
    const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
    std::optional<StreamBook> row = co_await storedRow(key);
    if (!self) {
        co_return StreamBook{};
    }
    const qint64 size = analysis.totalImageSize();
    // An existing comic row is kept as stored, and with it its reading state.
    if (row && isImageFolderComicBook(*row)) {
        library_.putRow(*row);
        imageFolderComicPaths_.insert(folder.path);
        // The size and image list are left alone here, because the analysis may cover only part of
        // the folder.
        if (lightweight) {
            co_await completeImageFolderComicCover(key, folder.path, analysis);
        } else {
            saveImageFolderComicIndex(key, analysis.images);
            if (!getCoverPath(key)) {
                co_await saveImageFolderComicCover(key, analysis.images);
                if (!self) {
                    co_return StreamBook{};
                }
            }
            // Written only when the size differs and the row has a database id to update by.
            if (row->fileSize != size && row->streamBookId) {
                QVariantMap changes;
                changes.insert(QStringLiteral("fileSize"), size);
                co_await StreamOps::updateStreamBook(*row->streamBookId, std::move(changes));
                if (!self) {
                    co_return StreamBook{};
                }
                // Read back so that the row in memory matches the stored one after the update.
                if (std::optional<StreamBook> reread = co_await storedRow(key); self && reread) {
                    library_.putRow(*reread);
                }
            }
        }
    } else {
        StreamBook book;
        book.uniqueId = key;
        book.mountId = mount.numericId().value_or(0);
        book.name = getFolderName(folder.path, folder.name);
        book.remotePath = folder.path;
        book.type = QStringLiteral("folder");
        book.openMode = QStringLiteral("comic");
        book.lastRead = QStringLiteral("null");
        book.themeColor = QStringLiteral("null");
        book.md5 = QStringLiteral("null");
        book.lastTime = QStringLiteral("000000");
        book.readStatus = QStringLiteral("unread");
        // The threshold's listing saw only part of the folder: its listed size stands in.
        book.fileSize = lightweight && !analysis.isComplete && folder.size > 0 ? folder.size : size;
        book.joinTime = StreamBook::joinStamp(QDateTime::currentDateTime());
        book.metadataStatus = QStringLiteral("ready");
        book.modifiedAt = folder.modifiedTime.isValid() ? folder.modifiedTime.toMSecsSinceEpoch() : 0;
        co_await StreamOps::insertStreamBook(book.toMap());
        if (!self) {
            co_return book;
        }
        // Read back to get the row as the database holds it. If it cannot be found, the book built
        // above takes its place in memory.
        row = co_await storedRow(key);
        if (!self) {
            co_return book;
        }
        library_.putRow(row.value_or(book));
        imageFolderComicPaths_.insert(folder.path);
        if (lightweight) {
            const bool saved = co_await completeImageFolderComicCover(key, folder.path, analysis);
            // Without a new cover no notice goes out from here.
            if (self && saved) {
                listing_.notifyRowChanged(key);
                listing_.notifyCoverChanged(key);
            }
        } else {
            saveImageFolderComicIndex(key, analysis.images);
            co_await saveImageFolderComicCover(key, analysis.images);
            if (self) {
                listing_.notifyRowChanged(key);
                listing_.notifyCoverChanged(key);
            }
        }
    }
    if (!self) {
        co_return StreamBook{};
    }
    // The row in memory comes first, because it may have been read again after a change of size,
    // while the local one still has the old value.
    const StreamBook result = library_.row(key).value_or(row.value_or(StreamBook{}));
    co_return result;
}

// Decides whether a folder reads as a comic and returns its book, or nothing if it stays a folder.
// A comic already known is returned even when the feature is off or the folder now holds too few
// images, unless a refresh was asked for.
QCoro::Task<std::optional<StreamBook>> StreamBookController::resolveImageFolderComicBook(CloudFileInfo folder, CloudMount mount,
                                                                                        bool forceRefresh, bool lightweight)
{
    if (!folder.isFolder) {
        co_return std::nullopt;
    }
    QPointer<StreamBookController> self(this);
    const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
    std::optional<StreamBook> known;
    // A refresh ignores the known row, so only a new analysis can confirm the comic.
    if (!forceRefresh) {
        known = co_await loadKnownImageFolderComic(folder, key);
        if (!self) {
            co_return std::nullopt;
        }
    }
    // For a known comic the lightweight way needs no new check against the threshold and only
    // fills in a missing cover.
    if (known && lightweight) {
        co_await completeImageFolderComicCover(key, folder.path, std::nullopt);
        co_return known;
    }
    if (isImageFolderComicEnabledForMount(mount)) {
        const int threshold = imageFolderComicThreshold();
        const ImageFolderAnalysis analysis = co_await imageFolderAnalysisOf(folder.path, forceRefresh, false, threshold);
        if (!self) {
            co_return std::nullopt;
        }
        // With a threshold of 10, a new folder of 9 images stays a folder and one of 10 becomes a
        // comic. The test of hasImages keeps an empty folder out whatever the threshold.
        if (analysis.hasImages && analysis.images.size() >= threshold) {
            imageFolderComicPaths_.insert(folder.path);
            const StreamBook book = co_await ensureImageFolderComicBook(folder, mount, analysis, lightweight);
            co_return book;
        }
    }
    co_return known;
}

// ---- the background check of the shown listing ----------------------------------------------

void StreamBookController::prepareImageFolderComicAutoAnalyze()
{
    // Cleared before the tests, so a mount that does not qualify leaves no candidates from an
    // earlier listing.
    imageFolderCandidates_.clear();
    if (!mount_ || scan_.fullScanning || !isImageFolderComicEnabledForMount(*mount_)) {
        return;
    }
    for (const CloudFileInfo& entry : listing_.entries()) {
        if (!entry.isFolder) {
            continue;
        }
        const QString key = bookKey(entry.path);
        // Only a comic with both its row in memory and its cover is finished. One that lacks the
        // cover remains a candidate.
        if (const std::optional<StreamBook> row = library_.row(key); row && isImageFolderComicBook(*row) && getCoverPath(key)) {
            continue;
        }
        imageFolderCandidates_.insert(entry.path);
    }
}

// Plans the check of the candidates in the shown list after a short delay. Another call within
// that delay restarts the timer and replaces the planned run, so the latest list counts.
void StreamBookController::startImageFolderComicAutoAnalyzeForCurrentList()
{
    // Connected once only; repeated connections would run the handlers several times for each
    // signal.
    if (!imageFolderAnalyzeWired_) {
        imageFolderAnalyzeWired_ = true;
        imageFolderAnalyzeTimer_.setSingleShot(true);
        connect(&imageFolderAnalyzeTimer_, &QTimer::timeout, this, [this]() {
            // Taking the run out leaves the member empty, so the same run cannot start twice.
            const std::optional<ImageFolderAnalyzeRun> run = std::exchange(pendingImageFolderRun_, std::nullopt);
            // The user may have scrolled, moved to another folder or changed the connection during
            // the delay, so everything is tested again.
            if (!run || metadataLoads_.isPaused() ||
                !isImageFolderComicAutoAnalyzeCurrent(run->generation, run->path, run->mount)) {
                return;
            }
            launchDetached(autoAnalyzeImageFolderComics(run->folders, run->mount, run->path, run->generation),
                           QStringLiteral("image folders"));
        });
        // The end of a scroll (or of a page above) starts the check again.
        connect(&metadataLoads_, &StreamMetadataLoads::resumed, this,
                [this]() { startImageFolderComicAutoAnalyzeForCurrentList(); });
    }
    // While loading is paused nothing is planned; the resumed signal connected above calls this
    // method again.
    if (!mount_ || imageFolderCandidates_.isEmpty() || metadataLoads_.isPaused()) {
        return;
    }
    QList<CloudFileInfo> folders;
    // Going through the list keeps its order, which the set of candidates does not have.
    for (const CloudFileInfo& entry : listing_.entries()) {
        if (entry.isFolder && imageFolderCandidates_.contains(entry.path)) {
            folders.append(entry);
        }
    }
    if (folders.isEmpty()) {
        return;
    }
    // Holds copies of the mount, path and generation, against which the later tests compare the
    // controller's state.
    pendingImageFolderRun_ = ImageFolderAnalyzeRun{folders, *mount_, browsing_.currentPath(), imageFolderAnalysisGeneration_};
    imageFolderAnalyzeTimer_.start(imageFolderAnalyzeDelayMs);
}

// True while the check still belongs to what is shown. The URL and account are compared besides
// the id, since a mount edited under the same id would give different book keys.
bool StreamBookController::isImageFolderComicAutoAnalyzeCurrent(int generation, const QString& path,
                                                                 const CloudMount& mount) const
{
    return generation == imageFolderAnalysisGeneration_ && path == browsing_.currentPath() && mount_ && mount_->id == mount.id &&
           mount_->identityUrl() == mount.identityUrl() && mount_->identityAccount() == mount.identityAccount() &&
           !scan_.fullScanning && connector_;
}

// Turns any failure into an empty result, so one unreadable folder does not end the check of the
// others.
QCoro::Task<std::optional<StreamBook>> StreamBookController::resolveImageFolderComicQuietly(CloudFileInfo folder,
                                                                                          CloudMount mount)
{
    std::optional<StreamBook> book;
    try {
        book = co_await resolveImageFolderComicBook(folder, mount, false, true);
    } catch (...) {
        book.reset(); // a folder that cannot be checked stays a folder
    }
    co_return book;
}

// Checks the folders in pairs with a pause between them, which limits the load on the server.
QCoro::Task<> StreamBookController::autoAnalyzeImageFolderComics(QList<CloudFileInfo> folders, CloudMount mount,
                                                                 QString path, int generation)
{
    QPointer<StreamBookController> self(this);
    const auto current = [&]() {
        return self && !self->metadataLoads_.isPaused() && self->isImageFolderComicAutoAnalyzeCurrent(generation, path, mount);
    };
    int found = 0;
    for (qsizetype start = 0; start < folders.size(); start += 2) {
        // Stopping here on a pause loses nothing: folders not yet checked remain candidates, and
        // the run planned on resuming takes them up.
        if (!current()) {
            co_return;
        }
        if (start > 0) {
            co_await delay(std::chrono::milliseconds(imageFolderAnalyzePairPauseMs));
            if (!current()) {
                co_return;
            }
        }
        QList<CloudFileInfo> pair;
        for (qsizetype i = start; i < std::min(folders.size(), start + 2); ++i) {
            // A folder may have been settled since the list was made, and is then not checked
            // again.
            if (imageFolderCandidates_.contains(folders[i].path)) {
                pair.append(folders[i]);
            }
        }
        if (pair.isEmpty()) {
            continue;
        }
        // Both start at once; awaiting them in turn waits for the slower.
        std::vector<QCoro::Task<std::optional<StreamBook>>> resolving;
        for (const CloudFileInfo& folder : pair) {
            resolving.push_back(resolveImageFolderComicQuietly(folder, mount));
        }
        QList<std::optional<StreamBook>> books;
        for (QCoro::Task<std::optional<StreamBook>>& task : resolving) {
            books.append(co_await task);
        }
        bool pairFound = false;
        for (qsizetype i = 0; i < pair.size(); ++i) {
            // A pause is left out of this test on purpose of the work already done: results that
            // have arrived are recorded even if a scroll has begun meanwhile.
            if (!self || !isImageFolderComicAutoAnalyzeCurrent(generation, path, mount)) {
                co_return;
            }
            // Removed whether or not it is a comic, so a plain folder is not analysed again until
            // the candidates are rebuilt.
            imageFolderCandidates_.remove(pair[i].path);
            if (books[i]) {
                imageFolderComicPaths_.insert(pair[i].path);
                ++found;
                pairFound = true;
            }
        }
        if (pairFound) {
            // A folder that now counts as a comic may belong elsewhere in the order, so the list
            // is sorted before it is shown again.
            const bool sorted = co_await listing_.sortEntries();
            if (!self || !isImageFolderComicAutoAnalyzeCurrent(generation, path, mount)) {
                co_return;
            }
            // Limits how often the whole list is redrawn. With two comics found in each pair, the
            // views are told at 4, 8 and so on.
            if (sorted && found % 4 == 0) {
                listing_.notifyEntriesReset();
            }
        }
    }
    // The closing notice shows comics found since the last one, whose number need not be a
    // multiple of four.
    if (self && isImageFolderComicAutoAnalyzeCurrent(generation, path, mount)) {
        listing_.notifyEntriesReset();
    }
}
