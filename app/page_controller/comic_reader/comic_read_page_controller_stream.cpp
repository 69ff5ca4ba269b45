// A stream comic in the comic reader: opened on a page source whose pages arrive as bytes,
// page sizes learned as they arrive and kept per stream book under "comic" (beside the PDF
// reader's "pdf"), progress and bookmarks in the stream tables.

#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/page_controller/stream_library/stream_book_controller.h"
#include "platform/controller_registry.h"

#include "app/page_controller/pdf_reader/pdf_stream_dimensions.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/pager_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/main_controller.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>

using StreamOps = DatabaseControllerStreamLibraryOperations;

namespace {

// An integer such as "-1" passes too, so callers check the range themselves. When the key is no
// number, value keeps what the caller put there, and streamImageOfSource relies on that by
// starting from -1.
bool streamDimensionKeyIndex(const QString& key, int* value = nullptr)
{
    bool ok = false;
    const int number = key.toInt(&ok);
    if (ok && value) {
        *value = number;
    }
    return ok;
}

} // namespace

// Book 7 gives "stream:7:". The closing colon matters: without it the prefix of book 7 would also
// match the sources of book 71.
QString ComicReadPageController::streamSourcePrefix() const
{
    return QStringLiteral("stream:") + QString::number(book.bookId) + QLatin1Char(':');
}

// In a stream book imagePaths holds entry names, which cannot be opened as files, so page 3 of
// book 7 becomes the key "stream:7:3". An index outside the book gives an empty string in both
// cases.
QString ComicReadPageController::pageSourcePath(int image) const
{
    if (isStream) {
        return image >= 0 && image < imagePaths.size() ? streamSourcePrefix() + QString::number(image) : QString();
    }
    return imagePaths.value(image);
}

QStringList ComicReadPageController::pageSourcePaths() const
{
    if (!isStream) {
        return imagePaths;
    }
    QStringList sources;
    sources.reserve(imagePaths.size());
    for (int i = 0; i < imagePaths.size(); ++i) {
        sources.append(pageSourcePath(i));
    }
    return sources;
}

// Inverse of pageSourcePath: "stream:7:3" gives 3 while book 7 is open. A local book, another
// book's prefix, a tail that is no number, or an index past the last image gives nullopt.
std::optional<int> ComicReadPageController::streamImageOfSource(const QString& source) const
{
    const QString prefix = streamSourcePrefix();
    int index = -1;
    if (!isStream || !source.startsWith(prefix) || !streamDimensionKeyIndex(source.mid(prefix.size()), &index) || index < 0 ||
        index >= imagePaths.size()) {
        return std::nullopt;
    }
    return index;
}

// The order matters here: book must be set before streamSourcePrefix() reads its id, the byte
// source must be registered before views ask for pages, and the mapping must exist before the
// entry page is clamped and the views are placed.
QCoro::Task<> ComicReadPageController::initStreamData(StreamBook opened, std::shared_ptr<StreamComicReaderService> service,
                                                      int entryPage)
{
    QPointer<ComicReadPageController> self(this);
    isLoading = false;
    isInitializing = true;
    isStream = true;
    streamBook = opened;
    streamService = service;
    documentsPath.clear();
    // These lists and maps are keyed by image index, so anything left from an earlier book would
    // be applied to the wrong pages of this one.
    sourceImageDimensions.clear();
    imageDimensions.clear();
    segmentSourceIndices.clear();
    trimBounds_.clear();
    clearSmartBackgroundColorCache();
    book = detailsBookOf(opened);
    book.joinTime = opened.joinTime;
    book.rating = 0;
    book.review.clear();
    book.filePassword.clear();
    book.finishedDate.clear();

    QStringList names;
    for (const ZipEntry& entry : service->imageEntries()) {
        names.append(entry.name);
    }
    imagePaths = names;
    sourceImagePaths = imagePaths;
    // Refusing an empty book here also protects the clamp to the last image below, whose upper
    // bound would otherwise be -1, under its lower bound.
    if (imagePaths.isEmpty()) {
        throw StateError(QStringLiteral("The comic has no images"));
    }
    // Every page view takes its picture through the cache, which asks the source.
    const std::weak_ptr<StreamComicReaderService> weak = service;
    const QString prefix = streamSourcePrefix();
    // The cache is shared and may hold this function for longer than the reader lives, so it keeps
    // only a weak pointer. Once the service is gone, a late request ends in the cancelled
    // exception. The part after the prefix is the image index, so "stream:7:12" asks for image 12.
    DecodedImageCache::shared().registerByteSource(prefix, [weak, prefix](QString source) -> QCoro::Task<QByteArray> {
        const std::shared_ptr<StreamComicReaderService> pages = weak.lock();
        if (!pages) {
            throw StreamComicCancelledException();
        }
        return pages->pageBytes(source.mid(prefix.size()).toInt());
    });
    co_await getBookmark(book.bookId);
    // The controller can be destroyed during any of these waits, so gone(self) is asked before a
    // member is touched again.
    if (gone(self)) {
        co_return;
    }
    co_await initSettings();
    if (gone(self)) {
        co_return;
    }
    // Remote pages are not segmented: their sizes arrive only with their bytes.
    longImageSegment = false;
    // Known sizes go in before the mapping is built, so pages seen in an earlier session need not
    // be learned again. A book without a stream row has nothing stored.
    if (opened.streamBookId) {
        co_await loadCachedStreamDimensions(*opened.streamBookId);
        if (gone(self)) {
            co_return;
        }
    }
    rebuildPageMapping();
    const int total = totalPages();
    const int entry = mainController_ ? mainController_->resolveBookEntryPage(entryPage) : entryPage;
    // With 12 pages an entry page of 20 becomes 11; the inner max keeps the bounds valid even if
    // the total were 0.
    lastRead = std::clamp(entry, 0, std::max(0, total - 1));
    // The service counts images, not virtual pages, so the page is translated first.
    service->updateFocus(std::clamp(virtualToOriginal(lastRead), 0, static_cast<int>(imagePaths.size()) - 1));
    placeViewsAtLastRead();
}

// Reads two layouts: an object with "comic" or "pdf" sections, or a flat map from page index to
// [width, height]. The result lines up with imagePaths, and a page without a usable entry keeps a
// default ImageDimension.
QCoro::Task<> ComicReadPageController::loadCachedStreamDimensions(qint64 streamBookId)
{
    QPointer<ComicReadPageController> self(this);
    const std::optional<QString> text = co_await StreamOps::loadStreamDimensions(streamBookId);
    if (gone(self) || !text || text->isEmpty()) {
        co_return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    QList<ImageDimension> loaded;
    bool broken = false;
    if (document.isObject()) {
        const QJsonObject root = document.object();
        QJsonObject sizes = root;
        // When only "pdf" is present, sizes becomes empty, so the PDF reader's sizes are not
        // mistaken for comic pages.
        if (root.contains(QStringLiteral("comic")) || root.contains(QStringLiteral("pdf"))) {
            sizes = root.value(QStringLiteral("comic")).toObject();
        }
        // The highest index sets the list length, as keys may have gaps: "0" and "7" make eight
        // entries, or five if the book has only five images.
        int largest = -1;
        for (auto it = sizes.begin(); it != sizes.end(); ++it) {
            int index = 0;
            if (streamDimensionKeyIndex(it.key(), &index)) {
                largest = std::max(largest, index);
            }
        }
        // A stored index beyond the book cannot be one of its pages.
        largest = std::min(largest, static_cast<int>(imagePaths.size()) - 1);
        if (!sizes.isEmpty()) {
            loaded = QList<ImageDimension>(std::max(1, largest + 1));
            for (auto it = sizes.begin(); it != sizes.end(); ++it) {
                int index = 0;
                if (!streamDimensionKeyIndex(it.key(), &index) || index < 0 || index >= loaded.size()) {
                    continue;
                }
                const QJsonArray pair = it.value().toArray();
                // An entry of the wrong shape is skipped alone, while a pair holding something
                // other than numbers discards the whole stored set.
                if (!it.value().isArray() || pair.size() != 2) {
                    continue;
                }
                if (!pair[0].isDouble() || !pair[1].isDouble()) {
                    broken = true;
                    break;
                }
                loaded[index] = ImageDimension{static_cast<int>(pair[0].toDouble()), static_cast<int>(pair[1].toDouble())};
            }
        }
    }
    imageDimensions = broken ? QList<ImageDimension>() : loaded;
    clearHeightCache();
}

bool ComicReadPageController::isFlatDimensionMap(const QJsonObject& map)
{
    return PdfStreamDimensions::isFlatDimensionMap(map);
}

// The sizes are copied into comic before the first wait, so the saved set is the one known at the
// call. The stored text is then read again so that the other section survives the write.
QCoro::Task<> ComicReadPageController::saveStreamDimensionsToDb()
{
    if (!isStream || !streamBook || !streamBook->streamBookId) {
        co_return;
    }
    QPointer<ComicReadPageController> self(this);
    const qint64 id = *streamBook->streamBookId;
    QJsonObject comic;
    for (qsizetype i = 0; i < imageDimensions.size(); ++i) {
        // Pages not learned yet have no positive size and are left out, which makes them unknown
        // again on the next load.
        if (imageDimensions[i].width > 0 && imageDimensions[i].height > 0) {
            comic.insert(QString::number(i), QJsonArray{imageDimensions[i].width, imageDimensions[i].height});
        }
    }
    const std::optional<QString> stored = co_await StreamOps::loadStreamDimensions(id);
    QJsonObject root;
    if (stored && !stored->isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
        // A flat map is not carried over; its page keys would otherwise remain at the root beside
        // "comic".
        if (document.isObject() && !isFlatDimensionMap(document.object())) {
            root = document.object();
        }
    }
    root.insert(QStringLiteral("comic"), comic);
    co_await StreamOps::saveStreamDimensions(id, QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
}

// Takes in the size of one arrived page. A new size is stored and saved, and if it changes whether
// the page is split, the virtual page numbers have to be rebuilt as well.
void ComicReadPageController::updateStreamImageDimension(int index, int width, int height)
{
    if (closed_ || index < 0 || index >= imagePaths.size()) {
        return;
    }
    while (imageDimensions.size() <= index) {
        imageDimensions.append(ImageDimension{});
    }
    const ImageDimension learned{width, height};
    // A page that reports the same size again causes neither a database write nor a repaint.
    if (imageDimensions[index].width == width && imageDimensions[index].height == height) {
        return;
    }
    bool splitChanged = false;
    // Only a page strictly wider than high counts as wide: 1600 x 1200 does, 1000 x 1000 does not.
    // The comparison is with the flag now in splitFlags, so the mapping is rebuilt only when the
    // answer differs.
    if (effectiveSplitPage() && smartSplit && index < splitFlags.size()) {
        const bool wide = width >= 1 && height >= 1 && height < width;
        splitChanged = wide != splitFlags[index];
    }
    // In vertical scroll the new size and mapping move the content, so both are changed inside
    // keepScrollAnchor rather than before it.
    if (readMode == ReadMode::verticalScroll && splitChanged) {
        keepScrollAnchor([&] {
            imageDimensions[index] = learned;
            rebuildPageMapping();
            clearHeightCache();
        });
        launchDetached(saveStreamDimensionsToDb(), QStringLiteral("stream comic sizes"));
        scheduleStreamUpdate();
        return;
    }
    imageDimensions[index] = learned;
    launchDetached(saveStreamDimensionsToDb(), QStringLiteral("stream comic sizes"));
    clearHeightCache();
    // In the other modes, renumbering during a smooth page turn would change the pages under the
    // animation. The flag keeps the work until applyPendingStreamPageMapping can run, here or from
    // the timer.
    if (splitChanged) {
        pendingStreamPageMapping = true;
        if (!isSmoothPageTurning()) {
            applyPendingStreamPageMapping();
        }
    }
    scheduleStreamUpdate();
}

// Renumbers the virtual pages while keeping the reader on the same image and half. If image 2
// turns out wide and now takes two pages, image 5 moves from virtual page 5 to 6 and lastRead
// moves with it.
void ComicReadPageController::applyPendingStreamPageMapping()
{
    if (!pendingStreamPageMapping || closed_ || imagePaths.isEmpty()) {
        return;
    }
    pendingStreamPageMapping = false;
    // These three values use the old numbering and must be taken before the rebuild.
    const int before = displayIndexOf(lastRead);
    const int image = virtualToOriginal(lastRead);
    const int offset = lastRead - originalToVirtual(image);
    rebuildPageMapping();
    // A reader on the second half (offset 1) of an image that is no longer split is moved to
    // offset 0, the only part left.
    const int parts = shouldSplitImage(image) ? 2 : 1;
    const int total = totalPages();
    lastRead = std::clamp(originalToVirtual(image) + std::clamp(offset, 0, parts - 1), 0, std::max(0, total - 1));
    setSliderFromLastRead();
    clearHeightCache();
    const int after = displayIndexOf(lastRead);
    if (!isScrollMode(readMode) && pageTurnStyle == PageTurnStyle::smooth && after != before) {
        replacePageController(after);
    }
    emit changed();
}

// Each call restarts the 100 ms wait, so a burst of arriving pages leads to one update after the
// last of them.
void ComicReadPageController::scheduleStreamUpdate()
{
    if (closed_) {
        return;
    }
    // The single-shot flag doubles as the mark that the handler is connected; connecting again on
    // each call would run it several times per timeout.
    if (!streamUpdateTimer_.isSingleShot()) {
        streamUpdateTimer_.setSingleShot(true);
        connect(&streamUpdateTimer_, &QTimer::timeout, this, [this] {
            if (closed_) {
                return;
            }
            if (pendingStreamPageMapping) {
                // A turn is still running, so the timer tries again after the same 100 ms
                // interval.
                if (isSmoothPageTurning()) {
                    streamUpdateTimer_.start();
                    return;
                }
                // This emits changed() itself, so the handler returns without a second signal.
                applyPendingStreamPageMapping();
                return;
            }
            emit changed();
        });
    }
    streamUpdateTimer_.start(100);
}

// Takes the entry's uncompressed size, then its compressed size, then the length of bytes already
// cached. With none of these the size is unknown and nullopt is returned.
std::optional<int> ComicReadPageController::streamImageSizeBytes(int image) const
{
    if (!streamService || image < 0) {
        return std::nullopt;
    }
    const QList<ZipEntry> entries = streamService->imageEntries();
    if (image < entries.size()) {
        const qint64 size = entries[image].uncompressedSize >= 1 ? entries[image].uncompressedSize : entries[image].compressedSize;
        if (size > 0) {
            return static_cast<int>(std::min<qint64>(size, std::numeric_limits<int>::max()));
        }
    }
    if (streamService->hasCachedImage(image)) {
        if (const std::optional<QByteArray> bytes = streamService->getCachedImage(image); bytes && !bytes->isEmpty()) {
            return static_cast<int>(bytes->size());
        }
    }
    return std::nullopt;
}

// Cancels reads that a jump to virtualPage makes useless. The direction comes from comparing the
// target with lastRead, so lastRead must still hold the page being left: going from image 10 to 8
// counts as backward.
void ComicReadPageController::dropStreamReadsOutside(int virtualPage, bool spread)
{
    if (!isStream || !streamService || closed_ || imagePaths.isEmpty()) {
        return;
    }
    const int last = static_cast<int>(imagePaths.size()) - 1;
    const int image = std::clamp(virtualToOriginal(virtualPage), 0, last);
    QList<int> shown{image};
    // On the last page the partner is clamped to the same page, so the list may name one image
    // twice.
    if (spread) {
        shown.append(std::clamp(virtualToOriginal(std::min(virtualPage + 1, std::max(0, totalPages() - 1))), 0, last));
    }
    const int from = std::clamp(virtualToOriginal(lastRead), 0, last);
    streamService->updateFocus(image);
    streamService->cancelOutside(shown, streamPreloadCount, image >= from);
}

// The shown image is requested before its neighbours. Here image is an image index, not a virtual
// page.
void ComicReadPageController::followStreamFocus(int image, bool forward)
{
    if (!isStream || !streamService || closed_) {
        return;
    }
    streamService->updateFocus(image);
    streamService->requestImage(image);
    streamService->preloadAround(image, streamPreloadCount, forward);
}

QCoro::Task<> ComicReadPageController::updateStreamPage(int page, double percent)
{
    if (!streamBook || !streamBook->streamBookId) {
        co_return;
    }
    QPointer<ComicReadPageController> self(this);
    const qint64 id = *streamBook->streamBookId;
    // The same row updates the copy in memory and the database, so both hold the same progress
    // text and percentage.
    const QVariantMap row = progressRow(page, percent);
    streamBook->lastRead = row.value(QStringLiteral("lastRead")).toString();
    streamBook->readPercent = row.value(QStringLiteral("readPercent")).toLongLong();
    streamBook->readStatus = row.value(QStringLiteral("readStatus")).toString();
    co_await StreamOps::updateStreamBook(id, row);
    if (gone(self)) {
        co_return;
    }
    // A book server hears of the page too, once the reader pauses.
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        co_await stream->bookServer().syncReadProgress(*streamBook, page, streamBook->readStatus == QLatin1String("read"));
        if (gone(self)) {
            co_return;
        }
    }
    emit changed();
}
