// Image-folder comics: a remote folder that directly holds enough images reads as one
// comic, with its row, its cover and its image list kept in the stream cache.
#include "app/page_controller/stream_library/stream_image_folders.h"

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

// Leaves the escaping to QJsonDocument: the text is serialized as a one-element array and the two
// brackets are cut off again. A name such as a"b becomes ["a\"b"] and comes back as "a\"b", quotes
// included, so the caller adds none.
QString imageFolderJsonText(const QString& text)
{
    const QByteArray quoted = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
}

// toInteger() falls back to 0 for a fraction, so comparing it with the double tells whole numbers
// apart: 3 equals 3, while 1.5 is compared with 0 and fails. Null, undefined and text fail at
// isDouble().
bool imageFolderIsInteger(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

} // namespace

StreamImageFolders::StreamImageFolders(StreamBookController& owner, QObject* parent) : QObject(parent), owner_(owner) {}

// A negative size counts as 0, so sizes of 100, -1 and 50 add up to 150. The sum covers the images
// collected, which for an incomplete analysis is less than the folder holds.
qint64 StreamImageFolders::Analysis::totalImageSize() const
{
    qint64 total = 0;
    for (const CloudFileInfo& image : images) {
        total += std::max<qint64>(image.size, 0);
    }
    return total;
}

// The entries are lower case and carry their dot, and the lookup is case-sensitive, so
// getExtension has to hand over the same form.
bool StreamImageFolders::isImageFileName(const QString& name)
{
    static const QSet<QString> extensions{QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                          QStringLiteral(".gif"),  QStringLiteral(".webp"), QStringLiteral(".avif"),
                                          QStringLiteral(".bmp"),  QStringLiteral(".heic"), QStringLiteral(".tif"),
                                          QStringLiteral(".tiff")};
    return extensions.contains(StreamBookController::getExtension(name));
}

// Cover files come first, the rest follows in natural name order. The sort is stable, so names
// that compare equal keep the order the server listed them in.
void StreamImageFolders::sortImages(QList<CloudFileInfo>& images)
{
    std::stable_sort(images.begin(), images.end(), [](const CloudFileInfo& a, const CloudFileInfo& b) {
        const bool coverA = ComicFileSorter::isCoverFile(a.name);
        const bool coverB = ComicFileSorter::isCoverFile(b.name);
        // Names are compared just within the same group; deciding on the cover flag first keeps
        // the ordering consistent for the sort.
        if (coverA != coverB) {
            return coverA;
        }
        return ComicFileSorter::naturalCompare(a.name, b.name) < 0;
    });
}

// The setting is stored as text. With nothing stored it counts as "true", so the feature is on
// until another value is saved, and it applies just to mounts that are browsed as a file tree.
bool StreamImageFolders::isEnabledFor(const CloudMount& mount) const
{
    return StreamBookController::isFileTreeType(mount.type) &&
           MainController::cachedPrefs().getString(QStringLiteral("streamImageFolderComicEnabled")).value_or(QStringLiteral("true")) ==
               QLatin1String("true");
}

// The smallest number of images that makes a folder a comic. The preference is read anew on each
// call, so a changed setting counts from the next check on, though analyses cached under the old
// one are still tested by analysisOf.
int StreamImageFolders::threshold()
{
    return StreamImageFolderComicConfig::parseThreshold(
        MainController::cachedPrefs().getString(QStringLiteral("streamImageFolderComicThreshold")).value_or(QStringLiteral("10")));
}

// Key abc gives stream_cache/abc_images.json below the owner's documents folder, or below the
// application's own when the owner has no path set.
QString StreamImageFolders::indexFile(const QString& key) const
{
    const QString documents = owner_.documentsPath().isEmpty() ? AppPaths::documentsDir() : owner_.documentsPath();
    return QDir(documents).filePath(QStringLiteral("stream_cache/") + key + QStringLiteral("_images.json"));
}

// An empty list is not written and leaves an earlier file in place; loadIndex would treat an empty
// array as no list anyway.
void StreamImageFolders::saveIndex(const QString& key, const QList<CloudFileInfo>& images) const
{
    if (images.isEmpty() || key.isEmpty()) {
        return;
    }
    // Written by hand: the members keep their order.
    QStringList items;
    for (const CloudFileInfo& image : images) {
        // A size that is zero or negative is written as null, and loadIndex turns null back into
        // 0.
        const QString size = image.size > 0 ? QString::number(image.size) : QStringLiteral("null");
        const QString modified =
            image.modifiedTime.isValid() ? QString::number(image.modifiedTime.toMSecsSinceEpoch()) : QStringLiteral("null");
        // The arg() call with several strings fills the places in one pass. Chained calls would
        // search the inserted text again, and a file name containing %3 would then be overwritten
        // with the size.
        items.append(QStringLiteral("{\"name\":%1,\"path\":%2,\"size\":%3,\"modifiedTime\":%4,\"isICloudItem\":%5,"
                                    "\"isICloudDownloaded\":%6}")
                         .arg(imageFolderJsonText(image.name), imageFolderJsonText(image.path), size, modified,
                              image.isICloudItem ? QStringLiteral("true") : QStringLiteral("false"),
                              image.isICloudDownloaded ? QStringLiteral("true") : QStringLiteral("false")));
    }
    const QByteArray text = (QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']')).toUtf8();
    // A list that failed to save is made again from the listing next time.
    replaceFileContents(indexFile(key), text);
}

// Gives the saved list, or none when the file is absent, larger than the limit, unreadable,
// malformed or without a usable entry. listImages takes none as the signal to ask the server.
std::optional<QList<CloudFileInfo>> StreamImageFolders::loadIndex(const QString& key) const
{
    QFile file(indexFile(key));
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
        // An entry without a name or path is merely skipped, whereas one whose name or path has
        // the wrong type discards the whole file below.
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
        // Null and absent are accepted, as saveIndex writes null for an unknown value. Other
        // values have to be whole numbers: "12" as text or 1.5 makes the whole list invalid.
        if ((!size.isNull() && !size.isUndefined() && !imageFolderIsInteger(size)) ||
            (!modified.isNull() && !modified.isUndefined() && !imageFolderIsInteger(modified))) {
            return std::nullopt;
        }
        image.size = imageFolderIsInteger(size) ? std::max<qint64>(size.toInteger(), 0) : 0;
        if (imageFolderIsInteger(modified)) {
            image.modifiedTime = QDateTime::fromMSecsSinceEpoch(modified.toInteger());
        }
        // Missing flags read as a plain, downloaded file, so saveCover does not pass over such an
        // image as a cover.
        image.isICloudItem = item.value(QStringLiteral("isICloudItem")).toBool(false);
        image.isICloudDownloaded = item.value(QStringLiteral("isICloudDownloaded")).toBool(true);
        images.append(image);
    }
    if (images.isEmpty()) {
        return std::nullopt;
    }
    // Sorting again makes the page order depend on sortImages alone and not on the order in the
    // file.
    sortImages(images);
    return images;
}

// Collects the folder's visible image files. With a threshold the collecting stops as soon as that
// many are found, which is enough to tell a comic from a plain folder; without one the whole
// listing is gone through. After the listing arrives it works on its own copies, so it needs no
// guard for this object being gone.
QCoro::Task<StreamImageFolders::Analysis> StreamImageFolders::analyze(QString folderPath,
                                                                                                 std::optional<int> threshold)
{
    Analysis analysis;
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    if (!connector) {
        co_return analysis;
    }
    try {
        const QList<CloudFileInfo> listed = co_await connector->listFiles(folderPath);
        for (const CloudFileInfo& item : listed) {
            // Tested before an item is added, so the images kept are the first ones in the
            // server's order, before sorting. A cover file further down the listing is not among
            // them, which is why completeCover asks for a complete analysis.
            if (threshold && analysis.images.size() >= *threshold) {
                break;
            }
            if (!item.isFolder && !StreamBookController::isHidden(item.name) && isImageFileName(item.name)) {
                analysis.images.append(item);
            }
        }
    } catch (const std::exception&) {
        co_return Analysis{}; // a folder that cannot be read is no comic
    }
    sortImages(analysis.images);
    analysis.hasImages = !analysis.images.isEmpty();
    // Reaching the threshold counts as incomplete even when nothing was left to read. With a
    // threshold of 10, a folder of 9 images is complete, while folders of 10 and of 25 both end
    // with 10 images and isComplete false.
    analysis.isComplete = !threshold || analysis.images.size() < *threshold;
    co_return analysis;
}

// The saved list wins and is not compared with the server, so a comic opens without a connection
// once its list is stored. New images show up after forget removes the file or a full ensureBook
// rewrites it.
QCoro::Task<QList<CloudFileInfo>> StreamImageFolders::listImages(QString folderPath, QString key)
{
    if (std::optional<QList<CloudFileInfo>> saved = loadIndex(key)) {
        auto result = *saved;
        co_return result;
    }
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    if (!connector) {
        throw StateError(QStringLiteral("Cloud service not connected"));
    }
    QPointer<StreamImageFolders> self(this);
    // A failed listing passes on: the reader says why instead of "no images".
    const QList<CloudFileInfo> listed = co_await connector->listFiles(folderPath);
    QList<CloudFileInfo> images;
    for (const CloudFileInfo& item : listed) {
        if (!item.isFolder && !StreamBookController::isHidden(item.name) && isImageFileName(item.name)) {
            images.append(item);
        }
    }
    sortImages(images);
    // Saving needs this object for the file's path; the list itself is local and is returned even
    // when the object is gone. An empty result is not stored, so the next call asks again.
    if (self && !images.isEmpty()) {
        saveIndex(key, images);
    }
    co_return images;
}

// Stores one image of the list as the comic's cover and tells whether it did. An existing cover is
// left alone, so a caller that wants another has to remove the old one first, as
// refetchFolderCover does.
QCoro::Task<bool> StreamImageFolders::saveCover(QString key, QList<CloudFileInfo> images)
{
    const std::shared_ptr<CloudInterface> connector = owner_.connector();
    if (!connector || images.isEmpty() || owner_.getCoverPath(key)) {
        co_return false;
    }
    std::optional<CloudFileInfo> chosen;
    std::optional<CloudFileInfo> firstShown;
    for (const CloudFileInfo& image : images) {
        // An iCloud image that is not on the device is passed over, as its bytes would have to be
        // fetched first.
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
    // A downloaded cover file comes first, then the first downloaded image, then simply the first
    // image. If not one of them is downloaded, the front of the list is tried all the same.
    const CloudFileInfo cover = chosen.value_or(firstShown.value_or(images.front()));
    QPointer<StreamImageFolders> self(this);
    try {
        const QByteArray bytes = co_await connector->downloadFileToBytes(cover.path);
        if (!self || bytes.isEmpty()) {
            co_return false;
        }
        // The extension is passed without its dot: ".jpg" becomes "jpg".
        const std::optional<StreamBookController::SavedCover> saved =
            co_await owner_.saveStreamCover(key, bytes, StreamBookController::getExtension(cover.name).mid(1));
        if (!self || !saved) {
            co_return false;
        }
        owner_.missingCovers_.remove(key);
        co_return true;
    } catch (const std::exception&) {
        co_return false; // the tile keeps its folder picture
    }
}

// Looks for an answer in the cache, then in a listing of the same folder already under way, and
// starts a new one last. Tiles, covers and the background check can thus ask for the same folder
// without listing it again.
QCoro::Task<StreamImageFolders::Analysis>
StreamImageFolders::analysisOf(QString folderPath, bool forceRefresh, bool requireComplete,
                                            std::optional<int> threshold)
{
    // Both are dropped: joining a listing begun before the refresh could bring back the old state
    // of the folder.
    if (forceRefresh) {
        analysisCache_.remove(folderPath);
        analysesRunning_.remove(folderPath);
    }
    // A complete analysis answers any request. A partial one will do when completeness is not
    // required and it holds enough images: 10 images found under a threshold of 10 answer a
    // request for 10, but not one for 15, which lists the folder again.
    const auto answers = [&](const Analysis& analysis) {
        if (requireComplete && !analysis.isComplete) {
            return false;
        }
        return !(threshold && !analysis.isComplete && analysis.images.size() < *threshold);
    };
    if (const auto cached = analysisCache_.constFind(folderPath);
        cached != analysisCache_.cend() && answers(*cached)) {
        auto result = *cached;
        co_return result;
    }
    QPointer<StreamImageFolders> self(this);
    if (const auto running = analysesRunning_.constFind(folderPath); running != analysesRunning_.cend()) {
        // Copied out of the hash, since the entry can be removed or replaced while this call is
        // suspended and the iterator would then be invalid.
        const SharedFuture<Analysis> pending = *running;
        const Analysis analysis = co_await pending;
        // The joined listing may have run with a smaller threshold than this request needs; then
        // the call goes on and starts its own.
        if (answers(analysis)) {
            co_return analysis;
        }
        if (!self) {
            co_return Analysis{};
        }
    }
    // A required complete analysis overrides the threshold, since analyze would otherwise stop
    // early.
    const SharedFuture<Analysis> started =
        share(analyze(folderPath, requireComplete ? std::nullopt : threshold));
    analysesRunning_.insert(folderPath, started);
    Analysis analysis;
    try {
        analysis = co_await started;
    } catch (...) {
        if (self && analysesRunning_.value(folderPath).isDone()) {
            analysesRunning_.remove(folderPath);
        }
        throw;
    }
    if (self) {
        // After a forced refresh the entry under this path can belong to a later listing. One that
        // is still running stays, so that others can go on joining it.
        if (analysesRunning_.value(folderPath).isDone()) {
            analysesRunning_.remove(folderPath);
        }
        analysisCache_.insert(folderPath, analysis);
    }
    co_return analysis;
}

std::optional<StreamImageFolders::Analysis> StreamImageFolders::scanned(const QString& path) const
{
    const auto found = scanned_.constFind(path);
    return found == scanned_.cend() ? std::nullopt : std::optional<Analysis>(*found);
}

// Path and key have to name the same folder: the path finds the scan result and the comic mark,
// the key finds the row, the missing-cover mark and the saved image list. The cached analysis
// stays, so a caller that wants a fresh listing also passes forceRefresh to resolveBook.
void StreamImageFolders::forget(const QString& folderPath, const QString& bookKey)
{
    scanned_.remove(folderPath);
    comicPaths_.remove(folderPath);
    owner_.library().removeRow(bookKey);
    owner_.missingCovers_.remove(bookKey);
    QFile::remove(indexFile(bookKey));
}

void StreamImageFolders::reset()
{
    comicPaths_.clear();
    forgetAnalyses();
}

// The new generation makes isCheckCurrent fail for a check begun on the previous listing, which
// then ends by itself. Analyses are kept, as they belong to paths and not to the listing.
void StreamImageFolders::beginListing()
{
    ++generation_;
    candidates_.clear();
}

// Stopping the timer covers a check that is still waiting; the new generation covers one that is
// already running.
void StreamImageFolders::forgetAnalyses()
{
    analysisCache_.clear();
    analysesRunning_.clear();
    candidates_.clear();
    pendingRun_.reset();
    timer_.stop();
    ++generation_;
}

// Fetches a missing cover, and returns true just when this call stored one, which ensureBook uses
// to decide whether to notify. A partial analysis is replaced by a complete one first, since the
// cover file may lie beyond the images it holds.
QCoro::Task<bool> StreamImageFolders::completeCover(QString key, QString folderPath,
                                                                      std::optional<Analysis> analysis)
{
    if (owner_.getCoverPath(key)) {
        co_return false;
    }
    QPointer<StreamImageFolders> self(this);
    Analysis complete;
    if (analysis && analysis->isComplete) {
        complete = *analysis;
    } else {
        complete = co_await analysisOf(folderPath, false, true, std::nullopt);
        if (!self) {
            co_return false;
        }
    }
    const bool saved = co_await saveCover(key, complete.images);
    co_return saved;
}

// Finds the folder's comic row in memory first and in the database second, without the network. A
// row that is not an image-folder comic counts as none.
QCoro::Task<std::optional<StreamBook>> StreamImageFolders::loadKnown(CloudFileInfo folder, QString key)
{
    if (const std::optional<StreamBook> cached = owner_.library().row(key); cached && StreamBookController::isImageFolderComicBook(*cached)) {
        comicPaths_.insert(folder.path);
        co_return cached;
    }
    QPointer<StreamImageFolders> self(this);
    const std::optional<StreamBook> stored = co_await owner_.storedRow(key);
    if (!self || !stored || !StreamBookController::isImageFolderComicBook(*stored)) {
        co_return std::nullopt;
    }
    owner_.library().putRow(*stored);
    comicPaths_.insert(folder.path);
    // Marks the cover as missing; saveCover takes the mark away once it has stored one.
    if (!owner_.getCoverPath(key)) {
        owner_.missingCovers_.insert(key);
    }
    co_return stored;
}

// Finds or creates the comic's row. The lightweight form, used by the background check, settles
// for a partial analysis and sees to the row and cover; the full form also saves the image list
// and keeps the row's size up to date. An empty StreamBook comes back when this object goes away
// midway, except right after the insert, where the new book is returned.
QCoro::Task<StreamBook> StreamImageFolders::ensureBook(CloudFileInfo folder, CloudMount mount,
                                                                         Analysis analysis, bool lightweight)
{
    QPointer<StreamImageFolders> self(this);
    // The full form writes the image list and the total size, and a partial analysis would store a
    // comic cut off at the threshold.
    if (!lightweight && !analysis.isComplete) {
        analysis = co_await analysisOf(folder.path, false, true, std::nullopt);
        if (!self) {
            co_return StreamBook{};
        }
    }
    const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
    std::optional<StreamBook> row = co_await owner_.storedRow(key);
    if (!self) {
        co_return StreamBook{};
    }
    const qint64 size = analysis.totalImageSize();
    if (row && StreamBookController::isImageFolderComicBook(*row)) {
        owner_.library().putRow(*row);
        comicPaths_.insert(folder.path);
        if (lightweight) {
            co_await completeCover(key, folder.path, analysis);
        } else {
            saveIndex(key, analysis.images);
            if (!owner_.getCoverPath(key)) {
                co_await saveCover(key, analysis.images);
                if (!self) {
                    co_return StreamBook{};
                }
            }
            // The row is written just when the size differs, then read back so that the library
            // shows what the database holds.
            if (row->fileSize != size && row->streamBookId) {
                QVariantMap changes;
                changes.insert(QStringLiteral("fileSize"), size);
                co_await StreamOps::updateStreamBook(*row->streamBookId, std::move(changes));
                if (!self) {
                    co_return StreamBook{};
                }
                if (std::optional<StreamBook> reread = co_await owner_.storedRow(key); self && reread) {
                    owner_.library().putRow(*reread);
                }
            }
        }
    } else {
        StreamBook book;
        book.uniqueId = key;
        book.mountId = mount.numericId().value_or(0);
        book.name = StreamBookController::getFolderName(folder.path, folder.name);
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
        // Read back because the book built above has no streamBookId, which later updates of the
        // row rely on. If the read finds nothing, the built book stands in.
        row = co_await owner_.storedRow(key);
        if (!self) {
            co_return book;
        }
        owner_.library().putRow(row.value_or(book));
        comicPaths_.insert(folder.path);
        if (lightweight) {
            // Here the tile is notified just when a cover was stored; the full form below notifies
            // either way.
            const bool saved = co_await completeCover(key, folder.path, analysis);
            if (self && saved) {
                owner_.listing().notifyRowChanged(key);
                owner_.listing().notifyCoverChanged(key);
            }
        } else {
            saveIndex(key, analysis.images);
            co_await saveCover(key, analysis.images);
            if (self) {
                owner_.listing().notifyRowChanged(key);
                owner_.listing().notifyCoverChanged(key);
            }
        }
    }
    if (!self) {
        co_return StreamBook{};
    }
    // The library's row is preferred, as it may have been renewed during the awaits above; the row
    // read earlier is the fallback.
    const StreamBook result = owner_.library().row(key).value_or(row.value_or(StreamBook{}));
    co_return result;
}

// Decides whether a folder is a comic and returns its row. A known comic is taken from memory or
// the database; otherwise the folder is listed up to the threshold, and ensureBook makes the row
// when enough images turn up.
QCoro::Task<std::optional<StreamBook>> StreamImageFolders::resolveBook(CloudFileInfo folder, CloudMount mount,
                                                                                        bool forceRefresh, bool lightweight)
{
    if (!folder.isFolder) {
        co_return std::nullopt;
    }
    QPointer<StreamImageFolders> self(this);
    const QString key = StreamBook::generateUniqueId(mount.identityUrl(), folder.path, mount.identityAccount());
    std::optional<StreamBook> known;
    // A forced refresh skips the stored row, so a folder that no longer has enough images yields
    // none. refetchFolderCover relies on this to remove the old comic.
    if (!forceRefresh) {
        known = co_await loadKnown(folder, key);
        if (!self) {
            co_return std::nullopt;
        }
    }
    // The background check does not count the images of a known comic again; the server is asked
    // just when its cover is missing.
    if (known && lightweight) {
        co_await completeCover(key, folder.path, std::nullopt);
        co_return known;
    }
    if (isEnabledFor(mount)) {
        const int least = threshold();
        const Analysis analysis = co_await analysisOf(folder.path, forceRefresh, false, least);
        if (!self) {
            co_return std::nullopt;
        }
        // The threshold itself is enough: with 10 set, 10 images make a comic and 9 do not.
        if (analysis.hasImages && analysis.images.size() >= least) {
            comicPaths_.insert(folder.path);
            const StreamBook book = co_await ensureBook(folder, mount, analysis, lightweight);
            co_return book;
        }
    }
    // Reached when the feature is off for this mount or the folder has too few images. A comic
    // already stored is still returned, so lowering the image count or switching the setting off
    // does not hide it here.
    co_return known;
}

// ---- the background check of the shown listing ----------------------------------------------

void StreamImageFolders::prepareCandidates()
{
    // Rebuilt from the entries now shown, and left empty without a mount, during a full scan or
    // with the feature off, in which case checkShownListing has nothing to do.
    candidates_.clear();
    if (!owner_.mount() || owner_.scan_.isFullScanning() || !isEnabledFor(*owner_.mount())) {
        return;
    }
    for (const CloudFileInfo& entry : owner_.listing().entries()) {
        if (!entry.isFolder) {
            continue;
        }
        const QString key = owner_.bookKey(entry.path);
        // A known comic is left out once it has its cover; one still lacking it stays a candidate
        // so that the check can fetch it.
        if (const std::optional<StreamBook> row = owner_.library().row(key); row && StreamBookController::isImageFolderComicBook(*row) && owner_.getCoverPath(key)) {
            continue;
        }
        candidates_.insert(entry.path);
    }
}

void StreamImageFolders::checkShownListing()
{
    // The connections are made once, on the first call. Without the flag, each resume would
    // connect again and multiply the checks.
    if (!wired_) {
        wired_ = true;
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this]() {
            // Taking the run out leaves pendingRun_ empty, so the same run cannot start twice. It
            // is tested again because the user may have moved on or begun to scroll during the
            // delay.
            const std::optional<CheckRun> run = std::exchange(pendingRun_, std::nullopt);
            if (!run || owner_.metadataLoads_.isPaused() ||
                !isCheckCurrent(run->generation, run->path, run->mount)) {
                return;
            }
            launchDetached(checkFolders(run->folders, run->mount, run->path, run->generation),
                           QStringLiteral("image folders"));
        });
        // The end of a scroll (or of a page above) starts the check again.
        connect(&owner_.metadataLoads_, &StreamMetadataLoads::resumed, this,
                [this]() { checkShownListing(); });
    }
    if (!owner_.mount() || candidates_.isEmpty() || owner_.metadataLoads_.isPaused()) {
        return;
    }
    QList<CloudFileInfo> folders;
    // Going through the entries instead of the set keeps the order in which the folders are shown.
    for (const CloudFileInfo& entry : owner_.listing().entries()) {
        if (entry.isFolder && candidates_.contains(entry.path)) {
            folders.append(entry);
        }
    }
    if (folders.isEmpty()) {
        return;
    }
    // A later call replaces the waiting run and restarts the timer, so a burst of calls ends in
    // one check of the newest listing.
    pendingRun_ = CheckRun{folders, *owner_.mount(), owner_.browsing().currentPath(), generation_};
    timer_.start(checkDelayMs);
}

// A check may go on while the same listing, path and mount are shown, no full scan runs and a
// connector exists. The mount's address and account are compared besides its id, as they can be
// edited under the same id and go into the book keys.
bool StreamImageFolders::isCheckCurrent(int generation, const QString& path,
                                                                 const CloudMount& mount) const
{
    return generation == generation_ && path == owner_.browsing().currentPath() && owner_.mount() && owner_.mount()->id == mount.id &&
           owner_.mount()->identityUrl() == mount.identityUrl() && owner_.mount()->identityAccount() == mount.identityAccount() &&
           !owner_.scan_.isFullScanning() && owner_.connector();
}

// Keeps failures inside: an exception reaching checkFolders would end the check for the folders
// still to come.
QCoro::Task<std::optional<StreamBook>> StreamImageFolders::resolveQuietly(CloudFileInfo folder,
                                                                                          CloudMount mount)
{
    std::optional<StreamBook> book;
    try {
        book = co_await resolveBook(folder, mount, false, true);
    } catch (...) {
        book.reset(); // a folder that cannot be checked stays a folder
    }
    co_return book;
}

// Checks the folders two at a time with a pause between pairs; five folders go as 2, 2 and 1. What
// was not reached stays in candidates_, so a check cut short by a scroll goes on from there when
// loading resumes.
QCoro::Task<> StreamImageFolders::checkFolders(QList<CloudFileInfo> folders, CloudMount mount,
                                                                 QString path, int generation)
{
    QPointer<StreamImageFolders> self(this);
    const auto current = [&]() {
        return self && !self->owner_.metadataLoads_.isPaused() && self->isCheckCurrent(generation, path, mount);
    };
    int found = 0;
    for (qsizetype start = 0; start < folders.size(); start += 2) {
        if (!current()) {
            co_return;
        }
        if (start > 0) {
            co_await delay(std::chrono::milliseconds(checkPairPauseMs));
            if (!current()) {
                co_return;
            }
        }
        QList<CloudFileInfo> pair;
        for (qsizetype i = start; i < std::min(folders.size(), start + 2); ++i) {
            // Looked up again at this point, since the set can change while the check is
            // suspended.
            if (candidates_.contains(folders[i].path)) {
                pair.append(folders[i]);
            }
        }
        if (pair.isEmpty()) {
            continue;
        }
        // Both start at once; awaiting them in turn waits for the slower.
        std::vector<QCoro::Task<std::optional<StreamBook>>> resolving;
        for (const CloudFileInfo& folder : pair) {
            resolving.push_back(resolveQuietly(folder, mount));
        }
        QList<std::optional<StreamBook>> books;
        for (QCoro::Task<std::optional<StreamBook>>& task : resolving) {
            books.append(co_await task);
        }
        bool pairFound = false;
        for (qsizetype i = 0; i < pair.size(); ++i) {
            // The pause is left out of this test on purpose of the data: a pair that finished
            // while the grid began to scroll still has its results recorded, and the next round
            // stops at current().
            if (!self || !isCheckCurrent(generation, path, mount)) {
                co_return;
            }
            // Removed whether or not it is a comic, so a resumed check does not ask for this
            // folder again.
            candidates_.remove(pair[i].path);
            if (books[i]) {
                comicPaths_.insert(pair[i].path);
                ++found;
                pairFound = true;
            }
        }
        if (pairFound) {
            const bool sorted = co_await owner_.listing().sortEntries();
            if (!self || !isCheckCurrent(generation, path, mount)) {
                co_return;
            }
            // Full resets of the list are spaced out: with found going 2, 4, 6, the list is reset
            // at 4. A pair can step from 3 to 5 and pass the multiple, and the reset after the
            // loop then shows those comics.
            if (sorted && found % 4 == 0) {
                owner_.listing().notifyEntriesReset();
            }
        }
    }
    if (self && isCheckCurrent(generation, path, mount)) {
        owner_.listing().notifyEntriesReset();
    }
}
